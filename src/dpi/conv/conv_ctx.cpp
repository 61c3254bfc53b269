// A conversion context filled from its connection, and the connection's
// date formats lent to it around the conversions of one call.  Lock: the
// connection's date-format reader-writer lock is held shared from
// dpi_set_dynamic_zone_info to dpi_release_dynamic_zone_info, so a format
// is never freed while a context still reads it.
#include "qz/charset.h"

#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/conv/conv_dfm.h"

// Prepares the context that converters read and lends it the connection's date formats for one
// call. The order is fill, lend, convert, release: filling clears the whole context, so it must
// not run while formats are lent. The context borrows the connection's code page data by pointer,
// so the connection must outlive it. The remaining functions apply connection settings to type
// descriptions and names.
void dpi_init_zone_info_low(dpi_cnvt_ctx* ctx, const dpi_con* con) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->num_chars[0] = '.';
  ctx->num_chars[1] = ',';
  ctx->client_compat = con->env_attr_88888;
  ctx->code = &con->cnvt;
  ctx->session_tz = 0;
  ctx->db_tz = con->cnvt_cfg.db_time_zone;
  ctx->app_code = con->cnvt.local_code;
  ctx->obj_desc = nullptr;
  ctx->svr_sel = -1;
  ctx->char_trunc = con->cnvt_cfg.char_trunc;
  ctx->char_check = con->cnvt_cfg.char_check;
  ctx->nul_term = 1;
  ctx->space_trunc = con->cnvt_cfg.space_trunc;
  ctx->compat_switch = con->cnvt_cfg.compat_switch;
  ctx->fnum2char_mode = con->cnvt_cfg.fnum2char_mode;
  ctx->dec_with_zero = con->cnvt_cfg.dec_with_zero;
  ctx->proto_level = con->proto_level;
  ctx->compat_mode = con->compat_mode_ini;
  ctx->rowid_max_part = static_cast<i32>(con->rowid_max_hpno);
  ctx->rowid_max_node = static_cast<i16>(con->rowid_max_epno);
  ctx->rowid_node_bits = static_cast<i16>(con->rowid_bits_epno);
  ctx->rowid_part_shift = static_cast<i16>(con->rowid_bits_real);
}

// Code that sees only qz/conv.h relies on this stated size, so a change to the structure stops the
// build until the constant follows.
static_assert(sizeof(dpi_cnvt_ctx) == DPI_CNVT_CTX_SIZE, "qz/conv.h states the conversion context's size");
static_assert(alignof(dpi_cnvt_ctx) <= 8, "qz/conv.h asks for 8-byte alignment");

void dpi_init_zone_info(dpi_cnvt_ctx* ctx, dhcon con) {
  // On a null context or a handle that is no live connection, ctx is left exactly as it was, not
  // cleared.
  if (ctx == nullptr || hhead_magic_valid(con, DPI_HNDL_CON) == 0) return;
  dpi_init_zone_info_low(ctx, static_cast<const dpi_con*>(con));
}

void dpi_set_dynamic_zone_info(dpi_cnvt_ctx* ctx, dpi_con* con, const dpi_ad_rec* rec) {
  // Taken before the first format is read and still held on return, so each call needs one
  // matching dpi_release_dynamic_zone_info.
  os_rwlock_s_lock(&con->dtfmt_lock);
  ctx->session_tz = con->time_zone;
  // A record overrides only the two timestamp kinds, each independently; without a model of its
  // own the connection's is lent. Date and both time kinds come from the connection in every case.
  const dpi_dtfmt* own_ts = rec != nullptr && dpi_dtfmt_has_model(&rec->dt_fmt) ? &rec->dt_fmt : nullptr;
  const dpi_dtfmt* own_tz = rec != nullptr && dpi_dtfmt_has_model(&rec->tz_fmt) ? &rec->tz_fmt : nullptr;
  dpi_ctx_lend(ctx, DPI_FMT_DATE, &con->dtfmt[DPI_FMT_DATE]);
  dpi_ctx_lend(ctx, DPI_FMT_TIMESTAMP, own_ts != nullptr ? own_ts : &con->dtfmt[DPI_FMT_TIMESTAMP]);
  dpi_ctx_lend(ctx, DPI_FMT_TIME, &con->dtfmt[DPI_FMT_TIME]);
  dpi_ctx_lend(ctx, DPI_FMT_TIMESTAMP_TZ, own_tz != nullptr ? own_tz : &con->dtfmt[DPI_FMT_TIMESTAMP_TZ]);
  dpi_ctx_lend(ctx, DPI_FMT_TIME_TZ, &con->dtfmt[DPI_FMT_TIME_TZ]);
  ctx->num_chars[0] = con->num_chars[0];
  ctx->num_chars[1] = con->num_chars[1];
  ctx->num_chars[2] = '\0';
}

void dpi_release_dynamic_zone_info(dpi_cnvt_ctx* ctx, dpi_con* con) {
  os_rwlock_s_unlock(&con->dtfmt_lock);
  // Clearing the flags sends later conversions to the default texts. The number characters are not
  // reset.
  for (auto& f : ctx->fmt) f.present = 0;
  ctx->session_tz = 0;
}

void dpi_con_desc_view(const dpi_con* con, const dpi_dtype* dtype, dpi_desc_view* view) {
  dpi_dtype_2_desc_type(dtype, con->dec2doub, con->vchr_mxsz_desc, view);
}

void dpi_lower_case(const dpi_con* con, char* text) {
  const i32 code = con->cnvt.local_code;
  u8* p = reinterpret_cast<u8*>(text);
  while (*p != '\0') {
    // Only bytes that start a character are tested, because in code pages such as GBK the second
    // byte of a character can equal an ASCII letter and must not change.
    if (*p < 0x80) {
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<u8>(*p - 'A' + 'a');
      ++p;
      continue;
    }
    u32 w = static_cast<u32>(encoding_mblen(code, p, 0));
    // A zero length would never advance p and the loop would not end, so one byte is stepped over.
    if (w == 0) w = 1;
    for (u32 k = 0; k < w && *p != '\0'; ++k) ++p;  // a cut character stops at the NUL
  }
}
