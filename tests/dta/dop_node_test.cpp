// Typed value nodes: creation, copy, assignment, clearing by code, record
// lengths, the bind-parameter copy under its cap, and the calculation space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/dop_data.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// Shared by the tests below that need an environment. Block counts are kept apart from it, in a
// TestMem made afresh inside a test.
qzenv g_env = qz_test::make_env();

ntype type_of(u16 code, u16 len = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  return t;
}

const u8* B(const char* s) { return reinterpret_cast<const u8*>(s); }

}  // namespace

TEST(DopNode, CreateCopyFree) {
  TestMem mem;
  for (u16 code : {0, 2, 7, 8, 9, 11, 14, 19, 21, 28, 29, 53}) {
    dop_data* n = dop_null_data_create(&g_env, mem.m(), code);
    // The code given at creation is given again at the free, because the node itself is untyped
    // and the free must know whether a string buffer hangs off it.
    ASSERT_NE(n, nullptr) << code;
    EXPECT_EQ(n->state, 0u);
    dop_data_free(&g_env, mem.m(), n, code);
  }
  EXPECT_EQ(mem.blocks(), 0u);
  dop_data* s = dop_null_data_create(&g_env, mem.m(), NTYPE_VARCHAR);
  const std::string body(60, 'v');
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), reinterpret_cast<nstr*>(s), B(body.data()), 60, "t", 1), 0);
  dop_data* c = dop_data_copy(&g_env, mem.m(), NTYPE_VARCHAR, s);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(reinterpret_cast<nstr*>(c)->data, reinterpret_cast<nstr*>(s)->data);  // a deep copy
  // Four blocks are two nodes plus a separate byte buffer for each, as 60 bytes do not fit in the
  // node's inline room. A shared buffer would give three.
  EXPECT_EQ(mem.blocks(), 4u);
  dop_data_free(&g_env, mem.m(), c, NTYPE_VARCHAR);
  dop_data_free(&g_env, mem.m(), s, NTYPE_VARCHAR);
  EXPECT_EQ(mem.blocks(), 0u);
  // Zero makes the very next allocation fail, so creation has to report it with a null node.
  mem.fail_after = 0;
  EXPECT_EQ(dop_null_data_create(&g_env, mem.m(), NTYPE_INT), nullptr);
}

TEST(DopNode, AssignAndDuplicate) {
  TestMem mem;
  dop_double a{}, b{};
  // A node in this state has no value worth copying, so the assignment moves the state and leaves
  // the 7.0 in place. With state 1, further down, the 1.5 is copied too.
  a.state = DOP_STATE_MIN;
  a.value = 1.5;
  b.state = 1;
  b.value = 7.0;
  const ntype dbl = type_of(NTYPE_DOUBLE);
  ASSERT_EQ(dop_assign(&g_env, mem.m(), reinterpret_cast<dop_data*>(&a), reinterpret_cast<dop_data*>(&b), &dbl), 0);
  EXPECT_EQ(b.state, DOP_STATE_MIN);
  EXPECT_EQ(b.value, 7.0);  // only the state moved
  a.state = 1;
  ASSERT_EQ(dop_assign(&g_env, mem.m(), reinterpret_cast<dop_data*>(&a), reinterpret_cast<dop_data*>(&b), &dbl), 0);
  EXPECT_EQ(b.value, 1.5);
  u64 cells[3] = {1, 2, 3};
  // The destination comes first here and the source second, the reverse of dop_assign. A null
  // source resets the target, and for a record the last argument counts 8-byte cells, so 3 clears
  // 24 bytes.
  EXPECT_EQ(dop_data_duplicate_ex(&g_env, mem.m(), reinterpret_cast<dop_data*>(cells), nullptr, NTYPE_RECORD, 3), 0);
  EXPECT_EQ(cells[0] | cells[1] | cells[2], 0u);
  dop_int64 x{1, 0, 42}, y{};
  EXPECT_EQ(dop_data_duplicate(&g_env, mem.m(), reinterpret_cast<dop_data*>(&y), reinterpret_cast<dop_data*>(&x), 8), 0);
  EXPECT_EQ(y.value, 42);
  nstr big{}, dst{};
  // A zeroed nstr has a null data pointer, so it is pointed at its own inline buffer before its
  // first use.
  big.data = big.buf;
  dst.data = dst.buf;
  const std::string body(80, 'q');
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &big, B(body.data()), 80, "t", 1), 0);
  // Set only after the source holds its 80 bytes, so that the allocation that fails is the one for
  // the destination's buffer.
  mem.fail_after = 0;
  const ntype vc = type_of(NTYPE_VARCHAR, 100);
  EXPECT_EQ(dop_assign(&g_env, mem.m(), reinterpret_cast<dop_data*>(&big), reinterpret_cast<dop_data*>(&dst), &vc),
            EC_OUT_OF_MEMORY);
  mem.fail_after = -1;
  nstr_clear(&g_env, mem.m(), &big);
}

