// Digests: the three steps and the one-shot digest of the built-in ids on
// the EVP path (a library context per digest) or on libcrypto's low-level
// functions (a context in caller memory), plug-in digests and keyed
// digests, digest checks, and the choice of the password digest.
#include <cstdio>
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "elog/elog.h"
#include "os/os_print.h"

namespace {

// Computes digests along one of three routes picked by the id: libcrypto's EVP calls, its
// low-level calls, or a plug-in's entry points. The built-in steps run init, update, final,
// cleanup with the same id, since the id decides in each step how the context is treated. On the
// EVP route init allocates the context and cleanup frees it; on the low-level route it is the
// caller's memory. The one-shot functions wrap these steps, keyed digests go to plug-ins, and the
// check functions recompute a digest and compare.
constexpr u32 CHECK_BUF = 1024;  // largest digest a check recomputes

// Slot of the low-level init of a digest id (update and final follow it),
// or -1 (SM3 and unknown ids have none).
int low_init_slot(u32 id) {
  switch (id) {
    case CYT_MD5: return CYT_LIB_MD5_INIT;
    case CYT_SHA1: return CYT_LIB_SHA1_INIT;
    case CYT_SHA224: return CYT_LIB_SHA224_INIT;
    case CYT_SHA256: return CYT_LIB_SHA256_INIT;
    case CYT_SHA384: return CYT_LIB_SHA384_INIT;
    case CYT_SHA512: return CYT_LIB_SHA512_INIT;
    default: return -1;
  }
}

// The libcrypto digest object of a digest id: the row's fetched object, or
// the library's constructor; null for other ids.
const void* evp_md(u32 id) {
  int getter;
  switch (id) {
    case CYT_MD5: getter = CYT_LIB_EVP_MD5; break;
    case CYT_SHA1: getter = CYT_LIB_EVP_SHA1; break;
    case CYT_SHA224: getter = CYT_LIB_EVP_SHA224; break;
    case CYT_SHA256: getter = CYT_LIB_EVP_SHA256; break;
    case CYT_SHA384: getter = CYT_LIB_EVP_SHA384; break;
    case CYT_SHA512: getter = CYT_LIB_EVP_SHA512; break;
    case CYT_SM3: getter = CYT_LIB_EVP_SM3; break;
    default: return nullptr;
  }
  const cyt_cipher* row = cyt_builtin_row(id);
  // A fetched object in the table row wins over the constructor, which then need not be present in
  // the library.
  if (row != nullptr && row->lib_cipher != nullptr) return row->lib_cipher;
  if (!cyt_lib_has(getter)) return nullptr;
  // The gate is constructed before the library call and lives until the function returns, so it
  // covers the whole call.
  const os_lib_call gate;
  return reinterpret_cast<ossl::getter_fn>(cyt_lib[getter].fn)();
}

bool usable(u32 id) { return cyt_lib_loaded() && cyt_cipher_is_supported(id) != 0; }

// Gives null for a built-in id, because only accepted plug-in ciphers are searched.
const cyt_ext_crypto_ops* plugin_of(u32 id) {
  const cyt_cipher* c = cyt_ext_find_by_id(id);
  return c != nullptr && c->plugin != nullptr ? &c->plugin->ops : nullptr;
}

i32 plugin_digest(u32 id, const void* data, u32 len, u8* out, u32 cap) {
  const cyt_ext_crypto_ops* ops = plugin_of(id);
  if (ops == nullptr || ops->cipher_hash_init == nullptr) return -1;
  void* h = nullptr;
  if (ops->cipher_hash_init(id, &h) == 0) return -1;
  // Update, final and cleanup are called without null tests because has_minimum_set required them
  // when the library was loaded.
  ops->cipher_hash_update(id, h, static_cast<const u8*>(data), len);
  const i32 r = ops->cipher_hash_final(id, h, out, cap);
  // Cleanup comes after final, which still needs the handle; the result is already saved in r.
  ops->cipher_cleanup(id, h);
  return r;
}

}  // namespace

// Returns 1 with a new context that the caller must release through cyt_cleanup, or 0 with nothing
// to release.
i32 cyt_hash_init_evp(u32 hash_id, void** md_ctx) {
  if (md_ctx == nullptr || !cyt_lib_has(CYT_LIB_EVP_MD_CTX_NEW)) return 0;
  *md_ctx = nullptr;
  const void* md = evp_md(hash_id);
  if (md == nullptr) return 0;
  void* ctx = ossl::EVP_MD_CTX_new();
  if (ctx == nullptr) return 0;
  // EVP_DigestInit_ex reports success as 1. On failure the context has not been handed out yet, so
  // it is freed here.
  if (ossl::EVP_DigestInit_ex(ctx, md, nullptr) < 1) {
    ossl::EVP_MD_CTX_free(ctx);
    return 0;
  }
  *md_ctx = ctx;
  return 1;
}

