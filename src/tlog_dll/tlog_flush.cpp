// The flush side of the trace log: the one flush thread that writes the
// queued buffers to the trace file at known offsets, recycles them,
// switches and prunes the trace files, closes an idle file handle and
// applies configuration changes (open, close, new parameters).
//
// Only the flush thread touches the trace file and the writer's file
// fields; it holds the system mutex while it takes the queue over and
// applies changes, and writes without it, each buffer only once its
// active copiers dropped to 0.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "os/os_interlock.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "tlog_dll/tlog_seam.h"

using namespace tlog_impl;

namespace {

constexpr u32 PERIOD_LIMIT = TLOG_PERIOD_MS - 1;  // "more than 4999 ms"
constexpr u64 THREAD_KIND = 0x100000000000ull;
constexpr u32 ACTIVE_SPINS = 32;  // a few microseconds of looking
constexpr u32 ACTIVE_YIELDS = 64;

inline u32 now_tick() { return seam().tick(); }

const char* instance_name() {
  const char* s = ini_get_instance_name();
  return s ? s : "";
}

// Local time of the wall clock; a clock before 1970 counts as 0x7FFFFFFF.
void local_now(tm* lt) {
  i64 sec;
  i32 ms;
  seam().now(&sec, &ms);
  if (sec < 0) sec = 0x7FFFFFFF;
  time_t t = static_cast<time_t>(sec);
  localtime_r(&t, lt);
}

char* dup_name(qzenv* env, const char* name) {
  size_t n = strnlen(name, QZ_PATH_BUF_SIZE - 1);
  char* p = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n + 1), "tlog_dll/tlog_flush", __LINE__));
  if (!p) return nullptr;
  std::memcpy(p, name, n);
  p[n] = '\0';
  return p;
}

// A copy takes well under a microsecond: look again at once for a while
// (a yield gives the processor to the tracers for a whole time slice),
// then yield, and sleep only for a copier that lost its processor.
void pause(u32 tries) {
  if (tries < ACTIVE_SPINS) {
    for (int k = 0; k < 32; ++k) os_cpu_relax();
  } else {
    os_thread_sleep(tries < ACTIVE_SPINS + ACTIVE_YIELDS ? 0 : 1);
  }
}

// Waits until every lock-free copier that began before the call has left:
// the epoch moves on and the slot it leaves behind empties in every stripe
// (new copiers count in the other slot), twice, so that a copier that read
// the epoch just before a move is waited for too.  A copier that counts
// itself in a stripe after its slot was seen empty reads the writer's
// buffer after that, so it cannot see a buffer that had already left.
void wait_copiers(tlog_sys* sys) {
  for (int round = 0; round < 2; round++) {
    u32 old = __atomic_fetch_add(&sys->copy_epoch, 1u, __ATOMIC_SEQ_CST);
    for (tlog_copy_stripe& st : sys->stripes)
      for (u32 tries = 0; __atomic_load_n(&st.copiers[old & 1u], __ATOMIC_SEQ_CST) != 0; tries++) pause(tries);
  }
}

// The loader's answers, with its defaults.  The loader writes at most
// TLOG_CFG_PATH_SIZE bytes of directory; the byte after them stays 0, so
// that a directory left without a terminator reads as too long.
static_assert(TLOG_PATH_SIZE > TLOG_CFG_PATH_SIZE, "a loaded directory keeps a terminator behind it");
struct loaded {
  i32 enabled = 0, buffer_kb = 0, total_kb = 0, async = 1, mode = 0, limit = 0, max_files = -1;
  i16 count = 0;
  char path[TLOG_PATH_SIZE] = {};
};

void load(qzenv* env, tlog_sys* sys, loaded& p) {
  sys->loader(env, &p.enabled, p.path, &p.buffer_kb, &p.total_kb, &p.count, &p.async, &p.mode, &p.limit,
              &p.max_files);
}

inline bool switching(i32 mode) { return mode >= TLOG_SWITCH_BY_NUM && mode <= TLOG_SWITCH_BY_INTERVAL; }

// Trace-file names.  Without switching one file: "<dir>/<prefix>_<inst>.log".
// A switching log names a file by the local time of its switch:
// "<dir>/<prefix>_<inst>_YYYYMMDD_hhmmss.log", and a file of a second whose
// name is taken gets a sequence, "..._hhmmss_NNNNNN.log" (1 up), so that
// every switch opens a new file.  Each name begins with "<prefix>_<inst>_"
// as pruning expects, and the names sort by age as pruning counts them
// (letter case ignored): the plain name sorts before its sequences ('.'
// before '_'), the sequences have a fixed width, and a later second sorts
// after them all.
constexpr u32 SEQ_MAX = 999999;
constexpr size_t SEQ_LEN = 7;   // "_NNNNNN"
constexpr size_t STAMP_LEN = 16;  // "_YYYYMMDD_hhmmss"
constexpr size_t EXT_LEN = 4;   // ".log"

