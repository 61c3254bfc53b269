/*
 * qz/dbcfg.h - the database's text configuration files kept with the
 * control file: the timer file qztimer.ini (named schedules that other
 * modules refer to by name) with its cluster message.
 *
 * The timer list is process-wide and guarded by its module mutex; so is
 * the replication record (rep2_sys) by its own.  Across a fork the host
 * quiesces both mutexes: the library's fork handler does not take them,
 * so a child forked while another thread held one finds it held for
 * ever.  Date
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
struct ini_info;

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
 * bytes without '#', line ends or blanks at their ends (-803): the file's
 * reader takes no quotes.  A timer whose integers the file's reader would
 * refuse (see ntimer_cfg_sys_write_to_file) is refused with -803 even
 * where validation leaves them unchecked, before it joins the list.  *out
 * gets the timer (NULL on failure).  0, -803, the validation's code, -828,
 * -503 or the rewrite's code. */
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
 * file is written, flushed and renamed over the old one (a process killed
 * meanwhile leaves the old or the new file whole, and the next write
 * removes what it left).  0, -140, -503, -4548, or -803 (nothing written)
 * for a timer the reader would not give back: a name that is empty, over
 * 128 bytes, holds a bracket or a line end or has a space at an end (the
 * section line keeps tabs); a
 * text over 128 bytes, holding '#' or a line end or with a blank at an
 * end; an integer outside its key's range, whatever the type (TYPE 1..10,
 * FREQ_MONTH_WEEK_INTERVAL 0..100, FREQ_SUB_INTERVAL 0..127,
 * FREQ_MINUTE_INTERVAL 0..1440, the three intervals also -1, which is left
 * out; NO_END_DATE_FLAG and IS_VALID 0..1).  The text is then read as
 * the reader reads the file, into a scratch list that must write the very
 * text again: the reader's code (-828 for two timers whose names differ
 * only in case) or -803, nothing written.  A timer with its
 * NO_END_DATE_FLAG set is written with the end date 9999-12-31 23:59:59. */
QZ_API i32 ntimer_cfg_sys_write_to_file(struct qzenv* ctx);
/* Frees every timer (the module stays initialised). */
QZ_API void ntimer_cfg_clear(void);
/* Length of the cluster timer message: 2 + sum of 70 + n + d + r. */
QZ_API u32 ntimer_calc_timer_for_qzx(const ntimer_cfg_sys* sys);
/* Builds the cluster timer message in memory of ctx (mem_malloc_ex) into
 * *out and returns its length; the caller frees it with mem_free (ctx).  Halts without memory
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
/* Reads qzllog.ini from CONFIG_PATH: 0, -140 (cannot be opened, or not a
 * regular file), -503, -803 (a bad line, its number printed on standard
 * error).  A failed read into an empty record leaves it empty (nothing of
 * the file is kept). */
QZ_API i32 llog_sys_load_info(void);
/* Rewrites qzllog.ini safely (new file, flush, rename): 0, -503, -140,
 * -4548, or -803 (the old file kept) when a log's line would not read back
 * as the log: an id below -1, a path or remote word an addition refuses, a
 * space limit of 0 (read as 1), remote_arch_flag other than whether the
 * log has a remote part, a remote part on log -1 or of another type, or
 * a remote instance without a MAL site or an ASYNC timer that does not
 * exist (dropped since the log named it: the reader would make no log and
 * refuse the file). */
QZ_API i32 llog_sys_write_to_file(void);
/* Removes every log. */
QZ_API void llog_sys_unload_info(void);
/* A new log (not linked) or NULL: with remote_flag set and id not -1 the
 * remote instance must have a MAL site and, unless the type is "SYNC"
 * (case ignored), the timer must exist.  The caller owns it and frees it
 * with llog_cfg_destroy. */
QZ_API llog_cfg* llog_cfg_create(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer);
/* Frees a log: its remote part, its place in every table entry (entries
 * left without references are freed) and the log.  NULL ignored. */
QZ_API void llog_cfg_destroy(llog_cfg* log);
/* Appends a log: 0, -803 (an id the reader does not take: below -1; the
 * id or the path, case ignored, exists; a path or name that a line cannot
 * hold: over 127 bytes, blanks, tabs, line ends, '#', ';'), -503 (no log:
 * memory, no MAL site, no timer).  *out when given.  The replication
 * masters of the id point at the new log. */
QZ_API i32 llog_sys_add_llog_low(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer, llog_cfg** out);
/* The same, then rewrites the file when write is set and it succeeded. */
QZ_API i32 llog_sys_add_llog(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                             const char* remote_type, const char* remote_timer, i32 write, llog_cfg** out);
QZ_API llog_cfg* llog_sys_find_llog(i32 id);
/* Unlinks and destroys the log with that id; nothing when absent.  The
 * masters pointing at it get NULL (as llog_sys_del_llog and
 * llog_sys_unload_info do). */
