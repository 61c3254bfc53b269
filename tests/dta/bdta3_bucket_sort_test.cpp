// Bucket sorts: the digit of each family's edge values, and every family
// against std::stable_sort under the order its digits define (random,
// equal, skewed, both directions), with the same-flag bitmap marking
// exactly the equal neighbours and the work memory asked of the sort
// buffer first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "qz/time.h"
#include "qz/xdec.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// Each digit is checked through its plain function, so no fixture or sort buffer is needed. The
// expected int32 digits fit the top byte with its sign bit flipped, plus one: -1 gives 0x7F + 1 =
// 128 and 0 gives 0x80 + 1 = 129. INT32_MIN would be 1 by that rule but has bucket 0 to itself.
TEST(BucketDigits, EdgeValues) {
  EXPECT_EQ(sort_get_bucket_seq_int32_first(-1), 128u);
  EXPECT_EQ(sort_get_bucket_seq_int32_first(0), 129u);
  EXPECT_EQ(sort_get_bucket_seq_int32_first(1), 129u);
  EXPECT_EQ(sort_get_bucket_seq_int32_first(INT32_MIN), 0u);
  EXPECT_EQ(sort_get_bucket_seq_int32_first(INT32_MAX), 256u);
  EXPECT_EQ(sort_get_bucket_seq_int64_first(INT64_MIN), 0u);
  // Every byte of -1 is 0xFF, yet the digit expected here is 254, so later digits must not be
  // taken for the raw bytes of the value.
  EXPECT_EQ(sort_get_bucket_seq_int32(-1, 3), 254u);
  const float nz = -0.0f, pz = 0.0f;
  EXPECT_EQ(sort_get_bucket_seq_float_first(&nz), 127u);
  EXPECT_EQ(sort_get_bucket_seq_float_first(&pz), 128u);
  // Inverting the bits, as for other negative numbers, would put a negative NaN in the lowest
  // bucket. The digit has to test for NaN first to reach 255.
  const float nnan = -std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(sort_get_bucket_seq_float_first(&nnan), 255u);
  const double dnz = -0.0;
  EXPECT_EQ(sort_get_bucket_seq_double_first(&dnz), 127u);
  u16 r = 0;
  sort_get_bucket_range_date(0, &r);
  EXPECT_EQ(r, 58);
  sort_get_bucket_range_datetime(2, &r);
  EXPECT_EQ(r, 12);
  qztime t{};
  // The year digits fit the year's high byte counted from that of -4712: -4712 >> 8 is -19 and
  // becomes 0, while 9999 >> 8 is 39 and becomes 39 + 19 = 58, the range reported above.
  t.year = -4712;
  EXPECT_EQ(sort_get_bucket_seq_date_first(&t), 0u);
  t.year = 9999;
  EXPECT_EQ(sort_get_bucket_seq_date_first(&t), 58u);
  t.year = -30000;  // below the table: clamped to bucket 0, never below it
  EXPECT_EQ(sort_get_bucket_seq_date_first(&t), 0u);
  t.year = 32000;
  EXPECT_EQ(sort_get_bucket_seq_date_first(&t), 144u);
}

