// Date-time columns and date-time text into application TIME and
// TIMESTAMP arrays, and the text rows of DATE arrays.  The structure
// writers of d2c_date.cpp serve both the single values and the arrays.
#include <cstring>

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

namespace {

// The timestamp structure of a packed datetime cell (the fields as
// dpi_ddt_set_cdt_val takes them), read straight from its 13 bytes so that
// the row loop has no call per value.
inline void cell_to_timestamp(const u8* c, u8* out) {
  dpi_timestamp_t ts;
  i16 year;
  std::memcpy(&year, c, sizeof year);
  ts.year = year;
  ts.month = c[2];
  ts.day = c[3];
  ts.hour = c[4];
  ts.minute = c[5];
  ts.second = c[6];
  ts.fraction = static_cast<u32>(c[7]) | static_cast<u32>(c[8]) << 8 | static_cast<u32>(c[9]) << 16 |
                static_cast<u32>(c[12]) << 24;
  std::memcpy(out, &ts, sizeof ts);
}

}  // namespace

QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  static_assert(sizeof(qztime) == 13, "a datetime cell is 13 packed bytes");
  const u8* cells = static_cast<const u8*>(col->data->values);
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_timestamp_t),
                        [&](u32 r, u8* out, i64* size) {
                          cell_to_timestamp(cells + static_cast<u64>(r) * sizeof(qztime), out);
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
