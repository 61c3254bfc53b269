// Keys built from tuples and fill-infos, secondary keys and tuples, and the
// secondary and inner-record readers of stored records: which cells are
// shared and which copied, where the extra INT and the OID come from, the
// host's answers about an index object, and release without leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_host.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/batch.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

using Bytes = std::vector<u8>;

// The ROWID cell keeps its value as raw bytes, so memcpy lifts it into a qzrd without asking the
// cell for that type's alignment.
qzrd rowid_of(const dop_data* cell) {
  qzrd r;
  std::memcpy(&r, reinterpret_cast<const dop_rowid*>(cell)->value, sizeof r);
  return r;
}
// Also sets the state to 1, which marks the cell as holding a value; the bytes alone would leave a
// fresh cell counted as NULL.
void set_rowid(dop_data* cell, qzrd r) {
  std::memcpy(reinterpret_cast<dop_rowid*>(cell)->value, &r, sizeof r);
  cell->state = 1;
}
void set_int(dop_data* cell, i32 v) {
  reinterpret_cast<dop_int*>(cell)->state = 1;
  reinterpret_cast<dop_int*>(cell)->value = v;
}
i32 int_of(const dop_data* cell) { return reinterpret_cast<const dop_int*>(cell)->value; }
// Builds the string from the stored length and not from a terminator. The state is not looked at,
// so callers use it on cells they know to hold text.
std::string text_of(const dop_data* cell) {
  const auto* s = reinterpret_cast<const nstr*>(cell);
  return std::string(reinterpret_cast<const char*>(s->data), s->len);
}

// Ties an environment, an error stack and a counting allocator together. Allocations made through
// mem are counted, which lets a test end by expecting zero blocks. Tests set stk.n to 0 before a
// call whose error entries they want to read.
struct Fixture {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  TestMem mem;
  Fixture() {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    // The system types (ROWID, OID) are built once per process.
    if (global_ntype_objtab_tp == nullptr) {
      EXPECT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
    }
  }
  // ASSERT_EQ can stand here because the function returns void; on failure it leaves this helper
  // and not the calling test.
  void text(dop_data* cell, const std::string& v) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(cell),
                                      reinterpret_cast<const u8*>(v.data()), static_cast<u32>(v.size()), "t", 1),
              0);
  }
  // Table (INT, VARCHAR(60), BIGINT, INT) row {1, text, 1<<40, extra}.
  tuple4* row(RowDesc& d, const std::string& s, i32 extra, i64 rowno) {
    // The descriptor must have the four columns of kTable, since the cells are filled by position.
    // The caller owns the tuple and frees it with the same descriptor.
    tuple4* t = tuple4_space_create(&env, mem.m(), d.get());
    set_int(t->home[0], 1);
    text(t->home[1], s);
    reinterpret_cast<dop_int64*>(t->home[2])->state = 1;
    // 1<<40 does not fit in 32 bits, so a reader that handled this column as an INT would lose the
    // value.
    reinterpret_cast<dop_int64*>(t->home[2])->value = i64{1} << 40;
    set_int(t->home[3], extra);
    // The ROWID is the last field, so it is addressed from the end; system cells between the
    // columns and it may vary in number.
    set_rowid(t->home[t->n_flds - 1], qzrd{2, 3, rowno});
    return t;
  }
};

// The index object's column list as nodes.
struct IndexObj {
  // The links are addresses inside this vector, so it gets its full size before linking and must
  // not grow later. A copied object would still link to the first one's nodes.
  std::vector<tuple4_index_col> nodes;
  tuple4_index_obj obj{};
  IndexObj(std::vector<u16> cols, u32 extra, u32 flags = 0) : nodes(cols.size()) {
    for (size_t i = 0; i < cols.size(); ++i) {
      // For {2, 1} the first node holds column 2 and points to the second, which holds column 1
      // and ends the list with a null link.
      nodes[i].col_no = cols[i];
      nodes[i].next = i + 1 < cols.size() ? &nodes[i + 1] : nullptr;
    }
    obj.cols = nodes.empty() ? nullptr : nodes.data();
    obj.extra_int_value = extra;
    obj.flags = flags;
  }
};

