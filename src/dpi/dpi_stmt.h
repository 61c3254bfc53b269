// The statement record, as far as the wire protocol's buffer reads it: the
// statement's ids on the primary and the second server of a read-write
// pair (-1 none), which stamp header bytes 0..3.  The statement issue
// completes the record.
#pragma once

#include "qz/base.h"

struct dpi_stmt {
  i32 svr_stmt_id[2];
};

// The statement's id on the primary (0) or second (1) server.
inline i32 dpi_stmt_get_stmtid(const dpi_stmt* stmt, i32 svr) { return stmt->svr_stmt_id[svr == 0 ? 0 : 1]; }
