// Character columns into application text arrays.  A batch keeps text
// without its trailing blanks and holds their count beside it; the
// converter writes them back after the text, so the application receives
// the value as the server sent it.  Text is converted from the server's
// code page into the client's (or into UTF-16) and cut with 70004.
#include "qz/charset.h"
#include "qz/util.h"

#include "dpi/conv/d2cex.h"
#include "dpi/conv/d2c.h"

namespace {

// A converter's positive codes other than the cut pass as they are.
i32 map_rc(i32 rc) { return rc > 0 && rc != EC_WARN_STRING_TRUNCATED ? rc : dpi_text_cnvt_code(rc); }

// Bytes the L bytes need in the client's form; -70037 (whole call) from a
// strict count of a cut last character.
i32 need_of(i32 mode, const u8* s, u32 len, const dpi_cnvt_ctx* ctx, u64* need) {
  const bool strict = ctx->char_check != 0;
  i32 rc;
  if (mode == DPI_CNVT_UTF8_TO_LOCAL)
    rc = strict ? qz_get_utf8_to_local_byte_num(s, len, ctx->code->local_code, need)
                : qz_get_utf8_to_local_byte_num_ex2(s, len, ctx->code->local_code, need);
  else if (mode == DPI_CNVT_LOCAL_TO_UTF8)
    rc = strict ? qz_get_local_to_utf8_byte_num(s, len, ctx->code->svr_code, need)
                : qz_get_local_to_utf8_byte_num_ex2(s, len, ctx->code->svr_code, need);
  else
    rc = qz_get_gb18030_to_gbk_byte_num(s, len, need);
  return rc == 0 ? 0 : map_rc(rc);
}

i32 convert(i32 mode, const u8* s, u32 len, const dpi_cnvt_ctx* ctx, u8* dst, u64 cap, u64* used, u64* out) {
  const bool strict = ctx->char_check != 0;
  u64 chars = 0;
  if (mode == DPI_CNVT_UTF8_TO_LOCAL)
    return strict ? qz_UtfToLocal(s, len, ctx->code->local_code, dst, cap, &chars, used, out)
                  : qz_UtfToLocal_ex(s, len, ctx->code->local_code, dst, cap, &chars, used, out);
  if (mode == DPI_CNVT_LOCAL_TO_UTF8)
    return strict ? qz_LocalToUtf(s, len, ctx->code->svr_code, dst, cap, &chars, used, out)
                  : qz_LocalToUtf_ex(s, len, ctx->code->svr_code, dst, cap, &chars, used, out);
  return qz_Gb18030ToGbk(s, len, dst, cap, &chars, used, out);
}

// Appends b blanks after `written` bytes in the element; returns 70004 when
// they did not all fit (the element is then full).
i32 add_blanks(u8* e, i64 stride, bool nul, u64 b, u64* written) {
  const i64 room = nul ? stride - 1 : stride;
  i32 rc = DPI_SUCCESS;
  u64 k = b;
  if (static_cast<i64>(*written + b) > room) {
    k = room > static_cast<i64>(*written) ? static_cast<u64>(room) - *written : 0;
    rc = DPI_WARN_STR_TRUNCATE;
  }
  std::memset(e + *written, ' ', k);
  *written += k;
  if (nul) e[*written] = '\0';
  return rc;
}

// Byte output of one row: 0 to go on, or -70037 to end the call.
i32 byte_row(const bdta3_str_cell* c, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, const dpi_fill_info* fill,
             i32* src_lens, i64* copied, dpi_row_err_info* err, u32 i) {
  const i32 mode = ctx->code->recv_mode;
  const bool nul = ctx->nul_term == 1;
  u8* e = dpi_elem(fill, i);
  const i64 stride = fill->stride;
  const u32 len = c->len;
  i64 full;
  u64 used = 0, written = 0;
  i32 status;
  const bool converted = dpi_recv_converts(mode);
  if (converted) {
    u64 need = 0;
    const i32 rc = need_of(mode, c->data, len, ctx, &need);
    if (rc == DPI_ERR_STR_NOT_INTEGRATED) return rc;
    if (rc < 0) return dpi_set_err_info_code(err, rc, i), 0;
    full = static_cast<i64>(need + c->n_blank);
    dpi_fill_lens(fill, i, full, 0);
    if (e == nullptr || stride <= 0) return dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i), 0;
    status = map_rc(convert(mode, c->data, len, ctx, e, static_cast<u64>(nul ? stride - 1 : stride), &used, &written));
    if (nul && status >= 0) e[written] = '\0';
  } else {
    full = dtype->type == 0 || dtype->type == 1 ? dtype->prec : static_cast<i64>(len) + c->n_blank;
    dpi_fill_lens(fill, i, full, 0);
    if (e == nullptr || stride <= 0) {
      if (static_cast<u64>(len) + c->n_blank > 0) return dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i), 0;
      dpi_fill_extra(src_lens, copied, i, 0, 0);
      return 0;
    }
    if (len > 0) {
      written = used = static_cast<u64>(dpi_strcpy_n_bytes(
          reinterpret_cast<char*>(e), stride, reinterpret_cast<const char*>(c->data), len, nul ? 1 : 0, &status));
    } else {
      if (nul) e[0] = '\0';
      status = DPI_SUCCESS;
    }
  }
  if (status < 0) return dpi_set_err_info_code(err, status, i), 0;
  if (status == DPI_SUCCESS && c->n_blank > 0) status = add_blanks(e, stride, nul, c->n_blank, &written);
  if (status != DPI_SUCCESS) (void)dpi_set_err_info_code(err, status, i);
  dpi_fill_lens(fill, i, full, static_cast<i64>(written));
  dpi_fill_extra(src_lens, copied, i, static_cast<i64>(used), static_cast<i64>(written));
  return 0;
}

