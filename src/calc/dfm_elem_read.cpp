// The general interpreter's element readers: one element of a model read
// from the input into the record of parsed fields, then the literal after
// it checked by the separator rules (dfm_date_set).  Numbers (D, DDD, HH,
// MI, MM, SS, SSSSS ...), names (era, meridian, weekday, month), fractions,
// the Julian day, and the whole-date elements DS and DL are read here; the
// year, zone and day elements have readers of their own.
#include "calc/dfm.h"

namespace {

// Both English variants share the fixed ASCII spellings. For other languages the era and meridian
// readers take their text from the names table of name_charset.
bool english(const dfm* m) { return m->lang == DFM_LANG_ENGLISH || m->lang == DFM_LANG_ENGLISH_DOTTED; }
// The range test relies on the values from DFM_KIND_DATETIME to DFM_KIND_TIME_TZ staying
// consecutive. Only the hour cases of store_number use the result.
bool reading_kind(u16 k) { return k == DFM_KIND_DATE || (k >= DFM_KIND_DATETIME && k <= DFM_KIND_TIME_TZ); }

// One number element (table of the interpreter): w digits, e1 for a
// missing digit, then the short-number check and the range.
struct num_elem {
  u16 id;
  i32 w;
  // Passed to dfm_read_number as the code for a missing digit; store_number picks its own codes
  // for range errors.
  i32 e1;
};

// Returns null for an id without a row, which read_element uses as its test for number elements. A
// new row also needs its own case in store_number, whose default branch treats the value as a
// month.
const num_elem* num_elem_of(u16 id) {
  static const num_elem TABLE[] = {
      {E_D, 1, EC_INVALID_DAY_OF_THE_WEEK},
      {E_D2, 1, EC_INVALID_DAY_OF_THE_WEEK},
      {E_DDD, 3, EC_DAY_OF_YEAR_MUST_BE_BETWEEN_1_AND_365},
      {E_HH, 2, EC_HOUR_MUST_BE_BETWEEN_1_12},
      {E_HH12, 2, EC_HOUR_MUST_BE_BETWEEN_1_12},
      {E_HH24, 2, EC_HOUR_MUST_BE_BETWEEN_0_23},
      {E_MI, 2, EC_MINUTE_MUST_BE_BETWEEN_0_59},
      {E_MM, 2, EC_AN_INVALID_MONTH_WAS_SPECIFIED},
      {E_MM2, 2, EC_AN_INVALID_MONTH_WAS_SPECIFIED},
      {E_SS, 2, EC_SECOND_MUST_BE_BETWEEN_0_59},
      {E_SSSSS, 5, EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING},
  };
  for (const num_elem& e : TABLE)
    if (e.id == id) return &e;
  return nullptr;
}

// The month goes in by pointer because it may be changed: under comp_mode 7 with op 2 a month of 0
// becomes 1 and passes. Mode 2 accepts the same 1 to 12 but reports a different error code.
i32 month_range(const qztime_info* info, i32* v) {
  if (info->comp_mode == 2) return (*v >= 1 && *v <= 12) ? 0 : EC_AN_INVALID_MONTH_WAS_SPECIFIED;
  if (*v == 0 && info->comp_mode == 7 && info->op == 2) *v = 1;
  return (*v >= 1 && *v <= 12) ? 0 : EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
}

// Range check and store of a number element.
i32 store_number(const qztime_info* info, const dfm* model, u16 id, i32 v, dfm_date_fields* f) {
  const bool rk = reading_kind(model->kind);
  // With strict_flag set, hour 0 is refused for HH and HH12; without it, 0 to 12 is accepted.
  const i32 low12 = info->strict_flag != 0 ? 1 : 0;
  switch (id) {
    case E_D:
      if (v < 1 || v > 7) return EC_INVALID_DAY_OF_THE_WEEK;
      f->wday = v;
      f->wday_set = 1;
      return 0;
    case E_D2:
      if (v > 6) return EC_INVALID_DAY_OF_THE_WEEK;
      // D2 counts weekdays from 0 while wday counts from 1, so input 0 is stored as 1 and input 6
      // as 7.
      f->wday = v + 1;
      f->wday_set = 1;
      return 0;
    case E_DDD:
      // The year may not be known yet, so 366 passes here whatever the year. The percent kind
      // accepts any three-digit value from 1 up.
      if (v < 1 || v > (model->kind == DFM_KIND_PCT_FROM_TEXT ? 999 : 366))
        return EC_DAY_OF_YEAR_MUST_BE_BETWEEN_1_AND_365;
      f->yday = v;
      f->yday_set = 1;
      return 0;
    case E_HH: case E_HH12:
      // For other model kinds the hour is stored without this range test.
      if (rk && (v < low12 || v > 12)) return EC_HOUR_MUST_BE_BETWEEN_1_12;
      f->hour = v;
      // HH is recorded as HH12 too, so read_meridian needs to test for one id only.
      f->hour_elem = E_HH12;
      return 0;
    case E_HH24:
      if (rk && v > 23) return EC_HOUR_MUST_BE_BETWEEN_0_23;
      f->hour = v;
      f->hour_elem = E_HH24;
      return 0;
    case E_MI:
      if (v > 59) return EC_MINUTE_MUST_BE_BETWEEN_0_59;
      f->minute = v;
      f->minute_set = 1;
      return 0;
    case E_SS:
      if (v > 59) return EC_SECOND_MUST_BE_BETWEEN_0_59;
      f->second = v;
      f->second_set = 1;
      return 0;
    case E_SSSSS:
      // 86399 is 24 * 3600 - 1, the last second of a day counted from 0.
      if (v > 86399) return EC_SECONDS_IN_DAY_MUST_BE_BETWEEN_0_AND;
      f->day_secs = v;
      f->day_secs_set = 1;
      return 0;
    default: {  // MM, MM2
      const i32 rc = month_range(info, &v);
      if (rc != 0) return rc;
      f->month = v;
      f->month_set = 1;
      return 0;
    }
  }
}

// A number element read with the digit rules of the year readers.
i32 read_number_elem(qztime_info* info, qztime_parse_info* pi, u16 id, const char* text, u32 len, u32* pos,
                     dfm_date_fields* f) {
  // Not checked for null, so callers must pass an id that has a row: read_element tests this
  // first, and DS and DL pass E_MM.
  const num_elem* e = num_elem_of(id);
  const dfm* model = pi->model;
  const bool month = id == E_MM || id == E_MM2;
  const bool mode2 = info->comp_mode == 2;
  // In mode 2 a numeric month element also accepts an English month name, so MM can read 'JAN'.
  // This applies only when the next byte is not a digit and the node has no fx_before. Other
  // languages get 0 and so the month error.
  if (month && mode2 && *pos < len && !dfm_is_digit(static_cast<u8>(text[*pos])) && !pi->node->fx_before) {
    u32 matched = 0;
    const i32 m = english(model) ? qztime_dfm_get_month_no(model->lang, model->name_charset, text + *pos,
                                                            len - *pos, &matched)
                                 : 0;
    if (m == 0) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
    *pos += matched;
    f->month = m;
    f->month_set = 1;
    return 0;
  }
  i32 v = 0, c = 0;
  bool fx = false;
  i32 rc = dfm_read_number(info, pi, text, len, pos, e->w, e->w, e->e1, &v, &c, &fx);
  if (rc != 0) return rc;
  // A sixth digit directly after five is an error: '123456' reads 12345 and then fails on the 6
  // instead of leaving it for the literal.
  if (id == E_SSSSS && c == 5 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos])))
    return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  // Tested before the short-number check so that in mode 2 a bad month reports the month error
  // first, even when it has a single digit such as '0'.
  if (month && mode2 && (v < 1 || v > 12)) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
  // Fewer digits than the width, such as '5' for MM, are allowed only if the short-number check
  // agrees. The check gets the position after the digits.
  if (c < e->w && !fx) {
    rc = dfm_short_number_check(info, pi, len, *pos);
    if (rc != 0) return rc;
  }
  return store_number(info, model, id, v, f);
}

