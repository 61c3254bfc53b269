// A growing text buffer and the safe replacement of a text file.
#include "cfg_dll/ctl/ctl_text.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

// Builds text in a growing, NUL-terminated buffer, loads whole files into one, and replaces files
// through cfg_replace_file. The append calls go through reserve, which makes room for the new
// bytes and a terminator before anything is copied, so a failed append leaves the text as it was.
// The small forwarding functions read g_ctl_io at each call, so a replacement uses whatever that
// table holds at that moment.
int seam_open(const char* path, int flags, unsigned mode) { return g_ctl_io.open(path, flags, mode); }
long seam_pwrite(int fd, const void* buf, unsigned long len, long off) { return g_ctl_io.pwrite(fd, buf, len, off); }
int seam_fdatasync(int fd) { return g_ctl_io.fdatasync(fd); }
int seam_fsync(int fd) { return g_ctl_io.fsync(fd); }
int seam_close(int fd) { return g_ctl_io.close(fd); }
int seam_rename(const char* from, const char* to) { return g_ctl_io.rename(from, to); }
int seam_unlink(const char* path) { return g_ctl_io.unlink(path); }

// The need includes the terminator: with len 4000 and 200 more it is 4201, so a cap of 4096
// doubles to 8192. If realloc fails, t keeps its old buffer.
i32 reserve(ctl_text* t, u64 more) {
  const u64 need = static_cast<u64>(t->len) + more + 1;
  if (need > UINT32_MAX) return -503;
  if (need <= t->cap) return 0;
  u64 cap = t->cap == 0 ? 4096 : t->cap;
  while (cap < need) cap *= 2;
  // Doubling 2^31 gives 2^32, which the 32-bit cap cannot store; the exact need, already checked
  // against UINT32_MAX, is used instead.
  if (cap > UINT32_MAX) cap = need;
  char* p = static_cast<char*>(realloc(t->data, cap));
  if (p == nullptr) return -503;
  t->data = p;
  t->cap = static_cast<u32>(cap);
  return 0;
}

}  // namespace

bool ctl_config_path(qzenv* ctx, const char* name, char* out, u32 cap) {
  const char* dir = ini_get_str_value(ctx, INI_CONFIG_PATH);
  const int n = dir == nullptr || dir[0] == '\0' ? std::snprintf(out, cap, "%s", name)
                                                 : std::snprintf(out, cap, "%s%s%s", dir, "/", name);
  // snprintf returns the full length without the NUL, so n equal to cap already means a cut name.
  return n >= 0 && static_cast<u32>(n) < cap;
}

const cfg_write_io& ctl_write_io() {
  static const cfg_write_io CTL_IO = {seam_open,   seam_pwrite, seam_fdatasync, seam_close,
                                      seam_rename, seam_unlink, seam_fsync};
  return CTL_IO;
}

// s must not point into t's own data: reserve may move that buffer before the copy.
i32 ctl_text_add(ctl_text* t, const char* s) {
  const size_t n = std::strlen(s);
  if (reserve(t, n) != 0) return -503;
  std::memcpy(t->data + t->len, s, n + 1);
  t->len += static_cast<u32>(n);
  return 0;
}

i32 ctl_text_addf(ctl_text* t, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up its argument list, so it runs on a copy and ap stays fresh for the
  // real write.
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  i32 rc = n < 0 ? -503 : reserve(t, static_cast<u64>(n));
  if (rc == 0) {
    (void)std::vsnprintf(t->data + t->len, static_cast<size_t>(n) + 1, fmt, ap);
    t->len += static_cast<u32>(n);
  }
  va_end(ap);
  return rc;
}

i32 ctl_text_append(ctl_text* t, const void* data, u32 len) {
  if (reserve(t, len) != 0) return -503;
  // With len 0, data may be null; the buffer still gets its terminator.
  if (len != 0) std::memcpy(t->data + t->len, data, len);
  t->len += len;
  t->data[t->len] = '\0';
  return 0;
}

void ctl_text_free(ctl_text* t) {
  free(t->data);
  t->data = nullptr;
  t->len = 0;
  t->cap = 0;
}

i32 ctl_text_load(const char* path, ctl_text* img) {
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) return EC_CAN_NOT_ACCESS_INI_FILE;
  char chunk[2048];
  i32 rc = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) rc = EC_CAN_NOT_ACCESS_INI_FILE;
      break;
    }
    // The size is tested before appending: exactly 64 MiB loads, one byte more fails.
    rc = img->len + static_cast<u64>(n) > static_cast<u64>(64u * 1024u * 1024u)
             ? EC_OUT_OF_MEMORY
             : ctl_text_append(img, chunk, static_cast<u32>(n));
    if (rc != 0) break;
  }
  (void)close(fd);
  if (rc != 0) ctl_text_free(img);
  return rc;
}

i32 ctl_text_replace(const char* path, const char* data, u32 len) {
  return cfg_replace_file(path, data, len, ctl_write_io(), EC_CAN_NOT_ACCESS_INI_FILE, EC_WRITE_FILE_ERROR);
}

bool ctl_text_same(const ctl_text& a, const ctl_text& b) {
  return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

i32 ctl_text_store(const char* path, const void* data, u32 len, void*) {
  return ctl_text_replace(path, static_cast<const char*>(data), len);
}
