// Whether application text reaches the server's code page unaltered.  The
// code-page converters replace what they cannot carry (a character the
// target lacks, an invalid sequence) and drop a character cut off by the
// end of the text; the copying modes (one code page on both sides, GBK and
// GB18030) pass an invalid sequence on as it is.  These checks find such
// text before it is converted, by the converters' own tables and rules, so
// that it can be refused instead of being stored altered.  Every text is
// judged in its own code page, whatever the mode; runs of ASCII, which
// every code page takes as they are, are skipped a word at a time.
#include <cstring>

#include "dpi/core/dpi_cnvt.h"
#include "qz/charset.h"

namespace {

// One well-formed UTF-8 character at s[0..n): its length and code point in
// *cp, or 0 for an invalid or cut sequence (a stray continuation byte, an
// over-long form, a surrogate, a code point above U+10FFFF).
u32 utf8_next(const u8* s, u64 n, u32* cp) {
  const u8 b = s[0];
  u32 w = 0, c = 0;
  u8 lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    w = 2, c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    w = 3, c = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    w = 4, c = b & 0x07u;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < w) return 0;
  for (u32 i = 1; i < w; ++i) {
    const u8 t = s[i];
    if (t < (i == 1 ? lo : 0x80) || t > (i == 1 ? hi : 0xBF)) return 0;
    c = c << 6 | (t & 0x3Fu);
  }
  *cp = c;
  return w;
}

// True when key is a key of the table of the pair (from, to).
bool in_table(i32 from, i32 to, u32 key) {
  u32 n = 0;
  const qz_map_row* t = choose_map(from, to, &n);
  if (t == nullptr || n == 0) return false;
  const i32 r = bin_search2(key, t, n);
  return r >= 0 && t[r].key == key;
}

// True when the code point (a valid one, not a surrogate) has a character
// in code page id.  GB18030 has every one: its table holds the whole Basic
// Multilingual Plane and the standard's linear rule the planes above.
bool cp_in(u32 cp, i32 id) {
  if (cp < 0x80 || id == PG_UTF8 || id == PG_GB18030) return true;
  if (id == PG_ISO_8859_1) return cp <= 0xFF;
  return in_table(PG_UTF8, id, qz_unicode2utf8(cp));
}

// Width of the character at s[p] of a local code page, or 0 when the text
// ends inside it.
u32 local_width(const u8* s, u64 n, u64 p, i32 id) {
  if (s[p] < 0x80) return 1;
  const i32 fixed = id >= 0 && id < 12 ? pg_mblen_arr[id] : 0;
  if (fixed == 0 && id == PG_GB18030 && p + 1 >= n) return 0;  // the width needs the next byte
  const i32 w = fixed != 0 ? fixed : encoding_mblen(id, s + p, 0);
  return w > 0 && static_cast<u64>(w) <= n - p ? static_cast<u32>(w) : 0;
}

// The position of the first byte at or after p that is not ASCII, or n.
u64 skip_ascii(const u8* s, u64 n, u64 p) {
  constexpr u64 HIGH = 0x8080808080808080ull;
  for (; p + 8 <= n; p += 8) {
    u64 w = 0;
    std::memcpy(&w, s + p, 8);
    if ((w & HIGH) != 0) break;
  }
  while (p < n && s[p] < 0x80) ++p;
  return p;
}

bool utf8_converts(const u8* s, u64 n, i32 to) {
  for (u64 p = skip_ascii(s, n, 0); p < n; p = skip_ascii(s, n, p)) {
    u32 cp = 0;
    const u32 w = utf8_next(s + p, n - p, &cp);
    if (w == 0 || !cp_in(cp, to)) return false;
    p += w;
  }
  return true;
}

// Local text valid in its code page (the character-set layer's judgement,
// by the converters' tables and rules).
bool local_valid(const u8* s, u64 n, i32 code) {
  return qz_text_is_valid(s, n, code, nullptr) == 1;
}

