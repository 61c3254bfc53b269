// Batch columns into application interval arrays and interval columns
// into number arrays: numbers into the six single-field structures,
// interval values into the thirteen structures and into binary elements,
// interval text into the structures, and single-field intervals into
// tiny, big, unsigned, bit, floating and NUMERIC elements.
//
// Every structure target is 28 bytes; elements narrower than the target
// fail the whole call before any row (as the other fixed-width members
// do).  Day-time and year-month values are folded in 64 bits: a leading
// field that does not fit its 32-bit structure field fails the row with
// -70012 rather than wrapping into another value.
#include <cmath>

#include "qz/mem.h"
#include "qz/time.h"
#include "qz/xdec.h"

#include "dpi/core/dpi_mdl.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/d2cex.h"

namespace {

// Width that iv_rows demands of each element and reports as the length of a converted row.
constexpr i64 IV_LEN = sizeof(dpi_interval_t);

// The interval kind is the second byte of scale; the low byte is dropped. A scale of 0x0A06 gives
// kind 10, which field_of maps to the minute field.
i32 kind_of(const dpi_dtype* dtype) {
  return (dtype->scale >> 8) & 0xFF;
}

// Negating after the cast to unsigned keeps the lowest value defined: -2147483648 gives
// 2147483648, and even the lowest 64-bit value has its magnitude.
u64 mag(i64 v) {
  return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
}

// The row walk of the structure targets: conv(r, out, &size) forms row r's
// structure in out (28 bytes, first the element's own bytes when keep is
// set, else zeros) and gives 0 or the row's negative code.  With
// write_failed the element of a failed row still receives out (the zeroed
// structure and its type).
template <typename Conv>
i32 iv_rows(bdta3_col* col, u32 first_row, u32 n_rows, i32* src_lens, i64* copied, dpi_fill_info* fill,
            dpi_row_err_info* err, bool keep, bool write_failed, Conv conv) {
  // Checked once for the call, before any row is marked or written. Without a data buffer the walk
  // still runs, to fill lengths and indicators.
  if (dpi_stride_short(fill, IV_LEN)) return DPI_ERR_BUF_NOT_ENOUGH;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    u8* e = dpi_elem(fill, i);
    dpi_interval_t out;
    // The structure is worked on in a local and copied back bytewise, since the application's
    // stride need not keep elements aligned. With keep set, bytes that conv leaves alone return to
    // the element unchanged.
    if (keep && e != nullptr)
      std::memcpy(&out, e, sizeof out);
    else
      std::memset(&out, 0, sizeof out);
    i64 size = 0;
    const i32 rc = conv(r, &out, &size);
    if (rc < 0) {
      // A failed row gets no lengths, indicator or source size here, with or without its element
      // being written.
      if (write_failed && e != nullptr) std::memcpy(e, &out, sizeof out);
      (void)dpi_set_err_info_code(err, rc, i);
      continue;
    }
    if (e != nullptr) std::memcpy(e, &out, sizeof out);
    dpi_fixed_row_done(fill, src_lens, copied, i, IV_LEN, size);
  }
  return DPI_SUCCESS;
}

// ---- Numbers into single-field structures ----------------------------------------------

void put_single(dpi_interval_t* out, i32 type, bool neg, u32 m) {
  // The structure holds sign and magnitude apart, so m must already be the absolute value. Any
  // type not named in the switch lands in the second field.
  out->interval_type = type;
  out->interval_sign = neg ? 1 : 0;
  auto& ds = out->intval.day_second;
  switch (type) {
    case DPI_IV_YEAR:
      out->intval.year_month.year = m;
      break;
    case DPI_IV_MONTH:
      out->intval.year_month.month = m;
      break;
    case DPI_IV_DAY:
      ds.day = m;
      break;
    case DPI_IV_HOUR:
      ds.hour = m;
      break;
    case DPI_IV_MINUTE:
      ds.minute = m;
      break;
    default:
      ds.second = m;
      break;
  }
}

