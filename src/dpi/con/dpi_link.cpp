// The connection's side of the exchange: each request goes through the
// wire exchange, and the connection acts on what the exchange reports
// about the link, after the request mutex is released.  A connection call
// that finds a cancelled asynchronous call pending drops it: the call lock
// it holds (con/dpi_con.h) keeps every call on that statement out.
#include "dpi/con/dpi_link.h"

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_steps.h"
#include "qz/os.h"

namespace {

// This thread is committing for a fall-back to the primary.
thread_local bool t_fallback_commit = false;

i32 act_on_link(dpi_con* con, msgbuf* buf, i32 rc, dpi_link_act act) {
  if ((act == DPI_LINK_SWITCH || act == DPI_LINK_DEAD_SWITCH) && dpi_con_killed(con) != 0) {
    // A link that dpi_kill_con shut down switches to no other server.
    dpi_wire_switch_done(con);
    dpi_disconn_low(con);
    return DPI_ERR_NETWORK;
  }
  switch (act) {
    case DPI_LINK_DEAD:
      dpi_set_port_alive_false(con);
      dpi_disconn_low(con);
      return rc;
    case DPI_LINK_LOST:
      dpi_disconn_low(con);
      return rc;
    case DPI_LINK_DEAD_SWITCH:
      dpi_set_port_alive_false(con);
      [[fallthrough]];
    case DPI_LINK_SWITCH: {
      const i32 r = dpi_room_comm_switch(con);
      dpi_wire_switch_done(con);
      // A reconnect that a kill ended (its login, or its passes over the
      // list) lost the link as the kill's other calls do.
      if (r < 0 && dpi_con_killed(con) != 0) return DPI_ERR_NETWORK;
      return r;
    }
    case DPI_LINK_FALLBACK: {
      // The second server refused the request: end the transaction there
      // and run the request on the primary.  A failed commit leaves the
      // refusal as the result; the commit's own refusal does not fall back.
      if (t_fallback_commit) return DPI_SUCCESS;
      t_fallback_commit = true;
      const i32 committed = dpi_commit_inner(con);
      t_fallback_commit = false;
      if (committed < 0) return DPI_SUCCESS;
      if (con->primary_share != 0) __atomic_add_fetch(&con->trx_cnt[1], 1, __ATOMIC_SEQ_CST);
      msgbuf_switch_comm_svr(buf);
      os_interlock_set(&con->svr_sel, 0);
      const i32 r = dpi_room_reprepare_for_msg(buf);
      if (r < 0) return r;
      return dpi_msg_without_rw_switch(con, buf);
    }
    default:
      return rc;
  }
}

// Every exchange of a call ends here: one that loses its link (-70019)
// while a kill's mark stands is the kill's (it shut the link down or
// refused the request).
i32 act_on(dpi_con* con, msgbuf* buf, i32 rc, dpi_link_act act) {
  const i32 r = act_on_link(con, buf, rc, act);
  if (r == DPI_ERR_NETWORK) (void)dpi_con_note_kill(con);
  return r;
}

i32 exchange(dpi_con* con, msgbuf* buf, i32 allow_rw) {
  // Replays the other server refused go first (not for the replays' own
  // requests, which never route).
  if (allow_rw != 0 && dpi_exchange_steps_get()->replay(con) == 0) return DPI_ERR_RW_SYNC;
  if (con->exchange_hook != nullptr) return con->exchange_hook(con, buf, allow_rw);
  dpi_link_act act;
  const i32 rc = dpi_wire_msg(con, buf, allow_rw, &act);
  return act_on(con, buf, rc, act);
}

}  // namespace

i32 dpi_msg(dpi_con* con, msgbuf* buf) { return exchange(con, buf, 1); }

i32 dpi_msg_without_rw_switch(dpi_con* con, msgbuf* buf) { return exchange(con, buf, 0); }

i32 dpi_async_msg_send(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u16 fid) {
  if (dpi_exchange_steps_get()->replay(con) == 0) return DPI_ERR_RW_SYNC;
  dpi_link_act act;
  const i32 rc = dpi_wire_async_send(con, buf, &act);
  if (rc == DPI_SUCCESS) {
    if (fid != 0) stmt->async_fid = fid;
    stmt->async_buf = buf;
  }
  return act_on(con, buf, rc, act);
}

i32 dpi_async_msg_recv(dpi_stmt* stmt, dpi_con* con, msgbuf* buf, u8 allow_rw) {
  dpi_link_act act;
  u8 done = 0;
  const i32 rc = dpi_wire_async_recv(con, buf, allow_rw, &done, &act);
  if (done != 0) {
    stmt->async_fid = 0;
    stmt->async_buf = nullptr;
    stmt->async_cancelled = 0;
  }
  return act_on(con, buf, rc, act);
}

void dpi_async_msg_drop(dpi_stmt* stmt, dpi_con* con) {
  msgbuf* buf = stmt->async_buf;
  stmt->async_fid = 0;
  stmt->async_buf = nullptr;
  stmt->async_cancelled = 0;
  if (buf == nullptr) return;
  dpi_link_act act;
  u8 got = 0;
  const i32 rc = dpi_wire_async_collect(con, buf, &got, &act);
  (void)act_on(con, buf, rc, act);
  // What the reply says of the call's parameter sets stands: the
  // application still reads its status array and processed count.
  dpi_room_steps_get()->async_dropped(stmt, buf, got);
  dpi_release_con_msgbuf(con, buf);
}

i32 dpi_con_async_busy(dpi_con* con) {
  if (dpi_wire_async_pending(con) == 0) return 0;
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next)
    if (s->async_fid != 0 && s->async_cancelled != 0) {
      dpi_async_msg_drop(s, con);
      break;
    }
  return dpi_wire_async_pending(con);
}

i32 dpi_msg_direct(dpi_con* con, u8* msg, u32 len, u8** reply, u32* reply_len) {
  dpi_link_act act;
  const i32 rc = dpi_wire_msg_direct(con, msg, len, reply, reply_len, &act);
  return act_on(con, nullptr, rc, act);
}

void dpi_disconn_low(dpi_con* con) {
  dpi_unable_stmts(con);
  dpi_free_con_svr(con, 1);
}

void dpi_disconn(dpi_con* con) {
  dpi_set_port_alive_false(con);
  dpi_disconn_low(con);
  // The ports are gone: no reply of a pending asynchronous call can come,
  // and none is owed on the link (the connection can still log out).
  dpi_shared_mutex_enter(&con->req_mutex);
  con->async_pending = 0;
  dpi_shared_mutex_exit(&con->req_mutex);
}
