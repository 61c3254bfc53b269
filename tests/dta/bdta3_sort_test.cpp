// The multi-key batch sort: NULL placement, runs sorted on later keys,
// duplicate modes with their NULL history, the empty-string rule, the
// bucket and comparator paths giving the same row lists, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

constexpr u16 INT = 7;
constexpr i64 N = INT64_MIN;

struct Batch {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* b = nullptr;
  Batch(const std::vector<std::vector<i64>>& cells, u32 extra_rows = 0) {
    const u16 nc = static_cast<u16>(cells.size());
    const u32 n = static_cast<u32>(cells[0].size());
    std::vector<u16> types(nc, INT);
    b = bdta3_create_with_col_data_ex(&env, mem.m(), nc, types.data(), n + extra_rows, "t", 1);
    for (u16 c = 0; c < nc; ++c) {
      auto* v = static_cast<i32*>(b->cols[c].data->values);
      for (u32 r = 0; r < n + extra_rows; ++r) {
        const i64 x = r < n ? cells[c][r] : 0;
        b->cols[c].data->null_flags[r] = x == N ? 0 : 1;
        v[r] = x == N ? 0 : static_cast<i32>(x);
      }
    }
    b->n_rows = n + extra_rows;
  }
};

std::vector<u32> iota(u32 n) {
  std::vector<u32> r(n);
  for (u32 i = 0; i < n; ++i) r[i] = i;
  return r;
}

const u16 KEYS[3] = {0, 1, 2};
const i8 ASC[3] = {'A', 'A', 'A'};

TEST(BatchSort, TwoKeysWithNullsFirstOrLast) {
  // (1, 2), (1, 1), (NULL, 5), (0, 9)
  Batch x({{1, 1, N, 0}, {2, 1, 5, 9}});
  std::vector<u32> rows = iota(4);
  u32 out = 0;
  ASSERT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 4, rows.data(), 4, 2, KEYS, ASC, nullptr, nullptr, 0, nullptr, &out, 0),
            0);
  EXPECT_EQ(out, 4u);
  EXPECT_EQ(rows, (std::vector<u32>{2, 3, 1, 0}));
  const i8 places[2] = {1, 0};
  rows = iota(4);
  ASSERT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 4, rows.data(), 4, 2, KEYS, ASC, places, nullptr, 0, nullptr, &out, 0),
            0);
  EXPECT_EQ(rows, (std::vector<u32>{3, 1, 0, 2}));
  // No keys: untouched.
  rows = {3, 1, 2, 0};
  ASSERT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 4, rows.data(), 4, 0, KEYS, ASC, nullptr, nullptr, 0, nullptr, &out, 0),
            0);
  EXPECT_EQ(rows, (std::vector<u32>{3, 1, 2, 0}));
  EXPECT_EQ(out, 4u);
  EXPECT_EQ(x.mem.blocks(), 5u);  // the batch only: every work array went back
}

TEST(BatchSort, RemovalKeepsOneNullAndOneOfEachValue) {
  Batch x({{3, N, 3, N, 1}});
  std::vector<u32> rows = iota(5);
  u32 out = 0;
  ASSERT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 5, rows.data(), 5, 1, KEYS, ASC, nullptr, nullptr, BDTA3_DIST_REMOVE,
                       nullptr, &out, 0),
            0);
  ASSERT_EQ(out, 3u);
  EXPECT_EQ(x.b->cols[0].data->null_flags[rows[0]], 0);
  EXPECT_EQ(rows[1], 4u);
  EXPECT_TRUE(rows[2] == 0u || rows[2] == 2u);
}

