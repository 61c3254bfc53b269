// File-system start and stop of a host process, the page-write task queue
// and the queries over the I/O request slots.
//
// Lock order: the task-queue mutex, the free-request mutex and the queue
// mutexes are each taken alone.  The slot queries hold the free-request
// mutex, under which a slot's page reference and start tick change.
#include <cstring>

#include "elog/halt.h"
#include "os/os_file_internal.h"
#include "os/os_io.h"
#include "os/os_mem.h"
#include "os/os_pio.h"
#include "os/os_thread.h"

// Starts and stops the I/O threads of a host process and keeps the state they share in one global
// structure. The start builds the request slots, their free list, two work queues and a pool of
// page-write tasks, and then creates one thread a queue for each configured pair. The stop raises
// a flag, wakes the threads, waits until each has left and then frees what the start made. Between
// the two, tasks move from a free list to a busy list, and the queries walk the slots under the
// free-request mutex. A slot count of zero means not started, and the task and query functions
// then return empty results without touching a mutex.
os_file_sys g_os_sys;
i32 g_io_stop = OS_IO_STOP_NOT_RUNNING;

namespace {

constexpr u32 HDFS_TABLE_ENTRIES = 1000;
// Pages of this group are left out by collect_pages, while os_io_page_num_get and the timeout
// query still count them.
constexpr u16 GROUP_NOT_REPORTED = 3;
// A caller may pass a capacity of 0, which doubling would leave at 0.
constexpr u32 FIRST_GROWTH = 16;

// Gives zeroed memory or halts the process, so the callers use the result untested.
void* must_alloc(u64 n) {
  void* p = os_malloc(n);
  if (p == nullptr) os_halt("out of memory", EC_OUT_OF_MEMORY);
  std::memset(p, 0, n);
  return p;
}

void queue_create(os_io_queue* q) {
  os_mutex2_create(&q->mutex);
  os_cond_create(&q->cond, 0);
  os_semaphore_create2(&q->sema, 0);
  q->count = 0;
  q->first = q->last = nullptr;
}

void queue_free(os_io_queue* q) {
  os_mutex2_free(&q->mutex);
  os_cond_free(&q->cond);
  os_semaphore_free(&q->sema);
  q->count = 0;
  q->first = q->last = nullptr;
}

// Appends v to the caller's array, doubling it when full; arrays made here
// are freed when replaced, the caller's own never.
template <typename T>
void push_grow(T** arr, u32* cap, u32* n, T* own, T v) {
  if (*n == *cap) {
    // A capacity of 0 becomes 16, then 32; a caller's array of 10 grows to 20.
    u32 ncap = *cap == 0 ? FIRST_GROWTH : *cap * 2;
    T* next = static_cast<T*>(os_malloc(static_cast<u64>(ncap) * sizeof(T)));
    if (next == nullptr) os_halt("out of memory", EC_OUT_OF_MEMORY);
    if (*n > 0) std::memcpy(next, *arr, static_cast<size_t>(*n) * sizeof(T));
    if (*arr != own && *arr != nullptr) os_free(*arr);
    *arr = next;
    *cap = ncap;
  }
  (*arr)[(*n)++] = v;
}

// On entry *n is the capacity of arr, on return the number of pages stored. The result may be
// another array than the one passed in, so the caller has to compare the two and release a grown
// one itself.
os_page_ctl** collect_pages(u32* n, os_page_ctl** arr, bool any_io) {
  os_file_sys* sys = &g_os_sys;
  u32 cap = *n;
  u32 count = 0;
  os_page_ctl** own = arr;
  if (sys->n_slots > 0) {
    os_mutex2_enter(&sys->free_reqs.mutex);
    for (u32 i = 0; i < sys->n_slots; i++) {
      os_page_ctl* p = sys->reqs[i].page;
      if (p == nullptr || p->group == GROUP_NOT_REPORTED) continue;
      // The mutex keeps the slot's page reference in place but does not cover the page's I/O
      // state, hence the atomic load.
      i32 st = __atomic_load_n(&p->io_state, __ATOMIC_ACQUIRE);
      if (st == OS_PAGE_IO_STATE_WRITING || (any_io && st == OS_PAGE_IO_STATE_READING))
        push_grow(&arr, &cap, &count, own, p);
    }
    os_mutex2_exit(&sys->free_reqs.mutex);
  }
  *n = count;
  return arr;
}

}  // namespace

