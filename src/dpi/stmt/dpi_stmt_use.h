// What a call holds, and the mark a cancel leaves on a running call.
//
// Every API entry on a connection or on a handle of it (a statement or
// its descriptor, a user descriptor, a LOB locator, a BFILE, an object
// value or object descriptor) holds a dpi_use for its whole length: it
// pins the handle in the live-handle registry (core/dpi_hreg.h), finds the
// connection the handle belongs to and holds that connection's call lock
// (the rule at the head of con/dpi_con.h).  A handle that is absent or
// dead pins nothing, and the entry's handle variable is set to NULL so
// that its worker answers -2 without touching its memory.  When the lock
// is not free at once, the call waits for it with only the connection
// pinned (never the handle, whose release runs under that lock), then
// looks the handle up again: one freed meanwhile gives -2.
//
// An entry on an environment (its attributes and diagnostics, the
// allocation of its connections, an end of transaction over it, its own
// free) holds a dpi_use too: the environment is pinned, with no lock (its
// record's fields have the environment's mutex), so that its free, which
// marks it dead and then waits for its pins, never releases it under a
// call.  The free of a connection pins the connection's environment as
// well, until the connection's record is gone.
//
// dpi_cancel is the one call meant to run beside another call on the same
// connection, so it pins its statement without the lock (DPI_USE_PIN).  A
// call on a statement (or on a statement's own descriptor) is counted on
// the statement, so that a cancel knows whether a call runs on it and
// marks it; the call stops before its next request.  The statement's word,
// changed only with atomic operations:
//   bits 0..15   calls running on the statement (an entry may nest another)
//   bit 30       mark: a cancel asked the running call to stop
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"

struct dpi_con;

// How an entry holds its handle.
enum dpi_use_mode : u8 {
  DPI_USE_CALL,  // pinned and its connection locked; a statement's call is counted,
                 // after the rebuild a reconnect asked for (stmt/dpi_stmt_rebuild.h)
  DPI_USE_READ,  // as DPI_USE_CALL, for a call that reads only what the client
                 // holds (diagnostics): it sends nothing, so it leaves the
                 // rebuild to the next call
  DPI_USE_FREE,  // the same without the count (the release of the handle; a
                 // connection's holds its environment too).  In a forked
                 // child a handle it inherited is only given up, with no
                 // lock taken (core/dpi_hreg.h, dpi_hreg_forget): the
                 // entry then holds nothing and succeeds without its worker

  DPI_USE_PIN,   // pinned only (dpi_cancel, and dpi_kill_con before its turn)
  DPI_USE_KILL,  // as DPI_USE_CALL, for dpi_kill_con's own step: the records
                 // of a failed call that it keeps stay marked as kept
};

// The hold of an API entry on one handle, or on two (a call that takes
// two handles: both pinned, and both connections locked when they
// differ, the lower address first; a handle that is gone is set to NULL
// alone, and its worker decides).  An environment is pinned only; other
// kinds (a NULL handle, a kind outside 1..8) hold nothing and are left as
// given.
class dpi_use {
 public:
  template <typename T>
  dpi_use(T*& handle, i32 kind, dpi_use_mode mode = DPI_USE_CALL) {
    void* h[2] = {handle, nullptr};
    const i32 k[2] = {kind, 0};
    take(h, k, mode);
    handle = static_cast<T*>(h[0]);
  }
  template <typename T, typename U>
  dpi_use(T*& first, i32 first_kind, U*& second, i32 second_kind) {
    void* h[2] = {first, second};
    const i32 k[2] = {first_kind, second_kind};
    take(h, k, DPI_USE_CALL);
    first = static_cast<T*>(h[0]);
    second = static_cast<U*>(h[1]);
  }
  ~dpi_use();
  dpi_use(const dpi_use&) = delete;
  dpi_use& operator=(const dpi_use&) = delete;
  explicit operator bool() const { return ok; }
  // The entry's result, handed back as it returns: it tells each
  // connection held whether a kill ended the call (dpi_con_call_result),
  // and a -1 that left no record where the call reports (left_record)
  // gets one on the entry's handle (every -1 leaves a record).  Every entry that holds a connection's
  // lock returns through it, dpi_kill_con's own step too.  An entry that
  // gives its lock back without it is counted (dpi_use_missed_results),
  // which the tests check after each test.
  template <typename R>
  R done(R rc) const {
    if (forgotten) return static_cast<R>(0);
    settle(static_cast<i64>(rc));
    return rc;
  }
  // The end of an entry that returns no result (it cannot fail).
  void done() const { settle(0); }

 private:
  void take(void* handles[2], const i32 kinds[2], dpi_use_mode mode);
  void pin_all(void* handles[2], const i32 kinds[2]);
  dpi_con* con_behind(u32 i, dpi_stmt** stmt) const;
  bool lock_all(void* handles[2], const i32 kinds[2]);
  void hold_env(const void* con);
  void give_back();
  // Whether the call left a record where it reports: on a handle it holds
  // (a copy reports on its target), or one it added on the connection
  // behind them (the subscription calls of a statement report there);
  // records the connection held before the call do not count.
  bool left_record() const;
  void settle(i64 rc) const;
  const void* pin[2] = {nullptr, nullptr};    // the handles pinned
  i32 pin_kind[2] = {0, 0};
  bool unchecked[2] = {false, false};         // let through unpinned (core/dpi_hreg.h)
  dpi_con* locked[2] = {nullptr, nullptr};    // the connections locked, in order
  const void* con_pin[2] = {nullptr, nullptr};  // connections pinned while their locks were waited for
  const void* env_pin = nullptr;               // the environment of a connection being freed
  u32 con_added[2] = {0, 0};                   // the locked connections' records added before the call
  dpi_stmt* counted = nullptr;
  void* entry = nullptr;                       // the entry's (first) handle, as held
  i32 entry_kind = 0;
  bool ok = false;
  mutable bool settled = false;                // done was called
  bool kill_step = false;                      // DPI_USE_KILL
  bool forgotten = false;  // an inherited handle given up (DPI_USE_FREE)
};

// The entries that gave a connection's lock back without handing their
// result to dpi_use::done since the library was loaded (atomic).  Nonzero
// is a fault of an entry: a kill beside it would not say truly whether it
// ended the call.
u64 dpi_use_missed_results(void);

// The records of a handle of `kind` (NULL for NULL or a kind without
// records); the handle is not checked.
struct dpi_diag;
dpi_diag* dpi_handle_diag(void* h, i32 kind);

// Counts a call on the statement / ends it.  When the last one ends, the
// mark goes; a pending asynchronous call that a cancel marked stays
// cancelled (so that another call, a free or a logout may drop it).
void dpi_stmt_enter(dpi_stmt* stmt);
void dpi_stmt_leave(dpi_stmt* stmt);
// A cancel beside the calls: 1 when a call runs on the statement (now
// marked), 0 when none does.
i32 dpi_stmt_cancel_mark(dpi_stmt* stmt);
// 1 when a cancel marked the call running on the statement (read by that
// call at its request boundaries).
i32 dpi_stmt_cancel_marked(const dpi_stmt* stmt);
