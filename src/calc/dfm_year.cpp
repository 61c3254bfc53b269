// Year elements of a reading by a model (RR, RRRR, Y,YYY, YYYY, SYYYY, YYY,
// YY, Y, the week years Y2 and Y3 and the weeks W3 and W4), the number
// reading they share with the zone, day and number readers (a look-ahead by
// mode family, then the digits), the completion of short years, and the
// trial reading that lets YYYY and YY take fewer or more digits of a run
// without separators in mode 2.
//
// Map: number reading; completion; the trial; the readers.  The trial works
// on a copy of the parse state and writes only year_marker of the real one.
#include "calc/dfm.h"

namespace {

u32 digit_run(const char* text, u32 len, u32 pos, u32 max) {
  u32 n = 0;
  while (pos + n < len && n <= max && dfm_is_digit(static_cast<u8>(text[pos + n]))) n++;
  return n;
}

bool digit_at(const char* text, u32 len, u32 pos) { return pos < len && dfm_is_digit(static_cast<u8>(text[pos])); }

// The look-ahead of families 1, 3 and 4: a digit at the position (else e)
// and no run longer than l.
i32 digit_check(const char* text, u32 len, u32 pos, i32 l, i32 e) {
  if (!digit_at(text, len, pos)) return e;
  if (digit_run(text, len, pos, static_cast<u32>(l)) > static_cast<u32>(l)) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  return 0;
}

}  // namespace

// ---- Number reading --------------------------------------------------------------------------------

i32 dfm_read_number(const qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                    i32 l, i32 lp, i32 e, i32* value, i32* count, bool* fx_applied) {
  const dfm_node* node = pi->node;
  const dfm_literal* lit = &node->lit;
  const bool has_next = node->next != nullptr;
  const i32 mode = info->comp_mode;
  const u32 p = *pos;
  i32 n = l;
  bool fx = false;
  i32 rc = 0;
  if (pi->model->kind == DFM_KIND_PCT_FROM_TEXT) {
    if (!dfm_lit_empty(lit) && !dfm_lit_blank(lit) && !dfm_lit_quoted_digit(lit)) rc = digit_check(text, len, p, l, e);
    n = mode == 7 ? lp : l;
  } else if (mode == 7) {
    if (dfm_lit_empty(lit) && has_next) {
      if (digit_run(text, len, p, static_cast<u32>(l)) < static_cast<u32>(l)) rc = EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
    } else if (!dfm_lit_quoted_digit(lit)) {
      if (!digit_at(text, len, p)) rc = e;
      else if (digit_run(text, len, p, static_cast<u32>(lp)) > static_cast<u32>(lp))
        rc = (info->strict_flag != 0 || !has_next) ? EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE : 0;
      else n = lp;
    }
  } else if (mode == 4) {
    if (!((dfm_lit_empty(lit) && has_next) || dfm_lit_blank(lit) || dfm_lit_quoted_digit(lit)))
      rc = digit_check(text, len, p, l, e);
  } else if (mode == 3) {
    if (!((dfm_lit_empty(lit) && has_next) || dfm_lit_quoted_digit(lit))) rc = digit_check(text, len, p, l, e);
  } else {
    fx = node->fx_before != 0;
  }
  *fx_applied = fx;
  if (rc != 0) return rc;
  if (p >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  if (!dfm_is_digit(static_cast<u8>(text[p]))) return fx ? EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE : e;
  i32 v = 0, c = 0;
  while (c < n && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos]))) {
    v = v * 10 + (text[*pos] - '0');
    (*pos)++;
    c++;
  }
  *value = v;
  *count = c;
  if (fx && c < n) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  return 0;
}

// ---- Completion ---------------------------------------------------------------------------------------

