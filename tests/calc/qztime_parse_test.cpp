// Datetime text without a format: one table per compatibility mode and
// target type over the reader's rules, kind flags and final states, the
// session-mode rules, and the type-changing and zone readers.  Texts are
// handed over in exact-size heap blocks, so a read past the length is an
// AddressSanitizer failure.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qztime_test_util.h"

namespace {

// Outcome of one full read. A failed read leaves value empty, so it cannot be mistaken for a date.
struct parsed {
  i32 rc;
  std::string value;  // type-27 text of the value when rc is 0
  u32 prec;
};

// The client's road: settings mode 0, the record's mode set per connection.
parsed parse(i32 mode, u16 dtype, const std::string& text, i32 ifun = 1) {
  qztime_info info;
  // The order matters: qztime_info_set fills the record for the target type, then the mode is
  // adjusted on it, and ifun_mode is assigned last so that the argument wins over whatever the two
  // calls stored there.
  qztime_info_set(nullptr, &info, dtype);
  qztime_info_adjust_comp_mode(&info, mode);
  info.ifun_mode = ifun;
  std::vector<char> exact(text.begin(), text.end());
  static const char NOTHING[1] = {0};
  const char* p = exact.empty() ? NOTHING : exact.data();
  // The odd date and the 77 below are markers: if a successful read failed to write its outputs,
  // they would show up in the comparisons.
  qztime v = mk(1111, 1, 1);
  u32 prec = 77;
  const i32 rc = qztime_from_char_ex2_with_info(nullptr, p, static_cast<u32>(exact.size()), &info, &v, &prec);
  return {rc, rc == 0 ? txt(v, QZ_DT_DATETIME2_TZ) : "", prec};
}

// Outcome of the lower-level field reader: a 1 or 0 verdict, the kind flags it settled on, and the
// state in which the field machine stopped.
struct raw {
  i32 ok;
  i32 kind;
  u32 state;
  qztime v;
};

// Calls the field reader directly, so its kind and final state can be seen; parse does not expose
// them. kind_in goes in through the same variable that later holds the result, which lets a caller
// choose the starting kind.
raw read_raw(i32 mode, const std::string& text, i32 kind_in = 0, u16 dtype = QZ_DT_DATETIME) {
  qztime_info info;
  qztime_info_set(nullptr, &info, dtype);
  qztime_info_adjust_comp_mode(&info, mode);
  std::vector<char> exact(text.begin(), text.end());
  raw r{0, kind_in, 0, mk(1, 1, 1)};
  u32 prec = 0;
  r.ok = qztime_from_char_ex_new2(nullptr, exact.data(), static_cast<u32>(exact.size()), &info, &r.v, &r.kind, &prec,
                                  &r.state);
  return r;
}

constexpr i32 E = EC_INVALID_DATETIME_VALUE;

// One text and target with its expected result in five modes. An empty string stands for the
// error, so a row cannot expect success with an empty value.
struct row {
  const char* text;
  u16 dtype;
  // Expected value text per record mode 0, 2, 3, 4, 7 ("" = -6118).
  const char* by_mode[5];
};

// by_mode is indexed in step with this array, so adding or reordering a mode means changing each
// row of the table too.
const i32 MODES[5] = {0, 2, 3, 4, 7};

// Modes differ mainly in years, calendar and fractions. Year 24 stays 24 in modes 0 and 2 but
// becomes 2024 in 3, 4 and 7, where 99 becomes 1999. Modes 0 and 2 move 1582-10-10 to the 15th and
// accept 1500-02-29 as a Julian leap day; the others do neither. A ten-digit fraction fails in 0,
// 2 and 3 and is rounded to six digits in 4 and 7. Zones run from -12:59 to +14:00 in all five.
const row ROWS[] = {
    {"2024-01-15", 16, {"2024-01-15 00:00:00", "2024-01-15 00:00:00", "2024-01-15 00:00:00", "2024-01-15 00:00:00",
                        "2024-01-15 00:00:00"}},
    {"10:20:30", 16, {"1900-01-01 10:20:30", "1900-01-01 10:20:30", "1900-01-01 10:20:30", "1900-01-01 10:20:30",
                      "1900-01-01 10:20:30"}},
    {"10:20:30", 14, {"", "", "1900-01-01 00:00:00", "", ""}},
    {"2024", 16, {"", "", "2024-01-01 00:00:00", "", ""}},
    {"2024-01", 16, {"", "", "", "", ""}},
    {"24-1-5", 16, {"24-01-05 00:00:00", "24-01-05 00:00:00", "2024-01-05 00:00:00", "2024-01-05 00:00:00",
                    "2024-01-05 00:00:00"}},
    {"99-01-01", 16, {"99-01-01 00:00:00", "99-01-01 00:00:00", "1999-01-01 00:00:00", "1999-01-01 00:00:00",
                      "1999-01-01 00:00:00"}},
    {"240115", 16, {"", "", "2024-01-15 00:00:00", "", "2024-01-15 00:00:00"}},
    {"20240115102030", 16, {"2024-01-15 10:20:30", "2024-01-15 10:20:30", "", "2024-01-15 10:20:30", ""}},
    {"20240115", 16, {"2024-01-15 00:00:00", "2024-01-15 00:00:00", "2024-01-15 00:00:00", "2024-01-15 00:00:00",
                      "2024-01-15 00:00:00"}},
    {"0000-01-01", 16, {"", "", "", "0-01-01 00:00:00", ""}},
    {"2024-01-15T10:20:30.123456789Z", 23,
     {"2024-01-15 10:20:30.123456789 +00:00", "2024-01-15 10:20:30.123456789 +00:00",
      "2024-01-15 10:20:30.123456789 +00:00", "2024-01-15 10:20:30.123457 +00:00",
      "2024-01-15 10:20:30.123457 +00:00"}},
    {"2024-01-15T10", 16, {"", "", "", "", ""}},
    {"2024-01-15t10:20", 16, {"2024-01-15 10:20:00", "2024-01-15 10:20:00", "2024-01-15 10:20:00",
                              "2024-01-15 10:20:00", "2024-01-15 10:20:00"}},
    {"2024-01-15TT10:20", 16, {"", "", "", "", ""}},
    {"2024-01-15 -10:00", 16, {"", "", "", "", ""}},
    {"2024-01-15/10:00", 16, {"2024-01-15 10:00:00", "2024-01-15 10:00:00", "2024-01-15 10:00:00",
                              "2024-01-15 10:00:00", "2024-01-15 10:00:00"}},
    {"2024-01-15 10:00x", 16, {"", "", "", "", ""}},
    {"2024--01-15", 16, {"", "", "", "", ""}},
    {"1582-10-10", 14, {"1582-10-15 00:00:00", "1582-10-15 00:00:00", "1582-10-10 00:00:00", "1582-10-10 00:00:00",
                        "1582-10-10 00:00:00"}},
    {"1500-02-29", 14, {"1500-02-29 00:00:00", "1500-02-29 00:00:00", "", "", ""}},
    {"2023-02-29", 14, {"", "", "", "", ""}},
    {"+2024-01-01", 14, {"2024-01-01 00:00:00", "2024-01-01 00:00:00", "", "2024-01-01 00:00:00",
                         "2024-01-01 00:00:00"}},
    {"-4712-01-01", 14, {"-4712-01-01 00:00:00", "-4712-01-01 00:00:00", "", "-4712-01-01 00:00:00",
                         "-4712-01-01 00:00:00"}},
    {"-4713-01-01", 14, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30 +14:00", 23, {"2024-01-15 10:20:30 +14:00", "2024-01-15 10:20:30 +14:00",
                                        "2024-01-15 10:20:30 +14:00", "2024-01-15 10:20:30 +14:00",
                                        "2024-01-15 10:20:30 +14:00"}},
    {"2024-01-15 10:20:30 -12:59", 23, {"2024-01-15 10:20:30 -12:59", "2024-01-15 10:20:30 -12:59",
                                        "2024-01-15 10:20:30 -12:59", "2024-01-15 10:20:30 -12:59",
                                        "2024-01-15 10:20:30 -12:59"}},
    {"2024-01-15 10:20:30 +14:01", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30 -13:00", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30 08:00", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30 +0800", 23, {"2024-01-15 10:20:30 +08:00", "2024-01-15 10:20:30 +08:00",
                                       "2024-01-15 10:20:30 +08:00", "2024-01-15 10:20:30 +08:00",
                                       "2024-01-15 10:20:30 +08:00"}},
    {"2024-01-15 10:20:30 +08:00 5", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20 +08:00", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20 +08", 16, {"2024-01-15 10:20:08", "2024-01-15 10:20:08", "2024-01-15 10:20:08",
                                  "2024-01-15 10:20:08", "2024-01-15 10:20:08"}},
    {"2024-01-15 10:20:30 Z", 23, {"2024-01-15 10:20:30 +00:00", "2024-01-15 10:20:30 +00:00",
                                   "2024-01-15 10:20:30 +00:00", "2024-01-15 10:20:30 +00:00",
                                   "2024-01-15 10:20:30 +00:00"}},
    {"2024-01-15 10:20:30+08:00Z", 23, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30 +08:00", 16, {"2024-01-15 10:20:30", "2024-01-15 10:20:30", "2024-01-15 10:20:30",
                                        "2024-01-15 10:20:30", "2024-01-15 10:20:30"}},
    {"2024-01-15 10:20:30", 23, {"2024-01-15 10:20:30 +08:00", "2024-01-15 10:20:30 +08:00",
                                 "2024-01-15 10:20:30 +08:00", "2024-01-15 10:20:30 +08:00",
                                 "2024-01-15 10:20:30 +08:00"}},
    {"DATE '2024-01-15'", 16, {"2024-01-15 00:00:00", "2024-01-15 00:00:00", "2024-01-15 00:00:00",
                               "2024-01-15 00:00:00", "2024-01-15 00:00:00"}},
    {"timestamp  '2024-01-15 10:20:30.5 +08:00' ", 23,
     {"2024-01-15 10:20:30.5 +08:00", "2024-01-15 10:20:30.5 +08:00", "2024-01-15 10:20:30.5 +08:00",
      "2024-01-15 10:20:30.5 +08:00", "2024-01-15 10:20:30.5 +08:00"}},
    {"TIME '10:20:30'", 15, {"1900-01-01 10:20:30", "1900-01-01 10:20:30", "1900-01-01 10:20:30",
                             "1900-01-01 10:20:30", "1900-01-01 10:20:30"}},
    {"DATETIME '10:20:30'", 14, {"", "", "1900-01-01 00:00:00", "", ""}},
    {"DATE '2024-01-15' x", 16, {"", "", "", "", ""}},
    {"DATE 2024-01-15", 16, {"", "", "", "", ""}},
    {"TIME 10:20", 16, {"", "", "", "", ""}},
    {"DATE '2024-01-15", 16, {"", "", "", "", ""}},
    {"2024-01-15 10:20:30.1234567891", 16, {"", "", "", "2024-01-15 10:20:30.123457", "2024-01-15 10:20:30.123457"}},
    {"2024-01-15 10:20:60", 16, {"", "", "", "", ""}},
    {"2024-13-01", 16, {"", "", "", "", ""}},
};

