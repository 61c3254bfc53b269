// The statement's state between API calls: its initial values beyond what
// the wire protocol needs, the resets the execution layers apply, the
// convert row buffer, the data-at-execution record, the asynchronous-call
// check, the prepared flags and the default cursor name.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/core/dpi_init.h"
#include "dpi/stmt/dpi_c2p.h"
#include "dpi/result/dpi_desc_use.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/stmt/dpi_bulk.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

// Shared by dpi_init_stmt and dpi_reset_stmt_for_pool, so a new statement and a pooled one start
// from the same attributes. The row limit and the timeout are copied from the connection at that
// moment; the rest are constants.
void set_cursor_attrs(dpi_stmt* s) {
  s->cursor_type = 0;
  s->concurrency = 1;
  s->scrollable = 0;
  s->sensitivity = 0;
  s->enable_auto_ipd = 0;
  s->max_rows = s->con->max_rows;
  s->noscan = 0;
  s->query_timeout = static_cast<u64>(s->con->query_timeout);
  s->retrieve_data = 1;
  s->max_length = 0;
}

// sql_buf points either at the inline array or at a heap block, and only the latter may be freed.
// Afterwards it points at the empty inline text, so it is not left dangling and a second call
// frees nothing.
void free_sql(dpi_stmt* s) {
  if (s->sql_buf != nullptr && s->sql_buf != s->sql_inline) di_free(&dpi_mem_mgmt, s->sql_buf);
  s->sql_buf = s->sql_inline;
  s->sql_cap = DPI_SQL_INLINE;
  s->sql_inline[0] = '\0';
}

void free_cursor(dpi_stmt* s) {
  if (s->cursor == nullptr) return;
  dpi_free_cursor(s->cursor);
  di_free(&dpi_mem_mgmt, s->cursor);
  s->cursor = nullptr;
}

void free_out(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->out_raw);
  s->out_raw = nullptr;
  s->out_raw_len = 0;
}

// The last two lines also drop a descriptor of the application that cur_apd or cur_ard pointed at:
// the statement uses its own again.
void init_descs(dpi_stmt* s) {
  dpi_init_desc(&s->ipd, s, DPI_DESC_IPD);
  dpi_init_desc(&s->ird, s, DPI_DESC_IRD);
  dpi_init_desc(&s->apd, s, DPI_DESC_APD);
  dpi_init_desc(&s->ard, s, DPI_DESC_ARD);
  dpi_init_desc(&s->fenc_ipd, s, DPI_DESC_IPD);
  dpi_init_desc(&s->helper_apd, s, DPI_DESC_APD);
  s->cur_apd = &s->apd;
  s->cur_ard = &s->ard;
}

}  // namespace

i32 dpi_init_stmt(dpi_con* con, dpi_stmt* s) {
  dpi_stmt_init(s, con);
  s->sql_buf = s->sql_inline;
  s->sql_cap = DPI_SQL_INLINE;
  set_cursor_attrs(s);
  s->fetch_pkg_size = con->fetch_pkg_size;
  s->result_is_query = 1;
  // The teardown below frees a non-null inner statement, so the field is cleared first; the call
  // is made here for the -1 values it leaves.
  s->bulk.stmt = nullptr;
  stmt_destory_bulk_op_info(&s->bulk);
  s->last_out_stream = -1;
  s->result_mark = -1;
  s->retry_allowed = 1;
  s->quote_replace = con->quote_replace;
  return 0;
}

void dpi_free_stmt_low(dpi_stmt* s) {
  dpi_stmt_deinit(s);
  hhead_release(s, DPI_HNDL_STMT);
}

// stmt_reset_for_prepare_low leaves these marks alone, so a caller that wants the statement to
// count as unprepared calls both. dpi_prepare_for_exec calls only the other one and thereby keeps
// the mark of the server that already has the text.
void stmt_init_prepared_flag(dpi_stmt* s) {
  s->prepared[0] = s->prepared[1] = 0;
  s->prepare_deferred = 0;
}

void dpi_destroy_cnvt_rowbuf(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->rowbuf.data);
  s->rowbuf = dpi_cnvt_rowbuf{nullptr, 0, 0, 0};
}

// The caller's buffer must hold 30 bytes. Bytes 1 to 8 and 13 to 20 become 0xFF; 9 to 12 and 21 to
// 29 stay zero.
void dpi_mk_blob_head(u8* head) {
  std::memset(head, 0, 30);
  head[0] = 2;
  std::memset(head + 1, 0xFF, 8);   // id -1
  std::memset(head + 13, 0xFF, 8);  // two i16 -1 and an i32 -1
}

