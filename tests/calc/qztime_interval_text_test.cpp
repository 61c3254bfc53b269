// Interval text: literals and plain values for every family, the
// qualifier and precision-group rules, the readers' codes, type names and
// the three writers, and writer-reader round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calc/qztime_interval.h"
#include "err/qzerr.h"
#include "err/qzerr_stk.h"
#include "qz/errcodes.h"

namespace {

// Packs subtype, leading precision and fraction precision one hex digit each, so T(0, 2) is 0x26
// and T(9, 9, 2) is 0x992. The expected texts below end in that hex form; the defaults 9 and 6
// give the trailing 96.
u32 T(u32 st, u32 lead = 9, u32 frac = 6) { return QZ_IV_TYPE(st, lead, frac); }

// Turns a parse into one comparable string, year-month/type. Each number carries its own sign, so
// minus one year and two months prints as -1--2. On a failure the string is empty and the code in
// rc is what counts.
std::string ym_read(const char* text, u32 type, i32* rc) {
  // The sevens are markers: a field the reader leaves unwritten shows up as 7 in the text instead
  // of passing as a plausible zero.
  interval_ym v = {7, 7, 7};
  *rc = qz_interval_ym_from_char(nullptr, text, &v, type);
  char b[64];
  snprintf(b, sizeof b, "%d-%d/%x", v.year, v.month, v.type);
  return *rc == 0 ? b : "";
}

// Day-time counterpart of ym_read. The fraction is a count of microseconds printed without leading
// zeros: half a second shows as .500000, but five microseconds would show as .5, so read the last
// number as an integer and not as decimals.
std::string dt_read(const char* text, u32 type, i32* rc) {
  interval_dt v = {7, 7, 7, 7, 7, 7};
  *rc = qz_interval_dt_from_char(nullptr, text, &v, type);
  char b[96];
  snprintf(b, sizeof b, "%d %d:%d:%d.%d/%x", v.day, v.hour, v.minute, v.second, v.fraction, v.type);
  return *rc == 0 ? b : "";
}

// A bare "5" is accepted, but once the word INTERVAL appears a qualifier is required. Minus signs
// outside and inside the quotes multiply, so -'-1-2' is positive. A literal is converted to the
// target: '14' MONTH becomes 1-2, and '1-6' YEAR TO MONTH rounds up to 2-0 for a YEAR target.
// 4294967297 is 2^32 + 1, which would pass as 1 if the digits wrapped in 32 bits.
TEST(QztimeIntervalText, YearMonthReading) {
  struct row {
    const char* text;
    u32 type;
    const char* want;
    i32 rc;
  } rows[] = {
      {"5", T(0, 2), "5-0/26", 0},
      {"INTERVAL '5' YEAR", T(0, 2), "5-0/26", 0},
      {"INTERVAL '5'", T(0, 2), "", -6115},
      {"interval '1-2' year to month", T(1), "1-2/196", 0},
      {"INTERVAL -'1-2' YEAR TO MONTH", T(1), "-1--2/196", 0},
      {"-1-2", T(1), "-1--2/196", 0},
      {"INTERVAL -'-1-2' YEAR TO MONTH", T(1), "1-2/196", 0},
      {"INTERVAL - - '1-2' YEAR TO MONTH", T(1), "1-2/196", 0},
      {"INTERVAL -'-5' YEAR", T(0), "5-0/96", 0},
      {"- -1", T(0), "1-0/96", 0},
      {"INTERVAL '123' YEAR(3)", T(0, 2), "", -6115},
      {"INTERVAL '1-6' YEAR TO MONTH", T(0, 2), "2-0/26", 0},
      {"INTERVAL '1-6' YEAR(1) TO MONTH", T(1, 3), "1-6/136", 0},
      {"INTERVAL '14' MONTH", T(1, 2), "1-2/126", 0},
      {"INTERVAL '5' DAY", T(0), "", -6115},
      {"INTERVAL '5' YEAR extra", T(0), "", -6115},
      {"INTERVAL '5' YEARS", T(0), "", -6115},
      {"INTERVAL '5' YEAR(0)", T(0), "", -6115},
      {"INTERVAL '5' YEAR( )", T(0), "", -6115},
      {"INTERVAL '1-2' YEAR TO MONTH(2)", T(1), "", -6115},
      {"1-12", T(1), "", -6171},
      {"1-", T(1), "1-0/196", 0},
      {"12 abc", T(0), "12-0/96", 0},
      {"12abc", T(0), "", -6115},
      {"4294967297", T(0), "", -6115},
      {"999999999", T(0), "999999999-0/96", 0},
      {"100", T(0, 2), "", -6115},
      {"", T(0), "", -6115},
      {"  - ", T(0), "", -6115},
      {"7", T(2, 1), "0-7/216", 0},
      {"INTERVAL '1' YEAR", T(2, 2), "0-12/226", 0},
      {"5", T(13), "", -6115},
      {"5", T(3), "0-0/396", 0},
  };
  // The code is compared for each row, the value on success alone. A month of 12 has its own code,
  // -6171, while syntax and precision failures share -6115. A day-time target such as T(3) is not
  // an error here: it yields zero fields with rc 0, whereas T(13) is refused.
  for (const row& r : rows) {
    i32 rc;
    const std::string got = ym_read(r.text, r.type, &rc);
    EXPECT_EQ(r.rc, rc) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(r.want, got) << r.text;
    }
  }
}