QZ_API void llog_sys_remove_llog(i32 id);
/* Unlinks and frees a log that holds no table (-803 when it holds one,
 * nothing changed), then rewrites when write is set.  0 or the rewrite's
 * code. */
QZ_API i32 llog_sys_del_llog(llog_cfg* log, i32 write);
QZ_API llog_tab_info* llog_sys_find_tab_info_by_tabid(i32 sch_id, u32 tab_id);
/* Links a table to a log (a new entry when needed): 0, -803, -503. */
QZ_API i32 llog_sys_add_tab_info_low(i32 llog_id, i32 sch_id, u32 tab_id);
QZ_API i32 llog_sys_add_tab_info(i32 llog_id, i32 sch_id, u32 tab_id, i32 write);
/* A new entry with no reference, in the index; NULL without memory.  The
 * caller frees it with llog_tab_info_destroy unless it links a log to it
 * (the last unlink frees it then). */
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
/* A buffer of capacity global_llog_buf_size, or NULL; the caller frees it
 * with llog_sys_buf_free. */
QZ_API llog_sys_buf* llog_sys_buf_create(void);
/* Grows the capacity to n rounded up to the page size (contents not
 * kept): 0 or -503. */
QZ_API i32 llog_sys_buf_append_if_necessary(llog_sys_buf* buf, u32 n);
QZ_API void llog_sys_buf_free(llog_sys_buf* buf);

/* ---- Replication (qzrep.ini) ---------------------------------------------- */

/* A column description of a mapped source table. */
typedef struct rep_col_info {
  u32 col_id;
  u16 sql_pl_type;
  u16 len;
  u16 prec;
  struct rep_col_info* next;
} rep_col_info;

/* A table map of a slave replication; linked into the slave's list and
 * into the chains of both indexes. */
typedef struct rep_s_tab_map {
  i32 rep_id;
  i32 src_sch_id;
  i32 src_tab_id;
  i32 dst_sch_id;
  i32 dst_tab_id; /* -1: every table */
  i32 readonly_mode; /* 1: the destination is read-only */
  char src_sch_name[176]; /* empty when given as "-1" */
  u32 n_col;
  rep_col_info* col_first;
  rep_col_info* col_last;
  struct rep_s_tab_map* next; /* the slave's list */
  struct rep_s_tab_map* src_next; /* chain of src_index */
  struct rep_s_tab_map* dst_next; /* chain of dst_index */
} rep_s_tab_map;

/* A master replication: its logical log, the log of llog_id while the log
 * list holds one, else NULL (its id is kept).  The list's own calls keep
 * the pointer: a log added later sets it, a log removed (remove, delete,
 * unload) clears it; a host that frees a listed log otherwise leaves it
 * dangling. */
typedef struct rep_master {
  i32 llog_id;
  llog_cfg* llog;
  struct rep_master* next;
} rep_master;

/* A slave replication. */
typedef struct rep_slave {
  u32 rep_id;
  char inst_name[129]; /* upper case */
  u16 seqno; /* MAL site of inst_name */
  u32 add_tick;
  u32 n_tab_map;
  rep_s_tab_map* map_first;
  rep_s_tab_map* map_last;
  struct rep_slave* next;
} rep_slave;

/* The process-wide replication record. */
typedef struct rep_sys_t {
  char rps_inst_name[129];
  u32 n_master;
  rep_master* master_first;
  rep_master* master_last;
  cfg_hash_index* src_index;
  cfg_hash_index* dst_index;
  u32 n_slave;
  rep_slave* slave_first;
  rep_slave* slave_last;
  u32 readonly_check; /* 0 switches the read-only test off */
  os_mutex2 mutex;
} rep_sys_t;

QZ_API_DATA rep_sys_t rep2_sys;

/* Zeroes the record, creates the mutex and both indexes (host slot 0):
 * 0 or -503. */
QZ_API i32 rep_sys_cfg_init(struct qzenv* ctx);
/* Destroys the indexes and the mutex (the entries stay). */
QZ_API void rep_sys_cfg_deinit(struct qzenv* ctx);
QZ_API rep_sys_t* rep_sys_get(void);
QZ_API rep_sys_t* rep_sys_get_sys(void);
QZ_API void rep_sys_enter(void);
QZ_API void rep_sys_exit(void);
/* 1 when rps_inst_name is not empty. */
QZ_API i32 rep_sys_validate(void);
/* Always 1 / always NULL. */
QZ_API i32 rep_sys_is_open(void);
QZ_API rep_master* rep_sys_get_master_by_id(void);
/* Reads qzrep.ini from CONFIG_PATH: 0, -140, -503, -803 (the line number
 * printed on standard error).  A failed read into an empty record leaves
 * it empty (nothing of the file is kept). */
