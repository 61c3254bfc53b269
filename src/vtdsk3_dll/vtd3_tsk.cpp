// Tasks, their free list and queues, request preparation, the five I/O
// threads and the accounting of finished tasks.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/os_sysfn.h"
#include "qz/elog.h"
#include "vtdsk3_dll/vtd3_pll.h"

// Carries transfers from requesters to one I/O thread per copy and reports them back. A requester
// prepares tasks bound to copies, fills them and queues them; the copy's thread runs the transfer,
// stores the result, wakes the waiters, settles the copy's pending count and lets go of the task.
// Requester and thread hold one reference each, and the last to leave returns the task to the free
// list. This record is shared by all of them: free_mutex guards the free list, queue_mutex one
// queue each, and mutex the copy table.
vtd3_sys g_vtd_sys = {};

namespace {

constexpr u32 SLOW_IO_MS = 1000;

void tsk_destroy(vtd3_io_tsk* t) {
  os_event2_free(&t->done);
  os_free(t);
}

// Puts released tasks back on the free list; beyond 160 they are destroyed.
void free_list_put(vtd3_io_tsk* t) {
  vtd3_sys* s = &g_vtd_sys;
  os_mutex2_enter(&s->free_mutex);
  if (s->n_free >= VTD3_FREE_TSK_MAX) {
    os_mutex2_exit(&s->free_mutex);
    // Destroyed only after the mutex is released, as the task is on no list and nobody else can
    // reach it.
    tsk_destroy(t);
    return;
  }
  t->next = nullptr;
  t->prev = s->free_last;
  if (s->free_last != nullptr) s->free_last->next = t;
  else s->free_first = t;
  s->free_last = t;
  s->n_free++;
  os_mutex2_exit(&s->free_mutex);
}

// Readies a task for one transfer. A result of 2 means still running, and 1 and 0 are later
// success and failure. The two references are the requester's and the I/O thread's. The event must
// be reset because a reused task still has it set from its last transfer.
void bind(vtd3_io_tsk* t, u8 kind, u16 copy_no, i32 handle, u64 offset, u32 len) {
  t->kind = kind;
  t->copy_no = copy_no;
  t->handle = handle;
  t->offset = offset;
  t->len = len;
  vtd_store(&t->result, 2);
  vtd_store(&t->refs, 2);
  os_event2_reset(&t->done);
}

}  // namespace

// The new task has zero references until bind or the caller sets them, so vtd3_io_tsk_free must
// not be called on it before that.
vtd3_io_tsk* vtd3_io_tsk_create(void) {
  vtd3_io_tsk* t = static_cast<vtd3_io_tsk*>(os_malloc(sizeof(vtd3_io_tsk)));
  if (t == nullptr) os_halt("vtd create io tsk out of memory.", -1);
  std::memset(t, 0, sizeof *t);
  t->buf = vtd3_align(t->inline_area);
  os_event2_create(&t->done);
  return t;
}

