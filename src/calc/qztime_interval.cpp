// Interval values and arithmetic: the type word and its tables, the check
// of a value against a type, totals, the sign and carry normalisation,
// addition, subtraction, comparison, division, zeroing by subtype and the
// stored record forms.
//
// Invariant of every result built here: all fields share one sign, the
// trailing fields stay inside their unit and the leading field holds the
// magnitude above it.  Sums are formed in 64 bits and checked against i32
// before they are stored.
#include <cstring>

#include "calc/qztime_interval.h"
#include "qz/errcodes.h"

QZ_DATA const i32 max_lead[10] = {1, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999};

// Generated from the rule: the result spans from the higher-order first
// field to the lower-order last field of the two operands; 0 mixes the
// families.
QZ_DATA const i32 qztime_interval_op_map[13][13] = {
    {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6},
    {0, 0, 0, 4, 4, 5, 6, 4, 5, 6, 5, 6, 6},   {0, 0, 0, 5, 5, 5, 6, 5, 5, 6, 5, 6, 6},
    {0, 0, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},   {0, 0, 0, 4, 4, 5, 6, 7, 8, 9, 8, 9, 9},
    {0, 0, 0, 5, 5, 5, 6, 8, 8, 9, 8, 9, 9},   {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 9, 9, 9},
    {0, 0, 0, 5, 5, 5, 6, 8, 8, 9, 10, 11, 11}, {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 11, 11, 11},
    {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 11, 11, 12},
};

namespace {

constexpr i64 US_PER_SEC = 1000000;

// Takes the 64-bit result, so the test comes before the narrowing cast that would lose the
// overflow.
inline bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The target must keep the subtype and not narrow either precision.
bool compatible(u32 own, u32 target) {
  // Identical words pass at once; the three tests below matter only when a value is checked
  // against another type.
  if (target == own) return true;
  return interval_subtype(target) == interval_subtype(own) &&
         interval_lead_prec(target) >= interval_lead_prec(own) &&
         interval_frac_prec(target) >= interval_frac_prec(own);
}

// -10^p < field < 10^p.
bool lead_fits(i64 field, u32 p) {
  // For p = 2 the bound is 100, so 99 and -99 pass and 100 fails. With p = 0 only a zero field
  // passes, and from p = 10 upwards the bound exceeds every i32.
  i64 bound = 1;
  for (u32 i = 0; i < p; i++) bound *= 10;
  return field > -bound && field < bound;
}

}  // namespace

// ---- Type words ------------------------------------------------------------------

u32 get_lead_qua(u32 subtype) {
  // Maps a subtype to the single-field subtype of its leading field: 3 to 6 lead with days, 7 to 9
  // with hours, 10 and 11 with minutes. 13 marks a subtype outside the table and equals no real
  // entry.
  static const u32 LEAD[13] = {0, 0, 2, 3, 3, 3, 3, 7, 7, 7, 10, 10, 12};
  return subtype > 12 ? 13 : LEAD[subtype];
}

// Builds the type word for a sum or difference: subtype from the map, the larger fraction
// precision, and a leading precision that belongs to the result's leading field.
void get_interval_op_prec(u32 type_a, u32 type_b, u32* out) {
  const u32 sa = interval_subtype(type_a), sb = interval_subtype(type_b);
  // The range test guards the table index. Subtypes 3 and 12, days and seconds, give 6, day to
  // second.
  const u32 r = (sa <= 12 && sb <= 12) ? static_cast<u32>(qztime_interval_op_map[sa][sb]) : 0;
  const u32 la = interval_lead_prec(type_a), lb = interval_lead_prec(type_b);
  const u32 fa = interval_frac_prec(type_a), fb = interval_frac_prec(type_b);
  u32 lead;
  // Precisions are comparable only when both operands lead with the same unit. Otherwise the
  // operand whose leading unit survives supplies it: 3 with 7 gives 4, which leads with days, so
  // la is used and the hour precision is dropped.
  if (get_lead_qua(sa) == get_lead_qua(sb))
    lead = la > lb ? la : lb;
  else
    lead = get_lead_qua(r) == get_lead_qua(sa) ? la : lb;
  *out = QZ_IV_TYPE(r, lead, fa > fb ? fa : fb);
}

