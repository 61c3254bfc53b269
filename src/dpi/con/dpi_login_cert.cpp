// Encryption of login fields with the RSA public key of the connection's
// LOGIN_CERTIFICATE file, through the loaded libcrypto.
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_login.h"
#include "qz/crypto.h"

namespace {

using bio_s_file_fn = void* (*)();
using bio_new_fn = void* (*)(void*);
using bio_ctrl_fn = long (*)(void*, int, long, void*);
using bio_free_fn = int (*)(void*);
using pem_read_fn = void* (*)(void*, void**, void*, void*);
using rsa_enc_fn = int (*)(int, const unsigned char*, unsigned char*, void*, int);
using rsa_free_fn = void (*)(void*);

constexpr int BIO_C_SET_FILENAME = 108;
constexpr long BIO_FP_READ = 3;  // BIO_CLOSE | BIO_FP_READ
constexpr int RSA_PKCS1_PADDING = 1;
// An RSA ciphertext is as long as the key's modulus, so 256 bytes means a 2048-bit key.
constexpr u32 CERT_OUT_LEN = 256;

// Gives NULL when libcrypto is not loaded, so callers test each pointer before they use it.
template <typename F>
F slot(int index) {
  cyt_lib_slot* lib = cyt_get_ssl_lib();
  return lib == nullptr ? nullptr : reinterpret_cast<F>(lib[index].fn);
}

// The key of the file, or NULL.
void* read_key(const char* path) {
  auto s_file = slot<bio_s_file_fn>(CYT_LIB_BIO_S_FILE);
  auto bio_new = slot<bio_new_fn>(CYT_LIB_BIO_NEW);
  auto ctrl = slot<bio_ctrl_fn>(CYT_LIB_BIO_CTRL);
  auto bio_free = slot<bio_free_fn>(CYT_LIB_BIO_FREE);
  auto pem_read = slot<pem_read_fn>(CYT_LIB_PEM_READ_BIO_RSA_PUBKEY);
  // All five entries are tested before the first call, so a missing one leaves no BIO to free.
  if (s_file == nullptr || bio_new == nullptr || ctrl == nullptr || bio_free == nullptr || pem_read == nullptr)
    return nullptr;
  void* bio = bio_new(s_file());
  if (bio == nullptr) return nullptr;
  void* key = nullptr;
  if (ctrl(bio, BIO_C_SET_FILENAME, BIO_FP_READ, const_cast<char*>(path)) > 0)
    key = pem_read(bio, nullptr, nullptr, nullptr);
  // BIO_CLOSE in the open mode makes this close the file too; the key does not depend on the BIO
  // and passes to the caller.
  bio_free(bio);
  return key;
}

}  // namespace

i32 dpi_enc_with_login_cert(dpi_con* con, const char* text, u8* out, u32* out_len) {
  auto rsa_enc = slot<rsa_enc_fn>(CYT_LIB_RSA_PUBLIC_ENCRYPT);
  auto rsa_free = slot<rsa_free_fn>(CYT_LIB_RSA_FREE);
  // The key is read only when it can also be freed, so a missing entry leaks nothing.
  void* key = rsa_enc != nullptr && rsa_free != nullptr ? read_key(con->login_cert) : nullptr;
  int n = -1;
  if (key != nullptr) {
    const char* t = text != nullptr ? text : "";
    // PKCS #1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus carries at most 245
    // bytes of text; longer text gives -1.
    n = rsa_enc(static_cast<int>(std::strlen(t)), reinterpret_cast<const unsigned char*>(t), out, key,
                RSA_PKCS1_PADDING);
    rsa_free(key);
  }
  // n stays -1 when an entry or the key is missing, so those failures and a failed encryption
  // share one diagnostic.
  if (n != static_cast<int>(CERT_OUT_LEN)) {
    dpi_diag_add_rec(&con->diag, DPI_ERR_MSG_ENCRYPT, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  *out_len = CERT_OUT_LEN;
  return 0;
}