// Drops one reference; only the last holder goes past the second check. A large buffer is freed
// there and buf set back to the inline area, so the next user never sees the old heap pointer.
void vtd3_io_tsk_free(vtd3_io_tsk* tsk) {
  if (tsk == nullptr) return;
  if (__atomic_sub_fetch(&tsk->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (tsk->heap != nullptr) os_free(tsk->heap);
  tsk->heap = nullptr;
  tsk->buf = vtd3_align(tsk->inline_area);
  free_list_put(tsk);
}

bool g_vtd3_io_inline = false;

void vtd3_sys_io_tsk_enqueue(vtd3_io_tsk* tsk) {
  vtd3_sys* s = &g_vtd_sys;
  const u16 q = tsk->copy_no;
  if (q >= VTD3_N_COPY) return;
  if (g_vtd3_io_inline && tsk->kind != VTD3_IO_EXIT) {
    vtd3_pll_io_run(q, tsk);
    return;
  }
  os_mutex2_enter(&s->queue_mutex[q]);
  vtd3_io_queue* qu = &s->queue[q];
  tsk->next = nullptr;
  tsk->prev = qu->last;
  if (qu->last != nullptr) qu->last->next = tsk;
  else qu->first = tsk;
  qu->last = tsk;
  qu->count++;
  os_mutex2_exit(&s->queue_mutex[q]);
  // One count per queued task, given after the link is complete, so a woken thread finds the task
  // in place.
  os_semaphore_v(&s->sem[q]);
}

// Sleeps until a task is queued for this copy and takes the oldest. Null comes back for a number
// out of range or an empty queue, and the thread loop then simply asks again.
vtd3_io_tsk* vtd3_sys_io_tsk_check(u16 thr_no) {
  vtd3_sys* s = &g_vtd_sys;
  if (thr_no >= VTD3_N_COPY) return nullptr;
  os_semaphore_p(&s->sem[thr_no]);
  os_mutex2_enter(&s->queue_mutex[thr_no]);
  vtd3_io_queue* qu = &s->queue[thr_no];
  vtd3_io_tsk* t = qu->first;
  if (t != nullptr) {
    qu->first = t->next;
    if (qu->first != nullptr) qu->first->prev = nullptr;
    else qu->last = nullptr;
    qu->count--;
    t->next = t->prev = nullptr;
  }
  os_mutex2_exit(&s->queue_mutex[thr_no]);
  return t;
}

// Makes one task for each copy that can take a request. tasks[i] is null for a copy that is failed
// or overloaded, while the count still covers all n_copy slots, so callers must test each entry.
void vtd3_pll_io_prepare(u8 kind, u32 len, u16* count, vtd3_io_tsk** tasks) {
  vtd3_sys* s = &g_vtd_sys;
  vtd3_io_tsk* got[VTD3_N_COPY] = {};
  u32 n_got = 0;
  os_mutex2_enter(&s->free_mutex);
  // All tasks are gathered before the table mutex is taken, so no allocation happens while I/O
  // threads wait to settle their transfers.
  while (n_got < VTD3_N_COPY && s->free_first != nullptr) {
    vtd3_io_tsk* t = s->free_first;
    s->free_first = t->next;
    if (s->free_first != nullptr) s->free_first->prev = nullptr;
    else s->free_last = nullptr;
    s->n_free--;
    t->next = t->prev = nullptr;
    got[n_got++] = t;
  }
  os_mutex2_exit(&s->free_mutex);
  while (n_got < VTD3_N_COPY) got[n_got++] = vtd3_io_tsk_create();

  for (u32 i = 0; i < VTD3_N_COPY; ++i) tasks[i] = nullptr;
  // Every thread has to end, whatever the number of copies in use, and these tasks do not count as
  // pending on any copy.
  if (kind == VTD3_IO_EXIT) {
    for (u16 i = 0; i < VTD3_N_COPY; ++i) {
      bind(got[i], VTD3_IO_EXIT, i, -1, 0, 0);
      tasks[i] = got[i];
    }
    *count = VTD3_N_COPY;
    return;
  }
  os_mutex2_enter(&s->mutex);
  const u16 n = s->n_copy;
  for (u16 i = 0; i < n; ++i) {
    vtd3_io_obj* o = &s->copies[i];
    // A copy that already has too many requests waiting is given up as failed, so a hanging disk
    // cannot collect tasks without end.
    if (o->pending >= VTD3_PENDING_MAX) {
      o->state = VTD3_DCRV_FAILED;
      continue;
    }
    if (o->state != VTD3_DCRV_OK) continue;
    // Raised under the same lock that reads the handle. vtd3_pll_io_finish closes a handle only at
    // a pending count of 0, so the one bound here stays open until this task is done.
    o->pending++;
    bind(got[i], kind, o->copy_no, o->handle, o->base, len);
    tasks[i] = got[i];
    // Clears the entry so that the last loop returns only the unused tasks.
    got[i] = nullptr;
  }
  os_mutex2_exit(&s->mutex);
  *count = n;
  if (len > VTD3_TSK_INLINE) {
    for (u16 i = 0; i < n; ++i) {
      if (tasks[i] == nullptr) continue;
      // The spare block leaves room for alignment: an address 16 bytes past a 512 boundary moves
      // up by 496, and len bytes still fit behind it.
      tasks[i]->heap = os_malloc(static_cast<u64>(len) + VTD3_BLK_SIZE);
      if (tasks[i]->heap == nullptr) os_halt("vtd3 IO alloc buf out of memory.", -1);
      tasks[i]->buf = vtd3_align(tasks[i]->heap);
    }
  }
  for (u32 i = 0; i < VTD3_N_COPY; ++i)
    if (got[i] != nullptr) free_list_put(got[i]);
}

// Binds a single copy chosen by slot index. Unlike vtd3_pll_io_prepare, a full pending count here
// only refuses the request and leaves the copy's state alone.
vtd3_io_tsk* vtd3_pll_io_prepare_one(u8 kind, u16 slot, u32 len) {
  vtd3_sys* s = &g_vtd_sys;
  if (len > VTD3_TSK_INLINE) return nullptr;
  vtd3_io_tsk* t = nullptr;
  os_mutex2_enter(&s->free_mutex);
  if (s->free_first != nullptr) {
    t = s->free_first;
    s->free_first = t->next;
    if (s->free_first != nullptr) s->free_first->prev = nullptr;
    else s->free_last = nullptr;
    s->n_free--;
    t->next = t->prev = nullptr;
  }
  os_mutex2_exit(&s->free_mutex);
  if (t == nullptr) t = vtd3_io_tsk_create();
  bool bound = false;
  os_mutex2_enter(&s->mutex);
  if (slot < s->n_copy) {
    vtd3_io_obj* o = &s->copies[slot];
    if (o->state == VTD3_DCRV_OK && o->pending < VTD3_PENDING_MAX) {
      o->pending++;
      bind(t, kind, o->copy_no, o->handle, o->base, len);
      bound = true;
    }
  }
  os_mutex2_exit(&s->mutex);
  if (bound) return t;
  // Put back directly: an unbound task has no references to count down.
  free_list_put(t);
  return nullptr;
}

// Returns 1 on success and 0 on failure. A non-negative handle with the DFS bit is written in
// blocks, so 1100 bytes go out as 512, 512 and 76, and a failure part way leaves the earlier
// blocks written.
i32 vtd3_file_write_by_offset(os_handle handle, u64 offset, const void* buf, u32 len) {
  if ((static_cast<u32>(handle) & OS_DFS_HANDLE_BIT) == 0 || handle < 0)
    return os_file_write_by_offset(handle, offset, buf, len) != 0 ? 1 : 0;
  const u8* p = static_cast<const u8*>(buf);
  for (u32 k = 0; k < len; k += VTD3_BLK_SIZE) {
    const u32 n = len - k < VTD3_BLK_SIZE ? len - k : VTD3_BLK_SIZE;
    if (os_file_write_by_offset(handle, offset + k, p + k, n) == 0) return 0;
  }
  return 1;
}

void vtd3_pll_io_finish(u16 thr_no, i32 success) {
  vtd3_sys* s = &g_vtd_sys;
  os_mutex2_enter(&s->mutex);
  for (u16 i = 0; i < VTD3_N_COPY; ++i) {
    vtd3_io_obj* o = &s->copies[i];
    // Searches by copy number, since slots are packed and the index can differ from the thread's
    // number.
    if (o->copy_no != thr_no) continue;
    if (o->pending > 0) o->pending--;
    if (success == 0 && o->state == VTD3_DCRV_OK) {
      OS_ELOG(3, "vtd3_pll_io_finish set dcrv[%d]'s state to error, disk path: %s", o->copy_no, o->path);
      o->state = VTD3_DCRV_FAILED;
    }
    // Other queued transfers may still use the handle, so a failed copy is closed only when its
    // last one is over.
    if (o->pending == 0) {
      if (o->state == VTD3_DCRV_FAILED && o->handle != -1) {
        os_file_close(o->handle);
        o->handle = -1;
      }
      // A waiting spare handle takes the place of the closed one and brings the copy back into
      // use.
      if (o->state == VTD3_DCRV_FAILED && o->spare_handle != -1) {
        o->handle = o->spare_handle;
        o->spare_handle = -1;
        o->state = VTD3_DCRV_OK;
      }
      // A slot beyond n_copy has left the active set; the event tells a waiter that no transfer
      // uses it any more.
      if (i >= s->n_copy) os_event2_set(&s->remove_event);
    }
    break;
  }
  os_mutex2_exit(&s->mutex);
}

void vtd3_pll_io_thread(u16 thr_no) {
  vtd3_sys* s = &g_vtd_sys;
  int marker = 0;
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&marker)));
  // The host's thread table knows the thread from here to its EXIT task.
  os_thrd_link link{};
  os_thrd_companion companion{};
  void* host = os_thread_vtab_reg_ex(&link, &companion, 0, "vtd_pll_io_thread", "Thread for vtd pll io",
                                     reinterpret_cast<void*>(-1), __FILE__, __LINE__);  // NOLINT(performance-no-int-to-ptr)
  for (;;) {
    vtd3_io_tsk* t = vtd3_sys_io_tsk_check(thr_no);
    if (t == nullptr) continue;
    if (t->kind == VTD3_IO_EXIT) {
      vtd_store(&t->result, 1);
      os_event2_set(&t->done);
      vtd3_io_tsk_free(t);
      os_env_res_deinit(host != nullptr ? host : &link);
      __atomic_sub_fetch(&s->n_running, 1, __ATOMIC_ACQ_REL);
      return;
    }
    vtd3_pll_io_run(thr_no, t);
  }
}