QZ_API i32 rep_sys_load_info(void);
/* Rewrites qzrep.ini safely: 0, -503, -140, -4548, or -803 (the old file
 * kept) for what a line would not give back: an rps_inst_name over 127
 * bytes, with a lower-case letter, a blank, tab or line end, starting
 * with '#' or ';' or that is a section line ("[...]"); a slave's instance
 * name that is empty or has any of these or a '#' or ';' (as an addition
 * refuses); a master id or column id below 0 or above 2^31 - 1; a schema
 * name that is not a word or is "-1".  Slave ids are written
 * unsigned, an empty schema name as "-1" (read back empty), and each
 * map's own columns under it. */
QZ_API i32 rep_sys_write_to_file(void);
/* Frees every master and slave with their maps. */
QZ_API void rep_sys_unload_info(void);
/* Masters: 0, -803 (exists, or a log id below 0, which a master line
 * cannot hold), -503; then the rewrite when asked. */
QZ_API i32 rep_sys_add_master_low(i32 llog_id);
QZ_API i32 rep_sys_add_master(i32 llog_id, i32 write);
QZ_API rep_master* rep_sys_find_master_replication(i32 llog_id);
QZ_API i32 rep_sys_remove_master(rep_master* master, i32 write);
/* Slaves (the name is upper-cased in place; words of a line: at most 127
 * bytes, no blank or tab, else -803): 0, -803, -503. */
QZ_API i32 rep_sys_add_slave_low(u32 rep_id, char* inst_name, u32 add_tick);
QZ_API i32 rep_sys_add_slave(u32 rep_id, char* inst_name, i32 write);
QZ_API rep_slave* rep_sys_get_slave_by_id(u32 rep_id);
QZ_API rep_slave* rep_sys_find_slave_replication(u32 rep_id);
QZ_API i32 rep_sys_remove_slave(rep_slave* slave, i32 write);
/* A new map (not linked) or NULL.  The caller frees it with
 * rep_s_tab_map_destroy unless rep_sys_add_tab_map_low links it (the
 * record owns it then). */
QZ_API rep_s_tab_map* rep_s_tab_map_create(i32 rep_id, i32 src_sch_id, const char* src_sch_name, i32 src_tab_id,
                                           i32 dst_sch_id, i32 dst_tab_id, i32 readonly_mode);
QZ_API void rep_s_tab_map_destroy(rep_s_tab_map* map);
/* The source key: src_tab_id + src_sch_id * 65536 + rep_id * 4. */
QZ_API u32 rep_tab_map_get_fold(const rep_s_tab_map* map);
/* Links a map to its slave and both indexes: 0 or -803 (no slave, a
 * duplicate, or a schema name a line cannot hold or that is "-1"). */
QZ_API i32 rep_sys_add_tab_map_low(rep_s_tab_map* map);
QZ_API rep_s_tab_map* rep_sys_get_s_tab_map_by_id(i32 rep_id, i32 src_sch_id, i32 src_tab_id, i32 dst_sch_id,
                                                  i32 dst_tab_id);
QZ_API void rep_sys_remove_tab_map_low(rep_s_tab_map* map, rep_slave* slave);
/* 0 or the rewrite's code. */
QZ_API i32 rep_sys_remove_tab_map(i32 rep_id, i32 src_sch_id, i32 src_tab_id, i32 dst_sch_id, i32 dst_tab_id,
                                  i32 write);
/* 0, -803 (col_id present, or above 2^31 - 1, which a column line cannot
 * hold), -503. */
QZ_API i32 rep_sys_add_col_info_low(rep_s_tab_map* map, u32 col_id, u16 sql_pl_type, u16 len, u16 prec);
/* 1 when an earlier map of the slave has the same src_tab_id. */
QZ_API i32 rep_s_tab_col_info_appare_before(const rep_s_tab_map* map);
QZ_API i32 rep_sys_is_rep_dst_tab(i32 tab_id);
/* 1 when the table is a read-only replication target. */
QZ_API i32 rep_sys_tab_is_readonly(i32 tab_id, i32 sch_id);
/* Keeps REP_INI in step with the masters and slaves (the file through
 * ini_set_para_value scope 2, host slot 16 when switched off).  0 or the
 * parameter write's code. */
QZ_API i32 rep_sys_open_or_close_if_necessary(struct qzenv* ctx);
/* Line decoders of the five sections: 0 or -803 / -503. */
QZ_API i32 rep_rps_inst_name_decode_line(struct qzenv* ctx, const char* line);
QZ_API i32 rep_master_info_decode_line(struct qzenv* ctx, const char* line);
QZ_API i32 rep_slave_info_decode_line(struct qzenv* ctx, const char* line);
QZ_API i32 rep_tab_map_decode_line(struct qzenv* ctx, const char* line);
QZ_API i32 rep_src_col_info_decode_line(struct qzenv* ctx, const char* line);
/* Do nothing. */
QZ_API void rep_debug_record_open_file(void);
QZ_API void rep_debug_record_close_file(void);
QZ_API void rep_debug_record_msg(const char* msg);

/* ==== thread-to-CPU binding ("qzthrd.ini", file kind 25) ==== */

