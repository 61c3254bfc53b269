/*
 * qz/d2cex.h - the client's value conversions from a run of a batch column
 * (qz/batch.h) to application arrays: the dispatcher, the converters and
 * their matrix d2c_map_ex (cell row * DPI_CTYPE_COUNT + ctype; an empty
 * cell (NULL) is a pair that cannot be converted; the table is constant
 * and may be read from any thread).
 *
 * The rooms the converters write into are the application's arrays that
 * the fill record describes; the fill and row-error records are the
 * client's own (opaque here, made and owned by its fetch), so a host
 * reaches these conversions through the dpi_* fetch calls of qzdpi.h,
 * whose bindings state the rooms.  The converters allocate nothing.
 */
#ifndef QZ_D2CEX_H
#define QZ_D2CEX_H

#include "qz/conv.h"

QZ_BEGIN_DECLS

/* The converters' signature (the conventions of qz/conv.h hold). */
#define DPI_D2C_EX_ARGS                                                                                  \
  struct bdta3_col *col, u32 first_row, u32 n_rows, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, i32 *src_lens, \
      i64 *copied, dpi_fill_info *fill, dpi_row_err_info *err
typedef i32 (*dpi_d2c_ex_fn)(DPI_D2C_EX_ARGS);

/* ---- 7. Batch columns to application arrays ------------------------------------- */

/* Converts rows first_row .. first_row + n_rows - 1 of a batch column of
 * type dtype into element 0 .. n_rows - 1 of the application's
 * column-wise arrays (fill): BFILE columns first; empty or blank text
 * into a type other than DSQL_C_NCHAR, DSQL_C_BINARY and DSQL_C_DEFAULT
 * marks its row DPI_ERR_ILLEGAL_CHAR; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows DEC2DOUB; then the cell of d2c_map_ex (DPI_ERR_DTYPE_CNVT
 * when there is none).  src_lens and copied may be NULL.
 *
 * Every converter below: skips NULL rows (indicator -1; DPI_ERR_INVALID_IND_PTR for the
 * row without an indicator array) and rows already failed; records each
 * row's error or warning in err (diagnostic, row flag, status 5 or 6,
 * counts); writes the full length and the bytes written of each converted
 * row.  A negative result concerns the whole call (rows before it keep
 * what they got, rows after it are untouched): DPI_ERR_DTYPE_CNVT for an interval kind
 * the member does not read, DPI_ERR_BUF_NOT_ENOUGH for an element stride below a fixed
 * width.  Otherwise DPI_SUCCESS, whatever the rows gave. */
QZ_API i32 dpi_dtype2ctype_ex(const dpi_dtype* dtype, struct bdta3_col* col, u32 first_row, u32 n_rows,
                              dpi_ctype ctype, dpi_cnvt_ctx* ctx, i32* src_lens, i64* copied, dpi_fill_info* fill,
                              dpi_row_err_info* err);

/* Text, numbers, dates, binary values and ROWIDs into text, numeric,
 * binary, date, time, timestamp and NUMERIC arrays.  dpi_dtint2cssint_ex
 * forwards to dpi_dsint2cssint_ex. */
QZ_API i32 dpi_dbin2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbit2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtm2ctm_ex(DPI_D2C_EX_ARGS);
/* Numbers, intervals and interval text into interval structure arrays,
 * intervals into numbers, and BFILE columns: built with the interval array
 * families and the BFILE handles; until then they answer DPI_ERR_DTYPE_CNVT. */
QZ_API i32 dpi_dbint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cbfile_ex(DPI_D2C_EX_ARGS);

/* The matrix. */
QZ_API_DATA const dpi_d2c_ex_fn d2c_map_ex[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];

QZ_END_DECLS

#endif /* QZ_D2CEX_H */