// The name of a file of mode (lt the time of a switching mode's file, seq
// its sequence or 0) into out (TLOG_FILE_NAME_SIZE bytes); false when it
// does not fit whole.
bool file_name(char* out, const tlog_sys* sys, i32 mode, const tm* lt, u32 seq) {
  int n;
  if (!switching(mode) || !lt)
    n = std::snprintf(out, TLOG_FILE_NAME_SIZE, "%s%c%s_%s.log", sys->path, '/', sys->prefix, instance_name());
  else if (seq == 0)
    n = std::snprintf(out, TLOG_FILE_NAME_SIZE, "%s%c%s_%s_%04d%02d%02d_%02d%02d%02d.log", sys->path, '/',
                      sys->prefix, instance_name(), lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour,
                      lt->tm_min, lt->tm_sec);
  else
    n = std::snprintf(out, TLOG_FILE_NAME_SIZE, "%s%c%s_%s_%04d%02d%02d_%02d%02d%02d_%06u.log", sys->path, '/',
                      sys->prefix, instance_name(), lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour,
                      lt->tm_min, lt->tm_sec, seq);
  return n > 0 && n < static_cast<int>(TLOG_FILE_NAME_SIZE);
}

// The sequence of cur when it names a file of the second whose plain name
// is plain (0 for the plain name itself), or -1.
i64 seq_of(const char* cur, const char* plain) {
  size_t stem = std::strlen(plain) - EXT_LEN;
  size_t n = std::strlen(cur);
  if (n < stem || strncasecmp(cur, plain, stem) != 0) return -1;
  if (n == stem + EXT_LEN) return strcasecmp(cur + stem, ".log") == 0 ? 0 : -1;
  if (n != stem + SEQ_LEN + EXT_LEN || cur[stem] != '_' || strcasecmp(cur + stem + SEQ_LEN, ".log") != 0) return -1;
  i64 seq = 0;
  for (size_t i = stem + 1; i < stem + SEQ_LEN; i++) {
    if (cur[i] < '0' || cur[i] > '9') return -1;
    seq = seq * 10 + (cur[i] - '0');
  }
  return seq;
}

// The next file of a switching log into out: the plain name of this
// second, or the first free sequence after the current file's when that
// is of this second too or the plain name is taken.  False (keep the
// current file) when no whole name can be had.
bool next_switch_name(const tlog_sys* sys, const char* cur, char* out) {
  tm lt{};
  local_now(&lt);
  if (!file_name(out, sys, sys->switch_mode, &lt, 0)) return false;
  i64 at = seq_of(cur, out);
  u32 seq = at < 0 ? 0 : static_cast<u32>(at) + 1;
  for (; seq <= SEQ_MAX; seq++) {
    if (seq > 0 && !file_name(out, sys, sys->switch_mode, &lt, seq)) return false;
    if (!os_file_is_exist(out)) return true;
  }
  return false;
}

void delete_in_dir(const char* dir, const char* name) {
  char full[QZ_PATH_BUF_SIZE * 2];
  size_t d = std::strlen(dir), n = std::strlen(name);
  if (d + 1 + n >= sizeof full) return;
  std::memcpy(full, dir, d);
  full[d] = '/';
  std::memcpy(full + d + 1, name, n + 1);
  os_file_delete(full);
}

}  // namespace

namespace tlog_impl {

bool name_fits(const tlog_sys* sys, const char* path, i32 mode) {
  size_t dir = strnlen(path, TLOG_PATH_SIZE);
  if (dir > TLOG_PATH_SIZE - 2) return false;
  size_t longest = dir + 1 + std::strlen(sys->prefix) + 1 + std::strlen(instance_name()) + EXT_LEN;
  if (switching(mode)) longest += STAMP_LEN + SEQ_LEN;
  return longest < TLOG_FILE_NAME_SIZE;
}

}  // namespace tlog_impl

