// Index keys: the comparator table, keys with storage (field order, the
// trailing ROWID's row-number compare, states), the memory estimate,
// filled keys and release without leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

// Sets the global blank switch for one scope. The member initializer of saved runs before the
// constructor body, so it still reads the old value. Nested switches therefore unwind in order,
// the inner one giving back the outer one's value.
struct BlankSwitch {
  i32 saved = global_dta_var.blank_significant;
  explicit BlankSwitch(i32 v) { global_dta_var.blank_significant = v; }
  ~BlankSwitch() { global_dta_var.blank_significant = saved; }
};

// Binds a fresh item through the plain or the not-null entry point and hands back only the
// comparator. The item's value points into the local area, so it must not leave this function.
tuple4_key_cmp_fn bound(u16 code, u16 scale, u8 order, i32 not_null, i32 row_no) {
  ntype t{};
  t.code = code;
  t.scale = scale;
  tuple4_keyitem item{};
  // The assigning call places the value node at the start of this storage, which is then used as a
  // dop_data, hence the alignment.
  alignas(8) u8 area[96];
  if (not_null != 0)
    tuple4_key_data_and_func_asgn_not_null(&t, order, &item, area, row_no);
  else
    tuple4_key_data_and_func_asgn(&t, order, &item, area, row_no);
  EXPECT_EQ(item.value, reinterpret_cast<dop_data*>(area));
  return item.cmp;
}

}  // namespace

// Each row is bound on its own and the comparator's address is compared. Codes 12 and 53 expect
// nullptr, meaning a known code without an ordering, unlike the codes further down that leave the
// item as it was.
TEST(Tuple4Key, ComparatorTable) {
  struct Row {
    u16 code, scale;
    // 'A', 'a' and 'L' select the ascending comparator; 'D', 'd' and 'X' the descending one. The
    // row with code 5, 'X' and not_null 1 expects plain dta_cmp_int_desc, so there the not-null
    // request changes nothing.
    u8 order;
    // row_no matters for code 28: with 0 whole ROWIDs are compared, with 1 row numbers, as in
    // dta_cmp_rowid against dta_cmp_real_rowid.
    i32 not_null, row_no;
    tuple4_key_cmp_fn want;
  } rows[] = {
      {0, 0, 'A', 0, 0, dta_cmp_str},          {1, 0, 'D', 0, 0, dta_cmp_str_desc},
      {2, 0, 'a', 0, 0, dta_cmp_str},          {7, 0, 'L', 0, 0, dta_cmp_int},
      {7, 0, 'A', 1, 0, dta_cmp_int_not_null}, {5, 0, 'X', 1, 0, dta_cmp_int_desc},
      {8, 0, 'A', 1, 0, dta_cmp_int64_not_null}, {8, 0, 'd', 0, 0, dta_cmp_int64_desc},
      {9, 0, 'A', 1, 0, dta_cmp_dec},          {25, 0, 'D', 0, 0, dta_cmp_dec_desc},
      {10, 0, 'A', 0, 0, dta_cmp_float},       {11, 0, 'D', 0, 0, dta_cmp_double_desc},
      {14, 0, 'A', 0, 0, dta_cmp_date},        {15, 0, 'D', 0, 0, dta_cmp_time_desc},
      {26, 0, 'A', 0, 0, dta_cmp_timestamp},   {17, 0, 'A', 0, 0, dta_cmp_bin},
      {18, 0, 'D', 0, 0, dta_cmp_bin_desc},    {18, 0x1000, 'A', 0, 0, dta_cmp_fe},
      {18, 0x1000, 'D', 0, 0, dta_cmp_fe_desc}, {20, 0, 'A', 0, 0, dta_cmp_ivym},
      {21, 0, 'D', 0, 0, dta_cmp_ivdt_desc},   {22, 0, 'A', 0, 0, dta_cmp_time_tz},
      {27, 0, 'D', 0, 0, dta_cmp_datetime_tz_desc}, {28, 0, 'A', 0, 0, dta_cmp_rowid},
      {28, 0, 'A', 0, 1, dta_cmp_real_rowid},  {28, 0, 'D', 0, 1, dta_cmp_real_rowid_desc},
      {52, 0, 'A', 1, 0, dta_cmp_str},         {52, 0, 'D', 0, 0, dta_cmp_str_desc},
      {12, 0, 'A', 0, 0, nullptr},             {53, 0, 'A', 0, 0, nullptr},
  };
  // The expected comparators for code 2 hold only with the switch at 0, so it is set before the
  // first binding. The comparator is chosen at binding time, not when keys are compared.
  BlankSwitch off(0);
  for (const Row& r : rows)
    EXPECT_EQ(bound(r.code, r.scale, r.order, r.not_null, r.row_no), r.want) << r.code << " " << r.order;
  // The binary and string not-null forms compare values.
  EXPECT_NE(bound(18, 0, 'A', 1, 0), nullptr);
  EXPECT_NE(bound(18, 0, 'A', 1, 0), dta_cmp_bin);
  EXPECT_NE(bound(2, 0, 'A', 1, 0), nullptr);
  {
    // Items bound from here to the end of the block see the switch on; leaving the block puts back
    // the 0 set above.
    BlankSwitch on(1);
    EXPECT_EQ(bound(2, 0, 'A', 0, 0), dta_cmp_str_with_blank);
    EXPECT_EQ(bound(2, 0, 'D', 0, 0), dta_cmp_str_desc_with_blank);
    EXPECT_EQ(bound(0, 0, 'A', 0, 0), dta_cmp_str);  // CHAR never changes
    EXPECT_EQ(bound(1, 0, 'A', 0, 0), dta_cmp_str);
  }
  // Codes that are no key column types leave the item alone.
  for (u16 code : {u16{4}, u16{19}, u16{29}, u16{60}}) {
    // The item starts with a comparator that none of these codes would get, so an untouched item
    // can be told from one set to nullptr.
    tuple4_keyitem item{reinterpret_cast<dop_data*>(&item), dta_cmp_int};
    alignas(8) u8 area[96];
    tuple4_key_data_and_func_asgn_low(code, 'A', &item, area, 0, 0, 0);
    EXPECT_EQ(item.cmp, dta_cmp_int) << code;
  }
  ntype t{};
  t.code = NTYPE_VARBINARY;
  t.scale = 0x1000;
  // This form binds the comparator alone. The item starts zeroed, so the null value checked below
  // shows that no storage was attached.
  tuple4_keyitem item{};
  tuple4_key_func_asgn_low(&t, 'A', &item, 0, 0);
  EXPECT_EQ(item.cmp, dta_cmp_fe);
  EXPECT_EQ(item.value, nullptr);
  t.code = NTYPE_BLOB;
  // A non-null start value is needed here: nullptr afterwards proves that the call cleared the
  // comparator for a BLOB and did not just skip it.
  item.cmp = dta_cmp_int;
  tuple4_key_func_asgn_low(&t, 'A', &item, 0, 0);
  EXPECT_EQ(item.cmp, nullptr);
}

