// One day-time interval value into one application interval structure
// (the per-value routines the single-value and the array converters
// share), and the folding of parsed interval text into a structure.
//
// Arithmetic is done on magnitudes in 64 bits and stored in the 32-bit
// fields (values whose totals exceed them wrap; no rule is given for them
// and nothing here overflows a signed type).
#include "dpi/conv/conv.h"

namespace {

// Fields held by the day-time kinds 3..12: day, hour, minute, second (with
// the fraction).
constexpr u8 HELD[13] = {0, 0, 0, 0x1, 0x3, 0x7, 0xF, 0x2, 0x6, 0xE, 0x4, 0xC, 0x8};
// Structure type of the day-time kinds 3..12.
constexpr u8 KIND_TYPE[13] = {0, 0, 0, 3, 8, 9, 10, 4, 11, 12, 5, 13, 6};

// Widening before the negation keeps the lowest value right: -2147483648 gives 2147483648, which a
// signed 32-bit negation could not hold.
u64 mag(i32 v) {
  return v < 0 ? 0 - static_cast<u64>(static_cast<i64>(v)) : static_cast<u64>(v);
}

// Day, hour, minute, second and fraction without their signs, with one sign for the whole value;
// the fields of a value are taken to agree in sign.
struct dt_mags {
  u64 d, h, mi, s, f;
  bool neg;
};

// Magnitudes of the fields the kind holds (others 0), and whether one of
// them is negative.
dt_mags mags_of(const interval_dt* v, u16 kind) {
  // Fields outside the kind count as 0 whatever the value holds in them. Kind 8 has mask 0x6, so
  // only hour and minute are read; a kind below 3 or above 12 yields all zeros.
  const u8 held = kind <= 12 ? HELD[kind] : 0;
  const i32 d = held & 1 ? v->day : 0, h = held & 2 ? v->hour : 0, mi = held & 4 ? v->minute : 0;
  const i32 s = held & 8 ? v->second : 0, f = held & 8 ? v->fraction : 0;
  return {mag(d), mag(h), mag(mi), mag(s), mag(f), d < 0 || h < 0 || mi < 0 || s < 0 || f < 0};
}

// Sets the type and sign after the caller has stored its fields. A negative value whose stored
// fields are all 0 loses its sign: -5 hours as whole days is 0 with sign 0. The test reads all
// five fields, including those the caller did not write, so they must be zero beforehand.
void finish(dpi_interval_t* out, i32 type, bool neg) {
  auto& ds = out->intval.day_second;
  out->interval_type = type;
  const bool nonzero = ds.day != 0 || ds.hour != 0 || ds.minute != 0 || ds.second != 0 || ds.fraction != 0;
  out->interval_sign = neg && nonzero ? 1 : 0;
}

}  // namespace

// Each field is divided on its own, which equals dividing the total as long as only the first
// field of the kind exceeds its usual range. 50 hours give 2 days, and the remaining 2 hours are
// dropped.
QZ_API void dpi_divDT2civD_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  out->intval.day_second.day = static_cast<u32>(m.d + m.h / 24 + m.mi / 1440 + m.s / 86400);
  finish(out, DPI_IV_DAY, m.neg);
}

// Days are turned into hours and the part below an hour is dropped: 1 day 2:59 gives 26. The
// minute and second quotients matter when those are the kind's first field, as with 150 minutes
// giving 2.
QZ_API void dpi_divDT2civH_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  out->intval.day_second.hour = static_cast<u32>(24 * m.d + m.h + m.mi / 60 + m.s / 3600);
  finish(out, DPI_IV_HOUR, m.neg);
}

// 1 day 1:02:59 gives 1440 + 60 + 2 = 1502 minutes; the seconds left over are dropped.
QZ_API void dpi_divDT2civMI_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  out->intval.day_second.minute = static_cast<u32>(1440 * m.d + 60 * m.h + m.mi + m.s / 60);
  finish(out, DPI_IV_MINUTE, m.neg);
}

QZ_API void dpi_divDT2civS_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  // The total passes 32 bits from 49711 days on and then wraps.
  out->intval.day_second.second = static_cast<u32>(86400 * m.d + 3600 * m.h + 60 * m.mi + m.s);
  // The fraction is stored in units a thousand times finer than the value's, so 5 becomes 5000;
  // dpi_cinterval_to_char divides by 1000 again.
  out->intval.day_second.fraction = static_cast<u32>(1000 * m.f);
  finish(out, DPI_IV_SECOND, m.neg);
}

