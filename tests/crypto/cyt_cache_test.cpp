// The key-set cache: its key hash, entries per (id, key, direction), the
// least-recently-used eviction at the pool's target, and its absence
// without a memory context.
#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "os/qzenv.h"

namespace {

qzenv g_env{-1, 0, nullptr, nullptr, nullptr, nullptr};

cyt_key_set pattern_set(u8 v) {
  cyt_key_set ks;
  std::memset(&ks, v, sizeof ks);
  return ks;
}

// A distinct 16-byte key per number.
bytes key_no(u32 i) {
  bytes k(16, 0);
  std::memcpy(k.data(), &i, 4);
  return k;
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cyt_sys_init(&g_env), 0); }
  void TearDown() override {
    while (g_cyt_inited != 0) cyt_sys_destroy(&g_env);
    cyt_set_enc_type(1);
  }
};

}  // namespace

TEST(CacheHash, FoldOfTheKeyBytes) {
  const u8 two[2] = {0x01, 0x02};
  EXPECT_EQ(cyt_cache_key_hash(two, 2), 0x6294684Eu);
  EXPECT_EQ(cyt_cache_key_hash(nullptr, 0), 0x62946A4Fu);
  const u8 one[1] = {0x61};
  EXPECT_EQ(cyt_cache_key_hash(one, 1), (0x61u * 16777619u) ^ 0x62946a4fu);
  const u8 three[3] = {1, 2, 3};
  u32 h = 0;
  for (u8 b : three) h = (h ^ b) * 16777619u;
  EXPECT_EQ(cyt_cache_key_hash(three, 3), h ^ 0x62946a4fu);
}

TEST(CacheAbsent, NoCacheWithoutMemoryContext) {
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(cyt_cache_count(), -1);
  const cyt_key_set ks = pattern_set(1);
  cyt_cache_insert_keyset(&g_env, 1, key_no(1).data(), 16, &ks, 1);
  cyt_key_set out;
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(1).data(), 16, 1, &out), 0);
  EXPECT_EQ(cyt_search_key_set(&ks, 1, 1), nullptr);
  cyt_sys_destroy(nullptr);
}

TEST_F(Cache, EntriesByIdKeyAndDirection) {
  EXPECT_EQ(cyt_cache_count(), 0);
  cyt_set_enc_type(0);  // the own key schedules feed the cache
  const bytes key = random_bytes(16, 1), plain = random_bytes(16, 2);
  u8 out[32], back[32];
  ASSERT_EQ(cyt_do_encrypt(&g_env, CYT_AES128_CBC, key.data(), 16, plain.data(), 16, out, 32), 32);
  ASSERT_EQ(cyt_do_decrypt(&g_env, CYT_AES128_CBC, key.data(), 16, out, 32, back, 32), 16);
  EXPECT_EQ(cyt_cache_count(), 2);  // one per direction
  ASSERT_EQ(cyt_do_encrypt(&g_env, CYT_AES128_CBC, key.data(), 16, plain.data(), 16, out, 32), 32);
  EXPECT_EQ(cyt_cache_count(), 2);  // a hit
  ASSERT_EQ(cyt_do_decrypt(&g_env, CYT_AES128_CBC, key.data(), 16, out, 32, back, 32), 16);
  EXPECT_EQ(bytes(back, back + 16), plain);
  ASSERT_EQ(cyt_do_encrypt(&g_env, CYT_AES128_ECB, key.data(), 16, plain.data(), 16, out, 32), 32);
  EXPECT_EQ(cyt_cache_count(), 3);  // another id
  // Equal bytes of different lengths are different keys.
  const cyt_key_set a = pattern_set(0xA1), b = pattern_set(0xB2);
  const bytes k16 = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  cyt_cache_insert_keyset(&g_env, 7, k16.data(), 8, &a, 1);
  cyt_cache_insert_keyset(&g_env, 7, k16.data(), 16, &b, 1);
  EXPECT_EQ(cyt_cache_count(), 5);
  cyt_key_set got;
  ASSERT_EQ(cyt_cache_get_keyset(7, k16.data(), 8, 1, &got), 1);
  EXPECT_EQ(std::memcmp(&got, &a, sizeof got), 0);
  ASSERT_EQ(cyt_cache_get_keyset(7, k16.data(), 16 | 0x10000, 1, &got), 1);  // only 16 bits count
  EXPECT_EQ(std::memcmp(&got, &b, sizeof got), 0);
  EXPECT_EQ(cyt_cache_get_keyset(7, k16.data(), 8, 0, &got), 0);
  // An equal insert changes nothing, not even the stored set.
  cyt_cache_insert_keyset(&g_env, 7, k16.data(), 8, &b, 1);
  EXPECT_EQ(cyt_cache_count(), 5);
  ASSERT_EQ(cyt_cache_get_keyset(7, k16.data(), 8, 1, &got), 1);
  EXPECT_EQ(std::memcmp(&got, &a, sizeof got), 0);
  // The reverse lookup finds the entry by its key set.
  EXPECT_NE(cyt_search_key_set(&a, 7, 1), nullptr);
  EXPECT_EQ(cyt_search_key_set(&a, 7, 0), nullptr);
  EXPECT_EQ(cyt_search_key_set(&a, 8, 1), nullptr);
}

