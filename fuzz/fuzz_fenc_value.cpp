// Column encryption with outside bytes: values of encrypted columns as a
// reply carries them (plain and searchable frames) decrypted under a few
// cipher ids, values encrypted and decrypted back, and wrapped column keys
// as the key reply carries them, unwrapped with a private key made at
// start (its PEM file in ./femks of a directory of its own).
//
// Byte 0 picks the path, byte 1 the cipher id and the searchable flag,
// byte 2 the value's type; the rest is the value or the wrapped key.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "dpi/result/dpi_fenc.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/crypto.h"

namespace {

const u32 CIPHERS[] = {2050, 2052, 132, 5100, 0xFFFFFFFFu, 2064, 1};
const u16 TYPES[] = {0, 2, 7, 8, 10, 11, 14, 17, 18, 28};
const u8 KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

template <typename F>
F fn(int slot) {
  return reinterpret_cast<F>(cyt_get_ssl_lib()[slot].fn);
}

char g_dir[] = "/tmp/qzfuzz_fencXXXXXX";

void remove_owner_key() {
  char path[64];
  std::snprintf(path, sizeof path, "%s/femks/FUZZ_rsa_private.pem", g_dir);
  unlink(path);
  std::snprintf(path, sizeof path, "%s/femks", g_dir);
  rmdir(path);
  rmdir(g_dir);
}

// A fresh RSA key in femks/FUZZ_rsa_private.pem of a new directory (gone
// at exit).
bool make_owner_key() {
  if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0 || mkdir("femks", 0700) != 0) return false;
  atexit(remove_owner_key);
  constexpr int PKEY_RSA = 6, OP_KEYGEN = 1 << 2, CTRL_KEYGEN_BITS = 0x1003;
  void* ctx = fn<void* (*)(int, void*)>(CYT_LIB_EVP_PKEY_CTX_NEW_ID)(PKEY_RSA, nullptr);
  void* key = nullptr;
  bool ok = ctx != nullptr && fn<int (*)(void*)>(CYT_LIB_EVP_PKEY_KEYGEN_INIT)(ctx) > 0;
  if (ok && cyt_get_ssl_lib()[CYT_LIB_RSA_PKEY_CTX_CTRL].fn != nullptr)
    fn<int (*)(void*, int, int, int, void*)>(CYT_LIB_RSA_PKEY_CTX_CTRL)(ctx, OP_KEYGEN, CTRL_KEYGEN_BITS, 1024, nullptr);
  ok = ok && fn<int (*)(void*, void**)>(CYT_LIB_EVP_PKEY_KEYGEN)(ctx, &key) > 0;
  if (ctx != nullptr) fn<void (*)(void*)>(CYT_LIB_EVP_PKEY_CTX_FREE)(ctx);
  if (!ok) return false;
  void* bio = fn<void* (*)(const char*, const char*)>(CYT_LIB_BIO_NEW_FILE)("femks/FUZZ_rsa_private.pem", "w");
  using write_fn = int (*)(void*, void*, const void*, char*, int, void*, void*);
  ok = bio != nullptr && fn<write_fn>(CYT_LIB_PEM_WRITE_BIO_PKCS8PRIVATEKEY)(bio, key, nullptr, nullptr, 0, nullptr,
                                                                            nullptr) > 0;
  if (bio != nullptr) fn<int (*)(void*)>(CYT_LIB_BIO_FREE)(bio);
  fn<void (*)(void*)>(CYT_LIB_EVP_PKEY_FREE)(key);
  return ok;
}

bool started() {
  static const bool ok = cyt_sys_init(nullptr) == 0 && dpi_fenc_init() == 1 && make_owner_key();
  return ok;
}

u8 g_out[DPI_FENC_VALUE_MAX + 16];
u8 g_back[DPI_FENC_VALUE_MAX + 16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started()) abort();
  if (size < 3) return 0;
  const u8 path = data[0] % 3;
  const u32 cipher = CIPHERS[(data[1] >> 1) % (sizeof CIPHERS / sizeof CIPHERS[0])];
  const u8 search = data[1] & 1;
  const u16 type = TYPES[data[2] % (sizeof TYPES / sizeof TYPES[0])];
  const u8* v = data + 3;
  const u32 n = static_cast<u32>(size - 3 > 8192 ? 8192 : size - 3);
  i32 len = -1;
  if (path == 0) {
    const i32 rc = dpi_fenc_decrypt_with(cipher, KEY, sizeof KEY, v, n, search, g_out, &len);
    if (rc == DPI_SUCCESS && (len < 0 || static_cast<u32>(len) > DPI_FENC_VALUE_MAX)) abort();
    if (rc != DPI_SUCCESS && rc != DPI_ERR_FAILED_TO_DO_FE_DECRYPTION) abort();
  } else if (path == 1) {
    const i32 rc = dpi_fenc_encrypt_with(cipher, KEY, sizeof KEY, v, n, search, type, g_out, &len);
    if (rc != DPI_SUCCESS) return 0;
    if (len < 0 || static_cast<u32>(len) > DPI_FENC_VALUE_MAX) abort();
    i32 back = -1;
    if (dpi_fenc_decrypt_with(cipher, KEY, sizeof KEY, g_out, static_cast<u32>(len), search, g_back, &back) !=
            DPI_SUCCESS ||
        static_cast<u32>(back) != n || std::memcmp(g_back, v, n) != 0)
      abort();
  } else {
    u8 key[DPI_FENC_KEY_MAX];
    i32 key_len = -1;
    const i32 rc = dpi_decrypt_feck("FUZZ", v, n, key, &key_len);
    if (rc == DPI_SUCCESS && (key_len < 0 || static_cast<u32>(key_len) > DPI_FENC_KEY_MAX)) abort();
    if (rc != DPI_SUCCESS && rc != DPI_ERR_FAILED_TO_GET_FECK) abort();
  }
  return 0;
}