// Runs each row through parse with ifun 1. Two rows show how the target steers the reading: "10:20
// +08" for type 16 takes 08 as seconds, and a zone-typed target without a zone in the text gets
// +08:00, the default of 480 minutes.
TEST(QztimeParse, TablesByModeAndTarget) {
  for (const row& r : ROWS) {
    for (i32 k = 0; k < 5; k++) {
      const parsed p = parse(MODES[k], r.dtype, r.text);
      const std::string want = r.by_mode[k];
      if (want.empty()) {
        EXPECT_EQ(E, p.rc) << "mode " << MODES[k] << " [" << r.text << "] gave " << p.value;
      } else {
        EXPECT_EQ(0, p.rc) << "mode " << MODES[k] << " [" << r.text << "]";
        EXPECT_EQ(want, p.value) << "mode " << MODES[k] << " [" << r.text << "]";
      }
    }
  }
}

// The common shape "YYYY-MM-DD HH:MI:SS[.f]" has a one-pass reader; the
// same text with a 'T' takes the general field machine.  Both must agree
// on every verdict, value and precision.
TEST(QztimeParse, CommonShapeAgreesWithTheFieldMachine) {
  // A fixed seed keeps the 40000 texts the same from run to run, so a reported failure can be
  // repeated.
  std::mt19937 rng(31);
  // The second pool yields mostly zeros, which gives fractions with long zero runs; the other two
  // mix all ten digits.
  const char* pools[] = {"0123456789", "0000000001", "1234567890123"};
  for (i32 i = 0; i < 40000; i++) {
    char t[40];
    // The ranges overshoot on purpose: month 0 and 13, day 0 and 32, hour 24, minute and second 60
    // all occur, so the two readers are compared on rejections as well as on values.
    const i32 y = static_cast<i32>(rng() % 10000), mo = static_cast<i32>(rng() % 14);
    const i32 d = static_cast<i32>(rng() % 33), h = static_cast<i32>(rng() % 25);
    const i32 mi = static_cast<i32>(rng() % 61), s = static_cast<i32>(rng() % 61);
    // Each seventh text is placed in October 1582, because the skipped calendar days are handled
    // by mode and random years would hardly ever hit them.
    i32 len = snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", i % 7 == 0 ? 1582 : y, i % 7 == 0 ? 10 : mo, d,
                       h, mi, s);
    // Gives 0 to 11 fraction digits, which crosses both the six-digit and the nine-digit limits.
    // At 0 the point is left out too, so a point without digits is not generated.
    const i32 digits = static_cast<i32>(rng() % 12);
    if (digits > 0) {
      t[len++] = '.';
      for (i32 k = 0; k < digits; k++) t[len++] = pools[i % 3][rng() % 10];
    }
    const std::string text(t, static_cast<size_t>(len));
    std::string general = text;
    // Index 10 is the blank after the ten-character date. It is fixed because the year is padded
    // to four digits and stays below 10000.
    general[10] = 'T';
    for (i32 mode : MODES)
      for (i32 ifun : {0, 1}) {
        const parsed a = parse(mode, 16, text, ifun), b = parse(mode, 16, general, ifun);
        ASSERT_EQ(b.rc, a.rc) << mode << " " << text;
        ASSERT_EQ(b.value, a.value) << mode << " " << text;
        // The precision is compared on success alone; after a failure the verdict and the empty
        // value are enough.
        if (a.rc == 0) {
          ASSERT_EQ(b.prec, a.prec) << mode << " " << text;
        }
      }
  }
}

