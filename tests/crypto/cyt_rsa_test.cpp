// The serialised RSA private key: a key made by "openssl genrsa" round-trips
// through the layer's form against OpenSSL's view of its numbers; damaged
// forms are refused and nothing is written past a capacity.
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>

#include "crypto_test_util.h"

namespace {

RSA* genrsa_key() {
  FILE* f = std::fopen(QZ_SOURCE_DIR "/tests/crypto/data/rsa2048.pem", "r");
  if (f == nullptr) return nullptr;
  RSA* rsa = PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return rsa;
}

bytes bn_bytes(const BIGNUM* b) {
  bytes out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// The eight numbers of a key in the form's order.
std::vector<bytes> numbers(const RSA* rsa) {
  const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dp, &dq, &qi);
  std::vector<bytes> v;
  for (const BIGNUM* b : {n, e, d, p, q, dp, dq, qi}) v.push_back(bn_bytes(b));
  return v;
}

void put_u32(bytes& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

class Rsa : public CryptoTest {};

}  // namespace

TEST_F(Rsa, GenrsaKeyRoundTrips) {
  RSA* key = genrsa_key();
  ASSERT_NE(key, nullptr);
  bytes form(4096, 0xCC);
  i32 total = 0;
  ASSERT_EQ(cyt_rsa_write_private_key(key, form.data(), 4096, &total), 1);
  // Parse the form by hand: version 0, then eight length-prefixed numbers.
  const std::vector<bytes> want = numbers(key);
  u32 pos = 0, v = 1;
  std::memcpy(&v, form.data(), 4);
  EXPECT_EQ(v, 0u);
  pos = 4;
  for (const bytes& w : want) {
    u32 len;
    std::memcpy(&len, form.data() + pos, 4);
    ASSERT_EQ(len, w.size());
    EXPECT_EQ(bytes(form.begin() + pos + 4, form.begin() + pos + 4 + len), w);
    pos += 4 + len;
  }
  EXPECT_EQ(static_cast<u32>(total), pos);
  // e = 65537: length word 3, then 01 00 01.
  const u32 e_at = 8 + static_cast<u32>(want[0].size());
  EXPECT_EQ(bytes(form.begin() + e_at, form.begin() + e_at + 7), (bytes{3, 0, 0, 0, 1, 0, 1}));
  // Read back into a new key: the same numbers, and a working key.
  RSA* back = RSA_new();
  ASSERT_EQ(cyt_rsa_read_private_key(back, form.data(), total), 1);
  EXPECT_EQ(numbers(back), want);
  EXPECT_EQ(RSA_check_key(back), 1);
  RSA_free(back);
  // Nothing is written past a capacity one byte short, and the write fails.
  bytes shortbuf(static_cast<size_t>(total) + 8, 0xCC);
  EXPECT_EQ(cyt_rsa_write_private_key(key, shortbuf.data(), static_cast<u32>(total - 1), &total), 0);
  for (size_t i = static_cast<size_t>(total) - 1; i < shortbuf.size(); ++i) EXPECT_EQ(shortbuf[i], 0xCC) << i;
  RSA_free(key);
}

TEST_F(Rsa, DamagedFormsAreRefused) {
  RSA* key = genrsa_key();
  ASSERT_NE(key, nullptr);
  bytes form(4096);
  i32 total = 0;
  ASSERT_EQ(cyt_rsa_write_private_key(key, form.data(), 4096, &total), 1);
  form.resize(static_cast<size_t>(total));
  RSA_free(key);
  auto refused = [](const bytes& b) {
    RSA* r = RSA_new();
    const i32 rc = cyt_rsa_read_private_key(r, b.data(), static_cast<i32>(b.size()));
    RSA_free(r);
    return rc == 0;
  };
  EXPECT_TRUE(refused(bytes(35, 0)));
  bytes v1(36, 0);
  v1[0] = 1;
  EXPECT_TRUE(refused(v1));
  EXPECT_TRUE(refused(bytes(36, 0)));  // no modulus: the library refuses the key
  bytes past = form;
  put_u32(past, 4, static_cast<u32>(form.size()));  // the modulus claims more than follows
  EXPECT_TRUE(refused(past));
  bytes huge = form;
  put_u32(huge, 4, 0xFFFFFFF0u);
  EXPECT_TRUE(refused(huge));
  bytes cut(form.begin(), form.end() - 1);  // the last number is one byte short
  EXPECT_TRUE(refused(cut));
  // Room must remain for the length words still to come.
  const u32 n_len = 8u + [&] { u32 l; std::memcpy(&l, form.data() + 4, 4); return l; }();
  EXPECT_TRUE(refused(bytes(form.begin(), form.begin() + n_len + 4 + 3 + 20)));
  // Bytes after the eighth number are ignored.
  bytes tail = form;
  tail.insert(tail.end(), {9, 9, 9});
  EXPECT_FALSE(refused(tail));
}

TEST_F(Rsa, PaddedBigNumbers) {
  BIGNUM* b = BN_new();
  BN_set_word(b, 0x0102);
  u8 out[8];
  std::memset(out, 0xCC, sizeof out);
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 4), 4);
  EXPECT_EQ(bytes(out, out + 5), (bytes{0, 0, 1, 2, 0xCC}));
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 0), 2);
  EXPECT_EQ(bytes(out, out + 2), (bytes{1, 2}));
  std::memset(out, 0xCC, sizeof out);
  EXPECT_EQ(cyt_BN_bn2binpad(b, out, 1), -1);  // longer than asked: nothing written
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(cyt_BN_num_bytes(b), 2);
  u8 field[16];
  EXPECT_EQ(cyt_write_bn2bin(b, field, 0, 6), 6);
  EXPECT_EQ(cyt_write_bn2bin(b, field, 0, 5), -1);
  EXPECT_EQ(cyt_write_bn2bin(nullptr, field, 2, 6), 6);
  BN_free(b);
}

// The form's version word is 0, the only one its reader takes: a key of
// another version is not written (nothing in the caller's buffer).
TEST_F(Rsa, OnlyTheVersionTheReaderTakesIsWritten) {
  RSA* key = genrsa_key();
  ASSERT_NE(key, nullptr);
  const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qi;
  RSA_get0_key(key, &n, &e, &d);
  RSA_get0_factors(key, &p, &q);
  RSA_get0_crt_params(key, &dp, &dq, &qi);
  for (const i32 version : {1, -1, 0}) {
    SCOPED_TRACE(version);
    bytes form(4096, 0xCC);
    i32 total = -7;
    const i32 rc = cyt_rsa_write_private_key_low(version, n, e, d, p, q, dp, dq, qi, form.data(), 4096, &total);
    if (version != 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(total, -7);
      EXPECT_EQ(form, bytes(4096, 0xCC));
      continue;
    }
    ASSERT_EQ(rc, 1);
    RSA* back = RSA_new();
    EXPECT_EQ(cyt_rsa_read_private_key(back, form.data(), total), 1);
    EXPECT_EQ(numbers(back), numbers(key));
    RSA_free(back);
  }
  RSA_free(key);
}
