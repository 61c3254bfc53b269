// Stored and portable forms, resets, equality by byte range and the
// fitting of the fraction to a precision with its carries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qz/errcodes.h"
#include "qztime_test_util.h"

namespace {

// Returns just the bytes the writer reports as written, so a write that yields 0 comes back as an
// empty vector.
std::vector<u8> rec(const qztime& v, i16 code, i32 shift = 0, i16 minutes = 0) {
  u8 buf[QZ_DT_REC_MAX + 4] = {};
  const i32 n = qztime_write_to_rec4(nullptr, &v, code, buf, shift, minutes);
  return std::vector<u8>(buf, buf + n);
}

// Returns the value even when the reader reports an error, so a caller that expects one must pass
// rc. code_out starts at -1 so that it cannot be mistaken for success.
qztime read(const std::vector<u8>& bytes, i16 code, i32 shift = 0, i16 minutes = 0, i32* rc = nullptr) {
  i32 code_out = -1;
  const qztime v = qztime_from_rec4(nullptr, bytes.data(), code, shift, minutes, &code_out);
  if (rc != nullptr) *rc = code_out;
  return v;
}

// Compares the first 13 bytes of the struct. Anything behind them does not count.
bool same(const qztime& a, const qztime& b) { return std::memcmp(&a, &b, 13) == 0; }

TEST(QztimeRec, BytesOfTheNamedValues) {
  // Read as a little-endian number, the three bytes hold a signed 15-bit year, 4 bits of month and
  // 5 bits of day. Here the low 15 bits are 0x6D98 = 28056, and 28056 - 32768 = -4712. Bit 15 is
  // the lowest month bit, giving month 1, and 0x08 >> 3 gives day 1.
  EXPECT_EQ((std::vector<u8>{0x98, 0xED, 0x08}), rec(mk(-4712, 1, 1), QZ_DT_DATE));
  EXPECT_EQ(-4712, read({0x98, 0xED, 0x08}, QZ_DT_DATE).year);
  EXPECT_EQ((std::vector<u8>{0x0F, 0x27, 0x0E}), rec(mk(9999, 12, 1), QZ_DT_DATE));
  const qztime v = mk(2024, 2, 29, 12, 34, 56, 789012000);
  // The date takes the first three bytes. Then follow 5 bits of hour, 6 of minute and 6 of second,
  // with the microseconds above them: 0x181429 >> 1 = 789012.
  EXPECT_EQ((std::vector<u8>{0xE8, 0x07, 0xE9, 0x4C, 0xC4, 0x29, 0x14, 0x18}), rec(v, QZ_DT_DATETIME));
  const qztime back = read(rec(v, QZ_DT_DATETIME), QZ_DT_DATETIME);
  EXPECT_EQ("2024-02-29 12:34:56.789012", txt(back));
  EXPECT_EQ(QZ_TZ_NONE, back.tz);

  // The portable form spends whole bytes: two for the year, one each for month to second, three
  // for microseconds and two for the zone, low byte first. 14 0A 0C is 789012 and E0 01 is 480.
  // The last three nanosecond digits, 345, have no place in it and read back as 0.
  const qztime p = mk(2024, 2, 29, 12, 34, 56, 789012345, 480);
  u8 org[12];
  ASSERT_EQ(12, qztime_to_org_fmt(&p, org));
  const u8 want[12] = {0xE8, 0x07, 0x02, 0x1D, 0x0C, 0x22, 0x38, 0x14, 0x0A, 0x0C, 0xE0, 0x01};
  EXPECT_EQ(0, std::memcmp(org, want, 12));
  qztime q;
  ASSERT_EQ(12, qztime_from_org_fmt(org, &q));
  EXPECT_EQ(789012000u, qztime_get_msec(&q));
  EXPECT_EQ(480, q.tz);
  u8 built[12];
  // Building from separate numbers must give the same bytes as writing a qztime, and taking them
  // apart must return those numbers.
  qztime_org_construct(built, 2024, 2, 29, 12, 34, 56, 789012, 480);
  EXPECT_EQ(0, std::memcmp(built, want, 12));
  i32 f[8];
  i16 tz;
  qztime_org_deconstruct(want, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &tz);
  EXPECT_EQ((std::vector<i32>{2024, 2, 29, 12, 34, 56, 789012}), std::vector<i32>(f, f + 7));
  EXPECT_EQ(480, tz);
  // A microsecond count beyond one second cannot pass validation.
  const u8 bad[12] = {0xE8, 0x07, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xE0, 0x01};
  qztime_from_org_fmt(bad, &q);
  EXPECT_NE(0, qztime_datetime_validate(nullptr, q));
}

// Writes random values under each code and reads them back. The expected value is the input with
// everything the code cannot hold reset or cut.
TEST(QztimeRec, EveryCodeRoundTripsWhatItHolds) {
  calc_guard g(0);
  qztime_init_date_str();
  std::mt19937 rng(3);
  const i16 codes[7] = {14, 15, 16, 22, 23, 26, 27};
  // A date takes 3 bytes and a time 5, so both together take 8. A zone adds 2 bytes, and the
  // nanosecond codes 26 and 27 need one byte more than 16 and 23.
  const i32 lens[7] = {3, 5, 8, 7, 10, 9, 11};
  for (i32 i = 0; i < 20000; i++) {
    // Years run from -4712 to 9999 and zones from -779 to 840 minutes. Days end at 28 so that each
    // month can hold them.
    const qztime v = mk(static_cast<i32>(rng() % 14712) - 4712, static_cast<i32>(rng() % 12) + 1,
                        static_cast<i32>(rng() % 28) + 1, static_cast<i32>(rng() % 24), static_cast<i32>(rng() % 60),
                        static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 1000000000),
                        static_cast<i16>(static_cast<i32>(rng() % 1620) - 779));
    for (i32 k = 0; k < 7; k++) {
      const std::vector<u8> bytes = rec(v, codes[k]);
      ASSERT_EQ(static_cast<size_t>(lens[k]), bytes.size());
      const qztime back = read(bytes, codes[k]);
      qztime want = v;
      qztime_reset(nullptr, &want, codes[k]);
      if (codes[k] == 14) qztime_frac_set(&want, 0);
      // These codes store microseconds, so the last three digits become 0. Codes 26 and 27 keep
      // all nine digits and need no cut.
      if (codes[k] == 15 || codes[k] == 16 || codes[k] == 22 || codes[k] == 23)
        qztime_frac_set(&want, qztime_get_msec(&v) / 1000 * 1000);
      ASSERT_TRUE(same(want, back)) << codes[k] << ": " << txt(v, 27) << " -> " << txt(back, 27);
      ASSERT_EQ(1, qztime_is_equ_low(&want, &back, codes[k]));
    }
  }
  const qztime any = mk(2024, 1, 1);
  // A code without a stored form writes 0 bytes, and reading it gives an all-zero value with rc 0.
  // Null buffers are passed to both calls because there is nothing to write or read.
  EXPECT_EQ(0, qztime_write_to_rec4(nullptr, &any, 17, nullptr, 0, 0));
  i32 rc = -1;
  const qztime zero = qztime_from_rec4(nullptr, nullptr, 17, 0, 0, &rc);
  const qztime zeros = {};
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(same(zeros, zero));
}

