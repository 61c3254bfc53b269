// Partition targets: range and list bound tables searched for every value
// around their bounds and every search kind, against linear scans written
// from the tie rules; NULL, MIN and MAX search values; catch-all and NULL
// bound rows; empty tables.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/qzenv.h"
#include "qz/batch.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"

namespace {

// Both markers lie outside the 32-bit range of the stored bounds, so no real bound can equal one.
// They also sort first and last, where the list tables expect the NULL and catch-all rows.
constexpr i64 NUL = INT64_MIN;  // a NULL bound
constexpr i64 ALL = INT64_MAX;  // a catch-all bound
constexpr i32 NOT_FOUND = EC_NOT_FIND_PARTITION_TO_OPERATE;
// As the scans in ListTables spell out, 1 looks for an equal row, 7 for greater, 8 for less, 9 for
// greater or equal and 10 for less or equal.
const u16 kKinds[] = {1, 7, 8, 9, 10};

// A bound table of INT partitioning columns: bounds[c][r], EP 100 + r,
// inclusive flags.
struct Table {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  TestMem mem;
  bdta3* b = nullptr;
  // Builds the partitioning columns followed by two INT columns, the EP numbers and the inclusive
  // flags. The outer vector goes by column and the inner by row, so each inner vector needs as
  // many entries as there are flags.
  Table(const std::vector<std::vector<i64>>& bounds, const std::vector<i32>& inclusive) {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    const u16 k = static_cast<u16>(bounds.size());
    const u32 n = static_cast<u32>(inclusive.size());
    std::vector<u16> types(k + 2, NTYPE_INT);
    // An empty table is still created with room for one row; only the row count set at the end
    // tells the searches that it holds none.
    b = bdta3_create_with_col_data_ex(&env, mem.m(), static_cast<u16>(k + 2), types.data(), n == 0 ? 1 : n, "t", 1);
    for (u16 c = 0; c < k + 2; ++c) {
      auto* v = static_cast<i32*>(b->cols[c].data->values);
      for (u32 r = 0; r < n; ++r) {
        const i64 x = c < k ? bounds[c][r] : c == k ? 100 + r : inclusive[r];
        // The flag tells the three sorts of bound apart: 0 for NULL, 2 for a catch-all, 1 for a
        // plain value. The value stored with the first two is just 0, so the flag has to be looked
        // at first.
        b->cols[c].data->null_flags[r] = x == NUL ? 0 : x == ALL ? 2 : 1;
        v[r] = x == NUL || x == ALL ? 0 : static_cast<i32>(x);
      }
    }
    b->n_rows = n;
  }
  ~Table() { bdta3_free2(&env, mem.m(), b); }
};

struct Val {
  dop_int node{};
  // Points into this object, so a Val must be a named variable that outlives the array of cell
  // pointers.
  dop_data* p() { return reinterpret_cast<dop_data*>(&node); }
};
Val value(i32 v, u32 state = DOP_STATE_VALUE) { return Val{dop_int{state, v}}; }

// Range search written from the tie rules: the first row whose bound is
// not below the value; an equal bound is resolved by its inclusive flag.
std::optional<i32> range_oracle(const std::vector<i64>& bounds, const std::vector<i32>& incl, i64 v, u16 kind) {
  const i32 n = static_cast<i32>(bounds.size());
  i32 j = 0;
  while (j < n && bounds[j] < v) ++j;
  // The value lies above the last bound. Kinds 8 and 10 look downwards and still have the last
  // row; the others have nothing.
  if (j == n) return kind == 8 || kind == 10 ? std::optional<i32>(n - 1) : std::nullopt;
  // Strictly between two bounds the inclusive flag plays no part, and every kind gets the same
  // row.
  if (bounds[j] > v) return j;
  const bool last = j == n - 1;
  // 2 means the value belongs to row j, 3 that it belongs to the next row, 4 that no row is left
  // for it. With bounds 10, 20 and flags 1, 0, the value 10 gives 2 for kind 1, so row 0, while 20
  // gives 4, so no row. Kind 7 turns an inclusive last bound into 4 because nothing greater has a
  // row.
  const int tie = incl[j] == 1 ? (last && kind == 7 ? 4 : 2) : (last ? 4 : 3);
  switch (kind) {
    case 1: case 9: return tie == 2 ? std::optional<i32>(j) : tie == 3 ? std::optional<i32>(j + 1) : std::nullopt;
    case 7: return tie == 4 ? std::nullopt : std::optional<i32>(j + 1);
    // The values just below an equal bound lie in row j whether or not the bound is inclusive.
    case 8: return j;
    // Kind 10 moves on only for 3; on the last row it stays at j even when the bound is exclusive.
    default: return tie == 3 ? j + 1 : j;
  }
}

}  // namespace