/* Thread types that can be bound, and the names of their entries. */
#define QZTHD_TYPE_COUNT 31u
#define QZTHD_NAME_SIZE 129u
#define QZTHD_NONE 0xFFFFu
QZ_API_DATA const char qzthd_name_map[QZTHD_TYPE_COUNT][QZTHD_NAME_SIZE];

/* One thread type's core range; QZTHD_NONE in all three: not bound. */
typedef struct qzthd_cpu_cfg {
  char name[QZTHD_NAME_SIZE];
  u16 low;
  u16 high;
  u16 next; /* core handed out next (advanced atomically) */
  struct qzthd_cpu_cfg* chain;
} qzthd_cpu_cfg;

typedef struct qzthd_cpu_cfg_sys_t {
  struct hash_table* type_hash; /* entries by name */
  qzthd_cpu_cfg* entries;       /* QZTHD_TYPE_COUNT, one block */
  u16 cpu_num;                  /* cores of the machine, at least 1 */
} qzthd_cpu_cfg_sys_t;

/* Builds the 31 unbound entries and reads path (NULL:
 * CONFIG_PATH/qzthrd.ini): 0; -503; the reader's code (the table is then
 * freed, -140 for a file that cannot be opened); -803 for a path over 256
 * characters.  Not thread-safe: run before the threads it serves. */
QZ_API i32 qzthd_cpu_cfg_sys_init(struct qzenv* env, const char* path);
/* Frees the entries and the index. */
QZ_API void qzthd_cpu_cfg_sys_destory(struct qzenv* env);
QZ_API qzthd_cpu_cfg_sys_t* qzthd_cpu_cfg_sys_get(void);
/* The key line: a thread-type name and "[low,high]", "[core]" or "[]"
 * (core 0).  0, or -803 for an unknown type or a malformed range; a range
 * past the machine's cores or reversed is corrected with a WARNING. */
QZ_API i32 qzthd_cpu_cfg_add_value(const char* name, const char* value);
QZ_API i32 qzthd_cpu_cfg_set_seq_value(const char* value, qzthd_cpu_cfg* entry);
/* The entry of a type (any case), or NULL. */
QZ_API qzthd_cpu_cfg* qzthd_cpu_cfg_find_hash_node(const char* name);
/* The next core of the type's range, round robin (thread-safe), or
 * 0xFFFF when QZTHRD_INI is 0, the table is not built, the type is
 * unknown or not bound. */
QZ_API u16 qzthd_cpu_cfg_find_seq_next(struct qzenv* env, const char* name);
/* The type's range, or 0xFFFF twice. */
QZ_API void qzthd_cpu_cfg_get_by_name(struct qzenv* env, const char* name, u16* low, u16* high);

/* ==== RADIUS ("qzradius.ini", kind 27) and assistant-service ("qzap.ini",
 * kind 28) files; filled at start, read afterwards (no lock) ==== */

#define RADIUS_SERVER_MAX 128u
#define RADIUS_SECRET_MAX 1024u
#define QZAP_INI_MAX 259u

typedef struct radius_sys_t {
  i32 inited;
  char server[RADIUS_SERVER_MAX + 1];
  i32 port;
  char secret[RADIUS_SECRET_MAX + 1]; /* never logged; zeroed before a new read */
} radius_sys_t;

typedef struct qzap_cfg_sys_t {
  u32 port_num;
  u32 log_flag;
  u32 log_size;
  u32 log_switch_mode;
  char qzap_ini[QZAP_INI_MAX + 1];
} qzap_cfg_sys_t;

/* Reads CONFIG_PATH/qzradius.ini when it exists (0 and nothing set when it
 * does not); a file that others than its owner may read gets a WARNING.
 * The reader's code on failure. */
QZ_API i32 radius_cfg_sys_init(struct qzenv* env);
/* RADIUS_SERVER, RADIUS_PORT or RADIUS_SECRET (any case): 0; -802 for
 * another key; -803 for a server over 128 or a secret over 1024
 * characters, or a port (base 10) past 32 bits. */
QZ_API i32 radius_cfg_add_value(const char* key, const char* value);
/* Item 0 server, 2 secret (texts of RADIUS_SERVER_MAX + 1 and
 * RADIUS_SECRET_MAX + 1 bytes), 1 port (an i32): 0; -992 not read; -802
 * another item. */
QZ_API i32 radius_cfg_get_value(u32 item, void* out);

/* Clears the record, keeps path (NULL or empty: nothing read, 0) and the
 * default port, then reads the file: 0; -802 the file does not exist;
 * -103 its path does not contain "qzap.ini" (any case); -803 a path over
 * 259 characters; the reader's code. */
QZ_API i32 qzap_cfg_init(struct qzenv* env, const char* path, u32 default_port);
/* AP_PORT, AP_LOG_FLAG, AP_LOG_SIZE (0 too), AP_LOG_SWITCH_MODE in range:
 * 0; -803 out of range or not an integer; -802 another key. */
