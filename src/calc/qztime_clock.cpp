// Clock readings as datetime values, and the process-wide current-time
// cache that a host refreshes and any thread reads without a lock.
//
// Cache protocol (a sequence lock over two counters): a writer takes the
// writers' spin flag, raises the start counter (a full-order increment),
// stores the value, its text, the tick and the host word, then raises the
// end counter (release).  A reader loads the end counter (acquire), copies
// the value byte by byte with acquiring loads (so the copy completes
// before the next load), and loads the start counter; equal counts mean
// the copy belongs to one refresh: a byte of a later refresh, stored with
// release after that refresh raised the start counter, makes the reader
// see the raised count.  Every shared byte is accessed atomically, so
// readers and writers never race.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "elog/tick.h"
#include "qz/util.h"
#include "util/utl_sys.h"

qztime global_current_qztime;
u32 global_cur_qztime_start_word;
u32 global_cur_qztime_end_word;
char global_cur_dt_str[32];
u32 global_cur_tick_count;
i64 global_cur_local_time;

namespace {

u32 cur_writer_flag;  // 1 while a writer refreshes the cache

void read_clock(i64* sec, i64* usec) {
  struct timeval tv {};
  if (qztime_clock.timeofday != nullptr)
    qztime_clock.timeofday(&tv, nullptr);
  else
    utl_gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *usec = tv.tv_usec;
}

// Encodes broken-down fields; the empty value with `tz` when they fail.
qztime from_tm(i32 mode, const struct tm& tm, u32 ns, i16 tz) {
  qztime v;
  if (qztime_encode_mode(mode, &v, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                         static_cast<i32>(ns), tz) != 0) {
    v = qztime_empty_value();
    v.tz = tz;
  }
  return v;
}

qztime local_value(i32 mode, i64 sec, u32 ns) {
  const time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (qztime_clock.localtime(&t, &tm) == nullptr) return qztime_empty_value();
  return from_tm(mode, tm, ns, QZ_TZ_NONE);
}

}  // namespace

// ---- Precision ---------------------------------------------------------------------

u32 qztime_get_prec_nanosec2(i32 prec, u32 microsec) {
  static const u32 UNIT[6] = {1000000, 100000, 10000, 1000, 100, 10};
  if (static_cast<u32>(prec) <= 5) return microsec / UNIT[prec] * UNIT[prec] * 1000;
  return microsec * 1000;
}

u32 qztime_get_prec_nanosec1(i32 prec, u32 millisec) {
  static const u32 UNIT[3] = {1000, 100, 10};
  if (static_cast<u32>(prec) <= 2) return millisec / UNIT[prec] * UNIT[prec] * 1000000;
  return millisec * 1000000;
}

// ---- Readings ------------------------------------------------------------------------

namespace {

// The local time now, and the clock's second it was read at.
qztime now_at(qzenv* session, i32 prec, i64* sec) {
  const i32 mode = calc_var_get_compatible_mode(session);
  i64 usec;
  read_clock(sec, &usec);
  const u32 ns = prec != 0 ? qztime_get_prec_nanosec2(prec, static_cast<u32>(usec)) : 0;
  return local_value(mode, *sec, ns);
}

}  // namespace

qztime qztime_now(qzenv* session, i32 prec) {
  i64 sec;
  return now_at(session, prec, &sec);
}

qztime qztime_now_os_tz(qzenv* session, i32 prec) {
  // The zone in force at the very second the value was read (one reading
  // of the clock: across a daylight-saving change two could disagree).
  i64 sec;
  qztime v = now_at(session, prec, &sec);
  v.tz = static_cast<i16>(utl_local_tz_at(static_cast<time_t>(sec)));
  return v;
}

qztime qztime_now_ltz(qzenv* session, i32 prec, i16 tz) {
  if (prec < 0) prec = 0;
  if (prec > 9) prec = 9;
  const i32 mode = calc_var_get_compatible_mode(session);
  i64 sec, usec;
  read_clock(&sec, &usec);
  const time_t t = static_cast<time_t>(sec + static_cast<i64>(tz) * 60);
  struct tm tm {};
  const u32 ns = prec > 0 ? qztime_get_prec_nanosec2(prec, static_cast<u32>(usec)) : 0;
  if (gmtime_r(&t, &tm) == nullptr) {
    qztime v = qztime_empty_value();
    v.tz = tz;
    return v;
  }
  return from_tm(mode, tm, ns, tz);
}

