/*
 * qz/tlog.h - the trace log: buffered diagnostic lines of numbered
 * catalogue messages, written to trace files by one flush thread.
 *
 * A module traces message id = module * 1000 + n of the catalogue; a line
 * is kept only when the settings (qz/tlog_cfg.h) select the message's
 * module.  Tracing threads copy their lines into memory buffers; the flush
 * thread writes whole buffers at known offsets, switches files by lines,
 * size or age, prunes old files and applies configuration changes.  In
 * asynchronous mode a tracer never waits for the disk (only for buffer
 * memory at the limit); in synchronous mode, and for FATL lines, the
 * buffer is handed over at once, and a synchronous caller returns once its
 * buffer was written (or dropped).
 *
 * Only a host starts the trace log (tlog_sys_init).  In the client library
 * global_tlog_sys stays all zero: every trace call returns at once and no
 * flush thread exists.
 *
 * Lock order: the system mutex is a leaf (nothing else is taken under it
 * but the memory facade); tracers copy their bytes outside it.  Across a
 * fork the host quiesces it, and the flush thread stays in the parent:
 * the library's fork handler does not take the mutex, so a child forked
 * while a tracer held it finds it held for ever.
 */
#ifndef QZ_TLOG_H
#define QZ_TLOG_H

#include <stdarg.h>

#include "qz/base.h"
#include "qz/os.h"
#include "qz/tlog_cfg.h"

QZ_BEGIN_DECLS

struct qzenv;
struct mem2_free_lst_slot;

/* Levels and their names in global_tlog_level_desc. */
#define TLOG_LEVEL_DBG 0
#define TLOG_LEVEL_INF 1
#define TLOG_LEVEL_WARN 2
#define TLOG_LEVEL_ERR 3
#define TLOG_LEVEL_FATL 4

#define TLOG_ANY 0xFFFFu          /* class or sub-module bit: any */
#define TLOG_MSG_MAX 2048u        /* characters of a message in a line */
#define TLOG_MSG_BUF 2056u        /* message buffer */
#define TLOG_LINE_BUF 3072u       /* line buffer */
#define TLOG_BUF_HEAD 64u         /* bytes of a buffer's header */
#define TLOG_BUF_OVERHEAD 576u    /* buffer_kb * 1024 - this = bytes of a standard buffer */
#define TLOG_EVENT_SIZE 128u      /* bytes of a completion event */
#define TLOG_EVENT_POOL_MAX 10    /* completion events kept for reuse */
#define TLOG_PREFIX_SIZE 10
#define TLOG_PATH_SIZE 258
#define TLOG_FILE_NAME_SIZE 260
#define TLOG_PERIOD_MS 5000u      /* periodic flush and idle-close interval */
#define TLOG_COPY_STRIPES 16      /* current buffers of the tracing threads */

/* Pending configuration changes (config_flags). */
#define TLOG_CONFIG_OPEN 1u
#define TLOG_CONFIG_CLOSE 2u
#define TLOG_CONFIG_PARA 4u

/* One catalogue message. */
typedef struct tlog_trcinfo {
  i32 id;
  i32 level;
  const char* format;
} tlog_trcinfo;

/* One module of the catalogue. */
typedef struct tlog_mdl {
  i32 module;
  u16 cls;               /* 0, 1 or TLOG_ANY */
  u16 bit;               /* sub-module bit 0..63 or TLOG_ANY */
  const tlog_trcinfo* info; /* its messages, row n = id n of the module */
  i32 count;             /* rows of info */
} tlog_mdl;

#define TLOG_MDL_COUNT 8

struct tlog_sys;
struct tlog_writer;

/* Completion event shared by the synchronous lines of one buffer. */
typedef struct tlog_event {
  os_event2 event;
  i32 refs;      /* atomic */
  i32 signalled; /* atomic; set with the event: a wake-up without it is spurious */
  struct tlog_event* prev;
  struct tlog_event* next;
} tlog_event;

