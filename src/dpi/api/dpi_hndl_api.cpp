// The handle entries: allocation and release of every kind of handle
// (environments, connections, statements, user descriptors, LOB locators,
// BFILEs, object values) and the generic calls over them; end of
// transaction over a connection or a whole environment; explain.  Tags are
// written last in every allocation and cleared first in every release;
// every call on a connection or a handle of it holds the connection's call
// lock (con/dpi_con.h), which keeps its lists.  The rooms' load-time
// installation lives here too, with
// the calls every program makes first, so that a static link that takes
// any of them takes it as well: it fills the room table (the upper rooms'
// parts of start and stop, of a connection's release and of failover) and
// the trace's reader of execution ids before the library starts.
#include <cstring>
#include <new>

#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/ha/dpi_detect.h"
#include "dpi/ha/dpi_failover.h"
#include "dpi/ha/dpi_ha_steps.h"
#include "dpi/ha/dpi_rw_sync.h"
#include "dpi/obj/dpi_obj_api.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "dpi/conv/dpi_obj_type.h"
#include "dpi/result/dpi_bfile.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_desc_use.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/stmt/dpi_own_sql.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/trc/dpi_trc.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/mem.h"
#include "qzdpi.h"

namespace {

constexpr u16 CMD_EXPLAIN = 21;

void env_diag(dpi_env* env, i32 code) { dpi_env_diag_add(env, code); }

void con_fail(dpi_con* con, i32 code) { dpi_con_add_diag(con, code, nullptr); }

dpi_desc* as_desc(void* h) { return hhead_magic_valid(h, DPI_HNDL_DESC) != 0 ? static_cast<dpi_desc*>(h) : nullptr; }

// ---- descriptors, LOB locators, BFILEs ------------------------------------

i32 alloc_desc(dpi_con* con, dpi_desc** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (out == nullptr) return con_fail(con, DPI_ERR_INVALID_PARAM_VALUE), -1;
  if (con->connected == 0) return con_fail(con, DPI_ERR_CON_NOT_OPENED), -1;
  auto* d = static_cast<dpi_desc*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_desc), "dpi/src/env", __LINE__));
  if (d == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), -1;
  if (dpi_init_desc_u(d, con, &con->diag, con->cnvt.lang, con->cnvt.local_code) == 0) {
    di_free(&dpi_mem_mgmt, d);
    return -1;
  }
  dpi_list_append(&con->udescs, d);
  *out = d;
  return 0;
}

i32 free_desc(dpi_desc* d) {
  if (as_desc(d) == nullptr) return -2;
  dpi_diag_clear(&d->diag);
  if (d->kind != DPI_DESC_USER) {
    dpi_diag_add_rec(&d->diag, DPI_ERR_INVALID_DESC_TYPE, -1, -1, nullptr, 1, 10);
    return -1;
  }
  auto* con = static_cast<dpi_con*>(d->owner);
  dpi_desc_release_stmts(d);
  dpi_list_unlink(&con->udescs, d);
  dpi_deinit_desc_u(d);
  hhead_release(d, DPI_HNDL_DESC);
  return 0;
}

