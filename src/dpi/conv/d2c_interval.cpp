// Single values with an interval on one side: interval columns into
// numbers and into the thirteen application interval structures, and
// numbers, decimals and text into those structures.  Every member that
// writes a dpi_interval_t reports 28 as written and full length.
#include <cmath>

#include "qz/mem.h"

#include "dpi/conv/conv.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/conv/d2c.h"

namespace {

constexpr i32 IV_LEN = sizeof(dpi_interval_t);

// Common ending of the members that fill a dpi_interval_t; call it only once the structure has
// been written.
i32 iv_done(u32 src_len, i32* used, i64* written, i64* full) {
  *used = static_cast<i32>(src_len);
  *written = *full = IV_LEN;
  return DPI_SUCCESS;
}

// The values are handed on as type codes to dpi_d2c_put_int and dpi_get_fix_ctype_len, so the
// numbering from 1 to 11 must stay in step with those functions.
enum num_tgt : i32 { T_SSINT = 1, T_USINT, T_SINT, T_UINT, T_FLOAT, T_DOUB, T_BIT, T_STINT, T_UTINT, T_SBINT, T_UBINT };

// The interval is first reduced to one integer by dpi_iv_single_field, then stored by the shared
// integer path, which does the range handling for the target. The counts are set only when both
// steps succeed.
i32 iv_to_num(i32 t, bool ym, const u8* src, u32 len, const dpi_dtype* dtype, void* dst, i32* used, i64* written,
              i64* full) {
  i32 v = 0;
  i32 rc = dpi_iv_single_field(src, len, dtype, ym, &v);
  // The field is read as a TINYINT or INT value is (ULONG wraps).
  if (rc == 0) rc = dpi_d2c_put_int(t, DPI_INT_TINT, v, dst);
  if (rc != 0) return rc;
  *used = static_cast<i32>(len);
  *written = *full = dpi_get_fix_ctype_len(t);
  return DPI_SUCCESS;
}

}  // namespace

// Defines eleven exported members per family, differing only in the target code. The family is
// pasted into the name, so YM yields dpi_divYM2cssint and so on, and ym tells iv_to_num which
// record layout to read.
#define D2C_IV_NUM(family, ym)                                                            \
  QZ_API i32 dpi_div##family##2cssint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_SSINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cusint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_USINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2csint(DPI_D2C_ARGS) {                                      \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_SINT, ym, src, src_len, dtype, dst, src_used, written, full_len);  \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cuint(DPI_D2C_ARGS) {                                      \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_UINT, ym, src, src_len, dtype, dst, src_used, written, full_len);  \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cfloat(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_FLOAT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cdoub(DPI_D2C_ARGS) {                                      \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_DOUB, ym, src, src_len, dtype, dst, src_used, written, full_len);  \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cbit(DPI_D2C_ARGS) {                                       \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_BIT, ym, src, src_len, dtype, dst, src_used, written, full_len);   \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cstint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_STINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cutint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_UTINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2csbint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_SBINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }                                                                                       \
  QZ_API i32 dpi_div##family##2cubint(DPI_D2C_ARGS) {                                     \
    (void)dst_len, (void)ctx;                                                             \
    return iv_to_num(T_UBINT, ym, src, src_len, dtype, dst, src_used, written, full_len); \
  }
D2C_IV_NUM(YM, true)
D2C_IV_NUM(DT, false)

// ---- Interval columns into interval structures -----------------------------------

