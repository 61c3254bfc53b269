// Month, weekday, meridian and era names of the date-format models: the
// national tables (generated from the C library's converters into
// dfm_names_tab.inc), the English names, the getters the writer uses, the
// matchers the readers use, the NLS language ids and weekday texts.
//
// The tables are constant data, so they are complete before library start
// and safe to read from any thread; qztime_init_date_str has nothing left
// to write into them.
#include <cstring>

#include "calc/dfm.h"

#include "calc/dfm_names_tab.inc"

namespace {

// Ten bytes hold the longest name, SEPTEMBER, and its end mark. The names must stay in upper case,
// because the prefix matcher folds only the text's letters and not these.
const char EN_MONTH[12][10] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                               "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char EN_MON[12][4] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char EN_DAY[7][10] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
const char EN_DY[7][4] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
// Each length must equal that of the name at the same index: the matchers use it both as the
// number of bytes to compare and as the count reported in matched.
const u32 EN_MONTH_LEN[12] = {7, 8, 5, 5, 3, 4, 4, 6, 9, 7, 8, 8};
const u32 EN_DAY_LEN[7] = {6, 6, 7, 9, 8, 6, 8};

// off is a byte offset. Month names start at 0 and weekday names at DFM_NAT_DAY, both ten bytes
// apart, so March is at 20. The pointer leads into constant data and must not be freed.
const char* nat(i32 name_charset, i32 off) {
  return reinterpret_cast<const char*>(dfm_names_table(name_charset)) + off;
}

// Full English name of `len` letters at the start of text.
bool en_full(const char* text, u32 len, const char* name, u32 name_len) {
  // The length test has to come first, because dfm_caseeq reads name_len bytes without looking for
  // an end.
  return len >= name_len && dfm_caseeq(text, name, name_len);
}

}  // namespace

// Reads n bytes from both sides and stops for no end mark, so callers must first make sure that
// both are long enough. With n at 0 the result is true.
bool dfm_caseeq(const char* a, const char* b, u32 n) {
  for (u32 i = 0; i < n; i++)
    if (dfm_upper(static_cast<u8>(a[i])) != dfm_upper(static_cast<u8>(b[i]))) return false;
  return true;
}

// An unlisted charset falls back to table 0, so callers always get a table.
const u8* dfm_names_table(i32 name_charset) {
  if (name_charset == DFM_NAMES_BIG5) return global_dtfmt_big5_chars;
  if (name_charset == 1 || name_charset == 2) return global_dtfmt_chars[name_charset];
  return global_dtfmt_chars[0];
}

// k counts four-byte lengths, not bytes; month m has its length at k = m - 1. The copy avoids
// reading an i32 through a byte pointer that may not be aligned for it.
i32 dfm_names_len(const u8* tab, i32 k) {
  i32 v;
  std::memcpy(&v, tab + DFM_NAT_LENS + 4 * k, sizeof v);
  return v;
}

const char* qztime_get_global_dtfmt_chars(i32 name_charset) {
  return reinterpret_cast<const char*>(dfm_names_table(name_charset));
}

// ---- Getters ---------------------------------------------------------------------------

const char* qztime_dfm_get_day(i32 lang, i32 name_charset, i32 weekday) {
  // Weekdays run from 1 for Sunday to 7 for Saturday. Other values give an empty string rather
  // than null, so the result can be used as text without a test.
  if (weekday < 1 || weekday > 7) return "";
  return lang != 0 ? EN_DAY[weekday - 1] : nat(name_charset, DFM_NAT_DAY + 10 * (weekday - 1));
}

const char* qztime_dfm_get_dy(i32 lang, i32 name_charset, i32 weekday) {
  if (weekday < 1 || weekday > 7) return "";
  // The national tables are read at the same entry as for the full weekday name, so only the
  // English names get shorter. qztime_dfm_get_mon does the same for months.
  return lang != 0 ? EN_DY[weekday - 1] : nat(name_charset, DFM_NAT_DAY + 10 * (weekday - 1));
}

const char* qztime_dfm_get_month(i32 lang, i32 name_charset, i32 month) {
  if (month < 1 || month > 12) return "";
  return lang != 0 ? EN_MONTH[month - 1] : nat(name_charset, 10 * (month - 1));
}