QZ_API i32 qzap_cfg_add_value(qzap_cfg_sys_t* rec, const char* key, const char* value);
QZ_API qzap_cfg_sys_t* qzap_cfg_get_sys(void);
QZ_API u32 qzap_cfg_get_log_flag(void);
QZ_API u32 qzap_cfg_get_port_num(void);
QZ_API const char* qzap_cfg_get_qzap_ini(void);

/* ---- The distributed file-system client ("qzdfs.ini") ----------------------------- */

#define DFS_NODE_MAX 3u
/* Bytes of the largest packed form: 22 + 3 x (64 + 1 + 2). */
#define DFS_PACK_MAX 223u

/* The process-wide record (not locked: the host reads it at start). */
typedef struct dfs_cfg_sys_t {
  u16 copy_num;          /* DFS_COPY_NUM, 3 */
  u32 trace;             /* DFS_TRACE */
  u32 hb_interval;       /* DFS_HB_INTERVAL, 60 */
  u32 switch_times;      /* DFS_SWITCH_TIMES, 5 */
  u32 switch_interval;   /* DFS_SWITCH_INTERVAL, 2000 */
  u32 read_copy_num;     /* DFS_READ_COPY_NUM, 1; outside 1..10 becomes 10 */
  u16 n_node;
  char hosts[DFS_NODE_MAX][65];
  u16 ports[DFS_NODE_MAX];
} dfs_cfg_sys_t;

QZ_API_DATA dfs_cfg_sys_t dfs_cfg_sys;

/* Sets the defaults and reads the file (`path`, or "qzdfs.ini" under
 * CONFIG_PATH; it must exist) as kind 23.  Without a node one node
 * "LOCALHOST":3333 is set.  0, or the reader's code (-140 no file) with
 * the record zeroed. */
QZ_API i32 dfs_cfg_sys_init(const char* path);
QZ_API void dfs_cfg_sys_deinit(void);
QZ_API dfs_cfg_sys_t* dfs_cfg_sys_get(void);
/* The reader's section callback: opens the next node (1..128 characters,
 * at most 3): 0 or -803. */
QZ_API i32 dfs_node_create(dfs_cfg_sys_t* rec, const char* name);
/* The key callback: 0, -104 (no record), -802, -803. */
QZ_API i32 dfs_cfg_add_value(dfs_cfg_sys_t* rec, const char* key, const char* value);
/* The packed form (at most DFS_PACK_MAX bytes) into buf; its length, 0
 * without a node. */
QZ_API u32 dfs_cfg_sys_pack(u8* buf);
/* Reads a packed form of `avail` bytes into the record: 0, or -803 with
 * the record unchanged (short input, more than 3 nodes, a host without
 * its zero within 64 characters).  The plain form trusts DFS_PACK_MAX
 * bytes. */
QZ_API i32 dfs_cfg_sys_unpack_safe(const u8* buf, u32 avail);
QZ_API i32 dfs_cfg_sys_unpack(const u8* buf);

/* ---- The MP nodes ("mp.ini") -------------------------------------------------------- */

#define MP_NODE_MAX 9u
#define MP_NAME_MAX 128u
#define MP_HOST_MAX 64u
#define MP_RECONN_UNSET 0xFFFFFFFEu
/* Bytes of the largest encoded form: 6 + 9 x (2 + 128 + 2 + 64 + 2). */
#define MP_ENCODE_MAX 1788u

typedef struct mp_cfg {
  char name[MP_NAME_MAX + 1];
  char host[MP_HOST_MAX + 1];
  u16 port;
} mp_cfg;

/* The process-wide record; replaced and copied under the parameter lock. */
typedef struct mp_cfg_sys_t {
  u32 reconn_timeout;    /* MP_RECONN_UNSET: not configured; 0 read as 1 */
  u16 n_node;
  mp_cfg nodes[MP_NODE_MAX];
} mp_cfg_sys_t;

QZ_API_DATA mp_cfg_sys_t mp_cfg_sys;

/* Zeroes the record and reads the file (`path`, or "mp.ini" under the
 * CONFIG_PATH of `ini`, NULL: the current record) as kind 24: 0 or the
 * reader's code (-140 no file).  The parameter file's start-up road calls
 * it when DPC_MODE is not 0. */
QZ_API i32 mp_cfg_sys_init(struct ini_info* ini, const char* path);
QZ_API mp_cfg_sys_t* mp_cfg_sys_get(void);
QZ_API u32 mp_cfg_get_reconn_timeout(void);
/* Node i, NULL past the last. */
QZ_API mp_cfg* mp_cfg_get(u32 i);
/* Copies the record to dst under the parameter lock (ini_enter; the
 * parameter mutex must exist); `first` is not read.  0. */
QZ_API i32 mp_cfg_sys_get2(void* first, mp_cfg_sys_t* dst);
QZ_API void mp_cfg_inst_init(mp_cfg* node);
/* The last node; without nodes node 0 cleared and counted. */
QZ_API mp_cfg* mp_cfg_get_curr_inst(void);
/* The node of that name (any case) among the first n_node of `rec`'s count
 * in the process record; an unnamed node met first is returned when flag
 * is set (mp_cfg_find_by_name always sets it).  NULL when absent. */
