// Test support for the asynchronous I/O threads: a recording host (server
// parameters, completion and suspend hooks), a scratch data file and a
// page record with its own frame.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "os/os_io.h"
#include "os_test_support.h"
#include "support/temp_dir.h"

// A page record followed by its frame.
struct TestPage {
  os_page_ctl ctl{};
  alignas(512) u8 frame[8192];
  TestPage(u16 group, u16 file, u32 page_no) {
    ctl.frame = frame;
    ctl.group = group;
    ctl.file = file;
    ctl.page_no = page_no;
    ctl.io_state = OS_PAGE_IO_STATE_WRITING;
    std::memset(frame, static_cast<int>(page_no & 0xFF), sizeof frame);
  }
};

// The host: parameter values, a record of completions and a suspend switch.
struct RecordingHost {
  static inline std::atomic<i64> io_mode{0};
  static inline std::atomic<i64> monitor{0};
  static inline std::atomic<i64> node{0};
  static inline std::atomic<i32> suspend{0};
  static inline std::atomic<i32> completions{0};
  static inline std::mutex mu;
  static inline std::vector<u32> completed_pages;  // page numbers in completion order
  static inline void (*on_complete)(void* buf, os_page_ctl* page, u32 flags) = nullptr;

  static i64 para(void*, i32, u32 row) {
    switch (row) {
      case OS_PARA_IO_MODE: return io_mode.load();
      case OS_PARA_ENABLE_MONITOR: return monitor.load();
      case OS_PARA_QZX_NODE: return node.load();
      default: return 0;
    }
  }
  static void notice(void*, void* buf, void* page, u32 flags) {
    auto* p = static_cast<os_page_ctl*>(page);
    if (on_complete != nullptr) on_complete(buf, p, flags);
    if (p != nullptr) {
      std::lock_guard<std::mutex> g(mu);
      completed_pages.push_back(p->page_no);
    }
    completions.fetch_add(1);
  }
  static i32 suspended(i64) { return suspend.load(); }

  static void install() {
    io_mode = 0;
    monitor = 0;
    node = 0;
    suspend = 0;
    completions = 0;
    on_complete = nullptr;
    completed_pages.clear();
    global_os_hook.para_get = para;
    global_os_hook.io_notice = notice;
    global_os_hook.io_suspend_test = suspended;
  }
  static std::vector<u32> pages() {
    std::lock_guard<std::mutex> g(mu);
    return completed_pages;
  }
};

// Waits up to 20 s for `cond`.
template <typename F>
bool wait_for(F cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts the file system with `pairs` I/O thread pairs over a scratch data
// file, and stops it at the end.
struct AsyncIoFixture : ::testing::Test {
  SysfnGuard guard;
  TempDir dir{"qzaio"};
  int fd = -1;
  bool started = false;

  void SetUp() override {
    RecordingHost::install();
    fd = open((dir / "data.dbf").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 256 * 8192), 0);
  }
  void start(u32 pairs) {
    global_os_var.n_io_thread = pairs;
    ASSERT_EQ(os_file_sys_init(nullptr), 1);
    started = true;
  }
  void TearDown() override {
    RecordingHost::suspend = 0;
    if (started) os_file_sys_destory();
    if (fd >= 0) close(fd);
  }
  u32 free_slots() {
    os_file_sys* s = os_sys_get();
    os_mutex2_enter(&s->free_reqs.mutex);
    u32 n = s->free_reqs.count;
    os_mutex2_exit(&s->free_reqs.mutex);
    return n;
  }
  // The bytes of page `no` in the data file.
  std::vector<u8> file_page(u32 no) {
    std::vector<u8> b(8192);
    EXPECT_EQ(pread(fd, b.data(), b.size(), static_cast<off_t>(no) * 8192), 8192);
    return b;
  }
};
