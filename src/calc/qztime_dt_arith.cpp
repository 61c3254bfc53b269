// Datetime arithmetic: numbers of days with a day fraction, year-month and
// day-time intervals, day differences across the October 1582 gap, the
// move to UTC and dates built from integers.  Every result is built with
// qztime_encode, so a failure leaves the output untouched.
#include <cmath>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/errcodes.h"

namespace {

// Moves datetimes by days, months or interval fields, converts them to UTC, builds them from
// integers, and takes day differences. Additions and subtractions share helpers that take a sign.
// Day and clock amounts go through add_clock_and_days, which normalizes the clock, carries the
// surplus into the date and encodes the result. Month amounts go through moved_month, after which
// the callers settle the day of the month in two different ways. The differences subtract day
// numbers and then correct for the October 1582 gap.
inline i32 mode_of(qzenv* session) { return calc_var_get_compatible_mode(session); }

// Must hold before a double is cast to an integer day count, since casting a NaN or an
// out-of-range double is undefined.
inline bool days_in_range(double x) {
  return !std::isnan(x) && x <= static_cast<double>(QZTIME_DAYS_ADD_MAX) &&
         x >= -static_cast<double>(QZTIME_DAYS_ADD_MAX);
}

// Adds `sign` times the clock fields h, mi, s, ns and `days` to v.
i32 add_clock_and_days(i32 mode, const qztime* v, qztime* out, i64 h, i64 mi, i64 s, i64 ns, i64 days, i32 sign) {
  i32 y, m, d, vh, vmi, vs, vns;
  i16 tz;
  qztime_decode(v, &y, &m, &d, &vh, &vmi, &vs, &vns, &tz);
  // The sums may be negative or too large at this point. 01:00 minus 2 hours has fh = -1;
  // normalizing makes it 23 with a carry of -1 day, which joins the days below.
  i64 fh = vh + sign * h, fmi = vmi + sign * mi, fs = vs + sign * s, fns = vns + sign * ns;
  const i64 carry = qztime_format_time64(&fh, &fmi, &fs, &fns);
  const i32 rc = qztime_date_add_mode(mode, &y, &m, &d, carry + sign * days);
  if (rc != 0) return rc;
  return qztime_encode_mode(mode, out, y, m, d, static_cast<i32>(fh), static_cast<i32>(fmi), static_cast<i32>(fs),
                            static_cast<i32>(fns), tz);
}

// Splits a day count into whole days and the clock parts of its fraction.
void split_days(double x, i64* k, i64* h, i64* mi, i64* s, i64* ns) {
  *k = static_cast<i32>(x);
  // The cast truncates toward zero, so the fraction and its parts keep the sign of x: -1.75 splits
  // into -1 day and -18 hours.
  const double f = x - static_cast<double>(*k);
  *h = static_cast<i64>(std::trunc(f * 24));
  const double f1 = f * 24 - static_cast<double>(*h);
  *mi = static_cast<i64>(std::trunc(f1 * 60));
  const double f2 = f1 * 60 - static_cast<double>(*mi);
  *s = static_cast<i64>(std::trunc(f2 * 60));
  // Rounding the last part can yield a full 1000000000 ns; it is left so because the clock
  // normalization in add_clock_and_days carries it.
  const double f3 = f2 * 60 - static_cast<double>(*s);
  *ns = static_cast<i64>(std::trunc(f3 * 1000000000.0 + 0.5));
}

i32 add_number(qzenv* session, const qztime* v, qztime* out, double x, i32 sign) {
  if (!days_in_range(x)) return EC_DATETIME_OVERFLOW;
  i64 k, h, mi, s, ns;
  split_days(x, &k, &h, &mi, &s, &ns);
  return add_clock_and_days(mode_of(session), v, out, h, mi, s, ns, k, sign);
}

// Year and month of v moved by `sign` times the interval, as calendar
// months 1..12; false when the year leaves i32.
bool moved_month(const qztime* v, const interval_ym* iv, i32 sign, i32* y, i32* m) {
  // Counts months from year 0 with a zero-based month. 2020-01 minus one month is 24239, which is
  // year 2019 and 24239 - 24228 + 1 = month 12.
  const i64 total = (static_cast<i64>(v->year) + sign * static_cast<i64>(iv->year)) * 12 + v->month +
                    sign * static_cast<i64>(iv->month) - 1;
  // Floor division, needed below zero: total = -1 must give year -1, month 12, whereas plain
  // division would give year 0 and month 0.
  const i64 year = total >= 0 ? total / 12 : -((-total + 11) / 12);
  if (year < INT32_MIN || year > INT32_MAX) return false;
  *y = static_cast<i32>(year);
  *m = static_cast<i32>(total - year * 12) + 1;
  return true;
}

i32 add_ym(qzenv* session, const qztime* v, const interval_ym* iv, qztime* out, i32 sign) {
  const i32 mode = mode_of(session);
  i32 y, m;
  if (!moved_month(v, iv, sign, &y, &m)) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  i32 d = v->day;
  const i32 end = qztime_month_len(mode, y, m);
  // Clips to the end of the target month: Jan 31 plus one month is Feb 29 in a leap year. A day
  // that fits is kept, even if it was the last of its month.
  if (d > end) d = end;
  return qztime_encode_mode(mode, out, y, m, d, v->hour, v->minute, v->second,
                            static_cast<i32>(qztime_frac_get(v)), v->tz);
}

i32 add_dt(qzenv* session, const qztime* v, const interval_dt* iv, qztime* out, i16 dtype, i32 sign) {
  // Interval fractions are microseconds, so they are scaled to nanoseconds, in 64 bits to avoid
  // overflow.
  const i32 rc = add_clock_and_days(mode_of(session), v, out, iv->hour, iv->minute, iv->second,
                                    static_cast<i64>(iv->fraction) * 1000, iv->day, sign);
  // The carry can change the date, so a time-of-day result is reset for its type, and just after a
  // success because out is not built otherwise.
  if (rc == 0 && (dtype == QZ_DT_TIME || dtype == QZ_DT_TIME_TZ)) qztime_reset(session, out, dtype);
  return rc;
}

}  // namespace

