// Date differences and datetime subtraction: whole and fractional day
// differences, rounded unit counts, date-part boundary counts (DATEDIFF),
// and subtraction into year-month and day-time intervals.
//
// Every day difference first moves gap days (1582-10-05..14) of both
// inputs to the 15th in place in the switch modes, so the inputs are not
// const.
#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/errcodes.h"
#include "qz/xdec.h"

namespace {

// Measures the distance between two datetimes as fractional days, as rounded or crossed units, or
// as interval fields. The day part comes from qztime_diff_day or qztime_diff_day_low; the clock
// fields are subtracted one by one and folded in, so a negative clock difference offsets the day
// count. qztime_datediff(x, y) counts y - x, which is why the subtraction routines, whose result
// is a - b, pass it (b, a). They choose a unit from the subtype byte of the type and split the
// rounded count into fields. The zoned variants shift copies to UTC first and then use the same
// split.
inline i32 mode_of(qzenv* session) { return calc_var_get_compatible_mode(session); }

inline i64 secs_of_day(const qztime* v) { return v->hour * 3600LL + v->minute * 60LL + v->second; }

// Field differences b - a.
struct field_diff {
  // Raw per-field differences, not normalized: 10:50 to 11:10 gives h = 1 and mi = -40, which
  // balance out once they are combined into one unit.
  i64 y, mo, d, h, mi, s, ns;
};

field_diff diff_fields(const qztime* a, const qztime* b) {
  return {static_cast<i64>(b->year) - a->year,
          static_cast<i64>(b->month) - a->month,
          static_cast<i64>(b->day) - a->day,
          static_cast<i64>(b->hour) - a->hour,
          static_cast<i64>(b->minute) - a->minute,
          static_cast<i64>(b->second) - a->second,
          static_cast<i64>(qztime_frac_get(b)) - static_cast<i64>(qztime_frac_get(a))};
}

// As an i64 this is 4294967295, a positive number and not -1. qztime_datediff_low has no separate
// error channel, so it returns this value for a unit it does not know.
constexpr i64 UNKNOWN_UNIT = 0xFFFFFFFFLL;

}  // namespace

// Returns a - b. The clock difference may be negative and then reduces the whole days: Jan 2 06:00
// minus Jan 1 18:00 is 1 + (21600 - 64800) / 86400 = 0.5. The last term divides nanoseconds by the
// 8.64e13 in a day.
double qztime_diff_day_double_low(i32 mode, qztime* a, qztime* b) {
  const i32 days = qztime_diff_day_low(mode, a, b);
  return days + static_cast<double>(secs_of_day(a) - secs_of_day(b)) / 86400.0 +
         static_cast<double>(static_cast<i64>(qztime_frac_get(a)) - static_cast<i64>(qztime_frac_get(b))) / 8.64e13;
}

double qztime_diff_day_double(qzenv* session, qztime* a, qztime* b) {
  return qztime_diff_day_double_low(mode_of(session), a, b);
}

// Decimal counterpart of qztime_diff_day_double_low. The sum is built in a local and copied at the
// end, so an arithmetic error leaves out unwritten, although a and b may already have had a gap
// day moved.
i32 qztime_diff_day_dec(i32 mode, qztime* a, qztime* b, xdec* out) {
  const i32 days = qztime_diff_day_low(mode, a, b);
  xdec sum, part, div;
  i32 rc = xdec_from_int64(&sum, days, 255);
  if (rc != 0) return rc;
  if ((rc = xdec_from_int64(&part, secs_of_day(a) - secs_of_day(b), 255)) != 0) return rc;
  if ((rc = xdec_from_int64(&div, 86400, 255)) != 0) return rc;
  if ((rc = xdec_div(&part, &div, &part)) != 0) return rc;
  if ((rc = xdec_add(&sum, &part, &sum)) != 0) return rc;
  const i64 dns = static_cast<i64>(qztime_frac_get(a)) - static_cast<i64>(qztime_frac_get(b));
  if ((rc = xdec_from_int64(&part, dns, 255)) != 0) return rc;
  if ((rc = xdec_from_int64(&div, 86400LL * 1000000000LL, 255)) != 0) return rc;
  if ((rc = xdec_div(&part, &div, &part)) != 0) return rc;
  if ((rc = xdec_add(&sum, &part, &sum)) != 0) return rc;
  xdec_copy(out, &sum);
  return 0;
}

