// The trace file: path from DPI_TRACE, entries appended whole.
#include "dpi/trc/dpi_trc.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/os_open.h"
#include "qz/os.h"
#include "qzdpi.h"

// Keeps the trace path and appends two kinds of output. dpi_trace_init sets the path, and
// dpi_trace reads it without a lock, so the setting has to be finished before other threads trace.
// Each entry is built whole in memory, then written through a file opened and closed for that
// entry alone. The message dumps ignore this path and go to a fixed file, so their callers decide
// when to dump.
char dpi_trc_dir[257] = "";

namespace {

constexpr size_t PREFIX_CAP = 2048;
constexpr size_t STACK_CAP = 8192;

// Writes the whole buffer (a short write is continued; an error drops the rest).
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

void dpi_trace_init(const char* value) {
  if (value == nullptr || value[0] == '\0') return;
  if (strcasecmp(value, "0") == 0) {
    dpi_trc_dir[0] = '\0';
    return;
  }
  const char* path = strcasecmp(value, "1") == 0 ? "./dpi_trace.log" : value;
  const size_t n = std::strlen(path);
  // The array needs one byte for the NUL: a path of 256 characters fits, one of 257 turns tracing
  // off instead of being cut to another file's name.
  if (n > sizeof dpi_trc_dir - 1) {
    dpi_trc_dir[0] = '\0';
    return;
  }
  std::memcpy(dpi_trc_dir, path, n + 1);
}

void dpi_trace(const char* fmt, ...) {
  if (dpi_trc_dir[0] == '\0') return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  struct tm lt;
  localtime_r(&secs, &lt);
  char stamp[64];
  (void)std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  char local[STACK_CAP];
  int pre = std::snprintf(local, PREFIX_CAP, "%s[%lld][%lld]\t", stamp, static_cast<long long>(os_prcs_get_cur_id()),
                          static_cast<long long>(os_thread_self_id()));
  if (pre < 0) return;
  if (static_cast<size_t>(pre) >= PREFIX_CAP) pre = static_cast<int>(PREFIX_CAP - 1);
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy,
  // ended on each way out.
  va_copy(again, ap);
  const int body = std::vsnprintf(local + pre, STACK_CAP - static_cast<size_t>(pre), fmt, ap);
  va_end(ap);
  if (body < 0) {
    va_end(again);
    return;
  }
  const size_t total = static_cast<size_t>(pre) + static_cast<size_t>(body) + 1;
  char* out = local;
  // With a 50-byte prefix, a body of 8140 gives total 8191 and stays in local; a body of 8141
  // gives 8192 and is formatted again on the heap.
  if (total > STACK_CAP - 1) {
    out = static_cast<char*>(std::malloc(total + 1));
    if (out == nullptr) {
      va_end(again);
      return;
    }
    std::memcpy(out, local, static_cast<size_t>(pre));
    (void)std::vsnprintf(out + pre, static_cast<size_t>(body) + 1, fmt, again);
  }
  va_end(again);
  // The newline replaces the terminating NUL, so the entry is written by length and is no longer a
  // C string.
  out[total - 1] = '\n';
  const int fd = os_open_gate(dpi_trc_dir, O_WRONLY | O_APPEND | O_CREAT, 0600, nullptr);
  if (fd >= 0) {
    write_all(fd, out, total);
    ::close(fd);
  }
  if (out != local) std::free(out);
}

// ---- message dumps ------------------------------------------------------------

namespace {

constexpr char MSG_FILE[] = "dpi_msg_trc.log";

int open_dump() {
  return os_open_gate(MSG_FILE, O_WRONLY | O_APPEND | O_CREAT, 0600, nullptr);
}

}  // namespace

void dpi_trc_smsg(sdint4 con_no, const udbyte* data, sdint4 size) {
  const int fd = open_dump();
  if (fd < 0) return;
  char head[64];
  // The longest header is 11 + 11 + 9 + 11 + 8 = 50 characters, so head never cuts it and n is the
  // true length to write.
  const int n = std::snprintf(head, sizeof head, "Connection %d sending %d bytes: ", static_cast<int>(con_no),
                              static_cast<int>(size));
  if (n > 0) write_all(fd, head, static_cast<size_t>(n));
  if (data != nullptr && size > 0) write_all(fd, reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  write_all(fd, "\r\n", 2);
  ::close(fd);
}

void dpi_trc_rmsg(slength con_no, sdint4 result) {
  const int fd = open_dump();
  if (fd < 0) return;
  char text[96];
  const int n = std::snprintf(text, sizeof text, "Connection %ld recving : %s", static_cast<long>(con_no),
                              result < 0 ? "Failed.\n" : "Succeeded.\n");
  if (n > 0) write_all(fd, text, static_cast<size_t>(n));
  ::close(fd);
}