TEST_F(Cache, RcFourFormsOfOneKeyStayApart) {
  cyt_set_enc_type(0);
  const bytes key = random_bytes(40, 3), plain = random_bytes(20, 4);
  u8 a[20], b[20], c[20];
  ASSERT_EQ(cyt_do_encrypt(&g_env, CYT_RC4, key.data(), 40, plain.data(), 20, a, 20), 20);
  ASSERT_EQ(cyt_do_encrypt_with_iv(&g_env, CYT_RC4, key.data(), 40, plain.data(), 20, b, 20, nullptr, 0), 20);
  ASSERT_EQ(cyt_do_encrypt(&g_env, CYT_RC4, key.data(), 40, plain.data(), 20, c, 20), 20);
  EXPECT_NE(bytes(a, a + 20), bytes(b, b + 20));
  EXPECT_EQ(bytes(a, a + 20), bytes(c, c + 20));
}

TEST_F(Cache, LeastRecentlyUsedIsEvictedAtThePoolTarget) {
  const cyt_key_set ks = pattern_set(0x5C);
  // Fill until an insert no longer grows the cache: that insert evicted
  // key 0, the least recently used.
  u32 n = 0;
  for (;; ++n) {
    ASSERT_LT(n, 100000u);
    const i32 before = cyt_cache_count();
    cyt_cache_insert_keyset(&g_env, 1, key_no(n).data(), 16, &ks, 1);
    if (cyt_cache_count() == before) break;
  }
  const i32 full = cyt_cache_count();
  EXPECT_GT(full, 1000);
  cyt_key_set got;
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(0).data(), 16, 1, &got), 0);
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(n).data(), 16, 1, &got), 1);
  // Key 2 is used now; the next insert evicts key 1 and keeps key 2.
  ASSERT_EQ(cyt_cache_get_keyset(1, key_no(2).data(), 16, 1, &got), 1);
  cyt_cache_insert_keyset(&g_env, 1, key_no(n + 1).data(), 16, &ks, 1);
  EXPECT_EQ(cyt_cache_count(), full);
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(1).data(), 16, 1, &got), 0);
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(2).data(), 16, 1, &got), 1);
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(3).data(), 16, 1, &got), 1);
  EXPECT_EQ(cyt_cache_get_keyset(1, key_no(n + 1).data(), 16, 1, &got), 1);
}

TEST_F(Cache, StartsCountOnlyTheFirstMakesTheCache) {
  ASSERT_EQ(cyt_sys_init(nullptr), 0);  // a second start without a context
  EXPECT_EQ(g_cyt_inited, 2);
  EXPECT_EQ(cyt_cache_count(), 0);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(cyt_cache_count(), 0);  // still there until the last stop
  cyt_sys_destroy(&g_env);
  EXPECT_EQ(cyt_cache_count(), -1);
}
