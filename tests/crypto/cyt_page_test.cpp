// Page encryption support: page classes, block numbers and tweaks, the
// external-key reference, the fitness test of a page cipher (built-in
// ciphers and the test plug-ins' modes 64, 65, 67 and 70) and the stop of
// a host whose configured cipher fails it.
#include "cyt_plugin_fixture.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

struct Page {
  u8 b[64] = {};
  Page(u8 type, u32 obj_id = 0, u16 w1 = 0, u16 w2 = 0, u32 page_no = 0) {
    b[20] = type;
    const u8 words[] = {u8(w1), u8(w1 >> 8), u8(w2), u8(w2 >> 8), u8(page_no), u8(page_no >> 8), u8(page_no >> 16),
                        u8(page_no >> 24)};
    std::memcpy(b, words, sizeof words);
    for (int i = 0; i < 4; ++i) b[58 + i] = u8(obj_id >> (8 * i));  // unaligned, little-endian
  }
};

TEST(PageClass, ByTypeAndObject) {
  constexpr u32 NONE = 0xDDDDDDDD;
  struct Case {
    u8 type;
    u32 obj;
    u16 w1, w2;
    u32 cls, id;
  } cases[] = {
      {20, 5, 0, 0, 4, 5},     {20, 6, 0, 0, 1, NONE},   {20, 1000, 0, 0, 4, 1000},  {20, 0, 0, 0, 1, NONE},
      {21, 999, 0, 0, 1, NONE}, {26, 0x200006F, 0, 0, 4, 0x200006F}, {22, 0x2000001, 0, 0, 1, NONE},
      {23, 0x2000000 + 1000, 0, 0, 4, 0x2000000 + 1000},
      {17, 77, 0, 0, 2, NONE}, {33, 77, 0, 0, 2, NONE},  {29, 77, 0, 0, 3, NONE},    {30, 0, 0, 0, 3, NONE},
      {31, 0, 0, 0, 3, NONE},  {36, 0, 0, 0, 3, NONE},    {34, 77, 3, 7, 5, 0x30007}, {32, 0, 0xFFFF, 1, 5, 0xFFFF0001},
      {35, 0, 0, 9, 5, 9},     {0, 77, 0, 0, 1, NONE},    {18, 77, 0, 0, 1, NONE},    {255, 77, 0, 0, 1, NONE},
  };
  for (const Case& c : cases) {
    const Page p(c.type, c.obj, c.w1, c.w2);
    u32 cls = 0, id = NONE;
    EXPECT_EQ(cyt_get_enc_obj(p.b, &cls, &id), c.type);
    EXPECT_EQ(cls, c.cls) << int(c.type) << " " << c.obj;
    EXPECT_EQ(id, c.id) << int(c.type) << " " << c.obj;
  }
}

TEST(PageClass, BlockNumberAndLogTweak) {
  const Page p(20, 0, 0x1234, 0x5678, 0x9ABCDEF0);
  EXPECT_EQ(cyt_get_enc_blkno(p.b), 0x123456789ABCDEF0ull);
  u8 t[16];
  std::memset(t, 0xAA, sizeof t);
  EXPECT_EQ(cyt_generate_zbmm_rlogkey(t, 0x0102030405060708ull), 0);
  u64 words[2];
  std::memcpy(words, t, sizeof t);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0x0102030405060708ull);
}

class PageCipher : public PluginLayer {};

TEST_F(PageCipher, ZbmmTweaks) {
  const cyt_cipher* z = cyt_find_cipher_by_id(5063);  // mode 70, key_size 160
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(cyt_cipherid_is_zbmm(5063), 1);
  EXPECT_EQ(cyt_cipherid_is_zbmm(5061), 0);
  // A user object's page: class, id, block number.
  u8 t[170];
  std::memset(t, 0xAA, sizeof t);
  i32 plain = 7;
  EXPECT_EQ(cyt_generate_zbmm_key(z, Page(20, 1234, 1, 2, 3).b, t, &plain), 0);
  EXPECT_EQ(plain, 0);
  u32 cls, id;
  u64 blk;
  std::memcpy(&cls, t, 4);
  std::memcpy(&id, t + 4, 4);
  std::memcpy(&blk, t + 8, 8);
  EXPECT_EQ(cls, 4u);
  EXPECT_EQ(id, 1234u);
  EXPECT_EQ(blk, (1ull << 48) | (2ull << 32) | 3);
  EXPECT_EQ(t[16], 0xAA);
  // Class 2 has no id: 0.
  EXPECT_EQ(cyt_generate_zbmm_key(z, Page(17, 1234).b, t, nullptr), 0);
  std::memcpy(&id, t + 4, 4);
  EXPECT_EQ(id, 0u);
  // A plain page with the flag asked for: flag set, tweak untouched.
  std::memset(t, 0xAA, sizeof t);
  EXPECT_EQ(cyt_generate_zbmm_key(z, Page(20, 6).b, t, &plain), 0);
  EXPECT_EQ(plain, 1);
  for (u8 x : t) EXPECT_EQ(x, 0xAA);
  // Without a page: key_size zero bytes, nothing beyond.
  EXPECT_EQ(cyt_generate_zbmm_key(z, nullptr, t, nullptr), 0);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[160], 0xAA);
}