TEST(Tuple4Part, RangeTablesAgreeWithALinearScan) {
  std::mt19937 rng(113);
  for (int round = 0; round < 60; ++round) {
    const u32 n = 1 + rng() % 6;
    std::vector<i64> bounds;
    std::vector<i32> incl;
    i64 at = 0;
    for (u32 r = 0; r < n; ++r) {
      // Steps of 1 to 3 keep the bounds strictly ascending and leave gaps, so the values from 0 to
      // one past the last bound fall below, on, between and above them.
      at += 1 + rng() % 3;
      bounds.push_back(at);
      incl.push_back(static_cast<i32>(rng() % 2));
    }
    Table t({bounds}, incl);
    for (i64 v = 0; v <= at + 1; ++v)
      for (u16 kind : kKinds) {
        const std::optional<i32> want = range_oracle(bounds, incl, v, kind);
        Val x = value(static_cast<i32>(v));
        dop_data* vals[] = {x.p()};
        // 7 is no valid row, as a table has at most 6. A search that finds nothing must replace it
        // with 0xFFFF, and the EP number likewise with -1.
        u32 row = 7;
        const i32 rc = tuple4_calc_sub_r_l_tab(&t.env, vals, t.b, 0, &row, kind, 5);
        i16 ep = 7;
        const i32 rc2 = tuple4_calc_list_and_range_ep_seqno(&t.env, nullptr, vals, t.b, &ep, 0, kind);
        if (want) {
          ASSERT_EQ(rc, 0) << round << " v " << v << " kind " << kind;
          ASSERT_EQ(row, u32(*want)) << round << " v " << v << " kind " << kind;
          ASSERT_EQ(rc2, 0);
          // EP numbers are the row plus 100, so an answer that gave the row in place of the EP
          // would fail.
          ASSERT_EQ(ep, 100 + *want);
        } else {
          ASSERT_EQ(rc, NOT_FOUND) << round << " v " << v << " kind " << kind;
          ASSERT_EQ(row, 0xFFFFu);
          ASSERT_EQ(rc2, NOT_FOUND);
          ASSERT_EQ(ep, -1);
        }
      }
  }
}

