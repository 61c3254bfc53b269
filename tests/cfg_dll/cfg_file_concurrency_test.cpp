// Whole-file writers of one process replacing the same file at once: the
// sweep of what killed writers left never takes a temporary of a write of
// this process that is still in flight, so every write succeeds and the
// file is always one whole text.  Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_svc.h"
#include "support/temp_dir.h"

namespace {

std::string g_dir;
std::atomic<int> g_overlaps{0};

// Temporaries in the folder now.
int temporaries() {
  int n = 0;
  DIR* d = opendir(g_dir.c_str());
  for (const dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
    n += std::strstr(e->d_name, ".qznew.") != nullptr ? 1 : 0;
  if (d != nullptr) closedir(d);
  return n;
}

// The seam's open: a temporary just made that finds another one beside it
// is a write that a sweep of another thread may meet.
int counting_open(const char* path, int flags, unsigned mode) {
  const int fd = open(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0 && temporaries() > 1) g_overlaps++;
  return fd;
}

TEST(CfgFileConcurrency, WritesOfOneProcessNeverSweepEachOther) {
  TempDir dir("qzcfgc");
  g_dir = dir.path;
  const std::string path = dir.put("qz.ini", "start\n");
  const ini_io saved = g_ini_io;
  g_ini_io.open = counting_open;
  g_ini_io.fsync = [](int) { return 0; };  // the race, not the disk
  constexpr int THREADS = 4;
  std::atomic<int> failed{0};
  std::atomic<int> torn{0};
  // Rounds until writes met each other's temporaries often enough, with a
  // generous cap so that one core or a busy machine still ends.
  for (int round = 0; round < 400 && g_overlaps.load() < 50; ++round) {
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; ++t) {
      ts.emplace_back([&, t] {
        const std::string text = std::string(4000, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < 20; ++i) {
          if (ini_replace_file(path.c_str(), text.data(), static_cast<u32>(text.size()), -1) != 0) failed++;
          const std::string now = read_file(path);
          if (now.size() != 4001 || now.find_first_not_of(now[0]) != 4000) torn++;
        }
      });
    }
    for (auto& th : ts) th.join();
  }
  g_ini_io = saved;
  EXPECT_GE(g_overlaps.load(), 50);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(temporaries(), 0);
}

}  // namespace