QZ_API mp_cfg* mp_cfg_find_by_name_ex(const mp_cfg_sys_t* rec, const char* name, i32 flag);
QZ_API mp_cfg* mp_cfg_find_by_name(const char* name);
/* The reader's section callback: 0, -840 (empty or over 128 characters),
 * -2206 (a tenth node), -801 (duplicate). */
QZ_API i32 mp_cfg_inst_create(const char* name, const char* path);
/* The key callback: 0, -802, -803 (over 256 characters, non-integer, a
 * host over 64 or a name over 128 characters: refused, never cut), -2129
 * (port outside 1024..65534). */
QZ_API i32 mp_cfg_add_value(const char* key, const char* value);
/* Appends a node to `rec`: 0, -2206 with nine nodes, -803 for a name over
 * 128 or a host over 64 characters. */
QZ_API i32 mp_cfg_inst_create2(mp_cfg_sys_t* rec, const char* name, const char* host, u16 port);
/* Replaces the process record with `rec` under the parameter lock and,
 * with `write`, rewrites "mp.ini" under CONFIG_PATH whole (a new file
 * renamed over it; a process killed meanwhile leaves the old or the new
 * file whole): 0, -9728 when it cannot be written (the old file stays),
 * -503.  With `write`, a record the reader would refuse or read otherwise
 * is refused with -803 before anything is replaced: a node name that is
 * over 128 characters, holds a bracket or a line end, has a blank at an
 * end or is another node's (any case); an unnamed node other than a lone
 * node 0 with a host or port (its keys stand before any section); a host
 * with a line end or in brackets around an IPv6 address (read without
 * them); a port other than 0 (left out) outside 1024..65534; a time-out of
 * 0 (read as 1).  Hosts go quoted where the line reader would change
 * them.  `first` is not read. */
QZ_API i32 mp_cfg_sys_refresh(void* first, const mp_cfg_sys_t* rec, i32 write);
/* Encoded form (at most MP_ENCODE_MAX bytes); its length. */
QZ_API u32 mp_cfg_sys_encode(const mp_cfg_sys_t* rec, u8* buf);
/* Reads `avail` bytes back into rec: 0, or -803 with rec unchanged (short
 * input, more than 9 nodes, a name over 128 or host over 64 bytes).  The
 * plain form trusts MP_ENCODE_MAX bytes. */
QZ_API i32 mp_cfg_sys_decode_safe(mp_cfg_sys_t* rec, const u8* buf, u32 avail);
QZ_API i32 mp_cfg_sys_decode(mp_cfg_sys_t* rec, const u8* buf);
/* A "[v6]" text (len bytes) whose inside is a valid IPv6 address: the
 * inside into dst (size bytes) and 1; otherwise the text as it is and 0. */
QZ_API i32 mp_cfg_ipv6_format(const char* src, u32 len, char* dst, u32 size);

/* ---- The multi-instance creation description ------------------------------------- */

#define MINIT_INST_MAX 1024u
#define MINIT_STDBY_MAX 8u
#define MINIT_NAME_MAX 127u
#define MINIT_HOST_MAX 63u
#define MINIT_DB_NAME_MAX 128u
#define MINIT_TZ_MAX 256u
#define MINIT_PATH_MAX 256u
#define MINIT_PRIMARY_MAX 128u
#define MINIT_VALUE_MAX 255u
#define MINIT_SEQNO_UNSET 0xFFFFu
/* Roles (SYS_MODE). */
#define MINIT_NORMAL 0u
#define MINIT_PRIMARY 1u
#define MINIT_STANDBY 2u

/* One instance section; an OS-allocator block, zero-filled. */
typedef struct minit_inst {
  char name[MINIT_NAME_MAX + 2];       /* upper-cased */
  char host[MINIT_HOST_MAX + 1];
  i32 lsnr_port;                       /* -1 not given */
  i32 mal_port;
  char db_path[MINIT_PATH_MAX + 1];
  u16 mpp_seqno;                       /* MINIT_SEQNO_UNSET not given */
  char arch_path[MINIT_PATH_MAX + 1];
  u16 sys_mode;                        /* MINIT_NORMAL, MINIT_PRIMARY, MINIT_STANDBY */
  char primary_name[MINIT_PRIMARY_MAX + 1]; /* upper-cased */
  struct minit_inst* prev;
  struct minit_inst* next;
  u32 n_stdby;                         /* a primary's standbys */
  struct minit_inst* stdby_first;
  struct minit_inst* stdby_last;
  struct minit_inst* stdby_prev;       /* a standby's neighbours under its primary */
  struct minit_inst* stdby_next;
} minit_inst;

/* The process-wide creation description; no lock (one thread reads and
 * uses it).  Integer settings are -1 when not given. */