TEST_F(PageCipher, ExternalKeyReference) {
  for (u32 id : {5061u, 5062u}) {
    cyt_extkey_ref ref;
    std::memset(&ref, 0xEE, sizeof ref);
    ASSERT_EQ(cyt_get_extkey(id, 1, 2, 3, &ref), 1) << id;
    EXPECT_EQ(ref.first, 1);
    EXPECT_EQ(ref.second, 2);
    EXPECT_EQ(ref.value, 3);
    EXPECT_EQ(ref.store_slice_id, 0);
  }
  cyt_extkey_ref ref{};
  EXPECT_EQ(cyt_get_extkey(5063, 1, 2, 3, &ref), 0);
  EXPECT_EQ(cyt_get_extkey(CYT_AES128_CBC, 1, 2, 3, &ref), 0);
  EXPECT_EQ(cyt_get_extkey(5999, 1, 2, 3, &ref), 0);
  EXPECT_EQ(offsetof(cyt_extkey_ref, store_slice_id), 8u);
}

TEST_F(PageCipher, Fitness) {
  const u8 key[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4};
  struct Case {
    u32 id, slice;
    i32 strict;
    u32 tail;
    const u8* key;
    u32 key_len;
    i32 want;
  } cases[] = {
      {CYT_AES128_CBC, 0, 0, 8, key, 16, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},  // extension 16 over 4
      {CYT_AES128_CBC_NOPAD, 0, 0, 16, key, 16, 0},
      {CYT_AES128_CBC_NOPAD, 0, 0, 17, key, 16, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},
      {CYT_AES256_OFB, 0, 0, 8, key, 32, 0},
      {CYT_AES128_ECB, 512, 0, 0, key, 16, 0},
      {CYT_AES128_ECB, 512, 1, 0, key, 16, EC_CIPHER_TEXT_LENGTH_NOT_EQUAL_TO_PLAIN},
      {CYT_AES128_ECB, 16, 0, 0, key, 16, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},  // slice not above extension
      {CYT_AES128_ECB, 512, 0, 0, nullptr, 0, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},  // no key: no round trip
      {CYT_AES128_CBC_NOPAD, 512, 1, 0, key, 16, 0},
      {CYT_SHA256, 512, 0, 0, key, 16, EC_INVALID_ENCRYPT_CIPHER_NAME},
      {4242, 512, 0, 0, key, 16, EC_INVALID_ENCRYPT_CIPHER_NAME},
      {5061, 512, 0, 0, nullptr, 0, 0},                                        // 64: the zero reference
      {5061, 0, 0, 0, nullptr, 0, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},     // 64 needs slices
      {5062, 512, 1, 0, nullptr, 0, 0},                                        // 65
      {5004, 512, 0, 0, nullptr, 0, 0},                                        // 67: a key id, released
      {5063, 512, 1, 0, key, 160, 0},  // 70 with a 160-byte tweak (past a 128-byte key buffer)
      {5064, 512, 0, 0, key, 16, 0},                                           // 70 may have 32-byte blocks
      {5063, 512, 0, 0, key, 257, EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE},     // tweak beyond any key
  };
  for (const Case& c : cases)
    EXPECT_EQ(cyt_check_block_algrorithm(nullptr, c.key, c.key_len, c.id, c.slice, c.strict, c.tail), c.want)
        << c.id << " slice " << c.slice << " strict " << c.strict << " tail " << c.tail;
}

using PageCipherDeathTest = PageCipher;

TEST_F(PageCipherDeathTest, UnfitCipherStopsTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cyt_check_encrypt_card(nullptr, "", 16, CYT_AES128_CBC, 0, 8);       // no key text: no test, no stop
  cyt_check_encrypt_card(nullptr, nullptr, 16, CYT_AES128_CBC, 0, 8);
  cyt_check_encrypt_card(nullptr, "0123456789abcdef", 16, CYT_AES128_ECB, 512, 0);  // fits
  EXPECT_DEATH(
      {
        aq_enable_print();
        cyt_check_encrypt_card(nullptr, "0123456789abcdef", 16, CYT_AES128_CBC, 0, 8);
      },
      "page tail will be modified(.|\n)*Server block encrypt error!!\nServer exit!!");
}

}  // namespace
