/*
 * qz/elog.h - the event log, the fatal stop qz_sys_halt and the assertion
 * stop, tick counts and time-outs, CRC-32 and CRC-32C with the hash folds,
 * page checksums, and the run-time library loader.
 *
 * Conventions of this family (see also qz/base.h):
 *
 *  - The event log is off until a host configures it with
 *    elog_dll_var_init (and installs its callbacks with elog_dll_hook_init).
 *    The client library never does: there every writer returns after one
 *    flag test, nothing is written, the event index is never built and the
 *    hook table stays empty.  Writers never fail visibly: a line that
 *    cannot be written is dropped.
 *  - A line reads, in LOG_PATH/log/qz_INST_YYYYMM.log (or, in single-file
 *    mode, LOG_PATH/log/qz_INST.log):
 *      2024-01-15 08:30:00.123 [ERROR] proc P0000012345 T0000000000000012346  [EID:617]func message
 *    Only levels EL_INFO to EL_FATAL are ever written.
 *  - The fatal stop never returns; the declarations that can end the
 *    process say "Halts".
 *  - CRC, hash and checksum routines are pure and safe on any thread.
 */
#ifndef QZ_ELOG_H
#define QZ_ELOG_H

#include <stdarg.h>

#include "qz/base.h"

QZ_BEGIN_DECLS

/* ========================================================================
 * Event log
 * ======================================================================== */

/* Levels; only 2 to 5 are ever written. */
enum {
  EL_TRACE = 0,
  EL_DEBUG = 1,
  EL_INFO = 2,
  EL_WARNING = 3,
  EL_ERROR = 4,
  EL_FATAL = 5
};

#define ELOG_ARR_COUNT 675        /* rows of the event table */
#define ELOG_SEL_ARR_COUNT 701    /* event ids 0..700 */
#define ELOG_INFO_ARR_COUNT 122   /* informational messages 0..121 */
#define ELOG_HISTORY_COUNT 10000  /* lines kept in the history ring */
#define ELOG_MSG_MAX 2048         /* characters of a message written to a line */
#define ELOG_LINE_SIZE 3072       /* bytes of a composed line (copy buffers hold this much) */
#define ELOG_PREFIX_SIZE 10       /* bytes of each name prefix */
#define ELOG_ERR_LIST_MAX 10      /* codes of the error-code list */

/* Settings record, one per process; the field order is part of the host
 * interface.  Defaults in brackets. */
typedef struct elog_var {
  i32 enabled;             /* non-zero: lines are written [0] */
  i32 gdb_flag;            /* non-zero: the fatal stop may add a thread dump [0] */
  i32 ulock_inited;        /* 1: the host's thread-name callback may be used [0] */
  char proc_name[129];     /* shown in every line ["unknown"] */
  char inst_name[129];     /* part of every file name ["unknown"] */
  char log_path[258];      /* the files are in its subdirectory "log" [".."] */
  u32 pid;                 /* shown in every line [0xFFFFFFFF] */
  u32 file_mode;           /* 0: one file per month; else one file [0] */
  char os_user_name[257];  /* login name of the process's user [""] */
  char listen_ips[259];    /* space-separated listen addresses (kept for the host) [""] */
  u32 language_flag;       /* 1: informational messages use the Chinese texts [0] */
} elog_var;

/* Code-page ids that elog_info_arr_init, elog_set_header_prefix_cn and the
 * conversion slots use (the ids of the character-set layer). */
#define ELOG_CP_UTF8 1
#define ELOG_CP_BIG5 3
#define ELOG_CP_GB18030 10

/* Host callbacks, in the order of elog_dll_hook_init's arguments. */
/* Converts text between a code page and UTF-8 (slots 10 and 11). */
typedef i32 (*elog_cvt_fn)(const char* src, u32 src_len, i32 code_page, char* dst, u32 dst_size, u32* n_chars,
                           u32* n_src_used, u32* n_dst_used);
