// The connection record's life and the calls that end a session or a
// transaction: record set-up and teardown, the per-server records and
// their ports, the logged-in and logged-out states, logout, commit,
// rollback and the forced drop; the call lock's entry and exit, the link
// lock's part (the ports a kill shuts down, the wake-up it fires and the
// cancel ticket).
// connected, alive and the login generation change under the request
// mutex.
#include "dpi/con/dpi_con_rec.h"

#include <cstring>
#include <initializer_list>

#include "comm/comm_wake.h"
#include "dpi/con/dpi_addr.h"
#include "dpi/con/dpi_con_keys.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/comm.h"
#include "qz/mem.h"

namespace {

constexpr u16 CMD_LOGOUT = 2;
constexpr u16 CMD_COMMIT = 8;
constexpr u16 CMD_ROLLBACK = 9;

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

void wipe_svr(dpi_con_svr* s) {
  wipe(s->pwd, sizeof s->pwd);
  wipe(s->new_pwd, sizeof s->new_pwd);
  wipe(s->ssl_pwd, sizeof s->ssl_pwd);
  wipe(s->ukey_pin, sizeof s->ukey_pin);
  wipe(s->port.session_key, sizeof s->port.session_key);
  wipe(s->port.dh_priv, sizeof s->port.dh_priv);
}

// The link lock of a record made with it (the wire tests' record has
// none), held for the guard's scope.
class link_guard {
 public:
  explicit link_guard(dpi_con* con) : m((con->mutexes_made & 2) != 0 ? &con->link_mutex : nullptr) {
    if (m != nullptr) dpi_mutex_enter(m);
  }
  ~link_guard() {
    if (m != nullptr) dpi_mutex_exit(m);
  }
  link_guard(const link_guard&) = delete;
  link_guard& operator=(const link_guard&) = delete;

 private:
  os_mutex2* m;
};

i32 svr_index(const dpi_con* con, const dpi_con_svr* svr) { return svr == &con->svr[1] ? 1 : 0; }

// Takes the port off the server record and off the ports a kill may shut
// down, before its descriptor is closed: a kill never shuts down a number
// that another socket took since.
comm_port* detach_port(dpi_con* con, dpi_con_svr* svr) {
  comm_port* port = svr->cport;
  const link_guard lock(con);
  con->link_ports[svr_index(con, svr)] = nullptr;
  svr->cport = nullptr;
  return port;
}

void free_port(dpi_con* con, comm_port* port) {
  dpi_room_port_quiesce(port);
  comm_port_deinit(dpi_mdl_get_env(), port);
  comm_port_free_psess(port, con->shake_crypto);
  explicit_bzero(port->session_key, sizeof port->session_key);
  dpi_room_steps_get()->port_free(port);
}

void release_port(dpi_con* con, dpi_con_svr* svr) {
  if (svr->cport == nullptr) return;
  comm_port* port = detach_port(con, svr);
  dpi_room_port_quiesce(port);
  comm_server_disconnect_port(port);
  free_port(con, port);
}

void publish(dpi_cancel_svr* t, const dpi_con_svr* s) {
  wipe(t, sizeof *t);
  t->live = 1;
  t->session_id = s->session_id;
  t->host_port = s->host_port;
  std::memcpy(t->host, s->host, sizeof t->host);
  std::memcpy(t->user, s->user, sizeof t->user);
  std::memcpy(t->pwd, s->pwd, sizeof t->pwd);
  std::memcpy(t->ssl_path, s->ssl_path, sizeof t->ssl_path);
  std::memcpy(t->ssl_pwd, s->ssl_pwd, sizeof t->ssl_pwd);
  std::memcpy(t->ukey_name, s->ukey_name, sizeof t->ukey_name);
  std::memcpy(t->ukey_pin, s->ukey_pin, sizeof t->ukey_pin);
}

i32 txn_end(dpi_con* con, u16 cmd) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (dpi_con_async_busy(con) != 0) return dpi_con_add_diag(con, DPI_ERR_FUNC_SEQUENCE, nullptr), -1;
  if (con->connected == 0 || con->alive == 0) return dpi_con_add_diag(con, DPI_ERR_CON_NOT_OPENED, nullptr), -1;
  const i32 rollback = cmd == CMD_ROLLBACK ? 1 : 0;
  // trx_idle is 0 only after a request ran with autocommit off (also an
  // asynchronous one whose reply came after autocommit was switched on).
  const bool nothing_open = con->trx_open == 0 && con->trx_idle != 0;
  if (con->xa_active == 0 && dpi_trx_has_recorded_changes(con) == 0 && nothing_open) {
    dpi_set_after_commit_rollback(con, rollback);
    return 0;
  }
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_con_add_diag(con, DPI_ERR_OUT_OF_MEMORY, nullptr), -1;
  dpi_req_con_simple(buf, cmd);
  i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    dpi_release_con_msgbuf(con, buf);
    dpi_con_add_diag(con, rc, nullptr);
    return -1;
  }
  // The reply's parse also moves the next request to the server the
  // read-write balance picks, now that the transaction is over.
  rc = rollback != 0 ? dpi_resp_rollback(con, buf) : dpi_resp_commit(con, buf);
  const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
  if (rc == 0 && ret > 0) {
    dpi_con_add_diag(con, ret, nullptr);
    rc = 1;
  }
  dpi_release_con_msgbuf(con, buf);
  if (rc == 0 || rc == 1) {
    dpi_set_after_commit_rollback(con, rollback);
    dpi_trx_ended(con, rollback == 0 ? 1 : 0);
    con->trx_open = 0;
    con->trx_idle = 1;
  }
  return rc;
}

