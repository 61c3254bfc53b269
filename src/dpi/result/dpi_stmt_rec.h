// The statement record, as far as the wire protocol reads and writes it:
// the statement's ids on the primary and the second server of a
// read-write pair (-1 none, they stamp header bytes 0..3), its attributes
// that requests carry, the descriptors that replies fill, the parameter
// batch of an execution and its converted-row buffer, the cursor, and
// what execute-family replies leave behind, with its inline accessors.
// The record alone: the results read it, the statement room
// (stmt/dpi_stmt.h) makes, resets and frees it.
#pragma once

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "qz/base.h"

struct dpi_con;
struct msgbuf;

// Tag that begins a live statement handle.
#define DPI_TAG_STMT 0xcf88291d720a4403ull  // the statement handle kind's tag

// The parameter batch of one execution.
struct dpi_batch_rec {
  i64 rows;       // parameter rows in the current message
  i64 affected;   // affected rows over the messages of one execution
  i64* row_map;   // parameter-set number of each row sent, in sending order
  u64 row_map_cap;
  i64 failed;     // rows skipped as errors
  u64 sent_sets;  // parameter sets up to the last row of a message already sent
};

// The converted-row buffer parameter rows are encoded into before they
// move into the message in blocks of complete rows.
struct dpi_cnvt_rowbuf {
  u8* data;
  u64 cap;
  u64 used;
  u64 row_off;  // end of the last complete row
};

// Where a data-at-execution stop left the parameter loop.
struct dpi_dyn_info {
  u8 pending;
  u64 set;
  u32 param;
  u32 plain_idx;
  u32 enc_idx;
  i64 row_off;
  msgbuf* buf;
  // The data-at-execution calls' own state (the data buffer of
  // DPI_DYN_DATA_SIZE bytes follows the record).
  u8 expect_param_data = 0;
  u8 data_put = 0;
  u8 null_put = 0;
  u8 lob_streamed = 0;
  u16 cur_param = 1;
  u8 error = 0;
  u8* data = nullptr;
  u32 data_len = 0;
  // Of a streamed LOB value's text that travels as it is: the bytes at the
  // head of data that the text rule judged with an earlier piece (they end
  // on a whole character of the client's code page, not of the server's).
  u32 judged = 0;
  u8 blob_head[30] = {};
  u16 apd_cnt = 1;
  u16 fe_apd_cnt = 1;
};

#define DPI_SQL_INLINE 256u
#define DPI_CUR_NAME_SIZE 129u
#define DPI_CNVT_ROWBUF_FIRST 0xC000u
#define DPI_DYN_DATA_SIZE 10485888u
#define DPI_DYN_DATA_MAX 0xA00000u

// The add-batch record: no request carries added batches, so nothing
// allocates one; its clearing is kept for the statement's resets.
struct dpi_add_batch_info {
  i32 cur;        // current index, -1 none
  i64 rows;
  i64 bytes;
};

struct dpi_bulk_op {
  u8 active;
  i16 v1;
  i16 v2;
  struct dpi_stmt* stmt;
  i64 m1;
  i64 m2;
  i64 rest[4];
  void* run;  // a bulk change waiting for data at execution (dpi_bulk.h)
};

// A statement rewritten by the client (constants turned into parameters).
struct dpi_c2p_info {
  const char* text;
  u32 len;
  u32 n_consts;
  const u8* desc;  // description bytes
  u32 desc_len;
  const u8* row;   // value row
  u32 row_len;
  i32 code;        // code page of the text
  // The client's own part (quote replacement and the local parameter
  // count), present while made is 1: the rewritten text and the number
  // of parameters counted.
  u8 made;
  char* text_buf;
  u32 text_cap;
  u32 text_len;
  u32 n_params;
  // The constant-to-parameter rewriting (dpi_c2p.h): statement kind found
  // (1 INSERT, 2 UPDATE, 3 SELECT, 4 DELETE, 5 EXPLAIN, 6 CALL), the value
  // area (u16 length and bytes each), the description area (13 bytes
  // each), and what the rewriting copied from the statement and its
  // connection.
  u16 kind;
  u8* vals;
  u32 vals_used;
  u32 vals_cap;
  u8* types;
  u32 types_used;
  u32 types_cap;
  i64* inds;
  u32 n_inds;        // entries of inds, one per bound constant
  // Field-encryption mode: the application's markers met so far, and the
  // place in the text (from 1, markers and constants counted) of each
  // constant made a parameter.
  u32 n_markers;
  u32* pos;
  u32 pos_cap;
  i32 sql_code;
  i32 svr_code;
  u8 str_escape;
  u8 fe_mode;
  u8 prepare_executes;
  u8 held_minus;
  u8 int_as_dec;
  u8 char_strings;   // strings as CHAR: the server's compatible mode is 1
  i32 rebuild_mode;
  i32 lit_scale;     // scale of the typed literal being added
};

