// Size arithmetic over the cipher table: cipher-text sizes, the stored
// sizes of encrypted column values and LOB parts, and the fitness checks a
// host runs on plug-in descriptors.
#include <cstdio>

#include "crypto/cyt_internal.h"
#include "os/os_print.h"
#include "qz/errcodes.h"

// Works out how many bytes encrypted data takes from a cipher id and the plain length.
// cyt_get_cipher_text_size asks the plug-in for ids in the plug-in range and computes the rest
// here, with SM4 and RC4 handled apart, which is why this function gives 0 for them. The text
// sizes use -1 for an unknown cipher or a size beyond a signed 32-bit value; the column and LOB
// sizes build on them and report that case as 0. The fitness checks at the end return 0 for a
// usable descriptor, or print the reason and return an error code.
u32 cyt_get_block_size(u32 alg) {
  switch (alg) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY: return 8;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256: return 16;
    default: return 0;
  }
}

namespace {

// The plug-in's own answer for one of its descriptors, or -1.
i32 plugin_text_size(const cyt_cipher* c, u32 plain_len) {
  if (c == nullptr || c->plugin == nullptr || c->plugin->ops.cipher_get_cipher_text_size == nullptr) return -1;
  return c->plugin->ops.cipher_get_cipher_text_size(c->id, nullptr, plain_len);
}

// An id that is not registered yields a null descriptor, which plugin_text_size answers with -1.
i32 ext_text_size(u32 id, u32 plain_len) { return plugin_text_size(cyt_ext_find_by_id(id), plain_len); }

// Padded: the next whole block (a full block of padding on a multiple).
i32 padded(u32 plain_len, u32 block) {
  // With 16-byte blocks 15 bytes become 16, 16 become 32 and 0 become 16. The 64-bit arithmetic
  // keeps lengths near the 32-bit limit from wrapping to a small size.
  const u64 n = (static_cast<u64>(plain_len) / block + 1) * block;
  return n > 0x7FFFFFFFu ? -1 : static_cast<i32>(n);
}

// For modes that add nothing. The unpadded block modes use it as well, and whether the length is a
// whole number of blocks is not checked here.
i32 kept(u32 plain_len) { return plain_len > 0x7FFFFFFFu ? -1 : static_cast<i32>(plain_len); }

i32 sm4_text_size(u32 id, u32 plain_len) {
  // Matches complete ids and not just the mode, so an SM4 id outside these six gives -1.
  switch (id) {
    case CYT_SM4_ECB:
    case CYT_SM4_CBC: return padded(plain_len, 16);
    case CYT_SM4_CFB:
    case CYT_SM4_OFB:
    case CYT_SM4_CBC_NOPAD:
    case CYT_SM4_ECB_NOPAD: return kept(plain_len);
    default: return -1;
  }
}

i32 block_text_size(u32 id, u32 plain_len, u32 block) {
  switch (cyt_mode(id)) {
    case CYT_MODE_ECB:
    case CYT_MODE_CBC: return padded(plain_len, block);
    case CYT_MODE_CFB:
    case CYT_MODE_CFB1:
    case CYT_MODE_CFB8:
    case CYT_MODE_OFB:
    case CYT_MODE_CBC_NOPAD:
    case CYT_MODE_ECB_NOPAD: return kept(plain_len);
    default: return -1;
  }
}

u32 hash_len(u32 hash_id) {
  const u32 n = cyt_digest_size(hash_id);
  // Plug-in digests carry their length in key_size. 0xFFFFFFFF lies in the plug-in range but is
  // not looked up, and an unknown digest adds no bytes.
  if (n != 0 || hash_id < CYT_EXT_ID_MIN || hash_id == 0xFFFFFFFFu) return n;
  const cyt_cipher* c = cyt_ext_find_by_id(hash_id);
  return c != nullptr ? c->key_size : 0;
}

}  // namespace

