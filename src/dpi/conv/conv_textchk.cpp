// Whether application text reaches the server's code page unaltered.  The
// code-page converters replace what they cannot carry (a character the
// target lacks, an invalid sequence) and drop a character cut off by the
// end of the text; the copying mode (one code page on both sides) passes an
// invalid sequence on as it is.  These checks find such
// text before it is converted, by the converters' own tables and rules, so
// that it can be refused instead of being stored altered.  Every text is
// judged in its own code page, whatever the mode; runs of ASCII, which
// every code page takes as they are, are skipped a word at a time.  The
// text rule (dpi_text_verdict) that SQL text, parameter values and LOB
// writes all follow is made of these checks and CHAR_CHECK.
#include <cstring>

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"
#include "charset/cs_seq.h"
#include "charset/cs_valid.h"
#include "dpi/core/dpi_cnvt.h"
#include "qz/charset.h"

namespace {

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
// Multilingual Plane and the standard's linear rule the planes above; so
// does SQL_ASCII, which takes the UTF-8 bytes as they are.
bool cp_in(u32 cp, i32 id) {
  if (cp < 0x80 || id == PG_UTF8 || id == PG_GB18030 || id == PG_SQL_ASCII) return true;
  if (id == PG_ISO_8859_1) return cp <= 0xFF;
  return in_table(PG_UTF8, id, qz_unicode2utf8(cp));
}

// The position of the first byte at or after p that is not ASCII, or n.
u64 skip_ascii(const u8* s, u64 n, u64 p) { return p + cs::ascii_run<false>(s + p, nullptr, n - p); }

// One character of UTF-8 or UTF-16 text as the conversion into code page
// `to` reads it (cs_seq.h): a Big5 letter followed by its combining mark
// is one character, the pair's code.
template <bool UTF16>
cs::src_char char_into(i32 to, const u8* s, u64 p, u64 n) {
  if constexpr (UTF16)
    return to == PG_BIG5 ? cs::utf16_char_into<PG_BIG5>(s, p, n) : cs::utf16_char_into<PG_UTF8>(s, p, n);
  else
    return to == PG_BIG5 ? cs::utf8_char_into<PG_BIG5>(s, p, n) : cs::utf8_char_into<PG_UTF8>(s, p, n);
}

// The conversion carries the character unaltered: a whole, valid one (no
// invalid sequence, no surrogate without its other half), that is a pair
// with a code of its own or a code point `to` has.
bool char_converts(const cs::src_char& c, i32 to) {
  return c.sq.kind == cs::SEQ_CHAR && (c.pair != 0 || cp_in(c.cp, to));
}

bool utf8_converts(const u8* s, u64 n, i32 to) {
  for (u64 p = skip_ascii(s, n, 0); p < n; p = skip_ascii(s, n, p)) {
    const cs::src_char c = char_into<false>(to, s, p, n);
    if (!char_converts(c, to)) return false;
    p += c.sq.len;
  }
  return true;
}

// Local text valid in its code page (the character-set layer's judgement,
// by the converters' sequences, tables and rules).
bool local_valid(const u8* s, u64 n, i32 code) { return cs::valid_prefix(s, n, code) == n; }

// GB18030 text for a GBK server: valid, and every character one GBK has:
// a two-byte code of GBK's table, or a four-byte code of the difference
// table (the converter replaces any other).
bool gb18030_converts_to_gbk(const u8* s, u64 n) {
  if (!local_valid(s, n, PG_GB18030)) return false;
  for (u64 p = skip_ascii(s, n, 0); p < n; p = skip_ascii(s, n, p)) {
    const cs::seq q = cs::local_seq<PG_GB18030>(s, p, n);
    const u32 key = cs::pack_bytes(s + p, q.len);
    const bool gbk_has =
        q.len == 4 ? in_table(PG_GB18030, PG_GBK, key) : key == 0xA2E3 || in_table(PG_GBK, PG_UTF8, key);
    if (!gbk_has) return false;
    p += q.len;
  }
  return true;
}

// The text ends on a whole character of its code page.
bool ends_whole(const u8* s, u64 n, i32 code) { return cs::whole_prefix(s, n, code) == n; }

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

i32 dpi_text_altered(i32 char_check, i32 from, const void* src, u64 len, u64* send_len) {
  if (char_check != 0) return -1;
  *send_len = dpi_text_whole_len(from, src, len);
  return 1;
}

u64 dpi_text_whole_len(i32 from, const void* src, u64 len) {
  const auto* s = static_cast<const u8*>(src);
  return from == PG_UTF16 ? dpi_utf16_whole_len(s, len) : cs::whole_prefix(s, len, from);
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
    const cs::src_char c = char_into<true>(to, s, p, n);
    if (!char_converts(c, to)) return 0;
    p += c.sq.len;
  }
  return 1;
}
