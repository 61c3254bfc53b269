// Fast text-to-datetime parsers for the twelve fast shapes of a model
// compiled in mode 2: the dispatcher (a jump on the shape, then the check of
// trailing text), the element readers shared by every member (numbers,
// month, year), and the six date members.  The time and datetime members
// are in dfm_fast_time.cpp.
//
// The fast path differs from the interpreter only in its control: the
// element order is fixed by the member, a date shape computes no defaults,
// a missing element is an error, and its readers take digits by one rule
// (a letter or a non-printable byte next to a number is -6185; the
// one-digit rule applies in every mode, for MM only in mode 2).
#include "calc/dfm.h"

namespace {

constexpr i32 NOT_LONG_ENOUGH = EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
constexpr i32 BAD_LENGTH = EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;

// The character that stopped a short reading: blanks pass; letters and
// bytes outside 0x20..0x7E are -6185; other printable characters pass,
// under FX only when punct_fx is set.
i32 stop_char(const char* text, u32 len, u32 pos, i32 n, i32 max, bool fx, bool punct_fx) {
  // A reading that used its full width is not examined: "123" with max 2 stops after 12, and the 3
  // is left for the separator check that follows.
  if (n >= max || pos >= len) return 0;
  const u8 c = static_cast<u8>(text[pos]);
  if (dfm_is_blank(c)) return 0;
  if (dfm_is_alpha(c) || c < 0x20 || c > 0x7E) return BAD_LENGTH;
  // "5-" read with max 2 fails here under FX for numbers and months. The year reader passes
  // punct_fx as true and relies on its own width test right after, which returns the same code.
  return (fx && !punct_fx) ? BAD_LENGTH : 0;
}

// Needs n_split > 0, since the index would wrap below zero otherwise; both callers test that
// first.
u8 last_type(const qztime_parse_info* pi) { return pi->split_check_type[pi->n_split - 1]; }

// One digit read: accepted after a separator found in the text, a sign, or
// where the model has none; a date model whose text ends here with later
// elements lacks them.
i32 one_digit_rule(const qztime_parse_info* pi, const dfm_node* node, u32 len, u32 pos) {
  // Type 1 is what dfm_fast_separator records when the text really had separator characters. In
  // "2024-5-7" the '-' after the year gives type 1, so the single digit 5 passes as a month.
  if (pi->n_split == 0 || last_type(pi) == 1) return 0;
  // The model has a separator before this element but the text had none. With YYYY-MM and "20245",
  // once the missing '-' has been let through, a lone 5 could be half of a month, so it is
  // refused.
  if (pi->split_sign[pi->n_split - 1] != 1 && node->prev != nullptr && node->prev->lit.sep_len != 0)
    return BAD_LENGTH;
  // Reached when the model itself has no separator here. "20245" by YYYYMMDD ends at the month
  // while DD is still to come, so the text is called too short rather than badly formed.
  if (pos == len && pi->model->kind == DFM_KIND_DATE && node->next != nullptr) return NOT_LONG_ENOUGH;
  return 0;
}

bool quoted_digit(const dfm_node* n) { return dfm_lit_quoted_digit(&n->lit); }

// Counts up to max + 1 digits, not max, so that callers can see a run that is too long: "12345"
// with max 2 returns 3, and the test "> 2" fires.
u32 digit_run(const char* text, u32 len, u32 pos, u32 max) {
  u32 n = 0;
  while (pos + n < len && n <= max && dfm_is_digit(static_cast<u8>(text[pos + n]))) n++;
  return n;
}

// The month's look-ahead by mode family; *fx_off when the family takes FX
// away from the month.
i32 month_lookahead(const qztime_info* info, const qztime_parse_info* pi, const dfm_node* node, const char* text,
                    u32 len, u32 pos, bool* fx_off) {
  // Only peeks at the text: pos is passed by value and dfm_fast_month does the reading afterwards.
  // The literal tested is the one after the month, because an empty one lets the next element's
  // digits follow directly and makes a long run legitimate.
  const dfm_literal* lit = &node->lit;
  const bool next = node->next != nullptr;
  const i32 mode = info->comp_mode;
  auto digits_check = [&]() -> i32 {
    if (pos >= len || !dfm_is_digit(static_cast<u8>(text[pos]))) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
    return digit_run(text, len, pos, 2) > 2 ? BAD_LENGTH : 0;
  };
  *fx_off = true;
  // Tested before the mode, so a model of this kind gets the same month rule in all modes.
  if (pi->model->kind == DFM_KIND_PCT_FROM_TEXT) {
    if (dfm_lit_empty(lit) || dfm_lit_blank(lit) || quoted_digit(node)) return 0;
    return digits_check();
  }
  if (mode == 7) {
    // With no separator before the next element the month must fill both places, otherwise it
    // would take a digit of its neighbour or come up short.
    if (dfm_lit_empty(lit) && next) return digit_run(text, len, pos, 2) < 2 ? BAD_LENGTH : 0;
    if (quoted_digit(node)) return 0;
    if (pos >= len || !dfm_is_digit(static_cast<u8>(text[pos]))) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
    // A run of three or more digits is tolerated here if strict_flag is 0 and another element
    // follows; the reader then takes two digits and leaves the rest.
    return (digit_run(text, len, pos, 2) > 2 && (info->strict_flag != 0 || !next)) ? BAD_LENGTH : 0;
  }
  if (mode == 4) {
    if ((dfm_lit_empty(lit) && next) || dfm_lit_blank(lit) || quoted_digit(node)) return 0;
    return digits_check();
  }
  if (mode == 3) {
    // Unlike mode 4, a blank literal gives no exemption here, so digits_check still runs before
    // it.
    if ((dfm_lit_empty(lit) && next) || quoted_digit(node)) return 0;
    return digits_check();
  }
  *fx_off = false;
  // The remaining modes have no look-ahead and keep FX, so they are the ones where dfm_fast_month
  // can insist on exactly two digits.
  return 0;
}

// May change the month through v: mode 7 with op 2 turns 0 into 1. The caller therefore stores the
// value again after this call.
i32 month_value(const qztime_info* info, i32* v) {
  if (info->comp_mode == 2) return (*v >= 1 && *v <= 12) ? 0 : EC_AN_INVALID_MONTH_WAS_SPECIFIED;
  if (*v == 0 && info->comp_mode == 7 && info->op == 2) *v = 1;
  return (*v >= 1 && *v <= 12) ? 0 : EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
}

// Completion of a fast year of n digits (the 70-rule, the 50-rule).
i32 fast_year_value(const qztime_info* info, i32 y, i32 n, i32* out) {
  // y carries its sign and n is the count of digits typed, which tells "24" from "0024". The order
  // of the cases matters: mode 7 with op 2, and then op 3, return before the range test is
  // applied. On an error *out is left as it was.
  const i32 mode = info->comp_mode, op = info->op;
  const bool range = y >= QZTIME_YEAR_MIN && y <= QZTIME_YEAR_MAX;
  const i32 bad = EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  // 69 becomes 2069 and 70 becomes 1970. Negative years have been returned before each use, so v
  // is 0 or more.
  auto r70 = [](i32 v) { return v <= 69 ? v + 2000 : v + 1900; };
  if (mode == 7 && op == 2) {
    *out = y == 0 ? -1 : y;
    return 0;
  }
  if (op == 3) {
    // The digit count decides what zero means: "0" or "00" becomes 2000, while "0000" is an error.
    if (y < 0) *out = y;
    else if (n <= 2) *out = r70(y);
    else if (y == 0) return bad;
    else *out = y;
    return 0;
  }
  if (!range) return bad;
  if (y < 0) {
    *out = y;
    return 0;
  }
  // From here y is in range and not negative. In mode 7 "24" becomes 2024 and "0024" stays 24.
  // Mode 4 completes exactly two digits, so "5" stays 5.
  if (mode == 7) {
    if (y <= 99 && n <= 2) *out = r70(y);
    else if (y == 0) return bad;
    else *out = y;
  } else if (mode == 4) {
    *out = (n == 2 && y <= 99) ? r70(y) : y;
  } else if (mode == 3) {
    // Here the pivot is 50: "49" gives 2049 and "50" gives 1950. Three digits are refused
    // outright.
    if (n <= 2) *out = y <= 49 ? y + 2000 : y + 1900;
    else if (n == 3) return EC_FAIL_TO_CONVERT_DATA;
    else if (y == 0) return bad;
    else *out = y;
  } else {
    // No completion in the other modes: "24" is the year 24, and zero is refused.
    if (y == 0) return bad;
    *out = y;
  }
  return 0;
}

// Trial elements of the year by shape (0: no trial, the year comes last).
i32 year_trial_count(i16 shape) {
  // The count covers the date elements from the year on, the year included: three when the year
  // leads, two when it stands in the middle as in shapes 4 and 6. Time elements of the datetime
  // shapes are not counted.
  switch (shape) {
    case 1: case 2: case 9: case 10: case 11: case 12: return 3;
    case 4: case 6: return 2;
    default: return 0;
  }
}

}  // namespace

