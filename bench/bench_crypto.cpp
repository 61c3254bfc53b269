// Encryption and digests through the crypto layer against OpenSSL's EVP
// interface called directly with the same steps: for ciphers a fresh
// context, init, update, final and free; for digests EVP_Digest.  Both
// sides run the very same loaded libcrypto.  Zero-free text packing
// against OpenSSL's base64 block coder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qz/crypto.h"

namespace {

// Times encryption, digests and text packing in pairs, through the cyt_ layer and through direct
// OpenSSL calls. Ciphers and digests go through run, which loads the library, builds a Data and
// tries the operation once untimed; packing goes through run_text, whose Text already holds both
// encoded forms for the decoders. The wrapped functions return a length, and zero or less counts
// as failure.
const char* IV = "Qv7pLm3xTz9rWb2kHs5nJd8cFg4yNa6e";

struct Loaded {
  Loaded() {
    // The order matters: the type is asked for only once the initialization has returned 0.
    if (cyt_sys_init(nullptr) != 0 || cyt_get_enc_type() != 1) {
      std::fprintf(stderr, "libcrypto could not be loaded with its EVP interface\n");
      std::abort();
    }
    // Both sides must run the very same library code.
    cyt_lib_slot* lib = cyt_get_ssl_lib();
    // The slots hold untyped pointers, hence the casts. One cipher and one digest entry are
    // compared on behalf of the table.
    if (lib[CYT_LIB_EVP_AES_256_CBC].fn != reinterpret_cast<void*>(&EVP_aes_256_cbc) ||
        lib[CYT_LIB_EVP_DIGESTUPDATE].fn != reinterpret_cast<void*>(&EVP_DigestUpdate)) {
      std::fprintf(stderr, "the loaded libcrypto is not the linked one\n");
      std::abort();
    }
  }
};

void need_lib() { static Loaded once; }

struct Data {
  std::vector<u8> key, src, dst;
  // The 64 spare bytes take the padding block of a cipher, 8208 bytes out for 8192 in, and a whole
  // digest. The key has 32 bytes for AES-256; SM4 uses the first 16.
  explicit Data(size_t n) : key(32), src(n), dst(n + 64) {
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<u8>(i * 7 + 1);
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<u8>(i * 31 + 3);
  }
};

template <typename F>
void run(benchmark::State& st, F f) {
  need_lib();
  Data d(static_cast<size_t>(st.range(0)));
  // After SkipWithError the timed loop below runs no iterations, so a failing operation yields an
  // error and no figure.
  if (f(d) <= 0) st.SkipWithError("the operation failed");
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(d));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

// The context is made and freed inside the call, so its cost is part of the result and weighs most
// on small inputs. Update writes the full blocks and final appends the padded one behind them: 64
// bytes in give n1 = 64 and n2 = 16, so 80 is returned. The block size is 16, so the first 16
// characters of IV are used.
int evp_encrypt(const EVP_CIPHER* cipher, Data& d) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, d.key.data(), reinterpret_cast<const u8*>(IV));
  EVP_EncryptUpdate(ctx, d.dst.data(), &n1, d.src.data(), static_cast<int>(d.src.size()));
  EVP_EncryptFinal_ex(ctx, d.dst.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  return n1 + n2;
}

// key_len is passed separately because d.key is always 32 bytes long, whatever the cipher takes.
int qz_encrypt(u32 id, u32 key_len, Data& d) {
  return cyt_do_encrypt(nullptr, id, d.key.data(), key_len, d.src.data(), static_cast<u32>(d.src.size()),
                        d.dst.data(), static_cast<u32>(d.dst.size()));
}

int evp_digest(const EVP_MD* md, Data& d) {
  unsigned n = 0;
  EVP_Digest(d.src.data(), d.src.size(), d.dst.data(), &n, md, nullptr);
  return static_cast<int>(n);
}

int qz_digest(u32 id, Data& d) {
  // The 64 is the room offered for the digest, which dst has at any input size.
  return cyt_hash_gen_digest(id, d.src.data(), static_cast<u32>(d.src.size()), d.dst.data(), 64);
}

