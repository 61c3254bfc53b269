// The statement record: defaults, the connection's statement list, the
// per-parameter encrypted flags, the parameter batch of an execution and
// the texts replies leave on the statement.
#include "dpi/stmt/dpi_stmt.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_desc_use.h"
#include "dpi/stmt/dpi_sql.h"
#include "qz/mem.h"

// Builds a statement record in place, keeps it on the connection's doubly linked list and releases
// what it owns at the end. Setup zeroes the record first, so the teardown can test or free
// pointers that were never filled. In between, an execution sizes the encrypted-flag bitmap and
// the batch row map, whose memory is kept and only replaced by a larger one. Linking and unlinking
// keep con->stmt_count in step with the list, and a positioned statement reaches another
// statement's cursor through pos_stmt.
i32 dpi_stmt_init(dpi_stmt* stmt, dpi_con* con) {
  std::memset(stmt, 0, sizeof(*stmt));
  hhead_set_magic(stmt, DPI_HNDL_STMT);
  stmt->svr_stmt_id[0] = stmt->svr_stmt_id[1] = -1;
  stmt->con = con;
  stmt->valid = 1;
  stmt->max_rows = INT64_MAX;
  stmt->fetch_pkg_size = 0;
  stmt->sql_charset = con->cnvt.local_code;
  stmt->sql_text_code = stmt->sql_charset;
  stmt->result_form = con->svr[0].result_form;
  stmt->cursor_svr = -1;
  stmt->max_out_values = 1;
  stmt->out_row = -1;
  dpi_init_diag(&stmt->diag, 3, stmt);
  dpi_init_desc(&stmt->ipd, stmt, DPI_DESC_IPD);
  dpi_init_desc(&stmt->ird, stmt, DPI_DESC_IRD);
  dpi_init_desc(&stmt->apd, stmt, DPI_DESC_APD);
  dpi_init_desc(&stmt->fenc_ipd, stmt, DPI_DESC_IPD);
  dpi_init_desc(&stmt->helper_apd, stmt, DPI_DESC_APD);
  dpi_init_desc(&stmt->ard, stmt, DPI_DESC_ARD);
  // Both start at the statement's own descriptors; the attribute calls work through these
  // pointers, which may later lead to user descriptors.
  stmt->cur_apd = &stmt->apd;
  stmt->cur_ard = &stmt->ard;
  dpi_stmt_link(stmt);
  return DPI_SUCCESS;
}

void dpi_stmt_link(dpi_stmt* stmt) {
  dpi_con* con = stmt->con;
  stmt->prev = nullptr;
  stmt->next = con->stmts;
  if (con->stmts != nullptr) con->stmts->prev = stmt;
  con->stmts = stmt;
  ++con->stmt_count;
}

void dpi_stmt_unlink(dpi_stmt* stmt) {
  dpi_con* con = stmt->con;
  // A null prev means either the list head or a statement in no list, so the head is compared as
  // well. A second unlink then does nothing instead of lowering stmt_count twice.
  bool listed = stmt->prev != nullptr || con->stmts == stmt;
  if (!listed) return;
  if (stmt->prev != nullptr) stmt->prev->next = stmt->next;
  else con->stmts = stmt->next;
  if (stmt->next != nullptr) stmt->next->prev = stmt->prev;
  stmt->prev = stmt->next = nullptr;
  --con->stmt_count;
}

void dpi_stmt_deinit(dpi_stmt* stmt) {
  dpi_stmt_unlink(stmt);
  // Whatever path frees it, the statement leaves the user descriptors' lists.
  dpi_stmt_leave_app_descs(stmt);
  // Other statements of the connection may be positioned on this one; with the pointer cleared,
  // dpi_stmt_pos_exec_pos finds null there and not freed memory.
  for (dpi_stmt* s = stmt->con->stmts; s != nullptr; s = s->next)
    if (s->pos_stmt == stmt) s->pos_stmt = nullptr;
  dpi_deinit_desc(&stmt->ipd);
  dpi_deinit_desc(&stmt->ird);
  dpi_deinit_desc(&stmt->apd);
  dpi_deinit_desc(&stmt->fenc_ipd);
  dpi_deinit_desc(&stmt->helper_apd);
  dpi_deinit_desc(&stmt->ard);
  if (stmt->sql_buf != nullptr && stmt->sql_buf != stmt->sql_inline) di_free(&dpi_mem_mgmt, stmt->sql_buf);
  stmt->sql_buf = nullptr;
  dpi_c2p_destroy(stmt);
  if (stmt->cursor != nullptr) {
    dpi_free_cursor(stmt->cursor);
    di_free(&dpi_mem_mgmt, stmt->cursor);
  }
  di_free(&dpi_mem_mgmt, stmt->batch.row_map);
  di_free(&dpi_mem_mgmt, stmt->rowbuf.data);
  di_free(&dpi_mem_mgmt, stmt->dyn);
  di_free(&dpi_mem_mgmt, stmt->fe_flags);
  di_free(&dpi_mem_mgmt, stmt->out_raw);
  di_free(&dpi_mem_mgmt, stmt->print_text);
  di_free(&dpi_mem_mgmt, stmt->plan_text);
  dpi_deinit_diag(&stmt->diag);
  hhead_bzero(stmt);
}