extern "C" {

/* ---- Queue and recycling ----------------------------------------------------- */

void tlog_flush_add_all_buf(tlog_sys* sys) { tlog_close_process_single_cur_buf(&sys->writer); }

void tlog_flush_add_all_buf_with_tick(tlog_sys* sys, u32 tick) {
  if (tick - sys->writer.flush_tick > PERIOD_LIMIT) tlog_close_process_single_cur_buf(&sys->writer);
}

void tlog_inc_cur_count(tlog_writer* writer, u32 lines, u32 bytes) {
  i32 mode = writer->sys->switch_mode;
  if (mode == TLOG_SWITCH_BY_NUM)
    writer->count += lines;
  else if (mode == TLOG_SWITCH_BY_SIZE)
    writer->count += bytes;
}

void tlog_buf_flush(qzenv* env, tlog_buf* buf) {
  tlog_writer* w = buf->writer;
  tlog_sys* sys = w->sys;
  // No copier may still be writing into the buffer, whatever happens to it:
  // the lock-free ones of both epochs, then those that reserved under the
  // lock.
  wait_copiers(sys);
  for (u32 tries = 0; __atomic_load_n(&buf->active, __ATOMIC_ACQUIRE) != 0; tries++) pause(tries);
  if (buf->used > 0) {
    i32 fd = tlog_get_file(env, w);
    if (fd < 0) {
      elog_report_ex(EL_ERROR, "tlog_buf_flush[%s] fail: log file fail to open!\n", w->file_name);
    } else {
      i64 r = seam().write(fd, buf->data, buf->used, w->offset);
      if (r == static_cast<i64>(buf->used)) {
        w->offset += buf->used;
        w->flush_tick = now_tick();
        tlog_inc_cur_count(w, static_cast<u32>(buf->lines), buf->used);
      } else {
        elog_report_ex(EL_ERROR, "tlog_buf_flush[%s] fail: write failed!\n", w->file_name);
      }
    }
  }
  // The totals first: a released waiter may read them at once.
  __atomic_add_fetch(&sys->bytes_written, static_cast<u64>(buf->used), __ATOMIC_RELAXED);
  __atomic_add_fetch(&sys->buffers_written, 1ull, __ATOMIC_RELAXED);
  if (tlog_event* ev = buf->event) {
    buf->event = nullptr;
    __atomic_store_n(&ev->signalled, 1, __ATOMIC_RELEASE);
    os_event2_set(&ev->event);
    tlog_event_release(env, sys, ev);
  }
}

void tlog_buf_reserve(qzenv* env, tlog_sys* sys, tlog_buf* buf) {
  __atomic_sub_fetch(&sys->pending_bytes, buf->used, __ATOMIC_RELAXED);
  if (buf->writer) buf->writer->held--;
  buf->writer = nullptr;
  if (buf->pooled && buf->capacity == static_cast<u32>(sys->buffer_size) && sys->opened) {
    __atomic_store_n(&buf->used, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&buf->lines, 0, __ATOMIC_RELAXED);
    buf_append(sys->free_first, sys->free_last, buf);
    sys->free_count++;
  } else {
    tlog_buf_destory(env, sys, buf);
  }
}

/* ---- Files ---------------------------------------------------------------------- */

void tlog_clear(tlog_writer* writer) {
  if (writer->fd >= 0) os_file_close_normal_ex(writer->fd);
  writer->fd = -1;
}

void tlog_sys_free_tlog(tlog_sys* sys) { tlog_clear(&sys->writer); }

void tlog_close_fp_if_necessary(tlog_writer* writer, u32 tick) {
  if (writer->fd >= 0 && tick - writer->open_tick > PERIOD_LIMIT) tlog_clear(writer);
}

void tlog_sys_close_fp_if_necessary(tlog_sys* sys, u32 tick) { tlog_close_fp_if_necessary(&sys->writer, tick); }

i32 tlog_file_need_switch(tlog_writer* writer) {
  tlog_sys* sys = writer->sys;
  if (writer->file_name[0] == '\0') return 1;
  i64 limit = sys->switch_limit;
  switch (sys->switch_mode) {
    case TLOG_SWITCH_BY_NUM:
      return static_cast<i64>(writer->count) >= limit ? 1 : 0;
    case TLOG_SWITCH_BY_SIZE:
      return static_cast<i64>(writer->count) >= (limit << 20) ? 1 : 0;
    case TLOG_SWITCH_BY_INTERVAL:
      return static_cast<i64>(static_cast<u32>(now_tick() - writer->create_tick)) >= limit * 60000 ? 1 : 0;
    default:
      return 0;
  }
}

i32 tlog_file_insert_to_lst(qzenv* env, tlog_file_lst* lst, const char* name, char* victim) {
  if (lst->max <= 0) {
    std::snprintf(victim, QZ_PATH_BUF_SIZE, "%s", name);
    return 1;
  }
  // Place of name in the descending order (case ignored).
  i32 at = 0;
  while (at < lst->count && strcasecmp(lst->names[at], name) > 0) at++;
  bool full = lst->count == lst->max;
  if (full && at == lst->count) {
    std::snprintf(victim, QZ_PATH_BUF_SIZE, "%s", name);
    return 1;
  }
  char* copy = dup_name(env, name);
  if (!copy) return EC_OUT_OF_MEMORY;
  i32 rc = 0;
  if (full) {
    char* last = lst->names[lst->count - 1];
    std::snprintf(victim, QZ_PATH_BUF_SIZE, "%s", last);
    mem_free(env, last);
    lst->count--;
    rc = 1;
  }
  std::memmove(lst->names + at + 1, lst->names + at, sizeof(char*) * static_cast<size_t>(lst->count - at));
  lst->names[at] = copy;
  lst->count++;
  return rc;
}

void tlog_file_lst_free(qzenv* env, tlog_file_lst* lst) {
  if (lst->names) {
    for (i32 i = 0; i < lst->count; i++) mem_free(env, lst->names[i]);
    mem_free(env, lst->names);
  }
  lst->names = nullptr;
  lst->count = 0;
}

i32 tlog_file_lst_build(qzenv* env, tlog_sys* sys, const char* instance, tlog_file_lst* lst) {
  lst->count = 0;
  lst->max = sys->max_files;
  lst->names = nullptr;
  if (lst->max > 0) {
    lst->names = static_cast<char**>(
        mem_malloc_ex(env, static_cast<u32>(sizeof(char*)) * static_cast<u32>(lst->max), "tlog_dll/tlog_flush",
                      __LINE__));
    if (!lst->names) return EC_OUT_OF_MEMORY;
  }
  char head[QZ_PATH_BUF_SIZE];
  std::snprintf(head, sizeof head, "%s_%s_", sys->prefix, instance);
  size_t head_len = std::strlen(head);
  char name[QZ_PATH_BUF_SIZE];
  char victim[QZ_PATH_BUF_SIZE];
  void* dh = os_dir_get_first_file(sys->path, "", name);
  if (!dh) return 0;
  i32 rc = 0;
  do {
    if (name[0] == '.' || strncasecmp(name, head, head_len) != 0) continue;
    i32 r = tlog_file_insert_to_lst(env, lst, name, victim);
    if (r < 0) {
      rc = r;
      break;
    }
    if (r == 1) delete_in_dir(sys->path, victim);
  } while (os_dir_get_next_file(dh, sys->path, "", name));
  os_dir_close(dh);
  return rc;
}

void tlog_switch_new_file_check_exist_files(qzenv* env, tlog_sys* sys) {
  tlog_file_lst lst{};
  tlog_file_lst_build(env, sys, instance_name(), &lst);
  tlog_file_lst_free(env, &lst);
}

i32 tlog_switch_new_file(qzenv* env, tlog_writer* writer) {
  tlog_sys* sys = writer->sys;
  char name[TLOG_FILE_NAME_SIZE];
  i32 mode = sys->switch_mode;
  if (!os_dir_is_exist(sys->path)) os_dir_create(sys->path);
  if (!switching(mode)) {
    // One file for good: the same name keeps it.
    if (!file_name(name, sys, mode, nullptr, 0) || strcasecmp(name, writer->file_name) == 0) return 0;
  } else if (!next_switch_name(sys, writer->file_name, name)) {
    return 0;
  }
  if (switching(mode) && sys->max_files != -1) tlog_switch_new_file_check_exist_files(env, sys);
  std::memcpy(writer->file_name, name, TLOG_FILE_NAME_SIZE);
  return 1;
}

i32 tlog_get_file(qzenv* env, tlog_writer* writer) {
  if (tlog_file_need_switch(writer)) {
    tlog_clear(writer);
    writer->count = 0;
    if (tlog_switch_new_file(env, writer)) writer->offset = -1;
    // The age of a file is counted from its switch, also when the name
    // stayed the same or the file already existed.
    writer->create_tick = now_tick();
  }
  if (writer->fd >= 0) return writer->fd;
  i32 fd;
  if (os_file_is_exist(writer->file_name)) {
    fd = os_file_open_normal_rw(writer->file_name, 0);
    if (fd >= 0 && writer->offset < 0) writer->offset = static_cast<i64>(os_file_size_in_bytes(fd));
  } else {
    fd = os_file_create_normal(writer->file_name);
    if (fd >= 0) {
      writer->offset = 0;
      writer->create_tick = now_tick();
    }
  }
  if (fd < 0) return -1;
  writer->fd = fd;
  writer->open_tick = now_tick();
  return fd;
}

/* ---- Configuration changes ---------------------------------------------------------- */

void tlog_process_path_change(qzenv*, tlog_sys* sys) {
  tlog_clear(&sys->writer);
  sys->writer.file_name[0] = '\0';
  sys->writer.count = 0;
}

i32 tlog_process_buf_change(qzenv* env, tlog_sys* sys, u32 count, i32 size, tlog_buf** flush_list,
                            tlog_buf** release_list) {
  (void)flush_list;  // the flush queue is sys's own
  if (size <= 0) return -1;
  if (size == sys->buffer_size) {
    u32 have = static_cast<u32>(sys->free_count);
    for (tlog_buf* b = sys->queue_first; b; b = b->next) have += b->pooled;
    for (const tlog_copy_stripe& st : sys->stripes) have += st.cur ? st.cur->pooled : 0;
    if (count > have) {
      for (tlog_buf* b = sys->queue_first; b && have < count; b = b->next)
        if (!b->pooled && b->capacity == static_cast<u32>(size)) {
          b->pooled = 1;
          have++;
        }
      for (tlog_copy_stripe& st : sys->stripes) {
        tlog_buf* cur = st.cur;
        if (have < count && cur && !cur->pooled && cur->capacity == static_cast<u32>(size)) {
          cur->pooled = 1;
          have++;
        }
      }
      while (have < count) {
        tlog_buf* b = tlog_buf_create(env, sys, static_cast<u32>(size), 1);
        if (!b) {
          elog_report_ex(EL_ERROR, "svr log config change fail:out of memory;\n");
          sys->buffer_target = count;
          return EC_OUT_OF_MEMORY;
        }
        buf_append(sys->free_first, sys->free_last, b);
        sys->free_count++;
        have++;
      }
    } else {
      while (have > count && sys->free_first) {
        tlog_buf* b = sys->free_first;
        buf_unlink(sys->free_first, sys->free_last, b);
        sys->free_count--;
        b->next = *release_list;
        *release_list = b;
        have--;
      }
      for (tlog_buf* b = sys->queue_first; b && have > count; b = b->next)
        if (b->pooled) {
          b->pooled = 0;
          have--;
        }
    }
    sys->buffer_target = count;
    return 0;
  }
  // A new size: make the new pool first, so that a failure keeps the old.
  tlog_buf* new_first = nullptr;
  tlog_buf* new_last = nullptr;
  u32 made = 0;
  for (; made < count; made++) {
    tlog_buf* b = tlog_buf_create(env, sys, static_cast<u32>(size), 1);
    if (!b) break;
    buf_append(new_first, new_last, b);
  }
  if (made < count) {
    elog_report_ex(EL_ERROR, "svr log config change fail:out of memory;\n");
    while (tlog_buf* b = new_first) {
      buf_unlink(new_first, new_last, b);
      b->next = *release_list;
      *release_list = b;
    }
    return EC_OUT_OF_MEMORY;
  }
  free_list_to(sys, release_list);
  queue_cur_always(sys);
  sys->free_first = new_first;
  sys->free_last = new_last;
  sys->free_count = static_cast<i32>(made);
  sys->buffer_size = size;
  sys->buffer_target = count;
  return 0;
}

void tlog_sys_config_change_for_close(qzenv*, tlog_sys* sys, tlog_buf** release_list) {
  if (!sys->opened) return;
  set_opened(sys, 0);
  free_list_to(sys, release_list);
  queue_cur_always(sys);
}

void tlog_sys_config_change_for_open(qzenv* env, tlog_sys* sys) {
  if (sys->opened || !sys->loader) return;
  loaded p;
  load(env, sys, p);
  if (!p.enabled) return;
  if (tlog_sys_open_inner(env, sys, p.path, p.buffer_kb, p.total_kb, p.count, p.async, p.mode, p.limit,
                          p.max_files) == 0)
    tlog_process_path_change(env, sys);
}

void tlog_sys_config_change_for_para(qzenv* env, tlog_sys* sys, tlog_buf** release_list) {
  if (!sys->loader) return;
  loaded p;
  load(env, sys, p);
  if (!p.enabled) {
    tlog_sys_config_change_for_close(env, sys, release_list);
    return;
  }
  if (!sys->opened) return;  // parameters of a closed log take effect at its open
  if (!name_fits(sys, p.path, p.mode)) {
    // Names would be cut: the log stays in its directory and mode.
    elog_report_ex(EL_ERROR, "svr log config change fail:trace file name too long;\n");
    std::snprintf(p.path, sizeof p.path, "%s", sys->path);
    p.mode = sys->switch_mode;
  }
  if (strcasecmp(p.path, sys->path) != 0 || p.mode != sys->switch_mode) tlog_process_path_change(env, sys);
  i64 limit_bytes = static_cast<i64>(p.total_kb) * 1024;
  sys->total_limit = limit_bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(limit_bytes);
  i64 size = static_cast<i64>(p.buffer_kb) * 1024 - TLOG_BUF_OVERHEAD;
  if (size > 0 && size <= 0x7FFFFFFF - TLOG_BUF_HEAD)
    tlog_process_buf_change(env, sys, p.count > 0 ? static_cast<u32>(p.count) : 0, static_cast<i32>(size),
                            nullptr, release_list);
  std::snprintf(sys->path, sizeof sys->path, "%s", p.path);
  sys->switch_mode = p.mode;
  sys->switch_limit = p.limit;
  sys->max_files = p.max_files;
  set_async(sys, p.async);
}

void tlog_sys_config_change_if_necessary(qzenv* env, tlog_sys* sys, tlog_buf** release_list) {
  u32 f = sys->config_flags;
  sys->config_flags = 0;
  if (f & TLOG_CONFIG_CLOSE) {
    tlog_sys_config_change_for_close(env, sys, release_list);
    return;
  }
  if (f & TLOG_CONFIG_OPEN) tlog_sys_config_change_for_open(env, sys);
  if (f & TLOG_CONFIG_PARA) tlog_sys_config_change_for_para(env, sys, release_list);
}

/* ---- The thread ----------------------------------------------------------------- */

void* tlog_flush_thread(void* arg) {
  tlog_sys* sys = static_cast<tlog_sys*>(arg);
  qzenv env{};
  env.sess_id = -1;
  os_thrd_link link{};
  os_thrd_companion companion{};
  os_thread_vtab_reg_ex(&link, &companion, THREAD_KIND, "qz_tlog_thd", "Thread for writing tlog qzserver",
                        reinterpret_cast<void*>(-1), __FILE__, __LINE__);
  u32 start = now_tick();
  sys->last_periodic_tick = start;
  sys->last_close_tick = start;
  i32 done = 0;
  for (;;) {
    i32 woken = os_event2_wait_timeout(&sys->wake, TLOG_PERIOD_MS);
    os_event2_reset(&sys->wake);
    u32 now = now_tick();
    tlog_buf* release = nullptr;
    tlog_sys_enter(&env, sys);
    if (!woken) {
      sys->last_periodic_tick = now;
      tlog_flush_add_all_buf(sys);
    } else if (now - sys->last_periodic_tick > PERIOD_LIMIT) {
      sys->last_periodic_tick = now;
      tlog_flush_add_all_buf_with_tick(sys, now);
    }
    done = sys->done_requested;
    u32 ticket = sys->done_ticket;
    i32 exit_now = sys->exit_requested;
    tlog_sys_config_change_if_necessary(&env, sys, &release);
    if (exit_now) tlog_flush_add_all_buf(sys);
    tlog_buf* local = sys->queue_first;
    sys->queue_first = sys->queue_last = nullptr;
    sys->queue_count = 0;
    sys->done_requested = 0;
    tlog_sys_exit(&env, sys);

    while (local) {
      tlog_buf* next = local->next;
      tlog_buf_flush(&env, local);
      tlog_sys_enter(&env, sys);
      tlog_buf_reserve(&env, sys, local);
      tlog_sys_exit(&env, sys);
      local = next;
    }
    if (now - sys->last_close_tick > PERIOD_LIMIT) {
      sys->last_close_tick = now;
      tlog_sys_close_fp_if_necessary(sys, now);
    }
    destroy_list(&env, sys, release);
    if (done) __atomic_store_n(&sys->done_served, ticket, __ATOMIC_RELEASE);
    if (exit_now) break;
    if (done) os_event2_set(&sys->done);
  }
  os_thread_end();
  if (done) os_event2_set(&sys->done);
  return nullptr;
}

}  // extern "C"
