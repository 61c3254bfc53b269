// Datetime to text by a model: every element, spelled years and Julian
// days, fill mode, zones, the SQL Server fraction rule, refusals by kind and
// type, the day adjustment, the length rule with its exact maxima, and the
// bound: no text is ever longer than dfm_char_get_len says.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "dfm_test_util.h"
#include "err/qzerr.h"
#include "err/qzerr_stk.h"

namespace {

// Compiles fmt and writes v with it in one compatibility mode, both under fmt_type 1. Failures
// come back as text, so a row can expect them like any other result: "compile <code>" when the
// format is refused, and the code in angle brackets, such as "<-6127>", when writing is refused.
std::string fmt_text(const qztime& v, const std::string& fmt, i32 mode = 0, i16 prec = -1, i32 lang = 1,
                     i32 cs = 0) {
  test_heap h;
  compile_opts o;
  o.kind = DFM_KIND_TO_TEXT;
  o.fmt_type = 1;
  o.lang = lang;
  o.name_charset = cs;
  o.mode = mode;
  i32 rc = 0;
  dfm* m = compile(h, fmt, o, &rc);
  if (m == nullptr) return "compile " + std::to_string(rc);
  // The precision is set on the finished model, while o.prec stays at DFM_NO_PREC. It matters to a
  // plain FF; elements such as FF3 carry their own digit count.
  dfm_set_msec(m, prec);
  return write(m, v, mode);
}

i32 len_of(const std::string& fmt, u16 prec = DFM_NO_PREC, i32 cs = 0) {
  // Starts at -1, which is no possible length, so a call that leaves n unwritten shows up in the
  // comparison. EXPECT is used because ASSERT cannot return from a function with a result.
  i32 n = -1;
  EXPECT_EQ(0, dfm_char_get_len(nullptr, 1, cs, prec, '.', fmt.c_str(), &n)) << fmt;
  return n;
}

}  // namespace

TEST(DfmToChar, EveryElement) {
  // Month, day, minute and second are single digits, so padding and its removal by FM are visible.
  // The zone of -330 minutes is -05:30.
  const qztime v = mk(2024, 3, 5, 14, 7, 9, 123456789, -330);  // a Tuesday
  const struct {
    const char* fmt;
    const char* text;
  } rows[] = {
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-03-05 14:07:09.123"},
      {"FMDD/MM/YYYY", "5/3/2024"},
      {"AD BC A.D. B.C.", "AD AD AD AD"},
      {"CC SCC", "21  21"},
      {"D DAY DY Day", "3 TUESDAY TUE TUESDAY"},
      {"DD DDD DDTH", "05 065 05th"},
      {"FF1 FF2 FF6 FF9", "1 12 123456 123456789"},
      {"HH HH12 HH24", "02 02 14"},
      {"IW I IY IYY IYYY", "10 4 24 024 2024"},
      {"MI MM MONTH MON Mon", "07 03 MARCH MAR MAR"},
      {"AM PM A.M. P.M.", "PM PM PM PM"},
      {"Q RR RRRR SS SSSSS", "1 24 2024 09 50829"},
      {"WW W", "10 1"},
      {"Y,YYY YEAR SYEAR", "2,024 TWENTY TWENTY-FOUR  TWENTY TWENTY-FOUR"},
      {"YYYY SYYYY YYY YY Y", "2024  2024 024 24 4"},
      {"DS", "2024-03-05"},
      {"FM DS", " 2024-3-5"},
      {"SS.*", "09.*"},
      {"TZH:TZM", "-05:30"},
      {"FMTZH:TZM", "-5:30"},
      {"DDTH FX HH24", "05th  14"},
      {"J", "2460375"},
      {"jsp", "two million four hundred sixty thousand three hundred seventy-five"},
      {"\"quoted\" HH24", "quoted 14"},
  };
  // Derived numbers for this value: DDD is 31 + 29 + 5 = 65, as 2024 is a leap year; SSSSS is 14 *
  // 3600 + 7 * 60 + 9 = 50829; WW is (65 - 1) / 7 + 1 = 10; D counts from Sunday as 1, so Tuesday
  // is 3.
  for (const auto& r : rows) EXPECT_EQ(r.text, fmt_text(v, r.fmt)) << r.fmt;
  // DL takes its marks from the national table of the model (GB18030 here,
  // table 0); compare in the model's own bytes.
  EXPECT_EQ("2024\xC4\xEA" "3\xD4\xC2" "5\xC8\xD5 TUESDAY", fmt_text(v, "DL"));
  EXPECT_EQ("2024年3月5日 星期二", fmt_text(v, "DL", 0, -1, 0, 1));
  EXPECT_EQ("星期二 3月 下午 公元", fmt_text(v, "DAY MON AM AD", 0, -1, 0, 1));
  // The value picks the word and the element only its spelling: hour 3 gives the morning form and
  // year -44 the BC form. Language 3 keeps the dots of A.M. and B.C., where the rows above, in
  // language 1, write plain AD and PM for dotted elements.
  EXPECT_EQ("A.M. B.C.", fmt_text(mk(-44, 1, 1, 3), "A.M. B.C.", 0, -1, 3));
  EXPECT_EQ("AM BC", fmt_text(mk(-44, 1, 1, 3), "AM BC", 0, -1, 3));
}