// Out-of-range hours, minutes and seconds have separate codes, -6135 to -6137. Rounding happens at
// the target's fraction precision and carries upward: 0:0:59.9999995 becomes 0:1:0. The carry can
// break the leading precision, so 99:59:59.9999995 turns into 100 hours and fails HOUR(2) with
// -6126. Conversion to a coarser target rounds too: '1 12:00' gives 2 days and '5:30' gives 6
// hours, while a MINUTE target gets 5 * 60 + 30 = 330.
TEST(QztimeIntervalText, DayTimeReading) {
  struct row {
    const char* text;
    u32 type;
    const char* want;
    i32 rc;
  } rows[] = {
      {"3 24", T(4), "", -6135},
      {"3 4:60", T(5), "", -6136},
      {"3 4:5:60", T(6), "", -6137},
      {"3    4:05", T(5), "3 4:5:0.0/596", 0},
      {"4 05", T(8), "0 4:5:0.0/896", 0},
      {"1:2:3.1234564", T(9, 9, 6), "0 1:2:3.123456/996", 0},
      {"1:2:3.1234565", T(9, 9, 6), "0 1:2:3.123457/996", 0},
      {"0:0:59.9999995", T(9, 9, 6), "0 0:1:0.0/996", 0},
      {"1:2:3.456", T(9, 9, 2), "0 1:2:3.460000/992", 0},
      {"-3 4:05:06.5", T(6), "-3 -4:-5:-6.-500000/696", 0},
      {"99:59:59.9999995", T(9, 2, 6), "", -6126},
      {"1:2", T(11), "0 0:1:2.0/b96", 0},
      {"90", T(12), "0 0:0:90.0/c96", 0},
      {"1 2", T(12), "0 0:0:1.0/c96", 0},
      {"INTERVAL '3 4:05:06.5' DAY TO SECOND", T(6), "3 4:5:6.500000/696", 0},
      {"INTERVAL '3 4:05:06.5' DAY TO SECOND(3)", T(6), "", -6115},
      {"INTERVAL '3 4:05:06.5' DAY(2) TO SECOND(3)", T(6), "3 4:5:6.500000/696", 0},
      {"INTERVAL '3 4:05:06.5' DAY(2) TO SECOND(0)", T(6, 9, 0), "3 4:5:7.0/690", 0},
      {"INTERVAL '0.25' SECOND(0, 3)", T(12, 9, 3), "0 0:0:0.250000/c93", 0},
      {"INTERVAL '7.25' SECOND(0, 3)", T(12, 9, 3), "", -6115},
      {"INTERVAL '7.25' SECOND(0)", T(12, 9, 3), "", -6115},
      {"INTERVAL '7.25' SECOND(2,2)", T(12, 2, 2), "0 0:0:7.250000/c22", 0},
      {"INTERVAL '7' SECOND(2,7)", T(12), "", -6115},
      {"INTERVAL '1 12:00' DAY TO MINUTE", T(3), "2 0:0:0.0/396", 0},
      {"INTERVAL '5:30' HOUR TO MINUTE", T(7, 2), "0 6:0:0.0/726", 0},
      {"INTERVAL '5:30' HOUR TO MINUTE", T(10), "0 0:330:0.0/a96", 0},
      {"INTERVAL '5:30.10' MINUTE TO SECOND", T(11), "0 0:5:30.100000/b96", 0},
      {"INTERVAL '5:30:10' MINUTE TO SECOND", T(11), "", -6115},
      {"INTERVAL '2' HOUR TO", T(7), "", -6115},
      {"INTERVAL '2' HOUR TO HOUR", T(7), "", -6115},
      {"INTERVAL '1-2' YEAR TO MONTH", T(6), "", -6115},
      {"5", T(0), "0 0:0:0.0/96", 0},
      {"4294967297", T(3), "", -6115},
      {"1 2:3:4.1x", T(6), "", -6115},
  };
  // Precision groups are easy to misread in these rows. DAY TO SECOND(3) fails because DAY has no
  // group of its own, while DAY(2) TO SECOND(3) passes. SECOND(0, 3) admits '0.25' but not '7.25',
  // since a leading precision of 0 leaves no room for a whole second.
  for (const row& r : rows) {
    i32 rc;
    const std::string got = dt_read(r.text, r.type, &rc);
    EXPECT_EQ(r.rc, rc) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(r.want, got) << r.text;
    }
  }
  interval_dt v;
  // The same bad minute gives two answers by entry: the _ex reader folds it into the general
  // -6115, while qz_get_dt_from_str keeps the specific -6136. Callers that need to know which
  // field failed depend on that difference.
  EXPECT_EQ(-6115, qz_dt_from_char_ex("1:60:0", &v, T(9)));
  i32 sign = 1;
  u32 w = T(9);
  EXPECT_EQ(-6136, qz_get_dt_from_str("1:60:0", &w, &v, &sign));
  // Unlike the session entries in the tables, the _ex readers reject a type of the other family: a
  // year-month type here, a day type in the matching year-month call below.
  EXPECT_EQ(-6115, qz_dt_from_char_ex("1", &v, T(1)));
  interval_ym y;
  EXPECT_EQ(-6115, qz_ym_from_char_ex("1", &y, T(3)));
  // The sign is carried by both fields, giving -1 and -3, not by the year alone.
  EXPECT_EQ(0, qz_ym_from_char_ex("-1-3", &y, T(1)));
  EXPECT_EQ((std::tuple{-1, -3}), std::tuple(y.year, y.month));
  interval_dt h;
  // The cast reports 1 for success and 0 for failure, the reverse of the rc convention above. A
  // DAY literal is not taken for the HOUR target T(7), while HOUR TO MINUTE text fits T(8) and
  // puts the inner minus on both fields.
  EXPECT_EQ(0, qz_interval_cast_string(nullptr, "INTERVAL '1' DAY", T(7), nullptr, &h, 1));
  EXPECT_EQ(1, qz_interval_cast_string(nullptr, "INTERVAL '-5:30' HOUR TO MINUTE", T(8), nullptr, &h, 1));
  EXPECT_EQ((std::tuple{-5, -30}), std::tuple(h.hour, h.minute));
  // With neither output supplied the cast answers 0, although the DAY literal matches its DAY
  // target.
  EXPECT_EQ(0, qz_interval_cast_string(nullptr, "INTERVAL '1' DAY", T(3), nullptr, nullptr, 0));
}

