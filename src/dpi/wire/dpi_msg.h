// The request and reply exchange of a connection: message buffers lent
// from the connection's pool, one request and its reply at a time under
// the connection's request mutex, the code mapping of the transport's
// results, the reply check, and the server changes a reply may ask for.
#pragma once

#include "qz/base.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;
struct comm_port;

msgbuf* dpi_alloc_con_msgbuf(dpi_con* con);
void dpi_release_con_msgbuf(dpi_con* con, msgbuf* buf);
void dpi_deinit_msgbuf(msgbuf* buf);
void dpi_free_msgbuf_all(msgbuf* buf);
// Frees every buffer of the pool (the embedded one only its blocks).
void dpi_free_con_msgbufs(dpi_con* con);

// The exchange's seam for tests, per connection (dpi_con::exchange_hook):
// called with the request in buf instead of the link, allow_rw 1 from
// dpi_msg and 0 from dpi_msg_without_rw_switch.  It must leave the reply
// in recv_buf/recv_len and return 70000, or return a negative client
// code; no mutex of the connection is held.  NULL: the link.
typedef i32 (*dpi_exchange_hook)(dpi_con* con, msgbuf* buf, i32 allow_rw);

// The exchange: 70000 (the reply code is for the parser) or a negative
// client code.  The caller holds no mutex of the connection.
i32 dpi_msg(dpi_con* con, msgbuf* buf);
i32 dpi_msg_without_rw_switch(dpi_con* con, msgbuf* buf);
// A raw exchange on one server's port (login, rebuild): no waiting, no
// generation check, no failover.
i32 dpi_msg_without_switch(dpi_con* con, msgbuf* buf, i32 which);
i32 dpi_async_msg_send(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u16 fid);
i32 dpi_async_msg_recv(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u8 allow_rw);
// Sends a prebuilt message on the primary port; the reply goes to
// *reply (a heap buffer from the library's memory when it is larger than
// the inline area of 0x8000 bytes, which *reply then points at and the
// caller frees with mem_free) and *reply_len.
i32 dpi_msg_direct(dpi_con* con, u8* msg, u32 len, u8** reply, u32* reply_len);
i32 dpi_send_msg(dpi_con* con, comm_port* port, msgbuf* buf);
i32 dpi_recv_msg(dpi_con* con, comm_port* port, msgbuf* buf);
i32 dpi_con_is_active(dpi_con* con);
void dpi_disconn_low(dpi_con* con);
void dpi_disconn(dpi_con* con);
i32 dpi_is_trx_cmd(u16 cmd);
i32 dpi_rw_sqlcode_need_switch(i32 code);
i32 dpi_retcode_is_net_error(i32 code);
// The failover switch (this build keeps no second server to move to: the
// link stays down and the result is -70066).
i32 dpi_comm_switch(dpi_con* con);
// A redirect a reply asked for ("SWITCH"): this build moves nowhere and
// answers -70066.
i32 dpi_redirect_con_if_necessary(dpi_con* con);
// Applies what STARTUP agreed to a record's port.
void dpi_port_apply_cfg(dpi_con* con, i32 which);
