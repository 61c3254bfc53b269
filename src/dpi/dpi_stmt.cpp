// The statement record's initial values, the resets the execution layers
// apply, the convert row buffer, the data-at-execution record, the
// asynchronous-call check and the prepared flags.
#include "dpi/dpi_stmt.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dpi/dpi_codes.h"
#include "dpi/dpi_con.h"
#include "dpi/dpi_init.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

// Capacities a row buffer can grow to. dpi_inc_cnvt_rowbuf takes the first one strictly above the
// need, so the steps must stay in ascending order.
constexpr u32 ROWBUF_STEPS[] = {0x18000u, 0x408000u, 0x4008000u, 0x10008000u, 0x20008000u};
// One less than the last step, so a need that passes this limit finds a step and the new capacity
// cannot stay 0. Change both together.
constexpr u32 ROWBUF_MAX_NEED = 0x20007FFFu;
constexpr u32 ROWBUF_NEARLY_FULL = 32770u;

i32 g_cursor_no = 0;

// cur_apd and cur_ard point into the statement itself, so a statement must not be moved or copied
// byte by byte after this.
void init_descs(dpi_stmt* s) {
  dpi_init_desc(&s->ipd, s, DPI_DESC_IPD);
  dpi_init_desc(&s->ird, s, DPI_DESC_IRD);
  dpi_init_desc(&s->apd, s, DPI_DESC_APD);
  dpi_init_desc(&s->ard, s, DPI_DESC_ARD);
  dpi_init_desc(&s->fe_ipd, s, DPI_DESC_IPD);
  dpi_init_desc(&s->fe_apd, s, DPI_DESC_APD);
  s->cur_apd = &s->apd;
  s->cur_ard = &s->ard;
}

// Reads the connection's defaults, so s->con must be set before the call.
void set_cursor_attrs(dpi_stmt* s) {
  s->cursor_type = 0;
  s->concurrency = 1;
  s->scrollable = 0;
  s->sensitivity = 0;
  s->enable_auto_ipd = 0;
  s->max_rows = s->con->max_rows;
  s->noscan = 0;
  s->query_timeout = s->con->query_timeout;
  s->retrieve_data = 1;
  s->max_length = 0;
}

void init_bulk(dpi_bulk_op* b) {
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  b->v1 = b->v2 = -1;
  b->m1 = b->m2 = -1;
}

// sql points either at sql_inline or at a heap block, and only the latter may be freed. Afterwards
// the statement is back on an empty inline buffer.
void free_sql(dpi_stmt* s) {
  if (s->sql != s->sql_inline) di_free(&dpi_mem_mgmt, s->sql);
  s->sql = s->sql_inline;
  s->sql_cap = DPI_SQL_INLINE;
  s->sql_inline[0] = '\0';
}

// A user descriptor used as APD or ARD forgets the statement (once when it
// is both).
void leave_user_desc(dpi_stmt* s, dpi_desc* d) {
  // The statement's own descriptors are not of the user kind and are left alone. The list of a
  // user descriptor links statements through their udesc fields, hence its mutex.
  if (d == nullptr || d->kind != DPI_DESC_USER) return;
  dpi_mutex_enter(&d->mutex);
  // Without a predecessor the list head moves only if it really is this statement; the tail is
  // handled the same way below.
  if (s->udesc_prev != nullptr) s->udesc_prev->udesc_next = s->udesc_next;
  else if (d->stmt_first == s) d->stmt_first = s->udesc_next;
  if (s->udesc_next != nullptr) s->udesc_next->udesc_prev = s->udesc_prev;
  else if (d->stmt_last == s) d->stmt_last = s->udesc_prev;
  s->udesc_prev = s->udesc_next = nullptr;
  --d->use_count;
  dpi_mutex_exit(&d->mutex);
}

void free_fe_map(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->fe_map);
  s->fe_map = nullptr;
  s->fe_map_len = 0;
}

}  // namespace

