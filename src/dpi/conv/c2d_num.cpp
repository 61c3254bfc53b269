// Application numbers, BIT bytes, raw bytes of the target's width, NUMERIC
// structures and single-field interval structures into BIT, TINYINT,
// SMALLINT, INT, BIGINT, REAL, DOUBLE and BOOLEAN columns.  Range tests are
// comparisons, never out-of-range casts; a NaN into an integer column is
// out of range.  dst is not written on failure.
#include <cmath>

#include "dpi/conv/c2d.h"

namespace {

// Target columns.
enum tgt : i32 { D_BIT, D_TINT, D_SINT, D_INT, D_INT64, D_FLOAT, D_DOUB, D_BOOL };

// The table follows the order of tgt, so a new target needs its entry at the same position. t
// indexes it unchecked.
u64 width(i32 t) {
  static constexpr u8 W[8] = {1, 1, 2, 4, 8, 4, 8, 1};
  return W[t];
}

// A source value: signed, unsigned or floating.
struct num {
  // kind says which one of i, u and f holds the value; the makers below set the other two to 0.
  // Code that reads a num must test kind first.
  enum { SIGNED, UNSIGNED, FLOATING } kind;
  i64 i;
  u64 u;
  double f;
};

num of_signed(i64 v) {
  return {num::SIGNED, v, 0, 0};
}
num of_unsigned(u64 v) {
  return {num::UNSIGNED, 0, v, 0};
}
num of_floating(double v) {
  return {num::FLOATING, 0, 0, v};
}

// A NaN compares unequal to 0 and so counts as non-zero; -0.0 counts as zero.
bool is_zero(const num& v) {
  return v.kind == num::SIGNED ? v.i == 0 : v.kind == num::UNSIGNED ? v.u == 0 : v.f == 0;
}

// Integer target ranges.
void int_range(i32 t, i64* lo, i64* hi) {
  switch (t) {
    case D_TINT:
      *lo = -128, *hi = 127;
      break;
    case D_SINT:
      *lo = -32768, *hi = 32767;
      break;
    case D_INT:
      *lo = INT32_MIN, *hi = INT32_MAX;
      break;
    // D_INT64 lands here, as put_integer gets no target but the four integer ones.
    default:
      *lo = INT64_MIN, *hi = INT64_MAX;
      break;
  }
}

// The narrowing casts do no test of their own, so v must already lie in the target's range, as
// put_integer and from_numeric make sure beforehand.
void store_int(i32 t, i64 v, u8* dst) {
  switch (t) {
    case D_TINT:
      dst[0] = static_cast<u8>(static_cast<i8>(v));
      break;
    case D_SINT:
      dpi_store<i16>(dst, static_cast<i16>(v));
      break;
    case D_INT:
      dpi_store<i32>(dst, static_cast<i32>(v));
      break;
    default:
      dpi_store<i64>(dst, v);
      break;
  }
}

// An integer column from any source value: 70005 when a floating value
// lost a fraction.
i32 put_integer(i32 t, const num& v, u8* dst) {
  i64 lo, hi;
  int_range(t, &lo, &hi);
  if (v.kind == num::SIGNED) {
    // Both ends need the test here: -129 into TINYINT fails on lo, 128 on hi.
    if (v.i < lo || v.i > hi) return DPI_ERR_OUT_OF_RANGE;
    return store_int(t, v.i, dst), DPI_SUCCESS;
  }
  if (v.kind == num::UNSIGNED) {
    // hi is positive for each target, so the cast keeps its value, and an unsigned source needs no
    // lower test. 200 into TINYINT is over 127 and refused; 200 into SMALLINT passes.
    if (v.u > static_cast<u64>(hi)) return DPI_ERR_OUT_OF_RANGE;
    return store_int(t, static_cast<i64>(v.u), dst), DPI_SUCCESS;
  }
  const double x = v.f;
  const i32 kind = t == D_TINT ? DPI_FPI_S8 : t == D_SINT ? DPI_FPI_S16 : t == D_INT ? DPI_FPI_S32 : DPI_FPI_S64;
  // This test must stay ahead of the cast to i64 below, because converting a double outside the
  // integer's range is undefined in C++.
  if (!dpi_fp_fits_int(x, kind)) return DPI_ERR_OUT_OF_RANGE;  // a NaN too
  const double tr = std::trunc(x);
  store_int(t, static_cast<i64>(tr), dst);
  // Truncation goes towards zero: 3.7 stores 3 and -3.7 stores -3, both with the warning, while
  // 3.0 stores 3 and gives plain success. The value is in dst in either case.
  return tr != x ? DPI_WARN_SCALE_LOST : DPI_SUCCESS;
}

i32 put(i32 t, const num& v, u8* dst) {
  switch (t) {
    case D_BIT: {
      // BIT looks at the whole part of a floating value, so 0.5 gives 0, while BOOLEAN below goes
      // by is_zero and gives 1 for it. A NaN gives 1 in both.
      const bool nz = v.kind == num::FLOATING ? std::trunc(v.f) != 0 || std::isnan(v.f) : !is_zero(v);
      return dst[0] = nz ? 1 : 0, DPI_SUCCESS;
    }
    case D_BOOL:
      return dst[0] = is_zero(v) ? 0 : 1, DPI_SUCCESS;
    case D_FLOAT: {
      // A double beyond what rounds to a finite float does not fit.
      if (v.kind == num::FLOATING && !dpi_fp_fits_real(v.f)) return DPI_ERR_OUT_OF_RANGE;
      // Integer sources need no range test, since even the largest u64 is far below the float
      // limit. They may lose digits without a warning: 16777217 becomes 16777216.
      const float f = v.kind == num::SIGNED     ? static_cast<float>(v.i)
                      : v.kind == num::UNSIGNED ? static_cast<float>(v.u)
                                                : static_cast<float>(v.f);
      return dpi_store<float>(dst, f), DPI_SUCCESS;
    }
    case D_DOUB: {
      // Integers beyond 2^53 may be rounded, again without a warning: 9007199254740993 becomes
      // 9007199254740992.
      const double d = v.kind == num::SIGNED     ? static_cast<double>(v.i)
                       : v.kind == num::UNSIGNED ? static_cast<double>(v.u)
                                                 : v.f;
      return dpi_store<double>(dst, d), DPI_SUCCESS;
    }
    default:
      return put_integer(t, v, dst);
  }
}

// A negative rc goes straight back and the length outputs stay unset here. Zero and positive
// codes, such as the lost-fraction warning, go on to dpi_c2d_done together with the target's
// width, so a warning still reports lengths.
i32 finish(i32 t, i32 rc, i64 src_len, u64* dst_len, u64* src_used, u64* src_used2) {
  return rc < 0 ? rc : dpi_c2d_done(width(t), src_len, dst_len, src_used, src_used2, rc);
}

// Fixed application types by their C type id.
num read_fixed(i32 ctype, const void* src) {
  const u8* p = static_cast<const u8*>(src);
  switch (ctype) {
    case DSQL_C_SSHORT:
      return of_signed(dpi_load<i16>(p));
    case DSQL_C_USHORT:
      return of_unsigned(dpi_load<u16>(p));
    case DSQL_C_SLONG:
      return of_signed(dpi_load<i32>(p));
    case DSQL_C_ULONG:
      return of_unsigned(dpi_load<u32>(p));
    case DSQL_C_FLOAT:
      return of_floating(dpi_load<float>(p));
    case DSQL_C_DOUBLE:
      return of_floating(dpi_load<double>(p));
    case DSQL_C_STINYINT:
      return of_signed(static_cast<i8>(p[0]));
    case DSQL_C_UTINYINT:
      return of_unsigned(p[0]);
    case DSQL_C_SBIGINT:
      return of_signed(dpi_load<i64>(p));
    // DSQL_C_UBIGINT is the remaining type that the exported functions pass in. A further fixed
    // type needs its own case, or its bytes would be read as a u64.
    default:
      return of_unsigned(dpi_load<u64>(p));
  }
}

i32 from_fixed(i32 ctype, i32 t, const void* src, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  return finish(t, put(t, read_fixed(ctype, src), dst), src_len, dst_len, used, used2);
}

// DSQL_C_BIT: BIT takes the byte's truth, BOOLEAN only 0 or 1, the others
// 1 for a non-zero byte given with a length.
i32 from_bit(i32 t, const void* src, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  // The byte is read whatever src_len says. With byte 5 and length 0, BIT stores 1, BOOLEAN is out
  // of range and INT stores 0, because the length counts just in the last return.
  const u8 b = static_cast<const u8*>(src)[0];
  if (t == D_BIT) return dst[0] = b != 0 ? 1 : 0, dpi_c2d_done(1, src_len, dst_len, used, used2);
  if (t == D_BOOL) {
    if (b > 1) return DPI_ERR_OUT_OF_RANGE;
    return dst[0] = b, dpi_c2d_done(1, src_len, dst_len, used, used2);
  }
  return finish(t, put(t, of_signed(src_len != 0 && b != 0 ? 1 : 0), dst), src_len, dst_len, used, used2);
}

// DSQL_C_BINARY: exactly the target's width, copied as it is.
i32 from_binary(i32 t, const void* src, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  const u64 w = width(t);
  // There is no padding or cutting: INT takes exactly 4 bytes, and 3 or 5 are out of range. The
  // bytes must already have the column's layout, as no value test or conversion follows.
  if (src_len < 0 || static_cast<u64>(src_len) != w) return DPI_ERR_OUT_OF_RANGE;
  // BIT is the exception to the plain copy, so that the column holds 0 or 1 even for a byte such
  // as 7.
  if (t == D_BIT)
    dst[0] = static_cast<const u8*>(src)[0] != 0 ? 1 : 0;
  else
    std::memcpy(dst, src, w);
  *dst_len = *used = *used2 = w;
  return DPI_SUCCESS;
}

i32 from_interval(i32 ctype, i32 t, const void* src, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  // The field goes through put as a signed integer and so meets the same range tests as other
  // integers: 300 into TINYINT is out of range.
  return finish(t, put(t, of_signed(dpi_civ_single_field(ctype, src)), dst), src_len, dst_len, used, used2);
}

}  // namespace

