// The login key exchange: Diffie-Hellman over one fixed 512-bit group with
// generator 5, through libcrypto's DH and big-number functions (the 1.0
// generation's DH record is written directly, later ones through their
// setters).  Stateless: the caller keeps the key pair between the steps.
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"

const u8 qz_DH_DEF_N[64] = {
#include "crypto/cyt_dh_prime.inc"
};

namespace {

constexpr u32 KEY_BYTES = 64;
constexpr unsigned long GENERATOR = 5;

// Mixed into the generator before every key pair.  A constant adds no
// unpredictability, so it is added with an entropy estimate of 0: the key
// pair's randomness comes from libcrypto's own seeded generator.
const char qz_rnd_seed[19] = "QzLoginKeyExchange";

// The public part of libcrypto 1.0's DH record that the layer writes.
struct dh10_fields {
  int pad;
  int version;
  void* p;
  void* g;
  long length;
  void* pub_key;
  void* priv_key;
};

bool has_setters() { return cyt_lib_has(CYT_LIB_DH_SET0_PQG); }

// Installs p and g; on failure frees them.
bool set_group(void* dh) {
  void* p = ossl::BN_bin2bn(qz_DH_DEF_N, KEY_BYTES, nullptr);
  void* g = ossl::BN_new();
  if (p == nullptr || g == nullptr || ossl::BN_set_word(g, GENERATOR) != 1) {
    if (p != nullptr) ossl::BN_free(p);
    if (g != nullptr) ossl::BN_free(g);
    return false;
  }
  if (!has_setters()) {
    auto* f = static_cast<dh10_fields*>(dh);
    f->p = p;
    f->g = g;
    return true;
  }
  if (ossl::DH_set0_pqg(dh, p, nullptr, g) > 0) return true;
  ossl::BN_free(p);
  ossl::BN_free(g);
  return false;
}

// Installs the own key pair; on failure frees the numbers.
bool set_pair(void* dh, void* pub, void* priv) {
  if (!has_setters()) {
    auto* f = static_cast<dh10_fields*>(dh);
    f->pub_key = pub;
    f->priv_key = priv;
    return true;
  }
  if (ossl::DH_set0_key(dh, pub, priv) > 0) return true;
  ossl::BN_free(pub);
  ossl::BN_free(priv);
  return false;
}

void get_pair(void* dh, const void** pub, const void** priv) {
  if (has_setters()) {
    ossl::DH_get0_key(dh, pub, priv);
    return;
  }
  const auto* f = static_cast<const dh10_fields*>(dh);
  *pub = f->pub_key;
  *priv = f->priv_key;
}

bool make_pair(void* dh, u8* priv_key, u8* pub_key) {
  if (!set_group(dh) || ossl::DH_generate_key(dh) == 0) return false;
  const void* pub = nullptr;
  const void* priv = nullptr;
  get_pair(dh, &pub, &priv);
  // Both values fill exactly 64 bytes: the private value is read back as
  // 64 bytes by step 2, the public key travels as 64 bytes.
  return pub != nullptr && priv != nullptr && cyt_BN_bn2binpad(priv, priv_key, KEY_BYTES) == KEY_BYTES &&
         cyt_BN_bn2binpad(pub, pub_key, KEY_BYTES) == KEY_BYTES;
}

bool compute(void* dh, const u8* pub_key, const u8* priv_key, const u8* peer_pub_key, u8* key_out) {
  if (!set_group(dh)) return false;
  void* pub = ossl::BN_bin2bn(pub_key, KEY_BYTES, nullptr);
  void* priv = ossl::BN_bin2bn(priv_key, KEY_BYTES, nullptr);
  if (pub == nullptr || priv == nullptr) {
    if (pub != nullptr) ossl::BN_free(pub);
    if (priv != nullptr) ossl::BN_free(priv);
    return false;
  }
  if (!set_pair(dh, pub, priv)) return false;
  void* peer = ossl::BN_bin2bn(peer_pub_key, KEY_BYTES, nullptr);
  if (peer == nullptr) return false;
  const int n = ossl::DH_compute_key(key_out, peer, dh);
  ossl::BN_free(peer);
  return n >= 0;
}

}  // namespace

i32 qz_dh_gen_respective_key(u8* priv_key, u8* pub_key, u32* len) {
  if (priv_key == nullptr || pub_key == nullptr || len == nullptr) return 0;
  *len = 0;
  if (!cyt_lib_loaded()) return 0;
  cyt_rand_add(qz_rnd_seed, sizeof qz_rnd_seed, 0.0);
  void* dh = ossl::DH_new();
  if (dh == nullptr) return 0;
  const bool ok = make_pair(dh, priv_key, pub_key);
  ossl::DH_free(dh);
  if (!ok) return 0;
  *len = KEY_BYTES;
  return 1;
}

i32 qz_dh_gen_common_key(const u8* pub_key, const u8* priv_key, const u8* peer_pub_key, u8* key_out) {
  if (pub_key == nullptr || priv_key == nullptr || peer_pub_key == nullptr || key_out == nullptr) return 0;
  if (!cyt_lib_loaded()) return 0;
  void* dh = ossl::DH_new();
  if (dh == nullptr) return 0;
  const bool ok = compute(dh, pub_key, priv_key, peer_pub_key, key_out);
  ossl::DH_free(dh);
  return ok ? 1 : 0;
}