// Drops the day fraction, so 1.9 adds 1 day and -1.9 takes off 1; the clock is unchanged.
i32 qztime_date_add_number(qzenv* session, const qztime* v, qztime* out, double days) {
  if (!days_in_range(days)) return EC_DATETIME_OVERFLOW;
  return add_clock_and_days(mode_of(session), v, out, 0, 0, 0, 0, static_cast<i64>(days), 1);
}

i32 datetime_add_number(qzenv* session, const qztime* v, qztime* out, double days) {
  return add_number(session, v, out, days, 1);
}

i32 datetime_sub_number(qzenv* session, const qztime* v, qztime* out, double days) {
  return add_number(session, v, out, days, -1);
}

i32 datetime_add_interval_ym(qzenv* session, const qztime* v, const interval_ym* iv, qztime* out) {
  return add_ym(session, v, iv, out, 1);
}

i32 datetime_sub_interval_ym(qzenv* session, const qztime* v, const interval_ym* iv, qztime* out) {
  return add_ym(session, v, iv, out, -1);
}

// Unlike add_ym, this maps the last day of a month to the last day of the target month.
i32 qztime_date_add_iv_ym(qzenv* session, const qztime* v, const interval_ym* iv, qztime* out) {
  const i32 mode = mode_of(session);
  i32 y, m;
  if (!moved_month(v, iv, 1, &y, &m)) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  const i32 old_m = v->month, d0 = v->day;
  const i32 l_new = global_day_by_month[m];
  const i32 l_old = (old_m >= 0 && old_m <= 12) ? global_day_by_month[old_m] : 0;
  const bool old_leap_feb = old_m == 2 && qztime_leap(mode, v->year);
  i32 d = d0;
  // 2021-02-28 plus one month becomes Mar 31, because 28 is that February's last day. 2020-02-28
  // stays 28, since the leap year makes it the last day but one, while 2020-02-29 exceeds the
  // table length and becomes Mar 31.
  if (!(d0 <= l_new && d0 <= l_old && (d0 != l_old || old_leap_feb)))
    d = l_new + ((m == 2 && qztime_leap(mode, y)) ? 1 : 0);
  return qztime_encode_mode(mode, out, y, m, d, v->hour, v->minute, v->second,
                            static_cast<i32>(qztime_frac_get(v)), v->tz);
}

i32 qztime_add_interval_dt(qzenv* session, const qztime* v, const interval_dt* iv, qztime* out, i16 dtype) {
  return add_dt(session, v, iv, out, dtype, 1);
}

i32 qztime_sub_interval_dt(qzenv* session, const qztime* v, const interval_dt* iv, qztime* out, i16 dtype) {
  return add_dt(session, v, iv, out, dtype, -1);
}

