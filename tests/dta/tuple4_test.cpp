// Row tuples, fill-infos and their cells: creation in both layouts, the
// system tail, fill-info cells and estimates, cipher cells, lifecycle
// without leaks, field order and the record size routines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

// Sizes of the live blocks of a TestMem, for cell-size checks.
struct SizedMem : TestMem {
  // Keyed by block address. Nothing here drops an entry on free, so a size is meaningful only
  // while its block is live. Looking up a pointer that did not come from this allocator gives 0.
  std::map<void*, u64> size;
  SizedMem() {
    // The lambda captures nothing, so it converts to a plain function pointer and finds its object
    // through ctx.
    obj.alloc = [](qzenv*, void* ctx, u64 n, const char*, i32) -> void* {
      auto* self = static_cast<SizedMem*>(ctx);
      // fail_after counts the allocations still allowed: 2 lets two through and fails the third
      // and those after it. A negative value sets no limit.
      if (self->fail_after == 0) return nullptr;
      if (self->fail_after > 0) --self->fail_after;
      // malloc(0) may return null, which a caller would take for a failure, so one byte is
      // requested instead.
      void* p = std::malloc(n == 0 ? 1 : n);
      // The 0xA5 fill makes fresh memory visibly non-zero, so a creator that forgets to initialise
      // a field does not pass by luck.
      std::memset(p, 0xA5, n);
      self->live.insert(p);
      self->size[p] = n;
      return p;
    };
    // The allocator casts ctx straight back to SizedMem, so it has to be set from this type's own
    // pointer. A copy of the object would still refer to the first one.
    obj.ctx = this;
  }
};

struct TypesInit {
  TypesInit() {
    if (global_ntype_objtab_tp == nullptr) {
      EXPECT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
    }
  }
};
// The function-local static runs the check once per process. The test of the global pointer inside
// also covers a table that was built elsewhere.
void need_types() { static TypesInit once; }

nstr* S(dop_data* d) { return reinterpret_cast<nstr*>(d); }
dop_int* I(dop_data* d) { return reinterpret_cast<dop_int*>(d); }

void set_text(qzenv* env, rt_memobj* mem, dop_data* cell, const std::string& v) {
  ASSERT_EQ(nstr_assign_const_ex_fl(env, mem, S(cell), reinterpret_cast<const u8*>(v.data()),
                                    static_cast<u32>(v.size()), "t", 1),
            0);
}

// Sets the state as well as the value, because a freshly created cell is NULL and the value alone
// would be ignored.
void set_int(dop_data* cell, i32 v) {
  I(cell)->state = DOP_STATE_VALUE;
  I(cell)->value = v;
}

// The ROWID is kept as raw bytes in the cell. Copying it out avoids reading them through a pointer
// of another type.
qzrd rowid_of(const dop_data* cell) {
  qzrd r;
  std::memcpy(&r, reinterpret_cast<const dop_rowid*>(cell)->value, sizeof r);
  return r;
}

// Fixed-width codes (7, 8, 14) are interleaved with variable-width ones (2, 9, 18), as the
// FillSort test sorts them, so cells of different sizes sit next to each other.
const std::vector<ColSpec> MIXED = {{7}, {2, 10}, {2, 200}, {8}, {9, 10, 2}, {14}, {18, 16}};

struct Shape {
  const char* name;
  RowDesc::Flags f;
};

