// The request and reply exchange.  One request and its reply at a time per
// connection, under its request mutex (a process-shared mutex), inside the
// call that holds the connection's call lock (con/dpi_con.h): choose the
// server, refuse a buffer of an earlier session, send, receive, check the
// reply, and act on a reply that asks for a server change (a "SWITCH"
// block's move is held with the reply until its call is done with it, and
// dropped when the call refused the reply).
#include "dpi/wire/dpi_msg.h"


#include <atomic>
#include <climits>
#include <cstdlib>
#include <poll.h>

#include <cstring>
#include <initializer_list>

#include "comm/comm_msg_ready.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_steps.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/comm.h"
#include "qz/errcodes.h"
#include "qz/ipc.h"
#include "qz/mem.h"

namespace {

// The steps skipped: no redirect, nothing to replay, no liveness wait
// and no bound on a reply.
i32 no_redirect(dpi_con*, u8*) { return DPI_SUCCESS; }
i32 no_replay(dpi_con*) { return 1; }
i32 no_wait(comm_port*, i16, u16) { return 0; }
void no_transfer_done(comm_port*) {}
bool no_bound(comm_port*, u16, u32*) { return false; }
void no_end_bound(comm_port*, u32) {}

constexpr dpi_exchange_steps DEFAULT_STEPS = {
    no_redirect, no_replay, no_wait, no_transfer_done, no_bound, no_end_bound,
};

// The exchange's step table (wire/dpi_steps.h), installed at library start;
// the defaults until then.
constinit std::atomic<const dpi_exchange_steps*> g_steps{&DEFAULT_STEPS};

}  // namespace

void dpi_exchange_steps_set(const dpi_exchange_steps* steps) {
  g_steps.store(steps != nullptr ? steps : &DEFAULT_STEPS, std::memory_order_release);
}

const dpi_exchange_steps* dpi_exchange_steps_get(void) { return g_steps.load(std::memory_order_acquire); }

namespace {

constexpr i32 CODE_RESEND = -5004;
constexpr i32 CODE_MOVED = -613;
// What a reply of rows or values may carry besides them and its header.
constexpr u32 REPLY_BESIDE_ROWS = 4096;
constexpr u32 STATUS_TEXT_MAX = 128;
constexpr u32 TARGET_MAX = 64;
// An execute reply of -5004 whose server statement type (u16 at 20) is
// 159 asks for the request again, once, with the batch-error flag byte
// (request head 49) marked.
constexpr u32 RESEND_TYPE_AT = 20;
constexpr u16 RESEND_TYPE = 159;
constexpr u32 RESEND_FLAG_AT = 49;

void req_lock(dpi_con* con) { dpi_shared_mutex_enter(&con->req_mutex); }
void req_unlock(dpi_con* con) { dpi_shared_mutex_exit(&con->req_mutex); }

comm_port* port_of(dpi_con* con, i32 sel) { return con->svr[sel == 1 ? 1 : 0].cport; }

// A request about to go that may change a stored value is counted
// (dpi_con::data_epoch): before it is sent, so that no answer, lost or
// refused, can leave a LOB locator trusting what it knew before.
void count_change(dpi_con* con, u16 cmd) {
  if (!dpi_cmd_leaves_values(cmd)) __atomic_add_fetch(&con->data_epoch, 1, __ATOMIC_RELAXED);
}

void stamp(dpi_con* con, msgbuf* buf) {
  if (buf->svr_sel == -1)
    buf->svr_sel = (buf->stmt != nullptr && dpi_room_stmt_send_state(buf->stmt).second_name_failed != 0)
                       ? 0
                       : os_interlock_read(&con->svr_sel);
  if (buf->login_gen == 0) buf->login_gen = static_cast<u64>(con->login_gen);
  const i32 id = buf->stmt != nullptr ? buf->stmt_id[buf->svr_sel == 0 ? 0 : 1] : -1;
  msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(id));
}

// A request that a redirect moved to another server before it was sent:
// the new login generation, the primary, and its statement's new id.
void restamp(dpi_con* con, msgbuf* buf) {
  buf->login_gen = static_cast<u64>(con->login_gen);
  if (con->rw_active == 0) buf->svr_sel = 0;
  if (buf->stmt == nullptr) return;
  const dpi_stmt_send_state s = dpi_room_stmt_send_state(buf->stmt);
  msgbuf_set_stmt_id(buf, s.svr_stmt_id[0], s.svr_stmt_id[1]);
  msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(buf->stmt_id[buf->svr_sel == 1 ? 1 : 0]));
}

i32 map_send(i32 rc) {
  if (rc == EC_MESSAGE_COMPRESS_ERROR) return DPI_ERR_COMPRESS;
  if (rc == EC_FAIL_TO_ENCRYPT) return DPI_ERR_MSG_ENCRYPT;
  return rc < 0 ? DPI_ERR_NETWORK : DPI_SUCCESS;
}

