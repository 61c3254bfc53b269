// Handle allocation and release: environments, connections, statements
// (with the connection's statement pool), user descriptors, LOB locators
// and BFILEs; the generic calls; end of transaction over a connection or a
// whole environment; isolation, explain and the statements after a
// rollback.  Tags are written last in every allocation and cleared first
// in every release.  The environment mutex guards its connection list; a
// connection's object-list mutex guards its lists and is never held
// across an exchange.
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_prepare.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/ha/dpi_detect.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/trc/dpi_trc_call.h"
#include "qz/mem.h"
#include "qzdpi.h"

namespace {

constexpr u16 CMD_STMT_ALLOCATE = 3;
constexpr u16 CMD_STMT_FREE = 4;
constexpr u16 CMD_EXPLAIN = 21;
constexpr u16 CMD_SESSISO = 52;
constexpr u32 STMT_POOL_MAX = 14;

template <typename T>
T* alloc_zeroed(const char* file, i32 line) {
  auto* p = static_cast<T*>(di_malloc(&dpi_mem_mgmt, sizeof(T), file, line));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// A record on the environment, its mutex held by the caller.
void env_diag_locked(dpi_env* env, i32 code) {
  dpi_diag_add_rec(&env->diag, code, -1, -1, nullptr, env->langid, env->local_code);
}

void env_diag(dpi_env* env, i32 code) { dpi_env_diag_add(env, code); }

void con_fail(dpi_con* con, i32 code) { dpi_con_add_diag(con, code, nullptr); }

// STMT_ALLOCATE's reply: the statement's id on the selected server (header
// bytes 0..3) and its kind byte (20); a negative code with its text.
constexpr u32 ALLOC_DESC_FLAG_AT = 20;
i32 resp_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, char* text) {
  const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
  if (ret < 0) {
    if (dpi_resp_get_err_msg(buf->recv_buf, buf->recv_len, &stmt->con->cnvt, text) < 0) text[0] = '\0';
    return ret;
  }
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  stmt->svr_stmt_id[buf->svr_sel == 1 ? 1 : 0] = dpi_buf_head<i32>(buf, MSG_HDR_STMT_ID);
  stmt->desc_flag = dpi_buf_head<u8>(buf, ALLOC_DESC_FLAG_AT);
  return DPI_SUCCESS;
}

void add_reply_code(dpi_con* con, i32 code, const char* text) {
  const bool server = code > -70000 && code < 0;
  dpi_con_add_diag(con, code, server && text[0] != '\0' ? text : nullptr);
}

// Allocates the statement on the server, and with read-write separation
// in effect on the second server too: 70000 or the failure (recorded).
i32 alloc_on_server(dpi_con* con, dpi_stmt* stmt) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), DPI_ERR_OUT_OF_MEMORY;
  dpi_req_nsimple(buf, CMD_STMT_ALLOCATE, nullptr);
  msgbuf_hdr(buf)[20] = 1;
  i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    con_fail(con, rc);
  } else {
    char text[DPI_MSG_TEXT_BUF];
    text[0] = '\0';
    rc = resp_alloc_stmt(stmt, buf, text);
    if (rc < 0) add_reply_code(con, rc, text);
  }
  if (rc >= 0 && con->rw_active != 0) {
    const i32 first = buf->svr_sel == 1 ? 1 : 0;
    i32 code = DPI_SUCCESS;
    if (dpi_con_svr_alloc_stmt(stmt, buf, &code) < 0) {
      if (dpi_retcode_is_net_error(code) == 0) dpi_free_svr_stmt(stmt, first);
      rc = code < 0 ? code : DPI_ERR_GENERAL;
    }
  }
  dpi_release_con_msgbuf(con, buf);
  return rc < 0 ? rc : DPI_SUCCESS;
}

dpi_desc* as_desc(void* h) { return hhead_magic_valid(h, DPI_HNDL_DESC) != 0 ? static_cast<dpi_desc*>(h) : nullptr; }