namespace {

// Negating in unsigned arithmetic keeps the smallest i32 defined: -2147483648 gives 2147483648.
u32 umag(i32 v) {
  return v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
}

// Zeroing the whole structure means the later copy to the application carries zeros in the fields
// its type does not use.
void clear(dpi_interval_t* out, i32 type) {
  std::memset(out, 0, sizeof *out);
  out->interval_type = type;
}

// A year-month value of the column's kind into the year (1), month (2) or
// year-to-month (7) structure.
void ym_to_struct(const interval_ym& v, i32 kind, i32 type, dpi_interval_t* out) {
  clear(out, type);
  // Kind 0 is year, 1 is year to month and 2 is month. Any other kind leaves a zero interval of
  // the requested type.
  if (kind > 2) return;
  // A field the kind does not hold is taken as 0, whatever the record carries there. The 64-bit
  // sums keep 12 * y from overflowing before the final narrowing.
  const u64 y = kind == 2 ? 0 : umag(v.year), m = kind == 0 ? 0 : umag(v.month);
  auto& ym = out->intval.year_month;
  // For 3 years 14 months the year structure gets 4 and drops the 2 months left over, the month
  // structure gets 50, and year to month gets 4 years 2 months.
  if (type == DPI_IV_YEAR)
    ym.year = static_cast<u32>(y + m / 12);
  else if (type == DPI_IV_MONTH)
    ym.month = static_cast<u32>(12 * y + m);
  else
    ym.year = static_cast<u32>(y + m / 12), ym.month = static_cast<u32>(m % 12);
  // The fields are unsigned magnitudes, so the sign stands apart; one negative field that the kind
  // holds makes the whole interval negative.
  out->interval_sign = (kind != 2 && v.year < 0) || (kind != 0 && v.month < 0) ? 1 : 0;
}

i32 ym_struct(i32 type, const u8* src, u32 len, const dpi_dtype* dtype, void* dst, i32* used, i64* written, i64* full) {
  interval_ym v;
  if (dpi_load_ivym(src, len, &v) != 0) return DPI_ERR_CONVERT;
  dpi_interval_t out;
  // The interval kind is the second byte of scale: 0x0102 gives kind 1, year to month.
  ym_to_struct(v, (dtype->scale >> 8) & 0xFF, type, &out);
  std::memcpy(dst, &out, sizeof out);
  return iv_done(len, used, written, full);
}

using dt_low_fn = void (*)(const interval_dt*, dpi_interval_t*, u16);

// low does the folding for one target structure; this wrapper loads the record, supplies the kind
// and copies the result out. Nothing here sets interval_type, so low has to.
i32 dt_struct(dt_low_fn low, const u8* src, u32 len, const dpi_dtype* dtype, void* dst, i32* used, i64* written,
              i64* full) {
  interval_dt v;
  if (dpi_load_ivdt(src, len, &v) != 0) return DPI_ERR_CONVERT;
  const u32 kind = (dtype->scale >> 8) & 0xFF;
  // Must run before low, so that fields outside the column's kind cannot be folded into the
  // result.
  interval_set_useless_field_zero(kind, &v);
  dpi_interval_t out;
  std::memset(&out, 0, sizeof out);
  low(&v, &out, static_cast<u16>(kind));
  std::memcpy(dst, &out, sizeof out);
  return iv_done(len, used, written, full);
}

}  // namespace

// The three year-month members differ only in the structure type. dst_len is ignored, so dst must
// have room for the whole structure.
QZ_API i32 dpi_divYM2civY(DPI_D2C_ARGS) {
  (void)dst_len, (void)ctx;
  return ym_struct(DPI_IV_YEAR, src, src_len, dtype, dst, src_used, written, full_len);
}
QZ_API i32 dpi_divYM2civM(DPI_D2C_ARGS) {
  (void)dst_len, (void)ctx;
  return ym_struct(DPI_IV_MONTH, src, src_len, dtype, dst, src_used, written, full_len);
}
QZ_API i32 dpi_divYM2civYM(DPI_D2C_ARGS) {
  (void)dst_len, (void)ctx;
  return ym_struct(DPI_IV_YEAR_TO_MONTH, src, src_len, dtype, dst, src_used, written, full_len);
}

// Each exported member is paired by name with its folding function: civD gives dpi_divDT2civD,
// which passes on dpi_divDT2civD_low.
#define D2C_DT_STRUCT(target)                                                                          \
  QZ_API i32 dpi_divDT2##target(DPI_D2C_ARGS) {                                                        \
    (void)dst_len, (void)ctx;                                                                          \
    return dt_struct(dpi_divDT2##target##_low, src, src_len, dtype, dst, src_used, written, full_len); \
  }
D2C_DT_STRUCT(civD)
D2C_DT_STRUCT(civH)
D2C_DT_STRUCT(civMI)
D2C_DT_STRUCT(civS)
D2C_DT_STRUCT(civDH)
D2C_DT_STRUCT(civDMI)
D2C_DT_STRUCT(civDS)
D2C_DT_STRUCT(civHMI)
D2C_DT_STRUCT(civHS)
D2C_DT_STRUCT(civMIS)

