// The command codes of the protocol by name, the name the API trace prints
// for each and what reply validation does with its reply.
#pragma once

#include "qz/base.h"

#define DPI_CMD_LOGIN 1
#define DPI_CMD_LOGOUT 2
#define DPI_CMD_STMT_ALLOCATE 3
#define DPI_CMD_STMT_FREE 4
#define DPI_CMD_PREPARE 5
#define DPI_CMD_EXECUTE 6
#define DPI_CMD_FETCH 7
#define DPI_CMD_COMMIT 8
#define DPI_CMD_ROLLBACK 9
#define DPI_CMD_EXECUTE2 13
#define DPI_CMD_PUT_DATA 14
#define DPI_CMD_GET_DATA 15
#define DPI_CMD_CLOSE_STMT 17
#define DPI_CMD_EXPLAIN 21
#define DPI_CMD_CHECK_FAST_INS 23
#define DPI_CMD_GET_DATA_ARR 24
#define DPI_CMD_PASSWD_CHG 25
#define DPI_CMD_PUT_DATA2 26
#define DPI_CMD_CURSOR_SET_NAME 27
#define DPI_CMD_GET_LOB_LEN 29
#define DPI_CMD_SET_LOB_DATA 30
#define DPI_CMD_LOB_TRUNCATE 31
#define DPI_CMD_GET_LOB_DATA 32
#define DPI_CMD_MORE_RESULT 44
#define DPI_CMD_EXEC_RETURN_AUTO_VALUE 45
#define DPI_CMD_SESS_ISO 52
#define DPI_CMD_FLDR_TAB_INFO 53
#define DPI_CMD_FLDR_INSERT 55
#define DPI_CMD_FLDR_CLR 56
#define DPI_CMD_CLEAR_BLOB 57
#define DPI_CMD_XA 60
#define DPI_CMD_UNNAMED_61 61  // no trace name
#define DPI_CMD_FLDR_LOB_PUT 62
#define DPI_CMD_FLDR_LOB_PUT_BIG 63
#define DPI_CMD_INTERVAL 64
#define DPI_CMD_RIO 65
#define DPI_CMD_PROBE 70
#define DPI_CMD_TABLE_TS 71
#define DPI_CMD_FE_GET_FECK 80
#define DPI_CMD_PRE_EXEC 90
#define DPI_CMD_PREPARE_OPT_EXEC 91
#define DPI_CMD_EXEC_DIR2 93
#define DPI_CMD_FLDR_SET2 111
#define DPI_CMD_FLDR_MPP_INFO 112
#define DPI_CMD_FLDR_FRESH_IDENTITY 113
#define DPI_CMD_FLDR_SET_HUGE_SUB 118
#define DPI_CMD_FLDR_INS_HUGE_SUB 119
#define DPI_CMD_FLDR_COL_INFO 120
#define DPI_CMD_FLDR_COL_FUN_INFO 121
#define DPI_CMD_FLDR_INDEX_INFO 122
#define DPI_CMD_FLDR_RESET_INDEX_INFO 123
#define DPI_CMD_FLDR_NSET 124
#define DPI_CMD_FLDR_NSET_HUGE_SUB 125
#define DPI_CMD_SET_SUBSCRIBE 130
#define DPI_CMD_CLEAR_SUBSCRIBE 131
#define DPI_CMD_GET_SUBSCRIBE_ORDERLY 132
#define DPI_CMD_GET_SUBSCRIBE_SINGLELY 133
#define DPI_CMD_STARTUP 200
#define DPI_CMD_LINK_GET_TV 462
#define DPI_CMD_LINK_GET_PROC 463
#define DPI_CMD_MAX 463

enum dpi_cmd_check : u8 {
  DPI_CHECK_REFUSED = 0,  // the reply is invalid
  DPI_CHECK_NONE = 1,     // accepted unchecked
  DPI_CHECK_SIMPLE = 2,   // error record checked when the return code is negative
  DPI_CHECK_OWN = 3,      // the command's own validator
  DPI_CHECK_HEADER = 4,   // the header alone (a refusal's error record or a status block may follow)
};

struct msgbuf;
struct dpi_con;

// A command's own reply validator: 70000 when the reply in buf may be
// parsed, -70101 when not.
typedef i32 (*dpi_reply_check_fn)(const msgbuf* buf, const dpi_con* con);

// Registers fn as the own validator of the replies to `code` (1..463);
// each command file registers its own when the library is loaded
// (stmt/dpi_reply_checks; the STARTUP and LOGIN codecs of con register
// theirs themselves).  Any thread; registering again replaces it.
void dpi_cmd_set_reply_check(u32 code, dpi_reply_check_fn fn);
// The own validator registered for `code`, NULL when none.
dpi_reply_check_fn dpi_cmd_reply_check(u32 code);

// The trace name of a code, "UNKNOWN" for a code without one.
const char* dpi_cmd_trace_name(u32 code);
// The check of a request code; refused outside 1..463 and for codes the
// table does not list.
dpi_cmd_check dpi_cmd_get_check(u32 code);
// True for the requests that cannot change a stored value: reads of rows
// and LOBs, statement allocation, the cursor's close and name, COMMIT and
// the liveness probe.  Every other code, known or not, may change one.
bool dpi_cmd_leaves_values(u32 code);
// True for the requests that run a statement: PREPARE (either form),
// EXECUTE, EXECUTE2, the execution that returns auto values, PREPARE with
// execution of constants as parameters and EXEC_DIR2.
bool dpi_cmd_runs_statement(u32 code);
