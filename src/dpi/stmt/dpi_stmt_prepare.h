// Preparing a statement: the prepare call, the deferred prepare, and
// preparing again before an execution when the server needs it.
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
