// Database values into the NUMERIC structure (the value's text parsed
// under a precision and scale set first) and into DSQL_C_BINARY (a
// number's own bytes, a ROWID's twelve bytes, a decimal's NUMERIC
// structure, binary and text bytes cut to the buffer).
#include "dpi/conv/conv.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/d2c.h"

namespace {

constexpr i32 NUMERIC_LEN = sizeof(dpi_numeric_t);
constexpr u32 NUMERIC_TEXT_MAX = 0x7FFF;  // the parser's i16 length

i32 fixed_done(i32 size, u32 src_len, i32* used, i64* written, i64* full) {
  *used = static_cast<i32>(src_len);
  *written = *full = size;
  return DPI_SUCCESS;
}

// The text t (n bytes) parsed into the NUMERIC at dst under precision p and
// scale s.
i32 numeric_of_text(const char* t, u32 n, u8 p, i8 s, void* dst) {
  dpi_numeric_t num;
  std::memset(&num, 0, sizeof num);
  num.precision = p;
  num.scale = s;
  if (n == 0 || n > NUMERIC_TEXT_MAX || dpi_string_to_numeric(t, static_cast<i16>(n), &num) != DPI_SUCCESS)
    return DPI_ERR_CONVERT;
  std::memcpy(dst, &num, sizeof num);
  return 0;
}

i32 int_numeric(const u8* src, u32 len, u32 size, u8 prec, void* dst) {
  i64 v;
  if (dpi_load_fixed_int(src, len, size, &v) != 0) return DPI_ERR_CONVERT;
  char t[24];
  return numeric_of_text(t, dpi_i64_to_text(v, t), prec, 0, dst);
}

// The precision and scale a decimal's NUMERIC takes: its digit count (one
// more when all are fraction digits, when `plus`) and its scale; -70013
// beyond 38 digits.
i32 dec_prec(const xdec& d, bool plus, u8* p, i8* s) {
  if (d.ndigits > 38) return DPI_ERR_CONVERT;
  *p = static_cast<u8>(plus && d.ndigits == d.rscale ? d.ndigits + 1 : d.ndigits);
  *s = static_cast<i8>(d.rscale);
  return 0;
}

}  // namespace

QZ_API i32 dpi_dbit2cnum(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  if (src_len != 1) return DPI_ERR_CONVERT;
  const i32 rc = numeric_of_text(src[0] != 0 ? "1" : "0", 1, 1, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

#define D2C_INT_NUM(name, size, prec)                                                   \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                       \
    (void)dtype, (void)dst_len, (void)ctx;                                              \
    const i32 rc = int_numeric(src, src_len, size, prec, dst);                          \
    return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len); \
  }
D2C_INT_NUM(dpi_dtint2cnum, 1, 3)
D2C_INT_NUM(dpi_dsint2cnum, 2, 5)
D2C_INT_NUM(dpi_dint2cnum, 4, 10)
D2C_INT_NUM(dpi_dbint2cnum, 8, 19)