// Sorts `cells` (element size w) of type `type` with the bucket sort and
// checks the rows against a stable sort under `less`, and the bitmap
// against `equal`.
template <typename T, typename Less, typename Eq>
void check(u16 type, const std::vector<T>& cells, i8 order, Less less, Eq equal) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const u32 n = static_cast<u32>(cells.size());
  std::vector<bdta3_sort_item> items(n);
  // Row numbers start at 1000 so that a sort returning positions instead of the items' row numbers
  // fails the comparison.
  for (u32 i = 0; i < n; ++i) items[i] = bdta3_sort_item{&cells[i], 1000 + i, 1, {0, 0, 0}};
  u16 types[1] = {type};
  bdta3_col col{};
  bdta3 batch{0, 1, n, types, &col};
  const u16 keys[1] = {0};
  bdta3_sort_args args{};
  // The last argument is 2 although only one key column exists: with it the sort leaves a
  // same-flag bitmap, while the single-row test passes 1 and expects none. Only key 0 may be
  // sorted with these arguments.
  bdta3_sort_args_init(&args, &batch, keys, nullptr, nullptr, &order, 0, 2);
  std::vector<u32> out(n, 0xDEAD);
  ASSERT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, n, items.data(), 0, out.data(), 0), 0);
  std::vector<u32> want(n);
  for (u32 i = 0; i < n; ++i) want[i] = i;
  const bool desc = order == 'D';
  // Descending order swaps the operands instead of reversing the result, so equal keys stay in
  // input order in both directions. The exact row comparison below therefore demands a stable
  // bucket sort.
  std::stable_sort(want.begin(), want.end(),
                   [&](u32 a, u32 b) { return desc ? less(cells[b], cells[a]) : less(cells[a], cells[b]); });
  for (u32 i = 0; i < n; ++i) ASSERT_EQ(out[i], 1000 + want[i]) << i;
  if (type == 13) {
    EXPECT_EQ(args.same, nullptr);  // BOOLEAN sorts as an integer without a bitmap
  } else if (n > 1) {
    ASSERT_NE(args.same, nullptr);
    for (u32 i = 1; i < n; ++i) {
      // Bit i tells whether sorted row i equals sorted row i - 1; row 10, for example, is bit 2 of
      // byte 1. Bit 0 has no earlier neighbour and is not checked.
      const bool bit = ((args.same[i >> 3] >> (i & 7)) & 1) != 0;
      ASSERT_EQ(bit, equal(cells[want[i]], cells[want[i - 1]])) << i;
    }
    // The bitmap outlives the sort and belongs to the caller, so it has to be freed before the
    // block count can be zero.
    mem.m()->free(&env, mem.m()->ctx, args.same);
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

// check() sets up no sort buffer of its own, so the tests that call it run under this fixture,
// which gives each one a fresh global buffer.
class BucketSort : public ::testing::Test {
 protected:
  void SetUp() override { sort_init_global_sort_buf(1024); }
  void TearDown() override { sort_deinit_global_sort_buf(); }
};

TEST_F(BucketSort, IntegersRandomEqualAndSkewed) {
  std::mt19937 rng(7);
  for (i8 order : {'A', 'D'}) {
    std::vector<i32> r(3000);
    for (auto& v : r) v = static_cast<i32>(rng());
    r[5] = INT32_MIN;
    r[6] = -1;
    // A planted duplicate guarantees at least one equal pair, so the bitmap is tested for a set
    // bit even among random keys.
    r[7] = 0;
    r[8] = r[9];
    check<i32>(7, r, order, std::less<i32>(), std::equal_to<i32>());
    // With 700 equal keys the output must be the input order and each bit from 1 on must be set.
    check<i32>(5, std::vector<i32>(700, 42), order, std::less<i32>(), std::equal_to<i32>());
    std::vector<i32> skew(2000);
    // About nine rows in ten hold 3 and the rest fall in 0 to 4, which loads one bucket far more
    // than its neighbours.
    for (auto& v : skew) v = rng() % 10 == 0 ? static_cast<i32>(rng() % 5) : 3;
    check<i32>(13, skew, order, std::less<i32>(), std::equal_to<i32>());
    std::vector<i64> big(2000);
    // Shifting by 0 to 39 bits leaves between 64 and 25 significant bits, so the keys first differ
    // at varying bytes.
    for (auto& v : big) v = static_cast<i64>((static_cast<u64>(rng()) << 32) | rng()) >> (rng() % 40);
    big[0] = INT64_MIN;
    check<i64>(8, big, order, std::less<i64>(), std::equal_to<i64>());
  }
}

// Short keys on both sides of the cut between the two kernels (buckets
// split from the top differing byte down for up to 65536 rows, whole-array
// passes above): random keys, keys sharing their high bytes with many
// duplicates (the deeper buckets and the insertion sorts), and small
// values of both signs.
TEST_F(BucketSort, ShortKeysOnBothSidesOfTheKernelCut) {
  std::mt19937_64 rng(13);
  for (u32 n : {40u, 5000u, 70000u}) {
    for (i8 order : {'A', 'D'}) {
      std::vector<i64> random(n), shared(n), small(n);
      for (u32 i = 0; i < n; ++i) {
        random[i] = static_cast<i64>(rng());
        // The random part fills bits 12 to 23 and bits 0 to 1 only, since 2999 is below 4096. That
        // allows at most 9000 distinct keys, so 70000 rows must contain duplicates.
        shared[i] = static_cast<i64>(0x5A5A5A5A00000000ull | ((rng() % 3000) << 12) | (rng() % 3));
        small[i] = static_cast<i64>(rng() % 201) - 100;
      }
      for (const auto* v : {&random, &shared, &small}) {
        check<i64>(8, *v, order, std::less<i64>(), std::equal_to<i64>());
      }
      std::vector<i32> ints(n);
      // The keys run from -n/4 to n/4, so 40 rows draw from the 21 values -10 to 10 and some must
      // repeat.
      for (auto& x : ints) x = static_cast<i32>(rng() % (n / 2 + 1)) - static_cast<i32>(n / 4);
      check<i32>(7, ints, order, std::less<i32>(), std::equal_to<i32>());
    }
  }
}

// The floating order of the digits: -inf first, -0.0 below 0.0, NaNs of
// either sign last (ordered among themselves by their bits).
template <typename F, typename U>
U float_rank(F v) {
  // The rank is an unsigned number whose order is the wanted one. For float, -0.0 (0x80000000)
  // inverts to 0x7FFFFFFF and 0.0 becomes 0x80000000, next to each other but distinct. Inverting
  // also makes larger negative magnitudes rank lower.
  U b;
  std::memcpy(&b, &v, sizeof b);
  const U sign = U{1} << (sizeof(U) * 8 - 1);
  const U low = static_cast<U>(~U{0}) >> 8;
  // A NaN keeps its lower bytes but loses its sign, so NaNs differing only in sign rank as equal.
  if (std::isnan(v)) return static_cast<U>(~low) | (b & low);  // the top bucket, then the raw bytes
  return (b & sign) != 0 ? static_cast<U>(~b) : static_cast<U>(b | sign);
}

TEST_F(BucketSort, RealsKeepSignedZerosApartAndNaNsLast) {
  std::mt19937 rng(9);
  for (i8 order : {'A', 'D'}) {
    std::vector<float> f = {-0.0f, 0.0f, -std::numeric_limits<float>::infinity(), 1.5f, -1.5f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f,
                            -0.0f, 2.25f};
    // The exponent is computed unsigned and wraps below zero; converting it to int gives the range
    // -10 to 9.
    for (int i = 0; i < 500; ++i) f.push_back(std::ldexp(static_cast<float>(rng() % 2000) - 1000.0f, rng() % 20 - 10));
    // Plain float comparison would call -0.0 and 0.0 equal and a NaN unequal to itself, so both
    // order and equality go through the rank.
    auto fr = [](float v) { return float_rank<float, u32>(v); };
    check<float>(10, f, order, [&](float a, float b) { return fr(a) < fr(b); },
                 [&](float a, float b) { return fr(a) == fr(b); });
    std::vector<double> d = {-0.0, 0.0, -std::numeric_limits<double>::infinity(), 1e300, -1e-300,
                             std::numeric_limits<double>::quiet_NaN(), 0.0};
    for (int i = 0; i < 500; ++i) d.push_back(std::ldexp(static_cast<double>(rng() % 2000) - 1000.0, rng() % 60 - 30));
    auto dr = [](double v) { return float_rank<double, u64>(v); };
    check<double>(11, d, order, [&](double a, double b) { return dr(a) < dr(b); },
                  [&](double a, double b) { return dr(a) == dr(b); });
  }
}

TEST_F(BucketSort, DecimalsByStoredForm) {
  // The first and last texts are the same, so row 0 must come before row 9 in both directions and
  // their keys must count as equal.
  const char* texts[] = {"1.5", "1.50", "-1", "-1.5", "0", "12345678901234.5678", "-0.0001", "7", "-12.25", "1.5"};
  std::vector<xdec> v;
  for (const char* t : texts) {
    xdec x{};
    ASSERT_EQ(xdec_from_char(&x, t, static_cast<i32>(std::strlen(t))), 0) << t;
    v.push_back(x);
  }
  auto less = [](const xdec& a, const xdec& b) { return xdec_cmp(&a, &b) < 0; };
  auto eq = [](const xdec& a, const xdec& b) { return xdec_cmp(&a, &b) == 0; };
  for (i8 order : {'A', 'D'}) check<xdec>(9, v, order, less, eq);
}

TEST_F(BucketSort, TimestampsIgnoreTheZone) {
  std::mt19937 rng(3);
  std::vector<qztime> t(400);
  for (auto& x : t) {
    x = qztime{};
    // The varying key fields allow only 3 * 2 * 2 * 2 * 2 = 48 combinations for 400 rows, so many
    // rows are equal except for their zone.
    x.year = static_cast<i16>(1990 + rng() % 3);
    x.month = static_cast<u8>(1 + rng() % 2);
    x.day = static_cast<u8>(1 + rng() % 2);
    x.second = static_cast<u8>(rng() % 2);
    x.frac_lo[0] = static_cast<u8>(rng() % 2);
    x.tz = static_cast<i16>(rng() % 600);
  }
  auto key = [](const qztime& x) {
    // Fields run from most to least significant, with the fraction's bytes from the high part down
    // to frac_lo[0]. The zone is left out, so rows differing only there must keep input order and
    // be flagged as equal.
    return std::make_tuple(x.year, x.month, x.day, x.hour, x.minute, x.second, x.frac_hi, x.frac_lo[2],
                           x.frac_lo[1], x.frac_lo[0]);
  };
  for (i8 order : {'A', 'D'}) {
    check<qztime>(16, t, order, [&](const qztime& a, const qztime& b) { return key(a) < key(b); },
                  [&](const qztime& a, const qztime& b) { return key(a) == key(b); });
  }
}

TEST_F(BucketSort, SingleRowRefusalAndOtherTypes) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  i32 v[2] = {2, 1};
  bdta3_sort_item items[2] = {{&v[0], 5, 1, {0, 0, 0}}, {&v[1], 6, 1, {0, 0, 0}}};
  u16 types[1] = {7};
  bdta3_col col{};
  bdta3 batch{0, 1, 2, types, &col};
  const u16 keys[1] = {0};
  const i8 order = 'A';
  bdta3_sort_args args{};
  bdta3_sort_args_init(&args, &batch, keys, nullptr, nullptr, &order, 0, 1);
  u32 out[2] = {0, 0};
  ASSERT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, 1, items, 0, out, 0), 0);
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(mem.blocks(), 0u);
  ASSERT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, 2, items, 0, out, 0), 0);
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(args.same, nullptr);  // one key, mode 0: no bitmap
  sort_deinit_global_sort_buf();
  sort_init_global_sort_buf(0);  // nothing may be asked
  std::vector<i32> many(200000, 1);
  std::vector<bdta3_sort_item> it(many.size());
  for (size_t i = 0; i < many.size(); ++i) it[i] = bdta3_sort_item{&many[i], static_cast<u32>(i), 1, {0, 0, 0}};
  std::vector<u32> rows(many.size(), 7);
  EXPECT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, static_cast<u32>(many.size()), it.data(), 1, rows.data(), 0),
            EC_OUT_OF_MEMORY);
  // The refusal must come before any row number is written: the first slot still holds its fill
  // value.
  EXPECT_EQ(rows[0], 7u);
  sort_deinit_global_sort_buf();
  // A working buffer is put back so that the next failure comes from the memory object, and so
  // that TearDown has one to release.
  sort_init_global_sort_buf(1024);
  mem.fail_after = 0;
  EXPECT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, 2, items, 1, out, 0), EC_OUT_OF_MEMORY);
  EXPECT_EQ(args.same, nullptr);
  // Lifting the refusal matters here: an unsupported type returns the same code as a failed
  // allocation, so the next check would otherwise prove nothing.
  mem.fail_after = -1;
  types[0] = 12;  // BLOB has no bucket sort
  EXPECT_EQ(bdta3_bucket_sort_col(&env, mem.m(), &args, 2, items, 0, out, 0), EC_OUT_OF_MEMORY);
  EXPECT_EQ(bdta3_sort_need_bucket(&env, &batch, keys, 2, 0), 0);
  types[0] = 13;
  // This answer is advice, not ability: type 13 gets 0 here, yet check() sorts such a column
  // through the bucket sort.
  EXPECT_EQ(bdta3_sort_need_bucket(&env, &batch, keys, 2, 0), 0);
  types[0] = 16;
  EXPECT_EQ(bdta3_sort_need_bucket(&env, &batch, keys, 2, 0), 1);
  types[0] = 2;
  EXPECT_EQ(bdta3_sort_need_bucket(&env, &batch, keys, 2, 0), 1);
}

}  // namespace
