// Serialises the tests, across test processes and build trees, that make
// the memory layer write its block dump: the dump has one fixed name for the
// whole machine, /tmp/qzmemmagic.dmp, outside any scratch folder.  The lock
// is an abstract Unix socket name (no file to leave behind; the kernel frees
// it when its holder ends); at scope end the dump is removed.
#pragma once

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

struct DumpLock {
  static constexpr const char* DUMP = "/tmp/qzmemmagic.dmp";
  int fd = -1;

  DumpLock() {
    static const char name[] = "qzdpi-tests-memdump";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name, sizeof name - 1);  // sun_path[0] == 0: abstract
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
    for (;;) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) return;
      close(fd);
      fd = -1;
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  ~DumpLock() {
    unlink(DUMP);
    if (fd >= 0) close(fd);
  }
  DumpLock(const DumpLock&) = delete;
  DumpLock& operator=(const DumpLock&) = delete;
};
