// The bounded reader: the one way the library reads bytes that come from
// outside (replies, packages, files, wire forms, application buffers).
//
// A reader is a position and an end.  Every read checks that the bytes it
// wants lie before the end; when they do not, it returns false and leaves
// the reader where it was, so a decoder answers a short or lying input with
// its error code and never reads past the buffer.  Multi-byte numbers are
// little-endian unless the name ends in _be.
#pragma once

#include <cstring>

#include "os/os_types.h"

struct qz_rd {
  const u8* pos;
  const u8* end;
};

inline qz_rd qz_rd_make(const void* data, size_t len) {
  const u8* p = static_cast<const u8*>(data);
  return qz_rd{p, p == nullptr ? p : p + len};
}

inline size_t qz_rd_left(const qz_rd* r) { return static_cast<size_t>(r->end - r->pos); }

inline bool qz_rd_at_end(const qz_rd* r) { return r->pos == r->end; }

// Borrows the next n bytes without copying them.
inline bool qz_rd_view(qz_rd* r, size_t n, const u8** out) {
  if (n > qz_rd_left(r)) return false;
  *out = r->pos;
  r->pos += n;
  return true;
}

inline bool qz_rd_skip(qz_rd* r, size_t n) {
  if (n > qz_rd_left(r)) return false;
  r->pos += n;
  return true;
}

inline bool qz_rd_bytes(qz_rd* r, void* dst, size_t n) {
  if (n > qz_rd_left(r)) return false;
  if (n != 0) std::memcpy(dst, r->pos, n);
  r->pos += n;
  return true;
}

// A NUL-terminated text that must end before the reader's end; *len gets its
// length without the NUL, and the reader moves past the NUL.
inline bool qz_rd_cstr(qz_rd* r, const char** out, size_t* len) {
  if (qz_rd_left(r) == 0) return false;
  const void* nul = std::memchr(r->pos, 0, qz_rd_left(r));
  if (nul == nullptr) return false;
  *out = reinterpret_cast<const char*>(r->pos);
  *len = static_cast<size_t>(static_cast<const u8*>(nul) - r->pos);
  r->pos += *len + 1;
  return true;
}

namespace qz_rd_detail {
template <typename T>
inline bool read_le(qz_rd* r, T* v) {
  if (sizeof(T) > qz_rd_left(r)) return false;
  T x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) x = static_cast<T>(x | static_cast<T>(static_cast<T>(r->pos[i]) << (8 * i)));
  *v = x;
  r->pos += sizeof(T);
  return true;
}
template <typename T>
inline bool read_be(qz_rd* r, T* v) {
  if (sizeof(T) > qz_rd_left(r)) return false;
  T x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) x = static_cast<T>(static_cast<T>(x << 8) | r->pos[i]);
  *v = x;
  r->pos += sizeof(T);
  return true;
}
}  // namespace qz_rd_detail

inline bool qz_rd_u8(qz_rd* r, u8* v) { return qz_rd_detail::read_le(r, v); }
inline bool qz_rd_u16(qz_rd* r, u16* v) { return qz_rd_detail::read_le(r, v); }
inline bool qz_rd_u32(qz_rd* r, u32* v) { return qz_rd_detail::read_le(r, v); }
inline bool qz_rd_u64(qz_rd* r, u64* v) { return qz_rd_detail::read_le(r, v); }
inline bool qz_rd_u16_be(qz_rd* r, u16* v) { return qz_rd_detail::read_be(r, v); }
inline bool qz_rd_u32_be(qz_rd* r, u32* v) { return qz_rd_detail::read_be(r, v); }
inline bool qz_rd_u64_be(qz_rd* r, u64* v) { return qz_rd_detail::read_be(r, v); }

inline bool qz_rd_i8(qz_rd* r, i8* v) {
  u8 x;
  if (!qz_rd_u8(r, &x)) return false;
  *v = static_cast<i8>(x);
  return true;
}
inline bool qz_rd_i16(qz_rd* r, i16* v) {
  u16 x;
  if (!qz_rd_u16(r, &x)) return false;
  *v = static_cast<i16>(x);
  return true;
}
inline bool qz_rd_i32(qz_rd* r, i32* v) {
  u32 x;
  if (!qz_rd_u32(r, &x)) return false;
  *v = static_cast<i32>(x);
  return true;
}
inline bool qz_rd_i64(qz_rd* r, i64* v) {
  u64 x;
  if (!qz_rd_u64(r, &x)) return false;
  *v = static_cast<i64>(x);
  return true;
}
