// Directory texts, working directory, environment and error texts.
#include "os/os_path_env.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Makes the text in buf end with '/', within size bytes.
i32 end_with_slash(char* buf, u32 size) {
  size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '/') return 1;
  if (len + 2 > size) return 0;
  buf[len] = '/';
  buf[len + 1] = '\0';
  return 1;
}

}  // namespace

void cut_path_end_dir(char* path) {
  if (path == nullptr) return;
  size_t len = std::strlen(path);
  if (len >= 2 && is_sep(path[len - 1])) path[len - 1] = '\0';
}

i32 path_is_root_dir(const char* path) { return path != nullptr && path[0] == '/' && path[1] == '\0'; }

i32 add_path_end_dir(char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (path_is_root_dir(path)) return 1;
  size_t len = strnlen(path, QZ_MAX_PATH_LEN);
  if (len > 255) return 0;
  return end_with_slash(path, QZ_PATH_BUF_SIZE);
}

i32 get_current_dir(char* buf, u32 size) {
  if (buf == nullptr || size == 0) return 0;
  if (::getcwd(buf, size) == nullptr) return 0;
  return end_with_slash(buf, size);
}

i32 get_current_exec_dir(char* buf, u32 size) { return get_current_dir(buf, size); }

i32 get_env_path(const char* name, char* dst) {
  if (name == nullptr || dst == nullptr) return 0;
  const char* v = std::getenv(name);
  if (v == nullptr) return 0;
  size_t len = strnlen(v, QZ_MAX_PATH_LEN + 1);
  if (len == 0 || len > QZ_MAX_PATH_LEN) return 0;
  std::memcpy(dst, v, len + 1);
  return 1;
}

i32 get_env_qzhome(char* dst) { return get_env_path("QZ_HOME", dst); }

i32 get_env_qzsvc_path(char* dst) { return get_env_path("QZ_SVC_PATH", dst); }

const char* utl_strerror(i32 err) {
  // Per-thread text: a call on another thread cannot overwrite it.
  thread_local char text[256];
  const char* s = ::strerror_r(err, text, sizeof text);  // GNU form: may return a static text
  return s;
}

void utl_strerror_free(const char*) {}