// The magnitude of a floating value truncated to 32 bits: saturated at
// 2^32 - 1, 0 for NaN (no out-of-range cast).
template <typename F>
u32 float_mag(F x) {
  const F a = std::fabs(x);
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also ends
  // here. Fractions are dropped: 0.5 gives 0 and -7.8 gives 7, the sign being kept by the caller.
  if (!(a >= F(1))) return 0;
  // The bound is 2^32 because float can hold it exactly, which it cannot do for 4294967295.
  // Infinity saturates here too.
  if (a >= F(4294967296.0)) return UINT32_MAX;
  return static_cast<u32>(a);
}

enum num_src : i32 { S_INT4, S_BINT, S_DEC, S_FLOAT, S_DOUB };

// One walk serves the five number sources; s picks how the cell is read and type which field is
// filled. Failed rows are written only for decimals, the one source whose conversion can fail.
i32 num_rows(DPI_D2C_EX_ARGS, num_src s, i32 type) {
  (void)ctx;
  return iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, false, s == S_DEC,
                 [&](u32 r, dpi_interval_t* out, i64* size) {
                   // Set before the conversion, so that the element of a failed decimal row still
                   // carries its type.
                   out->interval_type = type;
                   switch (s) {
                     case S_INT4: {
                       const i32 v = dpi_cell<i32>(col, r);
                       *size = dtype->prec;
                       // The magnitude of a 32-bit value always fits 32 unsigned bits, even for
                       // -2147483648.
                       put_single(out, type, v < 0, static_cast<u32>(mag(v)));
                       return 0;
                     }
                     case S_BINT: {
                       const i64 v = dpi_cell<i64>(col, r);
                       *size = 8;
                       put_single(out, type, v < 0, static_cast<u32>(mag(v)));  // the low 32 bits
                       return 0;
                     }
                     case S_FLOAT: {
                       const float v = dpi_cell<float>(col, r);
                       *size = 4;
                       // The sign comes from the value before truncation, so -0.5 gives magnitude
                       // 0 with the sign set.
                       put_single(out, type, v < 0, float_mag(v));
                       return 0;
                     }
                     case S_DOUB: {
                       const double v = dpi_cell<double>(col, r);
                       *size = 8;
                       put_single(out, type, v < 0, float_mag(v));
                       return 0;
                     }
                     // The decimal source. The value must be readable as a 32-bit integer;
                     // otherwise the row fails and its element receives the zeroed structure.
                     default: {
                       i32 v = 0;
                       *size = 30;
                       if (xdec_get_int(dpi_dec_cell(col, r), &v) != 0) return static_cast<i32>(DPI_ERR_CONVERT);
                       put_single(out, type, v < 0, static_cast<u32>(mag(v)));
                       return 0;
                     }
                   }
                 });
}

// ---- Interval values into structures -----------------------------------------------------

// Fields held by the day-time kinds 3..12: day 1, hour 2, minute 4,
// second (with the fraction) 8.
constexpr u8 DT_HELD[13] = {0, 0, 0, 0x1, 0x3, 0x7, 0xF, 0x2, 0x6, 0xE, 0x4, 0xC, 0x8};

