// After loading, the one-shot compression calls run on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "util/utl_cpr.h"

// Four threads run compress and decompress round trips on buffers of their own, zlib in even
// rounds and snappy in odd ones. Loading comes before the first thread and unloading after the
// last join, because the calls share the loaded libraries. Failures go into an atomic counter that
// is checked once at the end.
TEST(CprConcurrency, OneShotCallsOnManyThreads) {
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  ASSERT_EQ(cpr_zlib_loaded() + cpr_snap_loaded(), 2);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      std::vector<u8> src(20000);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<u8>((i * (t + 3)) % 61);
      std::vector<u8> packed(40000), back(src.size());
      for (int round = 0; round < 50; ++round) {
        // Both lengths are capacities going in and results coming out, so they are reset every
        // round.
        u32 plen = static_cast<u32>(packed.size()), blen = static_cast<u32>(back.size());
        if (round % 2 == 0) {
          if (cpr_compress2(packed.data(), &plen, src.data(), 20000, 1, nullptr) != 0 ||
              cpr_uncompress(back.data(), &blen, packed.data(), plen) != 0)
            ++bad;
        } else if (cpr_snpy_compress(src.data(), 20000, packed.data(), &plen, nullptr) != 0 ||
                   cpr_snpy_uncompress(packed.data(), plen, back.data(), &blen) != 0) {
          ++bad;
        }
        if (blen != src.size() || back != src) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  cpr_dll_deinit();
}
