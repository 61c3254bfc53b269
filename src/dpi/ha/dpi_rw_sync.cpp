// Session replays of a read-write pair (see dpi_rw_sync.h).  The task
// list lives under the connection's object-list mutex; the replaying
// thread takes the whole list out, so requests queued meanwhile go behind
// what it puts back.  Records without mutexes (the wire tests' records)
// are used by one thread and take no lock.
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

struct list_lock {
  dpi_con* con;
  bool held = false;
  explicit list_lock(dpi_con* c) : con(c) { enter(); }
  ~list_lock() { exit(); }
  list_lock(const list_lock&) = delete;
  list_lock& operator=(const list_lock&) = delete;
  void enter() {
    if (held || (con->mutexes_made & 2) == 0) return;
    dpi_mutex_enter(&con->obj_mutex);
    held = true;
  }
  void exit() {
    if (!held) return;
    dpi_mutex_exit(&con->obj_mutex);
    held = false;
  }
};

bool has_events(const dpi_con* con) { return (con->mutexes_made & 4) != 0; }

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

// Ends the owner's turn: the remaining tasks back in front, no owner, the
// waiting threads woken.
void end_turn(dpi_con* con, dpi_sync_tsk* first, dpi_sync_tsk* last, u32 n) {
  list_lock lock(con);
  put_back(con, first, last, n);
  os_interlock_set(&con->sync_owner, NO_OWNER);
  if (has_events(con)) os_event2_set(&con->sync_done);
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
  list_lock lock(con);
  t->prev = con->sync_last;
  if (con->sync_last != nullptr) con->sync_last->next = t;
  else con->sync_first = t;
  con->sync_last = t;
  ++con->sync_count;
}

i32 dpi_deal_sync_tsks(dpi_con* con) {
  const i32 me = os_thread_self_id();
  list_lock lock(con);
  for (;;) {
    const i32 owner = os_interlock_read(&con->sync_owner);
    if (owner == me || con->sync_first == nullptr) return 1;
    if (owner == NO_OWNER) break;
    lock.exit();
    if (has_events(con)) os_event2_wait(&con->sync_done);
    lock.enter();
  }
  dpi_sync_tsk* first = con->sync_first;
  dpi_sync_tsk* last = con->sync_last;
  u32 n = con->sync_count;
  con->sync_first = con->sync_last = nullptr;
  con->sync_count = 0;
  os_interlock_set(&con->sync_owner, me);
  if (has_events(con)) os_event2_reset(&con->sync_done);
  lock.exit();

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

void dpi_destroy_all_sync_tsk(dpi_con* con) {
  list_lock lock(con);
  dpi_destroy_all_sync_tsk_low(con);
}

void dpi_clear_rw_run_info(dpi_con* con) {
  con->primary_share = 25;
  con->rw_active = 0;
  os_interlock_set(&con->svr_sel, 0);
  con->partner_host[0] = '\0';
  con->partner_port = 0xFFFF;
  __atomic_store_n(&con->trx_cnt[0], 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&con->trx_cnt[1], 0, __ATOMIC_SEQ_CST);
  os_interlock_set(&con->sync_owner, NO_OWNER);
}

void dpi_end_rw_run(dpi_con* con) {
  dpi_destroy_all_sync_tsk(con);
  dpi_clear_rw_run_info(con);
}