// map_recv's answers for a reply that memory ran out for: read whole and
// dropped (the server ran the request; -70017, the link kept), or where
// the link could not be kept in step (lost_to_memory: -70017 and a dropped
// session).  They never leave this file.
constexpr i32 RECV_OOM_LOST = INT32_MIN;
constexpr i32 RECV_OOM_DROPPED = INT32_MIN + 1;

// The one rule for what a receive's result means for the call and for the
// link, on every transport and for the synchronous, asynchronous and
// direct exchanges alike:
//  - a reply the server could not fit in one message of the transport
//    (only its mark came) refuses the call it answers, as a request too
//    long for the transport is refused: the link stays in step;
//  - a reply that memory ran out for (its buffer, or its plain or inflated
//    form) was read whole and dropped: the call fails with -70017 and the
//    link stays in step for the next one (RECV_OOM_DROPPED);
//  - memory that ran out where the rest of the reply could not be read
//    leaves the link out of step: -70017 with the session dropped
//    (RECV_OOM_LOST);
//  - any other failure of the transport is a lost link.
i32 map_recv(const comm_port* port, i32 rc) {
  if (rc >= 0) return DPI_SUCCESS;
  if (rc == EC_INVALID_MESSAGE_LENGTH) return DPI_ERR_MSG_TOO_LONG;
  if (rc == EC_OUT_OF_MEMORY) return RECV_OOM_DROPPED;
  if (rc == EC_MESSAGE_DECOMPRESS_ERROR) return DPI_ERR_DECOMPRESS;
  if (rc == EC_MESSAGE_DECRYPT_ERROR) return DPI_ERR_MSG_DECRYPT;
  if (rc == -1) return DPI_ERR_CRC_CHECK;
  if (port->err_code == COMM_ERR_OUT_OF_MEMORY) return RECV_OOM_LOST;
  return DPI_ERR_NETWORK;
}

// A receive that memory ran out for and that left the link out of step
// (the request mutex held): the session is dropped as for a lost link,
// without a switch to another server (the lack is this process's), and
// the call's record of -70017 says the session went.  -70017.
i32 lost_to_memory(dpi_con* con) {
  dpi_con_set_trx_idle(con, 1);
  con->alive = 0;
  dpi_diag_mark_session_lost(1);
  return DPI_ERR_OUT_OF_MEMORY;
}

// A reply code -613 names where the session moved: the text after the
// last "_" is host:port, or a 0-based index into the server list.
void note_moved(dpi_con* con, const u8* reply, u32 len) {
  char text[DPI_MSG_TEXT_BUF];
  if (dpi_resp_get_err_msg(reply, len, &con->cnvt, text) < 0) return;
  con->moved = 1;
  std::memset(&con->moved_target, 0, sizeof con->moved_target);
  const char* us = std::strrchr(text, '_');
  const char* t = us != nullptr ? us + 1 : text;
  const char* colon = std::strrchr(t, ':');
  if (colon != nullptr) {
    const size_t n = static_cast<size_t>(colon - t);
    if (n == 0 || n > DPI_HOST_MAX) return;
    std::memcpy(con->moved_target.host, t, n);
    con->moved_target.port = static_cast<u16>(std::strtoul(colon + 1, nullptr, 10));
    return;
  }
  char* end = nullptr;
  const unsigned long idx = std::strtoul(t, &end, 10);
  if (end != t && idx < con->svr_lst.count) con->moved_target = con->svr_lst.addrs[idx];
}

// Holds the move a "SWITCH" block asks for with the reply known by key:
// taken only once the call that read the reply is done with it.  A call
// holds one move at a time; a later reply's replaces it.
void hold_move(dpi_con* con, const void* key, const dpi_status_view& v) {
  dpi_held_move* m = &con->held_move;
  m->reply = key;
  m->refusals = dpi_diag_refusals();
  m->login_gen = static_cast<u64>(con->login_gen);
  if (v.target_len != 0) std::memcpy(m->target, v.target, v.target_len);
  m->target[v.target_len] = '\0';
  m->held = 1;
}

// The one decision on the held move, for the reply known by key or for any
// (key NULL): the connection is asked to move unless the call refused a
// reply since (a -70101 record of this thread), or the session the reply
// came from is gone.
void settle_move(dpi_con* con, const void* key) {
  dpi_held_move* m = &con->held_move;
  if (m->held == 0 || (key != nullptr && m->reply != key)) return;
  m->held = 0;
  if (dpi_diag_refusals() != m->refusals) return;
  if (m->login_gen != static_cast<u64>(con->login_gen)) return;
  con->redirect_asked = 1;
  std::memcpy(con->redirect_target, m->target, sizeof con->redirect_target);
}

