// Text to datetime by a model, the general interpreter: separator families
// by mode, the sign rule, the fraction separator, elements left at the end,
// trailing input, element readers (numbers, names, fractions, J, DS, DL),
// year completions and the trial reading under a fixed clock, zone and day
// readers with the short-number check, completion and cross-checks, and
// the error pushes of the entries that compile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfm_test_util.h"
#include "err/qzerr.h"
#include "err/qzerr_stk.h"

namespace {

// One expectation row. The four leading members are enough for a plain datetime; kind and dtype
// are spelled out where the row reads a date, a time, a zoned value or a percent format.
struct case_row {
  const char* fmt;
  const char* text;
  i32 mode;  // the conversion's mode (the model is compiled in mode 0)
  // Holds either the printed value or the return code as decimal text, so successful and failing
  // rows share one column.
  const char* want;
  u16 kind = DFM_KIND_DATETIME;
  u16 dtype = QZ_DT_DATETIME2;
};

// Settings that check_rows leaves at their defaults. The struct is filled by position, so the
// member order matters: {2} sets compile_mode, and {0, 1, -1, 1} reaches strict.
struct run_opts {
  i32 compile_mode = 0;
  u8 op = 1;
  i16 inv = -1;
  i32 strict = 0;
  i32 lang = DFM_LANG_ENGLISH;
  i16 frac_prec = -1;
};

// Compiles fmt on a fresh heap, reads the text and turns the outcome into one string. A format
// that does not compile gives "compile <code>", which cannot be mistaken for a reading error such
// as "-6130".
std::string run(const char* fmt, const char* text, i32 mode, u16 kind = DFM_KIND_DATETIME,
                u16 dtype = QZ_DT_DATETIME2, const run_opts& r = run_opts{}) {
  test_heap h;
  compile_opts o;
  o.kind = kind;
  o.mode = r.compile_mode;
  o.lang = r.lang;
  i32 rc = 0;
  dfm* m = compile(h, fmt, o, &rc);
  if (m == nullptr) return "compile " + std::to_string(rc);
  dfm_set_msec(m, r.frac_prec);
  const read_result res = read_with(m, text, mode, dtype, r.op, r.inv, r.strict);
  // The three zoned types print with their offset and the others as a datetime. That is why rows
  // that read a date still expect "00:00:00" and rows that read a time expect "1900-01-01" in
  // front.
  const bool zone = dtype == QZ_DT_TIME_TZ || dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ;
  if (res.rc != 0) return std::to_string(res.rc);
  return zone ? txt(res.v, QZ_DT_DATETIME2_TZ) : txt(res.v, QZ_DT_DATETIME2);
}

// Runs the rows with default run_opts. EXPECT lets the remaining rows run after a failure, and the
// message repeats format, text and mode because the line number is the same for them all.
void check_rows(const std::vector<case_row>& rows) {
  for (const case_row& c : rows)
    EXPECT_EQ(c.want, run(c.fmt, c.text, c.mode, c.kind, c.dtype)) << c.fmt << " | " << c.text << " | mode " << c.mode;
}

// One element reader on a parse state whose node is the model's first
// element; returns the code, the year (or day) and the position.
struct elem_result {
  i32 rc;
  dfm_date_fields f;
  u32 pos;
  // The parse state's year_marker after the reader has returned; pi itself is gone by then, so it
  // is copied out.
  u16 marker;
};

// Calls one reader directly, without the interpreter loop, the literal check behind the element or
// the completion of the value. The reader type is a template parameter so that both plain
// functions and the lambdas with a bound flag fit.
template <typename R>
elem_result read_first(R reader, const char* fmt, const std::string& text, i32 mode, u16 kind = DFM_KIND_DATETIME,
                       u8 op = 1) {
  test_heap h;
  compile_opts o;
  o.kind = kind;
  i32 rc = 0;
  const dfm* m = compile(h, fmt, o, &rc);
  EXPECT_NE(nullptr, m) << fmt;
  calc_guard g(mode);
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
  qztime_info_set_op_inv(&info, op, -1);
  qztime_parse_info pi;
  qztime_parse_info_init(&pi, m);
  // The state must stand on the element being read, since readers act on more than the text: with
  // "YYYY-" a literal follows the year, with "YYYYMM" another number does, and the digit rules
  // differ between the two.
  qztime_parse_info_set_dfm_node(&pi, m->first);
  elem_result r{};
  // Fields start from the defaults, so one that the reader leaves alone keeps its default value.
  // For a plain datetime tz_sign starts as 2, for example, so a 0 or 1 found later comes from the
  // reader.
  qztime_dfm_default(nullptr, &r.f, &info);
  r.rc = reader(&info, &pi, text.data(), static_cast<u32>(text.size()), &r.pos, &r.f);
  r.marker = pi.year_marker;
  return r;
}

// Folds code and year into one number. This works because the codes are near -6100 while the years
// expected here go no lower than -44. Note that op and kind come in the opposite order to
// read_first.
i32 year_of(decltype(&dfm_date_set_year_by_yyyy_flag) reader, const char* fmt, const std::string& text, i32 mode,
            u8 op = 1, u16 kind = DFM_KIND_DATETIME) {
  const elem_result r = read_first(reader, fmt, text, mode, kind, op);
  return r.rc != 0 ? r.rc : r.f.year;
}

}  // namespace

