// Date-time columns and date-time text into application TIME and
// TIMESTAMP arrays.  dpi_ddt_set_cdt_val (d2c_date.cpp) fills one
// timestamp structure for both the single values and the arrays.
#include "dpi/conv_arr.h"

namespace {

void put_time(const qztime& v, u8* out) {
  const dpi_time_t t{static_cast<u16>(qztime_get_hour(&v)), static_cast<u16>(qztime_get_min(&v)),
                     static_cast<u16>(qztime_get_sec(&v))};
  std::memcpy(out, &t, sizeof t);
}

void put_timestamp(const qztime& v, u8* out) {
  dpi_timestamp_t ts;
  dpi_ddt_set_cdt_val(&v, &ts);
  std::memcpy(out, &ts, sizeof ts);
}

}  // namespace

QZ_API i32 dpi_dtm2ctm_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_time_t),
                        [&](u32 r, u8* out, i64* size) {
                          put_time(dpi_time_cell(col, r), out);
                          *size = dtype->prec;
                          return 0;
                        });
}

QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_timestamp_t),
                        [&](u32 r, u8* out, i64* size) {
                          put_timestamp(dpi_time_cell(col, r), out);
                          *size = 9;
                          return 0;
                        });
}

QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_time_t), [&](u32 r, u8* out, i64* size) {
        const bdta3_str_cell* c = dpi_str_cell(col, r);
        qztime v;
        const i32 rc =
            dpi_parse_date_text(reinterpret_cast<const char*>(c->data), c->len, 15, ctx, ctx->code->svr_code, &v);
        if (rc != 0) return rc;
        put_time(v, out);
        *size = 5;
        return 0;
      });
}

QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_timestamp_t), [&](u32 r, u8* out, i64* size) {
        const bdta3_str_cell* c = dpi_str_cell(col, r);
        qztime v;
        const i32 rc =
            dpi_parse_date_text(reinterpret_cast<const char*>(c->data), c->len, 16, ctx, ctx->code->svr_code, &v);
        if (rc != 0) return rc;
        put_timestamp(v, out);
        *size = 8;
        return 0;
      });
}
