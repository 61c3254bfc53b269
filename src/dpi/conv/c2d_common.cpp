// Shared steps of the application-to-database converters: application
// text made ready for the number, date, interval and ROWID parsers (at most
// 1,024 bytes in the client code page), and the field of a single-field
// interval structure.
#include "qz/charset.h"

#include "dpi/conv/c2d.h"

i32 dpi_c2d_prep_text(const void* src, i64 src_len, const dpi_cnvt_ctx* ctx, char* buf, bool limit, i32 fail_code,
                      dpi_c2d_text* out) {
  const u64 len = src_len > 0 ? static_cast<u64>(src_len) : 0;
  if (!dpi_ctx_utf16(ctx)) {
    if (limit && len > DPI_PARSE_MAX) return fail_code;
    out->text = static_cast<const char*>(src);
    out->len = static_cast<u32>(len);
    out->chars = len;
    return 0;
  }
  u64 need = 0;
  if (qz_get_utf16_to_local_byte_num(src, len, ctx->code->local_code, &need) != 0 || need > DPI_PARSE_MAX)
    return fail_code;
  u64 chars = 0, used = 0, written = 0;
  if (qz_Utf16ToLocal(src, len, ctx->code->local_code, buf, DPI_PARSE_MAX, &chars, &used, &written) != 0)
    return fail_code;
  buf[written] = '\0';
  out->text = buf;
  out->len = static_cast<u32>(written);
  out->chars = chars;
  return 0;
}

i64 dpi_civ_single_field(i32 ctype, const void* src) {
  dpi_interval_t iv;
  std::memcpy(&iv, src, sizeof iv);
  u32 m;
  switch (ctype) {
    case DSQL_C_INTERVAL_YEAR:
      m = iv.intval.year_month.year;
      break;
    case DSQL_C_INTERVAL_MONTH:
      m = iv.intval.year_month.month;
      break;
    case DSQL_C_INTERVAL_DAY:
      m = iv.intval.day_second.day;
      break;
    case DSQL_C_INTERVAL_HOUR:
      m = iv.intval.day_second.hour;
      break;
    case DSQL_C_INTERVAL_MINUTE:
      m = iv.intval.day_second.minute;
      break;
    default:
      m = iv.intval.day_second.second;
      break;
  }
  return iv.interval_sign == 1 ? -static_cast<i64>(m) : static_cast<i64>(m);
}
