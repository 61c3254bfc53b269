// Database values as application text (DSQL_C_NCHAR): numbers, dates,
// intervals, booleans and ROWIDs formatted and then delivered by the text
// output rule (d2c_common.cpp); binary values as hex text, cut at a whole
// byte; text columns converted between the server's and the client's code
// pages and always cut with a warning, never refused.
#include "qz/charset.h"
#include "qz/util.h"

#include "dpi/conv/conv.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/d2c.h"

namespace {

i32 int_text(i64 v, u32 src_len, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, i32* used, i64* written, i64* full) {
  // The longest i64, -9223372036854775808, takes 20 characters, so 24 bytes are enough. src_len
  // plays no part in the formatting and is only handed on to the output rule.
  char t[24];
  const u32 n = dpi_i64_to_text(v, t);
  return dpi_d2c_text_out(t, n, dst, dst_len, ctx, src_len, used, written, full);
}

}  // namespace

// The decimal's text by the context: at the column's scale (DEC_WITH_ZERO
// or compatible mode 4), by the formatting of compatible mode 2, or plain.
i32 dpi_dec_text(const xdec* d, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, char* buf, u32* n) {
  i32 len = 0;
  const char dc = dpi_ctx_dec_char(ctx);
  i32 rc;
  // This test comes first, so dec_with_zero also wins over compatible mode 2.
  if (ctx->dec_with_zero != 0 || ctx->compat_mode == 4) {
    // A column with XDEC_FLOAT_SCALE has no fixed scale to pad to, so precision and scale are
    // passed as 0 in place of the column's own.
    const bool flt = dtype->scale == XDEC_FLOAT_SCALE;
    rc = xdec_to_char_with_zero(nullptr, d, buf, DPI_FMT_BUF - 1, flt ? 0 : dtype->prec, flt ? 0 : dtype->scale, dc,
                                &len);
  } else if (ctx->compat_mode == 2) {
    xdec_info info;
    xdec_info_set_with_compatible_mode(nullptr, &info, 2, dc, 2);
    rc = xdec_to_char_with_zero_info(nullptr, &info, d, buf, DPI_FMT_BUF - 1, 0, 0, &len);
  } else {
    rc = xdec_to_char2_with_nls(d, buf, DPI_FMT_BUF - 1, dc, &len);
  }
  *n = static_cast<u32>(len);
  // Only a negative code is a failure; a positive one from the formatter is dropped and the text
  // is used. n is set either way, so the caller must test the result first.
  return rc < 0 ? DPI_ERR_CONVERT : 0;
}

QZ_API i32 dpi_dbit2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  if (src_len != 1) return DPI_ERR_CONVERT;
  // The byte is reduced to one digit, so any non-zero value is delivered as 1.
  return dpi_d2c_text_out(src[0] != 0 ? "1" : "0", 1, dst, dst_len, ctx, src_len, src_used, written, full_len);
}

// One body for the four integer widths; size is the exact source length, and any other length is a
// conversion error before text is formed.
#define D2C_INT_TEXT(name, size)                                                 \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                \
    (void)dtype;                                                                 \
    i64 v = 0;                                                                   \
    if (dpi_load_fixed_int(src, src_len, size, &v) != 0) return DPI_ERR_CONVERT;          \
    return int_text(v, src_len, dst, dst_len, ctx, src_used, written, full_len); \
  }
D2C_INT_TEXT(dpi_dtint2cnchr, 1)
D2C_INT_TEXT(dpi_dsint2cnchr, 2)
D2C_INT_TEXT(dpi_dint2cnchr, 4)
D2C_INT_TEXT(dpi_dbint2cnchr, 8)

