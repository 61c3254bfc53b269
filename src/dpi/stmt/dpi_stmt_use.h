// What a call may touch, and who is using a statement.
//
// Every API entry on a statement, connection, descriptor, LOB locator,
// BFILE or object holds a dpi_use for its whole length.  It pins each
// handle the call uses in the live-handle registry (core/dpi_hreg.h): the
// handle itself and the connection behind it, the look-up and the pin one
// step (a call on a statement's own descriptor enters that statement).  A
// release marks the handle dead, so a later call is refused with -2, and
// takes the memory only once no call pins it.  A connection that logs out
// or is freed is held alone (DPI_USE_ALONE): it waits until no call of
// another thread pins the connection or anything of it, and no call
// starts meanwhile.  A child handle is pinned first and its connection
// only tried: a call that finds the connection held alone lets go of the
// child and waits without a pin, so the release of the child is never
// held up by a call that waits for its connection.  A connection that a
// logout only waits to hold alone takes no new call, except a cancel
// (DPI_USE_PIN), which may be what ends the call the logout waits for.
//
// On a statement the calls run one at a time: a call from another thread
// waits while one runs (the same thread nests freely).  dpi_cancel is the
// one call meant to run alongside another call on the same statement, so
// it pins the statement without entering it (DPI_USE_PIN) and then finds
// whether a call runs.  A cancel that finds a call running only marks it
// (the call stops at its next request boundary) and asks the server to end
// the session's operation; one that finds the statement idle claims it and
// does its local work while entries wait.  Freeing a statement claims it
// too and first waits for the cancels in progress, which hold no claim;
// it ends the statement first, so that calls that would enter it meanwhile
// give up with -2 while the running one finishes.
//
// The statement's state is one 32-bit word of the statement record,
// changed only with atomic operations:
//   bits 0..15   calls running on the statement (an entry may nest another)
//   bits 16..27  cancels in progress
//   bit 28       end: the statement is being released
//   bit 30       mark: a cancel asked the running call to stop
//   bit 31       claim: a cancel or a free owns the idle statement
// beside it the thread whose calls run (use_owner) and the changes the
// connection left for a statement that was busy (pending): the statement
// applies them itself when a call next enters it or it is claimed, so that
// no other thread writes a field of a running statement.  Each change
// carries the order stamp of the connection when it was made, and each
// part it changes the stamp of what last set it (part_at): a change
// applies only to older state, whenever it is applied.
#pragma once

#include "dpi/core/dpi_rooms.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"

// Counts a call on the statement, after waiting while it is claimed or a
// call of another thread runs on it: 1, or 0 (nothing counted) when the
// statement is being released.  The outermost call of the thread applies
// the changes left for the statement first.
i32 dpi_stmt_enter(dpi_stmt* stmt);
// Ends a counted call.  When the last one ends, the mark goes; a pending
// asynchronous call that a cancel marked stays cancelled (so that another
// call, a free or a logout may drop it).
void dpi_stmt_leave(dpi_stmt* stmt);

// How an entry holds its handle.
enum dpi_use_mode : u8 {
  DPI_USE_CALL,   // pinned; a statement is entered (dpi_stmt_enter)
  DPI_USE_PIN,    // pinned only (dpi_cancel, and a release that claims the statement)
  DPI_USE_ALONE,  // a connection held alone (logout, disconnect, free)
};

// The pins of an API entry.  A handle that is absent or dead pins
// nothing and the entry's handle variable is set to NULL, so that its
// worker refuses it with -2 without touching its memory.  Kinds without a
// pin (an environment, a NULL handle) hold nothing and are left as given.
class dpi_use {
 public:
  template <typename T>
  dpi_use(T*& handle, i32 kind, dpi_use_mode mode = DPI_USE_CALL) {
    if (!take(handle, kind, mode)) handle = nullptr;
  }
  ~dpi_use();
  dpi_use(const dpi_use&) = delete;
  dpi_use& operator=(const dpi_use&) = delete;
  explicit operator bool() const { return ok; }

 private:
  bool take(void* handle, i32 kind, dpi_use_mode mode);
  void give_back();
  // The pins, in the order taken: the handle, then its connection.  A
  // statement's own descriptor lives in the statement, whose release waits
  // for the descriptor's pins; the call enters that statement.
  const void* pin[2] = {nullptr, nullptr};
  i32 pin_kind[2] = {0, 0};
  dpi_stmt* entered = nullptr;
  bool ok = false;
};

// What a cancel found: the statement idle and now claimed by it, a call
// running (now marked), or the statement claimed by a free or another
// cancel (nothing to do).
enum dpi_cancel_find : u8 { DPI_CANCEL_IDLE, DPI_CANCEL_RUNNING, DPI_CANCEL_TAKEN };
// Counts the cancel in progress and finds the statement's state as above.
dpi_cancel_find dpi_stmt_cancel_begin(dpi_stmt* stmt);
// Ends the cancel: releases its claim (IDLE) and uncounts it.  The
// statement is not read after the count is down.
void dpi_stmt_cancel_end(dpi_stmt* stmt, dpi_cancel_find found);
// 1 when a cancel marked the call running on the statement (read by that
// call at its request boundaries).
i32 dpi_stmt_cancel_marked(const dpi_stmt* stmt);

// Claims the statement for its release: waits until no call runs and no
// one claims it, then until the cancels in progress are over.
void dpi_stmt_claim_for_free(dpi_stmt* stmt);
// Ends the statement: calls that would enter it give up (-2), those that
// run go on (a cancel still marks them).  A statement that leaves its pool
// again starts afresh (dpi_stmt_use_reset); a release that is refused
// takes the end back.
void dpi_stmt_end(dpi_stmt* stmt);
void dpi_stmt_unend(dpi_stmt* stmt);
// Claims the statement when no call runs on it and no one claims it, at
// once and without waiting: 1 when claimed, 0 when not.  It never waits,
// so it may be asked with any lock held; the claim keeps every call on the
// statement (and its release) waiting until dpi_stmt_unclaim.
i32 dpi_stmt_try_claim(dpi_stmt* stmt);
// Gives the claim back (a release that did not happen, or the end of a
// dpi_stmt_try_claim).
void dpi_stmt_unclaim(dpi_stmt* stmt);
// The word of a statement that leaves the pool for a new handle: no calls,
// no mark, no claim, no end, no change left.
void dpi_stmt_use_reset(dpi_stmt* stmt);

// Changes a part of the statement as the connection did at order stamp
// at, if what set that part is older (a cursor an exchange after the
// rollback's opened stays open): at once when this thread may write the
// statement (it claims it at once, or a call of this thread runs on it),
// else left for the statement to apply when a call next enters it or it
// is claimed, under the same rule.  Never waits: asked under the
// connection's state lock.
void dpi_stmt_reset_or_leave(dpi_stmt* stmt, u8 part, i32 value, u64 at);
