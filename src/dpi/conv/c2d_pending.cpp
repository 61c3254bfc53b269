// Object values towards the database.  They need the object types and
// object values of the result-access layer; until those exist the pairs
// keep their cells and answer -70008, like a pair without one.
#include "dpi/conv/c2d.h"

#define C2D_PENDING(name)                                                                                      \
  QZ_API i32 name(DPI_C2D_ARGS) {                                                                              \
    (void)src, (void)src_len, (void)dst, (void)dst_cap, (void)dtype, (void)ctx, (void)dst_len, (void)src_used; \
    (void)src_used2;                                                                                           \
    return DPI_ERR_DTYPE_CNVT;                                                                                 \
  }
C2D_PENDING(dpi_cbin2dcls)
C2D_PENDING(dpi_ccls2dblob)
C2D_PENDING(dpi_ccls2dcls)
C2D_PENDING(dpi_csarr2dsarr)
C2D_PENDING(dpi_carr2darr)
C2D_PENDING(dpi_crec2drec)
