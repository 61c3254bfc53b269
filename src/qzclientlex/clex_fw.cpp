// Full-width punctuation: GB18030 and UTF-8 characters that stand for an
// ASCII space or punctuation character (ideographic space, full-width
// "!" to "/", ":" to "@" and "[" to "^"), which the lexer treats as the
// ASCII character they stand for.
#include "charset/cs_seq.h"
#include "qz/charset.h"
#include "qz/errcodes.h"
#include "qzclientlex/clex_internal.h"

namespace {

bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

}  // namespace

QZ_API int32_t clex_is_gb_fw_char(const uint8_t* text, uint8_t* ch) {
  if (text[0] == 0xA1 && text[1] == 0xA1) {
    *ch = ' ';
    return 1;
  }
  u8 b = text[1];
  if (text[0] == 0xA3 && (in(b, 0xA1, 0xAF) || in(b, 0xBA, 0xC0) || in(b, 0xDB, 0xDE))) {
    *ch = static_cast<u8>(b - 0x80);
    return 1;
  }
  return 0;
}

QZ_API int32_t clex_is_utf_fw_char(const uint8_t* text, uint8_t* ch) {
  if (text[0] < 0xE0 || text[0] > 0xEF) return 0;
  u32 cp = (static_cast<u32>(text[0] & 0x0F) << 12) | (static_cast<u32>(text[1] & 0x3F) << 6) | (text[2] & 0x3Fu);
  if (cp == 0x3000) {
    *ch = ' ';
    return 1;
  }
  if (in(cp, 0xFF01, 0xFF0F) || in(cp, 0xFF1A, 0xFF20) || in(cp, 0xFF3B, 0xFF3E)) {
    *ch = static_cast<u8>((cp + 0x20) & 0xFF);
    return 1;
  }
  return 0;
}

QZ_API int32_t clex_find_fw_char(const clex_ctx* ctx, const uint8_t* text, uint32_t len, int32_t limit,
                                 uint32_t* width, uint8_t* ch, int32_t* err) {
  const i32 cs = ctx->charset;
  if (cs != PG_UTF8 && cs != PG_GB18030) return -1;
  for (u32 pos = 0; pos < len;) {
    if (limit >= 0 && pos >= static_cast<u32>(limit)) return -1;
    u8 b = text[pos];
    if (b == 0) return -1;
    if (b <= 0x80) {
      pos++;
      continue;
    }
    // The converters' sequences: an invalid one is as long as they take it.
    const ::cs::seq q = ::cs::seq_of(cs, text, pos, len);
    const u32 uw = q.len;
    if (q.kind == ::cs::SEQ_CUT) {
      *err = EC_STRING_NOT_INTEGRATED;
      return -1;
    }
    u8 c = 0;
    if ((cs == PG_GB18030 && uw == 2 && clex_is_gb_fw_char(text + pos, &c) != 0) ||
        (cs == PG_UTF8 && uw == 3 && clex_is_utf_fw_char(text + pos, &c) != 0)) {
      *width = uw;
      *ch = c;
      return static_cast<i32>(pos);
    }
    pos += uw;
  }
  return -1;
}
