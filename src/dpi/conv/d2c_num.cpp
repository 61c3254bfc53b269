// Database numbers, text, ROWIDs and binary values into the eleven numeric
// application types.  Every member writes exactly the target's size and
// reports it as written and full length, with the source length as used.
//
// Floating values are held to the integer targets by the one range rule
// (dpi_fp_fits_int, exact comparisons; a NaN fits none of them); text is
// read as a double by the one text rule (dpi_text_to_double: beyond the
// double's range it is out of range); truncation is done only on values
// known to fit, never by an out-of-range cast.
#include <cmath>

#include "qz/types.h"

#include "dpi/conv/conv.h"
#include "dpi/conv/d2c.h"

namespace {

// Targets, in application-type order (DSQL_C_SSHORT .. DSQL_C_UBIGINT).
enum num_tgt : i32 { T_SSINT = 1, T_USINT, T_SINT, T_UINT, T_FLOAT, T_DOUB, T_BIT, T_STINT, T_UTINT, T_SBINT, T_UBINT };

// Indexed by num_tgt, which starts at 1, so slot 0 is only padding. There is no bounds check: t
// must be one of the eleven targets, and a new target needs its size here in enum order.
i32 tgt_size(i32 t) {
  static constexpr u8 SIZE[12] = {0, 2, 2, 4, 4, 4, 8, 1, 1, 1, 8, 8};
  return SIZE[t];
}

// Reached only for a result that is not negative, so a failed conversion leaves the three length
// outputs as the caller had them. The code rc is handed back unchanged, which lets a warning
// travel together with the lengths.
i32 done(i32 t, u32 src_len, i32* src_used, i64* written, i64* full_len, i32 rc) {
  *src_used = static_cast<i32>(src_len);
  *written = *full_len = tgt_size(t);
  return rc;
}

// The integer value of a fixed-size integer source: false for a wrong
// length.
bool read_int(i32 src, const u8* p, u32 len, i64* v) {
  // A BIT byte is normalised: 0x80 reads as 1, not as 128. The length is tested before p[0] is
  // read.
  if (src == DPI_INT_BIT) return len == 1 ? (*v = p[0] != 0 ? 1 : 0, true) : false;
  // The DPI_INT_* code is the index, so only the fixed-size integer sources may come here.
  // DPI_INT_DEC and DPI_INT_CHR are tags for dpi_d2c_put_int alone.
  static constexpr u8 SIZE[5] = {1, 1, 2, 4, 8};
  return dpi_load_fixed_int(p, len, SIZE[src], v) == 0;
}

// A double into target t: REAL and DOUBLE into FLOAT refuse magnitudes
// outside the float range (0 and NaN pass).
i32 put_float_from_double(double x, void* dst) {
  const double a = std::fabs(x);
  // A NaN passes because both comparisons are false for it, and zero passes by the first test.
  // Infinity is refused by the upper bound, and a magnitude such as 1e-40, below the smallest
  // normal float, by the lower one.
  if (x != 0 && (a < 1.1754943508222875e-38 || a > 3.4028234663852886e38)) return DPI_ERR_OUT_OF_RANGE;
  return dpi_store<float>(dst, static_cast<float>(x)), 0;
}

// The integer kind of the range rule for an integer target.
i32 fp_kind(i32 t) {
  // The default stands for T_UBINT. T_FLOAT, T_DOUB and T_BIT have no integer kind and must be
  // dealt with before this is called, as floating_to does.
  switch (t) {
    case T_SSINT:
      return DPI_FPI_S16;
    case T_USINT:
      return DPI_FPI_U16;
    case T_SINT:
      return DPI_FPI_S32;
    case T_UINT:
      return DPI_FPI_U32;
    case T_STINT:
      return DPI_FPI_S8;
    case T_UTINT:
      return DPI_FPI_U8;
    case T_SBINT:
      return DPI_FPI_S64;
    default:
      return DPI_FPI_U64;
  }
}

// REAL (is_float) or DOUBLE x into target t.
template <typename F>
i32 floating_to(i32 t, F x, bool is_float, void* dst) {
  switch (t) {
    case T_FLOAT:
      // A REAL is already a float, so it is stored without the range test, and its subnormals and
      // infinities pass; the same value coming from a DOUBLE would be refused.
      if (is_float) return dpi_store<float>(dst, static_cast<float>(x)), 0;
      return put_float_from_double(static_cast<double>(x), dst);
    case T_DOUB:
      return dpi_store<double>(dst, static_cast<double>(x)), 0;
    case T_BIT:
      // The value is not truncated first, so 0.25 gives 1, and a NaN gives 1 as well. This target
      // returns before the integer part and carries no warning.
      return dpi_store<u8>(dst, x != 0 || std::isnan(x) ? 1 : 0), 0;
    default:
      break;
  }
  // The tiny types test the truncated value (127.9 gives 127, -0.5 gives
  // 0), the others the value itself; a NaN fits neither.
  const auto v = static_cast<double>(x);
  const double tr = std::trunc(v);
  if (!dpi_fp_fits_int(t == T_STINT || t == T_UTINT ? tr : v, fp_kind(t))) return DPI_ERR_OUT_OF_RANGE;
  // The range test above must come first, since casting a double that the integer type cannot hold
  // is undefined in C++. T_UBINT has its own branch because values from 2^63 upwards do not fit
  // the i64 that dpi_d2c_put_int takes.
  switch (t) {
    case T_SBINT:
      dpi_store<i64>(dst, static_cast<i64>(tr));
      break;
    case T_UBINT:
      dpi_store<u64>(dst, static_cast<u64>(tr));
      break;
    default:
      // The result is not looked at because the value has already passed the range rule for t. The
      // DPI_INT_BINT tag keeps the ordinary T_UINT range check in force.
      dpi_d2c_put_int(t, DPI_INT_BINT, static_cast<i64>(tr), dst);
      break;
  }
  // Each integer stored here carries the warning, a whole 5.0 included, because x is not compared
  // with its truncated value.
  return DPI_WARN_SCALE_LOST;
}

}  // namespace

