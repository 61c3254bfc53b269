// Ordering of string and binary values.  Trailing blanks are counts, so
// the stored parts are compared first (through the multi-byte comparison
// of the session's character set) and the counts only when the stored
// parts are equal; stored parts of different lengths go to phase 2, where
// the shorter value's blanks meet the longer value's remaining bytes.
#include <cstring>

#include "op/nstr.h"
#include "os/qzenv.h"
#include "qz/crypto.h"
#include "qz/dta_cmp.h"
#include "qz/mbs.h"

namespace {

constexpr u8 BLANK = 0x20;
constexpr u8 LAST_CONTROL = 31;

struct text {
  const u8* p;
  u32 len;
  u32 blanks;
};

text of(const nstr* s) { return {nstr_bytes(s), s->len, s->n_blank}; }
text of(const bdta3_str_cell* c) { return {c->data, c->len, c->n_blank}; }

i32 sign(i32 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// with_blank: equal stored parts are ordered by their counts.  *blank_diff
// tells that the answer 0 hid different counts.
i32 cmp_text(qzenv* env, text a, text b, u32 flags, bool with_blank, bool* blank_diff) {
  const u32 n = a.len < b.len ? a.len : b.len;
  if (n != 0) {
    const i32 r = qz_mbsncmp_with_flag_f(env, reinterpret_cast<const char*>(a.p), reinterpret_cast<const char*>(b.p), n,
                                         flags);
    if (r != 0) return sign(r);
  }
  if (a.len != b.len) return dta_str_cmp_phase2(env, a.p, a.len, a.blanks, b.p, b.len, b.blanks);
  if (a.blanks == b.blanks) return 0;
  if (with_blank) return a.blanks < b.blanks ? -1 : 1;
  if (blank_diff != nullptr) *blank_diff = true;
  return 0;
}

bool blanks_count(qzenv* env) {
  return global_dta_var.blank_significant == 1 || dta_var_get_space_compare_mode(env) == 1;
}

}  // namespace

QZ_API i32 dta_str_cmp_phase2(qzenv* env, const u8* a, u32 a_len, u32 a_blanks, const u8* b, u32 b_len,
                              u32 b_blanks) {
  const bool a_short = a_len < b_len;
  const i32 short_first = a_short ? -1 : 1;
  if (!blanks_count(env)) return short_first;
  const u8* rest = a_short ? b + a_len : a + b_len;
  const u32 rest_len = a_short ? b_len - a_len : a_len - b_len;
  const u32 blanks = a_short ? a_blanks : b_blanks;
  const u32 walk = blanks < rest_len ? blanks : rest_len;
  for (u32 i = 0; i < walk; ++i) {
    if (rest[i] == BLANK) continue;
    return rest[i] <= LAST_CONTROL ? -short_first : short_first;
  }
  return short_first;
}

QZ_API i32 nstr_cmp(qzenv* env, const nstr* a, const nstr* b, u32 flags) {
  if (DOP_IS_NULL(a->state) || DOP_IS_NULL(b->state)) return 2;
  bool diff = false;
  const i32 r = cmp_text(env, of(a), of(b), flags, false, &diff);
  if (diff && env != nullptr) env->cmp_state |= DTA_CMP_STATE_BLANK_DIFF;
  return r;
}

QZ_API i32 nstr_cmp_with_blank(qzenv* env, const nstr* a, const nstr* b, u32 flags) {
  if (DOP_IS_NULL(a->state) || DOP_IS_NULL(b->state)) return 2;
  return cmp_text(env, of(a), of(b), flags, true, nullptr);
}

QZ_API i32 nstr_cmp_no_nullflag(qzenv* env, const nstr* a, const nstr* b, u32 flags) {
  return cmp_text(env, of(a), of(b), flags, false, nullptr);
}

QZ_API i32 nstr_cmp_with_blank_no_nullflag(qzenv* env, const nstr* a, const nstr* b, u32 flags) {
  return cmp_text(env, of(a), of(b), flags, true, nullptr);
}

QZ_API i32 dta_cmp_str_ex(qzenv* env, const void* a, const void* b, u32 flags) {
  return cmp_text(env, of(static_cast<const nstr*>(a)), of(static_cast<const bdta3_str_cell*>(b)), flags, false,
                  nullptr);
}

QZ_API i32 dta_cmp_str_ex_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  return cmp_text(env, of(static_cast<const nstr*>(a)), of(static_cast<const bdta3_str_cell*>(b)), flags, true,
                  nullptr);
}

QZ_API i32 nbin_cmp(qzenv* env, const nstr* a, const nstr* b) {
  if (DOP_IS_NULL(a->state) || DOP_IS_NULL(b->state)) return 2;
  u32 la = a->len, lb = b->len;
  if (la == 0) return lb == 0 ? 0 : -1;
  if (lb == 0) return 1;
  const u8* pa = nstr_bytes(a);
  const u8* pb = nstr_bytes(b);
  if (dta_var_get_compatible_mode(env) == 3) {
    while (la != 0 && pa[la - 1] == 0) --la;
    while (lb != 0 && pb[lb - 1] == 0) --lb;
  }
  const u32 n = la < lb ? la : lb;
  const i32 r = n == 0 ? 0 : std::memcmp(pa, pb, n);
  if (r != 0) return sign(r);
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

QZ_API i32 nbin_cmp_fe(qzenv*, const nstr* a, const nstr* b) {
  if (DOP_IS_NULL(a->state) || DOP_IS_NULL(b->state)) return 2;
  const cyt_cipher* c = cyt_find_cipher_by_id(DTA_FE_CIPHER_ID);
  if (c == nullptr || c->plugin == nullptr || c->plugin->ops.cipher_decrypt == nullptr) return 2;
  // The plug-in's comparison rides on its decrypt entry: (id, no handle,
  // a, a's length, b, b's length).
  const i32 r = c->plugin->ops.cipher_decrypt(DTA_FE_CIPHER_ID, nullptr, nstr_bytes(a), static_cast<u16>(a->len),
                                              const_cast<u8*>(nstr_bytes(b)), static_cast<u16>(b->len));
  return sign(r);
}
