// Batch rows compared on keys in place: the NULL rules of each member,
// the high marker, sortedness checks, match elimination, row equality and
// the group lists of sorted rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <vector>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// Small batches are built from literal cells, and the row comparers, sortedness checks and group
// finders then run on them through key lists. Two extreme 64-bit values in the literals stand for
// NULL and the high marker and become null flags in the batch. Keys, comparators and order flags
// are parallel arrays, so entry k of each belongs to key k unless a test says otherwise. The last
// test checks two group finders against a plain scan of sorted tuples.
constexpr u16 INT = 7;
// Cells are 64-bit while the column stores 32-bit values, so neither sentinel can collide with a
// real INT.
constexpr i64 N = INT64_MIN;  // NULL
constexpr i64 HI = INT64_MAX; // high marker (flag 2)

// A batch of INT columns, cells[c][r].
struct Batch {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* b = nullptr;
  // The first column sets the row count for the whole batch, so there must be at least one column
  // and no other may be shorter.
  explicit Batch(const std::vector<std::vector<i64>>& cells) {
    const u16 nc = static_cast<u16>(cells.size());
    const u32 n = static_cast<u32>(cells[0].size());
    std::vector<u16> types(nc, INT);
    b = bdta3_create_with_col_data_ex(&env, mem.m(), nc, types.data(), n, "t", 1);
    for (u16 c = 0; c < nc; ++c) {
      auto* v = static_cast<i32*>(b->cols[c].data->values);
      bool all = true;
      for (u32 r = 0; r < n; ++r) {
        const i64 x = cells[c][r];
        b->cols[c].data->null_flags[r] = x == N ? 0 : (x == HI ? 2 : 1);
        // Marked cells store 0, so a comparer that ignored the flag would see NULL and the high
        // marker as the number 0.
        v[r] = (x == N || x == HI) ? 0 : static_cast<i32>(x);
        all = all && x != N && x != HI;
      }
      // A single NULL or high marker turns the column's flag off, since code that trusts it may
      // skip the per-row flags.
      b->cols[c].all_present = all ? 1 : 0;
    }
    b->n_rows = n;
  }
};

const sort2_cmp_fn CMPS[3] = {sort2_cmp_simple_int, sort2_cmp_simple_int, sort2_cmp_simple_int};
const sort2_equ_fn EQUS[6] = {sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_normal_cmp,
                              sort2_equ_normal_cmp, sort2_equ_normal_cmp, sort2_equ_normal_cmp};
// The identity key list: key k is column k, on either side of a comparison.
const u16 K0[3] = {0, 1, 2};

TEST(RowCmp, NullRulesOfTheMembers) {
  Batch x({{N, 5, N, 3}});
  qzenv* e = &x.env;
  bdta3* b = x.b;
  // Preset to 7 so the next check proves the call writes 0, rather than leaving the variable
  // alone.
  i32 both = 7;
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_flag_ret(e, b, 0, K0, b, 1, K0, 1, CMPS, &both, nullptr), -1);
  EXPECT_EQ(both, 0);
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_flag_ret(e, b, 0, K0, b, 2, K0, 1, CMPS, &both, nullptr), 0);
  EXPECT_EQ(both, 1);
  EXPECT_EQ(bdta3_row_cmp_with_key(e, b, 3, K0, b, 1, K0, 1, CMPS, nullptr), -1);
  EXPECT_EQ(bdta3_row_cmp(e, b, 1, b, 3, CMPS, nullptr), 1);
  i32 seen = 0;
  // Here NULL against 5 counts as equal, and the out value is the only sign that a NULL was met.
  EXPECT_EQ(bdta3_row_cmp_with_key_and_null_is_equ(e, b, 0, K0, b, 1, K0, 1, CMPS, &seen), 0);
  EXPECT_EQ(seen, 1);
  struct A {
    i32 order;
    u32 ra, rb;
    i32 want;
  };
  // 3 against 5 under 'l' reverses; NULL against 5 goes last under 'l'
  // and first under 'D' (the order never reverses a NULL result).
  for (const A& a : {A{'l', 3, 1, 1}, A{'l', 0, 1, 1}, A{'D', 0, 1, -1}, A{'A', 3, 1, -1}, A{'L', 0, 1, 1}}) {
    // Traced for 'l': 3 against 5 compares as -1 and is turned to 1, while NULL against 5 gives 1
    // because the NULL is placed last.
    EXPECT_EQ(bdta3_row_cmp_with_key_and_adflag(e, b, a.ra, K0, b, a.rb, K0, &a.order, 1, CMPS), a.want)
        << static_cast<char>(a.order) << a.ra;
  }
  const i8 asc = 'A', last = 1, first = 0;
  // Where NULLs go is a separate flag here: under the same 'A' order, NULL against 5 gives 1 with
  // last and -1 with first.
  EXPECT_EQ(bdta3_row_cmp_with_key_and_nulls_flag(e, b, 0, K0, b, 1, K0, 1, &asc, &last, CMPS), 1);
  EXPECT_EQ(bdta3_row_cmp_with_key_and_nulls_flag(e, b, 0, K0, b, 1, K0, 1, &asc, &first, CMPS), -1);
  // Hash-join keys: two NULLs equal; seen only when NULLs are not equal.
  for (i16 ne : {0, 1}) {
    // The 9 is neither possible answer, so an out value left unwritten would fail the check. Both
    // settings return 0 for the two NULLs; only the out value differs, 1 for setting 0 and 0 for
    // setting 1.
    seen = 9;
    EXPECT_EQ(bdta3_row_cmp_with_key_for_hj_key_null_equ(e, b, 0, K0, b, 2, K0, 1, CMPS, &ne, &seen), 0);
    EXPECT_EQ(seen, ne == 0 ? 1 : 0);
    seen = 9;
    EXPECT_EQ(bdta3_row_cmp_for_hj_key_null_equ(e, b, 0, b, 2, CMPS, &ne, &seen, nullptr), 0);
    EXPECT_EQ(seen, ne == 0 ? 1 : 0);
  }
  EXPECT_EQ(bdta3_row_cmp_with_key(e, b, 0, K0, b, 1, K0, 0, CMPS, nullptr), 0);  // no keys
}

