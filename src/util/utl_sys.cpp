// Time, process and host facts.
#include "util/utl_sys.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_path_text.h"

namespace {

// Concurrent increments each get their own value.
std::atomic<u32> global_timestamp{1};

}  // namespace

i32 utl_local_tz_at(time_t t) {
  tzset();  // the zone the environment names now, not the one first read
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  // The C library's offset in force: daylight saving of any size and sign
  // (a winter time behind standard time, a half-hour saving) included.
  const long s = local.tm_gmtoff;
  return static_cast<i32>((s >= 0 ? s + 30 : s - 30) / 60);
}

i32 utl_get_local_tz(void) { return utl_local_tz_at(std::time(nullptr)); }

i32 utl_gettimeofday(struct timeval* tv, void* zone) {
  if (zone != nullptr) return ::gettimeofday(tv, static_cast<struct timezone*>(zone));
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return 0;
}

u64 qz_get_tick_count_interval64(u64 start, u64 end) {
  return end >= start ? end - start : end + (UINT64_MAX - start);
}

i64 utl_cpu_time_get(char who) {
  rusage ru{};
  if (getrusage(who == 't' ? RUSAGE_THREAD : RUSAGE_SELF, &ru) != 0) return 0;
  auto us = [](const timeval& v) { return static_cast<i64>(v.tv_sec) * 1000000 + v.tv_usec; };
  return us(ru.ru_utime) + us(ru.ru_stime);
}

char* qz_get_os_low(char* buf, u32 size) {
  if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", "Linux");
  return buf;
}

char* qz_get_os(char* buf) {
  return qz_get_os_low(buf, UTL_OS_NAME_SIZE);
}

i32 qz_fflush(i32 flags) {
  if (flags & 1) std::fflush(stdout);
  if (flags & 2) std::fflush(stderr);
  if (flags & 4) std::fflush(stdin);
  return 0;
}

void utl_get_os_login_name_low(char* out, u32 size) { os_login_name(out, size); }

void utl_get_os_login_name(char* out) {
  utl_get_os_login_name_low(out, UTL_OS_LOGIN_NAME_SIZE);
}

i64 utl_get_file_size(const char* path) {
  struct stat st{};
  if (path == nullptr || ::stat(path, &st) != 0) return -1;
  return static_cast<i64>(st.st_size);
}

void utl_get_local_endian_win64(i8* a, i8* b) {
  if (a) *a = 1;
  if (b) *b = 1;
}

u32 utl_global_ts_inc(void) { return global_timestamp.fetch_add(1, std::memory_order_relaxed) + 1; }

u32 utl_get_global_ts(void) { return global_timestamp.load(std::memory_order_relaxed); }