TEST(DfmFromChar, SeparatorFamiliesByMode) {
  fixed_clock clock(2026);
  // Three codes recur in these rows: -6130 for a literal that does not match, -6184 for input that
  // ends too early, and -6185 for digits that are missing or wrong in number. In "2024- 01-15"
  // under FX the '-' matches, but the blank is not skipped, so MM finds no digit where it starts
  // and gives -6185.
  check_rows({
      // Oracle rule: a plain '-' takes any punctuation, a blank, or nothing.
      {"YYYY-MM-DD HH24", "2024/01/15 10", 2, "2024-01-15 10:00:00"},
      {"YYYY-MM-DD HH24", "2024.01.15 10", 2, "2024-01-15 10:00:00"},
      {"YYYY-MM-DD HH24", "2024 01 15 10", 2, "2024-01-15 10:00:00"},
      {"YYYY-MM-DD HH24", "2024-0115 10", 2, "2024-01-15 10:00:00"},
      // Quoted text must be there in any case; at the end of the input it is missing.
      {"YYYY\"T\"MM", "2024t05", 0, "2024-05-01 00:00:00"},
      {"YYYY\"T\"MM", "2024-05", 0, "-6130"},
      {"YYYY\"T\"MM", "2024 ", 0, "-6184"},
      // FX: the whole compare text, no blanks skipped.
      {"FXYYYY-MM-DD", "2024-01-15", 0, "2024-01-15 00:00:00"},
      {"FXYYYY-MM-DD", "2024/01/15", 0, "-6130"},
      {"FXYYYY-MM-DD", "2024- 01-15", 0, "-6185"},
      // PG: a quoted literal skips as many characters as it has.
      {"YYYY\"ab\"MM", "2024xy05", 7, "2024-05-01 00:00:00"},
      {"YYYY\"ab\"MM", "2024xy05", 0, "-6130"},
  });
  // Percent formats: the literal is exact, blanks around it do not matter.
  check_rows({
      {"YYYY-MM-DD", "2024-01-15", 0, "2024-01-15 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD", "2024 - 01 -15", 0, "2024-01-15 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD", "2024+01-15", 0, "-6130", DFM_KIND_PCT_FROM_TEXT},
  });
}

// Checks the missing '.' twice: first on the literal check alone, with a parse state set up by
// hand, then through a whole conversion.
TEST(DfmFromChar, FractionSeparatorAndSignRule) {
  // The '.' in front of FF missing: no error at the literal, the position
  // stays on the digits, ff_sep_missing is set.
  test_heap h;
  compile_opts o;
  o.mode = 2;
  const dfm* m = compile(h, "HH24:MI:SS.FF3", o);
  // A literal is stored on the element in front of it, so the '.' before FF3 sits on SS, the third
  // node. The steps below use that node, hence ASSERT.
  ASSERT_EQ(1, m->first->next->next->lit.dot_ff);
  calc_guard g(2);
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
  qztime_parse_info pi;
  qztime_parse_info_init(&pi, m);
  const dfm_node* ss = m->first->next->next;
  qztime_parse_info_set_dfm_node(&pi, ss);
  const char* t = "10:11:12 5";
  // Offset 8 is the blank right after "10:11:12". The check consumes it and stops at offset 9, on
  // the digit 5.
  u32 pos = 8;
  EXPECT_EQ(0, dfm_date_check_split(&info, &pi, &ss->lit, 0, t, 10, ss->next, &pos, nullptr));
  EXPECT_EQ(9u, pos);
  EXPECT_EQ(1u, pi.ff_sep_missing);
  // The missing separator returned 0 above and set a flag; the whole conversion fails with -6183,
  // the same code as for trailing input. The {2} compiles this model in mode 2, like the one built
  // by hand.
  EXPECT_EQ("-6183", run("HH24:MI:SS.FF3", "10:11:12 5", 2, DFM_KIND_DATETIME, QZ_DT_DATETIME2, {2}));
  // Sign rule: the '-' consumed by a blank literal is given back to TZH;
  // a '-' in front of TZM is taken as its sign.
  check_rows({
      {"YYYY-MM-DD HH24:MI TZH", "2024-01-15 10:11 -05", 2, "2024-01-15 10:11:00 -05:00", DFM_KIND_DATETIME_TZ,
       QZ_DT_DATETIME2_TZ},
      {"YYYY-MM-DD HH24:MI TZH", "2024-01-15 10:11 +05", 2, "2024-01-15 10:11:00 +05:00", DFM_KIND_DATETIME_TZ,
       QZ_DT_DATETIME2_TZ},
      {"YYYY-MM-DD HH24:MI TZH:TZM", "2024-01-15 10:30 -05:30", 2, "2024-01-15 10:30:00 -05:30",
       DFM_KIND_DATETIME_TZ, QZ_DT_DATETIME2_TZ},
      {"YYYY-MM-DD HH24:MI TZH:TZM", "2024-01-15 10:30 05:30", 2, "2024-01-15 10:30:00 +05:30",
       DFM_KIND_DATETIME_TZ, QZ_DT_DATETIME2_TZ},
  });
}

