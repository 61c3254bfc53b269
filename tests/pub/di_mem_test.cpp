// Client allocation tracking: pass-through when off; buckets, slot reuse,
// growth and the leak log when on; mutex records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "knl/di_mem.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Exercises the allocation tracker through a fresh context and a scratch log path per test. Tests
// start tracking with di_mem_init, add and drop records through the allocation, mutex or raw
// record calls, then stop with di_mem_deinit, which writes what is still recorded to the log.
// Bucket contents are read straight from the context, so slot order matters, and the log must be
// read after the stop. The stop drops records but not the blocks or mutexes behind them, which the
// test still has to release itself.
class DiMem : public ::testing::Test {
 protected:
  std::unique_ptr<di_mgmt> mgmt = std::make_unique<di_mgmt>();
  TempDir scratch{"qz_dimem_"};
  const fs::path dir = scratch.path;
  const std::string log = (dir / "dpi_leak.log").string();

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  u32 used_slots(u32 bucket) {
    u32 n = 0;
    const di_mgmt_bucket& b = mgmt->buckets[bucket];
    // Address 0 marks a free slot. A bucket with capacity 0 gives 0 without touching entries.
    for (u32 i = 0; i < b.capacity; i++) n += b.entries[i].addr != 0;
    return n;
  }
};

// Address whose four low bytes XOR to the given bucket, distinct by i.
u64 addr_in_bucket(u32 bucket, u32 i) { return (static_cast<u64>(i + 1) << 32) | bucket; }

std::string leak_line(u64 addr, long long size, const char* file, int line) {
  char buf[512];
  snprintf(buf, sizeof buf, "0x0x%llx : %lld : (%s : %d)", static_cast<unsigned long long>(addr), size, file, line);
  return buf;
}

}  // namespace

