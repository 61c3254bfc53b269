// Around the sorts: NULL splitting at either end (with the empty-string
// rule), the block move, last-key duplicate removal and uniqueness checks,
// the cardinality registers and the partition-bound sort with its high
// marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

constexpr u16 INT = 7;
// Cells are 64-bit while the column stores 32-bit values, so neither marker can collide with a
// real value.
constexpr i64 N = INT64_MIN;  // a NULL cell
constexpr i64 HI = INT64_MAX; // the high marker (flag 2)

// One INT column: cells with NULL (flag 0) and the marker (flag 2).
struct IntCol {
  // The column points at the member data, which in turn points into these two vectors. A copied or
  // moved IntCol would have a col still aimed at the old object, so it must stay where it was
  // built.
  std::vector<i32> vals;
  std::vector<u8> flags;
  bdta3_coldata data{};
  bdta3_col col{};
  explicit IntCol(const std::vector<i64>& cells) : vals(cells.size()), flags(cells.size()) {
    for (size_t i = 0; i < cells.size(); ++i) {
      flags[i] = cells[i] == N ? 0 : (cells[i] == HI ? BDTA3_FLAG_HIGH : 1);
      // NULL and marker cells store 0, so only the flag tells them from a real zero.
      vals[i] = flags[i] == 1 ? static_cast<i32>(cells[i]) : 0;
    }
    data.cls = &g_coldata_funs[0];
    data.null_flags = flags.data();
    data.values = vals.data();
    col.data = &data;
  }
};

std::vector<u32> iota(u32 n) {
  std::vector<u32> r(n);
  for (u32 i = 0; i < n; ++i) r[i] = i;
  return r;
}

std::vector<u32> rows_of(const std::vector<bdta3_sort_item>& it) {
  std::vector<u32> r;
  for (const auto& x : it) r.push_back(x.row);
  return r;
}

TEST(SplitNull, NullsGatherAtEitherEndInReverseListOrder) {
  IntCol c({N, 4, N, 7, N, 9});
  const std::vector<u32> rows = iota(6);
  std::vector<bdta3_sort_item> it(6);
  u32 nulls = 9, empties = 0;
  // Rows 0, 2 and 4 are NULL and come out as 4, 2, 0, while 1, 3 and 5 keep the list's order. The
  // starting count of 9 shows that the call sets the count and does not add to it.
  bdta3_split_null(it.data(), &c.col, rows.data(), 6, &nulls, &empties, 0, 0);
  EXPECT_EQ(nulls, 3u);
  EXPECT_EQ(rows_of(it), (std::vector<u32>{4, 2, 0, 1, 3, 5}));
  EXPECT_EQ(*static_cast<const i32*>(it[3].key), 4);
  // Present rows now lead, still in list order, and the NULL rows follow, again reversed.
  bdta3_split_null_null_last(it.data(), &c.col, rows.data(), 6, &nulls, &empties, 0, 0);
  EXPECT_EQ(rows_of(it), (std::vector<u32>{1, 3, 5, 4, 2, 0}));
  // Through the selector: row r reads data row sel[r]; the items carry r.
  u16 sel[3] = {1, 0, 3};
  c.col.selector = sel;
  const std::vector<u32> three = iota(3);
  bdta3_split_null(it.data(), &c.col, three.data(), 3, &nulls, &empties, 0, 1);
  EXPECT_EQ(nulls, 1u);
  EXPECT_EQ(it[0].row, 1u);
  EXPECT_EQ(*static_cast<const i32*>(it[2].key), 7);
  // No NULL rows: the list's order, count 0.
  IntCol p({3, 2, 1});
  bdta3_split_null(it.data(), &p.col, three.data(), 3, &nulls, &empties, 0, 0);
  EXPECT_EQ(nulls, 0u);
  // The vector still has six items, but this call filled only the first three, so the rest are
  // left out.
  EXPECT_EQ(rows_of(std::vector<bdta3_sort_item>(it.begin(), it.begin() + 3)), three);
}

