// The built-in cipher and digest table, the lookups by id and name, and the
// classification of descriptors.  A lookup by id is one index load for the
// built-in rows; lookups by name scan the 56 rows in table order; both then
// walk the accepted plug-in ciphers.  They take no lock (the table is
// constant apart from lib_cipher, the registry fixed between start and
// stop) and allocate nothing.
#include <strings.h>

#include "crypto/cyt_internal.h"

// The rows in table order: X(id, name, kind, block size, key size,
// extension length, work mode, library name).
#define CYT_SYSCIPS_ROWS(X) \
  X(65, "SM4_ECB", 1, 16, 16, 16, 1, "SM4-ECB") \
  X(66, "SM4_CBC", 1, 16, 16, 16, 2, "SM4-CBC") \
  X(68, "SM4_CFB", 1, 16, 16, 0, 4, "SM4-CFB") \
  X(72, "SM4_OFB", 1, 16, 16, 0, 8, "SM4-OFB") \
  X(96, "SM4_ECB_NOPAD", 1, 16, 16, 0, 32, "SM4-ECB") \
  X(80, "SM4_CBC_NOPAD", 1, 16, 16, 0, 16, "SM4-CBC") \
  X(129, "DES_ECB", 1, 8, 8, 8, 1, "DES-ECB") \
  X(130, "DES_CBC", 1, 8, 8, 8, 2, "DES-CBC") \
  X(132, "DES_CFB", 1, 8, 8, 0, 4, "DES-CFB") \
  X(136, "DES_OFB", 1, 8, 8, 0, 8, "DES-OFB") \
  X(257, "DESEDE_ECB", 1, 8, 16, 8, 1, "DES-EDE-ECB") \
  X(258, "DESEDE_CBC", 1, 8, 16, 8, 2, "DES-EDE-CBC") \
  X(260, "DESEDE_CFB", 1, 8, 16, 0, 4, "DES-EDE-CFB") \
  X(264, "DESEDE_OFB", 1, 8, 16, 0, 8, "DES-EDE-OFB") \
  X(4865, "DESEDE_3KEY_ECB", 1, 8, 24, 8, 1, "DES-EDE3-ECB") \
  X(4866, "DESEDE_3KEY_CBC", 1, 8, 24, 8, 2, "DES-EDE3-CBC") \
  X(4868, "DESEDE_3KEY_CFB", 1, 8, 24, 0, 4, "DES-EDE3-CFB") \
  X(4872, "DESEDE_3KEY_OFB", 1, 8, 24, 0, 8, "DES-EDE3-OFB") \
  X(513, "AES128_ECB", 1, 16, 16, 16, 1, "AES-128-ECB") \
  X(514, "AES128_CBC", 1, 16, 16, 16, 2, "AES-128-CBC") \
  X(516, "AES128_CFB", 1, 16, 16, 0, 4, "AES-128-CFB") \
  X(517, "AES128_CFB1", 1, 16, 16, 0, 5, "AES-128-CFB1") \
  X(518, "AES128_CFB8", 1, 16, 16, 0, 6, "AES-128-CFB8") \
  X(520, "AES128_OFB", 1, 16, 16, 0, 8, "AES-128-OFB") \
  X(1025, "AES192_ECB", 1, 16, 24, 16, 1, "AES-192-ECB") \
  X(1026, "AES192_CBC", 1, 16, 24, 16, 2, "AES-192-CBC") \
  X(1028, "AES192_CFB", 1, 16, 24, 0, 4, "AES-192-CFB") \
  X(1029, "AES192_CFB1", 1, 16, 24, 0, 5, "AES-192-CFB1") \
  X(1030, "AES192_CFB8", 1, 16, 24, 0, 6, "AES-192-CFB8") \
  X(1032, "AES192_OFB", 1, 16, 24, 0, 8, "AES-192-OFB") \
  X(2049, "AES256_ECB", 1, 16, 32, 16, 1, "AES-256-ECB") \
  X(2050, "AES256_CBC", 1, 16, 32, 16, 2, "AES-256-CBC") \
  X(2052, "AES256_CFB", 1, 16, 32, 0, 4, "AES-256-CFB") \
  X(2053, "AES256_CFB1", 1, 16, 32, 0, 5, "AES-256-CFB1") \
  X(2054, "AES256_CFB8", 1, 16, 32, 0, 6, "AES-256-CFB8") \
  X(2056, "AES256_OFB", 1, 16, 32, 0, 8, "AES-256-OFB") \
  X(4096, "RC4", 2, 0, 16, 0, 0, "RC4") \
  X(4352, "MD5", 4, 0, 16, 0, 0, "MD5") \
  X(4608, "SHA1", 4, 0, 20, 0, 0, "SHA1") \
  X(2176, "SHA224", 4, 0, 28, 0, 0, "SHA224") \
  X(2304, "SHA256", 4, 0, 32, 0, 0, "SHA256") \
  X(2432, "SHA384", 4, 0, 48, 0, 0, "SHA384") \
  X(2560, "SHA512", 4, 0, 64, 0, 0, "SHA512") \
  X(160, "DES_ECB_NOPAD", 1, 8, 8, 0, 32, "DES-ECB") \
  X(144, "DES_CBC_NOPAD", 1, 8, 8, 0, 16, "DES-CBC") \
  X(288, "DESEDE_ECB_NOPAD", 1, 8, 16, 0, 32, "DES-EDE-ECB") \
  X(272, "DESEDE_CBC_NOPAD", 1, 8, 16, 0, 16, "DES-EDE-CBC") \
  X(4896, "DESEDE_3KEY_ECB_NOPAD", 1, 8, 24, 0, 32, "DES-EDE3-ECB") \
  X(4880, "DESEDE_3KEY_CBC_NOPAD", 1, 8, 24, 0, 16, "DES-EDE3-CBC") \
  X(544, "AES128_ECB_NOPAD", 1, 16, 16, 0, 32, "AES-128-ECB") \
  X(528, "AES128_CBC_NOPAD", 1, 16, 16, 0, 16, "AES-128-CBC") \
  X(1056, "AES192_ECB_NOPAD", 1, 16, 24, 0, 32, "AES-192-ECB") \
  X(1040, "AES192_CBC_NOPAD", 1, 16, 24, 0, 16, "AES-192-CBC") \
  X(2080, "AES256_ECB_NOPAD", 1, 16, 32, 0, 32, "AES-256-ECB") \
  X(2064, "AES256_CBC_NOPAD", 1, 16, 32, 0, 16, "AES-256-CBC") \
  X(2688, "SM3", 4, 0, 32, 0, 0, "SM3")

