// Batch columns into application integer, float, double, bit and NUMERIC
// arrays: text, 4-byte and 8-byte integers, decimals, floats, doubles,
// single-field intervals, ROWIDs and binary values.  Each member reads the
// row's value, applies its target's range rule and writes the element
// (1, 2, 4, 8 or 19 bytes); a failed row gets its code and an untouched
// element.  Elements narrower than the target fail the whole call.
//
// Floating values are held to the targets' ranges by the one range rule
// (dpi_fp_fits_int: a NaN fits no integer type): 2^31, 2^32, 2^63 and 2^64
// are beyond their types; text is read by the one text rule
// (dpi_text_to_double), beyond the double's range refused for a float and
// a double alike, beyond the float's for a float.
#include <cmath>

#include "qz/types.h"

#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_itoa.h"

namespace {

// These values index the table in width(), so a new target or a changed order must be matched
// there. Numbering starts at 1; slot 0 of the table belongs to no target.
enum tgt : i32 { T_SSINT = 1, T_USINT, T_SINT, T_UINT, T_FLOAT, T_DOUB, T_BIT, T_STINT, T_UTINT, T_SBINT, T_UBINT };

// Gives the element size in bytes for a target, and t must be one of the tgt values, 1 to 11. The
// result serves both as the element width passed to dpi_fixed_rows and as the store size in
// store_bits, so a wrong entry would break both together.
i64 width(i32 t) {
  static constexpr u8 W[12] = {0, 2, 2, 4, 4, 4, 8, 1, 1, 1, 8, 8};
  return W[t];
}

// Integer rules.
enum rule : i32 { R_RANGE, R_LOW_BITS };

// Picks the store by width alone, so signed and unsigned targets of one size share a case. The
// narrowing casts keep the low bytes: -2 arrives as 0xFFFFFFFFFFFFFFFE and a 2-byte target gets
// 0xFFFE, which reads back as -2 when signed. Range checks must be done before the call.
void store_bits(i32 t, u64 bits, u8* out) {
  switch (width(t)) {
    case 1:
      out[0] = static_cast<u8>(bits);
      break;
    case 2:
      dpi_store<u16>(out, static_cast<u16>(bits));
      break;
    case 4:
      dpi_store<u32>(out, static_cast<u32>(bits));
      break;
    default:
      dpi_store<u64>(out, bits);
      break;
  }
}

// An integer value into an integer, bit or floating target: R_RANGE tests
// the target's range (unsigned targets refuse negatives), R_LOW_BITS
// stores the low bits without a test.
i32 put_int(i32 t, i64 v, i32 r, u8* out) {
  // Tests the whole value, not its low byte, so 256 gives 1. This branch and the two floating ones
  // return before r is looked at, so the integer rule has no effect on these targets.
  if (t == T_BIT) return out[0] = v != 0 ? 1 : 0, 0;
  // No error is raised for lost precision: above 2^53 a double cannot hold every integer, so
  // 9007199254740993 is stored as 9007199254740992.
  if (t == T_DOUB) return dpi_store<double>(out, static_cast<double>(v)), 0;
  if (t == T_FLOAT) {
    const double a = std::fabs(static_cast<double>(v));
    if (v != 0 && (a < 1.1754943508222875e-38 || a > 3.4028234663852886e38)) return DPI_ERR_OUT_OF_RANGE;
    // Rounding is accepted here as well. A float carries 24 significant bits, so 16777217 is
    // stored as 16777216.
    return dpi_store<float>(out, static_cast<float>(v)), 0;
  }
  if (r == R_RANGE) {
    bool ok;
    switch (t) {
      case T_SSINT:
        ok = v >= -32768 && v <= 32767;
        break;
      case T_USINT:
        ok = v >= 0 && v <= 65535;
        break;
      case T_SINT:
        ok = v >= INT32_MIN && v <= INT32_MAX;
        break;
      case T_UINT:
        ok = v >= 0 && v <= static_cast<i64>(UINT32_MAX);
        break;
      case T_STINT:
        ok = v >= -128 && v <= 127;
        break;
      case T_UTINT:
        ok = v >= 0 && v <= 255;
        break;
      // Only the sign needs a test, because the largest i64 is below the top of the unsigned
      // 8-byte range.
      case T_UBINT:
        ok = v >= 0;
        break;
      // Only T_SBINT arrives here, since the bit and floating targets have returned already, and
      // every i64 fits it.
      default:
        ok = true;
        break;
    }
    if (!ok) return DPI_ERR_OUT_OF_RANGE;
  }
  // The cast to u64 keeps the two's complement pattern, so negative values survive the narrowing
  // in store_bits. Under R_LOW_BITS a value too large wraps without an error: 70000 into a 2-byte
  // target stores 70000 - 65536 = 4464, where R_RANGE would have refused it.
  return store_bits(t, static_cast<u64>(v), out), 0;
}

// A floating value F into an integer, bit or floating target.
template <typename F>
i32 put_floating(i32 t, F x, u8* out) {
  // The value is tested before any truncation, so 0.25 gives 1 rather than 0. A NaN also gives 1,
  // and negative zero gives 0.
  if (t == T_BIT) return out[0] = x != 0 || std::isnan(x) ? 1 : 0, 0;
  if (t == T_DOUB) return dpi_store<double>(out, static_cast<double>(x)), 0;
  if (t == T_FLOAT) {
    // A float source is stored as it is, with no range test, so infinities, NaNs and values below
    // the smallest normal float all pass. The test below applies to double sources only.
    if (sizeof(F) == sizeof(float)) return dpi_store<float>(out, static_cast<float>(x)), 0;
    const double a = std::fabs(static_cast<double>(x));
    // The bounds are the smallest normal and the largest finite float. 1e39, 1e-40 and infinity
    // are refused, while zero is let through by the first condition. A NaN passes, because both
    // comparisons with it are false, and is stored as a float NaN.
    if (x != 0 && (a < 1.1754943508222875e-38 || a > 3.4028234663852886e38)) return DPI_ERR_OUT_OF_RANGE;
    return dpi_store<float>(out, static_cast<float>(x)), 0;
  }
  // The value itself is tested; a NaN fits no integer type.
  const auto v = static_cast<double>(x);
  // Translates the target into the range code that dpi_fp_fits_int expects. The default stands for
  // T_UBINT, the one target left at that point.
  i32 kind;
  switch (t) {
    case T_SSINT:
      kind = DPI_FPI_S16;
      break;
    case T_USINT:
      kind = DPI_FPI_U16;
      break;
    case T_SINT:
      kind = DPI_FPI_S32;
      break;
    case T_UINT:
      kind = DPI_FPI_U32;
      break;
    case T_STINT:
      kind = DPI_FPI_S8;
      break;
    case T_UTINT:
      kind = DPI_FPI_U8;
      break;
    case T_SBINT:
      kind = DPI_FPI_S64;
      break;
    default:
      kind = DPI_FPI_U64;
      break;
  }
  // This test has to come before the casts below, because converting a double that lies outside
  // the integer type is undefined behaviour in C++.
  if (!dpi_fp_fits_int(v, kind)) return DPI_ERR_OUT_OF_RANGE;
  // The fraction is dropped toward zero without an error or warning code: 12.9 becomes 12 and
  // -12.9 becomes -12.
  const double tr = std::trunc(v);
  // T_UBINT needs its own cast. A value such as 1e19 fits u64 but not i64, so the signed route
  // below would be undefined for it.
  if (t == T_UBINT) return dpi_store<u64>(out, static_cast<u64>(tr)), 0;
  // Going through i64 first keeps negatives well defined: -3.7 is truncated to -3, and a 2-byte
  // target receives 0xFFFD. A direct cast of a negative double to u64 would be undefined.
  return store_bits(t, static_cast<u64>(static_cast<i64>(tr)), out), 0;
}

// ---- Sources --------------------------------------------------------------------------

i32 text_int(const bdta3_col* col, u32 r, const dpi_cnvt_ctx* ctx, i64* v, i64* size) {
  // The reported size counts the stored bytes plus the blanks held only as a count in n_blank: two
  // bytes and three blanks give 5. It is set before the parse, so a row that fails to parse still
  // has its size.
  const bdta3_str_cell* c = dpi_str_cell(col, r);
  *size = static_cast<i64>(c->len) + c->n_blank;
  // Only the len stored bytes are handed to the parser, along with the decimal character of the
  // context. Any nonzero result becomes the one invalid-string code; the target's range is tested
  // later, in put_int.
  return str2int64_with_blank(reinterpret_cast<const char*>(c->data), c->len, dpi_ctx_dec_char(ctx), v) == 0
             ? 0
             : DPI_ERR_INVALID_CVT_STR;
}

// Reads a decimal by the route its target needs. A failed read gives DPI_ERR_CONVERT, whereas a
// value that was read but does not suit the target gives DPI_ERR_OUT_OF_RANGE: 300 into T_UTINT is
// read as an i64 and then refused by put_int.
i32 dec_int(const bdta3_col* col, u32 r, i32 t, u8* out) {
  const xdec* d = dpi_dec_cell(col, r);
  // The sign alone decides, so no conversion can fail and a small fraction such as 0.001 gives 1.
  if (t == T_BIT) return out[0] = d->sign != XDEC_SIGN_ZERO ? 1 : 0, 0;
  // Read as unsigned, because values from 2^63 up to 2^64 - 1 belong to this target but cannot
  // pass through the i64 used below.
  if (t == T_UBINT) {
    u64 u = 0;
    if (xdec_get_ulint64(d, &u) != 0) return DPI_ERR_CONVERT;
    return dpi_store<u64>(out, u), 0;
  }
  if (t == T_FLOAT || t == T_DOUB) {
    i32 code = 0;
    const double x = xdec_get_double(nullptr, d, &code, 0);
    if (code != 0) return DPI_ERR_CONVERT;
    // put_floating adds the float range test, so a decimal of 1e39 reads well as a double but is
    // refused for T_FLOAT.
    return put_floating<double>(t, x, out);
  }
  i64 v = 0;
  if (xdec_get_int64(d, &v) != 0) return DPI_ERR_CONVERT;
  return put_int(t, v, R_RANGE, out);
}

// The field of a single-field interval column, -1 for another kind.
i32 iv_field_index(const dpi_dtype* dtype, bool ym) {
  // The interval kind sits in the second byte of scale: a scale of 0x0726 gives kind 7, which is
  // field index 1 for a day-time column.
  const i32 kind = (dtype->scale >> 8) & 0xFF;
  // The year-month kinds are tested apart from the day-time ones, and a kind outside the accepted
  // set yields -1, which iv_rows turns into an error for the whole call.
  if (ym) return kind == 0 ? 0 : kind == 2 ? 1 : -1;
  switch (kind) {
    case 3:
      return 0;
    case 7:
      return 1;
    case 10:
      return 2;
    case 12:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------

#define EX_TEXT_INT(name, t)                                                             \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                     \
    (void)dtype;                                                                         \
    return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t), \
                          [&](u32 r, u8* out, i64* size) {                               \
                            i64 v = 0;                                                   \
                            const i32 rc = text_int(col, r, ctx, &v, size);              \
                            return rc != 0 ? rc : put_int(t, v, R_RANGE, out);           \
                          });                                                            \
  }