/* A buffer: this 64-byte header followed by its data in one block. */
typedef struct tlog_buf {
  char* data;
  u32 used;
  u32 capacity;
  i32 lines;
  i32 active; /* copiers still writing into reserved space (atomic) */
  u8 pooled;  /* returns to the free list after writing */
  struct tlog_writer* writer;
  tlog_event* event;
  struct tlog_buf* prev;
  struct tlog_buf* next;
} tlog_buf;

/* The one writer of the trace file (its current buffers are the
 * stripes' of the system). */
typedef struct tlog_writer {
  struct tlog_sys* sys;
  i32 fd;           /* -1 when closed */
  i64 offset;       /* -1 when unknown (then the file size at open) */
  u32 open_tick;
  u32 flush_tick;
  u32 create_tick;
  i32 held;         /* buffers taken for this writer and not yet written */
  char file_name[TLOG_FILE_NAME_SIZE]; /* empty until the first switch */
  u32 count;        /* lines or bytes since the file was opened */
} tlog_writer;

/* The settings loader (tlog_cfg_load is the host's): every output is
 * given; path holds TLOG_CFG_PATH_SIZE bytes, a NUL-terminated directory. */
typedef i32 (*tlog_loader_fn)(struct qzenv* env, i32* enabled, char* path, i32* buffer_kb, i32* total_kb,
                              i16* buffer_count, i32* async, i32* switch_mode, i32* switch_limit, i32* max_files);

/* The current buffer and the lock-free copiers of one group of tracing
 * threads (a thread stays in its stripe), on a cache line of their own:
 * threads of different stripes fill different buffers and do not drag a
 * line from core to core for every line they trace.  cur is chosen under
 * the system lock and read without it.  copiers[] counts the copiers by
 * the epoch they began in; the flush thread moves the epoch on and waits
 * for the old slot of every stripe to empty before it writes a buffer.
 * pending adds the bytes the stripe's lines took (it wraps; the sum with
 * pending_bytes is the bytes not yet written).  Atomic. */
typedef struct tlog_copy_stripe {
  i32 copiers[2];
  u32 pending;
  u32 pad0;
  tlog_buf* cur;
  u8 pad[40];
} tlog_copy_stripe;

/* The trace-log system record (one per process: global_tlog_sys). */
typedef struct tlog_sys {
  i32 kind;                     /* 0 for the trace log */
  char prefix[TLOG_PREFIX_SIZE]; /* file-name prefix ("qztrc") */
  char path[TLOG_PATH_SIZE];    /* directory of the trace files */
  os_mutex2 mutex;              /* guards every list and counter below */
  tlog_writer writer;
  i32 free_count;
  tlog_buf* free_first;
  tlog_buf* free_last;
  i32 queue_count;
  tlog_buf* queue_first;
  tlog_buf* queue_last;
  i32 event_count;
  tlog_event* event_first;
  tlog_event* event_last;
  os_event2 wake;               /* wakes the flush thread */
  os_event2 done;               /* a requested flush is finished */
  i32 done_requested;
  i32 exit_requested;
  u32 config_flags;             /* TLOG_CONFIG_* pending */
  i32 buffer_size;              /* bytes of a standard buffer */
  u32 buffer_target;            /* pooled buffers wanted */
  i32 alloc_bytes;              /* capacity of every existing buffer */
  i32 total_limit;              /* limit of alloc_bytes */
  i32 opened;                   /* 1 while lines are accepted */
  i32 switch_mode, switch_limit, max_files, async;
  i32 alloc_count;              /* existing buffers */
  u32 pending_bytes;            /* bytes in buffers not yet written */
  u64 bytes_written, buffers_written;
  tlog_loader_fn loader;
  i32 montype;                  /* wait-event monitoring of the mutex */
  struct mem2_free_lst_slot* free_list_handle;
  /* Kept beside the record's fields: the flush thread and its state. */
  os_thread_t thread;
  i32 thread_started;
  u32 last_periodic_tick;
  u32 last_close_tick;
  u32 done_ticket; /* flush requests made (under the lock) */
  u32 done_served; /* the last request a finished pass served (atomic) */
  /* Copies of opened and async that tracing threads test without the
   * lock, on a cache line of their own: the counters written under the
   * lock for every line would otherwise drag it from core to core. */
  u8 ro_pad0[64];
  i32 ro_opened;
  i32 ro_async;
  u32 copy_epoch; /* selects the slot of copiers[] a lock-free copier counts in */
  u8 ro_pad1[64];
  /* Asynchronous lines copied without the lock, counted by the epoch they
   * began in, each thread in a stripe of its own (see tlog_copy_stripe). */
  tlog_copy_stripe stripes[TLOG_COPY_STRIPES];
} tlog_sys;