namespace {

i32 m70(i32 v) { return v < 70 ? v + 2000 : v + 1900; }
i32 s50(i32 v) { return v < 50 ? v + 2000 : v + 1900; }
i32 k520(i32 v) { return v < 520 ? v + 2000 : v + 1000; }
bool in_range(i32 v) { return v >= QZTIME_YEAR_MIN && v <= QZTIME_YEAR_MAX; }

constexpr i32 BAD_YEAR = EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;

// The rows of modes 4, 7 (op 1) and 3 (op 1), shared by every column.
i32 mode4_row(i32 v, i32 c, i32* y) {
  if (!in_range(v)) return BAD_YEAR;
  *y = (c == 2 && v >= 0 && v <= 99) ? m70(v) : v;
  return 0;
}

i32 mode7_row(i32 v, i32 c, i32* y) {
  if (!in_range(v)) return BAD_YEAR;
  if (v > 99 || v < 0) *y = v;
  else if (c <= 2) *y = m70(v);
  else if (v == 0) return BAD_YEAR;
  else *y = v;
  return 0;
}

i32 mode3_row(i32 v, i32 c, i32* y) {
  if (!in_range(v)) return BAD_YEAR;
  if (v < 0) *y = v;
  else if (c <= 2) *y = s50(v);
  else if (c == 3) return EC_FAIL_TO_CONVERT_DATA;
  else if (v == 0) return BAD_YEAR;
  else *y = v;
  return 0;
}

}  // namespace

i32 dfm_complete_year(qztime_info* info, dfm_year_col col, i32 v, i32 c, i32* year) {
  const i32 mode = info->comp_mode, op = info->op;
  const bool short_col = col == DFM_COL_Y || col == DFM_COL_YY || col == DFM_COL_YYY;
  if (mode == 7 && op == 2) {
    *year = (!short_col || v < 0 || c >= 4) ? v : (c == 3 ? k520(v) : m70(v));
    return 0;
  }
  if (mode == 7 && op == 1) return mode7_row(v, c, year);
  if (op == 3) {
    if (v < 0) *year = v;
    else if (c <= 2) *year = m70(v);
    else if (col != DFM_COL_YYYY || v == 0) return BAD_YEAR;
    else *year = v;
    return 0;
  }
  if (mode == 4 && op == 1) return mode4_row(v, c, year);
  if (mode == 3 && op == 1) return mode3_row(v, c, year);
  if (!in_range(v)) return BAD_YEAR;
  if (v < 0) {
    *year = v;
    return 0;
  }
  switch (col) {
    case DFM_COL_YYYY:
      if (mode == 4) return mode4_row(v, c, year);
      if (mode == 7) return mode7_row(v, c, year);
      if (mode == 3) return mode3_row(v, c, year);
      if (v == 0) return BAD_YEAR;
      *year = v;
      return 0;
    case DFM_COL_YGYYY: *year = v; return 0;
    case DFM_COL_Y: *year = dfm_cur_year(info) / 10 * 10 + v; return 0;
    case DFM_COL_YY: *year = c >= 3 ? v : dfm_cur_year(info) / 100 * 100 + v; return 0;
    default: *year = dfm_cur_year(info) / 1000 * 1000 + v; return 0;
  }
}

// ---- The trial reading ------------------------------------------------------------------------------

