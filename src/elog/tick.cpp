// Tick counts and time-out tests.
#include "elog/tick.h"

#include <ctime>

#include <sys/time.h>

namespace {

timespec read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts;
}

// b - a for b >= a, exact even when the signed difference would overflow.
u64 forward_gap(i64 a, i64 b) { return static_cast<u64>(b) - static_cast<u64>(a); }

constexpr i64 OVERLAP_GAP = 2400;

}  // namespace

u32 qz_get_tick_count(void) {
  // The coarse clock is cheap to read but advances only with the kernel tick, so close calls can
  // return the same value.
  timespec ts = read_clock(CLOCK_MONOTONIC_COARSE);
  u64 ms = static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
  // The cut to 32 bits makes the count start again from 0 after about 49.7 days.
  return static_cast<u32>(ms);
}

i64 qz_get_sec_tick_count(void) { return static_cast<i64>(read_clock(CLOCK_MONOTONIC_COARSE).tv_sec); }

i64 qz_get_usec_tick_count(void) {
  timespec ts = read_clock(CLOCK_MONOTONIC);
  return static_cast<i64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

i64 qz_get_nsec_tick_count(void) {
  timespec ts = read_clock(CLOCK_MONOTONIC);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Wall-clock time, which can jump when the system time is set; do not subtract it from the
// monotonic counts above.
i64 qz_get_usec_tick_count_sys(void) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<i64>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

i64 qz_get_msec_tick_count_sys(void) { return qz_get_usec_tick_count_sys() / 1000; }

u32 qz_get_tick_count_interval(u32 a, u32 b) { return b >= a ? b - a : b + (0xFFFFFFFFu - a); }

i64 qz_get_usec_tick_count_interval(i64 a, i64 b) {
  if (a <= b) return static_cast<i64>(forward_gap(a, b));
  return static_cast<i64>(static_cast<u64>(b) - static_cast<u64>(a) + 4294967295000ull);
}

i32 qz_tc_is_overlap(i64 a, i64 b) { return (b < a || forward_gap(a, b) > static_cast<u64>(OVERLAP_GAP)) ? 1 : 0; }

// A gap above 2400 counts as an overlap and returns 0. With limit 100, a gap of 100 gives 0, 101
// gives 1 and 2401 gives 0. The overlap test also keeps b - a from overflowing.
i32 qz_is_timeout(i64 a, i64 b, i64 limit) {
  if (qz_tc_is_overlap(a, b)) return 0;
  return (b - a) > limit ? 1 : 0;
}

i32 qz_tc_is_overlap_ex(i64 a, i64 b) { return b < a ? 1 : 0; }

i32 qz_is_timeout_ex(i64 a, i64 b, i64 limit) {
  if (qz_tc_is_overlap_ex(a, b)) return 0;
  // Must come before the cast below, which would turn a negative limit into a huge one; as it
  // stands, a negative limit has expired as soon as b is not before a.
  if (limit < 0) return 1;
  return forward_gap(a, b) > static_cast<u64>(limit) ? 1 : 0;
}