TEST(SplitNull, EmptyStringsFollowTheNullsUnderTheRule) {
  std::vector<bdta3_str_cell> cells(6);
  // Rows 1 and 4 are NULL and also have zero length. The flag has to be tested before the length,
  // otherwise they would count as empty strings and the result would be four empties instead of
  // two.
  std::vector<u8> flags = {1, 0, 1, 1, 0, 1};
  const char* text[6] = {"b", "", "", "a", "", ""};
  for (int i = 0; i < 6; ++i) {
    cells[i].len = static_cast<u32>(std::strlen(text[i]));
    cells[i].data = reinterpret_cast<u8*>(const_cast<char*>(text[i]));
  }
  bdta3_coldata data{};
  data.cls = &g_coldata_funs[2];
  data.null_flags = flags.data();
  data.values = cells.data();
  bdta3_col col{};
  col.data = &data;
  const std::vector<u32> rows = iota(6);
  std::vector<bdta3_sort_item> it(6);
  u32 nulls = 0, empties = 0;
  // The 1 before the last argument switches the empty-string rule on. The result has three groups:
  // NULLs, then empty strings, then the rest.
  bdta3_split_null(it.data(), &col, rows.data(), 6, &nulls, &empties, 1, 0);
  EXPECT_EQ(nulls, 2u);
  EXPECT_EQ(empties, 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(flags[it[i].row], 0) << i;
  for (int i = 2; i < 4; ++i) EXPECT_EQ(cells[it[i].row].len, 0u) << i;
  // "b" stays ahead of "a" because the split only groups rows. Ordering the last group is left to
  // a later sort.
  EXPECT_EQ(it[4].row, 0u);
  EXPECT_EQ(it[5].row, 3u);
  empties = 0;
  // The groups are mirrored: other strings first, then the empty ones, and the NULLs at the very
  // end.
  bdta3_split_null_null_last(it.data(), &col, rows.data(), 6, &nulls, &empties, 1, 0);
  EXPECT_EQ(it[0].row, 0u);
  EXPECT_EQ(it[1].row, 3u);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(flags[it[i].row], 1) << i;
  for (int i = 4; i < 6; ++i) EXPECT_EQ(flags[it[i].row], 0) << i;
}

TEST(SplitNull, FlagsTravelWithTheItemsAndMarkersAreFound) {
  IntCol c({5, HI, N, 3});
  c.flags[0] = 5;  // a bound marker counts as present
  const std::vector<u32> rows = iota(4);
  std::vector<bdta3_sort_item> it(4);
  u32 nulls = 0;
  // This variant takes the column data directly, without a column entry and so without a selector.
  // The NULL row 2 comes first and rows 0, 1 and 3 follow in order, which puts flag 5 in item 1
  // and the high marker in item 2.
  bdta3_split_null_with_null_flag(it.data(), &c.data, rows.data(), 4, &nulls);
  EXPECT_EQ(nulls, 1u);
  EXPECT_EQ(it[0].row, 2u);
  EXPECT_EQ(it[1].null_flag, 5);
  EXPECT_EQ(it[2].null_flag, BDTA3_FLAG_HIGH);
  u16 types[1] = {INT};
  bdta3 b{0, 1, 4, types, &c.col};
  EXPECT_EQ(bdta3_has_special_null_flag(&b), 1);
  // The contrasting batch has only flags 1 and 0, so ordinary values and NULLs must not be
  // reported as special.
  IntCol plain({1, N});
  bdta3 b2{0, 1, 2, types, &plain.col};
  EXPECT_EQ(bdta3_has_special_null_flag(&b2), 0);
}

// Items over int keys, ascending, with their row numbers.
struct Keys {
  // Members are initialised in the order declared, and the other two take their size from v, so v
  // must stay first. The items also point into it, so it must not grow afterwards.
  std::vector<i32> v;
  std::vector<bdta3_sort_item> it;
  std::vector<u32> rows;
  explicit Keys(std::vector<i32> keys) : v(std::move(keys)), it(v.size()), rows(v.size()) {
    for (u32 i = 0; i < v.size(); ++i) {
      // Row numbers start at 100 so that a row cannot be mistaken for its index. The flag is 1
      // even for keys a test treats as NULL; only the start position or count passed to the call
      // sets those apart.
      it[i] = bdta3_sort_item{&v[i], 100 + i, 1, {0, 0, 0}};
      rows[i] = 100 + i;
    }
  }
};

TEST(Distinct, RemovalKeepsTheFirstOfEachRun) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  // Two NULL rows before start, then 1, 1, 2, 2, 2, 3.
  Keys k({0, 0, 1, 1, 2, 2, 2, 3});
  u32 count = 8;
  // The 2 is where the present rows start, so rows 100 and 101 are kept without comparison. The
  // runs then keep 102, 104 and 107, which drops three rows and takes the count from 8 to 5.
  ASSERT_EQ(bdta3_last_col_distinct_process(&env, mem.m(), k.rows.data(), nullptr, 8, 2, nullptr, k.it.data(),
                                            nullptr, sort2_cmp_simple_int, BDTA3_DIST_REMOVE, &count, 0, 0),
            0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::vector<u32>(k.rows.begin(), k.rows.begin() + 5), (std::vector<u32>{100, 101, 102, 104, 107}));
  EXPECT_EQ(mem.blocks(), 0u);
  // No equal neighbours: nothing moves; fewer than two present rows: nothing.
  Keys d({1, 2, 3});
  count = 3;
  ASSERT_EQ(bdta3_last_col_distinct_process(&env, mem.m(), d.rows.data(), nullptr, 3, 0, nullptr, d.it.data(),
                                            nullptr, sort2_cmp_simple_int, BDTA3_DIST_REMOVE, &count, 0, 0),
            0);
  EXPECT_EQ(count, 3u);
  // The equal keys must not be merged: with a start of 1 the first row is NULL, and the single
  // present row has no partner to compare with.
  Keys one({4, 4});
  count = 2;
  ASSERT_EQ(bdta3_last_col_distinct_process(&env, mem.m(), one.rows.data(), nullptr, 2, 1, nullptr, one.it.data(),
                                            nullptr, sort2_cmp_simple_int, BDTA3_DIST_REMOVE, &count, 0, 0),
            0);
  EXPECT_EQ(count, 2u);
  // A move that cannot get its copies: pushed and returned, count kept.
  Keys m({1, 1, 2});
  count = 3;
  mem.fail_after = 0;
  EXPECT_EQ(bdta3_last_col_distinct_process(&env, mem.m(), m.rows.data(), nullptr, 3, 0, nullptr, m.it.data(),
                                            nullptr, sort2_cmp_simple_int, BDTA3_DIST_REMOVE, &count, 0, 0),
            EC_OUT_OF_MEMORY);
  EXPECT_EQ(count, 3u);
}