// Each line defines one exported function. The parsed number is held to the target's range and
// never cut to its low bits, so "70000" fails for T_SSINT. For T_BIT any nonzero number stores 1.
EX_TEXT_INT(dpi_dchr2cssint_ex, T_SSINT)
EX_TEXT_INT(dpi_dchr2cusint_ex, T_USINT)
EX_TEXT_INT(dpi_dchr2csint_ex, T_SINT)
EX_TEXT_INT(dpi_dchr2cuint_ex, T_UINT)
EX_TEXT_INT(dpi_dchr2cstint_ex, T_STINT)
EX_TEXT_INT(dpi_dchr2cutint_ex, T_UTINT)
EX_TEXT_INT(dpi_dchr2csbint_ex, T_SBINT)
EX_TEXT_INT(dpi_dchr2cubint_ex, T_UBINT)
EX_TEXT_INT(dpi_dchr2cbit_ex, T_BIT)

// Text into floating arrays reads '.' as the decimal point whatever the
// context's decimal character.
#define EX_TEXT_FLOATING(name, t)                                                                            \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                                         \
    (void)dtype, (void)ctx;                                                                                  \
    return dpi_fixed_rows(                                                                                   \
        col, first_row, n_rows, src_lens, copied, fill, err, width(t), [&](u32 r, u8* out, i64* size) {      \
          const bdta3_str_cell* c = dpi_str_cell(col, r);                                                    \
          *size = static_cast<i64>(c->len) + c->n_blank;                                                     \
          double x = 0;                                                                                      \
          const i32 rc = dpi_text_to_double(reinterpret_cast<const char*>(c->data), c->len, '.', &x);        \
          if (rc != DPI_SUCCESS) return rc;                                                                  \
          if ((t) == T_DOUB) return dpi_store<double>(out, x), 0;                                            \
          if (!dpi_fp_fits_real(x)) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);                           \
          dpi_store<float>(out, static_cast<float>(x));                                                      \
          return 0;                                                                                          \
        });                                                                                                  \
  }