// Whether a reply asks for a server change (the request mutex held): 1
// yes, 0 no, -70101 for a status block that does not fit its bounds.  A
// "SWITCH" block is held with the reply known by key (hold_move).
i32 stat_need_switch(dpi_con* con, const u8* h, u32 len, i32 sel, const void* key) {
  // Where the block may lie is the validation's rule, checked or not: a
  // block it refuses refuses the reply, and nothing of it is kept.
  dpi_status_view v;
  if (dpi_status_block(h, len, &v) == 0 || v.text_len > STATUS_TEXT_MAX ||
      (v.is_switch != 0 && v.target_len > TARGET_MAX))
    return DPI_ERR_INVALID_COMM_MSG;
  if (v.is_switch != 0) hold_move(con, key, v);
  if (con->rw_active != 0) return dpi_reply_head<i16>(h, len, MSG_HDR_MODE) != con->svr[sel == 1 ? 1 : 0].svr_mode ? 1 : 0;
  if (dpi_reply_head<i32>(h, len, MSG_HDR_RET) == CODE_MOVED && con->auto_reconnect == 1) {
    // The refusal's record ends where its status block starts.
    note_moved(con, h, v.at != 0 ? v.at : len);
    return con->moved;
  }
  return 0;
}

// The call runs the switch once the request mutex is let go (act_on).
void want_switch(dpi_con* con) { con->switching = 1; }

// The connection runs the switch without the request mutex; the result
// is the switch's.
i32 ask_switch(dpi_link_act* act) {
  *act = DPI_LINK_SWITCH;
  return DPI_ERR_SWITCH_FAILED;
}

i32 lost(dpi_link_act* act, i32 rc) {
  *act = DPI_LINK_LOST;
  return rc;
}

// A request whose parameter rows hold values encrypted with the column
// keys of the session it was built for: an execution of a statement on a
// connection in column-encryption mode that encrypted a value into it.
bool carries_sealed(const dpi_con* con, msgbuf* buf) {
  if (con->col_enc_mode == 0 || buf->stmt == nullptr) return false;
  const u8* h = msgbuf_hdr(buf);
  const u16 cmd = dpi_head_u16(h, MSG_HDR_CMD);
  // A PREPARE only when it executes.
  return dpi_cmd_runs_statement(cmd) && (cmd != DPI_CMD_PREPARE || h[21] != 0) &&
         dpi_room_stmt_send_state(buf->stmt).sealed != 0;
}

// The checks before a request is sent (killed link, dead session, a
// pending asynchronous reply, a switched login, a redirect to run):
// entered and left with the request mutex.
i32 pre_send_checks(dpi_con* con, msgbuf* buf) {
  // dpi_kill_con shut the link down: nothing more is sent on it.
  if (dpi_con_killed(con) != 0) return DPI_ERR_NETWORK;
  if (con->alive == 0) return DPI_ERR_CON_NOT_OPENED;
  // The link owes the pending asynchronous request its reply: another
  // request would read that reply as its own.
  if (con->async_pending != 0) return DPI_ERR_ASYNC_PENDING;
  if (buf->login_gen != static_cast<u64>(con->login_gen)) return DPI_ERR_SWITCHED;
  // The replies the call read before are done with once it sends again.
  settle_move(con, nullptr);
  if (con->redirect_asked != 0) {
    u8 switched = 0;
    const i32 rc = dpi_exchange_steps_get()->redirect(con, &switched);
    if (rc < 0) return rc;
    // Values encrypted for the old session go to no other server: such a
    // request answers as one lost in a switch, and the next execution
    // encrypts for the new session.
    if (switched != 0 && carries_sealed(con, buf)) return DPI_ERR_SWITCHED;
    if (switched != 0) restamp(con, buf);
  }
  if (buf->stmt != nullptr && dpi_room_stmt_send_state(buf->stmt).valid == 0) return DPI_ERR_STMT_INVALID;
  return DPI_SUCCESS;
}

i32 recv_reply(comm_port* port, msgbuf* buf);

// The request sent and its reply read: 70000, a negative client code, or
// one of map_recv's own answers for a reply that memory ran out for.
i32 send_recv(dpi_con* con, msgbuf* buf) {
  comm_port* port = port_of(con, buf->svr_sel);
  if (port == nullptr) return DPI_ERR_NETWORK;
  i32 rc = dpi_send_msg(con, port, buf);
  if (rc == DPI_SUCCESS) rc = recv_reply(port, buf);
  return rc;
}

// The autocommit mode the server ran a request in: an execution carries
// it in header byte 20 (bit 0), written when the request was built, which
// a change of the setting may have followed while an asynchronous request
// was pending; -1 for a request that carries none (the setting applies).
i32 request_autocommit(const msgbuf* buf, u16 cmd) {
  const u8* h = msgbuf_hdr(const_cast<msgbuf*>(buf));
  switch (cmd) {
    case DPI_CMD_EXECUTE:
    case DPI_CMD_EXECUTE2:
    case DPI_CMD_EXEC_DIR2:
      return h[20] & 1;
    case DPI_CMD_PREPARE:
      return h[21] != 0 ? h[20] & 1 : -1;  // a prepare that executes
    default:
      return -1;
  }
}

// The server ran a request of the transaction: its answer came, or was
// too long to come (the request mutex held).
void note_ran(dpi_con* con, const msgbuf* buf, u16 cmd) {
  if (dpi_is_trx_cmd(cmd) != 0) dpi_con_trx_ran(con, request_autocommit(buf, cmd));
}