void interval_expand_prec(u32* type) {
  // Raises a leading precision of 0 to 8 to 9 digits and leaves larger ones alone, so that 99 + 1
  // at precision 2 is not refused.
  const u32 lead = interval_lead_prec(*type);
  *type = QZ_IV_TYPE(interval_subtype(*type), lead <= 8 ? 9 : lead, interval_frac_prec(*type));
}

// ---- Validation and totals -----------------------------------------------------------

i32 interval_ym_validate(const interval_ym* v, u32 type) {
  // INTERVAL_OWN_TYPE stands for the value's own type word. Any other target must first pass
  // compatible(), and the range is then measured with the target's precision.
  if (type == INTERVAL_OWN_TYPE) type = v->type;
  if (!compatible(v->type, type)) return EC_INTERVAL_DATA_OVERFLOW;
  const u32 st = interval_subtype(type), p = interval_lead_prec(type);
  i32 field;
  if (st == QZ_IV_MONTH)
    field = v->month;
  else if (st == QZ_IV_YEAR || st == QZ_IV_YEAR_TO_MONTH)
    field = v->year;
  else
    return 0;
  // Only the leading field is measured; trailing fields are left to the normalisation steps.
  return lead_fits(field, p) ? 0 : EC_INTERVAL_DATA_OVERFLOW;
}

// Same scheme as the year-month check. The range tests rely on the day-led, hour-led and
// minute-led subtypes being numbered in consecutive groups.
i32 interval_dt_validate(const interval_dt* v, u32 type) {
  if (type == INTERVAL_OWN_TYPE) type = v->type;
  if (!compatible(v->type, type)) return EC_INTERVAL_DATA_OVERFLOW;
  const u32 st = interval_subtype(type), p = interval_lead_prec(type);
  i32 field;
  if (st >= QZ_IV_DAY && st <= QZ_IV_DAY_TO_SECOND)
    field = v->day;
  else if (st >= QZ_IV_HOUR && st <= QZ_IV_HOUR_TO_SECOND)
    field = v->hour;
  else if (st == QZ_IV_MINUTE || st == QZ_IV_MINUTE_TO_SECOND)
    field = v->minute;
  else if (st == QZ_IV_SECOND)
    field = v->second;
  else
    return 0;
  return lead_fits(field, p) ? 0 : EC_INTERVAL_DATA_OVERFLOW;
}

i32 qztime_iv_ym_sum(const interval_ym* v) {
  // Total in months, so 2 years 3 months gives 27. The unsigned arithmetic makes a total beyond
  // i32 wrap around, where signed overflow would be undefined.
  return static_cast<i32>(static_cast<u32>(v->year) * 12u + static_cast<u32>(v->month));
}

// Total in whole seconds. Microseconds count only as full seconds, cut toward zero, so callers
// that need the rest take fraction % US_PER_SEC themselves. The casts keep the products in 64
// bits.
i64 qztime_iv_dt_sum(const interval_dt* v) {
  return static_cast<i64>(v->day) * 86400 + static_cast<i64>(v->hour) * 3600 + static_cast<i64>(v->minute) * 60 +
         v->second + v->fraction / US_PER_SEC;
}

// ---- Normalisation ----------------------------------------------------------------------

void qztime_format_date_sign(i32* year, i32* month) {
  // Acts only on strictly opposite signs; a zero in either field needs no repair.
  if (!((*year > 0 && *month < 0) || (*year < 0 && *month > 0))) return;
  // Division and remainder both truncate toward zero, so the two parts get the sign of the total:
  // 2 years -3 months is 21 months, hence 1 year 9 months.
  const i64 t = static_cast<i64>(*year) * 12 + *month;
  *month = static_cast<i32>(t % 12);
  *year = static_cast<i32>(t / 12);
}

// Mode 0 yields a calendar month from 1 to 12. Other modes yield an interval remainder from -11 to
// 11 with the sign of the month, so -15 carries -1 year and leaves -3.
void qztime_format_date(i32* year, i32* month, i32 mode) {
  const i32 m = *month;
  if (m >= 0) {
    *year += m / 12;
    *month = m % 12;
    // Calendar months have no zero: year 5 month 24 first becomes year 7 month 0, then year 6
    // month 12.
    if (mode == 0 && *month == 0) {
      *month = 12;
      *year -= 1;
    }
  } else if (mode == 0) {
    *year -= (-m) / 12 + 1;
    *month = m % 12 + 12;
  } else {
    *year += m / 12;
    *month = m % 12;
  }
}