/* ---- Catalogue (data) ----------------------------------------------------- */

QZ_API_DATA const tlog_mdl g_tlog_mdl_arr[TLOG_MDL_COUNT];
QZ_API_DATA const tlog_trcinfo g_tlog_comm_info_arr[2];
QZ_API_DATA const tlog_trcinfo g_tlog_dpc_enet_info_arr[9];
QZ_API_DATA const tlog_trcinfo g_tlog_dpc_trx_info_arr[16];
QZ_API_DATA const tlog_trcinfo g_tlog_dpc_tsk_info_arr[13];
QZ_API_DATA const tlog_trcinfo g_tlog_svr_mem_info_arr[1];
QZ_API_DATA const tlog_trcinfo g_tlog_all_estk_info_arr[1];
QZ_API_DATA const tlog_trcinfo g_tlog_scp_displn_info_arr[8];
QZ_API_DATA const tlog_trcinfo g_tlog_svr_net_info_arr[3];
/* "[DBG]", "[INF]", "[WARN]", "[ERR]", "[FATL]". */
QZ_API_DATA const char* const global_tlog_level_desc[5];
/* The process's system record; all zero until tlog_sys_init. */
QZ_API_DATA tlog_sys global_tlog_sys;

/* The catalogue row of message id, or NULL for an id outside it. */
QZ_API const tlog_trcinfo* tlog_trcinfo_get(i32 id);

/* ---- Tracing ---------------------------------------------------------------- */

/* Traces catalogue message id with its level, class and bit (nothing when
 * the log is not open or the id is not in the catalogue).  print 1 copies
 * the message to standard output; tag_flag 1 writes the tag. */
QZ_API void tlog_trace_ex(struct qzenv* env, const char* file, i32 line, const char* tag, i32 print, i32 tag_flag,
                          i32 id, ...);
/* The same with level, class, bit and format given (nothing for NULL). */
QZ_API void tlog_trace_inner_ex(struct qzenv* env, i32 level, u16 cls, u16 bit, i32 print, i32 tag_flag,
                                const char* file, i32 line, const char* tag, const char* format, ...);
/* The line writer: "[tag]" (tag given and tag_flag or tag_always), the
 * message, " [file:line]" (file given and file_and_line) over a final
 * newline, cut at TLOG_MSG_MAX characters, behind the header
 * "YYYY-MM-DD hh:mm:ss.mmm%6s P%06u:T%06u " and ended by a newline;
 * forced synchronous at level FATL. */
QZ_API void tlog_trace_inner_low(struct qzenv* env, i32 level, u16 cls, u16 bit, i32 print, i32 tag_flag,
                                 const char* file, i32 line, const char* tag, const char* format, va_list ap);
/* When class 0 bit 11 is traced: traces the session's error stack (its
 * dump as message 5000, then its formatted text) and clears the stack. */
QZ_API void tlog_trace_estk_ex(struct qzenv* env, i64 unused1, i64 unused2, const char* file, i32 line,
                               const char* tag);
/* 1 when (class, bit) is traced: settings exist, are enabled, the log is
 * open, and all_modules or the class mask has the bit (TLOG_ANY: any). */