QZ_API i32 dpi_divYM2cbin(DPI_D2C_ARGS) {
  (void)ctx;
  interval_ym v;
  if (dpi_load_ivym(src, src_len, &v) != 0) return DPI_ERR_CONVERT;
  // Null is tested before the length, because a null dst arrives from dpi_dtype2ctype with length
  // 0 and should report the size needed through full_len.
  if (dst == nullptr) return dpi_bin_without_dst(IV_LEN, full_len);
  if (dst_len < IV_LEN) return DPI_ERR_BUF_NOT_ENOUGH;
  // The buffer is a plain byte buffer that may be unaligned, so each field goes through dpi_store
  // and not through a direct assignment.
  auto* out = static_cast<dpi_interval_t*>(dst);
  // The kind selects the structure type one to one, with no folding: 14 months in a year-to-month
  // column stay 14, where ym_struct would carry a year. Fields not stored keep what the buffer
  // held before.
  const i32 kind = (dtype->scale >> 8) & 0xFF;
  // Only the type, the sign and the written fields are stored.
  if (kind == 0) {
    dpi_store<i32>(&out->interval_type, DPI_IV_YEAR);
    dpi_store<i16>(&out->interval_sign, v.year < 0 ? 1 : 0);
    dpi_store<u32>(&out->intval.year_month.year, umag(v.year));
  } else if (kind == 2) {
    dpi_store<i32>(&out->interval_type, DPI_IV_MONTH);
    dpi_store<i16>(&out->interval_sign, v.month < 0 ? 1 : 0);
    dpi_store<u32>(&out->intval.year_month.month, umag(v.month));
  } else if (kind == 1) {
    dpi_store<i32>(&out->interval_type, DPI_IV_YEAR_TO_MONTH);
    dpi_store<i16>(&out->interval_sign, v.year < 0 || v.month < 0 ? 1 : 0);
    dpi_store<u32>(&out->intval.year_month.year, umag(v.year));
    dpi_store<u32>(&out->intval.year_month.month, umag(v.month));
  }
  return iv_done(src_len, src_used, written, full_len);
}

QZ_API i32 dpi_divDT2cbin(DPI_D2C_ARGS) {
  (void)ctx;
  interval_dt v;
  if (dpi_load_ivdt(src, src_len, &v) != 0) return DPI_ERR_CONVERT;
  if (dst == nullptr) return dpi_bin_without_dst(IV_LEN, full_len);
  if (dst_len < IV_LEN) return DPI_ERR_BUF_NOT_ENOUGH;
  dpi_interval_t out;
  // The application's bytes are loaded first because the whole structure is copied back below;
  // whatever dpi_divDT2cbin_low leaves alone then returns unchanged instead of as uninitialised
  // memory.
  std::memcpy(&out, dst, sizeof out);
  dpi_divDT2cbin_low(&v, &out, static_cast<u16>((dtype->scale >> 8) & 0xFF));
  std::memcpy(dst, &out, sizeof out);
  return iv_done(src_len, src_used, written, full_len);
}

// ---- Numbers and decimals into single-field structures ----------------------------