EX_TEXT_FLOATING(dpi_dchr2cfloat_ex, T_FLOAT)
EX_TEXT_FLOATING(dpi_dchr2cdoub_ex, T_DOUB)

// ---- 4-byte and 8-byte integers -----------------------------------------------------------

#define EX_INT(name, type, t, r_rule, size_expr)                                         \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                     \
    (void)ctx, (void)dtype;                                                              \
    return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t), \
                          [&](u32 r, u8* out, i64* size) {                               \
                            *size = (size_expr);                                         \
                            return put_int(t, dpi_cell<type>(col, r), r_rule, out);      \
                          });                                                            \
  }
EX_INT(dpi_dsint2cssint_ex, i32, T_SSINT, R_LOW_BITS, dtype->prec)
EX_INT(dpi_dint2cssint_ex, i32, T_SSINT, R_RANGE, 4)
EX_INT(dpi_dint2cusint_ex, i32, T_USINT, R_RANGE, 4)
EX_INT(dpi_dint2csint_ex, i32, T_SINT, R_RANGE, dtype->prec)
EX_INT(dpi_dint2cuint_ex, i32, T_UINT, R_LOW_BITS, dtype->prec)
EX_INT(dpi_dint2cfloat_ex, i32, T_FLOAT, R_RANGE, dtype->prec)
EX_INT(dpi_dint2cdoub_ex, i32, T_DOUB, R_RANGE, dtype->prec)
EX_INT(dpi_dint2cbit_ex, i32, T_BIT, R_RANGE, dtype->prec)
EX_INT(dpi_dtint2cstint_ex, i32, T_STINT, R_LOW_BITS, dtype->prec)
EX_INT(dpi_dint2cstint_ex, i32, T_STINT, R_RANGE, dtype->prec)
EX_INT(dpi_dint2cutint_ex, i32, T_UTINT, R_RANGE, 4)
EX_INT(dpi_dint2csbint_ex, i32, T_SBINT, R_RANGE, dtype->prec)
EX_INT(dpi_dint2cubint_ex, i32, T_UBINT, R_RANGE, dtype->prec)
EX_INT(dpi_dbint2cssint_ex, i64, T_SSINT, R_RANGE, 8)
EX_INT(dpi_dbint2cusint_ex, i64, T_USINT, R_RANGE, 8)
EX_INT(dpi_dbint2csint_ex, i64, T_SINT, R_RANGE, 8)
EX_INT(dpi_dbint2cuint_ex, i64, T_UINT, R_RANGE, 8)
EX_INT(dpi_dbint2cfloat_ex, i64, T_FLOAT, R_RANGE, 8)
EX_INT(dpi_dbint2cdoub_ex, i64, T_DOUB, R_RANGE, 8)
EX_INT(dpi_dbint2cbit_ex, i64, T_BIT, R_RANGE, 8)
EX_INT(dpi_dbint2cstint_ex, i64, T_STINT, R_RANGE, 8)
EX_INT(dpi_dbint2cutint_ex, i64, T_UTINT, R_RANGE, 8)
EX_INT(dpi_dbint2csbint_ex, i64, T_SBINT, R_RANGE, 8)
EX_INT(dpi_dbint2cubint_ex, i64, T_UBINT, R_RANGE, 8)

