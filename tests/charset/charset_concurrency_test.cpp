// The lookup indexes are built on first use; threads that convert at the
// same time (and so build the same index at once) all see them complete.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "charset/charset.h"
#include "charset/cs_internal.h"

namespace {

TEST(CharsetConcurrency, FirstUseFromManyThreads) {
  cs::index_release_all();  // built again by the threads below
  const std::string gb = "\xD6\xD0\xCE\xC4" "abc\x81\x30\x81\x30";
  const std::string want = "\xE4\xB8\xAD\xE6\x96\x87" "abc\xC2\x80";
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      int good = 1;
      for (int i = 0; i < 200; i++) {
        char out[64];
        u64 c, u, w;
        i32 id = t % 2 ? PG_GB18030 : PG_GBK;
        std::string src = id == PG_GBK ? gb.substr(0, 7) : gb;
        if (qz_LocalToUtf(src.data(), src.size(), id, out, sizeof out, &c, &u, &w) != 0) good = 0;
        if (std::string(out, w) != want.substr(0, id == PG_GBK ? 9 : want.size())) good = 0;
        char16_t wide[16];
        if (qz_LocalToUtf16(src.data(), src.size(), id, wide, sizeof wide, &c, &u, &w) != 0 || wide[0] != u'\u4E2D')
          good = 0;
        char back[16];
        if (qz_UtfToLocal(want.data(), 6, id, back, sizeof back, &c, &u, &w) != 0 || std::string(back, w) != gb.substr(0, 4))
          good = 0;
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(ok[t], 1) << t;
}

}  // namespace
