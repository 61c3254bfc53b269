// Single-column sort kernels: counting sorts against std::stable_sort, the
// heap sorts against std::sort's key sequence, the kernel choice and the
// partial heap sort with ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/sort.h"

namespace {

// A memory object over malloc that counts its allocations.
struct CountingMem {
  rt_memobj mo{};
  int allocs = 0;
  int frees = 0;
  // Attempts are counted from 0, so the default of -1 matches no attempt and every request goes on
  // to malloc.
  int fail_at = -1;  // the allocation (0-based) that fails
  CountingMem() {
    mo.alloc = [](qzenv*, void* ctx, uint64_t size, const char*, int32_t) -> void* {
      auto* self = static_cast<CountingMem*>(ctx);
      // The counter moves on before the comparison takes effect, so a refused attempt is counted
      // in allocs as well. With fail_at = 1 the second request returns null and allocs ends at 2,
      // with one real block to free.
      if (self->allocs++ == self->fail_at) return nullptr;
      return std::malloc(size);
    };
    mo.free = [](qzenv*, void* ctx, void* p) -> int32_t {
      static_cast<CountingMem*>(ctx)->frees++;
      std::free(p);
      return 0;
    };
    // The lambdas capture nothing, so this pointer is their only way to the counters. A copied
    // CountingMem would still report to the object it was copied from, so pass its mo by address
    // and keep the object in place.
    mo.ctx = this;
  }
};

class SortColTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_opt_ = ini_get_value2(nullptr, INI_SORT_OPT_SIZE);
    // The setting multiplies 262,144 counters, so 16 admits a range of 4,194,304 values. Tests
    // that need another limit set it themselves, and TearDown puts the earlier value back for
    // whatever runs next.
    ini_set_value(INI_SORT_OPT_SIZE, 16);
    sort_init_global_sort_buf(1024);
  }
  void TearDown() override {
    ini_set_value(INI_SORT_OPT_SIZE, old_opt_);
    sort_deinit_global_sort_buf();
  }
  // The items hold pointers into v instead of copies of the keys. The vector must therefore
  // outlive the items and must not reallocate while they are in use. The row is the starting
  // index, which later shows where each item came from.
  template <typename T>
  static std::vector<bdta3_sort_item> items_of(const std::vector<T>& v) {
    std::vector<bdta3_sort_item> it(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      it[i].key = &v[i];
      it[i].row = static_cast<u32>(i);
    }
    return it;
  }
  // Reads the keys back through the item pointers in their present order. T must be the element
  // type the items were built over, because the cast is unchecked.
  template <typename T>
  static std::vector<T> keys_of(const std::vector<bdta3_sort_item>& it) {
    std::vector<T> k;
    for (const auto& x : it) k.push_back(*static_cast<const T*>(x.key));
    return k;
  }
  i32 old_opt_ = 0;
};

// Only shapes 0 and 2 draw from the generator and stay inside lo..hi. Shape 1 ignores both bounds,
// and shape 3 ignores hi: with n = 1000 and lo = -3000 it runs from -2000 down to -2999.
std::vector<i64> make_keys(int shape, u32 n, std::mt19937_64& rng, i64 lo, i64 hi) {
  std::uniform_int_distribution<i64> d(lo, hi);
  std::vector<i64> v(n);
  for (u32 i = 0; i < n; ++i) {
    switch (shape) {
      case 0: v[i] = d(rng); break;                                 // random
      case 1: v[i] = 7; break;                                      // equal
      // Nine rows in ten take lo, lo + 1 or lo + 2, which gives long runs of ties for the
      // stability check.
      case 2: v[i] = (i % 10 == 0) ? d(rng) : lo + (i % 3); break;  // skewed
      default: v[i] = static_cast<i64>(n - i) + lo; break;           // reversed
    }
  }
  return v;
}