// A statement leaves a user descriptor's list (under its mutex).
void udesc_drop_stmt(dpi_desc* d, dpi_stmt* s) {
  if (s->udesc_prev != nullptr) s->udesc_prev->udesc_next = s->udesc_next;
  else d->stmt_first = s->udesc_next;
  if (s->udesc_next != nullptr) s->udesc_next->udesc_prev = s->udesc_prev;
  else d->stmt_last = s->udesc_prev;
  s->udesc_prev = s->udesc_next = nullptr;
  --d->use_count;
}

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
  dpi_deinit_diag(&env->diag);
  hhead_bzero(env);
  di_free_mutex_with_desc(&dpi_mem_mgmt, &env->mutex, nullptr);
}

i32 dpi_alloc_env_inner(dpi_env** out) {
  if (dpi_module_init() != 0) return -1;
  if (dpi_mdl_get_can_modify() == 1) {
    dpi_module_svc_mutex_enter();
    dpi_mdl_set_can_modify(0);
    dpi_module_svc_mutex_exit();
  }
  // The first environment starts the liveness thread (checked again
  // under the module mutex so that one thread starts).
  if (dpi_mdl_get_tcp_detect() != 0 && dpi_mdl_get_tcp_detect_info()->state.load() == 0) {
    dpi_module_svc_mutex_enter();
    if (dpi_mdl_get_tcp_detect_info()->state.load() == 0) dpi_create_tcp_detect_thread();
    dpi_module_svc_mutex_exit();
  }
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
  dpi_diag_clear(&env->diag);
  const bool busy = env->con_count != 0;
  if (busy) env_diag_locked(env, DPI_ERR_FUNC_SEQUENCE);
  dpi_mutex_exit(&env->mutex);
  if (busy) return -1;
  dpi_deinit_env(env);
  di_free(&dpi_mem_mgmt, env);
  return 0;
}

// ---- connections ----------------------------------------------------------

i32 dpi_alloc_con_inner(dpi_env* env, dpi_con** out) {
  if (hhead_magic_valid(env, DPI_HNDL_ENV) == 0) return -2;
  // The environment's mutex covers its diagnostics, which the connection's
  // set-up writes on failure, and its connection list.
  dpi_mutex_enter(&env->mutex);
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
  if (con->async_pending != 0) return con_fail(con, DPI_ERR_FUNC_SEQUENCE), -1;
  if (con->connected != 0) return con_fail(con, DPI_ERR_CON_IN_USE), -1;
  dpi_env* env = con->env;
  dpi_mutex_enter(&env->mutex);
  if (con->prev != nullptr) con->prev->next = con->next;
  else env->con_first = con->next;
  if (con->next != nullptr) con->next->prev = con->prev;
  else env->con_last = con->prev;
  --env->con_count;
  dpi_mutex_exit(&env->mutex);
  dpi_deinit_con(con);
  di_free(&dpi_mem_mgmt, con);
  return 0;
}

// ---- statements -----------------------------------------------------------

i32 dpi_stmt_pool_is_empty(const dpi_con* con) { return con->stmt_pool.count == 0 ? 1 : 0; }

i32 dpi_stmt_pool_is_full(const dpi_con* con) {
  return con->stmt_pool_on == 0 || con->stmt_pool.count > STMT_POOL_MAX ? 1 : 0;
}

dpi_stmt* dpi_alloc_stmt_low(dpi_con* con, i32* code) {
  auto* stmt = static_cast<dpi_stmt*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_stmt), "dpi/src/env", __LINE__));
  if (stmt == nullptr) {
    *code = DPI_ERR_OUT_OF_MEMORY;
    con_fail(con, *code);
    return nullptr;
  }
  dpi_mutex_enter(&con->obj_mutex);
  dpi_init_stmt(con, stmt);
  dpi_mutex_exit(&con->obj_mutex);
  *code = alloc_on_server(con, stmt);
  if (*code < 0) {
    dpi_mutex_enter(&con->obj_mutex);
    dpi_stmt_unlink(stmt);
    dpi_mutex_exit(&con->obj_mutex);
    dpi_free_stmt_low(stmt);
    return nullptr;
  }
  return stmt;
}