// This stands outside the unnamed namespace because the text conversions call it too. The local
// copy means src need not be aligned for the structure. text is passed without a size, so the
// caller must supply enough room.
i32 dpi_numeric_text(const void* src, char* text) {
  dpi_numeric_t num;
  std::memcpy(&num, src, sizeof num);
  return dpi_numeric_to_string(&num, text);
}

namespace {

// The integer part of NUMERIC text ("-123.45" gives -123), clamped to the
// 64-bit range with *over set when it lies beyond.
i64 integer_part(const char* text, bool* over, bool* nonzero) {
  const bool neg = *text == '-';
  if (neg) ++text;
  u64 m = 0;
  *over = *nonzero = false;
  // The scan ends at the first character that is no digit, so the fraction affects neither the
  // result nor *nonzero: "-0.5" gives 0 with *nonzero false.
  for (; *text >= '0' && *text <= '9'; ++text) {
    const u32 d = static_cast<u32>(*text - '0');
    if (d != 0) *nonzero = true;
    // The test comes before the multiplication, as m * 10 + d would wrap silently. After an
    // overflow the loop goes on to look for non-zero digits; m no longer matters then.
    if (m > (UINT64_MAX - d) / 10)
      *over = true;
    else
      m = m * 10 + d;
  }
  // The negative side reaches one further: 9223372036854775808 fits with a minus sign and is over
  // without it.
  if (m > static_cast<u64>(INT64_MAX) + (neg ? 1 : 0)) *over = true;
  if (*over) return neg ? INT64_MIN : INT64_MAX;
  // Negating in unsigned arithmetic lets m = 2^63 become INT64_MIN; negating it as an i64 would
  // overflow.
  return neg ? static_cast<i64>(0 - m) : static_cast<i64>(m);
}

i32 from_numeric(i32 t, const void* src, i64 src_len, u8* dst, u64* dst_len, u64* used, u64* used2) {
  char text[48];
  const i32 rc = dpi_numeric_text(src, text);
  if (rc != DPI_SUCCESS) return rc;
  const u32 n = static_cast<u32>(std::strlen(text));
  bool over = false, nonzero = false;
  const i64 ip = integer_part(text, &over, &nonzero);
  switch (t) {
    case D_BIT:
    case D_BOOL:
      // over is not tested, since a huge value is simply non-zero. A NUMERIC 0.5 gives 0 for
      // BOOLEAN too, unlike a double 0.5.
      return finish(t, put(t, of_signed(nonzero ? 1 : 0), dst), src_len, dst_len, used, used2);
    case D_TINT:
    case D_SINT:
      if (over) return DPI_ERR_OUT_OF_RANGE;
      // put sees a whole number, so 12.7 stores 12 with plain success and no warning.
      return finish(t, put(t, of_signed(ip), dst), src_len, dst_len, used, used2);
    case D_INT64: {
      if (over) return DPI_ERR_OUT_OF_RANGE;
      store_int(D_INT64, ip, dst);
      // The warning depends on a point in the text, not on the digits after it.
      return dpi_c2d_done(8, src_len, dst_len, used, used2,
                          std::strchr(text, '.') != nullptr ? DPI_WARN_SCALE_LOST : DPI_SUCCESS);
    }
    case D_INT: {
      double x = 0;
      if (qz_double_from_char_with_nls(text, n, &x, 0, '.') != 0) return DPI_ERR_INVALID_CVT_STR;
      const double tr = std::trunc(x);
      // The fraction is cut before the range test, so 2147483647.9 still fits and stores
      // 2147483647, without a warning.
      if (!dpi_fp_fits_int(tr, DPI_FPI_S32)) return DPI_ERR_OUT_OF_RANGE;
      return finish(t, put(t, of_signed(static_cast<i64>(tr)), dst), src_len, dst_len, used, used2);
    }
    // REAL and DOUBLE both parse to a double first; put then refuses what is too large for REAL. A
    // parse failure here gives another code than the INT case does.
    default: {
      double x = 0;
      if (qz_double_from_char_with_nls(text, n, &x, 0, '.') != 0) return DPI_ERR_CONVERT;
      return finish(t, put(t, of_floating(x), dst), src_len, dst_len, used, used2);
    }
  }
}

}  // namespace