// push_back copies the flags, so o can be changed and pushed again: "object" keeps its OID while
// "object-no-oid" is the same shape without one.
std::vector<Shape> shapes() {
  std::vector<Shape> v;
  v.push_back({"plain", {}});
  RowDesc::Flags b;
  b.bigint_sys = 1;
  v.push_back({"bigint", b});
  RowDesc::Flags o;
  o.rollptr = 1;
  o.obj_table = 1;
  v.push_back({"object", o});
  o.oid_absent = 1;
  v.push_back({"object-no-oid", o});
  RowDesc::Flags w;
  w.working = 1;
  v.push_back({"working", w});
  return v;
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------

TEST(Tuple4Create, BothLayoutsGiveTheSameEmptyRow) {
  qzenv env = qz_test::make_env();
  for (const Shape& sh : shapes()) {
    SCOPED_TRACE(sh.name);
    RowDesc d(MIXED, sh.f);
    SizedMem mem;
    // The two creators lay out the block differently but must pass the same checks, so both
    // results go through one loop.
    tuple4* made[2] = {tuple4_space_create(&env, mem.m(), d.get()), tuple4_space_create_org(&env, mem.m(), d.get())};
    for (tuple4* t : made) {
      ASSERT_NE(t, nullptr);
      // Status 1 goes with string buffers that belong to the tuple. MarkersAndTuplesWithoutStorage
      // shows what clearing does at status 0.
      EXPECT_EQ(t->status, 1u);
      ASSERT_EQ(t->n_flds, d.n_flds());
      EXPECT_EQ(t->cipher, nullptr);
      // Every cell lies inside the block, 8-aligned, and no two overlap.
      const auto* base = reinterpret_cast<const u8*>(t);
      // The cells are part of the tuple's own block, so the size recorded for the tuple pointer
      // bounds them all.
      const u64 block = mem.size[t];
      std::vector<std::pair<u64, u64>> spans;
      for (u16 i = 0; i < t->n_flds; ++i) {
        // Fields past the declared columns are system cells, whose codes come from a separate list
        // counted from zero.
        const u16 code = i < d->n_cols ? d.col(i).type.code : d.sys_codes()[i - d->n_cols];
        const u64 off = static_cast<u64>(reinterpret_cast<const u8*>(t->home[i]) - base);
        EXPECT_EQ(off % 8, 0u);
        EXPECT_LE(off + static_cast<u64>(ntype_get_dop_length_by_plsql_type(code)), block) << i;
        spans.push_back({off, off + static_cast<u64>(ntype_get_dop_length_by_plsql_type(code))});
      }
      // Once the spans are sorted by offset, comparing neighbours is enough to show that no two
      // overlap.
      std::sort(spans.begin(), spans.end());
      for (size_t k = 1; k < spans.size(); ++k) EXPECT_LE(spans[k - 1].second, spans[k].first);
      for (u16 i = 0; i < d->n_cols; ++i) {
        EXPECT_TRUE(DOP_IS_NULL(t->home[i]->state)) << i;
        // An empty string cell points at its own inline buffer and has no memory object, so moving
        // such a cell bytewise would leave data pointing at the old place.
        if (d.col(i).type.code == NTYPE_VARCHAR || d.col(i).type.code == NTYPE_VARBINARY) {
          EXPECT_EQ(S(t->home[i])->len, 0u);
          EXPECT_EQ(S(t->home[i])->data, S(t->home[i])->buf);
          EXPECT_EQ(S(t->home[i])->memobj, nullptr);
        }
      }
      // The last field is the ROWID. It starts as a non-NULL value with its node, partition and
      // row set to all ones, so its state alone does not say whether a real row id has been
      // stored.
      const qzrd r = rowid_of(t->home[t->n_flds - 1]);
      EXPECT_EQ(t->home[t->n_flds - 1]->state, 1u);
      EXPECT_EQ(r.node, 0xFFFF);
      EXPECT_EQ(r.partition, 0xFFFFFFFFu);
      EXPECT_EQ(r.row, -1);
      EXPECT_EQ(t->home[t->n_flds - 2]->state, 0u);  // mvcc first word
      // The BIGINT system cell comes before the mvcc and ROWID cells, which keep the last two
      // places in each shape.
      if (sh.f.bigint_sys) {
        EXPECT_TRUE(DOP_IS_NULL(t->home[t->n_flds - 3]->state));
      }
      if (sh.f.obj_table) {
        // Between the columns and the last two cells lie the OID, when present, and the row info.
        // Unlike the columns they start as empty strings that are not NULL.
        const u16 first = d->n_cols;
        for (u16 i = first; i < t->n_flds - 2; ++i) {
          EXPECT_EQ(S(t->home[i])->state, 1u);
          EXPECT_EQ(S(t->home[i])->len, 0u);
          EXPECT_EQ(S(t->home[i])->data, S(t->home[i])->buf);
        }
      }
      if (sh.f.working) {
        ASSERT_NE(t->working, nullptr);
        // The working array starts as an alias of home. A different pointer in a slot later marks
        // a redirected cell that has to be released separately.
        for (u16 i = 0; i < t->n_flds; ++i) EXPECT_EQ(t->working[i], t->home[i]);
      } else {
        EXPECT_EQ(t->working, nullptr);
      }
      tuple4_free(&env, mem.m(), t, d.get());
    }
    EXPECT_EQ(mem.blocks(), 0u);
  }
}

TEST(Tuple4Create, FieldCountsAndSystemTypes) {
  need_types();
  RowDesc::Flags b;
  b.bigint_sys = 1;
  RowDesc big({{7}, {7}}, b);
  EXPECT_EQ(big.n_flds(), 5);  // n + 3: BIGINT at n, mvcc n + 1, ROWID n + 2
  RowDesc::Flags o;
  o.rollptr = 1;
  o.obj_table = 1;
  o.oid_absent = 1;
  RowDesc obj({{7}}, o);
  qzenv env = qz_test::make_env();
  TestMem mem;
  tuple4* t = tuple4_space_create(&env, mem.m(), obj.get());
  ASSERT_NE(t, nullptr);
  // One column, the row info, mvcc and ROWID.
  EXPECT_EQ(t->n_flds, 4);  // no OID cell
  // The type lookup still answers for an OID that the tuple has no cell for, with length 1024
  // instead of the 16 given when the OID is present.
  const ntype* oid = tuple4_get_nth_fld_ntype(obj.get(), TUPLE4_FLD_OID);
  ASSERT_NE(oid, nullptr);
  EXPECT_EQ(oid->code, NTYPE_VARBINARY);
  EXPECT_EQ(oid->len, 1024);
  // The lookup reads the flag from the descriptor at each call, so the change takes effect without
  // a new tuple.
  obj->oid_absent = 0;
  EXPECT_EQ(tuple4_get_nth_fld_ntype(obj.get(), TUPLE4_FLD_OID)->len, 16);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(obj.get(), TUPLE4_FLD_ROWINFO)->code, NTYPE_BLOB);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(obj.get(), TUPLE4_FLD_ROWID)->code, NTYPE_ROWID);
  // For an ordinary column the answer is the descriptor's own type, not a copy, so it must not
  // outlive the descriptor.
  EXPECT_EQ(tuple4_get_nth_fld_ntype(obj.get(), 0), &obj.col(0).type);
  tuple4_free(&env, mem.m(), t, obj.get());

  o.oid_absent = 0;
  RowDesc obj2({{7}}, o);
  t = tuple4_space_create(&env, mem.m(), obj2.get());
  u8 oid_bytes[16], info[47];
  for (int i = 0; i < 47; ++i) info[i] = static_cast<u8>(i + 1);
  std::memcpy(oid_bytes, info, 16);
  // Neither setter takes a length. The caller has to provide 16 readable bytes for the OID and 47
  // for the row info.
  EXPECT_EQ(tuple4_set_oid_val(t, oid_bytes), 0);
  EXPECT_EQ(tuple4_set_rowinfo_val(t, info), 0);
  // With one column, the OID is field 1 and the row info field 2.
  EXPECT_EQ(S(t->home[1])->len, 16u);
  EXPECT_EQ(S(t->home[2])->len, 47u);
  EXPECT_EQ(std::memcmp(S(t->home[2])->data, info, 47), 0);
  const u8* flags = nullptr;
  tuple4* t2 = tuple4_space_create_with_str_flag(&env, mem.m(), obj2.get(), &flags);
  // The flags belong to the descriptor and are not to be freed by the caller, unlike those from
  // the _org variant used in the lifecycle tests.
  EXPECT_EQ(flags, obj2->str_flags);
  tuple4_free(&env, mem.m(), t, obj2.get());
  tuple4_free(&env, mem.m(), t2, obj2.get());
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Tuple4Create, FailedAllocationGivesNull) {
  qzenv env = qz_test::make_env();
  RowDesc d(MIXED);
  TestMem mem;
  // Zero makes even the first allocation fail, which both layouts must report as null.
  mem.fail_after = 0;
  EXPECT_EQ(tuple4_space_create(&env, mem.m(), d.get()), nullptr);
  EXPECT_EQ(tuple4_space_create_org(&env, mem.m(), d.get()), nullptr);
}

// ---- Fill-infos ---------------------------------------------------------------------

TEST(Tuple4Fillinfo, SpaceEstimate) {
  RowDesc d({{7}, {7}, {7}, {7}, {7}, {2, 100}});
  const u16 nums[] = {0xFFFF, 0xFFF3, 5};
  u8 long_str = 0;
  const u32 node5 = static_cast<u32>(ntype_get_dop_length_by_plsql_type(NTYPE_VARCHAR));
  // 56 bytes of base, 10 for each of the three fields, then the cells: 24 for 0xFFFF, 8 for 0xFFF3
  // and one string cell for column 5. The declared length of 100 is what raises long_str.
  EXPECT_EQ(tuple4_fillinfo_space_calc(d.get(), nums, 3, &long_str), 56u + 30 + 24 + 8 + node5);
  EXPECT_EQ(long_str, 1);
  d->working_cells = 1;
  const u16 more[] = {0xFFFE, 0xFFF2, 0xFFFC, 0xFFF6, 0xFFE6, 0};
  long_str = 0;
  // Working cells add 8 bytes a field, so six fields cost 60 + 48. The cells follow in list order,
  // 16, 80, 20, 80, 8 and 8, for a total of 376. The string cells of the pseudo fields leave
  // long_str at 0.
  EXPECT_EQ(tuple4_fillinfo_space_calc(d.get(), more, 6, &long_str), 56u + 60 + 48 + 16 + 80 + 20 + 80 + 8 + 8);
  EXPECT_EQ(long_str, 0);
}