os_file_sys* os_sys_get(void) { return &g_os_sys; }

u32 os_get_n_io_thread(void) { return global_os_var.n_io_thread; }

u32 os_io_timeout_get(void) { return global_os_var.io_timeout; }

// With no I/O threads configured it makes no slots and still returns 1.
i32 os_file_sys_init(void* sess) {
  os_file_sys* sys = &g_os_sys;
  u32 n = global_os_var.n_io_thread;
  if (n == 0) {
    sys->n_stopped = 0;
    __atomic_store_n(&sys->stop, 0u, __ATOMIC_RELEASE);
    return 1;
  }
  // This also clears the HDFS connection kept in the same structure, so os_file_init_share has to
  // come after this call.
  std::memset(static_cast<void*>(sys), 0, sizeof(*sys));
  os_mutex2_create(&sys->task_mutex);
  os_event2_create(&sys->task_event);
  os_event2_reset(&sys->task_event);
  // Without the host's hook the table stays null, and insert then refuses each HDFS file.
  if (global_os_hook.hash_create != nullptr) sys->hdfs_table = global_os_hook.hash_create(HDFS_TABLE_ENTRIES);
  os_mutex2_create(&sys->hdfs_mutex);

  u32 slots = OS_IO_SLOTS_PER_PAIR * n;
  u32 psize = global_os_var.page_size;
  sys->reqs = static_cast<os_io_req*>(must_alloc(static_cast<u64>(slots) * sizeof(os_io_req)));
  u8* pool = nullptr;
  if (psize > 4096 && os_io_para(sess, OS_PARA_PAGE_CHKSUM_POLICY) == 1) {
    // The extra page leaves room to move the start up to a page boundary; buf_pool keeps the
    // unaligned address because that is the one to free.
    sys->buf_pool = must_alloc(static_cast<u64>(slots) * psize + psize);
    uintptr_t a = reinterpret_cast<uintptr_t>(sys->buf_pool);
    // Rounds up to a multiple of the page size: address 10000 with 8192-byte pages gives 18191 /
    // 8192 = 2, so the pool starts at 16384.
    pool = reinterpret_cast<u8*>((a + psize - 1) / psize * psize);
  }
  queue_create(&sys->free_reqs);
  os_iostat_init(sess);
  sys->iostat = os_iostat_block();
  sys->slot_index = static_cast<u32*>(must_alloc(static_cast<u64>(slots) * sizeof(u32)));
  queue_create(&sys->queue_a);
  queue_create(&sys->queue_b);
  sys->tasks = static_cast<os_pwr_task*>(must_alloc(static_cast<u64>(slots) * sizeof(os_pwr_task)));

  for (u32 i = 0; i < slots; i++) {
    os_io_req* r = &sys->reqs[i];
    r->own_buf = pool != nullptr ? pool + static_cast<u64>(i) * psize : nullptr;
    r->prev = sys->free_reqs.last;
    if (sys->free_reqs.last != nullptr) sys->free_reqs.last->next = r;
    else sys->free_reqs.first = r;
    sys->free_reqs.last = r;
    sys->free_reqs.count++;
    // One post for each slot put on the free list keeps the semaphore in step with the list's
    // count.
    os_semaphore_v(&sys->free_reqs.sema);
    // Deals the slots out over the pairs in turn. With n = 2 and S slots a pair, slots 0, 1, 2, 3
    // land at positions 0, S, 1, S + 1. As i / n stays below S, no position is written twice.
    sys->slot_index[(i % n) * OS_IO_SLOTS_PER_PAIR + i / n] = i;
    os_pwr_task* t = &sys->tasks[i];
    // The task list has no semaphore: os_io_pwr_task_gen returns null when it is empty instead of
    // waiting.
    t->prev = sys->free_task_last;
    if (sys->free_task_last != nullptr) sys->free_task_last->next = t;
    else sys->free_task_first = t;
    sys->free_task_last = t;
    sys->n_free_task++;
  }
  // Set after the lists are complete, since other functions take a non-zero count as the sign that
  // the mutexes and arrays exist.
  sys->n_slots = slots;
  sys->n_pairs = n;
  // Two threads a pair, one on each queue. The stop compares its counters with this number.
  sys->n_started = 2 * n;

  for (u32 p = 0; p < n; p++) {
    os_thread_create_with_cpu_bind(0, "qz_osio_thd", 0, os_io_thread, &sys->queue_a, nullptr, "os_io_thread", 1);
    os_thread_create_with_cpu_bind(0, "qz_osio_thd", 0, os_io_thread, &sys->queue_b, nullptr, "os_io_thread", 1);
    __atomic_store_n(&g_io_stop, OS_IO_STOP_RUNNING, __ATOMIC_SEQ_CST);
  }
  __atomic_store_n(&g_io_threads_running, 2 * n, __ATOMIC_RELEASE);
  os_thread_sleep(50);
  return 1;
}

