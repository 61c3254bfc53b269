// Walking multi-byte text: counting characters, character starts, stepping
// forward by characters and the length of the character before a position.
#include <cstring>

#include "pub/mbs.h"
#include "pub/mbs_walk.h"

using namespace mbs;

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------
u32 qz_mbstrlen_end(const char* text, u32 len, u32* cut) {
  // The fallback counts the same way through with_charset, so the result does not depend on the
  // dispatch being filled.
  if (qz_mbstrlen_end_f) return qz_mbstrlen_end_f(text, len, cut);
  return with_charset([&](auto cs) -> u32 {
    u32 n = 0;
    u32 bytes = text ? walk_whole<decltype(cs)>(U(text), len, &n) : 0;
    // cut gets the bytes left after the last whole character, or 0 for a null text.
    if (cut) *cut = text ? len - bytes : 0;
    return n;
  });
}

u32 qz_mbstrlen_ex(const char* text, u32 len) {
  if (qz_mbstrlen_ex_f) return qz_mbstrlen_ex_f(text, len);
  return qz_mbstrlen_end(text, len, nullptr);
}

// Needs a terminating zero byte, as no length limits the walk.
u32 qz_mbstrlen(const char* text) {
  if (text == nullptr) return 0;
  return with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0, n = 0;
    while (p[pos] != 0) {
      pos += term_len<Cs>(p + pos);
      n++;
    }
    return n;
  });
}

// A cut last character gives EC_STRING_NOT_INTEGRATED, but chars and bytes are still set and
// describe the whole characters before it.
i32 qz_mbget_valid_chars(const char* text, u32 len, u32* chars, u32* bytes) {
  u32 n = 0, b = 0;
  i32 rc = 0;
  if (text == nullptr || len == 0) {
    // nothing to count
  } else if (qz_mb_char_len_f_ex == nullptr) {
    // With no length function set, each byte counts as one character.
    n = b = len;
  } else {
    b = with_charset([&](auto cs) { return walk_whole<decltype(cs)>(U(text), len, &n); });
    if (b < len) rc = EC_STRING_NOT_INTEGRATED;
  }
  if (chars) *chars = n;
  if (bytes) *bytes = b;
  return rc;
}

// Stops at len or at a zero byte, whichever comes first. Unlike qz_mbstrlen_ex it counts a cut
// character: 'a' plus the first half of a two-byte character gives 2, not 1.
u32 qz_mbsnccnt(const char* text, u32 len) {
  if (text == nullptr) return 0;
  return with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0, n = 0;
    while (pos < len && p[pos] != 0) {
      n++;
      i32 l = char_len<Cs>(p + pos, len - pos);
      if (l < 0) break;  // begins before len: counted
      pos += static_cast<u32>(l);
    }
    return n;
  });
}

namespace {

// Bytes of the first count characters of len bytes, or -1 when they run
// past len.
i64 bytes_of_chars(const char* text, u32 len, u32 count) {
  // The result is signed and 64 bits wide so that -1 stays distinct from every u32 length. The
  // loop has no end test of its own and relies on char_len being negative when no bytes are left.
  return with_charset([&](auto cs) -> i64 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0;
    for (u32 i = 0; i < count; i++) {
      i32 l = char_len<Cs>(p + pos, len - pos);
      if (l < 0) return -1;
      pos += static_cast<u32>(l);
    }
    return pos;
  });
}

}  // namespace

i32 qz_mbget_byte_offset(const char* text, u32 len, u32 count) {
  // Tested before the null check, so a null text with count 0 gives 0 rather than -1.
  if (count == 0 || len == 0) return 0;
  // A character takes at least one byte, so fewer bytes than count can never be enough.
  if (len < count || text == nullptr) return -1;
  return static_cast<i32>(bytes_of_chars(text, len, count));
}

// Reports too few characters as 0, where qz_mbget_byte_offset returns -1; a caller cannot tell
// this from a count of 0.
u32 qz_mbget_bytelen(const char* text, u32 len, i32 count) {
  if (count <= 0 || text == nullptr) return 0;
  i64 n = bytes_of_chars(text, len, static_cast<u32>(count));
  return n < 0 ? 0 : static_cast<u32>(n);
}

