// Datetime text without a format: the parse-info record, the reader of
// digit groups (year, month, day, hour, minute, second, fraction, zone)
// with its separator rules and literal prefixes, and the entries that
// apply the target type's rules.
//
// Map of the file: parse-info record; building blocks (prefix, Z, colon
// check, separators); the field machine by state; the reader; entries.
//
// Invariant: the reader copies at most 127 bytes of the caller's text
// into a 128-byte work buffer (NUL-terminated) and looks at nothing else;
// every later step indexes that buffer below its length.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "os/qz_rd.h"
#include "qz/errcodes.h"

namespace {

// Turns datetime text into field values without a format. The entries call read_text, which trims
// the text, tries one fixed shape, and otherwise strips a keyword prefix and a final Z and picks
// the starting state. scan_groups then alternates between digit groups and separators: a group
// goes to the field machine, which stores fields and advances the state, and the next separator is
// judged by that new state. The kind flags report what was found, and the entries combine them
// with the target type into an error code. The order of the states matters, since code adds 1 to
// them and compares them.
enum : u32 {
  ST_YEAR = 1,
  ST_MONTH,
  ST_DAY,
  ST_HOUR,
  ST_MIN,
  ST_SEC,
  ST_FRAC,
  ST_TZ_HOUR,
  ST_TZ_MIN,
  ST_SIGNED_YEAR,
  ST_DONE,  // after the zone minutes: nothing more may follow
};

// Includes the terminator, so trimmed text of 128 bytes or more is refused.
constexpr u32 WORK_SIZE = 128;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A tab does not count as blank and is judged as a separator character.
inline bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// ---- Parse-info record ----------------------------------------------------------

i16 qztime_get_timezone(qzenv*) {
  // The zone is process-wide; the session argument is ignored.
  const i16 tz = global_calc_var.time_zone;
  return tz == QZ_TZ_NONE ? QZ_TZ_DEFAULT : tz;
}

namespace {

bool is_zone_type(u16 t) { return t == QZ_DT_TIME_TZ || t == QZ_DT_DATETIME_TZ || t == QZ_DT_DATETIME2_TZ; }

}  // namespace

void qztime_info_set_with_tz(qzenv* session, qztime_info* info, u16 dtype, i16 tz) {
  info->comp_mode = calc_var_get_compatible_mode(session);
  info->fast_restrict = calc_var_get_datetime_fast_restrict(session);
  info->ifun_mode = calc_var_get_ifun_datetime_mode(session);
  info->ora_date_fmt = calc_var_get_oracle_date_fmt(session);
  info->strict_flag = calc_var_get_datetime_strict_flag(session);
  info->dtype = dtype;
  // A missing zone is filled in for the zoned types; for other types it stays QZ_TZ_NONE.
  info->tz = (tz == QZ_TZ_NONE && is_zone_type(dtype)) ? qztime_get_timezone(session) : tz;
  info->op = 1;
  info->inv = -1;
  info->cur_year = QZTIME_INFO_CUR_YEAR_UNSET;
}

void qztime_info_set(qzenv* session, qztime_info* info, u16 dtype) {
  qztime_info_set_with_tz(session, info, dtype, QZ_TZ_NONE);
}

// Changes the record alone. The colon check and the empty-text rule still ask the session for its
// mode.
void qztime_info_adjust_comp_mode(qztime_info* info, i32 mode) { info->comp_mode = mode; }

void qztime_info_set_op_inv(qztime_info* info, u8 op, i16 inv) {
  info->op = op;
  info->inv = inv;
}

// ---- Building blocks -----------------------------------------------------------------

i32 qztime_cut_prefix(char* buf, i32 keyword_len) {
  // Reduces DATE '2020-01-02 ' to 2020-01-02 in place and returns 1. On 0 the buffer may already
  // be shifted, because the closing quote is looked for after the move.
  const i32 n = static_cast<i32>(std::strlen(buf));
  i32 i = keyword_len;
  if (i > n) return 0;
  while (i < n && buf[i] == ' ') i++;
  // There must be an opening quote with at least one character after it; that character may be the
  // closing quote, which gives an empty text.
  if (i >= n - 1 || buf[i] != '\'') return 0;
  i32 len = n - (i + 1);
  std::memmove(buf, buf + i + 1, static_cast<size_t>(len));
  if (buf[len - 1] != '\'') {
    buf[len] = '\0';
    return 0;
  }
  len--;
  while (len > 0 && buf[len - 1] == ' ') len--;
  buf[len] = '\0';
  return 1;
}

i32 qztime_from_char_skip_end_z(const char* text, u32* len) {
  // The text itself is not changed, just the length: "10:20 Z" shrinks to "10:20", so the caller
  // must end the string again.
  u32 n = *len;
  if (n == 0 || (text[n - 1] != 'Z' && text[n - 1] != 'z')) return 0;
  n--;
  while (n > 0 && text[n - 1] == ' ') n--;
  *len = n;
  return 1;
}

i32 qztime_check_hour_valid_by_colon(qzenv* session, const char* text, u32 len, u32 colon_pos, i32* kind) {
  if (colon_pos >= len) return 1;
  // A first colon within the first three characters, as in "9:30" or "12:30", means that no date
  // precedes the clock.
  if (colon_pos <= 2) {
    *kind = QZ_DT_KIND_TIME_ONLY;
    return 1;
  }
  // Refuses three digits right before the first colon, such as "2020-01-02 123:00". The indexes
  // are valid because colon_pos is at least 3 here.
  if (calc_var_get_compatible_mode(session) == 4 && calc_var_get_datetime_strict_flag(session) == 1 &&
      is_digit(text[colon_pos - 1]) && is_digit(text[colon_pos - 2]) && is_digit(text[colon_pos - 3]))
    return 0;
  return 1;
}

namespace {

// One non-blank separator character c before the field `state`.
bool separator_allowed(char c, u32 pos, u32 state, char dec_char, i32* t_seen, char* zone_sign) {
  if (c == 'T' || c == 't') {
    if (state != ST_HOUR || *t_seen) return false;
    *t_seen = 1;
    return true;
  }
  if (is_letter(c)) return false;
  if (pos == 0 && c != '+' && c != '-') return false;
  // Between date and clock fields nearly any single non-letter will do, so 2020/01.02 is read; '-'
  // before the hour is the exception.
  if (state <= ST_SEC) return !(c == '-' && state == ST_HOUR);
  if (state == ST_DONE) return false;
  // The sign is kept for the zone fields. Before a fraction it is refused, which is why read_clock
  // skips that state when no decimal character follows.
  if (c == '+' || c == '-') {
    if (state == ST_FRAC) return false;
    *zone_sign = c;
    return true;
  }
  if (c == ':') return state == ST_TZ_MIN;
  return c == dec_char && state == ST_FRAC;
}

}  // namespace

i32 qztime_from_char_jump_separator(const char* text, u32 len, u32* pos, char dec_char, u32 state, i32* t_seen,
                                    char* zone_sign) {
  u32 i = *pos;
  bool seen = false;
  // Accepts one non-blank character with blanks around it. Reaching the end is also accepted and
  // leaves an empty final group. pos moves on success alone.
  for (; i < len && !is_digit(text[i]); i++) {
    const char c = text[i];
    if (is_blank(c)) continue;
    if (seen || !separator_allowed(c, i, state, dec_char, t_seen, zone_sign)) return 0;
    seen = true;
  }
  *pos = i;
  return 1;
}

// ---- The field machine -------------------------------------------------------------------

namespace {

// One group may feed several fields: 20200102 gives year, month and day in turn, with left
// counting the unread digits.
struct group_rd {
  const char* p;
  u32 left;
};

// Reads up to `width` digits; *n gets the count.
i32 take(group_rd* g, u32 width, u32* n) {
  i32 v = 0;
  u32 k = 0;
  // Stops early on a short group. The callers ask for at most nine digits, so the value stays
  // within i32.
  while (k < width && g->left > 0) {
    v = v * 10 + (*g->p - '0');
    g->p++;
    g->left--;
    k++;
  }
  *n = k;
  return v;
}

// Two-digit year rules of the record mode; false when the year fails.
bool widen_year(i32 mode, u32 n, i32* y) {
  if (mode == 4) {
    // Goes by the digit count, not just the value: "20" becomes 2020 but "0020" stays 20. 69 gives
    // 2069 and 70 gives 1970.
    if (n == 2 && *y <= 99) *y += *y > 69 ? 1900 : 2000;
    return true;
  }
  if (mode == 7) {
    if (*y <= 99 && n <= 2) {
      *y += *y > 69 ? 1900 : 2000;
      return true;
    }
    return !(*y == 0);
  }
  // The pivot differs in this mode: 49 gives 2049 and 50 gives 1950. Three-digit years and year 0
  // are refused.
  if (mode == 3) {
    if (n <= 2) {
      *y += *y > 49 ? 1900 : 2000;
      return true;
    }
    return n != 3 && *y != 0;
  }
  return *y != 0;
}

// Year of an empty final group, or false.
bool empty_year(i32 mode, i32* y) {
  if (mode == 4) *y = 0;
  else if (mode == 3 || mode == 7) *y = 2000;
  else return false;
  return true;
}

// What one group needs. The pointers lead to values that persist between groups; the plain fields
// are set anew for each group.
struct machine {
  qzenv* session;
  qztime_info* info;
  qztime* v;
  u32* state;
  u32* prec;
  char zone_sign;
  char dec_char;
  i16* zone_acc;
  i32* kind;
  bool last;
  const char* after;  // the character right after the group
};

// Width of the first year field of a group of `digits` digits, 0 to fail.
u32 year_width(const machine& m, u32 digits) {
  // Eight digits are read as a four-digit year, month and day. In the modes below six digits start
  // with a two-digit year, so 200102 is 2020-01-02, while elsewhere they start with four.
  if (digits == 4 || digits == 8) return 4;
  const i32 mode = m.info->comp_mode;
  if (mode == 7 || (mode == 4 && m.info->strict_flag == 1)) {
    if (digits == 6) return 2;
    // A short year is accepted if more text follows; alone it would be ambiguous and fails.
    return (digits >= 1 && digits <= 3 && !m.last) ? digits : 0;
  }
  if (mode == 3) {
    if (digits == 6) return 2;
    return (digits >= 1 && digits <= 2 && !m.last) ? digits : 0;
  }
  return 4;
}

bool read_year(machine& m, group_rd* g) {
  const u32 digits = g->left;
  const i32 mode = m.info->comp_mode;
  i32 y = 0;
  if (digits == 0) {
    if (!empty_year(mode, &y)) return false;
  } else {
    const u32 w = year_width(m, digits);
    if (w == 0) return false;
    u32 n;
    y = take(g, w, &n);
    if (!widen_year(mode, n, &y)) return false;
  }
  if (qztime_set_year(m.v, y) != 0) return false;
  *m.state = ST_MONTH;
  // Leftover digits go to the month through the loop in qztime_from_char_ex_new2_low.
  if (g->left > 0 || !m.last) return true;
  // The text ends after the year: only a 4-digit year in mode 3.
  if (mode != 3 || digits != 4) return false;
  m.v->month = 1;
  m.v->day = 1;
  *m.state = ST_HOUR;
  return true;
}

bool read_signed_year(machine& m, group_rd* g) {
  // scan_groups starts its scan at index 1 for a signed year, so the sign is the first character
  // of this group.
  const char sign = *g->p;
  g->p++;
  g->left--;
  u32 n;
  i32 y = take(g, 4, &n);
  // A negative year skips the two-digit rules: "-20" is year -20, while "+20" is widened like an
  // unsigned one.
  if (sign == '-' && y != 0) {
    y = -y;
  } else if (n == 0) {
    if (!empty_year(m.info->comp_mode, &y)) return false;
  } else if (!widen_year(m.info->comp_mode, n, &y)) {
    return false;
  }
  if (qztime_set_year(m.v, y) != 0) return false;
  *m.state = ST_MONTH;
  return g->left > 0 || !m.last;
}

bool read_month(machine& m, group_rd* g) {
  u32 n;
  if (qztime_set_month(m.v, take(g, 2, &n)) != 0) return false;
  *m.state = ST_DAY;
  // Text that ends with the month is refused; a date needs its day.
  return g->left > 0 || !m.last;
}

bool read_day(machine& m, group_rd* g) {
  u32 n;
  i32 d = take(g, 2, &n);
  const i32 mode = m.info->comp_mode;
  // Must precede the check, so that the check and the stored value both use the adjusted day.
  qztime_glgl_adjust_day(mode, m.v->year, m.v->month, &d);
  if (qztime_date_check(mode, m.v->year, m.v->month, d) != 0) return false;
  m.v->day = static_cast<u8>(d);
  *m.state = ST_HOUR;
  // Ending here is allowed, since the clock was zeroed before the scan.
  return true;
}

bool read_clock(machine& m, group_rd* g) {
  u32 n;
  const i32 x = take(g, 2, &n);
  const u32 st = *m.state;
  const i32 rc = st == ST_HOUR ? qztime_set_hour(m.v, x) : st == ST_MIN ? qztime_set_min(m.v, x) : qztime_set_sec(m.v, x);
  if (rc != 0) return false;
  *m.state = st + 1;
  // In "10:20:30+08:00" the seconds are not followed by the decimal character, so the fraction is
  // skipped. In the fraction state the '+' would be refused as a separator.
  if (st == ST_SEC && g->left == 0 && !m.last && *m.after != m.dec_char) *m.state = ST_TZ_HOUR;
  return true;
}

bool read_fraction(machine& m, group_rd* g) {
  const i32 mode = m.info->comp_mode;
  const bool rounds = mode == 4 || mode == 7;
  // Modes 4 and 7 accept extra digits and drop them; the others refuse more than nine.
  if (!rounds && g->left > 9) return false;
  u32 n;
  u32 ns = static_cast<u32>(take(g, 9, &n));
  // Without this the loop would pass the surplus digits to the zone field.
  g->left = 0;  // digits beyond the ninth are ignored (modes 4, 7)
  // Scales to nanoseconds by the digit count: ".5" has n = 1 and becomes 500000000.
  for (u32 i = n; i < 9; i++) ns *= 10;
  if (rounds) {
    qztime_frac_set(m.v, ns);
    // Up to six digits are exact already. Nine digits such as 123456789 round to 123457000 ns.
    if (n > 6 && qztime_round_by_dtype_prec(m.session, m.v, static_cast<i16>(m.info->dtype), 6, m.v) != 0)
      return false;
    *m.prec = 6;
  } else if (m.info->ifun_mode != 0) {
    qztime_frac_set(m.v, ns);
    *m.prec = 9;
  } else {
    // Truncates instead of rounding: 123456789 becomes 123456000.
    qztime_frac_set(m.v, ns - ns % 1000);
    *m.prec = 6;
  }
  *m.state = ST_TZ_HOUR;
  return true;
}

bool set_zone(machine& m, i32 acc) {
  if (acc < QZTIME_TZ_MIN || acc > QZTIME_TZ_MAX) return false;
  *m.zone_acc = static_cast<i16>(acc);
  m.v->tz = static_cast<i16>(acc);
  return true;
}

bool read_zone_hour(machine& m, group_rd* g) {
  u32 n;
  const i32 h = take(g, 2, &n);
  // A zone needs an explicit sign, so stray digits after the clock are refused.
  if (h > 14 || (m.zone_sign != '+' && m.zone_sign != '-')) return false;
  if (!set_zone(m, m.zone_sign == '-' ? -h * 60 : h * 60)) return false;
  *m.kind |= QZ_DT_KIND_ZONE;
  *m.state = ST_TZ_MIN;
  return true;
}

bool read_zone_min(machine& m, group_rd* g) {
  if (g->left > 2) return false;
  u32 n;
  const i32 mi = take(g, 2, &n);
  if (mi > 59) return false;
  // The minutes follow the sign of the zone: -05:30 is -300 - 30 = -330. Adding them would give
  // -270.
  if (!set_zone(m, *m.zone_acc + (m.zone_sign == '-' ? -mi : mi))) return false;
  *m.state = ST_DONE;
  return true;
}

bool run_field(machine& m, group_rd* g) {
  switch (*m.state) {
    case ST_YEAR: return read_year(m, g);
    case ST_SIGNED_YEAR: return read_signed_year(m, g);
    case ST_MONTH: return read_month(m, g);
    case ST_DAY: return read_day(m, g);
    case ST_HOUR:
    case ST_MIN:
    case ST_SEC: return read_clock(m, g);
    case ST_FRAC: return read_fraction(m, g);
    case ST_TZ_HOUR: return read_zone_hour(m, g);
    case ST_TZ_MIN: return read_zone_min(m, g);
    default: return false;
  }
}

}  // namespace

i32 qztime_from_char_ex_new2_low(qzenv* session, qztime_info* info, const char* group, qztime* v, u32 group_len,
                                 u32* state, u32* prec, char zone_sign, char dec_char, i16* zone_acc, i32* kind,
                                 i32 last) {
  if (group_len == 0) {
    if (!last) return 1;
    // An empty final group: the zone fields and the end state need nothing.
    if (*state == ST_TZ_HOUR || *state == ST_TZ_MIN || *state == ST_DONE) return 1;
  }
  machine m{session, info, v, state, prec, zone_sign, dec_char, zone_acc, kind, last != 0, group + group_len};
  group_rd g{group, group_len};
  // Runs at least once even for an empty final group, so "10:20:" reads its seconds as 0. Digits
  // left when the state is ST_DONE make run_field fail.
  do {
    if (!run_field(m, &g)) return 0;
  } while (g.left > 0);
  return 1;
}

// ---- The reader -------------------------------------------------------------------------------

namespace {

struct prefix_word {
  const char* word;
  i32 len;
  i32 kind;
};

// The longer words must come first: DATE also matches the start of DATETIME, and the first match
// wins.
const prefix_word PREFIXES[] = {{"DATETIME", 8, 0}, {"TIMESTAMP", 9, 0}, {"DATE", 4, 2}, {"TIME", 4, 1}};

const prefix_word* find_prefix(const char* buf, u32 n) {
  for (const prefix_word& p : PREFIXES) {
    if (n < static_cast<u32>(p.len)) continue;
    bool same = true;
    for (i32 i = 0; i < p.len && same; i++) same = upper(buf[i]) == p.word[i];
    if (same) return &p;
  }
  return nullptr;
}

// The common shape "YYYY-MM-DD HH:MI:SS[.fffffffff]" read in one pass.
// It yields exactly what the field machine yields for that text; any text
// of another shape, or one that a check refuses, goes the general way
// (which then gives the verdict).
bool read_common_shape(const char* t, u32 n, qztime_info* info, qztime* v, char dec_char, u32* prec,
                       u32* final_state) {
  // Length 20 would be a decimal character without digits; it is left to the general reader.
  if (n < 19 || n > 29 || (n > 19 && (n == 20 || t[19] != dec_char))) return false;
  const u8* p = reinterpret_cast<const u8*>(t);
  if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return false;
  u32 dg[14];
  static const u8 AT[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  bool bad = false;
  for (u32 i = 0; i < 14; i++) {
    // A character below '0' wraps to a huge unsigned value, so the one test against 9 catches both
    // sides.
    dg[i] = static_cast<u32>(p[AT[i]] - '0');
    bad |= dg[i] > 9;
  }
  u32 ns = 0;
  const u32 digits = n > 19 ? n - 20 : 0;
  for (u32 i = 20; i < n; i++) {
    const u32 x = static_cast<u32>(p[i] - '0');
    bad |= x > 9;
    ns = ns * 10 + x;
  }
  if (bad) return false;
  const i32 mode = info->comp_mode;
  const i32 y = static_cast<i32>(dg[0] * 1000 + dg[1] * 100 + dg[2] * 10 + dg[3]);
  const i32 m = static_cast<i32>(dg[4] * 10 + dg[5]), h = static_cast<i32>(dg[8] * 10 + dg[9]);
  const i32 mi = static_cast<i32>(dg[10] * 10 + dg[11]), sec = static_cast<i32>(dg[12] * 10 + dg[13]);
  i32 d = static_cast<i32>(dg[6] * 10 + dg[7]);
  // Longer fractions in modes 4 and 7 need rounding, which can carry into the seconds; the general
  // reader does that.
  if ((y == 0 && mode != 4) || ((mode == 4 || mode == 7) && digits > 6)) return false;
  if (static_cast<u32>(m - 1) > 11u || h > 23 || mi > 59 || sec > 59) return false;
  if (y == 1582 && m == 10) qztime_glgl_adjust_day(mode, y, m, &d);
  if (d < 1 || d > qztime_month_len(mode, y, m)) return false;
  static const u32 SCALE[10] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
  // Three digits, 123, are multiplied by SCALE[3] = 1000000 to give 123000000 ns.
  ns *= SCALE[digits];
  if (digits == 0) {
    *prec = 0;
  } else if (mode == 4 || mode == 7 || info->ifun_mode == 0) {
    ns -= ns % 1000;
    *prec = 6;
  } else {
    *prec = 9;
  }
  // No field is stored until all checks have passed, so falling back to the general reader starts
  // from an untouched v.
  v->year = static_cast<i16>(y);
  v->month = static_cast<u8>(m);
  v->day = static_cast<u8>(d);
  v->hour = static_cast<u8>(h);
  v->minute = static_cast<u8>(mi);
  v->second = static_cast<u8>(sec);
  qztime_frac_set(v, digits == 0 ? 0 : ns);
  v->tz = QZ_TZ_NONE;
  // These are the states the field machine ends in: a last group of seconds stops at ST_FRAC, and
  // a fraction leads to ST_TZ_HOUR.
  if (final_state != nullptr) *final_state = digits == 0 ? ST_FRAC : ST_TZ_HOUR;
  return true;
}

// Scans the groups of buf[0..n) from `state`; 1 read, 0 refused.
i32 scan_groups(qzenv* session, const char* buf, u32 n, qztime_info* info, qztime* v, i32* kind, char dec_char,
                u32* prec, u32* state) {
  i16 zone_acc = 0;
  char zone_sign = 0;
  i32 t_seen = 0;
  u32 start = 0, i = (*state == ST_SIGNED_YEAR) ? 1 : 0;
  for (;;) {
    while (i < n && is_digit(buf[i])) i++;
    if (i >= n) break;
    if (is_letter(buf[i]) && buf[i] != 'T' && buf[i] != 't') return 0;
    // The field is read before its separator, because the separator is judged against the state
    // this call advances to.
    if (!qztime_from_char_ex_new2_low(session, info, buf + start, v, i - start, state, prec, zone_sign, dec_char,
                                      &zone_acc, kind, 0))
      return 0;
    if (!qztime_from_char_jump_separator(buf, n, &i, dec_char, *state, &t_seen, &zone_sign)) return 0;
    start = i;
  }
  if (!qztime_from_char_ex_new2_low(session, info, buf + start, v, n - start, state, prec, zone_sign, dec_char,
                                    &zone_acc, kind, 1))
    return 0;
  // A 'T' demands at least hours and minutes: 2020-01-02T10 ends in ST_MIN and is refused,
  // 2020-01-02T10:20 is accepted.
  return (t_seen && *state <= ST_MIN) ? 0 : 1;
}

i32 read_text(qzenv* session, const char* caller_text, u32 len, qztime_info* info, qztime* v, i32* kind,
              char dec_char, u32* prec, u32* final_state) {
  qz_rd all = qz_rd_make(caller_text, len);
  const u8* bytes = nullptr;
  if (!qz_rd_view(&all, len, &bytes)) return 0;
  const char* text = reinterpret_cast<const char*>(bytes);  // exactly len bytes, indexed below len
  u32 lead = 0, n = len;
  while (lead < n && text[lead] == ' ') lead++;
  while (n > lead && text[n - 1] == ' ') n--;
  n -= lead;
  // Blank text counts as read: v gets the empty value and the result is 1, so callers must test
  // the kind flag.
  if (n == 0) {
    qztime_fill_empty(session, v);
    *kind = QZ_DT_KIND_EMPTY;
    *prec = 0;
    if (final_state != nullptr) *final_state = 1;
    return 1;
  }
  if (n >= WORK_SIZE) return 0;
  // Skipped when a kind is already set, since the fixed shape knows nothing of time-only or
  // date-only input.
  if (*kind == 0 && read_common_shape(text + lead, n, info, v, dec_char, prec, final_state)) return 1;
  char buf[WORK_SIZE];
  std::memcpy(buf, text + lead, n);
  buf[n] = '\0';
  v->tz = QZ_TZ_NONE;
  if (*kind != QZ_DT_KIND_DATE_ONLY) {
    const char* colon = static_cast<const char*>(std::memchr(buf, ':', n));
    if (colon != nullptr && !qztime_check_hour_valid_by_colon(session, buf, n, static_cast<u32>(colon - buf), kind))
      return 0;
  }
  if (const prefix_word* p = find_prefix(buf, n)) {
    if (!qztime_cut_prefix(buf, p->len)) return 0;
    *kind = p->kind;
    if (p->kind == QZ_DT_KIND_DATE_ONLY) *prec = 0;
    // Reads the inner text afresh under the kind the keyword set. Each round cuts at least the
    // keyword, so the recursion ends.
    return read_text(session, buf, static_cast<u32>(std::strlen(buf)), info, v, kind, dec_char, prec, final_state);
  }
  *prec = 0;
  // The Z has to go before the scan, which refuses any letter but T.
  const bool z = qztime_from_char_skip_end_z(buf, &n) != 0;
  buf[n] = '\0';
  u32 state = ST_YEAR;
  if (*kind == QZ_DT_KIND_TIME_ONLY) {
    const bool time_target = info->dtype == QZ_DT_TIME || info->dtype == QZ_DT_TIME_TZ;
    if (time_target)
      qztime_reset(session, v, QZ_DT_TIME_TZ);
    else
      qztime_reset_ex(session, v, QZ_DT_TIME_TZ);
    // In mode 3 a bare time is not reported as one, so the entries do not refuse it for a DATE
    // target.
    if (info->comp_mode == 3) *kind = 0;
    state = ST_HOUR;
  } else {
    *kind = 0;
  }
  // Fields the text does not reach keep these zeros.
  v->hour = v->minute = v->second = 0;
  qztime_frac_set(v, 0);
  if (state == ST_YEAR && n > 0 && (buf[0] == '+' || buf[0] == '-')) {
    if (info->comp_mode == 3) return 0;
    state = ST_SIGNED_YEAR;
  }
  if (!scan_groups(session, buf, n, info, v, kind, dec_char, prec, &state)) return 0;
  if (z) {
    // A numeric zone and a final Z exclude each other.
    if (v->tz != QZ_TZ_NONE) return 0;
    *kind |= QZ_DT_KIND_ZONE;
    v->tz = 0;
  }
  if (info->comp_mode == 4 && state == ST_HOUR) *kind = QZ_DT_KIND_DATE_ONLY;
  // ST_DONE stays internal; a completed zone is reported as 10. This is unambiguous because a
  // signed year that was read has already moved on to the month.
  if (final_state != nullptr) *final_state = state == ST_DONE ? ST_SIGNED_YEAR : state;
  return 1;
}

}  // namespace

// kind is input as well as output: pass 0 to let the text decide, or a kind to force the reading.
// final_state may be null; info, kind and prec may not.
i32 qztime_from_char_ex_new2_with_nls(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                      i32* kind, char dec_char, u32* prec, u32* final_state) {
  if (text == nullptr || v == nullptr) return 0;
  return read_text(session, text, len, info, v, kind, dec_char, prec, final_state);
}

i32 qztime_from_char_ex_new2(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v, i32* kind,
                             u32* prec, u32* final_state) {
  return qztime_from_char_ex_new2_with_nls(session, text, len, info, v, kind, '.', prec, final_state);
}

// ---- Entries ------------------------------------------------------------------------------------

i32 qztime_from_char_ex2_low(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v, u32* prec,
                             i32 adjust) {
  i32 kind = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, prec, nullptr)) return EC_INVALID_DATETIME_VALUE;
  if (kind & QZ_DT_KIND_EMPTY) {
    // Blank text succeeds, with the empty value, just when adjust is 1, the session is in mode 3
    // and the target is not TIME_TZ.
    if (adjust != 1 || calc_var_get_compatible_mode(session) != 3 || info->dtype == QZ_DT_TIME_TZ)
      return EC_TRY_CONVERT_EMPTY_STRING;
    if (info->dtype == QZ_DT_DATETIME_TZ || info->dtype == QZ_DT_DATETIME2_TZ) v->tz = 0;
    return 0;
  }
  if (info->dtype == QZ_DT_DATE && (kind & QZ_DT_KIND_TIME_ONLY)) return EC_INVALID_DATETIME_VALUE;
  if (info->dtype == QZ_DT_TIME && (kind & QZ_DT_KIND_DATE_ONLY)) return EC_INVALID_DATETIME_VALUE;
  // Text without a zone gets QZ_TZ_DEFAULT, not info->tz, and this happens before the reset for
  // the target type.
  if (!(kind & QZ_DT_KIND_ZONE)) v->tz = QZ_TZ_DEFAULT;
  qztime_reset(session, v, static_cast<i16>(info->dtype));
  return 0;
}

