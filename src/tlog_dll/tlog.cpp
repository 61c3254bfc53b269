// The tracing side of the trace log: message tests, line formatting, the
// copy of a line into a buffer (asynchronous and synchronous), buffers and
// completion events, and the start and stop of the system.
//
// Invariants: one mutex (sys->mutex) guards every list, counter and the
// choice of the current buffers.  Each tracing thread belongs to one stripe
// for its life, and each stripe has a current buffer of its own, so that
// threads of different stripes share no cache line per line traced; a
// thread's lines still reach the file in its order, as its stripe's
// buffers are queued one after the other.  An asynchronous line takes its
// bytes in its stripe's buffer without the lock: it counts itself in the
// copier slot of the current epoch in its stripe, reads the stripe's
// buffer, advances the buffer's used bytes by compare-and-swap while the
// line fits, copies, and leaves its slot.  Only a line that does not fit
// (or finds no buffer) takes the lock, to queue the buffer and make
// another current; such a line reserves under the lock and raises the
// buffer's active copiers instead.  A flush request, a close, a change of
// size and the memory limit queue every stripe's buffer.  Before the
// flush thread writes a buffer, which left its stripe under the lock, it
// moves the epoch on twice and each time waits for the slot left behind
// to empty in every stripe: a copier that could still see the buffer has
// counted itself before the buffer left (the two steps are sequentially
// consistent on both sides) and is waited for, a later one cannot see it.
// So a buffer is neither written nor recycled while a copier may hold it.
// A completion event holds one reference for its buffer (released by the
// flush thread after writing) and one per waiting synchronous caller.

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "tlog_dll/tlog_seam.h"

static_assert(sizeof(tlog_buf) == TLOG_BUF_HEAD, "buffer header is 64 bytes");
static_assert(sizeof(tlog_event) <= TLOG_EVENT_SIZE, "completion event fits its block");

extern "C" {
alignas(64) tlog_sys global_tlog_sys;
}
static_assert(offsetof(tlog_sys, stripes) % 64 == 0, "each copier stripe on a cache line of its own");
static_assert(sizeof(tlog_copy_stripe) == 64, "a copier stripe fills one cache line");