TEST(Tuple4Fillinfo, CellsByFieldNumber) {
  qzenv env = qz_test::make_env();
  RowDesc::Flags f;
  f.working = 1;
  f.extra_int_flag = 1;
  RowDesc d({{7}, {2, 10}, {2, 100}}, f);
  SizedMem mem;
  u16 nums[] = {0xFFFC, 0xFFFB, 0xFFFA, 0xFFF9, 0xFFF8, 0xFFF7, 0xFFF6, 0xFFFF, 0xFFFE, 0xFFF3,
                0xFFF2, 0xFFF1, 0xFFE6, 0, 1, 2};
  const u16 n = sizeof nums / sizeof nums[0];
  // Sizes in the order of nums; the last three are columns 0, 1 and 2. VARCHAR(10) and
  // VARCHAR(100) both take an 80-byte cell, so the declared length does not change the cell size.
  const u64 want[n] = {20, 20, 16, 16, 16, 16, 80, 24, 16, 8, 80, 80, 8, 8, 80, 80};
  // A flag of 1 goes with the short string column and 2 with the long one. 0xFFF2 and 0xFFF1
  // follow the same split, while 0xFFF6 has a string cell but flag 0.
  const u8 want_flag[n] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 1, 2};
  // The last argument chooses who owns the number list: 0 makes the fill-info copy it, 1 makes it
  // use the caller's array.
  tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, n, 0);
  ASSERT_NE(fi, nullptr);
  EXPECT_NE(fi->fld_nos, nums);
  EXPECT_EQ(fi->extra_int_flag, 1u);
  // The extra integer starts as all ones, so an unset one can be told from a stored 0.
  EXPECT_EQ(fi->extra_int_value, 0xFFFFFFFFu);
  EXPECT_EQ(fi->cipher, nullptr);
  for (u16 i = 0; i < n; ++i) {
    // Each cell is a block of its own, found by its own address, whereas a tuple's cells share the
    // tuple's block.
    EXPECT_EQ(mem.size[fi->home[i]], want[i]) << i;
    EXPECT_EQ(fi->str_flags[i], want_flag[i]) << i;
    EXPECT_EQ(fi->working[i], fi->home[i]);
  }
  // Field 0xFFF6 is created holding the one-character text "N" instead of being left NULL.
  const nstr* fb = S(fi->home[6]);
  ASSERT_EQ(fb->len, 1u);
  EXPECT_EQ(fb->data[0], 'N');
  nums[13] = 1;  // the copy is the fill-info's own
  EXPECT_EQ(fi->fld_nos[13], 0);
  tuple4_fillinfo_free(&env, mem.m(), fi, d.get());
  EXPECT_EQ(mem.blocks(), 0u);

  u16 mine[] = {2, 0};
  // With 1 the fill-info borrows the array, so mine has to stay alive as long as fi does, and the
  // free must leave it alone.
  fi = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), mine, 2, 1);
  EXPECT_EQ(fi->fld_nos, mine);
  i16 pos = -1;
  // Searches by column id and reports the position: id 2 is first in the list, so pos becomes 0. A
  // miss leaves pos as it was, so the return value has to be checked before pos is used.
  EXPECT_EQ(tuple4_colid_is_in_fillinfo(fi, 2, &pos), 1);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(tuple4_colid_is_in_fillinfo(fi, 1, &pos), 0);
  EXPECT_EQ(pos, 0);
  // The argument is a column id, not a position: id 0 sits at position 1. An id that is not in the
  // list gives null.
  EXPECT_EQ(tuple4_fillinfo_get_nth_fld(fi, 0), fi->home[1]);
  EXPECT_EQ(tuple4_fillinfo_get_nth_fld(fi, 1), nullptr);
  tuple4_fillinfo_free(&env, mem.m(), fi, d.get());
  EXPECT_EQ(mem.blocks(), 0u);
}

// Whichever allocation fails, the creator answers NULL and keeps nothing.
TEST(Tuple4Fillinfo, EveryFailedAllocationLeavesNothing) {
  qzenv env = qz_test::make_env();
  RowDesc::Flags f;
  // Working cells and manual ciphers are both switched on so that their optional arrays are among
  // the allocations made to fail.
  f.working = 1;
  f.cyt_manual = 1;
  RowDesc d({{7}, {2, 100}}, f);
  u16 nums[] = {0, 1, 0xFFF6, 0xFFFF, 0xFFF1};
  // Pass k lets k allocations succeed and fails the next. The loop needs no upper bound, because
  // it stops at the first k large enough for the creator to finish.
  for (long k = 0;; ++k) {
    TestMem mem;
    mem.fail_after = k;
    tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, 5, 0);
    if (fi != nullptr) {
      ASSERT_NE(fi->cipher, nullptr);
      tuple4_fillinfo_free(&env, mem.m(), fi, d.get());
      EXPECT_EQ(mem.blocks(), 0u);
      break;
    }
    EXPECT_EQ(mem.blocks(), 0u) << "failing allocation " << k;
  }
  for (long k = 0; k < 6; ++k) {
    TestMem mem;
    mem.fail_after = k;
    tuple4_fillinfo* fi = tuple4_fillinfo_space_without_data_create(&env, mem.m(), 3, 1, 1);
    if (fi != nullptr) {
      // This creator makes no cells, so the comma expression sets the field count to zero before
      // the free is called, leaving it no cells to walk.
      tuple4_fillinfo_free_no_desc(&env, mem.m(), (fi->n_flds = 0, fi));
      EXPECT_EQ(mem.blocks(), 0u);
      break;
    }
    EXPECT_EQ(mem.blocks(), 0u) << k;
  }
}

// ---- Cells --------------------------------------------------------------------------

