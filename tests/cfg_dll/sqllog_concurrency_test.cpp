// SQL-log changes on several threads at once: each change reads, edits
// and rewrites the whole file, and none is lost; the run-time loader reads
// beside them.  The thread binding's hand-out on several threads visits
// every core equally.  Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/sqllog/sqllog_cfg.h"
#include "ini_guard.h"
#include "qz/dbcfg.h"
#include "qz/sqllog.h"
#include "support/temp_dir.h"

namespace {

// Accepts every path, so loading does not depend on which directories exist on the machine.
i32 any_dir(const char*) { return 1; }

// Every change adds a section under a name of its own, T0_0 to T2_14, so an update overwritten by
// another thread shows as one of the 45 sections missing at the end.
TEST(SqllogConcurrency, ChangesAtOnceAreAllKept) {
  IniGuard guard;
  TempDir dir("qzslogc");
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  // The mutex is made before the first thread starts and freed only after the last join.
  sqllog_ini_mutex_create();
  g_slog_dir_check = any_dir;
  constexpr int THREADS = 3, CHANGES = 15;
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      slog_cfg cfg;
      slog_cfg_set_default(&cfg);
      slog_mode pub;
      slog_cfg_mode_set_default(&pub);
      // Flag 0 reads all named sections whatever SVR_LOG_NAME says. The result is 0 while no file
      // exists yet and 1 once one is read, so only a negative code counts as a failure.
      if (slog_cfg_load_info(nullptr, &cfg, 0, &pub) < 0) failed++;
      slog_cfg_free(nullptr, &cfg);
      slog_cfg_mode_clear(nullptr, &pub);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; t++) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < CHANGES; i++) {
        char text[64];
        // For t = 1 and i = 3 this gives "[T1_3];FILE_NUM=5". The values run from 2 to 16, since 1
        // would be refused.
        std::snprintf(text, sizeof text, "[T%d_%d];FILE_NUM=%d", t, i, 2 + i);
        char mode[SLOG_NAME_SIZE], key[SLOG_NAME_SIZE];
        if (slog_set_sqllog_ini(nullptr, 1, text, mode, key) != 0) failed++;
      }
    });
  }
  // The reader is stopped only after the writers end, so it keeps loading during their changes.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  const std::string file = read_file(dir.path + "/sqllog.ini");
  for (int t = 0; t < THREADS; t++)
    for (int i = 0; i < CHANGES; i++) {
      char want[64];
      std::snprintf(want, sizeof want, "\n[T%d_%d]\n    FILE_NUM    = %d\n", t, i, 2 + i);
      EXPECT_NE(file.find(want), std::string::npos) << want;
    }
  g_slog_dir_check = slog_dir_check_default;
  sqllog_ini_mutex_free();
}

TEST(ThdCfgConcurrency, HandOutVisitsEveryCoreEvenly) {
  IniGuard guard;
  TempDir dir("qzthdc");
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_QZTHRD_INI), 1);
  dir.put("qzthrd.ini", "");
  ASSERT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), 0);
  qzthd_cpu_cfg_sys_get()->cpu_num = 8;
  ASSERT_EQ(qzthd_cpu_cfg_add_value("qz_sql_thd", "[0,3]"), 0);
  std::atomic<int> counts[4] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      // The mask keeps the index inside counts; cores 0 to 3 map to themselves.
      for (int i = 0; i < 1000; i++) counts[qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd") & 3]++;
    });
  for (auto& t : ts) t.join();
  // 4 threads x 1000 calls over 4 cores make exactly 1000 each, however the threads interleave.
  for (auto& c : counts) EXPECT_EQ(c.load(), 1000);
  qzthd_cpu_cfg_sys_destory(nullptr);
}

}  // namespace
