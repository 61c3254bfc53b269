// Test support for the file layer: a loop block device over a scratch file
// (made with the loop-control device; tests skip where it cannot be made).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/temp_dir.h"

// A loop block device backed by a file of `bytes` bytes.
struct LoopDevice {
  std::string dev;
  std::string backing;
  int backing_fd = -1;
  int dev_fd = -1;
  explicit LoopDevice(const std::string& backing_path, off_t bytes) : backing(backing_path) {
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) return;
    backing_fd = open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (backing_fd < 0 || ftruncate(backing_fd, bytes) != 0) {
      close(ctl);
      return;
    }
    for (int attempt = 0; attempt < 8 && dev.empty(); attempt++) {
      int n = ioctl(ctl, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      std::string name = "/dev/loop" + std::to_string(n);
      int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        mknod(name.c_str(), S_IFBLK | 0600, makedev(7, n));
        fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
      }
      if (fd < 0) break;
      if (ioctl(fd, LOOP_SET_FD, backing_fd) == 0) {
        dev = name;
        dev_fd = fd;
      } else {
        close(fd);  // taken by another process meanwhile: try the next free one
      }
    }
    close(ctl);
  }
  bool ok() const { return !dev.empty(); }
  ~LoopDevice() {
    if (dev_fd >= 0) {
      ioctl(dev_fd, LOOP_CLR_FD, 0);
      close(dev_fd);
    }
    if (backing_fd >= 0) close(backing_fd);
  }
};

#define SKIP_WITHOUT_LOOP(loop) \
  if (!(loop).ok()) GTEST_SKIP() << "no loop device can be made here"
