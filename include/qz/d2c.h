/*
 * qz/d2c.h - the client's value conversions from a database value to an
 * application type, one value: the dispatcher, the converters and their
 * matrix d2c_map (cell row * DPI_CTYPE_COUNT + ctype, row the column's
 * dpi_client_dtype; an empty cell (NULL) is a pair that cannot be
 * converted; the table is constant and may be read from any thread).
 */
#ifndef QZ_D2C_H
#define QZ_D2C_H

#include "qz/conv.h"

QZ_BEGIN_DECLS

/* The converters' signature (the conventions of qz/conv.h hold). */
#define DPI_D2C_ARGS                                                                                         \
  const u8 *src, u32 src_len, const dpi_dtype *dtype, void *dst, i64 dst_len, dpi_cnvt_ctx *ctx, i32 *src_used, \
      i64 *written, i64 *full_len
typedef i32 (*dpi_d2c_fn)(DPI_D2C_ARGS);

/* ---- 5. Database values to application types, one value ----------------------- */

/* Converts one stored value (src, src_len bytes, of column type dtype) into
 * the application type ctype at dst (dst_len bytes): DPI_ERR_DTYPE_CNVT for
 * DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR, a pair
 * without a cell and a type outside 0..34; DPI_ERR_INVALID_STR_LEN for a negative dst_len;
 * BFILE columns first (DSQL_C_NCHAR, DSQL_C_BFILE and DSQL_C_DEFAULT);
 * DPI_ERR_ILLEGAL_CHAR for empty or blank text into a type other than DSQL_C_NCHAR,
 * DSQL_C_BINARY and DSQL_C_DEFAULT; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows the library's DEC2DOUB.  Then the cell of d2c_map
 * with the three outputs cleared.  The eighth argument is not read.
 *
 * Every converter below: *src_used gets the source bytes consumed,
 * *written the bytes placed at dst, *full_len the length the whole value
 * needs in the application type.  Fixed-size targets write exactly their
 * size without reading dst_len (dst must hold it); DSQL_C_BINARY targets
 * of fixed-size values need dst_len of at least that size (DPI_ERR_BUF_NOT_ENOUGH);
 * variable binary values are cut to dst_len with DPI_WARN_STR_TRUNCATE.  Values written
 * as text into DSQL_C_NCHAR (UTF-16 when the context's code page is 12)
 * fail with DPI_ERR_BUF_NOT_ENOUGH when they do not fit, unless the client compatibility
 * is 7 or 8, which cut them with DPI_WARN_STR_TRUNCATE; text columns are always cut with
 * DPI_WARN_STR_TRUNCATE; with no dst the full length is reported with DPI_WARN_STR_TRUNCATE, also for
 * DSQL_C_BINARY targets (dst_len is not read then). */
QZ_API i32 dpi_dtype2ctype(const dpi_dtype* dtype, const u8* src, u32 src_len, dpi_ctype ctype, void* dst,
                           i64 dst_len, dpi_cnvt_ctx* ctx, void* reserved, i32* src_used, i64* written,
                           i64* full_len);

/* Numbers, text, ROWIDs and binary values into the eleven numeric types:
 * DPI_ERR_OUT_OF_RANGE out of the target's range (a REAL or DOUBLE compared
 * exactly: 2^31, 2^32, 2^63 and 2^64 are beyond SLONG, ULONG, SBIGINT and
 * UBIGINT; text beyond the float range for FLOAT), DPI_WARN_SCALE_LOST for
 * every REAL or DOUBLE into an integer (truncated toward zero),
 * DPI_ERR_INVALID_CVT_STR text that is not a number, DPI_ERR_CONVERT a
 * decimal beyond the 64-bit range or a negative INT into UBIGINT. */
QZ_API i32 dpi_dbit2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cubint(DPI_D2C_ARGS);
/* Values as text into DSQL_C_NCHAR (rules above); date and time values by
 * the context's lent models; intervals as INTERVAL literals; binary values
 * as hex text (cut at a whole byte with DPI_WARN_STR_TRUNCATE); text columns converted
 * between the server's and the client's code pages (DPI_ERR_STR_NOT_INTEGRATED for a cut last
 * character when checked). */
QZ_API i32 dpi_dbit2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbool2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtmtz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnchr(DPI_D2C_ARGS);
/* Into DSQL_C_NUMERIC (precision and scale set, sign and magnitude parsed
 * from the value's text; DPI_ERR_CONVERT when that fails) and into DSQL_C_BINARY
 * (the value's bytes or its structure; text columns as hex text under the
 * compatibility switch 1, DPI_ERR_INVALID_HEX for a bad digit). */
QZ_API i32 dpi_dbit2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbin(DPI_D2C_ARGS);
/* Dates, times and timestamps into dpi_date_t, dpi_time_t and
 * dpi_timestamp_t (also in a DSQL_C_BINARY buffer); WITH LOCAL TIME ZONE
 * values shifted by the session zone; text parsed by the lent model or
 * without one (DPI_ERR_INVALID_DATE_STR when it is not a date). */
QZ_API i32 dpi_ddate2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctmsp(DPI_D2C_ARGS);
/* Intervals into numbers (single-field kinds only: DPI_ERR_DTYPE_CNVT for the others,
 * DPI_ERR_GENERAL for an unknown kind), intervals, numbers, decimals and text into
 * dpi_interval_t (28 bytes; text the parser refuses: DPI_ERR_DTYPE_CNVT). */
QZ_API i32 dpi_divYM2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMIS(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMIS(DPI_D2C_ARGS);
/* Object values and BFILEs into application handles (dst holds the
 * handle pointer), and CLASS or ARRAY values as class value blobs. */
QZ_API i32 dpi_dcls2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_darr2carr(DPI_D2C_ARGS);
QZ_API i32 dpi_drec2crec(DPI_D2C_ARGS);
QZ_API i32 dpi_dsarr2csarr(DPI_D2C_ARGS);
QZ_API i32 dpi_dblob2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_dcls2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cbfile(DPI_D2C_ARGS);
/* Writes the fields of a datetime value into *ts (the zone is not read). */
QZ_API void dpi_ddt_set_cdt_val(const struct qztime* value, dpi_timestamp_t* ts);

/* The matrix. */
QZ_API_DATA const dpi_d2c_fn d2c_map[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];

QZ_END_DECLS

#endif /* QZ_D2C_H */
