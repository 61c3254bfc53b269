// Integers, interval structures and text into INTERVAL YEAR TO MONTH and
// INTERVAL DAY TO SECOND columns, written as the 12-byte and 24-byte
// records.  An integer fills the one field of a single-field kind; a
// structure is re-expressed in the fields of the column's kind with its
// fraction rounded to the column's precision; text goes to the interval
// parsers.  dst is not written on failure.
#include "dpi/conv/c2d.h"
#include "dpi/core/dpi_mdl.h"

namespace {

// These sizes are reported as the stored lengths, so the structures must keep the size of the
// 12-byte and 24-byte records; a new field or padding would change what callers are told.
constexpr u64 YM_LEN = sizeof(interval_ym);
constexpr u64 DT_LEN = sizeof(interval_dt);

// The column's scale packs three values: kind in bits 8 to 15, leading precision in bits 4 to 7,
// fraction precision in bits 0 to 3. For 0x626 the three helpers give 6, 2 and 6.
u32 kind_of(const dpi_dtype* t) {
  return (static_cast<u32>(t->scale) >> 8) & 0xFF;
}
i32 lead_of(const dpi_dtype* t) {
  return (t->scale >> 4) & 0xF;
}
i32 frac_prec_of(const dpi_dtype* t) {
  return t->scale & 0xF;
}

// ---- Text ---------------------------------------------------------------------------

i32 text_iv(bool ym, DPI_C2D_ARGS) {
  (void)dst_cap;
  char conv[DPI_PARSE_MAX + 1];
  dpi_c2d_text t{};
  // Any failure while preparing the text is reported as an invalid string, whatever the cause.
  if (dpi_c2d_prep_text(src, src_len, ctx, conv, true, DPI_ERR_INVALID_CVT_STR, &t) != 0)
    return DPI_ERR_INVALID_CVT_STR;
  // The parsers get no length, so the text is copied and terminated here. The copy relies on t.len
  // being at most DPI_PARSE_MAX, with the extra byte kept for the NUL.
  char buf[DPI_PARSE_MAX + 1];
  std::memcpy(buf, t.text, t.len);
  buf[t.len] = '\0';
  // The whole packed word goes to the parser, so it receives the kind and both precisions
  // together.
  const u32 word = static_cast<u32>(dtype->scale);
  if (ym) {
    interval_ym v;
    if (qz_interval_ym_from_char(dpi_mdl_get_env(), buf, &v, word) < 0) return DPI_ERR_INVALID_CVT_STR;
    qz_interval_ym_write_to_rec(&v, dst);
    return dpi_c2d_done(YM_LEN, src_len, dst_len, src_used, src_used2);
  }
  interval_dt v;
  // Parsing fills a local first; dst is written after it succeeds, which keeps the rule that a
  // failure leaves dst alone.
  if (qz_interval_dt_from_char(dpi_mdl_get_env(), buf, &v, word) < 0) return DPI_ERR_INVALID_CVT_STR;
  qz_interval_dt_write_to_rec(&v, dst);
  return dpi_c2d_done(DT_LEN, src_len, dst_len, src_used, src_used2);
}

// ---- Integers -------------------------------------------------------------------------

// A signed or unsigned integer source, as a sign and a magnitude.
struct int_val {
  bool neg;
  // Unsigned 64 bits hold every source, including the magnitude of INT64_MIN, 9223372036854775808,
  // which i64 cannot.
  u64 mag;
};

int_val read_int(i32 ctype, const void* src) {
  const u8* p = static_cast<const u8*>(src);
  i64 s = 0;
  switch (ctype) {
    case DSQL_C_SSHORT:
      s = dpi_load<i16>(p);
      break;
    case DSQL_C_USHORT:
      return {false, dpi_load<u16>(p)};
    case DSQL_C_SLONG:
      s = dpi_load<i32>(p);
      break;
    case DSQL_C_ULONG:
      return {false, dpi_load<u32>(p)};
    case DSQL_C_STINYINT:
      // 0xFF gives 0x7F - 0x80 = -1, and 0x80 gives 0 - 0x80 = -128, whether or not plain char is
      // signed.
      s = static_cast<i64>(p[0] ^ 0x80) - 0x80;  // the byte, sign-extended
      break;
    case DSQL_C_UTINYINT:
      return {false, p[0]};
    case DSQL_C_SBIGINT:
      s = dpi_load<i64>(p);
      break;
    // Any other code is read as eight unsigned bytes, so callers must pass integer types only.
    default:
      return {false, dpi_load<u64>(p)};
  }
  // The negation is done in u64 because negating INT64_MIN as i64 would overflow.
  return {s < 0, s < 0 ? 0 - static_cast<u64>(s) : static_cast<u64>(s)};
}

// Callers check the range first, as the cast keeps 32 bits. Unsigned negation lets a negative
// magnitude of 2147483648 become INT32_MIN without overflow.
i32 signed32(const int_val& v) {
  return v.neg ? static_cast<i32>(0 - static_cast<u32>(v.mag)) : static_cast<i32>(v.mag);
}

i32 int_to_ym(i32 ctype, DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  const u32 kind = kind_of(dtype);
  // A bare integer cannot say how it divides between years and months, so a two-field column is
  // refused.
  if (kind != QZ_IV_YEAR && kind != QZ_IV_MONTH) return DPI_ERR_DTYPE_CNVT;
  const int_val v = read_int(ctype, src);
  // The negative side reaches one further, as in i32: -2147483648 passes and 2147483648 does not.
  if (v.mag > (v.neg ? 2147483648ull : 2147483647ull)) return DPI_ERR_OUT_OF_RANGE;
  interval_ym iv{};
  (kind == QZ_IV_YEAR ? iv.year : iv.month) = signed32(v);
  qz_interval_ym_write_to_rec(&iv, dst);
  return dpi_c2d_done(YM_LEN, src_len, dst_len, src_used, src_used2);
}

i32 int_to_dt(i32 ctype, DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  const int_val v = read_int(ctype, src);
  // The range is tested before the kind, so a too-large value for a multi-field column gives the
  // range error, not the type error.
  if (v.mag > static_cast<u64>(dpi_get_intv_max_lead(lead_of(dtype)))) return DPI_ERR_OUT_OF_RANGE;
  interval_dt iv{};
  switch (kind_of(dtype)) {
    case QZ_IV_DAY:
      iv.day = signed32(v);
      break;
    case QZ_IV_HOUR:
      iv.hour = signed32(v);
      break;
    case QZ_IV_MINUTE:
      iv.minute = signed32(v);
      break;
    case QZ_IV_SECOND:
      iv.second = signed32(v);
      break;
    // Multi-field kinds end here, as one integer fills one field.
    default:
      return DPI_ERR_DTYPE_CNVT;
  }
  qz_interval_dt_write_to_rec(&iv, dst);
  return dpi_c2d_done(DT_LEN, src_len, dst_len, src_used, src_used2);
}

// ---- Year-month structures ---------------------------------------------------------

i32 ym_struct(i32 ctype, DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  dpi_interval_t s;
  // Copying the bytes avoids relying on the alignment of src.
  std::memcpy(&s, src, sizeof s);
  const bool neg = s.interval_sign == 1;
  // One sign covers the whole structure, so it is applied to each field: negative 2 years 3 months
  // becomes -2 and -3.
  auto field = [neg](u32 m) { return static_cast<i32>(neg ? 0 - m : m); };
  interval_ym iv{};
  // Only fields that belong to the application type are read; the other stays zero, so leftover
  // data in the structure is not stored.
  if (ctype != DSQL_C_INTERVAL_MONTH) iv.year = field(s.intval.year_month.year);
  if (ctype != DSQL_C_INTERVAL_YEAR) iv.month = field(s.intval.year_month.month);
  iv.type = static_cast<u32>(dtype->scale);
  qz_interval_ym_write_to_rec(&iv, dst);
  return dpi_c2d_done(YM_LEN, src_len, dst_len, src_used, src_used2);
}

}  // namespace

