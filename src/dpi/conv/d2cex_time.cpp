// Date-time columns and date-time text into application TIME and
// TIMESTAMP arrays, and the text rows of DATE arrays.  The structure
// writers of d2c_date.cpp serve both the single values and the arrays.
#include "dpi/conv/d2cex.h"
#include "dpi/conv/d2c.h"

QZ_API i32 dpi_dtm2ctm_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_time_t),
                        [&](u32 r, u8* out, i64* size) {
                          dpi_put_ctime(dpi_time_cell(col, r), out);
                          *size = dtype->prec;
                          return 0;
                        });
}

QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_timestamp_t),
                        [&](u32 r, u8* out, i64* size) {
                          dpi_put_ctimestamp(dpi_time_cell(col, r), out);
                          *size = 9;
                          return 0;
                        });
}

i32 dpi_text_time_rows(bdta3_col* col, u32 first_row, u32 n_rows, i32 type, dpi_cnvt_ctx* ctx, i32* src_lens,
                       i64* copied, dpi_fill_info* fill, dpi_row_err_info* err) {
  void (*put)(const qztime&, void*) = type == 14 ? dpi_put_cdate : type == 15 ? dpi_put_ctime : dpi_put_ctimestamp;
  const i64 width = type == 16 ? static_cast<i64>(sizeof(dpi_timestamp_t)) : 6;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, width, [&](u32 r, u8* out, i64* size) {
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    qztime v;
    const i32 rc =
        dpi_parse_date_text(reinterpret_cast<const char*>(c->data), c->len, type, ctx, ctx->code->svr_code, &v);
    if (rc != 0) return rc;
    put(v, out);
    *size = dpi_qztime_rec_len(type);
    return 0;
  });
}

QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_text_time_rows(col, first_row, n_rows, 15, ctx, src_lens, copied, fill, err);
}

QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_text_time_rows(col, first_row, n_rows, 16, ctx, src_lens, copied, fill, err);
}
