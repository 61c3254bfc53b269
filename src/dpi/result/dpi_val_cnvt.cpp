// One value converted for a statement or a result through the value
// conversions, with a context made for it.  Lock: the connection's
// date-format lock is held shared for the one conversion only.
#include "dpi/result/dpi_val_cnvt.h"

#include "dpi/conv/conv_ctx.h"
#include "qz/d2c.h"
#include "qz/c2d.h"

// Settings go in from the general to the specific, connection first, then record, then the UTF-16
// override, so a later step wins. Both conversions below start with this and borrow the formats
// only afterwards.
void dpi_val_ctx_init(dpi_cnvt_ctx* ctx, const dpi_con* con, const dpi_ad_rec* rec, i32 svr, bool wchar) {
  dpi_init_zone_info_low(ctx, con);
  ctx->svr_sel = svr;
  if (rec != nullptr) {
    // A zero code page in the record means none of its own, so the connection's stays.
    if (rec->char_set != 0) ctx->app_code = rec->char_set;
    ctx->nul_term = rec->char_flag;
    ctx->obj_desc = rec->obj_desc;
  }
  // Must follow the record's settings: a record with code page 1 bound as DSQL_C_WCHAR still ends
  // with 12.
  if (wchar) ctx->app_code = 12;
}

i32 dpi_val_c2d(dpi_con* con, const dpi_ad_rec* rec, i32 svr, const void* src, i64 len, i16 ctype, u8* dst, u64 cap,
                const dpi_dtype* type, u32* out_len) {
  dpi_cnvt_ctx ctx;
  // Taken before ctype is rewritten below, after which UTF-16 can no longer be told from other
  // text.
  const bool wchar = ctype == DSQL_C_WCHAR;
  dpi_val_ctx_init(&ctx, con, rec, svr, wchar);
  if (ctype == DSQL_C_WCHAR || ctype == DSQL_C_CHAR) ctype = DSQL_C_NCHAR;
  u64 n = 0, used = 0, used2 = 0;
  dpi_set_dynamic_zone_info(&ctx, con, rec);
  // The result is held, not returned at once, so the formats are given back on failure too.
  const i32 rc = dpi_ctype2dtype(src, len, ctype, dst, cap, type, &ctx, &n, &used, &used2);
  dpi_release_dynamic_zone_info(&ctx, con);
  *out_len = static_cast<u32>(n);
  return rc;
}

i32 dpi_val_d2c(dpi_con* con, const dpi_ad_rec* rec, i32 svr, const dpi_dtype* type, const u8* src, u32 len, i16 ctype,
                void* dst, i64 cap, i64* copied, i64* full, i32* used_out) {
  dpi_cnvt_ctx ctx;
  dpi_val_ctx_init(&ctx, con, rec, svr, ctype == DSQL_C_WCHAR);
  // Comes after the context is filled, since it overrides the record's character flag.
  if (ctype == DSQL_C_CHAR) ctx.nul_term = 0;
  if (ctype == DSQL_C_WCHAR || ctype == DSQL_C_CHAR) ctype = DSQL_C_NCHAR;
  i32 used = 0;
  *copied = 0;
  *full = 0;
  dpi_set_dynamic_zone_info(&ctx, con, rec);
  const i32 rc = dpi_dtype2ctype(type, src, len, ctype, dst, cap, &ctx, nullptr, &used, copied, full);
  dpi_release_dynamic_zone_info(&ctx, con);
  if (used_out != nullptr) *used_out = used;
  return rc;
}
