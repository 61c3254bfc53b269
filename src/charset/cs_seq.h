// The sequence that begins at a byte of text in each code page: how many
// bytes it takes and whether it has the form of a character.  Every reader
// of local or UTF-8 text (the validity check, every converter, the client's
// text checks) takes its sequences from here, so that all of them cut text
// into the same pieces.
//
// A byte that cannot begin a character, or a lead byte whose next byte
// cannot continue it, is an invalid sequence of the bytes read so far, and
// reading resumes at the first byte that could not continue it: an ASCII
// byte after a lead byte that it cannot follow (a quote, a space, a
// parenthesis) is never taken into the sequence.  A sequence of the form of
// a character may still be one its table lacks; the table decides that.
//
// UTF-16 text has its reader here too: a unit, or a surrogate pair as one
// character.  And every converter ends by the same rule: a character cut
// off by the end of the source stops the conversion as such whatever room
// is left, so that a destination of the size the pre-pass gives always
// holds the result.
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "qz/charset.h"

namespace cs {

enum seq_kind : u8 {
  SEQ_CHAR = 0,  // the form of a character (its table decides whether it is one)
  SEQ_BAD = 1,   // an invalid sequence, replaced as one character
  SEQ_CUT = 2,   // the beginning of a character that the end of the text cuts off
};

struct seq {
  u32 len;  // bytes the sequence takes (for SEQ_CUT, the bytes left)
  seq_kind kind;
};

inline bool in_range(u8 b, u8 lo, u8 hi) { return b >= lo && b <= hi; }

// Trail bytes of the double-byte code pages.
inline bool gbk_trail(u8 b) { return in_range(b, 0x40, 0xFE) && b != 0x7F; }
inline bool big5_trail(u8 b) { return in_range(b, 0x40, 0x7E) || in_range(b, 0xA1, 0xFE); }
inline bool euc_trail(u8 b) { return in_range(b, 0xA1, 0xFE); }
inline bool uhc_trail(u8 b) { return in_range(b, 0x41, 0x5A) || in_range(b, 0x61, 0x7A) || in_range(b, 0x81, 0xFE); }

// Bytes 1.. of a sequence of n bytes at s[p..len): each must pass its test;
// the first that does not (or the end) ends the sequence there.
template <u32 N, class Test>
inline seq continue_seq(const u8* s, u64 p, u64 len, Test ok) {
  for (u32 i = 1; i < N; i++) {
    if (p + i >= len) return {i, SEQ_CUT};
    if (!ok(i, s[p + i])) return {i, SEQ_BAD};
  }
  return {N, SEQ_CHAR};
}

// One well-formed UTF-8 sequence: shortest form, no surrogate, nothing
// above U+10FFFF.  An invalid one ends at the first byte that cannot
// continue it (the maximal part of a well-formed beginning).
inline seq utf8_seq(const u8* s, u64 p, u64 len) {
  const u8 b = s[p];
  if (b < 0x80) return {1, SEQ_CHAR};
  u8 lo = 0x80, hi = 0xBF;  // the second byte's range
  if (in_range(b, 0xC2, 0xDF))
    return continue_seq<2>(s, p, len, [](u32, u8 t) { return in_range(t, 0x80, 0xBF); });
  if (in_range(b, 0xE0, 0xEF)) {
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    return continue_seq<3>(s, p, len, [lo, hi](u32 i, u8 t) { return i == 1 ? in_range(t, lo, hi) : in_range(t, 0x80, 0xBF); });
  }
  if (in_range(b, 0xF0, 0xF4)) {
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    return continue_seq<4>(s, p, len, [lo, hi](u32 i, u8 t) { return i == 1 ? in_range(t, lo, hi) : in_range(t, 0x80, 0xBF); });
  }
  return {1, SEQ_BAD};
}

// Code point of a sequence utf8_seq found SEQ_CHAR, of w bytes at s.
inline u32 utf8_seq_cp(const u8* s, u32 w) {
  switch (w) {
    case 1: return s[0];
    case 2: return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    case 3: return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    default: return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
  }
}

// The sequence at s[p] (p < len) of code page ID.  The single-byte code
// pages take every byte as a sequence of one (their tables decide); GBK's
// 0x80 is its euro sign.
template <int ID>
inline seq local_seq(const u8* s, u64 p, u64 len) {
  const u8 b = s[p];
  if (b < 0x80) return {1, SEQ_CHAR};
  if constexpr (ID == PG_UTF8) {
    return utf8_seq(s, p, len);
  } else if constexpr (ID == PG_GBK) {
    if (b == 0x80) return {1, SEQ_CHAR};
    if (b == 0xFF) return {1, SEQ_BAD};
    return continue_seq<2>(s, p, len, [](u32, u8 t) { return gbk_trail(t); });
  } else if constexpr (ID == PG_GB18030) {
    if (b == 0x80 || b == 0xFF) return {1, SEQ_BAD};
    if (p + 1 >= len) return {1, SEQ_CUT};
    if (gbk_trail(s[p + 1])) return {2, SEQ_CHAR};
    // Four bytes: lead, 30-39, 81-FE, 30-39.
    return continue_seq<4>(s, p, len,
                           [](u32 i, u8 t) { return i == 2 ? in_range(t, 0x81, 0xFE) : in_range(t, 0x30, 0x39); });
  } else if constexpr (ID == PG_BIG5) {
    if (b == 0x80 || b == 0xFF) return {1, SEQ_BAD};
    return continue_seq<2>(s, p, len, [](u32, u8 t) { return big5_trail(t); });
  } else if constexpr (ID == PG_EUC_JP) {
    // 8E + half-width katakana A1-DF; 8F + two bytes A1-FE (JIS X 0212);
    // A1-FE + A1-FE (JIS X 0208).
    if (b == 0x8E) return continue_seq<2>(s, p, len, [](u32, u8 t) { return in_range(t, 0xA1, 0xDF); });
    if (b == 0x8F) return continue_seq<3>(s, p, len, [](u32, u8 t) { return euc_trail(t); });
    if (!euc_trail(b)) return {1, SEQ_BAD};
    return continue_seq<2>(s, p, len, [](u32, u8 t) { return euc_trail(t); });
  } else if constexpr (ID == PG_EUC_KR) {
    if (b == 0x80 || b == 0xFF) return {1, SEQ_BAD};
    return continue_seq<2>(s, p, len, [](u32, u8 t) { return uhc_trail(t); });
  } else {
    return {1, SEQ_CHAR};
  }
}

// True for the code pages whose characters may take more than one byte.
inline bool seq_multi_byte(i32 id) {
  return id == PG_UTF8 || id == PG_GBK || id == PG_BIG5 || id == PG_EUC_JP || id == PG_EUC_KR || id == PG_GB18030;
}

// The sequence at s[p] of code page id (1 to 11; any other id takes every
// byte as a character).
inline seq seq_of(i32 id, const u8* s, u64 p, u64 len) {
  switch (id) {
    case PG_UTF8: return local_seq<PG_UTF8>(s, p, len);
    case PG_GBK: return local_seq<PG_GBK>(s, p, len);
    case PG_BIG5: return local_seq<PG_BIG5>(s, p, len);
    case PG_EUC_JP: return local_seq<PG_EUC_JP>(s, p, len);
    case PG_EUC_KR: return local_seq<PG_EUC_KR>(s, p, len);
    case PG_GB18030: return local_seq<PG_GB18030>(s, p, len);
    default: return {1, SEQ_CHAR};
  }
}

// What a conversion returns for a character cut off by the end of its
// source: the strict forms report it, the lenient ones leave it out quietly.
inline i32 cut_result(bool strict) { return strict ? EC_STRING_NOT_INTEGRATED : 0; }

// What a conversion returns when its destination is full with source left
// at s[p] (p < len).  The sequence there is read first, so that what the
// conversion reports about it, it reports whatever the room: a character
// cut off by the end (cut_result), and, where invalid text is refused
// rather than replaced (REFUSE_BAD), an invalid sequence; anything else
// EC_WARN_STRING_TRUNCATED.  Once a conversion: kept out of the loops.
template <int ID, bool REFUSE_BAD = false>
[[gnu::noinline, gnu::cold]] i32 full_room_result(const u8* s, u64 p, u64 len, bool strict) {
  const seq q = local_seq<ID>(s, p, len);
  if (q.kind == SEQ_CUT) return cut_result(strict);
  if (REFUSE_BAD && q.kind == SEQ_BAD) return EC_STRING_NOT_INTEGRATED;
  return EC_WARN_STRING_TRUNCATED;
}

// One character of UTF-16 text (16-bit units in the machine's order) at
// s[p], p < len: a unit outside the surrogates, or a high surrogate and the
// low one after it as one character (SEQ_CHAR with its code point); a
// surrogate without its other half (SEQ_BAD, one unit, cp the unit); a
// byte after the last whole unit (SEQ_CUT).
struct u16_seq {
  u32 cp;
  u32 len;
  seq_kind kind;
};

inline u16_seq utf16_seq(const u8* s, u64 p, u64 len) {
  if (len - p < 2) return {0, 1, SEQ_CUT};
  u16 u;
  memcpy(&u, s + p, 2);
  if (u < 0xD800 || u > 0xDFFF) return {u, 2, SEQ_CHAR};
  if (u <= 0xDBFF && len - p >= 4) {
    u16 lo;
    memcpy(&lo, s + p + 2, 2);
    if (lo >= 0xDC00 && lo <= 0xDFFF) return {0x10000 + ((u - 0xD800u) << 10) + (lo - 0xDC00u), 4, SEQ_CHAR};
  }
  return {u, 2, SEQ_BAD};
}

// Big5 with the Hong Kong supplement has four codes of a letter followed by
// a combining mark: 88 62 and 88 64 (U+00CA with U+0304 and U+030C), 88 A3
// and 88 A5 (U+00EA with the same marks).  Its tables give them to Unicode
// as two code points; back to Big5, a letter followed by its mark is taken
// as that one code, so that such text comes back as it was.
inline bool big5_pair_letter(u32 cp) { return cp == 0xCA || cp == 0xEA; }

// The four codes themselves.
inline bool big5_is_pair_code(u32 code) {
  return code == 0x8862 || code == 0x8864 || code == 0x88A3 || code == 0x88A5;
}

// The code of the letter and the mark, or 0 when they make no such code.
inline u32 big5_pair_code(u32 letter, u32 mark) {
  if (mark != 0x0304 && mark != 0x030C) return 0;
  const u32 code = letter == 0xCA ? 0x8862 : letter == 0xEA ? 0x88A3 : 0;
  return code && mark == 0x030C ? code + 2 : code;
}

// What follows a pair's letter at s[p..len): the pair's code and the bytes
// of its mark; or nothing (code 0); or, when UTF-8 text ends inside a
// character that may still be the mark, cut (the letter is cut with it, so
// that a caller going on from the letter converts the pair whole).
struct big5_mark {
  u32 code;
  u32 len;
  bool cut;
};

// The mark as UTF-8: U+0304 and U+030C are CC 84 and CC 8C.
inline big5_mark big5_mark_utf8(u32 letter, const u8* s, u64 p, u64 len) {
  if (p >= len || s[p] != 0xCC) return {0, 0, false};
  if (len - p < 2) return {0, 0, true};
  const u32 code = in_range(s[p + 1], 0x80, 0xBF) ? big5_pair_code(letter, 0x300u | (s[p + 1] & 0x3Fu)) : 0;
  return {code, code ? 2u : 0u, false};
}

// The mark as a UTF-16 unit in the machine's order; a lone byte after the
// letter that may be the first of its mark cuts the letter with it.
inline big5_mark big5_mark_u16(u32 letter, const u8* s, u64 p, u64 len) {
  if (p >= len) return {0, 0, false};
  if (len - p < 2) {
    auto first = [](u16 mark) {
      u8 b[2];
      memcpy(b, &mark, 2);
      return b[0];
    };
    return {0, 0, s[p] == first(0x0304) || s[p] == first(0x030C)};
  }
  u16 u;
  memcpy(&u, s + p, 2);
  const u32 code = big5_pair_code(letter, u);
  return {code, code ? 2u : 0u, false};
}

// One character of UTF-8 or UTF-16 text as a conversion into code page ID
// takes it, the one reading of the converters and of the client's checks
// of text before it is converted: the reader's sequence (utf8_seq,
// utf16_seq) and its code point (for SEQ_CHAR; the unit of a lone
// surrogate); for Big5, a pair's letter followed by its mark is one
// character of both (pair: the pair's code, 0 for any other character),
// and a letter followed by a character that the end cuts off and that may
// be its mark (the UTF-8 byte CC, or in UTF-16 a lone byte that may begin
// the mark's unit) is cut with it (SEQ_CUT, the bytes left).
struct src_char {
  seq sq;
  u32 cp;
  u32 pair;
};

template <int ID>
inline src_char utf8_char_into(const u8* s, u64 p, u64 len) {
  src_char c{utf8_seq(s, p, len), 0, 0};
  if (c.sq.kind != SEQ_CHAR) return c;
  c.cp = utf8_seq_cp(s + p, c.sq.len);
  if (ID == PG_BIG5 && big5_pair_letter(c.cp)) {
    const big5_mark mk = big5_mark_utf8(c.cp, s, p + c.sq.len, len);
    if (mk.cut)
      c.sq = {(u32)(len - p), SEQ_CUT};
    else if (mk.code)
      c.pair = mk.code, c.sq.len += mk.len;
  }
  return c;
}

template <int ID>
inline src_char utf16_char_into(const u8* s, u64 p, u64 len) {
  const u16_seq u = utf16_seq(s, p, len);
  src_char c{{u.len, u.kind}, u.cp, 0};
  if (ID == PG_BIG5 && u.kind == SEQ_CHAR && big5_pair_letter(u.cp)) {
    const big5_mark mk = big5_mark_u16(u.cp, s, p + u.len, len);
    if (mk.cut)
      c.sq = {(u32)(len - p), SEQ_CUT};
    else if (mk.code)
      c.pair = mk.code, c.sq.len += mk.len;
  }
  return c;
}

// Where a chunk of UTF-8 or UTF-16 text (len bytes; UTF-16 in whole units)
// that more of the same text follows may end for its conversion into Big5
// on its own to give what the whole text gives: before a pair's letter
// that ends it (U+00CA, U+00EA), whose mark may begin the next chunk.
// Each conversion is complete in itself: a letter at the end of its source
// is converted as its own code, and a mark at the start of a source, which
// has no code of its own, becomes "?".  len for any other end.
inline u64 big5_chunk_end(const u8* s, u64 len, bool utf16) {
  if (utf16) {
    const u64 n = len & ~1ull;
    u16 u = 0;
    if (n >= 2) memcpy(&u, s + n - 2, 2);
    return n >= 2 && big5_pair_letter(u) ? n - 2 : len;
  }
  if (len < 2) return len;
  // C3 is never a continuation byte: C3 8A and C3 AA at the end are the
  // letter whatever comes before them.
  return s[len - 2] == 0xC3 && (s[len - 1] == 0x8A || s[len - 1] == 0xAA) ? len - 2 : len;
}

// GB18030 four-byte codes of the planes above the BMP follow the linear
// rule from 90 30 81 30 (U+10000) to E3 32 9A 35 (U+10FFFF): the code
// point of such a code, or 0 for any other four bytes (the codes between
// the BMP's last, 84 31 A4 39, and 90 30 81 30 name no character).
inline u32 gb4_supplementary_cp(u32 key) {
  if ((key >> 24) < 0x90) return 0;
  const u32 cp = qz_gb18030_to_unicode(key);
  return cp >= 0x10000 && cp <= 0x10FFFF ? cp : 0;
}

// The four-byte GB18030 code of a code point above the BMP, by the linear
// rule.
inline u32 gb4_of_cp(u32 cp) {
  u32 n = cp - 0x10000;
  return (n / 12600 + 0x90) << 24 | (n / 1260 % 10 + 0x30) << 16 | (n / 10 % 126 + 0x81) << 8 | (n % 10 + 0x30);
}

}  // namespace cs