TEST(DfmFromChar, ElementsLeftAndTrailingInput) {
  // Missing parts come from this clock: "10" read as HH24:MI:SS gives 2026-06-01 10:00:00, with
  // year and month from the clock and day 1. As a time the same text gets 1900-01-01 instead.
  fixed_clock clock(2026);
  // In mode 2 it matters which element is left. "2024-05" fails with -6184 when DD remains, but
  // passes when HH24 remains, and the hour becomes 0. FX in front of HH24 takes that allowance
  // away. Mode 0 accepts the missing DD and uses day 1.
  check_rows({
      {"YYYY-MM-DD", "2024-05", 2, "-6184", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM HH24", "2024-05", 2, "2024-05-01 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM FXHH24", "2024-05", 2, "-6184", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-05", 0, "2024-05-01 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"HH24:MI:SS", "10", 2, "2026-06-01 10:00:00", DFM_KIND_DATETIME, QZ_DT_DATETIME},
      {"FXHH24:MI:SS", "10", 2, "-6184", DFM_KIND_DATETIME, QZ_DT_DATETIME},
      {"HH24:MI:SS", "10", 2, "1900-01-01 10:00:00", DFM_KIND_TIME, QZ_DT_TIME},
      // Trailing input: blanks pass, anything else is -6183; modes 4 and 7
      // ignore it; under FX even blanks are refused.
      {"YYYY-MM-DD", "2024-01-15  ", 2, "2024-01-15 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-01-15x", 2, "-6183", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-01-15x", 4, "2024-01-15 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-01-15x", 7, "2024-01-15 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"FXYYYY-MM-DD", "2024-01-15 ", 2, "-6183", DFM_KIND_DATE, QZ_DT_DATE},
      // An element under FX with a literal, the input ending after it.
      {"FXYYYY-MM", "2024", 2, "-6184"},
      {"FXYYYY-MM", "2024", 0, "2024-06-01 00:00:00"},
  });
  test_heap h;
  compile_opts o;
  const dfm* m = compile(h, "YYYY", o);
  // A recognisable value that must survive both refused calls; the last check of this test prints
  // it again.
  qztime v = mk(1, 2, 3);
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME_TZ);
  // Text and format fit each other, so -6119 can only come from the type: the entry without zone
  // refuses a zoned type, and the zoned entry below refuses a plain one.
  EXPECT_EQ(-6119, char_to_date_simple_with_alen(nullptr, "2024", 4, m, &info, &v));
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  EXPECT_EQ(-6119, char_to_datetime_tz_simple_with_alen(nullptr, "2024", 4, m, &info, &v));
  EXPECT_EQ("1-02-03 00:00:00", txt(v));
}

