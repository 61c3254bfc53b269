// The context's lent date models.  The date-format compiler arrives with
// the date-format layer; until then no model is ever lent (the present
// flags stay 0) and these paths answer as a failed model would.
#include "dpi/conv_dfm.h"

i32 dpi_ctx_fmt_to_char(dpi_cnvt_ctx* ctx, i32 kind, const qztime_info* info, const qztime* value, i32 name_code,
                        i32 frac_prec, char* dst) {
  (void)ctx, (void)kind, (void)info, (void)value, (void)name_code, (void)frac_prec, (void)dst;
  return DPI_ERR_CONVERT;
}

i32 dpi_ctx_fmt_parse(dpi_cnvt_ctx* ctx, i32 kind, const char* text, u32 len, qztime_info* info, i32 name_code,
                      i32 frac_prec, qztime* out) {
  (void)ctx, (void)kind, (void)text, (void)len, (void)info, (void)name_code, (void)frac_prec, (void)out;
  return DPI_ERR_CONVERT;
}

i32 dpi_dfm_date_char_get(const dpi_date_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  (void)value, (void)ctx, (void)dst;
  return DPI_ERR_CONVERT;
}

i32 dpi_dfm_time_char_get(const dpi_time_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  (void)value, (void)ctx, (void)dst;
  return DPI_ERR_CONVERT;
}

i32 dpi_dfm_timestamp_char_get(const dpi_timestamp_t* value, dpi_cnvt_ctx* ctx, char* dst) {
  (void)value, (void)ctx, (void)dst;
  return DPI_ERR_CONVERT;
}

i32 dpi_ctx_fmt_parse_ltz(dpi_cnvt_ctx* ctx, const char* text, u32 len, qztime_info* info, i32 name_code, u32 prec,
                          qztime* out) {
  (void)ctx, (void)text, (void)len, (void)info, (void)name_code, (void)prec, (void)out;
  return DPI_ERR_CONVERT;
}

bool dpi_dtfmt_has_model(const dpi_dtfmt* holder) {
  (void)holder;
  return false;
}

void dpi_ctx_lend(dpi_cnvt_ctx* ctx, i32 kind, const dpi_dtfmt* holder) {
  ctx->fmt[kind].present = dpi_dtfmt_has_model(holder) ? 1 : 0;
}