// After a reply arrived (the request mutex held): transaction state, the
// reply check and the server-change test.  DPI_SUCCESS, or the check's
// code after the connection was dropped (mutex released).
i32 after_reply(dpi_con* con, msgbuf* buf, u16 cmd, dpi_link_act* act) {
  note_ran(con, buf, cmd);
  i32 rc = dpi_msg_validate(cmd, buf, con);
  const u16 code = dpi_buf_head<u16>(buf, MSG_HDR_CMD);
  if (rc == DPI_SUCCESS && dpi_reply_skips_server_change(cmd, code) == 0) {
    const i32 sw = stat_need_switch(con, buf->recv_buf, buf->recv_len, buf->svr_sel, buf);
    if (sw < 0) rc = sw;
    else if (sw == 1) {
      want_switch(con);
      con->alive = 0;
    }
  }
  if (rc != DPI_SUCCESS) {
    dpi_con_set_trx_idle(con, 1);
    con->alive = 0;
    req_unlock(con);
    *act = DPI_LINK_LOST;
  }
  return rc;
}

// What follows one exchange (rc: its result): the reply's after-work, the
// link's state after a network failure, the request mutex released, a
// pending switch run, the read-write fall-back.  True to go on with the
// reply; false with the call's result in *result.
bool settle(dpi_con* con, msgbuf* buf, u16 cmd, i32 rc, i32 allow_rw, i32* result, dpi_link_act* act) {
  bool link_lost = false;
  if (rc == DPI_SUCCESS) {
    rc = after_reply(con, buf, cmd, act);
    if (rc != DPI_SUCCESS) return *result = rc, false;
  } else if (rc == DPI_ERR_NETWORK) {
    dpi_con_set_trx_idle(con, 1);
    con->alive = 0;
    link_lost = true;
    if (con->auto_reconnect == 1) want_switch(con);
  } else if (rc == RECV_OOM_LOST) {
    rc = lost_to_memory(con);
    link_lost = true;
  } else if (rc == DPI_ERR_MSG_TOO_LONG || rc == RECV_OOM_DROPPED) {
    // The server ran the request; its reply was too long to come or
    // dropped for want of memory.
    note_ran(con, buf, cmd);
    if (rc == RECV_OOM_DROPPED) rc = DPI_ERR_OUT_OF_MEMORY;
  }
  const bool switching = con->switching != 0;
  req_unlock(con);
  if (switching) return *result = ask_switch(act), false;
  if (rc < 0) {
    if (link_lost) *act = DPI_LINK_LOST;
    return *result = rc, false;
  }
  const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
  if (buf->svr_sel == 1 && con->rw_active != 0 && allow_rw != 0 && dpi_rw_sqlcode_need_switch(ret) != 0)
    return *act = DPI_LINK_FALLBACK, *result = DPI_SUCCESS, false;
  return true;
}

// The core, entered with the request mutex held; leaves it released.
i32 msg_inner(dpi_con* con, msgbuf* buf, i32 allow_rw, dpi_link_act* act) {
  bool resent = false;
  for (;;) {
    if (buf->total_len > dpi_con_msg_max(con)) {
      req_unlock(con);
      return DPI_ERR_MSG_TOO_LONG;
    }
    i32 rc = pre_send_checks(con, buf);
    if (rc != DPI_SUCCESS) {
      req_unlock(con);
      if (rc == DPI_ERR_SWITCH_FAILED || rc == DPI_ERR_NETWORK) *act = DPI_LINK_LOST;
      return rc;
    }
    const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
    if (!settle(con, buf, cmd, send_recv(con, buf), allow_rw, &rc, act)) return rc;
    const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
    if (ret == CODE_RESEND && buf->svr_sel == 0 && !resent && (cmd == DPI_CMD_EXECUTE2 || cmd == DPI_CMD_PREPARE_OPT_EXEC) &&
        buf->recv_len >= RESEND_TYPE_AT + 2 && dpi_buf_head<u16>(buf, RESEND_TYPE_AT) == RESEND_TYPE) {
      resent = true;
      const u8 ign = buf->stmt != nullptr ? dpi_room_stmt_send_state(buf->stmt).ign_bp_err : 0;
      msgbuf_hdr(buf)[RESEND_FLAG_AT] = static_cast<u8>(ign | 0x80);
      req_lock(con);
      continue;
    }
    if (ret == CODE_MOVED && con->moved != 0) return lost(act, DPI_ERR_NETWORK);
    return DPI_SUCCESS;
  }
}

void list_unlink(msgbuf** first, msgbuf** last, u32* count, msgbuf* b) {
  if (b->prev != nullptr) b->prev->next = b->next;
  else *first = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  else *last = b->prev;
  b->prev = b->next = nullptr;
  --*count;
}

void list_append(msgbuf** first, msgbuf** last, u32* count, msgbuf* b) {
  b->prev = *last;
  b->next = nullptr;
  if (*last != nullptr) (*last)->next = b;
  else *first = b;
  *last = b;
  ++*count;
}

}  // namespace

