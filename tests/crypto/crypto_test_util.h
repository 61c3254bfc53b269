// Shared pieces of the crypto tests: a fixture that starts the layer on the
// machine's libcrypto, OpenSSL as the oracle (called directly, with the
// legacy provider for single DES and RC4), and small byte helpers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cyt_internal.h"
#include "qz/crypto.h"
#include "support/elog_scratch.h"
#include "support/temp_dir.h"

using bytes = std::vector<u8>;

// The default IV's text (it travels on the wire).
inline const char* default_iv_text() { return "Qv7pLm3xTz9rWb2kHs5nJd8cFg4yNa6e"; }

inline bytes random_bytes(size_t n, u32 seed) {
  std::mt19937 g(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<u8>(g());
  return b;
}

inline bytes from_hex(const std::string& hex) {
  bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

inline std::string to_hex(const u8* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}

// OpenSSL's providers: default, plus legacy for single DES and RC4.
inline void load_oracle_providers() {
  static const bool once = [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    return true;
  }();
  (void)once;
}

// The oracle: one whole EVP operation; false when OpenSSL refuses.
inline bool evp_oracle(bool enc, const EVP_CIPHER* cipher, const u8* key, const u8* iv, const bytes& in, bool pad,
                       bytes* out) {
  load_oracle_providers();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out->assign(in.size() + 64, 0);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc ? 1 : 0) == 1;
  if (ok && !pad) EVP_CIPHER_CTX_set_padding(ctx, 0);
  static const u8 none[1] = {0};
  if (ok) ok = EVP_CipherUpdate(ctx, out->data(), &n1, in.empty() ? none : in.data(), static_cast<int>(in.size())) == 1;
  if (ok) ok = EVP_CipherFinal_ex(ctx, out->data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out->resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}

// The layer started on the machine's libcrypto for one test, stopped and
// put back (EVP switch, check mode) at its end.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    ASSERT_EQ(cyt_get_enc_type(), 1) << "the machine's libcrypto offers the whole EVP interface";
  }
  void TearDown() override {
    cyt_set_check_flag(0);
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
    cyt_set_enc_type(1);
  }
};

// An event log with a history ring in a scratch folder, to see the lines
// the layer writes.
class ElogCapture {
 public:
  ElogCapture() {
    std::string log = dir_.path + "/log";
    mkdir(log.c_str(), 0755);
    elog_dll_var_init(1, 0, "qzcyt", "INST", 1, 1);
  }
  static std::vector<std::string> lines() { return ElogScratchHost::history(); }
  static int count(const std::string& text) {
    int n = 0;
    for (const auto& m : lines())
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  TempDir dir_{"qzcyt_"};
  ElogScratchHost host_{dir_.path};
};
