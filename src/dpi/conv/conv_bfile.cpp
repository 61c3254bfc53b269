// BFILE values between the server's stored text (alias, a colon, file
// name, and for a fetched value a colon and a ten-character id) and the
// application: as text without the id, into BFILE handles, one value or a
// rowset at a time, and from text or a handle into a parameter.  Handle
// pointers are checked for a live BFILE handle (-70001 otherwise).
#include <cstdio>

#include "qz/util.h"

#include "dpi/con/dpi_hhead.h"
#include "dpi/conv/c2d.h"
#include "dpi/conv/d2c.h"
#include "dpi/conv/d2cex.h"
#include "dpi/result/dpi_lob.h"

namespace {

constexpr u32 BFILE_TEXT_MAX = 512;

dpi_bfile* live_bfile(const void* slot) {
  if (slot == nullptr) return nullptr;
  dpi_bfile* bf = nullptr;
  std::memcpy(&bf, slot, sizeof bf);
  return hhead_magic_valid(bf, DPI_HNDL_BFILE) ? bf : nullptr;
}

}  // namespace

// ---- Stored values into the application -------------------------------------------

QZ_API i32 dpi_dbfile2cnchr(DPI_D2C_ARGS) {
  u16 n = static_cast<u16>(src_len > 0xFFFF ? 0xFFFF : src_len);
  utl_trunc_bfile_id(reinterpret_cast<const char*>(src), &n);
  const i32 rc = dpi_dchr2cnchr(src, n, dtype, dst, dst_len, ctx, src_used, written, full_len);
  return rc < 0 ? rc : DPI_SUCCESS;
}

QZ_API i32 dpi_dbfile2cbfile(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len;
  dpi_bfile* bf = live_bfile(dst);
  if (bf == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  utl_get_bfile_info(reinterpret_cast<const char*>(src), src_len, bf->dir, bf->file, &bf->file_id);
  bf->svr_sel = ctx->svr_sel;
  *src_used = static_cast<i32>(src_len);
  *written = *full_len = 8;
  return DPI_SUCCESS;
}

// ---- Rowsets ----------------------------------------------------------------------

namespace {

i32 bfile_rows(DPI_D2C_EX_ARGS, dpi_d2c_fn one) {
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    u8* e = dpi_elem(fill, i);
    i32 used = 0;
    i64 w = 0, full = 0;
    const i32 rc = one(c->data, c->len, dtype, e, e == nullptr ? 0 : fill->stride, ctx, &used, &w, &full);
    (void)dpi_set_err_info_code(err, rc, i);
    if (rc < 0) continue;
    dpi_fill_lens(fill, i, full, w);
    dpi_fill_extra(src_lens, copied, i, static_cast<i64>(c->n_blank) + used, w);
  }
  return DPI_SUCCESS;
}

}  // namespace

QZ_API i32 dpi_dbfile2cnchr_ex(DPI_D2C_EX_ARGS) {
  return bfile_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, dpi_dbfile2cnchr);
}

QZ_API i32 dpi_dbfile2cbfile_ex(DPI_D2C_EX_ARGS) {
  return bfile_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, dpi_dbfile2cbfile);
}

// ---- Parameters -------------------------------------------------------------------

QZ_API i32 dpi_cchr2dbfile(DPI_C2D_ARGS) {
  u8 text[BFILE_TEXT_MAX];
  u64 n = 0, used = 0, used2 = 0;
  dpi_dtype vchr = *dtype;
  vchr.prec = BFILE_TEXT_MAX;
  if (dpi_cchr2dvchr(src, src_len, text, sizeof text, &vchr, ctx, &n, &used, &used2) != DPI_SUCCESS)
    return DPI_ERR_INVALID_CVT_STR;
  u32 len = static_cast<u32>(n);
  i32 empty = 0;
  if (utl_is_valid_bfile_str(reinterpret_cast<const char*>(text), &len, &empty) == 0) return DPI_ERR_INVALID_CVT_STR;
  if (empty != 0) return DPI_WARN_EMPTY_AS_NULL;
  if (len > dst_cap) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, text, len);
  *dst_len = len;
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_cbfile2dbfile(DPI_C2D_ARGS) {
  (void)dtype, (void)ctx;
  const dpi_bfile* bf = live_bfile(src);
  if (bf == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  if (bf->dir[0] == '\0' || bf->file[0] == '\0') return DPI_WARN_EMPTY_AS_NULL;
  // The id takes ten right-aligned digits: a wider one cannot be sent.
  if (bf->file_id < -999999999) return DPI_ERR_OUT_OF_RANGE;
  const u64 dn = std::strlen(bf->dir), fn = std::strlen(bf->file);
  const u64 total = dn + fn + 12;
  if (total > dst_cap) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, bf->dir, dn);
  dst[dn] = ':';
  std::memcpy(dst + dn + 1, bf->file, fn);
  dst[dn + 1 + fn] = ':';
  char id[16];
  std::snprintf(id, sizeof id, "%10d", bf->file_id);
  std::memcpy(dst + dn + fn + 2, id, 10);
  *dst_len = total;
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}
