// The library's one fork handler.  A process-wide lock of the library that
// another thread holds when the process forks stays held for ever in the
// child, which has that thread's memory but not the thread.  So every
// module that keeps such locks enrols its steps here: before the fork its
// `prepare` takes them, after it `parent` and `child` give them back (the
// child's step may also reset what no thread of the child can hold any
// more, such as condition variables the parent's threads wait on).
//
// The prepare steps run in the order of the ranks below, which is the
// library's lock order (written at the head of dpi/con/dpi_con.h): a lock
// that may be held while another is taken has the lower rank.  The steps
// after the fork run in the opposite order.  A step takes only locks that
// are held for a short while, never one held across a wait for a peer
// (a connection's call lock or request mutex).
#pragma once

#include <atomic>

#include "os/os_types.h"

enum os_fork_rank : i32 {
  OS_FORK_DPI_START = 0,     // the client's start interlock and its settings record's locks
  OS_FORK_DPI_COLUMN_KEYS,   // the client's column-key caches
  OS_FORK_CRYPTO_TABLES,     // the crypto layer's key-set cache and plug-in state word
  OS_FORK_LIB_CALLS,         // calls into run-time libraries with locks of their own (the gate below)
  OS_FORK_DPI_HELD,          // the client's released handle records held back
  OS_FORK_DPI_REGISTRY,      // the client's live-handle registry
  OS_FORK_COMM,              // the transports' local-address list and trusted proxies
  OS_FORK_MEMORY,            // the memory family's process-wide lists
  OS_FORK_UTIL,              // the user-id parser's default password
  OS_FORK_ELOG,              // the event log's history and code list
  OS_FORK_RANKS
};

using os_fork_step = void (*)(void);

// Enrols a module's steps at `rank` (one module a rank; enrolling the same
// steps again does nothing).  Any step may be NULL.  Returns 0, or -1 for
// a rank out of range or taken by other steps.  Safe from any thread and
// from a static initialiser; the handler is installed on the first call.
i32 os_fork_enrol(i32 rank, os_fork_step prepare, os_fork_step parent, os_fork_step child);

// How many forks lie between the process's start and now: 0 in the
// process that loaded the library, one more in each child after its fork.
// A handle records it when made; one of an older generation was inherited.
u32 os_fork_gen(void);

// The gate of calls into a run-time loaded library that keeps locks of its
// own (libcrypto, libssl): a child forked while another thread is inside
// such a call would find the library's lock held for ever.  Every such
// call runs inside the gate (os_lib_call below); the fork's prepare step
// closes the gate and waits until no thread is inside, and the steps after
// the fork open it again.  A thread inside may enter again (a nested call
// passes).  No lock of a rank after OS_FORK_LIB_CALLS may be held while a
// thread enters: the thread would wait for the fork that waits for it.
struct os_lib_gate {
  std::atomic<i32> inside;  // threads inside, and ones on their way in or out
  std::atomic<u8> closed;   // a fork is being prepared
};
extern os_lib_gate os_lib_gate_g;
extern constinit thread_local u32 os_lib_depth;

// Waits while the gate is closed (the enter that found it closed).
void os_lib_gate_wait(void);
// Wakes the fork waiting for the last thread to leave.
void os_lib_gate_left(void);

inline void os_lib_enter() {
  if (os_lib_depth++ != 0) return;
  for (;;) {
    os_lib_gate_g.inside.fetch_add(1, std::memory_order_seq_cst);
    if (os_lib_gate_g.closed.load(std::memory_order_seq_cst) == 0) return;
    os_lib_gate_wait();
  }
}

inline void os_lib_leave() {
  if (--os_lib_depth != 0) return;
  if (os_lib_gate_g.inside.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      os_lib_gate_g.closed.load(std::memory_order_seq_cst) != 0)
    os_lib_gate_left();
}

// One call inside the gate, for its scope.
struct os_lib_call {
  os_lib_call() { os_lib_enter(); }
  ~os_lib_call() { os_lib_leave(); }
  os_lib_call(const os_lib_call&) = delete;
  os_lib_call& operator=(const os_lib_call&) = delete;
};
