// Statement allocation (command 3) and PREPARE (command 5): requests,
// replies, validation, and the read-write balancing step every PREPARE,
// EXECUTE, COMMIT and ROLLBACK reply runs afterwards.  Also the text
// conversion into the server's code page that PREPARE, rewritten
// statements and cursor names share.
#pragma once

#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

#define DPI_CMD_STMT_ALLOCATE 3
#define DPI_TEXT_STACK_BUF 2048u
#define DPI_TEXT_STACK_MAX 512u

// Reset, statement, command and header bytes 0..3 (the statement's id on
// the primary server, -1 without a statement; the exchange stamps the
// selected server's id before sending).
void dpi_req_begin(msgbuf* buf, u16 cmd, dpi_stmt* stmt);

// Size of the buffer a text of len bytes is converted in: the 2,048-byte
// stack buffer up to 512 bytes or without conversion, else 4 x len + 1.
u64 dpi_text_buf_size(u64 len, i32 mode);
// Appends text (len bytes) converted by mode (1 UTF-8 to the server's
// code page, 2 into UTF-8, 3 GBK to GB18030; others unchanged) and one
// NUL.  0, or -70017, -70009 (mode 1) or -70037 (modes 2, 3).
i32 dpi_put_send_text(msgbuf* buf, i32 mode, i32 from_code, i32 to_code, const char* text, u64 len);

void dpi_req_alloc_stmt(msgbuf* buf);
// 70000, or the server's negative code with its message in text_buf
// (4,096 bytes).
i32 dpi_resp_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, char* text_buf);
// The second server's reply: 0, or -1 after a diagnostic on the
// connection (-70030 when its base-name flag differs from the first's).
i32 dpi_resp_alloc_stmt_for_rwseparate(dpi_stmt* stmt, msgbuf* buf);

// 0, or -1 after a diagnostic on the statement.
i32 dpi_req_prepare(dpi_stmt* stmt, msgbuf* buf, const char* sql, i32 exec_flag);
// Prepare-only reply: 0, 1 (a warning was recorded) or -1.
i32 dpi_resp_prepare_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word);
i32 dpi_resp_prepare(dpi_stmt* stmt, msgbuf* buf);
void dpi_resp_switch_con_svr(dpi_con* con, i32 svr, i32 trx_word);
i32 dpi_trx_is_over(i32 word);
i32 dpi_validate_prepare(const msgbuf* buf);

// Adds a record of code (message from the tables) to the statement.
void dpi_stmt_diag(dpi_stmt* stmt, i32 code, i32 col, i64 row);
// Reads the reply's error record into a record of the area; -1.
i32 dpi_reply_error(struct dpi_diag* diag, const dpi_con* con, const msgbuf* buf);
// 1 for the server warning codes that become records (102, 117, 119,
// 125..128).
i32 dpi_is_recorded_warning(i32 code);