TEST_F(SortColTest, CountingSortIsStableBothWaysForIntAndBigint) {
  std::mt19937_64 rng(40);
  for (u16 type : {u16{7}, u16{8}}) {
    for (int shape = 0; shape < 4; ++shape) {
      // The counting sort takes 'A', 'a' and 'L' as ascending and anything else here as
      // descending. The heap sorts read some of the same letters the other way, so the sets in
      // these tests are not interchangeable.
      for (char order : {'A', 'a', 'L', 'D', 'X'}) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " shape " << shape << " order " << order);
        const u32 n = 1000;
        const std::vector<i64> src = make_keys(shape, n, rng, -3000, 3000);
        // The keys fit in 32 bits, so narrowing loses nothing and the expected order can be
        // computed from src for both types.
        std::vector<i32> v32(src.begin(), src.end());
        std::vector<bdta3_sort_item> it = type == 8 ? items_of(src) : items_of(v32);
        CountingMem mem;
        ASSERT_EQ(bdta3_count_sort_col_int(nullptr, &mem.mo, type, n, it.data(), static_cast<i8>(order)), 1);
        const bool asc = order == 'A' || order == 'a' || order == 'L';
        std::vector<u32> want(n);
        for (u32 i = 0; i < n; ++i) want[i] = i;
        // Row numbers are compared and not keys, since equal keys would hide a swap. Descending
        // order uses > instead of reversing an ascending result, so ties keep their input order
        // both ways.
        std::stable_sort(want.begin(), want.end(),
                         [&](u32 a, u32 b) { return asc ? src[a] < src[b] : src[a] > src[b]; });
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(it[i].row, want[i]) << i;
        EXPECT_EQ(mem.allocs, shape == 1 ? 0 : 2);  // all equal: nothing allocated
        EXPECT_EQ(mem.frees, mem.allocs);
      }
    }
  }
}

TEST_F(SortColTest, CountingSortRefusesWhatItCannotRunAndLeavesItemsUntouched) {
  CountingMem mem;
  // BIGINT span overflowing signed 64 bits.
  std::vector<i64> big = {5, std::numeric_limits<i64>::min(), 9, 1};
  // The span is 9 minus the smallest 64-bit value, which is 9 + 2^63 and does not fit in a signed
  // 64-bit integer.
  auto it = items_of(big);
  EXPECT_EQ(bdta3_count_sort_col_int(nullptr, &mem.mo, 8, 4, it.data(), 'A'), 0);
  const i64 lo = std::numeric_limits<i64>::min();
  const i64 hi = 9;
  std::vector<bdta3_sort_item> work(4);
  // A single counter is enough here because the call must refuse the range before it counts
  // anything. This variant takes the bounds and the work space from its caller.
  u32 counter = 0;
  EXPECT_EQ(bdta3_count_sort_col_int_with_space(nullptr, &mem.mo, 8, 4, it.data(), 'A', work.data(), &counter, &lo,
                                                &hi),
            0);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(it[i].row, i);
  // Range one past SORT_OPT_SIZE x 262,144 counters.
  ini_set_value(INI_SORT_OPT_SIZE, 1);
  // Keys 0 to 262144 cover 262,145 values, one more than the limit of 1 x 262,144.
  std::vector<i32> wide = {0, 262144, 5};
  it = items_of(wide);
  EXPECT_EQ(bdta3_count_sort_col_int(nullptr, &mem.mo, 7, 3, it.data(), 'A'), 0);
  // The items point into wide, so this assignment changes the key they see. They can be sorted
  // without rebuilding because the refused call left them in place.
  wide[1] = 262143;  // exactly the limit
  EXPECT_EQ(bdta3_count_sort_col_int(nullptr, &mem.mo, 7, 3, it.data(), 'A'), 1);
  EXPECT_EQ(keys_of<i32>(it), (std::vector<i32>{0, 5, 262143}));
  // No room in the sort buffer; a failed second allocation frees the first.
  ini_set_value(INI_SORT_OPT_SIZE, 1024);
  std::vector<i32> v = {3, 1, 2};
  it = items_of(v);
  sort_update_global_sort_buf(0);
  // The range of 1,048,577 values is far below the limit of 1024 x 262,144, so the setting cannot
  // be the reason for this refusal. Only the emptied sort buffer can.
  wide = {0, 1 << 20, 1};
  auto wit = items_of(wide);
  EXPECT_EQ(bdta3_count_sort_col_int(nullptr, &mem.mo, 7, 3, wit.data(), 'A'), 0);  // 4 MiB asked
  // With the room restored, the next refusal can come only from the failing allocation.
  sort_update_global_sort_buf(1024);
  CountingMem failing;
  failing.fail_at = 1;
  EXPECT_EQ(bdta3_count_sort_col_int(nullptr, &failing.mo, 7, 3, it.data(), 'A'), 0);
  EXPECT_EQ(failing.allocs, 2);
  EXPECT_EQ(failing.frees, 1);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(it[i].row, i);
}