TEST(QztimeIntervalText, EntriesPushTheirFailureOnTheSessionStack) {
  ASSERT_EQ(0, qzerr_sys_init(0, 0));
  qzerr_stk stk;
  qzenv env{};
  // Ties the stack to env, which is how the readers find it; the tables above pass a null
  // environment and see the return codes alone.
  qzerr_stk_init_ex(&env, &stk, 1);
  interval_ym y;
  interval_dt d;
  EXPECT_EQ(-6171, qz_interval_ym_from_char(&env, "1-12", &y, T(1)));
  EXPECT_EQ(-6137, qz_interval_dt_from_char(&env, "1 2:3:60", &d, T(6)));
  // A successful read in between must leave the stack alone, so the count below stays at 2 after
  // three calls.
  EXPECT_EQ(0, qz_interval_dt_from_char(&env, "1 2:3:4", &d, T(6)));
  // Stops the test if the count is off, because the lines after it index entries 0 and 1. Entries
  // are in order of occurrence, and each names the public entry that failed, not an inner helper.
  ASSERT_EQ(2, stk.n);
  EXPECT_EQ(-6171, stk.entries[0].code);
  EXPECT_STREQ("qz_interval_ym_from_char", stk.entries[0].func);
  EXPECT_EQ(-6137, stk.entries[1].code);
  EXPECT_STREQ("qz_interval_dt_from_char", stk.entries[1].func);
  qzerr_sys_deinit();
}