// ---- Day-time structures ---------------------------------------------------------------

QZ_API i32 dpi_fraction_round(u64* day, u64* hour, u64* minute, u64* second, u64* fraction, u64* unit, i32 frac_prec,
                              i32 kind) {
  // Larger values are held at the 32-bit maximum; plain truncation would turn 4294967296 into 0.
  const u32 f = *fraction > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(*fraction);
  const u32 r = qztime_trunc_msec(f, frac_prec);
  // The fraction counts nanoseconds. At precision 6, 999999600 rounds up to 1000000000, a whole
  // second; with nine digits nothing is rounded, so no carry arises.
  if (frac_prec < 9 && r >= 1000000000u) {
    // A full second: carried through minutes, hours and days up to the
    // leading field of the column's kind.
    const u32 lead = get_lead_qua(static_cast<u32>(kind));
    *fraction = 0;
    *second += 1;
    // The carry runs from small to large because each step may feed the next, and it stops at the
    // leading field, which may pass its usual limit. For MINUTE TO SECOND, 59:59 plus one second
    // becomes 60:00.
    if (lead <= QZ_IV_MINUTE) *minute += *second / 60, *second %= 60;
    if (lead <= QZ_IV_HOUR) *hour += *minute / 60, *minute %= 60;
    if (lead <= QZ_IV_DAY) *day += *hour / 24, *hour %= 24;
    *unit = 1;
    return 0;
  }
  // The unit is the number of nanoseconds in one step of the last kept digit: precision 6 gives
  // 10^3 = 1000.
  static constexpr u64 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  *fraction = frac_prec >= 9 ? *fraction : r;
  *unit = frac_prec >= 9 || frac_prec < 0 ? 1 : POW10[9 - frac_prec];
  return 0;
}

