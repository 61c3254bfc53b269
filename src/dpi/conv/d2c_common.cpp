// Rules the database-to-application converters share: decoding stored
// values from the server (length and validity checked before use) and
// delivering a value's text into the application's buffer.
#include "qz/charset.h"
#include "qz/util.h"

#include "dpi/conv/conv.h"

// The order of the tests matters: the length is bounded before xdec_validate reads the bytes, and
// they are validated before being moved into out.
i32 dpi_load_dec(const u8* src, u32 len, xdec* out) {
  if (len < 1 || len > XDEC_MAX_STORED_LEN || xdec_validate(src, static_cast<i32>(len)) != 0) return DPI_ERR_CONVERT;
  return xdec_move_from_nrec(nullptr, out, src, static_cast<i32>(len)) == 0 ? 0 : DPI_ERR_CONVERT;
}

// The length must match the type's record length exactly, and a type without one (0) is refused.
// out is written only on success.
i32 dpi_load_qztime(const u8* src, u32 len, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, bool shift, qztime* out) {
  const i16 type = static_cast<i16>(dtype->type);
  const u32 need = dpi_qztime_rec_len(type);
  if (need == 0 || len != need) return DPI_ERR_CONVERT;
  i32 code = 0;
  qztime v = qztime_from_rec4(nullptr, src, type, 0, 0, &code);
  if (code != 0 || qztime_datetime_validate(nullptr, v) != 0 || qztime_tz_validate(qztime_get_tz(&v)) != 0)
    return DPI_ERR_CONVERT;
  // Session zone minus database zone: 480 against 60 moves the value forward by 420. The shift
  // decodes the record a second time, and only for types 16 and 26 with the local-zone flag in
  // scale.
  const i32 minutes = ctx->session_tz - ctx->db_tz;
  if (shift && (type == 16 || type == 26) && (dtype->scale & DPI_SCALE_LTZ) != 0 && minutes != 0) {
    v = qztime_from_rec4(nullptr, src, type, 1, static_cast<i16>(minutes), &code);
    if (code != 0) return DPI_ERR_CONVERT;
  }
  *out = v;
  return 0;
}

// size must be 1, 2, 4 or 8, since anything else is read as eight bytes. For one byte, 0xFF ^ 0x80
// is 127, and taking off 128 gives -1.
i32 dpi_load_fixed_int(const u8* src, u32 len, u32 size, i64* v) {
  if (len != size) return DPI_ERR_CONVERT;
  switch (size) {
    case 1:
      *v = static_cast<i64>(src[0] ^ 0x80) - 0x80;  // the byte, sign-extended
      return 0;
    case 2:
      *v = dpi_load<i16>(src);
      return 0;
    case 4:
      *v = dpi_load<i32>(src);
      return 0;
    default:
      *v = dpi_load<i64>(src);
      return 0;
  }
}

// The stored record has the size of the structure, so any other length is rejected before a byte
// is read.
i32 dpi_load_ivym(const u8* src, u32 len, interval_ym* out) {
  if (len != sizeof(interval_ym)) return DPI_ERR_CONVERT;
  *out = qz_interval_ym_read_from_rec(src);
  return 0;
}

i32 dpi_load_ivdt(const u8* src, u32 len, interval_dt* out) {
  if (len != sizeof(interval_dt)) return DPI_ERR_CONVERT;
  *out = qz_interval_dt_read_from_rec(src);
  return 0;
}

namespace {

// Takes t in the server's code page. full_len is set before the room checks, so a refused or cut
// value still reports the bytes it needs.
i32 text_out_utf16(const char* t, u32 n, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, i64* written, i64* full_len) {
  u64 need = 0;
  if (qz_get_local_to_utf16_byte_num(t, n, ctx->code->svr_code, &need) != 0) return DPI_ERR_CONVERT;
  *full_len = static_cast<i64>(need);
  if (dst == nullptr) return DPI_WARN_STR_TRUNCATE;
  const bool cut_ok = dpi_is_oracle_client(ctx->client_compat) != 0;
  // Without Oracle compatibility a short buffer is an error, not a cut: text needing 8 bytes is
  // refused at dst_len 9, because only 7 remain beside the terminator.
  if (static_cast<i64>(need) > dst_len - 2 && !cut_ok) return DPI_ERR_BUF_NOT_ENOUGH;
  if (dst_len < 2) return DPI_WARN_STR_TRUNCATE;  // no room even for the terminator
  u64 chars = 0, used = 0, out = 0;
  const i32 rc = qz_LocalToUtf16(t, n, ctx->code->svr_code, dst, static_cast<u64>(dst_len - 2), &chars, &used, &out);
  if (rc < 0) return DPI_ERR_CONVERT;
  qz_mb_set_end(dst, static_cast<u32>(out), 1);
  *written = static_cast<i64>(out);
  return rc == EC_WARN_STRING_TRUNCATED ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
}

}  // namespace

// The stored value counts as consumed whole even when its text is cut, because t is a rendering of
// it and not its bytes.
i32 dpi_d2c_text_out(const char* t, u32 n, void* dst, i64 dst_len, dpi_cnvt_ctx* ctx, u32 src_len, i32* src_used,
                     i64* written, i64* full_len) {
  *src_used = static_cast<i32>(src_len);
  if (dpi_ctx_utf16(ctx)) return text_out_utf16(t, n, dst, dst_len, ctx, written, full_len);
  *full_len = n;
  if (dst == nullptr) return DPI_WARN_STR_TRUNCATE;
  // Only a terminated buffer is refused here: 10 characters into 10 bytes fail unless the client
  // is Oracle compatible. In the other cases dpi_strcpy_n sets the status.
  if (ctx->nul_term == 1 && dst_len - 1 < static_cast<i64>(n) && !dpi_is_oracle_client(ctx->client_compat))
    return DPI_ERR_BUF_NOT_ENOUGH;
  i32 status = DPI_SUCCESS;
  *written = dpi_strcpy_n(static_cast<char*>(dst), dst_len, t, n, 0, ctx->nul_term, &status);
  return status;
}