// GB18030 text for a GBK server: valid, and every four-byte code one of
// the difference table's (the converter copies any other, which GBK does
// not have).
bool gb18030_converts_to_gbk(const u8* s, u64 n) {
  if (!local_valid(s, n, PG_GB18030)) return false;
  for (u64 p = skip_ascii(s, n, 0); p < n; p = skip_ascii(s, n, p)) {
    const u32 w = local_width(s, n, p, PG_GB18030);
    if (w == 4) {
      const u32 key =
          static_cast<u32>(s[p]) << 24 | static_cast<u32>(s[p + 1]) << 16 | static_cast<u32>(s[p + 2]) << 8 | s[p + 3];
      if (!in_table(PG_GB18030, PG_GBK, key)) return false;
    }
    p += w;
  }
  return true;
}

// The text ends on a whole character of its code page.
bool ends_whole(const u8* s, u64 n, i32 code) {
  for (u64 p = skip_ascii(s, n, 0); p < n; p = skip_ascii(s, n, p)) {
    const u32 w = local_width(s, n, p, code);
    if (w == 0) return false;
    p += w;
  }
  return true;
}

// The text is valid in its own code page: UTF-8 well-formed, a local code
// page's characters each one its table (or rule) has.  A code page with
// no rule of validity (UTF-16 as SQL text) is only walked for its end.
bool valid_in(const u8* s, u64 n, i32 code) {
  if (code >= PG_UTF8 && code <= PG_ISO_8859_11) return local_valid(s, n, code);
  return ends_whole(s, n, code);
}

}  // namespace

i32 dpi_text_converts(i32 mode, i32 from, i32 to, const void* src, u64 len) {
  const auto* s = static_cast<const u8*>(src);
  if (s == nullptr || len == 0) return 1;
  switch (mode) {
    case DPI_CNVT_UTF8_TO_LOCAL: return utf8_converts(s, len, to) ? 1 : 0;
    // Every character of a local code page has its UTF-8 form, and every
    // GBK character its GB18030 code.
    case DPI_CNVT_LOCAL_TO_UTF8:
      return local_valid(s, len, from) ? 1 : 0;
    case DPI_CNVT_GBK_TO_GB18030:
      return local_valid(s, len, PG_GBK) ? 1 : 0;
    case DPI_CNVT_GB18030_TO_GBK:
      return gb18030_converts_to_gbk(s, len) ? 1 : 0;
    default:
      return valid_in(s, len, from) ? 1 : 0;
  }
}

i32 dpi_text_whole(i32 code, const void* src, u64 len) {
  const auto* s = static_cast<const u8*>(src);
  return s == nullptr || ends_whole(s, len, code) ? 1 : 0;
}

u64 dpi_utf16_whole_len(const void* src, u64 len) {
  const u64 whole = len & ~static_cast<u64>(1);
  u16 last = 0;
  if (whole >= 2) std::memcpy(&last, static_cast<const u8*>(src) + whole - 2, 2);
  return last >= 0xD800 && last <= 0xDBFF ? whole - 2 : whole;
}

i32 dpi_utf16_converts(const void* src, u64 len, i32 to) {
  const auto* s = static_cast<const u8*>(src);
  if (s == nullptr) return 1;
  const u64 n = len & ~static_cast<u64>(1);
  for (u64 p = 0; p < n;) {
    u16 u = 0;
    std::memcpy(&u, s + p, 2);
    u32 cp = u;
    p += 2;
    if (u >= 0xDC00 && u <= 0xDFFF) return 0;  // a low surrogate alone
    if (u >= 0xD800 && u <= 0xDBFF) {
      u16 low = 0;
      if (p + 2 > n) return 0;
      std::memcpy(&low, s + p, 2);
      if (low < 0xDC00 || low > 0xDFFF) return 0;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00u);
      p += 2;
    }
    if (!cp_in(cp, to)) return 0;
  }
  return 1;
}