void logout_low(dpi_con* con) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return;
  dpi_req_con_simple(buf, CMD_LOGOUT);
  buf->svr_sel = 0;
  // One byte more than the link's message limit: the IPC transport then
  // writes only the header, with body length -1.
  const u32 used = buf->first_blk.used;
  buf->first_blk.used = dpi_con_msg_max(con) + 1;
  dpi_msg(con, buf);
  buf->first_blk.used = used;
  dpi_release_con_msgbuf(con, buf);
}

// Releases what the connection still holds; each kind is released by the
// room that owns it (the room table), LOB locators and BFILEs here.
void free_con_objects(dpi_con* con) {
  const dpi_room_steps* r = dpi_room_steps_get();
  r->free_objs(con);
  while (con->stmts != nullptr) {
    // The head of the statement list leaves it.
    dpi_stmt* st = con->stmts;
    con->stmts = st->next;
    if (st->next != nullptr) st->next->prev = nullptr;
    st->prev = st->next = nullptr;
    --con->stmt_count;
    r->free_stmt(st, 1);
  }
  while (con->stmt_pool.first != nullptr) {
    auto* st = static_cast<dpi_stmt*>(con->stmt_pool.first);
    dpi_list_unlink(&con->stmt_pool, st);
    r->free_stmt(st, 0);
  }
  r->free_udescs(con);
  r->free_obj_descs(con);
  r->free_lobs(con);
  r->free_bfiles(con);
}

}  // namespace

void dpi_init_key_info(dpi_con_svr* svr) {
  comm_port* port = svr->cport;
  wipe_svr(svr);
  std::memset(static_cast<void*>(svr), 0, sizeof *svr);
  svr->cport = port;
  svr->port.cipher_id = -1;
  svr->port.digest_id = -1;
  svr->host_port = DPI_DEFAULT_PORT;
  svr->svr_mode = -1;
  svr->svr_status = -1;
  svr->isolation = 1;
  svr->compress = dpi_mdl_get_compress_msg() != 0 ? 2 : 0;
}

void dpi_init_msg_reg_low(u64* words) { std::memset(words, 0, 8 * sizeof(u64)); }

void dpi_wipe_con_secrets(dpi_con* con) {
  for (auto& s : con->svr) wipe_svr(&s);
  wipe(con->chg_pwd, sizeof con->chg_pwd);
}

