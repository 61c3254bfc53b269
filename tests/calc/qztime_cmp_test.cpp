// Comparison and hash folds: plain field order, the instant order of the
// zone forms on random pairs (checked against the UTC instants), equal
// instants folding alike, and the exact fold values hosts partition by.
#include <gtest/gtest.h>

#include <random>

#include "qztime_test_util.h"

namespace {

// The local time at zone tz of a UTC value (mode 3 calendar).
qztime at_zone(const qztime& utc, i16 tz) {
  calc_guard g(3);
  qztime v;
  EXPECT_EQ(0, qztime_add_by_fmt(nullptr, &utc, 5, tz, &v));
  v.tz = tz;
  return v;
}

i64 utc_key(const qztime& v) {  // seconds on the mode-3 scale
  return (static_cast<i64>(qztime_calc_n_days_from_zero(3, v.year, v.month, v.day)) * 86400) + v.hour * 3600 +
         v.minute * 60 + v.second;
}

i32 sign(i64 x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

TEST(QztimeCmp, PlainOrder) {
  const qztime a = mk(2024, 1, 1, 12, 0, 0, 500000000, 60), b = mk(2024, 1, 1, 12, 0, 0, 250000000, 0);
  EXPECT_EQ(1, qztime_cmp(&a, &b));
  EXPECT_EQ(-1, qztime_cmp(&b, &a));
  qztime c = a;
  c.tz = -300;
  EXPECT_EQ(0, qztime_cmp(&a, &c));
  const qztime n1 = mk(-5, 1, 1), n2 = mk(-4, 1, 1);
  EXPECT_EQ(-1, qztime_cmp(&n1, &n2));
  EXPECT_EQ(-1, qztime_date_cmp(&n1, &n2));
  EXPECT_EQ(1, qztime_time_cmp(&a, &b));
  const qztime x = mk(2024, 1, 31, 10), y = mk(2024, 2, 1, 9);
  EXPECT_EQ(-1, qztime_compare(&x, &y, 3));
  EXPECT_EQ(1, qztime_compare(&x, &y, 2));
  EXPECT_EQ(0, qztime_compare(&x, &y, 1));
  EXPECT_EQ(0, qztime_compare(&x, &x, 7));
}

TEST(QztimeCmp, NamedZoneCases) {
  const qztime a = mk(2024, 1, 1, 8, 0, 0, 0, 480), b = mk(2024, 1, 1, 0, 0, 0, 0, 0), c = mk(2024, 1, 1, 8);
  EXPECT_EQ(0, qztime_datetime_tz_cmp(&a, &b, 2));
  EXPECT_EQ(0, qztime_datetime_tz_cmp(&c, &b, 2));
  EXPECT_EQ(739264u, qztime_datetime_tz_get_hash_fold(&b, 2));
  EXPECT_EQ(739263u, qztime_datetime_tz_get_hash_fold_fnv1a(&b, 2));
  EXPECT_EQ(739264u, qztime_datetime_tz_get_hash_fold(&a, 2));
  EXPECT_EQ(739263u, qztime_datetime_tz_get_hash_fold_fnv1a(&a, 2));
  EXPECT_EQ(739264u, qztime_datetime_tz_get_hash_fold(&c, 2));
  const qztime d = mk(2024, 1, 1, 23, 30, 0, 0, 0), e = mk(2024, 1, 2, 0, 10, 0, 0, 60);
  EXPECT_EQ(1, qztime_datetime_tz_cmp(&d, &e, 2));
  EXPECT_EQ(-1, qztime_datetime_tz_cmp(&e, &d, -1));
  const qztime t1 = mk(1900, 1, 1, 1, 0, 0, 0, 480), t2 = mk(1900, 1, 1, 17, 0, 0, 0, 0);
  EXPECT_EQ(-1, qztime_time_tz_cmp(&t1, &t2, 480));
  EXPECT_EQ(1020u, qztime_time_tz_get_hash_fold(&t1));
  EXPECT_EQ(1020u, qztime_time_tz_get_hash_fold(&t2));
  EXPECT_EQ(3u * 1020 - 1, qztime_time_tz_get_hash_fold_fnv1a(&t1));
  const qztime none = mk(1900, 1, 1, 2), utc = mk(1900, 1, 1, 0, 30, 0, 0, 0);
  EXPECT_EQ(1, qztime_time_tz_cmp(&none, &utc, 60));           // 02:00+01:00 vs 00:30+00:00
  EXPECT_EQ(-1, qztime_time_tz_cmp(&none, &utc, QZ_TZ_NONE));  // 02:00+08:00
  const qztime one_utc = mk(1900, 1, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(0, qztime_time_tz_cmp(&none, &one_utc, 60));
  const qztime f1 = mk(1900, 1, 1, 0, 0, 1, 2500, 0);
  EXPECT_EQ(1u + 2, qztime_time_tz_get_hash_fold(&f1));
}

TEST(QztimeCmp, RandomPairsOrderAsInstantsAndFoldAlike) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<i32> zone(-779, 840);
  for (i32 i = 0; i < 50000; i++) {
    const qztime u = mk(static_cast<i32>(rng() % 7000) + 1700, static_cast<i32>(rng() % 12) + 1,
                        static_cast<i32>(rng() % 28) + 1, static_cast<i32>(rng() % 24), static_cast<i32>(rng() % 60),
                        static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 1000000) * 1000);
    const i16 za = static_cast<i16>(zone(rng)), zb = (i % 3 == 0) ? static_cast<i16>(-za) : static_cast<i16>(zone(rng));
    const qztime a = at_zone(u, za), b = at_zone(u, zb);
    for (i32 mode : {0, 3, 4}) {
      ASSERT_EQ(0, qztime_datetime_tz_cmp(&a, &b, mode)) << txt(a, 27) << " vs " << txt(b, 27);
      ASSERT_EQ(qztime_datetime_tz_get_hash_fold(&a, mode), qztime_datetime_tz_get_hash_fold(&b, mode));
      ASSERT_EQ(qztime_datetime_tz_get_hash_fold_fnv1a(&a, mode), qztime_datetime_tz_get_hash_fold_fnv1a(&b, mode));
    }
    // A second instant a few seconds to days away orders like its UTC key.
    qztime u2;
    {
      calc_guard g(3);
      ASSERT_EQ(0, qztime_add_by_fmt(nullptr, &u, 6, static_cast<i64>(rng() % 400000) - 200000, &u2));
    }
    const qztime c = at_zone(u2, zb);
    EXPECT_EQ(sign(utc_key(u) - utc_key(u2)), qztime_datetime_tz_cmp(&a, &c, 3)) << txt(a, 27) << " " << txt(c, 27);
    EXPECT_EQ(-sign(utc_key(u) - utc_key(u2)), qztime_datetime_tz_cmp(&c, &a, 3));
    const qztime ta = mk(1900, 1, 1, a.hour, a.minute, a.second, 0, za), tb = mk(1900, 1, 1, b.hour, b.minute, b.second, 0, zb);
    // TIME WITH TIME ZONE compares unwrapped minute counts: values that
    // compare equal fold alike.
    if (qztime_time_tz_cmp(&ta, &tb, 480) == 0) {
      ASSERT_EQ(qztime_time_tz_get_hash_fold(&ta), qztime_time_tz_get_hash_fold(&tb));
      ASSERT_EQ(qztime_time_tz_get_hash_fold_fnv1a(&ta), qztime_time_tz_get_hash_fold_fnv1a(&tb));
    }
  }
}

TEST(QztimeCmp, ZonesMoreThanADayApart) {
  // 2024-01-02 00:00 at +14:00 is 2024-01-01 10:00 UTC; 2024-01-01 00:00 at
  // -12:59 is 12:59 UTC: the first is earlier although its date is later.
  const qztime a = mk(2024, 1, 2, 0, 0, 0, 0, 840), b = mk(2024, 1, 1, 0, 0, 0, 0, -779);
  EXPECT_EQ(-1, qztime_datetime_tz_cmp(&a, &b, 3));
  EXPECT_EQ(1, qztime_datetime_tz_cmp(&b, &a, 3));
}

}  // namespace
