// One application value towards the database: the checks made before the
// matrix, in their order, then the cell of c2d_map.
#include "qz/util.h"

#include "dpi/conv/c2d.h"

namespace {

// The longest stored form of a fixed-length column type (0 for the others):
// converters of such columns write it without reading dst_cap.
u64 stored_max(i32 type) {
  if (const u32 w = dpi_num_dtype_width(type)) return w;
  switch (type) {
    case 9:
      return XDEC_MAX_STORED_LEN;
    case 20:
    case 28:
      return 12;
    case 21:
      return 24;
    default:
      return dpi_qztime_rec_len(type);
  }
}

// The last checks and the cell of the matrix.
inline i32 convert(const void* src, i64 src_len, dpi_ctype ctype, u8* dst, u64 dst_cap, const dpi_dtype* dtype,
                   dpi_cnvt_ctx* ctx, u64* dst_len, u64* src_used, u64* src_used2) {
  if (dst_cap < stored_max(dtype->type)) return DPI_ERR_BUF_NOT_ENOUGH;
  const i32 row = dpi_client_dtype_of(dtype->type);
  if (ctype < 0 || ctype >= DPI_CTYPE_COUNT || row < 0 || row >= DPI_CLIENT_DTYPE_COUNT) return DPI_ERR_DTYPE_CNVT;
  const dpi_c2d_fn fn = c2d_map[ctype * DPI_CLIENT_DTYPE_COUNT + row];
  if (fn == nullptr) return DPI_ERR_DTYPE_CNVT;
  return fn(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

}  // namespace

QZ_API i32 dpi_ctype2dtype(const void* src, i64 src_len, dpi_ctype ctype, u8* dst, u64 dst_cap, const dpi_dtype* dtype,
                           dpi_cnvt_ctx* ctx, u64* dst_len, u64* src_used, u64* src_used2) {
  *dst_len = *src_used = *src_used2 = 0;
  if (src_len > 0 && src == nullptr) return DPI_ERR_INVALID_STR_LEN;
  // Counted text into a column that is not BFILE, the commonest pair: every
  // check below passes or does not apply.
  if (ctype == DSQL_C_NCHAR && src_len > 0 && !dpi_dtype_is_bfile(dtype))
    return convert(src, src_len, ctype, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
  if (!dpi_is_valid_c_type(ctype)) return DPI_ERR_DTYPE_CNVT;
  const bool bfile = dpi_dtype_is_bfile(dtype);
  if (bfile) {
    if (ctype == DSQL_C_BFILE || ctype == DSQL_C_DEFAULT)
      return dpi_cbfile2dbfile(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
    if (ctype != DSQL_C_NCHAR) return DPI_ERR_DTYPE_CNVT;
  }
  if (ctype == DSQL_C_BFILE) return DPI_ERR_DTYPE_CNVT;
  if (!dpi_ctype_is_fix_len(ctype)) {
    // -3: NUL-terminated (for UTF-16 text, up to a 16-bit zero).
    if (src_len == -3)
      src_len = src == nullptr ? 0 : qz_mb_len(src, dpi_ctx_utf16(ctx) ? 1 : 0);
    else if (src_len < 0)
      return DPI_ERR_INVALID_STR_LEN;
    // BFILE text is judged by its own rules once its length is known.
    if (bfile) return dpi_cchr2dbfile(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
    if (src_len == 0) {
      if (dpi_dtype_is_fix_len(dtype->type)) return DPI_WARN_EMPTY_AS_NULL;
      if (ctx->compat_mode == 2 && !dpi_dtype_is_obj_low(dtype->type)) return DPI_WARN_EMPTY_AS_NULL;
    }
  } else if (src == nullptr) {
    return DPI_ERR_INVALID_STR_LEN;  // a fixed-size value needs its bytes
  }
  return convert(src, src_len, ctype, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
