// Session replays of a read-write pair (see dpi_rw_sync.h).  The task
// list belongs to the call that holds the connection's call lock
// (con/dpi_con.h); the replaying call takes the whole list out, so
// requests queued meanwhile go behind what it puts back.
#include "dpi/ha/dpi_rw_sync.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/core/dpi_init.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

constexpr i32 NO_OWNER = -1;

void free_chain(dpi_sync_tsk* t) {
  while (t != nullptr) {
    dpi_sync_tsk* next = t->next;
    di_free(&dpi_mem_mgmt, t);
    t = next;
  }
}

// Puts the chain first..last (n tasks) in front of the connection's list.
void put_back(dpi_con* con, dpi_sync_tsk* first, dpi_sync_tsk* last, u32 n) {
  if (first == nullptr) return;
  first->prev = nullptr;
  last->next = con->sync_first;
  if (con->sync_first != nullptr) con->sync_first->prev = last;
  else con->sync_last = last;
  con->sync_first = first;
  con->sync_count += n;
}

// Ends the owner's turn: the remaining tasks back in front, no owner.
void end_turn(dpi_con* con, dpi_sync_tsk* first, dpi_sync_tsk* last, u32 n) {
  put_back(con, first, last, n);
  con->sync_owner = NO_OWNER;
}

}  // namespace

void dpi_add_one_sync_tsk(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql) {
  dpi_add_one_sync_tsk_in(con, kind, svr, login_gen, sql, con->cnvt.local_code);
}

void dpi_add_one_sync_tsk_in(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql, i32 code) {
  const size_t n = sql != nullptr ? std::strlen(sql) : 0;
  auto* t = static_cast<dpi_sync_tsk*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_sync_tsk) + n, "dpi/src/rw", __LINE__));
  if (t == nullptr) return;
  t->kind = static_cast<u8>(kind);
  t->svr = static_cast<u8>(svr == 1 ? 1 : 0);
  t->data = &t->svr;
  t->login_gen = static_cast<i64>(login_gen);
  t->code = code;
  if (n != 0) std::memcpy(t->text, sql, n);
  t->text[n] = '\0';
  t->next = nullptr;
  t->prev = con->sync_last;
  if (con->sync_last != nullptr) con->sync_last->next = t;
  else con->sync_first = t;
  con->sync_last = t;
  ++con->sync_count;
}

i32 dpi_deal_sync_tsks(dpi_con* con) {
  // The replay's own requests pass.
  const i32 me = os_thread_self_id();
  if (con->sync_owner == me || con->sync_first == nullptr) return 1;
  dpi_sync_tsk* first = con->sync_first;
  dpi_sync_tsk* last = con->sync_last;
  u32 n = con->sync_count;
  con->sync_first = con->sync_last = nullptr;
  con->sync_count = 0;
  con->sync_owner = me;

  const u32 diag_before = con->diag.count;
  i32 code = 0;
  dpi_stmt* tmp = dpi_alloc_stmt_low(con, &code);
  if (tmp == nullptr) {
    end_turn(con, first, last, n);
    if (con->diag.count > diag_before) dpi_diag_drop_last(&con->diag);
    return 0;
  }
  dpi_create_default_cursorname(tmp);
  const i64 gen = con->login_gen;
  while (first != nullptr) {
    dpi_sync_tsk* t = first;
    if (t->login_gen == gen) {
      tmp->sql = t->text;
      tmp->sql_text_code = t->code;
      // The replay runs on the task's server: the statement "came from" the
      // other one.
      const i32 rc = dpi_syn_rw_sql(tmp, t->svr == 1 ? 0 : 1, static_cast<u64>(gen), 1);
      if (rc != 0 && rc != 1) break;
    }
    first = t->next;
    if (first != nullptr) first->prev = nullptr;
    else last = nullptr;
    di_free(&dpi_mem_mgmt, t);
    --n;
  }
  tmp->sql = nullptr;
  // Freed while this thread still owns the turn: its STMT_FREE requests
  // must not start another replay of what failed.
  (void)dpi_free_stmt_inner(tmp, 0);
  end_turn(con, first, last, n);
  return first == nullptr ? 1 : 0;
}

void dpi_destroy_all_sync_tsk_low(dpi_con* con) {
  free_chain(con->sync_first);
  con->sync_first = con->sync_last = nullptr;
  con->sync_count = 0;
}

void dpi_destroy_all_sync_tsk(dpi_con* con) { dpi_destroy_all_sync_tsk_low(con); }

void dpi_clear_rw_run_info(dpi_con* con) {
  con->primary_share = 25;
  con->rw_active = 0;
  os_interlock_set(&con->svr_sel, 0);
  con->partner_host[0] = '\0';
  con->partner_port = 0xFFFF;
  __atomic_store_n(&con->trx_cnt[0], 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&con->trx_cnt[1], 0, __ATOMIC_SEQ_CST);
  con->sync_owner = NO_OWNER;
}

void dpi_end_rw_run(dpi_con* con) {
  dpi_destroy_all_sync_tsk(con);
  dpi_clear_rw_run_info(con);
}
