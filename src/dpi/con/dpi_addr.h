// Server addresses and service resolution: one login text (a service name
// of the client service file, host[:port], [ipv6][:port], each with an
// optional "/suffix") becomes a connection's server list; the process-wide
// service-status elements remember which servers failed recently; a start
// position is chosen; a connection is switched to one address of its list.
#pragma once

#include "dpi/core/dpi_svr_addr.h"
#include "qz/base.h"
#include "qz/util.h"

struct dpi_con;
struct comm_port;

#define DPI_ERR_TEXT_SIZE 4097u

// Empties a list (an uninitialised one too when fresh is 1).
void dpi_reset_con_svc(dpi_svr_lst* lst);
void dpi_init_con_svc(dpi_svr_lst* lst);
// Parses one address text: 70000, or -70064 "Invalid config value".
// host gets at most 64 characters, suffix at most 16; *port -1 when the
// text gave none.  unix_path 1 takes a text that begins with "/" whole as a
// socket path (1..64 characters).
i32 dpi_resolve_ip_port(const char* text, u32 len, char* host, i32* port, char* suffix, i32 unix_path);
// Appends one address (port -1: the default port): 70000 or -70017.
i32 dpi_set_ip_info(dpi_svr_lst* lst, const char* host, i32 port, u16 def_port, const char* suffix);
// Appends every address of a service's comma-separated address text:
// 70000 or the first failure (addresses before it stay).
i32 dpi_deal_conf_ip_strs(dpi_svr_lst* lst, const char* text, u16 def_port, i32 unix_path);
// The service of the global list named like name (any case), or NULL.
conf_svc_node* dpi_find_conf_svc_node(const char* name);
// Builds the list from the global service list or the text.  On success
// (70000) the caller holds the refresh lock shared and releases it with
// dpi_rw_unlock_r after using *node; on failure the lock is released.
i32 dpi_resolve_svc_name(dpi_svr_lst* lst, const char* text, u16 def_port, conf_svc_node** node, i32 unix_path);
// Copies the status bytes of a recent (<= 20 s) matching status element
// into the list: 1 reused, 0 not (a stale element is destroyed).
i32 dpi_svc_ele_reuse(dpi_svr_lst* lst);
// The start position of a login (EP_SELECTOR, the rotating seed, bad
// servers skipped).
u32 dpi_svr_lst_start_pos(dpi_con* con, dpi_svr_lst* lst, i32 reused);
// Initialises a port for the connection's protocol.
void dpi_init_comm_port_low(comm_port* port, dpi_con* con);
// Closes and re-initialises the primary port and drops the second server.
void dpi_clear_con_port(dpi_con* con);
// Moves the connection to the address and logs on: 70000, 70016 for a
// challenge, or the first error code with its text in err (size bytes).
i32 dpi_switch_server(dpi_con* con, char* err, u32 size, const dpi_svr_addr* addr);