// The data pointer is carried over the memset: d->data must be set before the call, or the
// buffer's address is lost.
void dpi_init_dyn_info(dpi_dyn_info* d) {
  u8* data = d->data;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->cur_param = 1;
  d->apd_cnt = d->fe_apd_cnt = 1;
  d->data = data;
  dpi_mk_blob_head(d->blob_head);
}

void dpi_reset_dyn_data_buf(dpi_dyn_info* d) { d->data_len = 0; }

// Creates the record on first use and otherwise reuses it; on reuse only the data length and the
// LOB head start afresh, while cur_param and the counts keep their values. Returns -1 with a
// diagnostic when memory runs out.
i32 dpi_create_stmt_dyn_info(dpi_stmt* s) {
  if (s->dyn == nullptr) {
    const size_t size = sizeof(dpi_dyn_info) + DPI_DYN_DATA_SIZE;
    auto* d = static_cast<dpi_dyn_info*>(di_malloc(&dpi_mem_mgmt, size, "dpi/src/stmt", __LINE__));
    if (d == nullptr) {
      dpi_diag_add_rec(&s->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, s->con->cnvt.lang, s->con->cnvt.local_code);
      return -1;
    }
    // The buffer lies right behind the record in the same block, so freeing the record frees both.
    d->data = reinterpret_cast<u8*>(d + 1);
    dpi_init_dyn_info(d);
    s->dyn = d;
  }
  dpi_reset_dyn_data_buf(s->dyn);
  dpi_mk_blob_head(s->dyn->blob_head);
  return 0;
}

void dpi_destroy_stmt_dyn_info(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->dyn);
  s->dyn = nullptr;
}

void dpi_init_batch_info(dpi_batch_rec* b) { *b = dpi_batch_rec{0, 0, nullptr, 0, 0, 0}; }

void dpi_reset_batch_info(dpi_batch_rec* b) {
  di_free(&dpi_mem_mgmt, b->row_map);
  dpi_init_batch_info(b);
}

// Only the count goes; the row map and its capacity stay for the next batch.
void dpi_reset_batch_row_cnt(dpi_batch_rec* b) { b->rows = 0; }

// Rows beyond the map's capacity are counted but not recorded. With a capacity of 2 and sets 5, 7
// and 9, the map holds 5 and 7 while rows is 3, so a reader of the map must stop at row_map_cap.
void dpi_inc_batch_row_cnt(dpi_batch_rec* batch, u64 set) {
  if (static_cast<u64>(batch->rows) < batch->row_map_cap) batch->row_map[batch->rows] = static_cast<i64>(set);
  batch->rows++;
}

void dpi_clear_add_batch_info(dpi_add_batch_info* info) {
  info->cur = -1;
  info->rows = 0;
  info->bytes = 0;
}

// Both run and stmt must be null or owned by the record on entry, since each is freed when set.
// The memset clears active too, which keeps the resets that test it from tearing down twice.
void stmt_destory_bulk_op_info(dpi_bulk_op* b) {
  if (b->run != nullptr) dpi_bulk_free_run(b->run);
  if (b->stmt != nullptr) dpi_free_stmt_inner(b->stmt, 0);
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  b->v1 = b->v2 = -1;
  b->m1 = b->m2 = -1;
}

void dpi_reset_fe_flag(dpi_stmt* s) {
  if (s->fe_flags != nullptr) std::memset(s->fe_flags, 0, s->fe_flags_cap);
}

void dpi_free_fe_flag(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->fe_flags);
  s->fe_flags = nullptr;
  s->fe_flags_cap = 0;
}

// Drops what an execution left: cursor, output data, row buffer, data-at-execution record and
// batch map. The SQL text, the descriptors and the prepared marks stay, so a statement whose
// cursor is closed can be executed again without a new prepare.
void stmt_reset_for_close_prepare_cmn(dpi_stmt* s) {
  s->result_is_query = 1;
  s->svr_lob_pending = 0;
  s->cursor_open = 0;
  s->diag.fcode = 0;  // the function code a bulk change on the result left
  s->reply_flag = 0;
  s->cursor_svr = -1;
  s->has_out_params = 0;
  s->out_streamed = 0;
  s->out_row = -1;
  s->last_out_stream = -1;
  s->result_mark = -1;
  s->retry_allowed = 1;
  s->out_counter = 0;
  free_out(s);
  free_cursor(s);
  s->result_form = s->con->svr[0].result_form;
  s->prepare_value = 0;
  dpi_destroy_cnvt_rowbuf(s);
  if (s->add_batch != nullptr) dpi_clear_add_batch_info(s->add_batch);
  dpi_destroy_stmt_dyn_info(s);
  dpi_reset_batch_info(&s->batch);
  if (s->bulk.active != 0) stmt_destory_bulk_op_info(&s->bulk);
}

