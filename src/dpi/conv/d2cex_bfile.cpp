// BFILE columns into application arrays: each row through the single-value
// converter of its target, its code by the per-row result rule.  Handle
// targets need elements that hold a pointer (-70018 for the call).
#include "dpi/conv/d2c.h"
#include "dpi/conv/d2cex.h"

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
  // Each element holds a handle pointer: narrower elements fail the call.
  if (dpi_stride_short(fill, sizeof(void*))) return DPI_ERR_BUF_NOT_ENOUGH;
  return bfile_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, dpi_dbfile2cbfile);
}
