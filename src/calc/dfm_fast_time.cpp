// Fast parsers for the time and datetime shapes: the hour reader, the time
// members (HH MI SS and SS MI HH), the datetime member of shapes 9, 10 and
// 12 with its optional fraction, and the time tail that a YYYY-MM-DD model
// reads after the date when DATETIME_FAST_RESTRICT is 0 (checked and
// dropped).
#include "calc/dfm.h"

namespace {

constexpr i32 NOT_LONG_ENOUGH = EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
constexpr i32 BAD_LENGTH = EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
constexpr i32 NO_MATCH = EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;

// The fraction of an FFn element (n digits, the FX flag of fx_node).
i32 fraction_ffn(const qztime_info* info, const qztime_parse_info* pi, const dfm_node* fx_node, const char* text,
                 u32 len, u32* pos, i32 n, i32* frac) {
  // A local copy, because the reader clears it in the modes that ignore FX. The tests below must
  // see the cleared value, not the element's flag.
  i32 fx = fx_node->fx_before;
  i32 value = 0;
  u32 count = 0;
  const i32 rc =
      dfm_date_not_fast_get_msec_by_comp_mode(info, pi, text, len, pos, static_cast<u32>(n), &fx, &value, &count);
  if (rc != 0) return rc;
  if (count == 0) {
    if (fx) return NO_MATCH;
    *frac = 0;
    return 0;
  }
  // Under FX the digit count must be exact: "12" for three digits is refused.
  if (fx && count != static_cast<u32>(n)) return NO_MATCH;
  // Scales by the digits typed: outside mode 7, "5" for FF3 has count 1 and gives 500000000
  // nanoseconds, the same as "500".
  return dfm_frac_of_ffn(info, value, count, n, frac);
}

// Fraction after the seconds of shapes 9 and 12: one separator, then the
// model's precision decides.
i32 fraction_after_seconds(const qztime_info* info, const qztime_parse_info* pi, const dfm_node* ss, const char* text,
                           u32 len, u32* pos, i32* frac) {
  const dfm* m = pi->model;
  dfm_date_check_split_lax_for_ora(info, m->mb_aware, text, len, 1, pos);
  // Returns without setting *frac, so the caller must have zeroed it.
  if (*pos >= len) return 0;
  const i32 p = m->frac_prec;
  // The digits stay unread, and the dispatcher's check of trailing text decides about them.
  if (p == 0) {
    *frac = 0;
    return 0;
  }
  if (p >= 1 && p <= 9) return fraction_ffn(info, pi, ss, text, len, pos, p, frac);
  // For other precisions up to nine digits are read and a tenth is refused. The id 11 + c makes
  // the precision equal to the digits typed: "25" gives c = 2 and 250000000. No digit gives 0.
  i32 v = 0;
  const i32 c = dfm_take_digits(text, len, pos, 9, &v);
  if (c == 9 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos]))) return NO_MATCH;
  return qztime_fractional_seconds(v, static_cast<u32>(c), static_cast<u16>(11 + c), frac);
}

// The fraction element of shape 10.
i32 fraction_element(const qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* frac) {
  // The cursor moves to the fraction element even when its separator is missing, so the dispatcher
  // later tests FX on this element, not on the seconds.
  const dfm_node* node = dfm_fast_next_node(pi);
  if (node == nullptr) return EC_INVALID_DATE_FORMAT;
  if (pi->ff_sep_missing) return 0;
  // Up to nine digits are consumed so that they do not count as trailing text, but their value is
  // dropped.
  if (node->id == E_STAR) {
    i32 v = 0;
    dfm_take_digits(text, len, pos, 9, &v);
    *frac = 0;
    return 0;
  }
  // An FFn element has the id 11 + n, so FF3 is 14 and yields 3.
  return fraction_ffn(info, pi, node, text, len, pos, node->id - 11, frac);
}

