// A connection's statements: allocation on the server (and on the second
// server of a read-write pair), the statement pool of freed statements that
// are handed out again, and release, within a call on the connection
// (con/dpi_con.h).
#pragma once

#include "qz/base.h"

struct dpi_con;
struct dpi_stmt;
struct msgbuf;

// The statement workers of dpi_alloc_stmt and dpi_free_stmt: 0, -1 with
// diagnostics, -2 for a bad handle.  may_pool 1 lets a freed statement
// with the default cursor name wait in the connection's pool.
i32 dpi_alloc_stmt_inner(dpi_con* con, dpi_stmt** out);
i32 dpi_free_stmt_inner(dpi_stmt* stmt, i32 may_pool);
// A new statement allocated on the server, or NULL with the failure in
// *code (recorded on the connection).
dpi_stmt* dpi_alloc_stmt_low(dpi_con* con, i32* code);
// Frees the statement on the server (svr -1: the one the exchange picks,
// and the second of a read-write pair): 0, or -1 with its diagnostics.
i32 dpi_free_svr_stmt(dpi_stmt* stmt, i32 svr);
// The statement on the other server of a read-write pair, over buf (the
// request just sent to the first; it is aimed at the other and sent
// without failover).  Alloc: 0, or -1 with the failure in *code and the
// connection's diagnostics; free: 0, or -1 with the statement's.
i32 dpi_con_svr_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, i32* code);
i32 dpi_con_svr_free_stmt(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_free_svr_stmt_low(dpi_con* con, i32 svr, dpi_stmt* stmt, msgbuf* buf, i32 may_switch);
// Whether the connection's statement pool is empty or full.
i32 dpi_stmt_pool_is_empty(const dpi_con* con);
i32 dpi_stmt_pool_is_full(const dpi_con* con);