namespace {

// Fields by index: 0 day, 1 hour, 2 minute, 3 second.
constexpr u64 UNIT_UP[4] = {0, 24, 60, 60};  // units of field i in one of field i - 1

// Index of the leading field of a day-time kind 3..12.
i32 lead_index(u32 kind) {
  // Anything not led by day, hour or minute counts as seconds, so the kind must be checked
  // beforehand.
  switch (get_lead_qua(kind)) {
    case QZ_IV_DAY:
      return 0;
    case QZ_IV_HOUR:
      return 1;
    case QZ_IV_MINUTE:
      return 2;
    default:
      return 3;
  }
}

// The fields 0..to folded into field `to` (in its unit).
u64 fold_to(const u64* f, i32 to) {
  // 1 day 2 hours 3 minutes folded to minutes is (1 * 24 + 2) * 60 + 3 = 1563.
  u64 v = 0;
  for (i32 i = 0; i <= to; ++i) v = (i == 0 ? 0 : v * UNIT_UP[i]) + f[i];
  return v;
}

// Re-expresses the fields (source leading index sl) with the column's
// leading index cl: a larger column field takes the source's leading value
// split down to it; a smaller one takes the fields above it folded in.
void re_express(u64* f, i32 sl, i32 cl) {
  // The column leads with the same or a smaller unit: 1 day 2 hours in an HOUR column becomes 26
  // hours and 0 days. Fields below cl are kept.
  if (cl >= sl) {
    f[cl] = fold_to(f, cl);
    for (i32 i = 0; i < cl; ++i) f[i] = 0;
    return;
  }
  // Rounding may have carried above the source's leading field, so those fields are folded back
  // before the split.
  u64 v = fold_to(f, sl);
  // For 50 hours under a DAY lead, 50 % 24 leaves 2 hours and 50 / 24 gives 2 days.
  for (i32 i = sl; i > cl; --i) f[i] = v % UNIT_UP[i], v /= UNIT_UP[i];
  f[cl] = v;
  for (i32 i = 0; i < cl; ++i) f[i] = 0;
}

// A day-time structure of application type ctype (its kind: src_kind)
// into the column's kind.
i32 dt_struct(i32 ctype, u32 src_kind, DPI_C2D_ARGS) {
  (void)dst_cap, (void)ctx;
  // Indexed by kind code, each entry marks the fields a kind holds: 1 day, 2 hour, 4 minute, 8
  // second. HOUR TO SECOND is 0xE.
  static constexpr u8 HELD[13] = {0, 0, 0, 0x1, 0x3, 0x7, 0xF, 0x2, 0x6, 0xE, 0x4, 0xC, 0x8};
  const u32 k = kind_of(dtype);
  const bool secs = (HELD[src_kind] & 0x8) != 0;
  const bool valid_kind = k >= QZ_IV_DAY && k <= QZ_IV_SECOND;
  if (!valid_kind && !secs) return DPI_ERR_DTYPE_CNVT;
  (void)ctype;
  dpi_interval_t s;
  std::memcpy(&s, src, sizeof s);
  const auto& ds = s.intval.day_second;
  const u8 held = HELD[src_kind];
  // Fields outside the source kind are taken as zero, whatever the application left in them.
  u64 f[4] = {held & 1 ? ds.day : 0u, held & 2 ? ds.hour : 0u, held & 4 ? ds.minute : 0u, held & 8 ? ds.second : 0u};
  u64 frac = held & 8 ? ds.fraction : 0u;
  // Rounding must precede re_express and the range check, since a carried second can raise the
  // leading value, as when 23:59:59.9999996 adds a day.
  if (secs) {
    u64 unit = 1;
    if (!valid_kind) return DPI_ERR_DTYPE_CNVT;
    (void)dpi_fraction_round(&f[0], &f[1], &f[2], &f[3], &frac, &unit, frac_prec_of(dtype), static_cast<i32>(k));
  }
  const i32 cl = lead_index(k);
  re_express(f, lead_index(src_kind), cl);
  if (f[cl] > static_cast<u64>(dpi_get_intv_max_lead(lead_of(dtype)))) return DPI_ERR_OUT_OF_RANGE;
  const bool k_secs =
      k == QZ_IV_DAY_TO_SECOND || k == QZ_IV_HOUR_TO_SECOND || k == QZ_IV_MINUTE_TO_SECOND || k == QZ_IV_SECOND;
  // At precision 9 or more the fraction comes back from rounding unchanged, so 1000000000 is
  // stopped here.
  if (k_secs && secs && frac > 999999999u) return DPI_ERR_OUT_OF_RANGE;
  const bool neg = s.interval_sign == 1;
  auto field = [neg](u64 m) { return static_cast<i32>(static_cast<u32>(neg ? 0 - m : m)); };
  // Nanoseconds become microseconds, dropping the last three digits: 123456789 is stored as
  // 123456.
  interval_dt iv{field(f[0]), field(f[1]),        field(f[2]),
                 field(f[3]), field(frac / 1000), static_cast<u32>(dtype->scale)};
  qz_interval_dt_write_to_rec(&iv, dst);
  return dpi_c2d_done(DT_LEN, src_len, dst_len, src_used, src_used2);
}

}  // namespace