TEST(Tuple4Cell, AllocationByCodeAndPseudoIds) {
  qzenv env = qz_test::make_env();
  SizedMem mem;
  // Codes without a cell form give null, so a caller that takes codes from outside has to check
  // the result.
  for (u16 code : {u16{4}, u16{29}, u16{54}, u16{121}}) EXPECT_EQ(tuple4_fld_data_alloc_low(&env, mem.m(), code), nullptr);
  dop_data* v = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_VARBINARY);
  EXPECT_EQ(S(v)->state, 0u);
  EXPECT_EQ(S(v)->data, S(v)->buf);
  dop_data* dec = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_DEC);
  EXPECT_EQ(dec->state, 0u);
  dop_data* mv = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_MVCC);
  EXPECT_EQ(mem.size[mv], 32u);
  const u16* lens = fback_get_pseudo_col_len_arr();
  // The seven lengths run from field 0xFFFC down to 0xFFF6, matching the first seven sizes in
  // CellsByFieldNumber.
  EXPECT_EQ(std::vector<u16>(lens, lens + 7), (std::vector<u16>{20, 20, 16, 16, 16, 16, 80}));
  // The address of mem serves as a recognisable non-null marker. It is compared but not
  // dereferenced as a cell.
  dop_data* cell = reinterpret_cast<dop_data*>(&mem);  // must stay untouched
  // 0xFFF5 lies just below that range. The call still returns 0, so success does not mean that a
  // cell was made.
  EXPECT_EQ(tuple4_fld_fback_data_alloc(&env, mem.m(), 0xFFF5, &cell), 0);
  EXPECT_EQ(cell, reinterpret_cast<dop_data*>(&mem));
  // 0xFFFD lies just above the range, so v must survive the call. It is released further down, and
  // freeing it here would make that a double free.
  EXPECT_EQ(tuple4_fld_fback_data_free(&env, mem.m(), 0xFFFD, v), 0);
  mem.fail_after = 0;
  // A failed allocation shows up as a null cell while the return code stays 0, so the caller has
  // to look at the cell.
  EXPECT_EQ(tuple4_fld_fback_data_alloc(&env, mem.m(), 0xFFF7, &cell), 0);
  EXPECT_EQ(cell, nullptr);
  mem.fail_after = -1;
  ntype vb{};
  vb.code = NTYPE_VARBINARY;
  tuple4_fld_data_free(&env, mem.m(), v, &vb);
  dop_data_free(&env, mem.m(), dec, NTYPE_DEC);
  // This free is given an mvcc cell and then a bare tuple block. The zero count at the end shows
  // that both blocks were returned.
  tuple4_fld_rowid_data_free(&env, mem.m(), mv);
  tuple4* bare = tuple4_memobj_alloc(&env, mem.m());
  tuple4_fld_rowid_data_free(&env, mem.m(), reinterpret_cast<dop_data*>(bare));
  EXPECT_EQ(mem.blocks(), 0u);
}

// ---- Cipher cells --------------------------------------------------------------------

namespace {

struct LocateHost {
  // The hook is a plain function pointer with no context argument, so the answers it should give
  // are kept in statics that the test sets before each call.
  static inline u16 offset = 0xFFFF;
  static inline u16 cipher_len = 0;
  static const u8* locate(qzenv*, const tuple4_row_desc*, const u8* rec, u16, u8*, u16* off, u16* len, u16* clen,
                          i32* out_of_row, i32) {
    *off = offset;
    *len = 3;
    *clen = cipher_len;
    *out_of_row = 0;
    // An address 40 bytes into the record is easy to recognise and cannot be confused with the
    // cipher positions used in the cases.
    return rec + 40;
  }
  // Installs the hook for the lifetime of the object. The destructor clears the slot, so leaving
  // the test early does not leave the hook behind.
  LocateHost() { global_dta_hook.slot[TUPLE4_HOOK_FLD_LOCATE] = reinterpret_cast<dta_hook_fn>(&locate); }
  ~LocateHost() { global_dta_hook.slot[TUPLE4_HOOK_FLD_LOCATE] = nullptr; }
};

}  // namespace

TEST(Tuple4Cyt, LocatingManualCipherBytes) {
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  qzenv env = qz_test::make_env();
  int ctx = 0;
  env.session = &ctx;
  static qzerr_stk stk;
  qzerr_stk_init_ex(&env, &stk, 1);
  // The columns below borrow pointers to these two locals, so they are declared before the
  // descriptor and outlive it.
  cyt_col_info manual{};
  manual.kind = 'M';
  cyt_col_info other{};
  other.kind = 'X';
  RowDesc d({{7}, {7}, {18, 20}, {7}});  // positions: 0, 1, 3 fixed, then 2; m = 4
  d.col(1).cyt = &manual;
  d.col(2).cyt = &manual;
  d.col(3).cyt = &other;
  u8 rec[64] = {};
  u8 scratch[8];
  u16 len = 0, clen = 0;
  i32 oor = 0;
  // Starts non-null so that the null expected after the failing call must have been written by it.
  const u8* cipher = rec;
  // No host: -543 pushed, nothing located.
  EXPECT_EQ(tuple4_nrec_get_nth_fld_cyt_manual(&env, d.get(), rec, 1, scratch, &len, &oor, &cipher, &clen), nullptr);
  EXPECT_EQ(cipher, nullptr);
  EXPECT_EQ(clen, 0xFFFF);
  ASSERT_EQ(stk.n, 1);
  EXPECT_EQ(stk.entries[0].code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_STREQ(stk.entries[0].func, "tuple4_nrec_get_nth_fld_cyt_manual");

  // Declared after the check without a host, because constructing it fills the slot.
  LocateHost host;
  struct Case {
    // An offset of 0xFFFF means the host reports none, so the position is computed: 3 header bytes
    // plus the 4 of the INT in front gives 7. Any other offset is used as it is. In want_len,
    // 0xFFFE stands for a NULL cipher cell and 0xFFFF for a field without manual encryption.
    u16 field, offset, clen;
    long want_pos;  // -1: no cipher bytes
    u16 want_len;
  } cases[] = {
      {1, 0xFFFF, 9, 3 + 4, 9},    // fixed width: header (2 + 1) + fixed offset 4
      {2, 17, 5, 17, 5},           // the reported offset
      {1, 0xFFFF, 0, -1, 0xFFFE},  // no cipher bytes: a NULL cipher cell
      {3, 12, 9, -1, 0xFFFF},      // not the manual kind
      {0, 12, 9, -1, 0xFFFF},      // no encryption information
  };
  for (const Case& c : cases) {
    LocateHost::offset = c.offset;
    LocateHost::cipher_len = c.clen;
    // The return value is the host's value position whether or not cipher bytes were found, so
    // callers must judge those by cipher and clen.
    EXPECT_EQ(tuple4_nrec_get_nth_fld_cyt_manual(&env, d.get(), rec, c.field, scratch, &len, &oor, &cipher, &clen),
              rec + 40);
    EXPECT_EQ(len, 3);
    const u8* want = c.want_pos < 0 ? nullptr : rec + c.want_pos;
    EXPECT_EQ(cipher, want) << c.field;
    EXPECT_EQ(clen, c.want_len) << c.field;
  }
}

TEST(Tuple4Cyt, CellsFillWriteCheckAndFree) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  cyt_col_info manual{};
  manual.kind = 'M';
  RowDesc::Flags f;
  f.cyt_manual = 1;
  RowDesc d({{7}, {18, 50}, {2, 10}}, f);
  d.col(1).cyt = &manual;
  tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
  ASSERT_EQ(tuple4_cyt_manual_create(&env, mem.m(), t), 0);
  dop_data** arr = t->cipher;
  // A second call keeps the existing array, so it can be repeated without losing cells.
  ASSERT_EQ(tuple4_cyt_manual_create(&env, mem.m(), t), 0);
  EXPECT_EQ(t->cipher, arr);  // kept
  // Only the array exists at first. A cell is made when its field is first filled.
  for (u16 i = 0; i < t->n_flds; ++i) EXPECT_EQ(arr[i], nullptr);

  std::vector<u8> bytes(60);
  // Multiples of 7 stay distinct modulo 256 over 60 entries, so a shifted or repeated stretch
  // would show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7);
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&env, mem.m(), 1, bytes.data(), 60, t->cipher), 0);
  ASSERT_NE(t->cipher[1], nullptr);
  EXPECT_EQ(tuple4_get_cyt_manual_len(t->cipher[1]), 60u);
  EXPECT_EQ(tuple4_cyt_manual_check(d.get(), t, 1), 1);
  // The check also works without a descriptor, going by the tuple's cipher cell.
  EXPECT_EQ(tuple4_cyt_manual_check(nullptr, t, 1), 1);
  EXPECT_EQ(tuple4_cyt_manual_check(d.get(), t, 2), 0);  // no cipher cell
  u8 out[100];
  u16 out_len = 0;
  // The writer is given no capacity, so the caller must have room for the full cipher length.
  ASSERT_EQ(tuple4_set_cyt_manual_data_to_rec(&env, out, t->cipher[1], &out_len), 0);
  ASSERT_EQ(out_len, 60);
  EXPECT_EQ(std::memcmp(out, bytes.data(), 60), 0);
  // A stored NULL leaves the (reused) cell NULL.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&env, mem.m(), 1, nullptr, 0xFFFE, t->cipher), 0);
  EXPECT_TRUE(DOP_IS_NULL(t->cipher[1]->state));
  // Field 2 is not an encrypted column. The fill takes no descriptor, so it is up to the caller to
  // pick the right field.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&env, mem.m(), 2, bytes.data(), 60, t->cipher), 0);
  // Clearing makes the cells NULL but keeps them allocated for reuse. The next call releases the
  // cell of field 2 and nulls its slot, so the tuple's free does not release it again.
  EXPECT_EQ(tuple4_cyt_manual_clear(&env, mem.m(), nullptr, t), 0);
  EXPECT_TRUE(DOP_IS_NULL(t->cipher[2]->state));
  tuple4_fld_cyt_manual_free(&env, mem.m(), nullptr, t, 2);
  EXPECT_EQ(t->cipher[2], nullptr);
  // Leaves a filled cipher cell behind so that tuple4_free has one to release.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&env, mem.m(), 1, bytes.data(), 60, t->cipher), 0);
  tuple4_free(&env, mem.m(), t, d.get());
  EXPECT_EQ(mem.blocks(), 0u);

  ntype vb;
  // Fills the caller's own type and hands back the same pointer, so nothing has to be freed.
  EXPECT_EQ(tuple4_fillinfo_get_cyt_manual_ntype(&vb), &vb);
  EXPECT_EQ(vb.code, NTYPE_VARBINARY);
  EXPECT_EQ(vb.len, 32767);
  EXPECT_EQ(vb.scale, 0);
}