// ---- Names ---------------------------------------------------------------------------------------

bool national_pair(const dfm* m, const char* text, u32 left, i32 first_off, i32 first_len_k, i32 second_off,
                   i32 second_len_k, i32* which) {
  const u8* tab = dfm_names_table(m->name_charset);
  // The lengths come from the same table as the names because the byte length of a name depends on
  // the character set. Each is compared with the bytes left before any text is read.
  const u32 l1 = static_cast<u32>(dfm_names_len(tab, first_len_k));
  const u32 l2 = static_cast<u32>(dfm_names_len(tab, second_len_k));
  if (left >= l1 && dfm_caseeq(text, reinterpret_cast<const char*>(tab) + first_off, l1)) {
    *which = 1;
    return true;
  }
  if (left >= l2 && dfm_caseeq(text, reinterpret_cast<const char*>(tab) + second_off, l2)) {
    *which = 2;
    return true;
  }
  return false;
}

u32 national_len(const dfm* m, i32 k) { return static_cast<u32>(dfm_names_len(dfm_names_table(m->name_charset), k)); }

// English pair match of n bytes: 1 for a, 2 for b.
i32 english_pair(const char* t, u32 left, const char* a, const char* b, u32 n) {
  // Both words must be n bytes long, so this one test covers both comparisons.
  if (left < n) return 0;
  if (dfm_caseeq(t, a, n)) return 1;
  if (dfm_caseeq(t, b, n)) return 2;
  return 0;
}

