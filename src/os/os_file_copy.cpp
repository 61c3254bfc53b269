// Copying a file between local, ASM and DFS storage.
//
// A local copy never leaves a part-written destination: a regular
// destination is written into an unnamed temporary file of its directory
// (or, where the file system has none, a uniquely named one), flushed, and
// only then given the destination's name: renamed over it, or, when the
// caller asked to fail if it exists, linked without replacing anything.  A
// device destination is written in place.  A source that ends before the
// size it had at the start fails the copy.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_open.h"
#include "os/os_types.h"
#include "qz/os.h"

namespace {

constexpr u32 COPY_ROUND = 8192;
constexpr mode_t COPY_MODE = 0664;
constexpr size_t COPY_PATH = 1024;  // bytes of a directory or temporary name
constexpr char COPY_PERROR[] = "copy error in os_file_copy!";

// A destination being written: the descriptor and, for a regular file, how
// it gets its name.
struct copy_dest {
  int fd = -1;
  bool in_place = false;   // device: written where it is
  char tmp[COPY_PATH] = {};      // named temporary file, when O_TMPFILE was refused
};

// snprintf that fails (ENAMETOOLONG) instead of cutting.
template <typename... A>
bool path_format(char* buf, const char* fmt, A... args) {
  int n = std::snprintf(buf, COPY_PATH, fmt, args...);
  if (n >= 0 && static_cast<size_t>(n) < COPY_PATH) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The directory part of `path` into `dir` ("." when there is none).
bool dir_of(const char* path, char* dir) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path_format(dir, "%s", ".");
  if (slash == path) return path_format(dir, "%s", "/");
  return path_format(dir, "%.*s", static_cast<int>(slash - path), path);
}

bool dest_open(const char* dest, copy_dest* d) {
  struct stat st;
  if (::stat(dest, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
    d->in_place = true;
    d->fd = os_open_gate(dest, O_WRONLY | O_CLOEXEC, 0, nullptr);
    return d->fd >= 0;
  }
  char dir[COPY_PATH];
  if (!dir_of(dest, dir)) return false;
  d->fd = os_open_gate(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, COPY_MODE, nullptr);
  if (d->fd >= 0) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  for (int i = 0; i < 100; ++i) {
    if (!path_format(d->tmp, "%s/.qzcopy%d_%d", dir, static_cast<int>(::getpid()), i)) break;
    d->fd = os_open_gate(d->tmp, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, COPY_MODE, nullptr);
    if (d->fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  d->tmp[0] = '\0';
  return false;
}

// Gives the written file its name; false (errno set) when that fails.
bool dest_publish(const copy_dest& d, const char* dest, i32 fail_if_exists) {
  if (d.in_place) return true;
  if (d.tmp[0] != '\0') {
    if (fail_if_exists) {
      if (::link(d.tmp, dest) != 0) return false;
      ::unlink(d.tmp);
      return true;
    }
    return ::rename(d.tmp, dest) == 0;
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", d.fd);
  if (fail_if_exists) return ::linkat(AT_FDCWD, proc, AT_FDCWD, dest, AT_SYMLINK_FOLLOW) == 0;
  // Link under a fresh name beside the destination, then rename over it.
  char tmp[COPY_PATH];
  char dir[COPY_PATH];
  if (!dir_of(dest, dir)) return false;
  for (int i = 0; i < 100; ++i) {
    if (!path_format(tmp, "%s/.qzcopy%d_%d", dir, static_cast<int>(::getpid()), i)) return false;
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, tmp, AT_SYMLINK_FOLLOW) == 0) {
      if (::rename(tmp, dest) == 0) return true;
      int e = errno;
      ::unlink(tmp);
      errno = e;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void dest_abandon(copy_dest* d) {
  if (d->tmp[0] != '\0') ::unlink(d->tmp);
}

// The rounds of 8192 bytes; false after a logged failure.
bool copy_rounds(int src, int dst, const char* source, const char* dest, i32 flag, i64 size) {
  char buf[COPY_ROUND];
  i64 rounds = (size + COPY_ROUND - 1) / COPY_ROUND;
  i64 off = 0;
  for (i64 i = 0; i < rounds; ++i) {
    u32 want = size - off < COPY_ROUND ? static_cast<u32>(size - off) : COPY_ROUND;
    i64 got = os_pread(src, buf, want, off);
    if (got != static_cast<i64>(want)) {
      int e = got < 0 ? errno : EIO;  // a source shorter than at the start is an error too
      OS_ELOG(EL_ERROR, "os_file_copy pread source error! path: '%s', flag: %d, code: %d, desc: %s", source, flag, e,
              strerror(e));
      return false;
    }
    if (os_pwrite(dst, buf, want, off, 1) != static_cast<i64>(want)) {
      int e = errno;
      OS_ELOG(EL_ERROR, "os_file_copy pwrite dest error! path: '%s', flag: %d, code: %d, desc: %s", dest, flag, e,
              strerror(e));
      return false;
    }
    off += want;
  }
  return true;
}

i32 copy_local(const char* source, const char* dest, i32 flag) {
  int src = os_open_gate(source, O_RDONLY | O_CLOEXEC, 0, nullptr);
  if (src < 0) {
    int e = errno;
    os_file_perror(COPY_PERROR);
    OS_ELOG(EL_ERROR, "os_file_copy source open error! path: '%s', code: %d, desc: %s", source, e, strerror(e));
    return OS_FALSE;
  }
  struct stat st;
  copy_dest d;
  bool ok = g_os_sysfn.fstat(src, &st) == 0;
  if (ok && !dest_open(dest, &d)) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_copy dest open[2] error! path: '%s', flag: %d, code: %d, desc: %s", dest, flag, e,
            strerror(e));
    ok = false;
  }
  if (ok) ok = copy_rounds(src, d.fd, source, dest, flag, st.st_size);
  if (ok && !d.in_place && g_os_fio.fdatasync(d.fd) != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_copy pwrite dest error! path: '%s', flag: %d, code: %d, desc: %s", dest, flag, e,
            strerror(e));
    ok = false;
  }
  if (ok && !dest_publish(d, dest, flag)) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_copy dest open[1] error! path: '%s', flag: %d, code: %d, desc: %s", dest, flag, e,
            strerror(e));
    ok = false;
  }
  if (!ok) dest_abandon(&d);
  if (g_os_sysfn.close(src) != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_copy close source error! path: '%s', code: %d, desc: %s", source, e, strerror(e));
    ok = false;
  }
  if (d.fd >= 0 && g_os_sysfn.close(d.fd) != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_copy close dest error! path: '%s', code: %d, desc: %s", dest, e, strerror(e));
    ok = false;
  }
  if (!ok) os_file_perror(COPY_PERROR);
  return ok ? OS_TRUE : OS_FALSE;
}

}  // namespace

