// Composite values into object value handles (the destination holds the
// dpi_obj pointer), and CLASS or ARRAY values as class value blobs into
// application bytes.
#include <cstring>

#include "dpi/conv/conv.h"
#include "dpi/conv/d2c.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Validity is tested before is_sub is read, so the fields of an invalid handle are not touched. A
// sub-object is refused like an invalid handle.
dpi_obj* handle_of(void* dst) {
  if (dst == nullptr) return nullptr;
  dpi_obj* o = *static_cast<dpi_obj**>(dst);
  return dpi_obj_is_valid(o) != 0 && o->is_sub == 0 ? o : nullptr;
}

// Clears the object and builds its value from bytes; a failure clears it
// again.
i32 fill(dpi_obj* o, const u8* bytes, u64 len, i32* src_used, u32 src_len, i64* written, i64* full_len) {
  dpi_clear_obj_val(o);
  o->state = DPI_OBJ_SVR;
  const i32 rc = dpi_comp_data_from_byte(bytes, len, o);
  if (rc != DPI_SUCCESS) {
    // A build that stops halfway may leave part of a value behind; the lengths are not set in this
    // case.
    dpi_clear_obj_val(o);
    return rc;
  }
  *src_used = static_cast<i32>(src_len);
  *written = *full_len = 8;
  return DPI_SUCCESS;
}

i32 to_obj(DPI_D2C_ARGS, bool set_sel) {
  (void)dst_len;
  dpi_obj* o = handle_of(dst);
  // All checks come before the first change, so a handle of another type keeps its old value.
  if (o == nullptr || o->type == nullptr || dpi_type_is_same(o->type, dtype) == 0) return DPI_ERR_INVALID_DATA_BUF;
  // The old value is cleared before the new svr_sel is recorded. Only the CLASS converter asks for
  // this.
  if (set_sel) {
    dpi_clear_obj_val(o);
    o->svr_sel = ctx->svr_sel;
  }
  return fill(o, src, src_len, src_used, src_len, written, full_len);
}

}  // namespace

QZ_API i32 dpi_dcls2ccls(DPI_D2C_ARGS) { return to_obj(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len, true); }
QZ_API i32 dpi_darr2carr(DPI_D2C_ARGS) { return to_obj(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len, false); }
QZ_API i32 dpi_drec2crec(DPI_D2C_ARGS) { return to_obj(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len, false); }
QZ_API i32 dpi_dsarr2csarr(DPI_D2C_ARGS) { return to_obj(src, src_len, dtype, dst, dst_len, ctx, src_used, written, full_len, false); }

QZ_API i32 dpi_dblob2ccls(DPI_D2C_ARGS) {
  (void)dtype, (void)dst_len, (void)ctx;
  dpi_obj* o = handle_of(dst);
  if (o == nullptr || o->type == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  u8* sig = nullptr;
  u32 n = 0;
  const i32 v = dpi_is_valid_cls_data(src, src_len, o->type, &sig, &n);
  if (v < 0) return v;
  if (v != 1) {
    dpi_obj_free(sig);
    return DPI_ERR_INVALID_DATA_BUF;
  }
  // The value follows an 8-byte header and n descriptor bytes: with n = 20 and src_len = 100 it
  // starts at byte 28 and is 72 long. The whole 100 is still reported as used.
  return fill(o, src + 8 + n, src_len - 8 - n, src_used, src_len, written, full_len);
}

QZ_API i32 dpi_dcls2cbin(DPI_D2C_ARGS) {
  (void)ctx;
  const u32 d = dpi_calc_type_desc_len(dtype);
  // Widened before adding, so the sum cannot wrap at 32 bits. It is reported before the buffer
  // tests, so a caller with no buffer or a short one learns the size needed.
  const i64 total = static_cast<i64>(src_len) + d + 8;
  *full_len = total;
  if (dst == nullptr) return DPI_WARN_STR_TRUNCATE;
  if (dst_len < total) return DPI_ERR_BUF_NOT_ENOUGH;
  // Layout: magic at 0, descriptor length at 4, descriptor at 8, value at 8 + d, the same offsets
  // dpi_dblob2ccls skips. A blob is never cut.
  u8* out = static_cast<u8*>(dst);
  const i32 magic = DPI_OBJ_BLOB_MAGIC;
  std::memcpy(out, &magic, 4);
  std::memcpy(out + 4, &d, 4);
  dpi_get_type_desc(dtype, out + 8);
  if (src_len != 0) std::memcpy(out + 8 + d, src, src_len);
  *src_used = static_cast<i32>(src_len);
  *written = total;
  return DPI_SUCCESS;
}