namespace {

struct trial {
  const qztime_info* info;
  qztime_parse_info copy;
  const char* text;
  u32 len;
  bool yy;          // a YY trial (YYYY otherwise)
  const dfm_node* year;
};

u8 last_type(const qztime_parse_info& p) { return p.n_split > 0 ? p.split_check_type[p.n_split - 1] : 0; }
u8 last_sign(const qztime_parse_info& p) { return p.n_split > 0 ? p.split_sign[p.n_split - 1] : 0; }

bool is_fraction(u16 id) { return dfm_is_ffn(id) || id == E_FF; }

// The short rule for an element that took k of its elen digits; false
// when the trial fails.
bool short_rule(const trial& t, const dfm_node* node, i32 k, i32 elen, bool step5) {
  if (k >= elen) return true;
  if (node->fx_before) return false;
  const u16 kind = t.copy.model->kind;
  const u16 id = node->id;
  if (node == t.year && t.yy) {
    if (kind != DFM_KIND_DATE && k != 2 && k != 4 && node->next != nullptr) return false;
    if (step5 && kind == DFM_KIND_DATE && dfm_lit_quoted_digit(&node->lit) && k != 2 && k != 4) return false;
    return true;
  }
  if (id == E_YY || id == E_YYYY || id == E_SYYYY) return true;
  if (t.copy.n_split == 0 || last_type(t.copy) == 1 || last_sign(t.copy) == 1) return true;
  if (node->prev == nullptr || dfm_lit_empty(&node->prev->lit)) return true;
  if (is_fraction(id) && (!t.yy || k == elen - 1)) return true;
  return false;
}

// The literal check of the trial: the separator after the element read
// and its split type recorded; false on a failure.
bool check_literal(trial& t, const dfm_node* node, u32 at, u32* consumed) {
  const i32 saved = static_cast<i32>(t.copy.ff_sep_missing);
  t.copy.ff_sep_missing = 0;
  u32 p = at;
  i32 sign = 0;
  if (dfm_check_split(t.info, &t.copy, &node->lit, node->fx_before, t.text, t.len, node->next, &p, &sign) < 0)
    return false;
  *consumed = p - at;
  u8 type = *consumed > 0 ? 1 : 2;
  if (*consumed == 0 && saved == 1 && node->lit.radix_ff && t.copy.n_split > 0) type = last_type(t.copy);
  qztime_parse_info_set_split_check_type(&t.copy, type, static_cast<u8>(sign));
  return true;
}

// YY trials: the last element fails when a YY element sits in
// the stretch of elements read without a literal in between.
bool yy_stretch_fails(const trial& t, const dfm_node* node) {
  i32 idx = t.copy.n_split - 1;
  for (const dfm_node* p = node->prev; p != nullptr; p = p->prev, idx--) {
    if (idx < 0 || t.copy.split_check_type[idx] == 1) return false;
    if (p->id == E_YY) return true;
  }
  return false;
}

// One element of the trial: k digits taken at s; literal and its rules.
// On success *next_s is where the next element starts and *k_out the
// digits the element keeps.
bool trial_element(trial& t, const dfm_node* node, u32 s, i32 k, i32 elen, u32* next_s, i32* k_out) {
  const u32 after = s + static_cast<u32>(k);
  const bool text_left = after < t.len;
  const dfm_literal* lit = &node->lit;
  const u16 kind = t.copy.model->kind;
  u32 consumed = 0;
  if (!lit->quoted) {
    if (!short_rule(t, node, k, elen, false)) return false;
    if (text_left) {
      if (!check_literal(t, node, after, &consumed)) return false;
    } else if (node->fx_before && lit->sep_len > 0) {
      return false;
    }
    if (consumed == 0 && k < elen && kind == DFM_KIND_DATE && t.copy.n_split > 0 && last_type(t.copy) != 1) {
      if (node->next != nullptr) return false;
      if (t.yy && yy_stretch_fails(t, node)) return false;
    }
  } else if (!text_left && !node->fx_before) {
    // accepted as it is
  } else if (!text_left && node->fx_before && lit->sep_len == 0) {
    if (!short_rule(t, node, k, elen, true)) return false;
  } else {
    const qztime_parse_info saved = t.copy;
    const bool ok = text_left && t.len - after >= lit->sep_len && check_literal(t, node, after, &consumed);
    if (ok) {
      if (!short_rule(t, node, k, elen, true)) return false;
    } else {
      // Give-back: the literal starts with digits the element took.
      t.copy = saved;
      i32 m = 0;
      while (m < lit->sep_len && m < k + 1 && dfm_is_digit(static_cast<u8>(lit->sep[m]))) m++;
      if (m >= k) return false;
      k -= m;
      u32 p = after - static_cast<u32>(m);
      const u32 from = p;
      t.copy.ff_sep_missing = 0;
      if (dfm_check_split(t.info, &t.copy, lit, node->fx_before, t.text, t.len, node->next, &p, nullptr) < 0)
        return false;
      qztime_parse_info_set_split_check_type(&t.copy, 1, 0);
      consumed = p - from;
      if (!short_rule(t, node, k, elen, true)) return false;
      *next_s = from + consumed;
      *k_out = k;
      return true;
    }
  }
  *next_s = after + consumed;
  *k_out = k;
  return true;
}

}  // namespace