i32 dpi_init_stmt(dpi_con* con, dpi_stmt* s) {
  // Overwrites every pointer without freeing it, so this is for fresh memory and not for a
  // statement that still owns buffers.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  dpi_init_diag(&s->diag, DPI_HNDL_STMT, s);
  s->con = con;
  s->valid = 1;
  s->svr_stmt_id[0] = s->svr_stmt_id[1] = -1;
  s->sql = s->sql_inline;
  s->sql_cap = DPI_SQL_INLINE;
  set_cursor_attrs(s);
  s->fetch_pkg_size = con->fetch_pkg_size;
  s->result_svr = -1;
  s->result_is_query = 1;
  init_descs(s);
  init_bulk(&s->bulk);
  s->last_out_stream = -1;
  s->result_mark = -1;
  s->result_form = con->svr[0].result_form;
  s->sql_charset = con->cnvt.local_code;
  s->retry_allowed = 1;
  s->quote_replace = con->quote_replace;
  hhead_set_magic(s, DPI_HNDL_STMT);
  return 0;
}

// Frees the record alone. Buffers it owns must already be gone, which is the work of
// dpi_clear_stmt_rt_info.
void dpi_free_stmt_low(dpi_stmt* s) {
  hhead_bzero(s);
  di_free(&dpi_mem_mgmt, s);
}

void stmt_init_prepared_flag(dpi_stmt* s) {
  s->prepared[0] = s->prepared[1] = 0;
  s->prepare_deferred = 0;
}

void stmt_set_cur_svr_prepared(dpi_stmt* s, i32 svr) { s->prepared[svr == 0 ? 0 : 1] = 1; }

i32 stmt_is_prepared(const dpi_stmt* s) {
  if (s->prepared[0] != 0 || s->prepared[1] != 0) return 2;
  return s->prepare_deferred != 0 ? 1 : 0;
}

i32 dpi_check_async(dpi_stmt* s, u16 fid) {
  // With no asynchronous call pending everything passes; otherwise only the pending function may
  // be called again. The one exception is 7 while 15 is pending; 15 while 7 is pending is refused.
  if (s->async_fid == 0 || fid == s->async_fid || (fid == 7 && s->async_fid == 15)) return 0;
  dpi_diag_add_rec(&s->diag, DPI_ERR_FUNC_SEQUENCE, -1, -1, nullptr, s->con->cnvt.lang, s->con->cnvt.local_code);
  return -1;
}

i32 dpi_alloc_cnvt_rowbuf(dpi_stmt* s) {
  // An existing buffer is kept with its contents and fill level, so repeated calls are harmless.
  if (s->rowbuf != nullptr) return DPI_SUCCESS;
  auto* b = static_cast<dpi_cnvt_rowbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_cnvt_rowbuf), "dpi/src/stmt", __LINE__));
  if (b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  b->data = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_CNVT_ROWBUF_FIRST, "dpi/src/stmt", __LINE__));
  if (b->data == nullptr) {
    di_free(&dpi_mem_mgmt, b);
    return DPI_ERR_OUT_OF_MEMORY;
  }
  b->capacity = DPI_CNVT_ROWBUF_FIRST;
  b->used = b->row_end = 0;
  s->rowbuf = b;
  return DPI_SUCCESS;
}

// The need counts from the capacity, not from the used bytes. From 0xC000, an extra of 0x100 needs
// 0xC100 and gives 0x18000; an extra of 0xC000 needs exactly 0x18000, which is not above that
// step, and gives 0x408000. The 64-bit sum cannot wrap.
i32 dpi_inc_cnvt_rowbuf(dpi_cnvt_rowbuf* b, u32 extra) {
  const u64 need = static_cast<u64>(b->capacity) + extra;
  if (need > ROWBUF_MAX_NEED) return DPI_ERR_ROW_TOO_LONG;
  u32 cap = 0;
  for (u32 step : ROWBUF_STEPS)
    if (step > need) {
      cap = step;
      break;
    }
  auto* p = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, cap, "dpi/src/stmt", __LINE__));
  if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  // Only the used bytes move. Offsets such as row_end stay valid, but pointers into the old data
  // do not. On the error returns above, the old buffer is still intact.
  std::memcpy(p, b->data, b->used);
  di_free(&dpi_mem_mgmt, b->data);
  b->data = p;
  b->capacity = cap;
  return DPI_SUCCESS;
}

