// Helpers of the date tests: a settings guard, value builders and text.
#pragma once

#include <string>

#include "calc/calc_var.h"
#include "calc/qztime.h"

// Sets the computation settings for one test and restores them after.
struct calc_guard {
  calc_var saved;
  explicit calc_guard(i32 mode) : saved(global_calc_var) { global_calc_var.compatible_mode = mode; }
  calc_guard(const calc_guard&) = delete;
  calc_guard& operator=(const calc_guard&) = delete;
  ~calc_guard() { global_calc_var = saved; }
};

inline qztime mk(i32 y, i32 m, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 ns = 0, i16 tz = QZ_TZ_NONE) {
  qztime v;
  qztime_encode_without_check(&v, y, m, d, h, mi, s, ns, tz);
  return v;
}

// Default text without day adjustment (type 16, all fraction digits).
inline std::string txt(const qztime& v, u16 type = QZ_DT_DATETIME, i32 prec = -1) {
  char buf[QZ_DT_TEXT_SIZE + 8];
  buf[0] = '\0';
  qztime_to_char_without_adjust(nullptr, &v, type, prec, buf);
  return buf;
}

inline std::string txt_tz(const qztime& v) {
  return txt(v, QZ_DT_DATETIME2_TZ, -1) + (v.tz == QZ_TZ_NONE ? " (no zone)" : "");
}
