// Day and unit arithmetic: time-field carries, adding days across the
// October 1582 gap, and adding an amount of a named unit to split fields.
//
// Every sum is formed in 64 bits, so no amount of the whole i64 range
// wraps; an amount whose day count leaves i32 fails with the unit's code.
#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/errcodes.h"

namespace {

// The order matches the f arrays below, and hour, minute and second must stay adjacent because
// add_clock indexes from F_HOUR.
enum : i32 { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MIN, F_SEC, F_NS };

constexpr i64 NS_PER_SEC = 1000000000;

// Floor carry of *field by n (n > 0): returns the carry, leaves *field in
// 0..n-1; no intermediate leaves the i64 range.
inline i64 floor_carry(i64* field, i64 n) {
  // Division truncates toward zero, so a negative remainder needs correcting: -1 by 60 gives c 0
  // and r -1, which become carry -1 and field 59.
  i64 c = *field / n, r = *field % n;
  if (r < 0) {
    r += n;
    c -= 1;
  }
  *field = r;
  return c;
}

inline bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

i32 add_months(i32 mode, i64* f, i64 amount) {
  if (!fits_i32(amount)) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
  const i64 t = f[F_MONTH] + amount;
  f[F_YEAR] += t / 12;
  // The remainder is 0 for December and negative when stepping back past January, so both borrow a
  // year: month 1 minus 1 gives 0, then month 12 of the year before.
  f[F_MONTH] = t - 12 * (t / 12);
  if (f[F_MONTH] <= 0) {
    f[F_MONTH] += 12;
    f[F_YEAR] -= 1;
  }
  if (!fits_i32(f[F_YEAR])) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  // A day past the end of the new month is cut to its last day, so 31 January plus one month gives
  // 28 or 29 February.
  const i64 end = qztime_month_len(mode, static_cast<i32>(f[F_YEAR]), static_cast<i32>(f[F_MONTH]));
  if (f[F_DAY] > end) f[F_DAY] = end;
  return 0;
}

i32 add_days(i32 mode, i64* f, i64 days) {
  if (!fits_i32(days)) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
  // Work on copies, since qztime_date_add_mode overwrites its date with 99s when the result is out
  // of range.
  i32 y = static_cast<i32>(f[F_YEAR]), m = static_cast<i32>(f[F_MONTH]), d = static_cast<i32>(f[F_DAY]);
  const i32 rc = qztime_date_add_mode(mode, &y, &m, &d, days);
  if (rc != 0) return rc;
  f[F_YEAR] = y;
  f[F_MONTH] = m;
  f[F_DAY] = d;
  return 0;
}

// Seconds and the units above them: carry upward while the carry is not 0.
i32 add_clock(i32 mode, i64* f, i32 unit, i64 amount) {
  static const i64 UNIT_SIZE[3] = {24, 60, 60};  // hour, minute, second
  // Units 6, 5 and 4 are second, minute and hour; whatever carry leaves the hour is a day count.
  // 23:59:59 plus one second carries 1 through all three fields and adds one day.
  for (i32 u = unit; u >= 4 && amount != 0; u--) {
    i64* field = &f[F_HOUR + (u - 4)];
    if (__builtin_add_overflow(*field, amount, field)) return EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE;
    amount = floor_carry(field, UNIT_SIZE[u - 4]);
  }
  return amount != 0 ? add_days(mode, f, amount) : 0;
}

// Millisecond (per = 1000) and microsecond (per = 1,000,000) amounts.
i32 add_subsecond(i32 mode, i64* f, i64 amount, i64 per) {
  // Only the remainder is scaled to nanoseconds, so the product stays below one second in size.
  // For -1500 ms on a zero fraction, -500 ms becomes fraction 500000000 with carry -1, and secs is
  // -1 - 1 = -2.
  f[F_NS] += (amount % per) * (NS_PER_SEC / per);
  const i64 carry = floor_carry(&f[F_NS], NS_PER_SEC);
  const i64 secs = amount / per + carry;
  return secs != 0 ? add_clock(mode, f, 6, secs) : 0;
}

i32 dispatch_unit(i32 mode, i64* f, i32 unit, i64 amount) {
  switch (unit) {
    case 1:
      if (!fits_i32(amount)) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
      f[F_YEAR] += amount;
      // 29 February moves to the 28th in a common year. The range test comes before the narrowing
      // cast; years outside it are refused by qztime_add_by_fmt_mode.
      if (f[F_MONTH] == 2 && f[F_DAY] == 29 && f[F_YEAR] >= QZTIME_YEAR_MIN && f[F_YEAR] <= QZTIME_YEAR_MAX &&
          !qztime_leap(mode, static_cast<i32>(f[F_YEAR])))
        f[F_DAY] = 28;
      return 0;
    case 8:
      // Bounding the amount first keeps 3 * amount from wrapping; add_months then checks the
      // product against the i32 range.
      if (amount > INT32_MAX || amount < INT32_MIN) return EC_MONTH_MUST_BE_BETWEEN_1_AND_12;
      return add_months(mode, f, 3 * amount);
    case 2:
      return add_months(mode, f, amount);
    case 7:
      return add_subsecond(mode, f, amount, 1000);
    case 14:
      return add_subsecond(mode, f, amount, 1000000);
    case 4:
    case 5:
    case 6:
      return add_clock(mode, f, unit, amount);
    case 3:
    case 9:
    case 11:
      return add_days(mode, f, amount);
    case 10:
      if (amount > INT32_MAX / 7 || amount < INT32_MIN / 7) return EC_INVALID_DATETIME_VALUE;
      return add_days(mode, f, 7 * amount);
    // An unlisted unit changes no field and reports success.
    default:
      return 0;
  }
}

}  // namespace

