// Text columns into application text: converted from the server's code
// page into the client's (or into UTF-16), cut with 70004 when the buffer
// is short whatever the compatibility value, -70037 for text that ends
// inside a character where the conversion is strict.
#include "qz/charset.h"
#include "qz/util.h"

#include "dpi/conv/conv.h"
#include "dpi/conv/d2c.h"

namespace {

// Bytes the converted text needs, by the from-server mode; strict counts
// (CHAR_CHECK) refuse a cut last character.
i32 need_bytes(i32 mode, const u8* src, u32 len, const dpi_cnvt_ctx* ctx, u64* need) {
  // Strict counting applies whenever char_check is nonzero. The loose _ex2 variants let a cut last
  // character through, and convert makes the same choice so that count and conversion agree.
  const bool strict = ctx->char_check != 0;
  i32 rc;
  if (mode == DPI_CNVT_UTF8_TO_LOCAL) {
    rc = strict ? qz_get_utf8_to_local_byte_num(src, len, ctx->code->local_code, need)
                : qz_get_utf8_to_local_byte_num_ex2(src, len, ctx->code->local_code, need);
  } else if (mode == DPI_CNVT_LOCAL_TO_UTF8) {
    rc = strict ? qz_get_local_to_utf8_byte_num(src, len, ctx->code->svr_code, need)
                : qz_get_local_to_utf8_byte_num_ex2(src, len, ctx->code->svr_code, need);
  } else {
    // Any other mode counts as GB18030 to GBK, where char_check plays no part.
    rc = qz_get_gb18030_to_gbk_byte_num(src, len, need);
  }
  return rc == 0 ? 0 : dpi_text_cnvt_code(rc);
}

// Returns the raw qz code, not a DPI one, because chr_converted must still tell truncation from
// failure. The character count the converters deliver is dropped.
i32 convert(i32 mode, const u8* src, u32 len, const dpi_cnvt_ctx* ctx, void* dst, u64 cap, u64* used, u64* out) {
  const bool strict = ctx->char_check != 0;
  u64 chars = 0;
  if (mode == DPI_CNVT_UTF8_TO_LOCAL) {
    return strict ? qz_UtfToLocal(src, len, ctx->code->local_code, dst, cap, &chars, used, out)
                  : qz_UtfToLocal_ex(src, len, ctx->code->local_code, dst, cap, &chars, used, out);
  }
  if (mode == DPI_CNVT_LOCAL_TO_UTF8) {
    return strict ? qz_LocalToUtf(src, len, ctx->code->svr_code, dst, cap, &chars, used, out)
                  : qz_LocalToUtf_ex(src, len, ctx->code->svr_code, dst, cap, &chars, used, out);
  }
  return qz_Gb18030ToGbk(src, len, dst, cap, &chars, used, out);
}

// Measures the whole source first, so full_len is reported even when the buffer is missing or too
// short.
i32 chr_converted(i32 mode, const u8* src, u32 len, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, i32* src_used,
                  i64* written, i64* full_len) {
  u64 need = 0;
  const i32 rc = need_bytes(mode, src, len, ctx, &need);
  if (rc != 0) return rc;
  *full_len = static_cast<i64>(need);
  if (dst == nullptr || dst_len == 0) return DPI_WARN_STR_TRUNCATE;
  // One byte is kept back for the terminator. With dst_len 10 and nul_term 1 the text gets 9
  // bytes, so dst[out] is index 9 at the most.
  const i64 cap = ctx->nul_term == 1 ? dst_len - 1 : dst_len;
  u64 used = 0, out = 0;
  const i32 cr = convert(mode, src, len, ctx, dst, static_cast<u64>(cap), &used, &out);
  // Truncation is let past this test because cut text must still be terminated and its counts
  // reported.
  if (cr < 0 && cr != EC_WARN_STRING_TRUNCATED) return dpi_text_cnvt_code(cr);
  if (ctx->nul_term == 1) static_cast<char*>(dst)[out] = '\0';
  *written = static_cast<i64>(out);
  *src_used = static_cast<i32>(used);
  return dpi_text_cnvt_code(cr);
}

// No conversion is needed here, so bytes consumed equal bytes written. For types 0 and 1 the full
// length is the declared precision, not the stored length: 3 bytes in a column of precision 10
// report 10.
i32 chr_copied(const u8* src, u32 len, const dpi_dtype* dtype, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, i32* src_used,
               i64* written, i64* full_len) {
  *full_len = dtype->type == 0 || dtype->type == 1 ? dtype->prec : static_cast<i64>(len);
  if (dst == nullptr || dst_len == 0) return len > 0 ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
  // Empty text stores at most a terminator and leaves written and src_used as the caller set them;
  // dpi_dtype2ctype has zeroed them before the call.
  if (len == 0) {
    if (ctx->nul_term == 1) static_cast<char*>(dst)[0] = '\0';
    return DPI_SUCCESS;
  }
  i32 status = DPI_SUCCESS;
  *written = dpi_strcpy_n_bytes(static_cast<char*>(dst), dst_len, reinterpret_cast<const char*>(src), len,
                                ctx->nul_term, &status);
  *src_used = static_cast<i32>(*written);
  return status;
}

}  // namespace

i32 dpi_dchr2utf16(const u8* src, u32 len, void* dst, i64 dst_len, const dpi_cnvt_ctx* ctx, i64* used, i64* written,
                   i64* need) {
  u64 m = 0;
  const i32 rc = qz_get_local_to_utf16_byte_num(src, len, ctx->code->svr_code, &m);
  if (rc != 0) return dpi_text_cnvt_code(rc);
  *need = static_cast<i64>(m);
  // The test also keeps dst_len - 2 from going negative, which the cast to u64 would turn into a
  // huge capacity.
  if (dst == nullptr || dst_len < 2) return DPI_WARN_STR_TRUNCATE;
  u64 chars = 0, u = 0, out = 0;
  // Two bytes stay free for the UTF-16 terminator, which is written whatever nul_term says. A
  // 10-byte buffer takes 8 bytes of text.
  const i32 cr = qz_LocalToUtf16(src, len, ctx->code->svr_code, dst, static_cast<u64>(dst_len - 2), &chars, &u, &out);
  if (cr < 0) return dpi_text_cnvt_code(cr);
  qz_mb_set_end(dst, static_cast<u32>(out), 1);
  *written = static_cast<i64>(out);
  *used = static_cast<i64>(u);
  return dpi_text_cnvt_code(cr);
}

// A UTF-16 client is served first, whatever recv_mode holds; otherwise recv_mode decides between
// conversion and a plain copy. On the UTF-16 path an error leaves full_len and src_used unset,
// while a truncation warning fills them.
QZ_API i32 dpi_dchr2cnchr(DPI_D2C_ARGS) {
  if (dpi_ctx_utf16(ctx)) {
    i64 used = 0, need = 0;
    const i32 rc = dpi_dchr2utf16(src, src_len, dst, dst_len, ctx, &used, written, &need);
    if (rc < 0) return rc;
    *full_len = need;
    *src_used = static_cast<i32>(used);
    return rc;
  }
  const i32 mode = ctx->code->recv_mode;
  if (dpi_recv_converts(mode))
    return chr_converted(mode, src, src_len, dst, dst_len, ctx, src_used, written, full_len);
  return chr_copied(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
}