// The leading field of a day-time target in 64 bits (the folds of the
// per-value routines), to tell whether it fits the structure.
u64 dt_lead(const interval_dt& v, i32 kind, i32 ctype) {
  // Fields that the column's kind does not hold are taken as 0, whatever the cell contains. A kind
  // outside 3 to 12 holds none, which makes the leading field 0.
  const u8 held = kind >= 3 && kind <= 12 ? DT_HELD[kind] : 0;
  const u64 d = held & 1 ? mag(v.day) : 0, h = held & 2 ? mag(v.hour) : 0;
  const u64 mi = held & 4 ? mag(v.minute) : 0, s = held & 8 ? mag(v.second) : 0;
  switch (ctype) {
    case DSQL_C_INTERVAL_DAY:
    case DSQL_C_INTERVAL_DAY_TO_HOUR:
    case DSQL_C_INTERVAL_DAY_TO_MINUTE:
    case DSQL_C_INTERVAL_DAY_TO_SECOND:
      // Smaller units carry into days by whole division: a minute-only value of 3000 gives 3000 /
      // 1440 = 2 days.
      return d + h / 24 + mi / 1440 + s / 86400;
    case DSQL_C_INTERVAL_HOUR:
    case DSQL_C_INTERVAL_HOUR_TO_MINUTE:
    case DSQL_C_INTERVAL_HOUR_TO_SECOND:
      // Larger units multiply and smaller ones divide: 2 days and 5 hours give 53 hours.
      return 24 * d + h + mi / 60 + s / 3600;
    case DSQL_C_INTERVAL_MINUTE:
    case DSQL_C_INTERVAL_MINUTE_TO_SECOND:
      return 1440 * d + 60 * h + mi + s / 60;
    default:
      // The sums stay far below 64 bits, as each field is a 32-bit magnitude. 49710 days give
      // 4294944000 seconds, which fits the 32-bit field; 49711 days give 4295030400, which does
      // not.
      return 86400 * d + 3600 * h + 60 * mi + s;
  }
}

using dt_low_fn = void (*)(const interval_dt*, dpi_interval_t*, u16);

// low fills the structure and ctype drives the range test, so the two must belong to the same
// target.
i32 dt_rows(DPI_D2C_EX_ARGS, dt_low_fn low, i32 ctype) {
  (void)ctx;
  const i32 kind = kind_of(dtype);
  return iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, false, false,
                 [&](u32 r, dpi_interval_t* out, i64* size) {
                   const interval_dt v = dpi_cell<interval_dt>(col, r);
                   *size = sizeof v;
                   // Must come before low, whose target fields have 32 bits. A refused row leaves
                   // its element as it was.
                   if (dt_lead(v, kind, ctype) > UINT32_MAX) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
                   low(&v, out, static_cast<u16>(kind));
                   return 0;
                 });
}

// Serves the year, month and year-to-month targets. Column kind 0 holds years, 2 holds months and
// 1 holds both.
i32 ym_rows(DPI_D2C_EX_ARGS, i32 type) {
  (void)ctx;
  const i32 kind = kind_of(dtype);
  return iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, false, false,
                 [&](u32 r, dpi_interval_t* out, i64* size) {
                   const interval_ym v = dpi_cell<interval_ym>(col, r);
                   *size = sizeof v;
                   out->interval_type = type;
                   // Other kinds have no year or month to give: the row still succeeds, with a
                   // zeroed structure that carries only its type.
                   if (kind > 2) return 0;
                   const u64 y = kind == 2 ? 0 : mag(v.year), m = kind == 0 ? 0 : mag(v.month);
                   // Three years and 5 months give 41 for a month target and 3 for a year target.
                   // A month-only value of 30 gives 2 years.
                   const u64 lead = type == DPI_IV_MONTH ? 12 * y + m : y + m / 12;
                   if (lead > UINT32_MAX) return static_cast<i32>(DPI_ERR_OUT_OF_RANGE);
                   auto& ym = out->intval.year_month;
                   if (type == DPI_IV_MONTH)
                     ym.month = static_cast<u32>(lead);
                   else
                     ym.year = static_cast<u32>(lead);
                   // The months left after the carry: 30 months become 2 years and 6 months. A
                   // plain year target drops them.
                   if (type == DPI_IV_YEAR_TO_MONTH) ym.month = static_cast<u32>(m % 12);
                   // The magnitudes have lost their signs, so the structure is negative when a
                   // field that the kind holds is negative.
                   out->interval_sign = (kind != 2 && v.year < 0) || (kind != 0 && v.month < 0) ? 1 : 0;
                   return 0;
                 });
}