TEST_F(SortColTest, KernelChoiceByRowCountSettingAndType) {
  std::mt19937_64 rng(7);
  // The cases come in contrasts: 99 rows against 100, setting 0 against 16, and setting 1 with
  // keys too far apart. Type 8 has 64-bit keys, and the other types are given 32-bit ones.
  struct Case {
    u32 n;
    i32 opt;
    u16 type;
    bool counting;
  } cases[] = {{99, 16, 7, false}, {100, 16, 7, true}, {100, 0, 7, false},  {100, 16, 5, true},
               {100, 16, 9, false}, {100, 16, 8, true}, {100, 1, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " opt " << c.opt << " type " << c.type);
    ini_set_value(INI_SORT_OPT_SIZE, c.opt);
    // opt 1 allows 262,144 values: the keys span more.
    const i64 span = c.opt == 1 ? 1000000 : 500;
    std::vector<i64> src = make_keys(0, c.n, rng, -span, span);
    std::vector<i32> v32(src.begin(), src.end());
    const bool big = c.type == 8;
    auto it = big ? items_of(src) : items_of(v32);
    // Allocation is the sign of the counting kernel, since the heap sort is called without a
    // memory object. The keys must differ for this to work, because the counting sort allocates
    // nothing when all are equal.
    CountingMem mem;
    // The items are not rebuilt between orders, so the descending pass starts from ascending
    // input. The allocation count covers both passes.
    for (char order : {'A', 'D'}) {
      bdta3_sort_col(nullptr, &mem.mo, c.type, c.n, it.data(), nullptr,
                     big ? sort2_cmp_simple_int64 : sort2_cmp_simple_int, static_cast<i8>(order), 0);
      std::vector<i64> got;
      for (auto& x : it) got.push_back(big ? *static_cast<const i64*>(x.key) : *static_cast<const i32*>(x.key));
      std::vector<i64> want = src;
      if (order == 'A')
        std::sort(want.begin(), want.end());
      else
        std::sort(want.begin(), want.end(), std::greater<>());
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(mem.allocs > 0, c.counting);
  }
  bdta3_sort_col(nullptr, nullptr, 7, 0, nullptr, nullptr, sort2_cmp_simple_int, 'A', 0);  // n = 0: nothing read
}

TEST_F(SortColTest, HeapSortGivesStdSortKeySequenceAndReadsItsOrderCharacters) {
  std::mt19937_64 rng(3);
  for (int shape = 0; shape < 4; ++shape) {
    for (u32 n : {1u, 2u, 3u, 17u, 1000u}) {
      std::vector<i64> src = make_keys(shape, n, rng, -50, 50);
      // For the heap sort 'D', 'd' and 'l' are descending, while 'a' and even 'X' are ascending.
      for (char order : {'A', 'D', 'd', 'l', 'a', 'X'}) {
        auto it = items_of(src);
        bdta3_heap_sort_col(nullptr, n, it.data(), nullptr, sort2_cmp_simple_int64, static_cast<i8>(order), 0);
        std::vector<i64> want = src;
        if (order == 'D' || order == 'd' || order == 'l')
          std::sort(want.begin(), want.end(), std::greater<>());
        else
          std::sort(want.begin(), want.end());
        // Only the key sequence is compared, because a heap sort may return equal keys in another
        // row order.
        ASSERT_EQ(keys_of<i64>(it), want) << "shape " << shape << " n " << n << " order " << order;
        std::vector<bool> seen(n);  // rows move with their keys
        for (auto& x : it) {
          ASSERT_EQ(*static_cast<const i64*>(x.key), src[x.row]);
          seen[x.row] = true;
        }
        // A full count proves that the rows are a permutation. A sort that duplicated one item and
        // lost another with an equal key would pass the key comparison but leave a gap here.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(n));
      }
    }
  }
}

TEST_F(SortColTest, RealAndDoubleCountingSortsOrderBothSigns) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  for (int kind = 0; kind < 2; ++kind) {
    for (char order : {'A', 'D'}) {
      for (u32 n : {2u, 3u, 50u, 2000u}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " order " << order << " n " << n);
        std::vector<double> dv(n);
        // Every seventh value is rounded down to a whole number from -10 to 9, so larger inputs
        // contain ties as well as widely spread values.
        for (u32 i = 0; i < n; ++i) dv[i] = (i % 7 == 0) ? std::floor(d(rng) / 1e5) : d(rng);
        // The special values go up to index 3, so the inputs of two and three rows keep their
        // random content.
        if (n > 3) {
          dv[1] = -0.0;
          dv[2] = 0.0;
          dv[3] = -std::numeric_limits<double>::infinity();
        }
        std::vector<float> fv(dv.begin(), dv.end());
        auto it = kind == 0 ? items_of(fv) : items_of(dv);
        CountingMem mem;
        const i32 rc = kind == 0 ? bdta3_count_sort_col_float(nullptr, &mem.mo, 10, n, it.data(), order)
                                 : bdta3_count_sort_col_double(nullptr, &mem.mo, 11, n, it.data(), order);
        ASSERT_EQ(rc, 1);
        EXPECT_EQ(mem.frees, mem.allocs);
        std::vector<double> got;
        for (auto& x : it)
          got.push_back(kind == 0 ? *static_cast<const float*>(x.key) : *static_cast<const double*>(x.key));
        // Expected values for REAL come from fv, after rounding to float. Widening a float back to
        // double is exact, so the comparison needs no tolerance.
        std::vector<double> want = kind == 0 ? std::vector<double>(fv.begin(), fv.end()) : dv;
        if (order == 'A')
          std::sort(want.begin(), want.end());
        else
          std::sort(want.begin(), want.end(), std::greater<>());
        EXPECT_EQ(got, want);  // -0.0 == 0.0: the zeros sit together in either order
      }
    }
  }
  // SORT_OPT_SIZE 0: the first pass with two different digits gives up.
  ini_set_value(INI_SORT_OPT_SIZE, 0);
  std::vector<double> dv = {3.5, -1.25, 2.0, -7.0};
  auto it = items_of(dv);
  CountingMem mem;
  // Unlike the integer sort, a result of 0 here does not promise untouched items. A caller that
  // falls back to another kernel must accept them in a changed order.
  EXPECT_EQ(bdta3_count_sort_col_double(nullptr, &mem.mo, 11, 4, it.data(), 'A'), 0);
  EXPECT_EQ(mem.frees, mem.allocs);
  // After 0 the items are only sign-partitioned: negatives first.
  EXPECT_LT(*static_cast<const double*>(it[0].key), 0);
  EXPECT_LT(*static_cast<const double*>(it[1].key), 0);
}