// Shared last step for integer, decimal and text sources: v is range checked, then stored in the
// target's width. The src tag changes the outcome only for T_UINT and T_UBINT. Nothing is written
// to dst when an error is returned.
i32 dpi_d2c_put_int(i32 t, i32 src, i64 v, void* dst) {
  switch (t) {
    case T_SSINT:
      if (v < -32768 || v > 32767) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<i16>(dst, static_cast<i16>(v)), 0;
    case T_USINT:
      if (v < 0 || v > 65535) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<u16>(dst, static_cast<u16>(v)), 0;
    case T_SINT:
      if (v < INT32_MIN || v > INT32_MAX) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<i32>(dst, static_cast<i32>(v)), 0;
    case T_UINT:
      // TINT and INT sources skip the check, so their -1 is stored as 4294967295, while -1 from
      // SINT, BINT, a decimal or text is out of range.
      if (src != DPI_INT_TINT && src != DPI_INT_INT && (v < 0 || v > static_cast<i64>(UINT32_MAX))) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<u32>(dst, static_cast<u32>(v)), 0;
    case T_FLOAT:
      // Large values are rounded without a warning: 16777217 has no exact float and becomes
      // 16777216.
      return dpi_store<float>(dst, static_cast<float>(v)), 0;
    case T_DOUB:
      return dpi_store<double>(dst, static_cast<double>(v)), 0;
    case T_BIT:
      return dpi_store<u8>(dst, v != 0 ? 1 : 0), 0;
    case T_STINT:
      if (v < -128 || v > 127) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<i8>(dst, static_cast<i8>(v)), 0;
    case T_UTINT:
      if (v < 0 || v > 255) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<u8>(dst, static_cast<u8>(v)), 0;
    case T_SBINT:
      return dpi_store<i64>(dst, v), 0;
    default:
      // For T_UBINT only the sign needs a test, as an i64 cannot exceed the u64 range. The error
      // code depends on the source: an INT answers DPI_ERR_CONVERT, the others
      // DPI_ERR_OUT_OF_RANGE.
      if (v < 0) return src == DPI_INT_INT ? DPI_ERR_CONVERT : DPI_ERR_OUT_OF_RANGE;
      return dpi_store<u64>(dst, static_cast<u64>(v)), 0;
  }
}