TEST(Tuple4Cyt, FillinfoCipherEntry) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  cyt_col_info manual{};
  manual.kind = 'M';
  RowDesc::Flags f;
  f.cyt_manual = 1;
  f.working = 1;
  RowDesc d({{7}, {18, 50}}, f);
  d.col(1).cyt = &manual;
  // The encrypted column 1 is listed first, so position 0 and column id 0 are different fields
  // here. The cipher calls below take the position.
  u16 nums[] = {1, 0};
  tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, 2, 0);
  ASSERT_NE(fi, nullptr);
  ASSERT_NE(fi->cipher, nullptr);
  EXPECT_EQ(tuple4_fillinfo_cyt_manual_check(d.get(), fi, 0), 0);
  // The current home cell becomes the cipher cell, a fresh one the home.
  dop_data* node = fi->home[0];
  const u8 raw[] = {1, 2, 3};
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), S(node), raw, 3, "t", 1), 0);
  dop_data* was = node;
  // node is both input and output: it goes in as the current cell and comes back as the new home
  // cell. Any other saved pointer to the old cell now refers to the cipher bytes.
  ASSERT_EQ(tuple4_fillinfo_set_cyt_manual(&env, mem.m(), d.get(), 0, fi, &node), 0);
  EXPECT_EQ(fi->cipher[0], was);
  EXPECT_EQ(fi->home[0], node);
  // The working slot has to follow the new home cell, or it would still point at the cipher cell
  // and count as redirected.
  EXPECT_EQ(fi->working[0], node);
  EXPECT_TRUE(DOP_IS_NULL(node->state));
  EXPECT_EQ(tuple4_fillinfo_cyt_manual_check(d.get(), fi, 0), 1);
  EXPECT_EQ(tuple4_fillinfo_cyt_manual_check(d.get(), fi, 1), 0);
  tuple4_fillinfo_free(&env, mem.m(), fi, d.get());
  EXPECT_EQ(mem.blocks(), 0u);
}

// ---- Lifecycle -----------------------------------------------------------------------

namespace {

// A tuple holding a long string, a short one, an INT and a redirected
// working cell with a long string of its own.
struct Filled {
  // There is no destructor that frees t, so each test releases it or counts the blocks that stay
  // live.
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d;
  tuple4* t = nullptr;
  explicit Filled(RowDesc::Flags f = working_flags()) : d({{7}, {2, 10}, {2, 200}, {18, 100}}, f) {
    t = tuple4_space_create(&env, mem.m(), d.get());
    set_int(t->home[0], 42);
    set_text(&env, mem.m(), t->home[1], "short");
    // 120 characters cannot fit in an 80-byte string cell, so this value needs a separate buffer.
    // The short string above gives the inline case.
    set_text(&env, mem.m(), t->home[2], std::string(120, 'x'));
    set_text(&env, mem.m(), t->home[3], std::string(70, 'y'));
    if (t->working != nullptr) {
      // Replaces the alias with a cell of its own. Clear and free then have two cells to deal with
      // for column 2, and both hold separate buffers.
      t->working[2] = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_VARCHAR);
      set_text(&env, mem.m(), t->working[2], std::string(90, 'r'));
    }
  }
  static RowDesc::Flags working_flags() {
    RowDesc::Flags f;
    f.working = 1;
    f.cyt_manual = 1;
    return f;
  }
};

}  // namespace

TEST(Tuple4Life, ClearDuplicateAndFreeLeakNothing) {
  Filled x;
  ASSERT_EQ(tuple4_cyt_manual_create(&x.env, x.mem.m(), x.t), 0);
  const u8 raw[] = {9, 9};
  // Gives the tuple a cipher cell as well, so the clear below has to deal with the home, working
  // and cipher arrays together.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&x.env, x.mem.m(), 3, raw, 2, x.t->cipher), 0);
  tuple4* dup = tuple4_duplicate(&x.env, x.mem.m(), x.d.get(), x.t);
  ASSERT_NE(dup, nullptr);
  for (u16 i = 0; i < x.d->n_cols; ++i)
    EXPECT_EQ(dop_is_same(&x.env, x.d.col(i).type.code, dup->home[i], x.t->home[i]), 1) << i;
  // Equal values in different buffers mean that either tuple can be cleared or freed without
  // affecting the other.
  EXPECT_NE(S(dup->home[2])->data, S(x.t->home[2])->data);  // deep
  EXPECT_EQ(rowid_of(dup->home[dup->n_flds - 1]).row, -1);

  tuple4_clear_data(&x.env, x.mem.m(), x.t, x.d.get());
  for (u16 i = 0; i < x.d->n_cols; ++i) EXPECT_TRUE(DOP_IS_NULL(x.t->home[i]->state)) << i;
  // The redirected cell has been released and the slot is an alias again, so the free that follows
  // does not release it twice.
  EXPECT_EQ(x.t->working[2], x.t->home[2]);
  EXPECT_TRUE(DOP_IS_NULL(x.t->cipher[3]->state));  // cleared, kept
  tuple4_free(&x.env, x.mem.m(), x.t, x.d.get());
  tuple4_free(&x.env, x.mem.m(), dup, x.d.get());
  EXPECT_EQ(x.mem.blocks(), 0u);
}

