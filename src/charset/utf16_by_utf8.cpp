// UTF-16 conversions through a code page's UTF-8 conversion: the text goes
// a few hundred bytes at a time through the UTF-8 converter of the page
// (strict, as the UTF-16 converters are) and the UTF-8 converter of UTF-16.
// Each character of the page becomes one UTF-8 character, so where the
// second step stops (the destination is full, or bytes that are not UTF-8,
// which only SQL_ASCII passes on) the first step run again with exactly the
// UTF-8 bytes taken gives the source bytes they came from.
#include "charset/utf16_by_utf8.h"

namespace cs {

namespace {

constexpr u64 MID = 512;

i32 local_to_utf8_step(i32 id, const void* s, u64 n, void* d, u64 room, u64* chars, u64* used, u64* made) {
  return qz_LocalToUtf(s, n, id, d, room, chars, used, made);
}

i32 utf8_to_local_step(i32 id, const void* s, u64 n, void* d, u64 room, u64* chars, u64* used, u64* made) {
  return qz_UtfToLocal(s, n, id, d, room, chars, used, made);
}

// Bytes of UTF-16 text s[0..n) before its first lone surrogate unit (a
// high one not followed by a low one, or a low one alone); an odd byte at
// the end is left to the UTF-8 step, which refuses it.
u64 lone_surrogate_free(const u8* s, u64 n) {
  u64 i = 0;
  while (i + 2 <= n) {
    u16 u;
    memcpy(&u, s + i, 2);
    if (u < 0xD800 || u >= 0xE000) {
      i += 2;
      continue;
    }
    if (u >= 0xDC00) return i;
    if (i + 4 > n) return i;
    u16 lo;
    memcpy(&lo, s + i + 2, 2);
    if (lo < 0xDC00 || lo >= 0xE000) return i;
    i += 4;
  }
  return n;
}

// Local text (LOCAL_FIRST) or UTF-16 into UTF-8 one middle buffer at a
// time, each buffer on into d as UTF-16 or local text.
template <bool LOCAL_FIRST>
i32 through_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool write, counts& c) {
  u8 mid[MID];
  // The counting walk's output: UTF-16 takes at most two bytes per UTF-8
  // byte, and a local character at most three for two UTF-8 bytes.
  u8 sink[2 * MID];
  auto first = [&](const u8* src, u64 n, u64 cap, u64* chars, u64* used, u64* made) {
    return LOCAL_FIRST ? local_to_utf8_step(id, src, n, mid, cap, chars, used, made)
                       : utf16_to_utf8(src, n, mid, cap, chars, used, made);
  };
  auto second = [&](u64 n, u8* dst, u64 cap, u64* chars, u64* used, u64* made) {
    return LOCAL_FIRST ? utf8_to_utf16(mid, n, dst, cap, chars, used, made)
                       : utf8_to_local_step(id, mid, n, dst, cap, chars, used, made);
  };
  u64 p = 0, q = 0, n = 0;
  i32 ret = 0;
  while (p < slen) {
    // From UTF-16, a lone surrogate is one character the page lacks: one
    // "?" here, where the UTF-8 step would give three bytes that are no
    // UTF-8 character (and a cut at a buffer's end could land among them).
    u64 end = slen;
    if (!LOCAL_FIRST) {
      end = p + lone_surrogate_free(s + p, slen - p);
      if (end == p) {
        if (write && q >= room) {
          ret = EC_WARN_STRING_TRUNCATED;
          break;
        }
        if (write) d[q] = '?';
        ++q, ++n, p += 2;
        continue;
      }
    }
    u64 chars = 0, used = 0, made = 0;
    const i32 r = first(s + p, end - p, MID, &chars, &used, &made);
    u64 chars2 = 0, used2 = 0, wrote = 0;
    const i32 r2 = write ? second(made, d + q, room - q, &chars2, &used2, &wrote)
                         : second(made, sink, sizeof sink, &chars2, &used2, &wrote);
    n += chars2;
    q += wrote;
    if (used2 < made) {
      // Stopped inside the buffer: the source up to the UTF-8 bytes taken.
      u64 chars3 = 0, made3 = 0;
      used = 0;
      (void)first(s + p, slen - p, used2, &chars3, &used, &made3);
      p += used;
      ret = r2;
      break;
    }
    p += used;
    // Stopped before a lone surrogate: go on with it.
    if (r == 0 && p == end && end < slen) continue;
    // 101: the middle buffer is full; anything else ends the text.
    if (r != EC_WARN_STRING_TRUNCATED) {
      ret = r;
      break;
    }
  }
  c.chars = n, c.used = p, c.written = q;
  return ret;
}

}  // namespace

bool u16_by_utf8(i32 id) { return id == PG_BIG5 || id == PG_EUC_JP || id == PG_KOI8R || id == PG_SQL_ASCII; }

i32 local_to_u16_by_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool write, counts& c) {
  return through_utf8<true>(id, s, slen, d, room, write, c);
}

i32 u16_to_local_by_utf8(i32 id, const u8* s, u64 slen, u8* d, u64 room, bool write, counts& c) {
  return through_utf8<false>(id, s, slen, d, room, write, c);
}

}  // namespace cs