// States count the fields reached: 4 is the day, 5 the hour, 6 the minute, 7 the second, 8 the
// fraction, 9 and 10 the zone's hour and minute. A trailing Z sets kind 8 like a numeric zone but
// leaves the state at 7, since it is not read as a field. The kind depends on the mode: a plain
// date gives 0 in mode 0 and 2 in mode 4.
TEST(QztimeParse, KindFlagsFinalStatesAndPrecisions) {
  struct krow {
    i32 mode;
    const char* text;
    i32 kind;
    u32 state;
  } rows[] = {
      {0, "2024-01-15", 0, 4},       {4, "2024-01-15", 2, 4},       {0, "10:20:30", 1, 7},
      {3, "10:20:30", 0, 7},         {0, "2024-01-15 10", 0, 5},    {0, "2024-01-15 10:20", 0, 6},
      {0, "2024-01-15 1:2:3.5", 0, 8}, {0, "2024-01-15 1:2:3 +08", 8, 9}, {0, "2024-01-15 1:2:3 +08:30", 8, 10},
      {0, "2024-01-15 1:2:3Z", 8, 7}, {0, "   ", 4, 1},             {4, "DATE '2024-01-15'", 2, 4},
  };
  for (const krow& r : rows) {
    const raw x = read_raw(r.mode, r.text);
    ASSERT_EQ(1, x.ok) << r.text;
    EXPECT_EQ(r.kind, x.kind) << r.text;
    EXPECT_EQ(r.state, x.state) << r.text;
  }
  // The reported precision follows the settings, not the digits written: one digit gives 9 with
  // ifun 1 and 6 with ifun 0. Without a fraction it is 0.
  EXPECT_EQ(9u, parse(0, 16, "2024-01-15 10:20:30.5").prec);
  EXPECT_EQ(6u, parse(0, 16, "2024-01-15 10:20:30.5", 0).prec);
  // With ifun 0 in mode 0 the seventh digit is cut, giving .123456; rounding would have given
  // .123457.
  EXPECT_EQ("2024-01-15 10:20:30.123456", parse(0, 16, "2024-01-15 10:20:30.1234567", 0).value);
  EXPECT_EQ(6u, parse(7, 16, "2024-01-15 10:20:30.5").prec);
  EXPECT_EQ(0u, parse(0, 16, "2024-01-15 10:20:30").prec);
  // Kind 1 on input starts at the hour.
  const raw t = read_raw(0, "102030", 1);
  ASSERT_EQ(1, t.ok);
  EXPECT_EQ("1900-01-01 10:20:30", txt(t.v));
}