TEST(DfmToChar, NumbersSpelledAndPadded) {
  const struct {
    qztime v;
    const char* fmt;
    const char* text;
  } rows[] = {
      {mk(2024, 1, 1, 0), "HH", "12"},
      {mk(2024, 1, 1, 13), "HH", "01"},
      {mk(2000, 1, 1), "CC", "21"},
      {mk(1999, 1, 1), "CC", "20"},
      {mk(9999, 1, 1), "CC", "100"},
      {mk(850, 1, 1), "FMCC", "9"},
      {mk(2024, 1, 1), "SCC", " 21"},
      {mk(-44, 1, 1), "SCC", "-01"},
      {mk(0, 1, 1), "SCC", "-01"},
      {mk(-950, 1, 1), "SCC", "-10"},
      {mk(950, 1, 1), "SCC", " 10"},
      {mk(-44, 1, 1), "SYYYY", "-0044"},
      {mk(44, 1, 1), "SYYYY", " 0044"},
      {mk(-44, 1, 1), "FMSYYYY", "-44"},
      {mk(44, 1, 1), "FMSYYYY", " 44"},
      {mk(5, 1, 1), "Y,YYY", "0,005"},
      {mk(2000, 1, 1), "YEAR", "TWO THOUSAND"},
      {mk(2005, 1, 1), "YEAR", "TWO THOUSAND FIVE"},
      {mk(1905, 1, 1), "YEAR", "ONE THOUSAND NINE HUNDRED FIVE"},
      {mk(1900, 1, 1), "YEAR", "ONE THOUSAND NINE HUNDRED"},
      {mk(2010, 1, 1), "YEAR", "TWENTY TEN"},
      {mk(500, 1, 1), "YEAR", "FIVE HUNDRED"},
      {mk(-1999, 1, 1), "SYEAR", "-NINETEEN NINETY-NINE"},
      {mk(7, 1, 1), "SYEAR", " SEVEN"},
      {mk(2000, 1, 1), "Jsp", "Two Million Four Hundred Fifty-One Thousand Five Hundred Forty-Five"},
      {mk(2000, 1, 1), "J", "2451545"},
      {mk(1, 1, 1), "J", "1721424"},
      {mk(-4712, 1, 1), "J", "0000001"},
      {mk(2021, 1, 3), "IW IYYY", "53 2020"},
  };
  // The century is the year without its sign divided by 100, plus 1: 2000 gives 21, 9999 gives 100
  // and -950 gives -10; year 0 counts as negative. YEAR reads two pairs when the last pair is 10
  // or more (2010 is TWENTY TEN), but 1905 and 2005 use thousands and hundreds. 2021-01-03 is a
  // Sunday, so it still belongs to ISO week 53 of 2020.
  for (const auto& r : rows) EXPECT_EQ(r.text, fmt_text(r.v, r.fmt)) << r.fmt << " " << txt(r.v);
  const char* suffix[9][2] = {{"01st", "1st"},   {"02nd", "2nd"},   {"03rd", "3rd"},   {"11th", "11th"}, {"12th", "12th"},
                              {"13th", "13th"}, {"21st", "21st"}, {"22nd", "22nd"}, {"23rd", "23rd"}};
  const i32 days[9] = {1, 2, 3, 11, 12, 13, 21, 22, 23};
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3, while 21, 22 and 23 follow their last
  // digit. Each day is written twice: padded by DDTH and unpadded by the percent element DD4.
  for (i32 i = 0; i < 9; i++) {
    const qztime v = mk(2024, 1, days[i]);
    EXPECT_EQ(suffix[i][0], fmt_text(v, "DDTH"));
    test_heap h;
    compile_opts o;
    o.kind = DFM_KIND_PCT_TO_TEXT;
    EXPECT_EQ(suffix[i][1], write(compile(h, "DD4", o), v));
  }
  // Percent-format elements.
  const struct {
    qztime v;
    const char* fmt;
    const char* text;
  } pct[] = {{mk(2021, 1, 1, 0), "HHL", "12"},     {mk(2021, 1, 1, 7), "HHK", "7"},
             {mk(2021, 1, 3), "D2", "0"},           {mk(2021, 3, 1), "MM2", "3"},
             {mk(2021, 3, 5), "DD3", "5"},          {mk(2021, 1, 3), "W1", "01"},
             {mk(2021, 1, 1), "Y3 W4", "2020 53"},  {mk(2021, 1, 2), "W3 Y2", "52 2020"},
             {mk(2021, 12, 27), "W2", "52"},        {mk(2021, 3, 5), "DAY2 DY2 MONTH2 MON2", "FRIDAY FRI MARCH MAR"}};
  // Early January tells the week rules apart. Friday 2021-01-01 is in Monday-based week 53 of 2020
  // (Y3 W4). Saturday 2021-01-02 is in the Sunday-based week that began on 2020-12-27, the 52nd
  // counted from the first Sunday of 2020 (W3 Y2). Sunday 2021-01-03 then opens week 01 (W1).
  for (const auto& r : pct) {
    test_heap ph;
    compile_opts o;
    o.kind = DFM_KIND_PCT_TO_TEXT;
    EXPECT_EQ(r.text, write(compile(ph, r.fmt, o), r.v)) << r.fmt;
  }
}

