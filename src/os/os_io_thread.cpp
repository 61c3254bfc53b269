// Asynchronous I/O threads: the service loop of one request queue, the
// first-come path, the merged write of a run of adjacent pages and the
// cluster pause.
//
// A request slot is on exactly one list at a time: the free-request list, a
// request queue, or the private list of the thread that transfers it.  Lock
// order: the free-request mutex, a queue mutex and the task-queue mutex are
// never held two at a time (each is taken alone, for a few list steps).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elog/halt.h"
#include "os/os_file_internal.h"
#include "os/os_io.h"
#include "os/os_pio.h"
#include "os/os_thread.h"

namespace {

constexpr i64 SLOW_IO_USEC = 3000000;   // event 104 above this
constexpr i64 WRITE_WAIT_USEC = 5000000; // a write older than this goes alone
constexpr i64 READ_WAIT_USEC = 500000;
constexpr i32 ASM_IO_TASKS = 12;
constexpr i32 ELOG_EVENT_IO_SLOW = 104;  // "page[%d, %d, %d] %s uses %dms"

u32 merge_pages() {
  u32 m = global_os_var.io_merge_pages;
  if (m == 0) return 1;
  return m > OS_IO_MERGE_MAX ? OS_IO_MERGE_MAX : m;
}

bool need_copy(void* sess, os_page_ctl* page) {
  return global_os_hook.page_need_copy != nullptr && global_os_hook.page_need_copy(sess, page) != 0;
}

void page_copy(void* sess, os_page_ctl* page, void* buf) {
  if (global_os_hook.page_copy != nullptr) global_os_hook.page_copy(sess, page, buf);
}

void page_prepare(void* sess, os_page_ctl* page, void* buf) {
  if (global_os_hook.page_prepare != nullptr) global_os_hook.page_prepare(sess, page, buf);
}

void report_slow(const os_io_req* r) {
  i64 used = r->end_tick - r->start_tick;
  if (r->page == nullptr || used <= SLOW_IO_USEC) return;
  const char* what = (r->flags & OS_IO_READ) != 0 ? "disk read" : "disk write";
  OS_EVENT(ELOG_EVENT_IO_SLOW, 5, EL_WARNING, "page[%d, %d, %d] %s uses %dms", r->page->group, r->page->file,
           static_cast<i32>(r->page->page_no), what, static_cast<i32>(used / 1000));
}

void unlink_locked(os_io_queue* q, os_io_req* r) {
  if (r->prev != nullptr) r->prev->next = r->next;
  else q->first = r->next;
  if (r->next != nullptr) r->next->prev = r->prev;
  else q->last = r->prev;
  r->prev = r->next = nullptr;
  q->count--;
}

void append(os_io_req** list, os_io_req** tail, os_io_req* r) {
  r->next = nullptr;
  r->prev = *tail;
  if (*tail != nullptr) (*tail)->next = r;
  else *list = r;
  *tail = r;
}

// One request on the calling I/O thread.  A write whose page the host
// copies goes from the thread buffer.
void serve_one(void* sess, os_io_req* r, u8* tb) {
  i32 read_mode = 1;
  void* buf = r->data;
  if (r->page != nullptr) {
    read_mode = r->page->read_mode;
    if ((r->flags & OS_IO_WRITE) != 0) {
      if (need_copy(sess, r->page)) {
        page_copy(sess, r->page, tb);
        buf = tb;
      }
      page_prepare(sess, r->page, buf);
    }
  }
  os_io_low(sess, r->handle, r->offset, buf, r->length, r->flags, read_mode);
}

}  // namespace

void os_io_slots_release(os_io_req* list) {
  os_file_sys* sys = &g_os_sys;
  i32 n = 0;
  os_mutex2_enter(&sys->free_reqs.mutex);
  while (list != nullptr) {
    os_io_req* r = list;
    list = r->next;
    r->prev = r->next = nullptr;
    // A held slot belongs to its holder; it keeps its page and ticks.
    if (__atomic_load_n(&r->held, __ATOMIC_ACQUIRE) != 0) continue;
    r->page = nullptr;
    r->start_tick = 0;
    r->end_tick = 0;
    r->prev = sys->free_reqs.last;
    if (sys->free_reqs.last != nullptr) sys->free_reqs.last->next = r;
    else sys->free_reqs.first = r;
    sys->free_reqs.last = r;
    sys->free_reqs.count++;
    n++;
  }
  os_mutex2_exit(&sys->free_reqs.mutex);
  if (n > 0) os_semaphore_batch_v(&sys->free_reqs.sema, n);
}

