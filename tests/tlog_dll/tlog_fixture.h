// A started trace log over a scratch directory, with a settable clock and
// tick, a loader of the test's own values, and readers of the trace files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ini.h"
#include "qz/tlog.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"
#include "tlog_dll/tlog_seam.h"

namespace tlog_test {

namespace fs = std::filesystem;

// Counts milliseconds: tests add 6000 to pass the log's five idle seconds. SetUp does not reset it
// or the wall clock, so tests should rely on differences, not start values.
inline std::atomic<u32> g_tick{1000};
inline std::atomic<i64> g_sec{1767225600};  // a fixed wall clock
inline std::atomic<i32> g_ms{123};

// Values the test's loader answers (read by the flush thread).
struct loader_vals {
  // These values outlive a test. start() overwrites async, mode, limit and max_files, but
  // buffer_kb, total_kb and count keep what an earlier test in the process stored.
  std::atomic<i32> enabled{1};
  std::atomic<i32> buffer_kb{8};
  std::atomic<i32> total_kb{64};
  std::atomic<i32> count{4};
  std::atomic<i32> async{1};
  std::atomic<i32> mode{0};
  std::atomic<i32> limit{0};
  std::atomic<i32> max_files{-1};
  // Not atomic, unlike the rest, so change it only before start() lets the flush thread run.
  char path[257];
};
inline loader_vals g_vals;

inline i32 test_loader(qzenv*, i32* enabled, char* path, i32* buffer_kb, i32* total_kb, i16* count, i32* async,
                       i32* mode, i32* limit, i32* max_files) {
  if (enabled) *enabled = g_vals.enabled;
  // Copies the whole array whatever the string's length, so the receiver needs room for 257 bytes.
  if (path) std::memcpy(path, g_vals.path, 257);
  if (buffer_kb) *buffer_kb = g_vals.buffer_kb;
  if (total_kb) *total_kb = g_vals.total_kb;
  if (count) *count = static_cast<i16>(g_vals.count.load());
  if (async) *async = g_vals.async;
  if (mode) *mode = g_vals.mode;
  if (limit) *limit = g_vals.limit;
  if (max_files) *max_files = g_vals.max_files;
  return 0;
}

class TlogFixture : public ::testing::Test {
 protected:
  qzenv env = qz_test::make_env();
  tlog_sys* sys = &global_tlog_sys;
  TempDir work{"qz_tlog_"};
  fs::path dir;

  void SetUp() override {
    ASSERT_FALSE(work.path.empty());
    dir = work.path;
    std::snprintf(g_vals.path, sizeof g_vals.path, "%s", work.path.c_str());
    tlog_seam& s = tlog_impl::seam();
    // The hooks read atomics, so a test can move time while the flush thread is running.
    s.tick = [] { return g_tick.load(); };
    s.now = [](i64* sec, i32* ms) {
      *sec = g_sec.load();
      *ms = g_ms.load();
    };
    ini_set_str_value(INI_INSTANCE_NAME, "INST");
    ini_set_str_value(INI_TRC_LOG_MODULE, "ALL");
  }

  // Settings as TRC_LOG gives them, then the system opened over the
  // scratch directory with the loader's values.
  void start(u32 trc_log) {
    // Must precede tlog_cfg_init, which turns the number into the fields read below. For example,
    // 1 gives synchronous lines, 3 asynchronous, 7 adds switching by lines and 15 switching by
    // time.
    ini_set_value(INI_TRC_LOG, static_cast<i32>(trc_log));
    ASSERT_EQ(tlog_cfg_init(&env), 0);
    tlog_cfg* c = tlog_get_cfg();
    // Copied into the loader's values so that a later reload answers the same settings as this
    // open.
    g_vals.async = c->async;
    g_vals.mode = c->switch_mode;
    g_vals.limit = c->switch_limit;
    g_vals.max_files = c->max_files;
    ASSERT_EQ(tlog_sys_init_inner(&env, sys, 0, "qztrc", test_loader), 0);
    tlog_sys_enter(&env, sys);
    ASSERT_EQ(tlog_sys_open_inner(&env, sys, g_vals.path, g_vals.buffer_kb, g_vals.total_kb, g_vals.count,
                                  g_vals.async, g_vals.mode, g_vals.limit, g_vals.max_files),
              0);
    tlog_sys_exit(&env, sys);
  }

  void TearDown() override {
    // Some tests have already stopped the log, so this may be a second call. The seam is reset
    // last, which keeps the test's clock in place for the final flush.
    tlog_sys_deinit_inner(&env, sys);
    tlog_cfg_deinit(&env);
    tlog_impl::seam_reset();
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(e.path());
    // Directory order is unspecified; sorting puts time-stamped names in the order written, which
    // all_text() needs for its line order checks.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // An empty or unopenable file yields an empty string.
    ss << in.rdbuf();
    return ss.str();
  }
  std::string all_text() const {
    std::string s;
    for (auto& f : files()) s += read(f);
    return s;
  }
  // The header of a line at the fixed clock.
  static std::string header(const char* level) {
    time_t t = static_cast<time_t>(g_sec.load());
    tm lt{};
    localtime_r(&t, &lt);
    char buf[128];
    // The level is padded to six characters: "[INF]" gets a leading space, "[FATL]" none. The
    // thread id is the caller's, so this matches only lines traced by the calling thread.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d%6s P%06u:T%06u ", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, g_ms.load(), level,
                  static_cast<u32>(os_prcs_get_cur_id()), static_cast<u32>(os_thread_self_id()));
    return buf;
  }
};

}  // namespace tlog_test