TEST(DfmToChar, JulianDayIsStandardInEveryMode) {
  for (i32 mode : {0, 2, 3, 4, 7}) {
    EXPECT_EQ("2451545", fmt_text(mk(2000, 1, 1), "J", mode)) << mode;
    EXPECT_EQ(2451545, qztime_calc_JDI(2000, 1, 1, mode));
  }
  // Consecutive days have consecutive numbers over the whole range, and the
  // spelled form never passes its 78-byte width, which some day reaches.
  for (i32 mode : {0, 4}) {
    calc_guard g(mode);
    // A prev of 0 means no day has been seen yet, so the first day of the walk is not compared
    // with anything.
    i32 prev = 0, longest = 0;
    for (i32 y = -4712; y <= 9999; y++) {
      for (i32 m = 1; m <= 12; m++) {
        for (i32 d = 1; d <= qztime_month_len(mode, y, m); d++) {
          // Outside the Gregorian modes the days dropped in October 1582 do not exist. They are
          // skipped without touching prev, so the first day after the gap must be numbered one
          // above the last day before it.
          if (qztime_cmp_with_glgl(y, m, d) == 0 && !qztime_is_greg_mode(mode)) continue;
          const i32 j = qztime_calc_JDI(y, m, d, mode);
          if (prev != 0 && j != prev + 1) ADD_FAILURE() << mode << " " << y << "-" << m << "-" << d << " " << j;
          prev = j;
          // Spells only a sample, since the walk covers millions of days. A group of 777 is among
          // the longest to spell, and the numbers above 5373000 are the end of the range. For
          // example 3373777, "three million three hundred seventy-three thousand seven hundred
          // seventy-seven", has exactly 78 characters.
          if (j % 1000 == 777 || j / 1000 % 1000 == 777 || j > 5373000) {
            char buf[96];
            i32 n = 0;
            qztime_jsp_to_str(nullptr, y, m, d, 77, buf, &n);
            longest = std::max(longest, n);
            ASSERT_EQ(static_cast<size_t>(n), std::strlen(buf));
          }
        }
      }
    }
    EXPECT_EQ(78, longest) << mode;
  }
  i32 longest = 0;
  for (i32 y = -4712; y <= 9999; y++) {
    char buf[48];
    i32 n = 0;
    qztime_syear_to_str(y, buf, &n, 1);
    longest = std::max(longest, n);
  }
  // The same 35 that the length rule gives for YEAR. Year -3708 reaches it: its last pair is below
  // 10, so it is spelled "-THREE THOUSAND SEVEN HUNDRED EIGHT", sign included.
  EXPECT_EQ(35, longest);
}

