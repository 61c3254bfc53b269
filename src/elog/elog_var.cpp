// Event-log settings, host callbacks, configuration and small services.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "elog/elog.h"
#include "elog/elog_internal.h"
#include "elog/halt.h"
#include "os/os_fork.h"
#include "os/os_path_text.h"
#include "os/os_print.h"

// Keeps the event log's settings and host callbacks in process-wide variables, which the setters
// fill and the small getters read back. elog_dll_var_init derives the log directory through an
// installed callback, so elog_dll_hook_init has to run before it; without that callback log_path
// keeps the value it had. elog_enter and elog_leave bracket access to shared data and use either
// the host's mutex or a local one. elog_sys_destroy gives the history and the selection array back
// at the end.
elog_var global_elog_var = {
    0, 0, 0, "unknown", "unknown", "..", 0xFFFFFFFFu, 0, "", "", 0,
};

elog_hook global_elog_hook = {};

const char* const global_elog_level_desc[6] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

char elog_process_name_prefix[ELOG_PREFIX_SIZE] = "P";
char elog_thread_name_prefix[ELOG_PREFIX_SIZE] = "T";

namespace {

// Used for the history and the error-code list when the host installed no
// mutex callbacks, so that they stay consistent whatever the host did.
pthread_mutex_t g_local_mutex = PTHREAD_MUTEX_INITIALIZER;

// Held across a fork (a leaf: any lock may be held while a line is
// logged), given back on both sides.
void fork_take() { pthread_mutex_lock(&g_local_mutex); }
void fork_give() { pthread_mutex_unlock(&g_local_mutex); }
// The enrolment is a side effect of initialising this constant, whose value nothing reads. Without
// it, a child forked while another thread held the mutex would inherit it locked, with no thread
// left to release it.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_ELOG, fork_take, fork_give, fork_give);

// Both callbacks must be present. With only one installed, enter and leave both fall back to the
// local mutex, so a lock is not taken on one mutex and released on the other.
bool host_mutex() {
  return global_elog_hook.mutex_enter != nullptr && global_elog_hook.mutex_leave != nullptr;
}

// Null selects wall_clock. Relaxed order is enough because only the pointer itself is exchanged; a
// replacement clock that relies on other data must publish that data by its own means.
std::atomic<qz_elog::clock_fn> g_clock{nullptr};

void wall_clock(timeval* tv) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

}  // namespace

void qz_elog::set_clock(clock_fn fn) { g_clock.store(fn, std::memory_order_relaxed); }

// Fills the settings from the host's values. A null name keeps the earlier one, while the listen
// addresses are cleared, so any added before this call are lost. Only a history value of exactly 1
// sets up the history.
void elog_dll_var_init(i32 enabled, i32 gdb_flag, const char* proc_name, const char* inst_name, u32 pid,
                       i32 history) {
  elog_var& v = global_elog_var;
  v.listen_ips[0] = '\0';  // the host adds its addresses with elog_listen_ip_init
  v.pid = pid;
  v.enabled = enabled;
  v.gdb_flag = gdb_flag;
  v.ulock_inited = 0;
  v.file_mode = 0;
  if (proc_name) aq_strcpy_inner(v.proc_name, sizeof v.proc_name, proc_name);
  if (inst_name) aq_strcpy_inner(v.inst_name, sizeof v.inst_name, inst_name);
  elog_set_log_path();
  os_login_name(v.os_user_name, sizeof v.os_user_name);
  // The later code relies on this array, so a failure ends the process. Halt code 0 takes the path
  // without a thread dump or abort.
  if (elog_sel_arr_create() != 0) {
    elog_report_ex(EL_FATAL, "elog_sel_arr_create fail! out of memory!");
    qz_sys_halt("elog_sel_arr_create fail! out of memory!", 0);
  }
  if (history == 1) elog_mutex_var_init();
}

void elog_dll_hook_init(elog_create_dir_fn create_dir, elog_open_file_count_fn open_file_count,
                        elog_thrd_fn describe_thread, elog_mutex_create_fn mutex_create, elog_mutex_fn mutex_enter,
                        elog_mutex_fn mutex_leave, elog_mutex_fn mutex_free, elog_thread_name_fn thread_name,
                        elog_log_src_path_fn log_src_path, void* host_data1, elog_cvt_fn cvt_from,
                        elog_cvt_fn cvt_to, elog_thrd_fn before_abort, elog_storage_alarm_fn storage_alarm,
                        elog_halt_begin_fn halt_begin, elog_halt_end_fn halt_end, void* host_data2) {
  // The list is positional: its order must match the member order of elog_hook, or a callback
  // lands in the wrong slot. The whole table is replaced, so a null argument removes an earlier
  // callback.
  global_elog_hook = {create_dir,   open_file_count, describe_thread, mutex_create, mutex_enter, mutex_leave,
                      mutex_free,   thread_name,     log_src_path,    host_data1,   cvt_from,    cvt_to,
                      before_abort, storage_alarm,   halt_begin,      halt_end,     host_data2};
}