i32 os_io_fifo(void* sess, os_io_queue* q, u8* tb) {
  os_mutex2_enter(&q->mutex);
  os_io_req* r = q->first;
  if (r != nullptr) unlink_locked(q, r);
  os_mutex2_exit(&q->mutex);
  // A merged write may have taken several requests for one count.
  if (r == nullptr) return 0;
  serve_one(sess, r, tb);
  os_io_complete(sess, r);
  if (r->start_tick > 0) {
    r->end_tick = g_os_io_usec_now();
    report_slow(r);
    os_iostat_record(r);
  }
  os_io_slots_release(r);
  return 1;
}

u32 os_io_collect_consecutive_page(os_io_queue* q, os_io_req** list) {
  os_io_req* tail = *list;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  u32 psize = global_os_var.page_size;
  os_mutex2_enter(&q->mutex);
  os_io_req* h = q->first;
  if (h == nullptr) {
    os_mutex2_exit(&q->mutex);
    return 0;
  }
  // Only single-page writes with a page record merge; anything else (and a
  // request that has waited too long) is served alone.
  bool alone = h->page == nullptr || (h->flags & OS_IO_WRITE) == 0 || (h->flags & OS_IO_READ) != 0 ||
               h->length != psize;
  if (!alone && h->start_tick > 0) {
    i64 limit = (h->flags & OS_IO_READ) != 0 ? READ_WAIT_USEC : WRITE_WAIT_USEC;
    alone = g_os_io_usec_now() - h->start_tick > limit;
  }
  if (alone) {
    unlink_locked(q, h);
    append(list, &tail, h);
    os_mutex2_exit(&q->mutex);
    return 1;
  }
  u32 m = merge_pages();
  os_io_req* place[OS_IO_MERGE_MAX] = {};
  u32 block = h->page->page_no / m;
  place[h->page->page_no % m] = h;
  u32 filled = 1;
  u32 looked = 0;
  for (os_io_req* r = h->next; r != nullptr && looked < OS_IO_COLLECT_SCAN && filled < m; r = r->next, looked++) {
    if (r->handle != h->handle || r->page == nullptr || r->page->group != h->page->group ||
        r->page->file != h->page->file || r->page->page_no / m != block || (r->flags & OS_IO_WRITE) == 0 ||
        (r->flags & OS_IO_READ) != 0 || r->length != psize)
      continue;
    u32 at = r->page->page_no % m;
    // A second request for a page already placed ends the scan, so that
    // writes of one page keep their order.
    if (place[at] != nullptr) break;
    place[at] = r;
    filled++;
  }
  u32 moved = 0;
  for (u32 i = 0; i < m; i++) {
    if (place[i] == nullptr) {
      if (moved > 0) break;
      continue;
    }
    unlink_locked(q, place[i]);
    append(list, &tail, place[i]);
    moved++;
  }
  os_mutex2_exit(&q->mutex);
  return moved;
}

i32 os_io_merge_write(void* sess, os_io_queue* q, u8* tb, u32 tb_len) {
  os_io_req* list = nullptr;
  u32 n = os_io_collect_consecutive_page(q, &list);
  if (n == 0) return 0;
  os_io_req* first = list;
  if (n == 1) {
    serve_one(sess, first, tb);
  } else {
    u32 off = 0;
    for (os_io_req* r = list; r != nullptr; r = r->next) {
      // Collected runs are at most M single pages: they fit the buffer.
      if (off + r->length > tb_len) os_halt("os_io_merge_write: run exceeds the thread buffer", 0);
      if (need_copy(sess, r->page)) page_copy(sess, r->page, tb + off);
      else std::memcpy(tb + off, r->data, r->length);
      page_prepare(sess, r->page, tb + off);
      off += r->length;
    }
    os_io_low(sess, first->handle, first->offset, tb, off, first->flags, 0);
    first->length = off;
  }
  i64 now = 0;
  for (os_io_req* r = list; r != nullptr; r = r->next) {
    os_io_complete(sess, r);
    if (r->start_tick > 0) {
      if (now == 0) now = g_os_io_usec_now();
      r->end_tick = now;
      report_slow(r);
    }
  }
  if (n == 1) os_iostat_record(first);
  else os_iostat_record_merge(first);
  os_io_slots_release(list);
  return static_cast<i32>(n);
}

