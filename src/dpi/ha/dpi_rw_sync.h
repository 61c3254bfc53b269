// Read-write separation's session replays: a statement that changed the
// session state on one server of a read-write pair runs again on the
// other; when the other refuses it, the replay is queued on the
// connection and runs before the connection's next request, within the
// call that sends it (the sync owner), whose own requests pass.
#pragma once

#include "qz/base.h"

struct dpi_con;

// One queued replay.  data points at this task's selector.
struct dpi_sync_tsk {
  void* data;
  u8 kind;              // 1: replay an SQL text
  dpi_sync_tsk* prev;
  dpi_sync_tsk* next;
  u8 svr;               // the server that must run it: 0 primary, 1 second
  i64 login_gen;        // the connection's login generation when queued
  i32 code;             // the code page of text (a UTF-16 call's is UTF-8)
  char text[1];         // NUL-terminated SQL text (allocated to its length)
};

// Appends a task at the tail; without memory
// nothing is queued.  The text is taken as in the connection's code page.
void dpi_add_one_sync_tsk(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql);
// The same for a text in code page code (a UTF-16 call's is UTF-8), which
// the replay keeps.
void dpi_add_one_sync_tsk_in(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql, i32 code);
// Replays the queue before a request: 1 when every task was handled (or
// nothing was queued, or this thread is the one replaying), 0 when a task
// failed again (it and those after it stay queued) or no temporary
// statement could be made.  A task of another login generation is
// dropped unplayed.
i32 dpi_deal_sync_tsks(dpi_con* con);
// Frees every task (the two forms are one since the call lock holds the
// list).
void dpi_destroy_all_sync_tsk(dpi_con* con);
void dpi_destroy_all_sync_tsk_low(dpi_con* con);
// Ends the separation state: primary share 25, separation off, selector
// 0, no second-server address, both counters 0, no sync owner.  The
// caller has released the second server record.
void dpi_clear_rw_run_info(dpi_con* con);
// What dropping the ports, a switch and logout do to the separation: the
// tasks freed and the state cleared.
void dpi_end_rw_run(dpi_con* con);
