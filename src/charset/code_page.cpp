// Code-page ids, names and character widths.
#include "charset/charset.h"

#include "charset/cs_internal.h"
#include "charset/cs_seq.h"

// Indexed by the id itself, not id - 1: 1 marks the single-byte code pages (4, 7, 8, 9 and 11).
// PG_UTF16 is 12, past the end, so it must not be used as an index.
QZ_DATA const i32 pg_mblen_arr[12] = {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1};

QZ_API i32 pg_check_encoding(i32 id) { return id >= PG_UTF8 && id <= PG_UTF16 ? 1 : 0; }

QZ_API const char* qz_get_code_str_by_id(i32 id) {
  static const char* const names[] = {"PG_UTF8",       "PG_GBK",       "PG_BIG5",       "PG_ISO_8859_9",
                                      "PG_EUC_JP",     "PG_EUC_KR",    "PG_KOI8R",      "PG_ISO_8859_1",
                                      "PG_SQL_ASCII",  "PG_GB18030",   "PG_ISO_8859_11", "PG_UTF16"};
  // Ids start at 1, so id 10 reads names[9], "PG_GB18030"; the range check keeps the index within
  // 0 to 11.
  return pg_check_encoding(id) ? names[id - 1] : "UNKNOWN";
}

// Judges by the lead byte without checking trail bytes or the end of the text; the caller compares
// the width with what is left. An unknown id gives 0.
QZ_API i32 encoding_mblen(i32 id, const u8* text, u32 pos) {
  u8 b = text[pos];
  switch (id) {
    case PG_UTF8:
      return cs::utf8_width(b);
    case PG_GBK:
      return b >= 0x81 && b <= 0xFE ? 2 : 1;
    case PG_BIG5:
      return b >= 0x80 ? 2 : 1;
    case PG_EUC_JP:
      return b <= 0x80 ? 1 : (b == 0x8F ? 3 : 2);
    case PG_EUC_KR:
      return b <= 0x80 ? 1 : 2;
    case PG_GB18030:
      // A lead byte here makes the next byte be read too, so text[pos + 1] must be readable.
      return b >= 0x81 && b <= 0xFE ? cs::gb_width2(text[pos + 1]) : 1;
    case PG_UTF16:
      // Counts one 16-bit unit, so a surrogate pair takes two steps.
      return 2;
    case PG_ISO_8859_9:
    case PG_KOI8R:
    case PG_ISO_8859_1:
    case PG_SQL_ASCII:
    case PG_ISO_8859_11:
      return 1;
    default:
      return 0;
  }
}

QZ_API i32 qz_get_valid_chars(const u8* text, u32 len, i32 id, u32* chars, u32* bytes) {
  if (chars) *chars = 0;
  if (bytes) *bytes = 0;
  if (text == nullptr) return 0;
  u32 p = 0, n = 0;
  i32 ret = 0;
  while (p < len) {
    // The multi-byte code pages by the converters' sequences: an invalid
    // one counts as one character, as they replace it.
    u32 w;
    if (cs::seq_multi_byte(id)) {
      const cs::seq q = cs::seq_of(id, text, p, len);
      if (q.kind == cs::SEQ_CUT) {
        ret = EC_STRING_NOT_INTEGRATED;
        break;
      }
      w = q.len;
    } else {
      w = cs::char_width(id, text, p, len);
    }
    // An id without widths counts nothing rather than looping for ever.
    if (w == 0) break;
    // Since p < len, the subtraction cannot wrap, whereas p + w could.
    if (w > len - p) {
      ret = EC_STRING_NOT_INTEGRATED;
      break;
    }
    p += w;
    n++;
  }
  // After a cut character these still describe the whole characters before it.
  if (chars) *chars = n;
  if (bytes) *bytes = p;
  return ret;
}

// *width is set once len suffices, even when the answer is 0; otherwise it stays untouched.
QZ_API i32 qz_is_space_SBC_case(const u8* text, u32 len, i32* width, i32 id) {
  switch (id) {
    case PG_UTF8:
      if (len < 3) return 0;
      *width = 3;
      return text[0] == 0xE3 && text[1] == 0x80 && text[2] == 0x80 ? 1 : 0;
    case PG_GBK:
    case PG_EUC_KR:
    case PG_GB18030:
      if (len < 2) return 0;
      *width = 2;
      return text[0] == 0xA1 && text[1] == 0xA1 ? 1 : 0;
    default:
      return 0;
  }
}