// Weekday elements do not set the date, they are checked against it. 2024-03-05 is a Tuesday, so D
// must be 3 when Sunday counts as 1; 4 is a mismatch and 8 is out of range, both -6145. In percent
// formats Sunday is 0, so 2024-03-10 takes 0.
TEST(DfmFromChar, NumberNameAndFractionElements) {
  fixed_clock clock(2026);
  // Digits beyond FF3 depend on the mode. With .12345, mode 2 stops after three digits and reports
  // the rest as trailing input, while mode 0 cuts to .123. Mode 7 rounds .12399 up to .124.
  // Rounding can carry through the whole value: 2024-12-31 23:59:59.9999996 becomes 2025-01-01
  // 00:00:00. SSSSS ends at 86399, so 86400 is -6187, while a sixth digit is already -6185.
  check_rows({
      {"YYYY-MM-DD HH24:MI", "2024-01-15 7:5", 2, "2024-01-15 07:05:00"},
      {"YYYY-MM-DD FXHH24:MI", "2024-01-15 7:5", 2, "-6185"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 12:00:12.12345", 2, "-6183"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 12:00:12.12345", 0, "2024-01-15 12:00:12.123"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 12:00:12.12399", 7, "2024-01-15 12:00:12.124"},
      {"YYYY-MM-DD HH24:MI:SS.FF", "2024-01-15 23:59:59.9999996", 4, "2024-01-16 00:00:00"},
      {"YYYY-MM-DD HH24:MI:SS.FF", "2024-12-31 23:59:59.9999996", 7, "2025-01-01 00:00:00"},
      {"YYYY-MM-DD HH24:MI:SS.FF", "2024-01-15 23:59:59.1234567891", 0, "-6130"},
      {"YYYY-MM-DD D", "2024-03-05 8", 0, "-6145"},
      {"YYYY-MM-DD D", "2024-03-05 3", 0, "2024-03-05 00:00:00"},
      {"YYYY-MM-DD D", "2024-03-05 4", 0, "-6145"},
      {"YYYY-MM-DD SSSSS", "2024-03-05 86400", 0, "-6187"},
      {"YYYY-MM-DD SSSSS", "2024-03-05 123456", 0, "-6185"},
      {"J", "2451545", 0, "2000-01-01 00:00:00"},
      {"J", "2451545", 3, "2000-01-01 00:00:00"},
      {"J", "x", 0, "-6128"},
      {"J", "99999999", 0, "-6112"},
      {"YYYY-MM-DD HH12:MI A.M.", "2024-01-15 10:00 PM", 2, "2024-01-15 22:00:00"},
      {"YYYY-MM-DD HH12:MI A.M.", "2024-01-15 10:00 P.M.", 2, "-6191"},
      {"YYYY-MM-DD HH12:MI A.M.", "2024-01-15 10:00 P.M.", 0, "2024-01-15 22:00:00"},
      {"YYYY-MM-DD HH12:MI A.M.", "2024-01-15 10:00 PM", 0, "-6191"},
      {"YYYY-MM-DD A.D.", "2024-01-15 AD", 0, "2024-01-15 00:00:00"},
      {"YYYY-MM-DD A.D.", "2024-01-15 B.C.", 0, "-2024-01-15 00:00:00"},
      {"YYYY-MM-DD AD", "2024-01-15 X", 0, "-6192"},
      {"YYYY-MM-DD", "2024-MAY-15", 2, "2024-05-15 00:00:00"},
      {"YYYY-MM-DD", "2024-MAX-15", 2, "-6186"},
      {"YYYY-MM-DD", "2024-13-15", 2, "-6186"},
      {"YYYY-MM-DD", "2024-13-15", 0, "-6133"},
      {"DD MONTH YYYY", "15 february 2024", 0, "2024-02-15 00:00:00"},
      {"DD MON YYYY DY", "15 FEB 2024 thu", 0, "2024-02-15 00:00:00"},
      {"DD MON YYYY DAY", "15 FEB 2024 friday", 0, "-6145"},
      {"DS", "2024-1-5", 0, "2024-01-05 00:00:00"},
      {"DS HH24", "24-01-05 10", 0, "2024-01-05 10:00:00"},
  });
  // Percent formats: prefixes of names, weekday numbers from 0, meridian
  // only after a 12-hour hour.
  check_rows({
      {"YYYY MONTH2 DD DAY2", "2024 Febr 15 thursd", 0, "2024-02-15 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY MON2 DD DY2", "2024 Febr 15 thu", 0, "-6134", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD D2", "2024-03-10 0", 0, "2024-03-10 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD D2", "2024-03-10 7", 0, "-6145", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD HH24 AM", "2024-03-10 10 AM", 0, "-6127", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD HH AM", "2024-03-10 12 AM", 0, "2024-03-10 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD HH", "2024-03-10 12", 0, "2024-03-10 00:00:00", DFM_KIND_PCT_FROM_TEXT},
  });
  // DL in the national names of the model (GB18030 table, lang 0).
  test_heap h;
  compile_opts o;
  o.lang = 0;
  const dfm* m = compile(h, "DL", o);
  // The literal is split after the hex escapes because an escape takes in as many hex digits as
  // follow: "\xEA3" would be read as one escape, not as a byte and the digit 3. Weekday 3 is the
  // Tuesday that matches the date; weekday 4 below contradicts it, and leaving the name out ends
  // the input early.
  const std::string text = std::string("2024\xC4\xEA" "3\xD4\xC2" "5\xC8\xD5 ") + qztime_dfm_get_day(0, 0, 3);
  EXPECT_EQ("2024-03-05 00:00:00", show(read_with(m, text, 0)));
  EXPECT_EQ("-6145", show(read_with(m, std::string("2024\xC4\xEA" "3\xD4\xC2" "5\xC8\xD5 ") + qztime_dfm_get_day(0, 0, 4), 0)));
  EXPECT_EQ("-6184", show(read_with(m, std::string("2024\xC4\xEA" "3\xD4\xC2" "5\xC8\xD5 "), 0)));
  // Starts at -1 so that the final 0 is seen to be written by the call.
  i32 ns = -1;
  // The digit count gives the value its scale. 12345 with five digits is .12345, here cut to three
  // digits and returned as 123000000 nanoseconds; 5 with one digit is .5, or 500000000.
  EXPECT_EQ(0, qztime_fractional_seconds(12345, 5, 14, &ns));
  EXPECT_EQ(123000000, ns);
  EXPECT_EQ(0, qztime_fractional_seconds(5, 1, 17, &ns));
  EXPECT_EQ(500000000, ns);
  EXPECT_EQ(0, qztime_fractional_seconds(7, 1, 54, &ns));
  EXPECT_EQ(0, ns);
}

TEST(DfmFromChar, YearCompletionsUnderAFixedClock) {
  fixed_clock clock(2026);
  auto yyyy = dfm_date_set_year_by_yyyy_flag;
  // Mode 0 keeps a short YYYY as written, so 5 stays year 5, but year 0 is refused. From "20245-"
  // it takes four digits and leaves the position on the last 5.
  EXPECT_EQ(-6132, year_of(yyyy, "YYYY-", "0-", 0));
  EXPECT_EQ(5, year_of(yyyy, "YYYY-", "5-", 0));
  const elem_result r = read_first(yyyy, "YYYY-", "20245-", 0);
  EXPECT_EQ(2024, r.f.year);
  EXPECT_EQ(4u, r.pos);
  // The digits left out come from the clock year 2026: 05 takes its century (2005), 7 its decade
  // (2027) and 123 its millennium (2123).
  EXPECT_EQ(2005, year_of(dfm_date_set_year_by_yy_flag, "YY-", "05-", 0));
  EXPECT_EQ(2027, year_of(dfm_date_set_year_by_y_flag, "Y-", "7-", 0));
  EXPECT_EQ(2123, year_of(dfm_date_set_year_by_yyy_flag, "YYY-", "123-", 0));
  auto rr = dfm_date_set_year_by_rr_flag;
  auto rrrr = dfm_date_set_year_by_rrrr_flag;
  // RR chooses the century from both two-digit years. The clock's 26 is in the lower half, so 49
  // stays in this century and 50 goes to the one before. Four digits are taken as they are.
  EXPECT_EQ(2049, year_of(rr, "RR-", "49-", 0));
  EXPECT_EQ(1950, year_of(rr, "RR-", "50-", 0));
  EXPECT_EQ(1999, year_of(rr, "RR-", "1999-", 0));
  // The number of digits decides, not their value: 099 is completed to 1999, while 0099 is year
  // 99. Unlike YYYY in mode 0, RRRR lets year 0 through.
  EXPECT_EQ(1999, year_of(rrrr, "RRRR-", "099-", 0));
  EXPECT_EQ(99, year_of(rrrr, "RRRR-", "0099-", 0));
  EXPECT_EQ(0, year_of(rrrr, "RRRR-", "0000-", 0));
  // How YYYY treats short years by mode. Mode 4 completes exactly two digits, turning at 70: 69 is
  // 2069, 70 is 1970, but 5 and 069 stay as written. Mode 3 turns at 50 and refuses three digits.
  // Mode 2 leaves 24 as year 24.
  const struct {
    i32 mode;
    const char* text;
    i32 year;
  } rows[] = {{4, "69-", 2069}, {4, "70-", 1970},    {4, "5-", 5},       {4, "069-", 69},  {4, "00-", 2000},
              {3, "49-", 2049}, {3, "50-", 1950},    {3, "123-", -6101}, {3, "0000-", -6132},
              {7, "99-", 1999}, {7, "0099-", 99},    {7, "0000-", -6132}, {2, "24-", 24}};
  for (const auto& w : rows) EXPECT_EQ(w.year, year_of(yyyy, "YYYY-", w.text, w.mode)) << w.mode << " " << w.text;
  // Mode 3 refuses the fifth digit that mode 0 left unread. In the next line no literal separates
  // YYYY and MM, so the digits after the fourth belong to the month and the year is read normally.
  EXPECT_EQ(-6185, year_of(yyyy, "YYYY-", "20245-", 3));
  EXPECT_EQ(2024, year_of(yyyy, "YYYYMM", "202401", 3));
  EXPECT_EQ(2026, year_of(dfm_date_set_year_by_yy_flag, "YY-", "2026-", 7));
  // YY takes four digits when a literal follows, as in the line above. Here MM follows directly,
  // YY finds just one digit before the '-', and the result is -6185.
  EXPECT_EQ("-6185", run("YYMMDD", "2-0115", 7));
  // With op 2 in mode 7 three digits are completed in two ways: 123 gets 2000 added, 700 gets
  // 1000. Year 0 also passes, although mode 7 refuses "0000-" under op 1 in the table above.
  EXPECT_EQ(2123, year_of(dfm_date_set_year_by_yy_flag, "YY-", "123-", 7, 2));
  EXPECT_EQ(1700, year_of(dfm_date_set_year_by_yy_flag, "YY-", "700-", 7, 2));
  EXPECT_EQ(0, year_of(yyyy, "YYYY-", "0-", 7, 2));
  {
    // With a clock year in the upper half of its century the RR rule turns round: for 2060, 10
    // belongs to the next century (2110) and 75 to the current one (2075).
    fixed_clock later(2060);
    EXPECT_EQ(2110, year_of(rr, "RR-", "10-", 0));
    EXPECT_EQ(2075, year_of(rr, "RR-", "75-", 0));
  }
  // SYYYY and its sign under FX in mode 2.
  auto syyyy = dfm_date_set_year_by_syyyy_flag;
  EXPECT_EQ(-44, year_of(syyyy, "SYYYY-", "-0044-", 0));
  EXPECT_EQ(2024, year_of(syyyy, "SYYYY-", "+2024-", 0));
  // Under FX in mode 2 the sign has to be there. A '+' satisfies this for the DATE kind, but the
  // DATETIME kind refuses the same text.
  EXPECT_EQ(-6130, year_of(syyyy, "FXSYYYY-", "2024-", 2, 1, DFM_KIND_DATE));
  EXPECT_EQ(2024, year_of(syyyy, "FXSYYYY-", "+2024-", 2, 1, DFM_KIND_DATE));
  EXPECT_EQ(-6130, year_of(syyyy, "FXSYYYY-", "+2024-", 2, 1, DFM_KIND_DATETIME));
  // Y,YYY.
  auto ygyyy = dfm_date_set_year_by_ygyyy_flag;
  EXPECT_EQ(2024, year_of(ygyyy, "Y,YYY-", "2,024-", 0));
  // Single commas before and after the digits are consumed with the year: ',' plus "2024" plus ','
  // is six characters, so the position ends on the '-'. Two commas in a row or a fifth digit are
  // refused, and FX insists on the comma inside the number.
  const elem_result c = read_first(ygyyy, "Y,YYY-", ",2024,-", 0);
  EXPECT_EQ(2024, c.f.year);
  EXPECT_EQ(6u, c.pos);
  EXPECT_EQ(-6130, year_of(ygyyy, "Y,YYY-", "2,,024-", 0));
  EXPECT_EQ(-6130, year_of(ygyyy, "Y,YYY-", "20245-", 0));
  EXPECT_EQ(-6132, year_of(ygyyy, "Y,YYY-", "ab-", 0));
  EXPECT_EQ(-6130, year_of(ygyyy, "FXY,YYY-", "2024-", 0));
  // Week years and weeks of percent formats.
  auto week_years = [](qztime_info* i, qztime_parse_info* p, const char* t, u32 l, u32* pos, dfm_date_fields* f) {
    // Binds the extra flag argument to 1 so that the reader fits the call made by read_first.
    return dfm_date_set_year_by_x_flag(i, p, t, l, pos, 1, f);
  };
  EXPECT_EQ(-6132, read_first(week_years, "Y2-", "0-", 0, DFM_KIND_PCT_FROM_TEXT).rc);
  auto weeks = [](i32 flag) {
    return [flag](qztime_info* i, qztime_parse_info* p, const char* t, u32 l, u32* pos, dfm_date_fields* f) {
      return dfm_date_set_by_v_flag(i, p, t, l, pos, flag, f);
    };
  };
  EXPECT_EQ(-6123, read_first(weeks(1), "W3-", "54-", 0, DFM_KIND_PCT_FROM_TEXT).rc);
  EXPECT_EQ(-6123, read_first(weeks(1), "W3-", "0-", 0, DFM_KIND_PCT_FROM_TEXT).rc);
  // With flag 0 the week lands in week_mon and week_sun stays 0, so the flag picks the field that
  // later completes the date.
  const elem_result w4 = read_first(weeks(0), "W4-", "7-", 0, DFM_KIND_PCT_FROM_TEXT);
  EXPECT_EQ(0, w4.rc);
  EXPECT_EQ(7, w4.f.week_mon);
  EXPECT_EQ(0, w4.f.week_sun);
  const struct {
    u16 id;
    i32 len;
  } digits[] = {{30, 2}, {14, 3}, {41, 5}, {58, 9}, {32, -1}, {47, -1}, {55, 2}};
  for (const auto& d : digits) EXPECT_EQ(d.len, dfm_type_get_digit_len_for_year(d.id)) << d.id;
}

// Without separators the number of digits decides how the year is read. "240115" under YYYYMMDD
// leaves two digits for the year: a plain datetime keeps year 24, the zoned kind completes it to
// 2024.
TEST(DfmFromChar, TrialReadingInMode2) {
  fixed_clock clock(2026);
  check_rows({
      {"YYYYMMDD", "20240115", 2, "2024-01-15 00:00:00"},
      {"YYYYMMDD", "240115", 2, "24-01-15 00:00:00"},
      {"YYYYMMDD", "240115", 2, "2024-01-15 00:00:00 +08:00", DFM_KIND_DATETIME_TZ, QZ_DT_DATETIME2_TZ},
      {"YYMMDD", "20240115", 2, "2024-01-15 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYMMDD", "240115", 2, "2024-01-15 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYYMMDDHH24MISS", "20240115102030", 2, "2024-01-15 10:20:30"},
      {"YYYYMMDD", "20240115", 0, "2024-01-15 00:00:00"},
  });
  // YY has to take four digits here, because "20" would leave 24 for the month. The marker value 2
  // records this reading in the parse state.
  const elem_result r = read_first(dfm_date_set_year_by_yy_flag, "YYMMDD", "20240115", 2, DFM_KIND_DATE);
  EXPECT_EQ(2024, r.f.year);
  EXPECT_EQ(2, r.marker);
}

TEST(DfmFromChar, ZoneAndDayReaders) {
  auto tzh = dfm_date_set_by_tzh_flag;
  auto tzm = dfm_date_set_by_tzm_flag;
  elem_result r = read_first(tzh, "TZH:TZM", "+05:30", 2, DFM_KIND_DATETIME_TZ);
  // Hour and sign are kept apart: the hour is 5 for both +05 and -05, and tz_sign is 0 for plus
  // and 1 for minus. The inner parentheses keep the commas in the braces from splitting the
  // macro's arguments.
  EXPECT_EQ((std::vector<i32>{0, 5, 0}), (std::vector<i32>{r.rc, r.f.tz_hour, r.f.tz_sign}));
  r = read_first(tzh, "TZH:TZM", "-05:30", 2, DFM_KIND_DATETIME_TZ);
  EXPECT_EQ((std::vector<i32>{0, 5, 1}), (std::vector<i32>{r.rc, r.f.tz_hour, r.f.tz_sign}));
  // 14 is the largest zone hour, 59 the largest zone minute; one more gives -6146. tz_minute_set
  // tells minutes that were read from a default.
  EXPECT_EQ(-6146, read_first(tzh, "TZH", "15", 2, DFM_KIND_DATETIME_TZ).rc);
  EXPECT_EQ(0, read_first(tzh, "TZH", "14", 2, DFM_KIND_DATETIME_TZ).rc);
  EXPECT_EQ(-6146, read_first(tzm, "TZM", "60", 2, DFM_KIND_DATETIME_TZ).rc);
  r = read_first(tzm, "TZM", "59", 2, DFM_KIND_DATETIME_TZ);
  EXPECT_EQ((std::vector<i32>{0, 59, 1}), (std::vector<i32>{r.rc, r.f.tz_minute, r.f.tz_minute_set}));
  // Under FX in mode 2 TZH refuses '+', takes '-' and needs both digits; TZM takes no sign at all.
  EXPECT_EQ(-6130, read_first(tzh, "FXTZH", "+05", 2, DFM_KIND_DATETIME_TZ).rc);
  EXPECT_EQ(0, read_first(tzh, "FXTZH", "-05", 2, DFM_KIND_DATETIME_TZ).rc);
  EXPECT_EQ(-6185, read_first(tzh, "FXTZH", "5", 2, DFM_KIND_DATETIME_TZ).rc);
  EXPECT_EQ(-6130, read_first(tzm, "FXTZM", "-30", 2, DFM_KIND_DATETIME_TZ).rc);
  auto dd = qztime_dfm_get_dd_no;
  EXPECT_EQ(-6134, read_first(dd, "DD", "0", 2).rc);
  // Mode 7 with op 2 turns day 0 into day 1, where mode 2 gives -6134.
  EXPECT_EQ(1, read_first(dd, "DD", "0", 7, DFM_KIND_DATETIME, 2).f.day);
  EXPECT_EQ(-6134, read_first(dd, "DD", "32", 2).rc);
  EXPECT_EQ(31, read_first(dd, "DD", "31", 2).f.day);
  // A one-digit day needs a real separator in front of it. "2024-01-5" passes, but in "2024-015"
  // nothing stands for the second '-', and the lone 5 is refused. DD4 takes an ordinal suffix such
  // as "3rd" and also plain digits.
  check_rows({
      {"YYYY-MM-DD", "2024-01-5", 2, "2024-01-05 00:00:00", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-015", 2, "-6185", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MMDD HH24", "2024-015", 2, "-6184", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD", "2024-01-155", 3, "-6185", DFM_KIND_DATE, QZ_DT_DATE},
      {"YYYY-MM-DD4", "2024-03-3rd", 0, "2024-03-03 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD4", "2024-03-21", 0, "2024-03-21 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY-MM-DD4", "2024-03-0th", 0, "-6134", DFM_KIND_PCT_FROM_TEXT},
  });
}

// Elements that describe the same thing must agree. Day 60 is February 29 in 2024 but March 1 in
// 2023, so month 02 beside it gives -6131 in 2023. Percent formats let the day of the year run
// over: 400 in 2023 is 35 days into 2024, February 4. SSSSS 3661 is 01:01:01 and so contradicts
// HH24 02.
TEST(DfmFromChar, CompletionAndCrossChecks) {
  fixed_clock clock(2026);
  // The week rows rest on 2024-01-01 being a Monday: W4 week 1 with D 2 is that day, while W3 week
  // 1 starts at the first Sunday, January 7. Zone parts not given come from the session offset
  // +08:00, so a lone TZM of 30 makes +08:30. The limit applies to the whole offset, so 14:01 is
  // refused although both parts are in range.
  check_rows({
      {"YYYY DDD", "2024 60", 0, "2024-02-29 00:00:00"},
      {"YYYY DDD", "2023 60", 0, "2023-03-01 00:00:00"},
      {"YYYY DDD", "2023 366", 0, "-6174"},
      {"YYYY DDD", "2023 400", 0, "2024-02-04 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY MM DDD", "2023 03 60", 0, "2023-03-01 00:00:00"},
      {"YYYY MM DDD", "2023 02 60", 0, "-6131"},
      {"YYYY MM DD DDD", "2023 03 01 60", 0, "2023-03-01 00:00:00"},
      {"YYYY MM DD DDD", "2023 03 02 60", 0, "-6131"},
      {"YYYY-MM-DD HH AM", "2024-01-15 12 AM", 0, "2024-01-15 00:00:00"},
      {"YYYY-MM-DD HH AM", "2024-01-15 12 PM", 0, "2024-01-15 12:00:00"},
      {"YYYY-MM-DD HH AM", "2024-01-15 13 PM", 0, "-6168"},
      {"YYYY BC", "0044 BC", 0, "-44-06-01 00:00:00"},
      {"SYYYY-MM-DD BC", "-0044-03-05 BC", 0, "-44-03-05 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"YYYY BC", "9999 BC", 0, "-6132"},
      {"YYYY-MM-DD SSSSS", "2024-01-15 3661", 0, "2024-01-15 01:01:01"},
      {"YYYY-MM-DD HH24 SSSSS", "2024-01-15 02 3661", 0, "-6131"},
      {"YYYY-MM-DD HH24:MI:SS SSSSS", "2024-01-15 01:01:01 3661", 0, "2024-01-15 01:01:01"},
      {"YYYY-MM", "2024-01", 0, "-6118", DFM_KIND_PCT_FROM_TEXT, QZ_DT_DATE},
      {"YYYY-MM", "2024-01", 0, "1900-01-01 00:00:00", DFM_KIND_PCT_FROM_TEXT, QZ_DT_TIME},
      {"YYYY-MM-DD", "2024-02-31", 0, "-6131"},
      {"Y3 W4 D", "2024 1 2", 0, "2024-01-01 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"Y2 W3 D", "2024 1 1", 0, "2024-01-07 00:00:00", DFM_KIND_PCT_FROM_TEXT},
      {"HH24:MI TZH:TZM", "10:30 -05:30", 0, "1900-01-01 10:30:00 -05:30", DFM_KIND_TIME_TZ, QZ_DT_TIME_TZ},
      {"HH24:MI TZH:TZM", "10:30 14:01", 0, "-6146", DFM_KIND_TIME_TZ, QZ_DT_TIME_TZ},
      {"HH24:MI TZM", "10:30 30", 0, "1900-01-01 10:30:00 +08:30", DFM_KIND_TIME_TZ, QZ_DT_TIME_TZ},
      {"HH24:MI TZH", "10:30 -3", 0, "1900-01-01 10:30:00 -03:00", DFM_KIND_TIME_TZ, QZ_DT_TIME_TZ},
      {"HH24:MI", "10:30", 0, "1900-01-01 10:30:00 +08:00", DFM_KIND_TIME_TZ, QZ_DT_TIME_TZ},
  });
  // The flag is global to the process, so the whole structure is put back afterwards. The check in
  // between is an EXPECT, because an ASSERT would return before the restore.
  calc_var saved = global_calc_var;
  global_calc_var.datetime_strict_flag = 1;
  EXPECT_EQ("-6168", run("YYYY-MM-DD HH", "2024-01-15 00", 0, DFM_KIND_DATETIME, QZ_DT_DATETIME2, {0, 1, -1, 1}));
  global_calc_var = saved;
  dfm_date_fields f{};
  // Sign 2 is also the default value and stands for no sign read. With minutes alone the hours
  // come from the session zone: 480 + 30 = 510, as in the lone TZM row above.
  f.tz_sign = 2;
  f.tz_minute = 30;
  f.tz_minute_set = 1;
  qztime_info info;
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME_TZ, 480);
  i16 tz = QZ_TZ_NONE;
  EXPECT_EQ(0, dfm_date_set_tz(&info, &tz, &f));
  EXPECT_EQ(510, tz);
}

TEST(DfmFromChar, DefaultsAndFirstFailingStep) {
  fixed_clock clock(2026, 6, 15);
  EXPECT_EQ("2026-06-01 10:00:00", run("HH24", "10", 0));
  // Modes 3 and 7 fill a missing date with 1900-01-01 instead of the clock's year and month.
  EXPECT_EQ("1900-01-01 10:00:00", run("HH24", "10", 3));
  EXPECT_EQ("1900-01-01 10:00:00", run("HH24", "10", 7));
  EXPECT_EQ("2026-03-01 00:00:00", run("MM", "03", 0));
  EXPECT_EQ("2024-06-01 00:00:00", run("YYYY", "2024", 0));
  dfm_date_fields f;
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  EXPECT_EQ(0, qztime_dfm_default(nullptr, &f, &info));
  // The clock stands on June 15, yet the default day is 1. wday and yday belong to that first day:
  // June 1, 2026 is a Monday, 2 when Sunday is 1, and day 151 + 1 = 152 of the year.
  EXPECT_EQ((std::vector<i32>{2026, 6, 1, 0, 2, 2, 152}),
            (std::vector<i32>{f.year, f.month, f.day, f.hour, f.tz_sign, f.wday, f.yday}));
  // 900 minutes is 15 hours, beyond the 14-hour limit, so the defaults already fail before any
  // text is read.
  qztime_info_set_with_tz(nullptr, &info, QZ_DT_DATETIME_TZ, 900);
  EXPECT_EQ(-6146, qztime_dfm_default(nullptr, &f, &info));
  info.comp_mode = 3;  // mode 3 takes zone 0
  EXPECT_EQ(0, qztime_dfm_default(nullptr, &f, &info));
  // Element order decides: the month error comes before the day's.
  EXPECT_EQ("-6133", run("YYYY-MM-DD", "2024-13-99", 0));
  // The same day 99 with a valid month gives its own code, so above it was the earlier element
  // that hid it.
  EXPECT_EQ("-6134", run("YYYY-MM-DD", "2024-12-99", 0));
}

namespace {

// Runs f with an error stack attached and returns the function names in the order they were
// pushed, innermost first. The names are copied into strings because the stack is local.
template <typename F>
std::vector<std::string> pushed(F f) {
  qzerr_stk stk;
  qzenv env{};
  qzerr_stk_init_ex(&env, &stk, 1);
  f(&env);
  std::vector<std::string> v;
  for (i32 i = 0; i < stk.n; i++) v.push_back(stk.entries[i].func);
  return v;
}

}  // namespace

TEST(DfmFromChar, CompilingEntriesPushUnderTheirNames) {
  // Has to succeed before errors are pushed, and is paired with qzerr_sys_deinit at the end;
  // ASSERT skips the rest if it fails.
  ASSERT_EQ(0, qzerr_sys_init(0, 0));
  using names = std::vector<std::string>;
  qztime v = mk(1, 1, 1);
  EXPECT_EQ(names{}, pushed([&](qzenv* e) {
              EXPECT_EQ(0, char_to_date(e, "2024-01-15", 10, "YYYY-MM-DD", QZ_DT_DATE, &v));
            }));
  EXPECT_EQ("2024-01-15", txt(v, QZ_DT_DATE));
  // When the format compiles and the reading fails, the public entry alone pushes its name; the
  // failing literal adds no inner frame.
  EXPECT_EQ(names{"char_to_date"}, pushed([&](qzenv* e) {
              EXPECT_EQ(-6130, char_to_date(e, "2024x01-15", 10, "YYYY\"-\"MM-DD", QZ_DT_DATE, &v));
            }));
  EXPECT_EQ(names{"char_to_datetime_tz_with_alen"}, pushed([&](qzenv* e) {
              qztime_info info;
              qztime_info_set(e, &info, QZ_DT_DATETIME_TZ);
              EXPECT_EQ(-6130, char_to_datetime_tz_with_alen(e, 1, 0, "10:30 y", 7, "HH24:MI \"x\"", 11, &info, '.',
                                                             5, 6, &v));
            }));
  // A format that does not compile leaves the whole call chain, from the element parser out to the
  // entry. ZZ is not a known element, so -6127 arises before the text "10" is looked at.
  EXPECT_EQ((names{"dfm_elem_parse", "dfm_parse", "parse_date_fmt_lang_with_len", "char_to_date_with_alen"}),
            pushed([&](qzenv* e) {
              qztime_info info;
              qztime_info_set(e, &info, QZ_DT_DATETIME);
              EXPECT_EQ(-6127, char_to_date_with_alen(e, 1, 0, "10", 2, "HH24 ZZ", 7, &info, '.', 4, 6, &v));
            }));
  qzerr_sys_deinit();
}
