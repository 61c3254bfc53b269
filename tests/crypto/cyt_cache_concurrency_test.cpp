// The key-set cache under concurrent lookups and inserts: every hit returns
// the set stored for its key, whole.
#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <thread>
#include <vector>

#include "crypto/cyt_internal.h"
#include "os/qzenv.h"
#include "qz/crypto.h"

// Four threads look up and insert the same 500 keys in one shared cache. A lookup that misses
// stores the set for its key, so later lookups of that key can hit.
TEST(CacheConcurrency, HitsReturnWholeSetsOfTheirKeys) {
  qzenv env{-1, 0, nullptr, nullptr, nullptr, nullptr};
  cyt_cache_init(&env);
  ASSERT_EQ(cyt_cache_count(), 0);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad, &env] {
      for (u32 i = 0; i < 3000; ++i) {
        u8 key[16] = {};
        // As 7 and 500 share no factor, 3000 steps bring each thread to each number six times,
        // hence the exact final count of 500.
        const u32 k = (i * 7 + static_cast<u32>(t)) % 500;
        std::memcpy(key, &k, 4);
        cyt_key_set ks;
        // The fill repeats the number's low byte, which lets a hit be checked without shared
        // state.
        std::memset(&ks, static_cast<int>(k & 0xFF), sizeof ks);
        cyt_key_set got;
        if (cyt_cache_get_keyset(9, key, 16, 1, &got) == 1) {
          for (u64 w : got.words)
            if (static_cast<u8>(w) != static_cast<u8>(k)) bad++;
        } else {
          cyt_cache_insert_keyset(&env, 9, key, 16, &ks, 1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(cyt_cache_count(), 500);
  cyt_cache_deinit(&env);
}
