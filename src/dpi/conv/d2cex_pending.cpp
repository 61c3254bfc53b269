// BFILE columns into application arrays, built with the BFILE handles.
// Until then the pairs keep their cells and answer -70008 before any row
// is touched.
#include "dpi/conv/d2cex.h"

#define EX_PENDING(name)                                                                                        \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                                            \
    (void)col, (void)first_row, (void)n_rows, (void)dtype, (void)ctx, (void)src_lens, (void)copied, (void)fill; \
    (void)err;                                                                                                  \
    return DPI_ERR_DTYPE_CNVT;                                                                                  \
  }
EX_PENDING(dpi_dbfile2cnchr_ex)
EX_PENDING(dpi_dbfile2cbfile_ex)