void stmt_reset_for_close_cursor(dpi_stmt* s) { stmt_reset_for_close_prepare_cmn(s); }

// Goes further than closing the cursor: the descriptions of parameters and columns are emptied as
// well. The SQL text is kept, because the re-prepare paths send it again right after this call.
void stmt_reset_for_prepare_low(dpi_stmt* s) {
  stmt_reset_for_close_prepare_cmn(s);
  s->pre_exec_done = 0;
  s->rs_cache_hit = 0;
  s->rs_cache_params = 0;
  s->prepare_keep = nullptr;
  s->executed = 0;
  dpi_c2p_unbind_consts(s);
  if (s->c2p.made != 0) dpi_c2p_prepare(s);
  dpi_reset_desc(&s->ipd);
  dpi_reset_desc(&s->ird);
  if (s->con->col_enc_mode != 0) {
    dpi_reset_desc(&s->fenc_ipd);
    dpi_reset_desc(&s->helper_apd);
    dpi_reset_fe_flag(s);
  }
}

void stmt_reset_for_prepare(dpi_stmt* s) {
  stmt_reset_for_prepare_low(s);
  stmt_init_prepared_flag(s);
  // A heap buffer above 1024 bytes is given up, a smaller one is kept for the next text. This can
  // erase the current text, so it belongs only where a new text follows, as in dpi_prepare_inner.
  if (s->sql_buf != s->sql_inline && s->sql_cap > 1024) free_sql(s);
}

// Touches only the cursor's marks; the cursor record and its buffers are left for a later reset to
// free.
void stmt_reset_for_rollback(dpi_stmt* s) {
  s->cursor_open = 0;
  s->result_is_query = 1;
  s->cursor_svr = -1;
}

// Releases the memory the statement owns. The marks in prepared[] are not cleared here;
// dpi_reset_stmt_for_pool does that.
void dpi_clear_stmt_rt_info(dpi_stmt* s) {
  dpi_deinit_diag(&s->diag);
  for (dpi_desc* d : {&s->ipd, &s->ird, &s->apd, &s->ard, &s->fenc_ipd, &s->helper_apd}) dpi_deinit_desc(d);
  if (s->con->col_enc_mode != 0) dpi_free_fe_flag(s);
  dpi_stmt_leave_app_descs(s);
  dpi_destroy_stmt_dyn_info(s);
  dpi_reset_batch_info(&s->batch);
  free_cursor(s);
  s->cursor_open = 0;
  s->result_form = s->con->svr[0].result_form;
  s->prepare_value = 0;
  if (s->bulk.active != 0) stmt_destory_bulk_op_info(&s->bulk);
  dpi_c2p_destroy(s);
  free_out(s);
  di_free(&dpi_mem_mgmt, s->add_batch);
  s->add_batch = nullptr;
  dpi_destroy_cnvt_rowbuf(s);
  free_sql(s);
  s->pre_exec_done = 0;
  s->svr_lob_pending = 0;
  s->ign_bp_err = 0;
  s->bp_max_errs = 0;
  s->rs_cache_hit = 0;
  s->rs_cache_params = 0;
  s->prepare_deferred = 0;
  s->executed = 0;
}

// Descriptors, diagnostics and the flag buffer's pointer are overwritten without being freed, so
// what they own must have been released before, as dpi_clear_stmt_rt_info does.
void dpi_reset_stmt_for_pool(dpi_stmt* s) {
  set_cursor_attrs(s);
  s->metadata_id = 0;
  s->fetch_pkg_size = s->con->fetch_pkg_size;
  s->sql_charset = s->con->cnvt.local_code;
  s->cursor_svr = -1;
  s->result_is_query = 1;
  s->reply_flag = 0;
  s->reply_word = 0;
  s->has_out_params = 0;
  s->out_streamed = 0;
  s->out_row = -1;
  s->last_out_stream = -1;
  s->result_mark = -1;
  s->out_counter = 0;
  stmt_init_prepared_flag(s);
  s->fetch_bookmark_ptr = 0;
  s->use_bookmarks = 0;
  s->result_form = s->con->svr[0].result_form;
  s->prepare_value = 0;
  s->ign_bp_err = 0;
  s->bp_max_errs = 0;
  s->executed = 0;
  s->adjust_obj_data = 0;
  s->async_enable = 0;
  s->async_fid = 0;
  s->async_buf = nullptr;
  s->async_cancelled = 0;
  dpi_init_diag(&s->diag, DPI_HNDL_STMT, s);
  init_descs(s);
  s->fe_flags = nullptr;
  s->fe_flags_cap = 0;
  hhead_bzero(s);
}

i32 dpi_exec_add_batch(void) { return -1; }
i32 dpi_exec_batch(void) { return -1; }
