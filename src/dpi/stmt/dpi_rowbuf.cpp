// The converted-row buffer: one growing block, its used length and the
// end of the last complete row.
#include "dpi/stmt/dpi_rowbuf.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// Only the used bytes move to the new block, so cap must be at least used. Success frees the old
// block, and pointers from dpi_get_cnvt_rowbuf become stale.
i32 resize(dpi_cnvt_rowbuf* rb, u64 cap) {
  auto* p = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, cap, __FILE__, __LINE__));
  if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  if (rb->used != 0) std::memcpy(p, rb->data, rb->used);
  di_free(&dpi_mem_mgmt, rb->data);
  rb->data = p;
  rb->cap = cap;
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_alloc_cnvt_rowbuf(dpi_stmt* stmt) {
  if (stmt->rowbuf.data != nullptr) return DPI_SUCCESS;
  stmt->rowbuf.used = stmt->rowbuf.row_off = 0;
  return resize(&stmt->rowbuf, DPI_ROWBUF_FIRST);
}

// The step must be strictly larger: 49152 + 49152 is exactly 0x18000, so the result is 0x408000.
u64 dpi_cnvt_rowbuf_next_cap(u64 cap, u64 extra) {
  static const u64 STEPS[] = {0x18000, 0x408000, 0x4008000, 0x10008000, DPI_ROWBUF_MAX};
  const u64 needed = cap + extra;
  if (needed > DPI_ROWBUF_MAX - 1) return 0;
  for (u64 step : STEPS)
    if (step > needed) return step;
  return 0;
}

i32 dpi_inc_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64 extra) {
  const u64 cap = dpi_cnvt_rowbuf_next_cap(rb->cap, extra);
  return cap == 0 ? DPI_ERR_ROW_TOO_LONG : resize(rb, cap);
}

u8* dpi_get_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64* free_bytes) {
  *free_bytes = rb->cap - rb->used;
  return rb->data + rb->used;
}

void dpi_add_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64 n) { rb->used += n; }

// At the first capacity of 49152 this turns 1 once used reaches 16383, which leaves 32769 bytes.
i32 dpi_cnvt_rowbuf_nearly_full(const dpi_cnvt_rowbuf* rb) { return rb->cap - rb->used < DPI_ROWBUF_LOW_WATER ? 1 : 0; }

void dpi_set_cnvt_rowbuf_row_off(dpi_cnvt_rowbuf* rb) { rb->row_off = rb->used; }

void dpi_reset_cnvt_buf_used_bytes(dpi_cnvt_rowbuf* rb) { rb->used = rb->row_off; }

// Adjusts the offsets only; the partial row's bytes must already be at the front.
void dpi_reset_cnvt_rowbuf(dpi_cnvt_rowbuf* rb) {
  rb->used -= rb->row_off;
  rb->row_off = 0;
}

void dpi_flush_rowbuf(dpi_stmt* stmt, msgbuf* buf) {
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  if (rb->row_off == 0) return;
  msgbuf_put(buf, rb->data, static_cast<u32>(rb->row_off));
  const u64 partial = rb->used - rb->row_off;
  // With row_off 100 and used 250, 150 bytes move down by 100 and overlap themselves, hence
  // memmove. It must precede the reset, which clears row_off.
  if (partial != 0) std::memmove(rb->data, rb->data + rb->row_off, partial);
  dpi_reset_cnvt_rowbuf(rb);
}