i32 new_lob(dpi_con* con, dpi_lob_locator** out) {
  if (out == nullptr) return DPI_ERR_INVALID_PARAM_VALUE;
  auto* l = dpi_alloc_zeroed<dpi_lob_locator>("dpi/src/env", __LINE__);
  if (l == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  dpi_init_lob(con, l);
  hhead_bzero(l);
  dpi_list_append(&con->lobs, l);
  hhead_set_magic(l, DPI_HNDL_LOB);
  *out = l;
  return DPI_SUCCESS;
}

i32 alloc_lob(dpi_stmt* stmt, dpi_lob_locator** out) {
  if (!dpi_stmt_usable(stmt) || hhead_magic_valid(stmt->con, DPI_HNDL_CON) == 0) return -2;
  dpi_con* con = stmt->con;
  dpi_diag_clear(&con->diag);
  const i32 rc = new_lob(con, out);
  if (rc == DPI_SUCCESS) return 0;
  con_fail(con, rc);
  dpi_copy_diag_info(&con->diag, &stmt->diag);
  return -1;
}

i32 alloc_lob2(dpi_con* con, dpi_lob_locator** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  const i32 rc = new_lob(con, out);
  return rc == DPI_SUCCESS ? 0 : (con_fail(con, rc), -1);
}

i32 free_lob(dpi_lob_locator* lob) {
  if (hhead_magic_valid(lob, DPI_HNDL_LOB) == 0) return -2;
  dpi_list_unlink(&lob->con->lobs, lob);
  dpi_free_lob_locator_low(lob);
  return 0;
}

i32 alloc_bfile(dpi_con* con, dpi_bfile** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return con_fail(con, DPI_ERR_CON_NOT_OPENED), -1;
  if (out == nullptr) return con_fail(con, DPI_ERR_INVALID_PARAM_VALUE), -1;
  auto* b = dpi_alloc_zeroed<dpi_bfile>("dpi/src/env", __LINE__);
  if (b == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), -1;
  dpi_init_bfile(con, b);
  hhead_bzero(b);
  dpi_list_append(&con->bfiles, b);
  hhead_set_magic(b, DPI_HNDL_BFILE);
  *out = b;
  return 0;
}

i32 free_bfile(dpi_bfile* b) {
  if (hhead_magic_valid(b, DPI_HNDL_BFILE) == 0) return -2;
  dpi_list_unlink(&b->con->bfiles, b);
  dpi_free_bfile_low(b);
  return 0;
}

// ---- end of transaction and explain ----------------------------------------

// The connections of an environment, as its list holds them now; NULL
// with *n 0 when there are none, and *n -1 without memory.
void** list_cons(dpi_env* env, i32* n) {
  *n = 0;
  dpi_mutex_enter(&env->mutex);
  const u32 count = env->con_count;
  auto** cons = count == 0 ? nullptr
                           : static_cast<void**>(
                                 di_malloc(&dpi_mem_mgmt, count * sizeof(void*), "dpi/src/env", __LINE__));
  if (count != 0 && cons == nullptr) *n = -1;
  for (dpi_con* c = env->con_first; cons != nullptr && c != nullptr; c = c->next) cons[(*n)++] = c;
  dpi_mutex_exit(&env->mutex);
  return cons;
}

// Pins c when the environment still lists it (one freed since is passed
// by; its address is not read).
bool pin_listed(dpi_env* env, const dpi_con* c) {
  dpi_mutex_enter(&env->mutex);
  bool listed = false;
  for (const dpi_con* x = env->con_first; x != nullptr && !listed; x = x->next) listed = x == c;
  listed = listed && dpi_hreg_pin(c, DPI_HNDL_CON) != DPI_PIN_GONE;
  dpi_mutex_exit(&env->mutex);
  return listed;
}

// Each connection in turn, as a call on it: pinned and its call lock taken
// only when its turn comes, after the environment's mutex is let go, and
// held for its own exchange only.  So neither a call running on one
// connection nor a cancel's own link is waited for with anything held,
// and no connection waits for this call to be freed but the one it waits
// for.  A connection freed meanwhile (a cancel's own link ends so) is
// passed by.
i32 end_tran_env(dpi_env* env, i16 type) {
  if (type != 0 && type != 1) return env_diag(env, DPI_ERR_INVALID_OPERATION), -1;
  i32 count = 0;
  void** cons = list_cons(env, &count);
  if (count < 0) return env_diag(env, DPI_ERR_OUT_OF_MEMORY), -1;
  if (count == 0) return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), -1;
  u32 failed = 0, n = 0;
  i32 last = 0;
  for (i32 i = 0; i < count; ++i) {
    auto* c = static_cast<dpi_con*>(cons[i]);
    if (!pin_listed(env, c)) continue;
    dpi_con_call_enter(c);
    const i32 rc = type == 0 ? dpi_commit_inner(c) : dpi_rollback_inner(c);
    dpi_con_call_result(c, rc, 1);
    dpi_con_call_leave(c);
    dpi_hreg_unpin(c, DPI_HNDL_CON);
    if (rc == -2) continue;
    ++n;
    last = rc;
    if (rc != 0 && rc != 1) ++failed;
  }
  di_free(&dpi_mem_mgmt, cons);
  if (n != 0 && failed == n) return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), -1;
  if (failed != 0) return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), 1;
  return last;
}