typedef void (*elog_create_dir_fn)(const char* path);
typedef i32 (*elog_open_file_count_fn)(void);
typedef void (*elog_thrd_fn)(void* thrd);
typedef void (*elog_mutex_create_fn)(void** cell);
typedef void (*elog_mutex_fn)(void* mutex);
typedef void (*elog_thread_name_fn)(i64 tid, char* name);
typedef i32 (*elog_log_src_path_fn)(char* path);
typedef void (*elog_storage_alarm_fn)(void);
typedef void* (*elog_halt_begin_fn)(void* zero);
typedef void (*elog_halt_end_fn)(void* value);

typedef struct elog_hook {
  elog_create_dir_fn create_dir;           /* 0: create the log directory */
  elog_open_file_count_fn open_file_count; /* 1: data files open (fatal stop) */
  elog_thrd_fn describe_thread;            /* 2: halting thread's record (fatal stop) */
  elog_mutex_create_fn mutex_create;       /* 3: the event-log mutex */
  elog_mutex_fn mutex_enter;               /* 4 */
  elog_mutex_fn mutex_leave;               /* 5 */
  elog_mutex_fn mutex_free;                /* 6 */
  elog_thread_name_fn thread_name;         /* 7: name into 129 bytes */
  elog_log_src_path_fn log_src_path;       /* 8: program path into 264 bytes; 0: none */
  void* host_data1;                        /* 9 */
  elog_cvt_fn cvt_from;                    /* 10: code page -> UTF-8 */
  elog_cvt_fn cvt_to;                      /* 11: UTF-8 -> code page */
  elog_thrd_fn before_abort;               /* 12: last callback before an abnormal end */
  elog_storage_alarm_fn storage_alarm;     /* 13: shared-storage alarm */
  elog_halt_begin_fn halt_begin;           /* 14: first of a pair (fatal stop) */
  elog_halt_end_fn halt_end;               /* 15: second of the pair, given 14's value */
  void* host_data2;                        /* 16 */
} elog_hook;

/* One row of the event table; a NULL format writes nothing. */
typedef struct elog_item {
  i32 id;
  i32 level;
  i32 n_args;
  i32 reserved;
  const char* fmt;
} elog_item;

/* Informational message with its Chinese texts (GB18030 as stored). */
typedef struct elog_info_item {
  i32 id;
  i32 n_args;
  const char* fmt_cn; /* simplified Chinese */
  const char* fmt_tw; /* traditional Chinese */
  char buf1[1024];
  char buf2[1024];
  char buf3[1024];
  const char* cur_cn; /* current simplified text */
  const char* cur_tw; /* current traditional text */
} elog_info_item;

/* History ring of the last lines, for the host to read under its mutex. */
typedef struct elog_hist_entry {
  i32 seqno;
  i32 year, month, day, hour, minute, second, msec;
  u32 pid;
  u32 level;
  char thread_name[129];
  char msg[ELOG_MSG_MAX + 1];
  struct elog_hist_entry* prev;
  struct elog_hist_entry* next;
} elog_hist_entry;

typedef struct elog_history {
  elog_hist_entry* entries;
  i32 enabled;
  void* mutex;
  i32 n_used;
  elog_hist_entry* used_first;
  elog_hist_entry* used_last;
  i32 n_free;
  elog_hist_entry* free_first;
  elog_hist_entry* free_last;
} elog_history;

/* Error codes whose every occurrence is logged (mode 1) or logged and
 * followed by a fatal stop (mode 2). */
typedef struct elog_err_list {
  i32 codes[ELOG_ERR_LIST_MAX];
  u16 count;
  u16 mode;
} elog_err_list;