i32 dpi_init_con(dpi_env* env, dpi_con* con) {
  dpi_con_init_defaults(con);
  con->env = env;
  if (dpi_create_shared_mutex_low(&con->req_mutex, &env->diag, dpi_env_langid(env), dpi_env_local_code(env)) == 0) return -1;
  con->mutexes_made |= 1;
  if (dpi_create_mutex_low(&con->link_mutex, &env->diag, dpi_env_langid(env), dpi_env_local_code(env)) == 0) return -1;
  con->mutexes_made |= 2;
  if ((con->mutexes_made & 8) == 0) dpi_init_rw_lock_writer_first(&con->dtfmt_lock);
  con->mutexes_made |= 8;
  std::memcpy(con->app_name, dpi_mdl_get_app_name(), sizeof con->app_name);
  std::memcpy(con->os_name, dpi_mdl_get_os(), sizeof con->os_name);
  dpi_get_host_name(con->host_name, sizeof con->host_name);
  dpi_init_svc_conf(con);
  dpi_init_svr_ini(con);
  dpi_init_con_cnvt_info(con);
  con->fnum2char_mode = dpi_mdl_get_fnum2char_mode();
  con->cursor_rollback = 2;
  con->stmt_pool_on = 1;
  con->space_trunc = 1;
  con->max_rows = 0x7FFFFFFFFFFFFFFFll;
  con->login_timeout = static_cast<i32>(con->connect_timeout);
  con->login_timeout_set = 0;
  con->svr_sel = 0;
  msgbuf_init(&con->embedded_buf, MSGBUF_KIND_CON);
  con->buf_free_first = con->buf_free_last = &con->embedded_buf;
  con->buf_free_count = 1;
  dpi_init_key_info(&con->svr[0]);
  dpi_init_key_info(&con->svr[1]);
  hhead_set_magic(con, DPI_HNDL_CON);
  return 0;
}

void dpi_reset_con(dpi_con* con) {
  dpi_diag_clear(&con->diag);
  os_interlock_set(&con->svr_sel, 0);
  con->connected = 0;
  con->alive = 0;
  con->login_gen = 0;
  con->autocommit = 1;
  con->trx_idle = 1;
  dpi_trx_reset(con);
  con->rs_recheck = 0;
  con->rs_floor = 0;
  con->xa_active = 0;
  con->osauth_type = 0;
  con->rw_active = 0;
  con->primary_share = 25;
  con->ext_login_opt[0] = '\0';
  dpi_reset_con_svc(&con->svr_lst);
  dpi_init_con_cnvt_info(con);
  dpi_reset_svc_conf(con);
}

void dpi_deinit_con(dpi_con* con) {
  if ((con->mutexes_made & 2) != 0) free_con_objects(con);
  dpi_free_con_msgbufs(con);
  if (con->svr_opt_buf != con->svr_opt_inline) di_free(&dpi_mem_mgmt, con->svr_opt_buf);
  con->svr_opt_buf = con->svr_opt_inline;
  for (auto& f : con->dtfmt) dpi_deinit_dtfmt(&f);
  if ((con->mutexes_made & 8) != 0) dpi_deinit_rw_lock(&con->dtfmt_lock);
  con->mutexes_made &= static_cast<u8>(~8u);  // destroyed: the record's own teardown below must not again
  dpi_reset_con_svc(&con->svr_lst);
  dpi_free_con_svc(con);
  dpi_deinit_diag(&con->diag);
  dpi_free_con_svr(con, 0);
  dpi_wipe_con_secrets(con);
  dpi_con_deinit(con);
  hhead_bzero(con);
  if ((con->mutexes_made & 2) != 0) di_free_mutex_with_desc(&dpi_mem_mgmt, &con->link_mutex, nullptr);
  if ((con->mutexes_made & 1) != 0) di_free_shared_mutex_with_desc(&dpi_mem_mgmt, &con->req_mutex, nullptr);
  con->mutexes_made = 0;
}

