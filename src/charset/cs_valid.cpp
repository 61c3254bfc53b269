// Whether text is valid in its code page: the judgement the converters make
// character by character (a character the tables do not hold is replaced,
// one cut off by the end is dropped or refused), made without converting,
// for callers that pass text on as it is and must not pass on what no
// reader can take.  The lookups are those of the converters: the direct
// indexes of the local-to-UTF-8 tables, the GB18030 linear rule for the
// planes above the BMP; runs of ASCII are skipped a word at a time.
#include "charset/charset.h"

#include "charset/cs_ascii.h"
#include "charset/cs_internal.h"

namespace {

using namespace cs;

// UTF-8 in its shortest forms, no surrogate, nothing above U+10FFFF.
u64 valid_utf8(const u8* s, u64 len) {
  u64 p = 0;
  while (p < len) {
    if (s[p] < 0x80) {
      p += ascii_run<false>(s + p, nullptr, len - p);
      continue;
    }
    const u32 w = utf8_width(s[p]);
    if (w == 1 || w > len - p) return p;
    const u32 cp = utf8_canonical_cp(s + p, w);
    if (cp == ~0u || (cp >= 0xD800 && cp <= 0xDFFF)) return p;
    p += w;
  }
  return p;
}

// A byte 0x80-0xFF that is a character of its own in a multi-byte code
// page: only GBK's euro sign (0x80).
template <int ID>
bool single_high_valid(u8 b) {
  return ID == PG_GBK && b == 0x80;
}

// Local text by the code page's local-to-UTF-8 table: the byte length of
// the valid characters before the first that is not (len when all are).
template <int ID>
u64 valid_local(const u8* s, u64 len) {
  const local_index ix = lu_index(ID);
  constexpr bool SINGLE_BYTE = ID == PG_ISO_8859_9 || ID == PG_KOI8R || ID == PG_ISO_8859_11;
  u64 p = 0;
  while (p < len) {
    const u8 b = s[p];
    if (b < 0x80) {
      p += ascii_run<false>(s + p, nullptr, len - p);
      continue;
    }
    const u32 w = local_width<ID>(s, p, len);
    if (w > len - p) return p;
    if (w == 1) {
      if (SINGLE_BYTE ? ix.find(b, 1) == 0 : !single_high_valid<ID>(b)) return p;
    } else {
      const u32 key = pack_bytes(s + p, w);
      if (ix.find(key, w) == 0) {
        // A four-byte GB18030 code outside the table's BMP codes: a
        // character of the planes above by the linear rule.
        if (ID != PG_GB18030 || w != 4 || gb4_linear(key) == ~0u) return p;
        const u32 cp = qz_gb18030_to_unicode(key);
        if (cp < 0x10000 || cp > 0x10FFFF) return p;
      }
    }
    p += w;
  }
  return p;
}

// The valid prefix of text of code page id, or ~0 for an id without a
// rule.
u64 valid_prefix(const u8* s, u64 len, i32 id) {
  switch (id) {
    case PG_UTF8:
      return valid_utf8(s, len);
    case PG_GBK:
      return valid_local<PG_GBK>(s, len);
    case PG_BIG5:
      return valid_local<PG_BIG5>(s, len);
    case PG_ISO_8859_9:
      return valid_local<PG_ISO_8859_9>(s, len);
    case PG_EUC_JP:
      return valid_local<PG_EUC_JP>(s, len);
    case PG_EUC_KR:
      return valid_local<PG_EUC_KR>(s, len);
    case PG_KOI8R:
      return valid_local<PG_KOI8R>(s, len);
    case PG_ISO_8859_1:
    case PG_SQL_ASCII:
      return len;  // every byte is a character
    case PG_GB18030:
      return valid_local<PG_GB18030>(s, len);
    case PG_ISO_8859_11:
      return valid_local<PG_ISO_8859_11>(s, len);
    default:
      return ~0ull;
  }
}

}  // namespace

QZ_API i32 qz_text_is_valid(const void* text, u64 len, i32 id, u64* valid) {
  const auto* s = static_cast<const u8*>(text);
  const u64 n = valid_prefix(s, s != nullptr ? len : 0, id);
  if (valid != nullptr) *valid = n == ~0ull ? 0 : n;
  if (n == ~0ull) return EC_CHAR_CODE_ERROR;
  return n == (s != nullptr ? len : 0) ? 1 : 0;
}
