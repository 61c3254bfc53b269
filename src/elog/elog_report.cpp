// Event-log writers: the line writer, its entry points, numbered and
// informational events, and the path guard that keeps the writers to
// "qz*.log" / "qz*.trc" files inside a directory named "log".
//
// Every writer returns at once while the log is off.  A line is one write
// to a freshly opened file (opened for appending, closed again), so lines
// of different threads do not mix and no handle stays open.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "elog/elog.h"
#include "elog/halt.h"
#include "elog/qz_dl.h"
#include "os/os_open.h"
#include "os/os_path_text.h"
#include "os/os_print.h"
#include "os/os_sysfn.h"

namespace {

constexpr size_t FORMAT_BUF = 32768;
constexpr size_t NAME_BUF = 129;

inline bool log_on() { return global_elog_var.enabled != 0; }

// A line composed into a fixed buffer: text that does not fit is cut, the
// buffer stays terminated, and once anything was cut the later pieces are
// dropped.
class line_text {
 public:
  line_text(char* buf, u32 size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (cut_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<u32>(n) >= size_ - len_) {
      len_ = size_ - 1;
      cut_ = true;
    } else {
      len_ += static_cast<u32>(n);
    }
  }

  u32 len() const { return len_; }
  bool cut() const { return cut_; }

