// Parallel writes and reads over the copies: majority writes, checked
// reads assembled block by block by version, and per-copy reads.
#include <pthread.h>
#include <time.h>

#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_fork.h"
#include "os/os_interlock.h"
#include "os/os_sysfn.h"
#include "qz/elog.h"
#include "vtdsk3_dll/vtd3_pll.h"

// The completion mutex (vtd3_pll.h).
pthread_mutex_t vtd3_done_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr u32 POLL_MS = 10;
constexpr u32 SLOW_REQ_MS = 5000;
constexpr u32 READ_GRACE_MS = 500;
constexpr u64 NO_VER = ~0ull;

u32 elapsed_ms(u32 start) { return qz_get_tick_count() - start; }

u64 blk_ver(const vtd3_io_tsk* t, u32 b) { return dcr_blk_u64(t->buf, static_cast<size_t>(b) + 512, b); }

// Every block of the task's buffer carries its checksum; the offset of the
// first bad block, or -1.
i64 first_bad_block(const vtd3_io_tsk* t, u32 len) {
  for (u32 b = 0; b + VTD3_BLK_SIZE <= len; b += VTD3_BLK_SIZE)
    if (dcr3_check_chksum(t->buf + b, 508) == 0) return b;
  return -1;
}

// The offset a task of `kind` transfers at.
u64 task_offset(u8 kind, const vtd3_io_tsk* t, u64 offset) {
  return kind == VTD3_IO_WRITE_LOW || kind == VTD3_IO_READ_LOW ? offset : t->offset + offset;
}

void release_all(vtd3_io_tsk* const* tasks, u16 count) {
  for (u16 i = 0; i < count; ++i) vtd3_io_tsk_free(tasks[i]);
}

// Writes one block as it stands (its version and checksum kept) to the
// copy in table slot `slot`, and waits for it with 10 ms polls, at most
// the set's I/O time-out of them.  A failed write marks the copy failed as
// any write does.
void write_block_to(u16 slot, u64 offset, const u8* blk) {
  vtd3_io_tsk* t = vtd3_pll_io_prepare_one(VTD3_IO_WRITE, slot, VTD3_BLK_SIZE);
  if (t == nullptr) return;
  std::memcpy(t->buf, blk, VTD3_BLK_SIZE);
  t->offset += offset;
  bool pending[1] = {true};
  vtd3_sys_io_tsk_enqueue(t);
  const u32 rounds = g_vtd_sys.io_timeout_ms / POLL_MS + 1;
  for (u32 r = 0; r < rounds && vtd3_wait_any(&t, pending, 1) < 0; ++r) {
  }
  vtd3_io_tsk_free(t);
}

// After a read on which a majority agreed on every block (`chosen` holds
// the agreed blocks): every copy that answered with a block torn or older
// than the agreed one gets the agreed block, so a copy left behind by a
// failed or cut write does not stay behind until a time-out.  A block with
// a higher valid version belongs to a writer in flight and is left alone.
void repair_stale(u64 offset, const u8* chosen, u32 len, vtd3_io_tsk* const* tasks, const u8* read_ok, u16 count) {
  for (u16 i = 0; i < count; ++i) {
    if (read_ok[i] == 0 || tasks[i] == nullptr) continue;
    for (u32 b = 0; b + VTD3_BLK_SIZE <= len; b += VTD3_BLK_SIZE) {
      const u8* have = tasks[i]->buf + b;
      const u8* want = chosen + b;
      if (std::memcmp(have, want, VTD3_BLK_SIZE) == 0) continue;
      const bool torn = dcr3_check_chksum(have, 508) == 0;
      const u64 hv = dcr_blk_u64(have, VTD3_BLK_SIZE, 0), wv = dcr_blk_u64(want, VTD3_BLK_SIZE, 0);
      if (!torn && hv != NO_VER && hv >= wv) continue;
      OS_ELOG(3, "vtd3 read offset:%llu disk:%d block %u %s (version %llu), rewritten with version %llu.",
              static_cast<unsigned long long>(offset), tasks[i]->copy_no, b / VTD3_BLK_SIZE, torn ? "torn" : "older",
              static_cast<unsigned long long>(hv), static_cast<unsigned long long>(wv));
      write_block_to(i, offset + b, want);
    }
  }
}

}  // namespace

