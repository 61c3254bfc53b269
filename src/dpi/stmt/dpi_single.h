// One-request commands: clearing a statement's server LOBs (57), table
// timestamps (71), the fast-insert check (23), XA (60), database-link
// lookups (462, 463), log subscription (130..133) and rio (65); the
// column-encryption key (80) is result/dpi_fenc's.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;
struct dpi_diag;
struct dpi_cnvt_info;

#define DPI_XID_LEN 140u
#define DPI_XA_RECOVER 5
#define DPI_XA_RET_REDIRECT (-9314)
#define DPI_RIO_NOTHING 187
#define DPI_RIO_RESULT 271

// The X/Open transaction identifier.
struct dpi_xid {
  i32 format_id;
  i32 gtrid_len;
  i32 bqual_len;
  u8 data[128];
};
static_assert(sizeof(dpi_xid) == DPI_XID_LEN);

// A time of a log-subscription reply: the server's 64-bit time value, or
// empty (-1).
struct dpi_log_time {
  i64 value;
  u8 empty;
};

void dpi_req_clear_blob(msgbuf* buf, dpi_stmt* stmt);
void dpi_req_table_ts(msgbuf* buf, dpi_stmt* stmt, u16 k, const i32* ids);
// A negative return code is handed back; else k (at most the request's)
// and the values; 70000.
i32 dpi_resp_table_ts(msgbuf* buf, u16* k, i64* values);
void dpi_req_check_tab_fast_ins(msgbuf* buf, dpi_stmt* stmt);
// names: 129 bytes each.  0, or -70101.
i32 dpi_resp_check_tab_fast_ins(msgbuf* buf, i32* flag, char* name1, char* name2, i16* j, i16* values, u32 values_cap);
void dpi_req_xa(msgbuf* buf, i32 op, i32 flags, const dpi_xid* xid);
// Hands back the XA result (70000 or the result); recover (5) gives *k
// XIDs in *xids, one os_malloc block the caller frees.
i32 dpi_resp_xa(msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg, i32* result, i32 op, i32* k, dpi_xid** xids);
i32 dpi_req_link_get_tv(dpi_con* con, msgbuf* buf, const char* first, const char* object, i16 h);
i32 dpi_req_link_get_proc(dpi_con* con, msgbuf* buf, const char* n1, const char* n2, const char* n3, u16 v, i16 h);
// The whole message into dst (room cap): 70000, -70101 beyond cap, or the
// negative code with its message.
i32 dpi_resp_link_get_tv(msgbuf* buf, u8* dst, u32 cap, u32* n, const dpi_cnvt_info* cnvt, char* msg);
i32 dpi_resp_link_get_proc(msgbuf* buf, u8* dst, u32 cap, u32* n, const dpi_cnvt_info* cnvt, char* msg);
void dpi_req_set_subscribe_log(dpi_stmt* stmt, msgbuf* buf, i32 a, u16 b, const i64 v[4], const i32 w[3]);
void dpi_req_subscribe_log_cmd(dpi_stmt* stmt, msgbuf* buf, u16 code, i32 a, u16 b);
// vals: i64 x4, i32, u8, i32 as seven i64.  *n in: dst capacity; out:
// data length.  0, or -1 after a diagnostic.
i32 dpi_resp_get_subscribe_log(dpi_diag* diag, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* dst, u32* n, i64 vals[7],
                               u8* flag, dpi_log_time* t1, dpi_log_time* t2);
void dpi_req_rio(msgbuf* buf, u16 kind, const u8* data, u32 n, const u8* extra, u32 extra_n);
i32 dpi_resp_rio(dpi_con* con, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* dst, u32 cap);

i32 dpi_validate_table_ts(const msgbuf* buf);
i32 dpi_validate_check_tab_fast_ins(const msgbuf* buf);
i32 dpi_validate_xa(const msgbuf* buf);
i32 dpi_validate_rio(const msgbuf* buf);

// Registers this file's reply validators in the command table.
void dpi_single_register_checks(void);