namespace {

// Structure type 1..6 of a single field: the sign and the magnitude.
void single(i32 type, bool neg, u32 m, void* dst) {
  // Built locally and copied at the end, so dst may be unaligned. Every field other than the
  // chosen one stays 0, including the fraction of a seconds interval.
  dpi_interval_t out;
  clear(&out, type);
  out.interval_sign = neg ? 1 : 0;
  switch (type) {
    case DPI_IV_YEAR:
      out.intval.year_month.year = m;
      break;
    case DPI_IV_MONTH:
      out.intval.year_month.month = m;
      break;
    case DPI_IV_DAY:
      out.intval.day_second.day = m;
      break;
    case DPI_IV_HOUR:
      out.intval.day_second.hour = m;
      break;
    case DPI_IV_MINUTE:
      out.intval.day_second.minute = m;
      break;
    // Type 6, seconds, lands here, as would any value outside 1 to 5.
    default:
      out.intval.day_second.second = m;
      break;
  }
  std::memcpy(dst, &out, sizeof out);
}

i32 int_single(i32 type, const u8* src, u32 len, u32 size, void* dst) {
  i64 v;
  if (dpi_load_fixed_int(src, len, size, &v) != 0) return DPI_ERR_CONVERT;
  // The negation is done in u64 so that the smallest i64 does not overflow. The sign comes from v
  // itself, so -4294967297 is stored as negative with magnitude 1.
  const u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  single(type, v < 0, static_cast<u32>(m), dst);  // a BIGINT keeps the low 32 bits
  return 0;
}

// The fraction is cut toward zero: -2.9 gives a negative interval of 2. A magnitude of 2^32 or
// more, infinity included, becomes UINT32_MAX.
template <typename F>
i32 float_single(i32 type, F x, void* dst) {
  const F a = std::fabs(x);
  u32 m = 0;
  // The range test must come before the cast, since converting a floating value that does not fit
  // in u32 is undefined.
  if (a >= F(4294967296.0))
    m = UINT32_MAX;
  else if (a >= 1)
    m = static_cast<u32>(a);  // NaN and |x| < 1 leave 0
  // The sign is taken from x before truncation, so -0.5 gives magnitude 0 with the negative sign
  // set; NaN compares false and stays positive.
  single(type, x < 0, m, dst);
  return 0;
}

// src_kind is the byte size for integers, 'f' or 'd' for floating values, and anything else means
// a stored decimal. The stored length must match the kind, otherwise nothing is written to dst.
i32 num_single(i32 type, i32 src_kind, const u8* src, u32 len, void* dst) {
  switch (src_kind) {
    case 1:
    case 2:
    case 4:
    case 8:
      return int_single(type, src, len, static_cast<u32>(src_kind), dst);
    case 'f':
      return len == 4 ? float_single<float>(type, dpi_load<float>(src), dst) : DPI_ERR_CONVERT;
    case 'd':
      return len == 8 ? float_single<double>(type, dpi_load<double>(src), dst) : DPI_ERR_CONVERT;
    default: {
      xdec d;
      i32 v = 0;
      // Decimals pass through an i32, so a value xdec_get_int cannot deliver is an error here,
      // where a BIGINT would wrap and a float would saturate.
      if (dpi_load_dec(src, len, &d) != 0 || xdec_get_int(&d, &v) != 0) return DPI_ERR_CONVERT;
      single(type, v < 0, umag(v), dst);
      return 0;
    }
  }
}

}  // namespace

// The counts are set only after num_single succeeds; on an error they stay as the caller left
// them.
#define D2C_NUM_IV1(name, kind, type)                                    \
  QZ_API i32 name(DPI_D2C_ARGS) {                                        \
    (void)dtype, (void)dst_len, (void)ctx;                               \
    const i32 rc = num_single(type, kind, src, src_len, dst);            \
    return rc != 0 ? rc : iv_done(src_len, src_used, written, full_len); \
  }
