// A test-only writer of credential wallets, built from the file format
// with OpenSSL directly (not the library's crypto layer): the common
// 64-byte header, the 56-byte wallet header, the password digest in plain
// and the rest enciphered with SHA-256(key time || digest).  The RSA key
// goes in the crypto layer's serialised private-key form (i32 version 0,
// then n, e, d, p, q, dP, dQ, qInv as an i32 length and big-endian bytes).
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wallet_test {

using bytes = std::vector<uint8_t>;

inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void set32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_lv(bytes& b, const bytes& v) {
  put32(b, static_cast<uint32_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
inline bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// The crypto layer's default IV (the first block's worth is used).
inline const uint8_t* default_iv() {
  static const uint8_t iv[32] = {'Q', 'v', '7', 'p', 'L', 'm', '3', 'x', 'T', 'z', '9', 'r', 'W', 'b', '2', 'k',
                                 'H', 's', '5', 'n', 'J', 'd', '8', 'c', 'F', 'g', '4', 'y', 'N', 'a', '6', 'e'};
  return iv;
}

inline const EVP_MD* md_of(uint32_t id) { return id == 2304 ? EVP_sha256() : EVP_sha1(); }

inline bytes digest(uint32_t id, const bytes& data) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md_of(id), nullptr);
  out.resize(n);
  return out;
}

struct service {
  int32_t id;
  bytes name, user, pwd;
  int block_extra = -1;  // -1: the digest; else this many digest bytes (a wrong block)
  bool garbled = false;  // a flipped byte in the RSA block: it fails to decipher
};

struct layout {
  uint32_t version = 2;
  uint32_t cipher = 260;   // DESEDE_CFB; 2052 AES256_CFB
  uint32_t digest = 2304;  // SHA256; 4608 SHA1
  uint32_t code_page = 1;
  std::string wallet_pwd = "Wallet_pw_1";
  std::vector<service> services;
  bytes tail;              // bytes after the last part of the plain body
  int plain_len_delta = 0; // added to the header's plain length
};

inline bytes bn_bytes(const BIGNUM* bn) {
  bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

// One 2048-bit key for every wallet of the test run.
inline EVP_PKEY* test_key() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

inline bytes key_form(EVP_PKEY* pkey) {
  const char* names[] = {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2",
                         "rsa-coefficient1"};
  bytes out;
  put32(out, 0);
  for (const char* n : names) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, n, &bn);
    put_lv(out, bn_bytes(bn));
    BN_free(bn);
  }
  return out;
}

inline bytes rsa_encrypt(EVP_PKEY* pkey, const bytes& plain) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_encrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  size_t n = 0;
  EVP_PKEY_encrypt(c, nullptr, &n, plain.data(), plain.size());
  bytes out(n);
  EVP_PKEY_encrypt(c, out.data(), &n, plain.data(), plain.size());
  out.resize(n);
  EVP_PKEY_CTX_free(c);
  return out;
}

inline std::string pem_of(EVP_PKEY* pkey) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

inline bytes encipher(uint32_t cipher, const uint8_t key[32], const bytes& plain) {
  const EVP_CIPHER* c = cipher == 2052 ? EVP_aes_256_cfb128() : EVP_des_ede_cfb64();
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(x, c, nullptr, key, default_iv());
  bytes out(plain.size() + 64);
  int n = 0, m = 0;
  EVP_EncryptUpdate(x, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(x, out.data() + n, &m);
  out.resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(x);
  return out;
}

// The 12-byte portable datetime: year, month, day, hour, minute, second,
// microseconds (u24), zone.
inline bytes portable_time(int y, int mo, int d, int h, int mi, int s, uint32_t us) {
  bytes t = {static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
             static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), static_cast<uint8_t>(us),
             static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us >> 16), 0xE8, 0x03};
  return t;
}

inline bytes build(const layout& w) {
  EVP_PKEY* key = test_key();
  const bytes pwd_digest = digest(w.digest, of(w.wallet_pwd));
  bytes plain;
  put_lv(plain, pwd_digest);
  const size_t head = plain.size();
  put_lv(plain, key_form(key));
  put32(plain, static_cast<uint32_t>(w.services.size()));
  for (const auto& s : w.services) {
    put32(plain, static_cast<uint32_t>(s.id));
    put_lv(plain, s.name);
    put_lv(plain, s.user);
    bytes block = rsa_encrypt(key, s.pwd);
    if (s.garbled) block[block.size() / 2] ^= 0x5A;
    bytes d = digest(w.digest, s.pwd);
    if (s.block_extra >= 0) d.resize(static_cast<size_t>(s.block_extra));
    block.insert(block.end(), d.begin(), d.end());
    put_lv(plain, block);
  }
  if (w.version >= 2) put_lv(plain, of(pem_of(key)));
  plain.insert(plain.end(), w.tail.begin(), w.tail.end());

  const bytes key_time = portable_time(2024, 5, 17, 9, 30, 15, 123456);
  bytes kin = key_time;
  kin.insert(kin.end(), pwd_digest.begin(), pwd_digest.end());
  const bytes body_key = digest(2304, kin);
  bytes stored(plain.begin(), plain.begin() + static_cast<long>(head));
  const bytes rest = encipher(w.cipher, body_key.data(), bytes(plain.begin() + static_cast<long>(head), plain.end()));
  stored.insert(stored.end(), rest.begin(), rest.end());

  bytes f(64, 0);
  std::memcpy(f.data(), "QZFILE", 6);
  set32(f, 6, 0x63000006u);
  set32(f, 10, 0x08010300u);
  f[14] = 0xE8;
  f[15] = 0x07;  // 2024
  f[16] = 5;
  f[17] = 17;
  f[18] = 9;
  f[19] = 30;
  f[20] = 15;
  set32(f, 60, crc32(f.data(), 60));
  put32(f, w.version);
  put32(f, static_cast<uint32_t>(static_cast<int>(plain.size()) + w.plain_len_delta));
  const bytes ctime = portable_time(2024, 5, 17, 9, 30, 14, 0);
  f.insert(f.end(), ctime.begin(), ctime.end());
  f.insert(f.end(), key_time.begin(), key_time.end());
  put32(f, w.cipher);
  put32(f, w.digest);
  put32(f, crc32(plain.data(), plain.size()));
  put32(f, static_cast<uint32_t>(stored.size()));
  put32(f, crc32(stored.data(), stored.size()));
  put32(f, w.code_page);
  f.insert(f.end(), stored.begin(), stored.end());
  return f;
}

}  // namespace wallet_test