// A NaN of either sign bit comes after every number in the comparators'
// order (sort2_cmp_simple_float / _double): last ascending, first
// descending.  A counting sort that answers "sorted" leaves the rows so.
TEST_F(SortColTest, RealAndDoubleCountingSortsPutNaNsAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double neg_nan = std::copysign(nan, -1.0);
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs put a NaN in either slot beside positive, negative, zero and infinite values. The
  // longer cases mix both NaN signs with numbers on both sides of zero.
  std::vector<std::vector<double>> cases = {
      {nan, 1.5},  {1.5, nan},         {nan, -2.0},      {-2.0, nan},          {neg_nan, 3.0},
      {nan, 0.0},  {-0.0, neg_nan},    {nan, inf},       {-inf, nan},          {nan, -1.0, 2.0},
      {nan, nan},  {neg_nan, -1.0, nan}, {3.0, nan, neg_nan, -4.0, 0.0, -inf, inf}};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  std::vector<double> many(300);
  // Rows 0, 7, 14 and so on hold NaNs of alternating sign, 43 of the 300, so both kinds must be
  // moved past the numbers.
  for (size_t i = 0; i < many.size(); ++i) many[i] = i % 7 == 0 ? (i % 2 == 0 ? nan : neg_nan) : d(rng);
  cases.push_back(many);
  // The first argument only selects the key type and its value is not used. One body thus checks
  // both widths, each with its own comparator.
  auto check = [&](auto zero, auto sort, sort2_cmp_fn cmp) {
    using F = decltype(zero);
    for (const std::vector<double>& c : cases) {
      for (char order : {'A', 'D'}) {
        SCOPED_TRACE(::testing::Message() << sizeof(F) << "-byte keys, " << c.size() << " rows, order " << order);
        std::vector<F> v(c.begin(), c.end());
        auto it = items_of(v);
        CountingMem mem;
        ASSERT_EQ(sort(nullptr, &mem.mo, 0, static_cast<u32>(v.size()), it.data(), static_cast<i8>(order)), 1);
        std::vector<bool> seen(v.size());
        for (size_t i = 0; i < it.size(); ++i) {
          seen[it[i].row] = true;
          if (i == 0) continue;
          // NaN is unequal to itself, so comparing with a sorted copy would fail even on a correct
          // result. Each neighbouring pair is put to the comparator instead, which defines where
          // NaNs belong.
          const i32 r = cmp(nullptr, it[i - 1].key, it[i].key, 0);
          EXPECT_TRUE(order == 'A' ? r <= 0 : r >= 0)
              << "rows " << i - 1 << " and " << i << ": " << *static_cast<const F*>(it[i - 1].key) << ", "
              << *static_cast<const F*>(it[i].key);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(v.size()));
      }
    }
  };
  check(0.0f, bdta3_count_sort_col_float, sort2_cmp_simple_float);
  check(0.0, bdta3_count_sort_col_double, sort2_cmp_simple_double);
}