// Expands one source type into its six single-field members: tint with kind 1 yields
// dpi_dtint2civY through dpi_dtint2civS.
#define D2C_NUM_IV(word, kind)                          \
  D2C_NUM_IV1(dpi_d##word##2civY, kind, DPI_IV_YEAR)    \
  D2C_NUM_IV1(dpi_d##word##2civM, kind, DPI_IV_MONTH)   \
  D2C_NUM_IV1(dpi_d##word##2civD, kind, DPI_IV_DAY)     \
  D2C_NUM_IV1(dpi_d##word##2civH, kind, DPI_IV_HOUR)    \
  D2C_NUM_IV1(dpi_d##word##2civMI, kind, DPI_IV_MINUTE) \
  D2C_NUM_IV1(dpi_d##word##2civS, kind, DPI_IV_SECOND)
D2C_NUM_IV(tint, 1)
D2C_NUM_IV(sint, 2)
D2C_NUM_IV(int, 4)
D2C_NUM_IV(bint, 8)
D2C_NUM_IV(float, 'f')
D2C_NUM_IV(doub, 'd')
D2C_NUM_IV(dec, 0)

// ---- Text into interval structures --------------------------------------------------

namespace {

// The size includes the terminator, so texts of up to 2047 bytes stay on the stack.
constexpr u32 IV_STACK_TEXT = 2048;

// Parses text as an interval of the application type's kind and folds it
// into the structure; the parsers read NUL-terminated text, copied here
// (long texts into a block of the client allocator).
i32 text_to_struct(i32 ctype, const char* text, u32 len, void* dst) {
  // Indexed by the distance of ctype from DSQL_C_INTERVAL_YEAR, so ctype must be one of the
  // thirteen consecutive interval types. The entries are interval kinds, numbered as in the
  // column's scale, and their order must follow the application types.
  static constexpr u8 CTYPE_KIND[13] = {0, 2, 3, 7, 10, 12, 1, 4, 5, 6, 8, 9, 11};
  if (len > DPI_COPY_BUF - 1) return DPI_ERR_DTYPE_CNVT;
  char local[IV_STACK_TEXT];
  char* buf = local;
  // At exactly 2048 bytes the text would fit but its terminator would not, hence >= and the extra
  // byte in the allocation.
  if (len >= IV_STACK_TEXT) {
    buf = static_cast<char*>(di_malloc(&dpi_mem_mgmt, len + 1, __FILE__, __LINE__));
    if (buf == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  }
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  const u32 kind = CTYPE_KIND[ctype - DSQL_C_INTERVAL_YEAR];
  // The qualifier comes from the target kind alone; the source column's own type is not consulted.
  const u32 word = dpi_ymdt_get_max_prec(kind);
  dpi_interval_t out;
  // Application interval types are taken to lie 16 above the structure's type numbers.
  clear(&out, ctype - 16);
  i32 rc;
  // Kinds 0 to 2 are the year-month family and the rest are day-time. The two families have
  // separate parsers and value types, and v is folded only after a successful parse, so it is
  // never read unset.
  if (kind <= 2) {
    interval_ym v;
    rc = qz_interval_ym_from_char(dpi_mdl_get_env(), buf, &v, word);
    if (rc == 0) dpi_iv_fold_ym(&v, ctype, &out);
  } else {
    interval_dt v;
    rc = qz_interval_dt_from_char(dpi_mdl_get_env(), buf, &v, word);
    if (rc == 0) dpi_iv_fold_dt(&v, ctype, &out);
  }
  // The block is released before rc is examined, so a failed parse does not leak it.
  if (buf != local) di_free(&dpi_mem_mgmt, buf);
  // Every parser failure becomes the same code, and dst is left untouched.
  if (rc != 0) return DPI_ERR_DTYPE_CNVT;
  std::memcpy(dst, &out, sizeof out);
  return 0;
}

}  // namespace

// dst_len is ignored: dst must have room for a whole dpi_interval_t.
#define D2C_CHR_IV(name, ctype)                                                             \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                           \
    (void)dtype, (void)dst_len, (void)ctx;                                                  \
    const i32 rc = text_to_struct(ctype, reinterpret_cast<const char*>(src), src_len, dst); \
    return rc != 0 ? rc : iv_done(src_len, src_used, written, full_len);                    \
  }
// One member for each of the thirteen interval types, matching the length of CTYPE_KIND; a type
// outside that range would index past the table.
D2C_CHR_IV(dpi_dchr2civY, DSQL_C_INTERVAL_YEAR)
D2C_CHR_IV(dpi_dchr2civM, DSQL_C_INTERVAL_MONTH)
D2C_CHR_IV(dpi_dchr2civD, DSQL_C_INTERVAL_DAY)
D2C_CHR_IV(dpi_dchr2civH, DSQL_C_INTERVAL_HOUR)
D2C_CHR_IV(dpi_dchr2civMI, DSQL_C_INTERVAL_MINUTE)
D2C_CHR_IV(dpi_dchr2civS, DSQL_C_INTERVAL_SECOND)
D2C_CHR_IV(dpi_dchr2civYM, DSQL_C_INTERVAL_YEAR_TO_MONTH)
D2C_CHR_IV(dpi_dchr2civDH, DSQL_C_INTERVAL_DAY_TO_HOUR)
D2C_CHR_IV(dpi_dchr2civDMI, DSQL_C_INTERVAL_DAY_TO_MINUTE)
D2C_CHR_IV(dpi_dchr2civDS, DSQL_C_INTERVAL_DAY_TO_SECOND)
D2C_CHR_IV(dpi_dchr2civHMI, DSQL_C_INTERVAL_HOUR_TO_MINUTE)
D2C_CHR_IV(dpi_dchr2civHS, DSQL_C_INTERVAL_HOUR_TO_SECOND)
D2C_CHR_IV(dpi_dchr2civMIS, DSQL_C_INTERVAL_MINUTE_TO_SECOND)
