// Statement allocation (command 3) and PREPARE (command 5): requests,
// replies and validation (the read-write balancing step every reply runs
// afterwards is the connection's, con/dpi_trx.h).  Also the text
// conversion into the server's code page that PREPARE, rewritten
// statements and cursor names share.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

void dpi_req_alloc_stmt(msgbuf* buf);
// 70000, or the server's negative code with its message in text_buf
// (4,096 bytes).
i32 dpi_resp_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, char* text_buf);
// The second server's reply: 0, or -1 after a diagnostic on the
// connection (-70030 when its base-name flag differs from the first's).
i32 dpi_resp_alloc_stmt_for_rwseparate(dpi_stmt* stmt, msgbuf* buf);

// PREPARE of sql, a text in the statement's SQL code page (converted to
// the server's); 0, or -1 after a diagnostic on the statement.
i32 dpi_req_prepare(dpi_stmt* stmt, msgbuf* buf, const char* sql, i32 exec_flag);
// The same for a text in code page code: a cached text keeps the code page
// it was given in (a UTF-16 call's is UTF-8), whatever the statement's is
// when it is sent.
i32 dpi_req_prepare_in(dpi_stmt* stmt, msgbuf* buf, const char* sql, i32 code, i32 exec_flag);
// Prepare-only reply: 0, 1 (a warning was recorded) or -1.
i32 dpi_resp_prepare_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word);
i32 dpi_resp_prepare(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_validate_prepare(const msgbuf* buf);

// Registers this file's reply validators in the command table.
void dpi_prepare_register_checks(void);
