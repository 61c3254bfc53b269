// What every statement command shares: the request start, the request
// text in the server's code page, the statement's diagnostics from
// codes and from the server's error record, its prepared state and the
// check of a pending asynchronous call.
#pragma once

#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"
#include "qz/wire.h"

#define DPI_TEXT_STACK_BUF 2048u
#define DPI_TEXT_STACK_MAX 512u

// Reset, the statement and its ids on both servers as numbers (taken
// now), command and header bytes 0..3 (the id on the primary server, -1
// without a statement; the exchange stamps the selected server's id
// before sending).
void dpi_req_begin(msgbuf* buf, u16 cmd, dpi_stmt* stmt);
// Header-only request (LOGOUT, STMT_FREE, COMMIT, ...): reset, the
// statement and its ids, command, body length 0.
void dpi_req_nsimple(msgbuf* buf, u16 code, dpi_stmt* stmt);

// Size of the buffer a text of len bytes is converted in: the 2,048-byte
// stack buffer up to 512 bytes or without conversion, else 4 x len + 1.
u64 dpi_text_buf_size(u64 len, i32 mode);
// Appends text (len bytes) converted by mode (1 UTF-8 to the server's
// code page, 2 into UTF-8, 3 GBK to GB18030; others unchanged) and one
// NUL.  0, or -70017, -70009 (mode 1) or -70037 (modes 2, 3).
i32 dpi_put_send_text(msgbuf* buf, i32 mode, i32 from_code, i32 to_code, const char* text, u64 len);

// Adds a record of code (message from the tables) to the statement.
void dpi_stmt_diag(dpi_stmt* stmt, i32 code, i32 col, i64 row);
// Reads the reply's error record into a record of the area; -1.
i32 dpi_reply_error(struct dpi_diag* diag, const dpi_con* con, const msgbuf* buf);
// Marks the statement prepared on server svr (0 the primary, else the
// second).
void stmt_set_cur_svr_prepared(dpi_stmt* stmt, i32 svr);
// 2 prepared on either server, 1 prepare-deferred, 0 neither.
i32 stmt_is_prepared(const dpi_stmt* stmt);

// Function ids of asynchronous calls (0: never asynchronous).
enum dpi_fid : u16 {
  DPI_FID_NONE = 0,
  DPI_FID_EXEC = 1,
  DPI_FID_EXEC_DIRECT = 2,
  DPI_FID_MORE_RESULTS = 3,
  DPI_FID_TABLES = 4,
  DPI_FID_COLUMNS = 5,
  DPI_FID_STATISTICS = 6,
  DPI_FID_SPECIAL_COLUMNS = 7,
  DPI_FID_PRIMARY_KEYS = 8,
  DPI_FID_FOREIGN_KEYS = 9,
  DPI_FID_COLUMN_PRIVILEGES = 10,
  DPI_FID_PROCEDURES = 11,
  DPI_FID_PROCEDURE_COLUMNS = 12,
  DPI_FID_TABLE_PRIVILEGES = 13,
};

// 0 when the call may run; else -70026 added and -1.  A pending call a
// cancel was asked for does not stop another call: it is dropped (its
// reply collected and discarded) and the call runs.
i32 dpi_check_async(dpi_stmt* stmt, u16 fid);
// 1 for the server warning codes that become records (102, 117, 119,
// 125..128).
i32 dpi_is_recorded_warning(i32 code);
