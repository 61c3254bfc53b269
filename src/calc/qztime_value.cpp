// The datetime value and its calendar: checks, constructors, accessors,
// the leap rule and October 1582 switch by compatibility mode, day
// numbers (0000-01-01 is day 1) and weekdays.
//
// Invariant: every date computation here is a closed formula on i32 with
// table lookups; the inverse day-number conversion corrects one estimated
// year by at most a couple of steps.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "elog/halt.h"
#include "qz/errcodes.h"

const i32 global_day_by_month[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const i32 global_days_befor_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
QZ_DATA const i32 day_of_manth_array[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const i32 n_days_of_1582_10_15 = 578114;
const i32 n_days_of_JD = 1721056;

qztime_calc_cache global_qztime_calc;

namespace {

time_t default_time(time_t* t) { return time(t); }
struct tm* default_localtime(const time_t* t, struct tm* out) { return localtime_r(t, out); }

}  // namespace

qztime_clock_seam qztime_clock = {default_time, nullptr, default_localtime};

// ---- Checks -----------------------------------------------------------------

i32 qztime_date_check(i32 mode, i32 y, i32 m, i32 d) {
  if (static_cast<u32>(y + 4712) > 14711u) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  if (static_cast<u32>(m - 1) > 11u) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
  if (d < 1 || d > qztime_month_len(mode, y, m)) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  return 0;
}

i32 qztime_date_validate(qzenv* session, i32 year, i32 month, i32 day) {
  return qztime_date_check(calc_var_get_compatible_mode(session), year, month, day);
}

i32 qztime_tz_validate(i16 tz) {
  if (tz == QZ_TZ_NONE || (tz >= QZTIME_TZ_MIN && tz <= QZTIME_TZ_MAX)) return 0;
  return EC_TIME_ZONE_OUT_OF_RANGE;
}

i32 qztime_time_validate(i32 hour, i32 minute, i32 second, i32 nanosec) {
  if (static_cast<u32>(hour) > 23u) return EC_HOUR_MUST_BE_BETWEEN_0_23;
  if (static_cast<u32>(minute) > 59u) return EC_MINUTE_MUST_BE_BETWEEN_0_59;
  if (static_cast<u32>(second) > 59u) return EC_SECOND_MUST_BE_BETWEEN_0_59;
  if (static_cast<u32>(nanosec) > QZTIME_NS_MAX) return EC_MILLISECOND_MUST_BE_BETWEEN_0_59;
  return 0;
}

i32 qztime_datetime_validate(qzenv* session, qztime value) {
  const i32 rc = qztime_date_validate(session, value.year, value.month, value.day);
  if (rc != 0) return rc;
  return qztime_time_validate(value.hour, value.minute, value.second, static_cast<i32>(qztime_frac_get(&value)));
}

i32 qztime_is_leap_year(qzenv* session, i32 year) {
  return qztime_leap(calc_var_get_compatible_mode(session), year) ? 1 : 0;
}

i32 qztime_get_february_days_by_year(i32 mode, i32 year) { return qztime_leap(mode, year) ? 29 : 28; }

i32 qztime_month_end_day(qzenv* session, i32 year, i32 month) {
  return qztime_month_len(calc_var_get_compatible_mode(session), year, month);
}

i32 dfm_day_check_by_month(i32 mode, i32 year, i32 month, i32 day) {
  if (static_cast<u32>(month - 1) > 11u) return EC_DATETIME_PARAMETER_CHECK_FAILED;
  return day > qztime_month_len(mode, year, month) ? EC_DATETIME_PARAMETER_CHECK_FAILED : 0;
}

// ---- Construction -------------------------------------------------------------

i64 qz_local_time(void) {
  const time_t t = qztime_clock.time_now(nullptr);
  if (t < 0) qz_sys_halt("Invalid local time", -1);
  return static_cast<i64>(t);
}

bool qztime_local_today(i32 mode, i32* y, i32* m, i32* d) {
  const time_t t = static_cast<time_t>(qz_local_time());
  struct tm tm {};
  if (qztime_clock.localtime(&t, &tm) == nullptr) return false;
  *y = tm.tm_year + 1900;
  *m = tm.tm_mon + 1;
  *d = tm.tm_mday;
  return qztime_date_check(mode, *y, *m, *d) == 0 && qztime_time_validate(tm.tm_hour, tm.tm_min, tm.tm_sec, 0) == 0;
}

void qztime_encode_without_check(qztime* out, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second,
                                 i32 nanosec, i16 tz) {
  out->year = static_cast<i16>(year);
  out->month = static_cast<u8>(month);
  out->day = static_cast<u8>(day);
  out->hour = static_cast<u8>(hour);
  out->minute = static_cast<u8>(minute);
  out->second = static_cast<u8>(second);
  qztime_frac_set(out, static_cast<u32>(nanosec));
  out->tz = tz;
}

i32 qztime_encode_mode(i32 mode, qztime* out, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 ns, i16 tz) {
  i32 rc = qztime_date_check(mode, y, m, d);
  if (rc != 0) {
    if (y != 0 || m != 0 || d != 0) return rc;
    // The zero date means today; the clock's date is taken as it is.
    const time_t t = static_cast<time_t>(qz_local_time());
    struct tm tm {};
    if (qztime_clock.localtime(&t, &tm) == nullptr) return rc;
    y = tm.tm_year + 1900;
    m = tm.tm_mon + 1;
    d = tm.tm_mday;
  }
  rc = qztime_time_validate(h, mi, s, ns);
  if (rc == 0) rc = qztime_tz_validate(tz);
  if (rc != 0) return rc;
  qztime_encode_without_check(out, y, m, d, h, mi, s, ns, tz);
  return 0;
}

i32 qztime_encode(qzenv* session, qztime* out, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second,
                  i32 nanosec, i16 tz) {
  return qztime_encode_mode(calc_var_get_compatible_mode(session), out, year, month, day, hour, minute, second,
                            nanosec, tz);
}

// ---- Accessors -------------------------------------------------------------------

i32 qztime_get_year(const qztime* v) { return v->year; }
i32 qztime_get_month(const qztime* v) { return v->month; }
i32 qztime_get_day(const qztime* v) { return v->day; }
i32 qztime_get_hour(const qztime* v) { return v->hour; }
i32 qztime_get_min(const qztime* v) { return v->minute; }
i32 qztime_get_sec(const qztime* v) { return v->second; }
u32 qztime_get_msec(const qztime* v) { return qztime_frac_get(v); }
i16 qztime_get_tz(const qztime* v) { return v->tz; }
i32 qztime_get_zone_hour(const qztime* v) { return v->tz / 60; }
i32 qztime_get_zone_min(const qztime* v) { return v->tz - 60 * (v->tz / 60); }

void qztime_decode(const qztime* v, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second,
                   i32* nanosec, i16* tz) {
  qztime_decode_date(v, year, month, day);
  qztime_decode_time(v, hour, minute, second, nanosec);
  *tz = v->tz;
}

void qztime_decode_date(const qztime* v, i32* year, i32* month, i32* day) {
  *year = v->year;
  *month = v->month;
  *day = v->day;
}

void qztime_decode_time(const qztime* v, i32* hour, i32* minute, i32* second, i32* nanosec) {
  *hour = v->hour;
  *minute = v->minute;
  *second = v->second;
  *nanosec = static_cast<i32>(qztime_frac_get(v));
}

i32 qztime_set_year(qztime* v, i32 year) {
  if (static_cast<u32>(year + 4712) > 14711u) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  v->year = static_cast<i16>(year);
  return 0;
}

i32 qztime_set_month(qztime* v, i32 month) {
  if (static_cast<u32>(month - 1) > 11u) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
  v->month = static_cast<u8>(month);
  return 0;
}

i32 qztime_set_day(qzenv* session, qztime* v, i32 day) {
  if (qztime_date_check(calc_var_get_compatible_mode(session), v->year, v->month, day) != 0)
    return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  v->day = static_cast<u8>(day);
  return 0;
}

i32 qztime_set_hour(qztime* v, i32 hour) {
  if (static_cast<u32>(hour) > 23u) return EC_HOUR_MUST_BE_BETWEEN_0_23;
  v->hour = static_cast<u8>(hour);
  return 0;
}

i32 qztime_set_min(qztime* v, i32 minute) {
  if (static_cast<u32>(minute) > 59u) return EC_MINUTE_MUST_BE_BETWEEN_0_59;
  v->minute = static_cast<u8>(minute);
  return 0;
}

i32 qztime_set_sec(qztime* v, i32 second) {
  if (static_cast<u32>(second) > 59u) return EC_SECOND_MUST_BE_BETWEEN_0_59;
  v->second = static_cast<u8>(second);
  return 0;
}

i32 qztime_set_msec(qztime* v, i32 nanosec) {
  if (static_cast<u32>(nanosec) > QZTIME_NS_MAX) return EC_MILLISECOND_MUST_BE_BETWEEN_0_59;
  qztime_frac_set(v, static_cast<u32>(nanosec));
  return 0;
}

void qztime_set_tz(qztime* v, i16 tz) { v->tz = tz; }
void qztime_set_day_fast(qztime* v, i32 day) { v->day = static_cast<u8>(day); }

// ---- October 1582 -------------------------------------------------------------------

i32 qztime_cmp_with_glgl(i32 year, i32 month, i32 day) {
  if (year != 1582) return year > 1582 ? 1 : -1;
  if (month < 10) return -1;
  if (month > 10) return 1;
  if (day <= 4) return -1;
  return day <= 14 ? 0 : 1;
}

i32 qztime_glgl_adjust_day(i32 mode, i32 year, i32 month, i32* day) {
  if (qztime_is_greg_mode(mode) || qztime_cmp_with_glgl(year, month, *day) != 0) return 0;
  *day = 15;
  return 1;
}

i32 qztime_glgl_adjust_ignore(i32 mode, qztime* v) {
  i32 d = v->day;
  const i32 moved = qztime_glgl_adjust_day(mode, v->year, v->month, &d);
  v->day = static_cast<u8>(d);
  return moved;
}

i32 qztime_glgl_adjust(qztime* v) { return qztime_glgl_adjust_ignore(0, v); }

// ---- Day numbers ---------------------------------------------------------------------

i32 qztime_calc_leap_days(i32 mode, i32 y) {
  if (y < 0) return ((y + 3) >> 2) + (y == QZTIME_YEAR_MIN ? 1 : 0);
  if (y == 0) return mode == 4 ? 0 : 1;
  if (qztime_is_greg_mode(mode)) return y / 4 + y / 400 - y / 100 + (mode == 4 ? 0 : 1);
  if (y <= 1599) return y / 4 + 1;
  const i32 k = y - 1600;
  return k / 400 + k / 4 - k / 100 + 401;
}

// Closed forms of the two calendars on March-based years, used where a
// mode's day numbers follow one calendar without exception: the switch
// modes count Julian days from -4711 through 1582 and Gregorian days from
// 1583 (ten more than the Gregorian modes, plus two for the year-0 and
// -4712 rules); the Gregorian modes count Gregorian days from year 1.
namespace {

constexpr i32 SWITCH_GREG_FROM = 578192;    // day number of 1583-01-01, switch modes
constexpr i32 SWITCH_JULIAN_FROM = -1720691;  // day number of -4711-01-01, switch modes
constexpr i64 JULIAN_EPOCH = 61;            // day number of 0000-03-01 (Julian)

// Day number of 0000-03-01 on the Gregorian scale of the mode (1970-01-01
// is 719468 days later).
inline i64 greg_epoch(i32 mode) {
  return (!qztime_is_greg_mode(mode) ? 719541 : (mode == 4 ? 719528 : 719529)) - 719468;
}

// The conversions use multiply-and-shift forms of the March-based
// calendar arithmetic (Neri and Schneider's Euclidean affine functions);
// the exhaustive inverse test checks them against the leap-day counts.

// Days from 0000-03-01 to the first of March-based month m (3..14).
constexpr u32 march_month_start(u32 m) { return (979 * m - 2919) / 32; }

// The month steps of both directions come from two small tables, built
// at compile time from the forms above: one load each instead of a
// multiply-and-shift chain (the day-number loops are bound by the number
// of instructions, not by latency).
//   MONTH_ROWS[m], civil month 1..12: days from March 1 of the March-based
//     year to the month's first day, less one, and whether the month
//     belongs to the March-based year before (January and February).
//   DAY_OF_YEAR[n], day 0..365 of a March-based year: civil month and day.
struct month_row {
  u32 start;  // modulo 2^32: March gives 0 - 1
  u32 prev;
};
struct md_row {
  u8 month;
  u8 day;
};

constexpr month_row month_row_of(u32 m) {
  const u32 j = m <= 2;
  return {march_month_start(j ? m + 12 : m) - 1, j};
}
constexpr month_row MONTH_ROWS[13] = {
    {0, 0},           month_row_of(1),  month_row_of(2),  month_row_of(3), month_row_of(4),
    month_row_of(5),  month_row_of(6),  month_row_of(7),  month_row_of(8), month_row_of(9),
    month_row_of(10), month_row_of(11), month_row_of(12),
};

struct md_table {
  md_row v[366];
};
constexpr md_table make_md_table() {
  md_table t{};
  for (u32 n = 0; n < 366; n++) {
    const u32 n3 = 2141 * n + 197913, m = n3 >> 16;
    t.v[n].day = static_cast<u8>((n3 & 0xFFFF) / 2141 + 1);
    t.v[n].month = static_cast<u8>(n >= 306 ? m - 12 : m);
  }
  return t;
}
constexpr md_table DAY_OF_YEAR = make_md_table();

// Days since 0000-03-01 of a proleptic Gregorian date of year 1 or later
// (m is 1..12).
inline u32 greg_days(u32 y, u32 m, u32 d) {
  const month_row r = MONTH_ROWS[m];
  const u32 yy = y - r.prev, c = yy / 100;
  return 1461 * yy / 4 - c + c / 4 + r.start + d;
}

// Month and day of the day `n_y` (0..365) of a March-based year, and the
// carry into the civil year.
inline void march_date(u32 n_y, u32 y, i32* year, i32* month, i32* day) {
  const md_row r = DAY_OF_YEAR.v[n_y];
  *year = static_cast<i32>(y + (n_y >= 306));
  *month = r.month;
  *day = r.day;
}

inline void greg_date(u32 z, i32* year, i32* month, i32* day) {
  const u32 n1 = 4 * z + 3, c = n1 / 146097, n2 = (n1 % 146097) | 3;
  const u64 p2 = u64{2939745} * n2;
  const u32 zy = static_cast<u32>(p2 >> 32), n_y = static_cast<u32>(p2) / 2939745 / 4;
  march_date(n_y, 100 * c + zy, year, month, day);
}

// Julian dates counted from 0000-03-01 shifted by whole 4-year cycles so
// that every year from -4711 on counts up from 0.
constexpr u32 JULIAN_CYCLES = 1200;
constexpr i64 JULIAN_SHIFT = static_cast<i64>(JULIAN_CYCLES) * 1461;

inline u32 julian_days(i32 y, u32 m, u32 d) {
  const month_row r = MONTH_ROWS[m];
  const u32 yy = static_cast<u32>(y + 4 * static_cast<i32>(JULIAN_CYCLES)) - r.prev;
  return 1461 * yy / 4 + r.start + d;
}

inline void julian_date(u32 z, i32* year, i32* month, i32* day) {
  const u32 n1 = 4 * z + 3;
  march_date((n1 % 1461) / 4, n1 / 1461, year, month, day);
  *year -= 4 * static_cast<i32>(JULIAN_CYCLES);
}

// The definition by leap-day counts, for the years no closed form covers.
__attribute__((noinline)) i32 n_days_by_count(i32 mode, i32 y, i32 m, i32 d) {
  i64 n = 365 * static_cast<i64>(y) + global_days_befor_month[m - 1] + d;
  if (m >= 3) {
    if (y >= 0)
      n += qztime_calc_leap_days(mode, y);
    else if (y <= -2)
      n += qztime_calc_leap_days(mode, y + 1);
  } else {
    if (y >= 1)
      n += qztime_calc_leap_days(mode, y - 1);
    else if (y < 0)
      n += qztime_calc_leap_days(mode, y);
  }
  return static_cast<i32>(n);
}

}  // namespace

i32 qztime_calc_n_days_from_zero(i32 mode, i32 y, i32 m, i32 d) {
  if (static_cast<u32>(m - 1) > 11 || static_cast<u32>(d - 1) > 30) return 0;
  const u32 um = static_cast<u32>(m), ud = static_cast<u32>(d);
  // Mode 0, the default, is a switch mode: one test instead of three.
  if (mode == 0 && y >= 1583) return static_cast<i32>(greg_days(static_cast<u32>(y), um, ud) + greg_epoch(0));
  if (qztime_is_greg_mode(mode)) {
    if (y >= 1) return static_cast<i32>(greg_days(static_cast<u32>(y), um, ud) + greg_epoch(mode));
  } else if (y >= 1583) {
    return static_cast<i32>(greg_days(static_cast<u32>(y), um, ud) + greg_epoch(mode));
  } else if (y >= -4711) {
    return static_cast<i32>(julian_days(y, um, ud) + JULIAN_EPOCH - JULIAN_SHIFT);
  }
  return n_days_by_count(mode, y, m, d);
}

namespace {

inline i32 year_len(i32 mode, i32 y) { return qztime_leap(mode, y) ? 366 : 365; }

// Places a one-based day of year y (0 = December 31 of y - 1).
void place_day_of_year(i32 mode, i32 y, i32 r, i32* year, i32* month, i32* day) {
  if (r == 0) {
    *year = y - 1;
    *month = 12;
    *day = 31;
    return;
  }
  *year = y;
  if (r > 59 && qztime_leap(mode, y)) {
    if (r == 60) {
      *month = 2;
      *day = 29;
      return;
    }
    r -= 1;
  }
  // r / 32 + 1 is the month or the one before it (months have 28..31 days).
  i32 m = (r >> 5) + 1;
  if (m < 12 && r > global_days_befor_month[m]) m++;
  *month = m;
  *day = r - global_days_befor_month[m - 1];
}

}  // namespace

namespace {

// Years up to 0 (and -4712): estimate the year, then correct it by whole
// years.  Kept out of line so that the closed forms stay light.
__attribute__((noinline)) void date_by_count(i32 mode, i32 n, i32* year, i32* month, i32* day) {
  i32 y = (100 * n) / 36525;
  i32 r = n;
  if (y > 0)
    r = n - 365 * y - qztime_calc_leap_days(mode, y - 1);
  else if (y < 0)
    r = n - 365 * y - qztime_calc_leap_days(mode, y);
  if (r >= 0) {
    while (r > year_len(mode, y)) r -= year_len(mode, y++);
  } else {
    while (r < 0) r += year_len(mode, --y);
  }
  place_day_of_year(mode, y, r, year, month, day);
}

}  // namespace

i32 qztime_get_date_by_ndays_from_zero_by_comp_mode(i32 mode, i32 n, i32* year, i32* month, i32* day) {
  // Mode 0, the default, from 1583 on: the Gregorian form after one test
  // of the mode.
  if (mode == 0 && n >= SWITCH_GREG_FROM && n <= QZTIME_NDAYS_MAX) {
    greg_date(static_cast<u32>(n - greg_epoch(0)), year, month, day);
    return 0;
  }
  if (n < QZTIME_NDAYS_MIN || n > QZTIME_NDAYS_MAX) {
    *year = *month = *day = 99;
    return EC_DATETIME_OVERFLOW;
  }
  const bool greg = qztime_is_greg_mode(mode);
  if ((greg && n >= greg_epoch(mode) + 306) || (!greg && n >= SWITCH_GREG_FROM))
    greg_date(static_cast<u32>(n - greg_epoch(mode)), year, month, day);
  else if (!greg && n >= SWITCH_JULIAN_FROM)
    julian_date(static_cast<u32>(n - JULIAN_EPOCH + JULIAN_SHIFT), year, month, day);
  else
    date_by_count(mode, n, year, month, day);
  return 0;
}

i32 qztime_get_date_by_ndays_from_zero(qzenv* session, i32 n, i32* year, i32* month, i32* day) {
  return qztime_get_date_by_ndays_from_zero_by_comp_mode(calc_var_get_compatible_mode(session), n, year, month,
                                                         day);
}

// ---- Weekdays ---------------------------------------------------------------------------

namespace {

inline i32 rem(i32 a, i32 b) { return a % b; }

i32 days_before(i32 m) {
  if (m <= 1) return 0;
  if (m > 12) return 365;
  return global_days_befor_month[m - 1];
}

}  // namespace

i32 qztime_day_of_week_by_comp_mode(i32 mode, const qztime* v) {
  const i32 y = v->year, m = v->month;
  i32 d = v->day;
  qztime_glgl_adjust_day(mode, y, m, &d);
  i32 doy = days_before(m) + d;
  if (m > 2 && y != QZTIME_YEAR_MIN && qztime_leap(mode, y)) doy += 1;
  i32 w;
  if (y >= 1 && qztime_is_greg_mode(mode)) {
    const i32 g = y - 1;
    w = rem(doy + g + g / 4 - g / 100 + g / 400, 7);
  } else if (y >= 1) {
    const i32 g = y - 1;
    i32 x;
    if (qztime_cmp_with_glgl(y, m, d) < 0) {
      x = doy + g + g / 4;
    } else if (g <= 1600) {
      x = doy + g + g / 4 - 10;
    } else {
      const i32 k = y - 1601;
      x = doy + g + k / 4 - k / 100 + k / 400 + 390;
    }
    w = rem(rem(x, 7) + 5, 7);
  } else {
    i32 x = doy + y + y / 4 + 1;
    if (y == QZTIME_YEAR_MIN) x += 1;
    w = rem(rem(x, 7) + 2, 7);
  }
  return w < 0 ? w + 7 : w;
}

i32 qztime_day_of_week(qzenv* session, const qztime* v) {
  return qztime_day_of_week_by_comp_mode(calc_var_get_compatible_mode(session), v);
}

void qztime_calc_begin_end_weekday_lastyear(qzenv* session, const qztime* v, i32* first_wday, i32* last_wday,
                                            i32* this_leap, i32* last_leap) {
  const i32 y = v->year, m = v->month, d = v->day;
  if (y == 1 && m == 1 && (d == 1 || d == 2)) {
    *first_wday = 3;
    *last_wday = 4;
    *this_leap = 0;
    return;
  }
  const i32 p = (y == 1 && m == 1) ? 0 : y - 1;
  *this_leap = qztime_is_leap_year(session, y);
  *last_leap = qztime_is_leap_year(session, p);
  qztime scratch = *v;
  qztime_set_year(&scratch, p);
  qztime_set_month(&scratch, 1);
  qztime_set_day(session, &scratch, 1);
  *first_wday = qztime_day_of_week(session, &scratch);
  *last_wday = (*first_wday + *last_leap) % 7;
}

// ---- The empty value -------------------------------------------------------------------

qztime qztime_empty_value() {
  if (global_qztime_calc.built) return global_qztime_calc.empty;
  qztime v;
  qztime_encode_without_check(&v, 1900, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE);
  return v;
}
