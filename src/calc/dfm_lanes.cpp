// Straight-line readers for the texts most readings see: full-width digit
// fields (YYYY, MM, DD, HH24, MI, SS) between one-character separators, in
// the compatibility modes without look-ahead rules, without FX.  Each lane
// either produces exactly what the general reader would produce for the
// text, or declines (returns false) without changing anything, and the
// general reader runs.  Error texts always decline: the general reader
// gives their codes.
//
// Why the results agree (the conditions each lane checks):
//  - separators: a literal of one plain character or blank, or an empty
//    one, is checked by the Oracle rule as "blanks, at most one blank or
//    punctuation character, blanks" (dfm_check_split's inline case); the
//    sign rule acts only on a '+' or '-' in front of a digit element, which
//    the lanes decline, or on a '-' given back to SYYYY or TZH, which they
//    do not read after a separator;
//  - digits: every field must have its full width and be followed by a
//    non-digit, so no reader stops early, no one-digit or short-number rule
//    applies, and the year trial of mode 2 (timestamp models) takes four
//    digits: its first attempt succeeds on "YYYY s MM s DD";
//  - ranges: the lanes check what the readers check and decline on a
//    failure; the completion and the value building stay shared.
#include "calc/dfm.h"

bool dfm_lanes_enabled = true;

namespace {

bool lane_mode(const qztime_info* info) {
  const i32 m = info->comp_mode;
  return info->op == 1 && (m == 0 || m == 1 || m == 2 || m == 5 || m == 6 || m == 8);
}

bool simple_literal(const dfm* model, const dfm_literal* lit) {
  if (lit->sep_len == 0) return true;
  return lit->sep_len == 1 && lit->seg_count == 1 && lit->segs[0].kind == DFM_SEG_PLAIN && !lit->dot_ff &&
         !lit->radix_ff && !(model->kind == DFM_KIND_DATE && lit->quoted);
}

bool reading_kind(u16 k) { return k == DFM_KIND_DATE || (k >= DFM_KIND_DATETIME && k <= DFM_KIND_TIME_TZ); }


}  // namespace

u8 dfm_lanes_of(const dfm* model) {
  if (!reading_kind(model->kind) || model->lead_fx || model->lead.sep_len != 0 || model->first == nullptr ||
      model->last->fx_before)
    return 0;
  bool numbers = true, shape = model->fast_shape == 1 || model->fast_shape == 9;
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    const u16 id = n->id;
    if (!simple_literal(model, &n->lit)) return 0;
    numbers = numbers && (id == E_YYYY || id == E_MM || id == E_DD || id == E_HH24 || id == E_MI || id == E_SS);
    shape = shape && id != E_SYYYY;
  }
  return static_cast<u8>((numbers ? DFM_LANE_INTERPRETER : 0) | (shape ? DFM_LANE_FAST : 0));
}

namespace {

// Field slot of each element id in the interpreter lane (YYYY 0, MM 1,
// DD 2, HH24 3, MI 4, SS 5) and the largest value its reader accepts.
constexpr i32 slot_of(u16 id) {
  return id == E_YYYY ? 0 : id == E_MM ? 1 : id == E_DD ? 2 : id == E_HH24 ? 3 : id == E_MI ? 4 : 5;
}
constexpr i32 MAX_OF[6] = {9999, 12, 31, 23, 59, 59};
constexpr i32 MIN_OF[6] = {1, 1, 1, 0, 0, 0};

}  // namespace

bool dfm_lane_interpreter(qztime_info* info, const dfm* model, const char* text, u32 len, i32* v, u32* seen_out) {
  if (!(model->lanes & DFM_LANE_INTERPRETER) || !dfm_lanes_enabled || !lane_mode(info) || info->comp_mode == 2)
    return false;
  u32 p = 0;
  while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
  u32 seen = 0;
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    const i32 k = slot_of(n->id);
    const u32 w = k == 0 ? 4 : 2;
    // Exactly w digits, then a non-digit or the end.
    if (len - p < w) return false;
    i32 x = 0;
    for (u32 i = 0; i < w; i++) {
      const u32 d = static_cast<u32>(static_cast<u8>(text[p + i])) - '0';
      if (d > 9) return false;
      x = x * 10 + static_cast<i32>(d);
    }
    p += w;
    if (x < MIN_OF[k] || x > MAX_OF[k]) return false;  // (the year: 0 is refused in these modes)
    v[k] = x;
    seen |= 1u << k;
    if (p < len && dfm_is_digit(static_cast<u8>(text[p]))) return false;
    // The literal: blanks, at most one blank or punctuation character
    // when it is not empty, blanks; a digit must follow when an element
    // does.
    while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
    if (n->lit.sep_len != 0 && p < len && dfm_is_punct(static_cast<u8>(text[p]))) p++;
    while (p < len && dfm_is_blank(static_cast<u8>(text[p]))) p++;
    if (n->next != nullptr ? (p >= len || !dfm_is_digit(static_cast<u8>(text[p]))) : p < len) return false;
  }
  *seen_out = seen;
  return true;
}

