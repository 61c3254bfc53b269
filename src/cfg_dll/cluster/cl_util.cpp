// Helpers shared by the cluster configuration modules.
#include "cfg_dll/cluster/cl_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"

namespace cl {

void para_set_int(ini_info* ini, u32 index, i32 value) {
  if (ini == nullptr || ini == &global_ini_info) ini_set_value(index, value);
  else ini_set_ini_info_value(ini, index, value);
}

void copy_upper(char* dst, const char* src, size_t max) {
  copy(dst, src, max);
  for (char* p = dst; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void trim(char* text) {
  if (text == nullptr) return;
  size_t start = 0;
  while (text[start] == ' ' || text[start] == '\t') ++start;
  size_t n = std::strlen(text + start);
  while (n > 0 && (text[start + n - 1] == ' ' || text[start + n - 1] == '\t')) --n;
  std::memmove(text, text + start, n);
  text[n] = '\0';
}

bool join_path(char* out, size_t size, const char* dir, const char* name) {
  const int n = dir == nullptr || dir[0] == '\0' ? std::snprintf(out, size, "%s", name)
                                                 : std::snprintf(out, size, "%s%s%s", dir, "/", name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

i32 write_file(const char* path, const char* data, u32 len, bool must_exist, i32 missing_code, i32 write_code) {
  char real[PATH_MAX];
  struct stat st;
  unsigned mode = 0644;
  const char* target = path;
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (realpath(path, real) == nullptr) return must_exist ? missing_code : write_code;
      target = real;
      if (stat(target, &st) != 0) return write_code;
    }
    mode = st.st_mode & 07777;
  } else if (must_exist) {
    return missing_code;
  }
  char tmp[PATH_MAX + 32];
  const int w = std::snprintf(tmp, sizeof tmp, "%s.qznew.%d", target, static_cast<int>(getpid()));
  if (w < 0 || w >= static_cast<int>(sizeof tmp)) return write_code;
  const int fd = g_ini_io.open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return write_code;
  bool ok = true;
  u32 done = 0;
  while (ok && done < len) {
    const long n = g_ini_io.write(fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<u32>(n);
  }
  ok = ok && g_ini_io.fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && g_ini_io.rename(tmp, target) == 0;
  if (!ok) {
    g_ini_io.unlink(tmp);
    return write_code;
  }
  char dir[PATH_MAX];
  (void)std::snprintf(dir, sizeof dir, "%s", target);
  char* slash = std::strrchr(dir, '/');
  if (slash == dir) slash[1] = '\0';
  else if (slash != nullptr) *slash = '\0';
  else std::strcpy(dir, ".");
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    g_ini_io.fsync(dfd);
    close(dfd);
  }
  return 0;
}

text_buf::~text_buf() {
  if (data != nullptr) os_free(data);
}

void text_buf::add(const char* fmt, ...) {
  if (failed) return;
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<u64>(len) + static_cast<u64>(n) + 1 > limit) {
    failed = true;
    va_end(ap2);
    return;
  }
  const u32 need = len + static_cast<u32>(n) + 1;
  if (need > cap) {
    u32 ncap = cap == 0 ? 4096 : cap;
    while (ncap < need) ncap = ncap > 0x40000000u ? need : ncap * 2;
    char* grown = static_cast<char*>(os_malloc(ncap));
    if (grown == nullptr) {
      failed = true;
      va_end(ap2);
      return;
    }
    if (len > 0) std::memcpy(grown, data, len);
    if (data != nullptr) os_free(data);
    data = grown;
    cap = ncap;
  }
  (void)std::vsnprintf(data + len, cap - len, fmt, ap2);
  va_end(ap2);
  len += static_cast<u32>(n);
}

}  // namespace cl
