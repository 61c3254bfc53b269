// What a call holds (see dpi_stmt_use.h).  A call pins its handles, then
// takes the lock of the connection behind them: at once when it is free
// (the common case, with the handles still pinned), else after giving the
// handles back and pinning the connection alone, so that no release of a
// handle, which runs under that lock, ever waits for a thread that waits
// for the lock.  Having the lock, the call looks its handles up again and
// checks that they still belong to the connection it locked (a freed
// handle's memory may have become another connection's handle).
#include "dpi/stmt/dpi_stmt_use.h"

#include <utility>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_keys.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/conv/dpi_bfile_rec.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/conv/dpi_obj_desc_rec.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/result/dpi_bfile.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_rebuild.h"
#include "os/os_fork.h"

namespace {

constexpr u32 CALLS = 0xFFFFu;
constexpr u32 MARK = 1u << 30;

u32 load(const dpi_stmt* s) { return __atomic_load_n(&s->use, __ATOMIC_ACQUIRE); }

bool swap(dpi_stmt* s, u32* seen, u32 to) {
  return __atomic_compare_exchange_n(&s->use, seen, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

bool has_con(i32 kind) { return kind >= DPI_HNDL_CON && kind <= DPI_HNDL_BFILE; }

// Entries that gave a lock back without their result (dpi_use_missed_results).
u64 g_missed = 0;


// The record of a -1 that left none (dpi_use::left_record): -70019 (the
// link was lost) when a kill's mark stands or a step of the call failed
// for a kill, else -70106 ("Internal error": a path of the library that
// should have said why), on the entry's handle in the connection's
// language and code page.
void record_failure(dpi_con* con, void* h, i32 kind) {
  dpi_diag* d = dpi_handle_diag(h, kind);
  if (d == nullptr) return;
  const i32 code = con->kill_hit != 0 || dpi_con_killed(con) != 0 ? DPI_ERR_NETWORK : DPI_ERR_INTERNAL;
  dpi_diag_add_rec(d, code, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
}

// Kinds a call pins: an environment, and every kind of a connection.
bool pinned(i32 kind) { return kind == DPI_HNDL_ENV || has_con(kind); }

// The connection of an object value (walking up from a part of another
// value) or of an object descriptor (from a child to its top descriptor).
dpi_con* con_of_obj(const dpi_obj* o) {
  while (o->is_sub != 0 && o->owner != nullptr) o = static_cast<const dpi_obj*>(o->owner);
  return static_cast<dpi_con*>(o->owner);
}

dpi_con* con_of_obj_desc(const dpi_obj_desc* d) {
  while (d->origin == DPI_OBJ_DESC_CHILD && d->owner != nullptr) d = static_cast<const dpi_obj_desc*>(d->owner);
  return static_cast<dpi_con*>(d->owner);
}

// The connection behind a pinned handle (NULL: none), and the statement a
// call on it runs on (a statement, or the statement of its own descriptor).
dpi_con* con_of(void* h, i32 kind, dpi_stmt** stmt) {
  *stmt = nullptr;
  switch (kind) {
    case DPI_HNDL_CON:
      return static_cast<dpi_con*>(h);
    case DPI_HNDL_STMT:
      *stmt = static_cast<dpi_stmt*>(h);
      return (*stmt)->con;
    case DPI_HNDL_DESC: {
      auto* d = static_cast<dpi_desc*>(h);
      if (d->kind == DPI_DESC_USER) return static_cast<dpi_con*>(d->owner);
      *stmt = static_cast<dpi_stmt*>(d->owner);
      return *stmt != nullptr ? (*stmt)->con : nullptr;
    }
    case DPI_HNDL_LOB:
      return static_cast<dpi_lob_locator*>(h)->con;
    case DPI_HNDL_OBJ:
      return con_of_obj(static_cast<dpi_obj*>(h));
    case DPI_HNDL_OBJDESC:
      return con_of_obj_desc(static_cast<dpi_obj_desc*>(h));
    case DPI_HNDL_BFILE:
      return static_cast<dpi_bfile*>(h)->con;
    default:
      return nullptr;
  }
}

}  // namespace

dpi_diag* dpi_handle_diag(void* h, i32 kind) {
  if (h == nullptr) return nullptr;
  switch (kind) {
    case DPI_HNDL_ENV: return &static_cast<dpi_env*>(h)->diag;
    case DPI_HNDL_CON: return &static_cast<dpi_con*>(h)->diag;
    case DPI_HNDL_STMT: return &static_cast<dpi_stmt*>(h)->diag;
    case DPI_HNDL_DESC: return &static_cast<dpi_desc*>(h)->diag;
    case DPI_HNDL_LOB: return &static_cast<dpi_lob_locator*>(h)->diag;
    case DPI_HNDL_BFILE: return &static_cast<dpi_bfile*>(h)->diag;
    case DPI_HNDL_OBJ: return &static_cast<dpi_obj*>(h)->diag;
    case DPI_HNDL_OBJDESC: return &static_cast<dpi_obj_desc*>(h)->diag;
    default: return nullptr;
  }
}

void dpi_stmt_enter(dpi_stmt* s) { __atomic_add_fetch(&s->use, 1u, __ATOMIC_ACQ_REL); }

void dpi_stmt_leave(dpi_stmt* s) {
  u32 v = load(s);
  for (;;) {
    u32 to = v - 1;
    if ((to & CALLS) == 0 && (to & MARK) != 0) {
      // The marked call leaves an asynchronous call pending: the cancel
      // was meant for it.
      if (s->async_fid != 0) s->async_cancelled = 1;
      to &= ~MARK;
    }
    if (swap(s, &v, to)) return;
  }
}

i32 dpi_stmt_cancel_mark(dpi_stmt* s) {
  u32 v = load(s);
  while ((v & CALLS) != 0)
    if (swap(s, &v, v | MARK)) return 1;
  return 0;
}

i32 dpi_stmt_cancel_marked(const dpi_stmt* s) { return (load(s) & MARK) != 0 ? 1 : 0; }

// Pins the handles not yet pinned; one that is gone is set to NULL.
void dpi_use::pin_all(void* h[2], const i32 k[2]) {
  for (u32 i = 0; i < 2; ++i) {
    if (h[i] == nullptr || !pinned(k[i]) || pin[i] != nullptr) continue;
    const dpi_pin_result r = dpi_hreg_pin(h[i], k[i]);
    if (r == DPI_PIN_GONE) {
      h[i] = nullptr;
      continue;
    }
    pin[i] = h[i];
    pin_kind[i] = k[i];
    unchecked[i] = r == DPI_PIN_UNCHECKED;
  }
}

// The connection behind the pinned handle i, NULL when there is none or
// the handle's tag is not its kind's (a kind the registry could not keep
// lets a handle through unpinned; its worker refuses it).  A pinned
// connection's tag is read only under its lock (its release clears it
// there).
dpi_con* dpi_use::con_behind(u32 i, dpi_stmt** stmt) const {
  *stmt = nullptr;
  if (pin[i] == nullptr) return nullptr;
  if ((pin_kind[i] != DPI_HNDL_CON || unchecked[i]) &&
      *static_cast<const dpi_hhead*>(pin[i]) != hhead_tag_of(pin_kind[i]))
    return nullptr;
  return con_of(const_cast<void*>(pin[i]), pin_kind[i], stmt);
}

// A connection a forked child inherited whose lock is held or waited for
// (the child uses such a connection from one thread: a holder is one of
// the parent's threads, which the child does not have).
namespace {
bool inherited_busy(dpi_con* con) {
  return con != nullptr && dpi_hreg_inherited(con, DPI_HNDL_CON) != 0 && dpi_call_lock_busy(&con->call) != 0;
}
}  // namespace

// Locks the connections of the pinned handles: true, or false when a
// handle belongs to another connection now (its memory was freed and
// reused while the lock was waited for): everything is given back and
// taken again.
bool dpi_use::lock_all(void* h[2], const i32 k[2]) {
  dpi_stmt* stmt[2] = {nullptr, nullptr};
  dpi_con* want[2] = {con_behind(0, &stmt[0]), con_behind(1, &stmt[1])};
  counted = stmt[0] != nullptr ? stmt[0] : stmt[1];
  if (want[0] == want[1] || want[1] == nullptr) want[1] = nullptr;
  else if (want[0] == nullptr) want[0] = want[1], want[1] = nullptr;
  else if (want[1] < want[0]) std::swap(want[0], want[1]);
  if (want[0] == nullptr) return true;
  // In a forked child, an inherited connection whose lock a thread of the
  // parent held or waited for at the fork is never let go: the handles
  // count as gone, with nothing waited for.
  if (os_fork_gen() != 0 && (inherited_busy(want[0]) || inherited_busy(want[1]))) {
    give_back();
    h[0] = h[1] = nullptr;
    return true;
  }
  // The common case: one connection, its lock free.
  if (want[1] == nullptr && dpi_con_call_try(want[0]) != 0) {
    locked[0] = want[0];
    return true;
  }
  // Wait with the connections pinned and the handles given back, then
  // look the handles up again.
  for (u32 i = 0; i < 2 && want[i] != nullptr; ++i) {
    // A connection is released only after its handles: one that is gone
    // while a handle of it is pinned is not met; were it, both are gone.
    if (dpi_hreg_pin(want[i], DPI_HNDL_CON) == DPI_PIN_GONE) {
      give_back();
      h[0] = h[1] = nullptr;
      return true;
    }
    con_pin[i] = want[i];
  }
  for (u32 i = 0; i < 2; ++i) {
    if (pin[i] == nullptr) continue;
    dpi_hreg_unpin(pin[i], pin_kind[i]);
    pin[i] = nullptr;
    unchecked[i] = false;
  }
  for (u32 i = 0; i < 2 && want[i] != nullptr; ++i) {
    dpi_con_call_enter(want[i]);
    locked[i] = want[i];
  }
  pin_all(h, k);
  for (u32 i = 0; i < 2; ++i) {
    // A handle freed meanwhile counts no call (its statement is gone).
    const dpi_con* now = con_behind(i, &stmt[i]);
    if (now != nullptr && now != want[0] && now != want[1]) return false;
  }
  counted = stmt[0] != nullptr ? stmt[0] : stmt[1];
  return true;
}

// The free of a connection holds the connection's environment as well,
// until its lock is given back (the record goes then): the environment
// outlives the connection's release.  A connection still live under its
// lock is on its environment's list, so that environment is not being
// freed and the pin holds.
void dpi_use::hold_env(const void* con) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return;
  const dpi_env* env = static_cast<const dpi_con*>(con)->env;
  if (dpi_hreg_pin(env, DPI_HNDL_ENV) == DPI_PIN_OK) env_pin = env;
}

void dpi_use::take(void* h[2], const i32 k[2], dpi_use_mode mode) {
  void* const asked[2] = {h[0], h[1]};
  if (mode == DPI_USE_FREE && dpi_hreg_forget(h[0], k[0]) != 0) {
    // Inherited across a fork: given up here, the worker not run.  A
    // connection's session is over for this process.
    if (k[0] == DPI_HNDL_CON) dpi_con_drop_session_keys(static_cast<dpi_con*>(h[0]));
    h[0] = nullptr;
    forgotten = true;
    return;
  }
  for (;;) {
    pin_all(h, k);
    if (mode == DPI_USE_PIN || lock_all(h, k)) break;
    give_back();
    h[0] = asked[0];
    h[1] = asked[1];
  }
  if (mode == DPI_USE_FREE && k[0] == DPI_HNDL_CON && h[0] != nullptr) hold_env(h[0]);
  kill_step = mode == DPI_USE_KILL;
  entry = h[0];
  entry_kind = k[0];
  if ((mode == DPI_USE_CALL || mode == DPI_USE_READ) && counted != nullptr) {
    // A call on a statement first rebuilds the statements a reconnect left
    // unusable: the cross-cutting work of the request that follows it.
    if (mode == DPI_USE_CALL) (void)dpi_rebuild_stmt_if_asked(counted->con);
    dpi_stmt_enter(counted);
  } else {
    counted = nullptr;
  }
  for (u32 i = 0; i < 2; ++i)
    if (locked[i] != nullptr) con_added[i] = locked[i]->diag.added;
  ok = (h[0] != nullptr || asked[0] == nullptr) && (h[1] != nullptr || asked[1] == nullptr);
}

void dpi_use::give_back() {
  if (counted != nullptr) dpi_stmt_leave(counted);
  counted = nullptr;
  // The locks first: a connection that its call freed goes when its lock
  // is given back (the pins of its handles are then no-ops), and a call
  // that waited keeps its connection pinned until it has left the lock.
  for (u32 i = 2; i-- > 0;) {
    if (locked[i] != nullptr) dpi_con_call_leave(locked[i]);
    locked[i] = nullptr;
  }
  for (u32 i = 2; i-- > 0;) {
    if (pin[i] != nullptr) dpi_hreg_unpin(pin[i], pin_kind[i]);
    pin[i] = nullptr;
    unchecked[i] = false;
    if (con_pin[i] != nullptr) dpi_hreg_unpin(con_pin[i], DPI_HNDL_CON);
    con_pin[i] = nullptr;
  }
  if (env_pin != nullptr) dpi_hreg_unpin(env_pin, DPI_HNDL_ENV);
  env_pin = nullptr;
}

bool dpi_use::left_record() const {
  for (u32 i = 0; i < 2; ++i) {
    const dpi_diag* d = dpi_handle_diag(const_cast<void*>(pin[i]), pin_kind[i]);
    if (d != nullptr && d->count != 0) return true;
  }
  for (u32 i = 0; i < 2; ++i) {
    const dpi_con* con = locked[i];
    if (con != nullptr && con->diag.count != 0 && con->diag.added != con_added[i]) return true;
  }
  return false;
}

void dpi_use::settle(i64 rc) const {
  settled = true;
  if (rc == -1 && locked[0] != nullptr && !left_record()) record_failure(locked[0], entry, entry_kind);
  for (dpi_con* con : locked)
    if (con != nullptr) dpi_con_call_result(con, rc, kill_step ? 0 : 1);
}

dpi_use::~dpi_use() {
  if (!settled && (locked[0] != nullptr || locked[1] != nullptr)) __atomic_add_fetch(&g_missed, 1u, __ATOMIC_RELAXED);
  give_back();
}

u64 dpi_use_missed_results(void) { return __atomic_load_n(&g_missed, __ATOMIC_RELAXED); }