QZ_API i32 dpi_cchr2divYM(DPI_C2D_ARGS) {
  return text_iv(true, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cchr2divDT(DPI_C2D_ARGS) {
  return text_iv(false, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

// Each use defines two converters, one per column family; ctype also decides how many bytes
// read_int loads.
#define C2D_INT_IV(word, ctype)                                                                    \
  QZ_API i32 dpi_c##word##2divYM(DPI_C2D_ARGS) {                                                   \
    return int_to_ym(ctype, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2); \
  }                                                                                                \
  QZ_API i32 dpi_c##word##2divDT(DPI_C2D_ARGS) {                                                   \
    return int_to_dt(ctype, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2); \
  }
C2D_INT_IV(sshort, DSQL_C_SSHORT)
C2D_INT_IV(ushort, DSQL_C_USHORT)
C2D_INT_IV(slong, DSQL_C_SLONG)
C2D_INT_IV(ulong, DSQL_C_ULONG)
C2D_INT_IV(stint, DSQL_C_STINYINT)
C2D_INT_IV(utint, DSQL_C_UTINYINT)
C2D_INT_IV(sbint, DSQL_C_SBIGINT)
C2D_INT_IV(ubint, DSQL_C_UBIGINT)

#define C2D_YM_IV(word, ctype)                                                                     \
  QZ_API i32 dpi_c##word##2divYM(DPI_C2D_ARGS) {                                                   \
    return ym_struct(ctype, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2); \
  }
C2D_YM_IV(ivY, DSQL_C_INTERVAL_YEAR)
C2D_YM_IV(ivM, DSQL_C_INTERVAL_MONTH)
C2D_YM_IV(ivYM, DSQL_C_INTERVAL_YEAR_TO_MONTH)

#define C2D_DT_IV(word, ctype, kind)                                                                     \
  QZ_API i32 dpi_c##word##2divDT(DPI_C2D_ARGS) {                                                         \
    return dt_struct(ctype, kind, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2); \
  }
C2D_DT_IV(ivD, DSQL_C_INTERVAL_DAY, QZ_IV_DAY)
C2D_DT_IV(ivH, DSQL_C_INTERVAL_HOUR, QZ_IV_HOUR)
C2D_DT_IV(ivMI, DSQL_C_INTERVAL_MINUTE, QZ_IV_MINUTE)
C2D_DT_IV(ivS, DSQL_C_INTERVAL_SECOND, QZ_IV_SECOND)
C2D_DT_IV(ivDH, DSQL_C_INTERVAL_DAY_TO_HOUR, QZ_IV_DAY_TO_HOUR)
C2D_DT_IV(ivDMI, DSQL_C_INTERVAL_DAY_TO_MINUTE, QZ_IV_DAY_TO_MINUTE)
C2D_DT_IV(ivDS, DSQL_C_INTERVAL_DAY_TO_SECOND, QZ_IV_DAY_TO_SECOND)
C2D_DT_IV(ivHMI, DSQL_C_INTERVAL_HOUR_TO_MINUTE, QZ_IV_HOUR_TO_MINUTE)
C2D_DT_IV(ivHS, DSQL_C_INTERVAL_HOUR_TO_SECOND, QZ_IV_HOUR_TO_SECOND)
C2D_DT_IV(ivMIS, DSQL_C_INTERVAL_MINUTE_TO_SECOND, QZ_IV_MINUTE_TO_SECOND)