namespace {

constexpr u16 WAIT_EVENT_TLOG = 103;
constexpr u32 RETRY_MS = 10;

u32 default_tick() { return qz_get_tick_count(); }
void default_now(i64* sec, i32* ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *sec = ts.tv_sec;
  *ms = static_cast<i32>(ts.tv_nsec / 1000000);
}
i64 default_write(i32 fd, const void* buf, u32 n, i64 offset) { return os_pwrite(fd, buf, n, offset, 1); }

tlog_seam g_seam = {default_tick, default_now, default_write, nullptr};

inline tlog_cfg* cfg_now() { return tlog_get_cfg(); }

template <class T>
inline T ald(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

// The mask rule of the trace and print tests.
i32 mask_has(u64 any, u64 c0, u64 c1, u16 cls, u16 bit) {
  u64 mask = cls == TLOG_ANY ? any : (cls == 0 ? c0 : c1);
  if (bit == TLOG_ANY) return mask != 0 ? 1 : 0;
  return static_cast<i32>((mask >> (bit % 64)) & 1u);
}

// Text appended at dst[0..cap) as snprintf would store it: at most cap - 1
// characters, then a terminating NUL (none when cap is 0).  Used for the
// tag and the source position around every message, where a formatting
// call would cost as much as the message's own.
class clip {
 public:
  clip(char* dst, size_t cap) : dst(dst), cap(cap) {}
  void text(const char* s) {
    if (n + 1 >= cap) return;
    size_t k = strnlen(s, cap - 1 - n);
    std::memcpy(dst + n, s, k);
    n += k;
  }
  void chr(char c) {
    if (n + 1 < cap) dst[n++] = c;
  }
  void num(i32 v) {
    char d[12];
    char* p = d + sizeof d;
    *--p = '\0';
    u32 m = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
    do {
      *--p = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0);
    if (v < 0) *--p = '-';
    text(p);
  }
  // The characters stored.
  size_t done() {
    if (cap != 0) dst[n] = '\0';
    return n;
  }

 private:
  char* dst;
  size_t cap;
  size_t n = 0;
};

// The file name part of a caller's source path (after the last '/' or
// '\\'), as the path cutter gives it, without a copy.
const char* last_component(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* last = !slash ? back : (!back || slash > back ? slash : back);
  return last ? last + 1 : path;
}

// Process and thread ids and the date part of the header are kept per
// thread: the ids change only across a fork (counted by g_fork_gen), the
// date once a second.  A line then costs no system call for them.
std::atomic<u32> g_fork_gen{1};

struct header_cache {
  u32 gen = 0;
  u32 pid = 0;
  u32 tid = 0;
  i64 sec = INT64_MIN;
  char date[20];  // "YYYY-MM-DD hh:mm:ss"
  char ids[32];   // " P%06u:T%06u "
  size_t ids_len = 0;
};
thread_local header_cache t_hdr;

void note_fork() { g_fork_gen.fetch_add(1, std::memory_order_relaxed); }

inline char* put_num(char* p, u32 v, int width) {
  for (int i = width - 1; i >= 0; i--) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// "%04d-%02d-%02d %02d:%02d:%02d.%03d%6s P%06u:T%06u " into out; returns
// its length.
size_t line_header(char* out, i32 level) {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, note_fork);
    return true;
  }();
  (void)registered;
  header_cache& c = t_hdr;
  u32 gen = g_fork_gen.load(std::memory_order_relaxed);
  if (c.gen != gen) {
    c.gen = gen;
    c.pid = static_cast<u32>(os_prcs_get_cur_id());
    c.tid = static_cast<u32>(os_thread_self_id());
    int k = std::snprintf(c.ids, sizeof c.ids, " P%06u:T%06u ", c.pid, c.tid);
    c.ids_len = k > 0 ? static_cast<size_t>(k) : 0;
  }
  i64 sec;
  i32 ms;
  g_seam.now(&sec, &ms);
  if (sec != c.sec) {
    time_t t = static_cast<time_t>(sec);
    tm lt{};
    localtime_r(&t, &lt);
    char* d = c.date;
    d = put_num(d, static_cast<u32>(lt.tm_year + 1900) % 10000, 4);
    *d++ = '-';
    d = put_num(d, static_cast<u32>(lt.tm_mon + 1), 2);
    *d++ = '-';
    d = put_num(d, static_cast<u32>(lt.tm_mday), 2);
    *d++ = ' ';
    d = put_num(d, static_cast<u32>(lt.tm_hour), 2);
    *d++ = ':';
    d = put_num(d, static_cast<u32>(lt.tm_min), 2);
    *d++ = ':';
    d = put_num(d, static_cast<u32>(lt.tm_sec), 2);
    *d = '\0';
    c.sec = sec;
  }
  char* p = out;
  std::memcpy(p, c.date, 19);
  p += 19;
  *p++ = '.';
  p = put_num(p, static_cast<u32>(ms) % 1000, 3);
  const char* name = global_tlog_level_desc[level];
  size_t nl = std::strlen(name);
  for (size_t i = nl; i < 6; i++) *p++ = ' ';
  std::memcpy(p, name, nl);
  p += nl;
  std::memcpy(p, c.ids, c.ids_len);
  p += c.ids_len;
  return static_cast<size_t>(p - out);
}

void event_push(tlog_sys* sys, tlog_event* e) {
  e->next = nullptr;
  e->prev = sys->event_last;
  if (sys->event_last)
    sys->event_last->next = e;
  else
    sys->event_first = e;
  sys->event_last = e;
  sys->event_count++;
}

tlog_event* event_pop(tlog_sys* sys) {
  tlog_event* e = sys->event_first;
  if (!e) return nullptr;
  sys->event_first = e->next;
  if (sys->event_first)
    sys->event_first->prev = nullptr;
  else
    sys->event_last = nullptr;
  sys->event_count--;
  e->next = e->prev = nullptr;
  return e;
}

// Whether a line of len bytes fits a buffer holding used bytes: strictly
// below the capacity, except that an empty buffer takes a line as long as
// itself (a line of a standard buffer's size, or the buffer made for one
// longer line).
inline bool fits(u32 used, u32 len, u32 capacity) {
  return used == 0 ? len <= capacity : static_cast<u64>(used) + len < capacity;
}

// The stripe of the calling thread: the threads are dealt out over the
// stripes in the order of their first line.
std::atomic<u32> g_next_stripe{0};
thread_local u32 t_stripe = 0;  // stripe + 1; 0 before the first line

inline tlog_copy_stripe* my_stripe(tlog_sys* sys) {
  u32 k = t_stripe;
  if (k == 0) {
    k = g_next_stripe.fetch_add(1, std::memory_order_relaxed) % TLOG_COPY_STRIPES + 1;
    t_stripe = k;
  }
  return &sys->stripes[k - 1];
}

// The locked way's copiers of b, raised under the lock.
inline void pin(tlog_buf* b) { __atomic_add_fetch(&b->active, 1, __ATOMIC_RELAXED); }
inline void unpin(tlog_buf* b) { __atomic_sub_fetch(&b->active, 1, __ATOMIC_RELEASE); }

// Takes len bytes of b while the line fits: the offset in *off.  The line
// counts once its space is taken.
bool take_space(tlog_copy_stripe* stripe, tlog_buf* b, u32 len, u32* off) {
  u32 used = __atomic_load_n(&b->used, __ATOMIC_RELAXED);
  do {
    if (!fits(used, len, b->capacity)) return false;
  } while (!__atomic_compare_exchange_n(&b->used, &used, used + len, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  *off = used;
  __atomic_add_fetch(&b->lines, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&stripe->pending, len, __ATOMIC_RELAXED);
  return true;
}

// The lock-free way of an asynchronous line: copied into the writer's
// current buffer and true, or false when there is none or the line does
// not fit (then the caller goes the locked way).
bool add_without_lock(tlog_writer* writer, const char* data, u32 len) {
  tlog_sys* sys = writer->sys;
  tlog_copy_stripe* stripe = my_stripe(sys);
  i32* slot = &stripe->copiers[__atomic_load_n(&sys->copy_epoch, __ATOMIC_RELAXED) & 1u];
  __atomic_add_fetch(slot, 1, __ATOMIC_SEQ_CST);
  tlog_buf* b = __atomic_load_n(&stripe->cur, __ATOMIC_SEQ_CST);
  u32 off = 0;
  bool done = b && take_space(stripe, b, len, &off);
  if (done) std::memcpy(b->data + off, data, len);
  __atomic_sub_fetch(slot, 1, __ATOMIC_RELEASE);
  return done;
}

// The memory limit is reached: the other stripes' buffers that hold lines
// go to the flush thread, which frees their memory, instead of waiting
// half filled for the periodic flush while this stripe waits for memory.
tlog_buf* at_limit(tlog_sys* sys) {
  tlog_impl::queue_curs(sys, true);
  return nullptr;
}

// tlog_buf_get; with off, the line's space is also taken (its offset in
// *off): in the stripe's current buffer while the line fits, else in the
// next buffer before it becomes current, so that lock-free lines cannot
// fill a new buffer ahead of the line it was made for.
tlog_buf* get_buf(qzenv* env, tlog_writer* writer, u32 len, u32* off) {
  using namespace tlog_impl;
  tlog_sys* sys = writer->sys;
  tlog_copy_stripe* stripe = my_stripe(sys);
  tlog_buf* cur = stripe->cur;
  if (cur) {
    if (off ? take_space(stripe, cur, len, off)
            : static_cast<u64>(__atomic_load_n(&cur->used, __ATOMIC_RELAXED)) + len < cur->capacity)
      return cur;
    set_cur(stripe, nullptr);
    queue_buf(sys, cur);
  }
  tlog_buf* b = nullptr;
  if (len <= static_cast<u32>(sys->buffer_size)) {
    if (sys->free_first) {
      b = sys->free_first;
      buf_unlink(sys->free_first, sys->free_last, b);
      sys->free_count--;
    } else if (sys->alloc_bytes >= sys->total_limit) {
      return at_limit(sys);
    } else {
      b = tlog_buf_create(env, sys, static_cast<u32>(sys->buffer_size), 0);
    }
  } else {
    // A line longer than a standard buffer still counts against the limit.
    if (sys->alloc_bytes >= sys->total_limit) return at_limit(sys);
    b = tlog_buf_create(env, sys, len, 0);
  }
  if (!b) return nullptr;
  __atomic_store_n(&b->used, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&b->lines, 0, __ATOMIC_RELAXED);
  if (off) take_space(stripe, b, len, off);  // an empty buffer takes any line up to its size
  b->writer = writer;
  writer->held++;
  set_cur(stripe, b);
  return b;
}

void copy_done(tlog_buf* b, u32 off, const char* data, u32 len) {
  std::memcpy(b->data + off, data, len);
  unpin(b);
}

}  // namespace

namespace tlog_impl {

tlog_seam& seam() { return g_seam; }
void seam_reset() { g_seam = {default_tick, default_now, default_write, nullptr}; }

void buf_append(tlog_buf*& first, tlog_buf*& last, tlog_buf* b) {
  b->next = nullptr;
  b->prev = last;
  if (last)
    last->next = b;
  else
    first = b;
  last = b;
}

void buf_unlink(tlog_buf*& first, tlog_buf*& last, tlog_buf* b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    first = b->next;
  if (b->next)
    b->next->prev = b->prev;
  else
    last = b->prev;
  b->prev = b->next = nullptr;
}

void queue_buf(tlog_sys* sys, tlog_buf* b) {
  buf_append(sys->queue_first, sys->queue_last, b);
  sys->queue_count++;
  os_event2_set(&sys->wake);
}

void free_list_to(tlog_sys* sys, tlog_buf** release_list) {
  while (tlog_buf* b = sys->free_first) {
    buf_unlink(sys->free_first, sys->free_last, b);
    b->next = *release_list;
    *release_list = b;
  }
  sys->free_count = 0;
}

void queue_curs(tlog_sys* sys, bool keep_empty) {
  for (tlog_copy_stripe& st : sys->stripes) {
    tlog_buf* cur = st.cur;
    if (!cur || (keep_empty && __atomic_load_n(&cur->used, __ATOMIC_RELAXED) == 0)) continue;
    set_cur(&st, nullptr);
    queue_buf(sys, cur);
  }
}

void destroy_list(qzenv* env, tlog_sys* sys, tlog_buf* list) {
  if (!list) return;
  tlog_sys_enter(env, sys);
  while (list) {
    tlog_buf* next = list->next;
    tlog_buf_destory(env, sys, list);
    list = next;
  }
  tlog_sys_exit(env, sys);
}

}  // namespace tlog_impl

using namespace tlog_impl;

extern "C" {

/* ---- Tests ---------------------------------------------------------------- */

i32 tlog_need_trc(u16 cls, u16 bit) {
  tlog_cfg* cfg = cfg_now();
  if (!cfg || !ald(cfg->enabled) || !ld(global_tlog_sys.ro_opened)) return 0;
  if (ald(cfg->all_modules)) return 1;
  return mask_has(ald(cfg->mask_any), ald(cfg->mask_class0), ald(cfg->mask_class1), cls, bit);
}

i32 tlog_need_trc_ex(i32 id) {
  if (!tlog_trcinfo_get(id)) return 0;
  const tlog_mdl& m = g_tlog_mdl_arr[id / 1000];
  return tlog_need_trc(m.cls, m.bit);
}

i32 tlog_need_print(u16 cls, u16 bit) {
  tlog_cfg* cfg = cfg_now();
  if (!cfg) return 0;
  return mask_has(ald(cfg->print_any), ald(cfg->print_class0), ald(cfg->print_class1), cls, bit);
}

/* ---- Lock, buffers, events ------------------------------------------------- */

void tlog_sys_enter(qzenv* env, tlog_sys* sys) {
  if (env && sys->montype)
    os_mutex_enter_sess_wevt(env, &sys->mutex, 0, WAIT_EVENT_TLOG, 1);
  else
    os_mutex2_enter(&sys->mutex);
}

void tlog_sys_exit(qzenv*, tlog_sys* sys) { os_mutex2_exit(&sys->mutex); }

tlog_buf* tlog_buf_create(qzenv* env, tlog_sys* sys, u32 capacity, i32 pooled) {
  if (capacity == 0 || capacity > 0x7FFFFFFFu - TLOG_BUF_HEAD) return nullptr;
  if (g_seam.refuse_alloc && g_seam.refuse_alloc(TLOG_BUF_HEAD + capacity)) return nullptr;
  void* mem = mem_malloc_ex(env, TLOG_BUF_HEAD + capacity, "tlog_dll/tlog", __LINE__);
  if (!mem) return nullptr;
  tlog_buf* b = static_cast<tlog_buf*>(mem);
  std::memset(b, 0, sizeof *b);
  b->data = reinterpret_cast<char*>(b) + TLOG_BUF_HEAD;
  b->capacity = capacity;
  b->pooled = pooled ? 1 : 0;
  sys->alloc_bytes += static_cast<i32>(capacity);
  sys->alloc_count++;
  return b;
}

void tlog_buf_destory(qzenv* env, tlog_sys* sys, tlog_buf* buf) {
  if (!buf) return;
  sys->alloc_bytes -= static_cast<i32>(buf->capacity);
  sys->alloc_count--;
  mem_free(env, buf);
}

tlog_buf* tlog_buf_get(qzenv* env, tlog_writer* writer, u32 len) { return get_buf(env, writer, len, nullptr); }

tlog_event* tlog_event_alloc_low(qzenv* env) {
  void* mem = mem_malloc_ex(env, TLOG_EVENT_SIZE, "tlog_dll/tlog", __LINE__);
  if (!mem) return nullptr;
  tlog_event* e = static_cast<tlog_event*>(mem);
  std::memset(e, 0, sizeof *e);
  if (!os_event2_create(&e->event)) {
    mem_free(env, mem);
    return nullptr;
  }
  return e;
}

void tlog_event_free(qzenv* env, tlog_event* event) {
  if (!event) return;
  os_event2_free(&event->event);
  mem_free(env, event);
}

tlog_event* tlog_event_create(qzenv* env, tlog_sys* sys) {
  tlog_event* e = event_pop(sys);
  if (!e) e = tlog_event_alloc_low(env);
  if (!e) return nullptr;
  os_event2_reset(&e->event);
  __atomic_store_n(&e->signalled, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&e->refs, 1, __ATOMIC_RELAXED);
  return e;
}

void tlog_event_release(qzenv* env, tlog_sys* sys, tlog_event* event) {
  if (!event || __atomic_sub_fetch(&event->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  tlog_sys_enter(env, sys);
  bool keep = sys->event_count < TLOG_EVENT_POOL_MAX;
  if (keep) event_push(sys, event);
  tlog_sys_exit(env, sys);
  if (!keep) tlog_event_free(env, event);
}

i32 tlog_buf_add_syn_event_if_necessary(qzenv* env, tlog_sys* sys, tlog_buf* buf) {
  if (buf->event) return 1;
  tlog_event* e = tlog_event_create(env, sys);
  if (!e) return 0;
  buf->event = e;
  return 1;
}

void tlog_init_default_single(tlog_sys* sys, tlog_writer* writer) {
  std::memset(writer, 0, sizeof *writer);
  writer->sys = sys;
  writer->fd = -1;
  writer->offset = -1;
}

void tlog_default_single_open(tlog_writer* writer) { writer->offset = -1; }

void tlog_close_process_single_cur_buf(tlog_writer* writer) { queue_curs(writer->sys, true); }

void tlog_close_process_cur_bufs(tlog_sys* sys) { tlog_close_process_single_cur_buf(&sys->writer); }

/* ---- Adding lines ---------------------------------------------------------- */

void tlog_add_data_for_asyn(qzenv* env, tlog_writer* writer, const char* data, u32 len) {
  if (add_without_lock(writer, data, len)) return;
  tlog_sys* sys = writer->sys;
  tlog_buf* b;
  u32 off = 0;
  for (;;) {
    tlog_sys_enter(env, sys);
    if (!sys->opened) {
      tlog_sys_exit(env, sys);
      return;
    }
    b = get_buf(env, writer, len, &off);
    if (b) break;
    tlog_sys_exit(env, sys);
    os_thread_sleep(RETRY_MS);
  }
  pin(b);
  tlog_sys_exit(env, sys);
  copy_done(b, off, data, len);
}

void tlog_add_data_for_syn(qzenv* env, tlog_writer* writer, const char* data, u32 len) {
  tlog_sys* sys = writer->sys;
  tlog_buf* b = nullptr;
  u32 off = 0;
  for (;;) {
    tlog_sys_enter(env, sys);
    if (!sys->opened) {
      tlog_sys_exit(env, sys);
      return;
    }
    if (sys->async) {
      // A forced line: no completion event, its buffer is handed over below.
      b = get_buf(env, writer, len, &off);
      if (b) break;
    } else {
      // The event first, so that a line waits for the write it is part of.
      // No lock-free lines run while the log is synchronous, so the
      // reservation fails only when the mode just changed: try again.
      tlog_buf* got = tlog_buf_get(env, writer, len);
      if (got && tlog_buf_add_syn_event_if_necessary(env, sys, got)) {
        if (take_space(my_stripe(sys), got, len, &off)) {
          b = got;
          break;
        }
        tlog_sys_exit(env, sys);
        continue;
      }
    }
    tlog_sys_exit(env, sys);
    os_thread_sleep(RETRY_MS);
  }
  pin(b);  // still under the lock
  tlog_event* ev = b->event;
  if (ev) __atomic_add_fetch(&ev->refs, 1, __ATOMIC_RELAXED);
  tlog_sys_exit(env, sys);
  copy_done(b, off, data, len);
  tlog_sys_enter(env, sys);
  tlog_copy_stripe* stripe = my_stripe(sys);
  if (stripe->cur == b) {
    set_cur(stripe, nullptr);
    queue_buf(sys, b);
  }
  tlog_sys_exit(env, sys);
  if (ev) {
    while (!__atomic_load_n(&ev->signalled, __ATOMIC_ACQUIRE)) os_event2_wait(&ev->event);
    tlog_event_release(env, sys, ev);
  }
}

void tlog_add_data(qzenv* env, tlog_writer* writer, const char* data, u32 len, i32 force) {
  tlog_sys* sys = writer->sys;
  if (!sys || !ld(sys->ro_opened) || len == 0) return;
  if (ld(sys->ro_async) && !force)
    tlog_add_data_for_asyn(env, writer, data, len);
  else
    tlog_add_data_for_syn(env, writer, data, len);
}

/* ---- Tracing ---------------------------------------------------------------- */

void tlog_trace_inner_low(qzenv* env, i32 level, u16 cls, u16 bit, i32 print, i32 tag_flag, const char* file,
                          i32 line, const char* tag, const char* format, va_list ap) {
  tlog_sys* sys = &global_tlog_sys;
  if (!format || !ld(sys->ro_opened) || !tlog_need_trc(cls, bit)) return;
  tlog_cfg* cfg = cfg_now();
  if (!cfg) return;
  if (level < 0 || level > TLOG_LEVEL_FATL) level = TLOG_LEVEL_ERR;

  // The header first, then the message formatted straight behind it.
  char out[TLOG_LINE_BUF];
  size_t hdr = line_header(out, level);
  char* msg = out + hdr;
  const size_t cap = TLOG_MSG_BUF;  // the message's own buffer size
  size_t n = 0;
  msg[0] = '\0';
  if (tag && (tag_flag || ald(cfg->tag_always))) {
    clip c(msg, cap);  // "[%s]"
    c.chr('[');
    c.text(tag);
    c.chr(']');
    n = c.done();
  }
  va_list cp;
  va_copy(cp, ap);
  int r = std::vsnprintf(msg + n, cap - n, format, cp);
  va_end(cp);
  if (r > 0) n += static_cast<size_t>(r) < cap - n ? static_cast<size_t>(r) : cap - n - 1;
  if (file && ald(cfg->file_and_line)) {
    const char* shown = last_component(file);
    if (n > 0 && msg[n - 1] == '\n') n--;
    clip c(msg + n, cap - n);  // " [%s:%d]"
    c.text(" [");
    c.text(shown);
    c.chr(':');
    c.num(line);
    c.chr(']');
    n += c.done();
  }
  msg[n] = '\0';
  if (print || tlog_need_print(cls, bit)) aq_printf_inner("%s", msg);
  if (n > TLOG_MSG_MAX) n = TLOG_MSG_MAX;
  size_t len = hdr + n;
  if (n == 0 || out[len - 1] != '\n') out[len++] = '\n';
  tlog_add_data(env, &sys->writer, out, static_cast<u32>(len), level == TLOG_LEVEL_FATL);
}

void tlog_trace_inner_ex(qzenv* env, i32 level, u16 cls, u16 bit, i32 print, i32 tag_flag, const char* file,
                         i32 line, const char* tag, const char* format, ...) {
  if (!format || !ld(global_tlog_sys.ro_opened)) return;
  va_list ap;
  va_start(ap, format);
  tlog_trace_inner_low(env, level, cls, bit, print, tag_flag, file, line, tag, format, ap);
  va_end(ap);
}

void tlog_trace_ex(qzenv* env, const char* file, i32 line, const char* tag, i32 print, i32 tag_flag, i32 id, ...) {
  if (!ld(global_tlog_sys.ro_opened)) return;
  const tlog_trcinfo* info = tlog_trcinfo_get(id);
  if (!info) return;
  const tlog_mdl& m = g_tlog_mdl_arr[id / 1000];
  va_list ap;
  va_start(ap, id);
  tlog_trace_inner_low(env, info->level, m.cls, m.bit, print, tag_flag, file, line, tag, info->format, ap);
  va_end(ap);
}

void tlog_trace_estk_ex(qzenv* env, i64, i64, const char* file, i32 line, const char* tag) {
  if (!env || !tlog_need_trc(0, 11)) return;
  char dump[1948];
  dump[0] = '\0';
  qzerr_stk_dump(env, dump, sizeof dump);
  if (dump[0]) tlog_trace_ex(env, file, line, tag, 0, 1, 5000, dump);
  char text[4096];
  text[0] = '\0';
  qzerr_stk_format(env, text, sizeof text);
  if (text[0]) tlog_trace_ex(env, file, line, tag, 0, 1, 5000, text);
  qzerr_stk_clear(env);
}

/* ---- Lifecycle ---------------------------------------------------------------- */

tlog_sys* tlog_sys_get(void) { return &global_tlog_sys; }

void tlog_set_montype(i32 value) { global_tlog_sys.montype = value; }

i32 tlog_sys_init_inner(qzenv* env, tlog_sys* sys, i32 kind, const char* prefix, tlog_loader_fn loader) {
  std::memset(sys, 0, sizeof *sys);
  if (!os_mutex2_create(&sys->mutex)) return -1;
  os_event2_create(&sys->wake);
  os_event2_create(&sys->done);
  os_event2_reset(&sys->wake);
  os_event2_reset(&sys->done);
  std::snprintf(sys->prefix, sizeof sys->prefix, "%s", prefix ? prefix : "");
  sys->kind = kind;
  sys->loader = loader;
  sys->switch_mode = 0;
  sys->switch_limit = -1;
  sys->max_files = -1;
  for (i32 i = 0; i < TLOG_EVENT_POOL_MAX; i++) {
    tlog_event* e = tlog_event_alloc_low(env);
    if (!e) break;  // fewer pooled events; more are made on demand
    event_push(sys, e);
  }
  tlog_init_default_single(sys, &sys->writer);
  char name[64];
  std::snprintf(name, sizeof name, "tlog_flush_thread for %s", sys->prefix);
  if (os_thread_create_2_ex(tlog_flush_thread, sys, &sys->thread, name) == OS_THREAD_INVALID) {
    while (tlog_event* e = event_pop(sys)) tlog_event_free(env, e);
    os_event2_free(&sys->wake);
    os_event2_free(&sys->done);
    os_mutex2_free(&sys->mutex);
    std::memset(sys, 0, sizeof *sys);
    return -1;
  }
  sys->thread_started = 1;
  return 0;
}

i32 tlog_sys_open_inner(qzenv* env, tlog_sys* sys, const char* path, i32 buffer_kb, i32 total_kb, i32 buffer_count,
                        i32 async, i32 switch_mode, i32 switch_limit, i32 max_files) {
  i64 size = static_cast<i64>(buffer_kb) * 1024 - TLOG_BUF_OVERHEAD;
  if (size <= 0 || size > 0x7FFFFFFF - TLOG_BUF_HEAD) return -1;  // a buffer of no bytes refuses to open
  i64 limit = total_kb < buffer_kb ? static_cast<i64>(buffer_kb) * 10240 : static_cast<i64>(total_kb) * 1024;
  if (limit > 0x7FFFFFFF) limit = 0x7FFFFFFF;
  if (!path) path = "";
  if (!name_fits(sys, path, switch_mode)) return -1;  // names would be cut
  std::snprintf(sys->path, sizeof sys->path, "%s", path);
  sys->buffer_target = buffer_count > 0 ? static_cast<u32>(buffer_count) : 0;
  sys->buffer_size = static_cast<i32>(size);
  sys->switch_mode = switch_mode;
  sys->switch_limit = switch_limit;
  sys->max_files = max_files;
  set_async(sys, async);
  sys->total_limit = static_cast<i32>(limit);
  for (u32 i = 0; i < sys->buffer_target; i++) {
    tlog_buf* b = tlog_buf_create(env, sys, static_cast<u32>(size), 1);
    if (!b) break;  // fewer pooled buffers
    buf_append(sys->free_first, sys->free_last, b);
    sys->free_count++;
  }
  tlog_default_single_open(&sys->writer);
  set_opened(sys, 1);
  return 0;
}

void tlog_notify_config_changed(qzenv* env, tlog_sys* sys, u32 flags) {
  if (!sys->thread_started) return;
  tlog_sys_enter(env, sys);
  sys->config_flags |= flags;
  tlog_sys_exit(env, sys);
  os_event2_set(&sys->wake);
}

namespace {

// A flush request: the current buffer queued, a ticket drawn under the
// lock, the thread woken; then a wait until a pass that began after the
// request has finished.  Several callers may wait at once, so the done
// event is only a wake-up and the served ticket decides.
void request_flush_and_wait(qzenv* env, tlog_sys* sys, bool exit) {
  os_event2_reset(&sys->done);
  tlog_sys_enter(env, sys);
  sys->done_requested = 1;
  if (exit) sys->exit_requested = 1;
  u32 ticket = ++sys->done_ticket;
  tlog_close_process_single_cur_buf(&sys->writer);
  tlog_sys_exit(env, sys);
  os_event2_set(&sys->wake);
  while (static_cast<i32>(__atomic_load_n(&sys->done_served, __ATOMIC_ACQUIRE) - ticket) < 0)
    os_event2_wait_timeout(&sys->done, 100);
}

}  // namespace

void tlog_notify_and_wait_flush(qzenv* env, tlog_sys* sys) {
  if (!sys->thread_started) return;
  request_flush_and_wait(env, sys, false);
}

void tlog_notify_all_flush_and_wait_thread_exit(qzenv* env, tlog_sys* sys) {
  if (!sys->thread_started) return;
  request_flush_and_wait(env, sys, true);
  os_thread_join(sys->thread, nullptr);
  sys->thread_started = 0;
}

void tlog_sys_deinit_inner(qzenv* env, tlog_sys* sys) {
  if (!sys->thread_started) return;
  tlog_notify_all_flush_and_wait_thread_exit(env, sys);
  set_opened(sys, 0);
  tlog_buf* release = nullptr;
  free_list_to(sys, &release);
  for (tlog_copy_stripe& st : sys->stripes) {
    if (tlog_buf* c = st.cur) {
      c->next = release;
      release = c;
      set_cur(&st, nullptr);
    }
  }
  while (tlog_buf* b = sys->queue_first) {
    buf_unlink(sys->queue_first, sys->queue_last, b);
    b->next = release;
    release = b;
  }
  while (release) {
    tlog_buf* next = release->next;
    if (release->event) tlog_event_free(env, release->event);
    tlog_buf_destory(env, sys, release);
    release = next;
  }
  while (tlog_event* e = event_pop(sys)) tlog_event_free(env, e);
  tlog_sys_free_tlog(sys);
  os_event2_free(&sys->wake);
  os_event2_free(&sys->done);
  os_mutex2_free(&sys->mutex);
  std::memset(sys, 0, sizeof *sys);
}

void tlog_sys_free_lst_clear(qzenv* env) {
  tlog_sys* sys = &global_tlog_sys;
  if (!sys->thread_started) return;
  tlog_sys_enter(env, sys);
  tlog_buf* list = sys->free_first;
  sys->free_first = sys->free_last = nullptr;
  sys->free_count = 0;
  for (tlog_buf* b = list; b; b = b->next) {
    sys->alloc_bytes -= static_cast<i32>(b->capacity);
    sys->alloc_count--;
  }
  tlog_sys_exit(env, sys);
  while (list) {
    tlog_buf* next = list->next;
    mem_free(env, list);
    list = next;
  }
}

i32 tlog_sys_free_lst_count(qzenv* env) {
  tlog_sys* sys = &global_tlog_sys;
  if (!sys->thread_started) return 0;
  tlog_sys_enter(env, sys);
  i32 n = sys->free_count;
  tlog_sys_exit(env, sys);
  return n;
}

void tlog_get_info(qzenv* env, tlog_sys* sys, i32* opened, i32* alloc_count, i32* free_count, u32* avg_pending,
                   char* path, u64* bytes_written, u64* buffers_written) {
  if (!sys->thread_started) {
    if (opened) *opened = 0;
    if (alloc_count) *alloc_count = 0;
    if (free_count) *free_count = 0;
    if (avg_pending) *avg_pending = 0;
    if (path) path[0] = '\0';
    if (bytes_written) *bytes_written = 0;
    if (buffers_written) *buffers_written = 0;
    return;
  }
  tlog_sys_enter(env, sys);
  if (opened) *opened = sys->opened;
  if (alloc_count) *alloc_count = sys->alloc_count;
  if (free_count) *free_count = sys->free_count;
  if (avg_pending) {
    i32 in_use = sys->alloc_count - sys->free_count;
    u32 pending = __atomic_load_n(&sys->pending_bytes, __ATOMIC_RELAXED);
    for (const tlog_copy_stripe& st : sys->stripes) pending += __atomic_load_n(&st.pending, __ATOMIC_RELAXED);
    *avg_pending = in_use > 0 ? pending / static_cast<u32>(in_use) : 0;
  }
  if (path) std::memcpy(path, sys->path, TLOG_PATH_SIZE);
  if (bytes_written) *bytes_written = __atomic_load_n(&sys->bytes_written, __ATOMIC_RELAXED);
  if (buffers_written) *buffers_written = __atomic_load_n(&sys->buffers_written, __ATOMIC_RELAXED);
  tlog_sys_exit(env, sys);
}

i32 tlog_sys_init(qzenv* env) {
  tlog_sys* sys = &global_tlog_sys;
  if (sys->thread_started) return 0;
  i32 rc = tlog_cfg_init(env);
  if (rc < 0) return rc;  // no settings: the log stays off
  rc = tlog_sys_init_inner(env, sys, 0, "qztrc", tlog_cfg_load);
  if (rc < 0) {
    tlog_cfg_deinit(env);
    return rc;
  }
  tlog_cfg* cfg = tlog_get_cfg();
  if (cfg->enabled) {
    tlog_sys_enter(env, sys);
    tlog_sys_open_inner(env, sys, cfg->path, cfg->buffer_kb, cfg->total_kb, cfg->buffer_count, cfg->async,
                        cfg->switch_mode, cfg->switch_limit, cfg->max_files);
    tlog_sys_exit(env, sys);
  }
  sys->free_list_handle = mem2_free_lst_reg(env, "TLOG SYS", tlog_sys_free_lst_clear, tlog_sys_free_lst_count);
  return 0;
}

void tlog_sys_deinit(qzenv* env) {
  tlog_sys* sys = &global_tlog_sys;
  if (!sys->thread_started) return;
  if (sys->free_list_handle) mem2_free_lst_unreg(env, sys->free_list_handle);
  sys->free_list_handle = nullptr;
  tlog_sys_deinit_inner(env, sys);
  tlog_cfg_deinit(env);
}

}  // extern "C"