TEST(Distinct, NullLastRemovalKeepsTheNullsBehindTheKeptRows) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  // Present 1, 1, 2, 2, 2, 3, then two NULL rows.
  Keys k({1, 1, 2, 2, 2, 3, 0, 0});
  u32 count = 8;
  // Here the call gets 2 NULL rows and 6 present ones. Rows 100, 102 and 105 survive, then the
  // NULL block 106, 107 moves up to close the gap, for 3 + 2 = 5 rows.
  ASSERT_EQ(bdta3_last_col_distinct_process_null_last(&env, mem.m(), k.rows.data(), nullptr, nullptr, 2, 6,
                                                      k.it.data(), nullptr, sort2_cmp_simple_int, BDTA3_DIST_REMOVE,
                                                      &count, 0, 0),
            0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::vector<u32>(k.rows.begin(), k.rows.begin() + 5), (std::vector<u32>{100, 102, 105, 106, 107}));
}

TEST(Distinct, UniquenessChecks) {
  qzenv env = qz_test::make_env();
  Keys k({7, 1, 1});
  u32 count = 3;
  struct C {
    i32 mode;
    i32 start;
    i32 want;
  };
  // From position 1 the two equal keys meet and the mode selects the error. From position 2 only
  // one row is left, and with no mode set duplicates are accepted, so both give 0.
  for (const C& c : {C{BDTA3_DIST_UNIQUE, 1, EC_VIOLATE_UNIQUE_CONSTRAINT},
                     C{BDTA3_DIST_MODEL, 1, EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS}, C{BDTA3_DIST_UNIQUE, 2, 0},
                     C{BDTA3_DIST_NONE, 1, 0}}) {
    // No memory object is passed, because the checks only compare neighbours and move nothing.
    EXPECT_EQ(bdta3_last_col_distinct_process(&env, nullptr, k.rows.data(), nullptr, 3, static_cast<u32>(c.start),
                                              nullptr, k.it.data(), nullptr, sort2_cmp_simple_int, c.mode, &count, 0,
                                              0),
              c.want)
        << c.mode << " " << c.start;
  }
  EXPECT_EQ(bdta3_last_col_distinct_process_null_last(&env, nullptr, k.rows.data(), nullptr, nullptr, 0, 3,
                                                      k.it.data(), nullptr, sort2_cmp_simple_int, BDTA3_DIST_UNIQUE,
                                                      &count, 0, 0),
            EC_VIOLATE_UNIQUE_CONSTRAINT);
  EXPECT_EQ(count, 3u);
}