i32 qztime_from_char_ex2_with_info(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                   u32* prec) {
  return qztime_from_char_ex2_low(session, text, len, info, v, prec, 0);
}

i32 qztime_from_char_ex2_with_adjust(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v,
                                     u32* prec) {
  return qztime_from_char_ex2_low(session, text, len, info, v, prec, 1);
}

i32 qztime_from_char_ex2(qzenv* session, const char* text, u32 len, u16 dtype, qztime* v, u32* prec) {
  qztime_info info;
  qztime_info_set(session, &info, dtype);
  return qztime_from_char_ex2_low(session, text, len, &info, v, prec, 0);
}

// Differs from qztime_from_char_ex2_low in two ways: blank text is an error in any mode, and a
// missing zone is not replaced before the reset.
i32 qztime_from_char_ex3(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v, u32* prec) {
  i32 kind = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, prec, nullptr)) return EC_INVALID_DATETIME_VALUE;
  if (kind & QZ_DT_KIND_EMPTY) return EC_TRY_CONVERT_EMPTY_STRING;
  if (info->dtype == QZ_DT_DATE && (kind & QZ_DT_KIND_TIME_ONLY)) return EC_INVALID_DATETIME_VALUE;
  if (info->dtype == QZ_DT_TIME && (kind & QZ_DT_KIND_DATE_ONLY)) return EC_INVALID_DATETIME_VALUE;
  qztime_reset(session, v, static_cast<i16>(info->dtype));
  return 0;
}

