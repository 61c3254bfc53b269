/*
 * qz/sqllog.h - the SQL-log configuration ("sqllog.ini" in CONFIG_PATH):
 * named modes saying what the server's SQL logger writes, where, and how
 * its files switch.  The server parameter SVR_LOG_NAME selects the modes in
 * use; without the file one mode is built from the SVR_LOG_* parameters.
 *
 * A record (slog_cfg) holds the service-wide buffer settings, the active
 * modes in file order, summaries merged over the modes (item mask, trace
 * words, smallest threshold) and a hash table of the users that modes
 * include or exclude, so the per-statement tests walk no list.  A host
 * builds a new record privately (slog_cfg_load_info with flag 1) and
 * installs it into the current one with slog_cfg_copy; readers of the
 * current record take no lock.  The file lock (sqllog_ini_enter/exit) is
 * held only while the file is opened and read.  Across a fork the
 * library's fork handler takes the file lock before the process forks and
 * gives it back on both sides, so a child never finds it held by a thread
 * it does not have; a thread that holds it (sqllog_ini_enter) must not
 * fork.
 *
 * Memory comes from the caller's context `env` (mem_malloc_ex); results
 * are 0 or a negative code of the error catalogue: -503 out of memory,
 * -803 not a service-wide key line.
 */
#ifndef QZ_SQLLOG_H
#define QZ_SQLLOG_H

#include "qz/base.h"
#include "qz/container.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct qzenv;

#define SLOG_NAME_SIZE 129        /* mode names, item texts, list slots */
#define SLOG_PATH_SIZE 257
#define SLOG_INLINE_TEXT 512      /* USERS / FUZZY_MATCH stay inline below this */
#define SLOG_HEAP_TEXT 32768      /* their heap block beyond */
#define SLOG_USERS_LINES_MAX 32
#define SLOG_ARR_MAX 10           /* items of slog_ini_get_str_arr, users per mode */
#define SLOG_NSESS_SIZE 100
#define SLOG_NO_THRESHOLD 0x7FFFFFFFFFFFFFFFLL

/* Item bits (item n is bit n - 1). */
#define SLOG_ITEM_EP 0x2u
#define SLOG_ITEM_SESS 0x4u
#define SLOG_ITEM_USER 0x8u
#define SLOG_ITEM_TRXID 0x10u
#define SLOG_ITEM_STMT 0x20u
#define SLOG_ITEM_THRD 0x800u
#define SLOG_ITEM_CLIENT 0x1000u

/* One active mode. `users` and `fuzzy_match` point at the inline store or
 * at a heap block of SLOG_HEAP_TEXT bytes owned by the mode. */
typedef struct slog_mode {
  char name[SLOG_NAME_SIZE];
  char file_path[SLOG_PATH_SIZE];
  u32 part_stor;
  u32 switch_mode;
  u32 switch_limit;
  u32 file_num;
  u32 async_flush;
  char items_text[SLOG_NAME_SIZE];
  u64 items;                       /* 0: all items */
  char trace_mask_text[SLOG_NAME_SIZE];
  u32 trace_mask1;
  u32 trace_mask2;
  i64 min_exec_time;
  u32 exectime_prec_flag;
  u32 user_mode;                   /* 0 all, 1 only listed, 2 all but listed */
  char users_buf[SLOG_INLINE_TEXT];
  char* users;                     /* the USERS values joined with ":" */
  u32 users_lines;
  char fuzzy_buf[516];
  char* fuzzy_match;
  struct slog_mode* prev;
  struct slog_mode* next;
} slog_mode;

typedef struct slog_cfg {
  char nsess_info[SLOG_NSESS_SIZE];
  u64 items;
  u32 trace_mask1;
  u32 trace_mask2;                 /* the mask the server tests */
  i64 min_exec_time;               /* SLOG_NO_THRESHOLD: none */
  u32 part_stor;
  u32 exectime_prec_flag;
  u32 file_name_flag;
  u32 params_delay;
  u32 params_buf_max;
  u32 buf_total_size;
  u32 buf_size;
  u32 buf_keep_cnt;
  u32 close_if_write_error;
  u32 close_count;                 /* atomic */
  i32 n_mode;
  slog_mode* mode_first;
  slog_mode* mode_last;
  hash_table* usr_tbl;
} slog_cfg;

