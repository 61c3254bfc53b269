// Interval casts between types of one family (with or without rounding of
// the dropped fields), fraction rounding, unit addition with carries,
// multiplication and division by a number, and year-month values that
// carry a fractional month as a decimal beside them.
//
// Products are formed in double precision with the unit conversions fused
// (std::fma), refused when not a number or beyond +-2^63, and every field
// is checked against i32 before it is stored.
#include <cmath>
#include <cstring>

#include "calc/qztime_interval.h"
#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"
#include "qz/errcodes.h"

namespace {

// Casts, rounds, adds to and scales interval values. A cast collapses the source into one total
// (months, or minutes plus seconds), splits that total into the fields the target subtype has, and
// validates the result against the target type word. Scaling computes in double, turns the product
// into a plain MONTH or DAY TO SECOND value, and reuses the casts to reach the wanted subtype.
// Fraction rounding works on the magnitude and uses the unit addition for its carry into seconds.
// The casts read the wanted type from the target itself, so callers set that type before the call.
constexpr i64 US_PER_SEC = 1000000;
constexpr double TWO_63 = 9223372036854775808.0;
// Working types for intermediate results, laid out like a type word: 0x290 is subtype 2 with
// leading precision 9 and fraction precision 0. The widest leading precision is used here, and the
// cast that follows applies the caller's own limits.
constexpr u32 TYPE_MONTH_9_0 = 0x290;
constexpr u32 TYPE_YEAR_TO_MONTH_9_0 = 0x190;
constexpr u32 TYPE_DAY_TO_SECOND_9_6 = 0x696;

inline bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }
// The upper bound is strict because 2^63 is exact in a double while the largest i64 is not.
// Callers test before converting, since casting a NaN or out-of-range double to an integer is
// undefined.
inline bool fits_i64(double d) { return !std::isnan(d) && d < TWO_63 && d >= -TWO_63; }