i32 read_era(const qztime_info* info, const dfm* m, u16 id, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  // The subtraction is unsigned, so *pos must not be past len; otherwise left would wrap to a huge
  // value and the length tests would pass.
  const u32 left = len - *pos;
  const char* t = text + *pos;
  const i32 bad = EC_BC_B_C_OR_AD_A_D_REQUIRED;
  if (left < 2) return bad;
  if (!english(m)) {
    i32 which = 0;
    if (!national_pair(m, t, left, DFM_NAT_BC, DFM_NAT_LEN_BC, DFM_NAT_AD, DFM_NAT_LEN_AD, &which)) return bad;
    // The era is stored as 3 for BC and 1 for AD. It follows the text, not the element, so an AD
    // element also reads 'BC'.
    f->era = which == 1 ? 3 : 1;
    *pos += national_len(m, which == 1 ? DFM_NAT_LEN_BC : DFM_NAT_LEN_AD);
    return 0;
  }
  const bool dotted = id == E_AD_DOT || id == E_BC_DOT;
  const bool mode2 = info->comp_mode == 2;
  i32 r = 0;
  u32 n = 2;
  // Three cases follow. An undotted element, or mode 2 with plain English, takes two letters only.
  // Mode 2 with dotted English takes only the four-byte form. Other modes try two letters first
  // and then the dotted form; 'B.C.' cannot match 'BC' because its second byte is a dot.
  if (!dotted || (mode2 && m->lang == DFM_LANG_ENGLISH)) {
    r = english_pair(t, left, "BC", "AD", 2);
  } else if (mode2) {
    if (left < 4) return bad;
    r = english_pair(t, left, "B.C.", "A.D.", 4);
    n = 4;
  } else {
    r = english_pair(t, left, "BC", "AD", 2);
    if (r == 0) {
      if (left < 4) return bad;
      r = english_pair(t, left, "B.C.", "A.D.", 4);
      n = 4;
    }
  }
  if (r == 0) return bad;
  f->era = r == 1 ? 3 : 1;
  *pos += n;
  return 0;
}

