// Numbers, BIT bytes, dates and intervals written as text into CHAR
// (padded with blanks), VARCHAR and CLOB columns.  Text longer than the
// declared length is refused with -70005 (CLOB takes any length); no
// terminator is written.
#include "dpi/conv/c2d.h"
#include "dpi/conv/conv_itoa.h"

namespace {

enum col_kind : i32 { TO_CHAR, TO_VARCHAR, TO_CLOB };

u64 declared_of(const dpi_dtype* t) {
  return t->prec > 0 ? static_cast<u64>(t->prec) : 0;
}

// Fits text (n bytes) to the column and copies it: CHAR pads to the
// declared length, VARCHAR keeps it, both refuse text over the declared
// length (unless the caller's width test has judged it); everything must
// fit dst_cap.
i32 fit(i32 col, const char* t, u64 n, u8* dst, u64 cap, const dpi_dtype* dtype, i64 src_len, u64* dst_len, u64* used,
        u64* used2, bool width_tested = false) {
  const u64 declared = declared_of(dtype);
  u64 out = n;
  if (col == TO_CHAR) {
    if (!width_tested && declared != 0 && n > declared) return DPI_ERR_STR_TRUNC;
    out = declared > n ? declared : n;
  } else if (col == TO_VARCHAR && !width_tested && n > declared) {
    return DPI_ERR_STR_TRUNC;
  }
  if (out > cap) return DPI_ERR_STR_TRUNC;
  std::memcpy(dst, t, n);
  dpi_fill_space(reinterpret_cast<char*>(dst), static_cast<i64>(n), static_cast<i64>(out));
  return dpi_c2d_done(out, src_len, dst_len, used, used2);
}

// Integers of up to 32 bits for CHAR and VARCHAR are written within the
// width of the column (CHAR without a declared length: 11), at most 11
// characters; 0 is always written.
i32 small_int(i32 col, i64 v, u8* dst, u64 cap, const dpi_dtype* dtype, i64 src_len, u64* dst_len, u64* used,
              u64* used2) {
  char t[24];
  const u32 n = dpi_i64_to_text(v, t);
  if (col != TO_CLOB && v != 0) {
    const u64 declared = declared_of(dtype);
    u64 width = col == TO_CHAR && declared == 0 ? 11 : declared;
    if (width > 11) width = 11;
    if (n > width) return DPI_ERR_STR_TRUNC;
  }
  return fit(col, t, n, dst, cap, dtype, src_len, dst_len, used, used2, true);
}

i32 int_source(i32 col, i32 ctype, DPI_C2D_ARGS) {
  (void)ctx;
  const u8* p = static_cast<const u8*>(src);
  char t[24];
  u32 n;
  switch (ctype) {
    case DSQL_C_SSHORT:
      return small_int(col, dpi_load<i16>(p), dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
    case DSQL_C_USHORT:
      return small_int(col, dpi_load<u16>(p), dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
    case DSQL_C_SLONG:
      return small_int(col, dpi_load<i32>(p), dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
    case DSQL_C_STINYINT:
      return small_int(col, static_cast<i8>(p[0]), dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
    case DSQL_C_UTINYINT:
      return small_int(col, p[0], dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
    case DSQL_C_ULONG: {
      const u32 v = dpi_load<u32>(p);
      if (v < 0x80000000u) return small_int(col, v, dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
      n = dpi_u64_to_text(v, t);
      break;
    }
    case DSQL_C_SBIGINT:
      n = dpi_i64_to_text(dpi_load<i64>(p), t);
      break;
    default:
      n = dpi_u64_to_text(dpi_load<u64>(p), t);
      break;
  }
  return fit(col, t, n, dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
}

i32 text_source(i32 col, i32 ctype, DPI_C2D_ARGS) {
  char t[DPI_FMT_BUF];
  i32 rc = DPI_SUCCESS;
  u32 n = 0;
  switch (ctype) {
    case DSQL_C_FLOAT:
      n = static_cast<u32>(
          dpi_float_to_char(ctx->fnum2char_mode, t, DPI_FMT_BUF, dpi_ctx_dec_char(ctx), 0, 0, dpi_load<float>(src)));
      break;
    case DSQL_C_DOUBLE:
      n = static_cast<u32>(
          dpi_double_to_char(ctx->fnum2char_mode, t, DPI_FMT_BUF, dpi_ctx_dec_char(ctx), 0, 0, dpi_load<double>(src)));
      break;
    case DSQL_C_DATE: {
      dpi_date_t v;
      std::memcpy(&v, src, sizeof v);
      rc = dpi_cdate_to_char(&v, ctx, t);
      break;
    }
    case DSQL_C_TIME: {
      dpi_time_t v;
      std::memcpy(&v, src, sizeof v);
      rc = dpi_ctime_to_char(&v, ctx, t);
      break;
    }
    case DSQL_C_TIMESTAMP: {
      dpi_timestamp_t v;
      std::memcpy(&v, src, sizeof v);
      rc = dpi_ctimestamp_to_char(&v, ctx, t);
      break;
    }
    case DSQL_C_NUMERIC:
      rc = dpi_numeric_text(src, t);
      break;
    default: {
      dpi_interval_t v;
      std::memcpy(&v, src, sizeof v);
      rc = dpi_cinterval_to_char(&v, t);
      break;
    }
  }
  if (rc != DPI_SUCCESS) return rc;
  if (ctype != DSQL_C_FLOAT && ctype != DSQL_C_DOUBLE) n = static_cast<u32>(std::strlen(t));
  return fit(col, t, n, dst, dst_cap, dtype, src_len, dst_len, src_used, src_used2);
}

// DSQL_C_BIT: one character, 1 for a non-zero byte given with a length;
// padded into CHAR, without a length test into VARCHAR and CLOB.
i32 bit_source(i32 col, DPI_C2D_ARGS) {
  (void)ctx;
  const char c = src_len != 0 && static_cast<const u8*>(src)[0] != 0 ? '1' : '0';
  const u64 declared = declared_of(dtype);
  const u64 out = col == TO_CHAR && declared != 0 ? declared : 1;
  if (out > dst_cap) return DPI_ERR_STR_TRUNC;
  dst[0] = static_cast<u8>(c);
  dpi_fill_space(reinterpret_cast<char*>(dst), 1, static_cast<i64>(out));
  return dpi_c2d_done(out, src_len, dst_len, src_used, src_used2);
}

}  // namespace

#define C2D_TXT1(name, fn, col, ...)                                                                  \
  QZ_API i32 name(DPI_C2D_ARGS) {                                                                     \
    return fn(col, __VA_ARGS__ src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2); \
  }
#define C2D_TXT3(word, clob_name, fn, ...)                   \
  C2D_TXT1(dpi_c##word##2dchr, fn, TO_CHAR, __VA_ARGS__)     \
  C2D_TXT1(dpi_c##word##2dvchr, fn, TO_VARCHAR, __VA_ARGS__) \
  C2D_TXT1(clob_name, fn, TO_CLOB, __VA_ARGS__)

C2D_TXT3(sshort, dpi_csshort2dtext, int_source, DSQL_C_SSHORT, )
C2D_TXT3(ushort, dpi_cushott2dtext, int_source, DSQL_C_USHORT, )
C2D_TXT3(slong, dpi_cslong2dtext, int_source, DSQL_C_SLONG, )
C2D_TXT3(ulong, dpi_culong2dtext, int_source, DSQL_C_ULONG, )
C2D_TXT3(stint, dpi_cstint2dtext, int_source, DSQL_C_STINYINT, )
C2D_TXT3(utint, dpi_cutint2dtext, int_source, DSQL_C_UTINYINT, )
C2D_TXT3(sbint, dpi_csbint2dtext, int_source, DSQL_C_SBIGINT, )
C2D_TXT3(ubint, dpi_cubint2dtext, int_source, DSQL_C_UBIGINT, )
C2D_TXT3(float, dpi_cfloat2dtext, text_source, DSQL_C_FLOAT, )
C2D_TXT3(doub, dpi_cdoub2dtext, text_source, DSQL_C_DOUBLE, )
C2D_TXT3(date, dpi_cdate2dtext, text_source, DSQL_C_DATE, )
C2D_TXT3(tm, dpi_ctm2dtext, text_source, DSQL_C_TIME, )
C2D_TXT3(tmsp, dpi_ctmsp2dtext, text_source, DSQL_C_TIMESTAMP, )
C2D_TXT3(num, dpi_cnum2dtext, text_source, DSQL_C_NUMERIC, )
C2D_TXT3(interval, dpi_cinterval2dtext, text_source, DSQL_C_INTERVAL_YEAR, )
C2D_TXT1(dpi_cbit2dchr, bit_source, TO_CHAR, )
// The VARCHAR and CLOB members of DSQL_C_BIT are one routine.
C2D_TXT1(dpi_cbit2dtext, bit_source, TO_CLOB, )
QZ_API i32 dpi_cbit2dvchr(DPI_C2D_ARGS) {
  return dpi_cbit2dtext(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
