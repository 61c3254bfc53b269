// User certificates and SM2 keys from arbitrary bytes: the first byte picks
// the reader (certificate information, or the SM2 signature check over a
// key, data and signature split by two length bytes).  Nothing may crash or
// leak, and a certificate's key is always delivered within its length.
#include <cstdlib>
#include <cstring>

#include "qz/crypto.h"
#include "qz/mem.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool started() {
  static const bool ok = cyt_sys_init(nullptr) == 0;
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16) || !started()) return 0;
  const u8 mode = data[0];
  const u8* p = data + 1;
  const u32 n = static_cast<u32>(size - 1);
  if ((mode & 1) == 0) {
    u8 buf[64];
    u8* key = buf;
    u32 len = (mode & 2) != 0 ? sizeof buf : 16;
    char cn[129];
    const i32 r = cyt_cert_get_info(nullptr, p, n, cn, &key, &len);
    check(r <= 0);
    if (r == 0) check(std::memchr(cn, 0, sizeof cn) != nullptr && len > 0);
    if (key != buf) mem_free(nullptr, key);
    return 0;
  }
  if (n < 2) return 0;
  const u32 avail = n - 2;
  const u32 key_len = p[0] * 4u < avail ? p[0] * 4u : avail;
  const u32 rest = avail - key_len;
  const u32 data_len = p[1] < rest ? p[1] : rest;
  const u8* key = p + 2;
  const u8* msg = key + key_len;
  const u8* sig = msg + data_len;
  const i32 r = cyt_sm2_verify(key, key_len, msg, data_len, sig, rest - data_len);
  check(r == 0 || r == 1);
  return 0;
}