// ---- Interval text into structures ---------------------------------------------------------

// Texts up to this size are parsed from the stack; longer ones (up to
// 32,767 bytes) from one block of the call.
constexpr u32 TEXT_STACK = 2048;

// Each text is copied, terminated, parsed as an interval of the target's own kind and then folded
// into the structure. The buffers are shared by the rows, so nothing may keep a pointer into them
// after its row.
i32 chr_rows(DPI_D2C_EX_ARGS, i32 ctype) {
  (void)dtype, (void)ctx;
  // Turns the target's offset from DSQL_C_INTERVAL_YEAR into the interval kind: offset 2 gives
  // kind 3. The offset must lie within 0 to 12, as the index is not checked.
  static constexpr u8 CTYPE_KIND[13] = {0, 2, 3, 7, 10, 12, 1, 4, 5, 6, 8, 9, 11};
  const u32 kind = CTYPE_KIND[ctype - DSQL_C_INTERVAL_YEAR];
  const u32 word = dpi_ymdt_get_max_prec(kind);
  char local[TEXT_STACK];
  char* block = nullptr;
  const i32 rc = iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, false, true,
                         [&](u32 r, dpi_interval_t* out, i64* size) {
                           // Set before anything can fail, because iv_rows is told to write failed
                           // rows as well.
                           out->interval_type = ctype - 16;
                           const bdta3_str_cell* c = dpi_str_cell(col, r);
                           *size = static_cast<i64>(c->len) + c->n_blank;
                           // One byte of the block is reserved for the terminator; a longer text
                           // fails its row before any copy.
                           if (c->len > DPI_COPY_BUF - 1) return static_cast<i32>(DPI_ERR_DTYPE_CNVT);
                           char* buf = local;
                           // A text of 2047 bytes and its terminator just fill the stack buffer;
                           // 2048 bytes need the block. It is allocated at the first such row and
                           // reused by later ones.
                           if (c->len >= TEXT_STACK) {
                             if (block == nullptr)
                               block = static_cast<char*>(di_malloc(&dpi_mem_mgmt, DPI_COPY_BUF, __FILE__, __LINE__));
                             // Running out of memory fails this row only, and the next long row
                             // tries the allocation again.
                             if (block == nullptr) return static_cast<i32>(DPI_ERR_OUT_OF_MEMORY);
                             buf = block;
                           }
                           // The parser takes no length, so it needs a terminated copy of the
                           // cell's text.
                           std::memcpy(buf, c->data, c->len);
                           buf[c->len] = '\0';
                           i32 prc;
                           // Kinds 0 to 2 are year-month intervals and the rest day-time ones. The
                           // fold runs only after a successful parse, since v is not set before
                           // it.
                           if (kind <= 2) {
                             interval_ym v;
                             prc = qz_interval_ym_from_char(dpi_mdl_get_env(), buf, &v, word);
                             if (prc == 0) dpi_iv_fold_ym(&v, ctype, out);
                           } else {
                             interval_dt v;
                             prc = qz_interval_dt_from_char(dpi_mdl_get_env(), buf, &v, word);
                             if (prc == 0) dpi_iv_fold_dt(&v, ctype, out);
                           }
                           // The parser's own code is not passed on: whatever the cause, the row
                           // reports DPI_ERR_DTYPE_CNVT.
                           return prc != 0 ? static_cast<i32>(DPI_ERR_DTYPE_CNVT) : 0;
                         });
  // The walk has no early exit that could bypass this, because failures inside conv come back as
  // row codes.
  if (block != nullptr) di_free(&dpi_mem_mgmt, block);
  return rc;
}

// ---- Single-field intervals into numbers ---------------------------------------------------

enum num_tgt : i32 { T_STINT, T_UTINT, T_SBINT, T_UBINT, T_UINT, T_BIT, T_FLOAT, T_DOUB, T_NUM };

