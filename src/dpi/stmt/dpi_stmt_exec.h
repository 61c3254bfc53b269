// Executing statements: the workers of execute and execute-direct and the
// entries the library's own statements, the catalog calls and the
// data-at-execution phase use.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qz/wire.h"
#include "qzdpi.h"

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
// A pending asynchronous execution that is dropped (dpi_async_msg_drop):
// its reply, read into buf (got 1) or lost (got 0), sets the parameter
// statuses and the processed count as the completed call would; a
// positioned statement still waiting for its cursor's row reads as not
// executed, since it is not run again.  The reply's records and a result
// set it opened are discarded, and so is the list of rows sent.
void dpi_exec_drop_reply(dpi_stmt* stmt, msgbuf* buf, u8 got);
// PRE_EXEC on the primary server: API code, *svr and *login_gen the
// server and session that answered.
i32 dpi_generate_pln(dpi_stmt* stmt, i32* svr, u64* login_gen);