TEST(QztimeParse, LimitsAndEmptyText) {
  std::string t = "2024-01-15" + std::string(112, ' ') + "10:20";  // 127 characters
  ASSERT_EQ(127u, t.size());
  EXPECT_EQ(0, parse(0, 16, t).rc);
  // One more character makes 128, which is over the limit. The next line is longer still at 133
  // but passes, because outer blanks are not counted.
  EXPECT_EQ(E, parse(0, 16, t + "0").rc);
  EXPECT_EQ(0, parse(0, 16, "   " + t + "   ").rc);
  // Blank text, no text and an empty quoted literal share one code of their own, so callers can
  // tell "nothing there" from "not a date".
  EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, parse(0, 16, "    ").rc);
  EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, parse(0, 16, "").rc);
  EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, parse(0, 16, "DATE ''").rc);
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  u32 prec;
  qztime w;
  // A null pointer with a non-zero length is an invalid value; with length 0, as two lines below,
  // it counts as empty text and the result is marked empty.
  EXPECT_EQ(E, qztime_from_char_ex2_with_info(nullptr, nullptr, 5, &info, &w, &prec));
  qztime v;
  EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, qztime_from_char_ex(nullptr, nullptr, 0, &v));
  EXPECT_EQ(1, qztime_is_empty(&v));
  // This entry answers 1 for success and 0 for failure, unlike the _ex readers, where 0 is
  // success.
  EXPECT_EQ(0, qztime_from_char(nullptr, "2024-13-01", 10, &v));
  EXPECT_EQ(1, qztime_from_char(nullptr, "2024-12-01 7:00 ", 16, &v));
  // Only the given length is read: the rest of the buffer is not text.
  EXPECT_EQ(0, qztime_from_char_ex(nullptr, "2024-12-01 07:00:00garbage", 19, &v));
  EXPECT_EQ("2024-12-01 07:00:00", txt(v));
  // A type without zone leaves the zone field at the none marker, not at 480.
  EXPECT_EQ(QZ_TZ_NONE, v.tz);
}

