// Handle allocation and release: environments, connections, statements
// (with the connection's statement pool), the release of LOB locators and
// BFILEs; isolation and the statements after a rollback.  Tags are
// written last in every allocation and cleared first in every release.
// The environment mutex guards its connection list and its closing mark;
// the calls on an environment pin it, and its release waits for them; a
// connection's lists belong to the call that holds its call lock
// (con/dpi_con.h).
#include "dpi/con/dpi_hndl.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"
#include "qzdpi.h"

namespace {

constexpr u16 CMD_SESSISO = 52;

// A record on the environment, its mutex held by the caller.
void env_diag_locked(dpi_env* env, i32 code) {
  dpi_diag_add_rec(&env->diag, code, -1, -1, nullptr, dpi_env_langid(env), dpi_env_local_code(env));
}

void con_fail(dpi_con* con, i32 code) { dpi_con_add_diag(con, code, nullptr); }
}  // namespace

// ---- environments ---------------------------------------------------------

i32 dpi_init_env(dpi_env* env) {
  std::memset(static_cast<void*>(env), 0, sizeof *env);
  if (dpi_create_mutex_low(&env->mutex, nullptr, 1, 10) == 0) return -1;
  dpi_init_diag(&env->diag, DPI_HNDL_ENV, env);
  env->local_code = dpi_mdl_get_local_coding();
  env->langid = dpi_mdl_get_langid();
  env->attr_88888 = 1;
  hhead_set_magic(env, DPI_HNDL_ENV);
  return 0;
}

void dpi_deinit_env(dpi_env* env) {
  hhead_bzero(env);
  dpi_deinit_diag(&env->diag);
  di_free_mutex_with_desc(&dpi_mem_mgmt, &env->mutex, nullptr);
}

i32 dpi_alloc_env_inner(dpi_env** out) {
  if (dpi_module_init() != 0) return -1;
  if (dpi_mdl_get_can_modify() == 1) {
    dpi_module_svc_mutex_enter();
    dpi_mdl_set_can_modify(0);
    dpi_module_svc_mutex_exit();
  }
  // The first environment starts the liveness thread.
  if (dpi_mdl_get_tcp_detect() != 0) dpi_room_start_probes();
  if (out == nullptr) return -1;
  auto* env = static_cast<dpi_env*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_env), "dpi/src/env", __LINE__));
  if (env == nullptr) return -1;
  if (dpi_init_env(env) != 0) {
    di_free(&dpi_mem_mgmt, env);
    *out = nullptr;
    return -1;
  }
  *out = env;
  return 0;
}

void dpi_env_diag_clear(dpi_env* env) {
  dpi_mutex_enter(&env->mutex);
  dpi_diag_clear(&env->diag);
  dpi_mutex_exit(&env->mutex);
}

void dpi_env_diag_add(dpi_env* env, i32 code) {
  dpi_mutex_enter(&env->mutex);
  env_diag_locked(env, code);
  dpi_mutex_exit(&env->mutex);
}

void dpi_env_diag_copy_to(dpi_env* env, dpi_diag* to) {
  dpi_mutex_enter(&env->mutex);
  dpi_copy_diag_info(&env->diag, to);
  dpi_mutex_exit(&env->mutex);
}

i32 dpi_free_env_inner(dpi_env* env) {
  if (hhead_magic_valid(env, DPI_HNDL_ENV) == 0) return -2;
  dpi_mutex_enter(&env->mutex);
  // Another free came first (both pinned it before it was marked).
  if (env->closing != 0) {
    dpi_mutex_exit(&env->mutex);
    return -2;
  }
  dpi_diag_clear(&env->diag);
  const bool busy = env->con_count != 0;
  if (busy) {
    env_diag_locked(env, DPI_ERR_FUNC_SEQUENCE);
  } else {
    // Checked and marked in one step: a connection allocation that pinned
    // the environment before the mark finds it closing and adds nothing.
    env->closing = 1;
    (void)dpi_hreg_kill(env, DPI_HNDL_ENV);
  }
  dpi_mutex_exit(&env->mutex);
  if (busy) return -1;
  dpi_deinit_env(env);
  hhead_release(env, DPI_HNDL_ENV);
  return 0;
}

