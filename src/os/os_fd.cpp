// The makers of sockets, accepted connections, pipes, event counters,
// shared-memory objects and command pipes: each asks for close-on-exec in
// the call that makes the descriptor.
#include "os/os_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

int os_fd_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int os_fd_accept(int listener, struct sockaddr* addr, socklen_t* len) {
  return ::accept4(listener, addr, len, SOCK_CLOEXEC);
}

int os_fd_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC);
}

int os_fd_eventfd(unsigned int initval, int flags) {
  return ::eventfd(initval, flags | EFD_CLOEXEC);
}

int os_fd_shm_open(const char* name, int flags, mode_t mode) {
  return ::shm_open(name, flags | O_CLOEXEC, mode);
}

int os_fd_memfd(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

FILE* os_fd_popen(const char* command, const char* mode) {
  // glibc's "e" marks the library's end of the pipe; the child's end is
  // moved onto its standard stream, which exec keeps.
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0') {
    errno = EINVAL;
    return nullptr;
  }
  const char with_cloexec[3] = {mode[0], 'e', '\0'};
  return ::popen(command, with_cloexec);
}