TEST(QztimeParse, SessionModeRules) {
  {
    // The block limits the guard's life, so the strict flag is set after the guard is in place and
    // is meant to apply to this one parse.
    calc_guard g(4);
    global_calc_var.datetime_strict_flag = 1;
    EXPECT_EQ(E, parse(0, 16, "2024-01-15 123:45").rc);
  }
  // Without the strict flag the hour takes two digits of 123 and leaves the 3 as the minute, so 45
  // becomes the second. Under the flag the same text is an error.
  EXPECT_EQ("2024-01-15 12:03:45", parse(0, 16, "2024-01-15 123:45").value);
  {
    calc_guard g(3);
    qztime_info info;
    qztime_info_set(nullptr, &info, QZ_DT_DATETIME_TZ);
    qztime v = mk(1, 1, 1);
    u32 prec;
    // In session mode 3 the adjusting reader turns blank text into the base date at zone +00:00,
    // not at the default +08:00. This holds for the datetime target; the time target below still
    // reports empty text.
    EXPECT_EQ(0, qztime_from_char_ex2_with_adjust(nullptr, " ", 1, &info, &v, &prec));
    EXPECT_EQ("1900-01-01 00:00:00 +00:00", txt(v, 27));
    qztime_info_set(nullptr, &info, QZ_DT_TIME_TZ);
    EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, qztime_from_char_ex2_with_adjust(nullptr, " ", 1, &info, &v, &prec));
  }
  // A TIME WITH TIME ZONE text without zone: 480 by the type rules, 1000 by ex3.
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_TIME_TZ);
  EXPECT_EQ(480, info.tz);
  qztime v;
  u32 prec;
  ASSERT_EQ(0, qztime_from_char_ex2_with_info(nullptr, "10:20:30", 8, &info, &v, &prec));
  EXPECT_EQ(480, v.tz);
  // The same text and record as the call before: ex3 reports that the text held no zone, where the
  // plain reader fills in the record's 480.
  ASSERT_EQ(0, qztime_from_char_ex3(nullptr, "10:20:30", 8, &info, &v, &prec));
  EXPECT_EQ(QZ_TZ_NONE, v.tz);
  EXPECT_EQ(EC_TRY_CONVERT_EMPTY_STRING, qztime_from_char_ex3(nullptr, "", 0, &info, &v, &prec));
  ASSERT_EQ(0, qztime_from_char_ex2(nullptr, "2024-01-15 10:20:30 +08:00", 26, QZ_DT_DATETIME_TZ, &v, &prec));
  EXPECT_EQ(480, v.tz);
  // These are the values qztime_info_set leaves behind. The current year starts at the largest
  // i32, a number no real year can match.
  EXPECT_EQ(1, info.op);
  EXPECT_EQ(-1, info.inv);
  EXPECT_EQ(0x7FFFFFFF, info.cur_year);
  qztime_info_set_op_inv(&info, 3, 9);
  EXPECT_EQ((std::tuple{3, 9}), std::tuple(info.op, info.inv));
  // The zone argument is kept as given unless it is the none marker on a type that needs a zone;
  // then 480 is used. An explicit -60 is kept.
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME, QZ_TZ_NONE);
  EXPECT_EQ(QZ_TZ_NONE, info.tz);
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME2_TZ, QZ_TZ_NONE);
  EXPECT_EQ(480, info.tz);
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME2_TZ, -60);
  EXPECT_EQ(-60, info.tz);
}