// The field order is key columns, then the optional extra INT, then the ROWID. With three key
// columns that makes 4 fields, or 5 with the extra one, so the ROWID must be addressed as n_flds -
// 1 and not by a fixed index.
TEST(Tuple4Key, KeysWithStorage) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 100}, {28}, {8}});
  const tuple4_key_col keys[] = {{'A', 0, 1}, {'D', 0, 2}, {'A', 0, 0}};
  d->keys = keys;
  d->n_keys = 3;
  for (u32 extra : {0u, 1u}) {
    d->extra_int_flag = extra;
    tuple4_key* k = tuple4_key_space_create_with_flinfo(&env, mem.m(), d.get(), "t", 1);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->n_flds, 4 + extra);
    EXPECT_EQ(k->extra_fld, extra);
    EXPECT_EQ(k->data_owned, 1);
    EXPECT_EQ(k->blank_diff, 0);
    // Flags follow key order, not table order: the VARCHAR is table column 1 but key field 0, so
    // only entry 0 is 2. The extra INT and the trailing ROWID have flag 0.
    std::vector<u8> want_flags(k->n_flds, 0);
    want_flags[0] = 2;
    EXPECT_EQ(std::vector<u8>(k->str_flags, k->str_flags + k->n_flds), want_flags);
    EXPECT_EQ(k->items[1].cmp, dta_cmp_rowid_desc);      // a ROWID column: whole ROWIDs
    EXPECT_EQ(k->items[k->n_flds - 1].cmp, dta_cmp_real_rowid);  // the trailing ROWID: row numbers
    if (extra) {
      EXPECT_EQ(k->items[3].cmp, dta_cmp_int);
    }
    for (u16 i = 0; i < k->n_flds; ++i) {
      EXPECT_TRUE(DOP_IS_NULL(k->items[i].value->state)) << i;
      EXPECT_TRUE(DOP_IS_NULL(k->tmp_items[i].value->state)) << i;
      // Main and temporary items need separate nodes, or filling one side of a key would change
      // the other.
      EXPECT_NE(k->items[i].value, k->tmp_items[i].value);
    }
    tuple4_key_free(&env, mem.m(), k, d.get());
  }
  EXPECT_EQ(mem.blocks(), 0u);
  // No key columns: the ROWID alone.
  d->n_keys = 0;
  // The loop left the flag at 1, which would add a second field to the key expected to hold the
  // ROWID alone.
  d->extra_int_flag = 0;
  tuple4_key* k = tuple4_key_space_create_with_flinfo(&env, mem.m(), d.get(), "t", 1);
  EXPECT_EQ(k->n_flds, 1);
  tuple4_key_free_no_desc(&env, mem.m(), k);
  EXPECT_EQ(mem.blocks(), 0u);
  // With no allocation allowed to succeed, the creator has to report the failure by returning
  // nullptr.
  mem.fail_after = 0;
  EXPECT_EQ(tuple4_key_space_create_with_flinfo(&env, mem.m(), d.get(), "t", 1), nullptr);
}

