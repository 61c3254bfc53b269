// Internal to the multi-byte library: the character-length rules of the
// three character sets as inline types, so that the walking loops are
// compiled once per character set and called through the dispatch only
// when a host installed a length function of its own.
#pragma once

#include <array>
#include <cstring>

#include "charset/cs_ascii.h"
#include "qz/mem.h"
#include "pub/mbs.h"
#include "pub/mbs_settings.h"

namespace mbs {

inline const u8* U(const char* p) { return reinterpret_cast<const u8*>(p); }
inline u8* U(char* p) { return reinterpret_cast<u8*>(p); }
inline char* C(const u8* p) { return const_cast<char*>(reinterpret_cast<const char*>(p)); }
inline char* C(const char* p) { return const_cast<char*>(p); }

// Allocations of the library name this source in their tags.
inline constexpr const char* SRC = "pub/mbs";

constexpr std::array<u8, 256> make_utf8_len() {
  std::array<u8, 256> t{};
  for (int b = 0; b < 256; b++) {
    if ((b & 0xE0) == 0xC0)
      t[b] = 2;
    else if ((b & 0xF0) == 0xE0)
      t[b] = 3;
    else if ((b & 0xF8) == 0xF0)
      t[b] = 4;
    else
      t[b] = 1;  // ASCII, a stray continuation byte, 0xF8-0xFF
  }
  return t;
}
inline constexpr std::array<u8, 256> UTF8_LEN = make_utf8_len();

// Each character-set type gives len_ex(p, room): the length of the
// character at p when it fits into room bytes, else -1 (room 0 included).
// It reads only bytes inside room.  ASCII_SINGLE: every byte below 0x80 is a
// character of its own.
struct gb18030_cs {
  static constexpr bool ASCII_SINGLE = true;
  static u32 len(const u8* p) { return qz_gb18030_char_len(reinterpret_cast<const char*>(p)); }
  static i32 len_ex(const u8* p, u32 room) {
    if (room == 0) return -1;
    u8 b = p[0];
    if (b < 0x81 || b == 0xFF) return 1;
    if (room < 2) return -1;
    u8 b2 = p[1];
    if (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) return 2;
    return room < 4 ? -1 : 4;
  }
};

struct utf8_cs {
  static constexpr bool ASCII_SINGLE = true;
  static u32 len(const u8* p) { return UTF8_LEN[p[0]]; }
  static i32 len_ex(const u8* p, u32 room) {
    if (room == 0) return -1;
    u32 l = UTF8_LEN[p[0]];
    return l > room ? -1 : static_cast<i32>(l);
  }
};

struct korean_cs {
  static constexpr bool ASCII_SINGLE = true;
  static u32 len(const u8* p) { return p[0] >= 0x81 ? 2 : 1; }
  static i32 len_ex(const u8* p, u32 room) {
    if (room == 0) return -1;
    if (p[0] < 0x81) return 1;
    return room >= 2 ? 2 : -1;
  }
};

// A length function installed in the dispatch by a host; an answer outside
// 1..room is taken as a cut character so that no walk overruns.
struct dispatch_cs {
  static constexpr bool ASCII_SINGLE = false;
  static u32 len(const u8* p) {
    u32 l = qz_mb_char_len_f ? qz_mb_char_len_f(reinterpret_cast<const char*>(p)) : 1;
    return l == 0 ? 1 : l > 8 ? 8 : l;
  }
  static i32 len_ex(const u8* p, u32 room) {
    if (room == 0) return -1;
    i32 l = qz_mb_char_len_f_ex(reinterpret_cast<const char*>(p), room);
    return (l > 0 && static_cast<u32>(l) <= room) ? l : -1;
  }
};

// No dispatch at all: every byte is a character.
struct bytes_cs {
  static constexpr bool ASCII_SINGLE = false;
  static u32 len(const u8*) { return 1; }
  static i32 len_ex(const u8*, u32 room) { return room ? 1 : -1; }
};

// Calls f with the type of the character set the dispatch holds.
template <class F>
inline decltype(auto) with_charset(F&& f) {
  qz_mb_char_len_ex_fun ex = qz_mb_char_len_f_ex;
  if (ex == qz_gb18030_char_len_ex) return f(gb18030_cs{});
  if (ex == qz_utf8_char_len_ex) return f(utf8_cs{});
  if (ex == qz_korean_char_len_ex) return f(korean_cs{});
  if (ex != nullptr) return f(dispatch_cs{});
  qz_mb_char_len_fun l = qz_mb_char_len_f;  // the bounded slot not filled yet
  if (l == qz_gb18030_char_len) return f(gb18030_cs{});
  if (l == qz_utf8_char_len) return f(utf8_cs{});
  if (l == qz_korean_char_len) return f(korean_cs{});
  return f(bytes_cs{});
}

// The character set by the settings record, for the operations that must
// work with an empty dispatch.
template <class F>
inline decltype(auto) with_setting_charset(F&& f) {
  i32 cs = setting_char_code();
  if (cs == 0) return f(gb18030_cs{});
  if (cs == 1) return f(utf8_cs{});
  return f(korean_cs{});
}

template <class Cs>
inline i32 char_len(const u8* p, u32 room) {
  if constexpr (Cs::ASCII_SINGLE) {
    if (room != 0 && p[0] < 0x80) return 1;
  }
  return Cs::len_ex(p, room);
}

// Length of the character at p (p[0] != 0) of a terminated text: a
// character that a zero byte cuts short ends at that byte.  Reads no byte
// after the character or the zero byte.
template <class Cs>
inline u32 term_len(const u8* p) {
  if constexpr (Cs::ASCII_SINGLE) {
    if (p[0] < 0x80) return 1;
  }
  u32 l = Cs::len(p);
  for (u32 k = 1; k < l; k++)
    if (p[k] == 0) return k;
  return l;
}

// Eight bytes at p, loaded into *w, when none of them has the high bit
// (the converters' word test): eight one-byte characters in every
// character set whose ASCII bytes stand alone.
inline bool ascii8(const u8* p, u64* w) {
  std::memcpy(w, p, 8);
  return cs::ascii_word(*w);
}
// Case of eight ASCII bytes at once: a byte in [lo, hi] has bit 7 set in
// x + (0x80 - lo) and clear in x + (0x7F - hi); its bit 5 flips.
inline u64 ascii8_upper(u64 w) {
  u64 in = ((w + 0x1F1F1F1F1F1F1F1Full) ^ (w + 0x0505050505050505ull)) & cs::HIGH_BITS;
  return w ^ (in >> 2);
}
inline u64 ascii8_lower(u64 w) {
  u64 in = ((w + 0x3F3F3F3F3F3F3F3Full) ^ (w + 0x2525252525252525ull)) & cs::HIGH_BITS;
  return w ^ (in >> 2);
}

// Skips a run of ASCII bytes eight at a time (whole words only).
template <class Cs>
inline u32 skip_ascii(const u8* p, u32 pos, u32 len) {
  if constexpr (Cs::ASCII_SINGLE) {
    u64 w;
    while (len - pos >= 8 && ascii8(p + pos, &w)) pos += 8;
  }
  return pos;
}

// Walks the whole characters of len bytes: returns the bytes they take and
// their number in chars; stops before a cut character.
template <class Cs>
inline u32 walk_whole(const u8* p, u32 len, u32* chars) {
  u32 pos = 0, n = 0;
  while (pos < len) {
    u32 run = skip_ascii<Cs>(p, pos, len);
    if (run != pos) {
      n += run - pos;
      pos = run;
      if (pos >= len) break;
    }
    i32 l = char_len<Cs>(p + pos, len - pos);
    if (l < 0) break;
    pos += static_cast<u32>(l);
    n++;
  }
  *chars = n;
  return pos;
}

// Charset setting of the case rules.
enum charset_kind : i32 { CS_GB18030 = 0, CS_UTF8 = 1, CS_KOREAN = 2 };
inline charset_kind setting_charset() {
  i32 cs = setting_char_code();
  return cs == 0 ? CS_GB18030 : cs == 1 ? CS_UTF8 : CS_KOREAN;
}

// Allocation through a memory object, tagged with this library's source.
inline void* obj_alloc(qzenv* env, rt_memobj* obj, u64 size, i32 line) {
  return (obj && obj->alloc) ? obj->alloc(env, obj->ctx, size, SRC, line) : nullptr;
}
inline void obj_free(qzenv* env, rt_memobj* obj, void* ptr) {
  if (ptr && obj && obj->ctx && obj->free) obj->free(env, obj->ctx, ptr);
}

// Difference of the first differing bytes of two runs, 0 when equal.
i32 byte_diff(const u8* a, const u8* b, u32 n);

// ASCII case-insensitive comparison of n bytes, stopping at a zero byte in
// both (as strncasecmp); 0 for n 0.  The comparison of the dispatch for
// UTF-8 and Korean without the enhanced case conversion.
i32 ascii_ncmp(qzenv* env, const char* a, const char* b, u32 n);

}  // namespace mbs