TEST(QztimeIntervalText, SmallReaders) {
  i32 v = -1, next = -1;
  // The return value is the index where the field stopped, here the colon at 2. A field of blanks
  // reads as 0, and text that starts with neither digit nor separator gives -1.
  EXPECT_EQ(2, separate_one_from_dtstr("12:5", &v, ':'));
  EXPECT_EQ(12, v);
  EXPECT_EQ(2, separate_one_from_dtstr("  :", &v, ':'));
  EXPECT_EQ(0, v);
  EXPECT_EQ(-1, separate_one_from_dtstr("x", &v, ':'));
  EXPECT_EQ(4, separate_one_from_dtstr("12  :", &v, ':'));
  // With no separator after the blanks, the result is the last blank, index 3. Adding one
  // therefore reaches the next text, just as it does after a real separator.
  EXPECT_EQ(3, separate_one_from_dtstr("12  x", &v, ':'));
  EXPECT_EQ(std::string(300, '9').size(), 300u);
  // A digit run too long for 32 bits is consumed to its end, index 300, and the value saturates at
  // the largest i32 instead of wrapping.
  EXPECT_EQ(300, separate_one_from_dtstr(std::string(300, '9').c_str(), &v, ':'));
  EXPECT_EQ(2147483647, v);
  i32 us = -1;
  // The result is the number of digits taken, not an index: blanks between digits are skipped, so
  // "4 5 6" counts 3 and scales to 456000 microseconds.
  EXPECT_EQ(3, separate_fraction_from_dtstr("4 5 6", &us, '\0', &next));
  EXPECT_EQ(456000, us);
  // Six digits are the most that fit in microseconds; the seventh is handed back in next so that a
  // caller can round with it.
  EXPECT_EQ(6, separate_fraction_from_dtstr("1234567", &us, '\0', &next));
  EXPECT_EQ((std::tuple{123456, 7}), std::tuple(us, next));
  EXPECT_EQ(-1, separate_fraction_from_dtstr("12a", &us, '\0', &next));
  i32 sign = 1;
  // Two minuses cancel and the plus changes nothing, so sign stays 1; 5 is the index of the digit
  // 7.
  EXPECT_EQ(5, optok(" - -+7", &sign));
  EXPECT_EQ(1, sign);
  const char* after = nullptr;
  // Leading blanks are skipped, but the keyword must be the first word: "x DAY" does not match. On
  // a match, after points just past the keyword, ready for the precision readers below.
  EXPECT_EQ(1, qz_process_sub_cast_string("  DAY(2)", "DAY", &after));
  EXPECT_STREQ("(2)", after);
  EXPECT_EQ(0, qz_process_sub_cast_string("x DAY", "DAY", &after));
  u32 p = 0;
  EXPECT_EQ(1, qz_process_precison_cast_string(nullptr, " ( 3 ) TO", &after, &p, 9, 9, nullptr));
  EXPECT_EQ(3u, p);
  EXPECT_STREQ(" TO", after);
  EXPECT_EQ(0, qz_process_precison_cast_string(nullptr, ") (", &after, &p, 9, 9, nullptr));
  // Twenty digits do not fit the result and must be refused, not wrapped into a small,
  // valid-looking precision.
  EXPECT_EQ(0, qz_process_precison_cast_string(nullptr, "(99999999999999999999)", &after, &p, 9, 9, nullptr));
  u32 l = 0, f = 0;
  EXPECT_EQ(1, qz_process_precison_second_cast_string(nullptr, "( 0 , 3 )", &after, &l, 9, 9, &f, 6, 6, nullptr));
  EXPECT_EQ((std::tuple{0u, 3u}), std::tuple(l, f));
  // The comma has to come before the closing bracket; a group that closes early is not continued
  // by what follows.
  EXPECT_EQ(0, qz_process_precison_second_cast_string(nullptr, "(1 ) ,", &after, &l, 9, 9, &f, 6, 6, nullptr));
}