// The widths are indexed by the enumerator, so their order must follow num_tgt. The last one must
// equal the size of dpi_numeric_t, which put_num copies whole.
i64 tgt_width(num_tgt t) {
  static constexpr u8 W[9] = {1, 1, 8, 8, 4, 1, 4, 8, 19};
  return W[t];
}

// The field of a single-field interval kind (0..3 of day, hour, minute,
// second; 0..1 of year, month), -1 for a multi-field kind.
i32 field_of(i32 kind, bool ym) {
  // Kind 1, for example, holds both year and month and so has no single field to give.
  if (ym) return kind == 0 ? 0 : kind == 2 ? 1 : -1;
  return kind == 3 ? 0 : kind == 7 ? 1 : kind == 10 ? 2 : kind == 12 ? 3 : -1;
}

// Stores v in the target's form. A value outside the target's range fails the row before out is
// written.
i32 put_num(num_tgt t, i32 v, u8* out) {
  switch (t) {
    case T_STINT:
      if (v < -128 || v > 127) return DPI_ERR_OUT_OF_RANGE;
      out[0] = static_cast<u8>(v);
      return 0;
    case T_UTINT:
      if (v < 0 || v > 255) return DPI_ERR_OUT_OF_RANGE;
      out[0] = static_cast<u8>(v);
      return 0;
    case T_SBINT:
      dpi_store<i64>(out, v);
      return 0;
    case T_UBINT:
      // Negative values are refused here, whereas the 32-bit unsigned target below stores their
      // bit pattern: -1 becomes 4294967295.
      if (v < 0) return DPI_ERR_OUT_OF_RANGE;
      dpi_store<u64>(out, static_cast<u64>(v));
      return 0;
    case T_UINT:
      dpi_store<u32>(out, static_cast<u32>(v));  // the 32 bits as they are
      return 0;
    case T_BIT:
      out[0] = v != 0 ? 1 : 0;
      return 0;
    case T_FLOAT:
      // float holds integers exactly only up to 2^24, so 16777217 is stored as 16777216. The
      // double target is exact for any 32-bit value.
      dpi_store<float>(out, static_cast<float>(v));
      return 0;
    case T_DOUB:
      dpi_store<double>(out, static_cast<double>(v));
      return 0;
    default: {
      char text[24];
      dpi_numeric_t num;
      std::memset(&num, 0, sizeof num);
      // Ten digits cover every 32-bit magnitude, and an interval field taken whole needs no scale.
      num.precision = 10;
      num.scale = 0;
      const u32 n = dpi_i64_to_text(v, text);
      if (dpi_string_to_numeric(text, static_cast<i16>(n), &num) != DPI_SUCCESS) return DPI_ERR_CONVERT;
      std::memcpy(out, &num, sizeof num);
      return 0;
    }
  }
}

i32 ivnum_rows(DPI_D2C_EX_ARGS, bool ym, num_tgt t) {
  (void)ctx;
  const i32 f = field_of(kind_of(dtype), ym);
  // The kind belongs to the column, so a multi-field interval refuses the whole call before the
  // width test and before any row is marked.
  if (f < 0) return DPI_ERR_DTYPE_CNVT;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, tgt_width(t),
                        [&](u32 r, u8* out, i64* size) {
                          return put_num(t, dpi_iv_cell_field(col, r, ym, f, size), out);
                        });
}

}  // namespace

// ---- Numbers into single-field structures ----------------------------------------------

#define EX_NUM_IV1(name, s, type)                                                              \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                           \
    return num_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, s, type); \
  }
