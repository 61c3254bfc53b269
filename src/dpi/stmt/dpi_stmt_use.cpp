// Who is using a statement (see dpi_stmt_use.h).  Every change of the
// word is a compare-and-swap or an atomic add: acquire when a call, a
// cancel or a free takes its part, release when it gives it back, so that
// what one did to the statement is seen by the next.
#include "dpi/stmt/dpi_stmt_use.h"

#include "dpi/core/dpi_hhead.h"
#include "qz/os.h"

namespace {

constexpr u32 CALLS = 0xFFFFu;
constexpr u32 CANCEL_ONE = 1u << 16;
constexpr u32 CANCELS = 0xFFFu << 16;
constexpr u32 MARK = 1u << 30;
constexpr u32 CLAIM = 1u << 31;

u32 load(const dpi_stmt* s) { return __atomic_load_n(&s->use, __ATOMIC_ACQUIRE); }

bool swap(dpi_stmt* s, u32* seen, u32 to) {
  return __atomic_compare_exchange_n(&s->use, seen, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// A claim is held for a local step or a release; a moment's sleep between
// looks keeps the waiter off the processor.
void wait_a_moment() { os_thread_sleep(1); }

}  // namespace

void dpi_stmt_enter(dpi_stmt* s) {
  u32 v = load(s);
  for (;;) {
    if ((v & CLAIM) != 0) {
      wait_a_moment();
      v = load(s);
      continue;
    }
    if (swap(s, &v, v + 1)) return;
  }
}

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

dpi_stmt_use::dpi_stmt_use(void* handle) : held(static_cast<dpi_stmt*>(handle)) {
  if (hhead_magic_valid(held, DPI_HNDL_STMT) == 0) held = nullptr;
  if (held != nullptr) dpi_stmt_enter(held);
}

dpi_stmt_use::~dpi_stmt_use() {
  if (held != nullptr) dpi_stmt_leave(held);
}

dpi_cancel_find dpi_stmt_cancel_begin(dpi_stmt* s) {
  u32 v = __atomic_add_fetch(&s->use, CANCEL_ONE, __ATOMIC_ACQ_REL);
  for (;;) {
    if ((v & CLAIM) != 0) return DPI_CANCEL_TAKEN;
    const bool running = (v & CALLS) != 0;
    if (swap(s, &v, v | (running ? MARK : CLAIM))) return running ? DPI_CANCEL_RUNNING : DPI_CANCEL_IDLE;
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
}

i32 dpi_stmt_try_claim(dpi_stmt* s) {
  u32 v = load(s);
  while ((v & (CALLS | CLAIM)) == 0)
    if (swap(s, &v, v | CLAIM)) return 1;
  return 0;
}

void dpi_stmt_unclaim(dpi_stmt* s) { __atomic_and_fetch(&s->use, ~CLAIM, __ATOMIC_RELEASE); }

// The count of cancels still on their way out stays: each takes its own
// part back.
void dpi_stmt_use_reset(dpi_stmt* s) { __atomic_and_fetch(&s->use, CANCELS, __ATOMIC_RELEASE); }