TEST(QztimeIntervalText, TypeNamesAndWriters) {
  char b[QZ_IV_TEXT_SIZE];
  const char* names[13] = {"INTERVAL YEAR(2)", "INTERVAL YEAR(2) TO MONTH", "INTERVAL MONTH(2)", "INTERVAL DAY(2)",
                           "INTERVAL DAY(2) TO HOUR", "INTERVAL DAY(2) TO MINUTE", "INTERVAL DAY(2) TO SECOND(3)",
                           "INTERVAL HOUR(2)", "INTERVAL HOUR(2) TO MINUTE", "INTERVAL HOUR(2) TO SECOND(3)",
                           "INTERVAL MINUTE(2)", "INTERVAL MINUTE(2) TO SECOND(3)", "INTERVAL SECOND(2, 3)"};
  // The array index is the subtype, so the order of names matters. The function returns the text
  // length for the thirteen known subtypes; for T(13, 2, 3) it hands back the type value itself,
  // 0xd23.
  for (u32 st = 0; st < 13; st++) {
    EXPECT_EQ(static_cast<i32>(strlen(names[st])), interval_ntype_to_name(T(st, 2, 3), b));
    EXPECT_STREQ(names[st], b);
  }
  EXPECT_EQ(static_cast<i32>(T(13, 2, 3)), interval_ntype_to_name(T(13, 2, 3), b));

  const interval_ym y = {-1, -2, T(1, 2)};
  // A third argument of 0 means the value's own type is used. This writer puts the minus before
  // the quote and the ora_fmt one puts it inside; the reader accepts both.
  qz_interval_ym_to_char(&y, b, 0);
  EXPECT_STREQ("INTERVAL -'1-2' YEAR(2) TO MONTH", b);
  qz_interval_ym_to_char_ora_fmt(&y, b, 0);
  EXPECT_STREQ("INTERVAL '-1-2' YEAR(2) TO MONTH", b);
  const interval_ym y9 = {1, 2, T(1)};
  qz_interval_ym_to_char(&y9, b, 0);
  EXPECT_STREQ("INTERVAL '1-2' YEAR(9) TO MONTH", b);
  // An explicit type picks which fields are printed without converting them: one year and two
  // months written as MONTH gives '2', not '14'.
  qz_interval_ym_to_char(&y9, b, T(2, 3));
  EXPECT_STREQ("INTERVAL '2' MONTH(3)", b);
  const interval_dt d = {3, 4, 5, 6, 500000, T(6)};
  qz_interval_dt_to_char(&d, b, 0);
  EXPECT_STREQ("INTERVAL '3 4:5:6.500000' DAY(9) TO SECOND(6)", b);
  const interval_dt s = {0, 0, 0, 7, 250000, T(12, 2, 2)};
  qz_interval_dt_to_char(&s, b, 0);
  EXPECT_STREQ("INTERVAL '7.25' SECOND(2, 2)", b);
  // At fraction precision 0 the decimal point goes as well as the digits. At 2, 250000
  // microseconds print as .25.
  qz_interval_dt_to_char(&s, b, T(12, 2, 0));
  EXPECT_STREQ("INTERVAL '7' SECOND(2, 0)", b);
  const interval_dt tiny = {0, 0, 0, 0, 5, T(12)};
  qz_interval_dt_to_char(&tiny, b, 0);
  EXPECT_STREQ("INTERVAL '0.000005' SECOND(9, 6)", b);
  // With the other fields at zero, the fraction alone carries the minus, so a writer that took the
  // sign from the hour would lose it.
  const interval_dt negf = {0, 0, 0, 0, -5, T(9, 2, 6)};
  qz_interval_dt_to_char(&negf, b, 0);
  EXPECT_STREQ("INTERVAL -'0:0:0.000005' HOUR(2) TO SECOND(6)", b);
  qz_interval_dt_to_char_ora_fmt(&negf, b, 0);
  EXPECT_STREQ("INTERVAL '-0:0:0.000005' HOUR(2) TO SECOND(6)", b);
  // The oracle writer gives bare text with an explicit plus or minus, pads the fields to two
  // digits here, and cuts the fraction to the type's precision: 500000 at 3 prints as .500.
  qz_interval_dt_to_char_oracle(&negf, b, 0);
  EXPECT_STREQ("-00:00:00.000005", b);
  const interval_dt o = {1, 2, 3, 4, 500000, T(6, 2, 3)};
  qz_interval_dt_to_char_oracle(&o, b, 0);
  EXPECT_STREQ("+01 02:03:04.500", b);
  const interval_dt hm = {0, -5, -30, 0, 0, T(8, 2)};
  qz_interval_dt_to_char_oracle(&hm, b, 0);
  EXPECT_STREQ("-05:30", b);
  // A year-month type has no day-time fields to print, so just the sign remains.
  qz_interval_dt_to_char_oracle(&hm, b, T(1));
  EXPECT_STREQ("-", b);
  // Leading precision 0 means no padding, not no digits: the 7 is still written.
  const interval_dt p0 = {0, 0, 7, 0, 0, T(10, 0)};
  qz_interval_dt_to_char_oracle(&p0, b, 0);
  EXPECT_STREQ("+7", b);
}