TEST(DfmToChar, ZonesFractionsAndTheSqlServerRule) {
  const struct {
    i16 tz;
    const char* text;
  } zones[] = {{-330, "-05 30"}, {-30, "-00 30"}, {0, "+00 00"}, {840, "+14 00"}, {-779, "-12 59"}};
  // The sign belongs to the whole offset, not to the hour: -30 minutes has hour 0 and must still
  // write "-00 30". -779 is -(12 * 60 + 59) and 840 is 14 * 60.
  for (const auto& z : zones) EXPECT_EQ(z.text, fmt_text(mk(2024, 1, 1, 0, 0, 0, 0, z.tz), "TZH TZM")) << z.tz;
  EXPECT_EQ("<-6127>", fmt_text(mk(2024, 1, 1), "TZH"));
  // Fraction digits are cut, never rounded.
  EXPECT_EQ("005 0050", fmt_text(mk(2024, 1, 1, 0, 0, 0, 5000000), "FF3 FF4"));
  EXPECT_EQ("999", fmt_text(mk(2024, 1, 1, 0, 0, 0, 999999999), "FF3"));
  // FF: the model's precision, nine digits without one, none for 0.
  EXPECT_EQ("12", fmt_text(mk(2024, 1, 1, 0, 0, 0, 123456789), "FF", 0, 2));
  EXPECT_EQ("123456789", fmt_text(mk(2024, 1, 1, 0, 0, 0, 123456789), "FF", 0, -1));
  EXPECT_EQ("09.", fmt_text(mk(2024, 1, 1, 0, 0, 9, 123456789), "SS.FF", 0, 0));
  // Mode 3: a plain FF of zero nanoseconds takes back the '.' before it.
  const qztime v0 = mk(2024, 3, 5, 14, 7, 9, 0), v5 = mk(2024, 3, 5, 14, 7, 9, 5000000);
  EXPECT_EQ("14:07:09", fmt_text(v0, "HH24:MI:SS.FF", 3, 3));
  EXPECT_EQ("14:07:09.005", fmt_text(v5, "HH24:MI:SS.FF", 3, 3));
  // Dropping the fraction takes both conditions: FF3 keeps its zeros even in mode 3, and a plain
  // FF keeps them in mode 0.
  EXPECT_EQ("14:07:09.000", fmt_text(v0, "HH24:MI:SS.FF3", 3, 3));
  EXPECT_EQ("14:07:09.000", fmt_text(v0, "HH24:MI:SS.FF", 0, 3));
  test_heap h;
  compile_opts o;
  o.kind = DFM_KIND_TO_TEXT;
  o.prec = 0;
  o.mode = 3;
  const dfm* m = compile(h, "HH24:MI:SS.FF", o);
  EXPECT_EQ(57, m->last->id);
  EXPECT_EQ("14:07:09", write(m, v0, 3));
  // The rule looks at the stored nanoseconds, not at the digits that would be written. With
  // 5000000 of them the '.' is not taken back, even though the model's precision is 0.
  EXPECT_EQ(1, dfm_result_need_trunc_ff_for_sqlserver(nullptr, m->last, 57, &v5) == 0 ? 1 : 0);
}

