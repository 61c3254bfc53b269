// Cancel: the worker of the API call and the address it logs in to.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// Cancel.  With no call running on the statement it keeps it claimed
// (dpi_stmt_use.h) while it works: a pending asynchronous call of the
// statement is cancelled on the server and stays pending, cancelled (the
// same call completes it, any other call, a free or a logout drops it);
// while another request or asynchronous call of the connection runs, the
// session's operation is cancelled on the server; otherwise the cursor
// state is closed.  Failures are recorded on the statement.  With a call
// running on the statement (another thread's), cancel marks that call,
// which stops at its next request boundary, and cancels the session's
// operation on the server; it touches nothing of the statement, so a
// failure answers -1 without a record.
DPIRETURN dpi_cancel_inner(dpi_stmt* stmt);
// Ends the statement's operation on the server: logs a second connection
// in as the same user on the server in use and runs
// SP_CANCEL_SESSION_OPERATION for this session there.  The API code of
// that execution; failures are copied into diag (none when NULL).  Reads
// only the statement's connection.
i32 dpi_cancel_svr_op(dpi_stmt* stmt, dpi_diag* diag);
// The address cancel logs in to: host, or [host] when it holds a colon
// (IPv6); out holds DPI_CANCEL_HOST_MAX characters and a NUL.
#define DPI_CANCEL_HOST_MAX 66
void dpi_cancel_host_text(const char* host, char* out);