i32 datetime_add_interval_dt(qzenv* session, const qztime* v, const interval_dt* iv, qztime* out) {
  return add_dt(session, v, iv, out, QZ_DT_DATETIME, 1);
}

i32 datetime_sub_interval_dt(qzenv* session, const qztime* v, const interval_dt* iv, qztime* out) {
  return add_dt(session, v, iv, out, QZ_DT_DATETIME, -1);
}

// A value without a zone is read in QZ_TZ_DEFAULT, not in the zone qztime_get_timezone returns.
// The move is made on a copy, so v is unchanged on failure.
i32 qztime_to_utc(qzenv* session, qztime* v) {
  const i32 z = v->tz == QZ_TZ_NONE ? QZ_TZ_DEFAULT : v->tz;
  qztime w = *v;
  w.tz = 0;
  const i32 rc = qztime_add_by_fmt(session, &w, 5, -z, &w);
  if (rc == 0) *v = w;
  return rc;
}

// n counts days from 1900-01-01, so 0 is that date and 1 is January 2. Mode 3 is refused before
// the range is looked at.
i32 date_from_long(qzenv* session, i64 n, qztime* out) {
  const i32 mode = mode_of(session);
  if (mode == 3) return EC_TYPE_CAST_IS_FORBIDDEN;
  if (n < INT32_MIN || n > INT32_MAX) return EC_DATA_OVERFLOW;
  i32 y = 1900, m = 1, d = 1;
  const i32 rc = qztime_date_add_mode(mode, &y, &m, &d, n);
  if (rc != 0) return rc;
  return qztime_encode_mode(mode, out, y, m, d, 0, 0, 0, 0, QZ_TZ_NONE);
}

i32 datetime_from_long(qzenv* session, i64 n, qztime* out) {
  if (n < INT32_MIN || n > INT32_MAX) return EC_DATA_OVERFLOW;
  *out = qztime_empty_value();
  // The unit codes 3 and 6 are those qztime_datediff_low counts as days and seconds. out already
  // holds the empty value here, so a failed add does not preserve its former contents.
  return qztime_add_by_fmt(session, out, mode_of(session) == 3 ? 3 : 6, n, out);
}

i32 time_from_long(qzenv* session, i64 n, qztime* out) {
  if (mode_of(session) == 3) return EC_TYPE_CAST_IS_FORBIDDEN;
  return datetime_from_long(session, n, out);
}

// ---- Differences ---------------------------------------------------------------------------

i32 qztime_datediff_adjust(const qztime* a, const qztime* b, i32 field, i64* diff) {
  // The correction moves the count toward zero by at most one; a count of 0 stays 0.
  const i32 c = qztime_compare(a, b, field);
  if (*diff > 0 && c < 0) *diff -= 1;
  else if (*diff < 0 && c > 0) *diff += 1;
  return 0;
}

namespace {

// Day difference with the switch modes' correction for the ten days of
// October 1582 that day numbers count but the calendar skips.
i32 gap_corrected(i32 mode, const qztime* a, const qztime* b) {
  const i32 d = qztime_calc_n_days_from_zero(mode, a->year, a->month, a->day) -
                qztime_calc_n_days_from_zero(mode, b->year, b->month, b->day);
  if (qztime_is_greg_mode(mode)) return d;
  const i32 ga = qztime_cmp_with_glgl(a->year, a->month, a->day);
  const i32 gb = qztime_cmp_with_glgl(b->year, b->month, b->day);
  const i32 order = qztime_date_cmp(a, b);
  // Oct 4 minus Oct 15, 1582 is -11 in day numbers and becomes -1. A date inside the gap matches
  // neither test, which is why qztime_diff_day_low moves such dates first.
  if (order <= 0 && ga == -1 && gb == 1) return d + 10;
  if (order > 0 && ga == 1 && gb == -1) return d - 10;
  return d;
}

}  // namespace

// Keeps both inputs const by skipping the gap-day move; a date inside the gap gets no ten-day
// correction.
i32 qztime_diff_day_without_glgl_adjust(qzenv* session, const qztime* a, const qztime* b) {
  return gap_corrected(mode_of(session), a, b);
}

i32 qztime_diff_day_low(i32 mode, qztime* a, qztime* b) {
  qztime_glgl_adjust_ignore(mode, a);
  qztime_glgl_adjust_ignore(mode, b);
  return gap_corrected(mode, a, b);
}

i32 qztime_diff_day(qzenv* session, qztime* a, qztime* b) { return qztime_diff_day_low(mode_of(session), a, b); }