void os_file_sys_destory(void) {
  os_file_sys* sys = &g_os_sys;
  // The flag goes up before the semaphores are posted, so that a thread woken by a post can see
  // it.
  __atomic_store_n(&sys->stop, 1u, __ATOMIC_RELEASE);
  u32 n = sys->n_pairs;
  if (n == 0) return;
  // Each queue has n threads, so n posts are enough to wake every one of them.
  os_semaphore_batch_v(&sys->queue_a.sema, static_cast<i32>(n));
  os_semaphore_batch_v(&sys->queue_b.sema, static_cast<i32>(n));
  for (;;) {
    os_mutex2_enter(&sys->task_mutex);
    // Both counters must reach the number started before anything is freed, because the threads
    // use the queues, slots and mutexes released below.
    bool all = sys->n_stopped == sys->n_started && sys->n_exited == sys->n_started;
    os_mutex2_exit(&sys->task_mutex);
    if (all) break;
    os_thread_sleep(0);
  }
  // New requests are done synchronously from here on.
  __atomic_store_n(&g_io_threads_running, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&g_io_stop, OS_IO_STOP_NOT_RUNNING, __ATOMIC_SEQ_CST);
  os_free(sys->slot_index);
  sys->slot_index = nullptr;
  queue_free(&sys->queue_a);
  queue_free(&sys->queue_b);
  if (sys->hdfs_table != nullptr && global_os_hook.hash_free != nullptr) global_os_hook.hash_free(sys->hdfs_table);
  sys->hdfs_table = nullptr;
  os_mutex2_free(&sys->hdfs_mutex);
  os_free(sys->reqs);
  sys->reqs = nullptr;
  if (sys->buf_pool != nullptr) os_free(sys->buf_pool);
  sys->buf_pool = nullptr;
  os_mutex2_free(&sys->task_mutex);
  os_event2_free(&sys->task_event);
  os_free(sys->tasks);
  sys->tasks = nullptr;
  sys->free_task_first = sys->free_task_last = sys->busy_task_first = sys->busy_task_last = nullptr;
  sys->n_free_task = sys->n_busy_task = 0;
  // Every thread has left, so nothing waits on the free list any more.
  queue_free(&sys->free_reqs);
  os_iostat_deinit();
  sys->iostat = nullptr;
  sys->n_slots = 0;
  // Zero pairs makes a repeated stop return before it frees anything.
  sys->n_pairs = 0;
}

// Takes the oldest free task, fills it in and appends it to the busy list, all under the task
// mutex. Null means that the file system is not started or no task is free.
os_pwr_task* os_io_pwr_task_gen(u16 group, u16 file, u32 page_no, u64 value, u8 len, const void* data) {
  os_file_sys* sys = &g_os_sys;
  if (sys->n_slots == 0) return nullptr;
  os_mutex2_enter(&sys->task_mutex);
  os_pwr_task* t = sys->free_task_first;
  if (t == nullptr) {
    os_mutex2_exit(&sys->task_mutex);
    return nullptr;
  }
  sys->free_task_first = t->next;
  if (t->next != nullptr) t->next->prev = nullptr;
  else sys->free_task_last = nullptr;
  sys->n_free_task--;
  t->group = group;
  t->file = file;
  t->page_no = page_no;
  t->value = value;
  t->len = len;
  // A length of 0 stands for a four-byte value read from data, and 255 for no data at all, in
  // which case data is not read. Other lengths are copied up to the task's own room.
  if (len == 0) std::memcpy(t->data, data, sizeof(u32));
  else if (len != 255) std::memcpy(t->data, data, len > OS_PWR_TASK_DATA ? OS_PWR_TASK_DATA : len);
  t->next = nullptr;
  t->prev = sys->busy_task_last;
  if (sys->busy_task_last != nullptr) sys->busy_task_last->next = t;
  else sys->busy_task_first = t;
  sys->busy_task_last = t;
  sys->n_busy_task++;
  // The event is set only on the step from no busy task to one; later tasks join a list that is
  // already being signalled.
  if (sys->n_busy_task == 1) os_event2_set(&sys->task_event);
  os_mutex2_exit(&sys->task_mutex);
  return t;
}