TEST(RowCmp, HighMarkerAndExtendedKeys) {
  Batch x({{HI, HI, 4}, {1, 0, 2}, {7, 7, 7}});
  qzenv* e = &x.env;
  bdta3* b = x.b;
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(e, b, 0, K0, b, 2, K0, 2, CMPS), 1);
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(e, b, 2, K0, b, 0, K0, 2, CMPS), -1);
  // The second key would give 1 against 0, so a result of 0 shows that two high markers end the
  // comparison before later keys are looked at.
  EXPECT_EQ(bdta3_row_cmp_with_key_ex(e, b, 0, K0, b, 1, K0, 2, CMPS), 0);  // both marked on the first key
  // Comparators and flags at the key's column index.
  const u16 cols[1] = {1};
  // Slot 0 is null on purpose: the key is column 1, so picking the comparator by key position
  // instead of column index would call a null pointer.
  const sort2_cmp_fn by_col[2] = {nullptr, sort2_cmp_simple_int};
  EXPECT_EQ(bdta3_row_cmp_extend_key(e, 1, b, 0, b, 1, cols, by_col, nullptr), 1);
}

TEST(RowCmp, SortednessChecks) {
  Batch x({{N, 1, 1, 2}});
  qzenv* e = &x.env;
  const i8 asc = 'A', desc = 'D';
  // NULL counts as lowest, so NULL, 1, 1, 2 is ascending and the equal neighbours are allowed.
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(e, x.b, K0, 1, CMPS, &asc), 1);
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(e, x.b, K0, 1, CMPS, &desc), 0);
  i32 eq = 9;
  // The _ex form wants strict order. The pair 1, 1 makes it return 0, and eq = 1 tells that
  // duplicates were the cause.
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(e, x.b, K0, 1, CMPS, &asc, &eq), 0);
  EXPECT_EQ(eq, 1);
  Batch y({{2, 1, N}});
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag(&y.env, y.b, K0, 1, CMPS, &desc), 1);
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(&y.env, y.b, K0, 1, CMPS, &desc, &eq), 1);
  // 2, 1 is out of order rather than duplicated, so the result is 0 again but eq is 0.
  EXPECT_EQ(bdta3_cmp_with_key_and_null_flag_ret_with_asc_flag_ex(&y.env, y.b, K0, 1, CMPS, &asc, &eq), 0);
  EXPECT_EQ(eq, 0);
}

TEST(RowCmp, MatchEliminationAndEquality) {
  Batch a({{N, 7}});
  Batch c({{N, 7, N, 8}});
  u16 cand[3] = {0, 1, 2};
  u16 rej[3];
  u32 nrej = 9;
  // The NULL in row 0 is matched against candidates NULL, 7, NULL. NULLs match here, so only row 1
  // is rejected, and its candidate slot is overwritten with 0xFFFF.
  ASSERT_EQ(bdta3_row_cmp_with_match_flag_ret(&a.env, a.b, 0, K0, c.b, cand, 3, K0, 1, CMPS, nullptr, rej, &nrej), 0);
  ASSERT_EQ(nrej, 1u);
  EXPECT_EQ(rej[0], 1);
  EXPECT_EQ(cand[1], 0xFFFF);
  u16 cand2[3] = {3, 2, 1};
  // 7 is matched against rows 3, 2, 1, holding 8, NULL and 7. Rows 3 and 2 fail in that order, yet
  // the list comes back as 2, 3.
  ASSERT_EQ(bdta3_row_cmp_with_match_flag_ret(&a.env, a.b, 1, K0, c.b, cand2, 3, K0, 1, CMPS, nullptr, rej, &nrej), 0);
  ASSERT_EQ(nrej, 2u);
  EXPECT_EQ(rej[0], 2);  // sorted ascending
  EXPECT_EQ(rej[1], 3);
  EXPECT_EQ(bdta3_row_is_equ_with_key(&a.env, a.b, 1, c.b, 1, 1, K0, K0, 0), 1);
  EXPECT_EQ(bdta3_row_is_equ_with_key(&a.env, a.b, 1, c.b, 3, 1, K0, K0, 0), 0);
  // The last argument decides whether two NULLs are equal: 0 says no, 1 in the next check says
  // yes.
  EXPECT_EQ(bdta3_row_is_equ_with_key(&a.env, a.b, 0, c.b, 0, 1, K0, K0, 0), 0);
  EXPECT_EQ(bdta3_row_is_equ_with_key(&a.env, a.b, 0, c.b, 2, 1, K0, K0, 1), 1);
  EXPECT_EQ(bdta3_get_data_arr_by_type(&c.b->cols[0], 4), nullptr);
  EXPECT_EQ(bdta3_get_data_arr_by_type(&c.b->cols[0], 40), nullptr);
  EXPECT_EQ(bdta3_get_data_arr_by_type(&c.b->cols[0], 53), c.b->cols[0].data->values);
}