i32 dpi_stmt_init_fe_flag(dpi_stmt* stmt, u32 count) {
  // Eight flags share a byte, rounded up: 9 parameters take (9 + 7) / 8 = 2 bytes.
  const u32 bytes = (count + 7) / 8;
  if (bytes > stmt->fe_flags_cap) {
    // The new map is obtained before the old one is freed, so a failed allocation leaves map and
    // capacity as they were.
    auto* p = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, bytes, __FILE__, __LINE__));
    if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    di_free(&dpi_mem_mgmt, stmt->fe_flags);
    stmt->fe_flags = p;
    stmt->fe_flags_cap = bytes;
  }
  // Clears the whole capacity, not just the bytes of this count: the getter is bounded by
  // fe_flags_cap, so flags of an earlier, larger execution would still read as set.
  if (stmt->fe_flags_cap != 0) std::memset(stmt->fe_flags, 0, stmt->fe_flags_cap);
  return DPI_SUCCESS;
}

u8 dpi_stmt_get_fe_flag(const dpi_stmt* stmt, u32 n) {
  // Parameters count from 1: n = 10 gives i = 9, which is bit 1 of byte 1. For n = 0 the
  // subtraction wraps, so n is tested before i is used.
  const u32 i = n - 1;
  if (n == 0 || i / 8 >= stmt->fe_flags_cap) return 0;
  return static_cast<u8>((stmt->fe_flags[i / 8] >> (i % 8)) & 1);
}

void dpi_stmt_set_fe_flag(dpi_stmt* stmt, u32 n) {
  const u32 i = n - 1;
  if (n != 0 && i / 8 < stmt->fe_flags_cap) stmt->fe_flags[i / 8] = static_cast<u8>(stmt->fe_flags[i / 8] | (1u << (i % 8)));
}

u32 dpi_get_all_param_count(const dpi_stmt* stmt) {
  u32 n = stmt->ipd.count;
  if (stmt->con->col_enc_mode != 0)
    for (u32 i = 1; i <= stmt->fenc_ipd.count; ++i)
      if (static_cast<const dpi_ipd_rec*>(dpi_desc_rec(&stmt->fenc_ipd, i))->described != 0) ++n;
  return n;
}

i32 dpi_batch_start(dpi_batch_rec* batch, u64 n) {
  batch->rows = 0;
  batch->affected = 0;
  batch->failed = 0;
  batch->sent_sets = 0;
  if (n > batch->row_map_cap) {
    if (n > (UINT64_MAX / sizeof(i64))) return DPI_ERR_OUT_OF_MEMORY;
    auto* m = static_cast<i64*>(di_malloc(&dpi_mem_mgmt, n * sizeof(i64), __FILE__, __LINE__));
    if (m == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    di_free(&dpi_mem_mgmt, batch->row_map);
    batch->row_map = m;
    batch->row_map_cap = n;
  }
  return DPI_SUCCESS;
}

void dpi_stmt_set_text(char** slot, char* text) {
  di_free(&dpi_mem_mgmt, *slot);
  *slot = text;
}

u64 dpi_stmt_pos_exec_pos(dpi_stmt* stmt) {
  const dpi_stmt* ps = stmt->pos_stmt;
  return static_cast<u64>(dpi_cursor_exec_pos(ps != nullptr ? ps->cursor : nullptr));
}

i32 dpi_stmt_get_stmtid(const dpi_stmt* stmt, i32 svr) { return stmt->svr_stmt_id[svr == 0 ? 0 : 1]; }
