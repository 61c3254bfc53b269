// Text into BIT, TINYINT, SMALLINT, INT, BIGINT, DEC, REAL, DOUBLE and
// BOOLEAN columns: parsed in the client with the context's decimal
// character (at most 1,024 bytes of text), range-checked, and sent in the
// column's stored form.  dst is not written on failure.
#include <strings.h>
#include <cmath>

#include "qz/types.h"
#include "qz/util.h"

#include "dpi/conv/c2d.h"

namespace {

// Integer columns: 1 BIT, 2 TINYINT, 3 SMALLINT, 4 INT, 5 BIGINT.
i32 text_to_int(i32 col, DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  char buf[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  // Each preparation failure is reported as DPI_ERR_INVALID_CVT_STR, whatever code the helper
  // itself returned.
  if (dpi_c2d_prep_text(src, src_len, ctx, buf, true, DPI_ERR_INVALID_CVT_STR, &t) != 0) return DPI_ERR_INVALID_CVT_STR;
  i64 v = 0;
  // Each nonzero parser result means invalid text here; DPI_ERR_OUT_OF_RANGE comes only from the
  // column checks below, which see a value that already fits 64 bits.
  if (str2int64_with_blank(t.text, t.len, dpi_ctx_dec_char(ctx), &v) != 0) return DPI_ERR_INVALID_CVT_STR;
  // Each range check stands before its store, so a refused value leaves dst and *dst_len
  // untouched: 40000 parses, fails case 3 and would pass case 4.
  switch (col) {
    case 1:
      // BIT has no range check: zero stores 0 and anything else, such as -5, stores 1.
      dst[0] = v != 0 ? 1 : 0, *dst_len = 1;
      break;
    case 2:
      if (v < -128 || v > 127) return DPI_ERR_OUT_OF_RANGE;
      // Going through i8 keeps the two's complement byte, so -1 is stored as 0xFF.
      dst[0] = static_cast<u8>(static_cast<i8>(v)), *dst_len = 1;
      break;
    case 3:
      if (v < -32768 || v > 32767) return DPI_ERR_OUT_OF_RANGE;
      dpi_store<i16>(dst, static_cast<i16>(v)), *dst_len = 2;
      break;
    case 4:
      if (v < INT32_MIN || v > INT32_MAX) return DPI_ERR_OUT_OF_RANGE;
      dpi_store<i32>(dst, static_cast<i32>(v)), *dst_len = 4;
      break;
    default:
      dpi_store<i64>(dst, v), *dst_len = 8;
      break;
  }
  *src_used = col == 1 ? t.chars : static_cast<u64>(src_len);
  *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}

// The words NAN, INF (3 bytes) and -INF (4 bytes), any letter case.
bool special_double(const char* t, u32 n, double* x) {
  // The length must match exactly, so longer spellings such as INFINITY or +INF are not taken here
  // and go on to the number parser. The comma expression sets *x first and then returns true; *x
  // is left alone when no word matches.
  if (n == 3 && strncasecmp(t, "NAN", 3) == 0) return *x = std::nan(""), true;
  if (n == 3 && strncasecmp(t, "INF", 3) == 0) return *x = HUGE_VAL, true;
  if (n == 4 && strncasecmp(t, "-INF", 4) == 0) return *x = -HUGE_VAL, true;
  return false;
}

// Reads the text as a double for both column types and narrows it only at the end; real selects
// the 4-byte REAL form, otherwise 8 bytes are stored.
i32 text_to_double(bool real, DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  char buf[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  if (dpi_c2d_prep_text(src, src_len, ctx, buf, true, DPI_ERR_INVALID_CVT_STR, &t) != 0) return DPI_ERR_INVALID_CVT_STR;
  double x = 0;
  // The words are tried first because dpi_text_to_double reports text beyond the double range as
  // an error, never as an infinity.
  if (!special_double(t.text, t.len, &x)) {
    const i32 rc = dpi_text_to_double(t.text, t.len, dpi_ctx_dec_char(ctx), &x);
    if (rc != DPI_SUCCESS) return rc;
  }
  // Must precede the cast to float: 1e39 is a valid double but is refused for REAL, while an
  // infinity or NaN that came from a word passes.
  if (real && !dpi_fp_fits_real(x)) return DPI_ERR_OUT_OF_RANGE;
  if (real)
    dpi_store<float>(dst, static_cast<float>(x)), *dst_len = 4;
  else
    dpi_store<double>(dst, x), *dst_len = 8;
  *src_used = real ? static_cast<u64>(src_len) : t.chars;
  *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}

}  // namespace

// The first argument picks the case in text_to_int and must stay in step with its switch; any
// value outside 1 to 4 is stored as 8 bytes.
QZ_API i32 dpi_cchr2dbit(DPI_C2D_ARGS) {
  return text_to_int(1, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2dtint(DPI_C2D_ARGS) {
  return text_to_int(2, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2dsint(DPI_C2D_ARGS) {
  return text_to_int(3, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2dint(DPI_C2D_ARGS) {
  return text_to_int(4, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2dint64(DPI_C2D_ARGS) {
  return text_to_int(5, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2dfloat(DPI_C2D_ARGS) {
  return text_to_double(true, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2ddoub(DPI_C2D_ARGS) {
  return text_to_double(false, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2ddec(DPI_C2D_ARGS) {
  (void)dst_cap;
  char buf[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  if (dpi_c2d_prep_text(src, src_len, ctx, buf, true, DPI_ERR_INVALID_CVT_STR, &t) != 0) return DPI_ERR_INVALID_CVT_STR;
  i32 p = 0, s = 0;
  // Precision and scale come from the column's type and are applied by the parse itself, so no
  // separate range check follows.
  dpi_dec_prec_scale(dtype, &p, &s);
  xdec d;
  const i32 rc =
      xdec_from_char_with_len_prec2(nullptr, t.text, static_cast<i32>(t.len), p, s, dpi_ctx_dec_char(ctx), &d);
  // Empty text is tested by name because other non-negative results are accepted. All negative
  // results, whatever their cause, become DPI_ERR_INVALID_CVT_STR, so this converter itself never
  // returns DPI_ERR_OUT_OF_RANGE.
  if (rc < 0 || rc == EC_TRY_CONVERT_EMPTY_STRING) return DPI_ERR_INVALID_CVT_STR;
  *dst_len = dpi_put_dec(&d, dst);
  *src_used = t.chars;
  *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_cchr2dbool(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  char buf[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  if (dpi_c2d_prep_text(src, src_len, ctx, buf, false, DPI_ERR_INVALID_CVT_STR, &t) != 0)
    return DPI_ERR_INVALID_CVT_STR;
  const i32 b = utl_string_to_bool(ctx->compat_mode, t.text, t.len);
  // A result of 2 means the text is no boolean under this compatibility mode; it has to be caught
  // before the cast below would store it as a byte.
  if (b == 2) return DPI_ERR_INVALID_CVT_STR;
  dst[0] = static_cast<u8>(b);
  *dst_len = 1;
  *src_used = t.chars;
  *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}
