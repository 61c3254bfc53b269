// Cipher names in configuration values: the name checks, the mapping of
// libcrypto-style AES names to ids, and the name lists a host shows.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "crypto/cyt_internal.h"
#include "util/utl_str.h"

namespace {

// Turns cipher and digest names from configuration text into descriptors and ids, and fills name
// arrays for a host. The checks trim the text, look it up by name and test the descriptor, and
// they write their outputs only when they answer 1. The list functions walk the built-in rows
// first and then the plug-in ciphers, adding each name through copy_name to buffers the caller
// provides. cyt_get_aes_cipher stands apart and works out an id from the text without a lookup.
constexpr size_t TEXT_MAX = 256;  // configuration texts this long are refused

// The trimmed name of a configuration value into out (TEXT_MAX bytes), or
// false when the text is too long, empty or longer than a name may be.
bool trimmed_name(const char* text, char* out) {
  if (text == nullptr) return false;
  // The bounded length stops the scan after 256 bytes even without a terminator. The longest
  // accepted text, 255 characters, still fits out with its terminator.
  const size_t n = strnlen(text, TEXT_MAX);
  if (n >= TEXT_MAX) return false;
  u32 len = 0;
  utl_trunc_str_ex(text, out, static_cast<u32>(n), &len);
  return len != 0 && len <= CYT_NAME_MAX;
}

// The trimmed copy lives only for the lookup; the descriptor returned does not point into it.
const cyt_cipher* named(const char* text) {
  char name[TEXT_MAX];
  return trimmed_name(text, name) ? cyt_find_cipher_by_name(name) : nullptr;
}

// c may be null: the first test is then false and key_size is not read. max_key is inclusive.
bool is_encrypt_within(const cyt_cipher* c, u32 max_key) {
  return cyt_cipher_is_encrypt(c) != 0 && c->key_size <= max_key;
}

// names[*count] must point to a buffer of CYT_NAME_BUF_SIZE bytes; longer names are cut and a null
// name becomes an empty string. *count is both the next index and the running total.
void copy_name(char** names, u16* count, const char* name) {
  std::snprintf(names[*count], CYT_NAME_BUF_SIZE, "%s", name != nullptr ? name : "");
  *count = static_cast<u16>(*count + 1);
}

}  // namespace

i32 cyt_check_encrypt_name_low(const char* text, u32 max_key, u32* cipher_id, u32* ext_len, i32 allow_nopad) {
  const cyt_cipher* c = named(text);
  if (!is_encrypt_within(c, max_key)) return 0;
  // Unpadded modes need input in whole blocks, so they are refused unless the caller asks for
  // them.
  if (allow_nopad == 0 && cyt_cipher_is_nopad(c) != 0) return 0;
  if (cipher_id != nullptr) *cipher_id = c->id;
  if (ext_len != nullptr) *ext_len = c->ext_len;
  return 1;
}

i32 cyt_check_encrypt_name(const char* text, u32 max_key, u32* cipher_id) {
  return cyt_check_encrypt_name_low(text, max_key, cipher_id, nullptr, 0);
}

// Stricter than cyt_check_encrypt_name: it also refuses ciphers that cyt_check_update_key reports
// and those in the TRANS and ZBMM modes.
i32 cyt_check_external_encrypt_name(const char* text, u32 max_key, u32* cipher_id) {
  const cyt_cipher* c = named(text);
  if (!is_encrypt_within(c, max_key) || cyt_cipher_is_nopad(c) != 0 || cyt_check_update_key(c) != 0 ||
      cyt_cipher_is_trans(c) != 0 || cyt_cipher_is_zbmm(c) != 0)
    return 0;
  if (cipher_id != nullptr) *cipher_id = c->id;
  return 1;
}

// For digests key_size holds the digest length, 32 for SHA256, so max_size limits the output and
// not a key. HMAC descriptors pass too, but password hashes do not.
i32 cyt_check_hash_name(const char* text, u32 max_size, u32* hash_id, u32* hash_size) {
  const cyt_cipher* c = named(text);
  if (c == nullptr || (cyt_cipher_is_hash(c) == 0 && cyt_cipher_is_hmac(c) == 0) || c->key_size > max_size) return 0;
  if (hash_id != nullptr) *hash_id = c->id;
  if (hash_size != nullptr) *hash_size = c->key_size;
  return 1;
}

// Compares the text as given; unlike the checks above it does not trim, so " INNER" gives 0.
i32 cyt_is_hash_inner(const char* text) { return text != nullptr && strcasecmp(text, "INNER") == 0 ? 1 : 0; }

