// Versions of ordinary writes are unique and rise across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "vtdsk3_dll/vtd_engine.h"

using namespace vtdfx;

namespace {

// Four threads each write their own 512-byte block forty times and keep the versions handed back.
// Each list must be sorted, the merged list free of duplicates, and every block read back must
// start with its thread's last version.
TEST(VtdBlkConcurrency, VersionsUniqueAndRising) {
  Faults f;
  Engine e(3);
  constexpr int THREADS = 4, WRITES = 40;
  std::vector<std::vector<u64>> got(THREADS);
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([t, &got] {
      alignas(512) uint8_t b[512] = {};
      for (int i = 0; i < WRITES; ++i) {
        u64 v = 0;
        ASSERT_EQ(vtd3_write_buf(static_cast<u64>(512 * t), b, 512, 0, &v), 0);
        got[static_cast<size_t>(t)].push_back(v);
      }
    });
  for (auto& t : ts) t.join();
  std::vector<u64> all;
  for (auto& g : got) {
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    all.insert(all.end(), g.begin(), g.end());
  }
  std::sort(all.begin(), all.end());
  // Sorting puts equal versions next to each other, so finding no adjacent pair proves that none
  // was given out twice.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t(THREADS * WRITES));
  e.drain();
  alignas(512) uint8_t r[512 * THREADS];
  EXPECT_EQ(vtd3_read_buf(0, r, sizeof r), 0);
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(dcrfx::get32(r + 512 * t, 0), uint32_t(got[size_t(t)].back())) << t;
}

}  // namespace
