// LOGIN (command 1): credentials protected as STARTUP agreed, session
// settings, identity and the connection-property text; the reply opens the
// session (163), asks a RADIUS challenge (167) or refuses (187).  Also the
// password change of a UKEY signing login (command 25) and the date-format
// helpers the LOGIN and EXECUTE replies share.
#pragma once

#include "qz/wire.h"

struct dpi_con;
struct dpi_diag;
struct dpi_dtfmt;

// The OS-authentication token of "///" users.
struct dpi_os_token {
  i32 len;
  const u8* data;
};

#define DPI_LOGIN_BODY_MAX 32704u

// Builds the request (second: the second server of a read-write pair).
// 0, or -1 after a diagnostic.
i32 dpi_req_login(dpi_con* con, msgbuf* buf, const dpi_os_token* token, i32 second);
// Parses the reply: 0, 1 when a warning was added, 99 for a RADIUS
// challenge, -1 after a diagnostic.
i32 dpi_resp_login(dpi_con* con, msgbuf* buf);
i32 dpi_resp_radius_challenge(dpi_con* con, msgbuf* buf);
// The reply validator: 70000 or -70101.
i32 dpi_validate_login(const msgbuf* buf, const dpi_con* con);
// The same check on reply bytes (used on a deciphered body).
i32 dpi_validate_login_bytes(const u8* reply, u32 len, const dpi_con* con);
// Reads i32 n at reply + *pos (within len), copies the n bytes with a NUL
// into dst (room cap), stores n in *n_out and advances *pos by n + 4.
// 0, or -70101 when the text does not fit.
i32 dpi_resp_login_resolve_svr_ver(const u8* reply, u32 len, u32* pos, char* dst, u32 cap, u32* n_out);
// Password change: reset, command 25, i32 n and the n bytes, body length.
void dpi_req_passwd_chg(msgbuf* buf, const u8* data, u32 n);
// The password-change reply: 0, or -1 after a diagnostic.
i32 dpi_resp_nsimple_for_zb(dpi_con* con, msgbuf* buf);

// Date formats (kind 0 date, 1 time, 2 timestamp, 3 timestamp with time
// zone, 4 time with time zone), compiled into the connection's holders
// under its date-format lock taken exclusively.
// Recompiles every non-empty format with the connection's decimal
// character; the first failure's code, or 0.
i32 dpi_set_dtfmt(dpi_con* con);
// Stores one format text in its slot and compiles it: 70000, 0 for an
// empty text (no model), -70015 when the compiler refuses it (the holder
// is then empty) or the text is longer than 75 bytes (nothing changes).
i32 dpi_set_dtfmt_str(i32 kind, dpi_con* con, const char* text, u32 len, char dec_char);
// Format holders: empty; emptied (its heap kept for the next format);
// destroyed with its heap.
void dpi_init_dtfmt(dpi_dtfmt* fmt);
void dpi_clear_dtfmt(dpi_dtfmt* fmt);
void dpi_deinit_dtfmt(dpi_dtfmt* fmt);
// Compiles text into the holder as format kind 0..4: 70000; 0 for an
// empty text (holder unchanged); -70015 when refused (holder emptied).
i32 dpi_parse_dtfmt(const char* text, dpi_dtfmt* fmt, char dec_char, i32 kind);
// Converts a server date-format text by the receive mode into dst (at most
// 75 bytes and a NUL).  0, or 1 after adding warning 70017 to diag.
i32 dpi_cvt_dtfmt_str(dpi_diag* diag, dpi_con* con, const u8* text, u32 n, char* dst, u32* out_n);
