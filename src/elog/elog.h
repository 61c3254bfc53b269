// Event log: the operational log of every program built on the common code.
//
// One text line per event in LOG_PATH/log/qz_INST_YYYYMM.log (or, in single
// file mode, LOG_PATH/log/qz_INST.log):
//   2024-01-15 08:30:00.123 [ERROR] proc P0000012345 T0000000000000012346  [EID:617]func message
// The log is off until a host configures it with elog_dll_var_init (and
// installs its callbacks with elog_dll_hook_init).  The client library never
// does: there every writer returns after one flag test, which the macros
// below make inline, so a report while the log is off is one predictable
// branch and its arguments are not even evaluated.
#pragma once

#include <cstdarg>

#include "os/os_types.h"

// Levels; only 2..5 are ever written.
enum : i32 {
  EL_TRACE = 0,
  EL_DEBUG = 1,
  EL_INFO = 2,
  EL_WARNING = 3,
  EL_ERROR = 4,
  EL_FATAL = 5,
};

#define ELOG_ARR_COUNT 675        // rows of the event table
#define ELOG_SEL_ARR_COUNT 701    // event ids 0..700
#define ELOG_INFO_ARR_COUNT 122   // informational messages 0..121
#define ELOG_HISTORY_COUNT 10000  // lines kept in the history ring
#define ELOG_MSG_MAX 2048         // characters of a message written to a line
#define ELOG_LINE_SIZE 3072       // bytes of a composed line (copy buffers hold this much)
#define ELOG_PREFIX_SIZE 10
#define EC_ELOG_QZERR_FULL (-3878)

// Settings record; field order is part of the host interface.
struct elog_var {
  i32 enabled;            // non-zero: lines are written
  i32 gdb_flag;           // non-zero: the fatal stop may add a thread dump
  i32 ulock_inited;       // 1: the host's thread-name callback may be used
  char proc_name[129];    // shown in every line
  char inst_name[129];    // part of every file name
  char log_path[258];     // the files are in its subdirectory "log"
  u32 pid;                // shown in every line
  u32 file_mode;          // 0: one file per month; else one file
  char os_user_name[257];  // login name of the process's user
  char listen_ips[259];   // space-separated listen addresses (kept for the host)
  u32 language_flag;      // 1: informational messages use the Chinese texts
};
QZ_API elog_var global_elog_var;

// Host callbacks, in the order of elog_dll_hook_init's arguments.
typedef i32 (*elog_cvt_fn)(const char* src, u32 src_len, i32 code_page, char* dst, u32 dst_size, u32* n_chars,
                           u32* n_src_used, u32* n_dst_used);
struct elog_hook {
  void (*create_dir)(const char* path);   // 0: create the log directory
  i32 (*open_file_count)(void);           // 1: data files open (fatal stop)
  void (*describe_thread)(void* thrd);    // 2: halting thread's record (fatal stop)
  void (*mutex_create)(void** cell);      // 3: the event-log mutex
  void (*mutex_enter)(void* mutex);       // 4
  void (*mutex_leave)(void* mutex);       // 5
  void (*mutex_free)(void* mutex);        // 6
  void (*thread_name)(i64 tid, char* name);  // 7: name into 129 bytes
  i32 (*log_src_path)(char* path);        // 8: program path into 264 bytes; 0: none
  void* host_data1;                       // 9
  elog_cvt_fn cvt_from;                   // 10: code page -> UTF-8
  elog_cvt_fn cvt_to;                     // 11: UTF-8 -> code page
  void (*before_abort)(void* thrd);       // 12: last callback before an abnormal end
  void (*storage_alarm)(void);            // 13: shared-storage alarm
  void* (*halt_begin)(void* zero);        // 14: first of a pair (fatal stop)
  void (*halt_end)(void* value);          // 15: second of the pair, given 14's value
  void* host_data2;                       // 16
};
QZ_API elog_hook global_elog_hook;

QZ_API const char* const global_elog_level_desc[6];
QZ_API char elog_process_name_prefix[ELOG_PREFIX_SIZE];
QZ_API char elog_thread_name_prefix[ELOG_PREFIX_SIZE];

