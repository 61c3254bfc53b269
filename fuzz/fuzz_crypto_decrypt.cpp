// Decryption of arbitrary cipher text for every built-in id, on the EVP
// path and on the own loops, and the name checks of configuration values.
// Decryption must refuse or return at most the input's length without
// writing past the capacity; whatever text is encrypted must decrypt back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/crypto.h"

namespace {

const cyt_cipher* g_rows = nullptr;
u32 g_n_rows = 0;

bool started() {
  static const bool ok = [] {
    if (cyt_sys_init(nullptr) != 0) return false;
    g_rows = cyt_get_syscips(&g_n_rows);
    return true;
  }();
  return ok;
}

void names(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  u32 id = 0, ext = 0, sz = 0;
  cyt_check_encrypt_name_low(text.data(), 256, &id, &ext, data[0] & 1);
  cyt_check_external_encrypt_name(text.data(), 256, &id);
  cyt_check_hash_name(text.data(), 64, &id, &sz);
  cyt_get_aes_cipher(text.data());
  cyt_is_hash_inner(text.data());
  if (const cyt_cipher* c = cyt_find_cipher_by_name(text.data())) {
    if (cyt_find_cipher_by_id(c->id) != c) abort();
  }
}

void decrypt(const cyt_cipher& row, const uint8_t* data, size_t size) {
  u8 key[32] = {};
  const size_t k = size < row.key_size ? size : row.key_size;
  std::memcpy(key, data, k);
  const u8* text = data + k;
  const u32 len = static_cast<u32>(size - k);
  // Exactly the input's length of room, with a guard behind it.
  std::vector<u8> out(len + 8, 0xA7);
  const i32 n = cyt_do_decrypt(nullptr, row.id, key, row.key_size, text, len, out.data(), len);
  if (n > static_cast<i32>(len)) abort();
  for (u32 i = len; i < len + 8; ++i)
    if (out[i] != 0xA7) abort();
  cyt_do_decrypt_with_iv(nullptr, row.id, key, row.key_size, text, len, out.data(), len, data, static_cast<u32>(size));
  // The same bytes as plain text round-trip.
  const i32 need = cyt_get_cipher_text_size(row.id, len);
  if (need < 0) return;
  std::vector<u8> ct(static_cast<size_t>(need) + 1), back(static_cast<size_t>(need) + 1);
  const i32 c = cyt_do_encrypt(nullptr, row.id, key, row.key_size, text, len, ct.data(), static_cast<u32>(need));
  if (c < 0) return;  // a partial block without padding, or no own loop
  if (c != need) abort();
  const i32 p = cyt_do_decrypt(nullptr, row.id, key, row.key_size, ct.data(), static_cast<u32>(c), back.data(),
                               static_cast<u32>(need));
  if (p != static_cast<i32>(len) || (len != 0 && std::memcmp(back.data(), text, len) != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !started()) return 0;
  const u8 sel = data[0];
  if (sel == 0xFF) {
    names(data + 1, size - 1);
    return 0;
  }
  cyt_set_enc_type((sel & 0x80) != 0 ? 0 : 1);
  const cyt_cipher& row = g_rows[(sel & 0x7F) % g_n_rows];
  if (row.kind != CYT_KIND_HASH) decrypt(row, data + 1, size - 1);
  cyt_set_enc_type(1);
  return 0;
}
