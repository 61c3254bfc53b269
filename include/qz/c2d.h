/*
 * qz/c2d.h - the client's value conversions from an application value to
 * a database value: the dispatcher, the converters and their matrix
 * c2d_map (cell ctype * DPI_CLIENT_DTYPE_COUNT + row; an empty cell (NULL)
 * is a pair that cannot be converted; the table is constant and may be
 * read from any thread).
 */
#ifndef QZ_C2D_H
#define QZ_C2D_H

#include "qz/conv.h"

QZ_BEGIN_DECLS

/* The converters' signature (the conventions of qz/conv.h hold). */
#define DPI_C2D_ARGS                                                                                     \
  const void *src, i64 src_len, u8 *dst, u64 dst_cap, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, u64 *dst_len, \
      u64 *src_used, u64 *src_used2
typedef i32 (*dpi_c2d_fn)(DPI_C2D_ARGS);

/* ---- 6. Application values to database values ---------------------------------- */

/* Converts one application value (src, src_len bytes, of type ctype) into
 * the stored form of column type dtype at dst (dst_cap bytes): clears the
 * three outputs; DPI_ERR_INVALID_STR_LEN for a positive length without a source; DPI_ERR_DTYPE_CNVT
 * for DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR; BFILE
 * columns first; DPI_ERR_DTYPE_CNVT for DSQL_C_BFILE elsewhere; for the variable
 * types a length of -3 measured to the first NUL and any other negative
 * length DPI_ERR_INVALID_STR_LEN; an empty variable value gives DPI_WARN_EMPTY_AS_NULL (send NULL) for a
 * fixed-length column, and in the server's compatible mode 2 for every
 * column but the composite ones; then the cell of c2d_map (DPI_ERR_DTYPE_CNVT when
 * there is none).
 *
 * Every converter below writes the stored form at dst and its length in
 * *dst_len, and the source taken in *src_used and *src_used2 (UTF-16
 * sources: characters in *src_used where the family says so).  Fixed-size
 * targets assume room for their stored form; text, LOB and object targets
 * read dst_cap.  Results: DPI_SUCCESS; DPI_WARN_EMPTY_AS_NULL send NULL; DPI_WARN_BUF_NOT_ENOUGH dst full (CLOB:
 * go on with the rest); DPI_WARN_SCALE_LOST a dropped fraction; DPI_ERR_STR_TRUNC too long for the
 * column; DPI_ERR_DTYPE_CNVT; DPI_ERR_INVALID_CVT_STR text that does not parse or exceeds 1024 bytes;
 * DPI_ERR_OUT_OF_RANGE out of range or a binary source of the wrong length; DPI_ERR_CONVERT;
 * DPI_ERR_INVALID_DATE_STR bad date text; DPI_ERR_DATE_OVERFLOW a structure field out of range; DPI_ERR_ROWID_VERSION a
 * ROWID an older server cannot take. */
QZ_API i32 dpi_ctype2dtype(const void* src, i64 src_len, dpi_ctype ctype, u8* dst, u64 dst_cap,
                           const dpi_dtype* dtype, dpi_cnvt_ctx* ctx, u64* dst_len, u64* src_used, u64* src_used2);

/* Rules of the character columns: 1 when text of n bytes is too long for
 * a CHAR column of the declared length (0: no declared length, 32,767
 * bytes); 1 when every byte of text from the limit (the declared length,
 * or 32,767) to n - 1 is a blank (also when n is within the limit). */
QZ_API i32 dpi_should_validate_chr_val(u64 n, u64 declared);
QZ_API i32 dpi_str_excess_chr_is_space(const u8* text, u64 n, u64 declared);
/* The escapes {d '...'}, {t '...'} and {ts '...'} (keyword in any letter
 * case) rewritten as date '...', time '...' and timestamp '...'; other
 * text copied unchanged (trailing NUL bytes dropped).  out must hold len +
 * 5 bytes; returns the length written (no terminator). */
