// Interval values: year-month and day-time intervals with their type word
// (bits 8-15 subtype 0..12, bits 4-7 leading precision, bits 0-3
// fractional-second precision).  The records and operations are declared
// in qz/time.h; this header adds the type-word helpers.
#pragma once

#include "os/os_types.h"
#include "qz/time.h"

// Type word meaning "the value's own type".
#define INTERVAL_OWN_TYPE QZ_IV_OWN_TYPE

inline u32 interval_subtype(u32 w) { return (w >> 8) & 0xFF; }
inline u32 interval_lead_prec(u32 w) { return (w >> 4) & 0xF; }
inline u32 interval_frac_prec(u32 w) { return w & 0xF; }
inline bool interval_is_ym_subtype(u32 st) { return st <= QZ_IV_MONTH; }
inline bool interval_has_seconds(u32 st) {
  return st == QZ_IV_DAY_TO_SECOND || st == QZ_IV_HOUR_TO_SECOND || st == QZ_IV_MINUTE_TO_SECOND ||
         st == QZ_IV_SECOND;
}
