// Decryption of one value of an encrypted column, AES-256-CBC (cipher
// 2050, the layer's default IV) with the column key already cached:
//   fenc_decrypt/qz/<n>   dpi_fenc_decrypt on a statement of a logged-in
//                         connection (key lookup, pin, decryption, release)
//   fenc_decrypt/evp/<n>  OpenSSL: one reused EVP_CIPHER_CTX, the same key,
//                         IV and bytes (init, update, final)
// n is the plain value's length (64 and 4096 bytes).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "crypto/cyt_internal.h"
#include "dpi/result/dpi_fenc.h"
#include "peer_fenc.h"
#include "peer_server.h"
#include "qzdpi.h"

namespace {

sdbyte* sb(const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); }

// One fixture for both benchmarks, so they decrypt with the same key. The constructor stops at the
// first failed step and leaves the reason in `why`; an empty `why` means the setup completed, and
// both benchmarks test it before touching anything else.
struct session {
  std::string dir;
  std::unique_ptr<qzp::peer_server> peer;
  std::unique_ptr<qzp::fenc_keys> keys;
  EVP_PKEY* owner = nullptr;
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  qzp::bytes key;
  dpi_fenc_info info{};
  std::string why;

  session() {
    char tmpl[] = "/tmp/qzbench_fencXXXXXX";
    // mkdtemp fills in the X's in place, and chdir moves the whole process there, so the relative
    // "femks" paths below resolve inside the new directory.
    if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0 || mkdir("femks", 0700) != 0) {
      why = "no working directory";
      return;
    }
    dir = tmpl;
    owner = qzp::fenc_make_rsa(2048);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the login below.
    std::ofstream("femks/OWNER_rsa_private.pem") << qzp::fenc_private_pem(owner);
    peer = std::make_unique<qzp::peer_server>();
    if (!peer->start_tcp()) {
      why = "peer did not start";
      return;
    }
    keys = std::make_unique<qzp::fenc_keys>(*peer, owner);
    key = keys->key(7);
    dpi_alloc_env(&env);
    dpi_alloc_con(env, &con);
    dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0);
    const std::string server = "127.0.0.1:" + std::to_string(peer->port());
    if (dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS ||
        dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) {
      why = "login to the peer failed";
      return;
    }
    // The same id as in keys->key(7) above: the library finds the key through `info`, while the
    // OpenSSL side uses the bytes in `key`.
    info.key_id = 7;
    std::snprintf(info.key_name, sizeof info.key_name, "OWNER");
  }
  // Teardown runs from statement to connection to environment while the peer still answers the
  // logout. `keys` was built on the peer and `owner`, so it goes before both.
  ~session() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    if (env != nullptr) dpi_free_env(env);
    keys.reset();
    peer.reset();
    EVP_PKEY_free(owner);
    if (!dir.empty()) {
      // rmdir takes only empty directories, hence file first, then "femks", then its parent.
      unlink((dir + "/femks/OWNER_rsa_private.pem").c_str());
      rmdir((dir + "/femks").c_str());
      rmdir(dir.c_str());
    }
  }
};

session& s() {
  static session one;
  return one;
}

// Encrypts a fixed pattern, byte i being (i * 31 + 7) mod 256: 7, 38, 69 and so on. It uses the
// session's key, so callers check `why` first.
qzp::bytes cipher_text(size_t n) {
  qzp::bytes plain(n);
  for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 31 + 7);
  return qzp::fenc_aes256cbc(s().key, qz_default_iv, plain, true);
}

void fenc_decrypt_qz(benchmark::State& st) {
  if (!s().why.empty()) {
    st.SkipWithError(s().why.c_str());
    return;
  }
  const qzp::bytes ct = cipher_text(static_cast<size_t>(st.range(0)));
  std::unique_ptr<u8[]> out(new u8[DPI_FENC_VALUE_MAX]);
  auto* stmt = static_cast<dpi_stmt*>(s().stmt);
  i32 n = 0;
  // One untimed call proves both the return code and the plain length; the timed calls below are
  // not checked.
  if (dpi_fenc_decrypt(stmt, ct.data(), static_cast<u32>(ct.size()), &s().info, out.get(), &n) != 70000 ||
      n != st.range(0)) {
    st.SkipWithError("decryption failed");
    return;
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(dpi_fenc_decrypt(stmt, ct.data(), static_cast<u32>(ct.size()), &s().info, out.get(), &n));
    benchmark::ClobberMemory();
  }
  // Throughput counts plain bytes, not the ciphertext length, in both benchmarks.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void fenc_decrypt_evp(benchmark::State& st) {
  if (!s().why.empty()) {
    st.SkipWithError(s().why.c_str());
    return;
  }
  const qzp::bytes ct = cipher_text(static_cast<size_t>(st.range(0)));
  // EVP_DecryptUpdate may write up to one 16-byte block more than its input length, which the
  // spare 32 bytes cover.
  qzp::bytes out(ct.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  for (auto _ : st) {
    int a = 0, b = 0;
    // Passing cipher and key on every pass keeps the key setup inside the measured time; only the
    // context is reused.
    EVP_DecryptInit_ex(ctx, cipher, nullptr, s().key.data(), qz_default_iv);
    EVP_DecryptUpdate(ctx, out.data(), &a, ct.data(), static_cast<int>(ct.size()));
    // Final writes the last block behind the `a` bytes that Update produced.
    EVP_DecryptFinal_ex(ctx, out.data() + a, &b);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(fenc_decrypt_qz)->Name("fenc_decrypt/qz")->Arg(64)->Arg(4096);
BENCHMARK(fenc_decrypt_evp)->Name("fenc_decrypt/evp")->Arg(64)->Arg(4096);
