// Interval values: the check of a value against an interval type word.
#include "calc/qztime_interval.h"

namespace {

constexpr i32 EC_INTERVAL_OVERFLOW = -6117;

enum : u32 {
  IV_YEAR = 0,
  IV_YEAR_TO_MONTH = 1,
  IV_MONTH = 2,
  IV_DAY = 3,
  IV_DAY_TO_SECOND = 6,
  IV_HOUR = 7,
  IV_HOUR_TO_SECOND = 9,
  IV_MINUTE = 10,
  IV_MINUTE_TO_SECOND = 11,
  IV_SECOND = 12,
};

inline u32 subtype(u32 w) { return (w >> 8) & 0xFF; }
inline u32 lead_prec(u32 w) { return (w >> 4) & 0xF; }
inline u32 frac_prec(u32 w) { return w & 0xF; }

// The target must keep the subtype and not narrow either precision.
bool compatible(u32 own, u32 target) {
  if (target == own) return true;
  return subtype(target) == subtype(own) && lead_prec(target) >= lead_prec(own) &&
         frac_prec(target) >= frac_prec(own);
}

// -10^p < field < 10^p.
bool lead_fits(i32 field, u32 p) {
  i64 bound = 1;
  for (u32 i = 0; i < p; i++) bound *= 10;
  return field > -bound && field < bound;
}

}  // namespace

i32 interval_ym_validate(const interval_ym* v, u32 type) {
  if (type == INTERVAL_OWN_TYPE) type = v->type;
  if (!compatible(v->type, type)) return EC_INTERVAL_OVERFLOW;
  const u32 st = subtype(type), p = lead_prec(type);
  i32 field;
  if (st == IV_MONTH)
    field = v->month;
  else if (st == IV_YEAR || st == IV_YEAR_TO_MONTH)
    field = v->year;
  else
    return 0;
  return lead_fits(field, p) ? 0 : EC_INTERVAL_OVERFLOW;
}

i32 interval_dt_validate(const interval_dt* v, u32 type) {
  if (type == INTERVAL_OWN_TYPE) type = v->type;
  if (!compatible(v->type, type)) return EC_INTERVAL_OVERFLOW;
  const u32 st = subtype(type), p = lead_prec(type);
  i32 field;
  if (st >= IV_DAY && st <= IV_DAY_TO_SECOND)
    field = v->day;
  else if (st >= IV_HOUR && st <= IV_HOUR_TO_SECOND)
    field = v->hour;
  else if (st == IV_MINUTE || st == IV_MINUTE_TO_SECOND)
    field = v->minute;
  else if (st == IV_SECOND)
    field = v->second;
  else
    return 0;
  return lead_fits(field, p) ? 0 : EC_INTERVAL_OVERFLOW;
}