/* Node of usr_tbl. */
typedef struct slog_usr_node {
  char user[SLOG_PATH_SIZE];
  char mode[SLOG_NAME_SIZE];
  struct slog_usr_node* chain;
} slog_usr_node;

/* The process's current record (set by slog_cfg_init), and the file lock. */
QZ_API_DATA slog_cfg* global_slog_cfg;
QZ_API_DATA os_mutex2 slog_sqllog_ini_mutex;

/* Create / free the file lock (halt as os_mutex2_create / _free); take and
 * release it (os_mutex2 conventions). */
QZ_API void sqllog_ini_mutex_create(void);
QZ_API void sqllog_ini_mutex_free(void);
QZ_API void sqllog_ini_enter(void);
QZ_API void sqllog_ini_exit(void);

/* Allocates a record in env's context with the defaults and stores it in
 * global_slog_cfg.  0, or -503 (global_slog_cfg unchanged). */
QZ_API i32 slog_cfg_init(struct qzenv* env);
/* Every field of the record to its default (no mode, no user table,
 * close_count 0, SLOG_NO_THRESHOLD, trace words 1). */
QZ_API void slog_cfg_set_default(slog_cfg* cfg);
/* Frees the record global_slog_cfg points to and clears the pointer; its
 * modes and user table must have been freed (slog_cfg_free). */
QZ_API void slog_cfg_deinit(struct qzenv* env);
/* global_slog_cfg (owned by the process until slog_cfg_deinit). */
QZ_API slog_cfg* slog_get_cfg(void);

/* Reads CONFIG_PATH/sqllog.ini into `cfg` (which should hold no modes).
 * Flag 1: the modes SVR_LOG_NAME selects (all in file order up to the
 * first section after the last selected one; none selected or none found:
 * one "<DEFAULT>" mode from the key lines before the first section), the
 * summaries, nsess_info, and SVR_LOG_NAME rewritten to the modes loaded
 * (each name once; a name that would pass 256 characters is left out).
 * Flag 0: every section becomes a mode and `out_mode` (required) receives
 * the public mode named "<DEFAULT>" (its own heap blocks; release with
 * slog_cfg_mode_clear).  Returns 1 when the file was read, 0 when it cannot
 * be opened or read (flag 1: the record gets its mode from the parameters,
 * SVR_LOG_NAME becomes "<DEFAULT>"), -503 when memory is short (the modes
 * made so far stay in the record). */
QZ_API i32 slog_cfg_load_info(struct qzenv* env, slog_cfg* cfg, i32 flag, slog_mode* out_mode);
/* The record's only mode from SVR_LOG, SVR_LOG_FILE_PATH, SVR_LOG_FILE_NUM,
 * SVR_LOG_SWITCH_COUNT, SVR_LOG_ASYNC_FLUSH, SVR_LOG_MIN_EXEC_TIME and
 * SQL_TRACE_MASK, with the record's summaries.  0 or -503. */
QZ_API i32 slog_cfg_use_qz_cfg(struct qzenv* env, slog_cfg* cfg);
/* A service-wide key line (BUF_TOTAL_SIZE, BUF_SIZE, BUF_KEEP_CNT,
 * PARAMS_DELAY, PARAMS_BUF_MAX, CLOSE_IF_WRITE_ERROR, FILE_NAME_FLAG, any
 * case): a value (strtoul, base 0) in range is stored, others ignored; 0.
 * -803 for any other line.  `key` and `value` hold strlen(line) + 1 bytes. */
QZ_API i32 slog_cfg_global_info_decode_line(const char* line, char* key, char* value, slog_cfg* cfg);
/* Applies one mode key line to `mode` (values out of range, not integers,
 * invalid paths or unknown keys are ignored).  0, or -503 when a heap block
 * for a long USERS or FUZZY_MATCH text cannot be had (mode unchanged).
 * `key` and `value` hold strlen(line) + 1 bytes.  FILE_PATH needs a valid
 * path whose directory exists or can be made (it is made). */
