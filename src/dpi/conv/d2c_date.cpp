// Database dates, times and timestamps, and text parsed as them, into the
// application's date, time and timestamp structures (also in a
// DSQL_C_BINARY buffer).  WITH LOCAL TIME ZONE values are shifted by the
// session zone where the member says so; zoned values are taken as held.
#include "dpi/conv/conv.h"
#include "dpi/conv/conv_dfm.h"
#include "dpi/conv/d2c.h"

// The structure is built locally and copied bytewise, so dst needs no particular alignment. The
// time and timestamp writers do the same.
void dpi_put_cdate(const qztime& v, void* dst) {
  dpi_date_t d{static_cast<i16>(qztime_get_year(&v)), static_cast<u16>(qztime_get_month(&v)),
               static_cast<u16>(qztime_get_day(&v))};
  std::memcpy(dst, &d, sizeof d);
}

void dpi_put_ctime(const qztime& v, void* dst) {
  dpi_time_t t{static_cast<u16>(qztime_get_hour(&v)), static_cast<u16>(qztime_get_min(&v)),
               static_cast<u16>(qztime_get_sec(&v))};
  std::memcpy(dst, &t, sizeof t);
}

void dpi_put_ctimestamp(const qztime& v, void* dst) {
  dpi_timestamp_t ts;
  dpi_ddt_set_cdt_val(&v, &ts);
  std::memcpy(dst, &ts, sizeof ts);
}

namespace {

enum dt_target : i32 { TO_DATE, TO_TIME, TO_TIMESTAMP };

// Date and time structures are three 16-bit fields each, hence 6 bytes.
i32 target_size(i32 to) {
  return to == TO_TIMESTAMP ? static_cast<i32>(sizeof(dpi_timestamp_t)) : 6;
}

// Checks no room: dst must already hold target_size(to) bytes. The source counts as consumed
// whole.
i32 put(i32 to, const qztime& v, void* dst, u32 src_len, i32* used, i64* written, i64* full) {
  if (to == TO_DATE)
    dpi_put_cdate(v, dst);
  else if (to == TO_TIME)
    dpi_put_ctime(v, dst);
  else
    dpi_put_ctimestamp(v, dst);
  *used = static_cast<i32>(src_len);
  *written = *full = target_size(to);
  return DPI_SUCCESS;
}

// The value is decoded before the buffer is looked at, so a bad record gives DPI_ERR_CONVERT even
// without a buffer. dst_len is tested only for binary targets; for the others dst must point to a
// whole structure.
i32 from_stored(i32 to, bool shift, bool binary, const u8* src, u32 src_len, const dpi_dtype* dtype, void* dst,
                i64 dst_len, const dpi_cnvt_ctx* ctx, i32* used, i64* written, i64* full) {
  qztime v;
  if (dpi_load_qztime(src, src_len, dtype, ctx, shift, &v) != 0) return DPI_ERR_CONVERT;
  // A missing buffer has to be tested before a short one: dpi_dtype2ctype passes length 0 with a
  // null dst, which would otherwise come back as DPI_ERR_BUF_NOT_ENOUGH.
  if (binary && dst == nullptr) return dpi_bin_without_dst(target_size(to), full);
  if (binary && dst_len < target_size(to)) return DPI_ERR_BUF_NOT_ENOUGH;
  return put(to, v, dst, src_len, used, written, full);
}

}  // namespace

QZ_API void dpi_ddt_set_cdt_val(const qztime* value, dpi_timestamp_t* ts) {
  ts->year = static_cast<i16>(qztime_get_year(value));
  ts->month = static_cast<u16>(qztime_get_month(value));
  ts->day = static_cast<u16>(qztime_get_day(value));
  ts->hour = static_cast<u16>(qztime_get_hour(value));
  ts->minute = static_cast<u16>(qztime_get_min(value));
  ts->second = static_cast<u16>(qztime_get_sec(value));
  // The fraction is stored as qztime_get_msec returns it, with no scaling here.
  ts->fraction = qztime_get_msec(value);
}

// Parses with the context's own format for the kind if one is present, otherwise with the
// library's default parser. type is 14 for a date and 15 for a time; anything else takes the
// timestamp format. name_code matters only when a format is present.
i32 dpi_parse_date_text(const char* text, u32 len, i32 type, dpi_cnvt_ctx* ctx, i32 name_code, qztime* out) {
  if (len > DPI_COPY_BUF - 1) return DPI_ERR_INVALID_DATE_STR;
  qztime_info info;
  qztime_info_set(nullptr, &info, static_cast<u16>(type));
  // The compatibility mode has to be in info before either parser runs, since both read it from
  // there.
  qztime_info_adjust_comp_mode(&info, ctx->compat_mode);
  const i32 kind = type == 14 ? DPI_FMT_DATE : type == 15 ? DPI_FMT_TIME : DPI_FMT_TIMESTAMP;
  i32 rc;
  if (ctx->fmt[kind].present) {
    rc = dpi_ctx_fmt_parse(ctx, kind, text, len, &info, name_code, -1, out);
  } else {
    u32 prec = 0;
    rc = qztime_from_char_ex2_with_info(nullptr, text, len, &info, out, &prec);
  }
  // Other non-negative codes pass as success, but the empty-string code is turned into an error
  // because no date was produced.
  return rc < 0 || rc == EC_TRY_CONVERT_EMPTY_STRING ? DPI_ERR_INVALID_DATE_STR : 0;
}

// shift only permits the zone shift; dpi_load_qztime still applies it to nothing but local-zone
// values. binary turns on the null and length checks of from_stored.
#define D2C_DT(name, to, shift, binary)                                                                         \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                                               \
    return from_stored(to, shift, binary, src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len); \
  }
// The date, time and zoned members pass shift as false, and the plain timestamp members pass it as
// true.
D2C_DT(dpi_ddate2cdate, TO_DATE, false, false)
D2C_DT(dpi_dtm2ctm, TO_TIME, false, false)
D2C_DT(dpi_ddt2cdate, TO_DATE, true, false)
D2C_DT(dpi_ddt2ctm, TO_TIME, true, false)
D2C_DT(dpi_ddt2ctmsp, TO_TIMESTAMP, true, false)
D2C_DT(dpi_dtstz2ctmsp, TO_TIMESTAMP, false, false)
D2C_DT(dpi_ddate2cbin, TO_DATE, false, true)
D2C_DT(dpi_dtm2cbin, TO_TIME, false, true)
D2C_DT(dpi_ddt2cbin, TO_TIMESTAMP, true, true)

#define D2C_CHR_DT(name, to, type)                                                                              \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                                               \
    (void)dtype, (void)dst_len;                                                                                 \
    qztime v;                                                                                                   \
    const i32 rc =                                                                                              \
        dpi_parse_date_text(reinterpret_cast<const char*>(src), src_len, type, ctx, ctx->code->local_code, &v); \
    return rc != 0 ? rc : put(to, v, dst, src_len, src_used, written, full_len);                                \
  }
D2C_CHR_DT(dpi_dchr2cdate, TO_DATE, 14)
D2C_CHR_DT(dpi_dchr2ctm, TO_TIME, 15)
D2C_CHR_DT(dpi_dchr2ctmsp, TO_TIMESTAMP, 16)