QZ_API i32 tlog_need_trc(u16 cls, u16 bit);
/* tlog_need_trc for the module of message id (0 outside the catalogue). */
QZ_API i32 tlog_need_trc_ex(i32 id);
/* The mask rule alone over the print masks; 0 without settings. */
QZ_API i32 tlog_need_print(u16 cls, u16 bit);

/* ---- Lifecycle (host only) ---------------------------------------------------- */

/* Creates and loads the settings, starts the system with prefix "qztrc",
 * opens it when enabled and registers "TLOG SYS" with the pool memory
 * manager.  Returns 0, or a negative code (nothing started; a settings
 * record that cannot be allocated leaves the log off and returns -503). */
QZ_API i32 tlog_sys_init(struct qzenv* env);
/* Stops what tlog_sys_init started: a final flush, the thread joined,
 * every resource freed, the settings freed.  Nothing when not started. */
QZ_API void tlog_sys_deinit(struct qzenv* env);
/* Clears sys, creates its mutex and events, stores kind, prefix (9
 * characters at most) and loader, fills the event pool and starts the
 * flush thread ("tlog_flush_thread for <prefix>").  Returns 0, or -503 /
 * -1 (thread) with everything undone. */
QZ_API i32 tlog_sys_init_inner(struct qzenv* env, tlog_sys* sys, i32 kind, const char* prefix,
                               tlog_loader_fn loader);
/* Opens the log: path (the directory), buffer_size = buffer_kb * 1024 -
 * 576, total_limit = total_kb * 1024 (buffer_kb * 10240 when total_kb <
 * buffer_kb), buffer_count pooled buffers.  Returns 0, or -1 (the log
 * stays closed) when a buffer would hold no byte, or when the directory
 * leaves no room for a whole trace-file name of switch_mode in
 * TLOG_FILE_NAME_SIZE - 1 characters (the directory, '/', the prefix, '_',
 * the instance name, with switching "_YYYYMMDD_hhmmss" and a sequence
 * "_NNNNNN", then ".log"); names are never cut. */
QZ_API i32 tlog_sys_open_inner(struct qzenv* env, tlog_sys* sys, const char* path, i32 buffer_kb, i32 total_kb,
                               i32 buffer_count, i32 async, i32 switch_mode, i32 switch_limit, i32 max_files);
/* A final flush with exit, then frees buffers, events, file, mutex and
 * events.  Nothing for a system never started. */
QZ_API void tlog_sys_deinit_inner(struct qzenv* env, tlog_sys* sys);
/* &global_tlog_sys. */
QZ_API tlog_sys* tlog_sys_get(void);
/* Sets the wait-event monitoring flag of the system mutex. */
QZ_API void tlog_set_montype(i32 value);
/* ORs TLOG_CONFIG_* flags into the pending changes and wakes the thread. */
QZ_API void tlog_notify_config_changed(struct qzenv* env, tlog_sys* sys, u32 flags);
/* Queues the current buffer and waits until the flush thread wrote every
 * queued buffer.  Nothing when not started. */
QZ_API void tlog_notify_and_wait_flush(struct qzenv* env, tlog_sys* sys);
/* Requests a final flush and the thread's end, and waits for both. */
QZ_API void tlog_notify_all_flush_and_wait_thread_exit(struct qzenv* env, tlog_sys* sys);
/* Figures under the lock; every output may be NULL (path: TLOG_PATH_SIZE
 * bytes); avg_pending = pending bytes per buffer in use (0 when none). */
QZ_API void tlog_get_info(struct qzenv* env, tlog_sys* sys, i32* opened, i32* alloc_count, i32* free_count,
                          u32* avg_pending, char* path, u64* bytes_written, u64* buffers_written);

/* Pool memory manager callbacks: free the free buffers; their count. */
QZ_API void tlog_sys_free_lst_clear(struct qzenv* env);
QZ_API i32 tlog_sys_free_lst_count(struct qzenv* env);

/* ---- Tracing side internals (exported for the host's tools) ------------------ */