 private:
  char* buf_;
  u32 size_;
  u32 len_ = 0;
  bool cut_ = false;
};

// Formats into buf of `size` bytes, cut and terminated; an encoding error
// leaves an empty text.
void format_text(char* buf, size_t size, const char* fmt, va_list ap) {
  va_list cp;
  va_copy(cp, ap);
  if (std::vsnprintf(buf, size, fmt, cp) < 0) buf[0] = '\0';
  va_end(cp);
}
inline bool level_written(i32 level) { return level >= EL_INFO && level <= EL_FATAL; }

struct stamp {
  i32 year, month, day, hour, minute, second, msec;
};

stamp now() {
  stamp t{};
  elog_time_now(&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.msec);
  return t;
}

void thread_name(i64 tid, char (&name)[NAME_BUF]) {
  if (global_elog_hook.thread_name != nullptr && global_elog_var.ulock_inited == 1) {
    name[0] = '\0';
    global_elog_hook.thread_name(tid, name);
    name[NAME_BUF - 1] = '\0';
    if (name[0] == '\0') std::strcpy(name, "main_thread");
    return;
  }
  std::snprintf(name, sizeof name, "%.*s%019lld", ELOG_PREFIX_SIZE, elog_thread_name_prefix,
                static_cast<long long>(tid));
}

// Records a line in the history ring: the first free entry, or else the
// oldest one, moves to the end of the used list.
void history_add(const stamp& t, i32 level, const char* tname, const char* msg) {
  elog_enter();
  elog_history& h = global_history_data;
  if (h.enabled) {
    elog_hist_entry* e;
    if (h.n_free > 0) {
      e = h.free_first;
      h.free_first = e->next;
      if (h.free_first) h.free_first->prev = nullptr;
      else h.free_last = nullptr;
      --h.n_free;
    } else {
      e = h.used_first;
      h.used_first = e->next;
      if (h.used_first) h.used_first->prev = nullptr;
      else h.used_last = nullptr;
      --h.n_used;
    }
    e->seqno = global_seqno++;
    e->year = t.year;
    e->month = t.month;
    e->day = t.day;
    e->hour = t.hour;
    e->minute = t.minute;
    e->second = t.second;
    e->msec = t.msec;
    e->pid = global_elog_var.pid;
    e->level = static_cast<u32>(level);
    aq_strcpy_inner(e->thread_name, sizeof e->thread_name, tname);
    aq_strcpy_inner(e->msg, sizeof e->msg, msg);
    e->prev = h.used_last;
    e->next = nullptr;
    if (h.used_last) h.used_last->next = e;
    else h.used_first = e;
    h.used_last = e;
    ++h.n_used;
  }
  elog_leave();
}

// The file of a line: LOG_PATH/log/qz_INST.log or LOG_PATH/log/qz_INST_YYYYMM.log.
bool file_name(const stamp& t, char (&path)[QZ_PATH_BUF_SIZE]) {
  const elog_var& v = global_elog_var;
  int n;
  if (v.file_mode != 0) {
    n = std::snprintf(path, sizeof path, "%s%s%s%s%s_%s.%s", v.log_path, "/", "log", "/", "qz", v.inst_name, "log");
  } else {
    n = std::snprintf(path, sizeof path, "%s%s%s%s%s_%s_%04d%02d.%s", v.log_path, "/", "log", "/", "qz",
                      v.inst_name, t.year, t.month, "log");
  }
  return n > 0 && static_cast<size_t>(n) < sizeof path;
}

// Opens for appending; a final component that is a symbolic link is not
// followed (the path was resolved just before).
int open_append(const char* path) {
  return os_open_gate(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666, nullptr);
}

void write_line(const stamp& t, const char* line, size_t len) {
  char path[QZ_PATH_BUF_SIZE];
  if (!file_name(t, path) || !elog_get_real_path(path, 1)) return;
  int fd = open_append(path);
  if (fd < 0) {
    char dir[QZ_PATH_BUF_SIZE];
    const int n = std::snprintf(dir, sizeof dir, "%s%s%s", global_elog_var.log_path, "/", "log");
    if (n <= 0 || static_cast<size_t>(n) >= sizeof dir) return;
    if (global_elog_hook.create_dir == nullptr || !elog_get_real_path(dir, 0)) return;
    global_elog_hook.create_dir(dir);
    fd = open_append(path);
    if (fd < 0) return;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = write(fd, line + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  g_os_sysfn.close(fd);
}

void print_copy(const char* msg, size_t len) {
  if (len > 0 && msg[len - 1] == '\n') aq_printf_inner("%s", msg);
  else aq_printf_inner("%s\n", msg);
}

// The row of a numbered event, or null when the index is not built or the
// id has no row.
const elog_item* event_row(i32 id) {
  const i32* sel = elog_sel_arr;
  if (sel == nullptr || id < 0 || id >= ELOG_SEL_ARR_COUNT || sel[id] < 0) return nullptr;
  return &elog_arr[sel[id]];
}

// Numbered event with its checks: a row, the row's argument count, a level
// that is written and a format.
void event_v(i32 id, i32 print, const char* func, i32 n_args, va_list ap) {
  const elog_item* row = event_row(id);
  if (row == nullptr || row->n_args != n_args || !level_written(row->level) || row->fmt == nullptr) return;
  elog_report_with_func_name(id, row->level, print, func, row->fmt, nullptr, ap, 1);
}

void plain_v(i32 level, i32 print, const char* func, const char* fmt, va_list ap, i32 history) {
  if (!level_written(level)) return;
  elog_report_with_func_name(-1, level, print, func, fmt, nullptr, ap, history);
}

bool cn_text_usable(i32 info_id, i32 n_args) {
  if (global_elog_var.language_flag != 1 || info_id < 0 || info_id >= ELOG_INFO_ARR_COUNT) return false;
  const elog_info_item& r = elog_info_arr[info_id];
  return r.n_args == n_args && r.cur_cn != nullptr && r.cur_cn[0] != '\0';
}

}  // namespace

// ---- the line writer ------------------------------------------------------------

void elog_report_with_func_name(i32 event_id, i32 level, i32 print, const char* func, const char* fmt,
                                char* copy_buf, va_list args, i32 history) {
  if (!log_on() || fmt == nullptr) return;
  const stamp t = now();
  const i64 tid = elog_thread_self_id();
  char tname[NAME_BUF];
  thread_name(tid, tname);

  // The formatted text may reach 32 KB; it lives on the heap so that a
  // log call never takes more than a few KB of the application's stack.
  // Without memory the line is dropped.
  char* msg = static_cast<char*>(std::malloc(FORMAT_BUF));
  if (msg == nullptr) return;
  format_text(msg, FORMAT_BUF, fmt, args);
  size_t mlen = std::strlen(msg);
  if (print) print_copy(msg, mlen);
  if (mlen > ELOG_MSG_MAX) {
    msg[ELOG_MSG_MAX] = '\0';
    mlen = ELOG_MSG_MAX;
  }
  if (history == 1 && global_history_data.enabled) history_add(t, level, tname, msg);

  const elog_var& v = global_elog_var;
  const char* desc = level >= 0 && level <= EL_FATAL ? global_elog_level_desc[level] : "";
  char text[ELOG_LINE_SIZE];
  line_text line(text, sizeof text);
  line.add("%04d-%02d-%02d %02d:%02d:%02d.%03d [%s] %s %.*s%010u %s  ", t.year, t.month, t.day, t.hour, t.minute,
           t.second, t.msec, desc, v.proc_name, ELOG_PREFIX_SIZE, elog_process_name_prefix, v.pid, tname);
  if (event_id != -1 && level > EL_INFO) line.add("[EID:%d]", event_id);
  if (func != nullptr) line.add("%s ", func);
  line.add("%s", msg);
  if (mlen == 0 || msg[mlen - 1] != '\n') line.add("\n");
  // A line longer than its buffer (a very long function or process name)
  // is cut and still ends the line.
  if (line.cut()) text[line.len() - 1] = '\n';

  std::free(msg);
  write_line(t, text, line.len());
  if (copy_buf != nullptr) std::memcpy(copy_buf, text, line.len() + 1);
}

// ---- entry points ----------------------------------------------------------------
// Names in parentheses: the header's inline-check macros do not apply here.

void(elog_report_ex)(i32 level, const char* fmt, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, fmt);
  plain_v(level, 0, nullptr, fmt, ap, 1);
  va_end(ap);
}

void(elog_report_ex2)(i32 level, const char* fmt, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, fmt);
  plain_v(level, 0, nullptr, fmt, ap, 1);
  va_end(ap);
}