QZ_API i32 slog_ini_decode_line_to_str(struct qzenv* env, const char* line, char* key, char* value, slog_mode* mode);
/* 1 and the key and the (possibly empty) value for "key = value" (value
 * decoded as ini_decode_line does), 0 for an empty line, one without "=",
 * one starting with "=" or an unclosed quote.  Buffers hold strlen(line) +
 * 1 bytes. */
QZ_API i32 slog_ini_decode_users_line(const char* line, char* key, char* value);
/* Cuts `text` at each `sep`; pieces of 1 to 128 characters, trimmed of
 * blanks and tabs, go into `slots` (SLOG_NAME_SIZE bytes each, at most
 * SLOG_ARR_MAX) when something remains.  Returns the count. */
QZ_API u32 slog_ini_get_str_arr(const char* text, char slots[][SLOG_NAME_SIZE], const char* sep);
/* 1 when `name` equals one of the first `count` slots ignoring case. */
QZ_API i32 slog_mode_name_in_arr(const char* name, char slots[][SLOG_NAME_SIZE], u32 count);
/* Splits a converted SQL_TRACE_MASK into the two words the logger uses. */
QZ_API void slog_decode_trace_mask_inner(u32 mask, u32* word1, u32* word2);

/* The mode defaults, texts inline (heap blocks are not freed: clear first). */
QZ_API void slog_cfg_mode_set_default(slog_mode* mode);
/* A new zeroed mode appended to the record (n_mode + 1), or NULL; the
 * record owns it (slog_cfg_free frees it). */
QZ_API slog_mode* slog_cfg_new_mode(struct qzenv* env, slog_cfg* cfg);
/* Copies the key values of `pub` into `mode` named `name` (long texts get
 * their own heap blocks; users_lines 0).  0, or -503 with `mode` keeping
 * inline, possibly empty texts. */
QZ_API i32 slog_mode_init_with_public_mode(struct qzenv* env, slog_mode* mode, const slog_mode* pub, const char* name);
/* Frees the mode's heap blocks; USERS and FUZZY_MATCH become empty inline. */
QZ_API void slog_cfg_mode_clear(struct qzenv* env, slog_mode* mode);
/* SWITCH_MODE 1: limit outside 1000..10000000 -> 100000; 2: outside
 * 1..2000 -> 128; 3: outside 1..30000 -> 60; 0: unchanged. */
QZ_API void slog_cfg_switch_count_adjust(slog_mode* mode);

/* Frees every mode and the user table (n_mode 0). */
QZ_API void slog_cfg_free(struct qzenv* env, slog_cfg* cfg);
/* slog_cfg_free, then close_count + 1 atomically. */
QZ_API void slog_cfg_close(struct qzenv* env, slog_cfg* cfg);
/* Frees the target's modes and table, copies `src` over it keeping the
 * target's close_count, then builds its user table.  The target then owns
 * the modes: `src` must not be freed, only discarded. */
QZ_API void slog_cfg_copy(struct qzenv* env, slog_cfg* target, const slog_cfg* src);
/* Builds usr_tbl from the modes with a user filter (first 10 names each;
 * stops when the table or a node cannot be had); frees it. */
QZ_API void slog_cfg_add_user(struct qzenv* env, slog_cfg* cfg);
QZ_API void slog_cfg_del_user_tbl(struct qzenv* env, slog_cfg* cfg);
/* 1 when `mode` logs statements of `user` (names ignoring case). */
QZ_API i32 slog_cfg_user_need_record(const slog_cfg* cfg, const slog_mode* mode, const char* user);
/* Item selection of the current record (0 without one) / of a mask:
 * item 0x1000 only when the mask has it; else mask 0 selects all, another
 * mask the items sharing a bit. */
