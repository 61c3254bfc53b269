// Cancel: the worker of the API call and the address it logs in to.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// Cancel, beside the calls of the statement's connection (the caller pins
// the statement only, con/dpi_con.h).  With a call running on the
// statement, cancel marks that call, which stops at its next request
// boundary, and cancels the session's operation on the server; it touches
// nothing of the statement, so a failure answers -1 without a record.
// With no call running on it and none on the connection, it holds the
// connection's call lock while it works: a pending asynchronous call of
// the statement is cancelled on the server and stays pending, cancelled
// (the same call completes it, any other call, a free or a logout drops
// it); with another asynchronous call of the connection pending the
// session's operation is cancelled on the server; otherwise the cursor
// state is closed; failures are recorded on the statement.  While a call
// on another handle of the connection runs, the session's operation is
// cancelled on the server, with no record.
DPIRETURN dpi_cancel_inner(dpi_stmt* stmt);
// Ends the statement's operation on the server: logs a second connection
// in as the same user on the server in use and runs
// SP_CANCEL_SESSION_OPERATION for this session there.  The API code of
// that execution; failures are copied into diag (none when NULL).  Reads
// of the statement's connection only what its cancel ticket holds
// (con/dpi_con_rec.h), so it may run beside a call on the connection.
i32 dpi_cancel_svr_op(dpi_stmt* stmt, dpi_diag* diag);
// The address cancel logs in to: host, or [host] when it holds a colon
// (IPv6); out holds DPI_CANCEL_HOST_MAX characters and a NUL.
#define DPI_CANCEL_HOST_MAX 66
void dpi_cancel_host_text(const char* host, char* out);