void(elog_report_ex3)(i32 level, const char* func, const char* fmt, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, fmt);
  plain_v(level, 0, func, fmt, ap, 1);
  va_end(ap);
}

void(elog_report_ex4)(i32 level, const char* fmt, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, fmt);
  plain_v(level, 0, nullptr, fmt, ap, 0);
  va_end(ap);
}

void(elog_report_print)(i32 level, const char* fmt, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, fmt);
  plain_v(level, 1, nullptr, fmt, ap, 1);
  va_end(ap);
}

void elog_report_low(i32 event_id, i32 level, i32 print, const char* fmt, char* copy_buf, va_list args) {
  if (!log_on() || !level_written(level)) return;
  elog_report_with_func_name(event_id, level, print, nullptr, fmt, copy_buf, args, 1);
}

void(elog_st_report)(i32 event_id, i32 n_args, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, n_args);
  event_v(event_id, 0, nullptr, n_args, ap);
  va_end(ap);
}

void(elog_st_report_print)(i32 event_id, i32 n_args, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, n_args);
  event_v(event_id, 1, nullptr, n_args, ap);
  va_end(ap);
}

void(elog_st_report_func_ex)(i32 event_id, const char* func, i32 n_args, ...) {
  if (!log_on()) return;
  va_list ap;
  va_start(ap, n_args);
  event_v(event_id, 0, func, n_args, ap);
  va_end(ap);
}

void(elog_st_report_cn)(i32 event_id, i32 info_id, i32 n_args, ...) {
  if (!log_on()) return;
  const elog_item* row = event_row(event_id);
  if (row == nullptr || !level_written(row->level)) return;
  const char* fmt;
  if (cn_text_usable(info_id, n_args)) fmt = elog_info_arr[info_id].cur_cn;
  else if (row->n_args == n_args) fmt = row->fmt;
  else return;
  va_list ap;
  va_start(ap, n_args);
  elog_report_with_func_name(event_id, row->level, 0, nullptr, fmt, nullptr, ap, 1);
  va_end(ap);
}

void(elog_info_report)(i32 info_id, i32 print, i32 n_args, const char* fmt, ...) {
  if (!log_on()) return;
  const char* use = cn_text_usable(info_id, n_args) ? elog_info_arr[info_id].cur_cn : fmt;
  va_list ap;
  va_start(ap, fmt);
  elog_report_with_func_name(info_id, EL_INFO, print, nullptr, use, nullptr, ap, 1);
  va_end(ap);
}

void(elog_report_for_qzx)(const char* prefix, const char* fmt, ...) {
  if (!log_on() || fmt == nullptr) return;
  char text[ELOG_MSG_MAX];
  va_list ap;
  va_start(ap, fmt);
  format_text(text, sizeof text, fmt, ap);
  va_end(ap);
  (elog_st_report)(ELOG_EVENT_QZX_INFO, 2, prefix ? prefix : "", text);
}

void(elog_report_dlerror)(const char* lib_path) {
  if (!log_on()) return;
  const char* text = qz_dlerror();
  (elog_report_ex)(EL_WARNING, "fail to load %s, %s", lib_path ? lib_path : "", text);
  qz_dlmsg_free(text);
}