// call uses the parameter names that DPI_C2D_ARGS declares. dst_cap is ignored, so the caller must
// provide at least the target's width at dst.
#define C2D_NUM1(name, call)               \
  QZ_API i32 name(DPI_C2D_ARGS) {          \
    (void)dst_cap, (void)dtype, (void)ctx; \
    return call;                           \
  }
// __VA_ARGS__ stands right before the target with no comma between, so a source with a type id
// must bring its own. That is what the empty last argument in the uses below is for.
#define C2D_NUM_TGTS(word, fn, ...)                                                                        \
  C2D_NUM1(dpi_c##word##2dbit, fn(__VA_ARGS__ D_BIT, src, src_len, dst, dst_len, src_used, src_used2))     \
  C2D_NUM1(dpi_c##word##2dtint, fn(__VA_ARGS__ D_TINT, src, src_len, dst, dst_len, src_used, src_used2))   \
  C2D_NUM1(dpi_c##word##2dsint, fn(__VA_ARGS__ D_SINT, src, src_len, dst, dst_len, src_used, src_used2))   \
  C2D_NUM1(dpi_c##word##2dint, fn(__VA_ARGS__ D_INT, src, src_len, dst, dst_len, src_used, src_used2))     \
  C2D_NUM1(dpi_c##word##2dint64, fn(__VA_ARGS__ D_INT64, src, src_len, dst, dst_len, src_used, src_used2)) \
  C2D_NUM1(dpi_c##word##2dfloat, fn(__VA_ARGS__ D_FLOAT, src, src_len, dst, dst_len, src_used, src_used2)) \
  C2D_NUM1(dpi_c##word##2ddoub, fn(__VA_ARGS__ D_DOUB, src, src_len, dst, dst_len, src_used, src_used2))
// BOOLEAN is separate because raw bytes and intervals have no such conversion here.
#define C2D_NUM_BOOL(word, fn, ...) \
  C2D_NUM1(dpi_c##word##2dbool, fn(__VA_ARGS__ D_BOOL, src, src_len, dst, dst_len, src_used, src_used2))

// This yields, for example, dpi_csshort2dbit, which calls from_fixed(DSQL_C_SSHORT, D_BIT, src,
// ...). from_bit, from_binary and from_numeric take no type id, so their uses end after the
// function name.
C2D_NUM_TGTS(sshort, from_fixed, DSQL_C_SSHORT, )
C2D_NUM_BOOL(sshort, from_fixed, DSQL_C_SSHORT, )
C2D_NUM_TGTS(ushort, from_fixed, DSQL_C_USHORT, )
C2D_NUM_BOOL(ushort, from_fixed, DSQL_C_USHORT, )
C2D_NUM_TGTS(slong, from_fixed, DSQL_C_SLONG, )
C2D_NUM_BOOL(slong, from_fixed, DSQL_C_SLONG, )
C2D_NUM_TGTS(ulong, from_fixed, DSQL_C_ULONG, )
C2D_NUM_BOOL(ulong, from_fixed, DSQL_C_ULONG, )
C2D_NUM_TGTS(float, from_fixed, DSQL_C_FLOAT, )
C2D_NUM_BOOL(float, from_fixed, DSQL_C_FLOAT, )
C2D_NUM_TGTS(doub, from_fixed, DSQL_C_DOUBLE, )
C2D_NUM_BOOL(doub, from_fixed, DSQL_C_DOUBLE, )
C2D_NUM_TGTS(stint, from_fixed, DSQL_C_STINYINT, )
C2D_NUM_BOOL(stint, from_fixed, DSQL_C_STINYINT, )
C2D_NUM_TGTS(utint, from_fixed, DSQL_C_UTINYINT, )
C2D_NUM_BOOL(utint, from_fixed, DSQL_C_UTINYINT, )
C2D_NUM_TGTS(sbint, from_fixed, DSQL_C_SBIGINT, )
C2D_NUM_BOOL(sbint, from_fixed, DSQL_C_SBIGINT, )
C2D_NUM_TGTS(ubint, from_fixed, DSQL_C_UBIGINT, )
C2D_NUM_BOOL(ubint, from_fixed, DSQL_C_UBIGINT, )
C2D_NUM_TGTS(bit, from_bit)
C2D_NUM_BOOL(bit, from_bit)
C2D_NUM_TGTS(bin, from_binary)
C2D_NUM_TGTS(num, from_numeric)
C2D_NUM_BOOL(num, from_numeric)
C2D_NUM_TGTS(ivY, from_interval, DSQL_C_INTERVAL_YEAR, )
C2D_NUM_TGTS(ivM, from_interval, DSQL_C_INTERVAL_MONTH, )
C2D_NUM_TGTS(ivD, from_interval, DSQL_C_INTERVAL_DAY, )
C2D_NUM_TGTS(ivH, from_interval, DSQL_C_INTERVAL_HOUR, )
C2D_NUM_TGTS(ivMI, from_interval, DSQL_C_INTERVAL_MINUTE, )
C2D_NUM_TGTS(ivS, from_interval, DSQL_C_INTERVAL_SECOND, )