bool dfm_year_trial(const qztime_info* info, const qztime_parse_info* pi, const char* text, u32 len, u32 pos,
                    i32 y0, i32 count, bool yy, dfm_trial_out* out) {
  trial t{info, *pi, text, len, yy, pi->node};
  t.copy.n_split = 0;
  const dfm_node* node = pi->node;
  i32 elen = y0;
  u32 s = pos;
  for (i32 done = 0;;) {
    t.copy.node = node;
    i32 k = 0;
    while (k < elen && s + static_cast<u32>(k) < len && dfm_is_digit(static_cast<u8>(text[s + k]))) k++;
    if (k == 0) return false;
    u32 next_s = s;
    i32 kept = k;
    if (!trial_element(t, node, s, k, elen, &next_s, &kept)) return false;
    if (node == pi->node) out->digits = kept;
    s = next_s;
    if (++done == count) break;
    node = node->next;
    if (node == nullptr || s >= len) return false;
    elen = dfm_type_get_digit_len_for_year(node->id);
    if (elen < 0) return false;
  }
  out->first_type = t.copy.n_split > 0 ? t.copy.split_check_type[0] : 0;
  // A two-digit year that ends the model leaves nothing but blanks.
  if (!yy && y0 == 2 && node->next == nullptr && s < len && dfm_split_jump_ignore(text, len, s) < len) return false;
  return true;
}

i32 dfm_type_get_digit_len_for_year(u16 id) {
  switch (id) {
    case E_DD: case E_HH: case E_HH24: case E_HH12: case E_MI: case E_MM: case E_SS: case E_TZH: case E_TZM:
      return 2;
    case E_SSSSS: return 5;
    case E_FF: return 9;
    default: return dfm_is_ffn(id) ? id - 11 : -1;
  }
}

i32 dfm_check_yy_to_yyyy(const qztime_info* info, const dfm_node* node, u16 kind) {
  if (info->comp_mode != 2 || node->fx_before) return 0;
  if (kind == DFM_KIND_DATE) return 1;
  if (kind != DFM_KIND_DATETIME && kind != DFM_KIND_DATETIME_TZ) return 0;
  const dfm_literal& l = node->lit;
  return (l.quoted && l.seg_count > 0 && l.segs[0].kind == DFM_SEG_EXACT) ? 0 : 1;
}

i32 dfm_date_str_not_enough_for_digit(const qztime_info* info, const qztime_parse_info* pi) {
  if (info->comp_mode != 2 || pi->node == nullptr) return 0;
  for (const dfm_node* n = pi->node->next; n != nullptr; n = n->next)
    if (n->fx_before) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  return 0;
}

i32 dfm_yyyy_trial_count(const qztime_parse_info* pi, const dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  const dfm_node* next = node->next;
  if (node->lit.quoted) return 1;
  if (f->month_set) return (!f->day_set && next != nullptr && next->id == E_DD) ? 2 : 1;
  if (next == nullptr) return 1;
  if (f->day_set) return next->id == E_MM ? 2 : 1;
  if (next->id != E_MM && next->id != E_DD) return 1;
  const dfm_node* after = next->next;
  return (!next->lit.quoted && after != nullptr && (after->id == E_MM || after->id == E_DD)) ? 3 : 2;
}

namespace {

i32 yy_trial_count(const qztime_parse_info* pi, const dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  if (node->lit.quoted && !dfm_lit_quoted_digit(&node->lit)) return 1;
  if (pi->model->kind != DFM_KIND_DATE) {
    i32 t = 1;
    for (const dfm_node* n = node->next; n != nullptr && dfm_elem_is_need_digit_param(n->id); n = n->next) {
      t++;
      if (n->lit.quoted) break;
    }
    return t;
  }
  if ((f->month_set && f->day_set) || node->next == nullptr) return 1;
  const dfm_node* stop = nullptr;
  bool mm_seen = f->month_set != 0, dd_seen = f->day_set != 0;
  for (const dfm_node* n = node->next; n != nullptr; n = n->next) {
    if (n->id == E_MM) {
      stop = n;
      if (dd_seen) break;
      mm_seen = true;
    } else if (n->id == E_DD) {
      stop = n;
      if (mm_seen) break;
      dd_seen = true;
    }
  }
  i32 t = 1;
  bool past_stop = false;
  for (const dfm_node* n = node->next; n != nullptr && dfm_elem_is_need_digit_param(n->id); n = n->next) {
    t++;
    if (n == stop) past_stop = true;
    if (n->lit.quoted || (past_stop && n->lit.seg_count > 0)) break;
  }
  return t;
}

i32 read_and_complete(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                      dfm_date_fields* f, i32 l, i32 lp, dfm_year_col col, u16 elem) {
  i32 v = 0, c = 0;
  bool fx = false;
  i32 rc = dfm_read_number(info, pi, text, len, pos, l, lp, BAD_YEAR, &v, &c, &fx);
  if (rc != 0) return rc;
  i32 y = 0;
  rc = dfm_complete_year(info, col, v, c, &y);
  if (rc != 0) return rc;
  f->year = y;
  f->year_elem = elem;
  return 0;
}

// The RR rule: the century nearest the current year.
i32 rr_rule(qztime_info* info, i32 v) {
  const i32 cur = dfm_cur_year(info);
  const i32 cc = cur / 100, yy = cur % 100;
  if (v >= 50 && v <= 99 && yy < 50) return (cc - 1) * 100 + v;
  if (v <= 49 && yy >= 50) return (cc + 1) * 100 + v;
  return cc * 100 + v;
}

}  // namespace

