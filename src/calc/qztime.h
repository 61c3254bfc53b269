// Datetime values: internal twins, tables and the clock seam behind
// qz/time.h.
//
// The qztime record is 13 packed bytes (see qz/time.h); the fraction is
// split over bytes 7-9 and 12, so it is read and written only through
// qztime_frac_get/qztime_frac_set below.
#pragma once

#include <ctime>
#include <sys/time.h>

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/time.h"

static_assert(sizeof(qztime) == 13, "qztime is 13 packed bytes");
static_assert(offsetof(qztime, tz) == 10 && offsetof(qztime, frac_hi) == 12, "qztime byte order");
static_assert(sizeof(interval_ym) == 12, "year-month interval is 12 bytes");
static_assert(sizeof(interval_dt) == 24, "day-time interval is 24 bytes");

// Calendar constants.
#define QZTIME_YEAR_MIN (-4712)
#define QZTIME_YEAR_MAX 9999
#define QZTIME_TZ_MIN (-779)
#define QZTIME_TZ_MAX 840
#define QZTIME_NS_MAX 999999999u
#define QZTIME_NDAYS_MIN (-1721058)
#define QZTIME_NDAYS_MAX 3652437
#define QZTIME_DAYS_ADD_MAX 5373483
#define QZTIME_INFO_CUR_YEAR_UNSET 0x7FFFFFFF

// Tables of the calendar (entry 0 of global_day_by_month is December's 31).
extern const i32 global_day_by_month[13];
extern const i32 global_days_befor_month[12];
extern const i32 n_days_of_1582_10_15;
extern const i32 n_days_of_JD;

// The empty-value cache: built once by qztime_init_date_str.
struct qztime_calc_cache {
  i32 built;
  qztime empty;
};
extern qztime_calc_cache global_qztime_calc;

inline u32 qztime_frac_get(const qztime* v) {
  return static_cast<u32>(v->frac_lo[0]) | static_cast<u32>(v->frac_lo[1]) << 8 |
         static_cast<u32>(v->frac_lo[2]) << 16 | static_cast<u32>(v->frac_hi) << 24;
}

inline void qztime_frac_set(qztime* v, u32 ns) {
  v->frac_lo[0] = static_cast<u8>(ns);
  v->frac_lo[1] = static_cast<u8>(ns >> 8);
  v->frac_lo[2] = static_cast<u8>(ns >> 16);
  v->frac_hi = static_cast<u8>(ns >> 24);
}

// The words of the stored forms, little-endian: the date in 3 bytes (year
// 15 bits, month 4, day 5), the time in 5 bytes (hour 5 bits, minute 6,
// second 6, microseconds 23) or, with nanoseconds, in 6 (nanoseconds 31).
inline u64 qztime_date_word(i32 y, i32 m, i32 d) {
  return (static_cast<u64>(static_cast<u16>(y)) & 0x7FFF) | static_cast<u64>(m & 0xF) << 15 |
         static_cast<u64>(d & 0x1F) << 19;
}
inline u64 qztime_time_word(i32 h, i32 mi, i32 s, u32 ns, bool nano) {
  const u64 frac = nano ? (ns & 0x7FFFFFFFu) : ((ns / 1000) & 0x7FFFFF);
  return static_cast<u64>(h & 0x1F) | static_cast<u64>(mi & 0x3F) << 5 | static_cast<u64>(s & 0x3F) << 11 |
         frac << 17;
}

inline bool qztime_is_greg_mode(i32 mode) { return mode == 3 || mode == 4 || mode == 7; }

// Leap rule of the mode (one rule for validation, day numbers, weekdays).
inline bool qztime_leap(i32 mode, i32 y) {
  if (y == QZTIME_YEAR_MIN) return false;
  if (y == 0) return mode != 4;
  if (y % 4 != 0) return false;
  if (y < 0) return true;
  if (!qztime_is_greg_mode(mode) && y <= 1582) return true;
  return y % 100 != 0 || y % 400 == 0;
}

inline i32 qztime_month_len(i32 mode, i32 y, i32 m) {
  if (m == 2) return qztime_leap(mode, y) ? 29 : 28;
  return (m >= 0 && m <= 12) ? global_day_by_month[m] : 0;
}

// Date check without the zero-date rule.
i32 qztime_date_check(i32 mode, i32 y, i32 m, i32 d);

// Encode with the mode given; the zero-date rule reads the clock seam.
i32 qztime_encode_mode(i32 mode, qztime* out, i32 y, i32 m, i32 d, i32 h, i32 mi, i32 s, i32 ns, i16 tz);

// The empty value (from the cache when built).
qztime qztime_empty_value();

// Stored-form length of a type code, 0 for another code.
i32 qztime_rec_len(i16 dtype);
// Bounded twin of qztime_from_rec4: -6118 when len is shorter than the
// form of dtype (nothing read), otherwise as qztime_from_rec4.
i32 qztime_from_rec4_bounded(qzenv* session, const u8* rec, u32 len, i16 dtype, i32 shift_flag, i16 minutes,
                             qztime* out);

// Unit addition core with the mode given.
i32 qztime_add_by_fmt_mode(i32 mode, i32* f, i32 unit, i64 amount);
// format_time on 64-bit fields (inputs need not be near their units).
i64 qztime_format_time64(i64* h, i64* mi, i64* s, i64* ns);
i32 qztime_date_add_mode(i32 mode, i32* y, i32* m, i32* d, i64 days);

// The clock seam: tests replace these to fix "now".  The defaults are
// time(), utl_gettimeofday(tv, NULL) and localtime_r.
struct qztime_clock_seam {
  time_t (*time_now)(time_t*);
  i32 (*timeofday)(struct timeval*, void*);
  struct tm* (*localtime)(const time_t*, struct tm*);
};
extern qztime_clock_seam qztime_clock;
// Today's local date; false when the clock's date or time fails the
// checks (a year beyond 9999, a leap second).
bool qztime_local_today(i32 mode, i32* y, i32* m, i32* d);

// The current-time cache (layout fixed; see qztime_clock.cpp for its
// protocol).
extern qztime global_current_qztime;
extern u32 global_cur_qztime_start_word;
extern u32 global_cur_qztime_end_word;
extern char global_cur_dt_str[32];
extern u32 global_cur_tick_count;
extern i64 global_cur_local_time;