// Applies no target-type checks and no reset. For null or zero-length input v still receives the
// empty value, along with the error code.
i32 qztime_from_char_ex_info(qzenv* session, const char* text, u32 len, qztime_info* info, qztime* v) {
  if (text == nullptr || len == 0) {
    qztime_fill_empty(session, v);
    return EC_TRY_CONVERT_EMPTY_STRING;
  }
  i32 kind = 0;
  u32 prec = 0;
  if (!qztime_from_char_ex_new2(session, text, len, info, v, &kind, &prec, nullptr)) return EC_INVALID_DATETIME_VALUE;
  return (kind & QZ_DT_KIND_EMPTY) ? EC_TRY_CONVERT_EMPTY_STRING : 0;
}

i32 qztime_from_char_ex(qzenv* session, const char* text, u32 len, qztime* v) {
  qztime_info info;
  qztime_info_set(session, &info, QZ_DT_ANY);
  return qztime_from_char_ex_info(session, text, len, &info, v);
}

// Returns the reader's 1 for success and 0 for refusal, the reverse of the error codes of
// qztime_from_char_ex; blank text gives 1.
i32 qztime_from_char(qzenv* session, const char* text, u32 len, qztime* v) {
  qztime_info info;
  qztime_info_set(session, &info, QZ_DT_ANY);
  i32 kind = 0;
  u32 prec = 0;
  return qztime_from_char_ex_new2(session, text, len, &info, v, &kind, &prec, nullptr);
}
