// Interval values: year-month and day-time intervals with their type word
// (bits 8-15 subtype 0..12, bits 4-7 leading precision, bits 0-3
// fractional-second precision), and their check against a type word.
#pragma once

#include "os/os_types.h"

struct interval_ym {
  i32 year;
  i32 month;
  u32 type;
};

struct interval_dt {
  i32 day;
  i32 hour;
  i32 minute;
  i32 second;
  i32 fraction;  // microseconds
  u32 type;
};

static_assert(sizeof(interval_ym) == 12, "year-month interval is 12 bytes");
static_assert(sizeof(interval_dt) == 24, "day-time interval is 24 bytes");

// Type word meaning "the value's own type".
#define INTERVAL_OWN_TYPE 0xFFFFu

// 0, or -6117 when the value does not fit the type word (T = 0xFFFF: its own).
QZ_API i32 interval_ym_validate(const interval_ym* v, u32 type);
QZ_API i32 interval_dt_validate(const interval_dt* v, u32 type);