// Plain division truncates toward zero, which would lose a borrow: -1 / 60 is 0, but floor_div(-1,
// 60) is -1. The remainder a - q * b then stays in 0..b-1 for a positive b, here 59.
inline i64 floor_div(i64 a, i64 b) {
  const i64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// ---- Year-month cast --------------------------------------------------------------

i32 cast_interval_ym(interval_ym* target, const interval_ym* src, i32 round) {
  // The requested type arrives in target->type, so it is saved before the record is cleared. The
  // source is read after the clear, so source and target must be different records.
  const u32 t = target->type;
  std::memset(target, 0, sizeof *target);
  // One signed month total in 64 bits, so year * 12 cannot overflow. Division truncates toward
  // zero, so both results take the sign of the total: -1-2 becomes -14 and splits into year -1,
  // month -2.
  const i64 e = static_cast<i64>(src->year) * 12 + src->month;
  const u32 st = interval_subtype(t);
  i64 y = 0, m = 0;
  if (st == QZ_IV_YEAR_TO_MONTH) {
    y = e / 12;
    m = e % 12;
  } else if (st == QZ_IV_MONTH) {
    m = e;
  } else if (st == QZ_IV_YEAR) {
    y = e / 12;
    // Half a year rounds away from zero: 1-6 is 18 months, the rest 6 adds a year and gives 2,
    // while -1-6 gives -2. Without rounding the months are simply dropped.
    if (round == 1 && e % 12 >= 6) y += 1;
    if (round == 1 && e % 12 <= -6) y -= 1;
  }
  // A month total can exceed i32 although the source fields did not, for example 200000000 years
  // asked for as MONTH.
  if (!fits_i32(y) || !fits_i32(m)) return EC_INTERVAL_DATA_OVERFLOW;
  target->year = static_cast<i32>(y);
  target->month = static_cast<i32>(m);
  target->type = QZ_IV_TYPE(st, interval_lead_prec(t), interval_frac_prec(t));
  return interval_ym_validate(target, target->type);
}

// ---- Day-time cast -------------------------------------------------------------------

namespace {

// The fields are 64-bit so that totals and rounding steps can pass the i32 range; cast_interval_dt
// checks them before storing.
struct dt_fields {
  i64 day, hour, minute, second, fraction;
};

// Rounds the dropped seconds r (|r| < 60) into the minute, carrying up.
void round_minute(dt_fields* f, i64 r, bool to_day) {
  // Thirty seconds or more moves the minute one step away from zero. With to_day set, 1 23:59 and
  // r = 30 turns into 2 0:00. Without it the hour is the leading field and has no upper unit, so
  // 23:59 becomes 24:00.
  const i64 step = r >= 30 ? 1 : (r <= -30 ? -1 : 0);
  if (step == 0) return;
  f->minute += step;
  if (f->minute == 60 * step) {
    f->minute = 0;
    f->hour += step;
    if (to_day && f->hour == 24 * step) {
      f->hour = 0;
      f->day += step;
    }
  }
}

// Fields of the target subtype from the source totals; false when a
// field that must fit does not.
bool cast_fields(u32 st, i64 hh, i64 mm, i64 r, bool src_secs, bool round, dt_fields* f) {
  // mm is the total in whole minutes, r the seconds left over and hh the total in hours. Each
  // leading field takes its whole total, and the later ones take remainders that carry the same
  // sign. A subtype outside the day-time family reaches the default and leaves the fields zero.
  switch (st) {
    case QZ_IV_DAY:
      f->day = mm / 1440;
      // Half a day is 720 minutes: 1 12:00 is 2160 minutes, the rest is 720, and the result is 2
      // days.
      if (round) f->day += (mm % 1440 >= 720) ? 1 : (mm % 1440 <= -720 ? -1 : 0);
      return true;
    case QZ_IV_DAY_TO_HOUR: {
      f->day = mm / 1440;
      f->hour = mm / 60 % 24;
      const i64 step = !round ? 0 : (mm % 60 >= 30 ? 1 : (mm % 60 <= -30 ? -1 : 0));
      f->hour += step;
      // Rounding can fill the day. For 1 23:45 the hour is 23 and the 45 minutes add one, so hour
      // 24 turns into 0 and the day into 2.
      if (step != 0 && f->hour == 24 * step) {
        f->hour = 0;
        f->day += step;
      }
      return true;
    }
    case QZ_IV_DAY_TO_MINUTE:
    case QZ_IV_DAY_TO_SECOND:
      f->day = mm / 1440;
      f->hour = mm / 60 % 24;
      f->minute = mm % 60;
      if (st == QZ_IV_DAY_TO_SECOND) f->second = r;
      else if (round && src_secs) round_minute(f, r, true);
      return true;
    case QZ_IV_HOUR:
      if (!fits_i32(hh)) return false;
      // The range test above covers hh only. The rounding step may still push the hour past i32,
      // and the check in cast_interval_dt catches that.
      f->hour = hh + (!round ? 0 : (mm % 60 >= 30 ? 1 : (mm % 60 <= -30 ? -1 : 0)));
      return true;
    case QZ_IV_HOUR_TO_MINUTE:
      if (!fits_i32(hh)) return false;
      f->hour = hh;
      f->minute = mm % 60;
      if (round && src_secs) round_minute(f, r, false);
      return true;
    case QZ_IV_HOUR_TO_SECOND:
      if (!fits_i32(hh)) return false;
      f->hour = mm / 60;
      f->minute = mm % 60;
      f->second = r;
      return true;
    case QZ_IV_MINUTE:
      if (!fits_i32(mm)) return false;
      f->minute = mm + ((round && src_secs) ? (r >= 30 ? 1 : (r <= -30 ? -1 : 0)) : 0);
      return true;
    case QZ_IV_MINUTE_TO_SECOND:
      if (!fits_i32(mm)) return false;
      f->minute = mm;
      f->second = r;
      return true;
    case QZ_IV_SECOND:
      if (!fits_i32(mm * 60 + r)) return false;
      f->second = mm * 60 + r;
      return true;
    default:
      return true;
  }
}

}  // namespace

// As in the year-month cast, the target supplies the type and must not be the source record. A
// year-month source has nothing to convert and yields zero fields in the target type.
i32 cast_interval_dt(interval_dt* target, const interval_dt* src, i32 round) {
  u32 t = target->type;
  std::memset(target, 0, sizeof *target);
  // Subtype 0 is not a day-time subtype, so here it selects the source's whole type word,
  // precisions included.
  if (interval_subtype(t) == 0) t = src->type;
  const u32 st = interval_subtype(t), lead = interval_lead_prec(t), frac = interval_frac_prec(t);
  const u32 sst = interval_subtype(src->type);
  dt_fields f{0, 0, 0, 0, 0};
  if (!interval_is_ym_subtype(sst)) {
    const bool secs = interval_has_seconds(sst);
    // Minutes above 59 are folded into the hours first and only the remainder is added to mm, so
    // 90 minutes count as 1 hour and 30 minutes. Seconds count only when the source subtype has
    // them.
    const i64 hh = static_cast<i64>(src->day) * 24 + src->hour + src->minute / 60;
    i64 mm = hh * 60 + src->minute % 60, r = 0;
    if (secs) {
      mm += src->second / 60;
      r = src->second % 60;
    }
    if (!cast_fields(st, hh, mm, r, secs, round == 1, &f)) return EC_INTERVAL_DATA_OVERFLOW;
    if (interval_has_seconds(st)) f.fraction = secs ? src->fraction : 0;
  }
  if (!fits_i32(f.day) || !fits_i32(f.hour) || !fits_i32(f.minute) || !fits_i32(f.second))
    return EC_INTERVAL_DATA_OVERFLOW;
  target->day = static_cast<i32>(f.day);
  target->hour = static_cast<i32>(f.hour);
  target->minute = static_cast<i32>(f.minute);
  target->second = static_cast<i32>(f.second);
  target->fraction = static_cast<i32>(f.fraction);
  if (round == 1 && interval_has_seconds(st)) {
    // The fraction can be rounded only once the fields are stored, because a carry out of it may
    // run through seconds, minutes and hours. The clamp to 9 bounds the index into max_lead.
    const i32 rc = qz_interval_round(&target->day, &target->hour, &target->minute, &target->second,
                                     &target->fraction, interval_frac_prec(src->type), 0, frac,
                                     max_lead[lead > 9 ? 9 : lead], st);
    if (rc != 0) return rc;
  }
  target->type = QZ_IV_TYPE(st, lead, frac);
  return interval_dt_validate(target, target->type);
}

// ---- Fraction rounding and unit addition ------------------------------------------------------

i32 qz_interval_round(i32* day, i32* hour, i32* minute, i32* second, i32* fraction, u32 src_prec, i32 next_digit,
                      u32 target_prec, i32 lead, u32 subtype) {
  // Fewer source digits than the target keeps means there is nothing to round off.
  if (src_prec < target_prec) return 0;
  const bool neg = *fraction < 0;
  i64 mag = neg ? -static_cast<i64>(*fraction) : *fraction;
  if (src_prec > target_prec) {
    if (target_prec < 6) {
      i64 q = 1;
      // q is the weight of the last kept digit in microseconds. For precision 2 it is 10000, so
      // 125000 leaves r = 5000, which reaches half of q and gives 130000.
      for (u32 i = target_prec; i < 6; i++) q *= 10;
      const i64 r = mag % q;
      mag = mag - r + (r >= q / 2 ? q : 0);
    }
  } else if (next_digit >= 5 && target_prec >= 6) {
    // With equal precisions the fraction already has its final digits, and only the digit read
    // after them can raise it. That matters at six digits, where one microsecond is the last
    // place.
    mag += 1;
  }
  if (mag < US_PER_SEC) {
    *fraction = static_cast<i32>(neg ? -mag : mag);
    return 0;
  }
  // The rounded fraction has become a whole second. The fields are flipped to positive because the
  // carry below floors, which suits magnitudes. -4:59.996 at precision 2 becomes 4:59 plus one
  // second, then 5:00, and is flipped back to -5:00. The caller's fields change only on success.
  i32 f[5] = {*day, *hour, *minute, *second, 0};
  const i32 sign = neg ? -1 : 1;
  for (i32 i = 0; i < 4; i++) f[i] = static_cast<i32>(sign * static_cast<i64>(f[i]));
  const i32 rc = qz_interval_add_by_fmt_inl(&f[0], &f[1], &f[2], &f[3], &f[4], 6, 1, lead, static_cast<i32>(subtype));
  if (rc != 0) return rc;
  i32* out[5] = {day, hour, minute, second, fraction};
  for (i32 i = 0; i < 5; i++) *out[i] = static_cast<i32>(sign * static_cast<i64>(f[i]));
  return 0;
}

namespace {

// Stores v into *field within +-lead, else false.
bool bounded_store(i64 v, i32 lead, i64* field) {
  if (v < -static_cast<i64>(lead) || v > lead) return false;
  *field = v;
  return true;
}

}  // namespace

i32 qz_interval_add_by_fmt_inl(i32* day, i32* hour, i32* minute, i32* second, i32* fraction, u32 unit, i64 amount,
                               i32 lead, i32 subtype) {
  // Units run from 3 (day) through 4 (hour), 5 (minute) and 6 (second) to 7 (millisecond). The sum
  // is built in a local copy, so an error leaves the caller's fields as they were.
  if (amount == 0) return 0;
  i64 f[5] = {*day, *hour, *minute, *second, *fraction};
  i64 n = amount;
  u32 u = unit;
  if (u == 7) {
    i64 v;
    // Milliseconds join the fraction first, and whole seconds go on as the carry. A fraction of
    // 600000 plus 500 ms is 1100 ms, so n = 1 and the fraction becomes 100000.
    if (__builtin_add_overflow(n, f[4] / 1000, &v)) return EC_INTERVAL_DAY_SECOND_LEADING_PRECISION;
    n = floor_div(v, 1000);
    f[4] = (v - n * 1000) * 1000;
    u = 6;
  }
  static const i64 SIZE[3] = {24, 60, 60};  // hour, minute, second
  // Each pass adds the carry to one field and hands the overflow to the next larger unit, stopping
  // once nothing is left. A negative amount borrows: second 0 plus -1 gives 59 and carries -1 into
  // the minutes.
  for (; u >= 4 && u <= 6 && n != 0; u--) {
    const i32 idx = static_cast<i32>(u) - 3;  // 1 hour, 2 minute, 3 second
    i64 v;
    if (__builtin_add_overflow(f[idx], n, &v)) return EC_INTERVAL_DAY_SECOND_LEADING_PRECISION;
    // The leading field of the subtype has no larger field to carry into. It keeps the full sum
    // and is bounded by lead instead of by 24 or 60.
    const bool leads = (u == 6 && subtype == QZ_IV_SECOND) ||
                       (u == 5 && (subtype == QZ_IV_MINUTE || subtype == QZ_IV_MINUTE_TO_SECOND)) ||
                       (u == 4 && subtype >= QZ_IV_HOUR && subtype <= QZ_IV_HOUR_TO_SECOND);
    if (leads) {
      if (!bounded_store(v, lead, &f[idx])) return EC_INTERVAL_DAY_SECOND_LEADING_PRECISION;
      n = 0;
      break;
    }
    n = floor_div(v, SIZE[u - 4]);
    f[idx] = v - n * SIZE[u - 4];
  }
  // Reached with the carry out of the hours, or directly with the amount when the unit is days.
  // The i32 test on n comes first, so the sum with the day cannot overflow.
  if (u == 3 && n != 0) {
    if (!fits_i32(n)) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
    if (!bounded_store(f[0] + n, lead, &f[0])) return EC_INTERVAL_DAY_SECOND_LEADING_PRECISION;
  } else if (unit < 3 || unit > 7) {
    return 0;
  }
  *day = static_cast<i32>(f[0]);
  *hour = static_cast<i32>(f[1]);
  *minute = static_cast<i32>(f[2]);
  *second = static_cast<i32>(f[3]);
  *fraction = static_cast<i32>(f[4]);
  return 0;
}

// ---- Multiplication and division ----------------------------------------------------------------

namespace {

// Whole months n into a year-month value of the source's subtype.
i32 ym_from_months(const interval_ym* src, i64 n, interval_ym* out) {
  interval_ym tmp;
  // A count within i32 travels as plain months. A larger one is split so that it still fits:
  // 3000000000 months become 250000000 years and 0 months.
  if (fits_i32(n)) {
    tmp = {0, static_cast<i32>(n), TYPE_MONTH_9_0};
  } else {
    const i64 q = n / 12;
    if (!fits_i32(q)) return EC_DATA_OVERFLOW;
    tmp = {static_cast<i32>(q), static_cast<i32>(n % 12), TYPE_YEAR_TO_MONTH_9_0};
  }
  // The type must be in place before the cast, which reads it from out.
  out->type = src->type;
  interval_expand_prec(&out->type);
  const i32 rc = cast_interval_ym(out, &tmp, 0);
  // Only negative codes count as failures here; a positive one is returned as 0.
  return rc < 0 ? rc : 0;
}

inline double ym_product(const interval_ym* src, double x) {
  // Computes (year * 12 + month) * x with the last multiply and add rounded once. For 1-6 times
  // 1.5 this is 1.5 * 12 + 9 = 27 months.
  return std::fma(static_cast<double>(src->year) * x, 12.0, static_cast<double>(src->month) * x);
}

}  // namespace

i32 interval_ym_mul(const interval_ym* src, interval_ym* out, double factor) {
  const double t = ym_product(src, factor);
  if (!fits_i64(t)) return EC_INTERVAL_DATA_OVERFLOW;
  // The conversion drops any part of a month toward zero: 13 months times 0.5 is 6.5 and gives 6.
  return ym_from_months(src, static_cast<i64>(t), out);
}

i32 interval_ym_div(const interval_ym* src, interval_ym* out, double divisor) {
  // A zero divisor makes the factor infinite, so the product is infinite or NaN and the range test
  // in the multiplication refuses it.
  return interval_ym_mul(src, out, 1.0 / divisor);
}

namespace {

// Moves the part of a field outside (-unit, unit) into the next larger one.
bool carry_up(i64* small, i64* large, i64 unit) {
  // The remainder keeps its sign and the quotient moves up: 1500000 microseconds add 1 to the
  // seconds and leave 500000. A false result means the larger field overflowed.
  if (*small > -unit && *small < unit) return true;
  if (__builtin_add_overflow(*large, *small / unit, large)) return false;
  *small %= unit;
  return true;
}

i32 dt_negate(const interval_dt* src, interval_dt* out) {
  // Widened before negating because the smallest i32 has no positive counterpart in 32 bits; the
  // loop below refuses that value.
  const i64 f[5] = {-static_cast<i64>(src->day), -static_cast<i64>(src->hour), -static_cast<i64>(src->minute),
                    -static_cast<i64>(src->second), -static_cast<i64>(src->fraction)};
  for (i64 x : f)
    if (!fits_i32(x)) return EC_INTERVAL_DATA_OVERFLOW;
  *out = {static_cast<i32>(f[0]), static_cast<i32>(f[1]), static_cast<i32>(f[2]), static_cast<i32>(f[3]),
          static_cast<i32>(f[4]), src->type};
  qztime_format_time_sign(out);
  qztime_format_time_ex(out);
  return 0;
}

}  // namespace

i32 interval_dt_mul(const interval_dt* src, interval_dt* out, double factor) {
  // The factors 1 and -1 skip the floating-point path, so the fields stay exact and the type word
  // is copied without being expanded.
  if (factor == 1.0) {
    *out = *src;
    return 0;
  }
  if (factor == -1.0) return dt_negate(src, out);
  const double d = src->day * factor, h = src->hour * factor, m = src->minute * factor;
  const double s = src->second * factor, fr = src->fraction * factor;
  if (!fits_i64(d) || !fits_i64(h) || !fits_i64(m) || !fits_i64(s) || !fits_i64(fr))
    return EC_INTERVAL_DATA_OVERFLOW;
  i64 v[5];  // D, H, M, S, F
  v[0] = static_cast<i64>(d);
  // The part of a day lost by truncation moves down as hours, and the same is repeated for each
  // smaller unit. For 1 12:00 times 1.5, d is 1.5, so the day is 1 and the hours are 0.5 * 24 + 18
  // = 30.
  const double h2 = std::fma(d - static_cast<double>(v[0]), 24.0, h);
  if (!fits_i64(h2)) return EC_INTERVAL_DATA_OVERFLOW;
  v[1] = static_cast<i64>(h2);
  const double m2 = std::fma(h2 - static_cast<double>(v[1]), 60.0, m);
  if (!fits_i64(m2)) return EC_INTERVAL_DATA_OVERFLOW;
  v[2] = static_cast<i64>(m2);
  const double s2 = std::fma(m2 - static_cast<double>(v[2]), 60.0, s);
  if (!fits_i64(s2)) return EC_INTERVAL_DATA_OVERFLOW;
  v[3] = static_cast<i64>(s2);
  const double f2 = std::fma(s2 - static_cast<double>(v[3]), 1000000.0, fr);
  if (!fits_i64(f2)) return EC_INTERVAL_DATA_OVERFLOW;
  v[4] = static_cast<i64>(f2);
  // The carries run from the smallest unit up, since each one may fill the next. The 30 hours of
  // the example become 6 and lift the day to 2, giving 2 06:00.
  if (!carry_up(&v[4], &v[3], US_PER_SEC) || !carry_up(&v[3], &v[2], 60) || !carry_up(&v[2], &v[1], 60) ||
      !carry_up(&v[1], &v[0], 24))
    return EC_INTERVAL_DATA_OVERFLOW;
  for (i64 x : v)
    if (!fits_i32(x)) return EC_INTERVAL_DATA_OVERFLOW;
  const interval_dt tmp = {static_cast<i32>(v[0]), static_cast<i32>(v[1]), static_cast<i32>(v[2]),
                           static_cast<i32>(v[3]), static_cast<i32>(v[4]), TYPE_DAY_TO_SECOND_9_6};
  out->type = src->type;
  interval_expand_prec(&out->type);
  // Casting without rounding truncates the fields that the source's subtype does not have.
  const i32 rc = cast_interval_dt(out, &tmp, 0);
  if (rc != 0) return rc;
  qztime_format_time_sign(out);
  qztime_format_time_ex(out);
  return 0;
}

i32 interval_dt_div(const interval_dt* src, interval_dt* out, double divisor) {
  return interval_dt_mul(src, out, 1.0 / divisor);
}

// ---- Fractional months ------------------------------------------------------------------------------

namespace {

// Steps shared by the fractional-month addition and subtraction once the
// year and month are summed: expansion, validation, sign and carry.
i32 finish_ym(const interval_ym* a, const interval_ym* b, i64 y, i64 m, interval_ym* o) {
  // The callers have already put the combined type into o. The sums arrive in 64 bits, so an
  // overflow shows here instead of wrapping.
  if (!fits_i32(y) || !fits_i32(m)) return EC_INTERVAL_DATA_OVERFLOW;
  o->year = static_cast<i32>(y);
  o->month = static_cast<i32>(m);
  interval_expand_prec(&o->type);
  i32 rc = interval_ym_validate(o, o->type);
  if (rc != 0) return rc;
  qztime_format_date_sign(&o->year, &o->month);
  const bool both_months =
      interval_subtype(a->type) == QZ_IV_MONTH && interval_subtype(b->type) == QZ_IV_MONTH;
  // Two MONTH operands keep the total in the month field, so 8 plus 7 months stays 15. Other pairs
  // have months beyond 11 carried into the year.
  if (!both_months && (o->month > 11 || o->month < -11)) qztime_format_date(&o->year, &o->month, 1);
  return interval_ym_validate(o, o->type);
}

}  // namespace

i32 interval_ym_add_with_pointpart(const interval_ym* a, const xdec* a_frac, const interval_ym* b,
                                   const xdec* b_frac, interval_ym* o, xdec* o_frac) {
  // The result is cleared before the operands are read, so o must be neither a nor b.
  std::memset(o, 0, sizeof *o);
  get_interval_op_prec(a->type, b->type, &o->type);
  i32 rc = xdec_add(a_frac, b_frac, o_frac);
  if (rc != 0) return rc;
  xdec one;
  xdec_fill_one(&one);
  i64 m = static_cast<i64>(a->month) + b->month;
  // One carry is enough only while both fractions are below 1: 0.7 plus 0.6 is 1.3, which adds a
  // month and leaves 0.3.
  if (xdec_cmp(o_frac, &one) >= 0) {
    m += 1;
    rc = xdec_sub(o_frac, &one, o_frac);
    if (rc != 0) return rc;
  }
  return finish_ym(a, b, static_cast<i64>(a->year) + b->year, m, o);
}

i32 interval_ym_sub_with_pointpart(const interval_ym* a, const xdec* a_frac, const interval_ym* b,
                                   const xdec* b_frac, interval_ym* o, xdec* o_frac) {
  std::memset(o, 0, sizeof *o);
  get_interval_op_prec(a->type, b->type, &o->type);
  i64 m = static_cast<i64>(a->month) - b->month;
  i32 rc;
  // Borrows a month to keep the fraction from going negative: 0.2 minus 0.5 becomes 1.2 minus 0.5,
  // leaving 0.7 and one month less.
  if (xdec_cmp(a_frac, b_frac) < 0) {
    m -= 1;
    xdec one, t;
    xdec_fill_one(&one);
    rc = xdec_add(a_frac, &one, &t);
    if (rc == 0) rc = xdec_sub(&t, b_frac, o_frac);
  } else {
    rc = xdec_sub(a_frac, b_frac, o_frac);
  }
  if (rc != 0) return rc;
  return finish_ym(a, b, static_cast<i64>(a->year) - b->year, m, o);
}

i32 interval_ym_mul_with_pointpart(qzenv* session, const interval_ym* src, const xdec* src_frac, interval_ym* out,
                                   xdec* out_frac, double factor) {
  i32 rc = 0;
  const double fd = xdec_get_double(session, src_frac, &rc, 1);
  if (rc != 0) return rc;
  const double t = fd * factor + ym_product(src, factor);
  if (!fits_i64(t)) return EC_INTERVAL_DATA_OVERFLOW;
  // src must not be the same record as out, because ym_from_months still reads the source's type
  // after this clear.
  std::memset(out, 0, sizeof *out);
  xdec_fill_zero(out_frac);
  const i64 n = static_cast<i64>(t);
  // The whole months go to the interval and the rest to the decimal: 13.5 months times 0.5 is
  // 6.75, giving 6 and 0.75. Both parts take the sign of the product, and a whole product leaves
  // the zero set above.
  if (t != static_cast<double>(n)) {
    rc = xdec_from_double(session, out_frac, t - static_cast<double>(n));
    if (rc != 0) return rc;
  }
  return ym_from_months(src, n, out);
}

i32 interval_ym_div_with_pointpart(qzenv* session, const interval_ym* src, const xdec* src_frac, interval_ym* out,
                                   xdec* out_frac, double divisor) {
  return interval_ym_mul_with_pointpart(session, src, src_frac, out, out_frac, 1.0 / divisor);
}