QZ_API u32 dpi_str_copy_escape(const char* text, u32 len, char* out);
/* Rounds a fraction (nanoseconds) half up to frac_prec digits; a full
 * second is carried through minutes, hours and days up to the leading
 * field of the interval kind.  *unit gets the unit of the kept digits in
 * nanoseconds (1 after a carry or for 9 digits).  Returns 0. */
QZ_API i32 dpi_fraction_round(u64* day, u64* hour, u64* minute, u64* second, u64* fraction, u64* unit, i32 frac_prec,
                              i32 kind);
/* Text and bytes into CHAR, VARCHAR and CLOB columns: converted to the
 * server's code page; longer than the declared length only when the excess
 * is blanks and SPACE_TRUNC is on (DPI_ERR_STR_TRUNC otherwise); CHAR padded with
 * blanks; CLOB returns DPI_WARN_BUF_NOT_ENOUGH when dst fills.  Text follows
 * the text rule of the context's CHAR_CHECK (DSQL_ATTR_CHAR_CHECK in
 * qzdpi.h): DPI_ERR_INVALID_PARAM_VALUE, or with CHAR_CHECK 0 the text as
 * the code pages convert it, a cut last character left out, with
 * DPI_WARN_CHAR_NOT_INTEGRATED. */
QZ_API i32 dpi_cbin2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todvchr(DPI_C2D_ARGS);
/* Text into BIT, TINYINT, SMALLINT, INT, BIGINT, DEC, REAL, DOUBLE and
 * BOOLEAN columns with the context's decimal character. */
QZ_API i32 dpi_cchr2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtint(DPI_C2D_ARGS);
/* Numbers, BIT bytes, raw bytes of the target's width, NUMERIC structures
 * and single-field interval structures into integer, float, BIT and
 * BOOLEAN columns; a NaN into an integer column gives DPI_ERR_OUT_OF_RANGE,
 * and so does a finite double (or its text) beyond what rounds to the
 * largest float into a REAL column (one that rounds to it is stored as it). */
QZ_API i32 dpi_cbin2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtint(DPI_C2D_ARGS);
/* Numbers into DEC columns fitted to the column's precision and scale
 * (DPI_ERR_CONVERT when they do not fit). */
QZ_API i32 dpi_cbin2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddec(DPI_C2D_ARGS);
/* Numbers, BIT bytes, dates and intervals as text into CHAR (padded),
 * VARCHAR and CLOB columns. */
QZ_API i32 dpi_cbit2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushott2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dvchr(DPI_C2D_ARGS);
/* Text (by the lent date models, escapes {d}, {t}, {ts} accepted) and
 * date-time structures into date and time columns, fractions rounded to
 * the column's precision. */
QZ_API i32 dpi_cbin2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtstz(DPI_C2D_ARGS);
/* Integers, interval structures and text into interval columns. */
QZ_API i32 dpi_cchr2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civMIS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civYM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divYM(DPI_C2D_ARGS);
/* Bytes and hex text into BINARY (padded with zeros), VARBINARY and BLOB
 * columns; dst_cap is checked (DPI_ERR_STR_TRUNC). */
QZ_API i32 dpi_cbin2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvbin(DPI_C2D_ARGS);
/* ROWIDs from text, bytes and legacy integers, in the form the server's
 * protocol level takes. */
QZ_API i32 dpi_cbin2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2drd(DPI_C2D_ARGS);
/* Object values (the application buffer holds the object handle, or the
 * bytes of a class value blob) and BFILEs. */
QZ_API i32 dpi_carr2darr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_crec2drec(DPI_C2D_ARGS);
QZ_API i32 dpi_csarr2dsarr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbfile(DPI_C2D_ARGS);
QZ_API i32 dpi_cbfile2dbfile(DPI_C2D_ARGS);

/* The matrix. */
QZ_API_DATA const dpi_c2d_fn c2d_map[DPI_CTYPE_COUNT * DPI_CLIENT_DTYPE_COUNT];

QZ_END_DECLS

#endif /* QZ_C2D_H */