os_page_ctl** os_io_writing_page_get(u32* n, os_page_ctl** arr) { return collect_pages(n, arr, false); }

os_page_ctl** os_local_io_page_get(u32* n, os_page_ctl** arr) { return collect_pages(n, arr, true); }

// Matches on the page reference alone, whatever the page's state or group.
i32 os_page_is_local_io(const os_page_ctl* page) {
  os_file_sys* sys = &g_os_sys;
  if (sys->n_slots == 0 || page == nullptr) return 0;
  i32 found = 0;
  os_mutex2_enter(&sys->free_reqs.mutex);
  for (u32 i = 0; i < sys->n_slots && found == 0; i++) found = sys->reqs[i].page == page ? 1 : 0;
  os_mutex2_exit(&sys->free_reqs.mutex);
  return found;
}

// Counts slots that refer to a page, so a page held by two slots would count twice.
u32 os_io_page_num_get(void) {
  os_file_sys* sys = &g_os_sys;
  if (sys->n_slots == 0) return 0;
  u32 count = 0;
  os_mutex2_enter(&sys->free_reqs.mutex);
  for (u32 i = 0; i < sys->n_slots; i++)
    if (sys->reqs[i].page != nullptr) count++;
  os_mutex2_exit(&sys->free_reqs.mutex);
  return count;
}

// Uses *n and arr as collect_pages does. An age equal to the limit is reported, and max_age, which
// may be null, gets the largest age among the reported pages, or 0.
u64* os_io_timeout_page_get(i64 age_us, u32* n, u64* arr, i64* max_age) {
  os_file_sys* sys = &g_os_sys;
  u32 cap = *n;
  u32 count = 0;
  u64* own = arr;
  i64 largest = 0;
  if (sys->n_slots > 0) {
    // Read before the mutex is taken, so a request started during the wait has a negative age,
    // which any limit of 0 or more drops.
    i64 now = g_os_io_usec_now();
    os_mutex2_enter(&sys->free_reqs.mutex);
    for (u32 i = 0; i < sys->n_slots; i++) {
      const os_io_req* r = &sys->reqs[i];
      if (r->page == nullptr || r->start_tick <= 0) continue;
      i64 age = now - r->start_tick;
      if (age < age_us) continue;
      // Packs the page address into one number, with the group from bit 0, the file from bit 16
      // and the page number from bit 32: group 1, file 2, page 3 gives 0x0000000300020001.
      u64 id = static_cast<u64>(r->page->group) | static_cast<u64>(r->page->file) << 16 |
               static_cast<u64>(r->page->page_no) << 32;
      push_grow(&arr, &cap, &count, own, id);
      if (age > largest) largest = age;
    }
    os_mutex2_exit(&sys->free_reqs.mutex);
  }
  *n = count;
  if (max_age != nullptr) *max_age = largest;
  return arr;
}

// Marks the first slot that has a page as held. The mark and the message are both made under the
// mutex, while the slot's page reference cannot change.
void os_io_timeout_simulation(void) {
  os_file_sys* sys = &g_os_sys;
  os_io_req* r = nullptr;
  if (sys->n_slots > 0) {
    os_mutex2_enter(&sys->free_reqs.mutex);
    for (u32 i = 0; i < sys->n_slots && r == nullptr; i++)
      if (sys->reqs[i].page != nullptr) r = &sys->reqs[i];
    if (r != nullptr) {
      __atomic_store_n(&r->held, static_cast<u8>(1), __ATOMIC_RELEASE);
      OS_CONSOLE("page:(%d, %d, %d), status:(%d) simulation io timeout discard\n", r->page->group, r->page->file,
                 static_cast<i32>(r->page->page_no), __atomic_load_n(&r->page->io_state, __ATOMIC_ACQUIRE));
    }
    os_mutex2_exit(&sys->free_reqs.mutex);
  }
  if (r == nullptr) OS_CONSOLE("%s", "simulation failed\n");
}