// BIT and TINYINT (not negative; the low byte).
QZ_API i32 dpi_dtint2cutint_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  // The element width is the literal 1 because this entry bypasses put_int, whose two rules do not
  // offer this mix of a sign test and a low-byte store.
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, 1, [&](u32 r, u8* out, i64* size) {
    *size = 1;
    // The cell is read as a 4-byte integer although the reported size is 1.
    const i32 v = dpi_cell<i32>(col, r);
    // Only the sign is tested, so 200 is stored as 200 and 300 would be stored as 300 - 256 = 44.
    return v < 0 ? static_cast<i32>(DPI_ERR_OUT_OF_RANGE) : (out[0] = static_cast<u8>(v), 0);
  });
}

// An exported entry for TINYINT into DSQL_C_SSHORT; the matrix reaches
// dpi_dsint2cssint_ex directly.
QZ_API i32 dpi_dtint2cssint_ex(DPI_D2C_EX_ARGS) {
  // The rule and size come with the call: low 16 bits without a range test, and the column's
  // precision as the reported size.
  return dpi_dsint2cssint_ex(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err);
}

// ---- Decimals, floats and doubles ---------------------------------------------------------

#define EX_DEC(name, t)                                                                                    \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                                       \
    (void)ctx, (void)dtype;                                                                                \
    return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t),                   \
                          [&](u32 r, u8* out, i64* size) { return *size = 30, dec_int(col, r, t, out); }); \
  }
