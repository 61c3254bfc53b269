// The reply of every execute-family request (commands 5 with execute, 6,
// 13, 91, 93 and the intermediate executes of a large batch): row counts,
// result sets, the last ROWID, output parameters, per-row warnings and
// the session settings the client mirrors, chosen by the reply's function
// code; the re-execution of positioned statements and the read-write
// follow-up that replays session-changing SQL on the other server.
#pragma once

#include "qz/wire.h"

struct dpi_stmt;

#define DPI_RET_PER_ROW_WARN 121
#define DPI_RET_MULTI_STMT_CURSOR 107
#define DPI_RET_NO_DATA 100
#define DPI_WARN_TEXT_MAX 512u

// 0, 1 or -1 (after a replay, the replay's result).
i32 dpi_resp_exec(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_resp_exec_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word, i32* replay);
// The per-row warning block at block[0..avail): 0 with *len, or -1.
i32 dpi_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len);
i32 dpi_exec_cursor_stmt(dpi_stmt* stmt, i32 svr, u64 login_gen);
i32 dpi_syn_rw_sql(dpi_stmt* stmt, i32 svr, u64 login_gen, i32 no_queue);
i32 dpi_validate_exec(const msgbuf* buf);
// 70000 with *len, or -70101.
i32 dpi_validate_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len);

// Registers this file's reply validators in the command table.
void dpi_exec_resp_register_checks(void);
