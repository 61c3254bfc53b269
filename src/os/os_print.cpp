// Console output gate and the aq_ runtime wrappers.
#include "os/os_print.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_open.h"
#include "os/os_sysfn.h"

// The exported resolver's buffer holds every path the system resolves.
static_assert(AQ_REALPATH_BUF_SIZE >= PATH_MAX, "aq_realpath_inner buffer");

namespace {

// Console output is on only while the switch is exactly 1.  Written once
// by a host; relaxed ordering is enough for a flag with no payload.
std::atomic<i32> enable_aq_print{0};

bool console_on() { return enable_aq_print.load(std::memory_order_relaxed) == 1; }

// Compares stream pointers, so another FILE opened on the same descriptor is not held back by the
// switch.
bool is_console(FILE* f) { return f == stdout || f == stderr; }

}  // namespace

void aq_enable_print(void) { enable_aq_print.store(1, std::memory_order_relaxed); }

i32 aq_print_is_enable(void) { return enable_aq_print.load(std::memory_order_relaxed); }

// A suppressed message returns 0, as if nothing had to be printed, so callers don't see an error.
i32 aq_printf_inner(const char* fmt, ...) {
  if (!console_on()) return 0;
  va_list ap;
  va_start(ap, fmt);
  i32 n = std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

i32 aq_fprintf_inner(FILE* stream, const char* fmt, ...) {
  if (stream == nullptr) return 0;
  // Just the two console streams depend on the switch; output to any other file is written
  // regardless.
  if (is_console(stream) && !console_on()) return 0;
  va_list ap;
  va_start(ap, fmt);
  i32 n = std::vfprintf(stream, fmt, ap);
  va_end(ap);
  return n;
}

// Returns the length the full text needs, not what was stored: "hello" into size 4 stores "hel"
// and returns 5. A null buf makes the bound 0, which just measures the text.
i32 aq_sprintf_inner(char* buf, u32 size, const char* fmt, ...) {
  size_t bound = size == AQ_SIZE_UNBOUNDED ? static_cast<size_t>(INT_MAX) : size;
  if (buf == nullptr) bound = 0;
  va_list ap;
  va_start(ap, fmt);
  i32 n = std::vsnprintf(buf, bound, fmt, ap);
  va_end(ap);
  return n;
}

// Cuts the copy silently to the destination: n of 12 into dst_size 8 copies 8 bytes. The result
// doesn't show the cut. With nothing to copy, memcpy is skipped, so null pointers are then
// allowed.
void* aq_memcpy_inner(void* dst, u32 dst_size, const void* src, u32 n) {
  if (n > dst_size) n = dst_size;
  if (n) std::memcpy(dst, src, n);
  return dst;
}

void* aq_memcpy_large_inner(void* dst, u64 dst_size, const void* src, u64 n) {
  if (n > dst_size) n = dst_size;
  if (n) std::memcpy(dst, src, n);
  return dst;
}

// Same clipping as aq_memcpy_inner, but the two ranges may overlap.
void* aq_memmove_inner(void* dst, u32 dst_size, const void* src, u32 n) {
  if (n > dst_size) n = dst_size;
  if (n) std::memmove(dst, src, n);
  return dst;
}

void* aq_memset_inner(void* dst, u64 dst_size, i32 byte, u64 n) {
  if (n > dst_size) n = dst_size;
  if (n) std::memset(dst, byte, n);
  return dst;
}

char* aq_strcpy_inner(char* dst, u32 dst_size, const char* src) {
  // Without this test dst_size - 1 would wrap to a huge bound. A destination of size 0 gets no
  // terminator either.
  if (dst_size == 0) return dst;
  size_t n = strnlen(src, dst_size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

// n limits the source and dst_size the whole result, terminator included. With dst_size 8 and
// "abcde" in dst, room is 2, so appending "xyz" gives "abcdexy".
char* aq_strncat_inner(char* dst, u32 dst_size, const char* src, u32 n) {
  size_t used = strnlen(dst, dst_size);
  if (used >= dst_size) return dst;  // no terminator inside the destination: leave it alone
  size_t room = dst_size - 1 - used;
  size_t len = strnlen(src, n < room ? n : room);
  std::memcpy(dst + used, src, len);
  dst[used + len] = '\0';
  return dst;
}

char* aq_strcat_inner(char* dst, u32 dst_size, const char* src) {
  // The largest n leaves the room in dst as the limit.
  return aq_strncat_inner(dst, dst_size, src, UINT32_MAX);
}

char* aq_strrchr_inner(const char* text, i32 ch) {
  return text ? const_cast<char*>(std::strrchr(text, ch)) : nullptr;
}

// Resolves into memory that realpath allocates, so the length is known before buf is touched; on
// failure buf keeps its content. A path of len characters needs len + 1 bytes.
char* aq_realpath_low(const char* path, char* buf, u32 buf_size) {
  if (path == nullptr || buf == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  char* full = ::realpath(path, nullptr);
  if (full == nullptr) return nullptr;
  size_t len = std::strlen(full);
  if (len >= buf_size) {
    // Freed before errno is set, since free may change errno.
    std::free(full);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(buf, full, len + 1);
  std::free(full);
  return buf;
}

// buf must really have AQ_REALPATH_BUF_SIZE bytes; no size is passed to check it.
char* aq_realpath_inner(const char* path, char* buf) { return aq_realpath_low(path, buf, AQ_REALPATH_BUF_SIZE); }

// Returns only on failure, because a successful exec replaces the running program.
i32 aq_execv_inner(const char* path, char* const argv[]) { return ::execv(path, argv); }

DIR* aq_opendir_inner(const char* path) { return os_opendir_gate(path); }

i32 aq_unlink_inner(const char* path) { return g_os_sysfn.unlink(path); }

// On Linux O_TMPFILE includes the O_DIRECTORY bit, so a plain directory open takes the first
// branch too. The mode has no effect there, as nothing is created.
i32 aq_open_2_inner(const char* path, i32 flags) {
  // A create without a mode gets the same default as a stream open (0666
  // less the umask) instead of whatever the mode register happened to hold.
  if (flags & (O_CREAT | O_TMPFILE)) return os_open_gate(path, flags, static_cast<mode_t>(0666), nullptr);
  return os_open_gate(path, flags, 0, nullptr);
}

i32 aq_open_3_inner(const char* path, i32 flags, u32 mode) {
  return os_open_gate(path, flags, static_cast<mode_t>(mode), nullptr);
}

i32 aq_mkdir_inner(const char* path, u32 mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }

FILE* aq_fopen_inner(const char* path, const char* mode) { return os_fopen_gate(path, mode); }

i32 aq_fseek64_inner(FILE* stream, i64 offset, i32 origin) {
  return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

// A failed ftello passes through as -1.
i64 aq_ftell64_inner(FILE* stream) { return static_cast<i64>(::ftello(stream)); }

i32 aq_system_inner(const char* command) { return std::system(command); }

// An existing file at new_path is replaced; a move to another file system fails with EXDEV.
i32 aq_rename_inner(const char* old_path, const char* new_path) { return std::rename(old_path, new_path); }
