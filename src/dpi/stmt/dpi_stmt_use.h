// Who is using a statement: the calls running on it, the cancels in
// progress, the mark a cancel leaves on a running call, and an exclusive
// claim on an idle statement.  dpi_cancel is the one call meant to run
// alongside another call on the same statement (from another thread), so
// it must know whether a call runs and then keep its hands off everything
// that call uses.
//
// Every API entry that runs on a statement holds a dpi_stmt_use for its
// whole length.  A cancel that finds a call running only marks it (the
// call stops at its next request boundary) and asks the server to end the
// session's operation; one that finds the statement idle claims it and
// does its local work while entries wait.  Freeing a statement claims it
// too and first waits for the cancels in progress, which hold no claim.
//
// The state is one 32-bit word of the statement record, changed only with
// atomic operations:
//   bits 0..15   calls running on the statement (an entry may nest another)
//   bits 16..27  cancels in progress
//   bit 30       mark: a cancel asked the running call to stop
//   bit 31       claim: a cancel or a free owns the idle statement
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qz/base.h"

// Counts a call on the statement, after waiting while it is claimed.
void dpi_stmt_enter(dpi_stmt* stmt);
// Ends a counted call.  When the last one ends, the mark goes; a pending
// asynchronous call that a cancel marked stays cancelled (so that another
// call, a free or a logout may drop it).
void dpi_stmt_leave(dpi_stmt* stmt);

// The running call of an API entry; no effect on a handle that is not a
// live statement.
class dpi_stmt_use {
 public:
  explicit dpi_stmt_use(void* handle);
  ~dpi_stmt_use();
  dpi_stmt_use(const dpi_stmt_use&) = delete;
  dpi_stmt_use& operator=(const dpi_stmt_use&) = delete;

 private:
  dpi_stmt* held;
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
// Claims the statement when no call runs on it and no one claims it, at
// once and without waiting: 1 when claimed, 0 when not.  It never waits,
// so it may be asked with any lock held; the claim keeps every call on the
// statement (and its release) waiting until dpi_stmt_unclaim.
i32 dpi_stmt_try_claim(dpi_stmt* stmt);
// Gives the claim back (a release that did not happen, or the end of a
// dpi_stmt_try_claim).
void dpi_stmt_unclaim(dpi_stmt* stmt);
// The word of a statement that enters the pool: no calls, no mark, no
// claim.
void dpi_stmt_use_reset(dpi_stmt* stmt);
