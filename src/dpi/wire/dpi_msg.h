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
// A buffer of the caller's own (from the client allocator, not the pool)
// that the caller is done with: a move its reply holds is decided
// (dpi_wire_reply_done), then its blocks and the buffer are freed.
void dpi_free_own_msgbuf(dpi_con* con, msgbuf* buf);
// Frees every buffer of the pool (the embedded one only its blocks).
void dpi_free_con_msgbufs(dpi_con* con);

// What the connection must do after an exchange, with the request mutex
// released: nothing; drop the link (LOST: its statements become unusable,
// its servers are freed); the same after marking the ports dead (DEAD);
// run the failover switch, then dpi_wire_switch_done (SWITCH; DEAD_SWITCH
// marks the ports dead first); or, for a request the second server of a
// read-write pair refused, commit and send the buffer again on the
// primary (FALLBACK).  The exchange knows nothing of statements or
// transactions: the connection layer (con/dpi_link.h) acts on this.
enum dpi_link_act {
  DPI_LINK_OK = 0,
  DPI_LINK_LOST,
  DPI_LINK_DEAD,
  DPI_LINK_SWITCH,
  DPI_LINK_DEAD_SWITCH,
  DPI_LINK_FALLBACK,
};

// The exchange's seam for tests, per connection (dpi_con::exchange_hook):
// called with the request in buf instead of the link, allow_rw 1 from
// dpi_msg and 0 from dpi_msg_without_rw_switch.  It must leave the reply
// in recv_buf/recv_len and return 70000, or return a negative client
// code; no mutex of the connection is held.  NULL: the link.
typedef i32 (*dpi_exchange_hook)(dpi_con* con, msgbuf* buf, i32 allow_rw);

// A move to another server that a reply asks for (its "SWITCH" status
// block), held with the reply until the call that read it is done with it:
// no refused reply moves the connection.  It belongs to the one call that
// runs on the connection (con/dpi_con.h) and never outlives it; a later
// reply of the same call replaces it.
struct dpi_held_move {
  u8 held;
  const void* reply;  // what the reply is known by: its buffer, or the direct request
  u32 refusals;       // the call's refusals when the reply came (dpi_diag_refusals)
  u64 login_gen;      // the session the reply came from
  char target[65];    // host:port, or empty for the next server of the list
};

// The exchange: 70000 (the reply code is for the parser) or a negative
// client code, and in *act what the connection must do next (a SWITCH
// result is the switch's).  allow_rw 0: no read-write fall-back.  The
// caller holds no mutex of the connection.  A reply that asks for a move
// holds it (dpi_wire_reply_done).  A reply that memory ran out for gives
// -70017: read whole and dropped, the session kept (the server ran the
// request); where its rest could not be read, the session is dropped too
// (*act LOST, and the call's -70017 record says so).  The same holds for
// every receive below (asynchronous, direct, without switch).
i32 dpi_wire_msg(dpi_con* con, msgbuf* buf, i32 allow_rw, dpi_link_act* act);
// The caller is done with a reply (reply: its buffer, or the request of
// dpi_wire_msg_direct): a move the reply holds is taken (the next request
// runs the redirect first) unless the call that read the reply has
// refused a reply since it came (a -70101 record, dpi_diag_refusals) or
// the connection logged in again; either way it is no longer held.  The
// same happens when the buffer is given back to the pool, before the
// call's next request, and when the call ends (dpi_wire_call_done).
// Nothing when the reply holds no move.
void dpi_wire_reply_done(dpi_con* con, const void* reply);
void dpi_wire_call_done(dpi_con* con);
// The switch the exchange asked for ran (or was given up).
void dpi_wire_switch_done(dpi_con* con);
// 1 when the connection checks each reply's lengths and offsets before
// it is parsed (MSG_VALIDATE), else 0.
i32 dpi_msg_validate_on(const dpi_con* con);
// A raw exchange on one server's port (login, rebuild): no waiting, no
// generation check, no failover.
i32 dpi_msg_without_switch(dpi_con* con, msgbuf* buf, i32 which);
// The two halves of an asynchronous request: the send (the connection is
// then pending), and the receive, which returns 70000 at once with *done 0
// while the reply has not arrived, else reads it (*done 1) and ends the
// pending state.  The caller keeps its statement's asynchronous state.
i32 dpi_wire_async_send(dpi_con* con, msgbuf* buf, dpi_link_act* act);
i32 dpi_wire_async_recv(dpi_con* con, msgbuf* buf, u8 allow_rw, u8* done, dpi_link_act* act);
// The receive of a pending request that waits for its reply (none when
// nothing is pending): the reply is read and the pending state ends.
// *got is 1 when a reply was read and passed the checks, else 0.
i32 dpi_wire_async_collect(dpi_con* con, msgbuf* buf, u8* got, dpi_link_act* act);
// 1 while the link owes a sent asynchronous request its reply, read under
// the request mutex that every change of the state holds (so it waits for
// an exchange in progress).
i32 dpi_wire_async_pending(dpi_con* con);
// Sends a prebuilt message on the primary port; the reply goes to
// *reply (a heap buffer from the library's memory when it is larger than
// the inline area of 0x8000 bytes, which *reply then points at and the
// caller frees with mem_free) and *reply_len.
i32 dpi_wire_msg_direct(dpi_con* con, u8* msg, u32 len, u8** reply, u32* reply_len, dpi_link_act* act);
// The longest message the connection's transport carries, either way: the
// private segment of the IPC transport (DPI_PROTO_IPC), else the
// exchange's own limit (MSGBUF_MAX_TOTAL).  The exchange refuses a longer
// request with -70114 before anything is sent; builders that can split a
// request (LOB pieces, parameter rows) keep within it.  A reply longer than
// the transport carries, which the server can only mark (a row longer than
// the IPC segment), refuses its call with -70114 too, the link kept.
u32 dpi_con_msg_max(const dpi_con* con);
// The bytes of rows or values that one reply of the connection's transport
// carries at most: dpi_con_msg_max less the header and room for what a
// reply may hold besides them (skipped bytes, a status block).  Requests
// whose reply grows with what they ask for (FETCH rows, prefetched LOB
// values) ask for no more than this.
u32 dpi_con_reply_room(const dpi_con* con);
// Sends the request on the port (command 65 through dpi_send_msg_rio,
// which adds the request's second raw area): 70000, -70017 without memory
// for a gathered copy, -70019 for a lost link, -70068 / -70082 for the
// framing's compression and encryption failures.
i32 dpi_send_msg(dpi_con* con, comm_port* port, msgbuf* buf);
i32 dpi_send_msg_rio(dpi_con* con, comm_port* port, msgbuf* buf);
// Reads the reply of the request in buf from the port (the request mutex
// held): 70000, -70017 for a reply that memory ran out for (read whole and
// dropped; where its rest could not be read the connection is marked dead
// and the call's record says the session was dropped), -70114, -70019 or
// another negative client code of the framing (the exchange's rule,
// dpi_wire_msg).
i32 dpi_recv_msg(dpi_con* con, comm_port* port, msgbuf* buf);
i32 dpi_con_is_active(dpi_con* con);
i32 dpi_is_trx_cmd(u16 cmd);
i32 dpi_rw_sqlcode_need_switch(i32 code);
i32 dpi_retcode_is_net_error(i32 code);
// Applies what STARTUP agreed to a record's port.
void dpi_port_apply_cfg(dpi_con* con, i32 which);
