// Column keys for the test peer (see peer_fenc.h).
#include "peer_fenc.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace qzp {

// The size goes through a variadic call, which does not convert it, so the cast to size_t is
// needed.
EVP_PKEY* fenc_make_rsa(int bits) { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)); }

EVP_PKEY* fenc_make_sm2() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"); }

// Without a passphrase the cipher is null and the PEM is written unencrypted. A failed write gives
// an empty string.
std::string fenc_private_pem(EVP_PKEY* key, const char* passphrase) {
  BIO* b = BIO_new(BIO_s_mem());
  const EVP_CIPHER* c = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
  const auto* pw = reinterpret_cast<const unsigned char*>(passphrase);
  const int pw_len = passphrase != nullptr ? static_cast<int>(std::string(passphrase).size()) : 0;
  std::string out;
  if (PEM_write_bio_PrivateKey(b, key, c, pw, pw_len, nullptr, nullptr) == 1) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    // The memory belongs to the BIO, so it is copied before BIO_free.
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(b);
  return out;
}

// Encrypts in two calls: the first, without a buffer, gives the largest size, the second the bytes
// and their true length. An SM2 result can be shorter than the first size, hence the second
// resize.
bytes fenc_wrap(EVP_PKEY* owner, const bytes& key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(owner, nullptr);
  bytes out;
  size_t n = 0;
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1;
  if (ok && EVP_PKEY_get_base_id(owner) == EVP_PKEY_RSA) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1;
  if (ok) ok = EVP_PKEY_encrypt(ctx, nullptr, &n, key.data(), key.size()) == 1;
  if (ok) {
    out.resize(n);
    ok = EVP_PKEY_encrypt(ctx, out.data(), &n, key.data(), key.size()) == 1;
    out.resize(ok ? n : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Needs a 32-byte key and a 16-byte IV, as neither length is checked. Padding adds 1 to 16 bytes,
// so 32 bytes encrypt to 48, within the room reserved. A failure, such as bad padding when
// decrypting, gives an empty result.
bytes fenc_aes256cbc(const bytes& key, const uint8_t* iv, const bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(data.size() + 32);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + m) : 0);
  return out;
}

// The owner key is borrowed and not freed here; it and this object must stay alive while the
// server can call the handler.
fenc_keys::fenc_keys(peer_server& srv, EVP_PKEY* owner, int32_t cipher_id) : owner_(owner), cipher_(cipher_id) {
  srv.script(80, [this](peer_conn&, const bytes& req) { return on(req); });
}

void fenc_keys::set(int32_t key_id, const bytes& key) {
  std::lock_guard<std::mutex> g(mu_);
  keys_[key_id] = key;
}

// The new key is stored before it is returned, so a test and the client get the same bytes for one
// id.
bytes fenc_keys::key(int32_t key_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = keys_.find(key_id);
  if (it != keys_.end()) return it->second;
  bytes k(32);
  RAND_bytes(k.data(), 32);
  keys_[key_id] = k;
  return k;
}

int fenc_keys::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

// The lock ends with the inner block because key() takes mu_ itself. Refused requests are counted
// too.
bytes fenc_keys::on(const bytes& req) {
  reader r(req, 64);
  const int32_t id = r.i32();
  {
    std::lock_guard<std::mutex> g(mu_);
    ++requests_;
    if (fail_ != 0) return encode_error_reply(0, fail_, "no such key");
  }
  const bytes wrapped = fenc_wrap(owner_, key(id));
  writer w;
  w.i32(cipher_).u16(static_cast<uint16_t>(wrapped.size())).raw(wrapped);
  header h;
  return message(h, w.b);
}

}  // namespace qzp