namespace {

// Completion of task sets.  A requester waiting for `want` of its tasks
// stands in a list; the I/O thread that finishes a task wakes the
// requesters whose sets it completed, so a requester sleeps once for its
// set instead of waking at each copy's answer.
struct set_waiter {
  vtd3_io_tsk* const* tasks;
  const bool* pending;
  u16 count;
  u32 want;
  set_waiter* next;
};

pthread_cond_t done_cond;
pthread_once_t done_once = PTHREAD_ONCE_INIT;
set_waiter* done_waiters = nullptr;  // under vtd3_done_mutex
i32 done_sleepers = 0;               // atomic: requesters in the list or entering it

u8 done_made = 0;

void done_init() {
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&done_cond, &a);
  pthread_condattr_destroy(&a);
  done_made = 1;
}

// Across a fork: the copy set's main, free-list, queue and link mutexes
// (never held together, each for a list's or table's change), then the
// completion mutex (a leaf, given back by its waiters while they sleep).
// The child also starts the completion condition afresh: the parent's
// requesters that slept on it are not the child's.  The copy set's I/O
// threads stay in the parent (qz/vtd.h).
constexpr u32 FORK_LOCKS = 4 + VTD3_N_COPY;
os_fork_held g_fork_held[FORK_LOCKS];

void fork_take() {
  vtd3_sys* s = &g_vtd_sys;
  u32 n = 0;
  g_fork_held[n++].mutex = &s->mutex.mutex;
  g_fork_held[n++].mutex = &s->free_mutex.mutex;
  for (os_mutex2& q : s->queue_mutex) g_fork_held[n++].mutex = &q.mutex;
  g_fork_held[n++].mutex = &s->link_mutex.mutex;
  g_fork_held[n++].mutex = &vtd3_done_mutex;
  os_fork_hold(g_fork_held, FORK_LOCKS);
}

void fork_parent() { os_fork_unhold(g_fork_held, FORK_LOCKS); }

void fork_child() {
  if (done_made != 0) done_init();
  os_fork_unhold(g_fork_held, FORK_LOCKS);
}

[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_VTD3, fork_take, fork_parent, fork_child);

// Busy look before sleeping: an I/O on fast storage often ends within a
// few microseconds, sooner than a sleep and wake-up.  Kept short: on a
// loaded machine a longer spin takes the CPU the I/O threads need.
constexpr u64 SPIN_NS = 5000;

// How long a checked read on which a majority agreed still waits for the
// other copies' answers.
constexpr u64 STRAGGLER_NS = 50ull * 1000000ull;

u64 mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u32 n_finished(vtd3_io_tsk* const* tasks, const bool* pending, u16 count) {
  u32 n = 0;
  for (u16 i = 0; i < count; ++i) n += pending[i] && __atomic_load_n(&tasks[i]->result, __ATOMIC_SEQ_CST) != 2 ? 1u : 0u;
  return n;
}

int first_finished(vtd3_io_tsk* const* tasks, bool* pending, u16 count) {
  for (u16 i = 0; i < count; ++i) {
    if (pending[i] && vtd_load(&tasks[i]->result) != 2) {
      pending[i] = false;
      return i;
    }
  }
  return -1;
}

