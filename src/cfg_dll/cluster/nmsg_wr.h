// A cursor that writes the little-endian, unaligned fields of a watcher
// message or sub-block, and the output helper its readers share.  Writers
// trust the caller's buffer size (the builders' contracts state it);
// readers go through the bounded reader `qz_rd`.
#pragma once

#include <cstring>
#include <initializer_list>

#include "os/qz_rd.h"
#include "qz/nmsg.h"

namespace nmsg {

struct wr {
  u8* base;
  u32 pos = 0;
  explicit wr(u8* p, u32 start = 0) : base(p), pos(start) {}
  void b(u8 v) { base[pos++] = v; }
  // Little-endian stores: one move each on the little-endian hosts this
  // builds for, byte by byte elsewhere.
  template <typename T>
  void le(T v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(base + pos, &v, sizeof v);
#else
    for (size_t i = 0; i < sizeof v; ++i) base[pos + i] = static_cast<u8>(v >> (8 * i));
#endif
    pos += static_cast<u32>(sizeof v);
  }
  void w16(u16 v) { le(v); }
  void w32(u32 v) { le(v); }
  void w64(u64 v) { le(v); }
  void raw(const void* p, u32 n) {
    if (n != 0) std::memcpy(base + pos, p, n);
    pos += n;
  }
  // n bytes of `text`, zero-padded when it is shorter (NULL: all zero).
  // The field is cleared whole first: with n known where this is inlined
  // that is a few wide stores, not a loop over the rest.
  void fixed(const char* text, u32 n) {
    const size_t l = text == nullptr ? 0 : strnlen(text, n);
    std::memset(base + pos, 0, n);
    if (l != 0) std::memcpy(base + pos, text, l);
    pos += n;
  }
  // u16 length (the text's, at most `max`), then the bytes.
  void counted16(const char* text, u32 max) {
    const u32 l = text == nullptr ? 0u : static_cast<u32>(strnlen(text, max));
    w16(static_cast<u16>(l));
    raw(text, l);
  }
};

// A little-endian value at p, which a bounded view has already covered.
template <typename T>
inline T ld(const u8* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  T v = 0;
  for (size_t i = 0; i < sizeof v; ++i) v = static_cast<T>(v | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
  return v;
#endif
}

template <typename T>
inline void out(T* p, T v) {
  if (p != nullptr) *p = v;
}

// Copies n bytes to dst and terminates them (dst NULL: nothing).
inline void out_text(char* dst, const u8* src, u32 n) {
  if (dst == nullptr) return;
  if (n != 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The end a whole-message reader is bounded by: the stated total length,
// never more than the bytes available; 0 when the header is not there.
inline u32 msg_end(const u8* msg, u32 avail) {
  if (msg == nullptr || avail < NMSG_HEADER_SIZE) return 0;
  const u32 t = ld<u32>(msg + NMSG_OFF_LEN);
  return t < avail ? t : avail;
}

}  // namespace nmsg
