// Random numbers: every random byte of the layer comes from cyt_rand_bytes,
// which asks a named random-generator plug-in or libcrypto's RAND_bytes.
// Around it: the generator's start and stop, seeding, random texts and the
// random printable keys of plug-in ciphers.  A failed draw never leaves a
// partial or predictable key behind: the buffer is cleared and the failure
// reported.
#include <cstring>
#include <ctime>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "qz/errcodes.h"

namespace {

// Fills len letters and digits; false (buffer cleared) when a draw fails.
bool rand_text(const char* plugin_name, char* buf, i32 len) {
  for (i32 i = 0; i < len; ++i) {
    u8 pair[2];
    if (cyt_rand_bytes(plugin_name, pair, 2) != 1) {
      cyt_wipe(buf, static_cast<size_t>(len));
      cyt_wipe(pair, sizeof pair);
      return false;
    }
    const u8 cls = pair[0] % 3, c = pair[1];
    buf[i] = static_cast<char>(cls == 1 ? 'A' + c % 26 : cls == 2 ? 'a' + c % 26 : '0' + c % 10);
  }
  return true;
}

}  // namespace

void cyt_rand_init(void) {
  cyt_multi_thread_setup();
  u8 buf[128] = {};
  const i32 n = static_cast<i32>(std::time(nullptr) & 127);
  cyt_rand_bytes(nullptr, buf, n);
  cyt_wipe(buf, sizeof buf);
}

void cyt_rand_destroy(void) {
  cyt_multi_thread_cleanup();
  if (cyt_lib_has(CYT_LIB_RAND_CLEANUP)) ossl::RAND_cleanup();
}

i32 cyt_rand_bytes(const char* plugin_name, u8* buf, i32 len) {
  if (len <= 0 || buf == nullptr) return 0;
  if (plugin_name != nullptr && plugin_name[0] != '\0') {
    const cyt_ext_crypto* p = cyt_find_crypto(plugin_name, CYT_EXT_TYPE_CIPHER);
    if (p != nullptr && p->ops.cipher_gen_random != nullptr) return p->ops.cipher_gen_random(buf, len);
  }
  if (!cyt_lib_has(CYT_LIB_RAND_BYTES)) return -1;
  return ossl::RAND_bytes(buf, len);
}

i32 cyt_rand_add(const void* buf, i32 len, double entropy) {
  if (!cyt_lib_has(CYT_LIB_RAND_ADD) || len < 0 || (buf == nullptr && len != 0)) return -1;
  ossl::RAND_add(buf, len, entropy);
  return 1;
}

i32 cyt_rand_seed(const void* buf, i32 len) { return cyt_rand_add(buf, len, static_cast<double>(len)); }

void cyt_gen_rand_str(const char* plugin_name, char* buf, i32 len) {
  if (buf == nullptr) return;
  if (len <= 0) {
    if (buf[0] == '\0') buf[0] = 1;
    return;
  }
  rand_text(plugin_name, buf, len);
}

i32 cyt_generate_rand_key(const char* plugin_name, const cyt_cipher* cipher, u8* buf, u32, u32* len) {
  if (cipher == nullptr || buf == nullptr || len == nullptr || cipher->key_size > 0x7FFFFFFFu)
    return EC_FAILED_TO_GENERATE_KEY;
  *len = 0;
  if (!rand_text(plugin_name, reinterpret_cast<char*>(buf), static_cast<i32>(cipher->key_size)))
    return EC_FAILED_TO_GENERATE_KEY;
  *len = cipher->key_size;
  return 0;
}
