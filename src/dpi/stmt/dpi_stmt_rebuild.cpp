// Statement rebuild on the connection's current server (see
// dpi_stmt_rebuild.h).  Its exchanges go through dpi_msg_without_switch:
// inside a redirect, which holds the request mutex already, they do not
// take it again; at the start of a call after a reconnect they take it
// one by one.  Either way the call holds the connection's call lock
// (con/dpi_con.h): no other call runs on the statements rewritten.
#include "dpi/stmt/dpi_stmt_rebuild.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_c2p.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

constexpr u16 CMD_STMT_FREE = 4;

// A buffer of the rebuild's own (a message buffer holds its 32 KB receive
// area inline, too large for the stack).
struct own_buf {
  msgbuf* b;
  own_buf() : b(static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), "dpi/stmt/rebuild", __LINE__))) {
    if (b != nullptr) msgbuf_init(b, MSGBUF_KIND_POOL);
  }
  ~own_buf() {
    if (b == nullptr) return;
    msgbuf_free_tail(b);
    di_free(&dpi_mem_mgmt, b);
  }
  own_buf(const own_buf&) = delete;
  own_buf& operator=(const own_buf&) = delete;
};

// A reply's code as the rebuild's result: non-negative codes are success.
i32 as_result(i32 ret) { return ret < 0 ? ret : DPI_SUCCESS; }

// The steps below over one buffer of the caller's (reset first).
i32 realloc_on(dpi_con* con, dpi_stmt* stmt, msgbuf* b) {
  msgbuf_reset(b);
  dpi_req_alloc_stmt(b);
  i32 rc = dpi_msg_without_switch(con, b, 0);
  if (rc < 0) return rc;
  char text[DPI_MSG_TEXT_BUF];
  rc = dpi_resp_alloc_stmt(stmt, b, text);
  return rc;
}

i32 curname_on(dpi_con* con, dpi_stmt* stmt, msgbuf* b) {
  msgbuf_reset(b);
  i32 rc = dpi_req_set_cur_name(b, stmt, stmt->cur_name, static_cast<u32>(std::strlen(stmt->cur_name)), 1);
  if (rc != 0) return rc < 0 ? rc : DPI_ERR_OUT_OF_MEMORY;
  rc = dpi_msg_without_switch(con, b, 0);
  if (rc < 0) return rc;
  return dpi_buf_head<i32>(b, MSG_HDR_RET);
}

i32 free_on(dpi_con* con, dpi_stmt* stmt, msgbuf* b) {
  msgbuf_reset(b);
  dpi_req_nsimple(b, CMD_STMT_FREE, stmt);
  return dpi_msg_without_switch(con, b, 0);
}

i32 prepare_on(dpi_stmt* stmt, msgbuf* b) {
  msgbuf_reset(b);
  // The text stays: only the descriptors and the prepared marks go.
  stmt_reset_for_prepare_low(stmt);
  stmt_init_prepared_flag(stmt);
  // In field-encryption mode the text's constants become parameters again,
  // bound once the server described them, as at the statement's prepare.
  if (stmt->con->col_enc_mode != 0 && dpi_exec_c2p_opt(stmt, stmt->sql_buf) == -1)
    return stmt->diag.count != 0 ? stmt->diag.first.code : DPI_ERR_SQL_LEX;
  const bool rewritten = dpi_c2p_ready(stmt) && stmt->c2p.prepare_executes == 0;
  const char* text = rewritten ? stmt->c2p.text_buf : stmt->sql_buf;
  if (dpi_req_prepare_in(stmt, b, text, rewritten ? stmt->c2p.sql_code : stmt->sql_text_code, 0) != 0)
    return stmt->diag.count != 0 ? stmt->diag.first.code : DPI_ERR_OUT_OF_MEMORY;
  const i32 rc = dpi_msg_without_switch(stmt->con, b, 0);
  if (rc < 0) return rc;
  if (dpi_resp_prepare(stmt, b) < 0 || (rewritten && dpi_c2p_bind_consts(stmt) < 0))
    return stmt->diag.count != 0 ? stmt->diag.first.code : DPI_ERR_GENERAL;
  stmt_set_cur_svr_prepared(stmt, 0);
  return DPI_SUCCESS;
}

i32 rebuild_one(dpi_con* con, dpi_stmt* stmt, msgbuf* b) {
  const bool def = dpi_stmt_cur_is_def(stmt) != 0;
  i32 rc = realloc_on(con, stmt, b);
  if (rc != DPI_SUCCESS) return rc;
  if (def) {
    dpi_create_default_cursorname(stmt);
    return DPI_SUCCESS;
  }
  rc = curname_on(con, stmt, b);
  if (rc < 0 && rc != DPI_ERR_NETWORK && free_on(con, stmt, b) == DPI_ERR_NETWORK) return DPI_ERR_NETWORK;
  return as_result(rc);
}


// The statements of the connection (those a reconnect left unusable, when
// stale_only) rebuilt over one buffer; a rebuild asked for is forgotten.
i32 rebuild_list(dpi_con* con, bool stale_only) {
  con->rebuild_asked = 0;
  own_buf ob;  // one buffer for every statement's requests
  if (ob.b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  i32 result = DPI_SUCCESS;
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) {
    if (stale_only && s->valid != 0) continue;
    const bool prepared = s->prepared[0] != 0 || s->prepared[1] != 0;
    i32 rc = rebuild_one(con, s, ob.b);
    if (rc == DPI_SUCCESS && prepared) rc = prepare_on(s, ob.b);
    if (rc == DPI_ERR_NETWORK) {
      result = DPI_ERR_NETWORK;
      break;
    }
    s->valid = rc == DPI_SUCCESS ? 1 : 0;
  }
  return result;
}

}  // namespace

i32 dpi_stmt_cur_is_def(const dpi_stmt* stmt) {
  char def[DPI_CUR_NAME_SIZE];
  (void)std::snprintf(def, sizeof def, "QZ7CUR%ld", static_cast<long>(stmt->svr_stmt_id[0]));
  return strcasecmp(stmt->cur_name, def) == 0 ? 1 : 0;
}

i32 dpi_realloc_stmt(dpi_con* con, dpi_stmt* stmt) {
  own_buf ob;
  return ob.b == nullptr ? DPI_ERR_OUT_OF_MEMORY : realloc_on(con, stmt, ob.b);
}

i32 dpi_rebuild_curname(dpi_con* con, dpi_stmt* stmt) {
  own_buf ob;
  return ob.b == nullptr ? DPI_ERR_OUT_OF_MEMORY : curname_on(con, stmt, ob.b);
}

i32 dpi_notify_free_stmt(dpi_con* con, dpi_stmt* stmt) {
  own_buf ob;
  return ob.b == nullptr ? DPI_ERR_OUT_OF_MEMORY : free_on(con, stmt, ob.b);
}

i32 dpi_prepare_for_rebuild_stmt(dpi_stmt* stmt) {
  own_buf ob;
  return ob.b == nullptr ? DPI_ERR_OUT_OF_MEMORY : prepare_on(stmt, ob.b);
}

i32 dpi_rebuild_stmt_low(dpi_con* con, dpi_stmt* stmt) {
  own_buf ob;
  return ob.b == nullptr ? DPI_ERR_OUT_OF_MEMORY : rebuild_one(con, stmt, ob.b);
}


i32 dpi_rebuild_stmt(dpi_con* con) { return rebuild_list(con, false); }

i32 dpi_rebuild_stmt_if_asked(dpi_con* con) {
  if (con == nullptr || con->rebuild_asked == 0 || con->alive == 0) return DPI_SUCCESS;
  return rebuild_list(con, true);
}
