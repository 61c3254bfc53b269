// Serialises the tests, across test processes, that make the memory layer
// write its block dump: the dump has one fixed name for the whole machine.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

struct DumpLock {
  int fd = open("/tmp/qzmemmagic.test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  DumpLock() {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~DumpLock() {
    if (fd >= 0) {
      flock(fd, LOCK_UN);
      close(fd);
    }
  }
  DumpLock(const DumpLock&) = delete;
  DumpLock& operator=(const DumpLock&) = delete;
};