// Gives all five fields one sign by reducing them to a total and splitting it again. A value that
// already has a single sign is left alone, even when its fields exceed their units.
void qztime_format_time_sign(interval_dt* v) {
  const i32 f[5] = {v->day, v->hour, v->minute, v->second, v->fraction};
  bool pos = false, neg = false;
  for (i32 x : f) {
    pos |= x > 0;
    neg |= x < 0;
  }
  if (!pos || !neg) return;
  i64 s = qztime_iv_dt_sum(v);
  // The part that the whole-second total leaves out; together s and frac hold the full value.
  i64 frac = v->fraction % US_PER_SEC;
  // Borrows one second when the two parts disagree: 1 second and -250000 microseconds become 0
  // seconds and 750000. With s at 0 the fraction alone sets the sign.
  if (s > 0 && frac < 0) {
    s -= 1;
    frac += US_PER_SEC;
  } else if (s < 0 && frac > 0) {
    s += 1;
    frac -= US_PER_SEC;
  }
  const u32 st = interval_subtype(v->type);
  i64 d = 0, h = 0, mi = 0, sec = s;
  // The total is spread from the leading field of the subtype downwards, so an hour-led value
  // keeps 30 hours instead of gaining a day.
  if (st >= QZ_IV_HOUR && st <= QZ_IV_HOUR_TO_SECOND) {
    h = s / 3600;
    mi = s % 3600 / 60;
    sec = s % 60;
  } else if (st == QZ_IV_MINUTE || st == QZ_IV_MINUTE_TO_SECOND) {
    mi = s / 60;
    sec = s % 60;
  } else if (st != QZ_IV_SECOND) {
    d = s / 86400;
    h = s % 86400 / 3600;
    mi = s % 3600 / 60;
    sec = s % 60;
  }
  v->day = static_cast<i32>(d);
  v->hour = static_cast<i32>(h);
  v->minute = static_cast<i32>(mi);
  v->second = static_cast<i32>(sec);
  v->fraction = static_cast<i32>(frac);
}

namespace {

// Carries the fraction into the seconds, then seconds into minutes.
i64 carry_seconds(interval_dt* v) {
  // Whole seconds must be taken out of the fraction before the next line reduces it. 75 seconds
  // with 1500000 microseconds gives s = 76: 16 seconds stay, 500000 microseconds stay, and 1
  // minute is returned.
  const i64 s = static_cast<i64>(v->second) + v->fraction / US_PER_SEC;
  v->fraction %= US_PER_SEC;
  v->second = static_cast<i32>(s % 60);
  return s / 60;
}

}  // namespace

// Carries each trailing field into the next higher one and stops at the leading field, which may
// grow without a unit limit. Truncating division keeps the sign, provided the fields already share
// one.
void qztime_format_time_ex(interval_dt* v) {
  switch (interval_subtype(v->type)) {
    case QZ_IV_DAY_TO_HOUR:
      v->day += v->hour / 24;
      v->hour %= 24;
      break;
    case QZ_IV_DAY_TO_MINUTE: {
      const i64 t = static_cast<i64>(v->hour) + v->minute / 60;
      v->minute %= 60;
      v->day = static_cast<i32>(v->day + t / 24);
      v->hour = static_cast<i32>(t % 24);
      break;
    }
    case QZ_IV_DAY_TO_SECOND: {
      // carry_seconds changes only second and fraction, so the order in which the two operands are
      // evaluated does not matter. For 23:59:60 m is 60, t is 24, and the result is one more day
      // at 00:00:00.
      const i64 m = v->minute + carry_seconds(v);
      v->minute = static_cast<i32>(m % 60);
      const i64 t = v->hour + m / 60;
      v->day = static_cast<i32>(v->day + t / 24);
      v->hour = static_cast<i32>(t % 24);
      break;
    }
    case QZ_IV_HOUR_TO_MINUTE:
      v->hour += v->minute / 60;
      v->minute %= 60;
      break;
    case QZ_IV_HOUR_TO_SECOND: {
      const i64 m = v->minute + carry_seconds(v);
      v->hour = static_cast<i32>(v->hour + m / 60);
      v->minute = static_cast<i32>(m % 60);
      break;
    }
    case QZ_IV_MINUTE_TO_SECOND: {
      const i64 s = static_cast<i64>(v->second) + v->fraction / US_PER_SEC;
      v->fraction %= US_PER_SEC;
      v->minute = static_cast<i32>(v->minute + s / 60);
      v->second = static_cast<i32>(s % 60);
      break;
    }
    case QZ_IV_SECOND:
      // Seconds lead here, so 75 seconds stay 75 and nothing moves into minutes.
      v->second += v->fraction / US_PER_SEC;
      v->fraction %= US_PER_SEC;
      break;
    // The remaining subtypes, such as DAY or HOUR alone, have no trailing field to carry.
    default:
      break;
  }
}