TEST(Tuple4Part, MarkersNullsAndEmptyTables) {
  Table t({{10, 20, 30}}, {1, 1, 1});
  Val hi = value(0, DOP_STATE_MAX), lo = value(0, DOP_STATE_MIN), null = value(0, DOP_STATE_NULL);
  for (i32 r = 0; r < 3; ++r) {
    // 9 is not a comparison result, so each call has to store its own.
    i32 row = r, result = 9;
    i16 hit = 0;
    dop_data* v1[] = {hi.p()};
    ASSERT_EQ(tuple4_cmp_with_bdta(&t.env, v1, t.b, &row, &result, &hit, 1, 0, 5), 0);
    EXPECT_EQ(result, 1);
    dop_data* v2[] = {lo.p()};
    ASSERT_EQ(tuple4_cmp_with_bdta(&t.env, v2, t.b, &row, &result, &hit, 1, 0, 5), 0);
    EXPECT_EQ(result, -1);
    // A NULL value follows the edge state.
    dop_data* v3[] = {null.p()};
    // The last argument is the edge state: 6 puts the NULL above the bound, 5 below it.
    ASSERT_EQ(tuple4_cmp_with_bdta(&t.env, v3, t.b, &row, &result, &hit, 1, 0, 6), 0);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(tuple4_cmp_with_bdta(&t.env, v3, t.b, &row, &result, &hit, 1, 0, 5), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(hit, 0);
  }
  // A catch-all bound sits above even a MAX value.
  Table c({{10, ALL}}, {1, 1});
  i32 row = 1, result = 9;
  i16 hit = 0;
  dop_data* v[] = {hi.p()};
  ASSERT_EQ(tuple4_cmp_with_bdta(&c.env, v, c.b, &row, &result, &hit, 1, 0, 5), 0);
  // -1 means that the value is below the bound, so the catch-all row takes it.
  EXPECT_EQ(result, -1);
  // An empty table has no row to read: not found, never row 0.
  Table e({{}}, {});
  Val x = value(5);
  dop_data* vals[] = {x.p()};
  // Both outputs start at 0, which would pass for row 0 or EP 0, so the checks below prove that
  // the failed searches overwrote them.
  u32 r = 0;
  i16 ep = 0;
  i32 lr = 0;
  EXPECT_EQ(tuple4_calc_sub_r_l_tab(&e.env, vals, e.b, 0, &r, 1, 5), NOT_FOUND);
  EXPECT_EQ(tuple4_calc_list_and_range_ep_seqno(&e.env, nullptr, vals, e.b, &ep, 1, 1), NOT_FOUND);
  EXPECT_EQ(tuple4_calc_sub_r_l_tab_for_list_partition(&e.env, vals, e.b, &lr, 1), NOT_FOUND);
  EXPECT_EQ(r, 0xFFFFu);
  EXPECT_EQ(ep, -1);
}

TEST(Tuple4Part, ListTables) {
  struct Case {
    std::vector<i64> bounds;
  } cases[] = {{{1, 5, 9}}, {{NUL, 1, 5, 9}}, {{1, 5, 9, ALL}}, {{NUL, 3, ALL}}, {{4}}};
  for (const Case& c : cases) {
    const std::vector<i64>& b = c.bounds;
    Table t({b}, std::vector<i32>(b.size(), 1));
    const bool catch_all = b.back() == ALL;
    // The rows that can be compared run from start up to count, without a leading NULL row and a
    // closing catch-all row. For NULL, 3, catch-all that is row 1 alone.
    const i32 start = b[0] == NUL ? 1 : 0;
    const i32 count = static_cast<i32>(b.size()) - (catch_all ? 1 : 0);
    for (i64 v = 0; v <= 10; ++v) {
      Val x = value(static_cast<i32>(v));
      dop_data* vals[] = {x.p()};
      i32 exact = -1;
      for (i32 r = start; r < count; ++r)
        if (b[r] == v) exact = r;
      // Whole-table search: the matching row, else the catch-all row.
      u32 row = 0;
      const i32 rc = tuple4_calc_sub_r_l_tab(&t.env, vals, t.b, 1, &row, 1, 5);
      i16 ep = 0;
      const i32 rc2 = tuple4_calc_list_and_range_ep_seqno(&t.env, nullptr, vals, t.b, &ep, 1, 1);
      // The catch-all is the last row, so its index equals count. In the table NULL, 3, catch-all
      // the value 3 gives row 1 and 4 gives row 2.
      const i32 want = exact >= 0 ? exact : catch_all ? count : -1;
      if (want >= 0) {
        EXPECT_EQ(rc, 0) << v;
        EXPECT_EQ(row, u32(want)) << v;
        EXPECT_EQ(rc2, 0);
        EXPECT_EQ(ep, 100 + want);
      } else {
        EXPECT_EQ(rc, NOT_FOUND) << v;
        EXPECT_EQ(rc2, NOT_FOUND) << v;
      }
      // The list search by kind, against scans of the candidate rows.
      auto first = [&](auto pred) {
        for (i32 r = start; r < count; ++r)
          if (pred(b[r])) return r;
        return -1;
      };
      auto lastof = [&](auto pred) {
        for (i32 r = count - 1; r >= start; --r)
          if (pred(b[r])) return r;
        return -1;
      };
      // For bounds 1, 5, 9 and the value 6: kind 1 finds nothing, 9 and 7 give row 2, 8 and 10
      // give row 1. This search never falls back to the catch-all row: with one added, the value
      // 10 is still not found for kind 9, although the whole-table search returns row 3.
      const struct {
        u16 kind;
        i32 want;
      } kinds[] = {{1, exact},
                   {9, first([&](i64 x) { return x >= v; })},
                   {8, lastof([&](i64 x) { return x < v; })},
                   {10, lastof([&](i64 x) { return x <= v; })},
                   {7, first([&](i64 x) { return x > v; })}};
      for (const auto& k : kinds) {
        i32 got = 0;
        const i32 r2 = tuple4_calc_sub_r_l_tab_for_list_partition(&t.env, vals, t.b, &got, k.kind);
        if (k.want >= 0) {
          EXPECT_EQ(r2, 0) << "kind " << k.kind << " v " << v;
          EXPECT_EQ(got, k.want) << "kind " << k.kind << " v " << v;
        } else {
          EXPECT_EQ(r2, NOT_FOUND) << "kind " << k.kind << " v " << v;
          EXPECT_EQ(got, 0xFFFF);
        }
      }
    }
    // A NULL value matches a NULL row 0.
    Val null = value(0, DOP_STATE_NULL);
    dop_data* nv[] = {null.p()};
    u32 row = 0;
    const i32 rc = tuple4_calc_sub_r_l_tab(&t.env, nv, t.b, 1, &row, 1, 5);
    // The outcome is checked only for tables that have a NULL row.
    if (start == 1) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(row, 0u);
    }
  }
  // Several partitioning columns: kinds 7-10 answer without comparing.
  Table m({{1, 5, 9}, {1, 1, 1}}, {1, 1, 1});
  Val x = value(5), y = value(1);
  dop_data* vals[] = {x.p(), y.p()};
  i32 got = 0;
  EXPECT_EQ(tuple4_calc_sub_r_l_tab_for_list_partition(&m.env, vals, m.b, &got, 8), 0);
  // The last row for kind 8 and the first for kind 9, whatever the values are. Kind 1 does
  // compare: 5 and 1 match both columns of row 1.
  EXPECT_EQ(got, 2);
  EXPECT_EQ(tuple4_calc_sub_r_l_tab_for_list_partition(&m.env, vals, m.b, &got, 9), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(tuple4_calc_sub_r_l_tab_for_list_partition(&m.env, vals, m.b, &got, 1), 0);
  EXPECT_EQ(got, 1);
  // Kind 2 is not among the kinds handled here and finds nothing, even though a matching row
  // exists.
  EXPECT_EQ(tuple4_calc_sub_r_l_tab_for_list_partition(&m.env, vals, m.b, &got, 2), NOT_FOUND);
}
