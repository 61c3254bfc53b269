// Test engine for the parallel copy I/O: copies in plain files, failing
// and slow system calls for chosen descriptors, and captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_sysfn.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace vtdfx {

using namespace dcrfx;

// Failing system calls for chosen descriptors.
struct Faults {
  // The hooks are plain function pointers and carry no object, so their state is static. The mutex
  // is needed because I/O threads look up descriptors while the test thread changes the sets.
  static inline std::mutex mu;
  static inline std::set<int> fail_write, fail_read, slow_read;
  static ssize_t pwrite_f(int fd, const void* b, size_t n, off_t off) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (fail_write.count(fd)) {
        errno = EIO;
        return -1;
      }
    }
    return ::pwrite(fd, b, n, off);
  }
  static ssize_t pread_f(int fd, void* b, size_t n, off_t off) {
    bool slow = false;
    {
      std::lock_guard<std::mutex> g(mu);
      if (fail_read.count(fd)) {
        errno = EIO;
        return -1;
      }
      slow = slow_read.count(fd) != 0;
    }
    // The sleep comes after the lock is released. Otherwise one slow read would hold up the
    // transfers of the other copies, and the order of answers the tests rely on would be lost.
    if (slow) usleep(400 * 1000);
    return ::pread(fd, b, n, off);
  }
  // This initialiser runs before the constructor body, so it captures the table before the two
  // hooks are put in.
  os_fio_table saved = g_os_fio;
  Faults() {
    clear();
    g_os_fio.pwrite = pwrite_f;
    g_os_fio.pread = pread_f;
  }
  ~Faults() { g_os_fio = saved; }
  // Descriptor numbers are reused: every engine starts without faults.
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    fail_write.clear();
    fail_read.clear();
    slow_read.clear();
  }
  void write_fails(int fd) {
    std::lock_guard<std::mutex> g(mu);
    fail_write.insert(fd);
  }
  void read_slow(int fd) {
    std::lock_guard<std::mutex> g(mu);
    slow_read.insert(fd);
  }
  void read_fails(int fd) {
    std::lock_guard<std::mutex> g(mu);
    fail_read.insert(fd);
  }
};

// Event-log lines while it lives.
struct Lines {
  static inline std::mutex mu;
  static inline std::vector<std::string> lines;
  static void sink(i32, const char* line) {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(line);
  }
  Lines() {
    lines.clear();
    g_os_sysfn.report = sink;
  }
  // The hook is set to null, not to an earlier value, so two Lines objects must not overlap.
  ~Lines() { g_os_sysfn.report = nullptr; }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

constexpr uint64_t BASE = 4096;

inline uint64_t get64_of(const std::vector<uint8_t>& b) {
  uint64_t v = 0;
  // Reads the version as little-endian, from the highest byte down: bytes 09 01 followed by six
  // zeros give 0x0109, or 265.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[size_t(i)];
  return v;
}

// A versioned block.
inline std::vector<uint8_t> blk(uint64_t ver, int32_t kind = 0, uint8_t fill = 0x11, int32_t cmd = 0) {
  std::vector<uint8_t> b(512, fill);
  put64(b.data(), 0, ver);
  put32(b.data(), 16, uint32_t(cmd));
  put32(b.data(), 504, uint32_t(kind));
  // Sealing comes last, as a field changed afterwards would no longer match the checksum.
  seal(b.data(), 508);
  return b;
}

// n copies in plain files, base 4096, the engine started over them.
struct Engine {
  TempDir t{"vtdpll"};
  std::vector<std::string> paths;
  std::vector<int> fds;
  // As a member, this installs the log sink before the constructor body starts the engine. It is
  // destroyed only after the destructor has stopped the engine.
  Lines lines;
  explicit Engine(int n, std::vector<uint8_t> failed = {}, uint32_t timeout_ms = 0) {
    // There is room for five copies; only the first n slots are initialised, and n is passed along
    // to the engine.
    vtd3_io_obj slots[5];
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "c%d.asm", i % 10);
      paths.push_back(t / name);
      pwrite_at(paths[i], 0, nullptr, 0, 1 << 20);
      const os_handle h = os_file_open_real(paths[i].c_str(), 4, 0, 0);
      fds.push_back(h);
      vtd3_io_obj_init(&slots[i]);
      vtd3_io_obj_info_set(&slots[i], 0, uint16_t(i), h, -1, VTD3_DCRV_OK, paths[i].c_str(), BASE);
    }
    // A failed copy still has its file and open handle; only its state differs.
    for (uint8_t f : failed) slots[f].state = VTD3_DCRV_FAILED;
    vtd3_sys_engine_start(slots, uint16_t(n), 1 << 20, 8, timeout_ms);
  }
  ~Engine() { vtd3_sys_engine_stop(); }
  void put(int copy, uint64_t off, const std::vector<uint8_t>& b) { pwrite_at(paths[copy], BASE + off, b.data(), b.size()); }
  std::vector<uint8_t> get(int copy, uint64_t off, size_t n) { return pread_at(paths[copy], BASE + off, n); }
  // Waits until every copy has no pending task.
  void drain() {
    // Gives up silently after 5000 rounds of 1 ms, about five seconds, and leaves it to the
    // caller's checks to notice.
    for (int spins = 0; spins < 5000; ++spins) {
      bool idle = true;
      os_mutex2_enter(&g_vtd_sys.mutex);
      for (int i = 0; i < 5; ++i) idle = idle && g_vtd_sys.copies[i].pending == 0;
      os_mutex2_exit(&g_vtd_sys.mutex);
      if (idle) return;
      usleep(1000);
    }
  }
};

}  // namespace vtdfx