// The pointer behind ctx_ref has two roles. On the EVP route its old value is ignored and replaced
// by a new context; on the low-level route it must already point to memory large enough for the
// digest state.
i32 cyt_hash_init(u32 hash_id, void** ctx_ref) {
  if (ctx_ref == nullptr || !usable(hash_id)) return 0;
  if (cyt_use_evp(hash_id)) return cyt_hash_init_evp(hash_id, ctx_ref);
  const int slot = low_init_slot(hash_id);
  if (*ctx_ref == nullptr || slot < 0 || !cyt_lib_has(slot)) return 0;
  const os_lib_call gate;
  reinterpret_cast<ossl::md_init_fn>(cyt_lib[slot].fn)(*ctx_ref);
  return 1;
}

i32 cyt_hash_update(u32 hash_id, void* ctx, const void* data, u32 len) {
  // Null data is allowed with length 0, which adds nothing to the digest.
  if (ctx == nullptr || !usable(hash_id) || (data == nullptr && len != 0)) return 0;
  if (cyt_use_evp(hash_id)) return cyt_hash_update_evp(ctx, data, len) == 1 ? 1 : 0;
  const int slot = low_init_slot(hash_id);
  // The table keeps init, update and final of a digest in consecutive slots, so update is slot + 1
  // here and final is slot + 2 in cyt_hash_final. Reordering the table would call the wrong
  // function.
  if (slot < 0 || !cyt_lib_has(slot + 1)) return 0;
  const os_lib_call gate;
  reinterpret_cast<ossl::md_update_fn>(cyt_lib[slot + 1].fn)(ctx, data, len);
  return 1;
}

i32 cyt_hash_final(u32 hash_id, void* ctx, u8* out, u32 out_cap) {
  if (ctx == nullptr || !usable(hash_id)) return 0;
  if (cyt_use_evp(hash_id)) return cyt_hash_final_evp(hash_id, ctx, out, out_cap);
  const int slot = low_init_slot(hash_id);
  const u32 size = cyt_digest_size(hash_id);
  // The low-level final takes no capacity and writes the full digest, so the room is checked
  // first: SHA256 with out_cap 20 returns 0 and writes nothing, with 32 or more it returns 32.
  if (slot < 0 || out == nullptr || out_cap < size || !cyt_lib_has(slot + 2)) return 0;
  const os_lib_call gate;
  reinterpret_cast<ossl::md_final_fn>(cyt_lib[slot + 2].fn)(out, ctx);
  return static_cast<i32>(size);
}

void cyt_cleanup(u32 cipher_id, void* ctx) {
  // Only EVP contexts of built-in digests are freed. A low-level context is caller memory, often
  // on the stack, and must not reach EVP_MD_CTX_free; ids without a built-in digest size are
  // ignored.
  if (ctx == nullptr || cyt_digest_size(cipher_id) == 0 || !cyt_use_evp(cipher_id) || !cyt_lib_loaded()) return;
  ossl::EVP_MD_CTX_free(ctx);
}

i32 cyt_hash_gen_digest(u32 hash_id, const void* data, u32 len, u8* out, u32 out_cap) {
  if (hash_id >= CYT_EXT_ID_MIN) return plugin_digest(hash_id, data, len, out, out_cap);
  // This stack buffer is the context on the low-level route. On the EVP route init redirects ctx
  // to an allocated one and the buffer stays unused, so the steps below use ctx, never mem.
  alignas(16) u8 mem[CYT_HASH_CTX_SIZE];
  void* ctx = mem;
  if (cyt_hash_init(hash_id, &ctx) == 0) return -1;
  cyt_hash_update(hash_id, ctx, data, len);
  const i32 r = cyt_hash_final(hash_id, ctx, out, out_cap);
  cyt_cleanup(hash_id, ctx);
  return r;
}

i32 cyt_hash_mac_gen_digest(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                            u32 out_cap) {
  const cyt_ext_crypto_ops* ops = plugin_of(hash_id);
  if (ops == nullptr || ops->cipher_hash_mac_init == nullptr || ops->cipher_hash_mac_update == nullptr ||
      ops->cipher_hash_mac_final == nullptr)
    return -1;
  void* h = nullptr;
  if (ops->cipher_hash_mac_init(hash_id, key, key_len, &h) == 0) return -1;
  i32 r = -1;
  if (ops->cipher_hash_mac_update(hash_id, static_cast<const u8*>(data), len, h) != 0) {
    r = ops->cipher_hash_mac_final(hash_id, h, out, out_cap);
    if (r < 0) r = -1;
  }
  // Cleanup also runs when the update failed, since a successful init has already given out a
  // handle.
  if (ops->cipher_cleanup != nullptr) ops->cipher_cleanup(hash_id, h);
  return r;
}

