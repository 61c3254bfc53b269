// Tracking tables under concurrent allocation, and the start interlock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "knl/di_mem.h"
#include "support/temp_dir.h"

// Runs eight threads against one tracking context, then eight against one interlock word, and
// checks totals after the joins. The first test compares the records left in the buckets, and
// after the stop the lines in the log, with the blocks the threads kept. The second measures how
// many owners were inside the guarded section at once.
TEST(DiMemConcurrency, TrackedAllocationsFromManyThreads) {
  auto mgmt = std::make_unique<di_mgmt>();
  TempDir dir("qz_dileak_");
  const std::string log = dir.put("leak.log", "");
  di_mem_init(1, mgmt.get(), log.c_str());
  ASSERT_EQ(mgmt->flag, 1);

  constexpr int kThreads = 8, kRounds = 3000, kKept = 40;
  std::vector<std::vector<void*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<void*> live;
      for (int i = 0; i < kRounds; i++) {
        live.push_back(di_malloc(mgmt.get(), 16 + (i % 64), "worker", t));
        if (live.size() > 8) {
          di_free(mgmt.get(), live.front());
          live.erase(live.begin());
        }
      }
      // A thread leaves the loop with 8 live blocks and frees down to 40 / 8 = 5, so eight threads
      // keep 40.
      while (live.size() > kKept / kThreads) {
        di_free(mgmt.get(), live.back());
        live.pop_back();
      }
      kept[t] = live;
    });
  }
  for (auto& th : threads) th.join();

  u32 recorded = 0;
  for (const auto& b : mgmt->buckets)
    for (u32 i = 0; i < b.capacity; i++) recorded += b.entries[i].addr != 0;
  EXPECT_EQ(recorded, static_cast<u32>(kKept));
  di_mem_deinit(mgmt.get());

  std::ifstream f(log);
  int lines = 0;
  for (std::string l; std::getline(f, l);) lines++;
  EXPECT_EQ(lines, kKept);
  for (auto& v : kept)
    for (void* p : v) free(p);
}

TEST(DiMemConcurrency, StartInterlockAdmitsOneOwnerAtATime) {
  static i32 interlock = 0;
  std::atomic<int> inside{0}, max_inside{0};
  long plain_counter = 0;
  constexpr int kThreads = 8, kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        while (di_interlock_inc(&interlock) != 1) {
          // A failed try must take back its own increment, or the word could not return to 0 and
          // no thread would get 1 again.
          di_interlock_dec(&interlock);
          usleep(1000);
        }
        int now = ++inside;
        int prev = max_inside.load();
        while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
        }
        plain_counter++;  // guarded by the interlock alone
        // Leave the count before releasing the word; otherwise the next owner could enter and read
        // 2.
        --inside;
        di_interlock_dec(&interlock);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_EQ(plain_counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_EQ(interlock, 0);
}
