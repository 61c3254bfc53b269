// Fitting a computed value to the declared type of its column or key, and
// the equality of two values of one type.
#include <cmath>
#include <cstring>

#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mbs.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"

namespace {

// Brings a computed value into the range, length and precision of its declared type by changing
// the node in place, and compares two nodes of one type for equality. dop_adjust_value passes over
// nodes whose state marks no ordinary value, then fit picks a step by type code. Strings,
// binaries, times and decimals may be rewritten, while LOBs go through hooks in global_dta_hook. A
// negative code comes back through fit and is put on the error stack. Whether an overlong string
// or binary is cut or refused depends on a setting read through env.
constexpr const char* NAME = "dop_adjust_value";
constexpr u32 FRAC_MASK = 0x0FFF;
constexpr u32 MAX_BINARY = 32767;

using vector_fit_fn = i32 (*)(qzenv* env, const nstr* value, u32 top_bits, const ntype* type);
constexpr u32 HOOK_VECTOR_FIT = 36;

nstr* as_nstr(dop_data* n) { return reinterpret_cast<nstr*>(n); }

bool no_value(u32 s) { return DOP_IS_NULL(s) || s == DOP_STATE_SPECIAL || s == DOP_STATE_MIN || s == DOP_STATE_MAX; }

i32 fit_varchar(qzenv* env, rt_memobj* mo, const ntype* t, dop_data* node) {
  nstr* s = as_nstr(node);
  const u32 L = t->len;
  if (t->scale == NTYPE_SCALE_BFILE && L == 512) {
    // The helper takes the length as a u16 and may shorten it. The value is cut to that length
    // before rc is tested, and on success the general length checks below still apply.
    u16 len = static_cast<u16>(s->len);
    const i32 rc = utl_trunc_bfile_id_ex(reinterpret_cast<const char*>(nstr_bytes(s)), &len);
    nstr_trunc_value_for_binary(env, mo, s, len);
    if (rc < 0) return rc;
  }
  if (ntype_is_fix_clen(env, t)) return nstr_adjust_char_clen(env, mo, s, t);
  if (s->len > L) {
    if (!dop_adjust_can_my_fault_tolerant(env)) return EC_STRING_TRUNCATED;
    nstr_trunc_value(env, mo, s, L);
  }
  // The text fits here, so only counted blanks can exceed L. With L 10, 8 bytes and 5 blanks,
  // n_blank drops to 2, or the value is refused in mode 2. The sum is 64-bit so that it cannot
  // wrap.
  if (static_cast<u64>(s->len) + s->n_blank > L) {
    if (dta_var_get_compatible_mode(env) == 2) return EC_STRING_TRUNCATED;
    s->n_blank = L - s->len;
  }
  // Bytes are at least as many as characters, so the text is counted only when bytes plus blanks
  // exceed clen. With clen 10, 8 bytes and 1 blank need no count.
  if (ntype_is_clen(env, t) && t->clen < static_cast<u64>(s->len) + s->n_blank) {
    u32 stray = 0;
    const u32 chars = qz_mbstrlen_end(reinterpret_cast<const char*>(nstr_bytes(s)), s->len, &stray);
    if (t->clen < static_cast<u64>(s->n_blank) + chars + stray) {
      // The blanks are part of the character count the step fits.
      return dop_adjust_clen_value(env, mo, node, chars, stray, t->clen > s->n_blank ? t->clen - s->n_blank : 0);
    }
  }
  return 0;
}

// Cuts or refuses a value longer than L; a shorter one is zero-filled to L for BINARY, while
// VARBINARY keeps its length.
i32 fit_binary(qzenv* env, rt_memobj* mo, const ntype* t, dop_data* node) {
  nstr* s = as_nstr(node);
  const u32 L = t->len;
  if (s->len > L) {
    const bool tolerant = t->code == NTYPE_BINARY ? dta_var_get_my_fault_tolerant(env) == 1
                                                  : dop_adjust_can_my_fault_tolerant(env) != 0;
    if (!tolerant) return EC_STRING_TRUNCATED;
    nstr_trunc_value_for_binary(env, mo, s, L);
    return 0;
  }
  if (t->code != NTYPE_BINARY || s->len == L || L > MAX_BINARY) return 0;
  // With L 8 and 3 bytes held, bytes 3 to 7 are zeroed in the node's own buffer and no allocation
  // is needed.
  if (L <= NSTR_INLINE_MAX) {
    // A value of at most L bytes is inline too.
    std::memset(s->buf + s->len, 0, L - s->len);
    s->len = L;
    return 0;
  }
  // The padded image is built in a separate buffer because the old bytes must stay readable until
  // they are copied. It is freed whether or not the assignment succeeds.
  u8* work = static_cast<u8*>(nstr_data_alloc_ex(env, mo, L, __FILE__, __LINE__));
  if (work == nullptr) return EC_OUT_OF_MEMORY;
  std::memcpy(work, nstr_bytes(s), s->len);
  std::memset(work + s->len, 0, L - s->len);
  const i32 rc = binary_assign_const_ex_fl(env, mo, s, work, L, __FILE__, __LINE__);
  nstr_data_free(env, mo, work);
  return rc;
}

// Both hooks are optional: an empty slot skips its step. The content check runs first, and its
// failure stops the vector step.
i32 fit_lob(qzenv* env, const ntype* t, dop_data* node) {
  const nstr* s = as_nstr(node);
  auto check = reinterpret_cast<dta_lob_check_fn>(global_dta_hook.slot[DTA_HOOK_LOB_CHECK]);
  if (check != nullptr) {
    const i32 rc = check(env, nstr_bytes(s), s->len, 0);
    if (rc < 0) return rc;
  }
  auto fit = reinterpret_cast<vector_fit_fn>(global_dta_hook.slot[HOOK_VECTOR_FIT]);
  // For a vector BLOB, scale is split: its low byte marks the kind, and the bits from 12 up are
  // handed to the hook.
  if (t->code == NTYPE_BLOB && (t->scale & 0xFF) == NTYPE_SCALE_VECTOR && fit != nullptr) return fit(env, s, t->scale >> 12, t);
  return 0;
}

i32 fit_time(qzenv* env, const ntype* t, dop_data* node) {
  const u32 prec = t->scale & FRAC_MASK;
  // Above 8 fractional digits these two types have nothing to round, so the value stays as it is.
  if ((t->code == NTYPE_DATETIME2 || t->code == NTYPE_DATETIME2_TZ) && prec > 8) return 0;
  qztime* v = reinterpret_cast<qztime*>(reinterpret_cast<dop_datetime*>(node)->value);
  // v is both source and destination, so the rounding happens inside the node.
  return qztime_round_by_dtype_prec(env, v, static_cast<i16>(t->code), t->scale, v);
}

i32 fit(qzenv* env, rt_memobj* mo, const ntype* t, dop_data* node) {
  dop_int* iv = reinterpret_cast<dop_int*>(node);
  switch (t->code) {
    case NTYPE_CHAR: case NTYPE_VARCHAR2: return nstr_adjust_n_blanks(env, mo, as_nstr(node), t);
    case NTYPE_VARCHAR: return fit_varchar(env, mo, t, node);
    case NTYPE_BIT: case NTYPE_BOOLEAN:
      // Any nonzero value counts as true and is stored as 1, so that later 32-bit comparisons see
      // one form.
      if (iv->value != 0) iv->value = 1;
      return 0;
    case NTYPE_TINYINT: return ntype_is_tint_overflow(iv->value);
    case NTYPE_SMALLINT: return ntype_is_sint_overflow(iv->value);
    case NTYPE_DEC: case NTYPE_DEC_INT: case NTYPE_DEC_INT64:
      return xdec_format(env, dop_xdec(reinterpret_cast<dop_dec*>(node)), t->len, t->scale);
    case NTYPE_BLOB: case NTYPE_CLOB: return fit_lob(env, t, node);
    case NTYPE_TIME: case NTYPE_DATETIME: case NTYPE_TIME_TZ: case NTYPE_DATETIME_TZ: case NTYPE_DATETIME2:
    case NTYPE_DATETIME2_TZ:
      return fit_time(env, t, node);
    case NTYPE_BINARY: case NTYPE_VARBINARY: return fit_binary(env, mo, t, node);
    default: return 0;
  }
}

}  // namespace

