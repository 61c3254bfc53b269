// Login: the login text becomes the connection's server list, a start
// position is chosen, and the servers are tried in order (connect,
// STARTUP, TLS, LOGIN), each that accepts ranked by a switch level from
// the login mode and the server's mode and state; the login stays on the
// best, goes over the list again when no good one was found, and gives up
// with "No matching server to login".  Also the standby login of a
// read-write pair, the password change, the server-state warning and the
// address probe.
#pragma once

#include "dpi/con/dpi_con.h"
#include "qz/base.h"

#define DPI_LEVEL_NONE 0xFFFFu

struct dpi_login_opt;

i32 dpi_login_inner(dpi_con* con, const char* server, const char* user, const char* pwd);
i32 dpi_login2_inner(dpi_con* con, const char* server, const char* user, const char* pwd, const dpi_login_opt* opt);
// One try on the primary (0) or second (1) record: 0 or 1 success, 99 a
// challenge, -1 with the error in the connection's diagnostics.
i32 dpi_try_login(dpi_con* con, i32 which);
void dpi_login_standby(dpi_con* con);
void dpi_adjust_switch_level(u16 login_mode, i16 svr_mode, i16 svr_status, u8 standby_flag, u16* level);
i32 dpi_svr_stat_mode_chk(i16 status, i16 mode);
i32 dpi_add_warn_if_necessary(dpi_con* con);
i32 dpi_get_ini_info(dpi_con* con);
i32 dpi_chg_user_pwd(dpi_con* con);
i32 dpi_server_is_alive_inner(const char* server, u16 port);
// A login message in the connection's language from its three columns
// (simplified and traditional Chinese in GB18030, English), converted for
// the connection's code page into buf (len bytes, cut at a character
// boundary, NUL-terminated; nothing when len is 0).  Returns 0.
i32 dpi_error_msg_build(dpi_con* con, const char* zh, const char* tw, const char* en, char* buf, u32 len);