// Builds the table of built-in ciphers and digests and answers lookups and questions about them.
// The row list above is expanded twice, here into descriptors and below into bare ids, so the
// index computed from the ids always agrees with the table. Lookups try the built-in rows before
// the plug-in list and return pointers to shared descriptors, or null. The classification
// functions read only the kind and work mode and accept null, so the result of a failed lookup can
// go straight into them.
#define AS_ROW(id, name, kind, bs, ks, ext, mode, lib) {id, name, kind, bs, ks, 0, ext, mode, lib, nullptr, nullptr},
cyt_cipher qz_syscips[CYT_SYSCIPS_COUNT] = {CYT_SYSCIPS_ROWS(AS_ROW)};
#undef AS_ROW

namespace {

// Row of every built-in id (row number + 1; 0 for none): a lookup by id
// is one load on the hot paths of framing and column encryption.
#define AS_ID(id, ...) id,
constexpr u32 ROW_IDS[] = {CYT_SYSCIPS_ROWS(AS_ID)};
#undef AS_ID
// Too many rows would already fail to compile, but too few would leave zeroed rows at the end,
// whose null names the lookup by name would pass to strcasecmp.
static_assert(sizeof ROW_IDS / sizeof ROW_IDS[0] == CYT_SYSCIPS_COUNT, "56 built-in rows");
// Has to be at least the highest id in the list, now that of DESEDE_3KEY_ECB_NOPAD. A row with a
// larger id would write outside the index, which stops the compile-time evaluation of make_index.
constexpr u32 MAX_BUILTIN_ID = 4896;

struct id_index {
  // One byte per possible id, enough for 255 rows since 0 is taken for "none".
  u8 row[MAX_BUILTIN_ID + 1];
};
constexpr id_index make_index() {
  id_index x{};
  // Stored one higher than the row: SM4_ECB, id 65 in row 0, gives row[65] = 1, and
  // cyt_builtin_row subtracts the one again. Ids must be unique, because a repeated one would
  // overwrite the earlier entry.
  for (u32 i = 0; i < CYT_SYSCIPS_COUNT; ++i) x.row[ROW_IDS[i]] = static_cast<u8>(i + 1);
  return x;
}
constexpr id_index ID_INDEX = make_index();

}  // namespace