TEST_F(DiMem, OffPassesThroughAndWritesNoLog) {
  di_mem_init(0, mgmt.get(), log.c_str());
  EXPECT_EQ(mgmt->flag, 0);
  EXPECT_EQ(di_malloc(mgmt.get(), 0, __FILE__, __LINE__), nullptr);
  char* p = static_cast<char*>(di_malloc(mgmt.get(), 100, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  p[99] = 1;
  // The block may move here without the tracker being told, which is harmless only because
  // tracking is off and no record holds the old address.
  p = static_cast<char*>(realloc(p, 200));  // a plain malloc block
  di_free(mgmt.get(), p);
  di_free(mgmt.get(), nullptr);
  for (const auto& b : mgmt->buckets) EXPECT_EQ(b.capacity, 0u);
  os_mutex2 m;
  char desc[4096];
  EXPECT_EQ(di_create_mutex_with_desc(mgmt.get(), &m, desc, __FILE__, __LINE__), 1);
  EXPECT_EQ(di_free_mutex_with_desc(mgmt.get(), &m, desc), 1);
  di_mem_deinit(mgmt.get());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(DiMem, OnRecordsAndReleasesAllocations) {
  di_mem_init(1, mgmt.get(), log.c_str());
  ASSERT_EQ(mgmt->flag, 1);
  EXPECT_STREQ(mgmt->leak_file, log.c_str());
  for (const auto& b : mgmt->buckets) {
    ASSERT_EQ(b.capacity, 256u);
    ASSERT_NE(b.entries, nullptr);
  }
  void* p = di_malloc(mgmt.get(), 48, "dpi/src/env", 12);
  u32 bucket = di_bucket_of(reinterpret_cast<u64>(p));
  ASSERT_EQ(used_slots(bucket), 1u);
  // The bucket was empty, so the record must sit in slot 0. The reference stays usable after the
  // free because releasing a record only resets the slot in place.
  const di_mgmt_entry& e = mgmt->buckets[bucket].entries[0];
  EXPECT_EQ(e.addr, reinterpret_cast<u64>(p));
  EXPECT_EQ(e.size, 48);
  EXPECT_STREQ(e.file, "dpi/src/env");
  EXPECT_EQ(e.line, 12);
  di_free(mgmt.get(), p);
  EXPECT_EQ(used_slots(bucket), 0u);
  EXPECT_EQ(e.line, -1);
  EXPECT_STREQ(e.file, "");

  // A name longer than the slot is cut at 256 characters.
  std::string long_name(300, 'f');
  p = di_malloc(mgmt.get(), 8, long_name.c_str(), 1);
  bucket = di_bucket_of(reinterpret_cast<u64>(p));
  // Building a string from the field needs a terminator after the 256 kept characters, so this
  // also checks that the cut name is still terminated.
  EXPECT_EQ(std::string(mgmt->buckets[bucket].entries[0].file), long_name.substr(0, 256));
  di_free(mgmt.get(), p);
  di_mem_deinit(mgmt.get());
}

TEST_F(DiMem, BucketGrowsBy256AndReusesTheLowestFreeSlot) {
  di_mem_init(1, mgmt.get(), log.c_str());
  const u32 bucket = 0x5A;
  // Records 0 to 255 fill the first 256 slots, and record 256 forces the growth to 512. The
  // addresses are made up, so the record calls may only store and compare them.
  for (u32 i = 0; i < 257; i++) di_add_to_mgmt(mgmt.get(), addr_in_bucket(bucket, i), i, "grow", i);
  // This refers to the bucket, not to its entry array, so it stays valid when growth replaces the
  // array.
  const di_mgmt_bucket& b = mgmt->buckets[bucket];
  ASSERT_EQ(b.capacity, 512u);
  EXPECT_EQ(b.entries[256].addr, addr_in_bucket(bucket, 256));
  EXPECT_EQ(b.entries[0].addr, addr_in_bucket(bucket, 0));  // copied to the front
  EXPECT_EQ(b.entries[255].line, 255);
  EXPECT_EQ(mgmt->buckets[bucket + 1].capacity, 256u);

  // Slot 7 is freed before slot 3, so reuse in order of release would pick 7, while the rule
  // checked below picks 3.
  di_remove_from_mgmt(mgmt.get(), addr_in_bucket(bucket, 7));
  di_remove_from_mgmt(mgmt.get(), addr_in_bucket(bucket, 3));
  di_remove_from_mgmt(mgmt.get(), 0xDEAD00000000ull | bucket);  // never recorded: nothing changes
  // 257 records less the two removed leave 255; the unknown address, though it maps to this
  // bucket, must not lower the count.
  EXPECT_EQ(used_slots(bucket), 255u);
  di_add_to_mgmt(mgmt.get(), 0xBEEF00000000ull | bucket, 1, "reuse", 1);
  EXPECT_EQ(b.entries[3].addr, 0xBEEF00000000ull | bucket);
  EXPECT_EQ(b.entries[7].addr, 0u);
  EXPECT_EQ(b.capacity, 512u);
  di_mem_deinit(mgmt.get());
}

TEST_F(DiMem, LeakLogListsBucketByBucketWithMutexesAtSizeMinusOne) {
  di_mem_init(1, mgmt.get(), log.c_str());
  // Synthetic records: later buckets first, two in one bucket.
  di_add_to_mgmt(mgmt.get(), addr_in_bucket(0xC0, 0), 10, "late.cpp", 1);
  di_add_to_mgmt(mgmt.get(), addr_in_bucket(0x01, 0), 20, "early.cpp", 2);
  di_add_to_mgmt(mgmt.get(), addr_in_bucket(0x01, 1), 30, "early.cpp", 3);
  di_add_to_mgmt(mgmt.get(), addr_in_bucket(0x40, 0), 40, "gone.cpp", 4);
  di_remove_from_mgmt(mgmt.get(), addr_in_bucket(0x40, 0));
  // A real mutex left alive and one freed.
  os_mutex2 kept, freed;
  char desc[4096];
  ASSERT_EQ(di_create_mutex_with_desc(mgmt.get(), &kept, desc, "mutex.cpp", 77), 1);
  ASSERT_EQ(di_create_mutex_with_desc(mgmt.get(), &freed, desc, "mutex.cpp", 78), 1);
  ASSERT_EQ(di_free_mutex_with_desc(mgmt.get(), &freed, desc), 1);
  di_mem_deinit(mgmt.get());

  // The map sorts by bucket number, which matches the order in which the log walks the buckets,
  // whatever the order of insertion.
  std::map<u32, std::vector<std::string>> expected;  // by bucket, slot order
  expected[0x01] = {leak_line(addr_in_bucket(0x01, 0), 20, "early.cpp", 2),
                    leak_line(addr_in_bucket(0x01, 1), 30, "early.cpp", 3)};
  expected[0xC0] = {leak_line(addr_in_bucket(0xC0, 0), 10, "late.cpp", 1)};
  // The mutex address differs between runs, so its bucket is computed. Should it fall in 0x01 or
  // 0xC0, appending is still right, because it was recorded after the synthetic entries and took a
  // later slot.
  expected[di_bucket_of(reinterpret_cast<u64>(&kept))].push_back(
      leak_line(reinterpret_cast<u64>(&kept), -1, "mutex.cpp", 77));
  std::vector<std::string> want;
  for (auto& [bucket, lines] : expected) want.insert(want.end(), lines.begin(), lines.end());
  EXPECT_EQ(log_lines(), want);
  // The record went with the stop but the mutex is still alive, so it is freed directly rather
  // than through the tracker.
  os_mutex2_free(&kept);

  // The stop cleared the context: a second one writes and releases nothing.
  EXPECT_EQ(mgmt->flag, 0);
  // Removing the first log makes a second write visible: the file would exist again.
  fs::remove(log);
  di_mem_deinit(mgmt.get());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(DiMem, SharedMutexRecords) {
  di_mem_init(1, mgmt.get(), log.c_str());
  os_shared_mutex sm;
  char desc[4096];
  ASSERT_EQ(di_create_shared_mutex(mgmt.get(), &sm, desc, "shm.cpp", 5), 1);
  u32 bucket = di_bucket_of(reinterpret_cast<u64>(&sm));
  EXPECT_EQ(used_slots(bucket), 1u);
  EXPECT_EQ(mgmt->buckets[bucket].entries[0].size, -1);
  ASSERT_EQ(di_free_shared_mutex_with_desc(mgmt.get(), &sm, desc), 1);
  EXPECT_EQ(used_slots(bucket), 0u);
  di_mem_deinit(mgmt.get());
  // A missing file also reads as no lines, so this shows that no leak was reported, not that the
  // log was created.
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(DiMem, UnusableLeakLogNameKeepsTrackingOff) {
  // The name is 5 + 260 = 265 characters long, and init refuses it by leaving the flag at 0;
  // allocation still works as a pass-through.
  std::string too_long = "/tmp/" + std::string(260, 'n');
  di_mem_init(1, mgmt.get(), too_long.c_str());
  EXPECT_EQ(mgmt->flag, 0);
  void* p = di_malloc(mgmt.get(), 16, __FILE__, __LINE__);
  EXPECT_NE(p, nullptr);
  di_free(mgmt.get(), p);
  di_mem_deinit(mgmt.get());

  // A log that cannot be opened: no file, the arrays still go.
  std::string bad = (dir / "no_such_dir" / "dpi_leak.log").string();
  di_mem_init(1, mgmt.get(), bad.c_str());
  // Init succeeds although the directory does not exist, so a bad path does not show until the
  // stop.
  ASSERT_EQ(mgmt->flag, 1);
  p = di_malloc(mgmt.get(), 16, __FILE__, __LINE__);
  di_mem_deinit(mgmt.get());
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_EQ(mgmt->buckets[0].entries, nullptr);
  // The stop released the entry arrays only, so the block still belongs to the test.
  free(p);
}

TEST(DiInterlock, IncrementAndDecrementReturnTheNewValue) {
  i32 word = 0;
  EXPECT_EQ(di_interlock_inc(&word), 1);
  EXPECT_EQ(di_interlock_inc(&word), 2);
  EXPECT_EQ(di_interlock_dec(&word), 1);
  EXPECT_EQ(di_interlock_dec(&word), 0);
  // The word is not clamped at 0: an unmatched decrement goes negative, and the next increment
  // would then return 0 instead of 1.
  EXPECT_EQ(di_interlock_dec(&word), -1);
}

// Holds as long as nothing earlier in the same process has started tracking on this global
// context.
TEST(DiMemLibrary, ContextStartsOff) { EXPECT_EQ(dpi_mem_mgmt.flag, 0); }