TEST(QztimeIntervalText, WritersStayBoundedAndRoundTrip) {
  std::mt19937 rng(12);
  // The 64 spare bytes catch a text that runs somewhat past the limit, so the length check can
  // report it.
  char b[QZ_IV_TEXT_SIZE + 64];
  for (i32 i = 0; i < 20000; i++) {
    // Any bits at all: the writers must stay within their size.
    const interval_dt any = {static_cast<i32>(rng()), static_cast<i32>(rng()), static_cast<i32>(rng()),
                             static_cast<i32>(rng()), static_cast<i32>(rng()), static_cast<u32>(rng())};
    for (auto fn : {qz_interval_dt_to_char, qz_interval_dt_to_char_ora_fmt, qz_interval_dt_to_char_oracle}) {
      // Refilling with x removes terminators left by the previous writer; without it an old zero
      // byte could make a new text look shorter than it is.
      std::memset(b, 'x', sizeof b);
      fn(&any, b, 0);
      ASSERT_LT(strlen(b), static_cast<size_t>(QZ_IV_TEXT_SIZE));
    }
    const interval_ym anyy = {static_cast<i32>(rng()), static_cast<i32>(rng()), static_cast<u32>(rng())};
    qz_interval_ym_to_char(&anyy, b, 0);
    ASSERT_LT(strlen(b), static_cast<size_t>(QZ_IV_TEXT_SIZE));
    // A valid DAY TO SECOND value reads back as itself.
    const i32 sg = (rng() & 1) ? -1 : 1;
    // One sign is applied to all fields, because the text has room for a single sign and mixed
    // signs could not come back. Days stay below 10^9 to fit the nine-digit leading precision of
    // T(6).
    const interval_dt v = {sg * static_cast<i32>(rng() % 1000000000), sg * static_cast<i32>(rng() % 24),
                           sg * static_cast<i32>(rng() % 60), sg * static_cast<i32>(rng() % 60),
                           sg * static_cast<i32>(rng() % 1000000), T(6)};
    qz_interval_dt_to_char(&v, b, 0);
    interval_dt back;
    ASSERT_EQ(0, qz_interval_dt_from_char(nullptr, b, &back, T(6))) << b;
    ASSERT_EQ(0, interval_dt_cmp(&v, &back)) << b;
    // The second form must round-trip too: its minus sits inside the quotes and takes another path
    // through the reader's sign handling.
    qz_interval_dt_to_char_ora_fmt(&v, b, 0);
    ASSERT_EQ(0, qz_interval_dt_from_char(nullptr, b, &back, T(6))) << b;
    ASSERT_EQ(0, interval_dt_cmp(&v, &back)) << b;
  }
}

}  // namespace