TEST(Compat, UniquenessFollowsTheNullHistory) {
  struct C {
    std::vector<std::vector<i64>> cells;
    i32 compat;
    i32 want;
  };
  for (const C& c : {C{{{1, 1}, {N, N}}, 0, EC_VIOLATE_UNIQUE_CONSTRAINT}, C{{{1, 1}, {N, N}}, 4, 0},
                     C{{{1, 1}, {N, N}}, 7, 0}, C{{{N, N}, {N, N}}, 0, 0},
                     C{{{N, N}, {5, 5}}, 0, EC_VIOLATE_UNIQUE_CONSTRAINT}, C{{{N, N}, {5, 5}}, 4, 0},
                     C{{{1, 2}, {5, 5}}, 0, 0}}) {
    Batch x(c.cells);
    bdta3_sess_para para{&x.env, static_cast<u8>(c.compat), 0, 0, 0, nullptr};
    x.env.sort_para = &para;
    std::vector<u32> rows = iota(2);
    u32 out = 0;
    EXPECT_EQ(bdta3_sort_low(&x.env, x.mem.m(), x.b, 2, rows.data(), 2, 1, 0, 2, KEYS, ASC, nullptr,
                             BDTA3_DIST_UNIQUE, nullptr, &out, 0),
              c.want)
        << c.compat << " " << c.cells[0][0] << " " << c.cells[1][0];
  }
  // The entry tests uniqueness on the leading key alone (tail 0).
  Batch y({{1, 1}, {2, 3}});
  std::vector<u32> rows = iota(2);
  u32 out = 0;
  EXPECT_EQ(bdta3_sort(&y.env, y.mem.m(), y.b, 2, rows.data(), 2, 2, KEYS, ASC, nullptr, nullptr, BDTA3_DIST_UNIQUE,
                       nullptr, &out, 0),
            EC_VIOLATE_UNIQUE_CONSTRAINT);
  rows = iota(2);
  EXPECT_EQ(bdta3_sort(&y.env, y.mem.m(), y.b, 2, rows.data(), 2, 2, KEYS, ASC, nullptr, nullptr, BDTA3_DIST_UNIQUE,
                       nullptr, &out, 1),
            0);  // tail 1: no leading key is left to test
  // MODEL cells: two NULLs on the last key.
  Batch z({{N, 4, N}});
  rows = iota(3);
  EXPECT_EQ(bdta3_sort(&z.env, z.mem.m(), z.b, 3, rows.data(), 3, 1, KEYS, ASC, nullptr, nullptr, BDTA3_DIST_MODEL,
                       nullptr, &out, 0),
            EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS);
}

TEST(BatchSort, EmptyStringsFollowTheNullUnderTheSetting) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const u16 types[1] = {2};
  bdta3* b = bdta3_create_with_col_data_ex(&env, mem.m(), 1, types, 4, "t", 1);
  ASSERT_NE(b, nullptr);
  auto* cells = static_cast<bdta3_str_cell*>(b->cols[0].data->values);
  static u8 bee = 'b';
  const u8 flags[4] = {0, 1, 1, 1};
  for (u32 r = 0; r < 4; ++r) {
    b->cols[0].data->null_flags[r] = flags[r];
    cells[r] = bdta3_str_cell{r == 2 ? 1u : 0u, 0, r == 2 ? &bee : nullptr};
  }
  b->n_rows = 4;
  bdta3_sess_para para{&env, 0, 3, 0, 0, nullptr};
  env.sort_para = &para;
  for (i8 order : {'A', 'D'}) {
    std::vector<u32> rows = iota(4);
    u32 out = 0;
    ASSERT_EQ(bdta3_sort(&env, mem.m(), b, 4, rows.data(), 4, 1, KEYS, &order, nullptr, nullptr, 0, nullptr, &out, 0),
              0);
    EXPECT_EQ(rows[0], 0u) << order;
    EXPECT_EQ(rows[3], 2u) << order;
  }
}