i32 dpi_alloc_stmt_inner(dpi_con* con, dpi_stmt** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (con->async_pending != 0) return con_fail(con, DPI_ERR_FUNC_SEQUENCE), -1;
  if (out == nullptr) return con_fail(con, DPI_ERR_INVALID_PARAM_VALUE), -1;
  *out = nullptr;
  if (con->connected == 0) return con_fail(con, DPI_ERR_CON_NOT_OPENED), -1;
  if (dpi_stmt_pool_is_empty(con) == 0) {
    dpi_mutex_enter(&con->obj_mutex);
    auto* s = static_cast<dpi_stmt*>(con->stmt_pool.first);
    if (s != nullptr) {
      dpi_list_unlink(&con->stmt_pool, s);
      hhead_set_magic(s, DPI_HNDL_STMT);
      s->sql_charset = con->cnvt.local_code;
      s->quote_replace = con->quote_replace;
      dpi_stmt_link(s);
      dpi_mutex_exit(&con->obj_mutex);
      *out = s;
      return 0;
    }
    dpi_mutex_exit(&con->obj_mutex);
  }
  i32 code = 0;
  dpi_stmt* s = dpi_alloc_stmt_low(con, &code);
  if (s == nullptr) return -1;
  dpi_create_default_cursorname(s);
  *out = s;
  return 0;
}

dpi_con_svr* dpi_alloc_con_svr_info(void) {
  return alloc_zeroed<dpi_con_svr>("dpi/src/env", __LINE__);
}

i32 dpi_con_svr_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, i32* code) {
  dpi_con* con = stmt->con;
  msgbuf_switch_comm_svr(buf);
  const i32 rc = dpi_msg_without_switch(con, buf, buf->svr_sel);
  if (rc < 0) {
    con_fail(con, rc);
    *code = rc;
    return -1;
  }
  if (dpi_resp_alloc_stmt_for_rwseparate(stmt, buf) < 0) {
    const dpi_diag_rec* r = dpi_get_diag_nth_rec(&con->diag, con->diag.count);
    *code = r != nullptr && con->diag.count != 0 ? r->code : DPI_ERR_GENERAL;
    return -1;
  }
  *code = DPI_SUCCESS;
  return 0;
}