msgbuf* dpi_alloc_con_msgbuf(dpi_con* con) {
  msgbuf* b = con->buf_free_first;
  if (b != nullptr) {
    list_unlink(&con->buf_free_first, &con->buf_free_last, &con->buf_free_count, b);
  } else {
    b = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), "dpi/src/msg", __LINE__));
    if (b == nullptr) return nullptr;
    msgbuf_init(b, MSGBUF_KIND_POOL);
  }
  list_append(&con->buf_used_first, &con->buf_used_last, &con->buf_used_count, b);
  return b;
}

void dpi_release_con_msgbuf(dpi_con* con, msgbuf* buf) {
  if (buf == nullptr) return;
  dpi_wire_reply_done(con, buf);
  msgbuf_reset(buf);
  list_unlink(&con->buf_used_first, &con->buf_used_last, &con->buf_used_count, buf);
  list_append(&con->buf_free_first, &con->buf_free_last, &con->buf_free_count, buf);
}

void dpi_deinit_msgbuf(msgbuf* buf) { msgbuf_free_tail(buf); }

void dpi_free_msgbuf_all(msgbuf* buf) {
  msgbuf_free_tail(buf);
  if (buf->kind != MSGBUF_KIND_CON) di_free(&dpi_mem_mgmt, buf);
}

void dpi_free_own_msgbuf(dpi_con* con, msgbuf* buf) {
  dpi_wire_reply_done(con, buf);
  msgbuf_free_tail(buf);
  di_free(&dpi_mem_mgmt, buf);
}

void dpi_free_con_msgbufs(dpi_con* con) {
  for (msgbuf** head : {&con->buf_free_first, &con->buf_used_first}) {
    msgbuf* b = *head;
    while (b != nullptr) {
      msgbuf* next = b->next;
      dpi_free_msgbuf_all(b);
      b = next;
    }
    *head = nullptr;
  }
  con->buf_free_last = con->buf_used_last = nullptr;
  con->buf_free_count = con->buf_used_count = 0;
}