// Counts b - a. Units 1 to 6 and 10 round on the next finer field alone, by its own sign, and
// ignore anything finer still: 11:59 does not round a day up, 12:00 does.
i64 qztime_datediff_low(qzenv* session, i32 unit, qztime* a, qztime* b, i32 round_frac) {
  // Must run before diff_fields: it can move a day in a or b, and unit 2 rounds on the day
  // difference.
  const i64 days = qztime_diff_day(session, b, a);
  const field_diff f = diff_fields(a, b);
  const i64 secs = ((days * 24 + f.h) * 60 + f.mi) * 60 + f.s;
  i64 n;
  switch (unit) {
    case 1:
      // December 2019 to January 2020 has y = 1 and mo = -11, so the result is 1 - 1 = 0 years.
      n = f.y + (f.mo > 5 ? 1 : f.mo <= -6 ? -1 : 0);
      break;
    case 2:
      // Jan 31 to Mar 1 has mo = 2 and d = -30, which gives 2 - 1 = 1 month.
      n = f.y * 12 + f.mo + (f.d > 14 ? 1 : f.d <= -15 ? -1 : 0);
      break;
    case 3:
    case 10:
      n = days + (f.h > 11 ? 1 : f.h <= -12 ? -1 : 0);
      // The days are already rounded by the hour here; the division then truncates toward zero, so
      // 13 days are 1 week and -13 days are -1.
      if (unit == 10) n /= 7;
      break;
    case 4:
      n = days * 24 + f.h + (f.mi > 29 ? 1 : f.mi <= -30 ? -1 : 0);
      break;
    case 5:
      n = (days * 24 + f.h) * 60 + f.mi + (f.s > 29 ? 1 : f.s <= -30 ? -1 : 0);
      break;
    case 6:
      n = secs;
      // Without rounding, 0.9 s to 1.1 s counts as 1 because the second field changed. With it, ns
      // is -800000000 and the result is 1 - 1 = 0.
      if (round_frac) n += f.ns > 499999999 ? 1 : f.ns < -499999999 ? -1 : 0;
      break;
    case 7: {
      // The remainder takes the sign of f.ns, so both directions round alike: -1500 ns gives -1
      // with r = -500, hence -2 microseconds.
      const i64 r = f.ns % 1000;
      n = secs * 1000000 + f.ns / 1000 + (r > 499 ? 1 : r <= -500 ? -1 : 0);
      break;
    }
    default:
      n = UNKNOWN_UNIT;
      break;
  }
  return n;
}

i64 qztime_datediff(qzenv* session, i32 unit, qztime* a, qztime* b) { return qztime_datediff_low(session, unit, a, b, 1); }

// Returns 1 when qztime_cmp_with_glgl gives 0 for the date, that is, when it places the date on
// neither side.
i32 qztime_glgl_need_adjust_by_zero(const qztime* v) {
  return qztime_cmp_with_glgl(v->year, v->month, v->day) == 0 ? 1 : 0;
}

// Returns 1 when the dates compare differently. side names the input on the -1 side, 1 for a and 2
// for b; it stays 0 when neither is there, so a caller must handle a return of 1 with side 0.
i32 qztime_glgl_need_adjust_for_diff(const qztime* a, const qztime* b, i32* side) {
  const i32 ga = qztime_cmp_with_glgl(a->year, a->month, a->day);
  const i32 gb = qztime_cmp_with_glgl(b->year, b->month, b->day);
  *side = 0;
  if (ga == gb) return 0;
  *side = ga == -1 ? 1 : gb == -1 ? 2 : 0;
  return 1;
}

namespace {

// Sunday-week boundaries crossed from s to e.
i64 week_boundaries(i32 mode, qztime* s, qztime* e) {
  // Comes before the weekday lookups because it may move s or e out of the gap, and the weekdays
  // must belong to the moved dates.
  const i64 r = qztime_diff_day_low(mode, e, s);
  if (r == 0) return 0;
  const i64 ws = qztime_day_of_week_by_comp_mode(mode, s);
  const i64 we = qztime_day_of_week_by_comp_mode(mode, e);
  // Measures from week start to week start instead of from day to day. With Sunday as the lowest
  // weekday number, Saturday to the next day is r = 1 plus a weekday difference of 6, so 7 days
  // and one boundary.
  const i64 v = r + ws - we;
  if (qztime_is_greg_mode(mode)) return v / 7;
  i32 side = 0;
  if (!qztime_glgl_need_adjust_for_diff(s, e, &side)) return v / 7;
  if (side == 1) return (ws + v) / 7 + 2;
  if (side == 2) return (v - we) / 7 - 2;
  return v / 7 + (v < 0 ? -2 : 2);
}

}  // namespace