QZ_API_DATA elog_var global_elog_var;
QZ_API_DATA elog_hook global_elog_hook;
/* Level names: "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL". */
QZ_API_DATA const char* const global_elog_level_desc[6];
/* Written before the process id and a numeric thread id ("P", "T"). */
QZ_API_DATA char elog_process_name_prefix[ELOG_PREFIX_SIZE];
QZ_API_DATA char elog_thread_name_prefix[ELOG_PREFIX_SIZE];
/* The event table, in id order. */
QZ_API_DATA const elog_item elog_arr[ELOG_ARR_COUNT];
/* ELOG_SEL_ARR_COUNT rows of elog_arr by event id (-1: none), or NULL
 * while the index is not built. */
QZ_API_DATA i32* elog_sel_arr;
QZ_API_DATA elog_info_item elog_info_arr[ELOG_INFO_ARR_COUNT];
QZ_API_DATA elog_history global_history_data;
/* Next sequence number of the history. */
QZ_API_DATA i32 global_seqno;
QZ_API_DATA elog_err_list g_elog_err;

/* Configuration (host only). */
/* Empties the listen addresses, stores pid, enabled and gdb_flag, clears
 * ulock_inited and file_mode, copies the names (at most 128 characters
 * each), sets the log path, reads the user's login name and builds the
 * event index; history 1 also starts the history ring.  Halts when the
 * index cannot be allocated. */
QZ_API void elog_dll_var_init(i32 enabled, i32 gdb_flag, const char* proc_name, const char* inst_name, u32 pid,
                              i32 history);
/* Fills global_elog_hook with the seventeen arguments in slot order. */
QZ_API void elog_dll_hook_init(elog_create_dir_fn create_dir, elog_open_file_count_fn open_file_count,
                               elog_thrd_fn describe_thread, elog_mutex_create_fn mutex_create,
                               elog_mutex_fn mutex_enter, elog_mutex_fn mutex_leave, elog_mutex_fn mutex_free,
                               elog_thread_name_fn thread_name, elog_log_src_path_fn log_src_path,
                               void* host_data1, elog_cvt_fn cvt_from, elog_cvt_fn cvt_to,
                               elog_thrd_fn before_abort, elog_storage_alarm_fn storage_alarm,
                               elog_halt_begin_fn halt_begin, elog_halt_end_fn halt_end, void* host_data2);
/* When slot 8 yields the program's path, the log path becomes that path
 * less its last two components (/opt/x/bin/prog gives /opt/x); otherwise
 * it stays. */
QZ_API void elog_set_log_path(void);
/* Setters of inst_name (cut to 128 characters; NULL ignored), file_mode,
 * language_flag, gdb_flag and ulock_inited. */
QZ_API void elog_dll_set_inst_name(const char* name);
QZ_API void elog_dll_set_elog_flag(u32 file_mode);
QZ_API void elog_dll_set_elog_language_flag(u32 language_flag);
QZ_API void elog_dll_set_gdb_flag(i32 gdb_flag);
QZ_API void elog_dll_set_ulock_inited(i32 ulock_inited);
/* Getters of inst_name, log_path, file_mode and os_user_name. */
QZ_API const char* elog_dll_get_inst_name(void);
QZ_API const char* elog_dll_get_log_path(void);
QZ_API u32 elog_dll_get_flag(void);
QZ_API const char* elog_get_os_user_name(void);
/* Returns the address of global_history_data. */
QZ_API elog_history* elog_mutex_var_get(void);
/* Returns ELOG_ARR_COUNT. */
QZ_API i32 elog_arr_get_count(void);
/* Row i of elog_arr, or NULL outside 0..ELOG_ARR_COUNT - 1. */
QZ_API const elog_item* elog_get_item(i32 i);
/* Name of a level (both names), or NULL outside 0..5. */
QZ_API const char* elog_get_level_desc(i32 level);
QZ_API const char* elog_get_error_type(i32 level);
/* Appends a blank and ip to listen_ips when the result has at most 256
 * characters; an empty or longer text changes nothing. */
QZ_API void elog_listen_ip_init(const char* ip);
/* Does nothing. */
QZ_API void elog_record_user_ip(const char* ip);
/* Prepares the Chinese texts of the informational messages for a code
 * page (ELOG_CP_UTF8: converted from GB18030 by slot 10; other: GB18030 as
 * stored, the traditional texts through slots 10 and 11 into
 * ELOG_CP_BIG5). */