i32 dpi_con_svr_free_stmt(dpi_stmt* stmt, msgbuf* buf) {
  dpi_con* con = stmt->con;
  msgbuf_switch_comm_svr(buf);
  const i32 rc = dpi_msg_without_switch(con, buf, buf->svr_sel);
  if (rc < 0) {
    dpi_diag_add_rec(&stmt->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  return dpi_resp_nsimple(&stmt->diag, buf, &con->cnvt) < 0 ? -1 : 0;
}

i32 dpi_free_svr_stmt_low(dpi_con* con, i32 svr, dpi_stmt* stmt, msgbuf* buf, i32 may_switch) {
  (void)stmt;
  return may_switch != 0 ? dpi_msg(con, buf) : dpi_msg_without_switch(con, buf, svr);
}

i32 dpi_free_svr_stmt(dpi_stmt* stmt, i32 svr) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    dpi_diag_add_rec(&stmt->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  dpi_req_nsimple(buf, CMD_STMT_FREE, stmt);
  if (svr != -1) buf->svr_sel = svr;
  const i32 rc = dpi_free_svr_stmt_low(con, svr, stmt, buf, 1);
  // A statement of a read-write pair lives on the second server too.
  if (rc >= 0 && svr == -1 && con->rw_active != 0) (void)dpi_con_svr_free_stmt(stmt, buf);
  dpi_release_con_msgbuf(con, buf);
  if (rc < 0) {
    dpi_diag_add_rec(&stmt->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  return 0;
}

i32 dpi_free_stmt_inner(dpi_stmt* stmt, i32 may_pool) {
  if (hhead_magic_valid(stmt, DPI_HNDL_STMT) == 0) return -2;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, 0) != 0) return -1;
  dpi_con* con = stmt->con;
  if (stmt->cursor_open != 0) stmt_reset_for_close_cursor(stmt);
  dpi_clear_stmt_rt_info(stmt);
  if (may_pool != 0 && stmt->valid != 0 && dpi_stmt_pool_is_full(con) == 0 && con->rw_active == 0 &&
      dpi_stmt_has_default_cur_name(stmt) != 0) {
    dpi_reset_stmt_for_pool(stmt);
    dpi_mutex_enter(&con->obj_mutex);
    if (dpi_stmt_pool_is_full(con) == 0) {
      dpi_stmt_unlink(stmt);
      dpi_list_append(&con->stmt_pool, stmt);
      dpi_mutex_exit(&con->obj_mutex);
      return 0;
    }
    dpi_mutex_exit(&con->obj_mutex);
    hhead_set_magic(stmt, DPI_HNDL_STMT);
  }
  if (stmt->valid != 0) dpi_free_svr_stmt(stmt, -1);
  dpi_mutex_enter(&con->obj_mutex);
  dpi_stmt_unlink(stmt);
  dpi_mutex_exit(&con->obj_mutex);
  dpi_free_stmt_low(stmt);
  return 0;
}

void dpi_unable_stmts(dpi_con* con) {
  if ((con->mutexes_made & 2) == 0) return;
  dpi_mutex_enter(&con->obj_mutex);
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) s->valid = 0;
  while (con->stmt_pool.first != nullptr) {
    auto* s = static_cast<dpi_stmt*>(con->stmt_pool.first);
    dpi_list_unlink(&con->stmt_pool, s);
    dpi_free_stmt_low(s);
  }
  dpi_mutex_exit(&con->obj_mutex);
}

void dpi_set_after_commit_rollback(dpi_con* con, i32 rollback) {
  if (rollback != 1 || con->cursor_rollback != 1) return;
  dpi_mutex_enter(&con->obj_mutex);
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) stmt_reset_for_rollback(s);
  dpi_mutex_exit(&con->obj_mutex);
}

i32 dpi_set_con_iso(dpi_con* con, i32 level) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), -1;
  dpi_req_nsimple(buf, CMD_SESSISO, nullptr);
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

// ---- descriptors, LOB locators, BFILEs ------------------------------------

static i32 alloc_desc(dpi_con* con, dpi_desc** out) {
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
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_append(&con->udescs, d);
  dpi_mutex_exit(&con->obj_mutex);
  *out = d;
  return 0;
}

static i32 free_desc(dpi_desc* d) {
  if (as_desc(d) == nullptr) return -2;
  dpi_diag_clear(&d->diag);
  if (d->kind != DPI_DESC_USER) {
    dpi_diag_add_rec(&d->diag, DPI_ERR_INVALID_DESC_TYPE, -1, -1, nullptr, 1, 10);
    return -1;
  }
  auto* con = static_cast<dpi_con*>(d->owner);
  dpi_mutex_enter(&d->mutex);
  while (d->stmt_first != nullptr) {
    dpi_stmt* s = d->stmt_first;
    if (s->cur_ard == d) s->cur_ard = &s->ard;
    if (s->cur_apd == d) s->cur_apd = &s->apd;
    udesc_drop_stmt(d, s);
  }
  dpi_mutex_exit(&d->mutex);
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_unlink(&con->udescs, d);
  dpi_mutex_exit(&con->obj_mutex);
  dpi_deinit_desc_u(d);
  di_free(&dpi_mem_mgmt, d);
  return 0;
}

