// Machine facts: memory and swap, container memory limits, load averages,
// processor utilisation, mounted disk space and a disk's serial identifier.
#include <fcntl.h>
#include <mntent.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os_mem.h"
#include "os/os_open.h"
#include "os/os_sysfn.h"
#include "os/os_path_text.h"

namespace {

// Gathers machine facts by parsing text files under /proc, /sys and /etc, along with sysinfo and
// statvfs. Most file paths first pass through os_sysinfo_path, which puts a settable root in
// front, and are then read by one bounded reader that also serves callers wanting a whole file in
// allocated memory. Readers that fail mostly report zeros, and the container memory query falls
// back to the host's figures. Processor rates depend on counters kept from the previous call, so
// they describe the interval between two calls in the process.
constexpr size_t ROOT_MAX = 512;
char g_root[ROOT_MAX];  // set by tests before the readers run
// The value that a version 1 memory cgroup reports when no limit is set: 2^63 less one 4096-byte
// page.
constexpr u64 CGROUP_NO_LIMIT = 9223372036854771712ull;  // 0x7FFFFFFFFFFFF000

// Reads at most size - 1 bytes of a file and terminates them; -1 when the
// file cannot be opened.
i64 read_prefix(const char* abs, char* buf, size_t size) {
  char path[ROOT_MAX + 256];
  if (!os_sysinfo_path(path, sizeof path, abs)) return -1;
  // A non-null buffer selects the reader's fixed-size mode, so nothing is allocated here.
  char* b = buf;
  return os_open_and_read_file(path, &b, static_cast<u32>(size));
}

// Takes the first occurrence of the key and the first number after it: "MemFree:  123 kB" gives
// 123, with the unit ignored. A missing key gives 0. "Cached" finds the right line because the
// kernel prints it before "SwapCached".
u64 meminfo_value(const char* text, const char* key) {
  const char* p = std::strstr(text, key);
  if (!p) return 0;
  p += std::strlen(key);
  while (*p && (*p < '0' || *p > '9')) p++;
  u64 v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<u64>(*p++ - '0');
  return v;
}

// First line of a cgroup file as a number; false when the file is missing
// or does not start with one.
bool cgroup_number(const char* abs, u64* out) {
  char line[512];
  if (read_prefix(abs, line, sizeof line) <= 0) return false;
  line[std::strcspn(line, "\n")] = 0;
  char* end;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  unsigned long long v = std::strtoull(line, &end, 10);
  if (end == line || errno != 0) return false;
  *out = v;
  return true;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Counters of the previous sample, shared by all callers in the process. They start at 0, so the
// first call yields averages since boot.
std::atomic<u64> g_prev_user{0}, g_prev_sys{0}, g_prev_idle{0}, g_prev_total{0};

// User time going from 100 to 150 while the total goes from 1000 to 1200 gives 25.0. An unchanged
// total returns 0 early, which avoids a division by zero.
float rate(u64 now, u64 prev, u64 total, u64 prev_total) {
  if (now == prev || total == prev_total) return 0.0f;
  return static_cast<float>(static_cast<double>(now - prev) / static_cast<double>(total - prev_total) * 100.0);
}

}  // namespace

void os_sysinfo_set_root(const char* root) {
  std::snprintf(g_root, sizeof g_root, "%s", root ? root : "");
}

bool os_sysinfo_path(char* out, size_t size, const char* abs) {
  int n = std::snprintf(out, size, "%s%s", g_root, abs);
  // snprintf returns the length it needed, so a path that did not fit is refused instead of being
  // used cut short.
  return n > 0 && static_cast<size_t>(n) < size;
}

// With *buffer set, fills it with at most chunk - 1 bytes. With *buffer null, reads the whole file
// into memory from os_malloc, which the caller must release with os_free. Both ways terminate the
// text and return its length; -1 means the open or an allocation failed, and *buffer is then
// unchanged.
i64 os_open_and_read_file(const char* path, char** buffer, u32 chunk) {
  int fd = os_open_gate(path, O_RDONLY | O_CLOEXEC, 0, nullptr);
  if (fd < 0) return -1;
  i64 len = 0;
  if (*buffer) {
    char* buf = *buffer;
    // A size of 0 leaves no room even for the terminator, so the buffer is not touched.
    if (chunk == 0) {
      g_os_sysfn.close(fd);
      return 0;
    }
    // Loops because one read may return less than was asked for. A read error ends the loop like
    // end of file and keeps what has arrived.
    while (static_cast<u64>(len) < chunk - 1u) {
      ssize_t r = read(fd, buf + len, chunk - 1u - static_cast<u64>(len));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      len += r;
    }
    buf[len] = 0;
    g_os_sysfn.close(fd);
    return len;
  }
  // A capacity of 1 would leave room only for the terminator, and the first read would then ask
  // for 0 bytes and look like end of file.
  if (chunk < 2) chunk = 2;
  u64 cap = chunk;
  char* buf = static_cast<char*>(os_malloc(cap));
  if (!buf) {
    g_os_sysfn.close(fd);
    return -1;
  }
  for (;;) {
    u64 want = cap - 1 - static_cast<u64>(len);
    ssize_t r = read(fd, buf + len, want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += r;
    // A short read is taken as the end. A full one grows the buffer and reads again: with a chunk
    // of 10, a 9-byte file fills the first read, and the second returns 0.
    if (static_cast<u64>(r) < want) break;
    char* bigger = static_cast<char*>(os_malloc(cap + chunk));
    if (!bigger) {
      os_free(buf);
      g_os_sysfn.close(fd);
      return -1;
    }
    std::memcpy(bigger, buf, static_cast<size_t>(len));
    os_free(buf);
    buf = bigger;
    cap += chunk;
  }
  buf[len] = 0;
  g_os_sysfn.close(fd);
  *buffer = buf;
  return len;
}

// The result is in the file's own unit, kB, not bytes. Only the first 1020 bytes are searched, so
// the key must stand near the top of the file.
u64 os_mem_get_mem_info(const char* key) {
  char text[1021];
  if (read_prefix("/proc/meminfo", text, sizeof text) < 0) return 0;
  return meminfo_value(text, key);
}

u64 os_mem_get_free_space(void) { return os_mem_get_mem_info("MemFree"); }

u64 os_mem_installed(void) { return os_mem_get_mem_info("MemTotal"); }

// Results are in bytes, and null outputs are skipped. If sysinfo fails, all five are 0.
void os_mem_info_get(u64* total, u64* used, u64* free_bytes, u64* swap_total, u64* swap_free) {
  struct sysinfo si;
  u64 t = 0, f = 0, st = 0, sf = 0;
  if (sysinfo(&si) == 0) {
    // sysinfo counts in units of mem_unit bytes; a unit of 0 is treated as 1.
    u64 unit = si.mem_unit ? si.mem_unit : 1;
    t = static_cast<u64>(si.totalram) * unit;
    f = static_cast<u64>(si.freeram) * unit;
    st = static_cast<u64>(si.totalswap) * unit;
    sf = static_cast<u64>(si.freeswap) * unit;
  }
  u64 cache = (os_mem_get_mem_info("Buffers") + os_mem_get_mem_info("Cached")) * 1024;
  // Buffers and page cache do not count as used: 8 GiB in total with 2 GiB free and 1 GiB cached
  // gives 5 GiB. The two sources are read at different moments, so the comparison keeps the
  // subtraction from wrapping.
  u64 u = t > f + cache ? t - f - cache : 0;
  if (total) *total = t;
  if (used) *used = u;
  if (free_bytes) *free_bytes = f;
  if (swap_total) *swap_total = st;
  if (swap_free) *swap_free = sf;
}

void os_mem_info_get_in_containered(u64* total, u64* used, u64* free_bytes, u64* swap_total, u64* swap_free) {
  u64 limit, usage, sw_limit, sw_usage;
  // All four files must be readable and a limit must be set; otherwise the host's figures are
  // returned, never a mixture of the two.
  if (!cgroup_number("/sys/fs/cgroup/memory/memory.limit_in_bytes", &limit) ||
      !cgroup_number("/sys/fs/cgroup/memory/memory.usage_in_bytes", &usage) ||
      !cgroup_number("/sys/fs/cgroup/memory/memory.memsw.limit_in_bytes", &sw_limit) ||
      !cgroup_number("/sys/fs/cgroup/memory/memory.memsw.usage_in_bytes", &sw_usage) || limit == CGROUP_NO_LIMIT) {
    os_mem_info_get(total, used, free_bytes, swap_total, swap_free);
    return;
  }
  if (total) *total = limit;
  if (used) *used = usage;
  // Usage at or above the limit gives 0 instead of wrapping round.
  if (free_bytes) *free_bytes = limit > usage ? limit - usage : 0;
  if (swap_total) *swap_total = sw_limit;
  if (swap_free) *swap_free = sw_limit > sw_usage ? sw_limit - sw_usage : 0;
}

char* os_mem_skip_space(char* text) {
  while (*text && is_space(*text)) text++;
  return text;
}

// Skips leading space as well as the word, and stops at the terminator, so calling it again at the
// end of the text does no harm.
char* os_mem_skip_token(char* text) {
  text = os_mem_skip_space(text);
  while (*text && !is_space(*text)) text++;
  return text;
}

void os_load_info_get(float* load1, float* load5, float* load15) {
  char text[256];
  float a = 0, b = 0, c = 0;
  // Unless all three numbers parse, all three are reported as 0.
  if (read_prefix("/proc/loadavg", text, sizeof text) < 0 || std::sscanf(text, "%f %f %f", &a, &b, &c) != 3) {
    a = b = c = 0;
  }
  *load1 = a;
  *load5 = b;
  *load15 = c;
}

// Sums the first four values when the line has exactly four, otherwise up to seven: "cpu 10 0 5
// 85" with n = 4 gives 100. The cast only satisfies the skip helpers, which do not write to the
// text.
u64 os_total_jiffies(const char* line, i32 n) {
  char* p = os_mem_skip_token(const_cast<char*>(line));  // the "cpu" word
  i32 count = n == 4 ? 4 : 7;
  u64 sum = 0;
  for (i32 i = 0; i < count; i++) {
    p = os_mem_skip_space(p);
    if (*p < '0' || *p > '9') break;
    sum += std::strtoull(p, &p, 10);
  }
  return sum;
}

void os_cpu_rate_info_get(float* user, float* sys, float* idle) {
  char text[4096];
  *user = *sys = *idle = 0;
  if (read_prefix("/proc/stat", text, sizeof text) < 0) return;
  char* line = std::strstr(text, "cpu");
  if (!line) return;
  // The values of the first line, counted up to the next "cpu" word.
  u64 v[16] = {0};
  i32 count = 0;
  char* p = os_mem_skip_token(line);
  for (;;) {
    p = os_mem_skip_space(p);
    // The per-processor line "cpu0" follows the summary line and ends the scan.
    if (!*p || std::strncmp(p, "cpu", 3) == 0) break;
    char* end;
    u64 x = std::strtoull(p, &end, 10);
    if (end == p) {
      // Without this skip, a word that is not a number would hold the loop in place for ever. It
      // still takes a slot, with the value 0.
      p = os_mem_skip_token(p);
    } else {
      p = end;
    }
    if (count < 16) v[count] = x;
    count++;
  }
  u64 total = os_total_jiffies(line, count);
  u64 u = v[0];
  // System time plus, on kernels that list them, the time spent in hardware and software
  // interrupts.
  u64 s = v[2] + (count > 4 ? v[5] + v[6] : 0);
  u64 id = v[3];
  // The previous total is swapped out once, before the rates, so that all three divide by the same
  // interval.
  u64 pt = g_prev_total.exchange(total, std::memory_order_relaxed);
  *user = rate(u, g_prev_user.exchange(u, std::memory_order_relaxed), total, pt);
  *sys = rate(s, g_prev_sys.exchange(s, std::memory_order_relaxed), total, pt);
  *idle = rate(id, g_prev_idle.exchange(id, std::memory_order_relaxed), total, pt);
}

// Gives t1 minus t2 in seconds, negative when t1 is earlier. The microsecond part may be negative
// by itself: 5.1 s minus 3.9 s is 2 - 0.8 = 1.2.
float os_time_dif(const struct timeval* t1, const struct timeval* t2) {
  double d = static_cast<double>(t1->tv_sec - t2->tv_sec) + static_cast<double>(t1->tv_usec - t2->tv_usec) / 1e6;
  return static_cast<float>(d);
}

i32 os_char_blank(char c) { return c == ' ' || c == '\t' ? 1 : 0; }

void os_net_info_get(u64* v1, u64* v2, u64* v3, u64* v4, u64* v5, u64* v6) {
  *v1 = *v2 = *v3 = *v4 = *v5 = *v6 = 0;
}

void os_disk_info_get(u64* total, u64* free_bytes) {
  *total = 0;
  *free_bytes = 0;
  char path[ROOT_MAX + 64];
  if (!os_sysinfo_path(path, sizeof path, "/etc/mtab")) return;
  FILE* f = os_fopen_gate(path, "re");
  if (!f) return;
  struct mntent ent;
  char strings[4096];
  while (getmntent_r(f, &ent, strings, sizeof strings)) {
    // Entries named "rootfs" are left out of the sums, and a mount that cannot be queried is
    // skipped without ending the scan.
    if (std::strcmp(ent.mnt_fsname, "rootfs") == 0) continue;
    struct statvfs st;
    if (statvfs(ent.mnt_dir, &st) != 0) continue;
    *total += static_cast<u64>(st.f_frsize) * st.f_blocks;
    *free_bytes += static_cast<u64>(st.f_frsize) * st.f_bfree;
  }
  std::fclose(f);
}

// uuid_out needs 37 bytes and holds "UNKNOWN" whenever the result is 0.
i32 os_disk_uuid_get(const char* path, char* uuid_out) {
  std::strcpy(uuid_out, "UNKNOWN");
  if (!path) return 0;
  // Resolves links first, so the name is cut from the real device path. The result comes from
  // malloc, and every path from here on frees it.
  char* real = realpath(path, nullptr);
  if (!real) return 0;
  size_t n = std::strlen(real);
  if (n > 256 || n <= 5) {
    std::free(real);
    return 0;
  }
  char name[257];
  i32 cut = os_path_cut_name(real, name);
  std::free(real);
  if (!cut) return 0;
  char rel[300];
  std::snprintf(rel, sizeof rel, "/sys/block/%s/uuid", name);
  // Room for 36 characters and the terminator, which bounds what is copied to the caller.
  char buf[37];
  i64 got = read_prefix(rel, buf, sizeof buf);
  if (got < 1 || got > 36) return 0;
  std::memcpy(uuid_out, buf, static_cast<size_t>(got));
  uuid_out[got] = 0;
  return 1;
}