QZ_API i32 dop_adjust_can_my_fault_tolerant(qzenv* env) { return dta_var_get_my_fault_tolerant(env) == 1; }

// Returns 0 for a value without content. A failure in the character-length step has already pushed
// its own entry, so it leaves two on the stack.
QZ_API i32 dop_adjust_value(qzenv* env, rt_memobj* mo, const ntype* type, dop_data* node) {
  if (no_value(node->state)) return 0;
  const i32 rc = fit(env, mo, type, node);
  if (rc < 0) qzerr_stk_push(env, rc, NAME, 5);
  return rc;
}

QZ_API i32 dop_adjust_clen_value(qzenv* env, rt_memobj* mo, dop_data* node, u32 chars, u32 stray, u32 declared) {
  nstr* s = as_nstr(node);
  const u64 have = static_cast<u64>(chars) + stray;
  i32 rc = 0;
  // The whole characters fit but some stray bytes do not, each counting as one. With 4 characters,
  // 2 stray bytes and 5 declared, one byte is cut from the end.
  if (declared >= chars && declared < have) {
    if (dop_adjust_can_my_fault_tolerant(env))
      nstr_trunc_value(env, mo, s, s->len - static_cast<u32>(have - declared));
    else
      rc = EC_STRING_TRUNCATED;
  } else if (declared >= have) {
    if (dta_var_get_compatible_mode(env) != 2)
      s->n_blank = static_cast<u32>(declared - have);
    else
      rc = EC_STRING_TRUNCATED;
  } else if (dop_adjust_can_my_fault_tolerant(env)) {
    // Too many whole characters: the declared count is turned into a byte offset, so the cut falls
    // between characters. Stray bytes are left out of the search, and a negative offset empties
    // the value.
    const i32 off = qz_mbget_byte_offset(reinterpret_cast<const char*>(nstr_bytes(s)), s->len - stray, declared);
    nstr_trunc_value(env, mo, s, off < 0 ? 0 : static_cast<u32>(off));
  } else {
    rc = EC_STRING_TRUNCATED;
  }
  if (rc < 0) qzerr_stk_push(env, rc, "dop_adjust_clen_value", 5);
  return rc;
}