void dpi_destroy_cnvt_rowbuf(dpi_stmt* s) {
  if (s->rowbuf == nullptr) return;
  di_free(&dpi_mem_mgmt, s->rowbuf->data);
  di_free(&dpi_mem_mgmt, s->rowbuf);
  s->rowbuf = nullptr;
}

// Expects used <= capacity, since the subtraction is unsigned. In a first buffer of 49152 bytes
// this turns true at 16383 used bytes, when 32769 are left.
bool dpi_cnvt_rowbuf_nearly_full(const dpi_cnvt_rowbuf* b) { return b->capacity - b->used < ROWBUF_NEARLY_FULL; }

// The caller provides 30 bytes; bytes 9 to 12 and 21 to 29 remain zero.
void dpi_mk_blob_head(u8* head) {
  std::memset(head, 0, 30);
  head[0] = 2;
  std::memset(head + 1, 0xFF, 8);   // id -1
  std::memset(head + 13, 0xFF, 8);  // two i16 -1 and an i32 -1
}

i32 dpi_create_stmt_dyn_info(dpi_stmt* s) {
  if (s->dyn == nullptr) {
    // Record and data area are one block, so a single free releases both, and data must never be
    // freed by itself.
    const size_t size = sizeof(dpi_dyn_info) + DPI_DYN_DATA_SIZE;
    auto* d = static_cast<dpi_dyn_info*>(di_malloc(&dpi_mem_mgmt, size, "dpi/src/stmt", __LINE__));
    if (d == nullptr) {
      dpi_diag_add_rec(&s->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, s->con->cnvt.lang, s->con->cnvt.local_code);
      return -1;
    }
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->cur_param = 1;
    d->apd_cnt = d->fe_apd_cnt = 1;
    d->data = reinterpret_cast<u8*>(d + 1);
    s->dyn = d;
  }
  // Runs for a reused record too: the collected data is dropped, while fields such as cur_param
  // and the row counters keep their values.
  s->dyn->data_len = 0;
  dpi_mk_blob_head(s->dyn->blob_head);
  return 0;
}

void dpi_destroy_stmt_dyn_info(dpi_stmt* s) {
  di_free(&dpi_mem_mgmt, s->dyn);
  s->dyn = nullptr;
}

void dpi_reset_batch_info(dpi_batch_info* b) {
  di_free(&dpi_mem_mgmt, b->rows);
  b->rows = nullptr;
  b->count = b->capacity = 0;
}

// Drops results and run-time buffers but leaves the SQL text, the descriptors and the prepared
// flags, so closing a cursor does not undo a prepare.
void stmt_reset_for_close_prepare_cmn(dpi_stmt* s) {
  s->result_is_query = 1;
  s->svr_blob = 0;
  s->cursor_open = 0;
  s->reply_flag = 0;
  s->result_svr = -1;
  s->has_out_params = 0;
  s->out_data_avail = 0;
  s->last_out_stream = -1;
  s->result_mark = -1;
  s->retry_allowed = 1;
  s->out_counter = 0;
  di_free(&dpi_mem_mgmt, s->out_buf);
  s->out_buf = nullptr;
  s->result_form = s->con->svr[0].result_form;
  s->prepare_value = 0;
  dpi_destroy_cnvt_rowbuf(s);
  dpi_destroy_stmt_dyn_info(s);
  dpi_reset_batch_info(&s->batch);
  if (s->bulk.active != 0) init_bulk(&s->bulk);
}

void stmt_reset_for_close_cursor(dpi_stmt* s) { stmt_reset_for_close_prepare_cmn(s); }

void stmt_reset_for_prepare_low(dpi_stmt* s) {
  stmt_reset_for_close_prepare_cmn(s);
  s->pre_exec_done = 0;
  s->rs_cache_hit = 0;
  s->rs_cache_params = 0;
  s->prepare_keep = nullptr;
  s->executed = 0;
  // Only the IPD and IRD are reset; the APD and ARD keep what they hold across a new prepare.
  dpi_reset_desc(&s->ipd);
  dpi_reset_desc(&s->ird);
  if (s->con->col_enc_mode != 0) {
    dpi_reset_desc(&s->fe_ipd);
    dpi_reset_desc(&s->fe_apd);
    if (s->fe_map != nullptr) std::memset(s->fe_map, 0, static_cast<size_t>(s->fe_map_len));
  }
}