const char* qztime_dfm_get_mon(i32 lang, i32 name_charset, i32 month) {
  if (month < 1 || month > 12) return "";
  return lang != 0 ? EN_MON[month - 1] : nat(name_charset, 10 * (month - 1));
}

const char* qztime_dfm_get_am_pm(i32 lang, i32 name_charset, char letter, i32 dotted) {
  // Any letter other than a capital A counts as PM. Dots need both the dotted language and the
  // dotted flag, and national names ignore that flag.
  const bool am = letter == 'A';
  if (lang == 0) return nat(name_charset, am ? DFM_NAT_AM : DFM_NAT_PM);
  if (lang == DFM_LANG_ENGLISH_DOTTED && dotted == 1) return am ? "A.M." : "P.M.";
  return am ? "AM" : "PM";
}

const char* qztime_dfm_get_ad_bc(i32 lang, i32 name_charset, i32 year, i32 dotted) {
  // Year 0 falls on the BC side along with the negative years.
  const bool bc = year < 1;
  if (lang == 0) return nat(name_charset, bc ? DFM_NAT_BC : DFM_NAT_AD);
  if (lang == DFM_LANG_ENGLISH_DOTTED && dotted == 1) return bc ? "B.C." : "A.D.";
  return bc ? "BC" : "AD";
}

// ---- Matchers ---------------------------------------------------------------------------

i32 qztime_dfm_get_day_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched) {
  *matched = 0;
  if (lang == 0) {
    const u8* tab = dfm_names_table(name_charset);
    // One stored length serves all seven national weekday names, so a single test against len
    // covers the whole loop.
    const u32 l = static_cast<u32>(dfm_names_len(tab, DFM_NAT_LEN_DAY));
    if (len < l) return 0;
    for (i32 i = 0; i < 7; i++) {
      if (dfm_caseeq(text, reinterpret_cast<const char*>(tab) + DFM_NAT_DAY + 10 * i, l)) {
        *matched = l;
        return i + 1;
      }
    }
    return 0;
  }
  for (i32 i = 0; i < 7; i++) {
    if (en_full(text, len, EN_DAY[i], EN_DAY_LEN[i])) {
      *matched = EN_DAY_LEN[i];
      return i + 1;
    }
  }
  return 0;
}

i32 qztime_dfm_get_dy_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched) {
  // National names have no three-letter form, so the full matcher takes over and also sets
  // matched.
  if (lang == 0) return qztime_dfm_get_day_no(lang, name_charset, text, len, matched);
  *matched = 0;
  if (len < 3) return 0;
  for (i32 i = 0; i < 7; i++) {
    // Three letters settle the day even when more follow: SUNDAY returns 1 with matched at 3, and
    // DAY is left for the caller.
    if (dfm_caseeq(text, EN_DY[i], 3)) {
      *matched = 3;
      return i + 1;
    }
  }
  return 0;
}

// National month names are found by their leading digit. On failure matched is left alone, so
// callers set it to 0 beforehand, as both month matchers here do.
i32 qztime_dfm_get_month_no_cn(i32 name_charset, const char* text, u32 len, u32* matched) {
  if (len == 0 || text[0] < '1' || text[0] > '9') return 0;
  const u8* tab = dfm_names_table(name_charset);
  static const i32 ONE[4] = {1, 10, 11, 12};
  const i32 single[1] = {text[0] - '0'};
  // A leading 1 may open month 1, 10, 11 or 12, so those four are compared in turn. Any other
  // digit names its month directly: 7 tries July alone.
  const i32* tries = text[0] == '1' ? ONE : single;
  const i32 n = text[0] == '1' ? 4 : 1;
  for (i32 i = 0; i < n; i++) {
    const i32 m = tries[i];
    const u32 l = static_cast<u32>(dfm_names_len(tab, m - 1));
    if (len >= l && std::memcmp(text, tab + 10 * (m - 1), l) == 0) {
      *matched = l;
      return m;
    }
  }
  return 0;
}