void dfm_lane_apply(const i32* v, u32 seen, dfm_date_fields* f) {
  if (seen & 1) {
    f->year = v[0];
    f->year_elem = E_YYYY;
  }
  if (seen & 2) {
    f->month = v[1];
    f->month_set = 1;
  }
  if (seen & 4) {
    f->day = v[2];
    f->day_set = 1;
  }
  if (seen & 8) {
    f->hour = v[3];
    f->hour_elem = E_HH24;
  }
  if (seen & 16) {
    f->minute = v[4];
    f->minute_set = 1;
  }
  if (seen & 32) {
    f->second = v[5];
    f->second_set = 1;
  }
}

namespace {

inline u32 dig(const char* t, u32 i) { return static_cast<u32>(static_cast<u8>(t[i])) - '0'; }

// n digits at t (each checked).
inline bool digits(const char* t, i32 n, i32* v) {
  u32 x = 0;
  for (i32 i = 0; i < n; i++) {
    const u32 d = dig(t, static_cast<u32>(i));
    if (d > 9) return false;
    x = x * 10 + d;
  }
  *v = static_cast<i32>(x);
  return true;
}

// One separator character between two digit fields: a blank or
// punctuation (a sign there belongs to no element of these shapes).
inline bool sep_char(u8 c) { return dfm_is_blank(c) || dfm_is_punct(c); }

}  // namespace

bool dfm_lane_fast(qztime_info* info, const dfm* model, qztime_parse_info* pi, const char* text, u32 len, i32* out) {
  const i16 shape = model->fast_shape;
  if (!(model->lanes & DFM_LANE_FAST) || (shape != 1 && shape != 9) || !dfm_lanes_enabled || !lane_mode(info))
    return false;
  // "YYYY-MM-DD" or "YYYY-MM-DD HH:MI:SS" at fixed offsets, with blanks
  // only before and after: the separators are single characters.
  u32 b = 0, e = len;
  while (b < e && dfm_is_blank(static_cast<u8>(text[b]))) b++;
  const u32 body = shape == 1 ? 10 : 19;
  if (e - b < body) return false;
  const char* t = text + b;
  const bool trailing = e - b > body;
  for (u32 i = b + body; i < e; i++)
    if (!dfm_is_blank(static_cast<u8>(text[i]))) return false;
  i32 v[6] = {0, 0, 0, 0, 0, 0};
  if (!digits(t, 4, &v[0]) || !sep_char(static_cast<u8>(t[4])) || !digits(t + 5, 2, &v[1]) ||
      !sep_char(static_cast<u8>(t[7])) || !digits(t + 8, 2, &v[2]))
    return false;
  if (shape == 9) {
    const u8 gap = static_cast<u8>(t[10]);
    if (!sep_char(gap) || !digits(t + 11, 2, &v[3]) ||
        !sep_char(static_cast<u8>(t[13])) || !digits(t + 14, 2, &v[4]) || !sep_char(static_cast<u8>(t[16])) ||
        !digits(t + 17, 2, &v[5]))
      return false;
  }
  // The readers' checks: in these modes a four-digit year other than 0
  // stands as read; the month; the hour.
  if (v[0] == 0 || v[1] < 1 || v[1] > 12) return false;
  if (shape == 9) {
    const u16 hid = model->last->prev->prev->id;
    const i32 low = (hid != E_HH24 && info->strict_flag == 1) ? 1 : 0;
    if (v[3] < low || v[3] > (hid == E_HH24 ? 23 : 12)) return false;
  }
  // The parse state as the members leave it: one record of a consumed
  // literal per separator (and for the trailing blanks).
  for (i32 i = 0; i < 6; i++) out[i] = v[i];
  if (pi == nullptr) return true;
  const u8 records = static_cast<u8>((shape == 1 ? 2 : 5) + (trailing ? 1 : 0));
  pi->year_marker = 3;
  pi->node = model->last;
  pi->n_split = records;
  for (u8 i = 0; i < records; i++) {
    pi->split_check_type[i] = 1;
    pi->split_sign[i] = 0;
  }
  return true;
}
