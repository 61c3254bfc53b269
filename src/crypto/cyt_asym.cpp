// Front doors to the services that only cipher plug-ins offer: asymmetric
// key pairs, encryption and signatures, key update, user authentication by
// key object and the random-generation check.  Each resolves the id, checks
// kind and key length against the descriptor and turns every refusal into
// -1 (the user check: -200).  Built-in ids never reach a plug-in entry.
#include "crypto/cyt_internal.h"
#include "qz/errcodes.h"

namespace {

// Call shapes of the plug-in entries kept as cyt_ext_fn in the table.
using key_pair_fn = i32 (*)(u32 id, u8* pub, u32* pub_len, u8* priv, u32* priv_len);
using sign_fn = i32 (*)(u32 id, const u8* key, u32 key_len, const u8* data, u32 data_len, u8* sig, u32* sig_len);
using verify_fn = i32 (*)(u32 id, const u8* key, u32 key_len, const u8* data, u32 data_len, const u8* sig,
                          u32 sig_len);
using update_init_fn = i32 (*)(u32 id, void** handle, const u8* key, u32 key_len, const u8* new_key,
                               u32 new_key_len);
using update_fn = i32 (*)(u32 id, void* handle, u8* data, u32 len, u32 cap);
using auth_verify_fn = i32 (*)(u32 reserved, void* key_obj, const char* user, u32 user_len, const char* password,
                               u32 password_len, const u8* reserved_data, u32 reserved_len);
using auth_destroy_fn = i32 (*)(u32 reserved, void* key_obj);

// A registered plug-in cipher of this id, or null (built-in ids, nothing
// registered, unknown id).
const cyt_cipher* plugin_row(u32 id) {
  if (id < CYT_EXT_ID_MIN || !cyt_ext_ready()) return nullptr;
  const cyt_cipher* c = cyt_ext_find_by_id(id);
  return c != nullptr && c->plugin != nullptr ? c : nullptr;
}

// The common checks of the asymmetric calls: a kind-3 plug-in cipher whose
// public (or private) key length is key_len.
const cyt_cipher* asym_row(u32 id, u32 key_len, bool private_key) {
  const cyt_cipher* c = plugin_row(id);
  if (c == nullptr || c->kind != CYT_KIND_ASYM) return nullptr;
  return key_len == (private_key ? c->priv_key_size : c->key_size) ? c : nullptr;
}

template <typename Fn>
Fn entry(cyt_ext_fn fn) {
  return reinterpret_cast<Fn>(fn);
}

u32 text_len(const char* s) {
  if (s == nullptr) return 0;
  u32 n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Encrypt and decrypt: the IV form of init first (without an IV), the plain
// form when that refuses or is missing; the result must fit dst_cap.
i32 asym_crypt(bool enc, u32 id, const u8* key, u32 key_len, const u8* src, u32 src_len, u8* dst, u32 dst_cap) {
  const cyt_cipher* c = asym_row(id, key_len, !enc);
  if (c == nullptr) return -1;
  const cyt_ext_crypto_ops& o = c->plugin->ops;
  const cyt_ext_init_iv_fn init_iv = enc ? o.cipher_encrypt_init_with_iv : o.cipher_decrypt_init_with_iv;
  const cyt_ext_init_fn init = enc ? o.cipher_encrypt_init : o.cipher_decrypt_init;
  const cyt_ext_crypt_fn run = enc ? o.cipher_encrypt : o.cipher_decrypt;
  void* h = nullptr;
  i32 ok = 0;
  if (init_iv != nullptr) ok = init_iv(id, key, key_len, nullptr, 0, &h);
  if (ok == 0) {
    h = nullptr;  // a refusing init made no handle
    if (init != nullptr) ok = init(id, key, key_len, &h);
  }
  if (ok == 0) return -1;
  i32 r = run != nullptr ? run(id, h, src, src_len, dst, dst_cap) : -1;
  if (o.cipher_cleanup != nullptr) o.cipher_cleanup(id, h);
  // A length beyond the capacity cannot be trusted by the caller.
  if (r < -1 || (r > 0 && static_cast<u32>(r) > dst_cap)) r = -1;
  return r;
}

}  // namespace

i32 cyt_asym_create_key_pair(u32 cipher_id, u8* pub_key, u32* pub_len, u8* priv_key, u32* priv_len) {
  const cyt_cipher* c = plugin_row(cipher_id);
  if (c == nullptr || c->kind != CYT_KIND_ASYM || c->plugin->ops.cipher_asym_create_key_pair == nullptr) return -1;
  const auto fn = entry<key_pair_fn>(c->plugin->ops.cipher_asym_create_key_pair);
  return fn(cipher_id, pub_key, pub_len, priv_key, priv_len) != 0 ? 0 : -1;
}

i32 cyt_asym_encrypt(qzenv*, u32 cipher_id, const u8* pub_key, u32 key_len, const u8* src, u32 src_len, u8* dst,
                     u32 dst_cap) {
  return asym_crypt(true, cipher_id, pub_key, key_len, src, src_len, dst, dst_cap);
}

i32 cyt_asym_decrypt(qzenv*, u32 cipher_id, const u8* priv_key, u32 key_len, const u8* src, u32 src_len, u8* dst,
                     u32 dst_cap) {
  return asym_crypt(false, cipher_id, priv_key, key_len, src, src_len, dst, dst_cap);
}

i32 cyt_asym_sign(qzenv*, u32 cipher_id, const u8* priv_key, u32 key_len, const u8* data, u32 data_len, u8* sig,
                  u32 sig_cap) {
  const cyt_cipher* c = asym_row(cipher_id, key_len, true);
  if (c == nullptr || c->plugin->ops.cipher_asym_sign == nullptr) return -1;
  u32 n = sig_cap;
  if (entry<sign_fn>(c->plugin->ops.cipher_asym_sign)(cipher_id, priv_key, key_len, data, data_len, sig, &n) == 0)
    return -1;
  return n <= sig_cap && n <= 0x7FFFFFFFu ? static_cast<i32>(n) : -1;
}

i32 cyt_asym_verify(qzenv*, u32 cipher_id, const u8* pub_key, u32 key_len, const u8* data, u32 data_len,
                    const u8* sig, u32 sig_len) {
  const cyt_cipher* c = asym_row(cipher_id, key_len, false);
  if (c == nullptr || c->plugin->ops.cipher_asym_verify == nullptr) return -1;
  return entry<verify_fn>(c->plugin->ops.cipher_asym_verify)(cipher_id, pub_key, key_len, data, data_len, sig,
                                                             sig_len);
}

i32 cyt_do_update(qzenv*, u32 cipher_id, const u8* key, u32 key_len, const u8* new_key, u32 new_key_len, u8* data,
                  u32 len, u32 cap) {
  const cyt_cipher* c = plugin_row(cipher_id);
  if (c == nullptr) return -1;
  const cyt_ext_crypto_ops& o = c->plugin->ops;
  if (o.cipher_encrypt_update_init == nullptr || o.cipher_encrypt_update == nullptr) return -1;
  void* h = nullptr;
  if (entry<update_init_fn>(o.cipher_encrypt_update_init)(cipher_id, &h, key, key_len, new_key, new_key_len) < 0)
    return -1;
  const i32 r = entry<update_fn>(o.cipher_encrypt_update)(cipher_id, h, data, len, cap);
  // The handle is released whatever the outcome (the plug-in made it).
  if (o.cipher_cleanup != nullptr) o.cipher_cleanup(cipher_id, h);
  return r == 0 || r == 1 ? r : -1;
}

i32 cyt_enc_obj_user_check(u32 cipher_id, const char* user, const char* password, void* key_obj) {
  const cyt_cipher* c = plugin_row(cipher_id);
  if (c == nullptr || c->plugin->ops.cipher_user_auth_verify == nullptr) return EC_INVALID_USERNAME_OR_PASSWORD;
  const auto fn = entry<auth_verify_fn>(c->plugin->ops.cipher_user_auth_verify);
  return fn(0, key_obj, user, text_len(user), password, text_len(password), nullptr, 0) != 0
             ? 0
             : EC_INVALID_USERNAME_OR_PASSWORD;
}

i32 cyt_enc_obj_user_free(u32 cipher_id, void* key_obj) {
  const cyt_cipher* c = plugin_row(cipher_id);
  if (c != nullptr && c->plugin->ops.cipher_user_auth_destroy_key != nullptr)
    entry<auth_destroy_fn>(c->plugin->ops.cipher_user_auth_destroy_key)(0, key_obj);
  return 0;
}

i32 cyt_check_random_crypto(const char* plugin_name) {
  if (plugin_name == nullptr || plugin_name[0] == '\0') return 0;
  const cyt_ext_crypto* p = cyt_find_crypto(plugin_name, CYT_EXT_TYPE_CIPHER);
  return p != nullptr && p->ops.cipher_gen_random != nullptr ? 1 : 0;
}

i32 cyt_get_g_cyt_inited(void) { return g_cyt_inited; }
