// Run-time library loading.
#include "elog/qz_dl.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <dlfcn.h>

#include "os/os_path_env.h"
#include "os/os_print.h"

namespace {

constexpr size_t MAX_NAME = 256;
constexpr size_t MAX_EX_PATH = 512;
constexpr size_t PATH_BUF = 1024;
constexpr const char* DEP_DIR = "dependencies";

// RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL keeps
// the library's symbols from resolving references in libraries loaded later.
void* load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

const char* skip_dot_slash(const char* name) { return std::strncmp(name, "./", 2) == 0 ? name + 2 : name; }

// An absolute name: on ASM ('+') or DFS ('$') storage or from the root.
bool is_absolute(const char* name) { return name[0] == '+' || name[0] == '$' || name[0] == '/'; }

// An empty name would make the system loader hand out the main program.
bool empty(const char* name) { return name == nullptr || name[0] == '\0'; }

// The scan stops after 257 characters, enough to tell that a name is too long without reading all
// of it.
bool name_ok(const char* name) { return !empty(name) && strnlen(name, MAX_NAME + 1) <= MAX_NAME; }

// dir (which ends with '/') followed by the optional subdirectory and the
// name; false when the result does not fit `limit` characters.
bool compose(char* out, size_t limit, const char* dir, bool dep, const char* name) {
  // snprintf returns the full length even when it cuts the text, which is how an overlong path is
  // detected. limit + 1 must not exceed the buffer; callers pass at most PATH_BUF - 1. For
  // "/opt/x/", dep set and "a.so", the result is "/opt/x/dependencies/a.so".
  const int n = std::snprintf(out, limit + 1, "%s%s%s%s", dir, dep ? DEP_DIR : "", dep ? "/" : "", name);
  return n >= 0 && static_cast<size_t>(n) <= limit;
}

// The working directory with its trailing '/'.
bool work_dir(char (&dir)[QZ_PATH_BUF_SIZE]) { return get_current_exec_dir(dir, sizeof dir) != 0; }

// QZ_HOME's "bin" directory with a trailing '/', without doubling the
// separator when the value already ends with one.
bool home_bin_dir(char (&dir)[QZ_PATH_BUF_SIZE + 8]) {
  char home[QZ_PATH_BUF_SIZE];
  if (!get_env_qzhome(home)) return false;
  const size_t len = std::strlen(home);
  // Both "/opt/x" and "/opt/x/" give "/opt/x/bin/". The last character is read, so home must not
  // be empty.
  std::snprintf(dir, sizeof dir, "%s%sbin/", home, home[len - 1] == '/' ? "" : "/");
  return true;
}

void* from_work_dir(const char* name, bool dep, size_t limit) {
  char dir[QZ_PATH_BUF_SIZE];
  if (!work_dir(dir)) return nullptr;
  char path[PATH_BUF];
  // A leading "./" is dropped because dir already names the working directory. from_home leaves
  // the name as it is; qz_dlopen_from_qzhome_ex strips it before the call.
  if (!compose(path, limit, dir, dep, skip_dot_slash(name))) return nullptr;
  return load(path);
}

void* from_home(const char* name, bool dep, size_t limit) {
  char dir[QZ_PATH_BUF_SIZE + 8];
  if (!home_bin_dir(dir)) return nullptr;
  char path[PATH_BUF];
  if (!compose(path, limit, dir, dep, name)) return nullptr;
  return load(path);
}

}  // namespace

void* qz_dlopen_curr_path(const char* name) {
  return name_ok(name) ? from_work_dir(name, false, PATH_BUF - 1) : nullptr;
}

void* qz_dlopen_curr_path_dll(const char* name) {
  return name_ok(name) ? from_work_dir(name, true, PATH_BUF - 1) : nullptr;
}

void* qz_dlopen_from_qzhome(const char* name) {
  return name_ok(name) ? from_home(name, false, PATH_BUF - 1) : nullptr;
}

void* qz_dlopen_from_qzhome_dll(const char* name) {
  return name_ok(name) ? from_home(name, true, PATH_BUF - 1) : nullptr;
}

// Unlike the plain variant, this sets no limit on the name alone, but the composed path may have
// at most 512 characters.
void* qz_dlopen_curr_path_ex(const char* name) {
  return empty(name) ? nullptr : from_work_dir(name, false, MAX_EX_PATH);
}

void* qz_dlopen_from_qzhome_ex(const char* name) {
  return empty(name) ? nullptr : from_home(skip_dot_slash(name), false, MAX_EX_PATH);
}

void* qz_dlopen_without_path(const char* name) {
  if (empty(name)) return nullptr;
  if (name[0] == '+') {
    aq_fprintf_inner(stderr, "Failed to load dynamic library from ASM filesystem\n");
    return nullptr;
  }
  // The name goes to dlopen unchanged, so one without a slash is looked up along the system
  // loader's search path.
  return load(name);
}

// Tries a bare name in the working directory, its dependencies subdirectory, and the same two
// places under QZ_HOME's bin; the first success wins. Absolute names and those starting with '.'
// skip the search. The system loader comes last, so a local copy takes precedence over an
// installed one.
void* qz_dlopen2(const char* name) {
  if (empty(name)) return nullptr;
  if (!is_absolute(name) && name[0] != '.') {
    for (void* (*step)(const char*) :
         {qz_dlopen_curr_path, qz_dlopen_curr_path_dll, qz_dlopen_from_qzhome, qz_dlopen_from_qzhome_dll}) {
      if (void* h = step(name)) return h;
    }
  }
  return qz_dlopen_without_path(name);
}

void* qz_dlopen(const char* name) { return qz_dlopen2(name); }

// Looks in two places only and does not fall back to the system loader's search.
void* qz_dlopen2_ex(const char* name) {
  if (void* h = qz_dlopen_curr_path_ex(name)) return h;
  return qz_dlopen_from_qzhome_ex(name);
}

void* qz_dlsym(void* handle, const char* symbol) { return dlsym(handle, symbol); }

i32 qz_dlclose(void* handle) { return dlclose(handle); }

const char* qz_dlerror(void) {
  // Reading the error also clears it, so a second call without a new failure returns the fallback
  // text. The loader owns the string, and callers must not free it.
  const char* text = dlerror();
  return text ? text : "Unknown error code";
}

void qz_dlmsg_free(const char*) {}