// The codes stand for INT, VARCHAR(60), BIGINT and INT, the layout that Fixture::row fills.
const std::vector<ColSpec> kTable{{7}, {2, 60}, {8}, {7}};

}  // namespace

// Builds keys over columns 1 and 0 with the extra INT switched on, once without and once with the
// BIGINT system cell. The column cells are compared by address, to show sharing, and the system
// fields by value.
TEST(Tuple4KeyTuple, KeysPointIntoTheTupleAndCopyTheSystemFields) {
  Fixture fx;
  for (u8 bigint : {u8{0}, u8{1}}) {
    RowDesc::Flags f;
    f.bigint_sys = bigint;
    f.extra_int_flag = 1;
    RowDesc d(kTable, f);
    // The third member is the column number. Listing column 1 before column 0 tells key order
    // apart from column order, and 'D' on the second leaves the choice of cells unchanged.
    const tuple4_key_col keys[] = {{'A', 0, 1}, {'D', 0, 0}};
    // The descriptor stores just the pointer, so the array has to live as long as the descriptor
    // is used with it.
    d->keys = keys;
    d->n_keys = 2;
    tuple4* t = fx.row(d, "hello", 77, 5);
    // The value 12345 differs from the extra INT's 77, so taking the wrong neighbouring cell would
    // be seen below.
    if (bigint) {
      reinterpret_cast<dop_int64*>(t->home[t->n_flds - 3])->state = 1;  // the BIGINT system cell
      reinterpret_cast<dop_int64*>(t->home[t->n_flds - 3])->value = 12345;
    }
    tuple4_key* k = tuple4_key_from_tuple(&fx.env, fx.mem.m(), t, d.get());
    ASSERT_NE(k, nullptr);
    // Two key columns, then the extra INT, then the ROWID.
    ASSERT_EQ(k->n_flds, 4);
    // Equal addresses mean the key borrows the tuple's cell, so the tuple has to outlive the key's
    // use of it.
    EXPECT_EQ(k->items[0].value, t->home[1]);  // shared
    EXPECT_EQ(k->items[1].value, t->home[0]);
    EXPECT_EQ(int_of(k->items[2].value), 77) << int(bigint);  // one field earlier with the BIGINT cell
    EXPECT_EQ(rowid_of(k->items[3].value).row, 5);
    EXPECT_EQ(rowid_of(k->items[3].value).partition, 3u);
    EXPECT_EQ(tuple4_key_is_null(k), 0);
    EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 0);
    // Refilled from another row: the key follows the new cells.
    tuple4* t2 = fx.row(d, "other", 78, 6);
    // Reuses the key made above: its column items are repointed at t2's cells, and its system
    // fields are filled again from t2.
    tuple4_key_from_tuple_fast(t2, d.get(), k);
    EXPECT_EQ(text_of(k->items[0].value), "other");
    EXPECT_EQ(int_of(k->items[2].value), 78);
    tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
    // The inner form: the key columns are the first fields.
    k = tuple4_key_from_inner_tuple(&fx.env, fx.mem.m(), t, d.get());
    // The descriptor lists column 1 first, yet item 0 is now field 0. The inner form goes by
    // position and ignores the listed column numbers.
    EXPECT_EQ(k->items[0].value, t->home[0]);
    EXPECT_EQ(k->items[1].value, t->home[1]);
    tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
    tuple4_free(&fx.env, fx.mem.m(), t, d.get());
    tuple4_free(&fx.env, fx.mem.m(), t2, d.get());
  }
  // Keys and tuples were freed separately in both rounds. Zero blocks here means that the sharing
  // led to no leak.
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyTuple, KeyQuestions) {
  Fixture fx;
  RowDesc d(std::vector<ColSpec>{{7}, {19}});
  const tuple4_key_col keys[] = {{'A', 0, 0}};
  d->keys = keys;
  d->n_keys = 1;
  // This form gives the key cells of its own, which start out NULL; the next two answers depend on
  // that.
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), d.get(), "t", 1);
  EXPECT_EQ(tuple4_key_is_null(k), 1);
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 1);
  // The loop runs over n_flds, so the ROWID item gets state 1 along with the key column. One NULL
  // left over would keep the next answer at 1.
  for (u16 i = 0; i < k->n_flds; ++i) k->items[i].value->state = 1;
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 0);
  // One item in the maximum state is enough for a yes, although the other still holds state 1.
  k->items[0].value->state = DOP_STATE_MAX;
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 1);
  // Neither item is in the plain value state 1 any more, and the key as a whole counts as null.
  k->items[0].value->state = DOP_STATE_SPECIAL;
  k->items[1].value->state = 8;
  EXPECT_EQ(tuple4_key_is_null(k), 1);
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  // This question is put to the descriptor and not to a key: with an INT key column the answer is
  // 0, and after the list is swapped to column 1 it is 1.
  EXPECT_EQ(tuple4_key_has_nstr_type(d.get()), 0);
  const tuple4_key_col clob[] = {{'A', 0, 1}};
  d->keys = clob;
  EXPECT_EQ(tuple4_key_has_nstr_type(d.get()), 1);
  EXPECT_EQ(tuple4_check_outtext(), 1);
}