TEST(Tuple4Life, FreeWithoutClearingReleasesStringsAndRedirectedCells) {
  Filled x;
  tuple4_free(&x.env, x.mem.m(), x.t, x.d.get());
  EXPECT_EQ(x.mem.blocks(), 0u);
  Filled y;
  // Drops the redirected working cells alone, in contrast to tuple4_clear_data, which empties the
  // home cells too.
  tuple4_clear_cpr_fld_data(&y.env, y.mem.m(), y.t, y.d.get());
  EXPECT_EQ(y.t->working[2], y.t->home[2]);
  EXPECT_EQ(S(y.t->home[2])->len, 120u);  // values stay
  u8* flags = nullptr;
  // This variant hands the caller an allocated flag array, which is why the test frees it itself.
  tuple4* other = tuple4_space_create_with_str_flag_org(&y.env, y.mem.m(), y.d.get(), &flags);
  ASSERT_NE(flags, nullptr);
  // INT 0, VARCHAR(10) 1, VARCHAR(200) and VARBINARY(100) 2, then 0 for the two system cells.
  EXPECT_EQ(std::vector<u8>(flags, flags + other->n_flds), (std::vector<u8>{0, 1, 2, 2, 0, 0}));
  // Without a descriptor the free learns from the flags which cells are strings. The array has to
  // outlive both calls, and it serves both tuples because they have the same fields.
  tuple4_free_no_desc(&y.env, y.mem.m(), y.t, 0, flags);
  tuple4_free_no_desc(&y.env, y.mem.m(), other, 0, flags);
  y.mem.obj.free(nullptr, y.mem.obj.ctx, flags);
  EXPECT_EQ(y.mem.blocks(), 0u);
}

TEST(Tuple4Life, MarkersAndTuplesWithoutStorage) {
  {
    Filled x;
    const size_t before = x.mem.blocks();
    tuple4_free(&x.env, x.mem.m(), x.t, nullptr);  // no descriptor: nothing at all
    EXPECT_EQ(x.mem.blocks(), before);
    // With this marker set, clear leaves the values alone and free returns just the tuple's block,
    // so whatever the cells own remains the responsibility of someone else.
    x.d->marker = TUPLE4_DESC_NO_CONTENTS;
    tuple4_clear_data(&x.env, x.mem.m(), x.t, x.d.get());
    EXPECT_EQ(S(x.t->home[2])->len, 120u);
    tuple4_free(&x.env, x.mem.m(), x.t, x.d.get());
    EXPECT_EQ(x.mem.blocks(), before - 1);  // the block only
  }
  {
    Filled x;
    const size_t before = x.mem.blocks();
    // With no descriptor to carry the marker, it is passed as an argument and has the same effect.
    tuple4_free_no_desc(&x.env, x.mem.m(), x.t, TUPLE4_DESC_NO_CONTENTS, x.d->str_flags);
    EXPECT_EQ(x.mem.blocks(), before - 1);
  }
  {
    // Status 0: the strings' buffers are not the tuple's.
    Filled x;
    x.t->status = 0;
    // Saved first, because clearing points data back at the inline buffer and the address would be
    // lost.
    u8* buf = S(x.t->home[2])->data;
    tuple4_clear_data(&x.env, x.mem.m(), x.t, x.d.get());
    EXPECT_TRUE(DOP_IS_NULL(x.t->home[2]->state));
    EXPECT_EQ(S(x.t->home[2])->data, S(x.t->home[2])->buf);
    // The buffer is still live: at status 0 the clear lets go of the pointer without freeing what
    // it points to.
    EXPECT_EQ(x.mem.live.count(buf), 1u);
  }
}

TEST(Tuple4Life, FillinfoClearFreeAndCompare) {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  env.session = &ctx;
  TestMem mem;
  RowDesc::Flags f;
  f.working = 1;
  f.extra_int_flag = 1;
  RowDesc d({{7}, {2, 100}, {12}}, f);
  u16 nums[] = {0, 1, 2, 0xFFFF, 0xFFF6};
  tuple4_fillinfo* a = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, 5, 0);
  tuple4_fillinfo* b = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, 5, 0);
  // Both fill-infos get equal values, so each later difference comes from a single change made on
  // purpose.
  for (tuple4_fillinfo* x : {a, b}) {
    set_int(x->home[0], 5);
    set_text(&env, mem.m(), x->home[1], std::string(60, 'k'));
    x->extra_int_value = 3;
    reinterpret_cast<dop_rowid*>(x->home[3])->state = 1;
    std::memset(reinterpret_cast<dop_rowid*>(x->home[3])->value, 0, 16);
  }
  set_text(&env, mem.m(), a->home[2], "blob bytes differ");  // BLOB fields are skipped
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(&env, d.get(), a, b), 1);
  // Tries the comparison under a blank-sensitive setting and then with the setting at 0. The two
  // trailing blanks count as a difference both times, so the result does not depend on the
  // caller's state, which is left as it was found.
  env.cmp_state = DTA_CMP_STATE_BLANK_DIFF;
  set_text(&env, mem.m(), b->home[1], std::string(60, 'k') + "  ");
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(&env, d.get(), a, b), 0);
  EXPECT_EQ(env.cmp_state, DTA_CMP_STATE_BLANK_DIFF);  // put back
  env.cmp_state = 0;
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(&env, d.get(), a, b), 0);
  EXPECT_EQ(env.cmp_state, 0u);
  // Restores equal text so that the extra integer, 3 against 4, is the one remaining difference.
  set_text(&env, mem.m(), b->home[1], std::string(60, 'k'));
  b->extra_int_value = 4;
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(&env, d.get(), a, b), 0);

  // A redirected working cell is freed by clear, free_ex and free.
  a->working[1] = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_VARCHAR);
  set_text(&env, mem.m(), a->working[1], std::string(70, 'w'));
  tuple4_fillinfo_clear_data(&env, mem.m(), a, d.get());
  EXPECT_EQ(a->working[1], a->home[1]);
  EXPECT_TRUE(DOP_IS_NULL(a->home[1]->state));
  b->working[1] = tuple4_fld_data_alloc_low(&env, mem.m(), NTYPE_VARCHAR);
  set_text(&env, mem.m(), b->working[1], std::string(70, 'w'));
  // Releases the redirected cell but not the fill-info itself, so b can still be read on the next
  // line and is freed further down.
  tuple4_fillinfo_free_ex(&env, mem.m(), b, d.get());
  EXPECT_EQ(b->working[1], b->home[1]);
  tuple4_fillinfo_free(&env, mem.m(), a, d.get());
  tuple4_fillinfo_free_no_desc(&env, mem.m(), b);
  EXPECT_EQ(mem.blocks(), 0u);
}