i32 dpi_init_comm_port(dpi_con* con) {
  dpi_con_svr* svr = dpi_con_cur_svr(con);
  if (svr->cport != nullptr) release_port(con, svr);
  // The failover room's port carries the liveness words after it.
  comm_port* port = dpi_room_steps_get()->port_alloc();
  if (port == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  dpi_init_comm_port_low(port, con);
  const link_guard lock(con);
  svr->cport = port;
  con->link_ports[svr_index(con, svr)] = port;
  return DPI_SUCCESS;
}

void dpi_deinit_comm_port(dpi_con* con, dpi_con_svr* svr) {
  if (svr->cport != nullptr) free_port(con, detach_port(con, svr));
}

void dpi_free_con_svr(dpi_con* con, i32 keep_primary) {
  dpi_con_drop_session_keys(con);
  {
    // No session is left to cancel.
    const link_guard lock(con);
    for (auto& t : con->ticket.svr) wipe(&t, sizeof t);
  }
  release_port(con, &con->svr[0]);
  if (keep_primary == 0) dpi_init_key_info(&con->svr[0]);
  release_port(con, &con->svr[1]);
  if (con->svr2_used != 0) dpi_init_key_info(&con->svr[1]);
  con->svr2_used = 0;
  dpi_room_end_rw_run(con);
}

i32 dpi_extend_con_svr_opt(dpi_con* con, u32 capacity) {
  if (capacity <= con->svr_opt_cap) return DPI_SUCCESS;
  auto* p = static_cast<char*>(di_malloc(&dpi_mem_mgmt, capacity, "dpi/src/con", __LINE__));
  if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  std::memcpy(p, con->svr_opt_buf, con->ext_prop_len);
  p[con->ext_prop_len] = '\0';
  if (con->svr_opt_buf != con->svr_opt_inline) di_free(&dpi_mem_mgmt, con->svr_opt_buf);
  con->svr_opt_buf = p;
  con->svr_opt_cap = capacity;
  con->ext_prop = p;
  return DPI_SUCCESS;
}

void dpi_free_con_svc(dpi_con* con) {
  dpi_con_svc* s = con->own_svc;
  if (s == nullptr) return;
  conf_svc_node_free(s->node);
  dpi_mdl_free_key_words_hash_low(s->kw);
  if (s->rs != nullptr) {
    if (con->rs_cache == s->rs->cache) con->rs_cache = nullptr;
    dpi_room_steps_get()->rs_cache_destroy(s->rs->cache);
    di_free(&dpi_mem_mgmt, s->rs);
  }
  comm_zid_adapt_free(dpi_mdl_get_env(), s->zid);
  di_free(&dpi_mem_mgmt, s);
  con->own_svc = nullptr;
  con->zid = nullptr;
}

void dpi_set_con_login(dpi_con* con) {
  dpi_shared_mutex_enter(&con->req_mutex);
  con->connected = 1;
  con->alive = 1;
  (void)dpi_mdl_get_enable_rs_cache(con, &con->rs_cache);
  dpi_trx_reset(con);
  dpi_con_count_login(con);
  dpi_shared_mutex_exit(&con->req_mutex);
  dpi_con_publish_ticket(con);
}

void dpi_con_count_login(dpi_con* con) {
  dpi_con_drop_session_keys(con);
  static u64 logins = 0;
  con->login_gen = static_cast<i64>(__atomic_add_fetch(&logins, 1, __ATOMIC_RELAXED));
}

void dpi_con_publish_ticket(dpi_con* con) {
  const link_guard lock(con);
  con->ticket.protocol = con->protocol;
  con->ticket.udp_mode = con->udp_mode;
  for (i32 i = 0; i < 2; ++i) {
    const dpi_con_svr* s = &con->svr[i];
    if (s->cport != nullptr && (i == 0 || con->svr2_used != 0)) publish(&con->ticket.svr[i], s);
    else wipe(&con->ticket.svr[i], sizeof con->ticket.svr[i]);
  }
}

void dpi_con_read_ticket(dpi_con* con, dpi_cancel_ticket* out) {
  const link_guard lock(con);
  *out = con->ticket;
}

void dpi_con_shut_link(dpi_con* con) {
  const link_guard lock(con);
  __atomic_store_n(&con->killed, static_cast<u8>(1), __ATOMIC_SEQ_CST);
  // A login that connects or pauses meanwhile wakes (con/dpi_con_wake.h).
  comm_wake_fire(con->wake_fd);
  for (comm_port* p : con->link_ports)
    if (p != nullptr) dpi_room_port_shut(p);
}

void dpi_con_end(dpi_con* con) {
  free_con_objects(con);
  dpi_hreg_kill(con, DPI_HNDL_CON);
  con->tag = 0;
  con->ended = 1;
}

void dpi_con_call_enter(dpi_con* con) { dpi_call_lock_enter(&con->call); }

i32 dpi_con_call_try(dpi_con* con) { return dpi_call_lock_try(&con->call); }

void dpi_con_call_leave(dpi_con* con) {
  // Only the last entry of the call ends it: a free made inside a nested
  // entry is carried out when the outermost one leaves.
  if (con->call.depth != 1) {
    dpi_call_lock_leave(&con->call);
    return;
  }
  // A move a reply of the call asked for is decided when the call ends.
  dpi_wire_call_done(con);
  // Only the call that ended the connection releases it; the calls that
  // waited for the lock find it gone and leave as any call does.
  const bool ended = con->ended != 0;
  con->ended = 0;
  dpi_call_lock_leave(&con->call);
  if (!ended) return;
  // The calls that waited for the lock pinned the connection: they find
  // it gone and give their pins back.  A call before this one that held
  // the lock without pinning the connection (its own handle freed by that
  // call) may still be handing the lock on: the drain waits for it.  Then
  // the record goes.
  dpi_hreg_retire(con, DPI_HNDL_CON);
  dpi_call_lock_drain(&con->call);
  dpi_deinit_con(con);
  hhead_release(con, DPI_HNDL_CON);
}

void dpi_set_port_alive_false(dpi_con* con) {
  dpi_shared_mutex_enter(&con->req_mutex);
  con->alive = 0;
  dpi_shared_mutex_exit(&con->req_mutex);
}

void dpi_set_con_logout(dpi_con* con) {
  con->rs_cache = nullptr;
  dpi_trx_reset(con);
  __atomic_store_n(&con->rs_recheck, 0, __ATOMIC_RELEASE);
  con->rs_floor = 0;
  wipe(con->chg_pwd, sizeof con->chg_pwd);
  dpi_init_key_info(&con->svr[0]);
  con->svc_dir[0] = '\0';
  dpi_free_con_svc(con);
  dpi_reset_con_svc(&con->svr_lst);
  for (u32 k = 0; k < 5; ++k) {
    con->dtfmt_text[k][0] = '\0';
    dpi_deinit_dtfmt(&con->dtfmt[k]);
  }
  con->connected = 0;
  con->relogin = 0;
  con->ukey_ctx[0] = con->ukey_ctx[1] = nullptr;
  con->ukey_state = 0;
  dpi_reset_svc_conf(con);
}

i32 dpi_logout_inner(dpi_con* con) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (dpi_con_async_busy(con) != 0) return dpi_con_add_diag(con, DPI_ERR_FUNC_SEQUENCE, nullptr), -1;
  if (con->connected == 0) return dpi_con_add_diag(con, DPI_ERR_CON_NOT_OPENED, nullptr), -1;
  if (con->protocol == DPI_PROTO_IPC && con->alive != 0) logout_low(con);
  free_con_objects(con);
  dpi_set_port_alive_false(con);
  dpi_free_con_svr(con, 1);
  dpi_set_con_logout(con);
  return 0;
}