i32 read_meridian(const qztime_info* info, const dfm* m, u16 id, const char* text, u32 len, u32* pos,
                  dfm_date_fields* f) {
  const u32 left = len - *pos;
  const char* t = text + *pos;
  const i32 bad = EC_AM_A_M_OR_PM_P_M_REQUIRED;
  // In a percent model the hour must already have been read by a 12-hour element, since
  // store_number sets hour_elem. A meridian placed before the hour is therefore refused.
  if (m->kind == DFM_KIND_PCT_FROM_TEXT && f->hour_elem != E_HH12) return EC_INVALID_DATE_FORMAT;
  if (left < 2) return bad;
  if (!english(m)) {
    // One length serves both national meridian names.
    const u32 l = national_len(m, DFM_NAT_LEN_MERIDIEM);
    const u8* tab = dfm_names_table(m->name_charset);
    if (left >= l && dfm_caseeq(t, reinterpret_cast<const char*>(tab) + DFM_NAT_AM, l)) f->meridian = E_AM;
    else if (left >= l && dfm_caseeq(t, reinterpret_cast<const char*>(tab) + DFM_NAT_PM, l)) f->meridian = E_PM;
    else return bad;
    *pos += l;
    return 0;
  }
  const bool dotted = id == E_AM_DOT || id == E_PM_DOT;
  i32 r;
  u32 n = 2;
  // Unlike the era reader there is no fallback: outside this case a dotted element requires 'A.M.'
  // or 'P.M.' in full.
  if (!dotted || (info->comp_mode == 2 && m->lang == DFM_LANG_ENGLISH)) {
    r = english_pair(t, left, "AM", "PM", 2);
  } else {
    if (left < 4) return bad;
    r = english_pair(t, left, "A.M.", "P.M.", 4);
    n = 4;
  }
  if (r == 0) return bad;
  f->meridian = r == 1 ? E_AM : E_PM;
  *pos += n;
  return 0;
}

i32 read_weekday_name(const dfm* m, u16 id, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  u32 matched = 0;
  const char* t = text + *pos;
  const u32 left = len - *pos;
  i32 d;
  // DAY and DY each have their own lookup. DY2 and DAY2 share the prefix lookup, and its flag
  // tells it which of the two is being read.
  if (id == E_DAY) d = qztime_dfm_get_day_no(m->lang, m->name_charset, t, left, &matched);
  else if (id == E_DY) d = qztime_dfm_get_dy_no(m->lang, m->name_charset, t, left, &matched);
  else d = qztime_dfm_get_day_no_by_prefix(m->lang, m->name_charset, t, left, id == E_DAY2, &matched);
  // The position moves only after a match, so a failed lookup leaves *pos and the fields
  // unchanged.
  if (d == 0) return EC_INVALID_DAY_OF_THE_WEEK;
  *pos += matched;
  f->wday = d;
  f->wday_set = 1;
  return 0;
}

i32 read_month_name(const dfm* m, u16 id, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  u32 matched = 0;
  const char* t = text + *pos;
  const u32 left = len - *pos;
  // MONTH and MON share one lookup, so neither id restricts which form it is asked to find. MON2
  // and MONTH2 go to the prefix lookup, told apart by the flag.
  const i32 mo = (id == E_MONTH || id == E_MON)
                     ? qztime_dfm_get_month_no(m->lang, m->name_charset, t, left, &matched)
                     : qztime_dfm_get_month_no_by_prefix(m->lang, m->name_charset, t, left, id == E_MONTH2, &matched);
  if (mo == 0) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
  *pos += matched;
  f->month = mo;
  f->month_set = 1;
  return 0;
}

// ---- Fractions ---------------------------------------------------------------------------------------