// Defines the six converters of one source: word becomes part of the function names, and s selects
// the cell read in num_rows.
#define EX_NUM_IV(word, s)                             \
  EX_NUM_IV1(dpi_d##word##2civY_ex, s, DPI_IV_YEAR)    \
  EX_NUM_IV1(dpi_d##word##2civM_ex, s, DPI_IV_MONTH)   \
  EX_NUM_IV1(dpi_d##word##2civD_ex, s, DPI_IV_DAY)     \
  EX_NUM_IV1(dpi_d##word##2civH_ex, s, DPI_IV_HOUR)    \
  EX_NUM_IV1(dpi_d##word##2civMI_ex, s, DPI_IV_MINUTE) \
  EX_NUM_IV1(dpi_d##word##2civS_ex, s, DPI_IV_SECOND)
EX_NUM_IV(int, S_INT4)
EX_NUM_IV(bint, S_BINT)
EX_NUM_IV(dec, S_DEC)
EX_NUM_IV(float, S_FLOAT)
EX_NUM_IV(doub, S_DOUB)

// ---- Interval columns into structures ------------------------------------------------------

QZ_API i32 dpi_divYM2civY_ex(DPI_D2C_EX_ARGS) {
  // The three year-month targets differ only in the type they pass, which decides in ym_rows
  // whether months are folded into years or years into months.
  return ym_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, DPI_IV_YEAR);
}
QZ_API i32 dpi_divYM2civM_ex(DPI_D2C_EX_ARGS) {
  return ym_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, DPI_IV_MONTH);
}
QZ_API i32 dpi_divYM2civYM_ex(DPI_D2C_EX_ARGS) {
  return ym_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, DPI_IV_YEAR_TO_MONTH);
}

// target names both the function and its per-value routine. ctype must name the same target,
// otherwise dt_lead would test a different leading field from the one the routine stores.
#define EX_DT_IV(target, ctype)                                                                                       \
  QZ_API i32 dpi_divDT2##target##_ex(DPI_D2C_EX_ARGS) {                                                               \
    return dt_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, dpi_divDT2##target##_low, ctype); \
  }
EX_DT_IV(civD, DSQL_C_INTERVAL_DAY)
EX_DT_IV(civH, DSQL_C_INTERVAL_HOUR)
EX_DT_IV(civMI, DSQL_C_INTERVAL_MINUTE)
EX_DT_IV(civS, DSQL_C_INTERVAL_SECOND)
EX_DT_IV(civDH, DSQL_C_INTERVAL_DAY_TO_HOUR)
EX_DT_IV(civDMI, DSQL_C_INTERVAL_DAY_TO_MINUTE)
EX_DT_IV(civDS, DSQL_C_INTERVAL_DAY_TO_SECOND)
EX_DT_IV(civHMI, DSQL_C_INTERVAL_HOUR_TO_MINUTE)
EX_DT_IV(civHS, DSQL_C_INTERVAL_HOUR_TO_SECOND)
EX_DT_IV(civMIS, DSQL_C_INTERVAL_MINUTE_TO_SECOND)

// Binary elements keep the bytes the value's own kind does not write.
QZ_API i32 dpi_divYM2cbin_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  const i32 kind = kind_of(dtype);
  // With keep set, a year-only value leaves the month bytes of the element as the application had
  // them. Without an element the structure starts from zeros.
  return iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, true, false,
                 [&](u32 r, dpi_interval_t* out, i64* size) {
                   const interval_ym v = dpi_cell<interval_ym>(col, r);
                   *size = sizeof v;
                   auto& ym = out->intval.year_month;
                   // Only the fields of the column's kind are written. A kind above 2 writes
                   // nothing, yet its row still counts as converted.
                   if (kind == 0) {
                     out->interval_type = DPI_IV_YEAR, out->interval_sign = v.year < 0 ? 1 : 0;
                     ym.year = static_cast<u32>(mag(v.year));
                   } else if (kind == 2) {
                     out->interval_type = DPI_IV_MONTH, out->interval_sign = v.month < 0 ? 1 : 0;
                     ym.month = static_cast<u32>(mag(v.month));
                   } else if (kind == 1) {
                     out->interval_type = DPI_IV_YEAR_TO_MONTH;
                     out->interval_sign = v.year < 0 || v.month < 0 ? 1 : 0;
                     // The fields are stored as they are, without a carry: 1 year and 14 months
                     // stay 1 and 14.
                     ym.year = static_cast<u32>(mag(v.year)), ym.month = static_cast<u32>(mag(v.month));
                   }
                   return 0;
                 });
}