// Event table and its index by id.
struct elog_item {
  i32 id;
  i32 level;
  i32 n_args;
  i32 reserved;
  const char* fmt;  // null: the event writes nothing
};
QZ_API const elog_item elog_arr[ELOG_ARR_COUNT];
QZ_API i32* elog_sel_arr;  // ELOG_SEL_ARR_COUNT rows of elog_arr by id (-1 none), or null

// Informational messages with their Chinese texts.
struct elog_info_item {
  i32 id;
  i32 n_args;
  const char* fmt_cn;   // simplified Chinese, GB18030
  const char* fmt_tw;   // traditional Chinese, GB18030
  char buf1[1024];
  char buf2[1024];
  char buf3[1024];
  const char* cur_cn;   // current simplified text
  const char* cur_tw;   // current traditional text
};
QZ_API elog_info_item elog_info_arr[ELOG_INFO_ARR_COUNT];

// History ring of the last lines, for the host to read under its mutex.
struct elog_hist_entry {
  i32 seqno;
  i32 year, month, day, hour, minute, second, msec;
  u32 pid;
  u32 level;
  char thread_name[129];
  char msg[ELOG_MSG_MAX + 1];
  elog_hist_entry* prev;
  elog_hist_entry* next;
};
struct elog_history {
  elog_hist_entry* entries;
  i32 enabled;
  void* mutex;
  i32 n_used;
  elog_hist_entry* used_first;
  elog_hist_entry* used_last;
  i32 n_free;
  elog_hist_entry* free_first;
  elog_hist_entry* free_last;
};
QZ_API elog_history global_history_data;
QZ_API i32 global_seqno;

// Error codes whose every occurrence is logged (mode 1) or logged and
// followed by a fatal stop (mode 2).
struct elog_err_list {
  i32 codes[10];
  u16 count;
  u16 mode;
};
QZ_API elog_err_list g_elog_err;

// ---- configuration (host only) ----------------------------------------------
QZ_API void elog_dll_var_init(i32 enabled, i32 gdb_flag, const char* proc_name, const char* inst_name, u32 pid,
                              i32 history);
QZ_API void elog_dll_hook_init(void (*create_dir)(const char*), i32 (*open_file_count)(void),
                               void (*describe_thread)(void*), void (*mutex_create)(void**),
                               void (*mutex_enter)(void*), void (*mutex_leave)(void*), void (*mutex_free)(void*),
                               void (*thread_name)(i64, char*), i32 (*log_src_path)(char*), void* host_data1,
                               elog_cvt_fn cvt_from, elog_cvt_fn cvt_to, void (*before_abort)(void*),
                               void (*storage_alarm)(void), void* (*halt_begin)(void*), void (*halt_end)(void*),
                               void* host_data2);
QZ_API void elog_set_log_path(void);
QZ_API void elog_dll_set_inst_name(const char* name);
QZ_API void elog_dll_set_elog_flag(u32 file_mode);
QZ_API void elog_dll_set_elog_language_flag(u32 flag);
QZ_API void elog_dll_set_gdb_flag(i32 flag);
QZ_API void elog_dll_set_ulock_inited(i32 flag);
QZ_API const char* elog_dll_get_inst_name(void);
QZ_API const char* elog_dll_get_log_path(void);
QZ_API u32 elog_dll_get_flag(void);
QZ_API const char* elog_get_os_user_name(void);
QZ_API elog_history* elog_mutex_var_get(void);
QZ_API i32 elog_arr_get_count(void);
QZ_API const elog_item* elog_get_item(i32 i);
QZ_API const char* elog_get_level_desc(i32 level);
QZ_API const char* elog_get_error_type(i32 level);
QZ_API void elog_listen_ip_init(const char* ip);
QZ_API void elog_record_user_ip(const char* ip);
QZ_API void elog_info_arr_init(i32 code_page);
QZ_API void elog_set_header_prefix_cn(i32 traditional, i32 code_page);
QZ_API void elog_mutex_var_init(void);
QZ_API void elog_sys_destroy(void);
QZ_API i32 elog_sel_arr_create(void);
QZ_API void elog_sel_arr_destroy(void);