TEST(DfmToChar, RefusalsByKindAndType) {
  // Returns only the code of writing one value as dtype. The value has a time of day and a zone of
  // 60 minutes, so a refused TZH or HH24 comes from the type or the model, not from a missing
  // field.
  auto with_type = [](const std::string& fmt, u16 dtype, u8 fmt_type, i32 mode = 0) {
    test_heap h;
    compile_opts o;
    o.kind = DFM_KIND_TO_TEXT;
    o.fmt_type = fmt_type;
    o.mode = mode;
    i32 rc = 0;
    write(compile(h, fmt, o), mk(2024, 1, 1, 1, 2, 3, 0, 60), mode, dtype, &rc);
    return rc;
  };
  EXPECT_EQ(-6127, with_type("YYYY", QZ_DT_TIME, 6));
  EXPECT_EQ(0, with_type("HH24:MI", QZ_DT_TIME, 6));
  EXPECT_EQ(-6127, with_type("TZH", QZ_DT_DATETIME, 6));
  EXPECT_EQ(-6127, with_type("FM HH24", QZ_DT_TIME, 6));
  EXPECT_EQ(0, with_type("TZH", QZ_DT_TIME_TZ, 6));
  // With fmt_type 1 the elements are not held against the type here, so the date and zone elements
  // refused above under fmt_type 6 now pass.
  for (u16 t : {QZ_DT_TIME, QZ_DT_DATETIME}) EXPECT_EQ(0, with_type("YYYY TZH", t, 1));
  // oracle_date_fmt is global, so it is saved and put back for the tests that follow. The checks
  // in between are EXPECTs, which let control reach the restore.
  calc_var saved = global_calc_var;
  global_calc_var.oracle_date_fmt = 1;
  EXPECT_EQ(-6127, with_type("FF3", QZ_DT_DATE, 1, 2));
  EXPECT_EQ(0, with_type("FF3", QZ_DT_DATETIME, 1, 2));
  global_calc_var = saved;
  EXPECT_EQ("<-6132>", fmt_text(mk(0, 1, 1), "AD"));
  // Fields out of range (stored bytes read unchecked) write nothing.
  qztime bad = mk(2024, 1, 1);
  // Each field has its own code, so the code tells which one was bad. The hour and the nanoseconds
  // are tried one past their last valid value, 24 and 1000000000.
  bad.month = 15;
  EXPECT_EQ("<-6133>", fmt_text(bad, "MONTH"));
  bad = mk(2024, 1, 1, 24);
  EXPECT_EQ("<-6135>", fmt_text(bad, "HH24"));
  bad = mk(2024, 1, 1, 0, 0, 0, 0, 5000);
  EXPECT_EQ("<-6146>", fmt_text(bad, "TZH"));
  bad = mk(2024, 1, 1, 0, 0, 0, 1000000000);
  EXPECT_EQ("<-6138>", fmt_text(bad, "FF9"));
  bad = mk(-5000, 1, 1);
  EXPECT_EQ("<-6132>", fmt_text(bad, "YYYY"));
}

TEST(DfmToChar, DayAdjustment) {
  const qztime gap = mk(1582, 10, 7);
  test_heap h;
  compile_opts o;
  o.kind = DFM_KIND_TO_TEXT;
  const dfm* m = compile(h, "DD", o);
  // In mode 0, 1582-10-07 falls in the dropped days and the adjustment moves it to the 15th.
  // Without the adjustment, or in mode 4 where the calendar has no gap, the stored day is written.
  EXPECT_EQ("15", write(m, gap, 0, QZ_DT_DATE, nullptr, 1));
  EXPECT_EQ("07", write(m, gap, 0, QZ_DT_DATE, nullptr, 0));
  EXPECT_EQ("07", write(m, gap, 4, QZ_DT_DATE, nullptr, 1));
  // The adjustment must work on a copy, as the caller's value is passed by pointer.
  EXPECT_EQ(7, gap.day);
}

TEST(DfmToChar, LengthRule) {
  EXPECT_EQ(10, len_of("YYYY-MM-DD"));
  // 2 + 1 + 9 + 1 + 4: a month name counts with its longest spelling, SEPTEMBER.
  EXPECT_EQ(17, len_of("DD Month YYYY"));
  EXPECT_EQ(78, len_of("JSP"));
  EXPECT_EQ(35, len_of("YEAR"));
  EXPECT_EQ(9, len_of("FF"));
  EXPECT_EQ(3, len_of("FF", 3));
  EXPECT_EQ(0, len_of("FF", 0));
  // The three marks of DL for year, month and day take 3 bytes each in charset 1 and 2 each in
  // charset 0, hence 9 against 6.
  EXPECT_EQ(19 + 9, len_of("DL", DFM_NO_PREC, 1));
  EXPECT_EQ(19 + 6, len_of("DL", DFM_NO_PREC, 0));
  ASSERT_EQ(0, qzerr_sys_init(0, 0));
  qzerr_stk stk;
  qzenv env{};
  qzerr_stk_init_ex(&env, &stk, 1);
  // Not 0 beforehand, so the check below proves that a refused format resets the length.
  i32 n = 5;
  EXPECT_EQ(-6127, dfm_char_get_len(&env, 1, 0, DFM_NO_PREC, '.', "YYYY-ZZ", &n));
  EXPECT_EQ(0, n);
  char buf[64];
  const qztime v = mk(2024, 1, 1);
  EXPECT_EQ(-6127, date_to_char(&env, nullptr, 1, 0, &v, "TZH", -1, 1, buf));
  ASSERT_GE(stk.n, 4);
  // Entries are added from the innermost function outwards: three come before that of
  // dfm_char_get_len, and the outermost caller, date_to_char_with_nls, is the last one.
  EXPECT_STREQ("dfm_char_get_len", stk.entries[3].func);
  EXPECT_STREQ("date_to_char_with_nls", stk.entries[stk.n - 1].func);
  qzerr_sys_deinit();
}