void aes256cbc_qz(benchmark::State& st) { run(st, [](Data& d) { return qz_encrypt(CYT_AES256_CBC, 32, d); }); }
void aes256cbc_evp(benchmark::State& st) { run(st, [](Data& d) { return evp_encrypt(EVP_aes_256_cbc(), d); }); }
void sm4cbc_qz(benchmark::State& st) { run(st, [](Data& d) { return qz_encrypt(CYT_SM4_CBC, 16, d); }); }
void sm4cbc_evp(benchmark::State& st) { run(st, [](Data& d) { return evp_encrypt(EVP_sm4_cbc(), d); }); }
void sha256_qz(benchmark::State& st) { run(st, [](Data& d) { return qz_digest(CYT_SHA256, d); }); }
void sha256_evp(benchmark::State& st) { run(st, [](Data& d) { return evp_digest(EVP_sha256(), d); }); }
void sm3_qz(benchmark::State& st) { run(st, [](Data& d) { return qz_digest(CYT_SM3, d); }); }
void sm3_evp(benchmark::State& st) { run(st, [](Data& d) { return evp_digest(EVP_sm3(), d); }); }

// Zero-free packing against base64 of the same input: encode the input, and
// decode each side's own text of it.
struct Text {
  std::vector<u8> src, packed, b64, out;
  u32 packed_len = 0, b64_len = 0;
  // Base64 needs 4 characters for each 3 bytes begun, plus a NUL: 5465 bytes for n = 4096, well
  // within 2 * n + 8 = 8200.
  explicit Text(size_t n) : src(n), packed(2 * n + 8), b64(2 * n + 8), out(2 * n + 8) {
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<u8>(i * 31 + 3);
    cyt_encode_str(nullptr, src.data(), static_cast<u32>(n), packed.data(), static_cast<u32>(packed.size()),
                   &packed_len);
    // The returned length leaves out the NUL, as EVP_DecodeBlock needs it.
    b64_len = static_cast<u32>(EVP_EncodeBlock(b64.data(), src.data(), static_cast<int>(n)));
  }
};

template <typename F>
void run_text(benchmark::State& st, F f) {
  Text t(static_cast<size_t>(st.range(0)));
  if (f(t) <= 0) st.SkipWithError("the operation failed");
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(t));
    benchmark::ClobberMemory();
  }
  // Counts source bytes for decoding as well, so the different lengths of the two encodings do not
  // distort the rates.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

int zf_enc(Text& t) {
  // Starts at 0, so a call that sets no length is seen as a failure by run_text.
  u32 n = 0;
  cyt_encode_str(nullptr, t.src.data(), static_cast<u32>(t.src.size()), t.out.data(), static_cast<u32>(t.out.size()),
                 &n);
  return static_cast<int>(n);
}
int zf_dec(Text& t) {
  u32 n = 0;
  cyt_decode_str(nullptr, t.packed.data(), t.packed_len, t.out.data(), static_cast<u32>(t.out.size()), &n);
  return static_cast<int>(n);
}
int b64_enc(Text& t) { return EVP_EncodeBlock(t.out.data(), t.src.data(), static_cast<int>(t.src.size())); }
// EVP_DecodeBlock counts padding as data: 4096 bytes become 5464 characters and decode to 4098,
// two more than the source.
int b64_dec(Text& t) { return EVP_DecodeBlock(t.out.data(), t.b64.data(), static_cast<int>(t.b64_len)); }

void zfenc_qz(benchmark::State& st) { run_text(st, zf_enc); }
void zfenc_base64(benchmark::State& st) { run_text(st, b64_enc); }
void zfdec_qz(benchmark::State& st) { run_text(st, zf_dec); }
void zfdec_base64(benchmark::State& st) { run_text(st, b64_dec); }

}  // namespace

BENCHMARK(zfenc_qz)->Name("zfenc/qz")->Arg(4096)->Arg(65536);
BENCHMARK(zfenc_base64)->Name("zfenc/base64")->Arg(4096)->Arg(65536);
BENCHMARK(zfdec_qz)->Name("zfdec/qz")->Arg(4096)->Arg(65536);
BENCHMARK(zfdec_base64)->Name("zfdec/base64")->Arg(4096)->Arg(65536);
// At 64 bytes the fixed cost of a call dominates, at 8192 the cipher itself.
BENCHMARK(aes256cbc_qz)->Name("aes256cbc/qz")->Arg(64)->Arg(8192);
BENCHMARK(aes256cbc_evp)->Name("aes256cbc/evp")->Arg(64)->Arg(8192);
BENCHMARK(sha256_qz)->Name("sha256/qz")->Arg(64)->Arg(8192);
BENCHMARK(sha256_evp)->Name("sha256/evp")->Arg(64)->Arg(8192);
BENCHMARK(sm4cbc_qz)->Name("sm4cbc/qz")->Arg(8192);
BENCHMARK(sm4cbc_evp)->Name("sm4cbc/evp")->Arg(8192);
BENCHMARK(sm3_qz)->Name("sm3/qz")->Arg(8192);
BENCHMARK(sm3_evp)->Name("sm3/evp")->Arg(8192);