TEST(Tuple4KeyTuple, SecondaryKeysByCopyAndByPointer) {
  Fixture fx;
  RowDesc d(kTable);
  // The index: (BIGINT, VARCHAR) with the extra INT field.
  const tuple4_key_col keys[] = {{'A', 0, 2}, {'A', 0, 1}};
  // The descriptor's key list and the index object's node list name the same columns in the same
  // order, 2 then 1, so that node i matches key item i.
  d->keys = keys;
  d->n_keys = 2;
  d->extra_int_flag = 1;
  // The descriptor says 4242 and the index object 99, so the value found in the key tells which of
  // the two the call used.
  d->extra_int_value = 4242;
  IndexObj idx({2, 1}, 99);
  // The text is long enough that copying it has to allocate, which the failure case below relies
  // on.
  tuple4* t = fx.row(d, std::string(55, 'w'), 0, 8);
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), d.get(), "t", 1);
  ASSERT_EQ(tuple4_key_sec_from_tuple(&fx.env, fx.mem.m(), t, d.get(), &idx.obj, k), 0);
  EXPECT_NE(k->items[1].value, t->home[1]);  // a copy
  EXPECT_EQ(text_of(k->items[1].value), std::string(55, 'w'));
  EXPECT_EQ(int_of(k->items[2].value), 4242);  // the descriptor's value
  EXPECT_EQ(rowid_of(k->items[3].value).row, 8);
  // A failed copy is pushed and returned.
  tuple4_key_clear_data(&fx.env, fx.mem.m(), k, d.get());
  // Zero makes the next allocation fail, and -1 below lifts the limit. The key was cleared
  // beforehand, so the copy has to ask for memory again.
  fx.mem.fail_after = 0;
  // Emptied so that the entries looked at below come from this call.
  fx.stk.n = 0;
  EXPECT_EQ(tuple4_key_sec_from_tuple(&fx.env, fx.mem.m(), t, d.get(), &idx.obj, k), EC_OUT_OF_MEMORY);
  fx.mem.fail_after = -1;
  ASSERT_GE(fx.stk.n, 1);
  // The last entry is the outermost one: the function adds its own name after whatever its callees
  // pushed.
  EXPECT_STREQ(fx.stk.entries[fx.stk.n - 1].func, "tuple4_key_sec_from_tuple");
  // A key whose filling failed part way is still freed in the ordinary way.
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  // By pointer: the extra node gets the index object's value (fast) or is
  // taken as the caller filled it (fast2).
  k = tuple4_key_space_without_data_create(&fx.env, fx.mem.m(), d.get());
  // Starts as state 0 and value 0, so the 1 and 99 checked below must have been written by the
  // call. The key merely points at it, so it has to outlive the key's use.
  dop_int extra{0, 0};
  // The null argument is where an OID field number would go; this column list has no OID entry, so
  // none is needed.
  tuple4_key_sec_from_tuple_fast(t, nullptr, &idx.obj, k, reinterpret_cast<dop_data*>(&extra));
  EXPECT_EQ(k->items[0].value, t->home[2]);
  EXPECT_EQ(k->items[1].value, t->home[1]);
  EXPECT_EQ(k->items[2].value, reinterpret_cast<dop_data*>(&extra));
  EXPECT_EQ(extra.value, 99);
  EXPECT_EQ(extra.state, 1u);
  dop_int mine{1, 5};
  // The value 5 survives, while the index object's 99 is not written over it. The caller must
  // therefore set both state and value beforehand.
  tuple4_key_sec_from_tuple_fast2(t, d.get(), &idx.obj, k, reinterpret_cast<dop_data*>(&mine));
  EXPECT_EQ(mine.value, 5);
  EXPECT_EQ(k->items[2].value, reinterpret_cast<dop_data*>(&mine));
  // The OID column: the caller's field number.
  IndexObj oid({TUPLE4_FLD_OID, 1}, 0);
  // TUPLE4_FLD_OID is not a position in the tuple, so the caller passes the field that stands in
  // for it. With 3, item 0 becomes home[3].
  const u16 oid_at = 3;
  tuple4_key_sec_from_tuple_fast(t, &oid_at, &oid.obj, k, reinterpret_cast<dop_data*>(&extra));
  EXPECT_EQ(k->items[0].value, t->home[3]);
  // The items point at the tuple's cells and at stack variables, none of which belong to this key;
  // the tuple is freed on its own next.
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

