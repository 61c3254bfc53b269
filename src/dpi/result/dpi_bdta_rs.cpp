// The batch result set's decoding services: the paged pool a cursor's
// batches live in (64 KB pages), the first package of a reply decoded
// into a new batch, further packages appended, and a batch released.
// The caller has checked that each package lies inside the reply.
#include "dpi/result/dpi_bdta_rs.h"

#include "dpi/wire/dpi_codes.h"
#include "qz/batch.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"

namespace {

constexpr u64 PAGE = 0x10000;

i32 client_code(i32 err) { return err == EC_OUT_OF_MEMORY ? DPI_ERR_OUT_OF_MEMORY : DPI_ERR_INVALID_DATA_BUF; }

}  // namespace

namespace {

// A package's head gives its whole length as a u32 at 6.
constexpr u32 PKG_LEN_AT = 6;

u32 pkg_len(const u8* pkg, u32 len) {
  u32 v = 0;
  dpi_rd_at(pkg, len, PKG_LEN_AT, &v);
  return v;
}

}  // namespace

void* dpi_bdta_mem_create(void) {
  return rt_memobj_vpool_create_ex(nullptr, "DPI_BDTA_RS", nullptr, PAGE, __FILE__, __LINE__, 0);
}

void dpi_bdta_mem_destroy(void* mem) { rt_memobj_destroy(nullptr, static_cast<rt_memobj*>(mem)); }

void* dpi_bdta_unpack(void* mem, const u8* pkg, u32 len, u32 capacity, i32* err) {
  *err = 0;
  if (len < BDTA3_PKG_HDR_LEN || pkg_len(pkg, len) != len) {
    *err = DPI_ERR_INVALID_COMM_MSG;
    return nullptr;
  }
  i32 e = 0;
  bdta3* b = bdta3_unpack_low(nullptr, static_cast<rt_memobj*>(mem), pkg, capacity, 1, &e);
  if (b == nullptr) *err = e == 0 ? DPI_ERR_INVALID_DATA_BUF : client_code(e);
  return b;
}

i32 dpi_bdta_append(void* mem, void* batch, const u8* pkg, u32 len, u32 capacity) {
  if (len < BDTA3_PKG_HDR_LEN || pkg_len(pkg, len) != len) return DPI_ERR_INVALID_COMM_MSG;
  auto* b = static_cast<bdta3*>(batch);
  const i32 rc =
      bdta3_unpack_with_bdta_low(nullptr, static_cast<rt_memobj*>(mem), b, pkg, b->n_rows, nullptr, capacity, 1);
  return rc == 0 ? DPI_SUCCESS : client_code(rc);
}

void dpi_bdta_free(void* mem, void* batch) { bdta3_free2(nullptr, static_cast<rt_memobj*>(mem), static_cast<bdta3*>(batch)); }