TEST(DopNode, ClearAndLengths) {
  TestMem mem;
  dop_int n8{DOP_STATE_NULL2, 5};
  const ntype i = type_of(NTYPE_INT), c5 = type_of(NTYPE_CHAR, 5), v4 = type_of(NTYPE_VARCHAR, 4);
  // A NULL has no length and gives -1, which keeps it apart from an empty value. The 5 stored
  // beside the state is ignored.
  EXPECT_EQ(dop_data_get_len(reinterpret_cast<dop_data*>(&n8), &i), -1);
  // Clearing turns a plain value into state 0 but leaves the NULL2 and SPECIAL states as they are,
  // so a caller cannot expect state 0 afterwards.
  dop_data_clear(&g_env, mem.m(), reinterpret_cast<dop_data*>(&n8), &i);
  EXPECT_EQ(n8.state, DOP_STATE_NULL2);
  dop_int sp{DOP_STATE_SPECIAL, 5};
  dop_data_clear(&g_env, mem.m(), reinterpret_cast<dop_data*>(&sp), &i);
  EXPECT_EQ(sp.state, DOP_STATE_SPECIAL);
  sp.state = 1;
  dop_data_clear(&g_env, mem.m(), reinterpret_cast<dop_data*>(&sp), &i);
  EXPECT_EQ(sp.state, 0u);
  nstr s{};
  s.data = s.buf;
  // The six characters are kept as 3 bytes and 3 counted blanks. The lengths below come from the
  // declared type: 5 for CHAR(5), and 4 for VARCHAR(4), where the total of 6 is cut.
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B("abc   "), 6, "t", 1), 0);
  EXPECT_EQ(dop_data_get_len(reinterpret_cast<dop_data*>(&s), &c5), 5);
  EXPECT_EQ(dop_data_get_len(reinterpret_cast<dop_data*>(&s), &v4), 4);
  struct Case {
    u16 code;
    i32 len;
  } cases[] = {{3, 1}, {6, 2}, {7, 4}, {8, 8}, {14, 3}, {15, 5}, {16, 8}, {20, 12},
               {21, 24}, {22, 7}, {23, 10}, {26, 9}, {27, 11}, {28, 12}, {53, 14}, {99, 0}};
  dop_rowid any{};
  // State 1 is needed because a NULL would give -1 whatever the code. The types here carry length
  // 0, so the answers rest on the code alone, and the unknown code 99 gives 0.
  any.state = 1;
  for (const Case& c : cases) {
    const ntype t = type_of(c.code);
    EXPECT_EQ(dop_data_get_len(reinterpret_cast<dop_data*>(&any), &t), c.len) << c.code;
  }
  EXPECT_EQ(dop_data_without_alen(NTYPE_CHAR, reinterpret_cast<dop_data*>(&s)), 0);
  // Both counters must be zero for the value to count as empty; a string of blanks alone still has
  // n_blank set.
  s.len = 0;
  s.n_blank = 0;
  EXPECT_EQ(dop_data_without_alen(NTYPE_CHAR, reinterpret_cast<dop_data*>(&s)), 1);
  const ntype row[2] = {type_of(NTYPE_INT), type_of(NTYPE_VARCHAR, 100)};
  EXPECT_EQ(dop_estimate_row_max_size(row, 2), 188u);
  EXPECT_EQ(dop_estimate_row_max_size(row, 0), 0u);
  EXPECT_TRUE(dop_is_supstore(420));
  EXPECT_FALSE(dop_lea_need_rt_cls(445));
}