extern "C" {

QZ_API i32 os_file_copy(const char* source, const char* dest, i32 fail_if_exists) {
  if (fail_if_exists == 1 && os_file_is_exist(dest)) return OS_FALSE;
  if (os_file_path_is_asm(source) || os_file_path_is_asm(dest)) {
    if (os_asm_conn_is_null() || os_asm_file_copy == nullptr) return OS_FALSE;
    os_asm_err e;
    if (os_asm_file_copy(global_os_var.asm_conn, source, dest, e.text, &e.code) < 0) {
      OS_ELOG(EL_ERROR, "os_file_copy->os_asm_file_copy error.source: %s, dest:%s, bFailIfExists:%d, [CODE:%d] %s",
              source, dest, fail_if_exists, e.code, e.text);
      return OS_FALSE;
    }
    return OS_TRUE;
  }
  if (os_file_path_is_dfs(source) || os_file_path_is_dfs(dest)) {
    if (os_dfs_conn_is_null()) return OS_FALSE;
    // The replace flag is the opposite of fail-if-exists, as for local files.
    i32 code = os_dfs_file_copy(global_os_var.dfs_conn, source, dest, global_os_var.n_copy, fail_if_exists ? 0 : 1);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_copy->os_dfs_file_copy error.source: %s, dest:%s, bFailIfExists:%d, [CODE:%d]",
              source, dest, fail_if_exists, code);
      return OS_FALSE;
    }
    return OS_TRUE;
  }
  return copy_local(source, dest, fail_if_exists != 0 ? 1 : 0);
}

}  // extern "C"
