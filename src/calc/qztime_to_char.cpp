// Default datetime text: "Y-MM-DD", "HH:MI:SS[.f]", "Y-MM-DD HH:MI:SS[.f]"
// and the zone forms with " +HH:MI", chosen by the type code.
//
// Invariant: whatever bytes the value holds (stored forms from a server
// may carry month 15 or a fraction above one second), no text is longer
// than QZ_DT_TEXT_SIZE - 1 characters: the year prints within -9999..,
// two-digit fields saturate at 99, the fraction at 999,999,999 and the
// precision at 9 digits.
#include "calc/calc_var.h"
#include "calc/qztime.h"

namespace {

struct text_out {
  char* p;
};

// Digits are produced lowest first in tmp and copied out in reverse; the do-while makes 0 print
// one digit. Ten slots fit the largest u32, so width must not exceed 10.
void put_uint(text_out* o, u32 v, i32 width) {
  char tmp[10];
  i32 n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *o->p++ = tmp[--n];
}

// printf "%d" (width 0) or "%04d" (width 4) of the year.
void put_year(text_out* o, i32 y, i32 width) {
  if (y < -9999) y = -9999;
  if (y < 0) {
    *o->p++ = '-';
    // The sign uses up one place of the width, as in printf: year -44 gives "-044" at width 4 and
    // "-44" at width 0.
    put_uint(o, static_cast<u32>(-y), width > 0 ? width - 1 : 0);
  } else {
    put_uint(o, static_cast<u32>(y), width);
  }
}

// v must not be negative, because the cast would turn it into a ten-digit number.
void put2(text_out* o, i32 v) { put_uint(o, static_cast<u32>(v > 99 ? 99 : v), 2); }

void put_date(text_out* o, i32 mode, i32 y, i32 m, i32 d) {
  put_year(o, y, mode == 4 ? 4 : 0);
  *o->p++ = '-';
  put2(o, m);
  *o->p++ = '-';
  put2(o, d);
}

void put_time(text_out* o, i32 h, i32 mi, i32 s) {
  put2(o, h);
  *o->p++ = ':';
  put2(o, mi);
  *o->p++ = ':';
  put2(o, s);
}

void put_frac(text_out* o, u32 ns, i32 prec, char dec_char) {
  if (ns > QZTIME_NS_MAX) ns = QZTIME_NS_MAX;
  if (prec == -1) {
    if (ns == 0) return;
    // Trailing zeros are dropped and the width shrinks with them: 1500000 ns becomes 15 at width
    // 4, printed as ".0015". The loop ends because ns is not zero here.
    i32 digits = 9;
    while (ns % 10 == 0) {
      ns /= 10;
      digits--;
    }
    *o->p++ = dec_char;
    put_uint(o, ns, digits);
    return;
  }
  // Only the low 12 bits of prec give the digit count. A fixed precision cuts without rounding and
  // keeps zeros: 123456789 ns at precision 3 prints ".123", and 0 ns prints ".000".
  i32 p = prec & 0xFFF;
  if (p > 9) p = 9;
  if (p == 0) return;
  u32 q = 1;
  for (i32 i = p; i < 9; i++) q *= 10;
  *o->p++ = dec_char;
  put_uint(o, ns / q, p);
}

void put_zone(text_out* o, i16 tz) {
  if (tz == QZ_TZ_NONE) return;
  // tz counts minutes. Splitting the magnitude keeps the sign out of both parts, so -330 prints "
  // -05:30".
  const i32 a = tz < 0 ? -tz : tz;
  *o->p++ = ' ';
  *o->p++ = tz < 0 ? '-' : '+';
  put2(o, a / 60);
  *o->p++ = ':';
  put2(o, a % 60);
}

}  // namespace

i32 qztime_to_char_low(qzenv* session, const qztime* v, u16 dtype, i32 prec, i32 adjust, char dec_char,
                       char* buf) {
  const i32 mode = calc_var_get_compatible_mode(session);
  i32 y, m, d, h, mi, s, ns;
  i16 tz;
  qztime_decode(v, &y, &m, &d, &h, &mi, &s, &ns, &tz);
  text_out o{buf};
  switch (dtype) {
    case QZ_DT_DATE:
      // The shift touches the local d and leaves *v alone: in a switch mode 1582-10-10 prints as
      // 1582-10-15.
      if (adjust == 1) qztime_glgl_adjust_day(mode, y, m, &d);
      put_date(&o, mode, y, m, d);
      break;
    case QZ_DT_TIME:
    case QZ_DT_TIME_TZ:
      put_time(&o, h, mi, s);
      put_frac(&o, static_cast<u32>(ns), prec, dec_char);
      if (dtype == QZ_DT_TIME_TZ) put_zone(&o, tz);
      break;
    case QZ_DT_DATETIME:
    case QZ_DT_DATETIME_TZ:
    case QZ_DT_DATETIME2:
    case QZ_DT_DATETIME2_TZ:
      if (adjust == 1) qztime_glgl_adjust_day(mode, y, m, &d);
      put_date(&o, mode, y, m, d);
      *o.p++ = ' ';
      put_time(&o, h, mi, s);
      put_frac(&o, static_cast<u32>(ns), prec, dec_char);
      if (dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ) put_zone(&o, tz);
      break;
    default:
      // An unlisted type code leaves buf unwritten, without even a terminator, and returns 0 like
      // the other cases.
      return 0;
  }
  *o.p = '\0';
  return 0;
}

i32 qztime_to_char(qzenv* session, const qztime* v, u16 dtype, i32 prec, char* buf) {
  return qztime_to_char_low(session, v, dtype, prec, 1, '.', buf);
}

i32 qztime_to_char_without_adjust(qzenv* session, const qztime* v, u16 dtype, i32 prec, char* buf) {
  return qztime_to_char_low(session, v, dtype, prec, 0, '.', buf);
}

i32 qztime_to_char_with_nls(qzenv* session, const qztime* v, u16 dtype, i32 prec, char dec_char, char* buf) {
  return qztime_to_char_low(session, v, dtype, prec, 1, dec_char, buf);
}

// Returns 1, unlike the 0 of qztime_to_char. Besides the text, buf needs 12 more bytes for the
// prefix, the closing quote and the terminator.
i32 datetime_to_char(qzenv* session, const qztime* v, char* buf) {
  static const char PREFIX[] = "DATETIME '";
  char text[40];
  qztime_to_char(session, v, QZ_DT_DATETIME, -1, text);
  char* p = buf;
  for (const char* s = PREFIX; *s != '\0'; s++) *p++ = *s;
  for (const char* s = text; *s != '\0'; s++) *p++ = *s;
  *p++ = '\'';
  *p = '\0';
  return 1;
}