void vtd3_pll_io_run(u16 thr_no, vtd3_io_tsk* t) {
  vtd3_sys* s = &g_vtd_sys;
  const u32 start = qz_get_tick_count();
  // Zero stands for no transfer in progress, so a real tick of 0 is stored as 1.
  vtd_store(&s->io_start_tick[thr_no], start != 0 ? start : 1u);
  i32 ok;
  if (t->kind == VTD3_IO_READ || t->kind == VTD3_IO_READ_LOW || t->kind == VTD3_IO_READ_NO_CHECK) {
    ok = os_file_read_by_offset(t->handle, t->offset, t->buf, t->len) != 0 ? 1 : 0;
  } else {
    ok = vtd3_file_write_by_offset(t->handle, t->offset, t->buf, t->len);
    // A write counts as done only once the flush has succeeded as well.
    if (ok != 0 && os_file_flush(t->handle) != 1) ok = 0;
  }
  vtd_store(&s->io_start_tick[thr_no], 0u);
  const char* name = vtd3_io_type_str_get(t->kind);
  if (ok == 0)
    OS_ELOG(3, "vtd3_pll_io_thread[thr_no:%d] IO %s failed, disk handle:%u, offset:%llu, len:%u.", thr_no, name,
            static_cast<u32>(t->handle), static_cast<unsigned long long>(t->offset), t->len);
  vtd_store(&t->result, ok);
  const u32 now = qz_get_tick_count();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x00000200 gives 768
  // ms.
  if (now - start > SLOW_IO_MS)
    OS_ELOG(3, "vtd3_pll_io_thread[thr_no:%d] IO %s time > 1s, (%u-%u)ms, disk handle:%u, offset:%llu, len:%u.",
            thr_no, name, now, start, static_cast<u32>(t->handle), static_cast<unsigned long long>(t->offset),
            t->len);
  // Follows the stored result, so whoever wakes up can read it. The pending count drops only
  // afterwards, so a requester may go on while the copy still counts this transfer.
  os_event2_set(&t->done);
  vtd3_task_done_notify();
  vtd3_pll_io_finish(thr_no, ok);
  // Has to be last: once this reference is gone, the task may be reused by someone else.
  vtd3_io_tsk_free(t);
}

void vtd3_pll_io_exit(void) {
  vtd3_io_tsk* tasks[VTD3_N_COPY];
  u16 n = 0;
  vtd3_pll_io_prepare(VTD3_IO_EXIT, 0, &n, tasks);
  for (u16 i = 0; i < n; ++i) vtd3_sys_io_tsk_enqueue(tasks[i]);
  for (u16 i = 0; i < n; ++i) {
    // The result is stored before the event is set; a wake-up alone proves nothing.
    while (vtd_load(&tasks[i]->result) == 2) os_event2_wait_timeout(&tasks[i]->done, 1000);
    // Gives up the requester's reference; the thread drops its own.
    vtd3_io_tsk_free(tasks[i]);
  }
}