i32 get_explain(dpi_stmt* stmt) {
  if (!dpi_stmt_usable(stmt)) return -2;
  dpi_diag_clear(&stmt->diag);
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    dpi_diag_add_rec(&stmt->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  dpi_req_nsimple(buf, CMD_EXPLAIN, stmt);
  i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    dpi_diag_add_rec(&stmt->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    rc = -1;
  } else {
    // The plan text after the error record, as the reply gives it.
    rc = dpi_resp_nsimple(&stmt->diag, buf, &con->cnvt);
  }
  dpi_release_con_msgbuf(con, buf);
  return rc;
}

// ---- the rooms' parts and the load-time start --------------------------

void* rs_cache_create(i32 size_mb, i32 refresh) { return dpi_rs_cache_create(size_mb, refresh); }
void rs_cache_destroy(void* cache) { dpi_rs_cache_destroy(static_cast<dpi_rs_cache*>(cache)); }

// Unlinks every record of type T from a connection's list and releases it.
template <typename T, typename F>
void free_list(dpi_obj_list* list, F release) {
  while (list->first != nullptr) {
    auto* e = static_cast<T*>(list->first);
    dpi_list_unlink(list, e);
    release(e);
  }
}

void free_objs(dpi_con* con) {
  free_list<dpi_obj>(&con->objs, [](dpi_obj* o) {
    dpi_release_obj(o);
    hhead_release(o, DPI_HNDL_OBJ);
  });
}

// A live statement of a connection that logs out goes at once: the
// logout holds the connection's call lock, and the release waits for a
// cancel of it on its way out (dpi_hreg_retire).
void free_stmt(dpi_stmt* stmt, i32 live) {
  if (live != 0) dpi_clear_stmt_rt_info(stmt);
  dpi_free_stmt_low(stmt);
}

void free_udescs(dpi_con* con) {
  free_list<dpi_desc>(&con->udescs, [](dpi_desc* d) {
    dpi_desc_release_stmts(d);
    dpi_deinit_desc_u(d);
    hhead_release(d, DPI_HNDL_DESC);
  });
}

void free_obj_descs(dpi_con* con) {
  free_list<dpi_obj_desc>(&con->obj_descs, [](dpi_obj_desc* d) {
    dpi_deinit_obj_desc(d);
    hhead_release(d, DPI_HNDL_OBJDESC);
  });
}

void free_lobs(dpi_con* con) { free_list<dpi_lob_locator>(&con->lobs, dpi_free_lob_locator_low); }
void free_bfiles(dpi_con* con) { free_list<dpi_bfile>(&con->bfiles, dpi_free_bfile_low); }

// A connection's link port with the liveness words after it
// (dpi_watch_port), and its release.
comm_port* watch_port_alloc(void) {
  void* mem = di_malloc(&dpi_mem_mgmt, sizeof(dpi_watch_port), "dpi/src/con", __LINE__);
  if (mem == nullptr) return nullptr;
  std::memset(mem, 0, sizeof(dpi_watch_port));
  return &(new (mem) dpi_watch_port)->cport;
}

void watch_port_free(comm_port* port) {
  dpi_watch_of(port)->~dpi_watch_port();
  di_free(&dpi_mem_mgmt, port);
}

// The liveness thread of the first environment (checked again under the
// module mutex so that one thread starts).
void start_probes(void) {
  if (dpi_mdl_get_tcp_detect_info()->state.load() != 0) return;
  dpi_module_svc_mutex_enter();
  if (dpi_mdl_get_tcp_detect_info()->state.load() == 0) dpi_create_tcp_detect_thread();
  dpi_module_svc_mutex_exit();
}

// A request falling back to the primary: its statement is prepared there
// first when it is not yet.
i32 reprepare_for_msg(msgbuf* buf) {
  return buf->stmt != nullptr && buf->stmt->prepared[0] == 0 ? dpi_msg_reprepare_if_necessary(buf) : DPI_SUCCESS;
}

void stmt_send_state(const dpi_stmt* stmt, dpi_stmt_send_state* out) {
  out->valid = stmt->valid;
  out->second_name_failed = stmt->second_cur_name_failed;
  out->ign_bp_err = stmt->ign_bp_err;
  out->sealed = stmt->fenc_sealed;
  out->svr_stmt_id[0] = stmt->svr_stmt_id[0];
  out->svr_stmt_id[1] = stmt->svr_stmt_id[1];
}

long long exec_id_of(const void* stmt) { return static_cast<const dpi_stmt*>(stmt)->diag.exec_id; }

const dpi_room_steps ROOMS = {
    .trace_init = dpi_trace_init,
    .fenc_init = dpi_fenc_init,
    .fenc_deinit = dpi_fenc_deinit,
    .install_exchange = dpi_ha_install_exchange_steps,
    .stop_probes = dpi_destroy_tcp_detect_thread,
    .rs_cache_create = rs_cache_create,
    .rs_cache_destroy = rs_cache_destroy,
    .free_objs = free_objs,
    .free_stmt = free_stmt,
    .free_udescs = free_udescs,
    .free_obj_descs = free_obj_descs,
    .free_lobs = free_lobs,
    .free_bfiles = free_bfiles,
    .stmt_rollback = stmt_reset_for_rollback,
    .start_probes = start_probes,
    .port_bind = dpi_detect_port_bind,
    .port_quiesce = dpi_detect_port_quiesce,
    .port_shut = dpi_detect_port_shut,
    .port_alloc = watch_port_alloc,
    .port_free = watch_port_free,
    .socket_timeout_ms = dpi_detect_socket_timeout_ms,
    .comm_switch = dpi_comm_switch,
    .end_rw_run = dpi_end_rw_run,
    .drop_sync_tasks = dpi_destroy_all_sync_tsk_low,
    .reprepare_for_msg = reprepare_for_msg,
    .stmt_send_state = stmt_send_state,
    .async_dropped = dpi_exec_drop_reply,
    .exec_own_sql = dpi_exec_own_sql,
    .query_ini_settings = dpi_query_ini_settings,
    .obj_desc_of_type = dpi_get_obj_desc_with_new_desc,
};

// Runs at load before the library's own start (core/dpi_init.cpp, a
// constructor of the default priority), which reads the table.
__attribute__((constructor(101))) void install_rooms(void) {
  dpi_room_steps_set(&ROOMS);
  dpi_trc_set_exec_id_reader(exec_id_of);
}

}  // namespace