// Moves the shared cursor pi->node one element forward, starting at the model's first element when
// it is null. Call it once per element; a second call would skip one. At the end of the model it
// returns null and the cursor stays.
const dfm_node* dfm_fast_next_node(qztime_parse_info* pi) {
  const dfm_node* n = pi->node != nullptr ? pi->node->next : pi->model->first;
  if (n != nullptr) qztime_parse_info_set_dfm_node(pi, n);
  return n;
}

i32 dfm_fast_separator(const qztime_info* info, qztime_parse_info* pi, const dfm_node* node, i32 fx,
                       const char* text, u32 len, u32* pos) {
  // Taken and cleared before the check, so that a flag left by an earlier element influences this
  // separator alone.
  const u32 missing = pi->ff_sep_missing;
  pi->ff_sep_missing = 0;
  // At the end of the text no split type is recorded. The absent literal is an error under FX in
  // mode 2; elsewhere the next reader finds out whether more text was needed.
  if (*pos >= len) return (info->comp_mode == 2 && fx && node->lit.sep_len != 0) ? NOT_LONG_ENOUGH : 0;
  const u32 start = *pos;
  i32 sign = 0;
  const i32 rc = dfm_check_split(info, pi, &node->lit, fx, text, len, node->next, pos, &sign);
  if (rc < 0) return rc;
  // The type says whether the check consumed text (1) or not (2); one_digit_rule reads it for the
  // next element.
  u8 type = *pos > start ? 1 : 2;
  // A radix point that is missing again inherits the previous type instead of becoming 2, so the
  // following element is judged by the separator before it.
  if (type == 2 && missing == 1 && node->lit.radix_ff && pi->n_split > 0) type = last_type(pi);
  qztime_parse_info_set_split_check_type(pi, type, static_cast<u8>(sign));
  return 0;
}