/* Enter / leave the system mutex (session-aware, wait event 103). */
QZ_API void tlog_sys_enter(struct qzenv* env, tlog_sys* sys);
QZ_API void tlog_sys_exit(struct qzenv* env, tlog_sys* sys);
/* A buffer of capacity bytes (64 + capacity through the memory facade),
 * counted in alloc_bytes and alloc_count (under the lock); NULL when out
 * of memory.  Destroy subtracts and frees. */
QZ_API tlog_buf* tlog_buf_create(struct qzenv* env, tlog_sys* sys, u32 capacity, i32 pooled);
QZ_API void tlog_buf_destory(struct qzenv* env, tlog_sys* sys, tlog_buf* buf);
/* Under the lock: the current buffer of the calling thread's stripe when
 * len fits strictly, else a free one, a new one below total_limit, or one of exactly len for
 * a long line; NULL when none can be had now. */
QZ_API tlog_buf* tlog_buf_get(struct qzenv* env, tlog_writer* writer, u32 len);
/* Under the lock, synchronous mode: attaches a completion event to buf
 * when it has none.  1 when the buffer has one, 0 when none can be had. */
QZ_API i32 tlog_buf_add_syn_event_if_necessary(struct qzenv* env, tlog_sys* sys, tlog_buf* buf);
/* Adds one line: asynchronous unless the system is synchronous or force
 * is set.  Nothing when the log is not open. */
QZ_API void tlog_add_data(struct qzenv* env, tlog_writer* writer, const char* data, u32 len, i32 force);
QZ_API void tlog_add_data_for_asyn(struct qzenv* env, tlog_writer* writer, const char* data, u32 len);
QZ_API void tlog_add_data_for_syn(struct qzenv* env, tlog_writer* writer, const char* data, u32 len);
/* Completion events: create (reset, one reference; from the pool or the
 * facade; NULL when out of memory), allocate a fresh one, release one
 * reference (the last returns it to the pool or frees it), free one. */
QZ_API tlog_event* tlog_event_create(struct qzenv* env, tlog_sys* sys);
QZ_API tlog_event* tlog_event_alloc_low(struct qzenv* env);
QZ_API void tlog_event_release(struct qzenv* env, tlog_sys* sys, tlog_event* event);
QZ_API void tlog_event_free(struct qzenv* env, tlog_event* event);
/* Writer resets: everything cleared, no file, offset unknown; open keeps
 * the file and marks the offset unknown. */
QZ_API void tlog_init_default_single(tlog_sys* sys, tlog_writer* writer);
QZ_API void tlog_default_single_open(tlog_writer* writer);
/* Under the lock: queue the writer's current buffers (those that hold
 * data; an empty one stays) and wake the flush thread. */
QZ_API void tlog_close_process_single_cur_buf(tlog_writer* writer);
QZ_API void tlog_close_process_cur_bufs(tlog_sys* sys);

/* ---- Flush side --------------------------------------------------------------- */

/* The flush thread's body (argument: the system). */
QZ_API void* tlog_flush_thread(void* sys);
/* Under the lock: queue the current buffer (with tick: only when the
 * writer has not flushed for TLOG_PERIOD_MS). */
QZ_API void tlog_flush_add_all_buf(tlog_sys* sys);
QZ_API void tlog_flush_add_all_buf_with_tick(tlog_sys* sys, u32 tick);
/* Writes one buffer to the writer's file (or logs that it cannot be
 * opened and drops it), then releases its completion event. */
QZ_API void tlog_buf_flush(struct qzenv* env, tlog_buf* buf);
/* Under the lock: recycles a written buffer (free list or destroyed). */
QZ_API void tlog_buf_reserve(struct qzenv* env, tlog_sys* sys, tlog_buf* buf);
/* The writer's file, switching first when due; -1 when it cannot be had. */
QZ_API i32 tlog_get_file(struct qzenv* env, tlog_writer* writer);
/* 1 when a switch is due (no name yet, or the mode's limit reached). */
QZ_API i32 tlog_file_need_switch(tlog_writer* writer);
/* Chooses the next name (pruning first); 1 when the name changed.
 * Without switching: "<path>/<prefix>_<instance>.log", kept for good.
 * Switching: "<path>/<prefix>_<instance>_YYYYMMDD_hhmmss.log" by the local
 * time, and when that file exists or the current file is of the same
 * second, the first free "..._hhmmss_NNNNNN.log" after the current one's
 * sequence (000001 up): every switch names a new file, and the names sort
 * (letter case ignored) by age.  0 (the current name kept) when no whole
 * name fits or the second's 999,999 sequences are taken. */