// ---- the API ----------------------------------------------------------------

DPIRETURN dpi_alloc_env(dhenv* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_ENV,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_alloc_env_inner(reinterpret_cast<dpi_env**>(out))); },
      out);
}
DPIRETURN dpi_free_env(dhenv env) {
  const dpi_use use(env, DPI_HNDL_ENV, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_ENV,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_free_env_inner(static_cast<dpi_env*>(env))); }, env));
}
DPIRETURN dpi_alloc_con(dhenv env, dhcon* out) {
  const dpi_use use(env, DPI_HNDL_ENV);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_CON,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            dpi_alloc_con_inner(static_cast<dpi_env*>(env), reinterpret_cast<dpi_con**>(out)));
      },
      env, out));
}
DPIRETURN dpi_free_con(dhcon con) {
  const dpi_use use(con, DPI_HNDL_CON, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_CON,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_free_con_inner(static_cast<dpi_con*>(con))); }, con));
}

namespace {

i32 free_stmt(dpi_stmt* stmt) {
  if (hhead_magic_valid(stmt, DPI_HNDL_STMT) == 0) return DSQL_INVALID_HANDLE;
  return dpi_free_stmt_inner(stmt, 1);
}

}  // namespace

DPIRETURN dpi_alloc_stmt(dhcon con, dhstmt* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_STMT,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            dpi_alloc_stmt_inner(static_cast<dpi_con*>(con), reinterpret_cast<dpi_stmt**>(out)));
      },
      con, out));
}
DPIRETURN dpi_free_stmt(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_STMT, [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_stmt(static_cast<dpi_stmt*>(stmt))); },
      stmt));
}
DPIRETURN dpi_alloc_desc(dhcon con, dhdesc* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_DESC,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_desc(static_cast<dpi_con*>(con), reinterpret_cast<dpi_desc**>(out)));
      },
      con, out));
}
DPIRETURN dpi_free_desc(dhdesc desc) {
  const dpi_use use(desc, DPI_HNDL_DESC, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_DESC, [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_desc(static_cast<dpi_desc*>(desc))); },
      desc));
}
DPIRETURN dpi_alloc_lob_locator(dhstmt stmt, dhloblctr* out) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_LOB_LOCATOR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            alloc_lob(static_cast<dpi_stmt*>(stmt), reinterpret_cast<dpi_lob_locator**>(out)));
      },
      stmt, out));
}
DPIRETURN dpi_alloc_lob_locator2(dhcon con, dhloblctr* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_LOB_LOCATOR2,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_lob2(static_cast<dpi_con*>(con), reinterpret_cast<dpi_lob_locator**>(out)));
      },
      con, out));
}
DPIRETURN dpi_free_lob_locator(dhloblctr lob) {
  const dpi_use use(lob, DPI_HNDL_LOB, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_LOB_LOCATOR,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_lob(static_cast<dpi_lob_locator*>(lob))); }, lob));
}
DPIRETURN dpi_alloc_bfile(dhcon con, dhbfile* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_BFILE,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_bfile(static_cast<dpi_con*>(con), reinterpret_cast<dpi_bfile**>(out)));
      },
      con, out));
}
DPIRETURN dpi_free_bfile(dhbfile bfile) {
  const dpi_use use(bfile, DPI_HNDL_BFILE, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_BFILE,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_bfile(static_cast<dpi_bfile*>(bfile))); }, bfile));
}

