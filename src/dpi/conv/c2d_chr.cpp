// Text and bytes into CHAR, VARCHAR and CLOB columns.  Text goes to the
// server's code page by the connection's to-server mode; a value longer
// than the column may lose only trailing blanks, and only while
// SPACE_TRUNC is on; CHAR values are padded with blanks to their declared
// length.  A CLOB conversion that fills dst returns 70002 and the caller
// goes on with the rest.
//
// Declared length 0: a CHAR column takes up to 32,767 bytes; a VARCHAR
// column takes only a value that is empty or blanks (never a silently
// emptied one).  Every member checks dst_cap before it writes.
#include "qz/charset.h"

#include "dpi/conv/c2d.h"

namespace {

constexpr u64 CHAR_NO_LEN_LIMIT = 32767;

void copy_bytes(u8* dst, const void* src, u64 n) {
  if (n > 0) std::memcpy(dst, src, n);
}

// Byte length of the complete characters at the start of text.
u64 whole_chars(const void* text, u64 len, i32 code) {
  i64 chars = 0, bytes = 0;
  (void)dpi_cacl_chars(static_cast<const char*>(text), static_cast<i64>(len), code, &chars, &bytes);
  return static_cast<u64>(bytes);
}

// The conversion step of the text members: the converted text's length in
// *n, or -70005 when it does not fit dst.  `lenient` takes the lenient
// GBK form (CLOB).  *chars and *used report how far a conversion went.
i32 convert_step(const void* src, u64 len, u8* dst, u64 cap, const dpi_cnvt_ctx* ctx, bool clob, u64* n, u64* chars,
                 u64* used, bool* full) {
  const dpi_cnvt_info* c = ctx->code;
  *full = false;
  i32 rc = 0;
  switch (c->send_mode) {
    case DPI_CNVT_UTF8_TO_LOCAL:
      rc = qz_UtfToLocal_ex(src, len, c->svr_code, dst, cap, chars, used, n);
      break;
    case DPI_CNVT_LOCAL_TO_UTF8:
      rc = qz_LocalToUtf_ex(src, len, c->local_code, dst, cap, chars, used, n);
      break;
    case DPI_CNVT_GBK_TO_GB18030:
      rc = clob || ctx->char_trunc != 0 ? qz_GbkToGb18030_ex(src, len, dst, cap, chars, used, n)
                                        : qz_GbkToGb18030(src, len, dst, cap, chars, used, n);
      break;
    default: {
      const u64 k = clob || ctx->char_trunc != 0 ? whole_chars(src, len, c->local_code) : len;
      *used = len;
      *chars = k;
      if (cap < k) {
        if (!clob) return DPI_ERR_STR_TRUNC;
        copy_bytes(dst, src, cap);  // CLOB: the first dst_cap bytes, wherever they cut
        *n = *used = *chars = cap;
        *full = true;
        return 0;
      }
      copy_bytes(dst, src, k);
      *n = k;
      return 0;
    }
  }
  if (rc == EC_WARN_STRING_TRUNCATED) {
    if (!clob) return DPI_ERR_STR_TRUNC;
    *full = true;
  }
  return 0;
}

}  // namespace

QZ_API i32 dpi_should_validate_chr_val(u64 n, u64 declared) {
  return (declared != 0 && n > declared) || (declared == 0 && n > CHAR_NO_LEN_LIMIT) ? 1 : 0;
}

QZ_API i32 dpi_str_excess_chr_is_space(const u8* text, u64 n, u64 declared) {
  const u64 limit = declared != 0 ? declared : CHAR_NO_LEN_LIMIT;
  for (u64 i = limit; i < n; ++i)
    if (text[i] != ' ') return 0;
  return 1;
}