// End of the text after the seconds: under FX in mode 2 with a separator
// after them, -6184; else the end rule.
i32 end_after_seconds(const qztime_info* info, const qztime_parse_info* pi) {
  const dfm_node* ss = pi->node;
  if (info->comp_mode == 2 && ss->fx_before && ss->lit.sep_len != 0) return NOT_LONG_ENOUGH;
  return dfm_date_str_not_enough_for_digit(info, pi);
}

}  // namespace

i32 dfm_date_fast_get_hour(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32* hour) {
  // Peeks at the element for its id; dfm_fast_number moves the cursor itself, so moving it here as
  // well would skip the hour.
  const dfm_node* node = pi->node != nullptr ? pi->node->next : pi->model->first;
  if (node == nullptr) return EC_INVALID_DATE_FORMAT;
  const i32 err = node->id == E_HH24 ? EC_HOUR_MUST_BE_BETWEEN_0_23 : EC_HOUR_MUST_BE_BETWEEN_1_12;
  const i32 rc = dfm_fast_number(info, pi, text, len, pos, hour, err);
  if (rc != 0) return rc;
  if (node->id == E_HH24) return *hour <= 23 ? 0 : err;
  // On the 12-hour clock a zero hour is accepted unless strict_flag is 1.
  const i32 low = info->strict_flag == 1 ? 1 : 0;
  return (*hour >= low && *hour <= 12) ? 0 : err;
}