TEST_F(SortColTest, PartialHeapSortTakesFirstRowsWithTies) {
  struct Case {
    std::vector<i32> v;
    u32 k;
    char order;
    // The count may exceed k, because rows equal to the k-th are taken too. In the first case k =
    // 2 ends on a 1 and the third 1 joins it, giving 3. With k = 4 the last key is 2 and the next
    // is 3, so it stays 4. A k beyond the row count yields all rows.
    u32 taken;
    std::vector<i32> first;  // items[n-1], items[n-2], ...
  } cases[] = {
      {{5, 1, 3, 1, 2, 1}, 2, 'A', 3, {1, 1, 1}},
      {{5, 1, 3, 1, 2, 1}, 4, 'A', 4, {1, 1, 1, 2}},
      {{4, 1, 3, 2}, 2, 'A', 2, {1, 2}},
      {{4, 1, 3, 2}, 2, 'D', 2, {4, 3}},
      {{4, 4, 3, 4}, 1, 'a', 3, {4, 4, 4}},  // only 'A' is ascending
      {{4, 1, 3, 2}, 9, 'A', 4, {1, 2, 3, 4}},
      {{2, 2, 2}, 1, 'A', 3, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    const u32 n = static_cast<u32>(c.v.size());
    auto it = items_of(c.v);
    // A value no case expects, so a call that fails to write the count is noticed.
    u32 taken = 12345;
    bdta3_heap_part_sort_col(nullptr, n, c.k, it.data(), nullptr, sort2_cmp_simple_int, static_cast<i8>(c.order),
                             &taken);
    ASSERT_EQ(taken, c.taken) << "k " << c.k << " order " << c.order;
    std::vector<i32> got;
    // The chosen rows gather at the end of the array, with the first in order in the last slot, so
    // they are read backwards.
    for (u32 t = 0; t < taken; ++t) got.push_back(*static_cast<const i32*>(it[n - 1 - t].key));
    EXPECT_EQ(got, c.first);
  }
  u32 taken = 77;
  bdta3_heap_part_sort_col(nullptr, 0, 1, nullptr, nullptr, sort2_cmp_simple_int, 'A', &taken);
  EXPECT_EQ(taken, 77u);  // n = 0 writes nothing
}

}  // namespace
