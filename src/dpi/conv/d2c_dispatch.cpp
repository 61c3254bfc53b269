// One database value into an application type: the checks made before the
// matrix, in their order, then the cell of d2c_map.
#include "dpi/conv/conv.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/conv/d2c.h"

QZ_API i32 dpi_dtype2ctype(const dpi_dtype* dtype, const u8* src, u32 src_len, dpi_ctype ctype, void* dst, i64 dst_len,
                           dpi_cnvt_ctx* ctx, void* reserved, i32* src_used, i64* written, i64* full_len) {
  (void)reserved;
  if (!dpi_is_valid_c_type(ctype)) return DPI_ERR_DTYPE_CNVT;
  if (dst_len < 0) return DPI_ERR_INVALID_STR_LEN;
  if (dst == nullptr) dst_len = 0;  // a length without a buffer offers no room
  // BFILE columns are settled before the matrix lookup and reach only text or a handle.
  if (dpi_dtype_is_bfile(dtype)) {
    if (ctype == DSQL_C_NCHAR)
      return dpi_dbfile2cnchr(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
    if (ctype == DSQL_C_BFILE || ctype == DSQL_C_DEFAULT)
      return dpi_dbfile2cbfile(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
    return DPI_ERR_DTYPE_CNVT;
  }
  // Empty text holds no number, date or interval to parse, so it is refused here, before any
  // member sees it.
  if (dpi_is_text_dtype(dtype->type) && ctype != DSQL_C_NCHAR && ctype != DSQL_C_BINARY && ctype != DSQL_C_DEFAULT &&
      dpi_is_str_empty(reinterpret_cast<const char*>(src), src_len)) {
    return DPI_ERR_ILLEGAL_CHAR;
  }
  const i32 row = dpi_client_dtype_of(dtype->type);
  i32 col = ctype;
  // Only a default request is redirected to double; an application that names its type keeps that
  // column.
  if (row == 9 && dtype->prec == 0 && dtype->scale == 0 && ctype == DSQL_C_DEFAULT && dpi_mdl_get_dec2doub() == 1)
    col = DSQL_C_DOUBLE;
  // Both values index d2c_map, laid out row by row, so they must be in range first. An empty cell
  // means the pair has no conversion.
  if (row < 0 || row >= DPI_CLIENT_DTYPE_COUNT || col < 0 || col >= DPI_CTYPE_COUNT) return DPI_ERR_DTYPE_CNVT;
  const dpi_d2c_fn fn = d2c_map[row * DPI_CTYPE_COUNT + col];
  if (fn == nullptr) return DPI_ERR_DTYPE_CNVT;
  *src_used = 0;
  *written = 0;
  *full_len = 0;
  return fn(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len);
}