// BP_ITEM_MAXSIZE 1 (1024 bytes) with 900 bytes already on the heap.
TEST(DopNode, BindCopyIsCapped) {
  // The setting lives outside the test, so the old value is kept and put back at the end for the
  // tests that follow.
  const i32 saved = ini_get_value2(nullptr, INI_BP_ITEM_MAXSIZE);
  ini_set_value(INI_BP_ITEM_MAXSIZE, 1);
  // The source strings get their own allocator, so that building them does not change the use
  // measured on the heap.
  TestMem src_mem;
  // want_* < 0: the room left (1024 - used) minus the other part.
  struct Case {
    // With 128 bytes of room, 200 bytes and 10 blanks become 128 bytes and none; 100 and 100
    // become 100 bytes and 28 blanks; 10 and 5 fit whole. Bytes take the room first and blanks get
    // what is left.
    u32 len, blanks;
    i32 want_len, want_blanks;
  } cases[] = {{200, 10, -1, 0}, {100, 100, 100, -100}, {10, 5, 10, 5}};
  for (const Case& c : cases) {
    mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 0, 0);
    ASSERT_NE(heap, nullptr);
    const u64 before = mem_heap_get_used(heap);
    // A fresh heap already reports some use, so the filler is reduced by it. Use then stands at
    // 896, leaving 1024 - 896 = 128.
    ASSERT_NE(mem_heap_alloc_low(&g_env, heap, static_cast<u32>(896 - before), 0, __FILE__, __LINE__), nullptr);
    const u32 room = 1024 - static_cast<u32>(mem_heap_get_used(heap));
    ASSERT_EQ(room, 128u);
    nstr src{};
    src.data = src.buf;
    const std::string body(c.len, 'b');
    ASSERT_EQ(nstr_assign_const_ex2_no_clear_fl(&g_env, src_mem.m(), &src, B(body.data()), c.len, c.blanks, "t", 1), 0);
    // Starts at 1 so that the 0 expected below shows the call wrote it.
    i32 code = 1;
    dop_data* n = dop_data_copy_for_bp(&g_env, heap, NTYPE_VARCHAR, reinterpret_cast<dop_data*>(&src), &code);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(code, 0);
    const nstr* got = reinterpret_cast<const nstr*>(n);
    EXPECT_EQ(got->len, c.want_len < 0 ? room : static_cast<u32>(c.want_len)) << c.len;
    EXPECT_EQ(got->n_blank, c.want_blanks < 0 ? room - c.len : static_cast<u32>(c.want_blanks)) << c.len;
    nstr_clear(&g_env, src_mem.m(), &src);
    mem_heap_free(&g_env, heap);
  }
  mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 0, 0);
  // Fills the heap to about 1000 of the 1024 bytes. The remaining room is too small for the copy,
  // which is refused with a null node and a code instead of being cut.
  ASSERT_NE(mem_heap_alloc_low(&g_env, heap, static_cast<u32>(1000 - mem_heap_get_used(heap)), 0, __FILE__, __LINE__),
            nullptr);
  dop_int v{1, 3};
  i32 code = 0;
  EXPECT_EQ(dop_data_copy_for_bp(&g_env, heap, NTYPE_BLOB, reinterpret_cast<dop_data*>(&v), &code), nullptr);
  EXPECT_EQ(code, EC_OUT_OF_MEMORY);
  mem_heap_free(&g_env, heap);
  ini_set_value(INI_BP_ITEM_MAXSIZE, saved);
}

TEST(DopNode, CalculationSpace) {
  TestMem mem;
  // The columns are declared from last to first because each one links to the next. Slots in the
  // space follow the place in the chain, not the number in the first field: c3 carries 4 but fills
  // space[3].
  dop_calc_col c3{DOP_CALC_COL_NEEDED | 4, NTYPE_VARCHAR, nullptr};
  dop_calc_col c2{0xFFF1, NTYPE_BLOB, &c3};
  dop_calc_col c1{DOP_CALC_COL_NEEDED | 1, NTYPE_INT, &c2};
  dop_calc_col c0{2, NTYPE_INT, &c1};  // not needed
  dop_calc_plan plan{0, &c0};
  dop_data* space[4] = {};
  u8 flags[4];
  u16 count = 0;
  ASSERT_EQ(dop_data_space_create_for_calc_with_free_flag(&g_env, mem.m(), space, &plan, &count, flags), 0);
  // The count covers the skipped columns as well, since their slots stay in the array as nulls.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(space[0], nullptr);
  EXPECT_NE(space[1], nullptr);
  EXPECT_EQ(space[2], nullptr);  // the pseudo column without the plan flag
  EXPECT_NE(space[3], nullptr);
  EXPECT_EQ(flags[3], DOP_CALC_CREATED | DOP_CALC_IS_NSTR);
  EXPECT_EQ(flags[1], DOP_CALC_CREATED);
  // Clearing empties the values but keeps the nodes. The free that follows works from the count
  // and the flags, without the plan.
  dop_data_space_clear_for_calc(&g_env, mem.m(), space, &plan);
  dop_data_space_free_for_calc_with_free_flag(&g_env, mem.m(), space, count, flags);
  EXPECT_EQ(mem.blocks(), 0u);
  // The first allocation, the INT node of c1, succeeds and the next one fails. The node already
  // made stays in space2[1], so the caller has to free it after the error.
  mem.fail_after = 1;
  dop_data* space2[4] = {};
  EXPECT_EQ(dop_data_space_create_for_calc(&g_env, mem.m(), space2, &plan), EC_OUT_OF_MEMORY);
  mem.fail_after = -1;
  dop_data_free(&g_env, mem.m(), space2[1], NTYPE_INT);
}