// With whole = 0 the result is a difference of calendar fields, so 2019-12-31 to 2020-01-01 is one
// year. With whole set, qztime_datediff_adjust may take one unit off toward zero. mode is used for
// the week boundaries; the day differences read the mode from the session. out is written on
// success alone.
i32 qztime_parse_bigdatediff(qzenv* session, i32 mode, i32 part, qztime* s, qztime* e, i32 whole, i64* out) {
  if (part < 1 || part > 14 || part == 12 || part == 13) return EC_INVALID_PARAMETER_VALUE;
  // Taken before the day difference may move a gap day, which does no harm because f.d is not used
  // below.
  const field_diff f = diff_fields(s, e);
  i64 n = 0;
  i32 field = 0;  // finer fields that complete a unit, for the whole-units flag
  if (part == 1) {
    n = f.y;
    field = 2;
  } else if (part == 2 || part == 8) {
    n = f.y * 12 + f.mo;
    field = 3;
    // Subtracts zero-based quarter numbers: March to April of one year is 3/3 - 2/3 = 1 - 0 = 1.
    // For whole quarters n stays in months until after the adjustment.
    if (part == 8 && !whole) n = f.y * 4 + (e->month - 1) / 3 - (s->month - 1) / 3;
  } else if (part == 10) {
    if (whole) {
      n = qztime_diff_day(session, e, s);
      field = 4;
    } else {
      n = week_boundaries(mode, s, e);
    }
  } else {
    const i64 days = qztime_diff_day(session, e, s);
    const i64 secs = ((days * 24 + f.h) * 60 + f.mi) * 60 + f.s;
    switch (part) {
      case 3:
      case 9:
      case 11:
        // Parts 3, 9 and 11 share the day count, but 9 and 11 are left out of the adjustment below
        // and so ignore the whole flag.
        n = days;
        field = 4;
        break;
      case 4:
        n = days * 24 + f.h;
        field = 5;
        break;
      case 5:
        n = (days * 24 + f.h) * 60 + f.mi;
        field = 6;
        break;
      case 6:
        n = secs;
        field = 7;
        break;
      case 7:
        // Leaves field at 0, so no whole-unit adjustment follows. From .9999 s to 1.0001 s this is
        // 1000 - 999 = 1, although 0.2 ms passed.
        n = secs * 1000 + f.ns / 1000000;
        break;
      default:  // 14
        n = secs * 1000000 + f.ns / 1000;
        break;
    }
  }
  // The adjustment must precede the divisions: it removes one month or one day, and after dividing
  // it would remove an entire quarter or week.
  if (whole && field != 0 && part != 9 && part != 11) {
    qztime_datediff_adjust(s, e, field, &n);
    if (part == 8) n /= 3;
    if (part == 10) n /= 7;
  }
  *out = n;
  return 0;
}

// The narrow form with whole = 0. A count outside i32 is an error, not a truncation; in
// microseconds (part 14) that happens after about 35 minutes. out is not written on failure.
i32 qztime_parse_datediff(qzenv* session, i32 mode, i32 part, qztime* s, qztime* e, i32* out) {
  i64 n = 0;
  const i32 rc = qztime_parse_bigdatediff(session, mode, part, s, e, 0, &n);
  if (rc != 0) return rc;
  if (n < INT32_MIN || n > INT32_MAX) return EC_DATA_OVERFLOW;
  *out = static_cast<i32>(n);
  return 0;
}

// Computes a - b. The type is stored before the subtype is examined, so it is set even when the
// subtype is refused.
i32 datetime_sub_datetime_into_interval_ym(qzenv* session, qztime* a, qztime* b, interval_ym* out, u32 type) {
  out->type = type;
  switch ((type >> 8) & 0xFF) {
    case QZ_IV_YEAR:
      out->year = static_cast<i32>(qztime_datediff(session, 1, b, a));
      out->month = 0;
      return 0;
    case QZ_IV_YEAR_TO_MONTH: {
      const i64 m = qztime_datediff(session, 2, b, a);
      // Quotient and remainder share the sign of m, as an interval needs: -14 months become -1
      // year and -2 months.
      out->year = static_cast<i32>(m / 12);
      out->month = static_cast<i32>(m % 12);
      return 0;
    }
    case QZ_IV_MONTH:
      out->year = 0;
      out->month = static_cast<i32>(qztime_datediff(session, 2, b, a));
      return 0;
    default:
      return EC_INVALID_INTERVAL_DATA;
  }
}

