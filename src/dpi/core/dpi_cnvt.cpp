// Conversion modes and the converters they select.  The converters of the
// character-set layer are never called with UTF-8 as their local side.
#include "dpi/core/dpi_cnvt.h"

#include <cstring>

#include "charset/cs_seq.h"
#include "qz/charset.h"
#include "qz/errcodes.h"

namespace {

// Text of `from` whose conversion into `to` makes Big5 pairs of two of its
// characters.
bool makes_pairs(i32 from, i32 to) {
  return to == PG_BIG5 && (from == PG_UTF8 || from == PG_UTF16);
}

}  // namespace

i32 dpi_get_cnvt_mode(i32 a, i32 b) {
  if (a == b) return DPI_CNVT_NONE;
  if (a == PG_UTF8) return DPI_CNVT_UTF8_TO_LOCAL;
  if (b == PG_UTF8) return DPI_CNVT_LOCAL_TO_UTF8;
  if (a == PG_GBK && b == PG_GB18030) return DPI_CNVT_GBK_TO_GB18030;
  if (a == PG_GB18030 && b == PG_GBK) return DPI_CNVT_GB18030_TO_GBK;
  return DPI_CNVT_NONE;
}

// A GB18030 client takes a GBK server's text as it is (and the reverse):
// only a GBK client with a GB18030 server converts.
i32 dpi_need_cnvt(const dpi_cnvt_info* info, i32 direction) {
  if (info->local_code == PG_GB18030 && info->svr_code == PG_GBK) return DPI_CNVT_NONE;
  if (direction == 1) return dpi_get_cnvt_mode(info->local_code, info->svr_code);
  return dpi_get_cnvt_mode(info->svr_code, info->local_code);
}

void dpi_cnvt_update_modes(dpi_cnvt_info* info) {
  info->recv_mode = dpi_need_cnvt(info, 2);
  info->send_mode = dpi_need_cnvt(info, 1);
}

i32 dpi_cnvt_text(i32 mode, i32 from_code, i32 to_code, const void* src, u32 len, void* dst, u32 cap,
                  u32* out_len) {
  u64 chars = 0, used = 0, written = 0;
  i32 rc = 0;
  switch (mode) {
    case DPI_CNVT_UTF8_TO_LOCAL:
      rc = qz_UtfToLocal(src, len, to_code, dst, cap, &chars, &used, &written);
      break;
    case DPI_CNVT_LOCAL_TO_UTF8:
      rc = qz_LocalToUtf(src, len, from_code, dst, cap, &chars, &used, &written);
      break;
    case DPI_CNVT_GBK_TO_GB18030:
      rc = qz_GbkToGb18030(src, len, dst, cap, &chars, &used, &written);
      break;
    case DPI_CNVT_GB18030_TO_GBK:
      rc = qz_Gb18030ToGbk(src, len, dst, cap, &chars, &used, &written);
      break;
    default:
      written = len <= cap ? len : cap;
      if (written != 0) std::memcpy(dst, src, written);
      rc = len <= cap ? 0 : EC_WARN_STRING_TRUNCATED;
      break;
  }
  *out_len = static_cast<u32>(written);
  return rc;
}

u32 dpi_svr_char_width(const u8* text, u64 len, u64 p, i32 code_page) {
  if (code_page == PG_GB18030 && p + 1 >= len && text[p] >= 0x81 && text[p] <= 0xFE) return 2;
  const i32 w = encoding_mblen(code_page, text + p, 0);
  return w > 0 ? static_cast<u32>(w) : 1u;
}

u64 dpi_svr_text_piece(i32 code_page, const u8* text, u64 len, u64 max, bool last, u64* chars, u32* cut) {
  u64 p = 0, k = 0;
  u32 c = 0;
  while (p < len) {
    const u64 w = dpi_svr_char_width(text, len, p, code_page);
    if (w > len - p) {
      // Cut by the end of the text: the last character of a write or a
      // value goes as it is; else the next piece starts with it.
      if (last && len <= max) {
        c = static_cast<u32>(len - p);
        p = len;
        ++k;
      }
      break;
    }
    if (w > max - p) break;
    p += w;
    ++k;
  }
  *chars = k;
  if (cut != nullptr) *cut = c;
  return p;
}

u64 dpi_cnvt_chunk_end(i32 from, i32 to, const void* src, u64 len) {
  if (src == nullptr || !makes_pairs(from, to)) return len;
  return cs::big5_chunk_end(static_cast<const u8*>(src), len, from == PG_UTF16);
}

i64 dpi_cnvt_src_extra(i32 from, i32 to, const void* text, u64 len) {
  const auto* s = static_cast<const u8*>(text);
  i64 n = 0;
  if (s == nullptr) return 0;
  if (makes_pairs(from, to)) {
    for (u64 p = 0; p < len;) {
      const cs::seq q = cs::local_seq<PG_BIG5>(s, p, len);
      if (q.kind == cs::SEQ_CHAR && q.len == 2 && cs::big5_is_pair_code(static_cast<u32>(s[p] << 8 | s[p + 1]))) ++n;
      p += q.len;
    }
  } else if (from == PG_BIG5 && to == PG_UTF8) {
    for (u64 p = 0; p < len;) {
      const cs::src_char c = cs::utf8_char_into<PG_BIG5>(s, p, len);
      if (c.pair != 0) --n;
      p += c.sq.len;
    }
  }
  return n;
}
