// A growing text buffer and the safe replacement of a text file.
#include "cfg_dll/ctl/ctl_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

i32 reserve(ctl_text* t, u64 more) {
  const u64 need = static_cast<u64>(t->len) + more + 1;
  if (need > UINT32_MAX) return -503;
  if (need <= t->cap) return 0;
  u64 cap = t->cap == 0 ? 4096 : t->cap;
  while (cap < need) cap *= 2;
  if (cap > UINT32_MAX) cap = need;
  char* p = static_cast<char*>(realloc(t->data, cap));
  if (p == nullptr) return -503;
  t->data = p;
  t->cap = static_cast<u32>(cap);
  return 0;
}

}  // namespace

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
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return EC_CAN_NOT_ACCESS_INI_FILE;
  char chunk[2048];
  size_t n = 0;
  i32 rc = 0;
  while (rc == 0 && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    rc = img->len + n > static_cast<u64>(64u * 1024u * 1024u) ? EC_OUT_OF_MEMORY
                                                              : ctl_text_append(img, chunk, static_cast<u32>(n));
  (void)std::fclose(f);
  if (rc != 0) ctl_text_free(img);
  return rc;
}

i32 ctl_text_replace(const char* path, const char* data, u32 len) {
  struct stat st;
  const unsigned mode = stat(path, &st) == 0 ? (st.st_mode & 07777u) : 0644u;
  char tmp[640];
  if (std::snprintf(tmp, sizeof tmp, "%s.new", path) >= static_cast<int>(sizeof tmp)) return -140;
  const int fd = g_ctl_io.open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -140;
  (void)fchmod(fd, mode);
  bool ok = true;
  u64 done = 0;
  while (ok && done < len) {
    const long n = g_ctl_io.pwrite(fd, data + done, len - done, static_cast<long>(done));
    if (n <= 0)
      ok = false;
    else
      done += static_cast<u64>(n);
  }
  ok = ok && g_ctl_io.fdatasync(fd) == 0;
  ok = g_ctl_io.close(fd) == 0 && ok;
  ok = ok && g_ctl_io.rename(tmp, path) == 0;
  if (!ok) {
    (void)g_ctl_io.unlink(tmp);
    return EC_WRITE_FILE_ERROR;
  }
  char dir[257];
  if (utl_cut_path_filename(path, dir) == 1) {
    const int dfd = g_ctl_io.open(dir[0] == '\0' ? "/" : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
      (void)g_ctl_io.fsync(dfd);
      (void)g_ctl_io.close(dfd);
    }
  }
  return 0;
}
