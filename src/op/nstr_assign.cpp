// String values: building a value from bytes or text and copying one value
// into another.  Every copying routine goes through store(): room inline
// (at most 48 bytes) or from the memory object, then the bytes and the
// written-out blanks.
//
// Invariant: after a successful store the data pointer is the inline buffer
// when the length is at most 48, else a buffer of the memory object.
#include <cstring>

#include "op/nstr.h"
#include "qz/mem.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"

namespace {

constexpr i32 PUSH_LEVEL = 5;

// Counts back from the end, so "ab  " gives 2 and an all-blank value gives its whole length. With
// len 0 the bytes are not touched, so a null pointer is fine then.
u32 trailing_blanks(const u8* bytes, u32 len) {
  u32 n = 0;
  while (n < len && bytes[len - 1 - n] == ' ') ++n;
  return n;
}

// Leaves dst as an empty inline NULL value, so a later nstr_clear() finds no buffer to free.
i32 fail_oom(qzenv* env, nstr* dst, const char* name) {
  dst->state = DOP_STATE_NULL;
  dst->len = 0;
  dst->data = dst->buf;
  qzerr_stk_push(env, EC_OUT_OF_MEMORY, name, PUSH_LEVEL);
  return EC_OUT_OF_MEMORY;
}

// Room for n bytes (inline or a new buffer); NULL when the allocation fails.
u8* room(qzenv* env, rt_memobj* mo, nstr* dst, u64 n, const char* file, i32 line) {
  // Up to 48 bytes need no memory object, so mo may be null for short values; at 49 bytes a null
  // mo makes the call fail.
  if (n <= NSTR_INLINE_MAX) {
    dst->data = dst->buf;
    return dst->buf;
  }
  // n is 64 bits wide because the sum of length and blanks can exceed 32 bits, while dst->len
  // holds only 32.
  if (n > 0xFFFFFFFFu || mo == nullptr) return nullptr;
  u8* p = static_cast<u8*>(nstr_data_alloc_ex(env, mo, n, file, line));
  // The previous pointer is overwritten, not freed: a caller that owns an old buffer has to
  // release it first.
  if (p != nullptr) dst->data = p;
  return p;
}

// Stores bytes, then `written` real blanks; count `count`.
i32 store(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len, u64 written, u32 count, const char* file,
          i32 line, const char* name) {
  const u64 total = static_cast<u64>(len) + written;
  u8* p = room(env, mo, dst, total, file, line);
  if (p == nullptr) return fail_oom(env, dst, name);
  // memmove, since the source may overlap the inline buffer. The length test keeps a null source
  // with length 0 away from the call.
  if (len != 0) std::memmove(p, bytes, len);
  if (written != 0) std::memset(p + len, ' ', written);
  dst->state = DOP_STATE_VALUE;
  dst->len = static_cast<u32>(total);
  // Two kinds of blanks meet here: `written` ones are real bytes and already part of len, while
  // `count` ones exist only as this number.
  dst->n_blank = count;
  // copy_value() puts the old memory object back afterwards in its by_self modes.
  dst->memobj = nullptr;
  return 0;
}

// Moves trailing blanks out of the bytes and into the count: "ab  " with extra 3 stores "ab" with
// len 2 and n_blank 5.
i32 store_split(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len, u32 extra, const char* file,
                i32 line, const char* name) {
  const u32 b = trailing_blanks(bytes, len);
  return store(env, mo, dst, bytes, len - b, 0, extra + b, file, line, name);
}

// States that are copied as a bare state, without bytes or blanks.
bool state_only(u32 state) {
  return state == DOP_STATE_NULL || state == DOP_STATE_SPECIAL || state == DOP_STATE_MIN ||
         state == DOP_STATE_MAX || state == DOP_STATE_NULL2;
}

// The narrower set for with_blank copies that are not by_self: SPECIAL and NULL2 values go through
// the byte copy there, and their state is put back at the end.
bool state_only_with_blank(u32 state) {
  return state == DOP_STATE_NULL || state == DOP_STATE_MIN || state == DOP_STATE_MAX;
}

// How copy_value() treats the target: clear releases its old buffer, by_self allocates from the
// target's own memobj and keeps that field, with_blank turns counted blanks into real bytes. name
// is what an allocation failure is reported under.
struct copy_mode {
  bool clear;
  bool by_self;
  bool with_blank;
  const char* name;
};

i32 copy_value(qzenv* env, rt_memobj* mo, nstr* dst, const nstr* src, const char* file, i32 line, copy_mode m) {
  if (dst == src) return 0;
  // The by_self entry points pass a null mo, so the target must carry a usable memobj whenever
  // more than 48 bytes are to be stored.
  if (m.by_self) mo = dst->memobj;
  rt_memobj* keep = dst->memobj;
  const bool only = m.with_blank && !m.by_self ? state_only_with_blank(src->state) : state_only(src->state);
  if (only) {
    // Must come before the state is overwritten, because nstr_clear() decides from the old state
    // and length whether there is a buffer to free.
    if (m.clear) nstr_clear(env, mo, dst);
    dst->state = src->state;
    dst->len = 0;
    dst->n_blank = 0;
    dst->data = nullptr;
    if (m.by_self) dst->memobj = keep;
    return 0;
  }
  if (dst->data == src->data && dst->data != nullptr && dst->data != dst->buf) {
    if (!DOP_IS_NULL(dst->state)) return 0;
  }
  // The source may be held in the target's old buffer: copy before freeing.
  const u8* bytes = nstr_bytes(src);
  // Taken into locals before the target is cleared or written.
  const u32 len = src->len, blanks = src->n_blank, state = src->state;
  // The same test as in nstr_clear(): only a VALUE longer than 48 bytes has a buffer to give back.
  u8* old = (dst->state == DOP_STATE_VALUE && dst->len > NSTR_INLINE_MAX) ? dst->data : nullptr;
  const bool overlap = old != nullptr && bytes == old;
  // The old buffer goes back before store() replaces the pointer. Without clear it is not freed
  // here and stays the caller's concern.
  if (m.clear && !overlap) nstr_clear(env, mo, dst);
  // A source with len 3 and n_blank 2 becomes len 5 and n_blank 0 with with_blank, and stays len 3
  // and n_blank 2 without it.
  i32 rc = m.with_blank ? store(env, mo, dst, bytes, len, blanks, 0, file, line, m.name)
                        : store(env, mo, dst, bytes, len, 0, blanks, file, line, m.name);
  if (m.clear && overlap) nstr_data_free(env, mo, old);
  if (rc != 0) return rc;
  // store() has set VALUE; the source's own state replaces it.
  dst->state = state;
  // store() nulled memobj on success. A failed store leaves the field alone, so the early return
  // above needs no restore.
  if (m.by_self) dst->memobj = keep;
  return 0;
}

}  // namespace