namespace {

// The hooks are plain functions without a context argument, so the test hands them their answer
// through globals. This one has to be set before a call that asks for the descriptor.
const tuple4_row_desc* g_index_desc = nullptr;
u32 g_flag_asked = 0;
const tuple4_row_desc* index_desc(const tuple4_index_obj*) { return g_index_desc; }
// Says yes only for bit 0x10. For 0x4 and 0x8 it would answer 0, so an extra field in those cases
// must come from the flags themselves and not from the host.
i32 flag_answer(u32 flags) {
  g_flag_asked = flags | 0x100;
  return (flags & 0x10) != 0 ? 1 : 0;
}

}  // namespace

// Builds a secondary-index tuple by pointer from a table row: the index's columns, then the
// table's key column, then the extra INT if the index needs one, with the ROWID last.
TEST(Tuple4KeyTuple, SecondaryIndexTuples) {
  Fixture fx;
  RowDesc table(kTable);
  const tuple4_key_col pk[] = {{'A', 0, 0}};
  table->keys = pk;
  table->n_keys = 1;
  RowDesc index(std::vector<ColSpec>{{8}});
  index->extra_int_flag = 1;
  tuple4* src = fx.row(table, "abc", 0, 31);
  // The four slots are for table columns 2 and 1, key column 0 and the extra INT.
  tuple4* target = tuple4_space_without_data_create(&fx.env, fx.mem.m(), 4, 0);
  ASSERT_NE(target, nullptr);
  dop_int extra{0, 0};
  // No host: nothing to learn the index's descriptor from.
  IndexObj idx({2, 1}, 555, 0);
  EXPECT_EQ(tuple4_tuple_sec_from_tuple_fast(src, table.get(), &idx.obj, target, reinterpret_cast<dop_data*>(&extra)),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // The hook table is global to the process, so the slots are emptied again at the end of the
  // test; otherwise later tests would find a host.
  global_dta_hook.slot[TUPLE4_HOOK_INDEX_DESC] = reinterpret_cast<dta_hook_fn>(&index_desc);
  global_dta_hook.slot[TUPLE4_HOOK_INDEX_FLAG] = reinterpret_cast<dta_hook_fn>(&flag_answer);
  g_index_desc = index.get();
  const struct {
    u32 flags;
    bool want_extra;
  } rows[] = {{0x4, true}, {0x8, true}, {0x10, true}, {0x0, false}};
  for (const auto& r : rows) {
    idx.obj.flags = r.flags;
    // Clears the pointers of the previous round. Without this the last row, flags 0, would still
    // show the extra cell from the round before.
    for (u16 i = 0; i < 4; ++i) target->home[i] = nullptr;
    extra.state = 0;
    ASSERT_EQ(tuple4_tuple_sec_from_tuple_fast(src, table.get(), &idx.obj, target,
                                               reinterpret_cast<dop_data*>(&extra)),
              0);
    // The order follows the index's node list {2, 1} and not the table's column order.
    EXPECT_EQ(target->home[0], src->home[2]);
    EXPECT_EQ(target->home[1], src->home[1]);
    EXPECT_EQ(target->home[2], src->home[0]);  // the table's key column
    // When no extra field is wanted the slot is left untouched, so it keeps the null set above.
    EXPECT_EQ(target->home[3], r.want_extra ? reinterpret_cast<dop_data*>(&extra) : nullptr) << r.flags;
    if (r.want_extra) {
      EXPECT_EQ(extra.value, 555);
    }
    EXPECT_EQ(rowid_of(target->home[target->n_flds - 1]).row, 31);
  }
  // The same flags 0x4 gave an extra field in the first round. With the descriptor's flag off they
  // no longer do, so both must agree.
  index->extra_int_flag = 0;  // the index has no extra field: none given
  idx.obj.flags = 0x4;
  target->home[3] = nullptr;
  EXPECT_EQ(tuple4_tuple_sec_from_tuple_fast(src, table.get(), &idx.obj, target, reinterpret_cast<dop_data*>(&extra)),
            0);
  EXPECT_EQ(target->home[3], nullptr);
  global_dta_hook.slot[TUPLE4_HOOK_INDEX_DESC] = nullptr;
  global_dta_hook.slot[TUPLE4_HOOK_INDEX_FLAG] = nullptr;
  // The column slots borrow src's cells and the stack's extra cell, so target is freed without a
  // descriptor, and src then releases its own cells.
  tuple4_free_no_desc(&fx.env, fx.mem.m(), target, 0, nullptr);
  tuple4_free(&fx.env, fx.mem.m(), src, table.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyTuple, FillInfosToKeysAndBack) {
  Fixture fx;
  RowDesc d(kTable);
  const tuple4_key_col keys[] = {{'A', 0, 1}, {'A', 0, 3}};
  d->keys = keys;
  d->n_keys = 2;
  IndexObj idx({1, 3}, 0);
  // The fill-info holds column 3 in slot 0 and column 0 in slot 1, so the key's first column is
  // not to be found in it.
  u16 nos[] = {3, 0};  // column 1 missing
  tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&fx.env, fx.mem.m(), d.get(), nos, 2, 0);
  ASSERT_NE(fi, nullptr);
  // Slot 0 belongs to column 3, the first number in nos.
  set_int(fi->home[0], 17);
  // Made without cells, so the item pointers start null. That shows whether the call created a
  // cell or left an item alone.
  tuple4_key* k = tuple4_key_space_without_data_create(&fx.env, fx.mem.m(), d.get());
  i32 changed = 0;
  // 64 becomes the ROWID's row number, and changed reports that a cell had to be made. With no
  // extra INT in this descriptor the ROWID is item 2.
  ASSERT_EQ(tuple4_key_sec_from_fillinfo(&fx.env, fx.mem.m(), &idx.obj, d.get(), k, fi, 64, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(k->items[0].value, nullptr);  // not in the fill-info: left alone
  ASSERT_NE(k->items[1].value, nullptr);  // made for the copy
  EXPECT_EQ(int_of(k->items[1].value), 17);
  EXPECT_EQ(rowid_of(k->items[2].value).row, 64);
  // The call made this cell inside a key that was created without data, so the test frees it by
  // hand, with column 3's type, before the key goes.
  tuple4_fld_data_free(&fx.env, fx.mem.m(), k->items[1].value, &d.col(3).type);
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  tuple4_fillinfo_free(&fx.env, fx.mem.m(), fi, d.get());
  // Key to fill-info: copies under the listed numbers.
  RowDesc two(kTable);
  const tuple4_key_col k2[] = {{'A', 0, 1}};
  two->keys = k2;
  two->n_keys = 1;
  tuple4* t = fx.row(two, std::string(70, 'z'), 0, 3);
  k = tuple4_key_from_tuple(&fx.env, fx.mem.m(), t, two.get());
  // One number for each key item: the VARCHAR goes under 1 and the ROWID under 0xFFFF.
  IndexObj list({1, 0xFFFF}, 0);
  tuple4_fillinfo* back = tuple4_fillinfo_from_sec_key(&fx.env, fx.mem.m(), k, &list.obj, two.get());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->n_flds, 2);
  EXPECT_EQ(back->fld_nos[0], 1);
  // Here the text is a copy. The key shares its cell with t, so freeing the fill-info must leave
  // both of them whole.
  EXPECT_NE(back->home[0], t->home[1]);
  EXPECT_EQ(text_of(back->home[0]), std::string(70, 'z'));
  EXPECT_EQ(rowid_of(back->home[1]).row, 3);
  tuple4_fillinfo_free(&fx.env, fx.mem.m(), back, two.get());
  // A list shorter than the key, or memory running out at any step: NULL,
  // nothing kept.
  IndexObj shorter({1}, 0);
  // The key and the tuple are still alive, so the count to return to is this one and not zero.
  const size_t before = fx.mem.blocks();
  EXPECT_EQ(tuple4_fillinfo_from_sec_key(&fx.env, fx.mem.m(), k, &shorter.obj, two.get()), nullptr);
  EXPECT_EQ(fx.mem.blocks(), before);
  // Lets n allocations through and fails the next, moving the failure one step further each round.
  // A round that succeeds frees its result, so the block count must match either way.
  for (long n = 0; n < 5; ++n) {
    fx.mem.fail_after = n;
    tuple4_fillinfo* got = tuple4_fillinfo_from_sec_key(&fx.env, fx.mem.m(), k, &list.obj, two.get());
    fx.mem.fail_after = -1;
    if (got != nullptr) tuple4_fillinfo_free(&fx.env, fx.mem.m(), got, two.get());
    EXPECT_EQ(fx.mem.blocks(), before) << n;
  }
  tuple4_key_free(&fx.env, fx.mem.m(), k, two.get());
  tuple4_free(&fx.env, fx.mem.m(), t, two.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyTuple, FittingAndFieldSetters) {
  Fixture fx;
  RowDesc d(std::vector<ColSpec>{{2, 3}});
  const tuple4_key_col keys[] = {{'A', 0, 0}};
  d->keys = keys;
  d->n_keys = 1;
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), d.get(), "t", 1);
  // Two characters fit VARCHAR(3), so the check passes; the six in "abcdef" do not, and the result
  // turns negative.
  fx.text(k->items[0].value, "ab");
  EXPECT_EQ(tuple4_key_adjust_fbi(&fx.env, fx.mem.m(), k, d.get()), 0);
  fx.text(k->items[0].value, "abcdef");
  fx.stk.n = 0;
  EXPECT_LT(tuple4_key_adjust_fbi(&fx.env, fx.mem.m(), k, d.get()), 0);
  ASSERT_GE(fx.stk.n, 1);
  EXPECT_STREQ(fx.stk.entries[fx.stk.n - 1].func, "tuple4_key_adjust_fbi");
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  // Setters: the working cell only when the tuple has a working array.
  dop_int a{1, 1}, b{1, 2};
  dop_data* home[3] = {};
  dop_data* working[3] = {};
  tuple4 t{};
  t.n_flds = 3;
  t.home = home;
  // The tuple has no working array yet, so the last argument, b, is not stored anywhere.
  tuple4_set_nth_fld(&t, nullptr, 1, reinterpret_cast<dop_data*>(&a), reinterpret_cast<dop_data*>(&b));
  EXPECT_EQ(home[1], reinterpret_cast<dop_data*>(&a));
  t.working = working;
  // With a null working cell, the working slot takes the home cell a instead.
  tuple4_set_nth_fld_without_check(&t, nullptr, 2, reinterpret_cast<dop_data*>(&a), nullptr);
  EXPECT_EQ(working[2], reinterpret_cast<dop_data*>(&a));
  // Both arrays exist and both cells are given, so home gets a and working gets b.
  tuple4_set_nth_fld(&t, nullptr, 0, reinterpret_cast<dop_data*>(&a), reinterpret_cast<dop_data*>(&b));
  EXPECT_EQ(working[0], reinterpret_cast<dop_data*>(&b));
  EXPECT_EQ(home[0], reinterpret_cast<dop_data*>(&a));
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

// Writes one table row as a record, then reads it back as keys in several ways and measures the
// inner record that would be made from it.
TEST(Tuple4KeyTuple, SecondaryAndInnerRecordReaders) {
  Fixture fx;
  qz_test::NrecHost host;
  RowDesc table(kTable);
  const tuple4_key_col pk[] = {{'A', 0, 0}};
  table->keys = pk;
  table->n_keys = 1;
  // The row number has five different bytes and needs more than 32 bits, so a lost or swapped byte
  // would show.
  tuple4* t = fx.row(table, "key-text", 0, 0x0102030405LL);
  Bytes rec(4096);
  i32 rc = 0;
  ASSERT_NE(tuple4_convert_to_nrec(&fx.env, fx.mem.m(), t, table.get(), rec.data(), &rc), nullptr) << rc;
  // Keys of an index on (VARCHAR, BIGINT) of the table, read from the record.
  RowDesc index(kTable);
  const tuple4_key_col ik[] = {{'A', 0, 1}, {'A', 0, 2}};
  index->keys = ik;
  index->n_keys = 2;
  index->extra_int_flag = 1;
  IndexObj idx({1, 2}, 808);
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), index.get(), "t", 1);
  // The reader's result is not used here; a failure would show as an entry on the error stack, so
  // the stack is emptied first.
  fx.stk.n = 0;
  tuple4_key_sec_from_nrec(&fx.env, fx.mem.m(), k, rec.data(), table.get(), &idx.obj);
  EXPECT_EQ(fx.stk.n, 0);
  EXPECT_EQ(text_of(k->items[0].value), "key-text");
  EXPECT_EQ(reinterpret_cast<dop_int64*>(k->items[1].value)->value, i64{1} << 40);
  // The index object supplies this value, unlike the copying reader from a tuple, which took the
  // descriptor's.
  EXPECT_EQ(int_of(k->items[2].value), 808);
  EXPECT_EQ(rowid_of(k->items[3].value).row, 0x0102030405LL);
  // Refills the same key. The passed row number 9 replaces the one stored in the record.
  tuple4_key_sec_from_nrec_with_rowid(&fx.env, fx.mem.m(), k, rec.data(), table.get(), &idx.obj, 9);
  EXPECT_EQ(rowid_of(k->items[3].value).row, 9);
  // The same record read as a secondary-index record whose own key is
  // column 0: fields 1 and 2 hold the other index's key.
  ASSERT_EQ(tuple4_key_from_sec_nrec(&fx.env, fx.mem.m(), k, rec.data(), table.get(), index.get()), 0);
  EXPECT_EQ(text_of(k->items[0].value), "key-text");
  EXPECT_EQ(rowid_of(k->items[3].value).row, 0x0102030405LL);
  // The inner tuple shares the key's values; freeing it leaves the key whole.
  tuple4* inner = tuple4_inner_from_key(&fx.env, k, fx.mem.m());
  ASSERT_NE(inner, nullptr);
  // The four key items plus one cell of the inner tuple's own at position 3, which moves the ROWID
  // to position 4.
  ASSERT_EQ(inner->n_flds, 5);
  EXPECT_EQ(inner->home[0], k->items[0].value);
  EXPECT_EQ(inner->home[2], k->items[2].value);
  EXPECT_EQ(inner->home[4], k->items[3].value);
  EXPECT_NE(inner->home[3], nullptr);
  // Releases the tuple and its own cell but not the shared values, so the key can still be read
  // afterwards.
  tuple4_free_inner_from_key(&fx.env, fx.mem.m(), inner);
  EXPECT_EQ(text_of(k->items[0].value), "key-text");
  tuple4_key_free(&fx.env, fx.mem.m(), k, index.get());
  // Inner-record length: VARCHAR 2 + 8, BIGINT 8, then ceil(2 / 4) + 24;
  // a NULL variable column counts 2.
  EXPECT_EQ(tuple4_inner_rec_len_by_nrec(&fx.env, rec.data(), index.get()), 2u + 8 + 8 + 1 + 24);
  // The text is released before the state is set to 0, so the column becomes NULL without losing
  // its memory. The record is then written again into the same buffer.
  nstr_clear(&fx.env, fx.mem.m(), reinterpret_cast<nstr*>(t->home[1]));
  t->home[1]->state = 0;
  ASSERT_NE(tuple4_convert_to_nrec(&fx.env, fx.mem.m(), t, table.get(), rec.data(), &rc), nullptr) << rc;
  // The total drops from 43 to 35: the VARCHAR keeps its 2 and loses its 8 bytes of text. The INT
  // column is not part of the index key and adds nothing.
  EXPECT_EQ(tuple4_inner_rec_len_by_nrec(&fx.env, rec.data(), index.get()), 2u + 8 + 1 + 24);
  tuple4_free(&fx.env, fx.mem.m(), t, table.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4KeyTuple, KeyFromABatchRow) {
  Fixture fx;
  RowDesc d(kTable);
  const tuple4_key_col keys[] = {{'A', 0, 1}};
  d->keys = keys;
  d->n_keys = 1;
  d->extra_int_flag = 1;
  // The batch columns stand in the order of the key's items: the VARCHAR key column, the extra
  // INT, the ROWID.
  const u16 types[] = {NTYPE_VARCHAR, NTYPE_INT, NTYPE_ROWID};
  bdta3* b = bdta3_create_with_col_data_ex(&fx.env, fx.mem.m(), 3, types, 2, "t", 1);
  ASSERT_NE(b, nullptr);
  dop_data* s = dop_null_data_create(&fx.env, fx.mem.m(), NTYPE_VARCHAR);
  fx.text(s, "from-batch");
  dop_int x{1, 31};
  dop_rowid r{};
  set_rowid(reinterpret_cast<dop_data*>(&r), qzrd{1, 2, 77});
  for (u32 row = 0; row < 2; ++row) {
    ASSERT_EQ(bdta3_put_fld_data(&fx.env, b, s, fx.mem.m(), row, 0), 0);
    ASSERT_EQ(bdta3_put_fld_data(&fx.env, b, &x, fx.mem.m(), row, 1), 0);
    ASSERT_EQ(bdta3_put_fld_data(&fx.env, b, &r, fx.mem.m(), row, 2), 0);
  }
  // The row count is set by hand after the cells are stored. With 2, rows 0 and 1 can be read, and
  // row 2 is the first one refused.
  b->n_rows = 2;
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&fx.env, fx.mem.m(), d.get(), "t", 1);
  // With the null argument, batch columns 0, 1 and 2 land in key items 0, 1 and 2.
  ASSERT_EQ(tuple4_key_from_bdta(&fx.env, fx.mem.m(), k, d.get(), nullptr, b, 1), 0);
  EXPECT_EQ(text_of(k->items[0].value), "from-batch");
  EXPECT_EQ(int_of(k->items[1].value), 31);
  EXPECT_EQ(rowid_of(k->items[2].value).row, 77);
  EXPECT_EQ(rowid_of(k->items[2].value).partition, 2u);
  // A row the batch does not have.
  EXPECT_EQ(tuple4_key_from_bdta(&fx.env, fx.mem.m(), k, d.get(), nullptr, b, 2),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  tuple4_key_free(&fx.env, fx.mem.m(), k, d.get());
  dop_data_free(&fx.env, fx.mem.m(), s, NTYPE_VARCHAR);
  bdta3_free2(&fx.env, fx.mem.m(), b);
  EXPECT_EQ(fx.mem.blocks(), 0u);
}