// ---- Field order -------------------------------------------------------------------

TEST(Tuple4Order, FillSort) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d({{7}, {2, 10}, {8}, {9, 10}, {18, 5}, {14}});
  struct Case {
    std::vector<u16> ids;
    u16 n_fixed;
    std::vector<u16> order;  // column ids, entry order
  } cases[] = {
      {{5, 2, 0}, 3, {5, 2, 0}},                // fixed only: list order
      {{4, 1, 3}, 0, {1, 3, 4}},                // variable only: by id
      {{3}, 0, {3}},                            // one variable
      {{4, 5, 1, 0xFFFF, 0xFFF2, 0}, 3, {5, 0xFFFF, 0, 1, 4, 0xFFF2}},
  };
  for (const Case& c : cases) {
    // The fill sort needs just the field count and the numbers, so a local fill-info without cells
    // is enough.
    tuple4_fillinfo fi{};
    std::vector<u16> ids = c.ids;
    fi.n_flds = static_cast<i16>(ids.size());
    fi.fld_nos = ids.data();
    tuple4_fill_sort* fs = tuple4_fill_sort_create(&env, mem.m(), d.get(), &fi);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->n, ids.size());
    // The fixed-width fields come first in list order, and n_fixed marks where the variable ones
    // begin. In the last case 5, 0xFFFF and 0 are fixed, and 1, 4 and 0xFFF2 follow in ascending
    // id.
    EXPECT_EQ(fs->n_fixed, c.n_fixed);
    std::vector<u16> got;
    for (u16 e = 0; e < fs->n; ++e) {
      got.push_back(fs->ents[e].col_id);
      // index leads from a sorted entry back to its position in the fill-info, which is how the
      // matching cell is found after sorting.
      EXPECT_EQ(ids[fs->ents[e].index], fs->ents[e].col_id);
    }
    EXPECT_EQ(got, c.order);
    // The entries live in the same block as the fill sort, so one free releases it.
    mem.obj.free(nullptr, mem.obj.ctx, fs);
  }
  const u16 l = 3, r = 0xFFFF;
  // The ids compare as unsigned. Read as signed 16-bit numbers, 0xFFFF would be -1 and sort in
  // front of 3.
  EXPECT_LT(tuple4_fill_sort_cmp(&l, &r), 0);
  EXPECT_EQ(tuple4_fill_sort_cmp(&r, &r), 0);
}

TEST(Tuple4Order, LastNonNullAppendedField) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc::Flags f;
  // One normal column, so fields 1 to 3 are the appended ones.
  f.n_normal = 1;
  RowDesc d({{7}, {7}, {7}, {7}}, f);
  tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
  EXPECT_EQ(tuple4_get_last_nnull_app_data_pos(t->home, 1, 1, d->cols), 1);  // end == first: none looked at
  EXPECT_EQ(tuple4_get_last_nnull_app_data_pos(t->home, 4, 1, d->cols), 1);  // all NULL
  set_int(t->home[0], 1);  // a normal field does not count
  EXPECT_EQ(tuple4_get_last_nnull_app_data_pos(t->home, 4, 1, d->cols), 1);
  set_int(t->home[2], 1);
  // The result is one past the last appended field that must be written: field 2 is set, so 3.
  // When there is none, the result is the first appended position, here 1.
  EXPECT_EQ(tuple4_get_last_nnull_app_data_pos(t->home, 4, 1, d->cols), 3);
  d.col(3).default_len = 4;  // a NULL with a default stops the scan
  EXPECT_EQ(tuple4_get_last_nnull_app_data_pos(t->home, 4, 1, d->cols), 4);
  tuple4_free(&env, mem.m(), t, d.get());
}

// ---- Record sizes -----------------------------------------------------------------

TEST(Tuple4NrecSize, HeaderAndGoldenRows) {
  // Two bytes plus one for every four fields, rounded up: 4 fields give 3 and a fifth gives 4.
  EXPECT_EQ(tuple4_get_header_size_for_nrec(0), 2);
  EXPECT_EQ(tuple4_get_header_size_for_nrec(4), 3);
  EXPECT_EQ(tuple4_get_header_size_for_nrec(5), 4);
  // The batch record writer's header is the same size.
  for (u16 m : {0, 1, 4, 5, 8, 9, 1000, 65535})
    EXPECT_EQ(bdta3_get_header_size_for_nrec_cluster(m), 2 + (m + 3) / 4) << m;
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 10}});
  tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
  set_int(t->home[0], 5);
  set_text(&env, mem.m(), t->home[1], "ab");
  i32 code = -1;
  // 2 + 1 header bytes, 4 for the INT, 3 for the prefix and "ab", and a 12-byte trailer make 22.
  EXPECT_EQ(tuple4_get_size_for_nrec(t, d.get(), &code), 22);  // 00 16 | 00 | 05.. | 82 61 62 | trailer
  EXPECT_EQ(code, 0);
  dop_data_clear_ex(&env, mem.m(), t->home[1], NTYPE_VARCHAR);
  // A NULL VARCHAR loses its prefix as well as its bytes, so the size drops by 3.
  EXPECT_EQ(tuple4_get_size_for_nrec(t, d.get(), &code), 19);
  dop_data_clear_ex(&env, mem.m(), t->home[0], NTYPE_INT);
  EXPECT_EQ(tuple4_get_size_for_nrec(t, d.get(), &code), 19);  // a NULL INT keeps its 4 bytes
  tuple4_free(&env, mem.m(), t, d.get());
}

