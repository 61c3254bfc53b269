// Object values into application handles.  They need the object handles
// of the result-access layer; until those exist the pairs keep their cells
// and answer -70008, like a pair without one.
#include "dpi/conv/conv.h"
#include "dpi/conv/d2c.h"

#define D2C_PENDING(name)                                                                       \
  QZ_API i32 name(DPI_D2C_ARGS) {                                                               \
    (void)src, (void)src_len, (void)dtype, (void)dst, (void)dst_len, (void)ctx, (void)src_used; \
    (void)written, (void)full_len;                                                              \
    return DPI_ERR_DTYPE_CNVT;                                                                  \
  }
D2C_PENDING(dpi_dcls2ccls)
D2C_PENDING(dpi_darr2carr)
D2C_PENDING(dpi_drec2crec)
D2C_PENDING(dpi_dsarr2csarr)
D2C_PENDING(dpi_dblob2ccls)
D2C_PENDING(dpi_dcls2cbin)
