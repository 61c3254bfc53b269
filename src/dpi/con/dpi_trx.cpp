// A transaction's end as the connection sees it: the COMMIT and ROLLBACK
// replies, the read-write balancing step, and whether the session's
// transaction holds changes of its own.
#include "dpi/con/dpi_trx.h"

#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"
#include "qz/os.h"

namespace {

// Statements that change no data: queries, plans and session settings.
// Every other kind, an unknown one too (a procedure call, a block, DDL),
// may have changed something.
bool changes_nothing(i16 fcode) {
  return fcode == DPI_FC_QUERY || fcode == DPI_FC_PLAN || dpi_fcode_is_session_setting(fcode) != 0;
}

// The session's transaction spans statements: autocommit off, or the
// server said it opened one.
bool spans_statements(const dpi_con* con) {
  return con->autocommit == 0 || con->trx_open != 0;
}

// The flag is written by the thread that parses a reply and read by the
// cache look-ups of the connection's other statements and by the end of a
// transaction; every access is one of these two.
void set_held(dpi_con* con, u8 v) { __atomic_store_n(&con->uncommitted, v, __ATOMIC_RELAXED); }
u8 held(const dpi_con* con) { return __atomic_load_n(&con->uncommitted, __ATOMIC_RELAXED); }

i32 resp_trx_end(dpi_con* con, msgbuf* buf) {
  const i32 rc = dpi_resp_nsimple(&con->diag, buf, &con->cnvt);
  dpi_resp_switch_con_svr(con, buf->svr_sel == 1 ? 1 : 0, 0);
  return rc;
}

}  // namespace

i32 dpi_resp_commit(dpi_con* con, msgbuf* buf) { return resp_trx_end(con, buf); }
i32 dpi_resp_rollback(dpi_con* con, msgbuf* buf) { return resp_trx_end(con, buf); }

i32 dpi_trx_is_over(i32 word) { return word == 0 || word == 32 ? 1 : 0; }

void dpi_resp_switch_con_svr(dpi_con* con, i32 svr, i32 trx_word) {
  if (con->rw_active == 0 || dpi_trx_is_over(trx_word) == 0) return;
  const i64 p = con->primary_share;
  i32 to_second;
  if (con->svr[0].isolation == 3 || p == 100) {
    to_second = 0;
  } else if (p == 0) {
    to_second = 1;
  } else {
    const i32 me = svr == 1 ? 1 : 0;
    const i64 mine = __atomic_add_fetch(&con->trx_cnt[me], 1, __ATOMIC_SEQ_CST);
    const i64 other = __atomic_load_n(&con->trx_cnt[1 - me], __ATOMIC_SEQ_CST);
    const i64 d = me == 0 ? mine : other, e = me == 0 ? other : mine;
    to_second = d * (100 - p) < e * p ? 0 : 1;
  }
  // The selector the exchange gives the next request.
  os_interlock_set(&con->svr_sel, to_second);
}

void dpi_trx_ended(dpi_con* con, i32 committed) {
  if (committed != 0 && held(con) != 0) __atomic_store_n(&con->rs_recheck, 1, __ATOMIC_RELEASE);
  set_held(con, 0);
}

void dpi_trx_note_exec(dpi_con* con, i16 fcode, i32 word, i32 ret) {
  if (fcode == DPI_FC_COMMIT || fcode == DPI_FC_ROLLBACK) {
    if (ret >= 0) dpi_trx_ended(con, fcode == DPI_FC_COMMIT ? 1 : 0);
    return;
  }
  // A refused statement changed nothing; its word still tells whether the
  // transaction is open.
  const bool changed = ret >= 0 && !changes_nothing(fcode);
  if (spans_statements(con)) {
    if (changed || dpi_trx_is_over(word) == 0) set_held(con, 1);
    return;
  }
  // Autocommit: the statement committed its own changes and whatever an
  // earlier transaction had left.
  if (ret < 0) return;
  if (changed) set_held(con, 1);
  dpi_trx_ended(con, 1);
}

void dpi_trx_note_change(dpi_con* con) {
  set_held(con, 1);
  if (!spans_statements(con)) dpi_trx_ended(con, 1);
}

void dpi_trx_reset(dpi_con* con) { set_held(con, 0); }

i32 dpi_trx_has_recorded_changes(const dpi_con* con) { return held(con) != 0 ? 1 : 0; }

i32 dpi_trx_holds_changes(const dpi_con* con) {
  // The pending flag is read under the request mutex, which its writers hold.
  return held(con) != 0 || (spans_statements(con) && dpi_wire_async_pending(const_cast<dpi_con*>(con)) != 0) ? 1 : 0;
}
