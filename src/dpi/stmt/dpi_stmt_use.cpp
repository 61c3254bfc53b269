// What a call may touch, and who is using a statement (see
// dpi_stmt_use.h).  Every change of the statement's word is a
// compare-and-swap or an atomic add: acquire when a call, a cancel or a
// free takes its part, release when it gives it back, so that what one
// did to the statement is seen by the next.
#include "dpi/stmt/dpi_stmt_use.h"

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/result/dpi_bfile.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qz/os.h"

namespace {

constexpr u32 CALLS = 0xFFFFu;
constexpr u32 CANCEL_ONE = 1u << 16;
constexpr u32 CANCELS = 0xFFFu << 16;
constexpr u32 END = 1u << 28;
constexpr u32 MARK = 1u << 30;
constexpr u32 CLAIM = 1u << 31;

u32 load(const dpi_stmt* s) { return __atomic_load_n(&s->use, __ATOMIC_ACQUIRE); }

bool swap(dpi_stmt* s, u32* seen, u32 to) {
  return __atomic_compare_exchange_n(&s->use, seen, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// This thread's mark in use_owner: the address of a thread-local byte.
thread_local char t_self;
uintptr_t self() { return reinterpret_cast<uintptr_t>(&t_self); }
uintptr_t owner(const dpi_stmt* s) { return __atomic_load_n(&s->use_owner, __ATOMIC_RELAXED); }
void set_owner(dpi_stmt* s, uintptr_t who) { __atomic_store_n(&s->use_owner, who, __ATOMIC_RELAXED); }

// A claim is held for a local step or a release, a call for its length; a
// moment's sleep between looks keeps the waiter off the processor.
void wait_a_moment() { os_thread_sleep(1); }

// The one rule of a change the connection makes to a part of a statement
// (the thread holds the statement): it applies only to a part that was set
// by something older than the change.  A cursor that an exchange after a
// rollback's opened stays open; a statement rebuilt after a lost link
// stays usable.
void apply(dpi_stmt* s, u8 part, i32 value, u64 at) {
  if (part >= DPI_STMT_PARTS || s->part_at[part] >= at) return;
  s->part_at[part] = at;
  switch (part) {
    case DPI_STMT_PART_CURSOR:
      stmt_reset_for_rollback(s);
      break;
    case DPI_STMT_PART_VALID:
      __atomic_store_n(&s->valid, static_cast<u8>(value != 0 ? 1 : 0), __ATOMIC_RELAXED);
      break;
    default:
      s->sql_charset = value;
      break;
  }
}

// A change left: its stamp above its value, so that the later of two
// changes is the larger word.
constexpr u32 VALUE_BITS = 16;
u64 pack(i32 value, u64 at) { return at << VALUE_BITS | static_cast<u16>(value); }

// The changes left for the statement, applied by the thread that now
// holds it (a call or a claim).
void apply_pending(dpi_stmt* s) {
  for (u8 part = 0; part < DPI_STMT_PARTS; ++part) {
    if (__atomic_load_n(&s->pending[part], __ATOMIC_ACQUIRE) == 0) continue;
    const u64 w = __atomic_exchange_n(&s->pending[part], u64{0}, __ATOMIC_ACQ_REL);
    if (w != 0) apply(s, part, static_cast<i32>(w & 0xFFFFu), w >> VALUE_BITS);
  }
}

// Leaves the change for the statement; of two left for one part the later
// stays (the earlier would change only what the later changes too).
void leave(dpi_stmt* s, u8 part, i32 value, u64 at) {
  const u64 w = pack(value, at);
  u64 seen = __atomic_load_n(&s->pending[part], __ATOMIC_ACQUIRE);
  while (seen < w && !__atomic_compare_exchange_n(&s->pending[part], &seen, w, false, __ATOMIC_ACQ_REL,
                                                  __ATOMIC_ACQUIRE)) {
  }
}

// The connection behind a pinned child handle (NULL: none to pin).
const void* con_of(const void* h, i32 kind) {
  switch (kind) {
    case DPI_HNDL_STMT:
      return static_cast<const dpi_stmt*>(h)->con;
    case DPI_HNDL_LOB:
      return static_cast<const dpi_lob_locator*>(h)->con;
    case DPI_HNDL_BFILE:
      return static_cast<const dpi_bfile*>(h)->con;
    default:
      return nullptr;
  }
}

}  // namespace

i32 dpi_stmt_enter(dpi_stmt* s) {
  const uintptr_t me = self();
  u32 v = load(s);
  for (;;) {
    if ((v & END) != 0) return 0;
    const u32 calls = v & CALLS;
    if ((v & CLAIM) != 0 || (calls != 0 && owner(s) != me)) {
      wait_a_moment();
      v = load(s);
      continue;
    }
    if (swap(s, &v, v + 1)) {
      if (calls == 0) {
        // The outermost call: what was left applies before it starts, and
        // never beneath a call that runs.
        set_owner(s, me);
        apply_pending(s);
      }
      return 1;
    }
  }
}

void dpi_stmt_leave(dpi_stmt* s) {
  u32 v = load(s);
  for (;;) {
    u32 to = v - 1;
    if ((to & CALLS) == 0) {
      set_owner(s, 0);
      if ((to & MARK) != 0) {
        // The marked call leaves an asynchronous call pending: the cancel
        // was meant for it.
        if (s->async_fid != 0) s->async_cancelled = 1;
        to &= ~MARK;
      }
    }
    if (swap(s, &v, to)) return;
  }
}

bool dpi_use::take(void* handle, i32 kind, dpi_use_mode mode) {
  if (handle == nullptr || kind < DPI_HNDL_CON || kind > DPI_HNDL_BFILE) return true;
  for (;;) {
    const dpi_pin_result r =
        mode == DPI_USE_ALONE && kind == DPI_HNDL_CON ? dpi_hreg_pin_alone(handle, kind) : dpi_hreg_pin(handle, kind);
    if (r != DPI_PIN_OK) return false;
    pin[0] = handle;
    pin_kind[0] = kind;
    // A handle the registry let through unpinned (an incomplete kind) is
    // checked by its tag alone.
    if (hhead_magic_valid(handle, kind) == 0) return ok = true;
    dpi_stmt* stmt = kind == DPI_HNDL_STMT ? static_cast<dpi_stmt*>(handle) : nullptr;
    const void* con = con_of(handle, kind);
    if (kind == DPI_HNDL_DESC) {
      const auto* d = static_cast<const dpi_desc*>(handle);
      if (d->kind == DPI_DESC_USER) {
        con = d->owner;
      } else {
        // A statement's own descriptor lives in the statement: the call
        // runs on that statement.
        stmt = static_cast<dpi_stmt*>(d->owner);
        con = stmt != nullptr ? stmt->con : nullptr;
      }
    }
    if (con != nullptr) {
      // A cancel gets in while a logout only waits to hold the connection
      // alone: it may be what ends the call that logout waits for.
      const dpi_pin_result c = dpi_hreg_try_pin(con, DPI_HNDL_CON, mode == DPI_USE_PIN ? 1 : 0);
      if (c == DPI_PIN_BUSY) {
        // The connection is held alone (a logout or a free): wait for it
        // without a pin, then look the handle up again.
        give_back();
        dpi_hreg_wait_free(con, DPI_HNDL_CON);
        continue;
      }
      if (c != DPI_PIN_OK) {
        give_back();
        return false;
      }
      pin[1] = con;
      pin_kind[1] = DPI_HNDL_CON;
    }
    if (stmt != nullptr && mode == DPI_USE_CALL) {
      if (dpi_stmt_enter(stmt) == 0) {
        give_back();
        return false;
      }
      entered = stmt;
    }
    return ok = true;
  }
}

void dpi_use::give_back() {
  if (entered != nullptr) dpi_stmt_leave(entered);
  entered = nullptr;
  for (u32 i = 2; i-- > 0;) {
    if (pin[i] != nullptr) dpi_hreg_unpin(pin[i], pin_kind[i]);
    pin[i] = nullptr;
  }
}

dpi_use::~dpi_use() { give_back(); }

dpi_cancel_find dpi_stmt_cancel_begin(dpi_stmt* s) {
  u32 v = __atomic_add_fetch(&s->use, CANCEL_ONE, __ATOMIC_ACQ_REL);
  for (;;) {
    if ((v & CLAIM) != 0) return DPI_CANCEL_TAKEN;
    const bool running = (v & CALLS) != 0;
    if (swap(s, &v, v | (running ? MARK : CLAIM))) {
      if (!running) apply_pending(s);
      return running ? DPI_CANCEL_RUNNING : DPI_CANCEL_IDLE;
    }
  }
}

void dpi_stmt_cancel_end(dpi_stmt* s, dpi_cancel_find found) {
  const u32 give = CANCEL_ONE + (found == DPI_CANCEL_IDLE ? CLAIM : 0);
  __atomic_sub_fetch(&s->use, give, __ATOMIC_RELEASE);
}

i32 dpi_stmt_cancel_marked(const dpi_stmt* s) { return (load(s) & MARK) != 0 ? 1 : 0; }

void dpi_stmt_claim_for_free(dpi_stmt* s) {
  u32 v = load(s);
  for (;;) {
    if ((v & (CALLS | CLAIM)) != 0) {
      wait_a_moment();
      v = load(s);
      continue;
    }
    if (swap(s, &v, v | CLAIM)) break;
  }
  while ((load(s) & CANCELS) != 0) wait_a_moment();
  apply_pending(s);
}

void dpi_stmt_end(dpi_stmt* s) { __atomic_or_fetch(&s->use, END, __ATOMIC_RELEASE); }

void dpi_stmt_unend(dpi_stmt* s) { __atomic_and_fetch(&s->use, ~END, __ATOMIC_RELEASE); }

i32 dpi_stmt_try_claim(dpi_stmt* s) {
  u32 v = load(s);
  while ((v & (CALLS | CLAIM)) == 0)
    if (swap(s, &v, v | CLAIM)) {
      apply_pending(s);
      return 1;
    }
  return 0;
}

void dpi_stmt_unclaim(dpi_stmt* s) { __atomic_and_fetch(&s->use, ~CLAIM, __ATOMIC_RELEASE); }

// The count of cancels still on their way out stays: each takes its own
// part back.
void dpi_stmt_use_reset(dpi_stmt* s) {
  for (u64& w : s->pending) __atomic_store_n(&w, u64{0}, __ATOMIC_RELAXED);
  set_owner(s, 0);
  __atomic_and_fetch(&s->use, CANCELS, __ATOMIC_RELEASE);
}

void dpi_stmt_reset_or_leave(dpi_stmt* s, u8 part, i32 value, u64 at) {
  if (part >= DPI_STMT_PARTS) return;
  if (dpi_stmt_try_claim(s) != 0) {
    apply(s, part, value, at);
    dpi_stmt_unclaim(s);
    return;
  }
  if ((load(s) & CALLS) != 0 && owner(s) == self()) {
    apply(s, part, value, at);
    return;
  }
  leave(s, part, value, at);
}
