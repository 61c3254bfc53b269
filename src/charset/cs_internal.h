// Helpers shared by the conversions of this module (not exported): widths,
// packed characters, and the lookup indexes of the mapping tables.
#pragma once

#include <cstring>

#include "charset/charset.h"
#include "charset/cs_map.h"

namespace cs {

// Width of a UTF-8 character from its lead byte; a stray byte is 1.
inline u32 utf8_width(u8 b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// GB18030: a lead 0x81-0xFE makes a two-byte code when the next byte is in
// 0x40-0xFE and is not 0x7F, else a four-byte code.
inline u32 gb_width2(u8 b2) { return b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F ? 2 : 4; }

// Width of the character at s[p] in the code page ID (a compile-time id of
// a converter), never reading at or past len: a GB18030 lead as the last
// byte is given width 2, which is cut either way.
template <int ID>
inline u32 local_width(const u8* s, u64 p, u64 len) {
  u8 b = s[p];
  if constexpr (ID == PG_GBK) return b >= 0x81 && b <= 0xFE ? 2 : 1;
  if constexpr (ID == PG_BIG5) return b >= 0x80 ? 2 : 1;
  if constexpr (ID == PG_EUC_JP) return b <= 0x80 ? 1 : (b == 0x8F ? 3 : 2);
  if constexpr (ID == PG_EUC_KR) return b <= 0x80 ? 1 : 2;
  if constexpr (ID == PG_GB18030) {
    if (b < 0x81 || b == 0xFF) return 1;
    return p + 1 < len ? gb_width2(s[p + 1]) : 2;
  }
  if constexpr (ID == PG_UTF8) return utf8_width(b);
  return 1;
}

// encoding_mblen that never reads at or past len.
inline u32 char_width(i32 id, const u8* s, u64 p, u64 len) {
  if (id == PG_GB18030) return local_width<PG_GB18030>(s, p, len);
  return (u32)encoding_mblen(id, s + p, 0);
}

// The three counts every converter reports.
struct counts {
  u64 chars = 0, used = 0, written = 0;

  void store(u64* c, u64* u, u64* w) const {
    if (c) *c = chars;
    if (u) *u = used;
    if (w) *w = written;
  }
};

// Room of the counting walks, which write nothing.
constexpr u64 NO_LIMIT = ~0ull;

// Number of bytes of a packed value (its non-zero bytes).
inline u32 packed_len(u32 v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4; }

inline void put_packed(u8* d, u32 v, u32 n) {
  switch (n) {
    case 4: *d++ = (u8)(v >> 24); [[fallthrough]];
    case 3: *d++ = (u8)(v >> 16); [[fallthrough]];
    case 2: *d++ = (u8)(v >> 8); [[fallthrough]];
    default: *d = (u8)v;
  }
}

inline u32 pack_bytes(const u8* s, u32 w) {
  u32 k = 0;
  for (u32 i = 0; i < w; i++) k = (k << 8) | s[i];
  return k;
}

// Replacement characters.
constexpr u32 U8_FULLWIDTH_QUESTION = 0xEFBC9F;  // U+FF1F
constexpr u32 U8_REPLACEMENT = 0xEFBFBD;         // U+FFFD
constexpr u32 U8_EURO = 0xE282AC;                // U+20AC
constexpr u32 GB_FULLWIDTH_QUESTION = 0xA3BF;    // U+FF1F in GBK and GB18030

// GB18030 four-byte code -> linear index from 81 30 81 30, or ~0u when the
// bytes are not of that form.
inline u32 gb4_linear(u32 key) {
  u32 b0 = key >> 24, b1 = (key >> 16) & 0xFF, b2 = (key >> 8) & 0xFF, b3 = key & 0xFF;
  if (b0 < 0x81 || b0 > 0xFE || b1 < 0x30 || b1 > 0x39 || b2 < 0x81 || b2 > 0xFE || b3 < 0x30 || b3 > 0x39)
    return ~0u;
  return (b0 - 0x81) * 12600 + (b1 - 0x30) * 1260 + (b2 - 0x81) * 10 + (b3 - 0x30);
}

// Code point of a canonical UTF-8 sequence of w (2 to 4) bytes, or ~0u when
// the bytes are not the shortest encoding of one code point (such a key is in
// no table).
inline u32 utf8_canonical_cp(const u8* s, u32 w) {
  u32 cp;
  switch (w) {
    case 2:
      if (s[0] < 0xC2 || (s[1] & 0xC0) != 0x80) return ~0u;
      return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    case 3:
      if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return ~0u;
      cp = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      return cp >= 0x800 ? cp : ~0u;
    case 4:
      if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return ~0u;
      cp = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
      return cp >= 0x10000 && cp <= 0x10FFFF ? cp : ~0u;
    default:
      return ~0u;
  }
}

// The local-to-Unicode (lu) and Unicode-to-local (ul) tables of an id;
// null rows for an id without one.
struct table_pair {
  const qz_map_row* lu;
  u32 lu_n;
  const qz_map_row* ul;
  u32 ul_n;
};
table_pair utf8_tables(i32 id);   // the UTF-8 tables
table_pair utf16_tables(i32 id);  // the code-point tables

// Value of key in a table by binary search, 0 when the table has no row.
// Out of line: the indexed lookups stay small enough to inline.
[[gnu::cold, gnu::noinline]] u32 table_find(const qz_map_row* rows, u32 count, u32 key);

// Lookup of one table.  The direct arrays are built from the sorted table
// when it is first used (cs_index.cpp); every answer is the one a binary
// search of the table gives (keys are unique).  A null array is answered by
// that binary search: the table has no codes of that form, or memory was
// short when the index was to be built.
struct local_index {  // local code -> table value, 0 when the table has no row
  const qz_map_row* rows;  // null: the id has no such table
  u32 count;
  const u32* one;    // bytes 0x80-0xFF
  const u32* two;    // (lead << 8 | trail) - 0x8000
  const u32* three;  // EUC-JP 8F xx yy by (xx << 8 | yy)
  const u32* four;   // GB18030 BMP four-byte codes by linear index
  // Two-byte codes whose value is a three-byte UTF-8 character: its bytes,
  // first byte lowest, with 3 in the top byte; 0 for every other code.  Null
  // without an index (the hot loops then leave the work to the general step).
  const u32* two_u8;

  // Value of the w-byte local code key (w = 1 for a byte 0x80-0xFF).
  u32 find(u32 key, u32 w) const {
    switch (w) {
      case 1:
        if (one) return one[(key - 0x80) & 0x7F];
        break;
      case 2:
        if (key < 0x8000) return 0;
        if (two) return two[key - 0x8000];
        break;
      case 3:
        if ((key >> 16) != 0x8F) return 0;
        if (three) return three[key & 0xFFFF];
        break;
      default: {
        // Only the BMP four-byte codes are looked up; the others follow the
        // linear rule, which the caller applies.
        u32 i = gb4_linear(key);
        if (i >= GB4_BMP_CODES) return 0;
        if (four) return four[i];
        break;
      }
    }
    return table_find(rows, count, key);
  }

  // Number of BMP four-byte GB18030 codes (81 30 81 30 to 84 31 A4 39).
  static constexpr u32 GB4_BMP_CODES = 39420;
};

struct unicode_index {  // code point -> local code, 0 when the table has no row
  const qz_map_row* rows;  // null: the id has no such table
  u32 count;
  const u32* bmp;  // 0x10000 entries; null without an index
  // The two-byte codes of the BMP (0 for any other value), for the hot loops
  // of the UTF-8 tables of GBK, Big5 and GB18030; null for the other tables.
  const u16* bmp_two;

  // Value of code point cp, whose table key is key (the packed UTF-8 bytes
  // for the UTF-8 tables, cp itself for the code-point tables).
  u32 find_cp(u32 cp, u32 key) const {
    if (cp < 0x10000 && bmp) return bmp[cp];
    return table_find(rows, count, key);
  }
};

// The indexes of an id's tables, built on first use (thread-safe).  An id
// without such a table gives rows null; when memory is short the arrays are
// null and every lookup is a binary search.
local_index lu_index(i32 id);      // local -> UTF-8
unicode_index ul_index(i32 id);    // UTF-8 -> local
local_index lu16_index(i32 id);    // local -> code point
unicode_index u16l_index(i32 id);  // code point -> local

// UTF-8 bytes of every UTF-16 unit outside the surrogates, first byte
// lowest, with the length in the top byte; null when memory was short.
const u32* utf8_of_unit();

// Number of indexes built and kept (tests).
u32 index_count();

// Frees every index built so far, for tests that build them again under
// other conditions.  No conversion may run meanwhile.
void index_release_all();

}  // namespace cs