// ---- connections ----------------------------------------------------------

i32 dpi_alloc_con_inner(dpi_env* env, dpi_con** out) {
  if (hhead_magic_valid(env, DPI_HNDL_ENV) == 0) return -2;
  // The environment's mutex covers its diagnostics, which the connection's
  // set-up writes on failure, and its connection list.
  dpi_mutex_enter(&env->mutex);
  if (env->closing != 0) {
    dpi_mutex_exit(&env->mutex);
    return -2;
  }
  dpi_diag_clear(&env->diag);
  auto fail = [env](i32 code) {
    if (code != 0) env_diag_locked(env, code);
    dpi_mutex_exit(&env->mutex);
    return -1;
  };
  if (out == nullptr) return fail(DPI_ERR_INVALID_PARAM_VALUE);
  *out = nullptr;
  auto* con = static_cast<dpi_con*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_con), "dpi/src/env", __LINE__));
  if (con == nullptr) return fail(DPI_ERR_OUT_OF_MEMORY);
  if (dpi_init_con(env, con) != 0) {
    dpi_deinit_con(con);
    di_free(&dpi_mem_mgmt, con);
    return fail(0);
  }
  con->rw_word = 0;
  con->prev = env->con_last;
  con->next = nullptr;
  if (env->con_last != nullptr) env->con_last->next = con;
  else env->con_first = con;
  env->con_last = con;
  ++env->con_count;
  dpi_mutex_exit(&env->mutex);
  *out = con;
  return 0;
}

i32 dpi_free_con_inner(dpi_con* con) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (dpi_con_async_busy(con) != 0) return con_fail(con, DPI_ERR_FUNC_SEQUENCE), -1;
  if (con->connected != 0) return con_fail(con, DPI_ERR_CON_IN_USE), -1;
  dpi_env* env = con->env;
  dpi_mutex_enter(&env->mutex);
  if (con->prev != nullptr) con->prev->next = con->next;
  else env->con_first = con->next;
  if (con->next != nullptr) con->next->prev = con->prev;
  else env->con_last = con->prev;
  --env->con_count;
  dpi_mutex_exit(&env->mutex);
  if (dpi_call_lock_held(&con->call) != 0) {
    dpi_con_end(con);
    return 0;
  }
  dpi_deinit_con(con);
  hhead_release(con, DPI_HNDL_CON);
  return 0;
}

// ---- statements -----------------------------------------------------------


dpi_con_svr* dpi_alloc_con_svr_info(void) {
  return dpi_alloc_zeroed<dpi_con_svr>("dpi/src/env", __LINE__);
}


void dpi_unable_stmts(dpi_con* con) {
  if ((con->mutexes_made & 2) == 0) return;
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) s->valid = 0;
  const dpi_room_steps* r = dpi_room_steps_get();
  while (con->stmt_pool.first != nullptr) {
    auto* s = static_cast<dpi_stmt*>(con->stmt_pool.first);
    dpi_list_unlink(&con->stmt_pool, s);
    r->free_stmt(s, 0);
  }
}

void dpi_set_after_commit_rollback(dpi_con* con, i32 rollback) {
  if (rollback != 1 || con->cursor_rollback != 1) return;
  const dpi_room_steps* r = dpi_room_steps_get();
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) r->stmt_rollback(s);
}

i32 dpi_set_con_iso(dpi_con* con, i32 level) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), -1;
  dpi_req_con_simple(buf, CMD_SESSISO);
  msg_put_u32(msgbuf_hdr(buf) + 20, static_cast<u32>(level));
  buf->svr_sel = 0;
  i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    con_fail(con, rc);
    rc = -1;
  } else {
    rc = dpi_resp_nsimple(&con->diag, buf, &con->cnvt);
  }
  dpi_release_con_msgbuf(con, buf);
  return rc;
}