i32 read_fraction(const qztime_info* info, const qztime_parse_info* pi, u16 id, const char* text, u32 len,
                  u32* pos, dfm_date_fields* f) {
  // FF0 consumes no input; digits standing there are left for the literal check.
  if (id == E_FF0) {
    f->frac = 0;
    return 0;
  }
  // With the separator before the fraction missing, nothing is read and frac keeps its earlier
  // value. dfm_date_set clears the flag after this element.
  if (pi->ff_sep_missing == 1) return 0;
  // The ids FF1 to FF9 are 12 to 20, so subtracting 11 gives the digit count: FF3 is 14 and gives
  // 3. FF and * start at 0, meaning no fixed count.
  i32 n = dfm_is_ffn(id) ? id - 11 : 0;
  const i32 prec = pi->model->frac_prec;
  if (id == E_FF) {
    if (prec == 0) {
      f->frac = 0;
      return 0;
    }
    // A plain FF takes its digit count from the model's precision; a value outside 1 to 9 falls
    // back to the free-length path.
    n = (prec >= 1 && prec <= 9) ? prec : 0;
  }
  // The exact-length rule makes sense only with a fixed count. The flag is passed by address
  // below, and the tests after the call use whatever value it then holds.
  i32 fx = n != 0 ? pi->node->fx_before : 0;
  i32 value = 0;
  u32 count = 0;
  const i32 rc = dfm_date_not_fast_get_msec_by_comp_mode(info, pi, text, len, pos, n != 0 ? static_cast<u32>(n) : 9,
                                                         &fx, &value, &count);
  if (rc != 0) return rc;
  // The digits matched by * are consumed but their value is dropped.
  if (id == E_STAR) {
    f->frac = 0;
    return 0;
  }
  if (n == 0) {  // FF without a precision: up to nine digits, scaled
    // Nine digits is the limit, so a tenth is an error instead of being left for the next literal.
    if (count == 9 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos])))
      return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
    // The number of digits read is turned back into an FFn id for scaling: 3 digits give 14, which
    // is FF3.
    return qztime_fractional_seconds(value, count, static_cast<u16>(11 + count), &f->frac);
  }
  if (count == 0) {
    if (fx) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
    f->frac = 0;
    return 0;
  }
  // Under the exact rule FF3 accepts '120' but not '12'; without it, dfm_frac_of_ffn receives both
  // the count read and the count wanted.
  if (fx && count != static_cast<u32>(n)) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
  return dfm_frac_of_ffn(info, value, count, n, &f->frac);
}

// ---- Whole dates -----------------------------------------------------------------------------------

// A one-segment literal built on the spot (DS and DL).
void one_segment(dfm_literal* lit, const char* s, u32 n, u8 kind, u32 chars) {
  // Only the part before segs is cleared. seg_count is 1 and segs[0] is filled below, so later
  // segments hold no defined data and must not be read.
  std::memset(lit, 0, offsetof(dfm_literal, segs));
  std::memcpy(lit->text, s, n);
  std::memcpy(lit->sep, s, n);
  lit->text_len = lit->sep_len = static_cast<u8>(n);
  // sep_len counts bytes and sep_chars counts characters; they differ for multi-byte marks.
  lit->sep_chars = static_cast<u8>(chars);
  lit->seg_count = 1;
  lit->segs[0] = dfm_seg{0, static_cast<u8>(n), static_cast<u8>(chars), kind};
  lit->quoted = kind == DFM_SEG_EXACT;
  lit->dot_ff = lit->radix_ff = 0;
  lit->radix_pos = 0;
}

i32 check_piece(const qztime_info* info, qztime_parse_info* copy, const dfm_literal* lit, const char* text, u32 len,
                u32* pos) {
  // These pieces belong to no node of their own, so there is no fx rule, no next node and no sign
  // to report.
  return dfm_check_split(info, copy, lit, 0, text, len, nullptr, pos, nullptr);
}

i32 read_ds(qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32* pos,
            dfm_date_fields* f) {
  // The inner separators are recorded in a copy with an empty split list, so they do not appear
  // among the caller's splits. The copy still points to the same node and model.
  qztime_parse_info copy = *pi;
  qztime_parse_info_clear_n_split(&copy);
  dfm_literal dash;
  one_segment(&dash, "-", 1, DFM_SEG_PLAIN, 1);
  // The order is year, month, day with dashes, as in 2024-05-17. Each step runs only if the one
  // before returned 0, since each starts where the last one stopped.
  i32 rc = dfm_date_set_year_by_rrrr_flag(info, &copy, text, len, pos, f);
  if (rc == 0) rc = check_piece(info, &copy, &dash, text, len, pos);
  if (rc == 0) rc = read_number_elem(info, &copy, E_MM, text, len, pos, f);
  if (rc == 0) rc = check_piece(info, &copy, &dash, text, len, pos);
  if (rc == 0) rc = qztime_dfm_get_dd_no(info, &copy, text, len, pos, f);
  return rc;
}