// ---- event index -----------------------------------------------------------------

i32* elog_sel_arr = nullptr;

i32 elog_sel_arr_create(void) {
  if (elog_sel_arr != nullptr) return 0;
  i32* sel = static_cast<i32*>(std::malloc(ELOG_SEL_ARR_COUNT * sizeof(i32)));
  if (sel == nullptr) return EC_OUT_OF_MEMORY;
  for (i32 i = 0; i < ELOG_SEL_ARR_COUNT; ++i) sel[i] = -1;
  for (i32 i = 0; i < ELOG_ARR_COUNT; ++i) {
    const i32 id = elog_arr[i].id;
    if (id >= 0 && id < ELOG_SEL_ARR_COUNT) sel[id] = i;
  }
  elog_sel_arr = sel;
  return 0;
}

void elog_sel_arr_destroy(void) {
  i32* sel = elog_sel_arr;
  elog_sel_arr = nullptr;
  std::free(sel);
}

// ---- history ---------------------------------------------------------------------

elog_history global_history_data = {};
i32 global_seqno = 0;

void elog_mutex_var_init(void) {
  elog_history& h = global_history_data;
  if (h.enabled) return;
  h = elog_history{};
  if (global_elog_hook.mutex_create) global_elog_hook.mutex_create(&h.mutex);
  auto* e = static_cast<elog_hist_entry*>(std::calloc(ELOG_HISTORY_COUNT, sizeof(elog_hist_entry)));
  if (e == nullptr) return;
  for (i32 i = 0; i < ELOG_HISTORY_COUNT; ++i) {
    e[i].prev = i > 0 ? &e[i - 1] : nullptr;
    e[i].next = i + 1 < ELOG_HISTORY_COUNT ? &e[i + 1] : nullptr;
  }
  h.entries = e;
  h.free_first = &e[0];
  h.free_last = &e[ELOG_HISTORY_COUNT - 1];
  h.n_free = ELOG_HISTORY_COUNT;
  h.enabled = 1;
}

// ---- error-code list -------------------------------------------------------------
// Read without the mutex by elog_try_report_qzerr, hence the atomic accesses.

elog_err_list g_elog_err = {};

i32 elog_qzerr_set(i32 code, u32 mode) {
  elog_err_list& l = g_elog_err;
  i32 rc = 0;
  elog_enter();
  const u16 n = l.count;
  i32 at = -1;
  for (u16 i = 0; i < n; ++i) {
    if (l.codes[i] == code) at = i;
  }
  if (mode == 1 || mode == 2) {
    __atomic_store_n(&l.mode, static_cast<u16>(mode), __ATOMIC_RELAXED);
    if (at >= 0) {
      rc = 0;
    } else if (n >= 10) {
      rc = EC_MAXIMUM_NUMBER_OF_ERRORS_WHICH_GENERATE;
    } else {
      __atomic_store_n(&l.codes[n], code, __ATOMIC_RELAXED);
      __atomic_store_n(&l.count, static_cast<u16>(n + 1), __ATOMIC_RELEASE);
    }
  } else if (at >= 0) {
    __atomic_store_n(&l.codes[at], l.codes[n - 1], __ATOMIC_RELAXED);
    __atomic_store_n(&l.count, static_cast<u16>(n - 1), __ATOMIC_RELEASE);
  }
  elog_leave();
  return rc;
}

void elog_qzerr_clear(void) {
  elog_enter();
  __atomic_store_n(&g_elog_err.count, static_cast<u16>(0), __ATOMIC_RELEASE);
  elog_leave();
}

i32 elog_qzerr_arr_get(i32** codes) {
  if (codes) *codes = g_elog_err.codes;
  return __atomic_load_n(&g_elog_err.count, __ATOMIC_ACQUIRE);
}