i32 cyt_get_cipher_text_size(u32 cipher_id, u32 plain_len) {
  if (cipher_id >= CYT_EXT_ID_MIN) return ext_text_size(cipher_id, plain_len);
  const u32 alg = cyt_alg(cipher_id);
  if (alg == CYT_ALG_SM4) return sm4_text_size(cipher_id, plain_len);
  // RC4 has no modes, so only the exact id is accepted.
  if (alg == CYT_ALG_RC4) return cipher_id == CYT_RC4 ? kept(plain_len) : -1;
  const u32 block = cyt_get_block_size(alg);
  return block != 0 ? block_text_size(cipher_id, plain_len, block) : -1;
}

// Adds up cipher text, digest and, for flag 'M', four more bytes. 20 bytes under AES128_CBC with a
// 32-byte digest give 32 + 32 = 64, or 68 with 'M'.
u32 cyt_get_cipher_hash_col_size(u32 cipher_id, u32 hash_id, u32 plain_len, u8 flag) {
  const i32 t = cyt_get_cipher_text_size(cipher_id, plain_len);
  if (t < 0) return 0;
  u32 n = static_cast<u32>(t) + hash_len(hash_id);
  if (flag == 'M') n += 4;
  return n;
}

u32 cyt_get_lob_size(u32 cipher_id, u32 hash_id, u32 len, const u8* header, u8 flag) {
  constexpr u32 LOB_HEADER = 13;
  // Only with a first header byte of 1 does the cipher count. The 13 header bytes are then left
  // out of the calculation and added back: a length of 113 under AES128_CBC without a digest gives
  // 100, padded to 112, plus 13, so 125.
  if (header != nullptr && header[0] == 1) {
    if (len < LOB_HEADER) return 0;
    const u32 body = cyt_get_cipher_hash_col_size(cipher_id, hash_id, len - LOB_HEADER, flag);
    // Passes the failure on as 0; adding the header would turn it into a plausible size of 13.
    return body == 0 ? 0 : body + LOB_HEADER;
  }
  return flag == 'M' ? len + 4 : len;
}

// ---- plug-in fitness --------------------------------------------------------------------

i32 cyt_check_external_hash_algrorithm(void*, const cyt_cipher* cipher) {
  constexpr u32 MAX_HASH = 64;
  // For a digest key_size is the output length. A null descriptor is accepted.
  if (cipher == nullptr || cipher->key_size <= MAX_HASH) return 0;
  aq_fprintf_inner(stderr, "%s can not be used, corresponding algorithm max hash size is %d.\n",
                   cipher->name != nullptr ? cipher->name : "", static_cast<int>(MAX_HASH));
  return EC_INVALID_EXTERNAL_HASH_ALGORITHM_HASH;
}

i32 cyt_check_external_encryption_algrorithm(void*, const cyt_cipher* cipher) {
  constexpr u32 MAX_EXT = 16;
  if (cipher == nullptr) return 0;
  bool fit = true;
  if (cipher->kind == CYT_KIND_BLOCK) {
    // Asks for the size of exactly one block, where padding adds the most: a 16-byte block may
    // grow to 32 at the most.
    const i32 one = plugin_text_size(cipher, cipher->block_size);
    fit = cipher->block_size <= MAX_EXT && one <= static_cast<i32>(cipher->block_size + MAX_EXT);
  } else if (cipher->kind == CYT_KIND_STREAM) {
    // The same limit for stream ciphers, tried with 16 bytes: up to 16 more are accepted. Other
    // kinds are not tested and count as fit.
    fit = plugin_text_size(cipher, 16) <= 32;
  }
  if (fit) return 0;
  aq_fprintf_inner(stderr, "%s can not be used, corresponding algorithm max extended length is %d.\n",
                   cipher->name != nullptr ? cipher->name : "", static_cast<int>(MAX_EXT));
  return EC_INVALID_EXTERNAL_ENCRYPTION_ALGORITHM;
}