// ---- The readers -------------------------------------------------------------------------------------

i32 dfm_date_set_year_by_rr_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                 dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  const bool glued = node->rr_followed && node->rr_no_sep;
  const i32 l = (node->fx_before || glued) ? 2 : 4;
  i32 v = 0, c = 0;
  bool fx = false;
  const i32 rc = dfm_read_number(info, pi, text, len, pos, l, l, BAD_YEAR, &v, &c, &fx);
  if (rc != 0) return rc;
  if (!fx && glued && c != 2) return EC_THE_NUMERIC_VALUE_DOES_NOT_MATCH_THE;
  f->year = (fx || glued || v <= 99) && c != 4 ? rr_rule(info, v) : v;
  f->year_elem = E_RR;
  return 0;
}

i32 dfm_date_set_year_by_rrrr_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   dfm_date_fields* f) {
  i32 v = 0, c = 0;
  bool fx = false;
  const i32 rc = dfm_read_number(info, pi, text, len, pos, 4, 4, BAD_YEAR, &v, &c, &fx);
  if (rc != 0) return rc;
  f->year = (fx || c == 4 || v > 99) ? v : rr_rule(info, v);
  f->year_elem = E_RRRR;
  return 0;
}

i32 dfm_date_set_year_by_syyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                    dfm_date_fields* f) {
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  const dfm_node* node = pi->node;
  const u16 kind = pi->model->kind;
  const char c0 = text[*pos];
  i32 sign = 1;
  bool took = false;
  if (c0 == '-') {
    sign = -1;
    took = true;
  } else if (info->comp_mode == 2 && node->fx_before && kind == DFM_KIND_DATE) {
    if (c0 != '+') return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
    took = true;
  } else if (info->comp_mode == 2 && node->fx_before &&
             (kind == DFM_KIND_DATETIME || kind == DFM_KIND_DATETIME_TZ)) {
    if (c0 == '+') return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
  } else if (c0 == '+') {
    took = true;
  }
  if (took) {
    (*pos)++;
    if (pi->n_split > 0) pi->split_sign[pi->n_split - 1] = 1;
  }
  i32 v = 0, c = 0;
  bool fx = false;
  i32 rc = dfm_read_number(info, pi, text, len, pos, 4, 4, BAD_YEAR, &v, &c, &fx);
  if (rc != 0) return rc;
  i32 y = 0;
  rc = dfm_complete_year(info, DFM_COL_YYYY, v * sign, c, &y);
  if (rc != 0) return rc;
  f->year = y;
  f->year_elem = E_SYYYY;
  return 0;
}

i32 dfm_date_set_year_by_yyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  const u16 kind = pi->model->kind;
  pi->year_marker = 3;
  const bool trigger = info->comp_mode == 2 && !node->fx_before &&
                       (kind == DFM_KIND_DATETIME || kind == DFM_KIND_DATETIME_TZ) &&
                       !dfm_lit_quoted_digit(&node->lit) && digit_run(text, len, *pos, 3) >= 3;
  if (!trigger) return read_and_complete(info, pi, text, len, pos, f, 4, 4, DFM_COL_YYYY, E_YYYY);
  const i32 t = dfm_yyyy_trial_count(pi, f);
  dfm_trial_out out{};
  i32 n = 4;
  bool as_yy = false;
  if (dfm_year_trial(info, pi, text, len, *pos, 4, t, false, &out)) {
    n = out.digits;
  } else if (dfm_year_trial(info, pi, text, len, *pos, 2, t, false, &out)) {
    n = out.digits;
    pi->year_marker = 4;
    as_yy = kind == DFM_KIND_DATETIME_TZ && out.first_type == 2;
  }
  if (as_yy) return read_and_complete(info, pi, text, len, pos, f, n, n, DFM_COL_YY, E_YY);
  return read_and_complete(info, pi, text, len, pos, f, n, n, DFM_COL_YYYY, E_YYYY);
}