i32 cyt_get_aes_cipher(const char* text) {
  if (text == nullptr) return -1;
  // Only the first eight characters matter here. At least that many are needed before text[7] may
  // be read; a text of exactly eight has an empty mode and ends in -1.
  const size_t n = strnlen(text, 16);
  if (n < 8 || strncasecmp(text, "aes-", 4) != 0 || text[7] != '-') return -1;
  i32 id;
  if (std::strncmp(text + 4, "128", 3) == 0) id = CYT_ALG_AES128;
  else if (std::strncmp(text + 4, "192", 3) == 0) id = CYT_ALG_AES192;
  else if (std::strncmp(text + 4, "256", 3) == 0) id = CYT_ALG_AES256;
  else return -1;
  // "cfb" and "cfb128" name the same mode. The whole remainder is compared, so "cfb1" cannot match
  // the start of "cfb128" and the order of rows has no effect.
  static const struct {
    const char* name;
    u32 mode;
  } modes[] = {{"ecb", CYT_MODE_ECB}, {"cbc", CYT_MODE_CBC},   {"cfb128", CYT_MODE_CFB}, {"cfb1", CYT_MODE_CFB1},
               {"cfb8", CYT_MODE_CFB8}, {"cfb", CYT_MODE_CFB}, {"ofb", CYT_MODE_OFB}};
  // Skips the eight characters of a prefix such as "aes-256-".
  const char* mode = text + 8;
  for (const auto& m : modes)
    if (strcasecmp(mode, m.name) == 0) return id + static_cast<i32>(m.mode);
  return -1;
}

// ---- lists -------------------------------------------------------------------------------

u32 cyt_get_list_flag(u32 request) { return request & 0xFFFFu; }
// A request carries the source in its low half and the padding filter in its high half: 0x00010002
// asks for source 2, built-in and plug-in, with filter 1, unpadded only.
u32 cyt_get_pad_flag(u32 request) { return request >> 16; }

// Counts the built-in rows without filtering, digests included, and ignores the padding half, so
// it can be larger than the number of names written for the same request.
u32 dll_cyt_lst_len(u32 request) {
  const u32 ext = qz_external_ciphers.loaded != 0 ? qz_external_ciphers.accepted.count : 0;
  switch (cyt_get_list_flag(request)) {
    case 0: return CYT_SYSCIPS_COUNT;
    case 1: return ext;
    case 2: return CYT_SYSCIPS_COUNT + ext;
    default: return 0;
  }
}

void dll_cyt_get_cipher_name(u16* count, char** names, u32 request) {
  const u32 source = cyt_get_list_flag(request), pad = cyt_get_pad_flag(request);
  u16 n = 0;
  // n runs on across both sources, so plug-in names follow the built-in ones without a gap.
  auto take = [&](const cyt_cipher* c) {
    if (cyt_cipher_is_encrypt(c) != 0 && cyt_is_valid_on_pad(c, pad) != 0) copy_name(names, &n, c->name);
  };
  if (source == 0 || source == 2)
    for (const cyt_cipher& row : qz_syscips) take(&row);
  if ((source == 1 || source == 2) && qz_external_ciphers.loaded != 0)
    for (const cyt_cipher_node* e = cyt_ext_ciphers(); e != nullptr; e = e->next) take(e->cipher);
  if (count != nullptr) *count = n;
}

// Compares the whole request, not just its low half, so the values 0, 1 and 2 are the ones that
// select anything. HMAC and password hash descriptors are left out.
void dll_cyt_get_hash_name(u16* count, char** names, u32 request) {
  u16 n = 0;
  if (request == 0 || request == 2)
    for (const cyt_cipher& row : qz_syscips)
      if (cyt_cipher_is_hash(&row) != 0) copy_name(names, &n, row.name);
  if ((request == 1 || request == 2) && qz_external_ciphers.loaded != 0)
    for (const cyt_cipher_node* e = cyt_ext_ciphers(); e != nullptr; e = e->next)
      if (cyt_cipher_is_hash(e->cipher) != 0) copy_name(names, &n, e->cipher->name);
  if (count != nullptr) *count = n;
}

u32 dll_cyt_get_crypto_len(void) { return qz_external_ciphers.n_plugins; }

void dll_cyt_get_crypto_name(u16* count, char** names) {
  u16 n = 0;
  for (const cyt_ext_node* e = qz_external_ciphers.first; e != nullptr; e = e->next) {
    const cyt_ext_crypto* p = e->plugin;
    // Plug-ins without a name or without ciphers are passed over, so fewer names than
    // dll_cyt_get_crypto_len reports may be written; *count has the real number.
    if (p->name != nullptr && p->ops.cipher_get_count != nullptr && p->ops.cipher_get_count() >= 1)
      copy_name(names, &n, p->name);
  }
  if (count != nullptr) *count = n;
}