TEST(QztimeParse, BuildingBlocks) {
  char buf[64] = "DATE   'abc  '";
  // Works in place. 4 is the length of the word DATE; the quoted content is moved to the front of
  // the buffer and its trailing blanks are dropped. Text after the closing quote or a missing
  // closing quote makes it fail.
  EXPECT_EQ(1, qztime_cut_prefix(buf, 4));
  EXPECT_STREQ("abc", buf);
  char bad[64] = "DATE 'abc' x";
  EXPECT_EQ(0, qztime_cut_prefix(bad, 4));
  char short_one[64] = "DATE '";
  EXPECT_EQ(0, qztime_cut_prefix(short_one, 4));
  u32 len = 6;
  len = 5;
  // Drops the z together with the blanks before it, so the length goes from 5 to 2 and just "10"
  // remains; the buffer is a literal, so the shortening is done through len alone.
  EXPECT_EQ(1, qztime_from_char_skip_end_z("10  z", &len));
  EXPECT_EQ(2u, len);
  i32 t_seen = 0;
  char sign = 0;
  u32 pos = 0;
  EXPECT_EQ(0, qztime_from_char_jump_separator("/5", 2, &pos, '.', 2, &t_seen, &sign));
  // pos is both input and output, so it is put back before the next call. There the blanks around
  // the minus are skipped, pos lands on the 5 at index 3, and the minus is kept in sign for the
  // caller.
  pos = 0;
  EXPECT_EQ(1, qztime_from_char_jump_separator(" - 5", 4, &pos, '.', 9, &t_seen, &sign));
  EXPECT_EQ(3u, pos);
  EXPECT_EQ('-', sign);
}

