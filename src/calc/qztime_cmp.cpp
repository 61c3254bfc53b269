// Datetime comparison and hash folds.  Plain forms compare field by
// field; the zone forms compare as instants (brought to UTC only when the
// zones differ) and fold to their UTC day, minute, second and microsecond,
// so that values comparing equal fold alike.  A missing zone (1000) counts
// as 480 minutes.
//
// The folds feed host hash partitions: their exact values are a format.
#include "calc/calc_var.h"
#include "calc/qztime.h"

namespace {

inline i32 sign_of(i64 d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

inline i32 zone_or_default(i16 tz, i16 missing) { return tz == QZ_TZ_NONE ? missing : tz; }

// Minutes from UTC midnight (not wrapped).
inline i32 utc_minutes(const qztime* v, i32 tz) { return 60 * v->hour + v->minute - tz; }

inline i64 floor_div(i64 a, i64 b) {
  const i64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

i32 cmp_seconds_and_fraction(const qztime* a, const qztime* b) {
  if (a->second != b->second) return a->second < b->second ? -1 : 1;
  const u32 fa = qztime_frac_get(a), fb = qztime_frac_get(b);
  return fa == fb ? 0 : (fa < fb ? -1 : 1);
}

}  // namespace

i32 qztime_cmp(const qztime* a, const qztime* b) {
  if (a->year != b->year) return a->year < b->year ? -1 : 1;
  const u8* x = reinterpret_cast<const u8*>(a);
  const u8* y = reinterpret_cast<const u8*>(b);
  for (i32 i = 2; i <= 6; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  const u32 fa = qztime_frac_get(a), fb = qztime_frac_get(b);
  return fa == fb ? 0 : (fa < fb ? -1 : 1);
}

i32 qztime_date_cmp(const qztime* a, const qztime* b) {
  if (a->year != b->year) return a->year < b->year ? -1 : 1;
  if (a->month != b->month) return a->month < b->month ? -1 : 1;
  if (a->day != b->day) return a->day < b->day ? -1 : 1;
  return 0;
}

i32 qztime_time_cmp(const qztime* a, const qztime* b) {
  if (a->hour != b->hour) return a->hour < b->hour ? -1 : 1;
  if (a->minute != b->minute) return a->minute < b->minute ? -1 : 1;
  return cmp_seconds_and_fraction(a, b);
}

i32 qztime_compare(const qztime* a, const qztime* b, i32 field) {
  if (field < 2 || field > 7) return 0;
  const i64 fa[8] = {0, 0, a->month, a->day, a->hour, a->minute, a->second, qztime_frac_get(a)};
  const i64 fb[8] = {0, 0, b->month, b->day, b->hour, b->minute, b->second, qztime_frac_get(b)};
  for (i32 f = field; f <= 7; f++)
    if (fa[f] != fb[f]) return fb[f] > fa[f] ? 1 : -1;
  return 0;
}

i32 qztime_time_tz_cmp(const qztime* a, const qztime* b, i16 missing_tz) {
  if (a->tz == b->tz) return qztime_time_cmp(a, b);
  const i16 missing = missing_tz == QZ_TZ_NONE ? QZ_TZ_DEFAULT : missing_tz;
  const i32 ma = utc_minutes(a, zone_or_default(a->tz, missing));
  const i32 mb = utc_minutes(b, zone_or_default(b->tz, missing));
  if (ma != mb) return ma < mb ? -1 : 1;
  return cmp_seconds_and_fraction(a, b);
}

i32 qztime_datetime_tz_cmp(const qztime* a0, const qztime* b0, i32 mode) {
  qztime a = *a0, b = *b0;
  if (a.year < 0 && b.year < 0) {
    a.year = static_cast<i16>(-b0->year);
    b.year = static_cast<i16>(-a0->year);
  }
  if (mode == -1) mode = calc_var_get_compatible_mode(nullptr);
  if (a.tz == b.tz) return qztime_cmp(&a, &b);
  // The whole minute difference moves into the day count, so zones more
  // than a day apart still order as instants.
  const i64 da = qztime_calc_n_days_from_zero(mode, a.year, a.month, a.day);
  const i64 db = qztime_calc_n_days_from_zero(mode, b.year, b.month, b.day);
  const i64 ta = da * 1440 + utc_minutes(&a, zone_or_default(a.tz, QZ_TZ_DEFAULT));
  const i64 tb = db * 1440 + utc_minutes(&b, zone_or_default(b.tz, QZ_TZ_DEFAULT));
  if (ta != tb) return sign_of(ta - tb);
  return cmp_seconds_and_fraction(&a, &b);
}

namespace {

// UTC day (n + carry) and minute of the day r of a zoned datetime.
void utc_day_minute(const qztime* v, i32 mode, u32* day, u32* minute) {
  if (mode == -1) mode = calc_var_get_compatible_mode(nullptr);
  const i64 n = qztime_calc_n_days_from_zero(mode, v->year, v->month, v->day);
  const i64 t = utc_minutes(v, zone_or_default(v->tz, QZ_TZ_DEFAULT));
  const i64 carry = floor_div(t, 1440);
  *day = static_cast<u32>(n + carry);
  *minute = static_cast<u32>(t - 1440 * carry);
}

u32 time_utc_minute(const qztime* v) {
  i32 t = utc_minutes(v, zone_or_default(v->tz, QZ_TZ_DEFAULT));
  if (t < 0) t += 1440;
  return static_cast<u32>(t);
}

}  // namespace

u32 qztime_datetime_tz_get_hash_fold(const qztime* v, i32 mode) {
  u32 day, minute;
  utc_day_minute(v, mode, &day, &minute);
  return day + minute + v->second + qztime_frac_get(v) / 1000;
}

u32 qztime_datetime_tz_get_hash_fold_fnv1a(const qztime* v, i32 mode) {
  u32 day, minute;
  utc_day_minute(v, mode, &day, &minute);
  return (day - 1) + 3 * minute + 59u * v->second + qztime_frac_get(v) / 1000;
}

u32 qztime_time_tz_get_hash_fold(const qztime* v) {
  return time_utc_minute(v) + v->second + qztime_frac_get(v) / 1000;
}

u32 qztime_time_tz_get_hash_fold_fnv1a(const qztime* v) {
  return 3 * time_utc_minute(v) - 1 + 59u * v->second + qztime_frac_get(v) / 1000;
}