void stmt_reset_for_prepare(dpi_stmt* s) {
  stmt_reset_for_prepare_low(s);
  stmt_init_prepared_flag(s);
  // A heap buffer of up to 1024 bytes is kept for the next text; a larger one is given back.
  if (s->sql != s->sql_inline && s->sql_cap > 1024) free_sql(s);
}

void stmt_reset_for_rollback(dpi_stmt* s) {
  s->cursor_open = 0;
  s->result_is_query = 1;
  s->result_svr = -1;
}

// Needs a live s->con. The tag is not cleared here; dpi_free_stmt_low and dpi_reset_stmt_for_pool
// do that.
void dpi_clear_stmt_rt_info(dpi_stmt* s) {
  dpi_deinit_diag(&s->diag);
  for (dpi_desc* d : {&s->ipd, &s->ird, &s->apd, &s->ard, &s->fe_ipd, &s->fe_apd}) dpi_deinit_desc(d);
  if (s->con->col_enc_mode != 0) free_fe_map(s);
  leave_user_desc(s, s->cur_apd);
  // One user descriptor may serve as both; leaving it twice would lower its use count twice.
  if (s->cur_ard != s->cur_apd) leave_user_desc(s, s->cur_ard);
  dpi_destroy_stmt_dyn_info(s);
  dpi_reset_batch_info(&s->batch);
  s->cursor = nullptr;
  s->cursor_open = 0;
  s->result_form = s->con->svr[0].result_form;
  s->prepare_value = 0;
  if (s->bulk.active != 0) init_bulk(&s->bulk);
  s->c2p = nullptr;
  di_free(&dpi_mem_mgmt, s->out_buf);
  s->out_buf = nullptr;
  s->add_batch = nullptr;
  dpi_destroy_cnvt_rowbuf(s);
  free_sql(s);
  s->pre_exec_done = 0;
  s->svr_blob = 0;
  s->ign_bp_err = 0;
  s->bp_max_errs = 0;
  s->rs_cache_hit = 0;
  s->rs_cache_params = 0;
  s->prepare_deferred = 0;
  s->executed = 0;
}

void dpi_reset_stmt_for_pool(dpi_stmt* s) {
  set_cursor_attrs(s);
  s->metadata_id = 0;
  s->fetch_pkg_size = s->con->fetch_pkg_size;
  s->sql_charset = s->con->cnvt.local_code;
  s->result_svr = -1;
  s->result_is_query = 1;
  s->reply_flag = 0;
  s->reply_word = 0;
  s->has_out_params = 0;
  s->out_data_avail = 0;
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
  dpi_init_diag(&s->diag, DPI_HNDL_STMT, s);
  init_descs(s);
  // The pointer is dropped without a free, so the map has to be released before this reset, as
  // dpi_clear_stmt_rt_info does under column encryption mode.
  s->fe_map = nullptr;
  s->fe_map_len = 0;
  // A pooled statement carries no tag, so it must be set again before the handle is used.
  hhead_bzero(s);
}

// Letter case is ignored and at least one digit must follow, with nothing after the digits:
// "qz7cur12" matches, "QZ7CUR" and "QZ7CUR12a" do not.
i32 dpi_stmt_has_default_cur_name(const dpi_stmt* s) {
  return strncasecmp(s->cur_name, "QZ7CUR", 6) == 0 && s->cur_name[6] != '\0' &&
                 std::strspn(s->cur_name + 6, "0123456789") == std::strlen(s->cur_name + 6)
             ? 1
             : 0;
}

void dpi_create_default_cursorname(dpi_stmt* s) {
  // The counter is shared by all connections of the process and raised atomically, so threads
  // naming cursors at the same time get different numbers.
  std::snprintf(s->cur_name, sizeof s->cur_name, "QZ7CUR%ld", static_cast<long>(os_interlock_inc(&g_cursor_no)));
}

i32 dpi_exec_add_batch(void) { return -1; }
i32 dpi_exec_batch(void) { return -1; }