TEST(Tuple4Key, SpaceEstimate) {
  RowDesc d(std::vector<ColSpec>{{7}, {2, 40}, {2, 49}});
  const tuple4_key_col keys[] = {{'A', 0, 0}, {'A', 0, 1}};
  d->keys = keys;
  d->n_keys = 2;
  d->key_data_size = 100;
  u8 long_str = 7;
  // Two key columns and the ROWID make three items of 16, so the estimate is 2 * (100 + 20 + 48) =
  // 336.
  EXPECT_EQ(tuple4_key_space_calc(d.get(), &long_str), 2u * (100 + 20 + 16 * 3));
  EXPECT_EQ(long_str, 7);  // untouched: no long string
  const tuple4_key_col with_long[] = {{'A', 0, 2}};
  d->keys = with_long;
  d->n_keys = 1;
  // One key column, the extra INT and the ROWID are three items again, so the sum stays 336. Only
  // the string length differs: VARCHAR(49) counts as long, VARCHAR(40) above does not.
  d->extra_int_flag = 1;
  EXPECT_EQ(tuple4_key_space_calc(d.get(), &long_str), 2u * (100 + 20 + 16 * 3));
  EXPECT_EQ(long_str, 1);
}

TEST(Tuple4Key, FilledKeysAndRelease) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 100}, {8}});
  const tuple4_key_col keys[] = {{'A', 0, 1}, {'A', 0, 0}, {'D', 0, 2}};
  d->keys = keys;
  d->n_keys = 3;
  dop_data* text = dop_null_data_create(&env, mem.m(), NTYPE_VARCHAR);
  // At 90 bytes the string gets a buffer of its own outside the key's storage, which the block
  // counts below rely on.
  const std::string long_text(90, 'k');
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(text),
                                    reinterpret_cast<const u8*>(long_text.data()), 90, "t", 1),
            0);
  dop_int marker{DOP_STATE_MAX, 123};
  dop_data* vals[] = {text, reinterpret_cast<dop_data*>(&marker)};
  // Two values are given for three key columns. Values go by key order, so the VARCHAR comes first
  // and the marker lands in the INT field.
  tuple4_key* k = tuple4_key_create2(&env, mem.m(), d.get(), 77, vals, 2);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(dop_is_same(&env, NTYPE_VARCHAR, k->items[0].value, text), 1);
  // Different data pointers show a deep copy: the key and the source node each own their string,
  // and each is released separately below.
  EXPECT_NE(reinterpret_cast<nstr*>(k->items[0].value)->data, reinterpret_cast<nstr*>(text)->data);
  EXPECT_EQ(k->items[1].value->state, u32{DOP_STATE_MAX});
  EXPECT_TRUE(DOP_IS_NULL(k->items[2].value->state));  // beyond count
  qzrd r;
  // The ROWID is held as raw bytes, so it is copied out into a qzrd instead of being read through
  // a cast pointer.
  std::memcpy(&r, reinterpret_cast<dop_rowid*>(k->items[3].value)->value, sizeof r);
  EXPECT_EQ(r.row, 77);
  EXPECT_EQ(r.node, 0);
  EXPECT_EQ(k->items[3].value->state, 1u);
  const size_t with_key = mem.blocks();
  tuple4_key_free_ex(&env, mem.m(), k, d.get());  // the long string's buffer goes, the key stays
  EXPECT_EQ(mem.blocks(), with_key - 1);
  // Clearing also resets fields that own no memory: the INT field held the MAX marker and must
  // read NULL afterwards.
  tuple4_key_clear_data(&env, mem.m(), k, d.get());
  EXPECT_TRUE(DOP_IS_NULL(k->items[1].value->state));
  tuple4_key_free(&env, mem.m(), k, d.get());
  dop_data_free(&env, mem.m(), text, NTYPE_VARCHAR);
  EXPECT_EQ(mem.blocks(), 0u);
  // A failed string copy releases the partly built key.
  RowDesc s(std::vector<ColSpec>{{2, 100}});
  const tuple4_key_col one[] = {{'A', 0, 0}};
  s->keys = one;
  s->n_keys = 1;
  dop_data* t2 = dop_null_data_create(&env, mem.m(), NTYPE_VARCHAR);
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(t2),
                                    reinterpret_cast<const u8*>(long_text.data()), 90, "t", 1),
            0);
  // The count already includes the source node and its string, so returning to it means that
  // exactly the key's own blocks were released.
  const size_t before = mem.blocks();
  // The first allocation, the key itself, succeeds and the next one, the string's buffer, fails.
  mem.fail_after = 1;
  dop_data* one_val[] = {t2};
  EXPECT_EQ(tuple4_key_create2(&env, mem.m(), s.get(), 1, one_val, 1), nullptr);
  EXPECT_EQ(mem.blocks(), before);
  mem.fail_after = -1;
  dop_data_free(&env, mem.m(), t2, NTYPE_VARCHAR);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Tuple4Key, CsekKeysNotNullCountsAndOverrides) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 100}, {8}});
  const tuple4_key_col keys[] = {{'A', 0, 0}, {'A', 0, 1}, {'A', 0, 2}};
  d->keys = keys;
  d->n_keys = 3;
  d->key_not_null = 1;
  BlankSwitch off(0);
  // The last two arguments are the not-null count and the string flag switch. A count of 1 covers
  // field 0 only, and it takes effect because key_not_null is set.
  tuple4_key* k = tuple4_key_space_create_for_csek2(&env, mem.m(), d.get(), 1, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->items[0].cmp, dta_cmp_int_not_null);  // below the not-null count
  EXPECT_EQ(k->items[2].cmp, dta_cmp_int64);
  EXPECT_EQ(k->str_flags[1], 0);  // string flags not asked for
  tuple4_key_free(&env, mem.m(), k, d.get());
  d->key_not_null = 0;
  // The count now covers all three fields, but with key_not_null at 0 the plain comparators, which
  // handle NULL, must stay.
  k = tuple4_key_space_create_for_csek2(&env, mem.m(), d.get(), 3, 1);
  EXPECT_EQ(k->items[0].cmp, dta_cmp_int);  // the descriptor does not allow it
  EXPECT_EQ(k->str_flags[1], 2);
  tuple4_key_free(&env, mem.m(), k, d.get());
  // Overrides apply only with the trailing-blank switch; 54 keeps the own
  // code; the indirect form skips (total - leading) / 2 entries.
  const u16 codes[] = {54, 2, 54, 54, 9};
  // Total 5 and leading 1 give a skip of (5 - 1) / 2 = 2. Field 0 is a leading entry and reads
  // codes[0]; fields 1 and 2 read codes[3] and codes[4].
  const tuple4_key_override ovr{5, 1, codes};
  // The same call is repeated below with the switch on, so the differing comparators and string
  // flags come from the switch alone.
  k = tuple4_key_space_create_for_csek2_ex(&env, mem.m(), d.get(), &ovr, 0, 0);
  EXPECT_EQ(k->items[1].cmp, dta_cmp_str);
  EXPECT_EQ(k->str_flags[1], 0);
  tuple4_key_free(&env, mem.m(), k, d.get());
  {
    BlankSwitch on(1);
    k = tuple4_key_space_create_for_csek2_ex(&env, mem.m(), d.get(), &ovr, 0, 0);
    EXPECT_EQ(k->items[0].cmp, dta_cmp_int);        // 54
    EXPECT_EQ(k->items[1].cmp, dta_cmp_str_with_blank);  // codes[1 + 2] = 54: its own VARCHAR
    EXPECT_EQ(k->items[2].cmp, dta_cmp_dec);        // codes[2 + 2] = 9
    EXPECT_EQ(k->str_flags[1], 2);                  // always computed
    tuple4_key_free(&env, mem.m(), k, d.get());
    // Direct: codes[i]; an INT column compared as VARCHAR gets a string area
    // large enough for a string value.
    k = tuple4_key_space_create_for_csek2_ex(&env, mem.m(), d.get(), &ovr, 1, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->items[1].cmp, dta_cmp_str_with_blank);
    EXPECT_EQ(k->items[2].cmp, dta_cmp_int64);  // codes[2] = 54
    tuple4_key_free(&env, mem.m(), k, d.get());
    const u16 as_text[] = {2};
    // The array has a single entry, which turns the INT field 0 into a VARCHAR comparison; fields
    // 1 and 2 lie beyond it.
    const tuple4_key_override one{1, 1, as_text};
    k = tuple4_key_space_create_for_csek2_ex(&env, mem.m(), d.get(), &one, 1, 0);
    EXPECT_EQ(k->items[0].cmp, dta_cmp_str_with_blank);
    const std::string v(30, 'x');
    // The node must be sized for the override's type and not the column's INT, or this assignment
    // would write past it. The final block count also checks that the release copes with a string
    // where the descriptor says INT.
    EXPECT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(k->items[0].value),
                                      reinterpret_cast<const u8*>(v.data()), 30, "t", 1),
              0);
    EXPECT_EQ(k->items[2].cmp, dta_cmp_int64);  // beyond the array: own code
    tuple4_key_free(&env, mem.m(), k, d.get());
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Tuple4Key, KeysWithoutDataAndVariadicCreators) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 100}});
  const tuple4_key_col keys[] = {{'D', 0, 1}, {'A', 0, 0}};
  d->keys = keys;
  d->n_keys = 2;
  d->extra_int_flag = 1;
  d->key_not_null = 1;
  // Key column items get comparators but no nodes, so the caller has to attach values before
  // comparing. The extra INT, the ROWID and the temporary items do get nodes. The fields number 2
  // + 1 + 1 = 4.
  tuple4_key* k = tuple4_key_space_without_data_create(&env, mem.m(), d.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->data_owned, 0);
  ASSERT_EQ(k->n_flds, 4);
  EXPECT_EQ(k->items[0].value, nullptr);
  EXPECT_EQ(k->items[0].cmp, dta_cmp_str_desc);
  EXPECT_EQ(k->items[1].cmp, dta_cmp_int_not_null);
  EXPECT_NE(k->tmp_items[0].value, nullptr);
  EXPECT_EQ(k->str_flags[0], 2);
  for (u16 i = 2; i < 4; ++i) {
    EXPECT_NE(k->items[i].value, nullptr);
    EXPECT_NE(k->items[i].value, k->tmp_items[i].value);
    EXPECT_TRUE(DOP_IS_NULL(k->items[i].value->state));
  }
  EXPECT_EQ(k->items[3].cmp, dta_cmp_real_rowid);
  tuple4_key_free(&env, mem.m(), k, d.get());
  // Variadic creators: one node per key column; MIN copied as a marker.
  dop_data* text = dop_null_data_create(&env, mem.m(), NTYPE_VARCHAR);
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(text), reinterpret_cast<const u8*>("hi"),
                                    2, "t", 1),
            0);
  dop_int min{DOP_STATE_MIN, 0};
  // No count is passed, so there must be one node per key column, in key order: VARCHAR, then INT.
  // Variadic arguments are not converted, hence the explicit cast to dop_data*.
  k = tuple4_key_create(&env, mem.m(), d.get(), 42, "t", 1, text, reinterpret_cast<dop_data*>(&min));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(dop_is_same(&env, NTYPE_VARCHAR, k->items[0].value, text), 1);
  EXPECT_EQ(k->items[1].value->state, u32{DOP_STATE_MIN});
  qzrd r;
  std::memcpy(&r, reinterpret_cast<dop_rowid*>(k->items[3].value)->value, sizeof r);
  EXPECT_EQ(r.row, 42);
  tuple4_key_free(&env, mem.m(), k, d.get());
  const qzrd given{3, 9, 1234};
  dop_int seven{DOP_STATE_VALUE, 7};
  // This form takes the whole ROWID, so node 3 and partition 9 must arrive along with the row; the
  // form above takes a row number only.
  k = tuple4_key_create_with_qzrd(&env, mem.m(), d.get(), &given, text, reinterpret_cast<dop_data*>(&seven));
  ASSERT_NE(k, nullptr);
  std::memcpy(&r, reinterpret_cast<dop_rowid*>(k->items[3].value)->value, sizeof r);
  EXPECT_EQ(r.node, 3);
  EXPECT_EQ(r.partition, 9u);
  EXPECT_EQ(r.row, 1234);
  EXPECT_EQ(reinterpret_cast<dop_int*>(k->items[1].value)->value, 7);
  tuple4_key_free(&env, mem.m(), k, d.get());
  dop_data_free(&env, mem.m(), text, NTYPE_VARCHAR);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Tuple4Key, SystemOnlyTuplesAndStatKeys) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  for (u8 bigint : {u8{0}, u8{1}}) {
    tuple4* t = tuple4_space_without_data_create(&env, mem.m(), 3, bigint);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->status, 0u);
    // Three columns and two system cells make 5 fields; the bigint option inserts one more at
    // index 3, ahead of the system cells. Counting back from n_flds finds those cells in both
    // cases.
    EXPECT_EQ(t->n_flds, 5 + bigint);
    EXPECT_EQ(t->working, nullptr);
    EXPECT_EQ(t->cipher, nullptr);
    if (bigint) {
      EXPECT_TRUE(DOP_IS_NULL(t->home[3]->state));
    }
    // The system cells are distinct and writable.
    auto* mv = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2]);
    mv->trx1 = 5;
    const qzrd r{0, 0, 8};
    std::memcpy(reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1])->value, &r, sizeof r);
    // Read again after the ROWID was written: an overlap of the two cells would have changed the
    // 5.
    EXPECT_EQ(mv->trx1, 5);
    EXPECT_EQ(mem.blocks(), 1u);  // one block
    tuple4_free_no_desc(&env, mem.m(), t, 0, nullptr);
    EXPECT_EQ(mem.blocks(), 0u);
  }
  // A statistics key: main nodes and the item array allocated apart.
  RowDesc d(std::vector<ColSpec>{{2, 100}, {7}});
  const tuple4_key_col keys[] = {{'A', 0, 0}, {'A', 0, 1}};
  d->keys = keys;
  d->n_keys = 2;
  auto* k = static_cast<tuple4_key*>(mem.m()->alloc(&env, mem.m()->ctx, sizeof(tuple4_key), "t", 1));
  // Zeroing leaves the members that are not set below, such as tmp_items, null for the release.
  std::memset(k, 0, sizeof *k);
  k->n_flds = 3;
  k->items = static_cast<tuple4_keyitem*>(mem.m()->alloc(&env, mem.m()->ctx, 3 * sizeof(tuple4_keyitem), "t", 1));
  // The nodes are allocated one by one by column type, so the release has to free each of them,
  // the long string's buffer, the item array and the key for the count to reach 0.
  for (u16 i = 0; i < 2; ++i) k->items[i].value = tuple4_fld_data_alloc(&env, mem.m(), &d.col(keys[i].col_no).type);
  const std::string v(80, 'q');
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(k->items[0].value),
                                    reinterpret_cast<const u8*>(v.data()), 80, "t", 1),
            0);
  tuple4_key_free_for_stat(&env, mem.m(), k, d.get());
  EXPECT_EQ(mem.blocks(), 0u);
}