// The reported size is that of the source type, 4 or 8 bytes, whatever the target's width. The
// type also selects the put_floating instance, and with it whether the float range test applies.
#define EX_FLOATING(name, type, t)                                                       \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                     \
    (void)ctx, (void)dtype;                                                              \
    return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t), \
                          [&](u32 r, u8* out, i64* size) {                               \
                            *size = sizeof(type);                                        \
                            return put_floating<type>(t, dpi_cell<type>(col, r), out);   \
                          });                                                            \
  }
// Defines the eleven targets for one source. The word is pasted into each function name, and the
// variadic part is placed directly before the target with no comma of its own. A new target needs
// an entry here as well as in tgt and width().
#define EX_NUM_ALL(macro, word, ...)                                                                              \
  macro(dpi_d##word##2cssint_ex, __VA_ARGS__ T_SSINT) macro(dpi_d##word##2cusint_ex, __VA_ARGS__ T_USINT)         \
      macro(dpi_d##word##2csint_ex, __VA_ARGS__ T_SINT) macro(dpi_d##word##2cuint_ex, __VA_ARGS__ T_UINT)         \
          macro(dpi_d##word##2cfloat_ex, __VA_ARGS__ T_FLOAT) macro(dpi_d##word##2cdoub_ex, __VA_ARGS__ T_DOUB)   \
              macro(dpi_d##word##2cbit_ex, __VA_ARGS__ T_BIT) macro(dpi_d##word##2cstint_ex, __VA_ARGS__ T_STINT) \
                  macro(dpi_d##word##2cutint_ex, __VA_ARGS__ T_UTINT)                                             \
                      macro(dpi_d##word##2csbint_ex, __VA_ARGS__ T_SBINT)                                         \
                          macro(dpi_d##word##2cubint_ex, __VA_ARGS__ T_UBINT)
// EX_DEC takes no type, so nothing follows the word. The two floating lines end in a comma on
// purpose: "float, " followed by T_SSINT expands to the two arguments float and T_SSINT, and
// without that comma they would merge into one.
EX_NUM_ALL(EX_DEC, dec)
EX_NUM_ALL(EX_FLOATING, float, float, )
EX_NUM_ALL(EX_FLOATING, doub, double, )

// ---- Single-field intervals (SSHORT, USHORT, SLONG) -----------------------------------------

namespace {

// Shared body of the interval entries; ym tells a year-month column from a day-time one.
i32 iv_rows(DPI_D2C_EX_ARGS, bool ym, i32 t) {
  (void)ctx;
  // The kind belongs to the column type, not to a row, so it is resolved once. An interval of more
  // than one field is refused here, before any row is read or written.
  const i32 f = iv_field_index(dtype, ym);
  if (f < 0) return DPI_ERR_DTYPE_CNVT;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t), [&](u32 r, u8* out, i64* size) {
    // dpi_iv_cell_field receives the size pointer along with the field index. The 2-byte targets
    // are range tested, so a field of -1 is refused for T_USINT and 40000 for T_SSINT, while
    // T_SINT takes the low 32 bits untested.
    return put_int(t, dpi_iv_cell_field(col, r, ym, f, size), t == T_SINT ? R_LOW_BITS : R_RANGE, out);
  });
}

}  // namespace

// The ym argument must agree with the column's interval family, because the same kind byte is
// looked up in a different set of codes for each.
#define EX_IV(name, ym, t)                                                                  \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                        \
    return iv_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, ym, t); \
  }
EX_IV(dpi_divYM2cssint_ex, true, T_SSINT)
EX_IV(dpi_divYM2cusint_ex, true, T_USINT)
EX_IV(dpi_divYM2csint_ex, true, T_SINT)
EX_IV(dpi_divDT2cssint_ex, false, T_SSINT)
EX_IV(dpi_divDT2cusint_ex, false, T_USINT)
EX_IV(dpi_divDT2csint_ex, false, T_SINT)

// ---- ROWIDs and binary values -----------------------------------------------------------------

namespace {

// Turns each ROWID into one 8-byte number and then fits it to the target. The layout of that
// number comes from four context fields, so ctx is needed here, unlike in most entries of this
// group of conversions.
i32 rowid_rows(DPI_D2C_EX_ARGS, i32 t) {
  (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width(t), [&](u32 r, u8* out, i64* size) {
    *size = sizeof(qzrd);
    i64 v = 0;
    // The node and partition settings of the context must be filled in before the call. A ROWID
    // that cannot be expressed under them is reported as out of range, not as a conversion error.
    if (qzrd_to_old_rowid(static_cast<u32>(ctx->rowid_node_bits), static_cast<u32>(ctx->rowid_part_shift),
                          static_cast<u32>(ctx->rowid_max_part), static_cast<u32>(ctx->rowid_max_node),
                          dpi_cell<qzrd>(col, r), &v) != 0) {
      // The cast keeps every return of the lambda the same type, which return type deduction
      // requires.
      return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
    }
    if (t == T_SINT && (v < INT32_MIN || v > INT32_MAX)) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
    // One comparison covers both ends: as u64 a negative v becomes huge, -1 being
    // 18446744073709551615, and so exceeds UINT32_MAX.
    if (t == T_UINT && static_cast<u64>(v) > UINT32_MAX) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
    // The 8-byte targets arrive without a range test and take all 64 bits.
    return store_bits(t, static_cast<u64>(v), out), 0;
  });
}

// Serves only the two 8-byte targets, which is why the width is a literal 8. T_SBINT and T_UBINT
// differ in the sign test alone.
i32 binary_rows(DPI_D2C_EX_ARGS, i32 t) {
  (void)dtype, (void)ctx;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, 8, [&](u32 r, u8* out, i64* size) {
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    *size = c->len;
    i64 v = 0;
    if (nbin_to_lint64(c->data, c->len, &v) != 0) return static_cast<i32>(DPI_ERR_CONVERT);
    // A negative result is refused for the unsigned target; stored as it is, it would read back as
    // 2^63 or more.
    if (t == T_UBINT && v < 0) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
    // One signed store serves both targets, since a value that is not negative has the same bits
    // in i64 and u64.
    return dpi_store<i64>(out, v), 0;
  });
}

}  // namespace

// The target passed by these wrappers sets both the element width and the range test: 4 bytes with
// a test for the first two, 8 bytes without one for the others.
QZ_API i32 dpi_drd2csint_ex(DPI_D2C_EX_ARGS) {
  return rowid_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_SINT);
}
QZ_API i32 dpi_drd2cuint_ex(DPI_D2C_EX_ARGS) {
  return rowid_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_UINT);
}
QZ_API i32 dpi_drd2csbint_ex(DPI_D2C_EX_ARGS) {
  return rowid_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_SBINT);
}
QZ_API i32 dpi_drd2cubint_ex(DPI_D2C_EX_ARGS) {
  return rowid_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_UBINT);
}
// Here the target changes only whether negative values are accepted.
QZ_API i32 dpi_dbin2csbint_ex(DPI_D2C_EX_ARGS) {
  return binary_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_SBINT);
}
QZ_API i32 dpi_dbin2cubint_ex(DPI_D2C_EX_ARGS) {
  return binary_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, T_UBINT);
}

