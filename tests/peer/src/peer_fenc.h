// Column keys for the test peer: key pairs of the key owners (RSA or SM2,
// made at run time), their private keys as PEM text, column keys wrapped
// with the owner's public key (OAEP padding for RSA, none for SM2), and the
// answer to the column-key request (command 80): i32 cipher id, u16
// length, the wrapped key.  Written with OpenSSL's own calls, sharing
// nothing with the library.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <string>

#include "peer_server.h"

namespace qzp {

// A new key pair: RSA of the given size, or SM2.  Owned by the caller
// (EVP_PKEY_free).
EVP_PKEY* fenc_make_rsa(int bits);
EVP_PKEY* fenc_make_sm2();
// The private key as PEM text; with a passphrase, encrypted (AES-256-CBC).
std::string fenc_private_pem(EVP_PKEY* key, const char* passphrase = nullptr);
// Key wrapped with the public half of owner (empty on failure).
bytes fenc_wrap(EVP_PKEY* owner, const bytes& key);
// AES-256-CBC of OpenSSL with the given IV (PKCS #7 padding).
bytes fenc_aes256cbc(const bytes& key, const uint8_t* iv, const bytes& data, bool encrypt);

// Answers command 80 for the column keys it holds: each key id gets a
// random 32-byte key at first use (or the one set), wrapped with the owner.
class fenc_keys {
 public:
  fenc_keys(peer_server& srv, EVP_PKEY* owner, int32_t cipher_id = 2050);
  void set(int32_t key_id, const bytes& key);
  bytes key(int32_t key_id);
  int requests();
  void fail_with(int32_t code) { fail_ = code; }

 private:
  bytes on(const bytes& req);
  EVP_PKEY* owner_;
  int32_t cipher_;
  std::mutex mu_;
  std::map<int32_t, bytes> keys_;
  int requests_ = 0;
  int32_t fail_ = 0;
};

}  // namespace qzp
