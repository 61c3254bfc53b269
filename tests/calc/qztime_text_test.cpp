// Default datetime text: the layout table, fraction precisions, zones,
// mode 4's padded year, the gap day, random values against strftime and
// snprintf, and the size bound for values whose bytes are out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "qztime_test_util.h"

namespace {

// Fills the buffer with 'x' first, so a formatter that leaves out its terminator shows up as
// trailing x's in the comparison. The zero in the last byte keeps even that string bounded.
std::string text(const qztime& v, u16 code, i32 prec, i32 adjust = 1, char dec = '.') {
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  buf[63] = '\0';
  EXPECT_EQ(0, qztime_to_char_low(nullptr, &v, code, prec, adjust, dec, buf));
  return buf;
}

// Precision -1 drops trailing zeros, and the whole fraction when it is zero: 120000000 ns gives
// ".12". A given precision pads or cuts, and cutting does not round, so 999999999 at precision 3
// is ".999". Zones are signed minutes: -90 prints "-01:30", while 1000 prints no zone even under
// code 27.
TEST(QztimeText, LayoutTable) {
  calc_guard g(0);
  struct row {
    qztime v;
    u16 code;
    i32 prec;
    const char* want;
  } rows[] = {
      {mk(2024, 3, 5, 7, 8, 9, 120000000), 16, -1, "2024-03-05 07:08:09.12"},
      {mk(2024, 3, 5, 7, 8, 9, 120000000), 16, 6, "2024-03-05 07:08:09.120000"},
      {mk(2024, 3, 5, 7, 8, 9, 987654321), 26, 3, "2024-03-05 07:08:09.987"},
      {mk(2024, 3, 5, 7, 8, 9), 16, -1, "2024-03-05 07:08:09"},
      {mk(1900, 1, 1, 7, 8, 9, 500000000, -90), 22, 1, "07:08:09.5 -01:30"},
      {mk(2024, 3, 5, 0, 0, 0, 0, 480), 23, 0, "2024-03-05 00:00:00 +08:00"},
      {mk(5, 1, 2, 3, 4, 5, 6), 14, 9, "5-01-02"},
      {mk(2024, 1, 1, 0, 0, 0, 100000000), 16, -1, "2024-01-01 00:00:00.1"},
      {mk(2024, 1, 1, 0, 0, 0, 100000000), 16, 9, "2024-01-01 00:00:00.100000000"},
      {mk(2024, 1, 1, 0, 0, 0, 999999999), 16, 3, "2024-01-01 00:00:00.999"},
      {mk(2024, 1, 1, 0, 0, 0, 999999999), 16, 0x1006, "2024-01-01 00:00:00.999999"},
      {mk(1900, 1, 1, 1, 2, 3, 999999999), 15, 0x1006, "01:02:03.999999"},
      {mk(1900, 1, 1, 1, 2, 3, 999999999), 15, 0, "01:02:03"},
      {mk(2024, 1, 1, 0, 0, 0, 0, 0), 26, -1, "2024-01-01 00:00:00"},
      {mk(2024, 1, 1, 0, 0, 0, 0, 0), 27, -1, "2024-01-01 00:00:00 +00:00"},
      {mk(2024, 1, 1, 0, 0, 0, 0, 1000), 27, -1, "2024-01-01 00:00:00"},
      {mk(1900, 1, 1, 0, 0, 0, 5, -779), 22, -1, "00:00:00.000000005 -12:59"},
      {mk(-4712, 12, 31, 23, 59, 59, 999999999, 840), 23, 9, "-4712-12-31 23:59:59.999999999 +14:00"},
  };
  for (const row& r : rows) EXPECT_EQ(r.want, text(r.v, r.code, r.prec)) << r.want;
  // Code 99 has no layout, so the call must leave the caller's buffer as it was.
  char buf[8] = "keep";
  qztime_to_char(nullptr, &rows[0].v, 99, 6, buf);
  EXPECT_STREQ("keep", buf);
  EXPECT_EQ("2024-03-05 07:08:09,12", text(rows[0].v, 16, -1, 1, ','));
}

TEST(QztimeText, MySqlPadsTheYearAndTheGapDayIsAdjusted) {
  {
    // In mode 4 the padded width of four includes the sign: -5 becomes "-005", while -4712 already
    // fills it.
    calc_guard g(4);
    EXPECT_EQ("0005-01-02", text(mk(5, 1, 2), 14, 0));
    EXPECT_EQ("0010-01-02 00:00:00", text(mk(10, 1, 2), 16, -1));
    EXPECT_EQ("-4712-01-02", text(mk(-4712, 1, 2), 14, 0));
    EXPECT_EQ("-005-01-02", text(mk(-5, 1, 2), 14, 0));
  }
  calc_guard g(0);
  EXPECT_EQ("10-01-02 00:00:00", text(mk(10, 1, 2), 16, -1));
  EXPECT_EQ("-4712-01-02", text(mk(-4712, 1, 2), 14, 0));
  // With adjust set, mode 0 prints a day in the 1582 gap as the 15th. With adjust 0, or through
  // the call without adjustment, the stored day 10 appears.
  EXPECT_EQ("1582-10-15", text(mk(1582, 10, 10), 14, 0));
  EXPECT_EQ("1582-10-10", text(mk(1582, 10, 10), 14, 0, 0));
  char buf[QZ_DT_TEXT_SIZE];
  const qztime gap = mk(1582, 10, 10);
  qztime_to_char_without_adjust(nullptr, &gap, 16, 0, buf);
  EXPECT_STREQ("1582-10-10 00:00:00", buf);
  char lit[QZ_DT_LITERAL_SIZE];
  EXPECT_EQ(1, datetime_to_char(nullptr, &gap, lit));
  EXPECT_STREQ("DATETIME '1582-10-15 00:00:00'", lit);
  // Mode 3 has no gap, so day 10 stays although adjust is 1. The guards unwind in reverse order,
  // which puts mode 0 back before the settings found at the start.
  calc_guard g3(3);
  EXPECT_EQ("1582-10-10", text(mk(1582, 10, 10), 14, 0));
}

TEST(QztimeText, RandomValuesMatchStrftime) {
  // Mode 3 keeps days 5 to 14 of October 1582 unadjusted; in mode 0 such a random date would print
  // as the 15th and differ from strftime.
  calc_guard g(3);
  std::mt19937 rng(5);
  for (i32 i = 0; i < 20000; i++) {
    struct tm tm {};
    tm.tm_year = static_cast<i32>(rng() % 9999) + 1 - 1900;
    tm.tm_mon = static_cast<i32>(rng() % 12);
    tm.tm_mday = static_cast<i32>(rng() % 28) + 1;
    tm.tm_hour = static_cast<i32>(rng() % 24);
    tm.tm_min = static_cast<i32>(rng() % 60);
    tm.tm_sec = static_cast<i32>(rng() % 60);
    const i32 us = static_cast<i32>(rng() % 1000000);
    char want[64];
    const size_t n = strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
    snprintf(want + n, sizeof want - n, ".%06d", us);
    // The extra 999 ns lie below the six printed digits and show that they are cut: 120000999 ns
    // must print ".120000", where rounding would give ".120001".
    const qztime v = mk(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us * 1000 + 999);
    char got[QZ_DT_TEXT_SIZE];
    qztime_to_char(nullptr, &v, 16, 6, got);
    ASSERT_STREQ(want, got);
  }
}

TEST(QztimeText, OutOfRangeBytesStayWithinTheBuffer) {
  calc_guard g(4);
  std::mt19937 rng(9);
  for (i32 i = 0; i < 20000; i++) {
    qztime v;
    u8* b = reinterpret_cast<u8*>(&v);
    // Overwrites all 13 bytes of the value, so month, day, time, fraction and zone can each hold
    // numbers that no checked encode would accept.
    for (i32 k = 0; k < 13; k++) b[k] = static_cast<u8>(rng());
    const i32 prec = static_cast<i32>(rng() % 5000) - 1;
    for (u16 code : {14, 15, 16, 22, 23, 26, 27}) {
      char buf[80];
      std::memset(buf, 'x', sizeof buf);
      qztime_to_char_low(nullptr, &v, code, prec, static_cast<i32>(rng() % 2), '.', buf);
      ASSERT_LT(std::strlen(buf), static_cast<size_t>(QZ_DT_TEXT_SIZE)) << buf;
    }
    char lit[80];
    datetime_to_char(nullptr, &v, lit);
    ASSERT_LT(std::strlen(lit), static_cast<size_t>(QZ_DT_LITERAL_SIZE));
  }
  // Scale word 0x1006 on a TIME writes six digits, not a run-time width.
  EXPECT_EQ("01:02:03.000000", text(mk(1900, 1, 1, 1, 2, 3), 15, 0x1006));
  // A precision of 99 is held to the nine digits that nanoseconds have.
  EXPECT_EQ("01:02:03.000000000", text(mk(1900, 1, 1, 1, 2, 3), 15, 99));
}

}  // namespace