// Returns the row even when the current library setting does not support it; cyt_find_cipher_by_id
// adds that test.
const cyt_cipher* cyt_builtin_row(u32 id) {
  if (id > MAX_BUILTIN_ID || ID_INDEX.row[id] == 0) return nullptr;
  return &qz_syscips[ID_INDEX.row[id] - 1];
}

const cyt_cipher* cyt_get_syscips(u32* count) {
  if (count != nullptr) *count = CYT_SYSCIPS_COUNT;
  return qz_syscips;
}

u32 cyt_get_syscips_length(void) { return CYT_SYSCIPS_COUNT; }

// A nonzero cyt_enc_type supports every id. Otherwise SM3 and ids without an algorithm part are
// refused. A result of 1 does not mean that a row for the id exists.
i32 cyt_cipher_is_supported(u32 cipher_id) {
  if (cyt_enc_type != 0) return 1;
  return cyt_alg(cipher_id) != 0 && cipher_id != CYT_SM3 ? 1 : 0;
}

i32 cyt_cipher_is_evp(u32 cipher_id) { return cyt_id_is_evp(cipher_id) ? 1 : 0; }

const cyt_cipher* cyt_find_cipher_by_id(u32 cipher_id) {
  // An unsupported built-in id ends the search with null; no plug-in is asked in its place.
  if (const cyt_cipher* row = cyt_builtin_row(cipher_id)) return cyt_cipher_is_supported(cipher_id) ? row : nullptr;
  if (cipher_id < CYT_EXT_ID_MIN) return nullptr;
  return cyt_ext_find_by_id(cipher_id);
}

const cyt_cipher* cyt_find_cipher_by_name(const char* text) {
  if (text == nullptr) return nullptr;
  // Built-in names come first, in any letter case, so a plug-in cipher of the same name cannot be
  // reached by name, even while the built-in one is unsupported.
  for (const cyt_cipher& row : qz_syscips)
    if (strcasecmp(row.name, text) == 0) return cyt_cipher_is_supported(row.id) ? &row : nullptr;
  if (!cyt_ext_ready()) return nullptr;
  for (const cyt_cipher_node* n = cyt_ext_ciphers(); n != nullptr; n = n->next) {
    const cyt_cipher* c = n->cipher;
    // Plug-in descriptors may lack a name; they can then be found only by id.
    if (c->name == nullptr || strcasecmp(c->name, text) != 0) continue;
    // A cipher with too long a key ends the search, so a later plug-in cipher of the same name is
    // not tried. The limit applies to encryption kinds only, as key_size means the output length
    // for digests.
    if (cyt_cipher_is_encrypt(c) && c->key_size > CYT_KEY_MAX) return nullptr;
    return c;
  }
  return nullptr;
}

// The first match in list order wins. Unlike the lookup by name, this one does not test the key
// size.
const cyt_cipher* cyt_ext_find_by_id(u32 id) {
  if (!cyt_ext_ready()) return nullptr;
  for (const cyt_cipher_node* n = cyt_ext_ciphers(); n != nullptr; n = n->next)
    if (n->cipher->id == id) return n->cipher;
  return nullptr;
}

// ---- classification -------------------------------------------------------------------

namespace {

// Both bounds are inclusive, and a null descriptor belongs to no kind.
bool kind_in(const cyt_cipher* c, u32 lo, u32 hi) { return c != nullptr && c->kind >= lo && c->kind <= hi; }
bool mode_is(const cyt_cipher* c, u32 mode) { return c != nullptr && c->work_mode == mode; }

}  // namespace