// ---- Addition and subtraction ------------------------------------------------------------

namespace {

// Shared by add and subtract, with sign 1 or -1 applied to b.
i32 ym_add(const interval_ym* a, const interval_ym* b, interval_ym* o, i32 sign) {
  // Clears o before the operands are read, so o must not be the same object as a or b.
  std::memset(o, 0, sizeof *o);
  get_interval_op_prec(a->type, b->type, &o->type);
  interval_expand_prec(&o->type);
  const i64 y = static_cast<i64>(a->year) + sign * static_cast<i64>(b->year);
  const i64 m = static_cast<i64>(a->month) + sign * static_cast<i64>(b->month);
  if (!fits_i32(y) || !fits_i32(m)) return EC_INTERVAL_DATA_OVERFLOW;
  o->year = static_cast<i32>(y);
  o->month = static_cast<i32>(m);
  // Checked before normalising so that a leading field outside its precision is refused before a
  // carry is added to it.
  i32 rc = interval_ym_validate(o, o->type);
  if (rc != 0) return rc;
  qztime_format_date_sign(&o->year, &o->month);
  // Two pure month intervals stay in months: 8 + 8 gives 16. With any other pairing the same
  // months become 1 year 4 months.
  const bool both_months =
      interval_subtype(a->type) == QZ_IV_MONTH && interval_subtype(b->type) == QZ_IV_MONTH;
  if (!both_months && (o->month > 11 || o->month < -11)) qztime_format_date(&o->year, &o->month, 1);
  // Checked again because a carry can raise the leading field: 999999999 years and 12 months would
  // become 1000000000 years, which has ten digits.
  return interval_ym_validate(o, o->type);
}

i32 dt_add(const interval_dt* a, const interval_dt* b, interval_dt* o, i32 sign) {
  // As in ym_add, o is cleared first and must not be one of the operands.
  std::memset(o, 0, sizeof *o);
  get_interval_op_prec(a->type, b->type, &o->type);
  interval_expand_prec(&o->type);
  const i32 fa[5] = {a->day, a->hour, a->minute, a->second, a->fraction};
  const i32 fb[5] = {b->day, b->hour, b->minute, b->second, b->fraction};
  i32 out[5];
  for (i32 i = 0; i < 5; i++) {
    // Each field is summed on its own in 64 bits. A single field that leaves i32 fails the call,
    // even if a carry could have brought it back.
    const i64 s = static_cast<i64>(fa[i]) + sign * static_cast<i64>(fb[i]);
    if (!fits_i32(s)) {
      std::memset(o, 0, 5 * sizeof(i32));
      return EC_INTERVAL_DATA_OVERFLOW;
    }
    out[i] = static_cast<i32>(s);
  }
  o->day = out[0];
  o->hour = out[1];
  o->minute = out[2];
  o->second = out[3];
  o->fraction = out[4];
  i32 rc = interval_dt_validate(o, o->type);
  if (rc != 0) return rc;
  // The signs must agree before the carries run, because carrying keeps each remainder's own sign
  // and would leave a mixed value mixed.
  qztime_format_time_sign(o);
  qztime_format_time_ex(o);
  return interval_dt_validate(o, o->type);
}

}  // namespace

i32 interval_ym_add(const interval_ym* a, const interval_ym* b, interval_ym* o) { return ym_add(a, b, o, 1); }
i32 interval_ym_sub(const interval_ym* a, const interval_ym* b, interval_ym* o) { return ym_add(a, b, o, -1); }
i32 interval_dt_add(const interval_dt* a, const interval_dt* b, interval_dt* o) { return dt_add(a, b, o, 1); }
i32 interval_dt_sub(const interval_dt* a, const interval_dt* b, interval_dt* o) { return dt_add(a, b, o, -1); }

// ---- Comparison and division ---------------------------------------------------------------