// Waits until `want` of the pending tasks have finished (fewer when fewer
// are pending): a look, a short busy look, then one sleep of at most one
// poll interval.  The finished tasks stay marked; the caller collects them
// with first_finished.
void wait_set(vtd3_io_tsk* const* tasks, const bool* pending, u16 count, u32 want) {
  pthread_once(&done_once, done_init);
  u32 left = 0;
  for (u16 i = 0; i < count; ++i) left += pending[i] ? 1u : 0u;
  if (want > left) want = left;
  if (want == 0 || n_finished(tasks, pending, count) >= want) return;
  const u64 spin_end = mono_ns() + SPIN_NS;
  do {
    for (int k = 0; k < 64; ++k) os_cpu_relax();
    if (n_finished(tasks, pending, count) >= want) return;
  } while (mono_ns() < spin_end);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<long>(POLL_MS) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  set_waiter me{tasks, pending, count, want, nullptr};
  // The sleeper count goes up before the results are looked at again; an
  // I/O thread stores its result before it reads the count, so one of the
  // two sees the other.
  __atomic_add_fetch(&done_sleepers, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_lock(&vtd3_done_mutex);
  me.next = done_waiters;
  done_waiters = &me;
  while (n_finished(tasks, pending, count) < want)
    if (pthread_cond_timedwait(&done_cond, &vtd3_done_mutex, &deadline) != 0) break;
  set_waiter** at = &done_waiters;
  while (*at != &me) at = &(*at)->next;
  *at = me.next;
  pthread_mutex_unlock(&vtd3_done_mutex);
  __atomic_sub_fetch(&done_sleepers, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

void vtd3_task_done_notify(void) {
  pthread_once(&done_once, done_init);
  // The sleeper count read by a read-modify-write: it orders the caller's
  // result store before the look (a plain load could pass that store).
  if (__atomic_fetch_add(&done_sleepers, 0, __ATOMIC_SEQ_CST) == 0) return;
  pthread_mutex_lock(&vtd3_done_mutex);
  bool wake = false;
  for (set_waiter* w = done_waiters; w != nullptr && !wake; w = w->next)
    wake = n_finished(w->tasks, w->pending, w->count) >= w->want;
  if (wake) pthread_cond_broadcast(&done_cond);
  pthread_mutex_unlock(&vtd3_done_mutex);
}

int vtd3_wait_any(vtd3_io_tsk* const* tasks, bool* pending, u16 count) {
  wait_set(tasks, pending, count, 1);
  return first_finished(tasks, pending, count);
}

i32 vtd3_pll_write_exec(u8 kind, u64 offset, const void* src, u32 len) {
  vtd3_io_tsk* tasks[VTD3_N_COPY];
  u16 count = 0;
  vtd3_pll_io_prepare(kind, len, &count, tasks);
  const u32 start = qz_get_tick_count();
  bool pending[VTD3_N_COPY] = {};
  u32 finished = 0, succ = 0;
  for (u16 i = 0; i < count; ++i) {
    if (tasks[i] == nullptr) {
      ++finished;
      continue;
    }
    std::memcpy(tasks[i]->buf, src, len);
    tasks[i]->offset = task_offset(kind, tasks[i], offset);
    pending[i] = true;
    vtd3_sys_io_tsk_enqueue(tasks[i]);
  }
  const u32 need = kind == VTD3_IO_INIT ? count : count / 2u + 1u;
  // One wait for the copies still needed; more only when some failed.
  while (succ < need && finished < count) {
    wait_set(tasks, pending, count, need - succ);
    for (int i; (i = first_finished(tasks, pending, count)) >= 0;) {
      ++finished;
      if (vtd_load(&tasks[i]->result) != 0) ++succ;
    }
  }
  const u32 used = elapsed_ms(start);
  if (used > SLOW_REQ_MS)
    OS_ELOG(3, "vtd3_pll_write_exec %s(> 5s) offset: %llu, len:%u, used time: %u", vtd3_io_type_str_get(kind),
            static_cast<unsigned long long>(offset), len, used);
  release_all(tasks, count);
  return succ >= need ? 1 : 0;
}

u16 vtd3_pll_read_get_most_ver_idx(u16 n, vtd3_io_tsk* const* tasks, u32 b, const u8* results) {
  u64 v[VTD3_N_COPY];
  if (n > VTD3_N_COPY) n = VTD3_N_COPY;
  u16 max_idx = VTD3_NO_IDX;
  for (u16 i = 0; i < n; ++i) {
    const bool good = results[i] == 1 && tasks[i] != nullptr;
    v[i] = good ? blk_ver(tasks[i], b) : NO_VER;
    if (good && (max_idx == VTD3_NO_IDX || v[i] > v[max_idx])) max_idx = i;
  }
  i32 kind = 0;
  u16 kind_at = VTD3_NO_IDX;
  for (u16 i = 0; i < n && kind_at == VTD3_NO_IDX; ++i) {
    if (results[i] != 1 || tasks[i] == nullptr) continue;
    const i32 k = static_cast<i32>(dcr_blk_u32(tasks[i]->buf, static_cast<size_t>(b) + 512, b + 504));
    if (k != 0) {
      kind = k;
      kind_at = i;
    }
  }
  bool cmd_dcrv = false;
  if (kind == VTD3_BLK_KIND_CMD)
    for (u16 i = kind_at; i < n && !cmd_dcrv; ++i)
      cmd_dcrv = results[i] == 1 && tasks[i] != nullptr &&
                 static_cast<i32>(dcr_blk_u32(tasks[i]->buf, static_cast<size_t>(b) + 512, b + 16)) == VTD3_CMD_MOD_DCRV;
  if (max_idx != VTD3_NO_IDX && v[max_idx] != 0 && (kind == VTD3_BLK_KIND_TIMESTAMP || cmd_dcrv)) return max_idx;
  const u32 q = n / 2u + 1u;
  for (u16 i = 0; i < n; ++i) {
    if (v[i] == NO_VER) continue;
    u32 c = 1;
    for (u16 j = i + 1; j < n; ++j) {
      if (v[j] != v[i]) continue;
      ++c;
      v[j] = NO_VER;
    }
    if (c >= q) return i;
  }
  return VTD3_NO_IDX;
}

u16 vtd3_pll_read_get_max_ver_idx(u16 n, vtd3_io_tsk* const* tasks, u32 b, const u8* results) {
  if (n > VTD3_N_COPY) n = VTD3_N_COPY;
  u16 best = VTD3_NO_IDX;
  u64 best_v = 0;
  for (u16 i = 0; i < n; ++i) {
    if (results[i] != 1 || tasks[i] == nullptr) continue;
    u64 v = blk_ver(tasks[i], b);
    if (v == NO_VER) v = 0;  // all ones: no version yet
    if (best == VTD3_NO_IDX || v > best_v) {
      best = i;
      best_v = v;
    }
  }
  return best;
}

i32 vtd3_pll_read_exec(u8 kind, u64 offset, void* dst, u32 len, i32 dump, u64* versions) {
  vtd3_sys* s = &g_vtd_sys;
  vtd3_io_tsk* tasks[VTD3_N_COPY];
  u16 count = 0;
  vtd3_pll_io_prepare(kind, len, &count, tasks);
  bool pending[VTD3_N_COPY] = {};
  u8 good[VTD3_N_COPY] = {};
  u8 read_ok[VTD3_N_COPY] = {};
  u32 finished = 0, succ = 0;
  for (u16 i = 0; i < count; ++i) {
    if (tasks[i] == nullptr) {
      ++finished;
      continue;
    }
    tasks[i]->offset = task_offset(kind, tasks[i], offset);
    pending[i] = true;
    vtd3_sys_io_tsk_enqueue(tasks[i]);
  }
  const u32 start = qz_get_tick_count();
  const u32 q = count / 2u + 1u;
  bool consistent = false;
  // Once a majority agrees, a checked read still hears the other copies
  // for a short while: they may hold blocks to repair.  A copy slower than
  // that is not waited for (a hung disk must not slow every read).
  u64 straggler_end = 0;
  // One wait for every copy still out; the answers are taken as they come.
  while (finished < count) {
    if (succ >= q && elapsed_ms(start) >= READ_GRACE_MS) break;
    if (straggler_end != 0 && mono_ns() >= straggler_end) break;
    wait_set(tasks, pending, count, count - finished);
    for (int i; (i = first_finished(tasks, pending, count)) >= 0;) {
      ++finished;
      if (vtd_load(&tasks[i]->result) == 0) continue;
      read_ok[i] = 1;
      if (kind == VTD3_IO_READ) {
        const i64 bad = first_bad_block(tasks[i], len);
        if (bad >= 0) {
          OS_ELOG(3, "vtd3 read offset:%llu disk:%d off_in_blk:%d checksum failed.", static_cast<unsigned long long>(offset),
                  tasks[i]->copy_no, static_cast<int>(bad));
          elog_report_binary(tasks[i]->buf, len, nullptr);
          continue;
        }
      }
      good[i] = 1;
      ++succ;
      if (kind == VTD3_IO_READ && succ >= q && straggler_end == 0) {
        bool all = true;
        for (u32 b = 0; b + VTD3_BLK_SIZE <= len && all; b += VTD3_BLK_SIZE)
          all = vtd3_pll_read_get_most_ver_idx(count, tasks, b, good) != VTD3_NO_IDX;
        if (all) straggler_end = mono_ns() + STRAGGLER_NS;
      }
    }
  }
  if (kind == VTD3_IO_READ && succ >= q) {
    consistent = true;
    for (u32 b = 0; b + VTD3_BLK_SIZE <= len && consistent; b += VTD3_BLK_SIZE)
      consistent = vtd3_pll_read_get_most_ver_idx(count, tasks, b, good) != VTD3_NO_IDX;
  }
  const u32 used = elapsed_ms(start);
  const char* name = vtd3_io_type_str_get(kind);
  if (used > SLOW_REQ_MS)
    OS_ELOG(3, "vtd3_pll_read_exec %s offset: %llu, len: %u, used time: %u", name,
            static_cast<unsigned long long>(offset), len, used);
  if ((succ < q && s->allow_minority == 0) || succ == 0) {
    OS_ELOG(3, "vtd3_pll_read_exec %s fail offset: %llu, len: %u, n_succ: %d, n_copy: %d, used time: %u", name,
            static_cast<unsigned long long>(offset), len, static_cast<int>(succ), static_cast<int>(count), used);
    for (u16 i = 0; i < count; ++i) {
      if (tasks[i] == nullptr) OS_ELOG(3, "vtd3_pll_read_exec->vtd3_io_tsk_free[%d], io_tsk is NULL", i);
      else
        OS_ELOG(3, "vtd3_pll_read_exec->vtd3_io_tsk_free[%d], type: %d, result: %d", i, tasks[i]->kind,
                vtd_load(&tasks[i]->result));
    }
    release_all(tasks, count);
    return 0;
  }
  u8* out = static_cast<u8*>(dst);
  for (u32 b = 0; b < len; b += VTD3_BLK_SIZE) {
    const u32 n = len - b < VTD3_BLK_SIZE ? len - b : VTD3_BLK_SIZE;
    u16 idx = consistent ? vtd3_pll_read_get_most_ver_idx(count, tasks, b, good) : VTD3_NO_IDX;
    if (idx == VTD3_NO_IDX) idx = vtd3_pll_read_get_max_ver_idx(count, tasks, b, good);
    if (idx != VTD3_NO_IDX) std::memcpy(out + b, tasks[idx]->buf + b, n);
  }
  if (versions != nullptr)
    for (u16 i = 0; i < count; ++i) versions[i] = good[i] != 0 ? blk_ver(tasks[i], 0) : 0;
  if (consistent) repair_stale(offset, out, len, tasks, read_ok, count);
  if (kind == VTD3_IO_READ && dump != 0 && !consistent) {
    for (u16 i = 0; i < count; ++i) {
      if (good[i] == 0) continue;
      OS_ELOG(3, "vtd3_pll_read_exec can't read most consistent copies n_copy:%d dump disk %d handle %u.", count,
              tasks[i]->copy_no, static_cast<u32>(tasks[i]->handle));
      os_thread_sleep_low(100);
      elog_report_binary(tasks[i]->buf, len, nullptr);
    }
  }
  release_all(tasks, count);
  return kind == VTD3_IO_READ && !consistent ? 2 : 1;
}

i32 vtd3_pll_read_exec_ex(u64 offset, u8** bufs, u32 len, u8* flags, u16* count_out) {
  vtd3_io_tsk* tasks[VTD3_N_COPY];
  u16 count = 0;
  vtd3_pll_io_prepare(VTD3_IO_READ_LOW, len, &count, tasks);
  bool pending[VTD3_N_COPY] = {};
  u32 finished = 0, succ = 0;
  for (u16 i = 0; i < count; ++i) {
    if (flags != nullptr) flags[i] = 0;
    if (tasks[i] == nullptr) {
      ++finished;
      continue;
    }
    tasks[i]->offset = offset;
    pending[i] = true;
    vtd3_sys_io_tsk_enqueue(tasks[i]);
  }
  const u32 start = qz_get_tick_count();
  const u32 q = count / 2u + 1u;
  while (finished < count) {
    if (succ >= q && elapsed_ms(start) >= READ_GRACE_MS) break;
    const int i = vtd3_wait_any(tasks, pending, count);
    if (i < 0) continue;
    ++finished;
    if (vtd_load(&tasks[i]->result) == 0) continue;
    ++succ;
    if (flags != nullptr) flags[i] = 1;
    if (bufs != nullptr && bufs[i] != nullptr) std::memcpy(bufs[i], tasks[i]->buf, len);
  }
  release_all(tasks, count);
  if (count_out != nullptr) *count_out = count;
  return static_cast<i32>(succ);
}
