// The login key exchange: two parties agree, public keys are 64 bytes, the
// group is the committed one (a safe prime, generator 5), and the shared
// secret equals OpenSSL's own computation.
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/pem.h>

#include <cstdio>

#include "crypto_test_util.h"

namespace {

// Checks Diffie-Hellman key generation and agreement against a reference group parsed from a PEM
// file in the source tree. committed_group reads that file afresh on each call, returns null if it
// can't be opened or parsed, and leaves the caller to free the result. The tests tie the file to
// the built-in prime, play both sides of an exchange, and finish with null buffers and calls made
// after cyt_sys_destroy.
DH* committed_group() {
  FILE* f = std::fopen(QZ_SOURCE_DIR "/tests/crypto/data/dh512.pem", "r");
  if (f == nullptr) return nullptr;
  DH* dh = PEM_read_DHparams(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return dh;
}

class Dh : public CryptoTest {};

}  // namespace

TEST_F(Dh, GroupIsTheCommittedSafePrime) {
  DH* dh = committed_group();
  ASSERT_NE(dh, nullptr);
  const BIGNUM *p = nullptr, *g = nullptr;
  // p and g are borrowed from dh: they stay valid until DH_free and must not be freed on their
  // own.
  DH_get0_pqg(dh, &p, nullptr, &g);
  u8 pb[64];
  ASSERT_EQ(BN_num_bytes(p), 64);
  BN_bn2bin(p, pb);
  EXPECT_EQ(bytes(pb, pb + 64), bytes(qz_DH_DEF_N, qz_DH_DEF_N + 64));
  EXPECT_TRUE(BN_is_word(g, 5));
  int codes = -1;
  // A return of 1 says only that the check ran; its findings are bits in codes, so 0 is needed as
  // well.
  ASSERT_EQ(DH_check(dh, &codes), 1);
  EXPECT_EQ(codes, 0);
  DH_free(dh);
}

TEST_F(Dh, TwoPartiesAgreeAndOpensslAgrees) {
  for (int round = 0; round < 8; ++round) {
    u8 priv_a[64], pub_a[64], priv_b[64], pub_b[64], key_a[64] = {}, key_b[64] = {};
    u32 len_a = 7, len_b = 7;
    ASSERT_EQ(qz_dh_gen_respective_key(priv_a, pub_a, &len_a), 1);
    ASSERT_EQ(qz_dh_gen_respective_key(priv_b, pub_b, &len_b), 1);
    EXPECT_EQ(len_a, 64u);
    EXPECT_EQ(len_b, 64u);
    EXPECT_NE(bytes(pub_a, pub_a + 64), bytes(pub_b, pub_b + 64));
    ASSERT_EQ(qz_dh_gen_common_key(pub_a, priv_a, pub_b, key_a), 1);
    ASSERT_EQ(qz_dh_gen_common_key(pub_b, priv_b, pub_a, key_b), 1);
    EXPECT_EQ(bytes(key_a, key_a + 64), bytes(key_b, key_b + 64));
    // OpenSSL computes the same secret from the same values, unpadded.
    DH* dh = committed_group();
    ASSERT_NE(dh, nullptr);
    // On success dh takes over both numbers and DH_free releases them; peer is never handed over,
    // so it is freed separately.
    ASSERT_EQ(DH_set0_key(dh, BN_bin2bn(pub_a, 64, nullptr), BN_bin2bn(priv_a, 64, nullptr)), 1);
    BIGNUM* peer = BN_bin2bn(pub_b, 64, nullptr);
    u8 want[64] = {};
    // Leading zero bytes are dropped, so n can be 63, and only the first n bytes are compared.
    const int n = DH_compute_key(want, peer, dh);
    ASSERT_GT(n, 0);
    EXPECT_EQ(bytes(key_a, key_a + n), bytes(want, want + n));
    BN_free(peer);
    DH_free(dh);
  }
}

TEST_F(Dh, AbsentBuffersAndNoLibrary) {
  u8 priv[64], pub[64], key[64];
  u32 len = 7;
  EXPECT_EQ(qz_dh_gen_respective_key(priv, nullptr, &len), 0);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(qz_dh_gen_respective_key(nullptr, pub, &len), 0);
  EXPECT_EQ(len, 7u);
  ASSERT_EQ(qz_dh_gen_respective_key(priv, pub, &len), 1);
  EXPECT_EQ(qz_dh_gen_common_key(pub, priv, nullptr, key), 0);
  EXPECT_EQ(qz_dh_gen_common_key(pub, nullptr, pub, key), 0);
  EXPECT_EQ(qz_dh_gen_common_key(pub, priv, pub, nullptr), 0);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(qz_dh_gen_respective_key(priv, pub, &len), 0);
  // Unlike the null-buffer refusals, which leave 7 in place, this failure resets the length.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(qz_dh_gen_common_key(pub, priv, pub, key), 0);
}