namespace {

bool fits32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Precision 0: a half second or more of fraction becomes a whole second,
// carried up to the subtype's leading field.
void round_fraction(interval_dt* iv) {
  // The low four bits hold the fraction precision; with a nonzero precision the microseconds stay
  // as they are.
  if ((iv->type & 0xF) != 0) return;
  i32 step;
  if (iv->fraction >= 500000) step = 1;
  else if (iv->fraction <= -500000) step = -1;
  else return;
  const u32 st = (iv->type >> 8) & 0xFF;
  iv->fraction = 0;
  iv->second += step;
  // step is -1 for a negative interval, so the limit is -60 there. In DAY TO SECOND, 23:59:59.7
  // carries through each field to 1 day 00:00:00, while the SECOND subtype stops here and may keep
  // 60.
  if (st == QZ_IV_SECOND || iv->second != 60 * step) return;
  iv->second = 0;
  iv->minute += step;
  if (st == QZ_IV_MINUTE_TO_SECOND || iv->minute != 60 * step) return;
  iv->minute = 0;
  iv->hour += step;
  if (st == QZ_IV_HOUR_TO_SECOND || iv->hour != 24 * step) return;
  iv->hour = 0;
  iv->day += step;
}

// Splits a microsecond count into the DAY TO SECOND fields.
void split_day_to_second(i64 u, interval_dt* iv) {
  // Each division truncates toward zero, so all fields come out with the sign of u or zero. For u
  // = -90061500000, big_h is -25 and day is -1, giving hour -1, minute -1, second -1 and fraction
  // -500000.
  const i64 big_h = u / 3600000000LL;
  const i64 day = u / 86400000000LL;
  iv->day = static_cast<i32>(day);
  iv->hour = static_cast<i32>(big_h - day * 24);
  iv->minute = static_cast<i32>(u / 60000000 - big_h * 60);
  iv->second = static_cast<i32>((u / 1000000) % 60);
  iv->fraction = static_cast<i32>(u % 1000000);
}

}  // namespace

// iv->type must be set before the call, because round_fraction reads the precision and the subtype
// from it.
i32 datetime_sub_datetime_into_ivdt(qzenv* session, qztime* a, qztime* b, interval_dt* iv) {
  split_day_to_second(qztime_datediff(session, 7, b, a), iv);
  round_fraction(iv);
  return 0;
}

