// Application numbers into DEC columns: a decimal fitted to the column's
// precision and scale by the decimal routines, sent in its stored form.
// A value that does not fit gives -70013; dst is not written on failure.
#include "dpi/conv/c2d.h"
#include "dpi/conv/conv_itoa.h"

namespace {

// Shared last step: dpi_put_dec writes dst, and its result goes to dpi_c2d_done as the stored
// length. Callers must return on a failed conversion before they get here, because dst has to stay
// unwritten on failure.
i32 put_dec(const xdec& d, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  return dpi_c2d_done(dpi_put_dec(&d, dst), src_len, dst_len, used, used2);
}

i32 from_i64(i64 v, const dpi_dtype* dtype, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  i32 p = 0, s = 0;
  dpi_dec_prec_scale(dtype, &p, &s);
  xdec d;
  // The value is fitted to p and s into the local d, so a refusal leaves before dst is touched.
  if (xdec_from_int64_with_len_prec(v, p, s, &d) < 0) return DPI_ERR_CONVERT;
  return put_dec(d, src_len, dst, dst_len, used, used2);
}

i32 from_text(const char* text, u32 n, const dpi_dtype* dtype, i64 src_len, u8* dst, u64* dst_len, u64* used,
              u64* used2) {
  i32 p = 0, s = 0;
  dpi_dec_prec_scale(dtype, &p, &s);
  xdec d;
  // The text is taken by length n and needs no terminator; its decimal point is fixed as '.'.
  if (xdec_from_char_with_len_prec(nullptr, text, static_cast<i32>(n), p, s, '.', &d) < 0) return DPI_ERR_CONVERT;
  return put_dec(d, src_len, dst, dst_len, used, used2);
}

}  // namespace

// dst_cap is not read: the dispatcher has already compared it with the longest stored form, so a
// direct caller must provide that room. Each listed type widens to i64 without loss, u32
// 4294967295 included.
#define C2D_DEC_INT(name, type)                                                              \
  QZ_API i32 name(DPI_C2D_ARGS) {                                                            \
    (void)dst_cap, (void)ctx;                                                                \
    return from_i64(dpi_load<type>(src), dtype, src_len, dst, dst_len, src_used, src_used2); \
  }
C2D_DEC_INT(dpi_csshort2ddec, i16)
C2D_DEC_INT(dpi_cushort2ddec, u16)
C2D_DEC_INT(dpi_cslong2ddec, i32)
C2D_DEC_INT(dpi_culong2ddec, u32)
C2D_DEC_INT(dpi_cstint2ddec, i8)
C2D_DEC_INT(dpi_cutint2ddec, u8)
C2D_DEC_INT(dpi_csbint2ddec, i64)

QZ_API i32 dpi_cubint2ddec(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  const u64 v = dpi_load<u64>(src);
  // Above INT64_MAX the cast would turn the value negative, so 9223372036854775808 and up travel
  // as decimal text instead.
  if (v <= static_cast<u64>(INT64_MAX))
    return from_i64(static_cast<i64>(v), dtype, src_len, dst, dst_len, src_used, src_used2);
  // The largest u64, 18446744073709551615, has 20 digits, which fit in the 24 bytes.
  char t[24];
  const u32 n = dpi_u64_to_text(v, t);
  return from_text(t, n, dtype, src_len, dst, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbit2ddec(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  // A nonzero first byte counts as 1, so 0x02 also gives 1. The length is tested first, so an
  // empty source gives 0 without a read.
  const i64 v = src_len != 0 && static_cast<const u8*>(src)[0] != 0 ? 1 : 0;
  return from_i64(v, dtype, src_len, dst, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cfloat2ddec(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  i32 p = 0, s = 0;
  dpi_dec_prec_scale(dtype, &p, &s);
  xdec d;
  if (xdec_from_float_with_len_prec(nullptr, p, s, &d, dpi_load<float>(src)) < 0) return DPI_ERR_CONVERT;
  return put_dec(d, src_len, dst, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cdoub2ddec(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  i32 p = 0, s = 0;
  dpi_dec_prec_scale(dtype, &p, &s);
  xdec d;
  if (xdec_from_double_with_len_prec(nullptr, p, s, &d, dpi_load<double>(src)) < 0) return DPI_ERR_CONVERT;
  return put_dec(d, src_len, dst, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cnum2ddec(DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  char text[48];
  // An error from this step is returned as it is, not turned into DPI_ERR_CONVERT. On success the
  // text must be NUL-terminated, since strlen measures it below.
  const i32 rc = dpi_numeric_text(src, text);
  if (rc != DPI_SUCCESS) return rc;
  return from_text(text, static_cast<u32>(std::strlen(text)), dtype, src_len, dst, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2ddec(DPI_C2D_ARGS) {
  // Binary data is accepted just when it is exactly as long as a dpi_numeric_t, because its bytes
  // are then read as that structure.
  if (src_len != static_cast<i64>(sizeof(dpi_numeric_t))) return DPI_ERR_OUT_OF_RANGE;
  return dpi_cnum2ddec(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

// Six single-field kinds are covered; each reduces to one integer and shares the integer path.
#define C2D_DEC_IV(name, ctype)                                                                     \
  QZ_API i32 name(DPI_C2D_ARGS) {                                                                   \
    (void)dst_cap, (void)ctx;                                                                       \
    return from_i64(dpi_civ_single_field(ctype, src), dtype, src_len, dst, dst_len, src_used, src_used2); \
  }
C2D_DEC_IV(dpi_civY2ddec, DSQL_C_INTERVAL_YEAR)
C2D_DEC_IV(dpi_civM2ddec, DSQL_C_INTERVAL_MONTH)
C2D_DEC_IV(dpi_civD2ddec, DSQL_C_INTERVAL_DAY)
C2D_DEC_IV(dpi_civH2ddec, DSQL_C_INTERVAL_HOUR)
C2D_DEC_IV(dpi_civMI2ddec, DSQL_C_INTERVAL_MINUTE)
C2D_DEC_IV(dpi_civS2ddec, DSQL_C_INTERVAL_SECOND)
