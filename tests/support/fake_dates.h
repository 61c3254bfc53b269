// Date services as a host gives them to the configuration modules (hook
// slots 2 to 6 of global_cfg_hook): datetimes written and read as
// "Y-M-D h:m:s" or "h:m:s" texts, compared field by field.
#pragma once

#include <cstdio>
#include <cstring>

#include "qz/ini.h"
#include "qz/time.h"

namespace fake_dates {

inline i32 from_char(qzenv*, const char* text, u32, qztime* dt) {
  int y = 2000, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 &&
      std::sscanf(text, " %d:%d:%d", &h, &mi, &s) != 3)
    return 0;
  std::memset(dt, 0, sizeof *dt);
  dt->year = static_cast<i16>(y);
  dt->month = static_cast<u8>(mo);
  dt->day = static_cast<u8>(d);
  dt->hour = static_cast<u8>(h);
  dt->minute = static_cast<u8>(mi);
  dt->second = static_cast<u8>(s);
  return 1;
}
inline i32 unpack(const qztime* dt, void* conv) {
  std::memcpy(conv, dt, sizeof *dt);
  return 0;
}
inline i32 to_char(qzenv*, const void* conv, char* text, i32) {
  qztime t;
  std::memcpy(&t, conv, sizeof t);
  std::sprintf(text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return 0;
}
// A datetime as one number that orders like it.
inline long order(const qztime* t) {
  return ((((t->year * 13L + t->month) * 32 + t->day) * 24 + t->hour) * 60 + t->minute) * 60 + t->second;
}
inline i32 cmp(const qztime* a, const qztime* b) { return order(a) > order(b) ? 1 : order(a) < order(b) ? -1 : 0; }
inline i32 validate(qzenv*, const qztime* t) { return t->month >= 1 && t->month <= 12 && t->hour < 24 ? 0 : 1; }

// Puts the five services into the host hooks.
inline void install() {
  global_cfg_hook.dt_from_char = reinterpret_cast<cfg_hook_fn>(from_char);
  global_cfg_hook.dt_unpack = reinterpret_cast<cfg_hook_fn>(unpack);
  global_cfg_hook.dt_to_char = reinterpret_cast<cfg_hook_fn>(to_char);
  global_cfg_hook.dt_cmp = reinterpret_cast<cfg_hook_fn>(cmp);
  global_cfg_hook.dt_validate = reinterpret_cast<cfg_hook_fn>(validate);
}

}  // namespace fake_dates
