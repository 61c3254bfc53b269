// Processor counts from /proc/cpuinfo and the cgroup processor limit.
#include "os/os_cpu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "os/os_mem.h"
#include "os/os_open.h"

namespace {

i32 g_cpu_num = 0;  // kept processor count; 0 until read

constexpr const char* CPUINFO = "/proc/cpuinfo";
constexpr const char* CPUSET = "/sys/fs/cgroup/cpuset/cpuset.cpus";
constexpr const char* CFS_PERIOD = "/sys/fs/cgroup/cpu/cpu.cfs_period_us";
constexpr const char* CFS_QUOTA = "/sys/fs/cgroup/cpu/cpu.cfs_quota_us";

// A system file's path below the fixture root; empty when it does not fit.
struct sys_path {
  char text[1024];
  explicit sys_path(const char* abs) {
    // The result of a path that does not fit is emptied, so a truncated path never names some
    // other file.
    if (!os_sysinfo_path(text, sizeof text, abs)) text[0] = '\0';
  }
};

// Reads one line of at most 2047 characters without its line end; the rest
// of a longer line is skipped.  False at end of file.
bool read_line(FILE* f, char (&line)[2048]) {
  if (!fgets(line, sizeof line, f)) return false;
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') {
    line[n - 1] = '\0';
  } else if (n == sizeof line - 1) {
    // Consumes the tail of an overlong line; otherwise the next call would return it as a new
    // line, which could match a prefix and be counted.
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

FILE* open_or_report(const char* path) {
  FILE* f = os_fopen_gate(path, "re");
  if (!f) perror("fopen error");
  return f;
}

// Ignores case and compares at most prefix_len characters. Length 0 matches every line, a negative
// length none.
bool has_prefix(const char* line, const char* prefix, i32 prefix_len) {
  return prefix_len >= 0 && strncasecmp(line, prefix, static_cast<size_t>(prefix_len)) == 0;
}

// Number after the first ':' of a line; -1 when there is none.
long value_after_colon(const char* line) {
  const char* colon = strchr(line, ':');
  if (!colon) return -1;
  char* end;
  errno = 0;
  // strtol skips the blanks after the colon, so "cpu cores : 8" gives 8. Text after the digits is
  // ignored.
  long v = strtol(colon + 1, &end, 10);
  if (end == colon + 1 || errno != 0 || v < 0 || v > 0x7FFFFFFF) return -1;
  return v;
}

// Parses a non-negative decimal number of the whole of [p, p+n).
bool parse_num(const char* p, i32 n, long* out) {
  while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) --n;
  // Nine digits at most keeps the value at 999999999 or below, so the sum below cannot overflow.
  if (n <= 0 || n > 9) return false;
  long v = 0;
  for (i32 i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// Unlike parse_num this accepts a sign, which the quota value -1 needs, and ignores text after the
// number.
bool parse_long_text(const char* text, long* out) {
  char* end;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || errno != 0) return false;
  *out = v;
  return true;
}

}  // namespace

void os_cpu_set_root(const char* root) {
  os_sysinfo_set_root(root);
  // Without this reset the count read under the previous root would still be returned.
  __atomic_store_n(&g_cpu_num, 0, __ATOMIC_RELAXED);
}

// Counts matching lines. A file that cannot be opened gives -1, which differs from 0 for a file
// without a match.
i32 cpu_get_cpu_num_low(const char* path, const char* prefix, i32 prefix_len) {
  FILE* f = open_or_report(path);
  if (!f) return -1;
  char line[2048];
  i32 n = 0;
  while (read_line(f, line))
    if (has_prefix(line, prefix, prefix_len)) ++n;
  fclose(f);
  return n;
}

i32 cpu_get_core_num_low(const char* path, const char* prefix, i32 prefix_len) {
  FILE* f = open_or_report(path);
  if (!f) return 0;
  char line[2048];
  long cores = 0;
  while (read_line(f, line)) {
    if (has_prefix(line, prefix, prefix_len)) {
      // Only the first matching line counts, so the result is the cores of one processor package
      // and not a total. A missing or unusable number ends up as 1, an unreadable file as 0.
      cores = value_after_colon(line);
      break;
    }
  }
  fclose(f);
  return cores > 0 ? static_cast<i32>(cores) : 1;
}

i32 cpu_get_socket_num_low(const char* path, const char* prefix, i32 prefix_len) {
  FILE* f = open_or_report(path);
  if (!f) return 0;
  char line[2048];
  long max_id = -1;
  while (read_line(f, line)) {
    if (has_prefix(line, prefix, prefix_len)) {
      long id = value_after_colon(line);
      if (id > max_id) max_id = id;
    }
  }
  fclose(f);
  // Ids count from 0, so the highest plus one is the result: ids 0 and 1 give 2, but ids 0 and 3
  // give 4. The upper bound keeps the addition inside i32.
  return max_id >= 0 && max_id < 0x7FFFFFFF ? static_cast<i32>(max_id + 1) : 1;
}

i32 cpu_get_cpu_num() {
  i32 kept = __atomic_load_n(&g_cpu_num, __ATOMIC_RELAXED);
  if (kept > 0) return kept;
  i32 n = cpu_get_cpu_num_low(sys_path(CPUINFO).text, "processor", 9);
  // Covers both the -1 of an unreadable file and a file without matches. The fallback 1 is kept
  // like a real count, until os_cpu_set_root clears it.
  if (n <= 0) n = 1;
  // Concurrent first calls compute the same value.
  __atomic_store_n(&g_cpu_num, n, __ATOMIC_RELAXED);
  return n;
}

i32 cpu_get_core_num() { return cpu_get_core_num_low(sys_path(CPUINFO).text, "cpu cores", 9); }

i32 cpu_get_socket_num() { return cpu_get_socket_num_low(sys_path(CPUINFO).text, "physical id", 11); }

i32 cpu_get_file_val(const char* path, char* buf, i32 size) {
  if (size <= 0) return 0;
  FILE* f = os_fopen_gate(path, "re");
  if (!f) return 0;
  // Emptied first, so an empty file yields an empty string and still counts as read.
  buf[0] = '\0';
  if (fgets(buf, size, f)) buf[strcspn(buf, "\r\n")] = '\0';
  fclose(f);
  return 1;
}

// Counts the processors in one list item: "5" gives 1 and "0-3" gives 3 - 0 + 1 = 4. A malformed
// item or a reversed range such as "3-1" gives 0 and so adds nothing to the sum.
i32 cpu_get_value_of_str(const char* text, i32 len) {
  const char* dash = static_cast<const char*>(memchr(text, '-', static_cast<size_t>(len > 0 ? len : 0)));
  long a, b;
  if (!dash) return parse_num(text, len, &a) ? 1 : 0;
  i32 left = static_cast<i32>(dash - text);
  if (!parse_num(text, left, &a) || !parse_num(dash + 1, len - left - 1, &b) || b < a) return 0;
  return static_cast<i32>(b - a + 1);
}

// Takes the smaller of the processor set and the time quota. If one of the three files cannot be
// read, the count from the processor information file is used instead.
i32 cpu_get_in_containered() {
  char cpus[1024], period_text[1024], quota_text[1024];
  if (!cpu_get_file_val(sys_path(CPUSET).text, cpus, sizeof cpus) ||
      !cpu_get_file_val(sys_path(CFS_PERIOD).text, period_text, sizeof period_text) ||
      !cpu_get_file_val(sys_path(CFS_QUOTA).text, quota_text, sizeof quota_text))
    return cpu_get_cpu_num();

  long count = 0;
  // Walks the items between commas: "0-3,8" adds 4 and 1 for a count of 5.
  for (const char* item = cpus;;) {
    const char* comma = strchr(item, ',');
    i32 len = static_cast<i32>(comma ? comma - item : static_cast<long>(strlen(item)));
    count += cpu_get_value_of_str(item, len);
    if (!comma) break;
    item = comma + 1;
  }

  long quota, period;
  // A quota of -1 means that no limit is set, so the processor set alone decides.
  if (parse_long_text(quota_text, &quota) && quota != -1) {
    long q = 0;
    // Whole processors only: 250000 / 100000 gives 2. A quota below one period gives 0, as does a
    // period that is unreadable or zero, and the test below then turns that into 1.
    if (parse_long_text(period_text, &period) && period != 0) q = quota / period;
    if (q < count) count = q;
  }
  if (count <= 0) return 1;
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(count);
}