QZ_API void elog_info_arr_init(i32 code_page);
/* Replaces the name prefixes by the Chinese words (traditional when
 * `traditional` is set) in the given code page (ELOG_CP_UTF8 and
 * ELOG_CP_BIG5 converted through the slots; other: GB18030). */
QZ_API void elog_set_header_prefix_cn(i32 traditional, i32 code_page);
/* Starts the history ring: slot 3 creates the mutex, ELOG_HISTORY_COUNT
 * entries are allocated in one block; without memory the history stays
 * off. */
QZ_API void elog_mutex_var_init(void);
/* Ends the history ring (slot 6 frees the mutex, slot 7 is cleared) and
 * frees the event index. */
QZ_API void elog_sys_destroy(void);
/* Builds the event index: 0, or EC_OUT_OF_MEMORY; 0 when it exists. */
QZ_API i32 elog_sel_arr_create(void);
/* Frees the event index; numbered events then write nothing. */
QZ_API void elog_sel_arr_destroy(void);

/* Writers.  Each does nothing while the log is off, for levels outside
 * EL_INFO..EL_FATAL and for a NULL format; the message is cut to
 * ELOG_MSG_MAX characters in the line. */
/* A line at `level` (both names). */
QZ_API void elog_report_ex(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_ex2(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* A line with the function name before the message. */
QZ_API void elog_report_ex3(i32 level, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* As elog_report_ex without entering the history. */
QZ_API void elog_report_ex4(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* As elog_report_ex with the whole message also on standard output (the
 * console gate of qz/os.h). */
QZ_API void elog_report_print(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* A line with an event id (-1: none) from a va_list; copy_buf, when given,
 * receives the finished line (ELOG_LINE_SIZE bytes). */
QZ_API void elog_report_low(i32 event_id, i32 level, i32 print, const char* fmt, char* copy_buf, va_list args);
/* The line writer behind every writer; history 1 enters the line into the
 * history ring. */
QZ_API void elog_report_with_func_name(i32 event_id, i32 level, i32 print, const char* func, const char* fmt,
                                       char* copy_buf, va_list args, i32 history);
/* Numbered events: n_args must equal the row's argument count, else (and
 * for an id without a row, or while the index is not built) nothing is
 * written. */
QZ_API void elog_st_report(i32 event_id, i32 n_args, ...);
/* As elog_st_report with the message also on standard output. */
QZ_API void elog_st_report_print(i32 event_id, i32 n_args, ...);
/* As elog_st_report with the function name. */
QZ_API void elog_st_report_func_ex(i32 event_id, const char* func, i32 n_args, ...);
/* As elog_st_report with the informational row's Chinese text as format
 * when language_flag is 1 and the row has n_args arguments. */
QZ_API void elog_st_report_cn(i32 event_id, i32 info_id, i32 n_args, ...);
/* An INFO line of informational message info_id: the row's Chinese text
 * when language_flag is 1 and the row has n_args arguments, else fmt. */
QZ_API void elog_info_report(i32 info_id, i32 print, i32 n_args, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Event 151 with the prefix and the message formatted into 2048 bytes. */
QZ_API void elog_report_for_qzx(const char* prefix, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The WARNING line "fail to load %s, %s" with lib_path and the loader's
 * last error text. */
QZ_API void elog_report_dlerror(const char* lib_path);

/* Error-code list (guarded by the host's mutex, slots 4 and 5). */
/* Mode 1 or 2: sets the list's mode and adds the code: 0, or
 * EC_MAXIMUM_NUMBER_OF_ERRORS_WHICH_GENERATE when the list is full (the mode
 * is changed all the same).  Any other mode removes the code: 0. */
QZ_API i32 elog_qzerr_set(i32 code, u32 mode);
/* Empties the list. */
QZ_API void elog_qzerr_clear(void);
/* The number of listed codes; *codes (when given) points to them. */
QZ_API i32 elog_qzerr_arr_get(i32** codes);
/* A listed code writes "qzerr: code[%d], function[%s], elog_mode[%d]";
 * with mode 2 the process then halts with
 * EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION. */
QZ_API void elog_try_report_qzerr(i32 code, const char* func);

/* Path guard: the event log writes only "qz*.log" and "qz*.trc" files
 * inside a directory named "log", wherever links point. */
/* Mode 0: the last component is "log"; mode 1: it begins with "qz" and
 * carries ".log" at its first '.'; other modes: ".trc".  1 or 0. */
QZ_API i32 elog_path_valid(const char* path, u16 mode);
/* Resolves path (a QZ_PATH_BUF_SIZE buffer, rewritten in place) without
 * symbolic links and checks it by mode: 1 when usable, else 0. */
QZ_API i32 elog_get_real_path(char* path, u32 mode);

/* ---- side files of the event log -----------------------------------------
 * Trace lines, dumps and the names of an instance's event-log files.  Paths
 * pass the path guard above; a failure drops the line or dump silently. */

/* Appends a trace line to LOG_PATH/log/qz_INST_YYYYMM.trc (always monthly;
 * LOG_PATH/log/qz_INST_00.trc after creating the directory through slot 0
 * when that cannot be opened); the message is cut at ELOG_MSG_MAX
 * characters and copied to standard output when print is set.  Nothing
 * while the log is off. */
QZ_API void elog_report_trc(i32 print, const char* fmt, va_list args);
/* Appends len bytes to ../log/qz_BINARY_<stamp>.log (relative to the working
 * directory) and writes its name into path_out (257 bytes) when given.
 * Nothing while the log is off. */
QZ_API void elog_report_binary(const void* data, u32 len, char* path_out);
/* Writes LOG_PATH/log/<name>, also while the log is off: 1, or 0 when it
 * cannot be written, name is not a plain file name or names something
 * other than a regular file.  The file is replaced whole: the bytes go to
 * a temporary ".qzdump.<pid>.<n>" beside it, which is renamed over it, so
 * that a process killed on the way leaves the old file or the new one;
 * a dump that succeeds removes the temporaries of processes that no
 * longer run. */
QZ_API i32 elog_dump_data(const char* name, const void* data, u32 len);
/* Page dumps named by the time and the caller's numbers:
 * "YYYYMMDDhhmmss<msec, 6 digits>_a_b_c_d" and
 * "YYYYMMDDhhmmss<msec>_extra_chk(a,b)c_(d,e)". */
QZ_API void elog_report_validate_page_error(u64 a, u64 b, u32 c, u32 d, const void* data, i32 len);
QZ_API void elog_report_read_extra_validate_error(void* reserved, u32 a, u64 b, u64 c, u32 d, u64 e,
                                                  const void* data, i32 len);
/* LOG_PATH/log/qz_INST[_YYYYMM][DD][_hh][_mi].log into buf
 * (QZ_PATH_BUF_SIZE bytes); -1 leaves a part out (year and month go
 * together).  The current name: the single file when file_mode is set,
 * else the month's. */
QZ_API void elog_dll_gen_file_name(char* buf, i32 year, i32 month, i32 day, i32 hour, i32 minute);
QZ_API void elog_dll_gen_cur_file_name(char* buf, i32 year, i32 month);
/* 1 when name is one of this instance's event-log files:
 * "qz_<INST>" (prefix case ignored), then nothing or "_YYYYMM", "DD",
 * "_hh", "_mi", then ".log" (case ignored), a "(...)" copy mark allowed
 * before it; else 0. */
QZ_API i32 elog_file_check_inst_name(const char* name);

typedef struct elog_file_node {
  char path[264];
  struct elog_file_node* prev;
  struct elog_file_node* next;
} elog_file_node;

typedef struct elog_file_lst {
  i32 count;
  elog_file_node* first;
  elog_file_node* last;
} elog_file_lst;

/* Lists this instance's event-log files in LOG_PATH/log (directory order);
 * an allocation failure ends the list early.  Free empties it. */
QZ_API void elog_file_lst_build(elog_file_lst* lst);
QZ_API void elog_file_lst_free(elog_file_lst* lst);

/* Local wall-clock time: year, month 1..12, day, hour, minute, second,
 * millisecond; all seven outputs are required. */
QZ_API void elog_time_now(i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* msec);
/* Kernel thread id of the caller. */
QZ_API i64 elog_thread_self_id(void);
/* Copies len bytes (a plain copy). */
QZ_API void qz_sys_memcpy(void* dst, const void* src, u32 len);
/* Enter and leave the event-log mutex (slots 4 and 5; an internal mutex
 * without them). */
QZ_API void elog_enter(void);
QZ_API void elog_leave(void);

/* ========================================================================
 * Fatal stop and assertion stop
 * ======================================================================== */

/* Ends the process: writes events 316, the message and (for a negative
 * code) 617, gives the host its callbacks, may append a thread dump, and
 * ends abnormally (abort) for a negative code other than
 * EC_DB_VERSION_MISMATCH, with exit status 255 otherwise, without exit
 * handlers.  With the log off and no callbacks only the end remains.
 * Never returns. */
QZ_API QZ_NORETURN void qz_sys_halt(const char* msg, i32 code);
/* As qz_sys_halt; dump_allowed 0 forbids the thread dump; an event_id
 * other than -1 writes that numbered event (no arguments) in place of the
 * message.  Never returns. */
QZ_API QZ_NORETURN void qz_sys_halt_low_inner(const char* msg, i32 code, i32 dump_allowed, i32 event_id);
/* The thread dump: the debugger's backtrace of every thread, appended to
 * ../log/qz_INST_YYYYMM.log.  Failures write nothing.  The argument is not
 * read. */
QZ_API void qz_sys_halt_gdb(i32 reserved);
/* Assertion stop of the internal consistency checks: keeps the time in
 * locals (visible in a core image), prints "assert fault 0" through the
 * console gate and aborts.  Never returns; file and line are not printed. */
QZ_API QZ_NORETURN void err_none_ex(const char* file, i32 line);

/* ========================================================================
 * Tick counts and time-outs
 *
 * The millisecond tick is a 32-bit count of the coarse monotonic clock that
 * wraps after about 49.7 days; microsecond and nanosecond ticks come from
 * the precise monotonic clock; the _sys forms read the wall clock.
 * ======================================================================== */

/* Clock readings, which never fail: milliseconds (32 bits, wrapping) and
 * seconds of the coarse monotonic clock; microseconds and nanoseconds of
 * the precise monotonic clock; microseconds and milliseconds of the wall
 * clock. */
QZ_API u32 qz_get_tick_count(void);
QZ_API i64 qz_get_sec_tick_count(void);
QZ_API i64 qz_get_usec_tick_count(void);
QZ_API i64 qz_get_nsec_tick_count(void);
QZ_API i64 qz_get_usec_tick_count_sys(void);
QZ_API i64 qz_get_msec_tick_count_sys(void);

/* Elapsed milliseconds from the earlier tick a to the later tick b; across
 * a wrap (b < a) b + (0xFFFFFFFF - a), one less than the modular
 * difference. */
QZ_API u32 qz_get_tick_count_interval(u32 a, u32 b);
/* Elapsed microseconds; when a > b, b - a + 4294967295000. */
QZ_API i64 qz_get_usec_tick_count_interval(i64 a, i64 b);
/* 1 when b < a or b - a > 2400 (a clock overlap), else 0. */
QZ_API i32 qz_tc_is_overlap(i64 a, i64 b);
/* 1 when there is no overlap and b - a > limit, else 0. */
QZ_API i32 qz_is_timeout(i64 a, i64 b, i64 limit);
/* 1 when b < a, else 0. */
QZ_API i32 qz_tc_is_overlap_ex(i64 a, i64 b);
/* 1 when b >= a and b - a > limit, else 0. */
QZ_API i32 qz_is_timeout_ex(i64 a, i64 b, i64 limit);

/* ========================================================================
 * CRC-32, CRC-32C and hash folds
 *
 * CRC-32 (reflected 0xEDB88320) and CRC-32C (reflected 0x82F63B78) start
 * from 0xFFFFFFFF and return the complement of the final state unless
 * said.  The "fast" forms and the plain names use the processor's
 * instructions when it has them; the "soft" forms are table driven; both
 * give identical results.  The _ex forms treat the four bytes at pos as a
 * checksum field: counted as four zero bytes, or (CRC-32C with skip != 0)
 * left out; callers pass pos a multiple of 8 with pos + 8 <= len, and any
 * other pos still gives the checksum of the buffer with that field zeroed
 * (or removed).  The _bEndian forms give what a big-endian host computes
 * with word loads: the data is cut into 4-byte pieces (then one 2-byte
 * piece, then a byte), each entering the CRC in reversed byte order.
 * ======================================================================== */

/* Slicing-by-8 tables (row 0 is the byte table). */
QZ_API_DATA const u32 crc32_arr[8][256];
QZ_API_DATA const u32 crc32c_arr[8][256];
/* Lower-case base-32 alphabet of the hash texts. */
QZ_API_DATA const char base32_charset[33];

/* CRC-32 of len bytes (utl_calc_crc32_soft and utl_calc_crc32_general: the
 * table form). */
QZ_API u32 utl_calc_crc32(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_soft(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_general(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_ex(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_soft_ex(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_soft_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_ex_bEndian(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_soft_ex_bEndian(const void* buf, u32 len, u32 pos);

/* CRC-32C of len bytes (utl_calc_crc32c_64bits: the same as the fast
 * form). */
QZ_API u32 utl_calc_crc32c_fast(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_64bits(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_soft(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_fast_ex(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_soft_ex(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_fast_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_soft_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_fast_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_soft_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip);

/* CRC-32 continued from the raw state given, returning the complement of
 * the final state: passing ~utl_calc_crc32(first) continues a checksum over
 * a second piece. */
QZ_API u32 utl_calc_crc32_with_crc(const void* buf, u32 len, u32 state);
/* CRC-32C continued from the raw state given, returning the raw final
 * state. */
QZ_API u32 utl_calc_crc32c_64bits_with_crc(u32 state, const void* buf, u32 len);

/* 32-bit text fold (FNV-1a style with the hash-cell mask); the _nocs form
 * maps each byte through toupper first.  An empty text gives 1670671324. */
QZ_API u32 utl_hash_get_bkdr_fold(const char* text, u32 len);
QZ_API u32 utl_hash_get_bkdr_fold_nocs(const char* text, u32 len);
/* MurmurHash64A of len bytes (a negative length hashes nothing). */
QZ_API u64 utl_murmurhash64a(const void* data, i32 len, u32 seed);
/* 13 characters of base32_charset and a NUL into out (14 bytes). */
QZ_API void utl_murmurhash_to_base32(u64 hash, char* out);
/* The inverse of utl_murmurhash_to_base32 over the first 13 characters of
 * text; other characters count as 0. */
QZ_API u64 utl_base32_to_murmurhash(const char* text);
/* crc32_arr row (s1 & 7) entry 1 + k1 % 255 plus crc32c_arr row (s2 & 7)
 * entry 1 + k2 % 255, modulo 2^32. */
QZ_API u32 utl_calc_hash_fold(u32 s1, u64 k1, u32 s2, u64 k2);
/* The low 32 bits of value. */
QZ_API u32 utl_get_int64_fold(i64 value);
/* out[i] = a[i] ^ b[i] for i < n. */
QZ_API void utl_do_nbytes_xor(const void* a, const void* b, u8 n, void* out);

/* ========================================================================
 * Page checksums
 *
 * A page's checksum field sits at offset 24 and is never covered with its
 * stored value; the last 8 bytes of the page are not covered.  The type
 * code (its low 16 bits) picks the form: 1 CRC-32 with the field counted
 * as four zero bytes; 255 CRC-32C with the field left out; any other
 * CRC-32C with the field counted as zeros.
 * ======================================================================== */

/* Checksum of the page of len bytes by type. */
QZ_API u32 os_file_gen_page_checksum(const void* page, u32 type, u32 len);
/* The same over the big-endian readings of the page. */
QZ_API u32 os_file_gen_page_checksum_bEndian(const void* page, u32 type, u32 len);
/* Checksum of the whole buffer, nothing left out (type 1 CRC-32, others
 * CRC-32C). */
QZ_API u32 os_file_gen_page_checksum_new(const void* buf, u32 type, u32 len);
/* CRC-32 of the covered range with byte 21 of the head also counted as
 * zero; the type is not read. */
QZ_API u32 os_file_gen_page_checksum_for_dfs(const void* page, u32 type, u32 len);
/* Block checksum of the cluster registry: type 3 the byte sum with seed 0,
 * any other type the CRC-16. */
QZ_API u32 os_file_gen_checksum(const void* data, u32 len, u32 type);
/* Seed plus bytes 0, 8, 16, ... below len, low 31 bits kept; requires
 * len >= 1. */
QZ_API u32 os_file_calc_checksum_simple(const void* data, u32 len, u32 seed);
/* CRC-16/ARC of the bytes in reverse order, with bit 31 set. */
QZ_API u32 os_file_calc_checksum_strict(const void* data, u32 len);

/* ========================================================================
 * Run-time library loading
 *
 * A bare or relative name (not starting with "/", "+", "$" or ".") is
 * looked for in this order: the working directory, its "dependencies"
 * subdirectory, the "bin" directory of QZ_HOME and that directory's
 * "dependencies" subdirectory, and last by the system loader's own search.
 * Every load binds all symbols at once with local visibility and returns
 * the library handle or NULL; the reason is then in qz_dlerror.
 * ======================================================================== */

/* The search above (both names). */
QZ_API void* qz_dlopen2(const char* name);
QZ_API void* qz_dlopen(const char* name);
/* The system loader alone; a name on ASM storage ("+...") is refused
 * (with a message through the console gate). */
QZ_API void* qz_dlopen_without_path(const char* name);
/* The working directory, then QZ_HOME's "bin" directory; no system
 * search. */
QZ_API void* qz_dlopen2_ex(const char* name);

/* The single steps: working directory, its "dependencies", QZ_HOME/bin,
 * QZ_HOME/bin/dependencies.  Names longer than 256 characters are refused;
 * the _ex forms refuse a composed path longer than 512 characters
 * instead. */
QZ_API void* qz_dlopen_curr_path(const char* name);
QZ_API void* qz_dlopen_curr_path_dll(const char* name);
QZ_API void* qz_dlopen_from_qzhome(const char* name);
QZ_API void* qz_dlopen_from_qzhome_dll(const char* name);
QZ_API void* qz_dlopen_curr_path_ex(const char* name);
QZ_API void* qz_dlopen_from_qzhome_ex(const char* name);

/* The symbol's address, or NULL. */
QZ_API void* qz_dlsym(void* handle, const char* symbol);
/* Unloads; the loader's result (0 on success). */
QZ_API i32 qz_dlclose(void* handle);
/* The loader's text for the calling thread's last error, or "Unknown error
 * code".  The text belongs to the loader. */
QZ_API const char* qz_dlerror(void);
/* Does nothing; paired with every qz_dlerror by convention. */
QZ_API void qz_dlmsg_free(const char* text);

QZ_END_DECLS

#endif /* QZ_ELOG_H */