// ---- writers ----------------------------------------------------------------
QZ_API void elog_report_ex(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_ex2(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_ex3(i32 level, const char* func, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// As elog_report_ex, without entering the history.
QZ_API void elog_report_ex4(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As elog_report_ex, with a copy of the message on standard output.
QZ_API void elog_report_print(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// copy_buf, when given, receives the finished line (ELOG_LINE_SIZE bytes).
QZ_API void elog_report_low(i32 event_id, i32 level, i32 print, const char* fmt, char* copy_buf, va_list args);
QZ_API void elog_report_with_func_name(i32 event_id, i32 level, i32 print, const char* func, const char* fmt,
                                       char* copy_buf, va_list args, i32 history);
// Numbered events: n_args must equal the row's argument count.
QZ_API void elog_st_report(i32 event_id, i32 n_args, ...);
QZ_API void elog_st_report_print(i32 event_id, i32 n_args, ...);
QZ_API void elog_st_report_func_ex(i32 event_id, const char* func, i32 n_args, ...);
QZ_API void elog_st_report_cn(i32 event_id, i32 info_id, i32 n_args, ...);
QZ_API void elog_info_report(i32 info_id, i32 print, i32 n_args, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
QZ_API void elog_report_for_qzx(const char* prefix, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_dlerror(const char* lib_path);

// ---- error-code list ----------------------------------------------------------
QZ_API i32 elog_qzerr_set(i32 code, u32 mode);
QZ_API void elog_qzerr_clear(void);
QZ_API i32 elog_qzerr_arr_get(i32** codes);
QZ_API void elog_try_report_qzerr(i32 code, const char* func);

// ---- path guard ----------------------------------------------------------------
// Mode 0: a directory named "log"; mode 1: a "qz*.log" file; other: "qz*.trc".
QZ_API i32 elog_path_valid(const char* path, u16 mode);
// Resolves path (a 257-byte buffer) without symbolic links and checks it.
QZ_API i32 elog_get_real_path(char* path, u32 mode);

// ---- small services ------------------------------------------------------------
QZ_API void elog_time_now(i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* msec);
QZ_API i64 elog_thread_self_id(void);
QZ_API void qz_sys_memcpy(void* dst, const void* src, u32 len);
QZ_API void elog_enter(void);
QZ_API void elog_leave(void);

// The writers' own first test, inline at every call: with the log off
// nothing else runs.  (A function name in parentheses, or taken without a
// call, reaches the function itself.)
#define QZ_ELOG_ON() QZ_UNLIKELY(global_elog_var.enabled != 0)
#define elog_report_ex(...) (QZ_ELOG_ON() ? elog_report_ex(__VA_ARGS__) : (void)0)
#define elog_report_ex2(...) (QZ_ELOG_ON() ? elog_report_ex2(__VA_ARGS__) : (void)0)
#define elog_report_ex3(...) (QZ_ELOG_ON() ? elog_report_ex3(__VA_ARGS__) : (void)0)
#define elog_report_ex4(...) (QZ_ELOG_ON() ? elog_report_ex4(__VA_ARGS__) : (void)0)
#define elog_report_print(...) (QZ_ELOG_ON() ? elog_report_print(__VA_ARGS__) : (void)0)
#define elog_st_report(...) (QZ_ELOG_ON() ? elog_st_report(__VA_ARGS__) : (void)0)
#define elog_st_report_print(...) (QZ_ELOG_ON() ? elog_st_report_print(__VA_ARGS__) : (void)0)
#define elog_st_report_func_ex(...) (QZ_ELOG_ON() ? elog_st_report_func_ex(__VA_ARGS__) : (void)0)
#define elog_st_report_cn(...) (QZ_ELOG_ON() ? elog_st_report_cn(__VA_ARGS__) : (void)0)
#define elog_info_report(...) (QZ_ELOG_ON() ? elog_info_report(__VA_ARGS__) : (void)0)
#define elog_report_for_qzx(...) (QZ_ELOG_ON() ? elog_report_for_qzx(__VA_ARGS__) : (void)0)
#define elog_report_dlerror(...) (QZ_ELOG_ON() ? elog_report_dlerror(__VA_ARGS__) : (void)0)