QZ_API i32 dpi_dfloat2cnum(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  if (src_len != 4) return DPI_ERR_CONVERT;
  char t[64];
  const i32 n = dpi_float_to_char(0, t, sizeof t, '.', 0, 0, dpi_load<float>(src));
  const i32 rc = numeric_of_text(t, static_cast<u32>(n), 38, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_ddoub2cnum(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  if (src_len != 8) return DPI_ERR_CONVERT;
  char t[64];
  const i32 n = dpi_double_to_char(0, t, sizeof t, '.', 0, 0, dpi_load<double>(src));
  const i32 rc = numeric_of_text(t, static_cast<u32>(n), 38, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_ddec2cnum(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  xdec d;
  u8 p = 0;
  i8 s = 0;
  if (dpi_load_dec(src, src_len, &d) != 0 || dec_prec(d, true, &p, &s) != 0) return DPI_ERR_CONVERT;
  char t[DPI_FMT_BUF];
  i32 n = 0;
  if (xdec_to_char2(&d, t, DPI_FMT_BUF - 1, &n) != 0) return DPI_ERR_CONVERT;
  const i32 rc = numeric_of_text(t, static_cast<u32>(n), p, s, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_dchr2cnum(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  const i32 rc = numeric_of_text(reinterpret_cast<const char*>(src), src_len, 38, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

namespace {

// The one field of a single-field year-month (0 year, 2 month) or
// day-time (3 day, 7 hour, 10 minute, 12 second) kind: -70008 for the
// other kinds of the family, -70000 for an unknown kind.
i32 ym_field(const interval_ym& v, i32 kind, i32* out) {
  if (kind == 0) return *out = v.year, 0;
  if (kind == 2) return *out = v.month, 0;
  return kind == 1 ? DPI_ERR_DTYPE_CNVT : DPI_ERR_GENERAL;
}

i32 dt_field(const interval_dt& v, i32 kind, i32* out) {
  switch (kind) {
    case 3:
      return *out = v.day, 0;
    case 7:
      return *out = v.hour, 0;
    case 10:
      return *out = v.minute, 0;
    case 12:
      return *out = v.second, 0;
    default:
      return kind >= 4 && kind <= 11 ? DPI_ERR_DTYPE_CNVT : DPI_ERR_GENERAL;
  }
}

}  // namespace

i32 dpi_iv_single_field(const u8* src, u32 len, const dpi_dtype* dtype, bool ym, i32* out) {
  const i32 kind = (dtype->scale >> 8) & 0xFF;
  if (ym) {
    interval_ym v;
    if (dpi_load_ivym(src, len, &v) != 0) return DPI_ERR_CONVERT;
    return ym_field(v, kind, out);
  }
  interval_dt v;
  if (dpi_load_ivdt(src, len, &v) != 0) return DPI_ERR_CONVERT;
  return dt_field(v, kind, out);
}

QZ_API i32 dpi_divYM2cnum(DPI_D2C_ARGS) {
  (void)dst_len, (void)ctx;
  i32 f = 0;
  i32 rc = dpi_iv_single_field(src, src_len, dtype, true, &f);
  if (rc != 0) return rc;
  char t[24];
  rc = numeric_of_text(t, dpi_i64_to_text(f, t), 10, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_divDT2cnum(DPI_D2C_ARGS) {
  (void)dst_len, (void)ctx;
  i32 f = 0;
  i32 rc = dpi_iv_single_field(src, src_len, dtype, false, &f);
  if (rc != 0) return rc;
  char t[24];
  rc = numeric_of_text(t, dpi_i64_to_text(f, t), 10, 0, dst);
  return rc < 0 ? rc : fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

// ---- DSQL_C_BINARY ------------------------------------------------------------

namespace {

// Copies the size bytes of a fixed-size value into a buffer of at least
// that size.
i32 fixed_bin(const u8* src, u32 src_len, u32 size, void* dst, i64 dst_len, i32* used, i64* written, i64* full) {
  if (src_len != size) return DPI_ERR_CONVERT;
  if (dst == nullptr) return dpi_bin_without_dst(size, full);
  if (dst_len < size) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, src, size);
  return fixed_done(static_cast<i32>(size), src_len, used, written, full);
}

// Variable binary rule: as many bytes as fit, 70004 when cut.  Without a
// destination (whatever length came with it) nothing fits: the full length
// with 70004, as for text.
i32 var_bin(const u8* bytes, i64 n, void* dst, i64 dst_len, i32* used, i64* written, i64* full) {
  *full = n;
  if (dst == nullptr) dst_len = 0;
  const i64 k = n <= dst_len ? n : (dst_len > 0 ? dst_len : 0);
  if (k > 0) std::memcpy(dst, bytes, static_cast<size_t>(k));
  *written = k;
  *used = static_cast<i32>(k);
  return k < n ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
}

}  // namespace

QZ_API i32 dpi_dbit2cbin(DPI_D2C_ARGS) {
  (void)dtype, (void)ctx;
  if (src_len != 1) return DPI_ERR_CONVERT;
  if (dst == nullptr) return dpi_bin_without_dst(1, full_len);
  if (dst_len < 1) return DPI_ERR_BUF_NOT_ENOUGH;
  static_cast<u8*>(dst)[0] = src[0] != 0 ? 1 : 0;
  return fixed_done(1, src_len, src_used, written, full_len);
}

#define D2C_FIXED_BIN(name, size)                                                    \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                    \
    (void)dtype, (void)ctx;                                                          \
    return fixed_bin(src, src_len, size, dst, dst_len, src_used, written, full_len); \
  }
D2C_FIXED_BIN(dpi_dtint2cbin, 1)
D2C_FIXED_BIN(dpi_dsint2cbin, 2)
D2C_FIXED_BIN(dpi_dint2cbin, 4)
D2C_FIXED_BIN(dpi_dbint2cbin, 8)
D2C_FIXED_BIN(dpi_dfloat2cbin, 4)
D2C_FIXED_BIN(dpi_ddoub2cbin, 8)
D2C_FIXED_BIN(dpi_drd2cbin, QZRD_BIN_LEN)

QZ_API i32 dpi_ddec2cbin(DPI_D2C_ARGS) {
  (void)dtype, (void)ctx;
  xdec d;
  if (dpi_load_dec(src, src_len, &d) != 0) return DPI_ERR_CONVERT;
  if (dst == nullptr) return dpi_bin_without_dst(NUMERIC_LEN, full_len);
  if (dst_len < NUMERIC_LEN) return DPI_ERR_BUF_NOT_ENOUGH;
  dpi_numeric_t num;
  std::memset(&num, 0, sizeof num);
  if (dec_prec(d, false, &num.precision, &num.scale) != 0) return DPI_ERR_CONVERT;
  num.sign = d.sign == XDEC_SIGN_POS ? 1 : 0;
  char t[DPI_FMT_BUF];
  i32 n = 0;
  if (xdec_to_char2(&d, t, DPI_FMT_BUF - 1, &n) != 0) return DPI_ERR_CONVERT;
  (void)dpi_string_to_numeric(t, static_cast<i16>(n), &num);  // the structure as it stands is the result
  std::memcpy(dst, &num, sizeof num);
  return fixed_done(NUMERIC_LEN, src_len, src_used, written, full_len);
}

QZ_API i32 dpi_dbin2cbin(DPI_D2C_ARGS) {
  (void)dtype, (void)ctx;
  return var_bin(src, src_len, dst, dst_len, src_used, written, full_len);
}

QZ_API i32 dpi_dchr2cbin(DPI_D2C_ARGS) {
  (void)dtype;
  if (ctx->compat_switch != 1) return var_bin(src, src_len, dst, dst_len, src_used, written, full_len);
  i64 k = 0, full = 0;
  const i32 rc =
      dpi_hex_text_to_bin(reinterpret_cast<const char*>(src), src_len, static_cast<u8*>(dst), dst_len, &k, &full);
  if (rc != 0) return rc;
  *full_len = full;
  *written = k;
  *src_used = static_cast<i32>(k);
  return k < full ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
}
