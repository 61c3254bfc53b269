// Transaction end (COMMIT 8, ROLLBACK 9 replies), MORE_RESULT (44),
// CURSOR_SET_NAME (27), the session isolation request (52) and the
// EXPLAIN reply (21).
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

#define DPI_RET_NO_MORE_RS 111

void dpi_req_more_result(msgbuf* buf, dpi_stmt* stmt, u16 mode);
// 0, 100 (no more result sets) or -1.
i32 dpi_resp_more_result(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_validate_more_result(const msgbuf* buf);
// Moves a statement to its next result set (MORE_RESULT over the
// exchange): 0, 100 or -1.
i32 dpi_more_results_low(dpi_stmt* stmt, i32 mode);
// 0, or -70017, -70009, -70037 for the caller to record.
i32 dpi_req_set_cur_name(msgbuf* buf, dpi_stmt* stmt, const char* name, u32 len, i32 flag);
void dpi_req_sessiso(msgbuf* buf, i32 level);
// 0 or -1.
i32 dpi_resp_get_explain(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_validate_get_explain(const msgbuf* buf);

// Registers this file's reply validators in the command table.
void dpi_stmt_misc_register_checks(void);