namespace {

i32 from_int_src(i32 src, i32 t, const u8* p, u32 len, void* dst) {
  i64 v = 0;
  if (!read_int(src, p, len, &v)) return DPI_ERR_CONVERT;
  return dpi_d2c_put_int(t, src, v, dst);
}

// The length must be exactly 4 or 8 before dpi_load reads the bytes; any other length is a
// conversion error.
i32 from_float_src(bool is_float, i32 t, const u8* p, u32 len, void* dst) {
  if (is_float) return len == 4 ? floating_to<float>(t, dpi_load<float>(p), true, dst) : DPI_ERR_CONVERT;
  return len == 8 ? floating_to<double>(t, dpi_load<double>(p), false, dst) : DPI_ERR_CONVERT;
}

i32 from_dec(i32 t, const u8* p, u32 len, void* dst) {
  xdec d;
  if (dpi_load_dec(p, len, &d) != 0) return DPI_ERR_CONVERT;
  // A decimal goes through a double for both floating targets; T_FLOAT then has to pass the same
  // range test as a DOUBLE source.
  if (t == T_FLOAT || t == T_DOUB) {
    i32 code = 0;
    const double x = xdec_get_double(nullptr, &d, &code, 0);
    if (code != 0) return DPI_ERR_CONVERT;
    return t == T_FLOAT ? put_float_from_double(x, dst) : (dpi_store<double>(dst, x), 0);
  }
  // Read as unsigned at once, because decimals from 9223372036854775808 to 18446744073709551615
  // would not fit the i64 used for the other targets.
  if (t == T_UBINT) {
    u64 u = 0;
    if (xdec_get_ulint64(&d, &u) != 0) return DPI_ERR_CONVERT;
    return dpi_store<u64>(dst, u), 0;
  }
  i64 v = 0;
  // There are two stages with two errors: a value the i64 read refuses is DPI_ERR_CONVERT, while
  // one that reads well but is too large for the target, such as 70000 for T_SSINT, is
  // DPI_ERR_OUT_OF_RANGE.
  if (xdec_get_int64(&d, &v) != 0) return DPI_ERR_CONVERT;
  return dpi_d2c_put_int(t, DPI_INT_DEC, v, dst);
}

i32 from_text(i32 t, const u8* p, u32 len, const dpi_cnvt_ctx* ctx, void* dst) {
  const char* text = reinterpret_cast<const char*>(p);
  if (t == T_FLOAT || t == T_DOUB) {
    double x = 0;
    const i32 rc = dpi_text_to_double(text, len, dpi_ctx_dec_char(ctx), &x);
    if (rc != DPI_SUCCESS) return rc;
    if (t == T_DOUB) return dpi_store<double>(dst, x), 0;
    // Must precede the cast, because converting a double beyond the float range is undefined.
    if (!dpi_fp_fits_real(x)) return DPI_ERR_OUT_OF_RANGE;
    return dpi_store<float>(dst, static_cast<float>(x)), 0;
  }
  i64 v = 0;
  // The integer targets and T_BIT pass through one i64. Text that cannot be read that way is an
  // invalid string; 300 for T_STINT reads well and is then refused as out of range by
  // dpi_d2c_put_int.
  if (str2int64_with_blank(text, len, dpi_ctx_dec_char(ctx), &v) != 0) return DPI_ERR_INVALID_CVT_STR;
  return dpi_d2c_put_int(t, DPI_INT_CHR, v, dst);
}

i32 from_rowid(i32 t, const u8* p, u32 len, const dpi_cnvt_ctx* ctx, void* dst) {
  i64 v = 0;
  // Checked before packing, since dpi_ctx_rowid_pack gets the pointer without a length.
  if (len != QZRD_BIN_LEN) return DPI_ERR_CONVERT;
  if (dpi_ctx_rowid_pack(ctx, p, &v) != 0) return DPI_ERR_OUT_OF_RANGE;
  switch (t) {
    case T_SINT:
      if (v < INT32_MIN || v > INT32_MAX) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<i32>(dst, static_cast<i32>(v)), 0;
    case T_UINT:
      // One comparison covers both ends: a negative v turns into a huge unsigned number, -1 into
      // 18446744073709551615, and is refused too.
      if (static_cast<u64>(v) > UINT32_MAX) return DPI_ERR_OUT_OF_RANGE;
      return dpi_store<u32>(dst, static_cast<u32>(v)), 0;
    // T_SBINT and T_UBINT share the same eight bytes, so a negative packed value is stored as its
    // bit pattern without an error.
    default:
      return dpi_store<i64>(dst, v), 0;
  }
}

i32 from_binary(i32 t, const u8* p, u32 len, void* dst) {
  i64 v = 0;
  if (nbin_to_lint64(p, len, &v) != 0) return DPI_ERR_CONVERT;
  // Once negatives are refused, an i64 and a u64 of the same value have identical bytes, so the
  // one store below serves both targets.
  if (t == T_UBINT && v < 0) return DPI_ERR_OUT_OF_RANGE;
  return dpi_store<i64>(dst, v), 0;
}

}  // namespace