QZ_API i32 dpi_divDT2cbin_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  const u16 kind = static_cast<u16>(kind_of(dtype));
  return iv_rows(col, first_row, n_rows, src_lens, copied, fill, err, true, false,
                 [&](u32 r, dpi_interval_t* out, i64* size) {
                   const interval_dt v = dpi_cell<interval_dt>(col, r);
                   *size = sizeof v;
                   // The routine gets the element's own bytes in out and the kind to choose the
                   // fields by. No range test comes first, as it does in dt_rows, and the row
                   // cannot fail.
                   dpi_divDT2cbin_low(&v, out, kind);
                   return 0;
                 });
}

// ---- Interval text into structures ---------------------------------------------------------

#define EX_CHR_IV(name, ctype)                                                               \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                         \
    return chr_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, ctype); \
  }
// The target alone decides how the text is read; the column's type is not consulted. Each code
// passed here must be one of the thirteen that CTYPE_KIND covers.
EX_CHR_IV(dpi_dchr2civY_ex, DSQL_C_INTERVAL_YEAR)
EX_CHR_IV(dpi_dchr2civM_ex, DSQL_C_INTERVAL_MONTH)
EX_CHR_IV(dpi_dchr2civD_ex, DSQL_C_INTERVAL_DAY)
EX_CHR_IV(dpi_dchr2civH_ex, DSQL_C_INTERVAL_HOUR)
EX_CHR_IV(dpi_dchr2civMI_ex, DSQL_C_INTERVAL_MINUTE)
EX_CHR_IV(dpi_dchr2civS_ex, DSQL_C_INTERVAL_SECOND)
EX_CHR_IV(dpi_dchr2civYM_ex, DSQL_C_INTERVAL_YEAR_TO_MONTH)
EX_CHR_IV(dpi_dchr2civDH_ex, DSQL_C_INTERVAL_DAY_TO_HOUR)
EX_CHR_IV(dpi_dchr2civDMI_ex, DSQL_C_INTERVAL_DAY_TO_MINUTE)
EX_CHR_IV(dpi_dchr2civDS_ex, DSQL_C_INTERVAL_DAY_TO_SECOND)
EX_CHR_IV(dpi_dchr2civHMI_ex, DSQL_C_INTERVAL_HOUR_TO_MINUTE)
EX_CHR_IV(dpi_dchr2civHS_ex, DSQL_C_INTERVAL_HOUR_TO_SECOND)
EX_CHR_IV(dpi_dchr2civMIS_ex, DSQL_C_INTERVAL_MINUTE_TO_SECOND)

// ---- Single-field intervals into numbers ---------------------------------------------------

#define EX_IV_NUM1(family, ym, word, t)                                                        \
  QZ_API i32 dpi_div##family##2c##word##_ex(DPI_D2C_EX_ARGS) {                                 \
    return ivnum_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, ym, t); \
  }
#define EX_IV_NUM(family, ym)                                                                                          \
  EX_IV_NUM1(family, ym, stint, T_STINT)                                                                               \
  EX_IV_NUM1(family, ym, utint, T_UTINT) EX_IV_NUM1(family, ym, sbint, T_SBINT) EX_IV_NUM1(family, ym, ubint, T_UBINT) \
      EX_IV_NUM1(family, ym, uint, T_UINT) EX_IV_NUM1(family, ym, bit, T_BIT) EX_IV_NUM1(family, ym, float, T_FLOAT)   \
          EX_IV_NUM1(family, ym, doub, T_DOUB) EX_IV_NUM1(family, ym, num, T_NUM)
EX_IV_NUM(YM, true)
EX_IV_NUM(DT, false)
