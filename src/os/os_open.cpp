// The open gate: the only place of the OS layer that calls the system's
// open; streams and directory streams are made from its descriptors.
#include "os/os_open.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "os/os_sysfn.h"

int os_sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

namespace {

constexpr int LOWEST_FILE_FD = 3;  // 0, 1 and 2 are the standard streams

int open_once(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = g_os_sysfn.open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// open flags of an fopen mode; -1 for a mode fopen does not know.
int flags_of_mode(const char* mode, char* base) {
  int flags;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  base[0] = mode[0];
  base[1] = '\0';
  for (const char* p = mode + 1; *p; ++p) {
    switch (*p) {
      case '+':
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        base[1] = '+';
        base[2] = '\0';
        break;
      case 'e': break;  // every descriptor of the gate is close-on-exec
      case 'x': flags |= O_EXCL; break;
      case 'b': break;
      default: return -1;
    }
  }
  return flags;
}

}  // namespace

int os_open_gate(const char* path, int flags, mode_t mode, const char* who) {
  int held[LOWEST_FILE_FD];
  int n_held = 0;
  int fd = open_once(path, flags, mode);
  while (fd >= 0 && fd < LOWEST_FILE_FD && n_held < LOWEST_FILE_FD) {
    held[n_held++] = fd;
    if (who != nullptr) OS_ELOG(EL_INFO, "%s, handle = %d, file_path: %s", who, fd, path);
    // The first try created the file: the next ones open that file.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) flags &= ~(O_CREAT | O_EXCL);
    fd = open_once(path, flags, mode);
  }
  const int err = errno;
  for (int i = 0; i < n_held; ++i) g_os_sysfn.close(held[i]);
  errno = err;
  return fd;
}

FILE* os_fopen_gate(const char* path, const char* mode) {
  char base[3];
  const int flags = mode != nullptr ? flags_of_mode(mode, base) : -1;
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = os_open_gate(path, flags, 0666, nullptr);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, base);
  if (f == nullptr) {
    const int err = errno;
    g_os_sysfn.close(fd);
    errno = err;
  }
  return f;
}

DIR* os_opendir_gate(const char* path) {
  const int fd = os_open_gate(path, O_RDONLY | O_DIRECTORY, 0, nullptr);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    g_os_sysfn.close(fd);
    errno = err;
  }
  return d;
}
