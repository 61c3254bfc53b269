/*
 * qz/dbcfg.h - the database's text configuration files kept with the
 * control file: the timer file qztimer.ini (named schedules that other
 * modules refer to by name) with its cluster message.
 *
 * The timer list is process-wide and guarded by its module mutex.  Date
 * handling goes through the host's date services in global_cfg_hook
 * (qz/ini.h, slots 2 to 6, 11 and 23); without them the timers cannot be
 * read or validated.  `ctx` is the caller's context handle (may be NULL).
 */
#ifndef QZ_DBCFG_H
#define QZ_DBCFG_H

#include "qz/base.h"
#include "qz/os.h"
#include "qz/time.h"

QZ_BEGIN_DECLS

struct qzenv;

#define NTIMER_NAME_SIZE 129
#define NTIMER_REPEAT_SIZE 4001
#define NTIMER_PARSE_SIZE 512 /* bytes of the host's repeat-interval parse area */

/* Schedule types. */
#define NTIMER_TYPE_ONCE 1
#define NTIMER_TYPE_DAILY 2
#define NTIMER_TYPE_WEEKLY 3
#define NTIMER_TYPE_MONTH_DAY 4
#define NTIMER_TYPE_MONTH_WEEK_FIRST 5 /* 5 to 9: monthly by week */
#define NTIMER_TYPE_MONTH_WEEK_LAST 9
#define NTIMER_TYPE_REPEAT 10

/* One timer; the three intervals are -1 when absent. */
typedef struct ntimer_cfg {
  char name[NTIMER_NAME_SIZE];
  i16 type;
  i16 month_week_interval;
  i16 sub_interval;
  i16 minute_interval;
  char repeat_interval[NTIMER_REPEAT_SIZE];
  u8 repeat_parse[NTIMER_PARSE_SIZE];
  qztime start_time;
  qztime end_time;
  qztime during_start_date;
  qztime during_end_date;
  u32 no_end_date_flag;
  char describe[129];
  u32 is_valid; /* 1: open */
  struct ntimer_cfg* next;
} ntimer_cfg;

/* The module record. */
typedef struct ntimer_cfg_sys {
  os_mutex2 mutex; /* level -51 */
  u32 n_timer;
  ntimer_cfg* first; /* insertion order */
  ntimer_cfg* last;
  u32 inited;
} ntimer_cfg_sys;

/* Starts the module once: reads qztimer.ini from CONFIG_PATH (creating it
 * empty when missing) and with check 1 validates every timer.  0, -140
 * (neither opened nor created), the reader's code or the first invalid
 * timer's code (the module then stays released). */
QZ_API i32 ntimer_cfg_sys_init(struct qzenv* ctx, i32 check);
/* Validates every timer; the first invalid one is removed, the module
 * released and its code returned.  0 when all are valid. */
QZ_API i32 ntimer_cfg_sys_check(struct qzenv* ctx);
/* Frees every timer and the mutex when initialised. */
QZ_API void ntimer_cfg_sys_destroy(void);
/* The module record. */
QZ_API ntimer_cfg_sys* ntimer_cfg_sys_get(struct qzenv* ctx);
/* Enter / leave the module mutex (os_mutex2 convention; enter halts when
 * the mutex fails).  ntimer_cfg_sys_open returns the module record. */
QZ_API void ntimer_cfg_sys_enter(void);
QZ_API ntimer_cfg_sys* ntimer_cfg_sys_open(void);
QZ_API void ntimer_cfg_sys_exit(void);
QZ_API void timer_cfg_sys_close(void);
/* Reader callback of a section: a new timer with the defaults in *out.
 * 0, -828 (the name exists, case ignored), -503. */
QZ_API i32 ntimer_cfg_create(struct qzenv* ctx, const char* name, ntimer_cfg** out);
/* Reader callback of a key line of `timer`: 0, -104 (no timer), -802
 * (not a timer key), -803 (bad value or longer than 128 bytes). */
QZ_API i32 ntimer_cfg_add_value(struct qzenv* ctx, ntimer_cfg* timer, const char* key, const char* value);
/* The timer of that name (case ignored) or NULL; no lock. */
QZ_API ntimer_cfg* ntimer_cfg_find_by_name(const char* name);
/* 0 or the timer's code (-820 to -849).  A once timer gets its
 * no_end_date_flag cleared (and its end time set to 23:59:59 when it has
 * no time of day). */
QZ_API i32 ntimer_cfg_validate(struct qzenv* ctx, ntimer_cfg* timer);
/* Validates and appends a timer, then rewrites the file.  Names hold 1 to
 * 128 bytes without blanks, brackets, '#' or line ends; texts at most 128
 * bytes without '#' or line ends (-803).  *out gets the timer (NULL on
 * failure).  0, -803, the validation's code, -828, -503 or the rewrite's
 * code. */
QZ_API i32 ntimer_cfg_add_timer(struct qzenv* ctx, ntimer_cfg** out, const char* name, i16 type,
                                i16 month_week_interval, i16 sub_interval, i16 minute_interval,
                                const char* repeat_interval, const qztime* start_time, const qztime* end_time,
                                const qztime* during_start_date, const qztime* during_end_date,
                                u32 no_end_date_flag, const char* describe, u32 is_valid);
/* Drops a timer and rewrites: 0, -823 or the rewrite's code. */
QZ_API i32 ntimer_cfg_drop(struct qzenv* ctx, const char* name);
/* Open (is_valid 1) / close (0) and rewrite: 0, -823, -826 (already open),
 * -827 (already closed) or the rewrite's code. */
QZ_API i32 ntimer_cfg_open_timer_cfg(struct qzenv* ctx, const char* name);
QZ_API i32 ntimer_cfg_close_timer_cfg(struct qzenv* ctx, const char* name);
/* Rewrites qztimer.ini from the list (the caller holds the mutex): a new
 * file is written, flushed and renamed over the old one.  0, -140, -503,
 * -4548. */
QZ_API i32 ntimer_cfg_sys_write_to_file(struct qzenv* ctx);
/* Frees every timer (the module stays initialised). */
QZ_API void ntimer_cfg_clear(void);
/* Length of the cluster timer message: 2 + sum of 70 + n + d + r. */
QZ_API u32 ntimer_calc_timer_for_qzx(const ntimer_cfg_sys* sys);
/* Builds the cluster timer message in memory of ctx (mem_malloc_ex) into
 * *out and returns its length; the caller frees it.  Halts without memory
 * ("ntimer_build_timer_msg_for_qzx, alloc msg failed!"). */
QZ_API u32 ntimer_build_timer_msg_for_qzx(struct qzenv* ctx, u8** out);
/* Defaults of a timer (type 1, intervals -1, times 2000-01-01 00:00:00
 * through host slot 4, the rest 0). */
QZ_API void ntimer_cfg_init(struct qzenv* ctx, ntimer_cfg* timer, const char* name);
/* A zeroed timer from the process heap into *out (reserved is not read):
 * 0 or -503.  ntimer_cfg_destroy frees one (NULL ignored). */
QZ_API i32 ntimer_cfg_malloc(void* reserved, ntimer_cfg** out);
QZ_API void ntimer_cfg_destroy(ntimer_cfg* timer);

QZ_END_DECLS

#endif /* QZ_DBCFG_H */
