// BFILE parameters: text judged as VARCHAR(512) and shaped alias:name, or a
// BFILE handle's alias, name and ten-character id.  An empty part sends
// NULL (70001).
#include <cstdio>

#include "qz/util.h"

#include "dpi/conv/c2d.h"
#include "dpi/conv/d2c_bfile.h"

namespace {

constexpr u32 BFILE_TEXT_MAX = 512;

}  // namespace

QZ_API i32 dpi_cchr2dbfile(DPI_C2D_ARGS) {
  u8 text[BFILE_TEXT_MAX];
  u64 n = 0, used = 0, used2 = 0;
  dpi_dtype vchr = *dtype;
  vchr.prec = BFILE_TEXT_MAX;
  if (dpi_cchr2dvchr(src, src_len, text, sizeof text, &vchr, ctx, &n, &used, &used2) != DPI_SUCCESS)
    return DPI_ERR_INVALID_CVT_STR;
  u32 len = static_cast<u32>(n);
  i32 empty = 0;
  if (utl_is_valid_bfile_str(reinterpret_cast<const char*>(text), &len, &empty) == 0) return DPI_ERR_INVALID_CVT_STR;
  if (empty != 0) return DPI_WARN_EMPTY_AS_NULL;
  if (len > dst_cap) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, text, len);
  *dst_len = len;
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}

QZ_API i32 dpi_cbfile2dbfile(DPI_C2D_ARGS) {
  (void)dtype, (void)ctx;
  const dpi_bfile* bf = dpi_bfile_of_slot(src);
  if (bf == nullptr) return DPI_ERR_INVALID_DATA_BUF;
  if (bf->dir[0] == '\0' || bf->file[0] == '\0') return DPI_WARN_EMPTY_AS_NULL;
  // The id takes ten right-aligned digits: a wider one cannot be sent.
  if (bf->file_id < -999999999) return DPI_ERR_OUT_OF_RANGE;
  const u64 dn = std::strlen(bf->dir), fn = std::strlen(bf->file);
  const u64 total = dn + fn + 12;
  if (total > dst_cap) return DPI_ERR_BUF_NOT_ENOUGH;
  std::memcpy(dst, bf->dir, dn);
  dst[dn] = ':';
  std::memcpy(dst + dn + 1, bf->file, fn);
  dst[dn + 1 + fn] = ':';
  char id[16];
  (void)std::snprintf(id, sizeof id, "%10d", bf->file_id);
  std::memcpy(dst + dn + fn + 2, id, 10);
  *dst_len = total;
  *src_used = *src_used2 = static_cast<u64>(src_len);
  return DPI_SUCCESS;
}