typedef struct minit_cfg_sys_t {
  i32 extent_size;
  i32 page_size;
  i32 log_size;
  i32 case_sensitive;
  i32 unicode_flag;
  char db_name[MINIT_DB_NAME_MAX + 1];
  char time_zone[MINIT_TZ_MAX + 1];
  i16 tz_value;
  i32 page_check;
  i32 arch_file_size;                  /* default 128 */
  i32 arch_space_limit;                /* default 0 */
  i32 arch_hang_flag;                  /* default 1 */
  i32 ps_flag;                         /* 1 when the instances have roles */
  u32 n_inst;
  minit_inst* first;
  minit_inst* last;
} minit_cfg_sys_t;

QZ_API_DATA minit_cfg_sys_t minit_cfg_sys;

/* Empties the record, sets the defaults, reads the file at `path` as kind
 * 9 (a section per instance), links the standbys and validates.  0, or the
 * first code (the reader's, -840, -801, -860, -503, -802, -803, -104) with
 * the record left empty. */
QZ_API i32 minit_cfg_sys_init(struct qzenv* env, const char* path);
/* Appends an instance named `name` (1..127 characters, stored upper-cased;
 * listener port -1, no MPP number, role NORMAL) and writes it to *out
 * (out may be NULL).  0, -840 (no name or a bad length), -801 (the name is
 * taken, any case), -503, or -860 when it would be the 1025th (nothing
 * appended). */
QZ_API i32 minit_cfg_create(const char* name, minit_inst** out);
/* Stores one KEY = value into the record (global keys) or into `inst`
 * (the current instance, NULL before the first section).  0, -802 (a key
 * this file does not take), -803 (a value over 255 characters, a bad or
 * out-of-range number, an empty or invalid path or host, DB_NAME over 128
 * or INST_HOST_ADDR over 63 characters: refused, never cut), -104 (an
 * instance key without an instance, a bad SYS_MODE, PRIMARY_INST over 128
 * characters).  Messages for bad paths and modes go to standard error. */
QZ_API i32 minit_cfg_add_value(minit_inst* inst, const char* key, const char* value);
/* Checks the roles and links every standby to its primary (the lists are
 * rebuilt on each call); sets ps_flag when any instance has a role.  0 or
 * -104 with a message on standard error. */
QZ_API i32 minit_resolve_lst_stdbys(void);
/* At least one instance; no instance whose listener and MAL ports are
 * equal; no two instances of one host (exact text) sharing a port, a
 * database path or an archive path (any case); no two instances sharing an
 * MPP number.  0 or -803 with a message on standard error. */
QZ_API i32 minit_cfg_sys_validate(void);
/* The instance of that name (any case), NULL for none or a NULL name. */
QZ_API minit_inst* minit_cfg_find_by_name(const char* name);
QZ_API minit_cfg_sys_t* minit_cfg_sys_get(void);
QZ_API void minit_cfg_set_tz(i16 value);
/* Frees every instance; the list ends empty with count 0. */
QZ_API void minit_cfg_sys_destroy(void);

/* ---- The creation control record --------------------------------------------- */

#define INIT_NODE_MAX 8u           /* nodes a record may hold */
#define INIT_NODE_SLOTS 16u        /* node slots of the record */
#define INIT_REDO_MAX 10u          /* redo logs per node */
#define INIT_CTL_FILE_MAX 8u       /* control files */
#define INIT_PATH_MAX 256u
#define INIT_NAME_MAX 128u
#define INIT_MAL_HOST_MAX 64u
#define INIT_OPTION_MAX 1000u      /* key plus value handed to the option handler */
#define INIT_ERR_TEXT_SIZE 512u    /* size of every err_text buffer */
#define INIT_SIZE_UNSET 0xFFFFFFFFu
#define INIT_SEQNO_UNSET 255u
#define INIT_DEF_PORT 5236u
#define INIT_PORT_MARKER_NEW 255u

/* One node of a shared-storage cluster; 5064 bytes. */
typedef struct init_ctl_node {
  char name[INIT_NAME_MAX + 1];        /* upper-cased; "QZSERVER" by default */
  u32 port;                            /* 0: 5236 */
  u16 port_marker;                     /* 255 on creation; 0 for node 0 after validation */
  char ini_path[INIT_PATH_MAX + 1];    /* default: node path "/qz.ini" */
  char path[INIT_PATH_MAX + 1];        /* default: the system path */
  u32 n_redo;
  char redo[INIT_REDO_MAX][INIT_PATH_MAX + 1];
  char mal_host[INIT_MAL_HOST_MAX + 1];
  u32 mal_port;
  char temp_path[INIT_PATH_MAX + 1];   /* default: the system path */
  char bak_path[INIT_PATH_MAX + 1];    /* default: the system path "/bak" */
  char sqllog_path[INIT_PATH_MAX + 1]; /* default: node path "/sqllog.ini" */
  u8 tool_area[997];                   /* the creation tool's own; cleared on creation */
} init_ctl_node;

/* The creation tool's control record; the tool owns it and hands it out
 * through host hook 18.  Sizes are INIT_SIZE_UNSET when not given. */