// Reads one element of up to two digits and the literal behind it. The value's range is not tested
// here: dfm_date_fast_get_hour, for one, does that after the call. no_digit is the caller's code
// for a missing number.
i32 dfm_fast_number(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out,
                    i32 no_digit) {
  const dfm_node* node = dfm_fast_next_node(pi);
  if (node == nullptr) return EC_INVALID_DATE_FORMAT;
  const bool fx = node->fx_before != 0;
  *out = 0;
  if (*pos >= len) return NOT_LONG_ENOUGH;
  i32 v = 0;
  const i32 n = dfm_take_digits(text, len, pos, 2, &v);
  *out = v;
  // Comes before the test for no digits, so "ab" gives the length code, while "-5" without FX gets
  // as far as no_digit.
  i32 rc = stop_char(text, len, *pos, n, 2, fx, false);
  if (rc != 0) return rc;
  if (fx && n != 2) return BAD_LENGTH;
  if (n == 0) return no_digit;
  if (n == 1) {
    rc = one_digit_rule(pi, node, len, *pos);
    if (rc != 0) return rc;
  }
  return dfm_fast_separator(info, pi, node, fx, text, len, pos);
}

i32 dfm_fast_month(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out) {
  const dfm_node* node = dfm_fast_next_node(pi);
  if (node == nullptr) return EC_INVALID_DATE_FORMAT;
  bool fx_off = false;
  *out = 0;
  // Runs before the length test, so in modes 3, 4 and 7 a text that ends here can report an
  // invalid month instead of being too short.
  i32 rc = month_lookahead(info, pi, node, text, len, *pos, &fx_off);
  if (rc != 0) return rc;
  const bool fx = !fx_off && node->fx_before != 0;
  const bool mode2 = info->comp_mode == 2;
  if (*pos >= len) return NOT_LONG_ENOUGH;
  i32 v = 0;
  const i32 n = dfm_take_digits(text, len, pos, 2, &v);
  // No digit was read, so the text may hold a month name. This path skips the digit rules below,
  // which would reject the letters, and moves on by the matched length.
  if (n == 0 && !fx && mode2) {
    const dfm* m = pi->model;
    u32 matched = 0;
    // Masking out bit 2 accepts language values 1 and 3; for others v stays 0 and the month is
    // invalid.
    const bool english = (m->lang & ~2) == 1;
    v = english ? qztime_dfm_get_month_no(m->lang, m->name_charset, text + *pos, len - *pos, &matched) : 0;
    if (v == 0) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
    *pos += matched;
    *out = v;
    return dfm_fast_separator(info, pi, node, fx, text, len, pos);
  }
  *out = v;
  rc = stop_char(text, len, *pos, n, 2, fx, false);
  if (rc != 0) return rc;
  if (fx && n != 2) return BAD_LENGTH;
  if (n == 0) return EC_AN_INVALID_MONTH_WAS_SPECIFIED;
  rc = month_value(info, &v);
  if (rc != 0) return rc;
  *out = v;
  if (n == 1 && mode2) {
    rc = one_digit_rule(pi, node, len, *pos);
    if (rc != 0) return rc;
  }
  return dfm_fast_separator(info, pi, node, fx, text, len, pos);
}