namespace {

// The request as one area with 4 spare bytes for the framing's trailer
// (a copy when it spans blocks or the first block lacks them), sent on
// the port: plain, or for command 65 with the request's second raw area.
i32 send_area(comm_port* port, msgbuf* buf, bool rio) {
  u32 len = 0;
  i32 owned = 0;
  u8* data = msgbuf_gather(buf, &len, &owned);
  if (data == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  if (owned == 0 && port->vio.kind != VIO_KIND_IPC && buf->first_blk.capacity - buf->first_blk.used < 4) {
    auto* copy = static_cast<u8*>(mem_malloc_ex(dpi_mdl_get_env(), len + 4, __FILE__, __LINE__));
    if (copy == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    std::memcpy(copy, data, len);
    data = copy;
    owned = 1;
  }
  const i32 rc = rio ? comm_msg_send_rio(dpi_mdl_get_env(), port, data, len, buf->extra_buf, buf->extra_len)
                     : comm_msg_send(dpi_mdl_get_env(), port, data, len);
  if (owned != 0) mem_free(dpi_mdl_get_env(), data);
  return map_send(rc);
}

// Whether a send on the port waits on the server: over reliable UDP a
// request is delivered only as the server acknowledges its blocks, so the
// bound the liveness settings set on a reply holds for the request too.
bool send_waits_on_server(const comm_port* port) { return port->vio.kind == VIO_KIND_UDP; }

// send_area under that bound where the send waits on the server.
i32 send_bounded(comm_port* port, msgbuf* buf, bool rio, u16 cmd) {
  const dpi_exchange_steps* steps = dpi_exchange_steps_get();
  u32 rcv_ms = 0;
  const bool bounded = send_waits_on_server(port) && steps->bound_reply(port, cmd, &rcv_ms);
  const i32 rc = send_area(port, buf, rio);
  if (bounded) steps->end_bound(port, rcv_ms);
  return rc;
}

}  // namespace

// A logged-in link waits for room to send in liveness steps (the port is
// handed to the liveness thread after each); a send that then times out
// after part of the message left is a lost link: sending it again from
// the start would corrupt the stream.
i32 dpi_send_msg(dpi_con* con, comm_port* port, msgbuf* buf) {
  const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
  count_change(con, cmd);
  if (cmd == DPI_CMD_RIO) return dpi_send_msg_rio(con, port, buf);
  const dpi_exchange_steps* steps = dpi_exchange_steps_get();
  (void)steps->wait_ready(port, POLLOUT, cmd);
  const i32 rc = send_bounded(port, buf, false, cmd);
  steps->transfer_done(port);
  return rc;
}

i32 dpi_send_msg_rio(dpi_con* con, comm_port* port, msgbuf* buf) {
  (void)con;
  const dpi_exchange_steps* steps = dpi_exchange_steps_get();
  (void)steps->wait_ready(port, POLLOUT, DPI_CMD_RIO);
  const i32 rc = send_bounded(port, buf, true, DPI_CMD_RIO);
  steps->transfer_done(port);
  return rc;
}

namespace {

// The reply of the request in buf, read from the port into the buffer's
// receive area (or a heap block for a longer one): map_recv's answer.
i32 recv_reply(comm_port* port, msgbuf* buf) {
  u8* inline_area = msgbuf_recv_area(buf);
  if (buf->recv_buf != inline_area) {
    if (buf->recv_heap != MSGBUF_RECV_TAKEN) mem_free(dpi_mdl_get_env(), buf->recv_buf);
    buf->recv_buf = inline_area;
  }
  buf->recv_heap = 0;
  u32 len = 0;
  u8* p = inline_area;
  const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
  u32 rcv_ms = 0;
  const dpi_exchange_steps* steps = dpi_exchange_steps_get();
  const bool bounded = steps->bound_reply(port, cmd, &rcv_ms);
  // Until the first byte of the reply arrives the link waits in liveness
  // steps; a reply that stalls once begun is a lost link.
  (void)steps->wait_ready(port, POLLIN, cmd);
  const i32 rc = comm_msg_recv_low(dpi_mdl_get_env(), port, &len, &p, MSGBUF_RECV_SIZE, 1);
  if (bounded) steps->end_bound(port, rcv_ms);
  steps->transfer_done(port);
  buf->recv_buf = p;
  if (p != inline_area) buf->recv_heap = MSGBUF_RECV_HEAP;
  buf->recv_len = rc < 0 ? 0 : len;
  return map_recv(port, rc);
}

}  // namespace

i32 dpi_recv_msg(dpi_con* con, comm_port* port, msgbuf* buf) {
  const i32 rc = recv_reply(port, buf);
  if (rc == RECV_OOM_LOST) return lost_to_memory(con);
  return rc == RECV_OOM_DROPPED ? DPI_ERR_OUT_OF_MEMORY : rc;
}

i32 dpi_wire_msg(dpi_con* con, msgbuf* buf, i32 allow_rw, dpi_link_act* act) {
  *act = DPI_LINK_OK;
  req_lock(con);
  stamp(con, buf);
  return msg_inner(con, buf, allow_rw, act);
}

i32 dpi_msg_validate_on(const dpi_con* con) { return con->msg_validate != 0 ? 1 : 0; }

void dpi_wire_reply_done(dpi_con* con, const void* reply) { settle_move(con, reply); }

void dpi_wire_call_done(dpi_con* con) {
  settle_move(con, nullptr);
  // A session lost to memory that no record of the call told of is not
  // told by a later call's record.
  dpi_diag_mark_session_lost(0);
}

void dpi_wire_switch_done(dpi_con* con) {
  req_lock(con);
  con->switching = 0;
  con->moved = 0;
  req_unlock(con);
}

i32 dpi_msg_without_switch(dpi_con* con, msgbuf* buf, i32 which) {
  const bool took = con->redirect_running == 0;
  if (took) req_lock(con);
  buf->svr_sel = which;
  buf->login_gen = static_cast<u64>(con->login_gen);
  const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
  i32 rc = send_recv(con, buf);
  if (rc == DPI_SUCCESS) {
    rc = dpi_msg_validate(cmd, buf, con);
    if (rc != DPI_SUCCESS) {
      dpi_con_set_trx_idle(con, 1);
      con->alive = 0;
    }
  } else if (rc == RECV_OOM_LOST) {
    rc = lost_to_memory(con);
  } else if (rc == RECV_OOM_DROPPED) {
    rc = DPI_ERR_OUT_OF_MEMORY;
  } else if (rc == DPI_ERR_NETWORK && which == 0) {
    con->alive = 0;
  }
  if (took) req_unlock(con);
  return rc;
}

i32 dpi_wire_async_send(dpi_con* con, msgbuf* buf, dpi_link_act* act) {
  *act = DPI_LINK_OK;
  req_lock(con);
  if (con->async_pending != 0) {
    req_unlock(con);
    return DPI_ERR_ASYNC_PENDING;
  }
  stamp(con, buf);
  if (buf->total_len > dpi_con_msg_max(con)) {
    req_unlock(con);
    return DPI_ERR_MSG_TOO_LONG;
  }
  i32 rc = pre_send_checks(con, buf);
  if (rc != DPI_SUCCESS) {
    req_unlock(con);
    return rc;
  }
  comm_port* port = port_of(con, buf->svr_sel);
  rc = port != nullptr ? dpi_send_msg(con, port, buf) : DPI_ERR_NETWORK;
  if (rc == DPI_ERR_NETWORK) {
    dpi_con_set_trx_idle(con, 1);
    con->alive = 0;
    if (con->auto_reconnect == 1) {
      want_switch(con);
      req_unlock(con);
      return ask_switch(act);
    }
    req_unlock(con);
    return lost(act, rc);
  }
  if (rc == DPI_SUCCESS) con->async_pending = 1;
  req_unlock(con);
  return rc;
}

namespace {

// The receive of a pending request; wait 0 returns at once while its
// reply has not arrived, which the port's transport tells (a socket poll
// would not see a reply held by TLS, nor answer for a transport without
// a socket).  *got tells whether a reply was read and passed the checks.
i32 async_recv(dpi_con* con, msgbuf* buf, u8 allow_rw, bool wait, u8* done, u8* got, dpi_link_act* act) {
  *act = DPI_LINK_OK;
  *done = 0;
  *got = 0;
  req_lock(con);
  comm_port* port = port_of(con, buf->svr_sel);
  if (!wait && con->async_pending != 0 && port != nullptr && comm_msg_ready(port) == 100) {
    req_unlock(con);
    return DPI_SUCCESS;
  }
  if (wait && con->async_pending == 0) {  // nothing owed on the link
    req_unlock(con);
    *done = 1;
    return DPI_SUCCESS;
  }
  i32 rc = port != nullptr ? recv_reply(port, buf) : DPI_ERR_NETWORK;
  con->async_pending = 0;
  *done = 1;
  const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
  if (!settle(con, buf, cmd, rc, allow_rw, &rc, act)) return rc;
  const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
  if (ret == CODE_MOVED && con->moved != 0) return lost(act, DPI_ERR_NETWORK);
  *got = 1;
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_wire_async_recv(dpi_con* con, msgbuf* buf, u8 allow_rw, u8* done, dpi_link_act* act) {
  u8 got = 0;
  return async_recv(con, buf, allow_rw, false, done, &got, act);
}

i32 dpi_wire_async_collect(dpi_con* con, msgbuf* buf, u8* got, dpi_link_act* act) {
  u8 done = 0;
  return async_recv(con, buf, 0, true, &done, got, act);
}

i32 dpi_wire_async_pending(dpi_con* con) {
  req_lock(con);
  const i32 pending = con->async_pending != 0 ? 1 : 0;
  req_unlock(con);
  return pending;
}

i32 dpi_wire_msg_direct(dpi_con* con, u8* msg, u32 len, u8** reply, u32* reply_len, dpi_link_act* act) {
  *act = DPI_LINK_OK;
  req_lock(con);
  if (con->alive == 0 || con->async_pending != 0) {
    req_unlock(con);
    return con->alive == 0 ? DPI_ERR_CON_NOT_OPENED : DPI_ERR_ASYNC_PENDING;
  }
  comm_port* port = con->svr[0].cport;
  // Longer than the transport carries: refused, nothing sent.
  if (len > dpi_con_msg_max(con)) {
    req_unlock(con);
    return DPI_ERR_MSG_TOO_LONG;
  }
  if (port == nullptr || len < MSG_HDR_SIZE ||
      static_cast<u64>(dpi_reply_head<u32>(msg, len, MSG_HDR_LEN)) + MSG_HDR_SIZE != len) {
    req_unlock(con);
    return port == nullptr ? DPI_ERR_NETWORK : DPI_ERR_INVALID_COMM_MSG;
  }
  const u16 cmd = dpi_reply_head<u16>(msg, len, MSG_HDR_CMD);
  count_change(con, cmd);
  const dpi_exchange_steps* steps = dpi_exchange_steps_get();
  u32 rcv_ms = 0;
  bool bounded = send_waits_on_server(port) && steps->bound_reply(port, cmd, &rcv_ms);
  i32 rc = map_send(comm_msg_send(dpi_mdl_get_env(), port, msg, len));
  if (bounded) steps->end_bound(port, rcv_ms);
  if (rc == DPI_SUCCESS) {
    u32 got = 0;
    bounded = steps->bound_reply(port, cmd, &rcv_ms);
    rc = map_recv(port, comm_msg_recv_low(dpi_mdl_get_env(), port, &got, reply, MSGBUF_RECV_SIZE, 1));
    if (bounded) steps->end_bound(port, rcv_ms);
    *reply_len = rc == DPI_SUCCESS ? got : 0;
    if (rc == DPI_SUCCESS && (got < MSG_HDR_SIZE || static_cast<u64>(dpi_reply_head<u32>(*reply, *reply_len, MSG_HDR_LEN)) +
                                                            MSG_HDR_SIZE != got))
      rc = DPI_ERR_INVALID_COMM_MSG;
  }
  if (rc == DPI_ERR_INVALID_COMM_MSG) {
    dpi_con_set_trx_idle(con, 1);
    con->alive = 0;
    req_unlock(con);
    return lost(act, rc);
  }
  if (rc == RECV_OOM_LOST) {
    rc = lost_to_memory(con);
    req_unlock(con);
    return lost(act, rc);
  }
  if (rc == RECV_OOM_DROPPED) rc = DPI_ERR_OUT_OF_MEMORY;
  if (rc == DPI_ERR_NETWORK) {
    dpi_con_set_trx_idle(con, 1);
    con->alive = 0;
    req_unlock(con);
    if (con->auto_reconnect == 1) {
      req_lock(con);
      want_switch(con);
      req_unlock(con);
      return ask_switch(act);
    }
    return lost(act, rc);
  }
  // The server ran the message also when its reply was too long to come
  // or dropped for want of memory.
  if (rc == DPI_SUCCESS || rc == DPI_ERR_MSG_TOO_LONG || rc == DPI_ERR_OUT_OF_MEMORY) dpi_con_trx_ran(con, -1);
  req_unlock(con);
  if (rc != DPI_SUCCESS) return rc;
  const u16 code = dpi_reply_head<u16>(*reply, *reply_len, MSG_HDR_CMD);
  if (dpi_reply_skips_server_change(cmd, code) == 0) {
    // The move a block asks for is held with the request, as the exchange
    // holds it with a buffer.
    req_lock(con);
    const i32 sw = stat_need_switch(con, *reply, *reply_len, 0, msg);
    if (sw == 1) want_switch(con);
    req_unlock(con);
    if (sw < 0) {
      *act = DPI_LINK_DEAD;
      return sw;
    }
    if (sw == 1) {
      *act = DPI_LINK_DEAD_SWITCH;
      return DPI_ERR_SWITCH_FAILED;
    }
  }
  if (dpi_reply_head<i32>(*reply, *reply_len, MSG_HDR_RET) == CODE_MOVED && con->moved != 0) return lost(act, DPI_ERR_NETWORK);
  return DPI_SUCCESS;
}

// The connection's protocol setting changes only before login, so the
// builders of a request may read it without the request mutex.
u32 dpi_con_msg_max(const dpi_con* con) { return con->protocol == DPI_PROTO_IPC ? IPC_SEG_SIZE : MSGBUF_MAX_TOTAL; }

u32 dpi_con_reply_room(const dpi_con* con) { return dpi_con_msg_max(con) - MSG_HDR_SIZE - REPLY_BESIDE_ROWS; }

i32 dpi_con_is_active(dpi_con* con) {
  if (con->connected == 0 || con->alive == 0) return 0;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return 0;
  msgbuf_reset(buf);
  msgbuf_set_ncmd(buf, DPI_CMD_PROBE);
  msgbuf_set_nlen(buf);
  i32 rc = dpi_msg_without_switch(con, buf, 0);
  if (rc == DPI_SUCCESS) rc = dpi_validate_nsimple(buf);
  const i32 ok = rc == DPI_SUCCESS && dpi_buf_head<i32>(buf, MSG_HDR_RET) >= 0 ? 1 : 0;
  dpi_release_con_msgbuf(con, buf);
  return ok;
}

i32 dpi_is_trx_cmd(u16 cmd) {
  switch (cmd) {
    case DPI_CMD_PREPARE:
    case DPI_CMD_EXECUTE:
    case DPI_CMD_FETCH:
    case DPI_CMD_COMMIT:
    case DPI_CMD_ROLLBACK:
    case DPI_CMD_EXECUTE2:
    case DPI_CMD_PUT_DATA:
    case DPI_CMD_GET_DATA:
    case DPI_CMD_GET_DATA_ARR:
    case DPI_CMD_PUT_DATA2:
    case DPI_CMD_GET_LOB_LEN:
    case DPI_CMD_LOB_TRUNCATE:
    case DPI_CMD_GET_LOB_DATA:
    case DPI_CMD_MORE_RESULT:
    case DPI_CMD_FLDR_TAB_INFO:
    case DPI_CMD_FLDR_INSERT:
    case DPI_CMD_CLEAR_BLOB:
    case DPI_CMD_UNNAMED_61:
    case DPI_CMD_PRE_EXEC:
    case DPI_CMD_PREPARE_OPT_EXEC:
    case DPI_CMD_EXEC_DIR2:
    case DPI_CMD_FLDR_SET2:
    case DPI_CMD_FLDR_FRESH_IDENTITY:
    case DPI_CMD_FLDR_SET_HUGE_SUB:
    case DPI_CMD_FLDR_INS_HUGE_SUB:
    case DPI_CMD_FLDR_INDEX_INFO:
    case DPI_CMD_FLDR_RESET_INDEX_INFO:
    case DPI_CMD_LINK_GET_TV:
    case DPI_CMD_LINK_GET_PROC:
      return 1;
    default:
      return 0;
  }
}

i32 dpi_rw_sqlcode_need_switch(i32 code) { return code < 0 && code != -7036 ? 1 : 0; }

i32 dpi_retcode_is_net_error(i32 code) {
  return code == DPI_ERR_NETWORK || code == DPI_ERR_SWITCHED || code == DPI_ERR_SWITCH_FAILED ? 1 : 0;
}

void dpi_port_apply_cfg(dpi_con* con, i32 which) {
  dpi_con_svr* svr = &con->svr[which == 1 ? 1 : 0];
  comm_port* p = svr->cport;
  if (p == nullptr) return;
  const dpi_port_cfg* c = &svr->port;
  p->cipher_id = c->cipher_id;
  p->digest_id = c->digest_id;
  p->digest_len = c->digest_len;
  std::memcpy(p->session_key, c->session_key, sizeof p->session_key);
  p->integrity_mode = c->integrity_mode;
  comm_port_set_msg_cpr(p, c->cpr_mode, c->cpr_mode != 0 ? c->cpr_alg : -1);
  p->encrypt_login_fields = c->enc_login_fields;
  p->user_name_clear = c->user_in_clear;
}