namespace {

// CHAR: cut an over-long value to its limit when the excess is blanks and
// SPACE_TRUNC is on, else pad with blanks to the declared length.
i32 fit_char(u8* dst, u64 cap, u64 n, u64 declared, const dpi_cnvt_ctx* ctx, u64* out) {
  if (dpi_should_validate_chr_val(n, declared)) {
    if (ctx->space_trunc == 0 || !dpi_str_excess_chr_is_space(dst, n, declared)) return DPI_ERR_STR_TRUNC;
    n = declared != 0 ? declared : CHAR_NO_LEN_LIMIT;
  } else if (declared != 0) {
    if (declared > cap) return DPI_ERR_STR_TRUNC;
    dpi_fill_space(reinterpret_cast<char*>(dst), static_cast<i64>(n), static_cast<i64>(declared));
  }
  *out = declared != 0 ? declared : n;
  return 0;
}

// VARCHAR (and CLOB fed UTF-16 text): a value over the declared length
// keeps only what lies before it, when the excess is blanks and
// SPACE_TRUNC is on.
i32 fit_varchar(const u8* dst, u64 n, u64 declared, const dpi_cnvt_ctx* ctx, u64* out) {
  if (n > declared) {
    if (ctx->space_trunc == 0) return DPI_ERR_STR_TRUNC;
    for (u64 i = declared; i < n; ++i)
      if (dst[i] != ' ') return DPI_ERR_STR_TRUNC;
    n = declared;
  }
  *out = n;
  return 0;
}

i32 utf16_to_server(const void* src, i64 src_len, u8* dst, u64 cap, const dpi_cnvt_ctx* ctx, u64* n, u64* chars) {
  u64 used = 0;
  const i32 rc = qz_Utf16ToLocal(src, static_cast<u64>(src_len), ctx->code->svr_code, dst, cap, chars, &used, n);
  if (rc < 0) return DPI_ERR_CONVERT;
  return rc == EC_WARN_STRING_TRUNCATED ? DPI_ERR_STR_TRUNC : 0;
}

u64 declared_of(const dpi_dtype* t) {
  return t->prec > 0 ? static_cast<u64>(t->prec) : 0;
}

// The text rule (dpi_text_verdict): text its conversion would alter (a
// character replaced, dropped or copied though invalid, a last character
// cut) is refused with -70023, or under lenient conversion (CHAR_CHECK 0)
// converted as the code pages allow with warning 70012, a cut last
// character left out; 70000 for text that converts unaltered.  *send gets
// the bytes to convert.
i32 check_text(const void* src, u64 len, const dpi_cnvt_ctx* ctx, bool utf16, u64* send) {
  const dpi_cnvt_info* c = ctx->code;
  const i32 v = dpi_text_verdict(ctx->char_check, c->send_mode, utf16 ? PG_UTF16 : c->local_code, c->svr_code, src,
                                 len, send);
  if (v == 0) return DPI_SUCCESS;
  return v < 0 ? DPI_ERR_INVALID_PARAM_VALUE : DPI_WARN_CHAR_NOT_INTEGRATED;
}

}  // namespace

QZ_API i32 dpi_utf16todchr(DPI_C2D_ARGS) {
  u64 send = 0;
  const i32 checked = check_text(src, static_cast<u64>(src_len), ctx, true, &send);
  if (checked < 0) return checked;
  u64 n = 0, chars = 0;
  i32 rc = utf16_to_server(src, static_cast<i64>(send), dst, dst_cap, ctx, &n, &chars);
  if (rc == 0) rc = fit_char(dst, dst_cap, n, declared_of(dtype), ctx, dst_len);
  if (rc != 0) return rc;
  *src_used = chars;
  *src_used2 = static_cast<u64>(src_len);
  return checked;
}

QZ_API i32 dpi_utf16todvchr(DPI_C2D_ARGS) {
  u64 send = 0;
  const i32 checked = check_text(src, static_cast<u64>(src_len), ctx, true, &send);
  if (checked < 0) return checked;
  u64 n = 0, chars = 0;
  i32 rc = utf16_to_server(src, static_cast<i64>(send), dst, dst_cap, ctx, &n, &chars);
  if (rc == 0) rc = fit_varchar(dst, n, declared_of(dtype), ctx, dst_len);
  if (rc != 0) return rc;
  *src_used = chars;
  *src_used2 = static_cast<u64>(src_len);
  return checked;
}

