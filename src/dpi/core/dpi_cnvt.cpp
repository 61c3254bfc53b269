// Conversion modes and the converters they select.  The converters of the
// character-set layer are never called with UTF-8 as their local side.
#include "dpi/core/dpi_cnvt.h"

#include <cstring>

#include "qz/charset.h"
#include "qz/errcodes.h"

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