i32 datetime_sub_datetime_into_interval_dt(qzenv* session, qztime* a, qztime* b, interval_dt* out, u32 type) {
  *out = {0, 0, 0, 0, 0, type};
  switch ((type >> 8) & 0xFF) {
    case QZ_IV_DAY:
      out->day = static_cast<i32>(qztime_datediff(session, 3, b, a));
      break;
    case QZ_IV_DAY_TO_HOUR: {
      const i64 h = qztime_datediff(session, 4, b, a);
      out->day = static_cast<i32>(h / 24);
      out->hour = static_cast<i32>(h % 24);
      break;
    }
    case QZ_IV_DAY_TO_MINUTE: {
      const i64 m = qztime_datediff(session, 5, b, a);
      // Minutes leave i32 after roughly 4083 years, so the count is checked before any narrowing
      // cast.
      if (!fits32(m)) return EC_INTERVAL_DATA_OVERFLOW;
      out->day = static_cast<i32>(m / 1440);
      // Total hours less those already in the days: m = 1505 gives 1 day, 25 - 24 = 1 hour and 5
      // minutes.
      out->hour = static_cast<i32>(m / 60 - (m / 1440) * 24);
      out->minute = static_cast<i32>(m % 60);
      break;
    }
    case QZ_IV_DAY_TO_SECOND:
      datetime_sub_datetime_into_ivdt(session, a, b, out);
      break;
    case QZ_IV_HOUR:
      out->hour = static_cast<i32>(qztime_datediff(session, 4, b, a));
      break;
    case QZ_IV_HOUR_TO_MINUTE: {
      const i64 m = qztime_datediff(session, 5, b, a);
      if (!fits32(m)) return EC_INTERVAL_DATA_OVERFLOW;
      out->hour = static_cast<i32>(m / 60);
      out->minute = static_cast<i32>(m % 60);
      break;
    }
    case QZ_IV_HOUR_TO_SECOND: {
      const i64 u = qztime_datediff(session, 7, b, a);
      const i64 h = u / 3600000000LL;
      out->hour = static_cast<i32>(h);
      out->minute = static_cast<i32>(u / 60000000 - h * 60);
      out->second = static_cast<i32>((u / 1000000) % 60);
      out->fraction = static_cast<i32>(u % 1000000);
      round_fraction(out);
      break;
    }
    case QZ_IV_MINUTE: {
      const i64 m = qztime_datediff(session, 5, b, a);
      if (!fits32(m)) return EC_INTERVAL_DATA_OVERFLOW;
      out->minute = static_cast<i32>(m);
      break;
    }
    case QZ_IV_MINUTE_TO_SECOND: {
      const i64 u = qztime_datediff(session, 7, b, a);
      const i64 m = u / 60000000;
      if (!fits32(m)) return EC_INTERVAL_DATA_OVERFLOW;
      out->minute = static_cast<i32>(m);
      out->second = static_cast<i32>(u / 1000000 - m * 60);
      out->fraction = static_cast<i32>(u % 1000000);
      round_fraction(out);
      break;
    }
    case QZ_IV_SECOND: {
      const i64 u = qztime_datediff(session, 7, b, a);
      if (!fits32(u / 1000000)) return EC_INTERVAL_DATA_OVERFLOW;
      out->second = static_cast<i32>(u / 1000000);
      out->fraction = static_cast<i32>(u % 1000000);
      round_fraction(out);
      break;
    }
    default:
      return EC_INVALID_INTERVAL_DATA;
  }
  // Runs after rounding, so it sees the final field values; out is already filled if it refuses
  // them.
  return interval_dt_validate(out, type);
}

namespace {

// A copy of v moved to UTC (zone 0); a missing zone is the session's.
// wrap: a time of day that would fall before midnight moves forward by
// 1440 - zone minutes instead.
i32 to_utc_copy(qzenv* session, const qztime* v, qztime* out, bool wrap) {
  const i64 z = v->tz != QZ_TZ_NONE ? v->tz : qztime_get_timezone(session);
  i64 move = -z;
  // 03:20 at zone +480 has 180 - 480 < 0, so it moves by 1440 - 480 = 960 minutes to 19:20 of the
  // same day. Moving by -480 would land on the previous date and add a day to the difference.
  if (wrap && v->hour * 60 - z < 0) move = 1440 - z;
  const i32 rc = qztime_add_by_fmt(session, v, 5, move, out);
  if (rc != 0) return rc;
  out->tz = 0;
  return 0;
}

}  // namespace

i32 datetime_sub_datetime_into_interval_dttz(qzenv* session, qztime* a, qztime* b, interval_dt* out, u32 type) {
  // With no zone on either side the same session zone would apply to both, so the shift is
  // skipped. If one side has a zone, the other is read in the session's.
  if (a->tz == QZ_TZ_NONE && b->tz == QZ_TZ_NONE) return datetime_sub_datetime_into_interval_dt(session, a, b, out, type);
  qztime ua, ub;
  i32 rc = to_utc_copy(session, a, &ua, false);
  if (rc == 0) rc = to_utc_copy(session, b, &ub, false);
  if (rc != 0) return rc;
  return datetime_sub_datetime_into_interval_dt(session, &ua, &ub, out, type);
}

// Unlike the datetime variant, this shifts both values even when neither has a zone, and it uses
// the wrapping move.
i32 time_sub_time_into_interval_dttz(qzenv* session, qztime* a, qztime* b, interval_dt* out, u32 type) {
  *out = {0, 0, 0, 0, 0, type};
  qztime ua, ub;
  i32 rc = to_utc_copy(session, a, &ua, true);
  if (rc == 0) rc = to_utc_copy(session, b, &ub, true);
  if (rc != 0) return rc;
  return datetime_sub_datetime_into_interval_dt(session, &ua, &ub, out, type);
}