QZ_API u64 slog_need_write_item(u64 item);
QZ_API u64 slog_need_write_item_inner(u64 item, u64 mask);
/* Threshold of the current record in microseconds (the smallest
 * MIN_EXEC_TIME x 1000, unchanged when EXECTIME_PREC_FLAG is 2);
 * SLOG_NO_THRESHOLD when none (or no record). */
QZ_API i64 slog_get_min_exec_time(void);
/* The prefix of lines for statements outside a session, by the current
 * record's items, into `buf` (SLOG_NSESS_SIZE bytes): "(EP[n] sess:NULL
 * ...)" or empty. */
QZ_API void slog_build_nsess_log_infos(struct qzenv* env, char* buf);

/* ---- Editing the file -------------------------------------------------------
 * An administrator's online change reads sqllog.ini into an editable model
 * in which every value is the text that stands in the file, checks each
 * changed value, and rewrites the whole file in a fixed layout (a change
 * the file could not give back as made is refused, see
 * slog_write_sqllog_ini); the host then reloads the run-time record from
 * it (slog_cfg_load_info).
 *
 * Every text is its own allocation in env's context (its length + 1
 * bytes); NULL is an absent key, "" an empty value.  Codes: -6859 an
 * invalid value (the outs name the mode, or "<PUBLIC>" for a service-wide
 * key, and the key), -6849 a key outside the set, a reserved, empty or
 * overlong section name or an undecodable line of a configuration text,
 * or a configuration text over 32,761 characters once converted; -6844 no
 * mode to delete; -6124 a file text over 4,194,303 bytes; -503 out of
 * memory; -4546 an existing file that cannot be opened or read; -4548 the
 * new text could not be written in its place; -9728 a missing file could
 * not be created.  The out mode name and out key are caller buffers of at
 * least SLOG_NAME_SIZE bytes; when either is NULL an invalid value is
 * ignored (code 0, nothing changed) instead of reported. */

typedef struct sqllog_mode {
  char name[SLOG_NAME_SIZE];       /* "<DEFAULT>": the key lines before the first section */
  char* sql_trace_mask;
  char* items;
  char* users;
  char* file_path;
  char* file_num;
  char* switch_mode;
  char* switch_limit;
  char* min_exec_time;
  char* part_stor;
  char* user_mode;
  char* async_flush;
  char* exectime_prec_flag;
  char* fuzzy_match;
  struct sqllog_mode* prev;
  struct sqllog_mode* next;
} sqllog_mode;

typedef struct sqllog_ini {
  char* buf_total_size;
  char* buf_size;
  char* buf_keep_cnt;
  char* params_delay;
  char* params_buf_max;
  char* close_if_write_error;
  char* file_name_flag;
  u32 n_mode;
  sqllog_mode* mode_first;         /* file order */
  sqllog_mode* mode_last;
} sqllog_ini;

#define SLOG_CFG_TEXT_MAX 32761    /* a configuration text once converted */
#define SLOG_INI_TEXT_MAX 4194303  /* the whole file text */
#define SLOG_VALUE_LIST_MAX 2048   /* USERS, FUZZY_MATCH */

/* The online change.  Operation 1 merges the configuration text (keys and
 * "[section]" names on one line, ";" between lines) into the file;
 * another operation deletes the mode named `text` (any case).  The file
 * lock is held from the read to the end of the write, so two changes at
 * once are both kept.  A change that fails leaves the file as it was.  0
 * or a negative code; a missing file is created, an existing one that
 * cannot be read is not touched (-4546). */
QZ_API i32 slog_set_sqllog_ini(struct qzenv* env, i32 op, const char* text, char* out_mode, char* out_key);
/* Reads `path` under the file lock and decodes it leniently into `ini`
 * (which should be empty).  1 when the file was read (also when empty), 0
 * when it cannot be opened or read (ini unchanged), -503 when memory is
 * short (ini holds what was decoded; free it). */
QZ_API i32 slog_decode_sqllog_ini(struct qzenv* env, const char* path, sqllog_ini* ini);
/* Converts a configuration text (";" a line break, "[" a line break and
 * "[", "]" a "]" and a line break) and decodes it strictly into `ini`;
 * NULL changes nothing.  0 or a negative code; `ini` may hold the values
 * stored before a failure (free it, do not write it). */
