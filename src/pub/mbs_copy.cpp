// Copying whole characters, substrings by character positions and reversal
// by characters; none of them splits a multi-byte character.
#include <algorithm>
#include <cstring>

#include "pub/mbs.h"
#include "pub/mbs_settings.h"
#include "pub/mbs_walk.h"

using namespace mbs;

namespace {

// Reverses the bytes of every character of two or more bytes, then the
// whole text: the characters change order and keep their own byte order.
// A character that runs past len: false, with the characters before it
// already reversed; with cut_is_char it is taken as one character instead.
template <class Cs>
bool reverse_chars(u8* p, u32 len, bool cut_is_char) {
  // Two reversals cancel out inside a character: A B1 B2 first becomes A B2 B1, then B1 B2 A.
  u32 pos = 0;
  while (pos < len) {
    i32 l = char_len<Cs>(p + pos, len - pos);
    if (l < 0) {
      if (!cut_is_char) return false;
      // The cut bytes form one last character, so they move to the front in their own order.
      l = static_cast<i32>(len - pos);
    }
    if (l > 1) std::reverse(p + pos, p + pos + l);
    pos += static_cast<u32>(l);
  }
  std::reverse(p, p + len);
  return true;
}

}  // namespace

char* qz_mbscpy(char* dst, const char* src) { return std::strcpy(dst, src); }

// n limits where a character may begin, not the bytes written. With n = 3, "ab" and a two-byte
// character copy 4 bytes plus the terminator, so dst needs room beyond n.
char* qz_mbsncpy(char* dst, const char* src, u32 n) {
  u32 pos = with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(src);
    u32 at = 0;
    while (at < n && p[at] != 0) at += term_len<Cs>(p + at);
    return at;
  });
  std::memcpy(dst, src, pos);
  dst[pos] = '\0';
  return dst;
}

// A negative count means no limit on characters, and the result is then 0. Otherwise 1 means that
// exactly count characters fit. No terminator is written; with dst null the call only measures,
// still within room.
i32 qz_mbcpy_chars(const char* src, u32 src_len, i32 count, char* dst, u32 room, u32* bytes, u32* chars) {
  u32 c = 0, pos = 0;
  if (src != nullptr) {
    pos = with_charset([&](auto cs) -> u32 {
      using Cs = decltype(cs);
      const u8* p = U(src);
      u32 at = 0;
      while ((count < 0 || c < static_cast<u32>(count)) && at < src_len) {
        i32 l = char_len<Cs>(p + at, src_len - at);
        // at never exceeds room, so the subtraction cannot wrap.
        if (l < 0 || static_cast<u32>(l) > room - at) break;  // cut, or no room left for it
        at += static_cast<u32>(l);
        c++;
      }
      return at;
    });
    if (dst != nullptr && pos != 0) std::memcpy(dst, src, pos);
  }
  if (bytes) *bytes = pos;
  if (chars) *chars = c;
  return (count >= 0 && c == static_cast<u32>(count)) ? 1 : 0;
}

// dst needs room for up to len bytes and gets no terminator. cut is set only if the walk meets the
// cut character: "abc" plus two bytes of a three-byte character with count = 4 returns 3, bytes 3
// and cut 2.
u32 qz_mbgetstr_end(const char* text, u32 len, u32 count, char* dst, u32* bytes, u32* cut) {
  u32 c = 0, pos = 0, left = 0;
  if (text != nullptr && count != 0 && len != 0) {
    pos = with_charset([&](auto cs) -> u32 {
      using Cs = decltype(cs);
      const u8* p = U(text);
      u32 at = 0;
      while (c < count && at < len) {
        i32 l = char_len<Cs>(p + at, len - at);
        if (l < 0) {
          left = len - at;
          break;
        }
        at += static_cast<u32>(l);
        c++;
      }
      return at;
    });
    if (pos != 0) std::memcpy(dst, text, pos);
  }
  if (bytes) *bytes = pos;
  if (cut) *cut = left;
  return c;
}

// start is the number of characters to skip. Here cut is a 0 or 1 flag, not a byte count.
u32 qz_mbsubstr_end(const char* text, u32 len, u32 start, u32 count, char* buf, u32* out_len, u32* cut) {
  *out_len = 0;
  *cut = 0;
  if (text == nullptr) return 0;
  u32 from = 0, to = 0, c = 0;
  bool was_cut = false;
  with_charset([&](auto cs) {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 at = 0;
    for (u32 i = 0; i < start; i++) {
      // Skipping past the end leaves from and to at 0, which gives an empty result.
      if (at >= len) return;
      i32 l = char_len<Cs>(p + at, len - at);
      if (l < 0) {
        was_cut = true;
        return;
      }
      at += static_cast<u32>(l);
    }
    from = to = at;
    while (c < count && to < len) {
      i32 l = char_len<Cs>(p + to, len - to);
      if (l < 0) {
        was_cut = true;
        break;
      }
      to += static_cast<u32>(l);
      c++;
    }
  });
  if (was_cut) *cut = 1;
  if (to > from) std::memcpy(buf, text + from, to - from);
  *out_len = to - from;
  return c;
}

char* qz_mbsrev(char* text) {
  if (text == nullptr) return nullptr;
  u32 len = static_cast<u32>(std::strlen(text));
  with_charset([&](auto cs) { return reverse_chars<decltype(cs)>(U(text), len, true); });
  return text;
}

// Returns null when len cuts the last character. The text is then no longer the original, because
// earlier multi-byte characters already have their bytes reversed.
char* qz_mbsrev_ex(char* text, u32 len) {
  if (len == 0) return text;
  bool ok = with_charset([&](auto cs) { return reverse_chars<decltype(cs)>(U(text), len, false); });
  return ok ? text : nullptr;
}

i32 qz_mbsrev_with_compatible_mode(qzenv* env, char* text, u32 len) {
  if (len == 0) return 0;
  // This pair of modes reverses plain bytes, including those inside multi-byte characters, and
  // cannot fail.
  if (setting_compatible_mode(env) == 2 && setting_reverse_mode(env) == 0) {
    std::reverse(text, text + len);
    return 0;
  }
  return qz_mbsrev_ex(text, len) ? 0 : EC_STRING_TRUNCATED;
}