TEST(Groups, OneColumnAndWholeBatch) {
  Batch x({{N, N, 1, 1, 2, N}});
  // Each group is reported by its last row, inclusive, so one slot per row is the most that can be
  // needed.
  u32 ends[6];
  u32 n = 0;
  ASSERT_EQ(bdta3_col_gen_group(&x.env, &x.b->cols[0], sort2_equ_normal_cmp, 0, 5, ends, &n), 0);
  EXPECT_EQ(std::vector<u32>(ends, ends + n), (std::vector<u32>{1, 3, 4, 5}));
  // Same groups as above, but the final one is closed with 0xFFFFFFFF instead of row 5, so callers
  // cannot use the last entry as a row number.
  ASSERT_EQ(bdta3_gen_group_fast(&x.env, x.b, EQUS, K0, 1, ends, &n), 0);
  EXPECT_EQ(std::vector<u32>(ends, ends + n), (std::vector<u32>{1, 3, 4, 0xFFFFFFFFu}));
  Batch y({{1, 2, 3}});
  // The last argument picks how the final group ends: 1 stores its real row, 0 stores 0xFFFFFFFF.
  ASSERT_EQ(bdta3_gen_group(&y.env, y.b, EQUS, K0, 1, 0, ends, &n, 1), 0);
  EXPECT_EQ(std::vector<u32>(ends, ends + n), (std::vector<u32>{0, 1, 2}));
  ASSERT_EQ(bdta3_gen_group(&y.env, y.b, EQUS, K0, 1, 2, ends, &n, 0), 0);  // start at the last row
  EXPECT_EQ(std::vector<u32>(ends, ends + n), (std::vector<u32>{0xFFFFFFFFu}));
  Batch all_null({{N, N}});
  ASSERT_EQ(bdta3_col_gen_group(&all_null.env, &all_null.b->cols[0], sort2_equ_normal_cmp, 0, 1, ends, &n), 0);
  EXPECT_EQ(std::vector<u32>(ends, ends + n), (std::vector<u32>{1}));
  // Column 5 does not exist in a one-column batch, and the call reports an error.
  const u16 bad[1] = {5};
  EXPECT_EQ(bdta3_gen_group_fast(&y.env, y.b, EQUS, bad, 1, ends, &n), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST(Groups, SeveralKeysAgreeWithAPlainScan) {
  // Sorted rows on three keys with few distinct values; 3000 rows take the
  // allocating form through the fast entry.
  for (u32 rows : {40u, 3000u}) {
    std::mt19937 rng(rows);
    std::vector<std::vector<i64>> cells(3, std::vector<i64>(rows));
    std::vector<std::array<i64, 3>> tuples(rows);
    for (auto& t : tuples) t = {static_cast<i64>(rng() % 3), static_cast<i64>(rng() % 3), static_cast<i64>(rng() % 2)};
    // Groups are runs of equal neighbours, so without sorting one tuple value could form several
    // groups.
    std::sort(tuples.begin(), tuples.end());
    for (u32 r = 0; r < rows; ++r) {
      for (int c = 0; c < 3; ++c) cells[c][r] = tuples[r][c];
    }
    Batch x(cells);
    std::vector<u32> want;
    // A row ends a group when its successor differs. The last row has no successor, so it is added
    // after the loop.
    for (u32 r = 0; r + 1 < rows; ++r) {
      if (tuples[r] != tuples[r + 1]) want.push_back(r);
    }
    want.push_back(rows - 1);
    for (u16 keys : {2, 3}) {
      std::vector<u32> got(rows);
      u32 n = 0;
      ASSERT_EQ(bdta3_gen_group_low_fast(&x.env, x.b, EQUS, 0, rows - 1, K0, keys, got.data(), &n), 0);
      got.resize(n);
      // The expected list splits on all three columns, so it does not apply to two keys; there the
      // fast and normal forms are only checked against each other.
      if (keys == 3) {
        EXPECT_EQ(got, want) << rows;
      }
      std::vector<u32> normal(rows);
      u32 m = 0;
      ASSERT_EQ(bdta3_gen_group_low_normal(&x.env, x.b, EQUS, 0, rows - 1, K0, keys, normal.data(), &m), 0);
      normal.resize(m);
      EXPECT_EQ(normal, got) << rows << " " << keys;
    }
  }
}

}  // namespace