TEST(QztimeRec, ReadersTakeTheFieldBitsTheyDefine) {
  qztime_init_date_str();
  const qztime v = mk(2024, 2, 29, 12, 34, 56, 123456789);
  const qztime m = read(rec(v, 16), 16);
  EXPECT_EQ(123456000u, qztime_get_msec(&m));
  const qztime n = read(rec(v, 26), 26);
  EXPECT_EQ(123456789u, qztime_get_msec(&n));
  // A time alone carries no date, so the reader fills in 1900-01-01.
  const qztime t = read(rec(v, 15), 15);
  EXPECT_EQ("1900-01-01 12:34:56.123456", txt(t));
  EXPECT_EQ(QZ_TZ_NONE, t.tz);
  // Bytes from outside: every bit set reads fields out of range, which the
  // checks then refuse; the readers themselves never fail.
  const std::vector<u8> ones(11, 0xFF);
  const qztime w = read(ones, 27);
  EXPECT_EQ(15, w.month);
  EXPECT_EQ(31, w.day);
  EXPECT_NE(0, qztime_datetime_validate(nullptr, w));
  const qztime x = read(ones, 16);
  // The reader takes 20 bits of microseconds: 2^20 - 1 = 1048575, which is 1048575000 nanoseconds.
  EXPECT_EQ(1048575000u, qztime_get_msec(&x));
  qztime out = mk(1, 1, 1);
  const qztime before = out;
  // Code 27 needs 11 bytes, so 10 are refused before anything is read into out. An unknown code is
  // refused even with enough bytes, and out keeps its old value both times.
  EXPECT_EQ(EC_INVALID_DATETIME_VALUE, qztime_from_rec4_bounded(nullptr, ones.data(), 10, 27, 0, 0, &out));
  EXPECT_EQ(EC_INVALID_DATA_TYPE, qztime_from_rec4_bounded(nullptr, ones.data(), 11, 99, 0, 0, &out));
  EXPECT_TRUE(same(before, out));
  // Exactly 8 bytes are enough for code 16. The temporary vector lives until the end of the full
  // expression, so its data stays valid during the call.
  EXPECT_EQ(0, qztime_from_rec4_bounded(nullptr, rec(v, 16).data(), 8, 16, 0, 0, &out));
  EXPECT_EQ("2024-02-29 12:34:56.123456", txt(out));
}

