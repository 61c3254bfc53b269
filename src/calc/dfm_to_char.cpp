// Datetime to text by a compiled date-format model: the lead literal, then
// each element (a number, a name, a sign, a spelled number or nothing)
// followed by its literal.
//
// Invariants: the writer never writes past its capacity (the exported
// forms take the model's widest text plus the terminator, which is what
// dfm_char_get_len promises the caller); a value whose fields lie outside
// their ranges (stored bytes read without a check) is refused before
// anything is written, so no field indexes a name table out of range; the
// model and the value are only read (week elements work on a local copy).
#include <cstring>

#include "calc/calc_var.h"
#include "calc/dfm.h"

namespace {

// Writes into buf up to end (the terminator's byte excluded).  Every
// element's text is at most its width in the length rule, so the model's
// widest text bounds the whole; a write that would pass end sets full and
// stops there instead.
struct writer {
  char* start;
  char* p;
  char* end;
  bool full;

  void bytes(const char* s, u32 n) {
    if (n > static_cast<u32>(end - p)) {
      full = true;
      n = static_cast<u32>(end - p);
    }
    std::memcpy(p, s, n);
    p += n;
  }
  void str(const char* s) {
    u32 n = 0;
    while (s[n] != '\0') n++;
    bytes(s, n);
  }
  void ch(char c) {
    if (p < end) *p++ = c;
    else full = true;
  }
  // Exactly n digits of v (zero-padded; v below 10^n), by digit pairs.
  void fixed(u32 v, i32 n) {
    if (n > end - p) {
      full = true;
      return;
    }
    char* q = p + n;
    while (q - p >= 2) {
      q -= 2;
      std::memcpy(q, PAIRS + 2 * (v % 100), 2);
      v /= 100;
    }
    if (q > p) *--q = static_cast<char>('0' + v % 10);
    p += n;
  }
  // v (non-negative) in decimal, zero-padded to w digits unless fill mode.
  void num(u32 v, i32 w, bool fm) {
    if (!fm && w == 2 && v < 100 && end - p >= 2) {
      std::memcpy(p, PAIRS + 2 * v, 2);
      p += 2;
      return;
    }
    if (!fm && w == 4 && v < 10000 && end - p >= 4) {
      std::memcpy(p, PAIRS + 2 * (v / 100), 2);
      std::memcpy(p + 2, PAIRS + 2 * (v % 100), 2);
      p += 4;
      return;
    }
    i32 n = 1;
    for (u32 t = v; t >= 10; t /= 10) n++;
    fixed(v, (!fm && n < w) ? w : n);
  }
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
};

// What the elements of one call read.
struct wctx {
  qzenv* session;
  i32 mode;  // the session's compatibility mode
  const dfm* model;
  qztime work;  // the (adjusted) value; week elements may move a gap day
  i32 y, mo, d, h, mi, s;
  u32 ns;
  i16 tz;
  i32 wday() { return qztime_day_of_week_by_comp_mode(mode, &work); }
};

u32 uabs(i32 v) { return v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v); }

i32 range_check(const wctx& c) {
  if (c.y < QZTIME_YEAR_MIN || c.y > QZTIME_YEAR_MAX) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  if (c.mo < 1 || c.mo > 12) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
  if (c.d < 1 || c.d > 31) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  if (c.h > 23) return EC_HOUR_MUST_BE_BETWEEN_0_23;
  if (c.mi > 59) return EC_MINUTE_MUST_BE_BETWEEN_0_59;
  if (c.s > 59) return EC_SECOND_MUST_BE_BETWEEN_0_59;
  if (c.ns > QZTIME_NS_MAX) return EC_MILLISECOND_MUST_BE_BETWEEN_0_59;
  if (c.tz != QZ_TZ_NONE && (c.tz < QZTIME_TZ_MIN || c.tz > QZTIME_TZ_MAX)) return EC_TIME_ZONE_OUT_OF_RANGE;
  return 0;
}

bool zone_type(u16 t) { return t == QZ_DT_TIME_TZ || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2_TZ; }

bool time_type_allows(u16 id, u16 dtype) {
  if (dfm_is_ffn(id) || id == E_FF || id == E_HH || id == E_HH24 || id == E_HH12 || id == E_MI || id == E_SS ||
      dfm_is_meridian(id))
    return true;
  return dtype == QZ_DT_TIME_TZ && (id == E_TZH || id == E_TZM);
}

