// The context's lent date models: lending, the per-conversion settings of
// the context's copy, and writing and reading values by a model.
//
// A model's text may be far longer than the 512-byte work areas of the
// converters (national names, repeated elements); it is formed in a buffer
// that holds the widest text of any format, and a text over 511 bytes is
// refused rather than cut.
#include "dpi/conv/conv_dfm.h"

#include "dpi/con/dpi_con.h"

namespace {

// Turns date and time values into text and back under a model kept per kind in the context.
// dpi_ctx_lend fills a kind's slot first; the dpi_ctx_ conversions then pass through model_of,
// which rewrites the settings in that slot before the formatter or parser reads it, so one context
// must not run two conversions at once. The application structures are first encoded as a qztime
// and then written by write_by_model. Text is formed in a local buffer and reaches dst only
// through deliver.
constexpr u32 MODEL_TEXT_MAX = 78 * DFM_TEXT_MAX + 1;

// The copy includes the NUL, so dst needs DPI_FMT_BUF bytes. When the text is refused, dst keeps
// its old content.
i32 deliver(const char* text, char* dst) {
  const size_t n = std::strlen(text);
  if (n >= DPI_FMT_BUF) return DPI_ERR_CONVERT;
  std::memcpy(dst, text, n + 1);
  return 0;
}

// The returned pointer is the context's own slot, not a copy, so the settings made here stay in it
// until the next call or lending for that kind. It does not look at present; the caller must know
// a model was lent.
dfm* model_of(dpi_cnvt_ctx* ctx, i32 kind, i32 name_code, i32 frac_prec) {
  dfm* m = &ctx->fmt[kind].model;
  dpi_set_dfm_info(m, ctx->code->lang, name_code, static_cast<i16>(frac_prec), dpi_ctx_dec_char(ctx));
  return m;
}

}  // namespace

QZ_API void dpi_set_dfm_info(struct dfm* model, i32 lang, i32 code, i16 frac_prec, char dec_char) {
  dfm_set_lang(model, lang, dpi_cnvt_charset_to_dbcharset(code));
  model->decimal_char = dec_char;
  // With -1 the fraction precision already in the model stays, which is how dpi_ctx_struct_to_char
  // calls it.
  if (frac_prec != -1) dfm_set_msec(model, frac_prec);
}

bool dpi_dtfmt_has_model(const dpi_dtfmt* holder) { return holder->model != nullptr; }

void dpi_ctx_lend(dpi_cnvt_ctx* ctx, i32 kind, const dpi_dtfmt* holder) {
  // Cleared first, so a holder without a model also withdraws one lent earlier for this kind.
  ctx->fmt[kind].present = 0;
  if (!dpi_dtfmt_has_model(holder)) return;
  ctx->fmt[kind].model = *holder->model;
  ctx->fmt[kind].present = 1;
}

i32 dpi_ctx_fmt_to_char(dpi_cnvt_ctx* ctx, i32 kind, const qztime_info* info, const qztime* value, i32 name_code,
                        i32 frac_prec, char* dst) {
  char text[MODEL_TEXT_MAX];
  const dfm* m = model_of(ctx, kind, name_code, frac_prec);
  const i32 rc = dfm_char_get_without_adjust(nullptr, info, value, m, text);
  return rc < 0 ? rc : deliver(text, dst);
}

i32 dpi_ctx_fmt_parse(dpi_cnvt_ctx* ctx, i32 kind, const char* text, u32 len, qztime_info* info, i32 name_code,
                      i32 frac_prec, qztime* out) {
  const dfm* m = model_of(ctx, kind, name_code, frac_prec);
  // The two kinds with a zone need the parser that takes one; the other kinds share the plain date
  // parser.
  if (kind == DPI_FMT_TIMESTAMP_TZ || kind == DPI_FMT_TIME_TZ)
    return char_to_datetime_tz_simple_with_alen(nullptr, text, len, m, info, out);
  return char_to_date_simple_with_alen(nullptr, text, len, m, info, out);
}

i32 dpi_ctx_fmt_parse_ltz(dpi_cnvt_ctx* ctx, const char* text, u32 len, qztime_info* info, i32 name_code, u32 prec,
                          qztime* out) {
  // The model gets only the low 12 bits of prec as its fraction precision, while the call below
  // gets the low 16 bits: 0x1006 gives 6 to the model and 0x1006 to the parser.
  const dfm* m = model_of(ctx, DPI_FMT_TIMESTAMP, name_code, static_cast<i32>(prec & 0xFFF));
  return qztime_ltz_from_char_with_fmt(nullptr, text, len, m, info, out, static_cast<u16>(prec));
}

// ---- Application structures as text by a model (towards the server) ----------------

namespace {

// Formatter failures return their own code, and a text too long for dst returns DPI_ERR_CONVERT.
// Success is DPI_SUCCESS, unlike dpi_ctx_fmt_to_char, which returns 0.
i32 write_by_model(qztime v, u16 type, const dfm* model, i32 compat_mode, char* dst) {
  qztime_info info;
  qztime_info_set(nullptr, &info, type);
  qztime_info_adjust_comp_mode(&info, compat_mode);
  char text[MODEL_TEXT_MAX];
  const i32 rc = dfm_char_get(nullptr, &info, &v, model, text);
  return rc < 0 ? rc : deliver(text, dst) == 0 ? DPI_SUCCESS : DPI_ERR_CONVERT;
}

}  // namespace

QZ_API i32 dpi_dfm_date_char_get(const dpi_date_t* value, const struct dfm* model, i32 compat_mode, char* dst) {
  qztime v;
  const i32 rc = qztime_encode(nullptr, &v, value->year, value->month, value->day, 0, 0, 0, 0, QZ_TZ_NONE);
  return rc < 0 ? rc : write_by_model(v, 14, model, compat_mode, dst);
}

QZ_API i32 dpi_dfm_time_char_get(const dpi_time_t* value, const struct dfm* model, i32 compat_mode, char* dst) {
  qztime v;
  // 1 January 1900 only fills the date part, because the encoder needs a full date.
  const i32 rc = qztime_encode(nullptr, &v, 1900, 1, 1, value->hour, value->minute, value->second, 0, QZ_TZ_NONE);
  return rc < 0 ? rc : write_by_model(v, 15, model, compat_mode, dst);
}

QZ_API i32 dpi_dfm_timestamp_char_get(const dpi_timestamp_t* value, const struct dfm* model, i32 compat_mode,
                                      char* dst) {
  qztime v;
  const i32 rc = qztime_encode(nullptr, &v, value->year, value->month, value->day, value->hour, value->minute,
                               value->second, static_cast<i32>(value->fraction), QZ_TZ_NONE);
  return rc < 0 ? rc : write_by_model(v, 16, model, compat_mode, dst);
}

// Any kind other than date and time is read as a timestamp structure, so value must match kind.
i32 dpi_ctx_struct_to_char(dpi_cnvt_ctx* ctx, i32 kind, const void* value, char* dst) {
  dfm* m = model_of(ctx, kind, ctx->code->svr_code, -1);
  if (kind == DPI_FMT_DATE) return dpi_dfm_date_char_get(static_cast<const dpi_date_t*>(value), m, ctx->compat_mode, dst);
  if (kind == DPI_FMT_TIME) return dpi_dfm_time_char_get(static_cast<const dpi_time_t*>(value), m, ctx->compat_mode, dst);
  return dpi_dfm_timestamp_char_get(static_cast<const dpi_timestamp_t*>(value), m, ctx->compat_mode, dst);
}
