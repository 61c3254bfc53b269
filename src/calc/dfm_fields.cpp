// The record of parsed fields of one reading by a model: its defaults (a
// field the model does not set keeps the current year and month, 1900-01
// in modes 3 and 7, the first day of the month, midnight), the fraction
// reader with its per-mode digit rules, and the conversion of fraction
// digits into nanoseconds.
//
// The interpreter takes the defaults lazily: the clock is read only when
// the completion finds the year or the month still unset, which gives the
// same fields and codes as reading it first (the clock's value never fails
// the default checks: qztime_now falls back to the empty value).
#include "calc/dfm.h"

namespace {

bool zone_type(u16 t) { return t == QZ_DT_TIME_TZ || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2_TZ; }

i32 first_of_month_fields(dfm_date_fields* f, i32 mode) {
  qztime first;
  qztime_encode_without_check(&first, f->year, f->month, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  f->wday = qztime_day_of_week_by_comp_mode(mode, &first) + 1;
  f->yday = global_days_befor_month[f->month - 1] + 1 + ((f->month > 2 && qztime_leap(mode, f->year)) ? 1 : 0);
  return 0;
}

// Fields with the defaults that need no clock; the zone check of the base.
i32 base_defaults(dfm_date_fields* f, const qztime_info* info) {
  *f = dfm_date_fields{};
  f->day = 1;
  f->tz_sign = 2;
  const i32 mode = info->comp_mode;
  if (zone_type(info->dtype) && mode != 3) return qztime_tz_validate(info->tz);
  return 0;
}

}  // namespace

i32 dfm_cur_year(qztime_info* info) {
  if (info->cur_year == QZTIME_INFO_CUR_YEAR_UNSET) info->cur_year = qztime_now(nullptr, 0).year;
  return info->cur_year;
}

i32 qztime_dfm_default(qzenv* session, dfm_date_fields* f, const qztime_info* info) {
  i32 rc = base_defaults(f, info);
  const i32 mode = info->comp_mode;
  const qztime base = (mode == 3 || mode == 7) ? qztime_empty_value() : qztime_now(session, 6);
  f->year = base.year;
  f->month = base.month;
  if (f->year < QZTIME_YEAR_MIN || f->year > QZTIME_YEAR_MAX) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  if (f->month < 1 || f->month > 12) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
  if (rc != 0) return rc;
  return first_of_month_fields(f, mode);
}

i32 dfm_default_lazy(dfm_date_fields* f, const qztime_info* info) {
  const i32 rc = base_defaults(f, info);
  if (rc != 0) return rc;
  if (info->comp_mode == 3 || info->comp_mode == 7) {
    f->year = 1900;
    f->month = 1;
    return first_of_month_fields(f, info->comp_mode);
  }
  f->year = DFM_YEAR_PENDING;
  f->month = 0;
  return 0;
}

void dfm_fill_pending(qzenv* session, dfm_date_fields* f) {
  if (f->year != DFM_YEAR_PENDING && f->month != 0) return;
  const qztime now = qztime_now(session, 6);
  if (f->year == DFM_YEAR_PENDING) f->year = now.year;
  if (f->month == 0) f->month = now.month;
}

// ---- Fractions ---------------------------------------------------------------------------------

i32 qztime_fractional_seconds(i32 value, u32 count, u16 id, i32* nanosec) {
  static const i32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (value == 0 || id == E_STAR || count > 9) {
    *nanosec = 0;
    return 0;
  }
  const u32 p = dfm_is_ffn(id) ? static_cast<u32>(id - 11) : 9;
  i64 v = value;
  if (count > p) {
    v /= POW10[count - p];
    if (v == 0) {
      *nanosec = 0;
      return 0;
    }
    v *= POW10[count - p];
  }
  if (count <= 8) v *= POW10[9 - count];
  *nanosec = static_cast<i32>(v);
  return 0;
}

namespace {

u32 digit_run(const char* text, u32 len, u32 pos, u32 max) {
  u32 n = 0;
  while (pos + n < len && n <= max && dfm_is_digit(static_cast<u8>(text[pos + n]))) n++;
  return n;
}

// The look-ahead "digits required": end or no digit -6138, a run longer
// than n -6185.
i32 need_digits(const char* text, u32 len, u32 pos, u32 n) {
  if (pos >= len || !dfm_is_digit(static_cast<u8>(text[pos]))) return EC_MILLISECOND_MUST_BE_BETWEEN_0_59;
  if (digit_run(text, len, pos, n) > n) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  return 0;
}

i32 kind3_check(const dfm_literal* lit, const char* text, u32 len, u32 pos, u32 n) {
  if (dfm_lit_empty(lit) || dfm_lit_blank(lit) || dfm_lit_quoted_digit(lit)) return 0;
  return need_digits(text, len, pos, n);
}

// Mode 7 look-ahead; long is the longest run accepted (9, or 6 for op 2
// with fewer than 7 digits).  *k may become n.
i32 mode7_check(const qztime_info* info, const dfm_node* node, const char* text, u32 len, u32 pos, u32 n, u32 longest,
                u32* k) {
  const dfm_literal* lit = &node->lit;
  const bool has_next = node->next != nullptr;
  if (dfm_lit_empty(lit) && has_next) {
    if (digit_run(text, len, pos, n) < n) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
    *k = n;
    return 0;
  }
  if (dfm_lit_quoted_digit(lit)) {
    *k = n;
    return 0;
  }
  if (pos >= len || !dfm_is_digit(static_cast<u8>(text[pos]))) return EC_MILLISECOND_MUST_BE_BETWEEN_0_59;
  if (digit_run(text, len, pos, longest) > longest) {
    if (info->strict_flag != 0 || !has_next) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
    *k = n;
  }
  return 0;
}

// The digit count k of one fraction element and its look-ahead check.
i32 fraction_digits(const qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32 pos, u32 n,
                    i32* fx, u32* k) {
  const dfm_node* node = pi->node;
  const dfm_literal* lit = &node->lit;
  const bool last = node->next == nullptr;
  const bool kind3 = pi->model->kind == DFM_KIND_PCT_FROM_TEXT;
  const i32 mode = info->comp_mode;
  if (mode == 7) {
    *fx = 0;
    if (info->op == 1 && last) {
      *k = 9;
      return 0;
    }
    const bool short_op2 = info->op == 2 && n < 7;
    *k = short_op2 ? 6 : 9;
    if (kind3) return kind3_check(lit, text, len, pos, n);
    return mode7_check(info, node, text, len, pos, n, short_op2 ? 6 : 9, k);
  }
  if (mode == 4) {
    *fx = 0;
    *k = n;
    if (kind3) return kind3_check(lit, text, len, pos, n);
    if (info->op == 1 && last) return 0;
    if ((dfm_lit_empty(lit) && !last) || dfm_lit_blank(lit) || dfm_lit_quoted_digit(lit)) return 0;
    return need_digits(text, len, pos, n);
  }
  if (kind3) {
    *fx = 0;
    *k = mode == 2 ? n : 9;
    return kind3_check(lit, text, len, pos, n);
  }
  if (mode == 3) {
    *fx = 0;
    *k = 9;
    if ((dfm_lit_empty(lit) && !last) || dfm_lit_quoted_digit(lit)) return 0;
    return need_digits(text, len, pos, n);
  }
  *k = (mode == 2 || *fx) ? n : 9;
  return 0;
}

}  // namespace

i32 dfm_date_not_fast_get_msec_by_comp_mode(const qztime_info* info, const qztime_parse_info* pi, const char* text,
                                            u32 len, u32* pos, u32 limit, i32* fx, i32* value, u32* count) {
  u32 k = 9;
  *value = 0;
  if (count != nullptr) *count = 0;
  const i32 rc = fraction_digits(info, pi, text, len, *pos, limit, fx, &k);
  if (rc != 0) return rc;
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  u32 c = 0;
  i32 v = 0;
  while (c < k && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos]))) {
    v = v * 10 + (text[*pos] - '0');
    (*pos)++;
    c++;
  }
  *value = v;
  if (count != nullptr) *count = c;
  return 0;
}

i32 dfm_frac_of_ffn(const qztime_info* info, i32 value, u32 count, i32 n, i32* ns) {
  if (info->comp_mode == 7 && value != 0 && n <= 8) {
    static const u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    *ns = static_cast<i32>(qztime_trunc_msec(static_cast<u32>(value) * POW10[9 - count], n));
    return 0;
  }
  return qztime_fractional_seconds(value, count, static_cast<u16>(11 + n), ns);
}