void elog_try_report_qzerr(i32 code, const char* func) {
  const u16 n = __atomic_load_n(&g_elog_err.count, __ATOMIC_ACQUIRE);
  bool listed = false;
  for (u16 i = 0; i < n && i < 10; ++i) {
    if (__atomic_load_n(&g_elog_err.codes[i], __ATOMIC_RELAXED) == code) listed = true;
  }
  if (!listed) return;
  const u16 mode = __atomic_load_n(&g_elog_err.mode, __ATOMIC_RELAXED);
  elog_report_ex(EL_WARNING, "qzerr: code[%d], function[%s], elog_mode[%d]", code, func ? func : "", mode);
  if (mode == 1) return;
  qz_sys_halt("halt in elog_try_report_qzerr", EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

// ---- path guard ------------------------------------------------------------------

i32 elog_path_valid(const char* path, u16 mode) {
  if (path == nullptr || path[0] == '\0') return 0;
  char comp[QZ_PATH_BUF_SIZE];
  if (!os_path_cut_name(path, comp)) return 0;
  if (mode == 0) return std::strcmp(comp, "log") == 0;
  if (std::strncmp(comp, "qz", 2) != 0) return 0;
  const char* dot = std::strchr(comp, '.');
  if (dot == nullptr) return 0;
  return std::strncmp(dot, mode == 1 ? ".log" : ".trc", 4) == 0;
}

namespace {

// Scratch of the resolution: the text resolved so far, the candidate with
// the next component, and the system resolver's output.  On the heap: the
// writers run on application threads with little stack to spare.
struct resolve_scratch {
  char cur[PATH_MAX];
  char cand[PATH_MAX];
  char buf[PATH_MAX];
};

// Appends "/" (unless `dir` already ends with one) and `len` bytes of
// `comp` to `dir` into out of PATH_MAX bytes; false when it does not fit.
bool join_component(char* out, const char* dir, const char* comp, size_t len) {
  const size_t dlen = std::strlen(dir);
  const size_t sep = dlen > 0 && dir[dlen - 1] == '/' ? 0 : 1;
  if (dlen + sep + len >= PATH_MAX) return false;
  std::memmove(out, dir, dlen);
  if (sep) out[dlen] = '/';
  std::memcpy(out + dlen + sep, comp, len);
  out[dlen + sep + len] = '\0';
  return true;
}

// The path resolved without symbolic links into sc->cur; when a component
// does not exist, the text resolved up to and including that component.  A
// component that exists but cannot be resolved (a dangling link, no
// access) fails, and so does a text longer than the system's path limit.
bool resolve(const char* path, resolve_scratch* sc) {
  if (realpath(path, sc->cur) != nullptr) return true;
  if (errno != ENOENT) return false;
  if (path[0] == '/') {
    std::strcpy(sc->cur, "/");
  } else if (realpath(".", sc->cur) == nullptr) {
    return false;
  }
  const char* p = path;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (!join_component(sc->cand, sc->cur, p, len)) return false;
    p += len;
    if (realpath(sc->cand, sc->buf) != nullptr) {
      std::strcpy(sc->cur, sc->buf);
      continue;
    }
    if (errno != ENOENT) return false;
    struct stat st;
    if (lstat(sc->cand, &st) == 0) {
      // Another thread or process may have created it just now (the first
      // line of a new log file): resolve it again.  A dangling link still
      // fails.
      if (realpath(sc->cand, sc->buf) == nullptr) return false;
      std::strcpy(sc->cur, sc->buf);
      continue;
    }
    std::strcpy(sc->cur, sc->cand);
    return true;
  }
  return true;
}

// A resolved file is valid only inside a directory named "log", so that a
// link cannot steer a log file anywhere else.  `resolved` is cut at its
// last '/' for the directory test and restored.
bool resolved_valid(char* resolved, u32 mode) {
  if (!elog_path_valid(resolved, static_cast<u16>(mode))) return false;
  if (mode == 0) return true;
  char* slash = std::strrchr(resolved, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  const bool in_log = elog_path_valid(resolved, 0) != 0;
  *slash = '/';
  return in_log;
}

}  // namespace

i32 elog_get_real_path(char* path, u32 mode) {
  if (path == nullptr || path[0] == '\0') return 0;
  auto* sc = static_cast<resolve_scratch*>(std::malloc(sizeof(resolve_scratch)));
  if (sc == nullptr) return 0;
  i32 ok = 0;
  if (resolve(path, sc) && std::strlen(sc->cur) < QZ_PATH_BUF_SIZE) {
    if (resolved_valid(sc->cur, mode)) {
      std::memcpy(path, sc->cur, std::strlen(sc->cur) + 1);
      ok = 1;
    } else if (mode != 0 && elog_path_valid(sc->cur, 0) && elog_path_valid(path, static_cast<u16>(mode))) {
      ok = 1;
    }
  }
  std::free(sc);
  return ok;
}