typedef struct init_ctl_rec {
  char db_name[INIT_NAME_MAX + 1];     /* default "VELDOR" */
  char sys_path[INIT_PATH_MAX + 1];    /* default: the working directory */
  char path_sep[2];
  char main_path[INIT_PATH_MAX + 1];
  u32 main_size;
  char roll_path[INIT_PATH_MAX + 1];
  u32 roll_size;
  char system_path[INIT_PATH_MAX + 1];
  u32 system_size;
  u16 n_ctl;
  char ctl_path[INIT_CTL_FILE_MAX][INIT_PATH_MAX + 1];
  char huge_path[INIT_PATH_MAX + 1];
  char dcr_path[INIT_PATH_MAX + 1];    /* DCR_PATH */
  u16 dcr_seqno;                       /* DCR_SEQNO; INIT_SEQNO_UNSET not given */
  i16 last_node;                       /* nodes 0..last_node exist; -1 none */
  init_ctl_node nodes[INIT_NODE_SLOTS];
  u32 append_db_name;                  /* 1: the database name is a directory below sys_path */
  u32 tool_opts[7];                    /* the creation tool's own: 4096, 8000, 32, 64, 1, 1, all ones */
} init_ctl_rec;

/* Host hooks the functions below call (global_cfg_hook, qz/ini.h): slot 17
 * (dbinit_option) is called as i32 (*)(struct qzenv* env, const char*
 * option) with "KEY=VALUE"; slot 18 (dbinit_ctl_rec) as init_ctl_rec*
 * (*)(void).  An empty slot gives -803. */

/* Zero-fills rec and sets the initial values (sizes unset, registry
 * sequence 255, append flag 1, the tool's own options). */
QZ_API void init_ctl_cfg_init(init_ctl_rec* rec);
/* Reads the control file at `path` (at most 256 characters; longer is
 * refused with -7039) as kind 10 of the sectioned reader: a section adds a
 * node (init_ctl_node_create), a key line goes to init_ctl_cfg_add_value.
 * rec's last node index starts at -1.  0, or the first negative code with
 * "invalid control file.\n" in err_text (INIT_ERR_TEXT_SIZE bytes; may be
 * NULL). */
QZ_API i32 init_ctl_cfg_parse(struct qzenv* env, init_ctl_rec* rec, const char* path, char* err_text);
/* Adds a node named `name` (1..128 characters, stored upper-cased, port
 * marker 255, every other field cleared) to hook 18's record.  0, -840 (no
 * name or a bad length), -801 (a node of that name exists, any case), -2206
 * (the record holds 8 nodes; a message on standard output), -803 (no
 * record). */
QZ_API i32 init_ctl_node_create(const char* name);
/* The node of rec named `name` (any case) among nodes 0..last, or NULL. */
QZ_API init_ctl_node* init_ctl_node_find_by_name(init_ctl_rec* rec, const char* name);
/* Hands "KEY=VALUE" to the option handler (hook 17) with env and returns
 * its result; -2206 when key and value exceed 1000 characters together
 * (the handler is not called), -803 without a handler. */
QZ_API i32 init_ctl_cfg_add_value(struct qzenv* env, const char* key, const char* value);
/* 1 when text has no '=' and is "HELP" in any letter case, else 0. */
QZ_API i32 init_para_str_is_help(const char* text);
/* Completes every default of rec and checks it before creation, creating
 * the directories the files need: 0, or -1 / -7039 with the message in
 * err_text (INIT_ERR_TEXT_SIZE bytes; may be NULL), the registry settings'
 * message on standard error.  rec may be left partly completed on failure. */
QZ_API i32 init_ctl_cfg_validate(struct qzenv* env, init_ctl_rec* rec, char* err_text);
/* Creates the directory holding `path` (nothing for ASM or DFS paths):
 * 0, or -1 with "create dir '<dir>' failed\n" in err_text. */
QZ_API i32 init_cfg_create_parent_dir(const char* path, char* err_text);
/* 1 when path equals parent or lies below it (parent followed by '/'). */
QZ_API i32 init_path_is_parent(const char* path, const char* parent);
/* The steps of init_ctl_cfg_validate, each 0 or -1 / -7039 with the
 * message in err_text: control files; one node's redo logs; one node's
 * defaults and paths (the _low form without creating directories); the
 * registry settings of a shared-storage cluster. */
QZ_API i32 init_cfg_ctl_path_validate(init_ctl_rec* rec, char* err_text);
QZ_API i32 init_cfg_inst_log_path_validate(init_ctl_rec* rec, char* err_text, u32 i);
QZ_API i32 init_cfg_inst_path_validate(init_ctl_rec* rec, char* err_text, u32 i);
QZ_API i32 init_cfg_inst_path_validate_low(init_ctl_rec* rec, char* err_text, u32 i);
QZ_API i32 init_cfg_validate_for_rac(init_ctl_rec* rec, char* err_text);

QZ_END_DECLS

#endif /* QZ_DBCFG_H */
