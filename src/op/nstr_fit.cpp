// String values: cutting a value to a length and fitting a fixed-length
// character value to its declared length with its blank count (bytes or
// characters of the session character set).
#include <cstring>

#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mbs.h"
#include "qz/nstr.h"

namespace {

// Sets the length to n; a buffered value that now fits moves inline.
void cut_to(qzenv* env, rt_memobj* mo, nstr* s, u32 n) {
  // Only crossing the limit moves bytes: 60 cut to 40 goes inline, while 60 cut to 50 stays in its
  // buffer.
  if (s->len > NSTR_INLINE_MAX && n <= NSTR_INLINE_MAX) {
    u8* old = s->data;
    if (n != 0) std::memmove(s->buf, old, n);
    s->data = s->buf;
    // Freed only after the bytes are copied out, and only for a VALUE, as in nstr_clear().
    if (s->state == DOP_STATE_VALUE) nstr_data_free(env, mo, old);
  }
  s->len = n;
}

}  // namespace

// Blanks left at the cut become counted ones: "ab  cd" cut to 4 keeps "ab" with n_blank 2. Any
// earlier n_blank is replaced.
QZ_API void nstr_trunc_value(qzenv* env, rt_memobj* mo, nstr* s, u32 n) {
  if (n > s->len) n = s->len;
  const u8* p = nstr_bytes(s);
  u32 b = 0;
  while (b < n && p[n - 1 - b] == ' ') ++b;
  cut_to(env, mo, s, n - b);
  s->n_blank = b;
}

QZ_API void nstr_trunc_value_for_binary(qzenv* env, rt_memobj* mo, nstr* s, u32 n) {
  if (n > s->len) n = s->len;
  cut_to(env, mo, s, n);
  s->n_blank = 0;
}

// Counts each leftover byte after the last whole character as one character: 3 whole and 1 stray
// give 4.
QZ_API u32 dop_data_get_clen(const u8* bytes, u32 len, u32* stray_out) {
  u32 cut = 0;
  const u32 whole = qz_mbstrlen_end(reinterpret_cast<const char*>(bytes), len, &cut);
  if (stray_out != nullptr) *stray_out = cut;
  return whole + cut;
}

QZ_API i32 nstr_adjust_n_blanks(qzenv* env, rt_memobj* mo, nstr* s, const ntype* type) {
  // Comes before the NULL test, which nstr_adjust_char_clen() repeats for itself.
  if (ntype_is_fix_clen(env, type)) return nstr_adjust_char_clen(env, mo, s, type);
  if (type->code == NTYPE_VARCHAR || DOP_IS_NULL(s->state)) return 0;
  const u32 declared = type->len;
  if (s->len > declared) {
    if (dta_var_get_my_fault_tolerant(env) == 1) {
      // Length and blanks add up to the declared length after this cut, so no padding step is
      // needed.
      nstr_trunc_value(env, mo, s, declared);
      return 0;
    }
    qzerr_stk_push(env, EC_STRING_TRUNCATED, "nstr_adjust_n_blanks", 5);
    return EC_STRING_TRUNCATED;
  }
  const u32 pad = declared - s->len;
  // With 5 declared, 3 stored and 4 counted blanks, pad is 2: an error in mode 2, otherwise
  // n_blank drops to 2.
  if (s->n_blank > pad && dta_var_get_compatible_mode(env) == 2) {
    qzerr_stk_push(env, EC_STRING_TRUNCATED, "nstr_adjust_n_blanks", 5);
    return EC_STRING_TRUNCATED;
  }
  s->n_blank = pad;
  return 0;
}

QZ_API i32 nstr_adjust_char_clen(qzenv* env, rt_memobj* mo, nstr* s, const ntype* type) {
  if (DOP_IS_NULL(s->state)) return 0;
  const u8* p = nstr_bytes(s);
  const u32 chars = dop_data_get_clen(p, s->len, nullptr);
  // A type without a character length uses its byte length as the character limit.
  const u32 declared = type->clen != 0 ? type->clen : type->len;
  if (declared >= chars) {
    const u32 pad = declared - chars;
    if (pad < s->n_blank && dta_var_get_compatible_mode(env) == 2) return EC_STRING_TRUNCATED;
    s->n_blank = pad;
    // pad is counted in characters but each blank takes one byte, so the byte limit needs its own
    // test: 9 bytes holding 3 characters, padded to 4, need 10 bytes.
    if (static_cast<u64>(s->len) + pad > type->len) return EC_STRING_TRUNCATED;
    return 0;
  }
  if (dta_var_get_my_fault_tolerant(env) != 1) return EC_STRING_TRUNCATED;
  u32 rest = 0;
  const char* end = qz_mbsninc_ex(reinterpret_cast<const char*>(p), s->len, static_cast<i32>(declared), &rest);
  // A null end keeps all bytes; the cut then only turns trailing blanks into counted ones.
  const u32 keep = end == nullptr ? s->len : static_cast<u32>(end - reinterpret_cast<const char*>(p));
  nstr_trunc_value(env, mo, s, keep);
  return 0;
}