static i32 new_lob(dpi_con* con, dpi_lob_locator** out) {
  if (out == nullptr) return DPI_ERR_INVALID_PARAM_VALUE;
  auto* l = alloc_zeroed<dpi_lob_locator>("dpi/src/env", __LINE__);
  if (l == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  dpi_init_lob(con, l);
  hhead_bzero(l);
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_append(&con->lobs, l);
  dpi_mutex_exit(&con->obj_mutex);
  hhead_set_magic(l, DPI_HNDL_LOB);
  *out = l;
  return DPI_SUCCESS;
}

static i32 alloc_lob(dpi_stmt* stmt, dpi_lob_locator** out) {
  if (!dpi_stmt_usable(stmt) || hhead_magic_valid(stmt->con, DPI_HNDL_CON) == 0) return -2;
  dpi_con* con = stmt->con;
  dpi_diag_clear(&con->diag);
  const i32 rc = new_lob(con, out);
  if (rc == DPI_SUCCESS) return 0;
  con_fail(con, rc);
  dpi_copy_diag_info(&con->diag, &stmt->diag);
  return -1;
}

static i32 alloc_lob2(dpi_con* con, dpi_lob_locator** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  const i32 rc = new_lob(con, out);
  return rc == DPI_SUCCESS ? 0 : (con_fail(con, rc), -1);
}

void dpi_free_lob_locator_low(dpi_lob_locator* lob) {
  dpi_deinit_diag(&lob->diag);
  hhead_bzero(lob);
  di_free(&dpi_mem_mgmt, lob);
}

static i32 free_lob(dpi_lob_locator* lob) {
  if (hhead_magic_valid(lob, DPI_HNDL_LOB) == 0) return -2;
  dpi_con* con = lob->con;
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_unlink(&con->lobs, lob);
  dpi_mutex_exit(&con->obj_mutex);
  dpi_free_lob_locator_low(lob);
  return 0;
}

static i32 alloc_bfile(dpi_con* con, dpi_bfile** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (con->connected == 0) return con_fail(con, DPI_ERR_CON_NOT_OPENED), -1;
  if (out == nullptr) return con_fail(con, DPI_ERR_INVALID_PARAM_VALUE), -1;
  auto* b = alloc_zeroed<dpi_bfile>("dpi/src/env", __LINE__);
  if (b == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), -1;
  b->con = con;
  b->svr_sel = -1;
  dpi_init_diag(&b->diag, DPI_HNDL_BFILE, b);
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_append(&con->bfiles, b);
  dpi_mutex_exit(&con->obj_mutex);
  hhead_set_magic(b, DPI_HNDL_BFILE);
  *out = b;
  return 0;
}

void dpi_free_bfile_low(dpi_bfile* bfile) {
  dpi_deinit_diag(&bfile->diag);
  hhead_bzero(bfile);
  di_free(&dpi_mem_mgmt, bfile);
}

static i32 free_bfile(dpi_bfile* b) {
  if (hhead_magic_valid(b, DPI_HNDL_BFILE) == 0) return -2;
  dpi_con* con = b->con;
  dpi_mutex_enter(&con->obj_mutex);
  dpi_list_unlink(&con->bfiles, b);
  dpi_mutex_exit(&con->obj_mutex);
  dpi_free_bfile_low(b);
  return 0;
}

// ---- end of transaction and explain ----------------------------------------

static i32 end_tran_env(dpi_env* env, i16 type) {
  if (type != 0 && type != 1) return env_diag(env, DPI_ERR_INVALID_OPERATION), -1;
  dpi_mutex_enter(&env->mutex);
  if (env->con_count == 0) {
    dpi_mutex_exit(&env->mutex);
    return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), -1;
  }
  u32 failed = 0;
  i32 last = 0;
  for (dpi_con* c = env->con_first; c != nullptr; c = c->next) {
    last = type == 0 ? dpi_commit_inner(c) : dpi_rollback_inner(c);
    if (last != 0 && last != 1) ++failed;
  }
  const u32 n = env->con_count;
  dpi_mutex_exit(&env->mutex);
  if (failed == n) return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), -1;
  if (failed != 0) return env_diag(env, DPI_ERR_TRX_STATE_UNKNOWN), 1;
  return last;
}