DPIRETURN dpi_alloc_handle(sdint2 kind, dhandle input, dhandle* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_HANDLE,
      [&]() -> DPIRETURN {
        switch (kind) {
          case DPI_HNDL_ENV:
            return input != nullptr ? DSQL_INVALID_HANDLE : dpi_alloc_env(out);
          case DPI_HNDL_CON:
            return dpi_alloc_con(input, out);
          case DPI_HNDL_STMT:
            return dpi_alloc_stmt(input, out);
          case DPI_HNDL_DESC:
            return dpi_alloc_desc(input, out);
          case DPI_HNDL_LOB:
            return dpi_alloc_lob_locator(input, out);
          case DPI_HNDL_BFILE:
            return dpi_alloc_bfile(input, out);
          case DPI_HNDL_OBJ:
            return dpi_alloc_obj(input, out);
          default:
            return DSQL_INVALID_HANDLE;  // object descriptors (7) come from dpi_desc_obj only
        }
      },
      kind, input, out);
}

DPIRETURN dpi_free_handle(sdint2 kind, dhandle handle) {
  return dpi_trc_call(
      DPI_TRC_FREE_HANDLE,
      [&]() -> DPIRETURN {
        switch (kind) {
          case DPI_HNDL_ENV:
            return dpi_free_env(handle);
          case DPI_HNDL_CON:
            return dpi_free_con(handle);
          case DPI_HNDL_STMT:
            return dpi_free_stmt(handle);
          case DPI_HNDL_DESC:
            return dpi_free_desc(handle);
          case DPI_HNDL_LOB:
            return dpi_free_lob_locator(handle);
          case DPI_HNDL_BFILE:
            return dpi_free_bfile(handle);
          case DPI_HNDL_OBJ:
            return dpi_free_obj(handle);
          default:
            return DSQL_INVALID_HANDLE;
        }
      },
      kind, handle);
}

DPIRETURN dpi_end_tran(sdint2 kind, dhandle handle, sdint2 type) {
  const dpi_use use(handle, kind == DPI_HNDL_CON || kind == DPI_HNDL_ENV ? kind : 0);
  return use.done(dpi_trc_call(
      DPI_TRC_END_TRAN,
      [&]() -> DPIRETURN {
        if (handle == nullptr) return DSQL_INVALID_HANDLE;
        if (kind == DPI_HNDL_CON && hhead_magic_valid(handle, DPI_HNDL_CON) != 0) {
          auto* con = static_cast<dpi_con*>(handle);
          if (type == 0) return static_cast<DPIRETURN>(dpi_commit_inner(con));
          if (type == 1) return static_cast<DPIRETURN>(dpi_rollback_inner(con));
          dpi_diag_clear(&con->diag);
          con_fail(con, DPI_ERR_INVALID_OPERATION);
          return DSQL_ERROR;
        }
        if (kind == DPI_HNDL_ENV && hhead_magic_valid(handle, DPI_HNDL_ENV) != 0)
          return static_cast<DPIRETURN>(end_tran_env(static_cast<dpi_env*>(handle), type));
        return DSQL_INVALID_HANDLE;
      },
      kind, handle, type));
}

DPIRETURN dpi_get_explain(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_EXPLAIN,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(get_explain(static_cast<dpi_stmt*>(stmt))); }, stmt));
}