i32 read_dl(qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32* pos,
            dfm_date_fields* f) {
  const dfm* m = pi->model;
  qztime_parse_info copy = *pi;
  qztime_parse_info_clear_n_split(&copy);
  const char* marks = reinterpret_cast<const char*>(dfm_names_table(m->name_charset)) + DFM_NAT_MARK;
  dfm_literal lit;
  // Checks the k-th of the three marks that follow the year, month and day. Marks sit four bytes
  // apart in the names table, and the last one is followed by a space.
  auto mark = [&](i32 k, bool space) {
    char buf[8];
    // A mark may fill all four bytes without a terminator, so the length is bounded. With the
    // space at most five bytes go into buf.
    u32 n = static_cast<u32>(strnlen(marks + 4 * k, 4));
    std::memcpy(buf, marks + 4 * k, n);
    if (space) buf[n++] = ' ';
    // In a multi-byte model a mark counts as one character however many bytes it has, so a
    // three-byte mark plus the space is 2 characters and 4 bytes.
    const u32 chars = m->mb_aware ? (space ? 2 : 1) : n;
    one_segment(&lit, buf, n, DFM_SEG_EXACT, chars);
    return check_piece(info, &copy, &lit, text, len, pos);
  };
  i32 rc = dfm_date_get_yyyy_without_node(info, &copy, text, len, pos, f);
  if (rc == 0) rc = mark(0, false);
  if (rc == 0) rc = read_number_elem(info, &copy, E_MM, text, len, pos, f);
  if (rc == 0) rc = mark(1, false);
  if (rc == 0) rc = qztime_dfm_get_dd_no(info, &copy, text, len, pos, f);
  if (rc == 0) rc = mark(2, true);
  if (rc != 0) return rc;
  // The weekday name is required, so input that ends after the third mark is too short.
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  u32 matched = 0;
  const i32 d = qztime_dfm_get_day_no(m->lang, m->name_charset, text + *pos, len - *pos, &matched);
  if (d == 0) return EC_INVALID_DAY_OF_THE_WEEK;
  *pos += matched;
  // The weekday is only stored here, not compared with the date just read.
  f->wday = d;
  f->wday_set = 1;
  return 0;
}

// The reader of one element id; 0 for the elements that read nothing.
i32 read_element(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  const dfm* m = pi->model;
  // The id comes from the node, yet read_number_elem takes it as an argument, because DS and DL
  // read an MM while the node still holds their own id.
  const u16 id = pi->node->id;
  switch (id) {
    case E_RR: return dfm_date_set_year_by_rr_flag(info, pi, text, len, pos, f);
    case E_RRRR: return dfm_date_set_year_by_rrrr_flag(info, pi, text, len, pos, f);
    case E_Y_YYY: return dfm_date_set_year_by_ygyyy_flag(info, pi, text, len, pos, f);
    case E_YYYY: return dfm_date_set_year_by_yyyy_flag(info, pi, text, len, pos, f);
    case E_SYYYY: return dfm_date_set_year_by_syyyy_flag(info, pi, text, len, pos, f);
    case E_YYY: return dfm_date_set_year_by_yyy_flag(info, pi, text, len, pos, f);
    case E_YY: return dfm_date_set_year_by_yy_flag(info, pi, text, len, pos, f);
    case E_Y: return dfm_date_set_year_by_y_flag(info, pi, text, len, pos, f);
    case E_Y2: case E_Y3: return dfm_date_set_year_by_x_flag(info, pi, text, len, pos, id == E_Y2, f);
    case E_W3: case E_W4: return dfm_date_set_by_v_flag(info, pi, text, len, pos, id == E_W3, f);
    case E_TZH: return dfm_date_set_by_tzh_flag(info, pi, text, len, pos, f);
    case E_TZM: return dfm_date_set_by_tzm_flag(info, pi, text, len, pos, f);
    case E_DD: case E_DDTH: case E_DD3: case E_DD4: return qztime_dfm_get_dd_no(info, pi, text, len, pos, f);
    case E_AD: case E_AD_DOT: case E_BC: case E_BC_DOT: return read_era(info, m, id, text, len, pos, f);
    case E_AM: case E_AM_DOT: case E_PM: case E_PM_DOT: return read_meridian(info, m, id, text, len, pos, f);
    case E_DAY: case E_DY: case E_DY2: case E_DAY2: return read_weekday_name(m, id, text, len, pos, f);
    case E_MONTH: case E_MON: case E_MON2: case E_MONTH2: return read_month_name(m, id, text, len, pos, f);
    case E_STAR: case E_FF: case E_FF0: return read_fraction(info, pi, id, text, len, pos, f);
    case E_J: return dfm_dt_set_JDI(info, text, len, pos, f);
    case E_DS: return read_ds(info, pi, text, len, pos, f);
    case E_DL: return read_dl(info, pi, text, len, pos, f);
    default:
      if (dfm_is_ffn(id)) return read_fraction(info, pi, id, text, len, pos, f);
      if (num_elem_of(id) != nullptr) return read_number_elem(info, pi, id, text, len, pos, f);
      return 0;  // CC, SCC, IW, I*, Q, WW, W, YEAR, SYEAR, FM, FX, W1, W2, HHK, HHL, JSP
  }
}

}  // namespace