static i32 get_explain(dpi_stmt* stmt) {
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

// ---- the API ----------------------------------------------------------------

DPIRETURN dpi_alloc_env(dhenv* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_ENV,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_alloc_env_inner(reinterpret_cast<dpi_env**>(out))); },
      out);
}
DPIRETURN dpi_free_env(dhenv env) {
  return dpi_trc_call(
      DPI_TRC_FREE_ENV,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_free_env_inner(static_cast<dpi_env*>(env))); }, env);
}
DPIRETURN dpi_alloc_con(dhenv env, dhcon* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_CON,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            dpi_alloc_con_inner(static_cast<dpi_env*>(env), reinterpret_cast<dpi_con**>(out)));
      },
      env, out);
}
DPIRETURN dpi_free_con(dhcon con) {
  return dpi_trc_call(
      DPI_TRC_FREE_CON,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_free_con_inner(static_cast<dpi_con*>(con))); }, con);
}
DPIRETURN dpi_alloc_stmt(dhcon con, dhstmt* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_STMT,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            dpi_alloc_stmt_inner(static_cast<dpi_con*>(con), reinterpret_cast<dpi_stmt**>(out)));
      },
      con, out);
}
DPIRETURN dpi_free_stmt(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_FREE_STMT,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_free_stmt_inner(static_cast<dpi_stmt*>(stmt), 1)); },
      stmt);
}
DPIRETURN dpi_alloc_desc(dhcon con, dhdesc* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_DESC,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_desc(static_cast<dpi_con*>(con), reinterpret_cast<dpi_desc**>(out)));
      },
      con, out);
}
DPIRETURN dpi_free_desc(dhdesc desc) {
  return dpi_trc_call(
      DPI_TRC_FREE_DESC, [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_desc(static_cast<dpi_desc*>(desc))); },
      desc);
}
DPIRETURN dpi_alloc_lob_locator(dhstmt stmt, dhloblctr* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_LOB_LOCATOR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            alloc_lob(static_cast<dpi_stmt*>(stmt), reinterpret_cast<dpi_lob_locator**>(out)));
      },
      stmt, out);
}
DPIRETURN dpi_alloc_lob_locator2(dhcon con, dhloblctr* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_LOB_LOCATOR2,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_lob2(static_cast<dpi_con*>(con), reinterpret_cast<dpi_lob_locator**>(out)));
      },
      con, out);
}
DPIRETURN dpi_free_lob_locator(dhloblctr lob) {
  return dpi_trc_call(
      DPI_TRC_FREE_LOB_LOCATOR,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_lob(static_cast<dpi_lob_locator*>(lob))); }, lob);
}
DPIRETURN dpi_alloc_bfile(dhcon con, dhbfile* out) {
  return dpi_trc_call(
      DPI_TRC_ALLOC_BFILE,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(alloc_bfile(static_cast<dpi_con*>(con), reinterpret_cast<dpi_bfile**>(out)));
      },
      con, out);
}
DPIRETURN dpi_free_bfile(dhbfile bfile) {
  return dpi_trc_call(
      DPI_TRC_FREE_BFILE,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(free_bfile(static_cast<dpi_bfile*>(bfile))); }, bfile);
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
  return dpi_trc_call(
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
      kind, handle, type);
}

DPIRETURN dpi_get_explain(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_GET_EXPLAIN,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(get_explain(static_cast<dpi_stmt*>(stmt))); }, stmt);
}