qztime qztime_from_unix_time_2(qzenv* session, i64 sec, u32 microsec, i32 prec) {
  const u32 ns = prec != 0 ? qztime_get_prec_nanosec2(prec, microsec) : 0;
  return local_value(calc_var_get_compatible_mode(session), sec, ns);
}

namespace {

inline i64 floor_div(i64 a, i64 b) {
  const i64 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void qztime_fast_second_to_date(i64 sec, i32* fields, i16 tz) {
  const i64 t = sec + static_cast<i64>(tz) * 60;
  const i64 days = floor_div(t, 86400);
  const i64 rest = t - days * 86400;
  fields[0] = static_cast<i32>(rest % 60);
  fields[1] = static_cast<i32>(rest / 60 % 60);
  fields[2] = static_cast<i32>(rest / 3600);
  // Julian day number plus 32044, turned into a proleptic Gregorian date.
  const i64 a = days + 2472632;
  const i64 b = floor_div(4 * a + 3, 146097);
  const i64 c = a - floor_div(146097 * b, 4);
  const i64 d = floor_div(4 * c + 3, 1461);
  const i64 e = c - floor_div(1461 * d, 4);
  const i64 m = floor_div(5 * e + 2, 153);
  fields[3] = static_cast<i32>(e - floor_div(153 * m + 2, 5) + 1);
  fields[4] = static_cast<i32>(m + 2 - 12 * (m / 10));
  fields[5] = static_cast<i32>(100 * b + d + m / 10 - 6700);
}

// ---- Current-time cache ----------------------------------------------------------------

namespace {

void store_bytes(void* dst, const void* src, size_t n) {
  u8* d = static_cast<u8*>(dst);
  const u8* s = static_cast<const u8*>(src);
  for (size_t i = 0; i < n; i++) __atomic_store_n(&d[i], s[i], __ATOMIC_RELEASE);
}

void load_bytes(void* dst, const void* src, size_t n) {
  u8* d = static_cast<u8*>(dst);
  const u8* s = static_cast<const u8*>(src);
  for (size_t i = 0; i < n; i++) d[i] = __atomic_load_n(&s[i], __ATOMIC_ACQUIRE);
}

}  // namespace

qztime qz_set_current_time(qzenv* session, i64 host_word) {
  while (__atomic_exchange_n(&cur_writer_flag, 1u, __ATOMIC_ACQUIRE) != 0) {
  }
  __atomic_fetch_add(&global_cur_qztime_start_word, 1u, __ATOMIC_SEQ_CST);
  const qztime v = qztime_now(session, 0);
  char text[QZ_DT_TEXT_SIZE] = {};
  qztime_to_char(session, &v, QZ_DT_DATETIME, -1, text);
  store_bytes(&global_current_qztime, &v, sizeof v);
  store_bytes(global_cur_dt_str, text, sizeof global_cur_dt_str);
  __atomic_store_n(&global_cur_tick_count, qz_get_tick_count(), __ATOMIC_RELEASE);
  __atomic_store_n(&global_cur_local_time, host_word, __ATOMIC_RELEASE);
  __atomic_fetch_add(&global_cur_qztime_end_word, 1u, __ATOMIC_RELEASE);
  __atomic_store_n(&cur_writer_flag, 0u, __ATOMIC_RELEASE);
  return v;
}

const qztime* qz_get_current_time(void) { return &global_current_qztime; }

qztime qz_get_current_time_with_check(void) {
  qztime v;
  for (;;) {
    const u32 end = __atomic_load_n(&global_cur_qztime_end_word, __ATOMIC_ACQUIRE);
    load_bytes(&v, &global_current_qztime, sizeof v);
    if (__atomic_load_n(&global_cur_qztime_start_word, __ATOMIC_RELAXED) == end) return v;
  }
}

i64 qz_get_current_local_time(void) { return __atomic_load_n(&global_cur_local_time, __ATOMIC_RELAXED); }
