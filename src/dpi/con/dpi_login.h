// LOGIN (command 1): credentials protected as STARTUP agreed, session
// settings, identity and the connection-property text; the reply opens the
// session (163), asks a RADIUS challenge (167) or refuses (187).  Also the
// password change of a UKEY signing login (command 25) and the encryption
// of login fields with the login certificate.
#pragma once

#include "qz/wire.h"

struct dpi_con;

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
// Encrypts text (NULL: empty) with the RSA public key of the connection's
// LOGIN_CERTIFICATE file, PKCS #1 v1.5, into out (256 bytes); *out_len =
// 256.  0, or -1 with a -70082 diagnostic.
i32 dpi_enc_with_login_cert(dpi_con* con, const char* text, u8* out, u32* out_len);
