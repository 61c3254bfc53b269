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
//
// A family of many such locks (a table's shards) is frozen across the fork
// instead of held (os_fork_freeze below), so that a fork holds a few dozen
// locks at most, whatever the shards.
#pragma once

#include <pthread.h>

#include <atomic>

#include "os/os_types.h"

enum os_fork_rank : i32 {
  OS_FORK_DPI_START = 0,     // the client's start interlock and its settings record's locks
  OS_FORK_VTD3,              // the multi-copy disks' executor: its copy-set, task and completion mutexes
  OS_FORK_VTD,               // the single-copy voting disk's link and I/O mutexes
  OS_FORK_CFG,               // the parameters' settings: SQL-log file, MPP and MAL records, parameter mutex
  OS_FORK_DPI_COLUMN_KEYS,   // the client's column-key cache
  OS_FORK_DPI_PRIVATE_KEYS,  // the client's private-key cache of column encryption
  OS_FORK_CRYPTO_TABLES,     // the crypto layer's key-set cache and plug-in state word
  OS_FORK_LIB_CALLS,         // calls into run-time libraries with locks of their own (the gate below)
  OS_FORK_DPI_HELD,          // the client's released handle records held back
  OS_FORK_DPI_REGISTRY,      // the client's live-handle registry
  OS_FORK_COMM,              // the transports' local-address list, trusted proxies and zone-id record
  OS_FORK_MEMORY,            // the memory family's process-wide lists
  OS_FORK_UTIL,              // the user-id parser's default password
  OS_FORK_ELOG,              // the event log's history and code list
  OS_FORK_RANKS
};

using os_fork_step = void (*)(void);

// Enrols a module's steps at `rank` (one module a rank; enrolling the same
// steps again does nothing).  Any step may be NULL.  Returns 0, or -1 for
// a rank out of range or taken by other steps; a refusal is also kept for
// os_fork_refused.  Safe from any thread and from a static initialiser;
// the handler is installed on the first call.
i32 os_fork_enrol(i32 rank, os_fork_step prepare, os_fork_step parent, os_fork_step child);

// The ranks taken by enrolled steps, one bit a rank (1 << rank).
u32 os_fork_enrolled(void);
// The ranks whose enrolment was refused since the library loaded, one bit
// a rank; bit 31 for a rank out of range.  0 when every module's steps
// were enrolled.
u32 os_fork_refused(void);

// The handler's sides in the parent, as a fork runs them: every enrolled
// prepare step in rank order, then every parent step in the reverse
// order.  For a test that holds the library as a fork does; a call of
// os_fork_parent follows each call of os_fork_prepare on the same thread.
void os_fork_prepare(void);
void os_fork_parent(void);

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

// A family of locks frozen across a fork instead of held.  The family's
// prepare step marks it frozen and then takes and gives back each of its
// locks in turn: every thread that was inside one has left, and every
// thread that takes one from then on finds the mark, gives the lock back
// and waits for the fork to end (os_fork_enter).  The steps after the
// fork clear the mark; the child's also starts each lock afresh, since a
// thread of the parent may have held one for the moment of its look at
// the mark.  Only a family enrolled at a rank after OS_FORK_LIB_CALLS
// freezes (the wait is on the gate's mutex, which the fork holds from that
// rank on); a thread that finds the mark holds no lock of the family nor
// of a rank before it, as the freezing goes in the lock order.
struct os_fork_freeze {
  std::atomic<u8> on;
};

// Waits until the fork under way has ended (at once when none is).
void os_fork_thaw_wait(void);

// Takes `mutex` of a family that `freeze` freezes, once no fork freezes it.
inline void os_fork_enter(pthread_mutex_t* mutex, const os_fork_freeze& freeze) {
  pthread_mutex_lock(mutex);
  while (QZ_UNLIKELY(freeze.on.load(std::memory_order_relaxed) != 0)) {
    pthread_mutex_unlock(mutex);
    os_fork_thaw_wait();
    pthread_mutex_lock(mutex);
  }
}

// Whether a fork froze the family: for a thread back from a wait on a
// condition variable of the family's lock, which then gives the lock back,
// waits with os_fork_thaw_wait and takes it again.
inline bool os_fork_frozen(const os_fork_freeze& freeze) {
  return QZ_UNLIKELY(freeze.on.load(std::memory_order_relaxed) != 0);
}

// The prepare step's work for a family of n locks: the mark, then each lock
// taken and given back.  `at` gives lock i.
void os_fork_freeze_family(os_fork_freeze& freeze, pthread_mutex_t* (*at)(u32 i), u32 n);
// The parent's step: the mark cleared.
void os_fork_thaw_family(os_fork_freeze& freeze);
// The child's step: each lock started afresh, the mark cleared.
void os_fork_thaw_family_child(os_fork_freeze& freeze, pthread_mutex_t* (*at)(u32 i), u32 n);

// The steps of a module whose few process-wide mutexes are each held for a
// short while: the prepare step takes them in the order given (the lock
// order), and the steps after the fork give back, in the opposite order,
// those it took.  A mutex the system refuses to lock (one its owner freed
// and has not made again) is left alone: no thread can hold it.
struct os_fork_held {
  pthread_mutex_t* mutex;
  u8 taken;
};
void os_fork_hold(os_fork_held* locks, u32 n);
void os_fork_unhold(os_fork_held* locks, u32 n);

// One call inside the gate, for its scope.
struct os_lib_call {
  os_lib_call() { os_lib_enter(); }
  ~os_lib_call() { os_lib_leave(); }
  os_lib_call(const os_lib_call&) = delete;
  os_lib_call& operator=(const os_lib_call&) = delete;
};
