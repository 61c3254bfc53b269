// The connection's side of the exchange: requests sent through the wire
// exchange, and what the connection does with the link after one (drop
// it, switch, or fall back from the second server of a read-write pair).
#pragma once

#include "dpi/wire/dpi_msg.h"
#include "qz/base.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

// Writes a request of the command alone, bound to no statement (commit,
// rollback, logout, the isolation level).
inline void dpi_req_con_simple(msgbuf* buf, u16 cmd) {
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, nullptr);
  msgbuf_set_ncmd(buf, cmd);
  msgbuf_set_nlen(buf);
}

// The exchange: 70000 (the reply code is for the parser) or a negative
// client code.  The caller holds no mutex of the connection.  With the
// connection's exchange_hook set, the request goes to the hook instead.
i32 dpi_msg(dpi_con* con, msgbuf* buf);
i32 dpi_msg_without_rw_switch(dpi_con* con, msgbuf* buf);
i32 dpi_async_msg_send(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u16 fid);
i32 dpi_async_msg_recv(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u8 allow_rw);
// Drops the statement's pending asynchronous call: waits for its reply
// (so that the link stays in step; a receive that fails leaves the link as
// any exchange does), has the statement room read from it what became of
// the call's parameter sets (dpi_room_steps.async_dropped), discards the
// rest and gives the buffer back.  The statement no longer has a call
// pending.
void dpi_async_msg_drop(dpi_stmt* stmt, dpi_con* con);
// Whether an asynchronous call keeps the connection busy: 0 when none is
// pending or the pending one was cancelled (it is dropped first), 1 when
// one that was not cancelled is pending.
i32 dpi_con_async_busy(dpi_con* con);
// Sends a prebuilt message on the primary port; the reply goes to
// *reply (a heap buffer from the library's memory when it is larger than
// the inline area of 0x8000 bytes, which *reply then points at and the
// caller frees with mem_free) and *reply_len.
i32 dpi_msg_direct(dpi_con* con, u8* msg, u32 len, u8** reply, u32* reply_len);
// Drops the link: the connection's statements become unusable and its
// servers are freed (dpi_disconn marks the ports dead first, and forgets
// a pending asynchronous call, whose reply can no longer come).
void dpi_disconn_low(dpi_con* con);
void dpi_disconn(dpi_con* con);