i32 qztime_dfm_get_month_no(i32 lang, i32 name_charset, const char* text, u32 len, u32* matched) {
  *matched = 0;
  // Clearing bit 1 lets languages 1 and 3 through to the English names; every other value goes to
  // the national ones.
  if ((lang & ~2) != 1) return qztime_dfm_get_month_no_cn(name_charset, text, len, matched);
  if (len == 0) return 0;
  // Months tried by first letter: full names first, then abbreviations.
  static const struct {
    char first;
    // Zeros pad the shorter groups and must be skipped, since month 0 would index before the name
    // tables.
    i8 months[3];
  } GROUPS[] = {{'A', {4, 8, 0}}, {'D', {12, 0, 0}}, {'F', {2, 0, 0}}, {'J', {1, 6, 7}},
                {'M', {3, 5, 0}}, {'N', {11, 0, 0}}, {'O', {10, 0, 0}}, {'S', {9, 0, 0}}};
  const char first = static_cast<char>(dfm_upper(static_cast<u8>(text[0])));
  for (const auto& g : GROUPS) {
    if (g.first != first) continue;
    for (i32 m : g.months) {
      // Full names are tried before abbreviations so that MARCH consumes five letters; the other
      // order would stop at MAR and leave CH in the text.
      if (m != 0 && en_full(text, len, EN_MONTH[m - 1], EN_MONTH_LEN[m - 1])) {
        *matched = EN_MONTH_LEN[m - 1];
        return m;
      }
    }
    if (len < 3) return 0;
    for (i32 m : g.months) {
      if (m != 0 && dfm_caseeq(text, EN_MON[m - 1], 3)) {
        *matched = 3;
        return m;
      }
    }
    // Each first letter has one group, so once it fails no later group can match.
    return 0;
  }
  return 0;
}

// Accepts a name cut short after at least min_len letters. index counts from 0 and the result from
// 1, which leaves 0 free to mean no match.
i32 qztime_dfm_get_day_month_no_by_prefix_low(i32 index, u32 min_len, i32 full, const char* text, u32 len,
                                              i32 month, u32* matched) {
  if (index < 0 || index >= (month ? 12 : 7)) return 0;
  const char* name = month ? EN_MONTH[index] : EN_DAY[index];
  const u32 name_len = month ? EN_MONTH_LEN[index] : EN_DAY_LEN[index];
  const u32 limit = full ? name_len : 3;
  if (min_len > name_len || len < min_len || !dfm_caseeq(text, name, min_len)) return 0;
  // From the required letters the match grows while text and name agree. For September with
  // min_len 1, "Septem 5" gives matched 6 when full is set, and 3 when it is not.
  u32 k = min_len;
  while (k < limit && k < len && dfm_upper(static_cast<u8>(text[k])) == static_cast<u8>(name[k])) k++;
  *matched = k;
  return index + 1;
}

