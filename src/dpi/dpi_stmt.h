// The statement record: everything one SQL statement carries between API
// calls (owner connection, ids on the servers, SQL buffer, attributes, six
// descriptors, cursor, convert row buffer, data-at-execution record and the
// flags of its progress), its initial values and the resets the execution
// layers apply.  A statement is used by one application thread at a time.
#pragma once

#include "dpi/dpi_desc.h"
#include "dpi/dpi_diag.h"
#include "dpi/dpi_hhead.h"
#include "qz/base.h"

struct dpi_con;
struct msgbuf;

#define DPI_SQL_INLINE 256u
#define DPI_CUR_NAME_SIZE 129u
#define DPI_CNVT_ROWBUF_FIRST 0xC000u
#define DPI_DYN_DATA_SIZE 10485888u
#define DPI_DYN_DATA_MAX 0xA00000u

struct dpi_batch_info {
  i64 count;
  i64 capacity;
  void** rows;
};

struct dpi_cnvt_rowbuf {
  u8* data;
  u32 capacity;
  u32 used;
  u32 row_end;
};

struct dpi_dyn_info {
  u8 pending;
  u8 expect_param_data;
  u8 data_put;
  u8 null_put;
  u8 lob_streamed;
  i64 value;
  i64 row;
  i64 row_base;
  u16 cur_param;
  u8 error;
  msgbuf* buf;
  u8* data;
  u32 data_len;
  u8 blob_head[30];
  u16 apd_cnt;
  u16 fe_apd_cnt;
  // The data buffer of DPI_DYN_DATA_SIZE bytes follows the record.
};

struct dpi_bulk_op {
  u8 active;
  i16 v1;
  i16 v2;
  struct dpi_stmt* stmt;
  i64 m1;
  i64 m2;
  i64 rest[4];
};

struct dpi_stmt {
  dpi_hhead tag;
  dpi_diag diag;
  dpi_con* con;
  u8 valid;
  i32 svr_stmt_id[2];
  u8 desc_flag;
  u8 second_cur_name_failed;
  char sql_inline[DPI_SQL_INLINE];
  char* sql;
  u32 sql_cap;
  u8 rs_cache_hit;
  u16 rs_cache_params;
  i64 cursor_type;
  i64 concurrency;
  i64 scrollable;
  i64 sensitivity;
  i64 enable_auto_ipd;
  i64 max_rows;
  i64 noscan;
  i64 query_timeout;
  i64 retrieve_data;
  i64 max_length;
  u8 metadata_id;
  i32 fetch_pkg_size;
  dpi_batch_info batch;
  dpi_cnvt_rowbuf* rowbuf;
  void* c2p;
  u8 cursor_open;
  i32 result_svr;
  u8 result_is_query;
  u8 reply_flag;
  i32 reply_word;
  u8 prepared[2];
  i64 fetch_bookmark_ptr;
  i64 use_bookmarks;
  dpi_desc ipd;
  dpi_desc ird;
  dpi_desc apd;
  dpi_desc ard;
  dpi_desc fe_ipd;
  dpi_desc fe_apd;
  u8* fe_map;
  i16 fe_map_len;
  dpi_desc* cur_apd;
  dpi_desc* cur_ard;
  u8 pre_exec_done;
  u8 svr_blob;
  dpi_dyn_info* dyn;
  dpi_bulk_op bulk;
  void* cursor;
  char cur_name[DPI_CUR_NAME_SIZE];
  char cur_name2[DPI_CUR_NAME_SIZE];
  u8* out_buf;
  void* prepare_keep;
  u8 has_out_params;
  u8 out_data_avail;
  i16 last_out_stream;
  i32 result_mark;
  i32 out_counter;
  void* add_batch;
  u8 result_form;
  u16 prepare_value;
  i32 sql_charset;
  u8 ign_bp_err;
  i64 bp_max_errs;
  u8 inner;
  u8 retry_allowed;
  u8 quote_replace;
  u8 prepare_deferred;
  u8 executed;
  u8 adjust_obj_data;
  u8 async_enable;
  u16 async_fid;
  msgbuf* async_buf;
  // Links: the connection's statement list (or pool), a user descriptor's.
  dpi_stmt* prev;
  dpi_stmt* next;
  dpi_stmt* udesc_prev;
  dpi_stmt* udesc_next;
};

// The statement's id on the primary (0) or second (other) server.
inline i32 dpi_stmt_get_stmtid(const dpi_stmt* stmt, i32 svr) { return stmt->svr_stmt_id[svr == 0 ? 0 : 1]; }

// Every field to its initial value (copies from the connection): 0.
i32 dpi_init_stmt(dpi_con* con, dpi_stmt* stmt);
// Resets a statement for reuse from the statement pool; clears its tag.
void dpi_reset_stmt_for_pool(dpi_stmt* stmt);
// Clears the tag and frees the memory.
void dpi_free_stmt_low(dpi_stmt* stmt);
// Frees all run-time state before release.
void dpi_clear_stmt_rt_info(dpi_stmt* stmt);
void stmt_reset_for_close_prepare_cmn(dpi_stmt* stmt);
void stmt_reset_for_close_cursor(dpi_stmt* stmt);
void stmt_reset_for_prepare_low(dpi_stmt* stmt);
void stmt_reset_for_prepare(dpi_stmt* stmt);
void stmt_reset_for_rollback(dpi_stmt* stmt);
void stmt_init_prepared_flag(dpi_stmt* stmt);
void stmt_set_cur_svr_prepared(dpi_stmt* stmt, i32 svr);
// 2 prepared on either server, 1 prepare-deferred, 0 neither.
i32 stmt_is_prepared(const dpi_stmt* stmt);
// 0 when the call may run; else -70026 added and -1.
i32 dpi_check_async(dpi_stmt* stmt, u16 fid);
i32 dpi_alloc_cnvt_rowbuf(dpi_stmt* stmt);
i32 dpi_inc_cnvt_rowbuf(dpi_cnvt_rowbuf* buf, u32 extra);
void dpi_destroy_cnvt_rowbuf(dpi_stmt* stmt);
i32 dpi_create_stmt_dyn_info(dpi_stmt* stmt);
void dpi_destroy_stmt_dyn_info(dpi_stmt* stmt);
void dpi_mk_blob_head(u8* head);
void dpi_reset_batch_info(dpi_batch_info* batch);
// 1 when the statement carries its default cursor name "QZ7CUR%ld".
i32 dpi_stmt_has_default_cur_name(const dpi_stmt* stmt);
void dpi_create_default_cursorname(dpi_stmt* stmt);
i32 dpi_exec_add_batch(void);
i32 dpi_exec_batch(void);