// ---- Text into NUMERIC ---------------------------------------------------------------------------

// Text over 32,767 bytes is refused rather than parsed on a cut prefix.
QZ_API i32 dpi_dchr2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)dtype, (void)ctx;
  // Each element is a whole dpi_numeric_t, so the caller's buffer is stepped in units of that
  // structure.
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_numeric_t), [&](u32 r, u8* out, i64* size) {
        const bdta3_str_cell* c = dpi_str_cell(col, r);
        *size = static_cast<i64>(c->len) + c->n_blank;
        dpi_numeric_t num;
        // Clearing the structure first means that no byte copied to the caller is left
        // indeterminate, whatever the parser fills in.
        std::memset(&num, 0, sizeof num);
        // Set before the parse, because num goes into dpi_string_to_numeric already carrying its
        // precision.
        num.precision = 38;
        // The length test must stay first. The parser takes an i16 length, and 32768 would turn
        // into -32768 in the cast; the short circuit keeps such text from reaching the call.
        if (c->len > DPI_COPY_BUF - 1 || dpi_string_to_numeric(reinterpret_cast<const char*>(c->data),
                                                               static_cast<i16>(c->len), &num) != DPI_SUCCESS) {
          return static_cast<i32>(DPI_ERR_CONVERT);
        }
        // The value is built in a local and copied only after success, so a failed row keeps its
        // old element. The byte copy also spares out from any alignment need.
        std::memcpy(out, &num, sizeof num);
        return 0;
      });
}