TEST(Tuple4NrecSize, PrefixesHeadersAndTrailers) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc::Flags f;
  f.n_normal = 1;
  RowDesc d({{2, 300}, {2, 300}, {0, 40}, {7}}, f);
  tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
  i32 code = 0;
  // The third case adds up as 2 for the normal field (prefix and one byte), 32 for 31 appended
  // bytes and their header, 42 for the CHAR and 5 for the INT, 81 in all. One more appended byte
  // costs 2, giving 83, because the header grows too.
  struct Case {
    u32 normal_len;   // 0: NULL
    long app_len;     // -1: NULL; else length of field 1
    u32 want_data;
  } cases[] = {
      {127, -1, 128},                 // 1-byte prefix; trailing NULLs dropped
      {128, -1, 130},                 // 2-byte prefix
      {1, 31, 2 + 32 + 42 + 5},       // appended 31 bytes: 1 header byte; CHAR(40) 2, INT 1
      {1, 32, 2 + 34 + 42 + 5},       // 32 bytes: 2 header bytes
  };
  for (const Case& c : cases) {
    // The cells are reused from case to case, so they are set back to NULL first. Otherwise a case
    // that expects NULL appended fields could see the values of the one before.
    dop_data_clear_ex(&env, mem.m(), t->home[0], NTYPE_VARCHAR);
    dop_data_clear_ex(&env, mem.m(), t->home[1], NTYPE_VARCHAR);
    dop_data_clear_ex(&env, mem.m(), t->home[2], NTYPE_CHAR);
    dop_data_clear_ex(&env, mem.m(), t->home[3], NTYPE_INT);
    set_text(&env, mem.m(), t->home[0], std::string(c.normal_len, 'n'));
    if (c.app_len >= 0) {
      set_text(&env, mem.m(), t->home[1], std::string(static_cast<size_t>(c.app_len), 'a'));
      // One character is stored, but a CHAR(40) still counts its full declared 40 bytes.
      set_text(&env, mem.m(), t->home[2], "c");
      set_int(t->home[3], 1);
    }
    EXPECT_EQ(tuple4_get_data_size_for_nrec(t, d.get(), &code), c.want_data)
        << c.normal_len << "/" << c.app_len;
  }
  // Trailer forms on a row of one NULL normal VARCHAR: header 3 bytes.
  struct Trailer {
    // The plain trailer is 12 bytes. The rollptr and placeholder flags each add 7, bigint adds 8,
    // no_row_no takes away 6 and extra_trx adds 6. For example, {1, 0, 1, 0, 0} gives 12 + 7 + 6 =
    // 25.
    u8 rollptr, no_row_no, extra_trx, placeholder, bigint;
    u16 want;
  } trailers[] = {
      {0, 0, 0, 0, 0, 3 + 12}, {0, 0, 0, 1, 0, 3 + 19}, {0, 0, 0, 0, 1, 3 + 20}, {0, 0, 0, 1, 1, 3 + 27},
      {1, 0, 0, 0, 0, 3 + 19}, {1, 1, 0, 0, 0, 3 + 13}, {1, 0, 1, 0, 0, 3 + 25}, {1, 1, 1, 0, 0, 3 + 19},
  };
  RowDesc one({{2, 10}});
  tuple4* u = tuple4_space_create(&env, mem.m(), one.get());
  // Only the descriptor changes between cases. The tuple keeps the cells it was created with.
  for (const Trailer& tr : trailers) {
    one->rollptr_trailer = tr.rollptr;
    one->no_row_no = tr.no_row_no;
    one->extra_trx = tr.extra_trx;
    one->placeholder_rollptr = tr.placeholder;
    one->bigint_sys = tr.bigint;
    EXPECT_EQ(tuple4_get_size_for_nrec(u, one.get(), &code), tr.want);
  }
  // The tuple was created without a BIGINT system cell, so the flag is put back before the
  // descriptor is used to free it.
  one->bigint_sys = 0;
  tuple4_free(&env, mem.m(), u, one.get());
  // Beyond what the length prefix holds: 0xFFFF and the record-length code.
  RowDesc big({{2, 20000}, {2, 20000}});
  tuple4* b = tuple4_space_create(&env, mem.m(), big.get());
  set_text(&env, mem.m(), b->home[0], std::string(17000, 'b'));
  set_text(&env, mem.m(), b->home[1], std::string(17000, 'b'));
  // Two values of 17000 bytes with 2-byte prefixes come to 34004, above the 32767 that 15 bits can
  // express. The caller has to treat 0xFFFF as an error and read the reason from code.
  EXPECT_EQ(tuple4_get_size_for_nrec(b, big.get(), &code), 0xFFFF);
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  tuple4_free(&env, mem.m(), b, big.get());
  tuple4_free(&env, mem.m(), t, d.get());
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Tuple4NrecSize, ValueKindsCipherCellsAndObjectItems) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc::Flags f;
  f.rollptr = 1;
  f.obj_table = 1;
  RowDesc d({{9, 10, 2}, {2, 5}, {18, 20}, {8}}, f);
  tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
  i32 code = 0;
  // The size of a row of NULLs is not zero: the row info counts 21 bytes, the OID 16 and the
  // fixed-width BIGINT 8, together 45.
  const u32 empty = 21 + 16 + 8;  // row info, OID, BIGINT width
  EXPECT_EQ(tuple4_get_data_size_for_nrec(t, d.get(), &code), empty);
  // A decimal takes its stored length; VARCHAR blanks count up to the declared length.
  auto* dec = reinterpret_cast<dop_dec*>(t->home[0]);
  dec->state = 1;
  // The sizing goes by the stored length, so no digits are needed. Length 4 plus a one-byte prefix
  // gives the 5 below.
  reinterpret_cast<xdec*>(dec->value)->len = 4;
  // Three letters and six blanks in a VARCHAR(5): two of the blanks count, so the field takes 1 +
  // 5 = 6 bytes.
  set_text(&env, mem.m(), t->home[1], "abc      ");
  // Trailing blanks may be held as a count instead of as bytes, so the logical length is the sum
  // of both members.
  EXPECT_EQ(S(t->home[1])->len + S(t->home[1])->n_blank, 9u);
  EXPECT_EQ(tuple4_get_data_size_for_nrec(t, d.get(), &code), empty + 5 + 6);
  // A cipher cell replaces the value.
  set_text(&env, mem.m(), t->home[2], "plain");
  ASSERT_EQ(tuple4_cyt_manual_create(&env, mem.m(), t), 0);
  const std::vector<u8> c(200, 1);
  // At 200 bytes the cipher is far beyond the declared 20 and still counts in full: 2 prefix bytes
  // + 200 = 202. The 6 bytes that "plain" would take are not added.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&env, mem.m(), 2, c.data(), 200, t->cipher), 0);
  EXPECT_EQ(tuple4_get_data_size_for_nrec(t, d.get(), &code), empty + 5 + 6 + 202);
  // The last argument says whether the cell passed in is a cipher cell. It has to match the cell,
  // since the function is given no tuple to look it up in.
  EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &d.col(2), t->cipher[2], 1), 202u);
  EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &d.col(2), t->home[2], 0), 6u);
  EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &d.col(3), t->home[3], 0), 0u);  // NULL
  tuple4_free(&env, mem.m(), t, d.get());

  // The fill-info's variable part through its fill sort.
  RowDesc v({{7}, {2, 300}, {18, 20}});
  u16 nums[] = {2, 0, 1};
  tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&env, mem.m(), v.get(), nums, 3, 0);
  // Positions follow nums, so home[0] belongs to column 2 and home[2] to column 1.
  set_text(&env, mem.m(), fi->home[0], "xy");
  set_text(&env, mem.m(), fi->home[2], std::string(200, 'q'));
  tuple4_fill_sort* fs = tuple4_fill_sort_create(&env, mem.m(), v.get(), fi);
  // The INT is fixed-width and left out. "xy" takes 1 + 2 bytes and the 200-byte string 2 + 200.
  EXPECT_EQ(tuple4_fillinfo_get_unfixed_size_for_nrec(fi, fs, v.get()), 3u + 202u);
  mem.obj.free(nullptr, mem.obj.ctx, fs);
  tuple4_fillinfo_free(&env, mem.m(), fi, v.get());
  EXPECT_EQ(mem.blocks(), 0u);
}