// In the built-in table kind 1 marks the block ciphers, 2 marks RC4 and 4 the digests; kinds 3 and
// 5 occur in no built-in row.
i32 cyt_cipher_is_encrypt(const cyt_cipher* cipher) { return kind_in(cipher, 1, 3) ? 1 : 0; }
i32 cyt_cipher_is_sym_block_encrypt(const cyt_cipher* cipher) { return kind_in(cipher, 1, 1) ? 1 : 0; }
// Password hashes share kind 4 with the digests and are told apart by work mode.
// cyt_cipher_is_hash_auth below counts them in.
i32 cyt_cipher_is_hash(const cyt_cipher* cipher) {
  return kind_in(cipher, 4, 4) && cipher->work_mode != CYT_MODE_PWD_HASH ? 1 : 0;
}
i32 cyt_cipher_is_hash_auth(const cyt_cipher* cipher) { return kind_in(cipher, 4, 4) ? 1 : 0; }
i32 cyt_cipher_is_hmac(const cyt_cipher* cipher) { return kind_in(cipher, 5, 5) ? 1 : 0; }

// Means the variants marked as unpadded and the EXTKEY mode, not every cipher that keeps the
// length: AES128_CFB adds no bytes and still gives 0.
i32 cyt_cipher_is_nopad(const cyt_cipher* cipher) {
  return mode_is(cipher, CYT_MODE_CBC_NOPAD) || mode_is(cipher, CYT_MODE_ECB_NOPAD) ||
                 mode_is(cipher, CYT_MODE_EXTKEY)
             ? 1
             : 0;
}

i32 cyt_cipher_is_ECB(const cyt_cipher* cipher) {
  return mode_is(cipher, CYT_MODE_ECB) || mode_is(cipher, CYT_MODE_ECB_NOPAD) ? 1 : 0;
}

// ECB in both forms, RC4 and the digests need none, and any mode not listed here is treated the
// same way. A new mode that uses an initialisation vector must be added to the list.
i32 cyt_cipher_need_iv(const cyt_cipher* cipher) {
  if (cipher == nullptr) return 0;
  switch (cipher->work_mode) {
    case CYT_MODE_CBC:
    case CYT_MODE_CFB:
    case CYT_MODE_CFB1:
    case CYT_MODE_CFB8:
    case CYT_MODE_OFB:
    case CYT_MODE_CBC_NOPAD: return 1;
    default: return 0;
  }
}

i32 cyt_cipher_is_extkey(const cyt_cipher* cipher) { return mode_is(cipher, CYT_MODE_EXTKEY) ? 1 : 0; }
i32 cyt_cipher_is_storekey(const cyt_cipher* cipher) { return mode_is(cipher, CYT_MODE_STOREKEY) ? 1 : 0; }
i32 cyt_cipher_is_trans(const cyt_cipher* cipher) { return mode_is(cipher, CYT_MODE_TRANS) ? 1 : 0; }
i32 cyt_cipher_is_zbmm(const cyt_cipher* cipher) { return mode_is(cipher, CYT_MODE_ZBMM) ? 1 : 0; }

// Filter 1 keeps the unpadded ciphers and 2 the others, among them CFB and OFB. Any other value
// lets everything through, even a null descriptor.
i32 cyt_is_valid_on_pad(const cyt_cipher* cipher, u32 filter) {
  if (filter == 1) return cyt_cipher_is_nopad(cipher);
  if (filter == 2) return cipher != nullptr && cyt_cipher_is_nopad(cipher) == 0 ? 1 : 0;
  return 1;
}

// An id that is unknown or unsupported gives 0, since the lookup then returns null.
i32 cyt_cipherid_is_zbmm(u32 cipher_id) { return cyt_cipher_is_zbmm(cyt_find_cipher_by_id(cipher_id)); }

// The login cipher suites, offered by index during the login handshake.
const u32 qz_login_cipher_suite_arr[2] = {CYT_DES_CFB, CYT_AES256_CFB};

// The limit must follow the array's size. 0 serves as "no suite", as no built-in row has that id.
u32 cyt_get_login_cipher_suite_id(u32 index) { return index < 2 ? qz_login_cipher_suite_arr[index] : 0; }
