/*
 * qz/tlog_cfg.h - the settings of the trace log: whether it is on, its
 * write mode, file switching and pruning, buffer sizes, directory and the
 * module masks, read from the parameters TRC_LOG and TRC_LOG_MODULE.
 *
 * One record per process, created by the trace log's start in a host
 * program (tlog_sys_init).  The client library never creates it, so
 * tlog_get_cfg answers NULL there and nothing is traced.  The record is
 * written by the start and by the trace log's flush thread (a parameter
 * change) and read by tracing threads without a lock.
 */
#ifndef QZ_TLOG_CFG_H
#define QZ_TLOG_CFG_H

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv;

#define TLOG_CFG_PATH_SIZE 257
#define TLOG_CFG_SIZE 360u /* bytes of the settings record */

/* Switch modes of the trace files. */
#define TLOG_SWITCH_NONE 0
#define TLOG_SWITCH_BY_NUM 1      /* switch_limit lines a file */
#define TLOG_SWITCH_BY_SIZE 2     /* switch_limit megabytes a file */
#define TLOG_SWITCH_BY_INTERVAL 3 /* switch_limit minutes a file */

/* The settings record, fields in their stored order (360 bytes). */
typedef struct tlog_cfg {
  char path[TLOG_CFG_PATH_SIZE]; /* directory of the trace files */
  i32 switch_mode;               /* TLOG_SWITCH_*; default 0 */
  i32 switch_limit;              /* lines, megabytes or minutes; default 0 */
  i32 max_files;                 /* files kept when switching; -1 no limit */
  i32 enabled;                   /* default 0 */
  i32 async;                     /* 1 buffered; 0 every line waits; default 1 */
  i32 tag_always;                /* a caller's tag before every message; default 0 */
  i32 file_and_line;             /* source file and line appended; default 1 */
  i32 all_modules;               /* every module traced; default 1 */
  u64 mask_any;                  /* union of the class masks; default all bits */
  u64 mask_class0;               /* sub-module bits of class 0; default all bits */
  u64 mask_class1;               /* sub-module bits of class 1; default all bits */
  u64 print_any;                 /* the same masks for console copies; default 0 */
  u64 print_class0;
  u64 print_class1;
  i32 total_kb;     /* buffer memory the log may hold; default 10240 */
  i32 buffer_kb;    /* one standard buffer; default 1024 */
  i16 buffer_count; /* standard buffers made in advance; default 6 */
} tlog_cfg;

/* Creates the process's record (TLOG_CFG_SIZE bytes through mem_malloc_ex),
 * fills the defaults and loads the parameters.  Returns 0, or -503 when
 * the record cannot be allocated (the trace log then stays off).  A second
 * call reloads the existing record. */
QZ_API i32 tlog_cfg_init(struct qzenv* env);
/* Fills the defaults: off, asynchronous, no switching, every module, the
 * default path ("<program dir minus two components>/log/", or "../log"
 * when the program path cannot be read). */
QZ_API void tlog_cfg_set_default(tlog_cfg* cfg);
/* Reads TRC_LOG and decodes it into the record (0 only clears enabled),
 * copies every field asked for into its output (each may be NULL; path
 * holds TLOG_CFG_PATH_SIZE bytes), then reads TRC_LOG_MODULE into the
 * masks.  Returns 0; nothing without a record. */
QZ_API i32 tlog_cfg_load(struct qzenv* env, i32* enabled, char* path, i32* buffer_kb, i32* total_kb,
                         i16* buffer_count, i32* async, i32* switch_mode, i32* switch_limit, i32* max_files);
/* Decodes a TRC_LOG value: bit 0 clear turns the log off and changes
 * nothing else; else async = bit 1, switch_mode = bits 2..3 with the
 * mode's fixed limit and file count, enabled = 1. */
QZ_API void tlog_cfg_decode_val(u32 value, tlog_cfg* cfg);
/* Decodes a TRC_LOG_MODULE text (at most 256 characters; NULL as empty):
 * "class0 list,class1 list" or one list for both classes; sets the masks
 * and all_modules (1 when every class decodes to 0xFFFF).  Returns 0. */
QZ_API i32 tlog_cfg_decode_module(tlog_cfg* cfg, const char* text);
/* One ':'-separated list: blanks trimmed, items longer than 9 characters
 * or empty ignored, "ALL" (any case) gives 0xFFFF at once, a number sets
 * bit (number mod 64), anything else is ignored. */
QZ_API u64 tlog_cfg_decode_sub_module(const char* text);
/* The process's record, or NULL before tlog_cfg_init. */
QZ_API tlog_cfg* tlog_get_cfg(void);
/* Frees the record and forgets it (nothing without one). */
QZ_API void tlog_cfg_deinit(struct qzenv* env);

QZ_END_DECLS

#endif /* QZ_TLOG_CFG_H */