QZ_API i32 slog_decode_sqllog_cfg(struct qzenv* env, sqllog_ini* ini, const char* text, char* out_mode, char* out_key);
/* Decodes `len` bytes of `text` (no terminator needed) line by line: with
 * strict 0 (file text) a new "<DEFAULT>" mode heads the list and invalid
 * lines, repeated sections and reserved sections' keys are dropped; with
 * strict 1 (configuration text) the head mode (made when the list is
 * empty) takes the first keys, an existing section is edited, and the
 * first invalid line stops the decoding with its code.  0 or a negative
 * code. */
QZ_API i32 slog_decode_sqllog_ini_inner(struct qzenv* env, sqllog_ini* ini, const char* text, u32 len, i32 strict,
                                        char* out_mode, char* out_key);
/* Checks `value` for mode key `key` (any case) and stores it in `mode`.
 * Integer keys go through the host's text-to-integer service (slot 24 of
 * global_cfg_hook; its negative result is returned), else a strict
 * decimal.  Ranges: SWITCH_MODE 0..3, PART_STOR 0..1, SWITCH_LIMIT
 * 1..10000000, FILE_NUM 2..1024, MIN_EXEC_TIME 0 or more, USER_MODE 0..2,
 * ASYNC_FLUSH 0..1, EXECTIME_PREC_FLAG 0..2; FILE_PATH 1..256 characters;
 * USERS and FUZZY_MATCH at most 2,048 (they alone may be empty);
 * SQL_TRACE_MASK and ITEMS as ini_check_sql_log_mask (kinds 1 and 0).  A
 * value holding a line break is never accepted, nor one whose line in the
 * file would pass the 4,095 characters the server's reader takes (a list
 * of quotes, each written twice in its quoted form).  0, -6859, -6849, -503 or
 * the service's code. */
QZ_API i32 slog_add_sqllog_ini(struct qzenv* env, sqllog_mode* mode, const char* key, const char* value, char* out_mode,
                               char* out_key);
/* Replaces the text in `*slot` by a copy of `value` (NULL: absent),
 * freeing the old one.  0, or -503 with the slot unchanged. */
QZ_API i32 slog_add_sqllog_ini_inner(struct qzenv* env, char** slot, const char* value);
/* Writes the model to `path` in the fixed layout (service-wide lines,
 * the keys of the mode named exactly "<DEFAULT>", then each other mode:
 * "[name]" and its keys in a fixed order), quoting a value the line
 * reader would change.  Only a model the reader gives back as it is gets
 * written: at most one "<DEFAULT>" mode; every other mode name one that
 * "[name]" gives back as a section of that name (1 to 128 bytes, no
 * bracket or line break, no blank at either end, no "=" before anything
 * but blanks and a comment), not "<DEFAULT>" or "<PUBLIC>" in any case,
 * and not the name of an earlier mode ignoring case (else -6849); every
 * value one that
 * slog_add_sqllog_ini takes for its key, and every service-wide value a
 * strtoul number (base 0) in its key's range (else -6859, or the
 * text-to-integer service's code).  The new text is written beside the
 * file, flushed and renamed over it under the file lock (the old mode
 * kept); a refused model or any failure leaves the old file whole.  0,
 * -503, -6124, -6849, -6859, -4546 (an existing file that cannot be
 * opened for writing), -4548 or -9728. */
QZ_API i32 slog_write_sqllog_ini(struct qzenv* env, const char* path, const sqllog_ini* ini);
/* Free a mode with its texts / a model (allocated from env's context,
 * zero-filled) with its texts and modes.  NULL is ignored. */
QZ_API void slog_sqllog_mode_free(struct qzenv* env, sqllog_mode* mode);
QZ_API void slog_sqllog_ini_free(struct qzenv* env, sqllog_ini* ini);

QZ_END_DECLS

#endif /* QZ_SQLLOG_H */