// The shift adds minutes to the clock fields and can carry into the date: 20:00 plus 480 minutes
// becomes 04:00 on the first day of the next year. The value's own zone of 60 plays no part in it.
TEST(QztimeRec, LocalTimeZoneShift) {
  calc_guard g(0);
  const qztime v = mk(2024, 12, 31, 20, 0, 0, 5000, 60);
  EXPECT_EQ(rec(v, 16), rec(v, 16, 1, 0));
  EXPECT_EQ(rec(mk(2025, 1, 1, 4, 0, 0, 5000), 16), rec(v, 16, 1, 480));
  EXPECT_EQ(rec(v, 23), rec(v, 23, 1, 480));  // only 16 and 26 shift
  i32 rc = -1;
  EXPECT_EQ("2024-12-31 12:00:00.000005", txt(read(rec(v, 26), 26, 1, -480, &rc)));
  EXPECT_EQ(0, rc);
  // Two hours past 23:00 on the last day of 9999 leaves the range of years. The writer shows this
  // by an empty result, the reader through its error code.
  const qztime end = mk(9999, 12, 31, 23);
  EXPECT_TRUE(rec(end, 16, 1, 120).empty());  // a failed shift writes nothing
  read(rec(end, 16), 16, 1, 120, &rc);
  EXPECT_EQ(-6112, rc);
}

// Equality looks at the fields a code covers and ignores the others. A change in frac_hi alone
// counts for 26 and 27 but not for 16.
TEST(QztimeRec, EqualityByTheBytesATypeHolds) {
  qztime a = mk(2024, 1, 1, 8, 0, 0, 0x01000005, 480), b = a;
  b.frac_hi = 2;
  EXPECT_EQ(0, qztime_is_equ_low(&a, &b, 26));
  EXPECT_EQ(1, qztime_is_equ_low(&a, &b, 16));
  EXPECT_EQ(0, qztime_is_equ_low(&a, &b, 27));
  // Both are the same instant, yet they are unequal: fields are compared as they stand, without
  // moving either value to a common zone.
  const qztime utc = mk(2024, 1, 1, 0, 0, 0, 0, 0), cst = mk(2024, 1, 1, 8, 0, 0, 0, 480);
  EXPECT_EQ(0, qztime_is_equ_low(&utc, &cst, 23));
  qztime c = a;
  c.year = 1999;
  // Code 15 ignores the year and code 14 sees it. In the same way, the zone below is ignored by 16
  // and seen by 22.
  EXPECT_EQ(1, qztime_is_equ_low(&a, &c, 15));
  EXPECT_EQ(0, qztime_is_equ_low(&a, &c, 14));
  c = a;
  c.tz = 0;
  EXPECT_EQ(1, qztime_is_equ_low(&a, &c, 16));
  EXPECT_EQ(0, qztime_is_equ_low(&a, &c, 22));
  // A code the comparison does not know reports equal, even though the zones differ here.
  EXPECT_EQ(1, qztime_is_equ_low(&a, &c, 99));
}