i32 dfm_fast_year(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* out) {
  // Looks at the next element without moving the cursor. It is moved after the sign has been
  // handled, so an error on the sign leaves pi->node at the previous element.
  const dfm_node* node = pi->node != nullptr ? pi->node->next : pi->model->first;
  if (node == nullptr) return EC_INVALID_DATE_FORMAT;
  const bool fx = node->fx_before != 0;
  const dfm* model = pi->model;
  *out = 0;
  if (*pos >= len) return NOT_LONG_ENOUGH;
  i32 sign = 1;
  if (node->id == E_SYYYY) {
    const char c = text[*pos];
    if (fx && info->comp_mode == 2) {
      // Under FX in mode 2 the sign rule depends on the kind of model: datetime models refuse a
      // '+', and date models demand a sign.
      if (c == '+' && (model->kind == DFM_KIND_DATETIME || model->kind == DFM_KIND_DATETIME_TZ))
        return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
      if (c != '+' && c != '-' && model->kind == DFM_KIND_DATE) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
    }
    if (c == '+' || c == '-') {
      sign = c == '-' ? -1 : 1;
      (*pos)++;
      if (pi->n_split > 0) pi->split_sign[pi->n_split - 1] = 1;
    }
  }
  qztime_parse_info_set_dfm_node(pi, node);
  i32 w = 4;
  bool as_yy = false;
  const i32 t = year_trial_count(model->fast_shape);
  if (node->id == E_YYYY && t > 0) {
    pi->year_marker = 3;
    // The trial needs at least three digits, because with one or two a width of 4 and a width of 2
    // would take the same digits.
    if (info->comp_mode == 2 && !fx && (model->kind == DFM_KIND_DATETIME || model->kind == DFM_KIND_DATETIME_TZ) &&
        !quoted_digit(node) && digit_run(text, len, *pos, 3) >= 3) {
      dfm_trial_out o{};
      // Four digits are tried first, then two. "240115" by YYYYMMDD split as 2401 leaves just 15
      // for month and day, while a width of 2 gives 24, 01 and 15. If both trials fail, w stays 4.
      if (dfm_year_trial(info, pi, text, len, *pos, 4, t, false, &o)) {
        w = o.digits;
      } else if (dfm_year_trial(info, pi, text, len, *pos, 2, t, false, &o)) {
        w = o.digits;
        pi->year_marker = 4;
        // Such a year is completed below as a YY column instead of by fast_year_value.
        as_yy = model->kind == DFM_KIND_DATETIME_TZ && o.first_type == 2;
      }
    }
  }
  // Tested again because a sign may have been the last character.
  if (*pos >= len) return NOT_LONG_ENOUGH;
  i32 d = 0;
  const i32 n = dfm_take_digits(text, len, pos, w, &d);
  // Uses w, which the trial may have lowered to 2. Under FX no trial runs, so w is 4 and "24"
  // fails the width test that follows.
  i32 rc = stop_char(text, len, *pos, n, w, fx, true);
  if (rc != 0) return rc;
  if (fx && n != w) return BAD_LENGTH;
  if (n == 0) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  i32 y = 0;
  // The sign is applied before completion, so fast_year_value sees "-24" as negative and does not
  // move it into a century.
  rc = as_yy ? dfm_complete_year(info, DFM_COL_YY, d * sign, n, &y) : fast_year_value(info, d * sign, n, &y);
  if (rc != 0) return rc;
  *out = y;
  return dfm_fast_separator(info, pi, node, fx, text, len, pos);
}

