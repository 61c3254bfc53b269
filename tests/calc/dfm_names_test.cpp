// Month, weekday, meridian and era names: the national tables against the
// C library's iconv conversions of the texts, the getters, the matchers
// with their prefix rules, NLS language ids and weekday texts.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "dfm_test_util.h"

namespace {

// Converts through the C library, which makes the expected bytes independent of the tables under
// test. iconv lowers out_left as it writes, so 64 minus the rest is the result's length.
std::string iconv_to(const char* code, const std::string& utf8) {
  iconv_t cd = iconv_open(code, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << code;
  char out[64];
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = sizeof out;
  char* op = out;
  EXPECT_NE(iconv(cd, &in, &in_left, &op, &out_left), static_cast<size_t>(-1)) << utf8;
  iconv_close(cd);
  return std::string(out, sizeof out - out_left);
}

// The source texts in UTF-8. Month names are not listed, because each is the month number followed
// by months_suffix.
struct nat_texts {
  const char* months_suffix;
  const char* am;
  const char* pm;
  const char* bc;
  const char* ad;
  const char* days[7];
  const char* marks[3];
};

const nat_texts CHINESE = {"月", "上午", "下午", "公元前", "公元",
                           {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
                           {"年", "月", "日"}};
const nat_texts KOREAN = {"월", "오전", "오후", "기원전", "기원",
                          {"일요일", "월요일", "화요일", "수요일", "목요일", "금요일", "토요일"},
                          {"년", "월", "일"}};

// The 300-byte table built from iconv conversions, as the layout says.
std::string expected_table(const char* code, const nat_texts& t) {
  // Unused bytes stay zero, so the comparison also covers the padding. Months fill ten bytes each
  // from 0, weekdays ten each from 154, the three marks four each from 224, and the sixteen
  // lengths the last 64 bytes from 236 to 299.
  std::string tab(300, '\0');
  i32 lens[16];
  // Copies without a terminator or a bounds check; each text has to fit its slot. The longest,
  // nine bytes in UTF-8, leave one zero in a slot of ten.
  auto put = [&](size_t off, const std::string& s) { std::memcpy(&tab[off], s.data(), s.size()); };
  for (i32 m = 1; m <= 12; m++) {
    const std::string s = iconv_to(code, std::to_string(m) + t.months_suffix);
    put(10 * (m - 1), s);
    lens[m - 1] = static_cast<i32>(s.size());
  }
  const std::string am = iconv_to(code, t.am), bc = iconv_to(code, t.bc), ad = iconv_to(code, t.ad);
  put(120, am);
  put(127, iconv_to(code, t.pm));
  put(134, bc);
  put(144, ad);
  std::string day;
  // day keeps the last weekday for the length entry below. One length serves all seven names
  // because they are equally long, and the PM text likewise shares the length of AM.
  for (i32 d = 0; d < 7; d++) put(154 + 10 * d, day = iconv_to(code, t.days[d]));
  for (i32 k = 0; k < 3; k++) put(224 + 4 * k, iconv_to(code, t.marks[k]));
  lens[12] = static_cast<i32>(am.size());
  lens[13] = static_cast<i32>(bc.size());
  lens[14] = static_cast<i32>(ad.size());
  lens[15] = static_cast<i32>(day.size());
  std::memcpy(&tab[236], lens, sizeof lens);
  return tab;
}

// The explicit length is needed because the table has zero bytes between its texts.
std::string table_of(i32 cs) { return std::string(qztime_get_global_dtfmt_chars(cs), 300); }

}  // namespace

TEST(DfmNames, NationalTablesEqualTheConvertersOutput) {
  // Must come first, as the comparisons read the tables directly.
  qztime_init_date_str();
  EXPECT_EQ(expected_table("GB18030", CHINESE), table_of(0));
  EXPECT_EQ(expected_table("UTF-8", CHINESE), table_of(1));
  EXPECT_EQ(expected_table("EUC-KR", KOREAN), table_of(2));
  EXPECT_EQ(expected_table("BIG5", CHINESE), table_of(DFM_NAMES_BIG5));
  // Any other name charset reads table 0.
  EXPECT_EQ(table_of(0), table_of(7));
  EXPECT_EQ(table_of(0), table_of(-1));
  // The length table of the layout: months 1..9, 10..12, meridiem, BC, AD, weekday.
  const i32 want[4][6] = {{3, 4, 4, 6, 4, 6}, {4, 5, 6, 9, 6, 9}, {3, 4, 4, 6, 4, 6}, {3, 4, 4, 6, 4, 6}};
  const i32 cs[4] = {0, 1, 2, DFM_NAMES_BIG5};
  for (i32 i = 0; i < 4; i++) {
    const u8* tab = dfm_names_table(cs[i]);
    // Length slots start at 0, so slot 8 is month 9 and slot 11 is month 12. In UTF-8 that is one
    // digit plus three bytes, 4, and two digits plus three, 5.
    EXPECT_EQ(want[i][0], dfm_names_len(tab, 8));
    EXPECT_EQ(want[i][1], dfm_names_len(tab, 11));
    EXPECT_EQ(want[i][2], dfm_names_len(tab, 12));
    EXPECT_EQ(want[i][3], dfm_names_len(tab, 13));
    EXPECT_EQ(want[i][4], dfm_names_len(tab, 14));
    EXPECT_EQ(want[i][5], dfm_names_len(tab, 15));
  }
}

TEST(DfmNames, Getters) {
  EXPECT_STREQ("星期日", qztime_dfm_get_day(0, 1, 1));
  EXPECT_STREQ("3月", qztime_dfm_get_mon(0, 1, 3));
  EXPECT_EQ(iconv_to("BIG5", "星期日"), qztime_dfm_get_day(0, DFM_NAMES_BIG5, 1));
  EXPECT_STREQ("WEDNESDAY", qztime_dfm_get_day(1, 0, 4));
  EXPECT_STREQ("WED", qztime_dfm_get_dy(3, 0, 4));
  // The national tables hold no short weekday names, so the short getter returns the full one.
  EXPECT_STREQ("星期三", qztime_dfm_get_dy(0, 1, 4));
  EXPECT_STREQ("SEPTEMBER", qztime_dfm_get_month(1, 0, 9));
  EXPECT_STREQ("SEP", qztime_dfm_get_mon(1, 0, 9));
  // Indexes out of range read nothing.
  for (i32 bad : {0, 8, -1, 1000}) {
    EXPECT_STREQ("", qztime_dfm_get_day(1, 0, bad));
    EXPECT_STREQ("", qztime_dfm_get_dy(0, 0, bad));
  }
  EXPECT_STREQ("", qztime_dfm_get_month(0, 0, 13));
  EXPECT_STREQ("", qztime_dfm_get_mon(1, 0, 0));
  // Meridian and era: only lang 3 writes the dots, and only for dotted elements.
  EXPECT_STREQ("AM", qztime_dfm_get_am_pm(1, 0, 'A', 1));
  EXPECT_STREQ("A.M.", qztime_dfm_get_am_pm(3, 0, 'A', 1));
  EXPECT_STREQ("PM", qztime_dfm_get_am_pm(3, 0, 'P', 0));
  EXPECT_STREQ("下午", qztime_dfm_get_am_pm(0, 1, 'P', 1));
  // The era follows from the year, and year 0 counts as BC.
  EXPECT_STREQ("BC", qztime_dfm_get_ad_bc(1, 0, 0, 0));
  EXPECT_STREQ("B.C.", qztime_dfm_get_ad_bc(3, 0, -44, 1));
  EXPECT_STREQ("AD", qztime_dfm_get_ad_bc(3, 0, 1, 0));
  EXPECT_STREQ("公元", qztime_dfm_get_ad_bc(0, 1, 1, 0));
}

TEST(DfmNames, Matchers) {
  struct row {
    const char* text;
    i32 month;
    u32 matched;
  };
  const row months[] = {{"march", 3, 5}, {"MAR", 3, 3}, {"MA", 0, 0},    {"JUNE", 6, 4}, {"JUN", 6, 3},
                        {"Ju", 0, 0},    {"mayday", 5, 3}, {"aug", 8, 3}, {"Xyz", 0, 0}, {"", 0, 0}};
  for (const row& r : months) {
    // Starts at 99 to show that a failed match writes 0.
    u32 n = 99;
    EXPECT_EQ(r.month, qztime_dfm_get_month_no(1, 0, r.text, static_cast<u32>(std::strlen(r.text)), &n)) << r.text;
    EXPECT_EQ(r.matched, n) << r.text;
  }
  // National months: "1" tries 1, 10, 11, 12 each on its own length.
  u32 n = 99;
  // "11月" is five bytes in UTF-8. Month 1 does not match it, since its second byte would have to
  // begin the suffix, so the search goes on to 11.
  EXPECT_EQ(11, qztime_dfm_get_month_no(0, 1, "11月", 5, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(1, qztime_dfm_get_month_no(2, 1, "1月x", 5, &n));
  EXPECT_EQ(4u, n);
  n = 77;
  EXPECT_EQ(0, qztime_dfm_get_month_no_cn(1, "13月", 5, &n));
  EXPECT_EQ(77u, n);  // written only on a match
  // Prefixes.
  const struct {
    const char* text;
    i32 full;
    i32 month;
    u32 matched;
  } prefixes[] = {{"Ju", 0, 0, 0}, {"Jul", 0, 7, 3}, {"July", 0, 7, 3}, {"July", 1, 7, 4}, {"Jan", 1, 1, 3},
                  {"S", 0, 9, 1},  {"Decem", 1, 12, 5}, {"Decem", 0, 12, 3}};
  // A prefix must fit a single name: "Ju" could be June or July, "S" can only be September.
  // Without the full flag at most three letters count as matched, so "July" reports 3, and with it
  // 4.
  for (const auto& p : prefixes) {
    EXPECT_EQ(p.month, qztime_dfm_get_month_no_by_prefix(1, 0, p.text, static_cast<u32>(std::strlen(p.text)),
                                                         p.full, &n))
        << p.text;
    EXPECT_EQ(p.matched, n) << p.text;
  }
  // Among weekdays "S" fits both Sunday and Saturday; "Su" settles it.
  EXPECT_EQ(0, qztime_dfm_get_day_no_by_prefix(1, 0, "S", 1, 0, &n));
  EXPECT_EQ(1, qztime_dfm_get_day_no_by_prefix(1, 0, "Su", 2, 0, &n));
  EXPECT_EQ(7, qztime_dfm_get_day_no_by_prefix(1, 0, "saturd", 6, 1, &n));
  EXPECT_EQ(6u, n);
  EXPECT_EQ(5, qztime_dfm_get_day_no_by_prefix(1, 0, "Thurs", 5, 0, &n));
  EXPECT_EQ(3u, n);
  // Full weekday names; a longer input matches by its first letters.
  EXPECT_EQ(2, qztime_dfm_get_day_no(1, 0, "MONDAYS", 7, &n));
  EXPECT_EQ(6u, n);
  EXPECT_EQ(0, qztime_dfm_get_day_no(1, 0, "MONDA", 5, &n));
  // The short matcher looks at three letters, so "wednes" matches with 3 and the rest is left to
  // the caller.
  EXPECT_EQ(4, qztime_dfm_get_dy_no(1, 0, "wednes", 6, &n));
  EXPECT_EQ(3u, n);
  // The national match needs the whole weekday length.
  const std::string sun = qztime_dfm_get_day(0, 0, 1);
  EXPECT_EQ(1, qztime_dfm_get_day_no(0, 0, sun.data(), 6, &n));
  EXPECT_EQ(0, qztime_dfm_get_day_no(0, 0, sun.data(), 4, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(3, qztime_dfm_get_dy_no(0, 1, "星期二", 9, &n));
}

TEST(DfmNames, LanguageIdsAndWeekdayTexts) {
  // Case does not matter, but the first argument does: the same name gives 3 with 2 and 1 with 0.
  EXPECT_EQ(3, qztime_get_date_langid_by_nls_val(2, "american", 8, 0));
  EXPECT_EQ(1, qztime_get_date_langid_by_nls_val(0, "AMERICAN", 8, 0));
  EXPECT_EQ(1, qztime_get_date_langid_by_nls_val(2, "English", 7, 0));
  EXPECT_EQ(0, qztime_get_date_langid_by_nls_val(2, "Simplified Chinese", 18, 0));
  // The trailing blank makes the name unknown unless the last argument is 1, and the result is
  // then 1, not 3.
  EXPECT_EQ(-1, qztime_get_date_langid_by_nls_val(2, "American ", 9, 0));
  EXPECT_EQ(1, qztime_get_date_langid_by_nls_val(2, "American ", 9, 1));
  // Results count from Sunday as 0, and 8 means not recognised. Numbers 1 to 7 map to 0 to 6, with
  // leading blanks, a sign and trailing text accepted, so " +3x" is 2. 4294967297 is 2^32 + 1 and
  // would pass as 1 if it wrapped to 32 bits; it has to give 8.
  const struct {
    const char* text;
    i32 day;
  } rows[] = {{"Thurs", 4}, {"thu", 8},       {"1", 0},    {"07", 6},  {"9", 8},           {"SUNDAY", 0},
              {"tues", 2},  {"TUE", 8},       {" +3x", 2}, {"-1", 8},  {"4294967297", 8},  {"", 8},
              {"sat", 6},   {"星期五", 5}};
  for (const auto& r : rows) EXPECT_EQ(r.day, qztime_convert_weekday(1, r.text)) << r.text;
  // A null text is answered like an unknown one.
  EXPECT_EQ(8, qztime_convert_weekday(0, nullptr));
}