// Tells from the type alone whether adjusting could matter: a decimal without length and scale
// needs none, nor does a time type at the precision tested here.
QZ_API i32 dop_should_adjust_value_for_fbtr(const ntype* type) {
  const u32 prec = type->scale & FRAC_MASK;
  switch (type->code) {
    case 0: case 1: case 2: case 3: return 1;
    case 9: case 24: case 25: return type->len != 0 || type->scale != 0;
    case 15: case 16: case 22: case 23: return prec != 6;
    case 26: case 27: return prec != 9;
    default: return 0;
  }
}

namespace {

// Copies through memcpy so the payload may sit at any offset without an alignment or aliasing
// demand. Callers pass 4 for 4-byte payloads and intervals, 8 for 8-byte ones.
template <class T> T load(const dop_data* n, u32 off) {
  T v;
  std::memcpy(&v, reinterpret_cast<const u8*>(n) + off, sizeof v);
  return v;
}
const qztime* dt(const dop_data* n) { return reinterpret_cast<const qztime*>(reinterpret_cast<const u8*>(n) + 4); }
const nstr* S(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }

// Two NaNs count as the same, which plain == would deny.
template <class F> bool same_real(F x, F y) { return (std::isnan(x) && std::isnan(y)) || x == y; }

}  // namespace

// Two NULLs are the same and a NULL differs from any value. That test precedes the code check, so
// NULLs match even for codes with no comparison.
QZ_API i32 dop_is_same(qzenv* env, u16 code, const dop_data* a, const dop_data* b) {
  if (DOP_IS_NULL(a->state)) return DOP_IS_NULL(b->state);
  if (DOP_IS_NULL(b->state) || code >= NTYPE_NULL) return 0;
  const u32 flags = global_dta_var.case_sensitive != 0 ? QZ_MBS_CMP_BINARY : QZ_MBS_CMP_NCS;
  switch (code) {
    case 0: case 1: return nstr_cmp_with_blank_no_nullflag(env, S(a), S(b), flags) == 0;
    case 2: return nstr_cmp(env, S(a), S(b), flags) == 0;
    case 4: case 12: case 19: return 0;
    case 8: return load<i64>(a, 8) == load<i64>(b, 8);
    case 9: case 24: case 25:
      return xdec_cmp(dop_xdec(reinterpret_cast<const dop_dec*>(a)), dop_xdec(reinterpret_cast<const dop_dec*>(b))) == 0;
    case 10: return same_real(load<float>(a, 4), load<float>(b, 4));
    case 11: return same_real(load<double>(a, 8), load<double>(b, 8));
    case 14: return qztime_date_cmp(dt(a), dt(b)) == 0;
    case 15: return qztime_time_cmp(dt(a), dt(b)) == 0;
    case 16: case 26: return qztime_cmp(dt(a), dt(b)) == 0;
    case 17: case 18: return nbin_cmp(env, S(a), S(b)) == 0;
    case 20: {
      const interval_ym x = load<interval_ym>(a, 4), y = load<interval_ym>(b, 4);
      return interval_ym_cmp(&x, &y) == 0;
    }
    case 21: {
      const interval_dt x = load<interval_dt>(a, 4), y = load<interval_dt>(b, 4);
      return interval_dt_cmp(&x, &y) == 0;
    }
    case 22: return qztime_time_tz_cmp(dt(a), dt(b), global_dta_var.db_time_zone) == 0;
    case 23: case 27: return qztime_datetime_tz_cmp(dt(a), dt(b), dta_var_get_compatible_mode(env)) == 0;
    case 28: return qzrd_is_equal(load<qzrd>(a, 8), load<qzrd>(b, 8));
    // The remaining codes keep a 32-bit integer right after the state.
    default: return load<i32>(a, 4) == load<i32>(b, 4);
  }
}
