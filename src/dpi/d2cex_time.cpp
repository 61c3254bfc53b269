// Date-time columns and date-time text into application TIME and
// TIMESTAMP arrays.  The structure writers of d2c_date.cpp serve both the
// single values and the arrays.
#include "dpi/conv_arr.h"

// The lambda converts one row: it writes the structure to out, sets the size to report and returns
// 0, as a cell already held as a time value needs no parsing. The conversion context is not used.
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

QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_time_t), [&](u32 r, u8* out, i64* size) {
        qztime v;
        // Text may fail to parse; the code is returned before out and size are written, so v is
        // never read without a value.
        if (const i32 rc = dpi_text_cell_time(col, r, 15, ctx, &v); rc != 0) return rc;
        dpi_put_ctime(v, out);
        *size = 5;
        return 0;
      });
}

// Same steps as dpi_dchr2ctm_ex, but the parsed value goes out as a timestamp structure. The
// conversion context is passed on to the parsing, while the column's type is not consulted.
QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_timestamp_t), [&](u32 r, u8* out, i64* size) {
        qztime v;
        if (const i32 rc = dpi_text_cell_time(col, r, 16, ctx, &v); rc != 0) return rc;
        dpi_put_ctimestamp(v, out);
        *size = 8;
        return 0;
      });
}