// The day takes the whole days and the hour the rest modulo 24: 90000 seconds give 1 day and 25 %
// 24 = 1 hour.
QZ_API void dpi_divDT2civDH_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.day = static_cast<u32>(m.d + m.h / 24 + m.mi / 1440 + m.s / 86400);
  ds.hour = static_cast<u32>((m.h + m.mi / 60 + m.s / 3600) % 24);
  finish(out, DPI_IV_DAY_TO_HOUR, m.neg);
}

// 1501 minutes give 1 day, 25 % 24 = 1 hour and 1501 % 60 = 1 minute.
QZ_API void dpi_divDT2civDMI_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.day = static_cast<u32>(m.d + m.h / 24 + m.mi / 1440 + m.s / 86400);
  ds.hour = static_cast<u32>((m.h + m.mi / 60 + m.s / 3600) % 24);
  ds.minute = static_cast<u32>((m.mi + m.s / 60) % 60);
  finish(out, DPI_IV_DAY_TO_MINUTE, m.neg);
}

// For a seconds-only value of 90061 the quotients are 1 day, 25 hours and 1501 minutes, and the
// remainders leave 1 day 1:01:01.
QZ_API void dpi_divDT2civDS_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.day = static_cast<u32>(m.d + m.h / 24 + m.mi / 1440 + m.s / 86400);
  ds.hour = static_cast<u32>((m.h + m.mi / 60 + m.s / 3600) % 24);
  ds.minute = static_cast<u32>((m.mi + m.s / 60) % 60);
  ds.second = static_cast<u32>(m.s % 60);
  ds.fraction = static_cast<u32>(1000 * m.f);
  finish(out, DPI_IV_DAY_TO_SECOND, m.neg);
}

// The hour is the leading field here and takes no modulo: 2 days 3:04 gives 51 hours 4 minutes.
QZ_API void dpi_divDT2civHMI_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.hour = static_cast<u32>(24 * m.d + m.h + m.mi / 60 + m.s / 3600);
  ds.minute = static_cast<u32>((m.mi + m.s / 60) % 60);
  finish(out, DPI_IV_HOUR_TO_MINUTE, m.neg);
}

QZ_API void dpi_divDT2civHS_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.hour = static_cast<u32>(24 * m.d + m.h + m.mi / 60 + m.s / 3600);
  ds.minute = static_cast<u32>((m.mi + m.s / 60) % 60);
  ds.second = static_cast<u32>(m.s % 60);
  ds.fraction = static_cast<u32>(1000 * m.f);
  finish(out, DPI_IV_HOUR_TO_SECOND, m.neg);
}

// The minute leads and is unbounded: 1:02:03 gives 62 minutes 3 seconds.
QZ_API void dpi_divDT2civMIS_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  const dt_mags m = mags_of(value, kind);
  auto& ds = out->intval.day_second;
  ds.minute = static_cast<u32>(1440 * m.d + 60 * m.h + m.mi + m.s / 60);
  ds.second = static_cast<u32>(m.s % 60);
  ds.fraction = static_cast<u32>(1000 * m.f);
  finish(out, DPI_IV_MINUTE_TO_SECOND, m.neg);
}

// Keeps the value's own fields instead of converting to a requested type, and writes only the
// fields the kind holds. A kind outside 3..12 leaves out untouched.
QZ_API void dpi_divDT2cbin_low(const interval_dt* value, dpi_interval_t* out, u16 kind) {
  if (kind < 3 || kind > 12) return;
  const dt_mags m = mags_of(value, kind);
  const u8 held = HELD[kind];
  auto& ds = out->intval.day_second;
  out->interval_type = KIND_TYPE[kind];
  // No zero test is needed as in finish: nothing is divided away, so a negative field is still
  // there as a magnitude.
  out->interval_sign = m.neg ? 1 : 0;
  if (held & 1) ds.day = static_cast<u32>(m.d);
  if (held & 2) ds.hour = static_cast<u32>(m.h);
  if (held & 4) ds.minute = static_cast<u32>(m.mi);
  if (held & 8) ds.second = static_cast<u32>(m.s), ds.fraction = static_cast<u32>(1000 * m.f);
}

