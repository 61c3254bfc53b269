// The reply of every execute-family request (commands 5 with execute, 6,
// 13, 91, 93 and the intermediate executes of a large batch): row counts,
// result sets, the last ROWID, output parameters, per-row warnings and
// the session settings the client mirrors, chosen by the reply's function
// code; the re-execution of positioned statements and the read-write
// follow-up that replays session-changing SQL on the other server.
#pragma once

#include "qz/wire.h"

struct dpi_stmt;
struct dpi_con;

#define DPI_RET_PER_ROW_WARN 121
#define DPI_RET_MULTI_STMT_CURSOR 107
#define DPI_RET_NO_DATA 100
#define DPI_WARN_TEXT_MAX 512u

// The head of an execute-family reply (the common fields are MSG_HDR_*;
// bytes 0..3 name, for function codes 43 and 44, the statement whose
// cursor is meant).  The body holds the print text, then the part of the
// function code.
#define DPI_EXEC_SQL_TYPE 20u       // u16: server statement type (dpi_sqlret2fcode)
#define DPI_EXEC_COLS 22u           // u16: result columns
#define DPI_EXEC_ROWS 24u           // i64: affected rows, or a result set's total
#define DPI_EXEC_OUT_PARAMS 32u     // u16: output parameters (nonzero: an output block)
#define DPI_EXEC_UPDATABLE 34u      // u8: the result set takes positioned updates
#define DPI_EXEC_ROWS_IN_REPLY 35u  // u32: rows carried in this reply
#define DPI_EXEC_PRINT_LEN 39u      // u32: length of the print text at the body start
#define DPI_EXEC_OLD_ROWID 43u      // i64: below protocol level 9, the last ROWID (old form)
#define DPI_EXEC_ID 51u             // i32: execution id
#define DPI_EXEC_CACHE_END 55u      // u32: end of the row data when a cache extension follows
#define DPI_EXEC_FLAGS 59u          // u8: DPI_EXEC_FLAG_*
#define DPI_EXEC_TRX 60u            // i32: transaction word of the balancing step
// (byte 43 is the result form, DPI_RS_FORM_AT)
#define DPI_EXEC_FLAG_COUNTS 0x01u   // per-row affected counts follow the output block
#define DPI_EXEC_FLAG_ROWIDS 0x02u   // a ROWID list follows
#define DPI_EXEC_FLAG_ROWID8 0x40u   // ... with 8-byte entries
#define DPI_EXEC_FLAG_ROWID12 0x80u  // ... with 12-byte entries
// The server statement type of SET TRANSACTION, whose function code 19
// part may carry a third byte (1: a transaction is open).
#define DPI_SQL_TYPE_SET_TRX 150u
// The per-row warning block begins with 4 bytes that are not read.
#define DPI_WARN_BLOCK_SKIP 4u

// 0, 1 or -1 (after a replay, the replay's result).
i32 dpi_resp_exec(dpi_stmt* stmt, msgbuf* buf);
i32 dpi_resp_exec_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word, i32* replay);
// 1 when the reply asks for the row of the cursor a positioned statement
// names (code 107): the statement has not run, and dpi_resp_exec would
// execute it again with that row; else 0.
i32 dpi_resp_exec_waits_for_row(const msgbuf* buf);
// The per-row warning block at block[0..avail): 0 with *len, or -1.
i32 dpi_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len);
i32 dpi_exec_cursor_stmt(dpi_stmt* stmt, i32 svr, u64 login_gen);
// Runs the statement's text on the server other than svr (PREPARE with
// execute, no read-write fall-back) under login_gen.  0 when it ran; -1
// after a failed exchange (its code in the statement's diagnostics); a
// refusal queues the text for a later replay and gives 0, or with
// no_queue (a replay of a queued task) gives -1.
i32 dpi_syn_rw_sql(dpi_stmt* stmt, i32 svr, u64 login_gen, i32 no_queue);
i32 dpi_validate_exec(const msgbuf* buf);
// 70000 with *len, or -70101.
i32 dpi_validate_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len);

// Registers this file's reply validators in the command table.
void dpi_exec_resp_register_checks(void);

// Queues a session-changing SQL text that failed on the other server of a
// read-write pair, for replay before that server's next request (kind 1,
// the server, the connection's login generation when queued, the text's
// code page).  The read-write room installs it at library start; until
// then nothing is queued.  Kept for the process's life.
using dpi_sync_queue_fn = void (*)(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql, i32 code);
void dpi_exec_resp_set_sync_queue(dpi_sync_queue_fn fn);