// UTF-16 output of one row.
void utf16_row(const bdta3_str_cell* c, const dpi_cnvt_ctx* ctx, const dpi_fill_info* fill, i32* src_lens, i64* copied,
               dpi_row_err_info* err, u32 i) {
  u8* e = dpi_elem(fill, i);
  const i64 stride = fill->stride;
  i64 used = 0, written = 0, need = 0;
  const i32 rc = dpi_dchr2utf16(c->data, c->len, e, stride, ctx, &used, &written, &need);
  if (rc < 0) return (void)dpi_set_err_info_code(err, rc, i);
  const i64 blanks = 2 * static_cast<i64>(c->n_blank);
  i32 status = rc;
  if (e != nullptr && stride >= 2 && rc == DPI_SUCCESS && blanks > 0) {
    i64 k = blanks;
    if (written + blanks > stride - 2) {
      k = (stride - 2 - written) / 2 * 2;
      status = DPI_WARN_STR_TRUNCATE;
    }
    for (i64 j = 0; j < k; j += 2) dpi_store<u16>(e + written + j, static_cast<u16>(' '));
    written += k;
    dpi_store<u16>(e + written, 0);
  }
  if (e == nullptr || stride <= 0) status = DPI_WARN_STR_TRUNCATE, written = 0;
  if (status != DPI_SUCCESS) (void)dpi_set_err_info_code(err, status, i);
  dpi_fill_lens(fill, i, need + blanks, written);
  if (e != nullptr) dpi_fill_extra(src_lens, copied, i, used, written);
}

}  // namespace

QZ_API i32 dpi_dchr2cnchr_ex(DPI_D2C_EX_ARGS) {
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    if (dpi_ctx_utf16(ctx)) {
      utf16_row(c, ctx, fill, src_lens, copied, err, i);
    } else if (byte_row(c, dtype, ctx, fill, src_lens, copied, err, i) != 0) {
      return DPI_ERR_STR_NOT_INTEGRATED;
    }
  }
  return DPI_SUCCESS;
}
