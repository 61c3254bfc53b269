// Week numbering and weekday numbers: day of the year, the ISO week with
// its week-numbering year and remaining weeks, the Sunday week of the
// date-part functions, the eight week modes of the MySQL-compatible
// functions and format elements, weekday styles and weeks between dates.
//
// Every rule reads the session's compatibility mode for the calendar (leap
// rule, 1582 switch) unless a mode is passed in.  The ISO partition of a
// year: e days up to and including the first Sunday, F full Monday weeks,
// f days after the last Sunday; a short first week (e <= 3) belongs to the
// previous ISO year, a short last week (f <= 3) to the next.
#include "calc/calc_var.h"
#include "calc/dfm.h"

namespace {

i32 mode_of(qzenv* session) { return calc_var_get_compatible_mode(session); }

i32 day_of_year_mode(i32 mode, i32 y, i32 m, i32 d) {
  if (m < 1 || m > 12) return d;
  qztime_glgl_adjust_day(mode, y, m, &d);
  return global_days_befor_month[m - 1] + d + ((m > 2 && qztime_leap(mode, y)) ? 1 : 0);
}

// Weekday (0 Sunday) of January 1 of year y under the mode.
i32 jan1_weekday(i32 mode, i32 y) {
  qztime t;
  qztime_encode_without_check(&t, y, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  return qztime_day_of_week_by_comp_mode(mode, &t);
}

bool special_1583(i32 mode, const qztime* v) {
  if (qztime_is_greg_mode(mode)) return false;
  return (v->year == 1582 && v->month == 12 && v->day == 31) ||
         (v->year == 1583 && v->month == 1 && (v->day == 1 || v->day == 2));
}

// The ISO partition of the value's year.
struct iso_part {
  i32 a;   // day of the year
  i32 w0;  // weekday of January 1 of the previous year
  i32 d;   // days of the year
  i32 e;   // days up to and including the first Sunday
  i32 f;   // days after the last Sunday
  i32 full;  // full weeks between them
};

iso_part partition(qzenv* session, const qztime* v) {
  iso_part p{};
  i32 c = 0, this_leap = 0, last_leap = 0;
  qztime_calc_begin_end_weekday_lastyear(session, v, &p.w0, &c, &this_leap, &last_leap);
  p.a = qztime_day_of_year(session, v);
  p.d = this_leap ? 366 : 365;
  p.e = 7 - c;
  p.f = (p.d - p.e) % 7;
  p.full = (p.d - p.e - p.f) / 7;
  return p;
}

i32 weeks_of_iso_year(const iso_part& p) { return p.full + (p.e >= 4 ? 1 : 0) + (p.f >= 4 ? 1 : 0); }

// Week of the MySQL rules: (n + 7 - u) / 7 with u = 0 read as 7, plus one
// in the four-day modes when the first part-week has four days or more.
i32 mysql_g(i32 mode, i32 n, i32 u) {
  const bool four_day = mode == 1 || mode == 3 || mode == 4 || mode == 6;
  const bool bonus = four_day && (u > 4 || u == 0);
  if (u == 0) u = 7;
  return (n + 7 - u) / 7 + (bonus ? 1 : 0);
}

i32 rem7(i32 x) { return ((x % 7) + 7) % 7; }

}  // namespace

i32 qztime_day_of_year(qzenv* session, const qztime* v) {
  return day_of_year_mode(mode_of(session), v->year, v->month, v->day);
}

i32 qztime_week(qzenv* session, const qztime* v) {
  if (special_1583(mode_of(session), v)) return 53;
  const iso_part p = partition(session, v);
  if (p.a > p.d - p.f && p.f <= 3) return 1;
  if (p.e >= 4) return p.a <= p.e ? 1 : (p.a - p.e - 1) / 7 + 2;
  if (p.a > p.e) return (p.a - p.e - 1) / 7 + 1;
  if (v->year == QZTIME_YEAR_MIN) return 1;
  return p.w0 <= 4 ? 53 : 52;
}

i32 qztime_inverted_week(qzenv* session, const qztime* v) {
  if (special_1583(mode_of(session), v)) return 1;
  const iso_part p = partition(session, v);
  if (p.a > p.d - p.f && p.f <= 3) {
    qztime next = *v;
    next.year = static_cast<i16>(v->year + 1);
    return weeks_of_iso_year(partition(session, &next));
  }
  if (p.e >= 4) {
    if (p.a <= p.e) return p.full + 1 + (p.f >= 4 ? 1 : 0);
    return p.full + (p.f >= 4 ? 1 : 0) - (p.a - p.e - 1) / 7;
  }
  if (p.a <= p.e) return 1;
  return p.full - (p.a - p.e - 1) / 7 + (p.f >= 4 ? 1 : 0);
}

i32 qztime_week_year(qzenv* session, const qztime* v) {
  if (special_1583(mode_of(session), v)) return v->year;
  const iso_part p = partition(session, v);
  if (p.a > p.d - p.f && p.f <= 3) return v->year + 1;
  if (p.e <= 3 && p.a <= p.e) return v->year - 1;
  return v->year;
}

i32 qztime_year(qzenv* session, const qztime* v, i32* year) {
  const i32 mode = mode_of(session);
  const i32 m = v->month, d = v->day;
  if (m == 1 && *year != QZTIME_YEAR_MIN && d >= 1 && d <= 3) {
    const i32 j = jan1_weekday(mode, *year);
    if ((j == 5 || j == 6 || j == 0) && d <= (7 - j) % 7 + 1) *year -= 1;
  } else if (m == 12 && *year != QZTIME_YEAR_MAX && d >= 29 && d <= 31) {
    const i32 j = jan1_weekday(mode, *year + 1);
    if (j >= 2 && j <= 4 && 31 - d < j - 1) *year += 1;
  }
  return 0;
}

i32 qztime_week_for_datepart(qzenv* session, const qztime* v) {
  const i32 j = jan1_weekday(mode_of(session), v->year);
  const i32 a = qztime_day_of_year(session, v);
  return a <= 7 - j ? 1 : (a + j - 8) / 7 + 2;
}

i32 qztime_week_mysql_low(qzenv* session, qztime* v, i32 mode, i16* week) {
  const i32 cm = mode_of(session);
  if (!qztime_is_greg_mode(cm)) qztime_glgl_adjust(v);
  const i32 n = qztime_day_of_year(session, v);
  const i32 w = qztime_day_of_week_by_comp_mode(cm, v);
  if (static_cast<u32>(mode) > 7) return EC_INVALID_PROCEDURE_PARAMETER;
  const i32 b = mode % 2;
  i32 u = (b + 7 + n - w) % 7;
  // The same day counted in the previous year.
  auto previous = [&]() {
    const i32 py = v->year - 1;
    const i32 plen = (v->year != QZTIME_YEAR_MIN && qztime_leap(cm, py)) ? 366 : 365;
    const i32 n2 = n + plen;
    return mysql_g(mode, n2, rem7(b - w + n2));
  };
  i32 k;
  if (mode == 0 || mode == 1 || mode == 4 || mode == 5) {
    k = mysql_g(mode, n, u);
  } else if (mode == 2 || mode == 7) {
    if (u == 0) u = 7;
    k = n >= u ? mysql_g(mode, n, u) : previous();
  } else {
    if (u == 0) u = 7;
    const i32 l = qztime_leap(cm, v->year) ? 366 : 365;
    const i32 r = (l + b - u) % 7;
    if (n >= l - 2 && n > l - r + b - 1 && r < b + 3) {
      k = 1;
    } else if (n >= u) {
      k = mysql_g(mode, n, u);
    } else {
      k = u > 4 ? 1 : previous();
    }
  }
  *week = static_cast<i16>(k);
  return 0;
}

u16 qztime_get_week_mysql(qzenv* session, qztime* v, i32 mode) {
  i16 week = 0;
  qztime_week_mysql_low(session, v, mode, &week);
  return static_cast<u16>(week);
}

i32 qztime_week_U(qzenv* session, qztime* v, i32 flag) { return qztime_get_week_mysql(session, v, flag ? 0 : 1); }

i32 qztime_week_v(qzenv* session, qztime* v, i32 flag) { return qztime_get_week_mysql(session, v, flag ? 2 : 3); }

i32 qztime_week_x(qzenv* session, qztime* v, i32 flag) {
  const i32 k = qztime_week_v(session, v, flag);
  const i32 n = qztime_day_of_year(session, v);
  if (n <= 7) return k >= 50 ? v->year - 1 : v->year;
  if (n >= 358) return k == 1 ? v->year + 1 : v->year;
  return v->year;
}

namespace {

i32 weekday_from(qzenv* session, i32 mode, qztime* v, i32 ref_day, bool low, i32* k) {
  qztime ref;
  const i32 rc = qztime_encode(session, &ref, 2000, 10, ref_day, 0, 0, 0, 0, QZ_TZ_NONE);
  if (rc != 0) return rc;
  const i32 diff = low ? qztime_diff_day_low(mode, v, &ref) : qztime_diff_day(session, v, &ref);
  *k = rem7(diff);
  return 0;
}

}  // namespace

i32 qztime_weekday_in(qzenv* session, qztime* v, u8 style, i32* weekday) {
  qztime_glgl_adjust_ignore(mode_of(session), v);
  i32 k = 0;
  const i32 rc = weekday_from(session, 0, v, style == 2 ? 2 : 1, false, &k);
  if (rc != 0) return rc;
  *weekday = style == 1 ? k + 1 : k;
  return 0;
}

i32 qztime_weekday_in_for_glgl_special_old(qzenv* session, qztime* v, i32* weekday) {
  qztime_glgl_adjust(v);
  return weekday_from(session, 0, v, 1, false, weekday);
}

i32 qztime_weekday_in_for_glgl_special(qzenv* session, i32 mode, qztime* v, i32* weekday) {
  qztime_glgl_adjust_ignore(mode, v);
  return weekday_from(session, mode, v, 1, true, weekday);
}

i32 qztime_parse_weeks_between(qzenv* session, qztime* a, qztime* b, i32* weeks) {
  const i32 d = qztime_diff_day_without_glgl_adjust(session, a, b);
  if (d == 0) {
    *weeks = 0;
    return 0;
  }
  i32 wa = 0, wb = 0;
  i32 rc = qztime_weekday_in(session, a, 0, &wa);
  if (rc == 0) rc = qztime_weekday_in(session, b, 0, &wb);
  if (rc != 0) return rc;
  *weeks = (wb + d - wa) / 7;
  return 0;
}

i32 qztime_glgl_need_adjust_for_w(const qztime* v) {
  return (v->year == 1582 && v->month == 10 && v->day >= 2 && v->day <= 30) ? 1 : 0;
}