i32 char_to_date_fast_07_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* hour, i32* minute, i32* second) {
  *hour = *minute = *second = 0;
  i32 rc = dfm_date_fast_get_hour(info, pi, text, len, pos, hour);
  if (rc != 0) return rc;
  // Whether a time may stop after the hour, or after the minute below, is left to the end rule,
  // whose code is passed on. The fields not reached stay 0.
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_fast_number(info, pi, text, len, pos, minute, EC_MINUTE_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_fast_number(info, pi, text, len, pos, second, EC_SECOND_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len && info->comp_mode == 2 && pi->node->fx_before && pi->node->lit.sep_len != 0)
    return NOT_LONG_ENOUGH;
  return 0;
}

i32 char_to_date_fast_08_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* hour, i32* minute, i32* second) {
  *hour = *minute = *second = 0;
  i32 rc = dfm_fast_number(info, pi, text, len, pos, second, EC_SECOND_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_fast_number(info, pi, text, len, pos, minute, EC_MINUTE_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  // The hour is the last element of this shape, so no end rule follows it.
  return dfm_date_fast_get_hour(info, pi, text, len, pos, hour);
}

i32 char_to_date_fast_09_with_alen(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second,
                                   i32* nanosec) {
  *hour = *minute = *second = 0;
  // nanosec may be null when the caller wants no fraction.
  if (nanosec != nullptr) *nanosec = 0;
  *year = *month = *day = 0;
  i32 rc = dfm_fast_year(info, pi, text, len, pos, year);
  if (rc == 0) rc = dfm_fast_month(info, pi, text, len, pos, month);
  if (rc == 0) rc = dfm_fast_number(info, pi, text, len, pos, day, EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_date_fast_get_hour(info, pi, text, len, pos, hour);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_fast_number(info, pi, text, len, pos, minute, EC_MINUTE_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len) return dfm_date_str_not_enough_for_digit(info, pi);
  rc = dfm_fast_number(info, pi, text, len, pos, second, EC_SECOND_MUST_BE_BETWEEN_0_59);
  if (rc != 0) return rc;
  if (*pos >= len) return end_after_seconds(info, pi);
  i32 frac = 0;
  // Shape 10 has its own fraction element and reads it even if nanosec is null, since the text
  // must still match the model.
  if (pi->model->fast_shape == 10) {
    rc = fraction_element(info, pi, text, len, pos, &frac);
  } else {
    if (nanosec == nullptr) return 0;
    rc = fraction_after_seconds(info, pi, pi->node, text, len, pos, &frac);
  }
  if (rc != 0) return rc;
  if (nanosec != nullptr) *nanosec = frac;
  return 0;
}

// ---- The time tail -------------------------------------------------------------------------------

namespace {

// The tail's own cursor. It follows no model elements; separator_run and field advance pos, and
// the position is handed back at the end.
struct tail {
  const char* text;
  u32 len;
  u32 pos;
  bool end() const { return pos >= len; }
};

// A run of blanks and punctuation with at most one punctuation character
// (a '+' right before the stopping character not counted).  *empty when it
// took nothing.
i32 separator_run(tail& t, bool* empty) {
  const u32 start = t.pos;
  i32 punct = 0;
  while (t.pos < t.len) {
    const u8 c = static_cast<u8>(t.text[t.pos]);
    if (dfm_is_blank(c)) {
      t.pos++;
      continue;
    }
    if (!dfm_is_punct(c)) break;
    // Lets a plus sign stand directly before a value: "-+5" counts one punctuation character and
    // passes, "--5" counts two and fails.
    const bool before_stop = c == '+' && t.pos + 1 < t.len && !dfm_is_blank(static_cast<u8>(t.text[t.pos + 1])) &&
                             !dfm_is_punct(static_cast<u8>(t.text[t.pos + 1]));
    if (!before_stop) punct++;
    t.pos++;
  }
  *empty = t.pos == start;
  return punct > 1 ? NO_MATCH : 0;
}

// A field of at most max digits: a letter or a byte outside 0x20..0x7E
// after it is -6185, no digit is no_digit.
i32 field(tail& t, i32 max, i32 no_digit, i32* v) {
  // Stops after max digits without looking further, so adjacent fields work: "123045" is read as
  // 12, 30 and 45.
  const i32 n = dfm_take_digits(t.text, t.len, &t.pos, max, v);
  if (n < max && t.pos < t.len) {
    const u8 c = static_cast<u8>(t.text[t.pos]);
    if (dfm_is_alpha(c) || c < 0x20 || c > 0x7E) return BAD_LENGTH;
  }
  return n == 0 ? no_digit : 0;
}

}  // namespace

i32 char_to_date_fast_07_with_alen_no_restrict(qztime_info*, qztime_parse_info* pi, const char* text, u32 len,
                                               u32* pos) {
  // Clears the cursor because the tail lies outside the model; the dispatcher then applies no FX
  // test to what is left.
  pi->node = nullptr;
  tail t{text, len, *pos};
  bool empty = false;
  i32 h = 0, mi = 0, s = 0, frac = 0;
  // Each exit goes through here, so *pos shows how far the tail got, on errors too. The time
  // values themselves are not returned.
  auto done = [&](i32 rc) {
    *pos = t.pos;
    return rc;
  };
  if (t.end()) return done(0);
  i32 rc = separator_run(t, &empty);
  // A tail made of separators alone is accepted, as is one that ends right after a field.
  if (rc != 0 || t.end()) return done(rc);
  rc = field(t, 2, EC_HOUR_MUST_BE_BETWEEN_0_23, &h);
  if (rc == 0 && h > 23) rc = EC_HOUR_MUST_BE_BETWEEN_0_23;
  if (rc != 0 || t.end()) return done(rc);
  rc = separator_run(t, &empty);
  if (rc != 0 || t.end()) return done(rc);
  rc = field(t, 2, EC_MINUTE_MUST_BE_BETWEEN_0_59, &mi);
  if (rc != 0 || t.end()) return done(rc);
  rc = separator_run(t, &empty);
  if (rc != 0 || t.end()) return done(rc);
  rc = field(t, 2, EC_SECOND_MUST_BE_BETWEEN_0_59, &s);
  if (rc == 0) rc = qztime_time_validate(h, mi, s, 0);
  if (rc != 0 || t.end()) return done(rc);
  rc = separator_run(t, &empty);
  // The earlier fields may touch each other, but the fraction needs a separator. In "1230457" the
  // 7 would otherwise pass as a fraction.
  if (rc == 0 && empty) rc = NO_MATCH;
  if (rc != 0 || t.end()) return done(rc);
  // Takes up to nine digits; a tenth stays behind as trailing text for the dispatcher.
  return done(field(t, 9, EC_MILLISECOND_MUST_BE_BETWEEN_0_59, &frac));
}