TEST(QztimeRec, EmptyValueAndResets) {
  qztime e;
  // Clearing the flag makes the first fill run before qztime_init_date_str. Both that fill and the
  // one after it must give a value recognised as empty.
  global_qztime_calc.built = 0;
  qztime_fill_empty(nullptr, &e);
  EXPECT_EQ(1, qztime_is_empty(&e));
  qztime_init_date_str();
  qztime_fill_empty(nullptr, &e);
  EXPECT_EQ(1, qztime_is_empty(&e));
  e.tz = 0;
  EXPECT_EQ(0, qztime_is_empty(&e));

  const qztime v = mk(2024, 5, 6, 7, 8, 9, 10, 480);
  // The text and zone left after a reset. Codes 14, 15, 16 and 26 end with zone 1000, while 22 and
  // 23 keep 480. Code 54 leaves the value as it was.
  struct row {
    i16 code;
    const char* want;
    i16 tz;
  } rows[] = {{14, "2024-05-06 00:00:00", 1000}, {15, "1900-01-01 07:08:09.00000001", 1000},
              {22, "1900-01-01 07:08:09.00000001", 480}, {16, "2024-05-06 07:08:09.00000001", 1000},
              {26, "2024-05-06 07:08:09.00000001", 1000}, {23, "2024-05-06 07:08:09.00000001", 480},
              {54, "2024-05-06 07:08:09.00000001", 480}};
  for (const row& r : rows) {
    calc_guard g(2);
    qztime w = v;
    EXPECT_EQ(0, qztime_reset(nullptr, &w, r.code));
    EXPECT_EQ(r.want, txt(w)) << r.code;
    EXPECT_EQ(r.tz, w.tz) << r.code;
  }
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // In modes 2 and 4 the extended reset gives a time today's local date, while mode 0 below falls
  // back to 1900.
  for (i32 mode : {2, 4}) {
    calc_guard g(mode);
    qztime w = v;
    qztime_reset_ex(nullptr, &w, 15);
    EXPECT_EQ(tm.tm_year + 1900, w.year);
    EXPECT_EQ(tm.tm_mday, w.day);
  }
  calc_guard g(0);
  qztime w = v;
  qztime_reset_ex(nullptr, &w, 15);
  EXPECT_EQ(1900, w.year);
}

// qztime_trunc_msec rounds half up, so 123456500 at six digits becomes 123457000. Its result can
// reach 1000000000, a full second, which the caller has to carry. The _rm form cuts and never
// carries.
TEST(QztimeRec, PrecisionCuts) {
  EXPECT_EQ(1000000000u, qztime_trunc_msec(999999999, 6));
  EXPECT_EQ(123457000u, qztime_trunc_msec(123456500, 6));
  EXPECT_EQ(123456000u, qztime_trunc_msec(123456499, 6));
  EXPECT_EQ(0u, qztime_trunc_msec(499999999, 0));
  EXPECT_EQ(1000000000u, qztime_trunc_msec(500000000, 0));
  EXPECT_EQ(123456789u, qztime_trunc_msec(123456789, 9));
  // Nine digits or more leave the fraction as it is.
  EXPECT_EQ(123456789u, qztime_trunc_msec(123456789, 4095));
  EXPECT_EQ(999999000u, qztime_trunc_msec_rm(999999999, 6));
  EXPECT_EQ(0u, qztime_trunc_msec_rm(999999999, 0));
  EXPECT_EQ(0u, qztime_trunc_msec(123, -5));  // negative digits count as 0
}

