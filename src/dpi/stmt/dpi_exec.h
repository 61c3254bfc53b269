// Prepare, execute and execute-direct: the workers of the API calls and
// the entries the library's own statements, the catalog calls and the
// data-at-execution phase use.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qz/wire.h"
#include "qzdpi.h"

// The prepare call (defer 1: PREPARE_OPTIMIZE may defer it): API code.
DPIRETURN dpi_prepare_inner(dpi_stmt* stmt, const char* sql, i32 defer);
// PREPARE on the server (svr -1 any) before an execution: API code.
i32 dpi_prepare_for_exec(dpi_stmt* stmt, i32 svr);
// PREPARE again for the current text: API code.
i32 dpi_reprepare(dpi_stmt* stmt);
// Prepares a deferred statement on the server; 0, or -1 (not prepared:
// -70026; the re-prepare failed).
i32 dpi_check_reprepare(dpi_stmt* stmt);
// Prepares a deferred statement on the server when its parameters need
// the server's description: 0 or -1.
i32 dpi_check_whether_to_reprepare(dpi_stmt* stmt);
// The server an execution goes to (*svr), preparing on the primary when
// needed: 0, or -1 (-70026 not prepared).
i32 stmt_prepare_if_necessary(dpi_stmt* stmt, i32* svr);
// Before an EXECUTE2 goes to the other server of a read-write pair: 70000
// when nothing was needed, else the exchange's or the statement's code.
i32 dpi_msg_reprepare_if_necessary(msgbuf* buf);

// The execution of a prepared statement from parameter row first_row:
// API code.
DPIRETURN dpi_exec_low(dpi_stmt* stmt, i64 first_row, u16 fid);
DPIRETURN dpi_exec_inner(dpi_stmt* stmt);
// Prepare and execute in one request (inner 1: the library's own
// statement; svr -1 any, 0 primary): API code.
DPIRETURN dpi_exec_direct_inner(dpi_stmt* stmt, const char* sql, u8 inner, i32 svr, u16 fid);
// true when the last diagnostic is a retryable server error and fewer
// than five retries were made (*count counts them; the record is
// removed).
bool dpi_can_exec_retry(dpi_stmt* stmt, i32* count);
// The end of a successful execution: 1 with records, 101 with
// output-stream parameters (0 for a CALL), else code.
DPIRETURN dpi_exec_result(dpi_stmt* stmt, i32 code);
// Sends the request in buf (asynchronously when the statement asks and
// fid is not 0) and parses the reply, retrying as allowed: API code; the
// buffer goes back unless the data phase keeps it.
DPIRETURN dpi_exec_send(dpi_stmt* stmt, msgbuf* buf, u16 fid);
// PRE_EXEC on the primary server: API code, *svr and *login_gen the
// server and session that answered.
i32 dpi_generate_pln(dpi_stmt* stmt, i32* svr, u64* login_gen);

DPIRETURN dpi_cancel_inner(dpi_stmt* stmt);
// The address cancel logs in to: host, or [host] when it holds a colon
// (IPv6); out holds DPI_CANCEL_HOST_MAX characters and a NUL.
#define DPI_CANCEL_HOST_MAX 66
void dpi_cancel_host_text(const char* host, char* out);