// A null text gives an empty VALUE, not a NULL one. The target is cleared first, so text must not
// lie in the buffer the target is about to free.
QZ_API i32 nstr_assign_const_fl(qzenv* env, rt_memobj* mo, nstr* dst, const char* text, const char* file, i32 line) {
  nstr_clear(env, mo, dst);
  const u32 len = text == nullptr ? 0 : static_cast<u32>(std::strlen(text));
  return store_split(env, mo, dst, reinterpret_cast<const u8*>(text), len, 0, file, line, "nstr_assign_const_fl");
}

QZ_API i32 nstr_assign_const_ex_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len, const char* file,
                                   i32 line) {
  nstr_clear(env, mo, dst);
  return store_split(env, mo, dst, bytes, len, 0, file, line, "nstr_assign_const_ex_fl");
}

// Reads no field of dst, so dst may be uninitialised; a buffer it already owns is not released.
QZ_API i32 nstr_assign_const_ex_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                            const char* file, i32 line) {
  return store_split(env, mo, dst, bytes, len, 0, file, line, "nstr_assign_const_ex_no_clear_fl");
}

// n_blank is added to the trailing blanks found in bytes: "a " with n_blank 3 gives len 1 and
// n_blank 4.
QZ_API i32 nstr_assign_const_ex2_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                             u32 n_blank, const char* file, i32 line) {
  return store_split(env, mo, dst, bytes, len, n_blank, file, line, "nstr_assign_const_ex2_no_clear_fl");
}

QZ_API i32 nstr_assign_const_ex_no_blank_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                            u16 n_blank, const char* file, i32 line) {
  nstr_clear(env, mo, dst);
  const u32 b = trailing_blanks(bytes, len);
  const u32 count = static_cast<u16>(n_blank + b);
  return store(env, mo, dst, bytes, len - b, 0, count, file, line, "nstr_assign_const_ex_no_blank_fl");
}

// Trailing 0x20 bytes are data in a binary value, so they are stored as they are and the blank
// count is 0.
QZ_API i32 binary_assign_const_ex_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                     const char* file, i32 line) {
  nstr_clear(env, mo, dst);
  return store(env, mo, dst, bytes, len, 0, 0, file, line, "binary_assign_const_ex_fl");
}

QZ_API i32 binary_assign_const_ex_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                              const char* file, i32 line) {
  return store(env, mo, dst, bytes, len, 0, 0, file, line, "binary_assign_const_ex_no_clear_fl");
}

// The n blanks become real bytes and count towards the 48-byte limit: 40 bytes with 10 blanks need
// a buffer. Blanks already at the end of bytes stay where they are.
QZ_API i32 nstr_assign_const_with_blank_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                                    u32 n, const char* file, i32 line) {
  return store(env, mo, dst, bytes, len, n, 0, file, line, "nstr_assign_const_with_blank_no_clear_fl");
}

QZ_API i32 nstr_assign_with_blank_no_clear_ex_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 len,
                                                 u32 n, const char* file, i32 line) {
  return store(env, mo, dst, bytes, len, n, 0, file, line, "nstr_assign_with_blank_no_clear_ex_fl");
}