i64 qztime_format_time64(i64* h, i64* mi, i64* s, i64* ns) {
  // The smallest unit goes first so each carry reaches the next field before that field is
  // reduced. 00:00:-1 becomes 23:59:59 and returns -1 day.
  if (*ns != 0) *s += floor_carry(ns, NS_PER_SEC);
  if (*s != 0) *mi += floor_carry(s, 60);
  if (*mi != 0) *h += floor_carry(mi, 60);
  return *h != 0 ? floor_carry(h, 24) : 0;
}

i32 format_time(i32* hour, i32* minute, i32* second, i32* nanosec) {
  i64 h = *hour, mi = *minute, s = *second, ns = *nanosec;
  const i64 carry = qztime_format_time64(&h, &mi, &s, &ns);
  *hour = static_cast<i32>(h);
  *minute = static_cast<i32>(mi);
  *second = static_cast<i32>(s);
  *nanosec = static_cast<i32>(ns);
  return static_cast<i32>(carry);
}

i32 qztime_date_add_mode(i32 mode, i32* y, i32* m, i32* d, i64 k) {
  if (k == 0) return 0;
  if (k > QZTIME_DAYS_ADD_MAX || k < -QZTIME_DAYS_ADD_MAX) return EC_DATETIME_OVERFLOW;
  if (!qztime_is_greg_mode(mode)) qztime_glgl_adjust_day(mode, *y, *m, d);
  const i64 s = qztime_calc_n_days_from_zero(mode, *y, *m, *d);
  i64 t = s + k;
  if (!qztime_is_greg_mode(mode)) {
    const i64 e = n_days_of_1582_10_15;
    // The ten day numbers before e belong to no date, so a step that crosses or lands in them
    // skips ten more. From e - 11, one day forward gives e - 10, moved to e; one day back from e
    // returns to e - 11.
    if (k > 0 && t >= e - 10 && s < e) t += 10;
    if (k < 0 && t < e && s >= e) t -= 10;
  }
  if (t < QZTIME_NDAYS_MIN || t > QZTIME_NDAYS_MAX) {
    *y = *m = *d = 99;
    return EC_DATETIME_OVERFLOW;
  }
  return qztime_get_date_by_ndays_from_zero_by_comp_mode(mode, static_cast<i32>(t), y, m, d);
}

i32 qztime_date_add(qzenv* session, i32* year, i32* month, i32* day, i32 days) {
  return qztime_date_add_mode(calc_var_get_compatible_mode(session), year, month, day, days);
}

// f holds year, month, day, hour, minute, second, nanoseconds.
i32 qztime_add_by_fmt_mode(i32 mode, i32* f, i32 unit, i64 amount) {
  if (amount == 0) return 0;
  // The sums run on a copy, so f keeps its old values on every failure.
  i64 w[7];
  for (i32 i = 0; i < 7; i++) w[i] = f[i];
  const i32 rc = dispatch_unit(mode, w, unit, amount);
  if (rc != 0) return rc;
  // The unit helpers only hold the year to i32, so the calendar range is enforced here.
  if (w[F_YEAR] < QZTIME_YEAR_MIN || w[F_YEAR] > QZTIME_YEAR_MAX) return EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND;
  i32 d = static_cast<i32>(w[F_DAY]);
  // A month or year step can land inside the October 1582 gap, as 10 September 1582 plus one month
  // does, so the day is adjusted once the final year and month are known.
  qztime_glgl_adjust_day(mode, static_cast<i32>(w[F_YEAR]), static_cast<i32>(w[F_MONTH]), &d);
  w[F_DAY] = d;
  for (i32 i = 0; i < 7; i++) f[i] = static_cast<i32>(w[i]);
  return 0;
}

i32 qztime_add_by_fmt_inl(qzenv* session, i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second,
                          i32* nanosec, i32 unit, i64 amount) {
  i32 f[7] = {*year, *month, *day, *hour, *minute, *second, *nanosec};
  const i32 rc = qztime_add_by_fmt_mode(calc_var_get_compatible_mode(session), f, unit, amount);
  if (rc != 0 || amount == 0) return rc;
  *year = f[0];
  *month = f[1];
  *day = f[2];
  *hour = f[3];
  *minute = f[4];
  *second = f[5];
  *nanosec = f[6];
  return 0;
}

i32 qztime_add_by_fmt(qzenv* session, const qztime* v, i32 unit, i64 amount, qztime* out) {
  // A zero amount copies the value as it is, without decoding or checking it.
  if (amount == 0) {
    *out = *v;
    return 0;
  }
  const i32 mode = calc_var_get_compatible_mode(session);
  i32 f[7];
  i16 tz;
  qztime_decode(v, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &tz);
  const i32 rc = qztime_add_by_fmt_mode(mode, f, unit, amount);
  if (rc != 0) return rc;
  // The zone passes through unchanged, as the arithmetic works on the local fields.
  return qztime_encode_mode(mode, out, f[0], f[1], f[2], f[3], f[4], f[5], f[6], tz);
}
