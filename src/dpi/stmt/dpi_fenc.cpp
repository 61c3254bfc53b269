// Column encryption of parameter values: not built; every value fails.
#include "dpi/stmt/dpi_fenc.h"

#include "dpi/wire/dpi_codes.h"

i32 dpi_fenc_encrypt(dpi_stmt*, const u8*, u32, const dpi_fenc_info*, u16, u8*, u32) { return DPI_ERR_GENERAL; }
