// Date and time values as text: a database value by the context's lent
// model of its type (or the type's default text), and the application's
// date, time and timestamp structures, checked field by field first.
#include <cstdio>

#include "dpi/conv/conv.h"
#include "dpi/conv/conv_dfm.h"

namespace {

bool date_ok(i32 year, i32 month, i32 day) {
  // The plain bounds come first, so the calendar check is reached only with a month of 1 to 12 and
  // a year in range.
  return year >= -4712 && year <= 9999 && month >= 1 && month <= 12 &&
         qztime_date_validate(nullptr, year, month, day) == 0;
}

bool time_ok(i32 hour, i32 minute, i32 second) {
  // 23:59:59 is the last time accepted; 24:00:00 and a leap second of 60 are refused.
  return hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

QZ_API i32 dpi_cnvt_charset_to_dbcharset(i32 code) {
  switch (code) {
    case 1:
      return 1;
    case 3:
      return 1000;
    case 6:
      return 2;
    default:
      return 0;
  }
}

// Chooses a format kind from the type code, then writes the text by the lent model if there is
// one, else as the type's default text.
QZ_API i32 dpi_ddatetime_to_char(char* dst, const qztime* value, dpi_cnvt_ctx* ctx, const dpi_dtype* dtype) {
  const u16 type = static_cast<u16>(dtype->type);
  const i32 s = dtype->scale;
  i32 kind;
  // Only the low 12 bits of the scale count as fraction digits, since higher bits carry flags:
  // 0x1006 gives 6.
  i32 frac = s & 0xFFF;
  u16 text_type = type;
  switch (type) {
    case 14:
      kind = DPI_FMT_DATE, frac = 0;
      break;
    case 15:
      kind = DPI_FMT_TIME;
      break;
    case 16:
    case 26:
      // A timestamp flagged as a date uses the date model, and its default text is written as type
      // 14.
      if ((s & DPI_SCALE_AS_DATE) != 0)
        kind = DPI_FMT_DATE, frac = -1, text_type = 14;
      else
        kind = DPI_FMT_TIMESTAMP;
      break;
    case 22:
      kind = DPI_FMT_TIME_TZ;
      break;
    case 23:
    case 27:
      kind = DPI_FMT_TIMESTAMP_TZ;
      break;
    default:
      // Any other type code returns success with dst unwritten, so the caller cannot rely on text
      // being there.
      return DPI_SUCCESS;
  }
  if (ctx->fmt[kind].present) {
    qztime_info info;
    // The value is described by its stored type, not text_type, which serves only the default text
    // below.
    qztime_info_set(nullptr, &info, type);
    qztime_info_adjust_comp_mode(&info, ctx->compat_mode);
    return dpi_ctx_fmt_to_char(ctx, kind, &info, value, ctx->code->local_code, frac, dst) < 0 ? DPI_ERR_CONVERT
                                                                                              : DPI_SUCCESS;
  }
  // The default text receives the scale whole, flag bits included, unlike the model path, which
  // gets frac.
  qztime_to_char_without_adjust(nullptr, value, text_type, s, dst);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_cdate_to_char(const dpi_date_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  // Checked before either path, so an invalid date writes nothing. The default text is bounded by
  // DPI_FMT_BUF, so dst must offer 512 bytes here and in the two functions below.
  if (!date_ok(value->year, value->month, value->day)) return DPI_ERR_DATE_OVERFLOW;
  if (ctx->fmt[DPI_FMT_DATE].present) return dpi_ctx_struct_to_char(ctx, DPI_FMT_DATE, value, dst);
  (void)std::snprintf(dst, DPI_FMT_BUF, "%04d-%02d-%02d", value->year, value->month, value->day);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_ctime_to_char(const dpi_time_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  if (!time_ok(value->hour, value->minute, value->second)) return DPI_ERR_DATE_OVERFLOW;
  // A lent model takes precedence; the fixed hh:mm:ss form is used only without one.
  if (ctx->fmt[DPI_FMT_TIME].present) return dpi_ctx_struct_to_char(ctx, DPI_FMT_TIME, value, dst);
  (void)std::snprintf(dst, DPI_FMT_BUF, "%02d:%02d:%02d", value->hour, value->minute, value->second);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_ctimestamp_to_char(const dpi_timestamp_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  // The fraction is in billionths of a second, and the limit keeps the default text at six digits:
  // 123456789 / 1000 gives .123456, cut and not rounded.
  if (!date_ok(value->year, value->month, value->day) || !time_ok(value->hour, value->minute, value->second) ||
      value->fraction > 999999999u) {
    return DPI_ERR_DATE_OVERFLOW;
  }
  if (ctx->fmt[DPI_FMT_TIMESTAMP].present) return dpi_ctx_struct_to_char(ctx, DPI_FMT_TIMESTAMP, value, dst);
  (void)std::snprintf(dst, DPI_FMT_BUF, "%04d-%02d-%02d %02d:%02d:%02d.%06u", value->year, value->month, value->day,
                value->hour, value->minute, value->second, value->fraction / 1000);
  return DPI_SUCCESS;
}