// Same row lists through the bucket and the comparator paths, modes 0-3,
// one to three keys, with NULLs.
TEST(BatchSort, BucketAndComparatorPathsAgree) {
  sort_init_global_sort_buf(1024);
  std::mt19937 rng(11);
  const u32 n = 600;
  std::vector<std::vector<i64>> cells(3, std::vector<i64>(n));
  for (auto& c : cells) {
    for (auto& v : c) v = rng() % 9 == 0 ? N : static_cast<i64>(rng() % 7) - 3;
  }
  for (i32 mode : {0, 2}) {
    for (u16 keys = 1; keys <= 3; ++keys) {
      for (i8 o : {'A', 'D'}) {
        const i8 orders[3] = {o, 'A', o};
        Batch a(cells), c(cells);
        std::vector<u32> ra = iota(n), rc = iota(n);
        u32 na = 0, nc = 0;
        ASSERT_EQ(bdta3_sort_low(&a.env, a.mem.m(), a.b, n, ra.data(), n, 1, 0, keys, KEYS, orders, nullptr, mode,
                                 nullptr, &na, BDTA3_SORT_USE_BUCKET),
                  0);
        ASSERT_EQ(bdta3_sort_low(&c.env, c.mem.m(), c.b, n, rc.data(), n, 1, 0, keys, KEYS, orders, nullptr, mode,
                                 nullptr, &nc, 0),
                  0);
        ASSERT_EQ(na, nc) << mode << keys << o;
        // Equal keys may come in another order on the comparison path
        // (heap sort): compare the key tuples of the result.
        for (u32 i = 0; i < na; ++i) {
          for (u16 k = 0; k < keys; ++k) ASSERT_EQ(cells[k][ra[i]], cells[k][rc[i]]) << mode << keys << o << i;
        }
        // The order is right: a stable sort by the key tuples.
        std::vector<u32> want = iota(n);
        auto key = [&](u32 r, u16 k) {
          const i64 v = cells[k][r];
          return v == N ? std::make_tuple(0, 0ll) : std::make_tuple(1, static_cast<long long>(v));
        };
        std::stable_sort(want.begin(), want.end(), [&](u32 x, u32 y) {
          for (u16 k = 0; k < keys; ++k) {
            const auto kx = key(x, k), ky = key(y, k);
            if (kx == ky) continue;
            const bool nulls = std::get<0>(kx) == 0 || std::get<0>(ky) == 0;
            return (orders[k] == 'D' && !nulls) ? ky < kx : kx < ky;
          }
          return false;
        });
        if (mode == 0) {
          for (u32 i = 0; i < n; ++i) {
            for (u16 k = 0; k < keys; ++k) ASSERT_EQ(cells[k][ra[i]], cells[k][want[i]]) << keys << o << i;
          }
        }
      }
    }
  }
  // Uniqueness and MODEL find the same duplicates either way.
  for (i32 mode : {1, 3}) {
    Batch a(cells), c(cells);
    std::vector<u32> ra = iota(n), rc = iota(n);
    u32 na = 0, nc = 0;
    const i32 ea = bdta3_sort_low(&a.env, a.mem.m(), a.b, n, ra.data(), n, 1, 0, 3, KEYS, ASC, nullptr, mode, nullptr,
                                  &na, BDTA3_SORT_USE_BUCKET);
    const i32 ec = bdta3_sort_low(&c.env, c.mem.m(), c.b, n, rc.data(), n, 1, 0, 3, KEYS, ASC, nullptr, mode, nullptr,
                                  &nc, 0);
    EXPECT_EQ(ea, ec);
    EXPECT_LT(ea, 0);
  }
  sort_deinit_global_sort_buf();
}

// A character first key through the string bucket sort, with an INT key
// after it and duplicate removal: the same key tuples as the comparator path.
TEST(BatchSort, StringKeyThroughTheBucketSortKeepsItsRuns) {
  sort_init_global_sort_buf(1024);
  std::mt19937 rng(5);
  const u32 n = 1500;
  const char* pool[] = {"", "a", "ab", "abc", "b", "ba", "bab", "c", "ca", "cab", "d", "dd"};
  std::vector<std::string> text(n);
  std::vector<u8> present(n);
  std::vector<i64> second(n);
  for (u32 r = 0; r < n; ++r) {
    text[r] = pool[rng() % 12];
    present[r] = rng() % 10 != 0;
    second[r] = static_cast<i64>(rng() % 4);
  }
  auto make = [&](qzenv* env, TestMem& mem) {
    const u16 types[2] = {2, INT};
    bdta3* b = bdta3_create_with_col_data_ex(env, mem.m(), 2, types, n, "t", 1);
    auto* cells = static_cast<bdta3_str_cell*>(b->cols[0].data->values);
    auto* ints = static_cast<i32*>(b->cols[1].data->values);
    for (u32 r = 0; r < n; ++r) {
      b->cols[0].data->null_flags[r] = present[r];
      cells[r] = bdta3_str_cell{static_cast<u32>(text[r].size()), 0,
                                reinterpret_cast<u8*>(const_cast<char*>(text[r].data()))};
      b->cols[1].data->null_flags[r] = 1;
      ints[r] = static_cast<i32>(second[r]);
    }
    b->n_rows = n;
    return b;
  };
  const u16 flags[2] = {0x100, 0};
  for (i32 mode : {0, 2}) {
    for (i8 o : {'A', 'D'}) {
      const i8 orders[2] = {o, 'A'};
      qzenv ea = qz_test::make_env(), ec = qz_test::make_env();
      TestMem ma, mc;
      bdta3* a = make(&ea, ma);
      bdta3* c = make(&ec, mc);
      std::vector<u32> ra = iota(n), rc = iota(n);
      u32 na = 0, nc = 0;
      ASSERT_EQ(bdta3_sort_low(&ea, ma.m(), a, n, ra.data(), n, 1, 0, 2, KEYS, orders, flags, mode, nullptr, &na,
                               BDTA3_SORT_USE_BUCKET),
                0);
      ASSERT_EQ(bdta3_sort_low(&ec, mc.m(), c, n, rc.data(), n, 1, 0, 2, KEYS, orders, flags, mode, nullptr, &nc, 0),
                0);
      ASSERT_EQ(na, nc) << mode << o;
      for (u32 i = 0; i < na; ++i) {
        ASSERT_EQ(present[ra[i]], present[rc[i]]) << mode << o << i;
        if (present[ra[i]] != 0) {
          ASSERT_EQ(text[ra[i]], text[rc[i]]) << mode << o << i;
        }
        ASSERT_EQ(second[ra[i]], second[rc[i]]) << mode << o << i;
      }
    }
  }
  sort_deinit_global_sort_buf();
}

