// Digests against OpenSSL's EVP_Digest as oracle, one-shot and in three
// steps, on the EVP path and on the low-level functions; the standard
// "abc" vectors; short buffers; digest checks; the password digest.
#include <openssl/evp.h>

#include <string>

#include "crypto_test_util.h"

namespace {

struct Case {
  u32 id;
  const EVP_MD* (*md)();
  u32 size;
};
const Case CASES[] = {{CYT_MD5, EVP_md5, 16},       {CYT_SHA1, EVP_sha1, 20},     {CYT_SHA224, EVP_sha224, 28},
                      {CYT_SHA256, EVP_sha256, 32}, {CYT_SHA384, EVP_sha384, 48}, {CYT_SHA512, EVP_sha512, 64},
                      {CYT_SM3, EVP_sm3, 32}};

bytes oracle(const EVP_MD* md, const bytes& data) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

class Hash : public CryptoTest {};

}  // namespace

TEST_F(Hash, EveryDigestMatchesOpensslOnBothPaths) {
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    for (const Case& c : CASES) {
      for (size_t len : {0, 1, 55, 56, 64, 111, 112, 128, 1000}) {
        SCOPED_TRACE(testing::Message() << c.id << " " << len << (evp_path ? " evp" : " own"));
        const bytes data = random_bytes(len, static_cast<u32>(len + c.id));
        bytes out(64);
        const i32 n = cyt_hash_gen_digest(c.id, data.data(), static_cast<u32>(len), out.data(), 64);
        if (!evp_path && c.id == CYT_SM3) {
          EXPECT_EQ(n, -1);  // SM3 has no low-level form
          continue;
        }
        ASSERT_EQ(n, static_cast<i32>(c.size));
        out.resize(c.size);
        EXPECT_EQ(out, oracle(c.md(), data));
        // Three steps, fed in three pieces, into caller memory on the own path.
        alignas(16) u8 mem[CYT_HASH_CTX_SIZE];
        void* ctx = mem;
        ASSERT_EQ(cyt_hash_init(c.id, &ctx), 1);
        EXPECT_EQ(ctx == mem, evp_path == 0);
        const u32 a = static_cast<u32>(len / 3), b = static_cast<u32>(len - len / 3);
        cyt_hash_update(c.id, ctx, data.data(), a);
        cyt_hash_update(c.id, ctx, data.data() + a, b - a);
        cyt_hash_update(c.id, ctx, data.data() + b, static_cast<u32>(len) - b);
        bytes step(c.size);
        EXPECT_EQ(cyt_hash_final(c.id, ctx, step.data(), c.size), static_cast<i32>(c.size));
        cyt_cleanup(c.id, ctx);
        EXPECT_EQ(step, out);
        EXPECT_EQ(cyt_hash_check_digest(c.id, data.data(), static_cast<u32>(len), out.data(), c.size), 1);
      }
    }
  }
}

TEST_F(Hash, AbcVectors) {
  struct Case {
    u32 id;
    const char* hex;
  } cases[] = {
      {CYT_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CYT_SHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {CYT_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CYT_SHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {CYT_SHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {CYT_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
  };
  for (const Case& c : cases) {
    u8 out[64];
    const i32 n = cyt_hash_gen_digest(c.id, "abc", 3, out, sizeof out);
    ASSERT_GT(n, 0) << c.id;
    EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), c.hex) << c.id;
  }
}

TEST_F(Hash, ShortBuffersAndChecks) {
  u8 out[32];
  EXPECT_EQ(cyt_hash_gen_digest(CYT_SHA256, "abc", 3, out, 31), -1);  // EVP path
  cyt_set_enc_type(0);
  EXPECT_EQ(cyt_hash_gen_digest(CYT_SHA256, "abc", 3, out, 31), 0);  // own path
  EXPECT_EQ(cyt_hash_gen_digest(CYT_SM3, "abc", 3, out, 32), -1);
  cyt_set_enc_type(1);
  ASSERT_EQ(cyt_hash_gen_digest(CYT_SHA256, "abc", 3, out, 32), 32);
  // A prefix of the right digest is no match; neither is an over-long check.
  EXPECT_EQ(cyt_hash_check_digest(CYT_SHA256, "abc", 3, out, 20), 0);
  EXPECT_EQ(cyt_hash_check_digest(CYT_SHA256, "abc", 3, out, 32), 1);
  out[31] ^= 1;
  EXPECT_EQ(cyt_hash_check_digest(CYT_SHA256, "abc", 3, out, 32), 0);
  bytes big(1025, 0);
  EXPECT_EQ(cyt_hash_check_digest(CYT_SHA256, "abc", 3, big.data(), 1025), 0);
  // Keyed form of a plain digest ignores the key; unknown kinds refuse.
  u8 a[32], b[32];
  EXPECT_EQ(cyt_hash_gen_digest_ex(CYT_SHA256, reinterpret_cast<const u8*>("key"), 3, "abc", 3, a, 32), 32);
  EXPECT_EQ(cyt_hash_gen_digest_ex(CYT_SHA256, nullptr, 0, "abc", 3, b, 32), 32);
  EXPECT_EQ(bytes(a, a + 32), bytes(b, b + 32));
  EXPECT_EQ(cyt_hash_gen_digest_ex(CYT_AES128_CBC, nullptr, 0, "abc", 3, b, 32), -1);
  EXPECT_EQ(cyt_hash_gen_digest(9999, "abc", 3, b, 32), -1);
  EXPECT_EQ(cyt_hash_mac_gen_digest(CYT_SHA256, nullptr, 0, "abc", 3, b, 32), -1);
  void* ctx = nullptr;
  EXPECT_EQ(cyt_hash_init(CYT_RC4, &ctx), 0);
  EXPECT_EQ(cyt_hash_final(CYT_SHA256, nullptr, b, 32), 0);
}

TEST_F(Hash, PasswordDigestChoice) {
  {
    ElogCapture log;
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id(nullptr, 0), 2560u);
    EXPECT_EQ(ElogCapture::count("Using SHA512 as password hash!"), 1);
  }
  {
    ElogCapture log;
    // A built-in digest is no password digest: the fallback applies.
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id("SHA256", 2304), 2304u);
    EXPECT_EQ(ElogCapture::count("Invalid AUTH_ENCRYPT_NAME, ignore it."), 1);
    EXPECT_EQ(ElogCapture::count("Using SHA512"), 0);
    EXPECT_EQ(cyt_get_user_passwd_def_hash_id("", 4608), 4608u);
    EXPECT_EQ(ElogCapture::count("Invalid AUTH_ENCRYPT_NAME"), 1);
  }
}