// Elements the value's type refuses (models of kinds 0 and 2 only).
i32 element_check(const qztime_info* info, const dfm* model) {
  if (info == nullptr || (model->kind != DFM_KIND_TO_TEXT && model->kind != DFM_KIND_PCT_TO_TEXT)) return 0;
  bool date_only = false;
  if (info->comp_mode == 2) date_only = info->dtype == QZ_DT_DATE && info->ora_date_fmt == 1;
  else if (model->fmt_type == 1) return 0;
  const bool time_only = info->dtype == QZ_DT_TIME || info->dtype == QZ_DT_TIME_TZ;
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    const u16 id = n->id;
    if ((id == E_TZH || id == E_TZM) && !zone_type(info->dtype)) return EC_INVALID_DATE_FORMAT;
    if (time_only && !time_type_allows(id, info->dtype)) return EC_INVALID_DATE_FORMAT;
    if (date_only && (id == E_FF || dfm_is_ffn(id))) return EC_INVALID_DATE_FORMAT;
  }
  return 0;
}

i32 hour12(i32 h) { return h == 0 ? 12 : (h > 12 ? h - 12 : h); }

// Index in the writer's pair fields of the elements written as two padded
// digits (DD, MM, HH24, HH and HH12, MI, SS, RR and YY), else -1.
struct pair_field_table {
  i8 k[DFM_ELEM_MAX + 1];
  constexpr pair_field_table() : k{} {
    for (i8& x : k) x = -1;
    k[E_DD] = 0;
    k[E_MM] = 1;
    k[E_HH24] = 2;
    k[E_HH] = k[E_HH12] = 3;
    k[E_MI] = 4;
    k[E_SS] = 5;
    k[E_RR] = k[E_YY] = 6;
  }
  constexpr i8 operator[](u16 id) const { return k[id]; }
};
constexpr pair_field_table PAIR_FIELD{};

// The SQL Server rule without the mode test.
bool trunc_ff_for_sqlserver(const dfm_node* node, u16 id, u32 ns) {
  if (!(dfm_is_ffn(id) || id == E_FF0 || id == E_FF) || node->prev == nullptr || node->raw_id != E_FF || ns != 0)
    return false;
  const dfm_literal& l = node->prev->lit;
  return l.quoted == 0 && l.sep_len == 1 && l.sep[0] == '.';
}

