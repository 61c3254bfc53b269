// Cursors and LOB information records: emptying a cursor for a new
// result set, releasing its rows or batches, its LOB value cache.
#include "dpi/dpi_cursor.h"

#include <cstring>

#include "dpi/dpi_codes.h"
#include "dpi/dpi_lob.h"
#include "dpi/dpi_svc.h"
#include "qz/mem.h"

namespace {

// Manages what a cursor owns between result sets: the decoded batch, the memory object behind it,
// the row and package buffers, and the LOB value elements. Starting a new result set first
// releases the old batch and LOB values but keeps both buffers and the memory object for reuse;
// only the final free gives those up.
void free_lob_elmts(dpi_cursor* cur) {
  for (u32 i = 0; i < cur->lob_elmts_n; ++i) di_free(&dpi_mem_mgmt, cur->lob_elmts[i].data);
  di_free(&dpi_mem_mgmt, cur->lob_elmts);
  cur->lob_elmts = nullptr;
  cur->lob_elmts_n = 0;
}

}  // namespace

void dpi_init_cursor(dpi_cursor* cur, u8 form) {
  // Reads the old batch and LOB pointers, so a new cursor must be zeroed before its first call
  // here.
  dpi_deinit_cursor(cur, cur->form);
  cur->form = form;
  cur->valid = 0;
  cur->total_rows = 0;
  cur->first_row = 0;
  cur->rows_held = 0;
  cur->pos = 0;
  cur->rows_last = 0;
  cur->rows_len = 0;
  cur->col_pos = 0;
  cur->batch_total = 0;
  cur->running_rows = 0;
  cur->pkg_len = 0;
}

void dpi_deinit_cursor(dpi_cursor* cur, u8 form) {
  (void)form;
  if (cur->batch != nullptr) dpi_svc_get()->bdta_free(cur->memobj, cur->batch);
  cur->batch = nullptr;
  cur->rows_len = 0;
  cur->rows_held = 0;
  free_lob_elmts(cur);
}

void dpi_free_cursor(dpi_cursor* cur) {
  dpi_deinit_cursor(cur, cur->form);
  // The batch was released through this object just above, so the object can go only now.
  if (cur->memobj != nullptr) dpi_svc_get()->bdta_mem_destroy(cur->memobj);
  di_free(&dpi_mem_mgmt, cur->rows);
  di_free(&dpi_mem_mgmt, cur->pkg_buf);
  std::memset(cur, 0, sizeof(*cur));
}

i32 dpi_create_lob_rs_elmts(dpi_cursor* cur, u32 k) {
  // Freeing first means that a failed allocation leaves an empty list, not stale values.
  free_lob_elmts(cur);
  if (k == 0) return DPI_SUCCESS;
  auto* e = static_cast<dpi_lob_rs_elmt*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_rs_elmt) * k, __FILE__, __LINE__));
  if (e == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  for (u32 i = 0; i < k; ++i) e[i] = dpi_lob_rs_elmt{-1, -1, 0, nullptr};
  cur->lob_elmts = e;
  cur->lob_elmts_n = k;
  return DPI_SUCCESS;
}

void dpi_init_lob_info(dpi_lob_info* info) { std::memset(info, 0, sizeof(*info)); }
