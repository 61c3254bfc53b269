// Hash item comparison, key copies, the probed mark, option bits and the
// hash join and aggregation budgets.
#include <gtest/gtest.h>

#include <cstring>

#include "qz/fold.h"
#include "qz/mem.h"
#include "support/qzenv.h"

namespace {

// Builds one key node: the state word comes first, then the 4-byte value. A NULL is made by
// passing a NULL state, and its value is left at 0.
dop_int iv(i32 v, u32 state = DOP_STATE_VALUE) { return dop_int{state, v}; }

TEST(HcItem, EqualityTests) {
  qzenv env = qz_test::make_env();
  // The two NULLs carry different states, so the checks below also show that the kind of NULL does
  // not matter.
  const dop_int one = iv(1), two = iv(2), three = iv(3), five = iv(5), nul = iv(0, DOP_STATE_NULL),
                nul8 = iv(0, DOP_STATE_NULL2);
  const dta_cmp_fn c[2] = {dta_cmp_int, dta_cmp_int};
  const void* n1[1] = {&nul};
  const void* n2[1] = {&nul8};
  // The plain comparison answers 2 as soon as a NULL decides it, even NULL against NULL. The
  // null-equal form answers 0 for that pair.
  EXPECT_EQ(hc_data_cmp(&env, 1, n1, n2, c), 2);
  EXPECT_EQ(hc_data_cmp_null_equ(&env, 1, n1, n2, c), 0);
  const void* a[2] = {&one, &nul};
  const void* b[2] = {&one, &five};
  EXPECT_EQ(hc_data_cmp(&env, 2, a, b, c), 2);
  // A NULL on one side only still gives 2 in the null-equal form. The equal first key 1 passes the
  // decision on to the second.
  EXPECT_EQ(hc_data_cmp_null_equ(&env, 2, a, b, c), 2);
  const void* x[2] = {&one, &two};
  const void* y[2] = {&one, &three};
  EXPECT_LT(hc_data_cmp(&env, 2, x, y, c), 0);
  // With no keys nothing can differ, so the answer is 0 although y differs from x.
  EXPECT_EQ(hc_data_cmp(&env, 0, x, y, c), 0);
  // Items: key nodes at offsets of the value area.
  alignas(8) u8 area_a[32] = {}, area_b[32] = {};
  // Each node takes 8 bytes, so the keys sit at offsets 8 and 16, and the comparisons must skip
  // the entry 0 of offs.
  std::memcpy(area_a + 8, &one, 8);
  std::memcpy(area_a + 16, &two, 8);
  std::memcpy(area_b + 8, &one, 8);
  std::memcpy(area_b + 16, &nul, 8);
  hc_item ia{0xF0, 0, area_a}, ib{0x70, 0, area_b};
  const u16 offs[3] = {0, 8, 16};
  EXPECT_EQ(hc_mini_item_cmp_for_key(&env, &ia, 1, 2, offs, x, c), 0);
  EXPECT_EQ(hc_mini_item_cmp_for_key(&env, &ia, 1, 2, offs, y, c), -1);
  // The node at offset 16 is 2 in ia and NULL in ib, so the answer is 2 once it takes part. The
  // node at 8 alone is equal.
  EXPECT_EQ(hc_item_item_cmp_for_key(&env, &ia, &ib, 2, 1, offs, c), 2);
  EXPECT_EQ(hc_item_item_cmp_for_key(&env, &ia, &ib, 1, 1, offs, c), 0);
  std::memcpy(area_a + 16, &nul, 8);
  EXPECT_EQ(hc_item_mini_cmp_mini(&env, &ia, &ib, 2, offs + 1, c), 0);  // NULLs compare equal here
  // 0xF0 and 0x70 differ only in bit 0x80, which is therefore the probed mark.
  EXPECT_EQ(hc_item_is_probed(&ia), 1);
  EXPECT_EQ(hc_item_is_probed(&ib), 0);
}

TEST(HcItem, ComparatorByTypeAndOptionBits) {
  // The settings are process-wide, so they are put back before the option bit checks, which do not
  // depend on them.
  dta_var saved = global_dta_var;
  qzenv env = qz_test::make_env();
  global_dta_var.blank_significant = 0;
  global_dta_var.space_compare_mode = 0;
  const dta_cmp_fn dflt = dta_cmp_int64;
  // For type 2 the space setting picks the string comparison. Types 0 and 52 below stay with the
  // plain one even when the setting is 1.
  EXPECT_EQ(hc_get_cmp_fun(&env, 2, dflt), dta_cmp_str);
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(hc_get_cmp_fun(&env, 2, dflt), dta_cmp_str_with_blank);
  EXPECT_EQ(hc_get_cmp_fun(&env, 0, dflt), dta_cmp_str);
  EXPECT_EQ(hc_get_cmp_fun(&env, 52, dflt), dta_cmp_str);
  EXPECT_EQ(hc_get_cmp_fun(&env, 0x10007, dflt), dta_cmp_int);  // low 16 bits
  // A type without a comparison of its own gets the caller's default back unchanged, even a null
  // one as for type 4.
  EXPECT_EQ(hc_get_cmp_fun(&env, 29, dflt), dflt);
  EXPECT_EQ(hc_get_cmp_fun(&env, 4, nullptr), nullptr);
  EXPECT_EQ(hc_get_cmp_fun(&env, 27, dflt), dta_cmp_datetime_tz);
  global_dta_var = saved;
  // Grouping is bit 4 and distinct is bit 8: 0xD has both, 0xB lacks 4, and 7 lacks 8.
  EXPECT_EQ(hc_cmp_is_opt_for_grp_disintct(0xD), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_grp(0xB), 0);
  EXPECT_EQ(hc_cmp_is_opt_for_grp(4), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_disintct(8), 1);
  EXPECT_EQ(hc_cmp_is_opt_for_disintct(7), 0);
}

TEST(HcItem, KeyCopies) {
  dop_int src{1, -1};
  dop_int64 dst{0, 0, 0};
  hc_int_put_int64(nullptr, &dst, &src);
  // Widening keeps the sign: -1 must not become 4294967295.
  EXPECT_EQ(dst.value, -1);
  EXPECT_EQ(dst.state, static_cast<u32>(DOP_STATE_VALUE));
  dop_double d1{1, 0, 2.5}, d2{};
  hc_put_double(nullptr, &d2, &d1);
  EXPECT_EQ(d2.value, 2.5);
  dop_rowid r1{1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, r2{};
  hc_put_rowid(nullptr, &r2, &r1);
  EXPECT_EQ(std::memcmp(r1.value, r2.value, 16), 0);
  dop_int i2{};
  hc_put_int(nullptr, &i2, &src);
  EXPECT_EQ(i2.value, -1);
}

TEST(HcItem, Budgets) {
  hc_init_hj_buf(1);
  EXPECT_EQ(hc_alloc_global_hj_buf_for_hash_table(65536), 1);  // exactly 1 MiB
  EXPECT_EQ(hc_alloc_global_hj_buf_for_hash_table(65537), 0);
  // This variant counts 8 bytes an entry where the one above counts 16, so 131072 entries make the
  // same 1 MiB.
  EXPECT_EQ(hc_alloc_global_hj_buf_for_hash_table5(131072), 1);
  i32 mx = -1, used = -1;
  hc_get_global_hj_info(&mx, &used);
  EXPECT_EQ(mx, 1);
  // The successful calls above reserved nothing: they only compare a size with the limit.
  EXPECT_EQ(used, 0);
  EXPECT_EQ(hc_get_global_hj_buf_free_size(), 1u);
  hc_update_hj_buf(3);
  EXPECT_EQ(hc_alloc_global_hj_buf(2.5), 1);
  hc_destroy_hj_buf();
  hc_get_global_hj_info(&mx, nullptr);
  EXPECT_EQ(mx, 0);
  hc_init_hagr_buf(2);
  // Here an entry counts 4 bytes: 524288 of them are exactly the 2 MiB limit, and one more is
  // refused.
  EXPECT_EQ(hc_alloc_global_hagr_buf_for_hash_table6(524288), 1);
  EXPECT_EQ(hc_alloc_global_hagr_buf_for_hash_table6(524289), 0);
  hc_get_global_hagr_info(&mx, &used);
  EXPECT_EQ(mx, 2);
  hc_update_hagr_buf(4);
  EXPECT_EQ(hc_alloc_global_hagr_buf(3.0), 1);
  hc_destroy_hagr_buf();
}

}  // namespace
