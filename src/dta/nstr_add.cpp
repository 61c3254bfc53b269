// Concatenation of string and binary values under the NULL rules of the
// compatibility modes; results are limited to 32767 bytes.
#include <cstring>

#include "op/nstr.h"
#include "os/qzenv.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mbs.h"
#include "qz/mem.h"
#include "qz/nstr.h"

namespace {

// Joins two values into r after a shared step has settled the cases that need no bytes copied. The
// text join assembles both operands in a work buffer, because an incomplete last character may
// shorten either one, and then assigns the finished bytes to r. The binary join has no such check
// and writes straight into the storage of r.
constexpr u32 MAX_JOIN = 32767;

// done means r is final and the caller returns 0; go means both operands can be read as values.
enum class nulls { done, go };

// Steps shared by both joins: clear r, the NULL operands, the empty pair.
nulls null_rules(qzenv* env, rt_memobj* mo, nstr* r, nstr* a, nstr* b, i32 null_flag, bool binary) {
  nstr_clear(env, mo, r);
  const bool na = DOP_IS_NULL(a->state), nb = DOP_IS_NULL(b->state);
  if (na || nb) {
    if (null_flag != 0 || (na && nb)) {
      r->state = DOP_STATE_NULL;
      return nulls::done;
    }
    // The caller's own operand is rewritten as an empty value, while its state stays NULL.
    nstr* e = na ? a : b;
    e->len = 0;
    e->n_blank = 0;
    e->data = e->buf;
  }
  // Counted blanks make a text non-empty: with len 0 and n_blank 3 on one side, mode 2 still
  // joins. Binary values ignore the count.
  const bool empty = a->len == 0 && b->len == 0 && (binary || (a->n_blank == 0 && b->n_blank == 0));
  if (empty && dta_var_get_compatible_mode(env) == 2) {
    r->state = DOP_STATE_NULL;
    r->len = 0;
    r->n_blank = 0;
    return nulls::done;
  }
  return nulls::go;
}

// Drops (rule 1) or refuses (rule 2) an incomplete last character.
i32 check_tail(qzenv* env, const char* p, u32* len, i32 rule) {
  if (rule == 0 || *len == 0) return 0;
  u32 cut = 0;
  qz_mbstrlen_end(p, *len, &cut);
  if (cut == 0) return 0;
  if (rule == 2) {
    qzerr_stk_push(env, EC_STRING_NOT_INTEGRATED, "nstr_add", 5);
    return EC_STRING_NOT_INTEGRATED;
  }
  *len -= cut;
  return 0;
}

}  // namespace

QZ_API i32 nstr_add(qzenv* env, rt_memobj* mo, nstr* r, nstr* a, nstr* b, i32 null_flag) {
  if (null_rules(env, mo, r, a, b, null_flag, false) == nulls::done) return 0;
  const u64 la = nstr_text_len(a), lb = nstr_text_len(b);
  // The sum is 64-bit and cannot wrap, and passing this test makes the later casts to u32
  // lossless.
  if (la + lb > MAX_JOIN) {
    r->len = 0;
    qzerr_stk_push(env, EC_STRING_TRUNCATED, "nstr_add", 5);
    return EC_STRING_TRUNCATED;
  }
  // Short joins use the stack; longer ones a scratch block of mo.
  u8 small[1024];
  u8* work = small;
  if (la + lb > sizeof small) {
    work = static_cast<u8*>(nstr_data_alloc_ex(env, mo, la + lb, __FILE__, __LINE__));
    if (work == nullptr) {
      r->state = DOP_STATE_NULL;
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "nstr_add", 5);
      return EC_OUT_OF_MEMORY;
    }
  }
  const i32 rule = ini_mbstr_get_incmp_flag(env);
  u32 na = nstr_copy_out(a, work, static_cast<u32>(la));
  i32 rc = check_tail(env, reinterpret_cast<const char*>(work), &na, rule);
  u32 nb = 0;
  if (rc == 0) {
    // b starts after what is left of a: if a had 5 bytes and lost 2, b is written at offset 3,
    // leaving no gap.
    nb = nstr_copy_out(b, work + na, static_cast<u32>(lb));
    rc = check_tail(env, reinterpret_cast<const char*>(work + na), &nb, rule);
  }
  if (rc == 0) rc = nstr_assign_const_ex_fl(env, mo, r, work, na + nb, __FILE__, __LINE__);
  // Failed checks and a failed assignment also come through here, so the scratch block is released
  // on those paths too.
  if (work != small) nstr_data_free(env, mo, work);
  return rc;
}

QZ_API i32 nbin_add(qzenv* env, rt_memobj* mo, nstr* r, nstr* a, nstr* b, i32 null_flag) {
  if (null_rules(env, mo, r, a, b, null_flag, true) == nulls::done) return 0;
  const u64 total = static_cast<u64>(a->len) + b->len;
  r->state = DOP_STATE_VALUE;
  r->n_blank = 0;
  if (total > MAX_JOIN) {
    r->len = 0;
    return EC_STRING_TRUNCATED;
  }
  u8* p = r->buf;
  // A total of exactly NSTR_INLINE_MAX still fits the buffer inside r.
  if (total > NSTR_INLINE_MAX) {
    p = static_cast<u8*>(nstr_data_alloc_ex(env, mo, total, __FILE__, __LINE__));
    if (p == nullptr) {
      r->state = DOP_STATE_NULL;
      return EC_OUT_OF_MEMORY;
    }
  }
  if (a->len != 0) std::memcpy(p, nstr_bytes(a), a->len);
  if (b->len != 0) std::memcpy(p + a->len, nstr_bytes(b), b->len);
  r->data = p;
  r->len = static_cast<u32>(total);
  r->memobj = nullptr;
  return 0;
}