namespace {

// The first differing field decides, as in a dictionary. Nothing is totalled, so day 0 hour 24
// sorts below day 1 hour 0.
i32 cmp_fields(const i32* a, const i32* b, i32 n) {
  for (i32 i = 0; i < n; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Truncates toward zero and leaves *q untouched on either error.
i32 divide(i64 a, i64 b, i32* q) {
  if (b == 0) return EC_DIVIDE_ZERO;
  const i64 r = a / b;  // |a| < 2^62, so INT64_MIN / -1 cannot occur
  if (!fits_i32(r)) return EC_DATA_OVERFLOW;
  *q = static_cast<i32>(r);
  return 0;
}

}  // namespace

i32 interval_ym_cmp(const interval_ym* a, const interval_ym* b) {
  const i32 x[2] = {a->year, a->month}, y[2] = {b->year, b->month};
  return cmp_fields(x, y, 2);
}

i32 interval_dt_cmp(const interval_dt* a, const interval_dt* b) {
  const i32 x[5] = {a->day, a->hour, a->minute, a->second, a->fraction};
  const i32 y[5] = {b->day, b->hour, b->minute, b->second, b->fraction};
  return cmp_fields(x, y, 5);
}

i32 interval_ym_division(const interval_ym* a, const interval_ym* b, i32* q) {
  // Totals are formed in 64 bits here instead of with qztime_iv_ym_sum, whose result can wrap. 2
  // years 6 months by 1 year is 30 / 12, giving 2.
  return divide(static_cast<i64>(a->year) * 12 + a->month, static_cast<i64>(b->year) * 12 + b->month, q);
}

i32 interval_dt_division(const interval_dt* a, const interval_dt* b, i32* q) {
  // Works on whole seconds: 7.9 seconds by 2 seconds is 7 / 2, giving 3. A divisor shorter than
  // one second totals 0 and returns EC_DIVIDE_ZERO.
  return divide(qztime_iv_dt_sum(a), qztime_iv_dt_sum(b), q);
}

// ---- Field zeroing and records ----------------------------------------------------------------

void interval_set_useless_field_zero(u32 subtype, void* rec) {
  // The subtype alone decides how rec is cast, so it must match the struct that rec really points
  // to. Year to month keeps both fields.
  if (subtype <= QZ_IV_MONTH) {
    interval_ym* v = static_cast<interval_ym*>(rec);
    if (subtype == QZ_IV_YEAR) v->month = 0;
    if (subtype == QZ_IV_MONTH) v->year = 0;
    return;
  }
  // Keeps the index inside HELD; an unknown subtype leaves the record unchanged.
  if (subtype > QZ_IV_SECOND) return;
  // Fields held by each day-time subtype: bits day, hour, minute, second+fraction.
  static const u8 HELD[13] = {0, 0, 0, 0x1, 0x3, 0x7, 0xF, 0x2, 0x6, 0xE, 0x4, 0xC, 0x8};
  interval_dt* v = static_cast<interval_dt*>(rec);
  // Subtype 9, hour to second, has 0xE: hour, minute and second with fraction stay, and only day
  // is cleared.
  const u8 held = HELD[subtype];
  if (!(held & 0x1)) v->day = 0;
  if (!(held & 0x2)) v->hour = 0;
  if (!(held & 0x4)) v->minute = 0;
  if (!(held & 0x8)) v->second = v->fraction = 0;
}

// Clears the type word along with the fields, so the caller has to set the type again.
void qzdt_clear_interval_ym_info(interval_ym* v) { std::memset(v, 0, sizeof *v); }
void qzdt_clear_interval_dt_info(interval_dt* v) { std::memset(v, 0, sizeof *v); }

// The record form is the struct's own bytes, type word included, in the machine's byte order. rec
// needs sizeof *v writable bytes but no particular alignment.
void qz_interval_ym_write_to_rec(const interval_ym* v, u8* rec) { std::memcpy(rec, v, sizeof *v); }
void qz_interval_dt_write_to_rec(const interval_dt* v, u8* rec) { std::memcpy(rec, v, sizeof *v); }

// Copies into a local instead of casting rec, which may not be aligned for the struct.
interval_ym qz_interval_ym_read_from_rec(const u8* rec) {
  interval_ym v;
  std::memcpy(&v, rec, sizeof v);
  return v;
}

interval_dt qz_interval_dt_read_from_rec(const u8* rec) {
  interval_dt v;
  std::memcpy(&v, rec, sizeof v);
  return v;
}