i32 dpi_commit_inner(dpi_con* con) { return txn_end(con, CMD_COMMIT); }
i32 dpi_rollback_inner(dpi_con* con) { return txn_end(con, CMD_ROLLBACK); }

namespace {

// The connection's records hold a kill's report of a call it ended.
bool reported_records(dpi_con* con) {
  for (u32 n = 1; n <= con->diag.count; ++n) {
    const dpi_diag_rec* r = dpi_get_diag_nth_rec(&con->diag, n);
    if (r != nullptr && r->code == DPI_WARN_KILL_ENDED_CALL) return true;
  }
  return false;
}

// The last record is code already (a kill's own, left by a kill before).
bool last_record_is(dpi_con* con, i32 code) {
  const dpi_diag_rec* r = con->diag.count != 0 ? dpi_get_diag_nth_rec(&con->diag, con->diag.count) : nullptr;
  return r != nullptr && r->code == code;
}

}  // namespace

i32 dpi_kill_con_inner(dpi_con* con) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  // A call that returned -1 for a kill since the last kill's step
  // (dpi_con_call_result) keeps its records: this kill reports it, its
  // warning after them.  Several kills at once report such a call once;
  // the others ended nothing, and leave the records that another kill's
  // report ends (no call of the connection has cleared them since), their
  // own after them.  The records of a call that returned -1 for another
  // reason stay too: its thread may read them only now, beside this kill
  // (every -1 leaves its records).  A kill after a kill adds no second
  // record of the same code.
  const bool ended = con->kill_ended != 0;
  con->kill_ended = 0;
  if (!ended && con->call_failed == 0 && !reported_records(con)) dpi_diag_clear(&con->diag);
  i32 rc = 0;
  if (con->connected != 0) dpi_disconn(con);
  if (ended) {
    rc = (dpi_con_add_diag(con, DPI_WARN_KILL_ENDED_CALL, nullptr), 1);
  } else if (con->connected == 0) {
    if (!last_record_is(con, DPI_ERR_CON_NOT_OPENED)) dpi_con_add_diag(con, DPI_ERR_CON_NOT_OPENED, nullptr);
    rc = -1;
  }
  // The link this kill shut down is dropped: exchanges may start again
  // after a new login.
  __atomic_store_n(&con->killed, static_cast<u8>(0), __ATOMIC_RELEASE);
  return rc;
}

void dpi_cursors_after_trx_end(dpi_con*, i32) {}

