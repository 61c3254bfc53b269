// The execute family of requests: EXECUTE (6) or EXECUTE2 (13), the
// combined prepare-and-execute (91), the direct form of rewritten
// statements with 65,536 or more constants (93) and the pre-execute (90):
// their heads, the parameter descriptions, and the parameter rows with the
// status array, error skipping, data-at-execution stops and the splitting
// of large executions into several messages.
//
// Parameter value: u16 length word and the bytes; 0xFFFF an i32 length
// follows (long or grown values), 0xFFFE NULL, 0xFFFB a LOB locator,
// 0xFFFA an unassigned LOB locator (newer servers; older ones get 0),
// 0xFFF9 the blob head of a LOB sent before its row.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_param_len.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;


#define DPI_SVR_VER_EXEC2 0x07010280u
#define DPI_SVR_VER_LOB_HANDLE 0x0701032Bu
#define DPI_SVR_VER_UNASSIGNED 0x0701058Fu
#define DPI_MSG_LEN_NEARLY_MAX 0x1F5FFFFFu
#define DPI_LOB_INROW_MAX 16384

void dpi_set_req_exec_head(msgbuf* buf, dpi_stmt* stmt);
void dpi_set_req_exec_dir2_head(msgbuf* buf, dpi_stmt* stmt);
// Appends the parameter descriptions: 70000 or an error code.
i32 dpi_fill_param_info_if_necessary(msgbuf* buf, dpi_stmt* stmt);
// Head, descriptions and the rows: 0, 1 (rows skipped as errors), 99
// (data needed at execution time) or -1 (recorded on the statement).
i32 dpi_req_exec(dpi_stmt* stmt, msgbuf* buf, i64 row_off);
i32 dpi_req_prepare_opt_exec(dpi_stmt* stmt, msgbuf* buf);
// Rewritten statement: 0 or -1.
i32 dpi_req_exec_c2p(dpi_stmt* stmt, msgbuf* buf);
// Flushes the rows, writes the row count and the body length: 0, or 1
// when no row is left to send.
i32 dpi_req_exec_final(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_req_pre_exec(msgbuf* buf, dpi_stmt* stmt);
// A prepared batch block: nothing builds one, so -1.
i32 dpi_req_add_batch_exec(dpi_stmt* stmt, msgbuf* buf);
// Whether the converted value (converted: the conversion's result) of a
// parameter of an encrypted column may be encrypted: a value whose
// conversion lost digits, or text with a decimal character for an integer
// column, is refused (-70013), since its ciphertext would hold another
// value than the one given.  70000 for a plain parameter.
i32 dpi_param_sealable(const dpi_con* con, const dpi_ipd_rec* p, i16 ctype, u16 type, const void* data, i64 len,
                       i32 converted);
// Every parameter value goes into a request's row through here: the n
// bytes of its stored form at value (which may lie in the converted-row
// buffer, past its used bytes) go in with their length word (the long form
// when long_form or when the length reads as a marker).  A parameter of an
// encrypted column (p->encrypted) goes as its ciphertext alone, and the
// statement is marked as carrying values of its session's column keys
// (dpi_stmt::fenc_sealed).  70000, or the code of the encryption or of the
// buffer's growth (nothing placed).
i32 dpi_param_value_to_row(dpi_stmt* stmt, const dpi_ipd_rec* p, const u8* value, u32 n, bool long_form);
// One parameter row into the converted-row buffer: 0, 1 (row error
// recorded), 99 or -1.
i32 dpi_fill_1row_param(dpi_stmt* stmt, msgbuf* buf, u64 set, u32 first_param, u32 plain_idx, u32 enc_idx,
                        i64 row_off, i32* code);
// The length past which an execution's message is split on connection con
// (NULL: the exchange's): lower on a transport that carries less in one
// message, such as IPC.  Fixed for an execution, so found once for it.
u32 dpi_msg_split_len(const dpi_con* con);
// 1 when the message with its complete buffered rows passes the split
// length of its statement's connection.
i32 dpi_msg_len_nearly_max(const msgbuf* buf);
// Test hook: the message length past which an execution is split
// (0 restores 0x1F5FFFFF).
void dpi_set_msg_len_limit(u32 limit);
// Sends the rows gathered so far as an intermediate execute, parses its
// reply and starts a new head with descriptions in the same buffer.  A
// failure leaves the message's rows marked as failed.
i32 dpi_exec_for_put_data(dpi_stmt* stmt, msgbuf* buf);
// Row `row` of the current message (its place in the row map) was refused
// by the server: its set reads DSQL_PARAM_ERROR and counts as failed.
// The caller marks each row once.
void dpi_batch_row_refused(dpi_stmt* stmt, u64 row);
// The current message as a whole was not done (the server refused the
// statement, or its answer was lost): each of its rows is refused.
void dpi_batch_msg_failed(dpi_stmt* stmt);
// 1 when every parameter set of the execution failed, on the client or at
// the server: the execution as a whole fails.
i32 dpi_batch_all_failed(const dpi_stmt* stmt);
// An execution that a cancel from another thread marked (dpi_stmt_use.h)
// stops at its next request boundary: 0 to send the message, or -1 when
// marked, with DPI_ERR_GENERAL recorded and the statuses of
// dpi_exec_rows_not_done, every set from `next` on being not executed.
i32 dpi_exec_stop_if_cancelled(dpi_stmt* stmt, u64 next);
// The statuses of an execution that stopped after a cancel: the rows of
// the message in hand and the sets after its last row read as not
// executed (DSQL_PARAM_UNUSED); the rows of the messages answered before
// keep theirs, and the processed count covers those messages.
void dpi_exec_rows_not_done(dpi_stmt* stmt);
// Asks the server to drop the LOBs created for a failed parameter row.
i32 dpi_clear_svr_blob(dpi_stmt* stmt, i32 svr, u64 login_gen);
// The application type's default database type for a parameter, or the
// parameter's own type when the application type has none: 70000.
i32 dpi_derive_dtype(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd);