namespace {

// Room of a character for the walks, which take a u32: the bytes left, or for
// a 64-bit length at most 8 (the longest character).
inline u32 room_of(u32 left) { return left; }
// Clamping comes before the cast because a plain cast would drop the high bits: 2^32 bytes left
// would turn into 0.
inline u32 room_of(u64 left) { return left > 8 ? 8u : static_cast<u32>(left); }

// 1-based starts of the characters of len bytes, a cut last one included.
template <class N>
N char_starts(const char* text, N len, N* starts, N* n) {
  // starts needs room for len entries, the case of all single-byte text. For 'a', a two-byte
  // character and 'b' it receives 1, 2, 4.
  N k = 0;
  if (text != nullptr) {
    k = with_charset([&](auto cs) -> N {
      using Cs = decltype(cs);
      const u8* p = U(text);
      N pos = 0, c = 0;
      while (pos < len) {
        starts[c++] = pos + 1;
        i32 l = char_len<Cs>(p + pos, room_of(len - pos));
        if (l < 0) break;
        pos += static_cast<N>(l);
      }
      return c;
    });
  }
  if (n) *n = k;
  return k;
}

}  // namespace

u32 qz_mbstrlen_cposition_ex(const char* text, u32 len, u32* starts, u32* n) {
  return char_starts(text, len, starts, n);
}

u64 qz_mbstrlen_cposition_ex2(const char* text, u64 len, u64* starts, u64* n) {
  return char_starts(text, len, starts, n);
}

// flags needs len bytes; it gets 1 at each character start and 0 at the bytes that follow inside a
// character. The result is the number of ones.
u32 qz_mbstrlen_cflag_arr(const char* text, u32 len, u8* flags) {
  if (len == 0) return 0;
  if (qz_mb_char_len_f_ex == nullptr || text == nullptr) {
    std::memset(flags, 1, len);
    return len;
  }
  std::memset(flags, 0, len);
  return with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0, c = 0;
    while (pos < len) {
      // In an ASCII run each byte is a character, so the whole run is flagged and counted at once.
      u32 run = skip_ascii<Cs>(p, pos, len);
      if (run != pos) {
        std::memset(flags + pos, 1, run - pos);
        c += run - pos;
        pos = run;
        if (pos >= len) break;
      }
      // Set before the length is known, so that a cut last character is flagged and counted too.
      flags[pos] = 1;
      c++;
      i32 l = char_len<Cs>(p + pos, len - pos);
      if (l < 0) break;
      pos += static_cast<u32>(l);
    }
    return c;
  });
}

// ---------------------------------------------------------------------------
// Stepping
// ---------------------------------------------------------------------------
u32 qz_mb_char_get_len(const char* text) { return qz_mb_char_len_f ? qz_mb_char_len_f(text) : 1; }

u32 nlike_get_movelen(const char* text) { return qz_mb_char_get_len(text); }

i32 qz_mb_char_get_len_ex(const char* text, u32 room) {
  return with_charset([&](auto cs) { return decltype(cs)::len_ex(U(text), room); });
}

char* qz_mbsinc(const char* text) {
  const u8* p = U(text);
  // Stays on the terminator instead of stepping over it, so a loop of steps has to test for the
  // zero byte itself.
  if (p[0] == 0) return C(text);
  return with_charset([&](auto cs) { return C(p + term_len<decltype(cs)>(p)); });
}

char* qz_mbsinc_ex(const char* text, u32 room) {
  i32 l = qz_mb_char_get_len_ex(text, room);
  // The next character must begin inside room: a two-byte character with room = 2 gives null, as
  // does a cut one.
  return (l > 0 && static_cast<u32>(l) < room) ? C(text + l) : nullptr;
}

char* qz_mbsninc(const char* text, i32 count) {
  if (text == nullptr) return nullptr;
  if (count <= 0) return C(text);
  return with_charset([&](auto cs) {
    using Cs = decltype(cs);
    const u8* p = U(text);
    for (i32 i = 0; i < count && *p != 0; i++) p += term_len<Cs>(p);
    return C(p);
  });
}