// What a special-columns call keeps while its first query runs
// asynchronously: the names and arguments of its second query and the
// cursor type to set back.
struct dpi_cata_keep {
  char schema[129];
  char table[129];
  u16 scope;
  u16 nullable;
  u8 two;
  u32 cursor_type;
  u8 scrollable;
  u8 sensitivity;
};

struct dpi_stmt {
  u64 tag;
  i32 svr_stmt_id[2];
  dpi_con* con;
  dpi_stmt* next;          // the connection's statement list (or its pool)
  dpi_stmt* prev;
  dpi_diag diag;
  i16 fcode;               // function code of the statement
  i16 cur_fcode;           // function code of the current result
  char* print_text;
  char* plan_text;
  u8 rowid[12];
  u8 valid;
  u8 base_name_flag;
  const char* sql;
  // Attributes requests carry.
  u32 cursor_type;         // 0 forward-only
  i64 max_rows;
  u64 query_timeout;
  i32 fetch_pkg_size;
  i32 sql_charset;
  // The code page of the text in sql, taken from sql_charset when the text
  // is cached: requests that send the text later (a deferred or repeated
  // prepare, a replay) convert it from here, since the SQL code page may
  // have changed since (the UTF-16 calls set it only for their call).
  i32 sql_text_code;
  u8 ign_bp_err;
  u32 bp_max_errs;
  u8 result_form;
  u16 fldr_export;
  u8 fldr_flag;
  u8 option;
  // Execution.
  dpi_batch_rec batch;
  dpi_cnvt_rowbuf rowbuf;
  dpi_c2p_info c2p;
  dpi_dyn_info* dyn;
  u8 svr_lob_pending;      // a server LOB was created for the current row
  // The request being built carries a value encrypted with a column key
  // of the session it was built for (dpi_param_value_to_row).
  u8 fenc_sealed;
  // What replies leave behind.
  i32 cursor_svr;          // server holding the cursor, -1 none
  u8 cursor_open;
  u8 no_more_results;
  u8 updatable;
  u8 executed;
  // The connection's data_epoch when the last execution or result set
  // came: the values of its rows and output parameters hold for that
  // count (a LOB locator filled from them, result/dpi_lob.h).
  u64 values_seen;
  u8 out_streamed;
  u8* out_raw;
  u32 out_raw_len;
  i32 max_out_values;
  i64 out_row;             // current row of streamed output values (1-based), -1 before the first
  dpi_stmt* pos_stmt;      // statement whose cursor a positioned statement uses
  dpi_cursor* cursor;
  i64 fetch_asked;         // rows the last FETCH asked for
  // Descriptors.
  dpi_desc ipd, ird, apd, fenc_ipd, helper_apd;
  dpi_desc* cur_apd;
  u8* fe_flags;
  u32 fe_flags_cap;
  u8 prepared[2];
  // The statement's own state between API calls.
  dpi_desc ard;
  dpi_desc* cur_ard;
  u8 desc_flag;
  u8 second_cur_name_failed;
  char sql_inline[DPI_SQL_INLINE];
  char* sql_buf;           // the statement's SQL buffer: sql_inline or a heap block
  u32 sql_cap;
  u8 rs_cache_hit;
  u16 rs_cache_params;
  u16 concurrency;
  u8 scrollable;
  u8 sensitivity;
  u8 enable_auto_ipd;
  u8 noscan;
  u8 retrieve_data;
  i64 max_length;
  u8 metadata_id;
  u8 result_is_query;
  u8 reply_flag;
  i32 reply_word;
  i64 fetch_bookmark_ptr;
  i64 use_bookmarks;
  u8 pre_exec_done;
  dpi_bulk_op bulk;
  char cur_name[DPI_CUR_NAME_SIZE];
  char cur_name2[DPI_CUR_NAME_SIZE];
  void* prepare_keep;
  u8 has_out_params;
  u8 out_data_avail;       // output-stream parameters wait for dpi_param_data
  u8 cur_name_set;         // the application named the cursor
  i16 last_out_stream;
  i32 result_mark;
  i32 out_counter;
  dpi_add_batch_info* add_batch;
  u16 prepare_value;
  u8 inner;
  u8 retry_allowed;
  u8 quote_replace;
  u8 prepare_deferred;
  u8 adjust_obj_data;
  u8 async_enable;
  u16 async_fid;
  msgbuf* async_buf;
  u8 async_cancelled;      // a cancel was asked for the pending asynchronous call
  u32 use;                 // calls running on it and a cancel's mark (stmt/dpi_stmt_use.h); atomic operations only
  dpi_udesc_link ard_use;  // places in the lists of the user descriptors held as ARD and APD
  dpi_udesc_link apd_use;
  dpi_cata_keep cata_keep;  // a special-columns call between its queries
};

// 1 when the handle is a live statement (its tag matches).
inline i32 dpi_stmt_is_valid(const dpi_stmt* stmt) { return hhead_magic_valid(stmt, DPI_HNDL_STMT); }