TEST(BatchSort, Errors) {
  Batch x({{1, 2}});
  std::vector<u32> rows = iota(2);
  u32 out = 0;
  const u16 bad[1] = {4};
  EXPECT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 2, rows.data(), 2, 1, bad, ASC, nullptr, nullptr, 0, nullptr, &out, 0),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  x.mem.fail_after = 0;
  EXPECT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 2, rows.data(), 2, 1, KEYS, ASC, nullptr, nullptr, 0, nullptr, &out, 0),
            EC_OUT_OF_MEMORY);
}

// The levels of one sort share their work memory: a failed allocation at
// any point ends in -503 or in a sort that fell back to the comparison
// kernel, never in a crash, a leak or a wrong order; every block is given
// back when the sort returns.
TEST(BatchSort, SharedWorkMemoryFailsCleanlyAndIsGivenBack) {
  sort_init_global_sort_buf(1024);
  std::mt19937 rng(17);
  const u32 n = 2000;
  std::vector<std::vector<i64>> cells(3, std::vector<i64>(n));
  for (auto& c : cells) {
    for (auto& v : c) v = rng() % 11 == 0 ? N : static_cast<i64>(rng() % 13) - 6;
  }
  auto tuple_less = [&](u32 x, u32 y) {
    for (u16 k = 0; k < 3; ++k) {
      const i64 a = cells[k][x], b = cells[k][y];
      if (a != b) return a < b;  // N is the smallest: NULLs first
    }
    return false;
  };
  for (long fail : {-1L, 0L, 1L, 2L, 3L, 5L, 8L, 13L, 40L, 200L}) {
    Batch x(cells);
    const size_t before = x.mem.blocks();
    std::vector<u32> rows = iota(n);
    u32 out = 0;
    x.mem.fail_after = fail;
    const i32 rc = bdta3_sort_low(&x.env, x.mem.m(), x.b, n, rows.data(), n, 1, 0, 3, KEYS, ASC, nullptr, 0,
                                  nullptr, &out, BDTA3_SORT_USE_BUCKET);
    x.mem.fail_after = -1;
    EXPECT_EQ(x.mem.blocks(), before) << fail;
    if (fail == -1) {
      EXPECT_EQ(rc, 0);
    }
    if (rc != 0) {
      EXPECT_EQ(rc, EC_OUT_OF_MEMORY) << fail;
      continue;
    }
    ASSERT_EQ(out, n);
    for (u32 i = 1; i < n; ++i) ASSERT_FALSE(tuple_less(rows[i], rows[i - 1])) << fail << " " << i;
  }
  sort_deinit_global_sort_buf();
}

TEST(BatchSort, DeepRecursionIsRefusedNotACrash) {
  // 3000 keys over one column of equal values: every level recurses, and
  // a 64 KiB work-thread limit is passed long before the last key.
  Batch x({{5, 5}});
  std::vector<u16> keys(3000, 0);
  std::vector<i8> orders(3000, 'A');
  std::vector<u32> rows = iota(2);
  u32 out = 0;
  const u32 saved = global_ini_info.work_thrd_stack_limit;
  global_ini_info.work_thrd_stack_limit = 64 * 1024;
  const i32 rc = bdta3_sort(&x.env, x.mem.m(), x.b, 2, rows.data(), 2, 3000, keys.data(), orders.data(), nullptr,
                            nullptr, 0, nullptr, &out, 0);
  global_ini_info.work_thrd_stack_limit = saved;
  EXPECT_EQ(rc, EC_TOO_MANY_NESTED_LEVELS);
  EXPECT_EQ(x.mem.blocks(), 3u);  // every level gave its items back
  // A second sort on the thread measures from its own first level again.
  EXPECT_EQ(bdta3_sort(&x.env, x.mem.m(), x.b, 2, rows.data(), 2, 3, keys.data(), orders.data(), nullptr, nullptr, 0,
                       nullptr, &out, 0),
            0);
}

}  // namespace