// A carry may run from the fraction up to the year. In mode 3, a time of day and the last moment
// of 9999 stay at .999999 instead, while mode 2 reports an error for the latter.
TEST(QztimeRec, RoundingCarries) {
  struct row {
    i32 mode;
    qztime v;
    i16 code;
    // Holds more than a digit count: 0x2006 drops the fraction altogether, and 0x1003 keeps three
    // digits.
    i32 word;
    // Null marks a row that must fail and leave the output untouched.
    const char* want;
    i32 rc;
  } rows[] = {
      {0, mk(2024, 12, 31, 23, 59, 59, 999999500), 16, 6, "2025-01-01 00:00:00", 0},
      {3, mk(1900, 1, 1, 23, 59, 59, 999999500), 15, 6, "1900-01-01 23:59:59.999999", 0},
      {3, mk(9999, 12, 31, 23, 59, 59, 999999500), 16, 6, "9999-12-31 23:59:59.999999", 0},
      {3, mk(2024, 12, 31, 23, 59, 59, 999999500), 16, 6, "2025-01-01 00:00:00", 0},
      {2, mk(9999, 12, 31, 23, 59, 59, 999999500), 16, 6, nullptr, -6112},
      {3, mk(9999, 12, 31, 23, 59, 59, 999999500), 54, 6, nullptr, -6132},
      {0, mk(2024, 1, 1, 0, 0, 0, 123456789), 26, 0x2006, "2024-01-01 00:00:00", 0},
      {0, mk(2024, 1, 1, 0, 0, 0, 123456789), 26, 0x1003, "2024-01-01 00:00:00.123", 0},
      {0, mk(2024, 1, 1, 0, 0, 0, 123456789), 16, 9, "2024-01-01 00:00:00.123456789", 0},
      {0, mk(2024, 1, 1, 0, 0, 0, 0, 2000), 23, 6, nullptr, -6146},
      {0, mk(2024, 1, 1, 0, 0, 0, 0, 2000), 16, 6, "2024-01-01 00:00:00", 0},
      {0, mk(2024, 1, 1, 0, 0, 0, 0, 2000), 77, 6, nullptr, -6119},
  };
  for (const row& r : rows) {
    calc_guard g(r.mode);
    qztime out = mk(1, 1, 1);
    const qztime before = out;
    EXPECT_EQ(r.rc, qztime_round_by_dtype_prec(nullptr, &r.v, r.code, r.word, &out)) << r.code << " " << txt(r.v);
    if (r.want != nullptr) {
      EXPECT_EQ(r.want, txt(out)) << r.code;
    } else {
      EXPECT_TRUE(same(before, out));
    }
  }
  calc_guard g(0);
  // The carry passes through all the clock fields into February 29, since 2024 is a leap year, and
  // the zone stays 60.
  qztime v = mk(2024, 2, 28, 23, 59, 59, 999999999, 60), out;
  ASSERT_EQ(0, qztime_round_by_prec(nullptr, &v, 3, &out));
  EXPECT_EQ("2024-02-29 00:00:00", txt(out));
  EXPECT_EQ(60, out.tz);
}

// Arguments the code does not store are neither checked nor kept. Month 13 passes for a time, hour
// 25 for a date and zone 900 for code 16, yet each is refused for a code that holds it.
TEST(QztimeRec, EncodeForATypeCode) {
  calc_guard g2(2);
  qztime_init_date_str();
  qztime out;
  // October 10, 1582 lies among the days skipped by the change to the Gregorian calendar. Mode 2
  // moves it to the 15th, and mode 3 at the end keeps it.
  ASSERT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 1582, 10, 10, 5, 6, 7, 8, 480, 14));
  EXPECT_EQ("1582-10-15 00:00:00", txt(out));
  EXPECT_EQ(QZ_TZ_NONE, out.tz);
  ASSERT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 2024, 13, 40, 5, 6, 7, 8, 480, 15));
  EXPECT_EQ("1900-01-01 05:06:07.000000008", txt(out));
  EXPECT_EQ(QZ_TZ_NONE, out.tz);
  ASSERT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 5, 6, 7, 8, 480, 22));
  EXPECT_EQ(480, out.tz);
  EXPECT_EQ(-6146, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 5, 6, 7, 8, 900, 27));
  EXPECT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 5, 6, 7, 8, 900, 16));
  EXPECT_EQ(-6135, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 25, 6, 7, 8, 0, 26));
  EXPECT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 25, 6, 7, 8, 0, 14));
  EXPECT_EQ(-6133, qztime_encode_with_dtype(nullptr, &out, 2024, 13, 1, 0, 0, 0, 0, 0, 23));
  // Code 54 cannot be encoded, although qztime_reset accepts it.
  EXPECT_EQ(-6119, qztime_encode_with_dtype(nullptr, &out, 2024, 1, 1, 0, 0, 0, 0, 0, 54));
  // g2 is still alive here, so the guards nest: g3 is destroyed first, then g2.
  calc_guard g3(3);
  ASSERT_EQ(0, qztime_encode_with_dtype(nullptr, &out, 1582, 10, 10, 0, 0, 0, 0, 0, 14));
  EXPECT_EQ("1582-10-10 00:00:00", txt(out));
}

}  // namespace