// The converters: source word and target word of each name.
#define D2C_NUM(name, tgt, expr)                                                                      \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                                     \
    (void)dtype;                                                                                      \
    (void)dst_len;                                                                                    \
    (void)ctx;                                                                                        \
    const i32 rc = (expr);                                                                            \
    return rc < 0 ? rc : done(tgt, src_len, src_used, written, full_len, rc == 0 ? DPI_SUCCESS : rc); \
  }
// expr_of_t is the name of a function-like macro, applied to each target. Its text lands inside
// the body made by D2C_NUM, which is where src, src_len, dst and ctx get their meaning.
#define D2C_NUM_ALL(src_word, expr_of_t)                         \
  D2C_NUM(dpi_d##src_word##2cssint, T_SSINT, expr_of_t(T_SSINT)) \
  D2C_NUM(dpi_d##src_word##2cusint, T_USINT, expr_of_t(T_USINT)) \
  D2C_NUM(dpi_d##src_word##2csint, T_SINT, expr_of_t(T_SINT))    \
  D2C_NUM(dpi_d##src_word##2cuint, T_UINT, expr_of_t(T_UINT))    \
  D2C_NUM(dpi_d##src_word##2cfloat, T_FLOAT, expr_of_t(T_FLOAT)) \
  D2C_NUM(dpi_d##src_word##2cdoub, T_DOUB, expr_of_t(T_DOUB))    \
  D2C_NUM(dpi_d##src_word##2cbit, T_BIT, expr_of_t(T_BIT))       \
  D2C_NUM(dpi_d##src_word##2cstint, T_STINT, expr_of_t(T_STINT)) \
  D2C_NUM(dpi_d##src_word##2cutint, T_UTINT, expr_of_t(T_UTINT)) \
  D2C_NUM(dpi_d##src_word##2csbint, T_SBINT, expr_of_t(T_SBINT)) \
  D2C_NUM(dpi_d##src_word##2cubint, T_UBINT, expr_of_t(T_UBINT))

// These adapters give every source the one-argument form D2C_NUM_ALL expects. Here src is the
// converter's byte pointer, not the source tag that from_int_src calls src.
#define BIT_SRC(t) from_int_src(DPI_INT_BIT, t, src, src_len, dst)
#define TINT_SRC(t) from_int_src(DPI_INT_TINT, t, src, src_len, dst)
#define SINT_SRC(t) from_int_src(DPI_INT_SINT, t, src, src_len, dst)
#define INT_SRC(t) from_int_src(DPI_INT_INT, t, src, src_len, dst)
#define BINT_SRC(t) from_int_src(DPI_INT_BINT, t, src, src_len, dst)
#define FLOAT_SRC(t) from_float_src(true, t, src, src_len, dst)
#define DOUB_SRC(t) from_float_src(false, t, src, src_len, dst)
#define DEC_SRC(t) from_dec(t, src, src_len, dst)
#define CHR_SRC(t) from_text(t, src, src_len, ctx, dst)

// Nine sources by eleven targets give 99 converters, dpi_dbit2cssint the first. ROWID and binary
// sources are listed singly because they support only four and two targets.
D2C_NUM_ALL(bit, BIT_SRC)
D2C_NUM_ALL(tint, TINT_SRC)
D2C_NUM_ALL(sint, SINT_SRC)
D2C_NUM_ALL(int, INT_SRC)
D2C_NUM_ALL(bint, BINT_SRC)
D2C_NUM_ALL(float, FLOAT_SRC)
D2C_NUM_ALL(doub, DOUB_SRC)
D2C_NUM_ALL(dec, DEC_SRC)
D2C_NUM_ALL(chr, CHR_SRC)

D2C_NUM(dpi_drd2csint, T_SINT, from_rowid(T_SINT, src, src_len, ctx, dst))
D2C_NUM(dpi_drd2cuint, T_UINT, from_rowid(T_UINT, src, src_len, ctx, dst))
D2C_NUM(dpi_drd2csbint, T_SBINT, from_rowid(T_SBINT, src, src_len, ctx, dst))
D2C_NUM(dpi_drd2cubint, T_UBINT, from_rowid(T_UBINT, src, src_len, ctx, dst))
D2C_NUM(dpi_dbin2csbint, T_SBINT, from_binary(T_SBINT, src, src_len, dst))
D2C_NUM(dpi_dbin2cubint, T_UBINT, from_binary(T_UBINT, src, src_len, dst))