// Returns the position after count characters, which may be text + len with rest 0. Null means
// there were fewer characters; rest is 0 then as well, so only the pointer tells the two apart.
char* qz_mbsninc_ex(const char* text, u32 len, i32 count, u32* rest) {
  if (count <= 0) {
    if (rest) *rest = len;
    return C(text);
  }
  if (len == 0) {
    if (rest) *rest = 0;
    // On an empty text a single step is accepted and stays in place; more steps fail.
    return count == 1 ? C(text) : nullptr;
  }
  u32 pos = with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 at = 0;
    for (i32 i = 0; i < count; i++) {
      // len + 1 lies past any position the walk can reach and so marks failure for the test below.
      if (at >= len) return len + 1;  // fewer characters than count
      i32 l = char_len<Cs>(p + at, len - at);
      at = l < 0 ? len : at + static_cast<u32>(l);  // a cut one ends at len
    }
    return at;
  });
  if (pos > len) {
    if (rest) *rest = 0;
    return nullptr;
  }
  if (rest) *rest = len - pos;
  return C(text + pos);
}

// Skips skip characters, then measures count more: "abcd" with skip = 1 and count = 2 returns text
// + 1 and bytes 2. If either walk runs out of text, the result is null; a count of 0 or less gives
// 0 bytes.
char* qz_mbsninc_count_ex(const char* text, u32 len, i32 skip, i32 count, u32* bytes) {
  if (text == nullptr) return nullptr;
  if (skip < 0) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  // Walks k characters from at; a character that runs past len still counts
  // as walked and ends at len.  false when the bytes end first.
  auto result = with_charset([&](auto cs) {
    using Cs = decltype(cs);
    const u8* p = U(text);
    auto walk = [&](u32& at, i32 k) {
      for (i32 i = 0; i < k; i++) {
        if (at >= len) return false;
        i32 l = char_len<Cs>(p + at, len - at);
        at = l < 0 ? len : at + static_cast<u32>(l);
      }
      return true;
    };
    u32 start = 0;
    if (!walk(start, skip)) return std::pair<bool, std::pair<u32, u32>>{false, {0, 0}};
    u32 end = start;
    if (count > 0 && !walk(end, count)) return std::pair<bool, std::pair<u32, u32>>{false, {0, 0}};
    return std::pair<bool, std::pair<u32, u32>>{true, {start, end - start}};
  });
  if (!result.first) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  if (bytes) *bytes = result.second.second;
  return C(text + result.second.first);
}

namespace {

// Walks to the character that covers offset.  hit: a character starts at
// offset; else next = the start of the character after it, or len when
// none starts before the end.  chars = characters that begin before next
// (before offset on a hit).
struct start_probe {
  bool hit;
  u32 next;
  u32 chars;
};

// For 'a', a two-byte character and 'b' (len = 4), offset 2 falls inside the second character: the
// walk goes from 1 to 3 and yields no hit, next 3 and chars 2.
start_probe probe_start(const char* text, u32 len, u32 offset) {
  return with_charset([&](auto cs) -> start_probe {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0, n = 0;
    while (pos < offset) {
      // The ASCII run must stop at offset, or characters behind it would be counted, and at len,
      // because offset may lie beyond the text.
      u32 lim = offset < len ? offset : len;
      u32 run = skip_ascii<Cs>(p, pos, lim);
      if (run != pos) {
        n += run - pos;
        pos = run;
        if (pos >= offset) break;
      }
      i32 l = char_len<Cs>(p + pos, len - pos);
      if (l < 0) return {false, len, n};
      pos += static_cast<u32>(l);
      n++;
    }
    if (pos == offset) return {true, pos, n};
    if (pos < len) return {false, pos, n};
    return {false, len, n};
  });
}

}  // namespace

// On a miss the position of the next start is added to acc, not stored, so acc must hold a value
// beforehand. A hit leaves it alone.
i32 qz_char_start(const char* text, u32 len, u32 offset, u32* acc) {
  start_probe s = probe_start(text, len, offset);
  if (s.hit) return 1;
  *acc += s.next;
  return 0;
}

i32 qz_char_start_with_n_ch(const char* text, u32 len, u32 offset, u32* acc, u32* index) {
  start_probe s = probe_start(text, len, offset);
  if (s.hit) {
    *index += s.chars;
    return 1;
  }
  *acc += s.next;
  // index moves on only if another character starts inside the text; at the end of the text it
  // keeps its value.
  if (s.next < len) *index += s.chars;
  return 0;
}

