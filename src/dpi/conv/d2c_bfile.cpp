// Stored BFILE values (alias, a colon, file name, and for a fetched value a
// colon and a ten-character id) into the application: as text without the
// id, or into a BFILE handle, whose pointer slot must name a live handle
// (-70001 otherwise).
#include "qz/util.h"

#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/d2c.h"
#include "dpi/conv/d2c_bfile.h"

dpi_bfile* dpi_bfile_of_slot(const void* slot) {
  if (slot == nullptr) return nullptr;
  void* p = nullptr;
  std::memcpy(&p, slot, sizeof p);
  return hhead_magic_valid(p, DPI_HNDL_BFILE) ? static_cast<dpi_bfile*>(p) : nullptr;
}

QZ_API i32 dpi_dbfile2cnchr(DPI_D2C_ARGS) {
  u16 n = static_cast<u16>(src_len > 0xFFFF ? 0xFFFF : src_len);
  utl_trunc_bfile_id(reinterpret_cast<const char*>(src), &n);
  const i32 rc = dpi_dchr2cnchr(src, n, dtype, dst, dst_len, ctx, src_used, written, full_len);
  return rc < 0 ? rc : DPI_SUCCESS;
}

QZ_API i32 dpi_dbfile2cbfile(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len;
  dpi_bfile* bf = dpi_bfile_of_slot(dst);
  if (bf == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  utl_get_bfile_info(reinterpret_cast<const char*>(src), src_len, bf->dir, bf->file, &bf->file_id);
  bf->svr_sel = ctx->svr_sel;
  *src_used = static_cast<i32>(src_len);
  *written = *full_len = 8;
  return DPI_SUCCESS;
}