i32 dfm_dt_set_JDI(qztime_info* info, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  if (*pos >= len || !dfm_is_digit(static_cast<u8>(text[*pos]))) return EC_INVALID_NUMBER;
  i32 j = 0;
  // Stopping at seven digits keeps j at 9999999 or below, so it cannot overflow. An eighth digit
  // stays in the input for the literal check.
  for (i32 c = 0; c < 7 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos])); c++, (*pos)++)
    j = j * 10 + (text[*pos] - '0');
  // The standard Julian day in every mode (the inverse of the writer's J).
  const i32 mode = info->comp_mode;
  i32 n;
  if (qztime_is_greg_mode(mode)) {
    // 2451545 is the Julian day of 2000-01-01, so the bracket is the distance between the two day
    // counts. Input 2451545 gives exactly the day number of 2000-01-01 in this mode.
    n = j - (2451545 - qztime_calc_n_days_from_zero(mode, 2000, 1, 1));
  } else {
    n = j - n_days_of_JD - 1;
    // The switch to the Gregorian calendar skipped ten dates, 5 to 14 October 1582, while Julian
    // days run on without a gap. Adding 10 from the switch onward moves the first affected value
    // straight to n_days_of_1582_10_15.
    if (n >= n_days_of_1582_10_15 - 10) n += 10;
  }
  i32 y = 0, m = 0, d = 0;
  // Modes that are not Gregorian are all converted by the rules of mode 2. The fields are written
  // only once this succeeds.
  const i32 rc = qztime_get_date_by_ndays_from_zero_by_comp_mode(qztime_is_greg_mode(mode) ? mode : 2, n, &y, &m, &d);
  if (rc != 0) return rc;
  f->year = y;
  f->month = m;
  f->day = d;
  return 0;
}

i32 dfm_date_set(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  // A node with an id outside this range has no element to read, and only its literal is checked.
  if (node->id >= 1 && node->id <= DFM_ELEM_MAX) {
    const i32 rc = read_element(info, pi, text, len, pos, f);
    if (rc != 0) return rc;
  }
  // The flag is saved and cleared only after the element is read, because read_fraction needs it.
  // Clearing it limits its effect to this one element.
  const u32 missing = pi->ff_sep_missing;
  pi->ff_sep_missing = 0;
  // Input may end before the model's trailing literal. Only mode 2 with fx_before and a non-empty
  // literal makes that an error.
  if (*pos >= len) {
    if (info->comp_mode == 2 && node->fx_before && node->lit.sep_len > 0) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
    return 0;
  }
  const u32 start = *pos;
  i32 sign = 0;
  const i32 rc = dfm_check_split(info, pi, &node->lit, node->fx_before, text, len, node->next, pos, &sign);
  if (rc != 0) return rc;
  // Type 1 means the literal check consumed input, 2 that it passed without consuming any.
  u8 type = *pos != start ? 1 : 2;
  // When the fraction was skipped for its missing separator and this literal consumed nothing, the
  // type of the previous split is carried forward. The n_split test keeps the index from going
  // below 0.
  if (type == 2 && missing == 1 && node->lit.radix_ff && pi->n_split > 0)
    type = pi->split_check_type[pi->n_split - 1];
  // Recorded last, so a failed check adds no split, and the carried-over type above is read before
  // the new entry is set.
  qztime_parse_info_set_split_check_type(pi, type, static_cast<u8>(sign));
  return 0;
}