TEST(DfmToChar, TextNeverExceedsTheLengthRule) {
  static const char* const ELEMS[] = {
      "AD",   "A.D.", "BC", "B.C.", "CC",   "SCC", "D",   "DAY",   "DD",   "DDD", "DY",  "FF1", "FF4", "FF9",
      "HH",   "HH24", "HH12", "IW", "I",    "IY",  "IYY", "IYYY",  "MI",   "MM",  "MONTH", "MON", "AM", "A.M.",
      "PM",   "P.M.", "Q",  "RR",   "RRRR", "SS",  "SSSSS", "WW",  "W",    "Y,YYY", "YEAR", "SYEAR", "YYYY",
      "SYYYY", "YYY", "YY", "Y",    "DS",   "DL",  "TZH", "TZM",   "FF",   "DDTH", "FM",  "FX",  "J",   "JSP",
      "Jsp",  "jsp"};
  static const char* const LITS[] = {"", "-", " ", "/", ":", "\"at\"", ".", ", "};
  std::mt19937 rng(20240115);
  for (i32 iter = 0; iter < 4000; iter++) {
    std::string fmt;
    const i32 n = 1 + static_cast<i32>(rng() % 5);
    for (i32 i = 0; i < n; i++) {
      const std::string e = ELEMS[rng() % (sizeof ELEMS / sizeof *ELEMS)];
      const std::string l = LITS[rng() % (sizeof LITS / sizeof *LITS)];
      if (fmt.size() + e.size() + l.size() > DFM_TEXT_MAX) break;
      fmt += e + l;
    }
    const i32 cs = std::array<i32, 4>{0, 1, 2, 1000}[rng() % 4];
    const i32 lang = std::array<i32, 3>{0, 1, 3}[rng() % 3];
    const u16 prec = rng() % 3 == 0 ? DFM_NO_PREC : static_cast<u16>(rng() % 10);
    i32 len = -1;
    // Pieces joined at random can form a format that does not compile; such a format has no length
    // to compare with and is skipped.
    if (dfm_char_get_len(nullptr, lang, cs, prec, '.', fmt.c_str(), &len) != 0) continue;
    const i32 y = static_cast<i32>(rng() % 14712) - 4712;
    const i32 mo = 1 + static_cast<i32>(rng() % 12);
    const i16 tz = static_cast<i16>(static_cast<i32>(rng() % 1620) - 779);
    // Days stop at 28 so that the date exists in every month. The zone drawn above runs from -779
    // to 840 minutes, -12:59 to +14:00.
    qztime v = mk(y, mo, 1 + static_cast<i32>(rng() % 28), rng() % 24, rng() % 60, rng() % 60,
                  static_cast<i32>(rng() % 1000000000), tz);
    i32 mode = std::array<i32, 4>{0, 2, 3, 4}[rng() % 4];
    calc_guard g(mode);
    qztime_info info;
    qztime_info_set(nullptr, &info, QZ_DT_DATETIME2_TZ);
    // Room for 78 bytes, the longest single element, for each character a format may have, so a
    // text beyond the promised length is still caught by the check and does not overrun the
    // buffer.
    char buf[78 * DFM_TEXT_MAX + 1];
    const i32 rc = date_to_char(nullptr, &info, lang, cs, &v, fmt.c_str(),
                                prec == DFM_NO_PREC ? -1 : prec, 1, buf);
    if (rc == -6132 && y == 0) continue;  // an era of year 0
    ASSERT_EQ(0, rc) << fmt << " " << txt_tz(v);
    ASSERT_LE(std::strlen(buf), static_cast<size_t>(len)) << fmt << " " << buf;
  }
}
