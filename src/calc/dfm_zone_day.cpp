// Zone hour (TZH), zone minute (TZM) and day-of-month (DD, DDTH, DD3, DD4)
// elements of a reading by a model, and the short-number check that in
// mode 2 rejects a one-digit value not delimited by the separator the
// model has in front of it.
#include "calc/dfm.h"

i32 dfm_short_number_check(const qztime_info* info, const qztime_parse_info* pi, u32 len, u32 pos) {
  const dfm_node* node = pi->node;
  if (info->comp_mode != 2 || node == nullptr || pi->n_split == 0) return 0;
  const u32 last = pi->n_split - 1u;
  const u8 type = pi->split_check_type[last];
  if (type != 1 && pi->split_sign[last] != 1 && node->prev != nullptr && !dfm_lit_empty(&node->prev->lit))
    return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  if (pos < len || type == 1 || pi->model->kind != DFM_KIND_DATE) return 0;
  if (node->next != nullptr) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  if (pi->year_marker != 2) return 0;
  // Walk back over the elements read without a literal between them.
  i32 idx = static_cast<i32>(last) - 1;
  for (const dfm_node* p = node->prev; p != nullptr; p = p->prev, idx--) {
    if (p->id == E_YY) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
    if (idx < 0 || pi->split_check_type[idx] == 1) break;
  }
  return 0;
}

namespace {

// A sign in front of a zone element: '-' sets *minus; a consumed sign
// marks the last split record.  Under FX a '+' (and for TZM any sign) is
// refused.
i32 zone_sign(qztime_parse_info* pi, const char* text, u32 len, u32* pos, bool minutes, bool* minus) {
  *minus = false;
  if (*pos >= len || (text[*pos] != '+' && text[*pos] != '-')) return 0;
  const bool plus = text[*pos] == '+';
  if (pi->node->fx_before && (plus || minutes)) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
  *minus = !plus;
  (*pos)++;
  if (pi->n_split > 0) pi->split_sign[pi->n_split - 1] = 1;
  return 0;
}

// Two-digit reading with the short-number check; e the missing-digit code.
i32 two_digits(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos, i32 e, i32* v) {
  i32 c = 0;
  bool fx = false;
  const i32 rc = dfm_read_number(info, pi, text, len, pos, 2, 2, e, v, &c, &fx);
  if (rc != 0) return rc;
  return (c == 1 && !fx) ? dfm_short_number_check(info, pi, len, *pos) : 0;
}

i32 day_value(const qztime_info* info, i32 v, dfm_date_fields* f) {
  if (v == 0 && info->comp_mode == 7 && info->op == 2) v = 1;
  if (v == 0 || v > 31) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  f->day = v;
  f->day_set = 1;
  return 0;
}

}  // namespace

i32 dfm_date_set_by_tzh_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                             dfm_date_fields* f) {
  bool minus = false;
  i32 rc = zone_sign(pi, text, len, pos, false, &minus);
  if (rc != 0) return rc;
  i32 v = 0;
  rc = two_digits(info, pi, text, len, pos, EC_TIME_ZONE_OUT_OF_RANGE, &v);
  if (rc != 0) return rc;
  if (v > 14) return EC_TIME_ZONE_OUT_OF_RANGE;
  f->tz_hour = static_cast<u8>(v);
  f->tz_sign = minus ? 1 : 0;
  return 0;
}

i32 dfm_date_set_by_tzm_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                             dfm_date_fields* f) {
  bool minus = false;
  i32 rc = zone_sign(pi, text, len, pos, true, &minus);
  if (rc != 0) return rc;
  i32 v = 0;
  rc = two_digits(info, pi, text, len, pos, EC_TIME_ZONE_OUT_OF_RANGE, &v);
  if (rc != 0) return rc;
  if (v >= 60) return EC_TIME_ZONE_OUT_OF_RANGE;
  f->tz_minute = static_cast<u8>(v);
  f->tz_minute_set = 1;
  return 0;
}

i32 qztime_dfm_get_dd_no(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                         dfm_date_fields* f) {
  if (pi->node->id != E_DD4) {
    i32 v = 0;
    const i32 rc = two_digits(info, pi, text, len, pos, EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE, &v);
    return rc != 0 ? rc : day_value(info, v, f);
  }
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  if (!dfm_is_digit(static_cast<u8>(text[*pos]))) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  i32 v = 0;
  for (i32 c = 0; c < 2 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos])); c++, (*pos)++)
    v = v * 10 + (text[*pos] - '0');
  const i32 rc = day_value(info, v, f);
  if (rc != 0) return rc;
  *pos = (len - *pos < 2) ? len : *pos + 2;
  return 0;
}
