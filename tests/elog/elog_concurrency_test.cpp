// Event-log writers on several threads at once: every line arrives whole,
// and the history ring counts every line under its mutex.  Also the CRC
// engine chosen on first use by racing threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "elog/crc.h"
#include "elog/elog.h"
#include "support/elog_scratch.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ElogConcurrency, LinesFromManyThreadsStayWhole) {
  TempDir dir("qzelogc_");
  const fs::path root = dir.path;
  fs::create_directories(root / "log");
  ElogScratchHost host(dir.path);
  elog_dll_var_init(1, 0, "qzserver", "INST", 1, 1);
  // With this flag on, lines go to the single file qz_INST.log instead of a monthly one, so the
  // name read back below is fixed.
  elog_dll_set_elog_flag(1);

  constexpr int kThreads = 4, kLines = 300;
  const std::string payload(200, 'x');
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i) {
        // Odd i sends formatted text, even i an event line. Since i stays below 1000, each event
        // code is distinct: t = 2, i = 10 gives -2010.
        if (i % 2) elog_report_ex(EL_INFO, "t%d i%d %s", t, i, payload.c_str());
        else elog_st_report(617, 1, -(t * 1000 + i));
      }
    });
  }
  for (auto& t : ts) t.join();

  std::ifstream in(root / "log" / "qz_INST.log");
  int n = 0;
  for (std::string l; std::getline(in, l); ++n) {
    // The payload must end the line and something must precede it, so a cut line or a bare payload
    // fails.
    const bool plain = l.size() > payload.size() && l.compare(l.size() - payload.size(), payload.size(), payload) == 0;
    const bool event = l.find("[EID:617]code = ") != std::string::npos && l.back() == '!';
    ASSERT_TRUE(plain || event) << l;
  }
  // 4 * 300 = 1200 exactly, so the counters must start at zero; an update lost between threads
  // would leave them short.
  EXPECT_EQ(n, kThreads * kLines);
  EXPECT_EQ(global_history_data.n_used, kThreads * kLines);
  EXPECT_EQ(global_seqno, kThreads * kLines);
}

// The race over choosing the engine takes place only if no CRC call ran earlier in the process.
TEST(CrcConcurrency, FirstUseFromManyThreads) {
  std::vector<std::thread> ts;
  // Sized before the threads start, so each writes its own element without a lock or a
  // reallocation.
  std::vector<u32> out(8);
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t, &out] { out[t] = utl_calc_crc32c_fast("123456789", 9) ^ utl_calc_crc32("123456789", 9); });
  for (auto& t : ts) t.join();
  for (u32 v : out) EXPECT_EQ(v, 0xE3069283u ^ 0xCBF43926u);
}

}  // namespace