TEST(CellMove, BlockGoesBehindTheFirstN) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  Keys k({0, 1, 2, 3, 4, 5});
  // With 5 rows, 3 as the block's start and 1 kept in front, rows 103 and 104 go behind row 100,
  // and 101 and 102 shift back. Row 105 lies outside the range and stays put.
  ASSERT_EQ(bdta3_cell_move(&env, mem.m(), 5, k.it.data(), nullptr, k.rows.data(), nullptr, 3, 1), 0);
  EXPECT_EQ(k.rows, (std::vector<u32>{100, 103, 104, 101, 102, 105}));
  // The items must move in step with the row list, or later comparisons would pair keys with the
  // wrong rows.
  EXPECT_EQ(k.it[3].row, 101u);
  mem.fail_after = 1;  // the second copy fails: the first is given back
  EXPECT_EQ(bdta3_cell_move(&env, mem.m(), 5, k.it.data(), nullptr, k.rows.data(), nullptr, 3, 1), EC_OUT_OF_MEMORY);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Registers, RanksAndTheGatheringGate) {
  IntCol c({1, 2, N, 3});
  // Room for two slots of 256 registers. The low-level call fills the first 256, and the gated
  // call further down picks its own slot.
  std::vector<u8> regs(512, 0);
  ASSERT_EQ(bdta3_calc_stat_hll_register_low(nullptr, nullptr, regs.data(), &c.col, INT, 4), 0);
  int raised = 0;
  for (int i = 0; i < 256; ++i) {
    raised += regs[i] != 0;
    EXPECT_LE(regs[i], 57);
  }
  // The NULL row raises no register, so four rows give three.
  EXPECT_EQ(raised, 3);  // three present values (distinct hashes with near certainty)
  std::vector<u8> none(256, 0);
  bdta3_calc_stat_hll_register_low(nullptr, nullptr, none.data(), &c.col, 4, 4);  // no hash for type 4
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), 256);
  // The gate: kind 73, state 2, a register table; slot 1's registers.
  qzenv env = qz_test::make_env();
  std::vector<u64> counts(2, 0);
  bdta3_stat_collector st{BDTA3_STAT_GATHERING, regs.data(), counts.data(), 0};
  bdta3_stmt_node node{BDTA3_NODE_STAT, &st};
  bdta3_sess_para para{&env, 0, 0, 0, 1, &node};
  u16 types[1] = {INT};
  bdta3 b{0, 1, 4, types, &c.col};
  // The earlier direct call raised registers in the first half. They are cleared so that the check
  // for an untouched slot 0 means something.
  std::fill(regs.begin(), regs.end(), 0);
  ASSERT_EQ(bdta3_calc_stat_hll_register_if_necessary(&para, &c.col, &b, INT), 0);
  EXPECT_EQ(std::count(regs.begin(), regs.begin() + 256, 0), 256);
  // Slot 1 begins at register 256. Three present values raise three registers there and leave 253
  // at zero.
  EXPECT_EQ(std::count(regs.begin() + 256, regs.end(), 0), 253);
  // The row count includes the NULL row, unlike the registers.
  EXPECT_EQ(counts[1], 4u);
  EXPECT_EQ(st.updated, 1u);
  // In any state but gathering, the call must succeed without touching the collector. Clearing
  // updated first makes a stray write visible.
  st.state = 1;
  st.updated = 0;
  ASSERT_EQ(bdta3_calc_stat_hll_register_if_necessary(&para, &c.col, &b, INT), 0);
  EXPECT_EQ(st.updated, 0u);
  // A missing session parameter block also counts as nothing to gather and returns 0.
  EXPECT_EQ(bdta3_calc_stat_hll_register_if_necessary(nullptr, &c.col, &b, INT), 0);
}

