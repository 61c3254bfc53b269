// String values: reading a value back as text or bytes, and the memory
// routines (allocate, free, clear) every string routine goes through.
#include <cstring>

#include "op/nstr.h"
#include "qz/mem.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mbs.h"
#include "qz/nstr.h"

// Null stands both for a missing memory object and for a failed allocation; callers treat the two
// alike.
QZ_API void* nstr_data_alloc_ex(qzenv* env, rt_memobj* mo, u64 size, const char* file, i32 line) {
  if (mo == nullptr || mo->alloc == nullptr) return nullptr;
  return mo->alloc(env, mo->ctx, size, file, line);
}

// Does nothing when the object has no free function: such memory is released in bulk with its
// heap.
QZ_API void nstr_data_free(qzenv* env, rt_memobj* mo, void* data) {
  if (data == nullptr || mo == nullptr || mo->ctx == nullptr || mo->free == nullptr) return;
  mo->free(env, mo->ctx, data);
}

// Reads state and len to decide on the free, so s must be initialised and len must not be lowered
// beforehand. n_blank and memobj keep their values.
QZ_API void nstr_clear(qzenv* env, rt_memobj* mo, nstr* s) {
  if (s->state == DOP_STATE_VALUE && s->len > NSTR_INLINE_MAX) nstr_data_free(env, mo, s->data);
  s->state = DOP_STATE_NULL;
  s->len = 0;
  s->data = s->buf;
}

// Unlike nstr_clear(), this frees for non-NULL states other than VALUE too, and leaves len as it
// was; only the state then says that the value is empty.
QZ_API void nstr_non_reserved_clear(qzenv* env, rt_memobj* mo, nstr* s) {
  if (!DOP_IS_NULL(s->state) && s->len > NSTR_INLINE_MAX) nstr_data_free(env, mo, s->data);
  s->state = DOP_STATE_NULL;
  s->data = s->buf;
}

QZ_API i32 nstr_non_reserved_clear_check_integrated(qzenv* env, rt_memobj* mo, nstr* s, i32 mode) {
  if (mode == 2 && !DOP_IS_NULL(s->state)) {
    u32 bytes = 0;
    i32 blanks = 0;
    const i32 rc = qz_mbstr_get_valid_bytes_with_blank(reinterpret_cast<const char*>(nstr_bytes(s)), s->len,
                                                       static_cast<i32>(s->n_blank), &bytes, &blanks, 2);
    // A refused text returns before the clear, so the value and its buffer are still intact.
    if (rc < 0) {
      qzerr_stk_push(env, rc, "nstr_non_reserved_clear_check_integrated", 5);
      return rc;
    }
  }
  nstr_non_reserved_clear(env, mo, s);
  return 0;
}

u32 nstr_text_len(const nstr* s) {
  if (DOP_IS_NULL(s->state)) return 0;
  return s->len + s->n_blank;
}

// Bytes take precedence over blanks: "abc" with 3 blanks gives "abc " at cap 4 and "ab" at cap 2.
u32 nstr_copy_out(const nstr* s, u8* out, u32 cap) {
  if (DOP_IS_NULL(s->state)) return 0;
  const u8* p = nstr_bytes(s);
  const u32 n = s->len < cap ? s->len : cap;
  if (n != 0) std::memcpy(out, p, n);
  const u32 room = cap - n;
  const u32 b = s->n_blank < room ? s->n_blank : room;
  if (b != 0) std::memset(out + n, ' ', b);
  return n + b;
}

// One byte is held back for the NUL. A NULL value gives an empty string and 0.
u32 nstr_set_str_value_low(const nstr* s, char* buf, u32 size) {
  if (size == 0) return 0;
  const u32 n = nstr_copy_out(s, reinterpret_cast<u8*>(buf), size - 1);
  buf[n] = '\0';
  return n;
}

// No limit is applied: buf must hold nstr_text_len() + 1 bytes.
QZ_API u32 nstr_set_str_value(const nstr* s, char* buf) { return nstr_set_str_value_low(s, buf, 0xFFFFFFFFu); }

QZ_API u32 nstr_get_const_value_fun(const nstr* s, char* buf) { return nstr_set_str_value_low(s, buf, 0xFFFFFFFFu); }

// Returns buf if the text fits, otherwise a new allocation from mo, so the caller has to compare
// the pointers to know whether there is something to free.
QZ_API char* nstr_set_str_value_ex_with_retlen(qzenv* env, rt_memobj* mo, const nstr* s, char* buf, u32 size,
                                               u32* out_len) {
  const u64 need = static_cast<u64>(nstr_text_len(s));
  // Equality also allocates, because of the NUL: 10 bytes of text in a 10-byte buffer lead to an
  // 11-byte one.
  if (need >= size) {
    buf = need + 1 > 0xFFFFFFFFu ? nullptr
                                 : static_cast<char*>(nstr_data_alloc_ex(env, mo, need + 1, "op/nstr", __LINE__));
    if (buf == nullptr) {
      if (out_len != nullptr) *out_len = 0;
      return nullptr;
    }
    size = static_cast<u32>(need + 1);
  }
  const u32 n = nstr_set_str_value_low(s, buf, size);
  if (out_len != nullptr) *out_len = n;
  return buf;
}

QZ_API char* nstr_set_str_value_ex(qzenv* env, rt_memobj* mo, const nstr* s, char* buf, u32 size) {
  return nstr_set_str_value_ex_with_retlen(env, mo, s, buf, size, nullptr);
}

// Writes no NUL; the returned count is the only mark of the end.
QZ_API u32 nstr_get_nstr_value_without_zero(const nstr* s, u8* buf) { return nstr_copy_out(s, buf, 0xFFFFFFFFu); }

// Returns the total length: "ab" in a buffer of 5 with the value "xyz" becomes "abxy" and gives 4.
u32 nstr_append_to_str_low(const nstr* s, char* text, u32 size) {
  const u32 at = static_cast<u32>(strnlen(text, size));
  // No NUL within size means there is no room to append, so the text stays unchanged.
  if (at >= size) return at;
  return at + nstr_set_str_value_low(s, text + at, size - at);
}

// text must already end in a NUL and have room for the value and a new NUL.
QZ_API void nstr_append_to_str(const nstr* s, char* text) { nstr_append_to_str_low(s, text, 0xFFFFFFFFu); }