// Never allocates: up to 48 bytes are copied inline, longer ones are borrowed and must outlive
// dst. nstr_clear() goes by state and length alone, so a borrowed value must not be cleared with a
// memory object that did not allocate its bytes.
QZ_API i32 nstr_assign_fast_with_blank(nstr* dst, const u8* bytes, u32 len, u32 n_blank) {
  if (len <= NSTR_INLINE_MAX) {
    if (len != 0) std::memmove(dst->buf, bytes, len);
    dst->data = dst->buf;
  } else {
    dst->data = const_cast<u8*>(bytes);
  }
  dst->state = DOP_STATE_VALUE;
  dst->len = len;
  dst->n_blank = n_blank;
  dst->memobj = nullptr;
  return 0;
}

QZ_API i32 nstr_assign_fast(nstr* dst, const u8* bytes, u32 len) { return nstr_assign_fast_with_blank(dst, bytes, len, 0); }

// Blanks are stripped before the inline test, so 50 bytes ending in 5 blanks are copied inline as
// 45 rather than borrowed.
QZ_API i32 nstr_assign_fast_fill_blank(nstr* dst, const u8* bytes, u32 len) {
  const u32 b = trailing_blanks(bytes, len);
  return nstr_assign_fast_with_blank(dst, bytes, len - b, b);
}

// Reserves len bytes and marks the value as set, but leaves the bytes uninitialised; the caller
// fills them through dst->data.
QZ_API i32 nstr_skeleton_create(qzenv* env, rt_memobj* mo, nstr* dst, u32 len) {
  nstr_clear(env, mo, dst);
  if (room(env, mo, dst, len, "op/nstr", __LINE__) == nullptr) return fail_oom(env, dst, "nstr_skeleton_create");
  dst->state = DOP_STATE_VALUE;
  dst->len = len;
  dst->n_blank = 0;
  dst->memobj = nullptr;
  return 0;
}

// As nstr_skeleton_create(), but without reading or freeing what dst held before.
QZ_API i32 nstr_pre_assign_space_fl(qzenv* env, rt_memobj* mo, nstr* dst, u32 len, const char* file, i32 line) {
  if (room(env, mo, dst, len, file, line) == nullptr) return fail_oom(env, dst, "nstr_pre_assign_space_fl");
  dst->state = DOP_STATE_VALUE;
  dst->len = len;
  dst->n_blank = 0;
  dst->memobj = nullptr;
  return 0;
}

QZ_API i32 nstr_assign_fl(qzenv* env, rt_memobj* mo, nstr* dst, const nstr* src, const char* file, i32 line) {
  return copy_value(env, mo, dst, src, file, line, {true, false, false, "nstr_assign_fl"});
}

QZ_API i32 nstr_assign_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const nstr* src, const char* file,
                                   i32 line) {
  return copy_value(env, mo, dst, src, file, line, {false, false, false, "nstr_assign_no_clear_fl"});
}

// Without a memobj in dst, a source over 48 bytes fails with the out-of-memory code.
QZ_API i32 nstr_assign_by_self_fl(qzenv* env, nstr* dst, const nstr* src, const char* file, i32 line) {
  return copy_value(env, nullptr, dst, src, file, line, {true, true, false, "nstr_assign_by_self_fl"});
}

QZ_API i32 nstr_assign_with_blank_fl(qzenv* env, rt_memobj* mo, nstr* dst, const nstr* src, const char* file,
                                     i32 line) {
  return copy_value(env, mo, dst, src, file, line, {true, false, true, "nstr_assign_with_blank_fl"});
}

QZ_API i32 nstr_assign_with_blank_no_clear_fl(qzenv* env, rt_memobj* mo, nstr* dst, const nstr* src,
                                              const char* file, i32 line) {
  return copy_value(env, mo, dst, src, file, line, {false, false, true, "nstr_assign_with_blank_no_clear_fl"});
}

QZ_API i32 nstr_assign_with_blank_by_self_fl(qzenv* env, nstr* dst, const nstr* src, const char* file, i32 line) {
  return copy_value(env, nullptr, dst, src, file, line, {true, true, true, "nstr_assign_with_blank_by_self_fl"});
}

// A long value ends up sharing the source's buffer, so only one of the two may free it. What dst
// held before is overwritten, not freed.
QZ_API void nstr_assign_without_alloc(nstr* dst, const nstr* src) {
  if (dst == src) return;
  std::memcpy(dst, src, sizeof *dst);
  // After the raw copy the pointer still aims at the source's inline buffer and would dangle once
  // src is gone.
  if (src->data == src->buf) dst->data = dst->buf;
}

// The two header words are copied first, so they have changed even when the value copy fails.
QZ_API i32 nblob_obj_assign(qzenv* env, rt_memobj* mo, nblob_obj* dst, const nblob_obj* src) {
  if (dst == src) return 0;
  dst->hdr[0] = src->hdr[0];
  dst->hdr[1] = src->hdr[1];
  return nstr_assign_fl(env, mo, &dst->value, &src->value, "op/nstr", __LINE__);
}