QZ_API i32 dpi_cchr2dchr(DPI_C2D_ARGS) {
  if (dpi_ctx_utf16(ctx)) return dpi_utf16todchr(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
  u64 send = 0;
  const i32 checked = check_text(src, static_cast<u64>(src_len), ctx, false, &send);
  if (checked < 0) return checked;
  u64 n = 0, chars = 0, used = 0;
  bool full = false;
  i32 rc = convert_step(src, send, dst, dst_cap, ctx, false, &n, &chars, &used, &full);
  u64 out = 0;
  if (rc == 0) rc = fit_char(dst, dst_cap, n, declared_of(dtype), ctx, &out);
  return rc != 0 ? rc : dpi_c2d_done(out, src_len, dst_len, src_used, src_used2, checked);
}

QZ_API i32 dpi_cchr2dvchr(DPI_C2D_ARGS) {
  if (dpi_ctx_utf16(ctx)) return dpi_utf16todvchr(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
  u64 send = 0;
  const i32 checked = check_text(src, static_cast<u64>(src_len), ctx, false, &send);
  if (checked < 0) return checked;
  u64 n = 0, chars = 0, used = 0;
  bool full = false;
  i32 rc = convert_step(src, send, dst, dst_cap, ctx, false, &n, &chars, &used, &full);
  u64 out = 0;
  if (rc == 0) rc = fit_varchar(dst, n, declared_of(dtype), ctx, &out);
  return rc != 0 ? rc : dpi_c2d_done(out, src_len, dst_len, src_used, src_used2, checked);
}

QZ_API i32 dpi_cchr2dtext(DPI_C2D_ARGS) {
  if (dpi_ctx_utf16(ctx)) return dpi_utf16todvchr(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
  u64 n = 0, chars = 0, used = 0;
  bool full = false;
  (void)convert_step(src, static_cast<u64>(src_len), dst, dst_cap, ctx, true, &n, &chars, &used, &full);
  // The part converted is checked (a caller continues with the rest): up
  // to where a converting mode stopped, on a whole character; a copy may
  // stop inside one, so only its last part is checked, in full.
  const i32 mode = ctx->code->send_mode;
  const bool converting = mode == DPI_CNVT_UTF8_TO_LOCAL || mode == DPI_CNVT_LOCAL_TO_UTF8;
  i32 checked = DPI_SUCCESS;
  u64 send = 0;  // the conversion above already left a cut last character out
  if (!full || converting) checked = check_text(src, full ? used : static_cast<u64>(src_len), ctx, false, &send);
  if (checked < 0) return checked;
  *dst_len = n;
  if (full) {
    *src_used = chars;
    *src_used2 = used;
    return DPI_WARN_BUF_NOT_ENOUGH;
  }
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return checked;
}

namespace {

// Bytes as text for a character column: hexadecimal under the
// compatibility switch 1, else the complete characters of the server's
// code page.
i32 bin_text(const u8* src, u64 len, u8* dst, u64 cap, const dpi_cnvt_ctx* ctx, u64 declared, bool zero_is_none,
             u64* n) {
  const bool hex = ctx->compat_switch == 1;
  *n = hex ? 2 * len : whole_chars(src, len, ctx->code->svr_code);
  if ((declared != 0 || !zero_is_none) && declared < *n) return DPI_ERR_STR_TRUNC;
  if (*n > cap) return DPI_ERR_STR_TRUNC;
  if (hex) {
    i64 chars = 0;
    if (len > 0)
      (void)dpi_binary_to_char(src, static_cast<i32>(len), reinterpret_cast<char*>(dst), static_cast<i64>(*n), 0,
                               &chars);
  } else {
    copy_bytes(dst, src, *n);
  }
  return 0;
}

}  // namespace

QZ_API i32 dpi_cbin2dchr(DPI_C2D_ARGS) {
  const u64 declared = declared_of(dtype);
  u64 n = 0;
  const i32 rc =
      bin_text(static_cast<const u8*>(src), static_cast<u64>(src_len), dst, dst_cap, ctx, declared, true, &n);
  if (rc != 0) return rc;
  if (declared > dst_cap) return DPI_ERR_STR_TRUNC;
  if (declared != 0) dpi_fill_space(reinterpret_cast<char*>(dst), static_cast<i64>(n), static_cast<i64>(declared));
  return dpi_c2d_done(declared != 0 ? declared : n, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2dvchr(DPI_C2D_ARGS) {
  u64 n = 0;
  const i32 rc = bin_text(static_cast<const u8*>(src), static_cast<u64>(src_len), dst, dst_cap, ctx, declared_of(dtype),
                          false, &n);
  return rc != 0 ? rc : dpi_c2d_done(n, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2dtext(DPI_C2D_ARGS) {
  (void)dtype;
  const u64 n = whole_chars(src, static_cast<u64>(src_len), ctx->code->svr_code);
  if (n > dst_cap) return DPI_ERR_STR_TRUNC;
  copy_bytes(dst, src, n);
  return dpi_c2d_done(n, src_len, dst_len, src_used, src_used2);
}