QZ_API i32 dpi_ddec2cnchr(DPI_D2C_ARGS) {
  xdec d;
  if (dpi_load_dec(src, src_len, &d) != 0) return DPI_ERR_CONVERT;
  // The text is built in full in this local buffer and only then delivered, so a formatting
  // failure leaves the application's buffer untouched.
  char buf[DPI_FMT_BUF];
  u32 n = 0;
  if (dpi_dec_text(&d, dtype, ctx, buf, &n) != 0) return DPI_ERR_CONVERT;
  return dpi_d2c_text_out(buf, n, dst, dst_len, ctx, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_dfloat2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  if (src_len != 4) return DPI_ERR_CONVERT;
  char buf[DPI_FMT_BUF];
  // Number style and decimal character both come from the context, so the same REAL can give
  // different text on different connections. The returned count is used as the text length.
  const i32 n =
      dpi_float_to_char(ctx->fnum2char_mode, buf, DPI_FMT_BUF, dpi_ctx_dec_char(ctx), 0, 0, dpi_load<float>(src));
  return dpi_d2c_text_out(buf, static_cast<u32>(n), dst, dst_len, ctx, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_ddoub2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  if (src_len != 8) return DPI_ERR_CONVERT;
  char buf[DPI_FMT_BUF];
  const i32 n =
      dpi_double_to_char(ctx->fnum2char_mode, buf, DPI_FMT_BUF, dpi_ctx_dec_char(ctx), 0, 0, dpi_load<double>(src));
  return dpi_d2c_text_out(buf, static_cast<u32>(n), dst, dst_len, ctx, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_dbool2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  if (src_len != 1) return DPI_ERR_CONVERT;
  u32 n = 0;
  // The words depend on the compatible mode and so does their length, which is why n is taken from
  // the call and not assumed.
  const char* t = utl_bool_to_string(ctx->compat_mode, src[0], &n);
  return dpi_d2c_text_out(t, n, dst, dst_len, ctx, src_len, src_used, written, full_len);
}

namespace {

// Common path of the date and time converters: load into a qztime, format by context and column
// type, deliver. The shift flag goes to the loader and is true only for dpi_ddt2cnchr.
i32 datetime_text(const u8* src, u32 src_len, const dpi_dtype* dtype, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx,
                  bool shift, i32* used, i64* written, i64* full) {
  qztime v;
  if (dpi_load_qztime(src, src_len, dtype, ctx, shift, &v) != 0) return DPI_ERR_CONVERT;
  char buf[DPI_FMT_BUF];
  // Keeps strlen below well defined should the formatter succeed without writing anything; the
  // text is then empty.
  buf[0] = '\0';
  const i32 rc = dpi_ddatetime_to_char(buf, &v, ctx, dtype);
  // The formatter's own error code is passed on, whereas a value that cannot be loaded is reported
  // as DPI_ERR_CONVERT.
  if (rc != DPI_SUCCESS) return rc;
  return dpi_d2c_text_out(buf, static_cast<u32>(std::strlen(buf)), dst, dst_len, ctx, src_len, used, written, full);
}

}  // namespace

QZ_API i32 dpi_ddt2cnchr(DPI_D2C_ARGS) {
  return datetime_text(src, src_len, dtype, dst, dst_len, ctx, true, src_used, written, full_len);
}

QZ_API i32 dpi_dtstz2cnchr(DPI_D2C_ARGS) {
  return datetime_text(src, src_len, dtype, dst, dst_len, ctx, false, src_used, written, full_len);
}
// The date, time and time-with-zone converters forward to this common form without the shift;
// dtype tells the loader and the formatter which kind it is.
QZ_API i32 dpi_ddate2cnchr(DPI_D2C_ARGS) {
  return dpi_dtstz2cnchr(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
}
QZ_API i32 dpi_dtm2cnchr(DPI_D2C_ARGS) {
  return dpi_dtstz2cnchr(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
}
QZ_API i32 dpi_dtmtz2cnchr(DPI_D2C_ARGS) {
  return dpi_dtstz2cnchr(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
}

QZ_API i32 dpi_divYM2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  interval_ym v;
  if (dpi_load_ivym(src, src_len, &v) != 0) return DPI_ERR_CONVERT;
  char buf[QZ_IV_TEXT_SIZE];
  // The column type is not consulted: the loaded value alone decides the text, whose length is
  // then found from its terminator.
  qz_interval_ym_to_char(&v, buf, 0);
  return dpi_d2c_text_out(buf, static_cast<u32>(std::strlen(buf)), dst, dst_len, ctx, src_len, src_used, written,
                          full_len);
}

QZ_API i32 dpi_divDT2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  interval_dt v;
  if (dpi_load_ivdt(src, src_len, &v) != 0) return DPI_ERR_CONVERT;
  char buf[QZ_IV_TEXT_SIZE];
  qz_interval_dt_to_char(&v, buf, 0);
  return dpi_d2c_text_out(buf, static_cast<u32>(std::strlen(buf)), dst, dst_len, ctx, src_len, src_used, written,
                          full_len);
}

QZ_API i32 dpi_drd2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  if (src_len != QZRD_BIN_LEN) return DPI_ERR_CONVERT;
  // Exactly as long as the text, with no room for a terminator, so the length is passed on as a
  // constant and strlen must not be used on it.
  char t[QZRD_TEXT_LEN];
  if (qzrd_base64_from_qzrd_bin(src, src_len, t, sizeof t) != QZRD_TEXT_LEN) return DPI_ERR_CONVERT;
  return dpi_d2c_text_out(t, QZRD_TEXT_LEN, dst, dst_len, ctx, src_len, src_used, written, full_len);
}

// Binary values as hex text.  In UTF-16 the hex text is first formed in a
// work area of 32,768 bytes (or one byte more than the digits the
// destination can take, when that is larger); the digits are ASCII, so
// each becomes one 16-bit unit written straight into the destination.
QZ_API i32 dpi_dbin2cnchr(DPI_D2C_ARGS) {
  (void)dtype;
  // Widened to 64 bits so that doubling or quadrupling a large source length below cannot wrap.
  const i64 len = src_len;
  if (!dpi_ctx_utf16(ctx)) {
    *full_len = 2 * len;
    if (dst == nullptr) return DPI_WARN_STR_TRUNCATE;
    i64 chars = 0;
    const i32 rc =
        dpi_binary_to_char(src, static_cast<i32>(src_len), static_cast<char*>(dst), dst_len, ctx->nul_term, &chars);
    *written = chars;
    *src_used = static_cast<i32>(chars / 2);
    return rc;
  }
  *full_len = 4 * len;
  if (dst == nullptr) return DPI_WARN_STR_TRUNCATE;
  // One unit is kept back for the terminator: a dst_len of 10 gives (10 - 2) / 2 = 4 units, and a
  // dst_len below 2 gives none.
  const i64 c = dst_len >= 2 ? (dst_len - 2) / 2 : 0;  // units the destination takes
  const i64 d = c < 2 * len ? c : 2 * len;
  const i64 work = d <= DPI_COPY_BUF ? DPI_COPY_BUF : d + 1;
  // No work area is allocated here; its size only decides where the text is cut. One byte is
  // reserved and the rest rounded down to whole digit pairs: 32768 gives 32766. So 20000 source
  // bytes into 65538 destination bytes have c = 32768 but stop at 32766 units.
  const i64 hex_room = (work - 1) / 2 * 2;
  const i64 hex = 2 * len < hex_room ? 2 * len : hex_room;  // hex characters formed
  const i64 units = hex < c ? hex : c;                      // of them converted
  u8* out = static_cast<u8*>(dst);
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (i64 i = 0; i < units; ++i) {
    const u8 b = src[i / 2];
    // An even position takes the high half of the byte and an odd one the low half, so 0xA7
    // becomes A and then 7.
    dpi_store<u16>(out + 2 * i, static_cast<u16>(HEX[(i & 1) == 0 ? b >> 4 : b & 0xF]));
  }
  // Written whatever nul_term says, in the unit that c left free. With a dst_len of 2 it is the
  // only output.
  if (dst_len >= 2) dpi_store<u16>(out + 2 * units, 0);
  *written = 2 * units;
  *src_used = static_cast<i32>(units);
  // Either limit can cut the text: the work area or the destination. Three source bytes need 6
  // digits; with a dst_len of 10 only 4 are stored, 8 bytes are reported as written, and the
  // warning is returned.
  return hex < 2 * len || units < hex ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
}
