// ROWID parameters in the form the connected server takes: the 12-byte
// big-endian ROWID from protocol level 9 on, the legacy 8-byte row id
// below it.  The application gives a ROWID as its 18-character text, its
// 12 bytes, or a legacy 64-bit integer.
#include "qz/charset.h"

#include "dpi/conv/c2d.h"

namespace {

constexpr i32 ROWID_PROTO_LEVEL = 9;

// The 12 bytes at dst in the server's form: kept, or packed into the
// legacy row id below protocol level 9 (-70100 when they cannot be).
i32 to_server_form(u8* dst, const dpi_cnvt_ctx* ctx, u64* dst_len) {
  if (ctx->proto_level >= ROWID_PROTO_LEVEL) return *dst_len = QZRD_BIN_LEN, 0;
  i64 v = 0;
  if (dpi_ctx_rowid_pack(ctx, dst, &v) != 0) return DPI_ERR_ROWID_VERSION;
  dpi_store<i64>(dst, v);
  *dst_len = sizeof v;
  return 0;
}

}  // namespace

QZ_API i32 dpi_cchr2drd(DPI_C2D_ARGS) {
  (void)dtype;
  char buf[QZRD_TEXT_LEN + 1];
  const char* text = static_cast<const char*>(src);
  if (dpi_ctx_utf16(ctx)) {
    u64 n = 0, chars = 0, used = 0, written = 0;
    if (qz_get_utf16_to_local_byte_num(src, static_cast<u64>(src_len), ctx->code->local_code, &n) != 0 ||
        n != QZRD_TEXT_LEN ||
        qz_Utf16ToLocal(src, static_cast<u64>(src_len), ctx->code->local_code, buf, QZRD_TEXT_LEN, &chars, &used,
                        &written) != 0) {
      return DPI_ERR_INVALID_CVT_STR;
    }
    buf[written] = '\0';
    text = buf;
  } else if (src_len != QZRD_TEXT_LEN) {
    return DPI_ERR_INVALID_CVT_STR;
  }
  if (qzrd_base64_to_qzrd_bin(text, QZRD_TEXT_LEN, dst,
                              dst_cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(dst_cap)) != QZRD_BIN_LEN) {
    return DPI_ERR_INVALID_CVT_STR;
  }
  u64 n = 0;
  const i32 rc = to_server_form(dst, ctx, &n);
  return rc != 0 ? rc : dpi_c2d_done(n, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2drd(DPI_C2D_ARGS) {
  (void)dtype;
  if (src_len != QZRD_BIN_LEN) return DPI_ERR_INVALID_CVT_STR;
  if (dst_cap < QZRD_BIN_LEN) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, src, QZRD_BIN_LEN);
  u64 n = 0;
  const i32 rc = to_server_form(dst, ctx, &n);
  if (rc != 0) return rc;
  *dst_len = n;
  *src_used = *src_used2 = QZRD_BIN_LEN;
  return DPI_SUCCESS;
}

namespace {

// A legacy row id into the server's form: unpacked into 12 bytes from
// protocol level 9 on, else its 8 bytes.
i32 from_legacy(i64 v, u8* dst, const dpi_cnvt_ctx* ctx, i64 src_len, u64* dst_len, u64* used, u64* used2) {
  if (ctx->proto_level >= ROWID_PROTO_LEVEL) {
    if (qzrd_bin_from_old_rowid(static_cast<u32>(ctx->rowid_node_bits), static_cast<u32>(ctx->rowid_part_shift),
                                static_cast<u32>(ctx->rowid_max_part), static_cast<u32>(ctx->rowid_max_node), v,
                                dst) != 0) {
      return DPI_ERR_OUT_OF_RANGE;
    }
    return dpi_c2d_done(QZRD_BIN_LEN, src_len, dst_len, used, used2);
  }
  dpi_store<i64>(dst, v);
  return dpi_c2d_done(sizeof v, src_len, dst_len, used, used2);
}

}  // namespace

QZ_API i32 dpi_cslong2drd(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return from_legacy(dpi_load<i32>(src), dst, ctx, src_len, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_culong2drd(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return from_legacy(dpi_load<u32>(src), dst, ctx, src_len, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_csbint2drd(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return from_legacy(dpi_load<i64>(src), dst, ctx, src_len, dst_len, src_used, src_used2);
}
QZ_API i32 dpi_cubint2drd(DPI_C2D_ARGS) {
  (void)dst_cap, (void)dtype;
  return from_legacy(static_cast<i64>(dpi_load<u64>(src)), dst, ctx, src_len, dst_len, src_used, src_used2);
}
