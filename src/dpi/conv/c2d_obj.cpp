// Object values towards the database: an object value handle (the
// application buffer holds the dpi_obj pointer) written as its byte form,
// or as a class value blob for a class stored as BLOB; a class value blob
// given as bytes checked against the column's type.
#include <cstring>

#include "dpi/conv/c2d.h"
#include "dpi/conv/conv.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Room over the estimated byte form for the conversions of its cells.
constexpr u64 SLACK = 1024;

const dpi_obj* handle_of(const void* src) {
  if (src == nullptr) return nullptr;
  const dpi_obj* o = *static_cast<const dpi_obj* const*>(src);
  return dpi_obj_is_valid(o) != 0 ? o : nullptr;
}

i32 done(u64 n, i64 src_len, u64* dst_len, u64* src_used, u64* src_used2) {
  *dst_len = n;
  *src_used = *src_used2 = static_cast<u64>(src_len < 0 ? 0 : src_len);
  return DPI_SUCCESS;
}

// A class value blob for the column: 1 its own signature; 2 another one
// the context lets adjust; else -70013.  *value_at: where the value starts.
i32 blob_ok(const u8* src, u64 len, const dpi_dtype* dtype, const dpi_cnvt_ctx* ctx, u64* value_at) {
  u8* sig = nullptr;
  u32 sig_len = 0;
  const i32 v = dpi_is_valid_cls_data(src, len, dtype, &sig, &sig_len);
  if (v < 0) return v;
  if (v != 1) dpi_obj_free(sig);
  if (v == 0) return DPI_ERR_CONVERT;
  u32 n;
  std::memcpy(&n, src + 4, 4);
  if (v == 2 && (ctx->obj_adjust != 1 || dpi_can_adjust_obj_data(src + 8, static_cast<u32>(len - 8), dtype, ctx->app_code) == 0))
    return DPI_ERR_CONVERT;
  *value_at = 8 + static_cast<u64>(n);
  return v;
}

}  // namespace

// A class value blob into a class stored as BLOB; the header rewritten
// with the column's signature when an adjustable one differs.
i32 dpi_cbin2dblob_cls(const void* src, i64 src_len, u8* dst, u64 dst_cap, const dpi_dtype* dtype, dpi_cnvt_ctx* ctx,
                       u64* dst_len, u64* src_used, u64* src_used2) {
  const u64 len = static_cast<u64>(src_len < 0 ? 0 : src_len);
  u64 at;
  const i32 v = blob_ok(static_cast<const u8*>(src), len, dtype, ctx, &at);
  if (v < 0) return v;
  if (len > dst_cap) return DPI_ERR_STR_TRUNC;
  std::memcpy(dst, src, len);
  const u32 own = dpi_calc_type_desc_len(dtype);
  if (v == 2 && own == at - 8) dpi_get_type_desc(dtype, dst + 8);
  return done(len, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2dcls(DPI_C2D_ARGS) {
  const u64 len = static_cast<u64>(src_len < 0 ? 0 : src_len);
  u64 at;
  const i32 v = blob_ok(static_cast<const u8*>(src), len, dtype, ctx, &at);
  if (v < 0) return v;
  if (at >= len) return DPI_ERR_CONVERT;
  const u64 n = len - at;
  if (dst_cap < n) {
    ctx->obj_data_len = n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(n);
    return DPI_WARN_BUF_NOT_ENOUGH;
  }
  std::memcpy(dst, static_cast<const u8*>(src) + at, n);
  return done(n, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ccls2dblob(DPI_C2D_ARGS) {
  const dpi_obj* o = handle_of(src);
  if (o == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  if (dtype->scale != 5 || o->type == nullptr || dpi_type_is_same(o->type, dtype) == 0) return DPI_ERR_DTYPE_CNVT;
  if (o->is_sub != 0 || o->state != DPI_OBJ_APP) return DPI_ERR_INVALID_DATA_BUF;
  const u32 n = dpi_calc_type_desc_len(o->type);
  if (dst_cap < 8ull + n) return DPI_WARN_BUF_NOT_ENOUGH;
  const i32 magic = DPI_OBJ_BLOB_MAGIC;
  std::memcpy(dst, &magic, 4);
  std::memcpy(dst + 4, &n, 4);
  dpi_get_type_desc(o->type, dst + 8);
  u64 pos = 8ull + n;
  const i32 rc = dpi_comp_data_to_byte(dst, dst_cap, ctx, o, &pos);
  if (rc != DPI_SUCCESS) return rc;
  return done(pos, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_ccls2dcls(DPI_C2D_ARGS) {
  const dpi_obj* o = handle_of(src);
  if (o == nullptr || o->is_sub != 0 || o->state == DPI_OBJ_SVR) return DPI_ERR_INVALID_DATA_BUF;
  if (o->type == nullptr || dpi_type_is_same(o->type, dtype) == 0) return DPI_ERR_INVALID_DATA_BUF;
  u64 need = 0;
  const i32 est = dpi_calc_comp_data_pack_len(o, &need);
  if (est != DPI_SUCCESS) return est;
  need += SLACK;
  if (dst_cap < need) {
    ctx->obj_data_len = need > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(need);
    return DPI_WARN_BUF_NOT_ENOUGH;
  }
  u64 pos = 0;
  const i32 rc = dpi_comp_data_to_byte(dst, dst_cap, ctx, o, &pos);
  if (rc != DPI_SUCCESS) return rc;
  return done(pos, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_csarr2dsarr(DPI_C2D_ARGS) {
  const dpi_obj* o = handle_of(src);
  if (o == nullptr || o->is_sub != 0 || o->state == DPI_OBJ_SVR) return DPI_ERR_INVALID_DATA_BUF;
  if (o->type == nullptr || dpi_type_is_same(o->type, dtype) == 0) return DPI_ERR_INVALID_DATA_BUF;
  u64 pos = 0;
  const i32 rc = dpi_comp_data_to_byte(dst, dst_cap, ctx, o, &pos);
  if (rc != DPI_SUCCESS) return rc;
  return done(pos, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_carr2darr(DPI_C2D_ARGS) {
  return dpi_csarr2dsarr(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_crec2drec(DPI_C2D_ARGS) {
  return dpi_csarr2dsarr(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}