namespace {

struct prefix_try {
  char first;
  // Counts from 0, as the English name tables do, not from 1 like the matchers' results.
  i8 index;
  u8 min_len;
};

i32 by_prefix(const prefix_try* tries, i32 n, const char* text, u32 len, i32 full, i32 month, u32* matched) {
  if (len == 0) return 0;
  const char first = static_cast<char>(dfm_upper(static_cast<u8>(text[0])));
  for (i32 i = 0; i < n; i++) {
    // Rows can share a letter, so a failed row does not end the search: TH fails on TUESDAY and
    // then matches THURSDAY.
    if (tries[i].first != first) continue;
    const i32 r = qztime_dfm_get_day_month_no_by_prefix_low(tries[i].index, tries[i].min_len, full, text, len, month,
                                                            matched);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

i32 qztime_dfm_get_day_no_by_prefix(i32 lang, i32 name_charset, const char* text, u32 len, i32 full, u32* matched) {
  if (lang == 0) return qztime_dfm_get_day_no(lang, name_charset, text, len, matched);
  *matched = 0;
  // The last number is the fewest letters that tell a day from the others with the same initial. S
  // and T each open two days, so either letter alone matches nothing.
  static const prefix_try TRIES[] = {{'F', 5, 1}, {'M', 1, 1}, {'S', 0, 2}, {'S', 6, 2},
                                     {'T', 2, 2}, {'T', 4, 2}, {'W', 3, 1}};
  return by_prefix(TRIES, 7, text, len, full, 0, matched);
}

i32 qztime_dfm_get_month_no_by_prefix(i32 lang, i32 name_charset, const char* text, u32 len, i32 full,
                                      u32* matched) {
  *matched = 0;
  if ((lang & ~2) != 1) return qztime_dfm_get_month_no_cn(name_charset, text, len, matched);
  // JUNE and JULY share two letters, as do MARCH and MAY, so these need three, while JA is enough
  // for JANUARY. The row count passed below must follow any change here.
  static const prefix_try TRIES[] = {{'A', 3, 2}, {'A', 7, 2}, {'D', 11, 1}, {'F', 1, 1}, {'J', 0, 2}, {'J', 5, 3},
                                     {'J', 6, 3}, {'M', 2, 3}, {'M', 4, 3},  {'N', 10, 1}, {'O', 9, 1}, {'S', 8, 1}};
  return by_prefix(TRIES, 12, text, len, full, 1, matched);
}

// ---- Settings and mappings ------------------------------------------------------------

i32 qztime_get_date_langid_by_nls_val(i32 mode, const char* text, u32 len, i32 def_flag) {
  // Lengths must agree exactly, so a trailing blank prevents a match. Null and unknown names both
  // end at def_flag: 1 selects English, anything else gives -1.
  if (text != nullptr) {
    if (len == 8 && dfm_caseeq(text, "AMERICAN", 8)) return mode == 2 ? 3 : 1;
    if (len == 7 && dfm_caseeq(text, "ENGLISH", 7)) return 1;
    if (len == 18 && dfm_caseeq(text, "SIMPLIFIED CHINESE", 18)) return 0;
  }
  return def_flag == 1 ? 1 : -1;
}

namespace {

bool whole_caseeq(const char* text, size_t n, const char* name) {
  // The equal length makes this a whole-text match: SUNDAYS is not SUNDAY.
  return std::strlen(name) == n && dfm_caseeq(text, name, static_cast<u32>(n));
}

// A decimal number at the start of text (C-library rules: blanks, a sign,
// digits, the rest ignored), saturated so that no value wraps.
i64 leading_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool neg = false;
  // The step past the sign happens for plus and minus alike; only a minus sets neg.
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  i64 v = 0;
  for (; dfm_is_digit(static_cast<u8>(*p)); p++) {
    // Digits stop being added once v reaches 1000, so 123456 yields 1234. That is enough for the
    // caller, which only asks whether the number lies between 1 and 7.
    if (v < 1000) v = v * 10 + (*p - '0');
  }
  return neg ? -v : v;
}

}  // namespace

i32 qztime_convert_weekday(i32 name_charset, const char* text) {
  // Results here run from 0 for Sunday to 6 for Saturday, unlike the matchers above, and 8 means
  // no weekday, null included.
  if (text == nullptr) return 8;
  static const char* const NAMES[7][2] = {{"SUNDAY", "SUN"},   {"MONDAY", "MON"},     {"TUESDAY", "Tues"},
                                          {"WEDNESDAY", "WED"}, {"THURSDAY", "Thurs"}, {"FRIDAY", "FRI"},
                                          {"SATURDAY", "SAT"}};
  // Names are compared in full and before any number, with case folded on both sides, so TUES
  // matches the second spelling of Tuesday.
  const size_t n = std::strlen(text);
  for (i32 i = 0; i < 7; i++) {
    if (whole_caseeq(text, n, NAMES[i][0]) || whole_caseeq(text, n, NAMES[i][1]) ||
        whole_caseeq(text, n, nat(name_charset, DFM_NAT_DAY + 10 * i)))
      return i;
  }
  if (n == 1 && text[0] >= '1' && text[0] <= '7') return text[0] - '1';
  const i64 v = leading_number(text);
  // A number may have blanks or a plus before it and other text after it: " +3x" gives 2. Text
  // without digits counts as 0 and so gives 8.
  return (v >= 1 && v <= 7) ? static_cast<i32>(v - 1) : 8;
}