QZ_API u32 dpi_ymdt_get_max_prec(u32 kind) {
  // Places kind above the low byte and 150 in it: kind 3 gives 918.
  return kind * 256 + 150;
}

namespace {

u32 abs32(i64 v) {
  return static_cast<u32>(v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v));
}

}  // namespace

// Division and remainder both truncate toward zero, so negative parts fold like positive ones: -1
// year -14 months gives 2 years 2 months with sign 1. The sign comes from the parsed fields alone,
// and interval_type is not set here.
void dpi_iv_fold_ym(const interval_ym* v, i32 ctype, dpi_interval_t* out) {
  const i64 y = v->year, m = v->month;
  auto& ym = out->intval.year_month;
  if (ctype == DSQL_C_INTERVAL_YEAR)
    ym.year = abs32(y + m / 12);
  else if (ctype == DSQL_C_INTERVAL_MONTH)
    ym.month = abs32(12 * y + m);
  else
    ym.year = abs32(y + m / 12), ym.month = abs32(m % 12);
  out->interval_sign = y < 0 || m < 0 ? 1 : 0;
}

void dpi_iv_fold_dt(const interval_dt* v, i32 ctype, dpi_interval_t* out) {
  const i64 d = v->day, h = v->hour, mi = v->minute, s = v->second, f = v->fraction;
  auto& ds = out->intval.day_second;
  // m and t_hm carry in a chain, seconds into minutes into hours: 23:59:60 gives m = 60 and t_hm =
  // 24, which becomes one more day at 0:00:00. t divides minutes and seconds separately, so
  // 0:59:60 gives t = 0 but t_hm = 1; the two are not interchangeable.
  const i64 m = mi + s / 60, t_hm = h + m / 60, t = h + mi / 60 + s / 3600;
  switch (ctype) {
    case DSQL_C_INTERVAL_DAY:
      ds.day = abs32(d + t / 24);
      break;
    case DSQL_C_INTERVAL_HOUR:
      ds.hour = abs32(24 * d + t);
      break;
    case DSQL_C_INTERVAL_MINUTE:
      ds.minute = abs32(1440 * d + 60 * h + mi + s / 60);
      break;
    case DSQL_C_INTERVAL_SECOND:
      ds.second = abs32(86400 * d + 3600 * h + 60 * mi + s), ds.fraction = abs32(1000 * f);
      break;
    case DSQL_C_INTERVAL_DAY_TO_HOUR:
      ds.day = abs32(d + t / 24), ds.hour = abs32(t % 24);
      break;
    case DSQL_C_INTERVAL_DAY_TO_MINUTE:
    case DSQL_C_INTERVAL_DAY_TO_SECOND:
      ds.day = abs32(d + t_hm / 24), ds.hour = abs32(t_hm % 24), ds.minute = abs32(m % 60);
      if (ctype == DSQL_C_INTERVAL_DAY_TO_SECOND) ds.second = abs32(s % 60), ds.fraction = abs32(1000 * f);
      break;
    case DSQL_C_INTERVAL_HOUR_TO_MINUTE:
    case DSQL_C_INTERVAL_HOUR_TO_SECOND:
      ds.hour = abs32(24 * d + h + m / 60), ds.minute = abs32(m % 60);
      if (ctype == DSQL_C_INTERVAL_HOUR_TO_SECOND) ds.second = abs32(s % 60), ds.fraction = abs32(1000 * f);
      break;
    // Minute to second lands here, and so does any ctype not listed above.
    default:
      ds.minute = abs32(1440 * d + 60 * h + mi + s / 60), ds.second = abs32(s % 60), ds.fraction = abs32(1000 * f);
      break;
  }
  const bool neg = d < 0 || h < 0 || mi < 0 || s < 0 || f < 0;
  // As in finish, fields the chosen case did not write are read too and must be zero on entry. -30
  // minutes folded to hours stores 0 and gets sign 0.
  const bool nonzero = ds.day != 0 || ds.hour != 0 || ds.minute != 0 || ds.second != 0 || ds.fraction != 0;
  out->interval_sign = neg && nonzero ? 1 : 0;
}