i32 cyt_hash_gen_digest_ex(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                           u32 out_cap) {
  const cyt_cipher* c = cyt_find_cipher_by_id(hash_id);
  if (c == nullptr) return -1;
  // The kind in the cipher row picks the route, and the key is used for the keyed kind only. Ids
  // of encryption ciphers and unknown ids give -1.
  if (c->kind == CYT_KIND_HMAC) return cyt_hash_mac_gen_digest(hash_id, key, key_len, data, len, out, out_cap);
  if (c->kind == CYT_KIND_HASH) return cyt_hash_gen_digest(hash_id, data, len, out, out_cap);
  return -1;
}

i32 cyt_hash_check_digest(u32 hash_id, const void* data, u32 len, const u8* expected, u32 expected_len) {
  if (expected == nullptr || expected_len > CHECK_BUF) return 0;
  u8 buf[CHECK_BUF];
  // The capacity passed is the expected length, not the buffer size. A SHA256 check against 20
  // expected bytes on the low-level route therefore gets 0 from final, which differs from 20, and
  // the check fails.
  const i32 r = cyt_hash_gen_digest(hash_id, data, len, buf, expected_len);
  return r >= 0 && static_cast<u32>(r) == expected_len && std::memcmp(buf, expected, expected_len) == 0 ? 1 : 0;
}

i32 cyt_hash_check_digest_ex(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len,
                             const u8* expected, u32 expected_len) {
  if (expected == nullptr || expected_len > CHECK_BUF) return 0;
  u8 buf[CHECK_BUF];
  const i32 r = cyt_hash_gen_digest_ex(hash_id, key, key_len, data, len, buf, expected_len);
  // The lengths are compared first so that memcmp looks only at bytes the digest call has reported
  // as written.
  return r >= 0 && static_cast<u32>(r) == expected_len && std::memcmp(buf, expected, expected_len) == 0 ? 1 : 0;
}

i32 cyt_hash_gen_digest_ex_for_eval(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                                    u32 out_cap) {
  const cyt_cipher* c = cyt_find_cipher_by_id(hash_id);
  if (c == nullptr) return -1;
  if (c->kind == CYT_KIND_HASH) return cyt_hash_gen_digest(hash_id, data, len, out, out_cap);
  if (c->kind != CYT_KIND_HMAC) return -1;
  const i32 r = cyt_hash_mac_gen_digest(hash_id, key, key_len, data, len, out, out_cap);
  // A failed digest is returned before printing, because out then holds nothing worth showing and
  // r would be a negative length.
  if (r < 0 || aq_print_is_enable() == 0) return r;
  // Holding the stdout lock across both dumps keeps stdio output of other threads from landing
  // between them. The lock is recursive, so this thread can still print.
  flockfile(stdout);
  cyt_print_hex("HMAC plain text", len, static_cast<const u8*>(data));
  cyt_print_hex("HMAC ", static_cast<u32>(r), out);
  funlockfile(stdout);
  return r;
}

i32 cyt_hash_gen_digest_ex2(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                            u32 out_cap, i32 print) {
  if (print != 0) return cyt_hash_gen_digest_ex_for_eval(hash_id, key, key_len, data, len, out, out_cap);
  return cyt_hash_gen_digest_ex(hash_id, key, key_len, data, len, out, out_cap);
}

u32 cyt_get_user_passwd_def_hash_id(const char* name, u32 fallback_id) {
  if (name != nullptr && name[0] != '\0') {
    const cyt_cipher* c = cyt_find_cipher_by_name(name);
    // The row must be a plain digest marked for password use with a size within CYT_KEY_MAX. A
    // name that fails is only warned about, and the choice moves on to fallback_id, then to SHA512
    // when that is 0.
    if (c != nullptr && c->kind == CYT_KIND_HASH && c->work_mode == CYT_MODE_PWD_HASH && c->key_size <= CYT_KEY_MAX)
      return c->id;
    elog_report_ex(EL_WARNING, "Invalid AUTH_ENCRYPT_NAME, ignore it.\n");
  }
  if (fallback_id != 0) return fallback_id;
  elog_report_ex(EL_INFO, "Using SHA512 as password hash!");
  return CYT_SHA512;
}

void cyt_print_hex(const char* title, u32 len, const u8* data) {
  aq_printf_inner("%s: length: %d, data: ", title, static_cast<int>(len));
  // Each byte becomes two upper-case digits with a leading zero, so 0x0A 0xFF prints as 0AFF.
  for (u32 i = 0; i < len; ++i) aq_printf_inner("%02X", data[i]);
  aq_printf_inner("\n");
}