// ---- Date members ---------------------------------------------------------------------------------

namespace {

enum fast_field { F_YEAR, F_MONTH, F_DAY };

// Each reader takes the next element of the model without checking that it is of the expected
// kind, so order must match the element order of the model's shape. The first error ends the
// reading.
i32 date_member(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* year, i32* month,
                i32* day, const fast_field (&order)[3]) {
  *year = *month = *day = 0;
  for (fast_field f : order) {
    i32 rc;
    if (f == F_YEAR) rc = dfm_fast_year(info, pi, text, len, pos, year);
    else if (f == F_MONTH) rc = dfm_fast_month(info, pi, text, len, pos, month);
    else rc = dfm_fast_number(info, pi, text, len, pos, day, EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

i32 char_to_date_fast_01_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  const i32 rc = date_member(info, pi, text, len, pos, year, month, day, {F_YEAR, F_MONTH, F_DAY});
  if (rc != 0) return rc;
  // This code is a signal to the dispatcher, which answers it by reading a time tail from *pos;
  // the date fields are already stored. Shape 11 shares this member but does not ask for a tail.
  // After a good reading pi->node is the day element.
  if (pi->model->fast_shape == 1 && *pos < len && info->fast_restrict == 0 && !pi->node->fx_before)
    return EC_TOO_LONG_STRING;
  return 0;
}

// Text left over after the last element is not reported here or in members 03 to 06; the
// dispatcher judges it.
i32 char_to_date_fast_02_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  return date_member(info, pi, text, len, pos, year, month, day, {F_YEAR, F_DAY, F_MONTH});
}

i32 char_to_date_fast_03_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  return date_member(info, pi, text, len, pos, year, month, day, {F_MONTH, F_DAY, F_YEAR});
}

i32 char_to_date_fast_04_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  return date_member(info, pi, text, len, pos, year, month, day, {F_MONTH, F_YEAR, F_DAY});
}

i32 char_to_date_fast_05_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  return date_member(info, pi, text, len, pos, year, month, day, {F_DAY, F_MONTH, F_YEAR});
}

i32 char_to_date_fast_06_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day) {
  return date_member(info, pi, text, len, pos, year, month, day, {F_DAY, F_YEAR, F_MONTH});
}

