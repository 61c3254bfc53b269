// Cancel: the worker of the API call and the address it logs in to.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

DPIRETURN dpi_cancel_inner(dpi_stmt* stmt);
// Ends the statement's operation on the server: logs a second connection
// in as the same user on the server in use and runs
// SP_CANCEL_SESSION_OPERATION for this session there.  Clears the pending
// call; the API code of that execution, failures copied into stmt.
i32 dpi_cancel_svr_op(dpi_stmt* stmt);
// The address cancel logs in to: host, or [host] when it holds a colon
// (IPv6); out holds DPI_CANCEL_HOST_MAX characters and a NUL.
#define DPI_CANCEL_HOST_MAX 66
void dpi_cancel_host_text(const char* host, char* out);