i32 os_io_thread_stop_if_necessary(void* sess, u32 n_threads, i32* paused) {
  *paused = 0;
  if (os_io_para(sess, OS_PARA_QZX_NODE) <= 1) return 0;
  os_file_sys* sys = &g_os_sys;
  if (__atomic_load_n(&g_io_stop, __ATOMIC_ACQUIRE) == OS_IO_STOP_PAUSE) {
    *paused = 1;
    os_mutex2_enter(&sys->task_mutex);
    sys->n_paused++;
    if (sys->n_paused == n_threads) {
      i32 expected = OS_IO_STOP_PAUSE;
      __atomic_compare_exchange_n(&g_io_stop, &expected, OS_IO_STOP_PAUSED, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST);
    }
    os_mutex2_exit(&sys->task_mutex);
    while (__atomic_load_n(&g_io_stop, __ATOMIC_ACQUIRE) != OS_IO_STOP_RUNNING) os_thread_sleep(10);
    os_mutex2_enter(&sys->task_mutex);
    sys->n_paused--;
    os_mutex2_exit(&sys->task_mutex);
  }
  return 0;
}

i32 os_io_thread_sema(void* sess, i64, os_io_queue* q) {
  os_file_sys* sys = &g_os_sys;
  // One buffer size for both queues: IO_MODE may change while the thread
  // runs, and a merged write needs M pages.
  u32 len = global_os_var.page_size * merge_pages();
  void* raw = std::malloc(static_cast<size_t>(len) + 512);
  if (raw == nullptr) os_halt("out of memory", EC_OUT_OF_MEMORY);
  u8* tb = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw) + 511) & ~static_cast<uintptr_t>(511));
  u32 n_threads = 2 * sys->n_pairs;
  for (;;) {
    os_semaphore_p(&q->sema);
    if (__atomic_load_n(&sys->stop, __ATOMIC_ACQUIRE) == 0) {
      i32 paused = 0;
      if (os_io_para(sess, OS_PARA_QZX_NODE) > 1) os_io_thread_stop_if_necessary(sess, n_threads, &paused);
      if (paused == 0 && global_os_hook.io_suspend_test != nullptr && global_os_hook.io_suspend_test(32) != 0) {
        os_thread_sleep(100);
        paused = 1;
      }
      // The count taken stands for a queued request: give it back so that
      // the request is served once the pause ends.
      if (paused != 0) {
        os_semaphore_v(&q->sema);
        continue;
      }
      if (os_io_para(sess, OS_PARA_IO_MODE) != 0 && q == &sys->queue_b) os_io_merge_write(sess, q, tb, len);
      else os_io_fifo(sess, q, tb);
      continue;
    }
    if (os_io_para(sess, OS_PARA_QZX_NODE) < 2) break;
    i32 paused = 0;
    os_io_thread_stop_if_necessary(sess, n_threads, &paused);
    i32 expected = OS_IO_STOP_RUNNING;
    if (__atomic_compare_exchange_n(&g_io_stop, &expected, OS_IO_STOP_LEAVING, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST) ||
        expected == OS_IO_STOP_LEAVING)
      break;
    // Not yet: keep the stop's wake-up for the next look.
    os_thread_sleep(10);
    os_semaphore_v(&q->sema);
  }
  std::free(raw);
  os_mutex2_enter(&sys->task_mutex);
  sys->n_stopped++;
  os_mutex2_exit(&sys->task_mutex);
  return 0;
}

void* os_io_thread(void* arg) {
  auto* q = static_cast<os_io_queue*>(arg);
  os_thrd_link link{};
  os_thrd_companion companion{};
  os_thread_vtab_reg_ex(&link, &companion, 1, "qz_osio_thd", "os io thread", reinterpret_cast<void*>(-1),
                        __FILE__, __LINE__);
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&link)));
  // The ASM back-end's own I/O tasks for this thread, when it offers them.
  void* tasks[ASM_IO_TASKS] = {};
  bool have_tasks = os_buf4_check_code != nullptr && os_asm_io_tsk_create != nullptr;
  if (have_tasks) {
    auto create = reinterpret_cast<void* (*)(void*)>(os_asm_io_tsk_create);
    for (auto& t : tasks) t = create(os_buf4_check_code);
  }
  os_io_thread_sema(link.sess, 0, q);
  if (have_tasks && os_asm_io_tsk_free_real != nullptr) {
    auto release = reinterpret_cast<void (*)(void*)>(os_asm_io_tsk_free_real);
    for (auto& t : tasks)
      if (t != nullptr) release(t);
  }
  os_env_res_deinit(&link);
  os_thread_exit_ex(nullptr);
  // Last: the stop waits for this count before it frees the state.
  os_file_sys* sys = &g_os_sys;
  os_mutex2_enter(&sys->task_mutex);
  sys->n_exited++;
  os_mutex2_exit(&sys->task_mutex);
  return nullptr;
}
