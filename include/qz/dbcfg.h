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

/* ---- Logical logs (qzllog.ini) ------------------------------------------ */

/* A hash index as host hook slot 0 makes it (slot 1 destroys it): a cell
 * count and 16-byte cells whose first word heads a chain the owner links
 * through its own entries.  A key lies in cell (key ^ 0x62946a4f) % n. */
typedef struct cfg_hash_cell {
  void* first;
  u64 reserved;
} cfg_hash_cell;
typedef struct cfg_hash_index {
  u32 n_cell;
  cfg_hash_cell* cells;
} cfg_hash_index;

#define LLOG_REMOTE_SYNC 0
#define LLOG_REMOTE_ASYNC 1

/* The remote archive of a logical log. */
typedef struct llog_remote {
  u16 remote_type; /* LLOG_REMOTE_SYNC or LLOG_REMOTE_ASYNC */
  char remote_inst[129];
  u16 remote_seqno; /* the MAL site number of remote_inst */
  char remote_timer[129]; /* ASYNC only */
} llog_remote;

struct llog_tab_info;

/* A table node of a logical log / a log node of a table entry. */
typedef struct llog_tab_node {
  struct llog_tab_info* tab;
  struct llog_tab_node* next;
} llog_tab_node;
typedef struct llog_ref_node {
  struct llog_cfg* llog;
  struct llog_ref_node* next;
} llog_ref_node;

/* A logical log; tables in insertion order. */
typedef struct llog_cfg {
  i32 id; /* -1 allowed */
  u16 remote_arch_flag;
  char llog_path[257];
  llog_remote* remote; /* NULL: none */
  u32 n_tab;
  llog_tab_node* tab_first;
  llog_tab_node* tab_last;
  u32 space_limit; /* GiB; 0 given is stored as 1 */
  u32 all_tab_flag; /* 1 when a table entry has schema or table id -1 */
  struct llog_cfg* next;
} llog_cfg;

/* A table entry, in the table index under (sch_id << 16) | (tab_id & 0xFFFF). */
typedef struct llog_tab_info {
  i32 sch_id;
  u32 tab_id;
  u32 n_ref;
  llog_ref_node* ref_first; /* the logs that record it, insertion order */
  llog_ref_node* ref_last;
  struct llog_tab_info* hash_next;
} llog_tab_info;

/* The process-wide record. */
typedef struct llog_sys {
  cfg_hash_index* tab_index;
  u32 n_llog;
  llog_cfg* first;
  llog_cfg* last;
  char llog_file1[257]; /* SYSTEM_PATH "/llog_01.log" */
  char llog_file2[257];
  cfg_hash_index* index2; /* made and destroyed here, used by the host */
} llog_sys;

/* The page-aligned write buffer of a logical log. */
typedef struct llog_sys_buf {
  u8* data; /* aligned to global_llog_page_size inside block */
  u8* block;
  u32 used;
  u32 cap;
} llog_sys_buf;

/* Page size (1024) and default buffer capacity (262,144) of the buffers. */
QZ_API_DATA u32 global_llog_page_size;
QZ_API_DATA u32 global_llog_buf_size;

/* Zeroes the record and makes both indexes through host slot 0 (-503 when
 * either fails or the slot is empty) and the two log file paths.  0. */
QZ_API i32 llog_sys_cfg_init(struct qzenv* ctx);
/* Destroys both indexes (slot 1). */
QZ_API void llog_sys_cfg_deinit(struct qzenv* ctx);
QZ_API llog_sys* llog_sys_get(void);
/* Reads qzllog.ini from CONFIG_PATH: 0, -140 (cannot be opened), -503,
 * -803 (a bad line, its number printed on standard error); entries read
 * before a failure stay. */
QZ_API i32 llog_sys_load_info(void);
/* Rewrites qzllog.ini safely (new file, flush, rename): 0, -503, -140,
 * -4548. */
QZ_API i32 llog_sys_write_to_file(void);
/* Removes every log. */
QZ_API void llog_sys_unload_info(void);
/* A new log (not linked) or NULL: with remote_flag set and id not -1 the
 * remote instance must have a MAL site and, unless the type is "SYNC"
 * (case ignored), the timer must exist. */
QZ_API llog_cfg* llog_cfg_create(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer);
/* Frees a log: its remote part, its place in every table entry (entries
 * left without references are freed) and the log.  NULL ignored. */
QZ_API void llog_cfg_destroy(llog_cfg* log);
/* Appends a log: 0, -803 (the id or the path, case ignored, exists; a path
 * or name that a line cannot hold: over 127 bytes, blanks, tabs), -503
 * (no log: memory, no MAL site, no timer).  *out when given. */
QZ_API i32 llog_sys_add_llog_low(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer, llog_cfg** out);
/* The same, then rewrites the file when write is set and it succeeded. */
QZ_API i32 llog_sys_add_llog(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                             const char* remote_type, const char* remote_timer, i32 write, llog_cfg** out);
QZ_API llog_cfg* llog_sys_find_llog(i32 id);
/* Unlinks and destroys the log with that id; nothing when absent. */
QZ_API void llog_sys_remove_llog(i32 id);
/* Unlinks and frees a log that holds no table (-803 when it holds one,
 * nothing changed), then rewrites when write is set.  0 or the rewrite's
 * code. */
QZ_API i32 llog_sys_del_llog(llog_cfg* log, i32 write);
QZ_API llog_tab_info* llog_sys_find_tab_info_by_tabid(i32 sch_id, u32 tab_id);
/* Links a table to a log (a new entry when needed): 0, -803, -503. */
QZ_API i32 llog_sys_add_tab_info_low(i32 llog_id, i32 sch_id, u32 tab_id);
QZ_API i32 llog_sys_add_tab_info(i32 llog_id, i32 sch_id, u32 tab_id, i32 write);
/* A new entry with no reference, in the index; NULL without memory. */
QZ_API llog_tab_info* llog_tab_info_create(i32 sch_id, u32 tab_id);
/* Removes an entry from the index and frees it. */
QZ_API void llog_tab_info_destroy(llog_tab_info* entry);
/* Links both ways: 0, -803 (already linked), -503. */
QZ_API i32 llog_tab_info_add_llog_ref(llog_tab_info* entry, llog_cfg* log);
/* Unlinks the log from the entry (freeing an entry left without
 * references). */
QZ_API void llog_tab_info_remove_llog(llog_tab_info* entry, llog_cfg* log);
/* Unlinks a table from a log: 0, -803, or the rewrite's code. */
QZ_API i32 llog_sys_remove_tab_info(i32 llog_id, i32 sch_id, u32 tab_id, i32 write);
/* Unlinks one table node of a log and frees it. */
QZ_API void llog_remove_free_tab_info_node(llog_cfg* log, llog_tab_node* node);
/* A buffer of capacity global_llog_buf_size, or NULL. */
QZ_API llog_sys_buf* llog_sys_buf_create(void);
/* Grows the capacity to n rounded up to the page size (contents not
 * kept): 0 or -503. */
QZ_API i32 llog_sys_buf_append_if_necessary(llog_sys_buf* buf, u32 n);
QZ_API void llog_sys_buf_free(llog_sys_buf* buf);

QZ_END_DECLS

#endif /* QZ_DBCFG_H */