// The position is tested only after the first character, so offset 0 is never a match: "ab" then
// gives end 1 and returns 0.
i32 qz_next_char_start_ex(const char* text, u32 len, u32 offset, u32* end) {
  return with_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0;
    for (;;) {
      // The walk past the last character ends here too: with no bytes left the negative length
      // sets end to len.
      i32 l = char_len<Cs>(p + pos, len - pos);
      if (l < 0) {
        *end = len;
        return 0;
      }
      pos += static_cast<u32>(l);
      if (pos == offset) {
        *end = offset;
        return 1;
      }
      if (pos > offset) {
        *end = pos;
        return 0;
      }
    }
  });
}

i32 qz_translate_from_str_has_mb(const char* text, u32 len) {
  if (text == nullptr) return 0;
  return with_charset([&](auto cs) -> i32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    // Stepping by one byte is right because the loop goes on only after single-byte characters. A
    // cut character has a negative length and so also answers 1.
    for (u32 pos = 0; pos < len; pos++)
      if (char_len<Cs>(p + pos, len - pos) != 1) return 1;
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Length of the character that ends before a position
// ---------------------------------------------------------------------------
u32 char_utf8_get_alen_reverse(const char* text, u32 end) {
  // Nothing lies before position 0, and a single byte can only be a character of length 1.
  if (end <= 1) return end;
  const u8* p = U(text);
  u32 lim = end < 5 ? end : 5;
  // Steps back over continuation bytes (10xxxxxx) to the first other byte: for E4 BD A0 with end =
  // 3, A0 and BD are passed and E4 gives 3.
  for (u32 d = 1; d <= lim; d++)
    if ((p[end - d] & 0xC0) != 0x80) return d;
  return end < 6 ? end : 6;  // never reaches before the text
}

// The list of starts is not needed, since UTF-8 can be read backwards; the parameters only match
// the dispatch's function type.
u32 char_utf8_get_alen_reverse2(const char* text, u32 end, const u32*, u32) {
  return char_utf8_get_alen_reverse(text, end);
}

u32 char_utf8_get_alen_reverse3(const char* text, u32 end, const u32*, u32) {
  return char_utf8_get_alen_reverse(text, end);
}

// A trail byte in these sets can look like a lead byte or an ASCII character, so reading backwards
// is ambiguous. The cost therefore grows with end.
u32 char_none_unicode_get_alen_reverse(const char* text, u32 end) {
  if (end <= 1) return end;
  // Walks from the start remembering where the last character began.
  return with_charset([&](auto cs) -> u32 {
    using Cs = decltype(cs);
    const u8* p = U(text);
    u32 pos = 0, last = 0;
    while (pos < end) {
      last = pos;
      i32 l = char_len<Cs>(p + pos, end - pos);
      if (l < 0) break;
      pos += static_cast<u32>(l);
    }
    // For a cut last character this is the number of its bytes before end.
    return end - last;
  });
}

// Uses 1-based starts as qz_mbstrlen_cposition_ex writes them, and n must make starts[n - 1] the
// last start before end. With starts 1, 2, 4, end = 3 and n = 2 give 3 - 2 + 1 = 2. A missing list
// or a start outside 1 to end gives 0.
u32 char_none_unicode_get_alen_reverse2(const char*, u32 end, const u32* starts, u32 n) {
  if (end <= 1) return end;
  if (starts == nullptr || n == 0) return 0;
  u32 s = starts[n - 1];
  return (s >= 1 && s <= end) ? end - s + 1 : 0;
}

u32 char_none_unicode_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n) {
  return char_none_unicode_get_alen_reverse2(text, end, starts, n);
}

u32 char_get_alen_reverse(const char* text, u32 end) {
  if (char_get_alen_reverse_f) return char_get_alen_reverse_f(text, end);
  // This fallback takes the character set from with_charset, so it walks UTF-8 text correctly too.
  return char_none_unicode_get_alen_reverse(text, end);
}

u32 char_get_alen_reverse2(const char* text, u32 end, const u32* starts, u32 n) {
  if (char_get_alen_reverse2_f) return char_get_alen_reverse2_f(text, end, starts, n);
  // Without a filled dispatch the list of starts is required; a null list gives 0 once end exceeds
  // 1.
  return char_none_unicode_get_alen_reverse2(text, end, starts, n);
}

u32 char_get_alen_reverse3(const char* text, u32 end, const u32* starts, u32 n) {
  if (char_get_alen_reverse3_f) return char_get_alen_reverse3_f(text, end, starts, n);
  return char_none_unicode_get_alen_reverse3(text, end, starts, n);
}