const char* ordinal(i32 day) {
  if (day % 100 >= 11 && day % 100 <= 13) return "th";
  switch (day % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// Fraction of n digits (0: none), after the SQL Server rule.
void fraction(writer& w, wctx& c, const dfm_node* node, i32 n) {
  if (c.mode == 3 && trunc_ff_for_sqlserver(node, node->id, c.ns)) {
    if (w.p > w.start) w.p--;
    return;
  }
  // The nine-digit form by constant divisions, then its first n digits.
  u32 v = c.ns;
  char nine[9];
  const u32 a = v / 10000000;
  v %= 10000000;
  const u32 b = v / 100000;
  v %= 100000;
  const u32 d = v / 1000;
  v %= 1000;
  std::memcpy(nine, writer::PAIRS + 2 * a, 2);
  std::memcpy(nine + 2, writer::PAIRS + 2 * b, 2);
  std::memcpy(nine + 4, writer::PAIRS + 2 * d, 2);
  std::memcpy(nine + 6, writer::PAIRS + 2 * (v / 10), 2);
  nine[8] = static_cast<char>('0' + v % 10);
  w.bytes(nine, static_cast<u32>(n));
}

// DL: year, month and day with the national marks, then the day name.
void long_date(writer& w, wctx& c) {
  const u8* tab = dfm_names_table(c.model->name_charset);
  const char* mark = reinterpret_cast<const char*>(tab) + DFM_NAT_MARK;
  w.num(uabs(c.y), 1, true);
  w.str(mark);
  w.num(static_cast<u32>(c.mo), 1, true);
  w.str(mark + 4);
  w.num(static_cast<u32>(c.d), 1, true);
  w.str(mark + 8);
  w.ch(' ');
  w.str(qztime_dfm_get_day(c.model->lang, c.model->name_charset, c.wday() + 1));
}

i32 iso_year(wctx& c) {
  i32 iy = c.y;
  qztime_year(c.session, &c.work, &iy);
  return iy;
}

i32 write_names(writer& w, wctx& c, u16 id) {
  const i32 lang = c.model->lang, cs = c.model->name_charset;
  switch (id) {
    case E_AD: case E_BC: case E_AD_DOT: case E_BC_DOT:
      if (c.y == 0) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
      w.str(qztime_dfm_get_ad_bc(lang, cs, c.y, (id == E_AD_DOT || id == E_BC_DOT) ? 1 : 0));
      return 0;
    case E_DAY: case E_DAY2: w.str(qztime_dfm_get_day(lang, cs, c.wday() + 1)); return 0;
    case E_DY: case E_DY2: w.str(qztime_dfm_get_dy(lang, cs, c.wday() + 1)); return 0;
    case E_MONTH: case E_MONTH2: w.str(qztime_dfm_get_month(lang, cs, c.mo)); return 0;
    case E_MON: case E_MON2: w.str(qztime_dfm_get_mon(lang, cs, c.mo)); return 0;
    default:  // meridian indicators
      w.str(qztime_dfm_get_am_pm(lang, cs, c.h < 12 ? 'A' : 'P', (id == E_AM_DOT || id == E_PM_DOT) ? 1 : 0));
      return 0;
  }
}

void write_year_forms(writer& w, wctx& c, u16 id, bool fm) {
  const u32 ay = uabs(c.y);
  char spelled[48];
  i32 n = 0;
  switch (id) {
    case E_CC: w.num(ay / 100 + 1, 2, fm); return;
    case E_SCC:
      w.ch(c.y <= 0 ? '-' : ' ');
      w.num(ay / 100 + 1, 2, fm);
      return;
    case E_RR: case E_YY: w.num(ay % 100, 2, fm); return;
    case E_RRRR: case E_YYYY: w.num(ay % 10000, 4, fm); return;
    case E_SYYYY:
      w.ch(c.y < 0 ? '-' : ' ');
      w.num(ay, 4, fm);
      return;
    case E_YYY: w.num(ay % 1000, 3, fm); return;
    case E_Y: w.num(ay % 10, 1, true); return;
    case E_Y_YYY:
      w.num(ay / 1000, 1, true);
      w.ch(',');
      w.num(ay % 1000, 3, false);
      return;
    case E_YEAR: case E_SYEAR:
      qztime_syear_to_str(id == E_YEAR ? static_cast<i32>(ay) : c.y, spelled, &n, id == E_SYEAR ? 1 : 0);
      w.bytes(spelled, static_cast<u32>(n));
      return;
    case E_I: w.num(uabs(iso_year(c)) % 10, 1, true); return;
    case E_IY: w.num(uabs(iso_year(c)) % 100, 2, fm); return;
    case E_IYY: w.num(uabs(iso_year(c)) % 1000, 3, fm); return;
    case E_IYYY: w.num(uabs(iso_year(c)) % 10000, 4, fm); return;
    default:  // DS
      w.num(ay, 1, true);
      w.ch('-');
      w.num(static_cast<u32>(c.mo), 2, fm);
      w.ch('-');
      w.num(static_cast<u32>(c.d), 2, fm);
      return;
  }
}

i32 write_zone(writer& w, const wctx& c, u16 id, bool fm) {
  if (c.tz == QZ_TZ_NONE) return EC_INVALID_DATE_FORMAT;
  if (id == E_TZH) {
    w.ch(c.tz >= 0 ? '+' : '-');
    w.num(uabs(c.tz / 60), 2, fm);
  } else {
    w.num(uabs(c.tz % 60), 2, fm);
  }
  return 0;
}

void write_percent_forms(writer& w, wctx& c, u16 id) {
  switch (id) {
    case E_W1: case E_W2: w.num(static_cast<u32>(qztime_week_U(c.session, &c.work, id == E_W1)), 2, false); return;
    case E_D2: w.num(static_cast<u32>(c.wday()), 1, true); return;
    case E_MM2: w.num(static_cast<u32>(c.mo), 1, true); return;
    case E_DD3: w.num(static_cast<u32>(c.d), 1, true); return;
    case E_HHK: w.num(static_cast<u32>(c.h), 1, true); return;
    case E_HHL: w.num(static_cast<u32>(hour12(c.h)), 1, true); return;
    case E_DD4:
      w.num(static_cast<u32>(c.d), 1, true);
      w.str(ordinal(c.d));
      return;
    case E_Y2: case E_Y3: {
      const i32 wy = qztime_week_x(c.session, &c.work, id == E_Y2);
      if (wy < 0) w.ch('-');
      w.num(uabs(wy), wy < 0 ? 3 : 4, false);
      return;
    }
    default:  // W3, W4
      w.num(static_cast<u32>(qztime_week_v(c.session, &c.work, id == E_W3)), 2, false);
      return;
  }
}

void write_spelled_day(writer& w, wctx& c, u16 id) {
  char tmp[96];
  i32 n = 0;
  if (id == E_J) n = dfm_dt2JDI(tmp, c.y, c.mo, c.d, c.mode);
  else qztime_jsp_to_str(c.session, c.y, c.mo, c.d, id, tmp, &n);
  w.bytes(tmp, static_cast<u32>(n));
}

i32 write_element(writer& w, wctx& c, const dfm_node* node) {
  const u16 id = node->id;
  const bool fm = node->fm != 0;
  switch (id) {
    case E_AD: case E_BC: case E_AD_DOT: case E_BC_DOT: case E_DAY: case E_DAY2: case E_DY: case E_DY2:
    case E_MONTH: case E_MONTH2: case E_MON: case E_MON2: case E_AM: case E_PM: case E_AM_DOT: case E_PM_DOT:
      return write_names(w, c, id);
    case E_CC: case E_SCC: case E_RR: case E_YY: case E_RRRR: case E_YYYY: case E_SYYYY: case E_YYY: case E_Y:
    case E_Y_YYY: case E_YEAR: case E_SYEAR: case E_I: case E_IY: case E_IYY: case E_IYYY: case E_DS:
      write_year_forms(w, c, id, fm);
      return 0;
    case E_W1: case E_W2: case E_D2: case E_MM2: case E_DD3: case E_HHK: case E_HHL: case E_DD4: case E_Y2:
    case E_Y3: case E_W3: case E_W4:
      write_percent_forms(w, c, id);
      return 0;
    case E_J: case E_JSP_LOWER: case E_JSP_CAP: case E_JSP_UPPER: write_spelled_day(w, c, id); return 0;
    case E_TZH: case E_TZM: return write_zone(w, c, id, fm);
    case E_D: w.num(static_cast<u32>(c.wday() + 1), 1, true); return 0;
    case E_DD: w.num(static_cast<u32>(c.d), 2, fm); return 0;
    case E_DDD: w.num(static_cast<u32>(qztime_day_of_year(c.session, &c.work)), 3, fm); return 0;
    case E_DDTH:
      w.num(static_cast<u32>(c.d), 2, fm);
      w.str(ordinal(c.d));
      return 0;
    case E_HH: case E_HH12: w.num(static_cast<u32>(hour12(c.h)), 2, fm); return 0;
    case E_HH24: w.num(static_cast<u32>(c.h), 2, fm); return 0;
    case E_MI: w.num(static_cast<u32>(c.mi), 2, fm); return 0;
    case E_SS: w.num(static_cast<u32>(c.s), 2, fm); return 0;
    case E_SSSSS: w.num(static_cast<u32>(c.h * 3600 + c.mi * 60 + c.s), 5, fm); return 0;
    case E_MM: w.num(static_cast<u32>(c.mo), 2, fm); return 0;
    case E_Q: w.num(static_cast<u32>((c.mo + 2) / 3), 1, true); return 0;
    case E_IW: w.num(static_cast<u32>(qztime_week(c.session, &c.work)), 2, fm); return 0;
    case E_WW: w.num(static_cast<u32>((qztime_day_of_year(c.session, &c.work) - 1) / 7 + 1), 2, fm); return 0;
    case E_W: w.num(static_cast<u32>((c.d - 1) / 7 + 1), 1, true); return 0;
    case E_DL: long_date(w, c); return 0;
    case E_STAR: w.ch('*'); return 0;
    case E_FF0: fraction(w, c, node, 0); return 0;
    case E_FF: {
      const i32 p = c.model->frac_prec;
      fraction(w, c, node, (p >= 0 && p <= 9) ? p : 9);
      return 0;
    }
    default:
      if (dfm_is_ffn(id)) fraction(w, c, node, id - 11);
      return 0;  // FM, FX: nothing
  }
}

}  // namespace

i32 dfm_result_need_trunc_ff_for_sqlserver(qzenv* session, const dfm_node* node, u16 id, const qztime* v) {
  if (calc_var_get_compatible_mode(session) != 3) return 0;
  return trunc_ff_for_sqlserver(node, id, qztime_frac_get(v)) ? 1 : 0;
}

i32 dfm_char_get_bounded(qzenv* session, const qztime_info* info, const qztime* v, const dfm* model, i32 adjust,
                         char* buf, u32 cap) {
  if (cap == 0) return EC_TOO_LONG_STRING;
  buf[0] = '\0';
  i32 rc = element_check(info, model);
  if (rc != 0) return rc;
  wctx c{session, calc_var_get_compatible_mode(session), model, *v, 0, 0, 0, 0, 0, 0, 0, 0};
  if (adjust == 1 && c.work.year == 1582 && !qztime_is_greg_mode(c.mode)) qztime_glgl_adjust_ignore(c.mode, &c.work);
  const qztime& w0 = c.work;
  c.y = w0.year;
  c.mo = w0.month;
  c.d = w0.day;
  c.h = w0.hour;
  c.mi = w0.minute;
  c.s = w0.second;
  c.ns = qztime_frac_get(&w0);
  c.tz = w0.tz;
  rc = range_check(c);
  if (rc != 0) return rc;
  // The end moves with the widths of what has been written so far (never
  // past the caller's capacity): no element writes beyond its width.
  const u64 limit = cap - 1u;
  u64 allowed = model->lead.text_len;
  writer w{buf, buf, buf + (allowed < limit ? allowed : limit), false};
  if (model->lead.text_len != 0) w.bytes(model->lead.text, model->lead.text_len);
  // The two-digit fields that most models write, without the dispatch.
  const u32 pair_fields[7] = {static_cast<u32>(c.d),  static_cast<u32>(c.mo), static_cast<u32>(c.h),
                              static_cast<u32>(hour12(c.h)), static_cast<u32>(c.mi), static_cast<u32>(c.s),
                              uabs(c.y) % 100};
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    allowed += dfm_node_text_max(model, n) + n->lit.text_len;
    w.end = buf + (allowed < limit ? allowed : limit);
    const u16 id = n->id;
    const i8 k = id <= DFM_ELEM_MAX ? PAIR_FIELD[id] : -1;
    if (k >= 0 && !n->fm) {
      w.num(pair_fields[k], 2, false);
    } else if (id == E_YYYY && !n->fm) {
      w.num(uabs(c.y) % 10000, 4, false);
    } else if (dfm_is_ffn(id)) {
      fraction(w, c, n, id - 11);
    } else if (id == E_MON && model->lang != 0) {  // English abbreviations are three letters
      w.bytes(qztime_dfm_get_mon(model->lang, model->name_charset, c.mo), 3);
    } else if ((id == E_AM || id == E_PM) && model->lang != 0) {  // "AM" or "PM"
      w.bytes(c.h < 12 ? "AM" : "PM", 2);
    } else {
      rc = write_element(w, c, n);
      if (rc != 0) break;
    }
    const u8 lit_len = n->lit.text_len;
    if (lit_len == 1 && w.p < w.end) *w.p++ = n->lit.text[0];
    else if (lit_len != 0) w.bytes(n->lit.text, lit_len);
  }
  *w.p = '\0';
  if (rc == 0 && w.full) rc = EC_TOO_LONG_STRING;
  return rc;
}

i32 dfm_char_get_low(qzenv* session, const qztime_info* info, const qztime* v, const dfm* model, i32 adjust,
                     char* buf) {
  return dfm_char_get_bounded(session, info, v, model, adjust, buf, DFM_CAP_BY_MODEL);
}

i32 dfm_char_get(qzenv* session, const qztime_info* info, const qztime* v, const dfm* model, char* buf) {
  return dfm_char_get_low(session, info, v, model, 1, buf);
}

i32 dfm_char_get_without_adjust(qzenv* session, const qztime_info* info, const qztime* v, const dfm* model,
                                char* buf) {
  return dfm_char_get_low(session, info, v, model, 0, buf);
}