// ---- Dispatcher -------------------------------------------------------------------------------------

i32 char_to_date_fast(qzenv* session, const char* text, u32 len, qztime_info* info, qztime_parse_info* pi, i32* year,
                      i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* nanosec) {
  const dfm* model = pi->model;
  i32 lane[6];
  // A shortcut: when it succeeds, its six values are the result and none of the element readers
  // run.
  if (dfm_lane_fast(info, model, pi, text, len, lane)) {
    *year = lane[0];
    *month = lane[1];
    *day = lane[2];
    *hour = lane[3];
    *minute = lane[4];
    *second = lane[5];
    *nanosec = 0;
    return 0;
  }
  // Results are collected in locals, so a failing reading leaves the caller's outputs untouched.
  i32 y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
  u32 p = 0;
  i32 rc = dfm_check_split(info, pi, &model->lead, model->lead_fx, text, len, model->first, &p, nullptr);
  if (rc < 0) return rc;
  // Catches an empty text and one that holds nothing beyond the leading literal.
  if (p >= len) return NOT_LONG_ENOUGH;
  switch (model->fast_shape) {
    case 1:
      rc = char_to_date_fast_01_with_alen(info, pi, text, len, &p, &y, &mo, &d);
      // The tail's code replaces the signal. The date is kept, and the time stays at midnight
      // whatever the tail says.
      if (rc == EC_TOO_LONG_STRING) rc = char_to_date_fast_07_with_alen_no_restrict(info, pi, text, len, &p);
      break;
    case 2: rc = char_to_date_fast_02_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    case 3: rc = char_to_date_fast_03_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    case 4: rc = char_to_date_fast_04_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    case 5: rc = char_to_date_fast_05_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    case 6: rc = char_to_date_fast_06_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    case 7: case 8: {
      dfm_date_fields f;
      // A time shape has no date elements, so the date comes from the defaults, and a failure
      // there is reported before the time is read.
      rc = qztime_dfm_default(session, &f, info);
      if (rc < 0) return rc;
      y = f.year;
      mo = f.month;
      d = f.day;
      rc = model->fast_shape == 7 ? char_to_date_fast_07_with_alen(info, pi, text, len, &p, &h, &mi, &s)
                                  : char_to_date_fast_08_with_alen(info, pi, text, len, &p, &h, &mi, &s);
      break;
    }
    case 9: case 12:
      // With strict_flag set, the null pointer makes shapes 9 and 12 stop after the seconds, so a
      // fraction is left as trailing text. Otherwise it is read and checked, then dropped by the
      // zero below; shape 10 keeps its fraction.
      rc = char_to_date_fast_09_with_alen(info, pi, text, len, &p, &y, &mo, &d, &h, &mi, &s,
                                          info->strict_flag != 0 ? nullptr : &frac);
      frac = 0;
      break;
    case 10: rc = char_to_date_fast_09_with_alen(info, pi, text, len, &p, &y, &mo, &d, &h, &mi, &s, &frac); break;
    case 11: rc = char_to_date_fast_01_with_alen(info, pi, text, len, &p, &y, &mo, &d); break;
    default: return EC_INVALID_DATE_FORMAT;
  }
  if (rc < 0) return rc;
  if (p < len) {
    const dfm_node* n = pi->node;
    // If the last element read is under FX, any leftover is an error. Otherwise trailing
    // characters are accepted when dfm_split_jump_ignore skips to the end. The node is null after
    // a time tail, which bypasses the FX test.
    if (n != nullptr && n->fx_before) return EC_DATE_FORMAT_PICTURE_ENDS_BEFORE;
    if (dfm_split_jump_ignore(text, len, p) < len) return EC_DATE_FORMAT_PICTURE_ENDS_BEFORE;
  }
  *year = y;
  *month = mo;
  *day = d;
  *hour = h;
  *minute = mi;
  *second = s;
  *nanosec = frac;
  return 0;
}