QZ_API i32 tlog_switch_new_file(struct qzenv* env, tlog_writer* writer);
/* Deletes the oldest trace files of the instance beyond max_files. */
QZ_API void tlog_switch_new_file_check_exist_files(struct qzenv* env, tlog_sys* sys);

/* A list of file names sorted descending (case ignored), at most max names. */
typedef struct tlog_file_lst {
  char** names;
  i32 count;
  i32 max;
} tlog_file_lst;
/* Collects the directory's names that begin with "<prefix>_<instance>_",
 * keeping the max newest (the max greatest names) and deleting the others'
 * files.  Returns 0, or
 * -503 (nothing deleted). */
QZ_API i32 tlog_file_lst_build(struct qzenv* env, tlog_sys* sys, const char* instance, tlog_file_lst* lst);
/* Inserts name (a file name of the directory): 1 with the name whose file
 * must go copied into victim (257 bytes) - the list's last entry when the
 * list is full and name sorts above it, or name itself when it sorts below
 * every entry of a full list -, 0 when nothing goes, -503 when out of
 * memory (the list unchanged). */
QZ_API i32 tlog_file_insert_to_lst(struct qzenv* env, tlog_file_lst* lst, const char* name, char* victim);
/* The list owns its names and their array (from env's facade): this frees
 * them and leaves the list empty. */
QZ_API void tlog_file_lst_free(struct qzenv* env, tlog_file_lst* lst);
/* Adds to the writer's switch count: lines (mode 1) or bytes (mode 2). */
QZ_API void tlog_inc_cur_count(tlog_writer* writer, u32 lines, u32 bytes);
/* Closes the file when open longer than TLOG_PERIOD_MS at tick. */
QZ_API void tlog_close_fp_if_necessary(tlog_writer* writer, u32 tick);
QZ_API void tlog_sys_close_fp_if_necessary(tlog_sys* sys, u32 tick);
/* Close the writer's file / the system's file. */
QZ_API void tlog_clear(tlog_writer* writer);
QZ_API void tlog_sys_free_tlog(tlog_sys* sys);
/* Forgets the current file (closed, name and count cleared). */
QZ_API void tlog_process_path_change(struct qzenv* env, tlog_sys* sys);
/* Under the lock: adjusts the pool to count buffers of size bytes;
 * released buffers go to the release list, which the caller destroys
 * after unlocking.  Returns 0 or -503 (the pool as it was). */
QZ_API i32 tlog_process_buf_change(struct qzenv* env, tlog_sys* sys, u32 count, i32 size, tlog_buf** flush_list,
                                   tlog_buf** release_list);
/* Under the lock: applies the pending changes (close before open, then
 * parameters); released buffers are appended to *release_list.  New
 * parameters whose directory and switch mode leave no room for a whole
 * trace-file name (see tlog_sys_open_inner) keep the log's directory and
 * mode, with an event-log ERROR line; the other parameters apply. */
QZ_API void tlog_sys_config_change_if_necessary(struct qzenv* env, tlog_sys* sys, tlog_buf** release_list);
QZ_API void tlog_sys_config_change_for_open(struct qzenv* env, tlog_sys* sys);
QZ_API void tlog_sys_config_change_for_close(struct qzenv* env, tlog_sys* sys, tlog_buf** release_list);
QZ_API void tlog_sys_config_change_for_para(struct qzenv* env, tlog_sys* sys, tlog_buf** release_list);

QZ_END_DECLS

#endif /* QZ_TLOG_H */
