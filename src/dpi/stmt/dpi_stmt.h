// The statement record's life in the statement room: setting it up on a
// connection, its lists, its per-parameter encryption flags, the batch
// record, and its state between API calls.  The record itself is
// result/dpi_stmt_rec.h, which this header includes for every user.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"

struct dpi_con;

// The statement's id on the primary (0) or second (1) server.
i32 dpi_stmt_get_stmtid(const dpi_stmt* stmt, i32 svr);

// Sets a statement record to its defaults on the connection (no ids,
// forward-only, result form from the primary server entry, descriptors
// empty) and links it into the connection's list.  70000 or -70017.
i32 dpi_stmt_init(dpi_stmt* stmt, dpi_con* con);
// Unlinks the statement and frees what it owns.
void dpi_stmt_deinit(dpi_stmt* stmt);
// Puts the statement at the head of the connection's list.
void dpi_stmt_link(dpi_stmt* stmt);
// Takes the statement out of the connection's list (nothing when it is not
// in it).
void dpi_stmt_unlink(dpi_stmt* stmt);
// The row of the statement a positioned statement runs on, as the execute
// request carries it (0 for none).
u64 dpi_stmt_pos_exec_pos(dpi_stmt* stmt);

// Per-parameter encrypted flags (column-encryption mode only).
i32 dpi_stmt_init_fe_flag(dpi_stmt* stmt, u32 count);
u8 dpi_stmt_get_fe_flag(const dpi_stmt* stmt, u32 n);
void dpi_stmt_set_fe_flag(dpi_stmt* stmt, u32 n);
// Parameter count of an execution: the IPD's count plus the described
// records of the column-encryption IPD in column-encryption mode.
u32 dpi_get_all_param_count(const dpi_stmt* stmt);
// Clears the batch record for a new execution of n sets: 70000 or -70017.
i32 dpi_batch_start(dpi_batch_rec* batch, u64 n);
// Replaces a heap text of the statement (print or plan text).
void dpi_stmt_set_text(char** slot, char* text);

// ---- The statement's state between API calls ---------------------------

// Every field to its initial value (copies from the connection) and the
// statement in the connection's list: 0.
i32 dpi_init_stmt(dpi_con* con, dpi_stmt* stmt);
// Resets a statement for reuse from the statement pool; clears its tag.
void dpi_reset_stmt_for_pool(dpi_stmt* stmt);
// Clears the tag and frees the memory (the statement has left every list).
void dpi_free_stmt_low(dpi_stmt* stmt);
// Frees all run-time state before release.
void dpi_clear_stmt_rt_info(dpi_stmt* stmt);
void stmt_reset_for_close_prepare_cmn(dpi_stmt* stmt);
void stmt_reset_for_close_cursor(dpi_stmt* stmt);
void stmt_reset_for_prepare_low(dpi_stmt* stmt);
void stmt_reset_for_prepare(dpi_stmt* stmt);
void stmt_reset_for_rollback(dpi_stmt* stmt);
void stmt_init_prepared_flag(dpi_stmt* stmt);
// Frees the convert row buffer (dpi_rowbuf.h makes and grows it).
void dpi_destroy_cnvt_rowbuf(dpi_stmt* stmt);
i32 dpi_create_stmt_dyn_info(dpi_stmt* stmt);
void dpi_destroy_stmt_dyn_info(dpi_stmt* stmt);
void dpi_mk_blob_head(u8* head);
// The data-at-execution record to its initial values (data length 0,
// fresh blob head, first parameter, counters 1), and data length 0 alone.
void dpi_init_dyn_info(dpi_dyn_info* dyn);
void dpi_reset_dyn_data_buf(dpi_dyn_info* dyn);
// Batch record: all cleared; frees the row map and clears; row count 0.
void dpi_init_batch_info(dpi_batch_rec* batch);
void dpi_reset_batch_info(dpi_batch_rec* batch);
void dpi_reset_batch_row_cnt(dpi_batch_rec* batch);
// Appends a parameter-set number to the row map and counts the row.
void dpi_inc_batch_row_cnt(dpi_batch_rec* batch, u64 set);
// Current index -1, counters 0.
void dpi_clear_add_batch_info(dpi_add_batch_info* info);
// Frees the bulk operation's internal statement and resets its fields.
void stmt_destory_bulk_op_info(dpi_bulk_op* bulk);
// Zeroes the field-encryption parameter map / frees it.
void dpi_reset_fe_flag(dpi_stmt* stmt);
void dpi_free_fe_flag(dpi_stmt* stmt);
i32 dpi_exec_add_batch(void);
i32 dpi_exec_batch(void);