i32 dfm_date_get_yyyy_without_node(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                   dfm_date_fields* f) {
  return read_and_complete(info, pi, text, len, pos, f, 4, 4, DFM_COL_YYYY, E_YYYY);
}

i32 dfm_date_set_year_by_yy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                 dfm_date_fields* f) {
  const dfm_node* node = pi->node;
  pi->year_marker = 1;
  if (dfm_check_yy_to_yyyy(info, node, pi->model->kind) && digit_run(text, len, *pos, 3) >= 3) {
    const i32 t = yy_trial_count(pi, f);
    dfm_trial_out out{};
    i32 n = 2;
    if (dfm_year_trial(info, pi, text, len, *pos, 4, t, true, &out)) {
      n = out.digits;
      pi->year_marker = 2;
    } else if (dfm_year_trial(info, pi, text, len, *pos, 2, t, true, &out)) {
      n = out.digits;
    }
    return read_and_complete(info, pi, text, len, pos, f, n, n, DFM_COL_YY, E_YY);
  }
  return read_and_complete(info, pi, text, len, pos, f, 2, 4, DFM_COL_YY, E_YY);
}

i32 dfm_date_set_year_by_yyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                  dfm_date_fields* f) {
  return read_and_complete(info, pi, text, len, pos, f, 3, 4, DFM_COL_YYY, E_YYY);
}

i32 dfm_date_set_year_by_y_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                dfm_date_fields* f) {
  return read_and_complete(info, pi, text, len, pos, f, 1, 4, DFM_COL_Y, E_Y);
}

i32 dfm_date_set_year_by_ygyyy_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                    dfm_date_fields* f) {
  if (*pos >= len) return BAD_YEAR;
  u32 p = *pos;
  i32 v = 0, c = 0, commas = 0;
  bool last_comma = false;
  for (; p < len; p++) {
    const u8 ch = static_cast<u8>(text[p]);
    if (dfm_is_digit(ch)) {
      if (++c > 4) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
      v = v * 10 + (ch - '0');
      last_comma = false;
    } else if (ch == ',') {
      if (last_comma) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
      commas++;
      last_comma = true;
    } else {
      break;
    }
  }
  if (c == 0) return BAD_YEAR;
  if (pi->node->fx_before && commas != 1) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
  *pos = p;
  i32 y = 0;
  const i32 rc = dfm_complete_year(info, DFM_COL_YGYYY, v, c, &y);
  if (rc != 0) return rc;
  f->year = y;
  f->year_elem = E_Y_YYY;
  return 0;
}

i32 dfm_date_set_year_by_x_flag(qztime_info* info, qztime_parse_info* pi, const char* text, u32 len, u32* pos,
                                i32 flag, dfm_date_fields* f) {
  i32 v = 0, c = 0;
  bool fx = false;
  const i32 rc = dfm_read_number(info, pi, text, len, pos, 4, 4, BAD_YEAR, &v, &c, &fx);
  if (rc != 0) return rc;
  if (v == 0) return BAD_YEAR;
  f->week_year_sun = flag ? v : 0;
  f->week_year_mon = flag ? 0 : v;
  return 0;
}

i32 dfm_date_set_by_v_flag(qztime_info*, qztime_parse_info*, const char* text, u32 len, u32* pos, i32 flag,
                           dfm_date_fields* f) {
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  if (!dfm_is_digit(static_cast<u8>(text[*pos]))) return EC_INVALID_DATE;
  i32 v = 0;
  for (i32 c = 0; c < 2 && *pos < len && dfm_is_digit(static_cast<u8>(text[*pos])); c++, (*pos)++)
    v = v * 10 + (text[*pos] - '0');
  if (v < 1 || v > 53) return EC_INVALID_DATE;
  f->week_sun = flag ? v : 0;
  f->week_mon = flag ? 0 : v;
  return 0;
}
