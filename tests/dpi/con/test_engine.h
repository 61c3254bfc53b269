// A test UKEY and key-exchange engine behind the engine lookup: its
// signatures, ciphers and keys are simple, known transformations, so a test
// can check what the client sent and produce what the server would.
#pragma once

#include <cstring>
#include <string>

#include "dpi/con/dpi_con.h"

namespace test_engine {

struct state {
  i32 ukey_state = 1;
  bool login_ok = true;
  bool sign_ok = true;
  bool decrypt_ok = true;
  u32 decrypt_extra = 0;  // bytes added to a deciphered body
  u8 cert_kind = 7;
  std::string last_pin;
};

inline state& st() {
  static state s;
  return s;
}

inline i32 login(void** ctx, const char* pin) {
  st().last_pin = pin;
  *ctx = &st();
  return st().login_ok ? 1 : 0;
}
inline i32 get_state(void*, i32* s) {
  *s = st().ukey_state;
  return 1;
}
inline i32 read_cert(void*, u8* out, u32 cap, u32* len) {
  const char cert[] = "CERT-BLOCK";
  if (cap < sizeof cert - 1) return 0;
  std::memcpy(out, cert, sizeof cert - 1);
  *len = sizeof cert - 1;
  return 1;
}
inline i32 get_cert_type(void*, u8* kind) {
  *kind = st().cert_kind;
  return 1;
}
// "SIG(" data ")"
inline i32 sign(void*, const u8* data, u32 len, u8* out, u32 cap, u32* out_len) {
  if (!st().sign_ok || len + 5 > cap) return 0;
  std::memcpy(out, "SIG(", 4);
  std::memcpy(out + 4, data, len);
  out[4 + len] = ')';
  *out_len = len + 5;
  return 1;
}
inline i32 sign2(void*, const u8* a, u32 alen, const u8* b, u32 blen, u8* out, u32 cap, u32* out_len) {
  if (!st().sign_ok || alen + blen + 1 > cap) return 0;
  std::memcpy(out, a, alen);
  out[alen] = '|';
  std::memcpy(out + alen + 1, b, blen);
  *out_len = alen + blen + 1;
  return 1;
}
// Byte-wise XOR with 0x5A.
inline i32 xcrypt(void*, const u8* data, u32 len, u8* out, u32 cap, u32* out_len) {
  if (!st().decrypt_ok) return 0;
  const u32 n = len < cap ? len : cap;
  for (u32 i = 0; i < n; ++i) out[i] = data[i] ^ 0x5A;
  *out_len = len + st().decrypt_extra;  // an engine that claims too much
  return 1;
}
inline i32 gen_key(void** ctx, u8* pub, u32 cap, u32* len) {
  *ctx = &st();
  if (cap < 16) return 0;
  std::memset(pub, 0xE1, 16);
  *len = 16;
  return 1;
}
inline i32 gen_common_key(void*, const u8* peer, u32 len, u8* key, u32 cap, u32* key_len) {
  if (len > cap) return 0;
  std::memcpy(key, peer, len);
  *key_len = len;
  return 1;
}

inline const dpi_engine ENGINE = {login, get_state, read_cert, get_cert_type, sign, sign2, xcrypt, xcrypt, gen_key,
                                  gen_common_key};

inline const dpi_engine* finder(const char* name, i32) {
  return std::strcmp(name, "TESTKEY") == 0 ? &ENGINE : nullptr;
}

// Installs the engine for one test and restores the defaults after it.
struct scope {
  scope() {
    st() = state{};
    dpi_set_engine_finder(finder);
  }
  ~scope() { dpi_set_engine_finder(nullptr); }
};

}  // namespace test_engine