// ---- The partition-bound sort ---------------------------------------------------------

struct HpBatch {
  std::vector<IntCol> cols;
  std::vector<bdta3_col> entries;
  std::vector<u16> types;
  bdta3 b{};
  explicit HpBatch(const std::vector<std::vector<i64>>& c) {
    cols.reserve(c.size());  // the column entries point into their IntCol: no moves
    for (const auto& v : c) cols.emplace_back(v);
    // Each entry is a copy, but its data pointer leads back to the IntCol in cols, so both vectors
    // must live as long as the batch.
    for (auto& ic : cols) entries.push_back(ic.col);
    types.assign(c.size(), INT);
    // The batch keeps raw pointers into types and entries, so it is built last, once neither will
    // grow. The row count comes from the first column: there must be at least one, and all must
    // have the same length.
    b = bdta3{0, static_cast<u16>(c.size()), static_cast<u32>(c[0].size()), types.data(), entries.data()};
  }
};

TEST(BoundSort, NullsValuesAndMarkers) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  HpBatch h({{5, HI, N, 3}});
  const u16 keys[1] = {0};
  const sort2_cmp_fn cmps[1] = {sort2_cmp_simple_int};
  struct C {
    i8 order;
    std::vector<u32> want;
  };
  // Ascending gives NULL, 3, 5, marker, which is rows 2, 3, 0, 1. Descending is the exact reverse,
  // so the NULL moves to the end and the marker to the front.
  for (const C& c : {C{'A', {2, 3, 0, 1}}, C{'D', {1, 0, 3, 2}}}) {
    std::vector<u32> rows = iota(4);
    u32 out = 0;
    const i8 orders[1] = {c.order};
    ASSERT_EQ(bdta3_sort_for_hp(&env, mem.m(), &h.b, 4, rows.data(), 1, keys, orders, 0, cmps, &out), 0);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(rows, c.want) << c.order;
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

int g_null_calls = 0;
// Counts calls with a null key pointer before passing them on, so the test can see whether NULL or
// marker items reach the comparator.
i32 counting_int_cmp(qzenv* env, const void* a, const void* b, u32 f) {
  if (a == nullptr || b == nullptr) ++g_null_calls;
  return sort2_cmp_simple_int(env, a, b, f);
}

TEST(BoundSort, RunsOfEqualFirstKeysSortOnTheNext) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  // (marker, 1), (marker, 0), (4, 2), (NULL, 9), (NULL, 8)
  HpBatch h({{HI, HI, 4, N, N}, {1, 0, 2, 9, 8}});
  const u16 keys[2] = {0, 1};
  const i8 orders[2] = {'A', 'A'};
  const sort2_cmp_fn cmps[2] = {counting_int_cmp, counting_int_cmp};
  std::vector<u32> rows = iota(5);
  u32 out = 0;
  g_null_calls = 0;
  ASSERT_EQ(bdta3_sort_for_hp(&env, mem.m(), &h.b, 5, rows.data(), 2, keys, orders, 0, cmps, &out), 0);
  EXPECT_EQ(rows, (std::vector<u32>{4, 3, 2, 1, 0}));
  EXPECT_EQ(g_null_calls, 0);  // the comparator never sees a NULL or marker item
  // A key column beyond the batch.
  const u16 bad[1] = {7};
  EXPECT_EQ(bdta3_sort_for_hp(&env, mem.m(), &h.b, 5, rows.data(), 1, bad, orders, 0, cmps, &out),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  mem.fail_after = 0;
  EXPECT_EQ(bdta3_sort_for_hp(&env, mem.m(), &h.b, 5, rows.data(), 1, keys, orders, 0, cmps, &out), EC_OUT_OF_MEMORY);
}

}  // namespace