// The text, not the requested type, decides the final type. A zone turns 16 into 23, or 27 with
// ifun 1, and 15 into 22; a missing zone turns 27 into 26 and 22 into 15. A seven-digit fraction
// keeps its last digit under ifun 1, which chooses 26, and is cut to six under ifun 0. Type 14
// stays and loses its time of day.
TEST(QztimeParse, TypeChangeTable) {
  struct crow {
    i32 mode, ifun;
    u16 dtype;
    const char* text;
    u16 chosen;
    u32 prec;
    const char* value;
  } rows[] = {
      {0, 0, 16, "2024-01-15 10:20:30 +08:00", 23, 6, "2024-01-15 10:20:30 +08:00"},
      {0, 1, 16, "2024-01-15 10:20:30 +08:00", 27, 9, "2024-01-15 10:20:30 +08:00"},
      {0, 0, 16, "2024-01-15 10:20:30.1234567", 16, 6, "2024-01-15 10:20:30.123456"},
      {0, 1, 16, "2024-01-15 10:20:30.1234567", 26, 9, "2024-01-15 10:20:30.1234567"},
      {0, 1, 27, "2024-01-15 10:20:30", 26, 9, "2024-01-15 10:20:30"},
      {0, 1, 15, "10:20:30 +01:00", 22, 6, "1900-01-01 10:20:30 +01:00"},
      {0, 1, 22, "2024-01-15 10:20:30", 15, 6, "1900-01-01 10:20:30"},
      {0, 1, 14, "2024-01-15 10:20:30", 14, 0, "2024-01-15 00:00:00"},
  };
  for (const crow& r : rows) {
    qztime_info info;
    qztime_info_set(nullptr, &info, r.dtype);
    // Set after qztime_info_set, so the row's values replace the ones that call stored.
    info.comp_mode = r.mode;
    info.ifun_mode = r.ifun;
    qztime v;
    u16 chosen = 0;
    u32 prec = 0;
    ASSERT_EQ(0, qztime_from_char_with_chg_dtype(nullptr, r.text, static_cast<u32>(std::strlen(r.text)), &info, &v,
                                                 &chosen, &prec))
        << r.text;
    EXPECT_EQ(r.chosen, chosen) << r.text;
    EXPECT_EQ(r.prec, prec) << r.text;
    EXPECT_EQ(r.value, txt(v, 27)) << r.text;
  }
}

TEST(QztimeParse, TimeModeRules) {
  calc_guard g(0);
  // Assigned once the guard exists; the rules below hold while this flag is 1, and the last check
  // switches it off again.
  global_calc_var.time_mode = 1;
  // Builds a fresh record for each call, so one mode's settings cannot leak into the next. The
  // chosen type and precision are dropped, since these checks look at the verdict and the value.
  auto chg = [](i32 mode, const char* text, qztime* v) {
    qztime_info info;
    qztime_info_set(nullptr, &info, QZ_DT_TIME);
    info.comp_mode = mode;
    u16 chosen;
    u32 prec;
    return qztime_from_char_with_chg_dtype(nullptr, text, static_cast<u32>(std::strlen(text)), &info, v, &chosen,
                                           &prec);
  };
  qztime v;
  ASSERT_EQ(0, chg(4, "10:20:30", &v));
  EXPECT_EQ("1900-01-01 10:20:30", txt(v));
  // In mode 4 six bare digits are a time for a TIME target. Mode 0 refuses the same text two lines
  // on.
  ASSERT_EQ(0, chg(4, "102030", &v));
  EXPECT_EQ("1900-01-01 10:20:30", txt(v));
  EXPECT_EQ(E, chg(0, "102030", &v));
  // With the flag on, mode 7 wants at least hour and minute after a date; an hour alone fails, and
  // adding :20 makes it pass.
  EXPECT_EQ(E, chg(7, "2024-01-15 10", &v));
  EXPECT_EQ(0, chg(7, "2024-01-15 10:20", &v));
  // Changes nothing but the flag, so the success that follows proves the earlier refusal came from
  // time_mode and not from the text.
  global_calc_var.time_mode = 0;
  EXPECT_EQ(0, chg(7, "2024-01-15 10", &v));
}