void elog_set_log_path(void) {
  if (global_elog_hook.log_src_path == nullptr) return;
  char src[264] = {};
  // The callback is given no buffer size and so must stay within 264 bytes. A zero result leaves
  // log_path as it was.
  if (global_elog_hook.log_src_path(src) == 0) return;
  src[sizeof src - 1] = '\0';
  // The program's path less its last two components: /opt/x/bin/prog -> /opt/x.
  char parent[QZ_PATH_BUF_SIZE];
  if (os_path_parent_dir(src, 2, parent) == 0) return;
  aq_strcpy_inner(global_elog_var.log_path, sizeof global_elog_var.log_path, parent);
}

void elog_dll_set_inst_name(const char* name) {
  if (name) aq_strcpy_inner(global_elog_var.inst_name, sizeof global_elog_var.inst_name, name);
}
void elog_dll_set_elog_flag(u32 file_mode) { global_elog_var.file_mode = file_mode; }
void elog_dll_set_elog_language_flag(u32 flag) { global_elog_var.language_flag = flag; }
void elog_dll_set_gdb_flag(i32 flag) { global_elog_var.gdb_flag = flag; }
void elog_dll_set_ulock_inited(i32 flag) { global_elog_var.ulock_inited = flag; }
const char* elog_dll_get_inst_name(void) { return global_elog_var.inst_name; }
const char* elog_dll_get_log_path(void) { return global_elog_var.log_path; }
u32 elog_dll_get_flag(void) { return global_elog_var.file_mode; }
const char* elog_get_os_user_name(void) { return global_elog_var.os_user_name; }
elog_history* elog_mutex_var_get(void) { return &global_history_data; }
i32 elog_arr_get_count(void) { return ELOG_ARR_COUNT; }

const elog_item* elog_get_item(i32 i) { return i >= 0 && i < ELOG_ARR_COUNT ? &elog_arr[i] : nullptr; }

const char* elog_get_level_desc(i32 level) {
  return level >= 0 && level <= EL_FATAL ? global_elog_level_desc[level] : nullptr;
}
const char* elog_get_error_type(i32 level) { return elog_get_level_desc(level); }

// Appends one address, with a space in front even for the first. With 100 characters stored and 20
// to add, the space goes to index 100, the text to 101 through 120 and the terminator to 121. An
// address that would push the sum past 255 is dropped whole rather than cut.
void elog_listen_ip_init(const char* ip) {
  if (ip == nullptr || ip[0] == '\0') return;
  char* ips = global_elog_var.listen_ips;
  const size_t old_len = std::strlen(ips);
  const size_t add = strnlen(ip, 256);
  if (old_len + add > 255) return;
  ips[old_len] = ' ';
  std::memcpy(ips + old_len + 1, ip, add);
  ips[old_len + 1 + add] = '\0';
}

void elog_record_user_ip(const char*) {}

void elog_sys_destroy(void) {
  elog_history& h = global_history_data;
  if (h.enabled) {
    h.enabled = 0;
    // The mutex must be freed before the record is reset below, since the reset wipes the only
    // handle used here.
    if (global_elog_hook.mutex_free) global_elog_hook.mutex_free(h.mutex);
    global_elog_hook.thread_name = nullptr;
    std::free(h.entries);
    h = elog_history{};
  }
  elog_sel_arr_destroy();
}

// Splits the current time into local calendar fields. A clock set through set_clock replaces only
// the source; the conversion to local time still applies. Milliseconds are cut, not rounded:
// 999999 microseconds give 999, so the value stays below 1000.
void elog_time_now(i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* msec) {
  timeval tv{};
  if (qz_elog::clock_fn fn = g_clock.load(std::memory_order_relaxed)) fn(&tv);
  else wall_clock(&tv);
  tm t{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  *year = t.tm_year + 1900;
  *month = t.tm_mon + 1;
  *day = t.tm_mday;
  *hour = t.tm_hour;
  *minute = t.tm_min;
  *second = t.tm_sec;
  *msec = static_cast<i32>(tv.tv_usec / 1000);
}

i64 elog_thread_self_id(void) { return static_cast<i64>(syscall(SYS_gettid)); }

void qz_sys_memcpy(void* dst, const void* src, u32 len) {
  // memcpy requires valid pointers even for zero bytes, so the test lets callers pass null with a
  // length of 0.
  if (len) std::memcpy(dst, src, len);
}

// The choice of mutex is made again in elog_leave, so the callbacks must not change between the
// two calls. The local mutex is not recursive: a thread that enters twice without leaving blocks
// itself.
void elog_enter(void) {
  if (host_mutex()) global_elog_hook.mutex_enter(global_history_data.mutex);
  else pthread_mutex_lock(&g_local_mutex);
}

void elog_leave(void) {
  if (host_mutex()) global_elog_hook.mutex_leave(global_history_data.mutex);
  else pthread_mutex_unlock(&g_local_mutex);
}