TEST(QztimeParse, ZoneReaders) {
  qztime_info info;
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_TIME_TZ, 480);
  qztime v;
  // The record's zone is a fallback: text without a zone gets 480, while a written -05:00 wins and
  // gives -5 * 60 = -300.
  ASSERT_EQ(0, qztime_from_char_with_tz2(nullptr, "10:20:30", 8, &info, &v));
  EXPECT_EQ(480, v.tz);
  ASSERT_EQ(0, qztime_from_char_with_tz2(nullptr, "10:20:30 -05:00", 15, &info, &v));
  EXPECT_EQ(-300, v.tz);
  // The record must hold a real zone even when the text brings its own; with the none marker the
  // call fails before the written -05:00 can help.
  info.tz = QZ_TZ_NONE;
  EXPECT_EQ(EC_TIME_ZONE_OUT_OF_RANGE, qztime_from_char_with_tz2(nullptr, "10:20:30 -05:00", 15, &info, &v));

  // Mode 7 moves the value into the record's zone, so 10:00 at +00:00 becomes 18:00 at +08:00.
  // Mode 0 keeps the clock and zone as written. Text without a zone is taken to be in the record's
  // zone already and is not shifted in either mode.
  for (i32 mode : {7, 0}) {
    qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME_TZ, 480);
    info.comp_mode = mode;
    u32 prec;
    const char* t = "2024-01-15 10:00:00 +00:00";
    ASSERT_EQ(0, qztime_tz_from_char_with_dtype_adjust(nullptr, t, 26, &info, &v, &prec));
    EXPECT_EQ(mode == 7 ? "2024-01-15 18:00:00 +08:00" : "2024-01-15 10:00:00 +00:00", txt(v, 27));
    ASSERT_EQ(0, qztime_tz_from_char_with_dtype_adjust(nullptr, "2024-01-15 10:00:00", 19, &info, &v, &prec));
    EXPECT_EQ("2024-01-15 10:00:00 +08:00", txt(v, 27));
  }
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME_TZ, 480);
  // The result is local time without a zone: 10:00 at -02:00 is 12:00 at +00:00, which is 20:00 at
  // the record's +08:00.
  ASSERT_EQ(0, qztime_ltz_from_char(nullptr, "2024-01-15 10:00:00 -02:00", 26, &info, &v, 6));
  EXPECT_EQ("2024-01-15 20:00:00", txt(v));
  // The last argument limits the fraction digits. 0x1003 still cuts to three, .123456 to .123, so
  // its higher bit is not counted as part of the precision.
  ASSERT_EQ(0, qztime_ltz_from_char(nullptr, "2024-01-15 10:00:00.123456", 26, &info, &v, 0x1003));
  EXPECT_EQ("2024-01-15 10:00:00.123", txt(v));
  // A zone hour of 15 lies beyond the +14:00 limit and fails the whole read, in contrast to the
  // lone sign below, which is ignored.
  EXPECT_EQ(E, qztime_ltz_from_char(nullptr, "2024-01-15 10:00:00 +15", 23, &info, &v, 3));
  // A sign with no zone digits after the seconds reads as no zone.
  ASSERT_EQ(0, qztime_ltz_from_char(nullptr, "2024-01-15 10:00:00 +", 21, &info, &v, 3));
  EXPECT_EQ("2024-01-15 10:00:00", txt(v));

  // This entry returns 1 for success and takes the fallback zone as an argument. It applies when
  // the text has none; a written +01:00 overrides it with 60, and the none marker is refused.
  EXPECT_EQ(1, qztime_from_char_with_tz(nullptr, "2024-01-15 10:00", 16, -60, &v));
  EXPECT_EQ(-60, v.tz);
  EXPECT_EQ(1, qztime_from_char_with_tz(nullptr, "2024-01-15 10:00:00 +01:00", 26, -60, &v));
  EXPECT_EQ(60, v.tz);
  EXPECT_EQ(0, qztime_from_char_with_tz(nullptr, "2024-01-15 10:00", 16, QZ_TZ_NONE, &v));
  // Empty text is a success here, unlike in the readers above: it gives midnight of the base date
  // in the zone passed in, 120 minutes or +02:00.
  EXPECT_EQ(1, qztime_from_char_with_tz(nullptr, "", 0, 120, &v));
  EXPECT_EQ("1900-01-01 00:00:00 +02:00", txt(v, 27));
}

}  // namespace
