/*
 * qz/os.h - the OS layer: settings and host hooks, mutexes, events, atomic
 * counters and spin locks, reader-writer locks, semaphores and conditions,
 * threads, the OS allocator and machine facts, processor counts, the
 * console gate and runtime wrappers, number parsers, paths and
 * environment, file handles and storage back-ends, page transfers, files,
 * positional I/O and I/O statistics, directories, and the environment
 * record passed first to most common-code operations.
 *
 * Conventions of this family (see also qz/base.h):
 *
 *  - Results.  1 for success (or yes) and 0 for failure (or no); opens and
 *    creates return a handle or -1; only the codes a declaration names are
 *    negative codes of the error catalogue (qz/errcodes.h).
 *  - Halts.  A blocking primitive the system refuses (a mutex, condition,
 *    lock or thread call that fails), a damaged allocator guard and a lost
 *    shared-storage connection under a data-file operation end the process
 *    through qz_sys_halt (qz/elog.h); those declarations say "Halts".
 *  - The _with_desc forms report instead of halting: they empty the caller's
 *    text buffer (4096 bytes; null for none) and on failure write the
 *    operation's text followed by "(%d:%s)", the error number and the
 *    system's text for it, and return 0.
 *  - Hosts.  A host program (a server or tool) fills global_os_var and the
 *    hook table global_os_hook and registers its storage back-ends before
 *    it starts threads.  The client library does none of it: every setting
 *    keeps its default, every hook slot stays empty and each caller of a
 *    slot has a neutral result, which the declarations name.
 *  - Storage kinds.  A path beginning with '+' is on ASM storage, one
 *    beginning with "$/" on DFS storage (the DFS back-end receives the path
 *    without its '$'); any other path is local.  Without a connected
 *    back-end every ASM or DFS operation fails (0, -1 or NULL).
 *  - Paths.  Paths are at most QZ_MAX_PATH_LEN characters; path outputs are
 *    QZ_PATH_BUF_SIZE-byte buffers unless a size travels with them.
 *  - Descriptors.  No open or create of this layer hands out descriptor 0,
 *    1 or 2, so the standard streams of the host are never taken by a file.
 *    Every descriptor this layer opens (files, directories, streams, pipes,
 *    shared-memory objects), kept or handed to the caller, is close-on-exec
 *    from its open on, whatever flags or mode the caller gives: a program
 *    the host forks and execs inherits none of them.  A host that wants one
 *    inherited clears FD_CLOEXEC itself.
 *  - Threads.  Every call may run on any thread; a record (mutex, event,
 *    semaphore, statistics block) serialises its own users.
 *  - Fork.  The library's fork handler takes its own process-wide locks
 *    across a fork; the records of this layer are the host's.  The mutexes
 *    of the file-system state (os_sys_get) with its I/O threads and queues,
 *    of the I/O statistics block (os_iostat_block), interlock_mutex and
 *    every record a host embeds are not taken by the handler: a host that
 *    forks while its other threads may hold one quiesces them across the
 *    fork (the I/O threads stay in the parent), or the child may find the
 *    mutex held for ever.
 *
 * The records that callers embed or that hosts fill are complete structs;
 * their field order is part of the interface.
 */
#ifndef QZ_OS_H
#define QZ_OS_H

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/time.h>

#include "qz/base.h"

QZ_BEGIN_DECLS

/* ========================================================================
 * Settings and host hooks
 * ======================================================================== */

/* Settings record of the OS layer, one per process.  Defaults in brackets;
 * the field order is part of the host interface. */
typedef struct os_global_var {
  i32 direct_io;        /* open data files for direct I/O [0] */
  i32 secure_clear;     /* zero memory and file content on release [0] */
  u32 page_size;        /* data page size in bytes [8192] */
  u32 io_merge_pages;   /* most consecutive pages merged into one write [16] */
  i32 file_trace;       /* 1: opens, closes and locks are logged [0] */
  u32 n_io_thread;      /* asynchronous I/O thread pairs [2] */
  u32 spin_count;       /* spin-lock tries before yielding, 0..65535 [3000] */
  i32 worker_stack_kb;  /* worker thread stack in KiB [512] */
  u32 worker_index;     /* thread-specific key of the per-thread records [0] */
  i32 thread_records;   /* 1: per-thread records on [0] */
  i32 mem_check;        /* checked OS allocations [0] */
  i32 mem_stat;         /* per-size-class allocation statistics [0] */
  i32 cpu_percent;      /* share of processors threads bind to; 0 none [0] */
  i32 page_check;       /* host's page check switch, not read here [0] */
  i32 fast_extend;      /* extend files without writing zeros [0] */
  void* asm_conn;       /* current ASM back-end connection [NULL] */
  void* dfs_conn;       /* current DFS back-end connection [NULL] */
  i32 asm_local;        /* the ASM connection is local [0] */
  u16 n_copy;           /* default copy count on ASM and DFS storage [0] */
  i32 region_mode;      /* region mode of shared-storage creates [0] */
  u8 dfs_sys_info[8];   /* filled by the DFS start [zero] */
  u32 asm_sys_info[2];  /* stored by the ASM start [0, 0] */
  u32 io_timeout;       /* asynchronous I/O time-out in seconds [60] */
  i32 dss_env;          /* shared-storage cluster environment [0] */
  i32 numa_enabled;     /* NUMA placement active [0] */
  i32 numa_nodes;       /* configured NUMA nodes [0] */
  i32 forked;           /* the process is a forked child, not read here [0] */
} os_global_var;

/* Heads of host records that the OS layer reads.  A host's thread record
 * begins with os_thrd_link, its environment with os_env_link, and the
 * companion record that thread registration links from the thread with
 * os_thrd_companion; the rest of each record is the host's. */
typedef struct os_thrd_companion {
  u64 type; /* thread type given at registration */
} os_thrd_companion;

typedef struct os_env_link {
  u8 state;                      /* 3: the host asks its threads to pause */
  os_thrd_companion* companion;  /* set when registration names the environment */
} os_env_link;

typedef struct os_thrd_link {
  os_thrd_companion* companion; /* set by os_thread_vtab_reg_ex */
  void* sess;                   /* session the thread serves, or NULL */
  os_env_link* env;             /* environment of the thread, or NULL */
} os_thrd_link;

struct os_global_hook;

/* Host callback slots; the number is the slot's place in os_global_hook. */
typedef void (*os_hook_io_notice_fn)(void* sess, void* buf, void* page, u32 flags);                  /* 0 */
typedef void (*os_hook_page_copy_fn)(void* sess, void* page, void* buf);                             /* 1 */
typedef i32 (*os_hook_page_need_copy_fn)(void* sess, void* page);                                   /* 2 */
typedef void (*os_hook_page_prepare_fn)(void* sess, void* page, void* buf);                          /* 3 */
typedef void* (*os_hook_thread_reg_fn)(void* thrd, void* companion, u64 type, const char* name,     /* 4 */
                                       const char* desc, const char* file, i32 line);
typedef void (*os_hook_thread_exit_fn)(void* value);                                                 /* 5 */
typedef i64 (*os_hook_para_get_fn)(void* sess, i32 zero, u32 para_no);                               /* 6 */
typedef void* (*os_hook_hash_create_fn)(u32 n_entries);                                              /* 8 */
typedef void (*os_hook_hash_free_fn)(void* table);                                                   /* 9 */
typedef void (*os_hook_thread_attach_fn)(void* handle, void* env);                                  /* 10 */
typedef void (*os_hook_suspend_check_set_fn)(i64 value1, u8 flag1, u8 flag2, i64 value2);           /* 11 */
typedef void (*os_hook_suspend_check_reset_fn)(i64 value1, i64 value2);                             /* 12 */
typedef i32 (*os_hook_n_thread_get_fn)(i64 value1, u8 state, i64 value2);                           /* 13 */
typedef i32 (*os_hook_running_set_fn)(void* thrd, u8 state);                                        /* 14 */
typedef i32 (*os_hook_running_set_force_fn)(i64 value);                                             /* 15 */
typedef i32 (*os_hook_running_reset_fn)(void* thrd, i8 reason, i32 flag);                           /* 16 */
typedef u64 (*os_hook_thrd_type_get_fn)(void* thrd);                                                /* 17 */
typedef i32 (*os_hook_suspend_check_get_fn)(i64 value);                                             /* 18 */
typedef u8 (*os_hook_rlog_check_get_fn)(void* thrd);                                                /* 19 */
typedef u8 (*os_hook_is_running_get_fn)(i64 value);                                                 /* 20 */
typedef i32 (*os_hook_running_thrd_print_fn)(i64 value1, i64 value2);                               /* 21 */
typedef i32 (*os_hook_env_attr_cr_page_clear_fn)(i64 zero, struct os_global_hook* table, i64 value1, /* 22 */
                                                 i64 value2, i64 value3, i64 value4, i64 value5, i64 value6);
typedef i64 (*os_hook_sess_wait_begin_fn)(void* sess, u16 wait_id, i64 value);                     /* 23 */
typedef i32 (*os_hook_sess_wait_end_fn)(void* sess, i64 token);                                    /* 24 */
typedef i32 (*os_hook_io_suspend_test_fn)(i64 value);                                               /* 25 */
typedef i32 (*os_hook_cpu_index_get_fn)(i64 value, const char* name, struct os_global_hook* table); /* 26 */
typedef u8 (*os_hook_hpc_status_get_fn)(i64 zero, struct os_global_hook* table, i64 value);         /* 27 */
typedef u8 (*os_hook_hpc_sub_status_get_fn)(void* self, void* status_fn, struct os_global_hook* table); /* 28 */
typedef void (*os_hook_io_fail_notice_fn)(void* sess, i32 what);                                    /* 29 */
typedef void (*os_hook_suspend_notice_fn)(void* thrd, i32 code);                                    /* 30 */
typedef i32 (*os_hook_env_suspend_test_fn)(void* env);                                              /* 31 */
typedef void (*os_hook_dthrd_sysst_inc_fn)(i64 value1, i64 value2, i64 value3, i64 value4);          /* 33 */
typedef i64 (*os_hook_waiting_set_fn)(void* sess, u16 wait_id);                                     /* 34 */
typedef void (*os_hook_waiting_reset_fn)(void* sess, i64 token);                                    /* 35 */
typedef i32 (*os_hook_host_state_get_fn)(void);                                                     /* 36 */
typedef void (*os_hook_readonly_recheck_set_fn)(i64 value);                                         /* 37 */
typedef void (*os_hook_env_res_deinit_fn)(void* thrd_or_env);                                       /* 38 */
typedef i64 (*os_hook_purg_nolock_trx_get_fn)(i64 value);                                           /* 39 */
typedef void (*os_hook_suspend_spin_fn)(i64 value);                                                 /* 40, 41 */
typedef void (*os_hook_purg_nolock_trx_set_fn)(i64 value1, i64 value2, i64 value3);                 /* 42 */
typedef void (*os_hook_purg_nolock_trx_reset_fn)(i64 value1, i64 value2);                           /* 43 */

/* Host callback table: 44 slots, all empty at load.  Slots 7 and 32 hold
 * host data that nothing here reads. */
typedef struct os_global_hook {
  os_hook_io_notice_fn io_notice;                           /* 0: completion of an I/O request */
  os_hook_page_copy_fn page_copy;                           /* 1 */
  os_hook_page_need_copy_fn page_need_copy;                 /* 2 */
  os_hook_page_prepare_fn page_prepare;                     /* 3 */
  os_hook_thread_reg_fn thread_reg;                         /* 4 */
  os_hook_thread_exit_fn thread_exit;                       /* 5 */
  os_hook_para_get_fn para_get;                             /* 6: numbered server parameter */
  void* host_data1;                                         /* 7 */
  os_hook_hash_create_fn hash_create;                       /* 8 */
  os_hook_hash_free_fn hash_free;                           /* 9 */
  os_hook_thread_attach_fn thread_attach;                   /* 10 */
  os_hook_suspend_check_set_fn suspend_check_set;           /* 11 */
  os_hook_suspend_check_reset_fn suspend_check_reset;       /* 12 */
  os_hook_n_thread_get_fn n_thread_get;                     /* 13 */
  os_hook_running_set_fn running_set;                       /* 14 */
  os_hook_running_set_force_fn running_set_force;           /* 15 */
  os_hook_running_reset_fn running_reset;                   /* 16 */
  os_hook_thrd_type_get_fn thrd_type_get;                   /* 17 */
  os_hook_suspend_check_get_fn suspend_check_get;           /* 18 */
  os_hook_rlog_check_get_fn rlog_check_get;                 /* 19 */
  os_hook_is_running_get_fn is_running_get;                 /* 20 */
  os_hook_running_thrd_print_fn running_thrd_print;         /* 21 */
  os_hook_env_attr_cr_page_clear_fn env_attr_cr_page_clear; /* 22 */
  os_hook_sess_wait_begin_fn sess_wait_begin;               /* 23 */
  os_hook_sess_wait_end_fn sess_wait_end;                   /* 24 */
  os_hook_io_suspend_test_fn io_suspend_test;               /* 25 */
  os_hook_cpu_index_get_fn cpu_index_get;                   /* 26 */
  os_hook_hpc_status_get_fn hpc_status_get;                 /* 27 */
  os_hook_hpc_sub_status_get_fn hpc_sub_status_get;         /* 28 */
  os_hook_io_fail_notice_fn io_fail_notice;                 /* 29 */
  os_hook_suspend_notice_fn suspend_notice;                 /* 30 */
  os_hook_env_suspend_test_fn env_suspend_test;             /* 31 */
  void* host_data2;                                         /* 32 */
  os_hook_dthrd_sysst_inc_fn dthrd_sysst_inc;               /* 33 */
  os_hook_waiting_set_fn waiting_set;                       /* 34 */
  os_hook_waiting_reset_fn waiting_reset;                   /* 35 */
  os_hook_host_state_get_fn host_state_get;                 /* 36 */
  os_hook_readonly_recheck_set_fn readonly_recheck_set;     /* 37 */
  os_hook_env_res_deinit_fn env_res_deinit;                 /* 38 */
  os_hook_purg_nolock_trx_get_fn purg_nolock_trx_get;       /* 39 */
  os_hook_suspend_spin_fn suspend_spin_enter;               /* 40 */
  os_hook_suspend_spin_fn suspend_spin_exit;                /* 41 */
  os_hook_purg_nolock_trx_set_fn purg_nolock_trx_set;       /* 42 */
  os_hook_purg_nolock_trx_reset_fn purg_nolock_trx_reset;   /* 43 */
} os_global_hook;

#define OS_HOOK_N_SLOTS 44
#define OS_THREAD_STATE_RUNNING 82 /* 'R' */
#define OS_THREAD_STATE_SUSPEND 83 /* 'S' */

/* The settings record and the hook table.  Plain words: a host writes them
 * before it starts threads (the single setters below also later, one whole
 * field at a time). */
QZ_API_DATA os_global_var global_os_var;
QZ_API_DATA os_global_hook global_os_hook;

/* Returns the address of global_os_var; never NULL. */
QZ_API os_global_var* global_os_var_get(void);

/* Host start: stores the seventeen values into the settings fields of the
 * same names and clears `forked`; pointers, n_copy, region_mode and the
 * NUMA fields keep their values.  The client never calls it. */
QZ_API void os_dll_var_init(i32 direct_io, i32 secure_clear, u32 page_size, u32 io_merge_pages, i32 file_trace,
                            u32 n_io_thread, u32 spin_count, i32 worker_stack_kb, u32 worker_index,
                            i32 thread_records, i32 mem_check, i32 cpu_percent, i32 page_check, i32 dss_env,
                            i32 fast_extend, u32 io_timeout, i32 mem_stat);

/* Single setters: each stores its value into the settings field it names
 * (os_dll_set_fast_extend_with_ds: fast_extend). */
QZ_API void os_dll_set_direct_io(i32 value);
QZ_API void os_dll_set_page_check(i32 value);
QZ_API void os_dll_set_cpu_percent(i32 value);
QZ_API void os_dll_set_fast_extend_with_ds(i32 value);
QZ_API void os_set_region_mode(i32 value);
/* Sets mem_check to 1. */
QZ_API void os_set_mem_check(void);
/* Group access to the layer's IPC objects (instance semaphore sets, their
 * shared-memory areas and shared-memory segments) created from now on: 0
 * (the default) makes them 0600, any other value 0660, for hosts whose
 * processes run as different users of one group.  Objects that exist keep
 * their permissions. */
QZ_API void os_dll_set_ipc_group_access(i32 on);
/* 1 when group access is on, else 0. */
QZ_API i32 os_dll_get_ipc_group_access(void);
/* Returns worker_index. */
QZ_API u32 os_dll_get_worker_index(void);
/* Set thread_records to 1 (thrd_enable) or 0 (thrd_disable). */
QZ_API void thrd_enable(void);
QZ_API void thrd_disable(void);
/* Set forked to 1 (thrd_set_forked) or 0 (thrd_reset_forked). */
QZ_API void thrd_set_forked(void);
QZ_API void thrd_reset_forked(void);
/* Returns 1 when dss_env is 1, else 0. */
QZ_API i32 is_dss_env(void);

/* Host start: store the callbacks into slots 0-6, 7 (data), 8, 9, 25, 26,
 * 30, 33 and 36, in parameter order.  A NULL leaves its slot empty;
 * nothing is checked.  Call once, before any thread is created. */
QZ_API void os_dll_hook_init(os_hook_io_notice_fn io_notice, os_hook_page_copy_fn page_copy,
                             os_hook_page_need_copy_fn page_need_copy, os_hook_page_prepare_fn page_prepare,
                             os_hook_thread_reg_fn thread_reg, os_hook_thread_exit_fn thread_exit,
                             os_hook_para_get_fn para_get, void* host_data1, os_hook_hash_create_fn hash_create,
                             os_hook_hash_free_fn hash_free, os_hook_io_suspend_test_fn io_suspend_test,
                             os_hook_cpu_index_get_fn cpu_index_get, os_hook_suspend_notice_fn suspend_notice,
                             os_hook_dthrd_sysst_inc_fn dthrd_sysst_inc, os_hook_host_state_get_fn host_state_get);

/* Host start: store the callbacks into slots 10-24, 27-29, 34, 35, 31, 32
 * (data) and 37-43, in parameter order.  A NULL leaves its slot empty. */
QZ_API void os_dll_hook_init_for_exe(
    os_hook_thread_attach_fn thread_attach, os_hook_suspend_check_set_fn suspend_check_set,
    os_hook_suspend_check_reset_fn suspend_check_reset, os_hook_n_thread_get_fn n_thread_get,
    os_hook_running_set_fn running_set, os_hook_running_set_force_fn running_set_force,
    os_hook_running_reset_fn running_reset, os_hook_thrd_type_get_fn thrd_type_get,
    os_hook_suspend_check_get_fn suspend_check_get, os_hook_rlog_check_get_fn rlog_check_get,
    os_hook_is_running_get_fn is_running_get, os_hook_running_thrd_print_fn running_thrd_print,
    os_hook_env_attr_cr_page_clear_fn env_attr_cr_page_clear, os_hook_sess_wait_begin_fn sess_wait_begin,
    os_hook_sess_wait_end_fn sess_wait_end, os_hook_hpc_status_get_fn hpc_status_get,
    os_hook_hpc_sub_status_get_fn hpc_sub_status_get, os_hook_io_fail_notice_fn io_fail_notice,
    os_hook_waiting_set_fn waiting_set, os_hook_waiting_reset_fn waiting_reset,
    os_hook_env_suspend_test_fn env_suspend_test, void* host_data2,
    os_hook_readonly_recheck_set_fn readonly_recheck_set, os_hook_env_res_deinit_fn env_res_deinit,
    os_hook_purg_nolock_trx_get_fn purg_nolock_trx_get, os_hook_suspend_spin_fn suspend_spin_enter,
    os_hook_suspend_spin_fn suspend_spin_exit, os_hook_purg_nolock_trx_set_fn purg_nolock_trx_set,
    os_hook_purg_nolock_trx_reset_fn purg_nolock_trx_reset);

/* Forwarders to the thread-state slots: each calls its slot with its own
 * arguments when the slot is set and otherwise returns the neutral result
 * given (void forwarders then do nothing). */
/* Slot 11; nothing without it. */
QZ_API void os_thread_sys_suspend_check_set(i64 value1, u8 flag1, u8 flag2, i64 value2);
/* Slot 12; nothing without it. */
QZ_API void os_thread_sys_suspend_check_reset(i64 value1, i64 value2);
/* Slot 13 with state OS_THREAD_STATE_RUNNING; a thread count; 0 without it. */
QZ_API i32 os_thread_sys_n_running_get(i64 value1, i64 value2);
/* Slot 13 with state OS_THREAD_STATE_SUSPEND; a thread count; 0 without it. */
QZ_API i32 os_thread_sys_n_suspend_get(i64 value1, i64 value2);
/* Slot 14; 0 without it. */
QZ_API i32 os_thread_is_running_set_inner(void* thrd, u8 state);
/* Slot 15; 0 without it. */
QZ_API i32 os_thread_is_running_set_force_inner(i64 value);
/* Slot 16 (the reason byte sign-extended); 0 without it. */
QZ_API i32 os_thread_is_running_reset_inner(void* thrd, i8 reason, i32 flag);
/* Slot 17; without it the type stored in the companion record that
 * registration linked from thrd (an os_thrd_link), or 0 without one. */
QZ_API u64 os_thread_thrd_type_get(void* thrd);
/* Slot 18; 0 without it. */
QZ_API i32 os_thread_suspend_check_get(i64 value);
/* Slot 19; 1 asks the thread to consider pausing; 0 without it. */
QZ_API u8 os_thread_rlog_check_get(void* thrd);
/* Slot 20; OS_THREAD_STATE_RUNNING (82) without it. */
QZ_API u8 os_thread_is_running_get(i64 value);
/* Slot 21; 0 without it. */
QZ_API i32 os_thread_sys_running_thrd_print(i64 value1, i64 value2);
/* Slot 22 called with (0, &global_os_hook, the six values); 0 without it. */
QZ_API i32 os_thread_sys_env_attr_cr_page_clear(i64 value1, i64 value2, i64 value3, i64 value4, i64 value5,
                                                i64 value6);
/* Slot 27 called with (0, &global_os_hook, value); 1 without it. */
QZ_API u8 os_thread_hpc_status_get(i64 value);
/* Slot 28 called with (slot 28, slot 27, &global_os_hook) when both slots
 * are set; 0 otherwise.  The argument is not read. */
QZ_API u8 os_thread_hpc_sub_status_get(i64 reserved);
/* Slot 33; nothing without it. */
QZ_API void os_thread_dthrd_sysst_inc(i64 value1, i64 value2, i64 value3, i64 value4);
/* Slot 34: the host notes that the session sess (the host's own record,
 * passed through unread; may be NULL) starts waiting on wait_id, and
 * returns a token for os_thread_waiting_reset.  Without the slot nothing
 * is noted and the token is 0.  Never fails or halts; any thread. */
QZ_API i64 os_thread_waiting_set(void* sess, u16 wait_id);
/* Slot 35: ends the wait that the token of os_thread_waiting_set names,
 * for the same sess; a token of 0 (no slot 34) is passed on as well.  Does
 * nothing without the slot. */
QZ_API void os_thread_waiting_reset(void* sess, i64 token);
/* Slot 37; nothing without it. */
QZ_API void os_thread_sys_readonly_recheck_set(i64 value);
/* Slot 38: releases the host-side resources of a thread or environment. */
QZ_API void os_env_res_deinit(void* thrd_or_env);
/* Slot 39; 0 without it. */
QZ_API i64 os_thread_purg_nolock_trx_get(i64 value);
/* Slot 40. */
QZ_API void os_thread_suspend_spin_enter(i64 value);
/* Slot 41. */
QZ_API void os_thread_suspend_spin_exit(i64 value);
/* Slot 42. */
QZ_API void os_thread_sys_purg_nolock_trx_set(i64 value1, i64 value2, i64 value3);
/* Slot 43. */
QZ_API void os_thread_sys_purg_nolock_trx_reset(i64 value1, i64 value2);
/* Slot 5: called last by every thread the system starts.  The value is
 * passed on. */
QZ_API void os_thread_exit_ex(void* value);

/* Pause point of long loops.  With slot 19 answering 1 for the thread it
 * may tell the host (slot 30, code EC_EP_BREAKDOWN_WHEN_CRASH_RECV) and then
 * marks the thread suspended and running again through slots 16 and 14.
 * Without a host (slot 19 empty) it returns at once.  thrd may be NULL. */
QZ_API void os_thread_suspend_if_necessary(os_thrd_link* thrd);

/* Writes `length` bytes to buf, byte i being (seed + i) modulo 256; 0 writes
 * nothing.  Requires buf to hold length bytes. */
QZ_API void os_make_magic(u8* buf, u8 seed, u8 length);

/* ========================================================================
 * Mutexes
 *
 * The enter convention of every os_mutex2: an enter that finds the previous
 * owner dead (robust process-shared mutexes only) logs "os_mutex2_enter
 * return EOWNERDEAD", makes the mutex consistent and continues as owner;
 * any other enter failure halts.  A failed unlock is ignored.  Mutexes are
 * not recursive.
 * ======================================================================== */

/* Mutex record; callers embed it.  The system mutex has default attributes
 * (process-shared and robust when made by os_mutex2_create_share or
 * os_smutex_create). */
typedef struct os_mutex2 {
  pthread_mutex_t mutex;
  u16 level; /* lock-ordering level; 0, nothing checks it */
  i32 owner; /* -1 after every enter and exit */
} os_mutex2;

/* A mutex in an anonymous shared mapping, shared with forked children. */
typedef struct os_shared_mutex {
  pthread_mutex_t* mutex;
  i32 level;
} os_shared_mutex;

/* Live mutex records (informative, not exact under races), the start count
 * of os_mutex2_init and the mutex the first start creates. */
QZ_API_DATA i32 global_n_mutexes;
QZ_API_DATA i32 os_mutex_init_cnt;
QZ_API_DATA os_mutex2 interlock_mutex;

/* Initialises *mutex with default attributes, level 0, and counts it.
 * Returns 1.  Halts when the system refuses ("mutex_init failure in
 * os_mutex_create"). */
QZ_API i32 os_mutex2_create(os_mutex2* mutex);
/* As os_mutex2_create without halting: 1, or 0 with "mutex_init failure in
 * os_mutex_create(%d:%s)" in desc (when given). */
QZ_API i32 os_mutex2_create_with_desc(os_mutex2* mutex, char* desc);
/* Uncounts and destroys *mutex.  Returns 1.  Halts when the system refuses
 * ("os_mutex_free failure"). */
QZ_API i32 os_mutex2_free(os_mutex2* mutex);
/* As os_mutex2_free without halting: 1, or 0 with "os_mutex_free
 * failure(%d:%s)" in desc (when given). */
QZ_API i32 os_mutex2_free_with_desc(os_mutex2* mutex, char* desc);
/* Has no effect: the level is not changed after creation. */
QZ_API void os_mutex2_set_level(os_mutex2* mutex, i32 level);
/* Reference-counted start and stop of the mutex layer: the first start
 * creates interlock_mutex, the last stop frees it.  Called from the
 * library's own start and stop, which serialise them.  May halt as
 * os_mutex2_create and os_mutex2_free do. */
QZ_API void os_mutex2_init(void);
QZ_API void os_mutex2_deinit(void);
/* Allocates a record with the system allocator, creates it and stores its
 * address in *out.  Returns 1, or 0 with *out NULL when memory is short.
 * May halt as os_mutex2_create. */
QZ_API i32 os_mutex_create_ext(os_mutex2** out);
/* Frees a record of os_mutex_create_ext as os_mutex2_free does and
 * releases it.  Returns 1.  May halt as os_mutex2_free. */
QZ_API i32 os_mutex_free_ext(os_mutex2* mutex);

/* One non-blocking attempt: 1 when the mutex was taken, else 0.  Does not
 * touch `owner`. */
QZ_API i32 os_mutex2_try_enter(os_mutex2* mutex);
/* Enters by the enter convention; owner becomes -1.  Halts on an enter
 * failure other than a dead previous owner. */
QZ_API void os_mutex2_enter(os_mutex2* mutex);
/* Leaves: owner becomes -1, then the mutex is unlocked; a failed unlock
 * is ignored.  Requires the caller to hold the mutex. */
QZ_API void os_mutex2_exit(os_mutex2* mutex);
/* os_mutex2_enter and os_mutex2_exit as callable operations; return 1. */
QZ_API i32 os_mutex_enter_ext(os_mutex2* mutex);
QZ_API i32 os_mutex_exit_ext(os_mutex2* mutex);
/* Enter that tells the host's session machinery about the wait: one try;
 * when it fails and wait_id is not 0xFFFF and note is set, slot 23 begins a
 * session wait; slot 34 notes the wait; the mutex is entered by the enter
 * convention; slot 35 ends the note and, when slot 23 gave a token, slot 24
 * ends the session wait and its result is returned.  Returns 1 when the
 * first try took the mutex; otherwise slot 24's result, or a value without
 * meaning.  Halts as os_mutex2_enter. */
QZ_API i32 os_mutex_enter_sess_wevt(void* sess, os_mutex2* mutex, i64 value, u16 wait_id, i32 note);

/* Maps a shared anonymous area and initialises a process-shared mutex in
 * it (level 0, counted).  desc (required, emptied first) receives
 * "sys error:mmap(%d:%s)" or "sys error:pthread_mutex_init(%d:%s)" on
 * failure.  Returns 1 or 0. */
QZ_API i32 os_shared_mutex_create(os_shared_mutex* mutex, char* desc);
/* One non-blocking attempt on the mapped mutex: 1 when taken, else 0. */
QZ_API i32 os_shared_mutex_try_enter(os_shared_mutex* mutex);
/* Uncounts and destroys the mutex, then unmaps its area: 1; on failure 0
 * with "os_shared_mutex_free failure(%d:%s)" in desc (when given) and the
 * mapping left in place. */
QZ_API i32 os_shared_mutex_free_with_desc(os_shared_mutex* mutex, char* desc);

/* Initialise *mutex process-shared and robust (for memory several
 * processes map), level 0, counted.  Return 1, or 0 after logging when an
 * attribute cannot be set.  Halt when the initialisation itself fails. */
QZ_API i32 os_mutex2_create_share(os_mutex2* mutex);
QZ_API i32 os_smutex_create(os_mutex2* mutex);
/* Uncounts and destroys a robust shared mutex.  Returns 1.  Halts when the
 * system refuses ("os_mutex_free failure"). */
QZ_API i32 os_smutex_free(os_mutex2* mutex);
/* Returns 1: a process that maps another process's mutex has nothing to
 * initialise. */
QZ_API i32 os_smutex_open(os_mutex2* mutex);

/* ========================================================================
 * Events
 *
 * A manual-reset flag with a wait.  os_event2 is process-private;
 * os_sevent is the same record in memory shared between processes, built
 * on a robust mutex and rebuilt when a process died holding it.  Time-outs
 * run on the monotonic clock.
 * ======================================================================== */

typedef struct os_event2 {
  i32 flag; /* 1 set, 0 clear */
  pthread_mutex_t mutex;
  pthread_cond_t cond; /* on the monotonic clock */
} os_event2;
typedef os_event2 os_sevent;

/* Clear flag, default mutex, monotonic condition.  Returns 1.  Halts when
 * the system refuses ("os_event2_create failure"). */
QZ_API i32 os_event2_create(os_event2* event);
/* As os_event2_create, reporting "os_event2_create failure(%d:%s)". */
QZ_API i32 os_event2_create_with_desc(os_event2* event, char* desc);
/* Destroys mutex and condition.  Halts when the system refuses
 * ("os_event2_free failure"). */
QZ_API void os_event2_free(os_event2* event);
/* As os_event2_free: 1, or 0 with "os_event2_free failure(%d:%s)". */
QZ_API i32 os_event2_free_with_desc(os_event2* event, char* desc);
/* Sets the flag and wakes every waiter (nobody when it was set already).
 * Returns 1.  Halts when the system refuses ("os_event2_set failure"). */
QZ_API i32 os_event2_set(os_event2* event);
/* As os_event2_set, reporting "os_event2_set failure(%d:%s)". */
QZ_API i32 os_event2_set_with_desc(os_event2* event, char* desc);
/* Clears the flag.  Halts when the system refuses ("os_event2_reset
 * failure"). */
QZ_API void os_event2_reset(os_event2* event);
/* As os_event2_reset: 1, or 0 with "os_event2_reset failure(%d:%s)". */
QZ_API i32 os_event2_reset_with_desc(os_event2* event, char* desc);
/* Returns 1 at once when the flag is set, else after one wake-up: 1 does
 * not prove that the flag is still set.  Halts when the system refuses
 * ("os_event2_wait failure"). */
QZ_API i32 os_event2_wait(os_event2* event);
/* As os_event2_wait, reporting "os_event2_wait failure(%d:%s)". */
QZ_API i32 os_event2_wait_with_desc(os_event2* event, char* desc);
/* As os_event2_wait with a deadline ms milliseconds ahead: 0 when the wait
 * timed out, 1 otherwise.  Halts as os_event2_wait. */
QZ_API i32 os_event2_wait_timeout(os_event2* event, u32 ms);
/* As os_event2_wait_timeout, reporting "os_event2_wait failure(%d:%s)". */
QZ_API i32 os_event2_wait_timeout_with_desc(os_event2* event, u32 ms, char* desc);
/* As os_event2_wait_timeout with the time-out in microseconds. */
QZ_API i32 os_event2_wait_timeout_usec(os_event2* event, u32 usec);
/* Clear flag; mutex process-shared and robust; condition process-shared on
 * the monotonic clock.  Returns 1.  Halts on any failure
 * ("os_event2_create_share failure"). */
QZ_API i32 os_event2_create_share(os_event2* event);
/* Returns 1 and does nothing. */
QZ_API i32 os_event2_multiple_wait(void);

/* Shared events.  Every failure halts; an operation that finds the
 * previous mutex owner dead logs it, makes the mutex consistent, rebuilds
 * the event clear (os_sevent_init) and goes on. */
/* As os_event2_create_share. */
QZ_API void os_sevent_create(os_sevent* event);
/* Clears the flag and initialises the condition again (process-shared,
 * monotonic clock). */
QZ_API void os_sevent_init(os_sevent* event);
/* Does nothing: the creating process initialised the event. */
QZ_API void os_sevent_open(os_sevent* event);
/* Destroys mutex and condition. */
QZ_API void os_sevent_free(os_sevent* event);
/* As os_event2_wait. */
QZ_API void os_sevent_wait(os_sevent* event);
/* Waits until the flag is set or ms milliseconds passed, waiting again
 * after every wake-up that finds it clear: 1 when the flag was found set,
 * 0 on time-out.  The second argument is not read. */
QZ_API i32 os_sevent_wait_timeout(os_sevent* event, i64 reserved, u32 ms);
/* Clears the flag. */
QZ_API void os_sevent_reset(os_sevent* event);
/* Sets the flag and wakes every waiter. */
QZ_API void os_sevent_set(os_sevent* event);
/* Sets the flag and wakes one waiter. */
QZ_API void os_sevent_set_ex(os_sevent* event);
/* Without the mutex: wakes every waiter, then sets the flag; when the wake
 * fails it logs "os_sevent_force_broadcast return -1" and leaves the flag.
 * A waiter between its test and its wait may miss this wake-up. */
QZ_API void os_sevent_force_broadcast(os_sevent* event);

/* ========================================================================
 * Atomic counters and spin locks
 *
 * Ordering: "full barrier" forms are a sequentially consistent
 * read-modify-write followed by a full fence; "_atomic"/"_seq_cst" forms
 * the sequentially consistent read-modify-write alone; "_relaxed" forms
 * atomic without ordering.  None blocks or fails.  Words are naturally
 * aligned and owned by the caller.
 * ======================================================================== */

/* Full barrier; return the new value. */
QZ_API i32 os_interlock_inc(i32* word);
QZ_API i32 os_interlock_dec(i32* word);
QZ_API i32 os_interlock_add(i32* word, i32 n);
QZ_API i32 os_interlock_or(i32* word, i32 mask);
QZ_API i32 os_interlock_and(i32* word, i32 mask);
/* Full barrier; return the previous value. */
QZ_API i32 os_interlock_or_org(i32* word, i32 mask);
QZ_API i32 os_interlock_and_org(i32* word, i32 mask);
/* Full barrier: stores new_value when the word equals expected; returns
 * the value found. */
QZ_API i32 os_interlock_compare_and_swap(i32* word, i32 expected, i32 new_value);
/* As os_interlock_compare_and_swap; returns 1 when stored, else 0. */
QZ_API i32 os_interlock_bool_compare_and_swap(i32* word, i32 expected, i32 new_value);
/* 64-bit counters, full barrier; return the new value. */
QZ_API i64 os_interlock_inc64(i64* word);
QZ_API i64 os_interlock_dec64(i64* word);
QZ_API i64 os_interlock_add64(i64* word, i64 n);
/* 64-bit compare-and-swap: the value found / 1 when stored. */
QZ_API i64 os_interlock_compare_and_swap64(i64* word, i64 expected, i64 new_value);
QZ_API i32 os_interlock_bool_compare_and_swap64(i64* word, i64 expected, i64 new_value);

/* Acquiring loads. */
QZ_API i32 os_interlock_read(const i32* word);
QZ_API i64 os_interlock_read64(const i64* word);
/* Sequentially consistent exchanges; return the previous value. */
QZ_API i32 os_interlock_write(i32* word, i32 value);
QZ_API i64 os_interlock_write64(i64* word, i64 value);
QZ_API void* os_interlock_pointer_write(void** word, void* value);
/* Exchange followed by a full fence. */
QZ_API void os_interlock_set(i32* word, i32 value);

/* Sequentially consistent, no extra fence; return the new value. */
QZ_API i32 os_interlock_inc_atomic(i32* word);
QZ_API i32 os_interlock_atomic_inc_seq_cst(i32* word);
QZ_API i32 os_interlock_add_atomic(i32* word, i32 n);
QZ_API i64 os_interlock_atomic_inc64_seq_cst(i64* word);

/* Relaxed; return the new value (the read: the value).  The second
 * argument is not read. */
QZ_API i32 os_interlock_atomic_inc_relaxed(i32* word, i32 reserved);
QZ_API i32 os_interlock_atomic_dec_relaxed(i32* word, i32 reserved);
QZ_API i64 os_interlock_atomic_inc64_relaxed(i64* word, i64 reserved);
QZ_API i32 os_interlock_atomic_read_relaxed(i32* word, i32 reserved);

/* Try-lock on a word that is 0 when free: the caller owns it when its
 * increment gives 1 (returns 1).  A failed attempt takes its increment
 * back, adds 1 (plainly) to *n_fail when n_fail is given, and returns 0. */
QZ_API i32 os_interlock_lock(i32* word, i32* n_fail);
/* os_interlock_lock without a failure counter. */
QZ_API i32 os_interlock_lock_no_wait(i32* word);
/* Up to n_attempts back-to-back attempts (at least 1): 1 on the first
 * success, 0 after n_attempts failures. */
QZ_API i32 os_interlock_lock_times(i32* word, i32 n_attempts);
/* Decrements the word (full barrier); only the owner calls it. */
QZ_API void os_interlock_release(i32* word);
/* os_interlock_lock and os_interlock_release with relaxed updates; the
 * reserved values are not read. */
QZ_API i32 os_interlock_atomic_lock(i32* word, i32* n_fail, i64 reserved1, i64 reserved2);
QZ_API void os_interlock_atomic_release(i32* word, i64 reserved1, i64 reserved2);

/* Shared/exclusive word: bit 31 marks an exclusive holder, bits 0-30
 * count shared holders.  Neither attempt waits. */
/* Shared attempt: 1 when no exclusive holder; otherwise backs out, counts
 * the failure in *n_fail (when given) and returns 0. */
QZ_API i32 os_interlock_s_lock(i32* word, i32* n_fail);
/* Leaves a shared hold. */
QZ_API void os_interlock_s_unlock(i32* word);
/* Exclusive attempt: 1 when the word was 0; a word with shared holders is
 * left unchanged and 0 returned; 0 when another exclusive holder has it. */
QZ_API i32 os_interlock_x_lock_no_wait(i32* word);
/* Leaves the exclusive hold (clears bit 31). */
QZ_API void os_interlock_x_unlock(i32* word);

/* Takes a system spin lock (a pthread_spinlock_t, which the C library
 * defines as volatile int): global_os_var.spin_count tries, then a yield,
 * and again until it is taken.  Halts when a try fails for another reason
 * than a busy lock ("spin2_enter ERROR").  The lock is left with the
 * system's unlock call. */
QZ_API void spinp_enter(volatile int* lock);

/* ========================================================================
 * Reader-writer locks, semaphores and conditions
 *
 * Every failure of the system primitive beneath them halts (the
 * reader-writer locks also write event 289 with the failing call's name).
 * ======================================================================== */

/* Reader-writer lock; callers embed it.  Its storage holds one system
 * reader-writer lock with default attributes. */
typedef struct os_rwlock {
  union {
    unsigned char bytes[56];
    i64 align;
  } system_lock;
} os_rwlock;

/* Initialise, destroy, take shared, leave shared, take exclusive, leave
 * exclusive.  Halt when the system refuses. */
QZ_API void os_rwlock_create(os_rwlock* lock);
QZ_API void os_rwlock_free(os_rwlock* lock);
QZ_API void os_rwlock_s_lock(os_rwlock* lock);
QZ_API void os_rwlock_s_unlock(os_rwlock* lock);
QZ_API void os_rwlock_x_lock(os_rwlock* lock);
QZ_API void os_rwlock_x_unlock(os_rwlock* lock);

/* Counting semaphore inside one process; callers embed it. */
typedef struct os_semaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond; /* on the monotonic clock */
  i32 count;           /* available units */
} os_semaphore;

/* Semaphore operations return 1 and halt when the system refuses. */
/* Creates with 1 unit. */
QZ_API i32 os_semaphore_create(os_semaphore* sem);
/* Creates with `count` units. */
QZ_API i32 os_semaphore_create2(os_semaphore* sem, i32 count);
/* Destroys mutex and condition. */
QZ_API i32 os_semaphore_free(os_semaphore* sem);
/* Waits while no unit is available, then takes one. */
QZ_API i32 os_semaphore_p(os_semaphore* sem);
/* os_semaphore_p that notes the wait with the host (slots 34 and 35) when
 * wait_id is not 0xFFFF and no unit was available at the first look. */
QZ_API i32 os_semaphore_p_wevt(void* sess, os_semaphore* sem, u16 wait_id);
/* Takes a unit and returns 1, or returns 0 when ms milliseconds passed
 * first (0 ms: no wait). */
QZ_API i32 os_semaphore_p_timeout(os_semaphore* sem, u32 ms);
/* Waits until a unit is available, then takes all; returns how many. */
QZ_API i32 os_semaphore_batch_p(os_semaphore* sem);
/* Adds one unit and wakes one waiter. */
QZ_API i32 os_semaphore_v(os_semaphore* sem);
/* Adds n units and wakes one waiter n times. */
QZ_API i32 os_semaphore_batch_v(os_semaphore* sem, i32 n);

/* Condition with a count of signals posted and not yet consumed (waiters
 * consume it under their mutex); callers embed it. */
typedef struct os_cond {
  pthread_cond_t cond;
  i32 count;
} os_cond;

/* Condition operations halt when the system refuses. */
/* Default condition with `count` pending signals. */
QZ_API void os_cond_create(os_cond* cond, i32 count);
QZ_API void os_cond_free(os_cond* cond);
/* Requires `mutex` held: adds one signal, leaves the mutex, wakes one
 * waiter.  Returns with the mutex released. */
QZ_API void os_cond_set(os_cond* cond, os_mutex2* mutex);
/* As os_cond_set with n signals and n wake-ups. */
QZ_API void os_cond_set_ex(os_cond* cond, os_mutex2* mutex, i32 n);

/* Machine-wide semaphores.  An instance semaphore is a one-semaphore System V
 * set keyed by a name (permissions 0600); every change is undone by the
 * system when the process ends, so a dead instance gives its unit back.
 * The variant over a named shared-memory area holds a robust process-shared
 * mutex in its first bytes. */
#define OS_SEMA2_NAME_SIZE 132
#define OS_SEMA2_SHM_NAME_SIZE 260
#define OS_SEMA2_TEXT_SIZE 256 /* bytes of os_sema2_is_exist's text buffer */

typedef struct os_sema2 {
  char name[OS_SEMA2_NAME_SIZE];         /* "Global\QZ$INNER<key>" */
  i32 sem_id;                            /* the system's set id */
  u32 key;                               /* 0 once freed */
  char shm_name[OS_SEMA2_SHM_NAME_SIZE]; /* shared-memory name of the variant (the caller's) */
  void* shm;                             /* its mapping (104 bytes), or NULL */
} os_sema2;

/* The key of a name: the low 4 bits of n in bits 28..31; below them 0 for a
 * null or empty name, the two bytes of a 2-character name (first byte low),
 * else the low 28 bits of the name's FNV-style hash. */
QZ_API u32 os_sema2_key_get(const char* name, i32 n);
/* Writes "Global\<prefix><key as %d>" into buf (OS_SEMA2_NAME_SIZE bytes). */
QZ_API void os_sema2_name_get(char* buf, const char* prefix, u32 key);
/* The instance check: 1 when this process now holds the semaphore of
 * (name, n), 0 when another instance holds it (the unit is given back) or
 * on failure, with *code -7161 (no semaphore space) or -135, else 0.  Up to
 * four tries per step, 10 ms times the failures apart. */
QZ_API i32 os_sema2_create(os_sema2* rec, const char* name, i32 n, i32* code);
QZ_API i32 os_sema2_create_low(os_sema2* rec, u32 key, i32* code);
/* 1 when the semaphore of (name, n) exists and is held (or cannot be read
 * for lack of rights), else 0; an explanatory line always goes into text
 * (OS_SEMA2_TEXT_SIZE bytes). */
QZ_API i32 os_sema2_is_exist(const char* name, i32 n, i32 reserved, char* text);
/* Opens the existing set of key into rec: 1, or 0 with *err (reported on the
 * console and in the event log). */
QZ_API i32 os_sema2_id_get(os_sema2* rec, u32 key, i32* err);
/* Take or give one unit (undone at process end): 0 or the error number. */
QZ_API i32 os_sema2_p(os_sema2* rec);
QZ_API i32 os_sema2_v(os_sema2* rec);
/* Time of the set's last operation, or -1. */
QZ_API i64 os_sema2_otime_get(i32 sem_id);
/* Gives this process's unit back and removes the set: 1 (also when rec
 * holds no key), 0 on failure. */
QZ_API i32 os_sema2_free(os_sema2* rec);
/* The shared-memory variant on rec->shm_name: create (and initialise the
 * mutex) or open it: 1, or 0 with *err; free unmaps and removes the name,
 * 1. */
QZ_API i32 os_sema2_create_low_ex(os_sema2* rec, i32* err);
QZ_API i32 os_sema2_id_get_ex(os_sema2* rec, i32* err);
QZ_API i32 os_sema2_free_ex(os_sema2* rec);
/* shm_open(3) (close-on-exec) and shm_unlink(3). */
QZ_API i32 aq_shm_open(const char* name, i32 flags, u32 mode);
QZ_API i32 aq_shm_unlink(const char* name);

/* ========================================================================
 * Threads
 * ======================================================================== */

typedef pthread_t os_thread_t;
typedef void* (*os_thread_start_t)(void*);

#define OS_THREAD_INVALID ((os_thread_t)-1)
#define OS_CPU_NONE 0xFFFF /* no processor index */

/* Thread kinds, taken from the thread's name: 'W' for names containing
 * "uthr_worker_thread", "uthr_task_thread", "uthr_db_thread",
 * "lthd_worker_thread" or "thrd_worker_thread" (stack: worker_stack_kb
 * KiB), 'I' for names containing "os_io", 'X' for the rest (1 MiB). */
#define OS_THREAD_KIND_WORKER 'W'
#define OS_THREAD_KIND_IO 'I'
#define OS_THREAD_KIND_OTHER 'X'

/* Head of a host session that the per-thread record copies from. */
typedef struct os_sess_head {
  i64 id;
  i16 time_zone;
} os_sess_head;

/* Per-thread record, kept under the key global_os_var.worker_index while
 * thread_records is on.  It belongs to its thread's caller. */
typedef struct thrd_info {
  i32 tid;          /* kernel thread id of the owner */
  i64 sess_id;      /* session served now, -1 for none */
  u8 host_area[16]; /* reserved for the host, zero */
  u8 state;         /* 'N' at initialisation */
  i16 time_zone;    /* time zone of the current session */
  void* pha;        /* host value */
  u64 user_value;   /* value given to thrd_info_init */
  u8 reserved[16];  /* zero */
} thrd_info;

/* Creation.  Each returns the thread handle, also stored through `out`
 * when given, or OS_THREAD_INVALID.  Threads are detached unless said.
 * With cpu_percent set (or a processor index given) a thread is bound
 * round-robin to a share of the processors.  A creation refused for lack of
 * resources is retried 50 times 10 ms apart.  With `stop` set a failure
 * halts. */
/* Kind from the name, no processor index; halts on failure. */
QZ_API os_thread_t os_thread_create(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
/* As os_thread_create without halting. */
QZ_API os_thread_t os_thread_create_2(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
/* Asks slot 26 with (host_value, host_name, &global_os_hook) for a
 * processor index (none without it) and creates as os_thread_create_low.
 * The third argument is not read. */
QZ_API os_thread_t os_thread_create_with_cpu_bind(i64 host_value, const char* host_name, i64 reserved,
                                                  os_thread_start_t start, void* arg, os_thread_t* out,
                                                  const char* name, i32 stop);
/* Kind from the name, then os_thread_create_low2; a failure is logged
 * ("Fail to create thread %s errno:%d"). */
QZ_API os_thread_t os_thread_create_low(os_thread_start_t start, void* arg, os_thread_t* out, const char* name,
                                        i32 stop, u16 cpu_index);
/* The detached creation path with an explicit kind and processor index
 * (OS_CPU_NONE for none); the error number goes to *err when err is given
 * (cleared first). */
QZ_API os_thread_t os_thread_create_low2(os_thread_start_t start, void* arg, os_thread_t* out, char kind, i32 stop,
                                         u16 cpu_index, i32* err);
/* Joinable creation, kind from the name, without halting; a failure writes
 * event 318. */
QZ_API os_thread_t os_thread_create_2_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
/* Joinable creation, kind from the name; a failure writes event 318. */
QZ_API os_thread_t os_thread_create_low_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name,
                                           i32 stop);
/* The joinable creation path; join the thread with os_thread_join.  The
 * error number goes to *err when err is given. */
QZ_API os_thread_t os_thread_create_low2_ex(os_thread_start_t start, void* arg, os_thread_t* out, char kind,
                                            i32 stop, i32* err);

/* Called first by every started thread: names the kernel thread (its
 * first 15 characters).  With slot 4 set, registers the thread with the
 * host (and, given an environment other than (void*)-1, attaches it through
 * slot 10) and returns slot 4's handle; without it stores `type` in the
 * companion record (an os_thrd_companion), links it from thrd and returns
 * NULL. */
QZ_API void* os_thread_vtab_reg_ex(os_thrd_link* thrd, void* companion, u64 type, const char* name,
                                   const char* desc, void* env, const char* file, i32 line);
/* Has no effect. */
QZ_API void os_thread_end(void);
/* Has no effect; returns 1. */
QZ_API i32 os_thread_set_priority(os_thread_t thread, i32 priority);

/* Kernel thread id of the caller. */
QZ_API i32 os_thread_self_id(void);
/* Waits for a joinable thread to end and discards its exit value; returns
 * the system's result (0 on success).  The second argument is not read. */
QZ_API i32 os_thread_join(os_thread_t thread, void* reserved);
/* 0 only when the system reports that no such thread exists, else 1. */
QZ_API i32 os_thread_is_alive(os_thread_t thread);
/* Changes the calling thread's signal mask (pthread_sigmask); returns 0. */
QZ_API i32 os_thread_sigmask(i32 how, const sigset_t* set, sigset_t* old_set);
/* 0 yields the processor; otherwise sleeps ms milliseconds.  A sleep cut
 * short by a signal is logged and ends early. */
QZ_API void os_thread_sleep(u32 ms);
QZ_API void os_thread_sleep_low(u32 ms);
/* 0 yields; otherwise sleeps usec microseconds; returns the system's
 * result. */
QZ_API i32 os_thread_sleep_us(u32 usec);
/* The processor the caller is bound to; OS_CPU_NONE when not bound to a
 * single one or the set cannot be read; -1 when the thread's attributes
 * cannot be read. */
QZ_API i32 os_thread_getaffinity(void);
/* Binds the caller to processor `index` and returns the system's result;
 * OS_CPU_NONE changes nothing and is returned. */
QZ_API i32 os_thread_set_affinity(u16 index);

/* Thread-specific keys: 0 on success, else EC_THREAD_LOCAL_STORAGE_ALLOC_FAIL,
 * EC_THREAD_LOCAL_STORAGE_FREE_FAIL or EC_THREAD_LOCAL_STORAGE_SET_VALUE_FAIL.
 * Keys have no destructor. */
QZ_API i32 os_tls_alloc_key(u32* key);
QZ_API i32 os_tls_free_key(u32 key);
QZ_API i32 os_tls_set_value(u32 key, void* value);
/* The calling thread's value of the key; NULL when none. */
QZ_API void* os_tls_get_value(u32 key);

/* Per-thread records (nothing happens while thread_records is off). */
/* Clears *record (when given) with sess_id -1, tid of the caller, state
 * 'N' and user_value, and stores its address (or NULL) under the key. */
QZ_API void thrd_info_init(u64 user_value, thrd_info* record);
/* Stores NULL under the key. */
QZ_API void thrd_info_reset(void);
/* The calling thread's record, or NULL. */
QZ_API thrd_info* thrd_info_lookup(void);
/* On the caller's record: sess_id -1 for sess (void*)-1, else the
 * session's id and time zone; sess begins with os_sess_head. */
QZ_API void thrd_set_sessid(void* sess);
/* thrd_set_sessid((void*)-1). */
QZ_API void thrd_reset_sessid(void);
/* sess_id of the caller's record, -1 without one. */
QZ_API i64 thrd_get_sessid(void);
/* Sets time_zone of the caller's record. */
QZ_API void thrd_set_local_time_zone(i16 value);
/* Read and write pha of the caller's record (NULL without one). */
QZ_API void* thrd_get_pha(void);
QZ_API void thrd_set_pha(void* pha);

/* ========================================================================
 * OS allocator and machine facts
 *
 * Every block from os_malloc is preceded by an 8-byte header whose first
 * byte tells os_free how it was made: OS_MEM_TAG_PLAIN (a system-heap
 * block), OS_MEM_TAG_CHECKED (inside a guarded area: [area address][L = n +
 * 8][header][n bytes][area address]) or OS_MEM_TAG_HUGE (a host's huge-page
 * mapping; bytes 1-7 hold its length, least significant first) or
 * OS_MEM_TAG_CLASS (a system-heap block made at the full size of a class of
 * the memory facade's per-thread cache; byte 1 holds the class).  With a
 * host's memory limit, checked blocks are accounted against a process-wide
 * reservation total.  os_malloc and os_free are thread-safe.
 * ======================================================================== */

#define OS_MEM_TAG_PLAIN 0
#define OS_MEM_TAG_CHECKED 'E'
#define OS_MEM_TAG_HUGE 'H'
#define OS_MEM_TAG_CLASS 'C'

/* Process-wide accounting record: 132 64-bit words. */
typedef struct os_mem_info {
  u64 pct_limit;      /* percentage limit in bytes, 0 for none */
  u64 abs_limit;      /* absolute limit in bytes, 0 for none */
  u64 reserved;       /* bytes currently reserved */
  u64 huge_threshold; /* huge-page threshold set by the host */
  u64 n_alloc[64];    /* allocations by size class */
  u64 n_free[64];     /* releases by size class */
} os_mem_info;

QZ_API_DATA os_mem_info global_os_mem_info;
/* The system's huge-page size in MiB (initially 1). */
QZ_API_DATA i32 os_mem_hugepage_size;

/* Returns n usable bytes, or NULL.  With an absolute limit and the host's
 * state (slot 36) absent or 4, an allocation beyond the limit is refused
 * (os_malloc_ex2); otherwise os_malloc_ex(n, NULL). */
QZ_API void* os_malloc(u64 n);
/* The general allocation: a checked block when mem_check or secure_clear
 * is on (*over_limit, when given, set to 1 when the reservation went
 * beyond a limit; the block is made all the same), else a plain block
 * (*over_limit 0).  Counts the size class with mem_stat on.  NULL when the
 * system heap fails or the size overflows. */
QZ_API void* os_malloc_ex(u64 n, i32* over_limit);
/* os_malloc_ex that gives the block back and returns NULL when it went
 * beyond a limit. */
QZ_API void* os_malloc_ex2(u64 n);
/* Reserves len bytes and makes a guarded area around them; returns the
 * address after the area's first 16 bytes (the header's place), or NULL
 * with the reservation given back. */
QZ_API void* os_malloc_with_chk(u64 len, i32* over_limit);
/* Releases a block of os_malloc by its header tag; NULL does nothing.
 * Halts on a broken guard ("mem2 magic check failed in os_free_with_check,
 * system halt!"). */
QZ_API void os_free(void* ptr);
/* Releases a checked block given its header address.  Halts on a broken
 * guard. */
QZ_API void os_free_with_chk(void* header);
/* Checks the guards of a checked block without releasing it; NULL and
 * unchecked blocks pass.  Returns 1.  Halts on a broken guard. */
QZ_API i32 os_chk_without_free(void* ptr);

/* Adds n to the reservation total (kept in every case); 1 when the total
 * stays within both limits, else 0. */
QZ_API i32 os_mem_reserve(u64 n);
/* Subtracts n from the reservation total. */
QZ_API void os_mem_release(u64 n);
/* 1 when the total plus n would stay within both limits; changes nothing. */
QZ_API i32 os_mem_reserve_check(u64 n);
/* 1 when a percentage limit is set and the total exceeds it. */
QZ_API i32 os_mem_is_overflow(void);
/* The reservation total in bytes (both names): what os_mem_reserve added
 * minus what os_mem_release took back, read atomically; 0 before the
 * first reservation.  Requires nothing; any thread. */
QZ_API u64 os_mem_reserved_size(void);
QZ_API u64 os_mem_alloced(void);
/* Returns the address of global_os_mem_info. */
QZ_API os_mem_info* global_os_mem_info_get(void);
/* Host start: sets the limits from a percentage of memory plus swap and
 * an absolute size in GiB (100 and 0: none) and switches checking on. */
QZ_API void os_mem_init(i32 percent, u32 gib);
/* Clears both count arrays. */
QZ_API void os_mem_info_ini(void);
/* Host stop: clears the record and switches secure_clear and mem_check
 * off. */
QZ_API void os_mem_deinit(void);
/* Stores the huge-page threshold and finds os_mem_hugepage_size (the
 * threshold becomes 0 when huge pages are not available). */
QZ_API void os_mem_set_hugeage_threshold(u64 bytes);
/* Excludes the whole pages inside [addr, addr + len) from core dumps;
 * page_size is a power of two.  A failure writes event 679. */
QZ_API void os_mem_mark_no_core(void* addr, u64 len, u64 page_size);

/* Machine facts.  Readers of missing files give 0 (or fall back as
 * said). */
/* KiB after "MemFree", "MemTotal" or the given key of /proc/meminfo (its
 * first 1020 bytes). */
QZ_API u64 os_mem_get_free_space(void);
QZ_API u64 os_mem_installed(void);
QZ_API u64 os_mem_get_mem_info(const char* key);
/* Memory and swap in bytes from the system's summary; used = total - free
 * - buffers - cache. */
QZ_API void os_mem_info_get(u64* total, u64* used, u64* free_bytes, u64* swap_total, u64* swap_free);
/* The same from the memory cgroup's limits and usage; the machine's
 * figures when there is no limit or a file is missing. */
QZ_API void os_mem_info_get_in_containered(u64* total, u64* used, u64* free_bytes, u64* swap_total,
                                           u64* swap_free);
/* Reads a file as text.  With *buffer given: at most chunk - 1 bytes into
 * it; with *buffer NULL: into a block of os_malloc grown by chunk bytes
 * as needed, stored in *buffer (the caller frees it with os_free).  The
 * text is terminated; returns its length, or -1 when the file cannot be
 * opened or memory is short. */
QZ_API i64 os_open_and_read_file(const char* path, char** buffer, u32 chunk);
/* First character that is not white space. */
QZ_API char* os_mem_skip_space(char* text);
/* Skips white space and the word after it; the position after the word. */
QZ_API char* os_mem_skip_token(char* text);
/* The three load averages of /proc/loadavg; all 0 when unreadable. */
QZ_API void os_load_info_get(float* load1, float* load5, float* load15);
/* Sum of the first 4 numbers (n 4) or first 7 (other n) of a "cpu" line. */
QZ_API u64 os_total_jiffies(const char* line, i32 n);
/* User, system and idle percentages since the previous call (process-wide
 * previous values, shared without a lock); 0 when unreadable. */
QZ_API void os_cpu_rate_info_get(float* user, float* sys, float* idle);
/* (t1 - t2) in seconds. */
QZ_API float os_time_dif(const struct timeval* t1, const struct timeval* t2);
/* 1 for a blank or a tab. */
QZ_API i32 os_char_blank(char c);
/* Sets all six outputs to 0: network counters are not read. */
QZ_API void os_net_info_get(u64* value1, u64* value2, u64* value3, u64* value4, u64* value5, u64* value6);
/* Sums of total and free bytes over the mounted file systems of /etc/mtab
 * but "rootfs". */
QZ_API void os_disk_info_get(u64* total, u64* free_bytes);
/* The disk serial of the device a path resolves to, read from
 * /sys/block/NAME/uuid, into uuid_out (at least 37 bytes; "UNKNOWN" when
 * it cannot be read).  Returns 1 or 0. */
QZ_API i32 os_disk_uuid_get(const char* path, char* uuid_out);

/* ========================================================================
 * NUMA placement and processor counts
 * ======================================================================== */

/* NUMA placement through libnuma ("libnuma.so", then "libnuma.so.1"),
 * loaded by os_numa_init only when cpu_percent is 100 and the library
 * answers numa_available and a node count; otherwise (also without the
 * library or one of its fourteen entry points) NUMA stays off and the
 * allocations below come from os_malloc.  Init and deinit run once at a
 * host's start and stop. */
QZ_API void os_numa_init(void);
QZ_API void os_numa_deinit(void);
/* 1 when NUMA placement is on. */
QZ_API i32 os_numa_supported(void);
/* n bytes behind an 8-byte header (top byte 0xC8, below it the block's
 * length when libnuma made it, 0 from os_malloc): local, on node mod the
 * node count (node -1 or above 256: os_malloc), or interleaved.  NULL when
 * no memory. */
QZ_API void* os_numa_alloc(u64 n);
QZ_API void* os_numa_alloc_onnode(u64 n, i32 node);
QZ_API void* os_numa_alloc_interleaved(u64 n);
/* Returns a block of the three calls above (NULL ignored). */
QZ_API void os_numa_free(void* ptr);
/* Runs the calling thread on node mod the node count and binds its memory
 * there; nothing when NUMA is off or node is -1. */
QZ_API void os_numa_bind(i32 node);


/* Lines of /proc/cpuinfo beginning (case ignored) with "processor"; kept
 * after the first reading; at least 1. */
QZ_API i32 cpu_get_cpu_num(void);
/* "cpu cores" of the first processor; at least 1. */
QZ_API i32 cpu_get_core_num(void);
/* Largest "physical id" plus 1; at least 1. */
QZ_API i32 cpu_get_socket_num(void);
/* The readers behind them over the lines of `path` that begin (case
 * ignored) with prefix_len characters of prefix.  A file that cannot be
 * opened gives -1 (count) or 0 (cores, sockets) after "fopen error" and the
 * system's text on standard error. */
QZ_API i32 cpu_get_cpu_num_low(const char* path, const char* prefix, i32 prefix_len);
QZ_API i32 cpu_get_core_num_low(const char* path, const char* prefix, i32 prefix_len);
QZ_API i32 cpu_get_socket_num_low(const char* path, const char* prefix, i32 prefix_len);
/* Processors a container may use: its processor set bounded by its quota;
 * at least 1; cpu_get_cpu_num when the cgroup files are missing. */
QZ_API i32 cpu_get_in_containered(void);
/* First line of a file without its line end into buf of `size` bytes: 1,
 * or 0 when the file cannot be opened. */
QZ_API i32 cpu_get_file_val(const char* path, char* buf, i32 size);
/* Processors in one item of a processor list of `len` characters: "a-b"
 * gives b - a + 1, "n" gives 1, anything else 0. */
QZ_API i32 cpu_get_value_of_str(const char* text, i32 len);

/* ========================================================================
 * Console gate and runtime wrappers
 *
 * Every console message of the system goes through aq_printf_inner and
 * aq_fprintf_inner, silent on standard output and standard error until a
 * host calls aq_enable_print.  The copy wrappers take the size of their
 * destination and never write past it: a copy that does not fit is cut
 * (texts stay terminated when the size is at least 1).
 * ======================================================================== */

/* A destination size meaning "no bound" to aq_sprintf_inner. */
#define AQ_SIZE_UNBOUNDED 0xFFFFFFFFu
/* Size of the buffer aq_realpath_inner fills (the system's path limit). */
#define AQ_REALPATH_BUF_SIZE 4096

/* Turns console output on; nothing turns it off. */
QZ_API void aq_enable_print(void);
/* 1 when console output is on, else 0. */
QZ_API i32 aq_print_is_enable(void);

/* With console output on: formats to standard output and returns the
 * character count; otherwise writes nothing and returns 0. */
QZ_API i32 aq_printf_inner(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Formats to `stream`; standard output and standard error only with
 * console output on (else 0).  Returns the character count; 0 for a NULL
 * stream. */
QZ_API i32 aq_fprintf_inner(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Formats into buf of `size` bytes (AQ_SIZE_UNBOUNDED: up to 2147483647),
 * terminated; returns the count the whole text needs. */
QZ_API i32 aq_sprintf_inner(char* buf, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

/* Copies min(n, dst_size) bytes; returns dst. */
QZ_API void* aq_memcpy_inner(void* dst, u32 dst_size, const void* src, u32 n);
QZ_API void* aq_memcpy_large_inner(void* dst, u64 dst_size, const void* src, u64 n);
/* Overlapping copy of min(n, dst_size) bytes; returns dst. */
QZ_API void* aq_memmove_inner(void* dst, u32 dst_size, const void* src, u32 n);
/* Fills min(n, dst_size) bytes with `byte`; returns dst. */
QZ_API void* aq_memset_inner(void* dst, u64 dst_size, i32 byte, u64 n);
/* Text copy cut to dst_size - 1 characters; returns dst. */
QZ_API char* aq_strcpy_inner(char* dst, u32 dst_size, const char* src);
/* Appends src, cut to the room left in dst_size bytes; returns dst (left
 * alone when it holds no terminator within dst_size). */
QZ_API char* aq_strcat_inner(char* dst, u32 dst_size, const char* src);
/* As aq_strcat_inner with at most n characters of src. */
QZ_API char* aq_strncat_inner(char* dst, u32 dst_size, const char* src, u32 n);
/* Last occurrence of ch in text, or NULL (also for a NULL text). */
QZ_API char* aq_strrchr_inner(const char* text, i32 ch);

/* Resolves path into buf (AQ_REALPATH_BUF_SIZE bytes); returns buf, or NULL
 * with errno set when it cannot be resolved. */
QZ_API char* aq_realpath_inner(const char* path, char* buf);

/* Replaces the process image; returns -1 only on failure. */
QZ_API i32 aq_execv_inner(const char* path, char* const argv[]);
/* Directory stream or NULL. */
QZ_API DIR* aq_opendir_inner(const char* path);
/* 0 or -1. */
QZ_API i32 aq_unlink_inner(const char* path);
/* Descriptor (never 0, 1 or 2; close-on-exec) or -1; a create without a
 * mode gets 0666 less the umask. */
QZ_API i32 aq_open_2_inner(const char* path, i32 flags);
/* Descriptor (never 0, 1 or 2; close-on-exec) or -1. */
QZ_API i32 aq_open_3_inner(const char* path, i32 flags, u32 mode);
/* 0 or -1. */
QZ_API i32 aq_mkdir_inner(const char* path, u32 mode);
/* Stream (never on descriptor 0, 1 or 2; close-on-exec with or without
 * "e") or NULL; `mode` as for fopen. */
QZ_API FILE* aq_fopen_inner(const char* path, const char* mode);
/* 0 or -1. */
QZ_API i32 aq_fseek64_inner(FILE* stream, i64 offset, i32 origin);
/* Position or -1. */
QZ_API i64 aq_ftell64_inner(FILE* stream);
/* The shell's status for the command. */
QZ_API i32 aq_system_inner(const char* command);
/* 0 or -1. */
QZ_API i32 aq_rename_inner(const char* old_path, const char* new_path);

/* ========================================================================
 * Number parsing
 *
 * The code out may be NULL; the conversion result is returned in every
 * case.  Leading white space and a sign are accepted.
 * ======================================================================== */

/* Base 10 to a signed 64-bit value.  *code: EC_INVALID_NUMBER when any
 * character follows the number, else 0; out-of-range values saturate
 * silently. */
QZ_API i64 qz_atoi_with_code(const char* text, i32* code);
/* As qz_atoi_with_code, and EC_DATA_OVERFLOW for a value out of range. */
QZ_API i64 qz_atoi64_with_code(const char* text, i32* code);
/* To a double.  *code: EC_INVALID_NUMBER for trailing characters,
 * EC_DATA_OVERFLOW for overflow beyond the largest finite double or
 * underflow to 0, else 0. */
QZ_API double qz_atof_with_code(const char* text, i32* code);

/* ========================================================================
 * Paths, environment and error texts
 *
 * '/' is the separator added; '/' and '\' are both recognised when one is
 * removed.
 * ======================================================================== */

#define QZ_MAX_PATH_LEN 256
#define QZ_PATH_BUF_SIZE 257

/* Removes one trailing '/' or '\' from a text of at least 2 characters. */
QZ_API void cut_path_end_dir(char* path);
/* 1 when the text is exactly "/". */
QZ_API i32 path_is_root_dir(const char* path);
/* Appends '/' unless the text is "/" or already ends with one: 1.  0 for
 * NULL, empty, or more than 255 characters.  Requires room for two more
 * bytes (a QZ_PATH_BUF_SIZE buffer always has it). */
QZ_API i32 add_path_end_dir(char* path);
/* The working directory with a trailing '/' into buf of `size` bytes: 1,
 * or 0 when it cannot be read or the '/' does not fit. */
QZ_API i32 get_current_dir(char* buf, u32 size);
/* The same as get_current_dir. */
QZ_API i32 get_current_exec_dir(char* buf, u32 size);
/* Copies the value of environment variable `name`, when it has 1 to 256
 * characters, into dst (QZ_PATH_BUF_SIZE bytes) and returns 1; otherwise 0
 * with dst unchanged. */
QZ_API i32 get_env_path(const char* name, char* dst);
/* get_env_path of "QZ_HOME" and of "QZ_SVC_PATH". */
QZ_API i32 get_env_qzhome(char* dst);
QZ_API i32 get_env_qzsvc_path(char* dst);

/* The system's text for an error number.  The text belongs to the calling
 * thread and stays valid until its next call. */
QZ_API const char* utl_strerror(i32 err);
/* Does nothing; paired with utl_strerror by convention. */
QZ_API void utl_strerror_free(const char* text);

/* ========================================================================
 * File handles and storage back-ends
 *
 * One 32-bit handle serves three kinds of storage: -1 no file; any other
 * negative value an ASM handle; non-negative with OS_DFS_HANDLE_BIT set a
 * DFS handle; any other non-negative value a system descriptor.
 *
 * The back-ends are a host's: it fills the entry-point variables through
 * the registration calls and connects with os_asm_env_init and
 * os_dfs_env_init.  Every entry returns a signed code, negative on
 * failure.  ASM entries take the connection among their first two
 * arguments and, where they can fail with a description, end with a text
 * buffer of OS_ASM_TEXT_SIZE bytes and a code output; DFS entries take the
 * connection first and report only the code.
 * ======================================================================== */

typedef i32 os_handle;

#define OS_HANDLE_INVALID (-1)
#define OS_DFS_HANDLE_BIT 0x40000000
#define OS_ASM_TEXT_SIZE 520
#define OS_ASM_VERSION_V3 0x3000u /* ASM servers above it use the newer interface */
#define OS_DFS_NAME_SIZE 65
/* Bytes os_var_get_asmsvr_info writes at most into its host text. */
#define OS_ASMSVR_HOST_SIZE OS_DFS_NAME_SIZE

/* Storage kinds of os_file_type_via_path and os_file_type_via_id. */
enum {
  OS_FILE_KIND_NONE = 0,   /* handle -1 */
  OS_FILE_KIND_ASM = 1,
  OS_FILE_KIND_RAW = 2,    /* block device, or character device 162:n with n != 0 */
  OS_FILE_KIND_NORMAL = 3, /* ordinary file, missing path, other special file */
  OS_FILE_KIND_DFS = 4
};

/* ASM connection record heads, as the back-end lays them out for the
 * older (version up to OS_ASM_VERSION_V3) and the newer interface. */
typedef struct os_asm_conn_v2 {
  u8 connected;     /* non-zero while connected */
  u8 mode;          /* 2: connect with a node number */
  u16 port;         /* server port */
  i32 comm_port;    /* communication port of the connection */
  i32 stored_value; /* value handed to os_asm_env_init for older servers */
  char host[OS_DFS_NAME_SIZE];
} os_asm_conn_v2;

typedef struct os_asm_conn_v3 {
  i32 comm_port;
  u16 port;
  u8 connected;
  u8 reserved;
  char host[OS_DFS_NAME_SIZE];
} os_asm_conn_v3;

/* File information of the ASM back-end; the size is in `size` for older
 * servers and in `size_v3` for newer ones. */
typedef struct os_asm_file_info {
  i64 size;
  i64 reserved[3];
  i64 size_v3;
} os_asm_file_info;

typedef struct os_dfs_file_info {
  i64 size;
  u8 kind;          /* 3 and 4: the two kinds of database share file */
  u8 reserved8[7];
  i64 reserved[2];
} os_dfs_file_info;

/* Attributes of a back-end path: kind 1 file, 2 directory; the creation
 * time first. */
typedef struct os_be_attr {
  u8 kind;
  u8 reserved[7];
  i64 create_time;
  i64 modify_time;
} os_be_attr;

/* Directory entries of the ASM back-end (kind 1 file, 2 directory). */
typedef struct os_asm_dir_entry_v2 {
  u8 reserved[4];
  u8 kind;
  char name[129];
} os_asm_dir_entry_v2;

typedef struct os_asm_dir_entry_v3 {
  u8 reserved[4];
  u8 kind;
  char name[257];
} os_asm_dir_entry_v3;

/* An entry that the OS layer stores but does not call itself. */
typedef void (*os_be_fn)(void);

typedef i32 (*os_asm_sys_deinit_fn)(void);
typedef i32 (*os_asm_sys_init_fn)(char* text, i32* text_len, i32 node);
typedef i32 (*os_asm_sys_init_ex_fn)(i32 node, i32 value4, i32 value7, char* text, i32* text_len);
typedef i32 (*os_asm_alloc_con_fn)(void** conn, char* text, i32* text_len);
typedef i32 (*os_asm_free_con_fn)(void* conn);
typedef i32 (*os_asm_connect_fn)(void* conn, const char* account, const char* password, const char* host, u16 port,
                                 i32* local, char* text, i32* text_len);
typedef i32 (*os_asm_file_create_fn)(void* conn, i32 one, const char* path, i64 size, os_handle* handle, i32 init,
                                     u16 value16, u8 value8, char* text, i32* code);
typedef i32 (*os_asm_file_open_fn)(void* conn, const char* path, os_handle* handle, char* text, i32* code);
typedef i32 (*os_asm_file_close_fn)(void* conn, os_handle handle);
typedef i32 (*os_asm_file_extend_fn)(void* conn, os_handle handle, i64 offset, i64 len, i32 init, char* text,
                                     i32* code);
typedef i32 (*os_asm_file_read_fn)(void* sess, void* conn, os_handle handle, i64 offset, void* buf, u32 len,
                                   char* text, i32* code);
typedef i32 (*os_asm_file_write_fn)(void* sess, void* conn, os_handle handle, i64 offset, const void* buf, u32 len,
                                    char* text, i32* code);
typedef i32 (*os_asm_file_disk_info_fn)(void* sess, void* conn, os_handle handle, i64 offset, u32 len, u16* disk_id,
                                        i64* disk_offset, i32* disk_len, char* text, i32* code);
typedef i32 (*os_asm_file_data_init_fn)(void* conn, os_handle handle, i64 offset, i64 len, char* text, i32* code);
typedef i32 (*os_asm_file_read_normal_fn)(void* conn, os_handle handle, i64 offset, void* buf, u32 len, char* text,
                                          i32* code);
typedef i32 (*os_asm_file_write_normal_fn)(void* conn, os_handle handle, i64 offset, const void* buf, u32 len,
                                           char* text, i32* code);
typedef i32 (*os_asm_file_async_read_fn)(void* sess, void* conn, os_handle handle, void* task, i64 offset, void* buf,
                                         u32 len, u32* done, i32 zero, i32 read_mode, i32* last_err, char* text,
                                         i32* code);
typedef i32 (*os_asm_file_async_write_fn)(void* sess, void* conn, os_handle handle, void* task, i64 offset,
                                          const void* buf, u32 len, u32* done, i32 zero, i32* last_err, char* text,
                                          i32* code);
typedef i32 (*os_asm_path_op_fn)(void* conn, const char* path, char* text, i32* code);
typedef i32 (*os_asm_file_trunc_fn)(void* conn, os_handle handle, i64 len, i64* out, char* text, i32* code);
typedef i32 (*os_asm_file_check_overflow_fn)(void* conn, const char* path, u8 flag, i64 size, char* text,
                                             i32* code);
typedef i32 (*os_asm_file_get_info_fn)(void* conn, os_handle handle, os_asm_file_info* info, char* text, i32* code);
typedef i32 (*os_asm_path_pair_fn)(void* conn, const char* from, const char* to, char* text, i32* code);
typedef i32 (*os_asm_dir_create_fn)(void* conn, const char* path, i32 recursive, char* text, i32* code);
/* First entry of a walk: a negative code on failure; otherwise *dh holds
 * the walk and the result is 1 with an entry, 0 without. */
typedef i32 (*os_asm_dir_get_first_fn)(void* conn, const char* path, const char* suffix, void** dh, void* entry,
                                       char* text, i32* code);
/* Next entry: 1 with an entry, 0 at the end, negative on failure. */
typedef i32 (*os_asm_dir_get_next_fn)(void* conn, void* dh, void* entry, char* text, i32* code);
typedef i32 (*os_asm_dir_close_fn)(void* conn, void* dh);
/* Non-zero: the walk belongs to this back-end. */
typedef i32 (*os_be_dhandle_check_fn)(void* dh);
typedef i32 (*os_asm_file_attributes_get_fn)(void* conn, const char* path, os_be_attr* attr, char* text,
                                             i32* code);
typedef i32 (*os_asm_file_flush_fn)(void* conn, os_handle handle, char* text, i32* code);
typedef i32 (*os_asm_conn_check_fn)(void* conn, char* text, i32* code, u32 version);
/* Non-zero: the path is valid. */
typedef i32 (*os_be_path_is_valid_fn)(const char* path);
typedef i32 (*os_get_asmapi_sys_info_fn)(i32 zero, u32* value1, u32* value2, u32* out3, u32* out4, u32* out5,
                                         u32* out6, i32 zero2, i32 zero3, char* text, i32* text_len);
typedef i32 (*os_asm_file_nth_copy_read_fn)(void* sess, void* conn, os_handle handle, u8 copy, i64 offset,
                                            void* buf, u32 len, char* text, i32* code);

typedef i32 (*os_dfs_sys_deinit_fn)(void);
typedef i32 (*os_dfs_sys_init_fn)(i64 value10, i64 value11, i64 value5, i64 value6, i64 value7, i64 value8,
                                  void* sys_info, u32 page_size, i64 value9);
typedef i32 (*os_dfs_free_con_fn)(void* conn);
typedef i32 (*os_dfs_connect_fn)(void** conn, u16 n_server, const char (*names)[OS_DFS_NAME_SIZE],
                                 const u16* ports, i32 zero);
typedef i32 (*os_dfs_file_create_fn)(void* conn, const char* path, i32 zero, u16 n_copy, i32 region_mode,
                                     os_handle* handle);
typedef i32 (*os_dfs_file_open_fn)(void* conn, const char* path, os_handle* handle);
typedef i32 (*os_dfs_file_close_fn)(void* conn, os_handle handle);
typedef i32 (*os_dfs_file_extend_fn)(void* conn, os_handle handle, i64 end);
typedef i32 (*os_dfs_file_read_fn)(void* conn, os_handle handle, i64 offset, void* buf, u32 len, i32 minus_one);
/* Length before buffer, unlike the reads. */
typedef i32 (*os_dfs_file_write_fn)(void* conn, os_handle handle, i64 offset, u32 len, const void* buf, i32 arg);
typedef i32 (*os_dfs_file_delete_fn)(void* conn, const char* option, const char* path);
typedef i32 (*os_dfs_file_trunc_fn)(void* conn, os_handle handle, i64 len);
typedef i32 (*os_dfs_file_get_info_fn)(void* conn, os_handle handle, os_dfs_file_info* info);
typedef i32 (*os_dfs_dir_create_fn)(void* conn, const char* path);
/* Selector 1 walks sub-directories, 0 files (with the suffix filter).  The
 * first call leaves (void*)-1 in *dh when there is no entry. */
typedef i32 (*os_dfs_dir_get_first_fn)(void* conn, const char* path, i32 selector, const char* suffix, void** dh,
                                       char* name);
/* 1 with an entry, 0 at the end, negative on failure. */
typedef i32 (*os_dfs_dir_get_next_fn)(void* conn, void* dh, i32 selector, const char* suffix, char* name);
/* 1 empty, 0 not empty, negative on failure. */
typedef i32 (*os_dfs_dir_is_empty_fn)(void* conn, const char* path);
typedef i32 (*os_dfs_dir_close_fn)(void* conn, void* dh);
typedef i32 (*os_dfs_file_attributes_get_fn)(void* conn, const char* path, os_be_attr* attr);
/* Non-zero: the path exists. */
typedef i32 (*os_dfs_file_is_exist_fn)(void* conn, const char* path);
typedef i32 (*os_dfs_rename_fn)(void* conn, const char* from, const char* to);

/* The ASM entry points (os_asm_fun_tab), NULL until registered, in the
 * order of os_asm_fun_reg's arguments. */
QZ_API_DATA os_asm_sys_deinit_fn os_asm_sys_deinit;
QZ_API_DATA os_asm_sys_init_fn os_asm_sys_init;
QZ_API_DATA os_asm_alloc_con_fn os_asm_alloc_con;
QZ_API_DATA os_asm_free_con_fn os_asm_free_con;
QZ_API_DATA os_asm_connect_fn os_asm_connect;
QZ_API_DATA os_asm_file_create_fn os_asm_file_create;
QZ_API_DATA os_asm_file_open_fn os_asm_file_open;
QZ_API_DATA os_asm_file_close_fn os_asm_file_close;
QZ_API_DATA os_asm_file_extend_fn os_asm_file_extend;
QZ_API_DATA os_asm_file_read_fn os_asm_file_read_by_offset;
QZ_API_DATA os_asm_file_disk_info_fn os_asm_file_read_get_disk_info;
QZ_API_DATA os_asm_file_write_fn os_asm_file_write_by_offset;
QZ_API_DATA os_asm_file_data_init_fn os_asm_file_data_init;
QZ_API_DATA os_asm_file_read_normal_fn os_asm_file_read_by_offset_normal;
QZ_API_DATA os_asm_file_write_normal_fn os_asm_file_write_by_offset_normal;
QZ_API_DATA os_asm_file_async_read_fn os_asm_file_async_read_by_offset;
QZ_API_DATA os_asm_file_async_write_fn os_asm_file_async_write_by_offset;
QZ_API_DATA os_asm_path_op_fn os_asm_file_delete;
QZ_API_DATA os_asm_file_trunc_fn os_asm_file_trunc;
QZ_API_DATA os_asm_file_check_overflow_fn os_asm_file_check_overflow;
QZ_API_DATA os_asm_file_get_info_fn os_asm_file_get_info;
QZ_API_DATA os_asm_path_pair_fn os_asm_file_copy;
QZ_API_DATA os_asm_path_pair_fn os_asm_file_rename;
QZ_API_DATA os_asm_path_op_fn os_asm_dir_delete;
QZ_API_DATA os_asm_dir_create_fn os_asm_dir_create;
QZ_API_DATA os_asm_dir_get_first_fn os_asm_dir_get_first;
QZ_API_DATA os_asm_dir_get_next_fn os_asm_dir_get_next;
QZ_API_DATA os_asm_dir_close_fn os_asm_dir_close;
QZ_API_DATA os_be_dhandle_check_fn os_asm_dhandle_check;
QZ_API_DATA os_asm_file_attributes_get_fn os_asm_file_attributes_get;
QZ_API_DATA os_asm_path_op_fn os_asm_path_is_asmdisk;
QZ_API_DATA os_asm_path_op_fn os_asm_file_is_exist;
QZ_API_DATA os_asm_file_flush_fn os_asm_file_flush;
QZ_API_DATA os_asm_conn_check_fn os_asm_conn_check;
QZ_API_DATA os_be_path_is_valid_fn os_asm_path_is_valid;
QZ_API_DATA os_get_asmapi_sys_info_fn os_get_asmapi_sys_info;
QZ_API_DATA os_be_fn os_asm_disk_info;
QZ_API_DATA os_be_fn os_asm_get_n_group;
QZ_API_DATA os_be_fn os_asm_get_group_id_arr;
QZ_API_DATA os_be_fn os_asm_get_group_info_by_id;
QZ_API_DATA os_be_fn os_asm_get_file_num_by_group;
QZ_API_DATA os_be_fn os_asm_get_disk_id_arr_by_group;
QZ_API_DATA os_be_fn os_asm_get_disk_info;
QZ_API_DATA os_be_fn os_asm_get_unused_disk_info;
QZ_API_DATA os_be_fn os_asm_get_unused_disk_cnt;
QZ_API_DATA os_be_fn os_asm_get_file_id_arr_by_group;
QZ_API_DATA os_asm_file_nth_copy_read_fn os_asm_file_nth_copy_read_by_offset;
QZ_API_DATA os_be_fn os_asm_get_asmmal_ini;
QZ_API_DATA os_be_fn os_asm_get_asmmal_sys;
/* The entries of os_asm3_fun_reg, for newer ASM servers. */
QZ_API_DATA os_be_fn os_asm_file_au_repair;
QZ_API_DATA os_be_fn os_asm_get_file_n_copy;
QZ_API_DATA os_be_fn os_asm_get_au_rbl_history;
QZ_API_DATA os_be_fn os_asm_io_tsk_create;
QZ_API_DATA os_be_fn os_asm_io_tsk_free_real;
/* Opaque pointer of os_buf_check_fun_reg. */
QZ_API_DATA void* os_buf4_check_code;

/* The DFS entry points (os_dfs_fun_tab), NULL until registered, in the
 * order of os_dfs_fun_reg's arguments. */
QZ_API_DATA os_dfs_sys_deinit_fn os_dfs_sys_deinit;
QZ_API_DATA os_dfs_sys_init_fn os_dfs_sys_init;
QZ_API_DATA os_dfs_free_con_fn os_dfs_free_con;
QZ_API_DATA os_dfs_connect_fn os_dfs_connect;
QZ_API_DATA os_dfs_file_create_fn os_dfs_file_create;
QZ_API_DATA os_dfs_file_open_fn os_dfs_file_open;
QZ_API_DATA os_dfs_file_close_fn os_dfs_file_close;
QZ_API_DATA os_dfs_file_extend_fn os_dfs_file_extend;
QZ_API_DATA os_dfs_file_read_fn os_dfs_file_read_by_offset;
QZ_API_DATA os_dfs_file_write_fn os_dfs_file_write_by_offset;
QZ_API_DATA os_dfs_file_read_fn os_dfs_file_read_by_offset_normal;
QZ_API_DATA os_dfs_file_write_fn os_dfs_file_write_by_offset_normal;
QZ_API_DATA os_be_fn os_dfs_file_async_read_by_offset;
QZ_API_DATA os_be_fn os_dfs_file_async_write_by_offset;
QZ_API_DATA os_be_fn os_dfs_file_async_wait;
QZ_API_DATA os_dfs_file_delete_fn os_dfs_file_delete;
QZ_API_DATA os_dfs_file_trunc_fn os_dfs_file_trunc;
QZ_API_DATA os_be_fn os_dfs_file_check_overflow;
QZ_API_DATA os_dfs_file_get_info_fn os_dfs_file_get_info;
QZ_API_DATA os_be_fn os_dfs_dir_delete;
QZ_API_DATA os_dfs_dir_create_fn os_dfs_dir_create;
QZ_API_DATA os_dfs_dir_get_first_fn os_dfs_dir_get_first;
QZ_API_DATA os_dfs_dir_get_next_fn os_dfs_dir_get_next;
QZ_API_DATA os_dfs_dir_is_empty_fn os_dfs_dir_is_empty;
QZ_API_DATA os_dfs_dir_close_fn os_dfs_dir_close;
QZ_API_DATA os_be_dhandle_check_fn os_dfs_dhandle_check;
QZ_API_DATA os_dfs_file_attributes_get_fn os_dfs_file_attributes_get;
QZ_API_DATA os_dfs_file_is_exist_fn os_dfs_file_is_exist;
QZ_API_DATA os_be_fn os_dfs_file_flush;
QZ_API_DATA os_be_fn os_dfs_conn_check;
QZ_API_DATA os_be_path_is_valid_fn os_dfs_path_is_valid;
QZ_API_DATA os_be_fn os_get_dfi_sys_info;
QZ_API_DATA os_dfs_rename_fn os_dfs_rename;
QZ_API_DATA os_be_fn os_dfs_file_write_log;
QZ_API_DATA os_be_fn os_dfs_get_ep_lsn;
QZ_API_DATA os_be_fn os_dfs_add_db;
QZ_API_DATA os_be_fn os_dfs_add_dbf_map;
QZ_API_DATA os_dfs_file_read_fn os_dfs_file_bulk_read_by_offset;
QZ_API_DATA os_be_fn os_dfs_get_ep_no;
QZ_API_DATA os_be_fn os_dfs_read_log_from_drs;
QZ_API_DATA os_be_fn os_dfs_check_log_from_drs;
QZ_API_DATA os_be_fn os_dfs_restore_fun;
QZ_API_DATA os_be_fn os_dfs_recover_fun;
QZ_API_DATA os_be_fn os_dfs_flush_ep;
QZ_API_DATA os_be_fn os_dfs_file_read_for_hfs;
QZ_API_DATA os_be_fn os_dfs_file_read_for_multi_page;
QZ_API_DATA os_be_fn os_dfs_set_sys_attr;
QZ_API_DATA os_be_fn os_dfs_reg_res_info_fun;
QZ_API_DATA os_be_fn os_dfs_reset_res_info_fun;
QZ_API_DATA os_be_fn os_dfs_file_rlog_write_async;
QZ_API_DATA os_be_fn os_dfs_file_rlog_flush_wait;
QZ_API_DATA os_be_fn os_dfs_adjust_ep_lsn;

/* ASM server protocol version given at connection. */
QZ_API_DATA u32 os_asm_sys_version;

/* Registration (host start, before any file operation): each only stores
 * its arguments into the entry points of the same names, in order. */
QZ_API void os_asm_fun_reg(
    os_asm_sys_deinit_fn sys_deinit, os_asm_sys_init_fn sys_init, os_asm_alloc_con_fn alloc_con,
    os_asm_free_con_fn free_con, os_asm_connect_fn connect, os_asm_file_create_fn file_create,
    os_asm_file_open_fn file_open, os_asm_file_close_fn file_close, os_asm_file_extend_fn file_extend,
    os_asm_file_read_fn read_by_offset, os_asm_file_disk_info_fn read_get_disk_info,
    os_asm_file_write_fn write_by_offset, os_asm_file_data_init_fn data_init,
    os_asm_file_read_normal_fn read_by_offset_normal, os_asm_file_write_normal_fn write_by_offset_normal,
    os_asm_file_async_read_fn async_read, os_asm_file_async_write_fn async_write, os_asm_path_op_fn file_delete,
    os_asm_file_trunc_fn file_trunc, os_asm_file_check_overflow_fn check_overflow,
    os_asm_file_get_info_fn get_info, os_asm_path_pair_fn file_copy, os_asm_path_pair_fn file_rename,
    os_asm_path_op_fn dir_delete, os_asm_dir_create_fn dir_create, os_asm_dir_get_first_fn dir_get_first,
    os_asm_dir_get_next_fn dir_get_next, os_asm_dir_close_fn dir_close, os_be_dhandle_check_fn dhandle_check,
    os_asm_file_attributes_get_fn attributes_get, os_asm_path_op_fn path_is_asmdisk,
    os_asm_path_op_fn file_is_exist, os_asm_file_flush_fn file_flush, os_asm_conn_check_fn conn_check,
    os_be_path_is_valid_fn path_is_valid, os_get_asmapi_sys_info_fn sys_info, os_be_fn disk_info,
    os_be_fn get_n_group, os_be_fn get_group_id_arr, os_be_fn get_group_info_by_id,
    os_be_fn get_file_num_by_group, os_be_fn get_disk_id_arr_by_group, os_be_fn get_disk_info,
    os_be_fn get_unused_disk_info, os_be_fn get_unused_disk_cnt, os_be_fn get_file_id_arr_by_group,
    os_asm_file_nth_copy_read_fn nth_copy_read, os_be_fn get_asmmal_ini, os_be_fn get_asmmal_sys);
QZ_API void os_asm3_fun_reg(os_be_fn au_repair, os_be_fn get_file_n_copy, os_be_fn get_au_rbl_history,
                            os_be_fn io_tsk_create, os_be_fn io_tsk_free_real);
QZ_API void os_buf_check_fun_reg(void* buf4_check_code);
/* Argument 19 is accepted and not stored. */
QZ_API void os_dfs_fun_reg(
    os_dfs_sys_deinit_fn sys_deinit, os_dfs_sys_init_fn sys_init, os_dfs_free_con_fn free_con,
    os_dfs_connect_fn connect, os_dfs_file_create_fn file_create, os_dfs_file_open_fn file_open,
    os_dfs_file_close_fn file_close, os_dfs_file_extend_fn file_extend, os_dfs_file_read_fn read_by_offset,
    os_dfs_file_write_fn write_by_offset, os_dfs_file_read_fn read_by_offset_normal,
    os_dfs_file_write_fn write_by_offset_normal, os_be_fn async_read, os_be_fn async_write, os_be_fn async_wait,
    os_dfs_file_delete_fn file_delete, os_dfs_file_trunc_fn file_trunc, os_be_fn check_overflow,
    os_dfs_file_get_info_fn get_info, os_be_fn reserved, os_be_fn dir_delete, os_dfs_dir_create_fn dir_create,
    os_dfs_dir_get_first_fn dir_get_first, os_dfs_dir_get_next_fn dir_get_next,
    os_dfs_dir_is_empty_fn dir_is_empty, os_dfs_dir_close_fn dir_close, os_be_dhandle_check_fn dhandle_check,
    os_dfs_file_attributes_get_fn attributes_get, os_dfs_file_is_exist_fn file_is_exist, os_be_fn file_flush,
    os_be_fn conn_check, os_be_path_is_valid_fn path_is_valid, os_be_fn sys_info, os_dfs_rename_fn rename,
    os_be_fn write_log, os_be_fn get_ep_lsn, os_be_fn add_db, os_be_fn add_dbf_map,
    os_dfs_file_read_fn bulk_read_by_offset, os_be_fn get_ep_no, os_be_fn read_log_from_drs,
    os_be_fn check_log_from_drs, os_be_fn restore_fun, os_be_fn recover_fun, os_be_fn flush_ep,
    os_be_fn read_for_hfs, os_be_fn read_for_multi_page, os_be_fn set_sys_attr, os_be_fn reg_res_info_fun,
    os_be_fn reset_res_info_fun, os_be_fn rlog_write_async, os_be_fn rlog_flush_wait, os_be_fn adjust_ep_lsn);

/* Sets the account and password word the OS layer presents to the ASM
 * server (a host setting; its default is the word the back-end is built
 * with).  The word is copied, cut to 128 characters, and never logged;
 * NULL or an empty word restores the default. */
QZ_API void os_asm_set_login_word(const char* word);

/* Connects to the ASM server: releases an existing connection, stores the
 * version, initialises the back-end (init_old up to OS_ASM_VERSION_V3, else
 * init_ext when given or init_new), allocates the connection and connects.
 * Returns 0, or the failing code (EC_CONNECT_REMOTE_ASMSVR_IS_NOT_ALLOWED for
 * a refused remote server) with the description in text (at most *text_len
 * + 1 bytes; the length written back); a failure leaves no connection. */
QZ_API i32 os_asm_env_init(const char* host, u16 port, i32 node, i32 value4, u32 version, i32 value6, i32 value7,
                           os_asm_sys_init_fn init_old, os_asm_sys_init_fn init_new,
                           os_asm_sys_init_ex_fn init_ext, char* text, i32* text_len);
/* Releases the ASM connection and the back-end when connected. */
QZ_API void os_asm_env_deinit(void);
/* Sets the ASM connection. */
QZ_API void os_asm_conn_set(void* conn);
/* Copies the ASM server's address text (at most OS_ASMSVR_HOST_SIZE bytes,
 * terminated) into host and its port into *port, read from the record
 * layout of the server's protocol version.  Returns 1, or 0 without a
 * connection or with a NULL output. */
QZ_API i32 os_var_get_asmsvr_info(char* host, u16* port);
/* 1 when there is no ASM connection, else 0. */
QZ_API i32 os_asm_conn_is_null(void);
/* The two time stamps (creation first) of an ASM file: 1 and the stamps
 * written to the outputs that are not NULL, or 0 (no connection, no
 * registered attribute entry, a back-end failure or a path that is not a
 * file) with the outputs untouched. */
QZ_API i32 os_asm_get_file_create_time(const char* path, i64* create_time, i64* second_time);
/* The local flag when connected, 1 when not. */
QZ_API i32 os_asm_con_is_local(void);
/* 1 when connected and the server answers the connection check, else 0. */
QZ_API i32 os_asm_conn_connected(void);
/* Read and set os_asm_sys_version. */
QZ_API u32 os_asm_sys_ver_get(void);
QZ_API void os_asm_sys_ver_set(u32 version);

/* Connects to the DFS servers (n_server names of OS_DFS_NAME_SIZE bytes and
 * their ports) after storing n_copy as the default copy count; value5 to
 * value11 go to the back-end's initialisation.  Returns 0, or the failing
 * code after logging one line per server; a failure leaves no
 * connection. */
QZ_API i32 os_dfs_env_init(u16 n_server, const char (*names)[OS_DFS_NAME_SIZE], const u16* ports, u16 n_copy,
                           i64 value5, i64 value6, i64 value7, i64 value8, i64 value9, i64 value10, i64 value11);
/* Releases the DFS connection (when any) and the back-end. */
QZ_API void os_dfs_env_deinit(void);
/* 1 when there is no DFS connection (and logs it), else 0. */
QZ_API i32 os_dfs_conn_is_null(void);

/* 1 when the path is an ASM path ('+' first) / a DFS path ("$/" first). */
QZ_API i32 os_file_path_is_asm(const char* path);
QZ_API i32 os_file_path_is_dfs(const char* path);
/* Storage kind of a path, OS_FILE_KIND_ASM to OS_FILE_KIND_DFS (a path that
 * cannot be examined is OS_FILE_KIND_NORMAL). */
QZ_API i32 os_file_type_via_path(const char* path);
/* Storage kind of a handle, OS_FILE_KIND_NONE to OS_FILE_KIND_DFS. */
QZ_API i32 os_file_type_via_id(os_handle handle);

/* ========================================================================
 * Page transfers
 *
 * os_io does a page read or write for the file layer.  Synchronous
 * requests, and every request while no asynchronous I/O threads run, are
 * transferred at once on the calling thread; the host is told through hook
 * slots 0-3, 6 and 29.  A failed transfer halts.
 * ======================================================================== */

/* Request flags. */
#define OS_IO_READ 0x1u
#define OS_IO_WRITE 0x2u
#define OS_IO_SYNC 0x4u
#define OS_IO_NOTIFY 0x8u     /* report completion from the I/O thread */
#define OS_IO_FRAME_COPY 0x20u /* data is not the page's own frame */

/* Server parameter rows the OS layer reads through hook slot 6. */
#define OS_PARA_ENABLE_MONITOR 574
#define OS_PARA_IO_TIMEOUT 585
#define OS_PARA_QZX_NODE 658
#define OS_PARA_QZX_FILE_INIT_ASYNC 679
#define OS_PARA_QZX_SLOW_DEVICE_CHECK 863
#define OS_PARA_QZX_IOSPEED_RECENT_COUNT 865
#define OS_PARA_IO_MODE 975
#define OS_PARA_PAGE_CHKSUM_POLICY 1059

/* Head of the host's page control record, as the I/O code reads it. */
typedef struct os_page_ctl {
  void* frame; /* the page's frame */
  u16 group;   /* group, file and page number: the page id */
  u16 file;
  u32 page_no;
  u8 read_mode; /* passed on to the ASM back-end */
  i32 io_state; /* read atomically: 4 and 5 in flight, 5 being written */
} os_page_ctl;

#define OS_PAGE_IO_STATE_READING 4
#define OS_PAGE_IO_STATE_WRITING 5

/* One request slot. */
typedef struct os_io_req {
  u32 flags;
  os_handle handle;
  void* data;
  void* own_buf; /* the slot's page buffer, or NULL */
  u64 offset;
  u32 length;
  os_page_ctl* page;
  struct os_io_req* prev;
  struct os_io_req* next;
  i64 start_tick; /* microseconds when queued; 0 when not measured */
  i64 end_tick;
  u8 held; /* 1: the holder returns the slot, not the I/O thread */
} os_io_req;

/* Transfers (or queues) a page request; page may be NULL.  Returns 1.
 * Halts when the transfer fails or its buffer cannot be allocated.  The
 * last argument is not read. */
QZ_API i32 os_io(void* sess, os_handle handle, u64 offset, void* data, u32 len, u32 flags, os_page_ctl* page,
                 i64 reserved);
/* Transfers on the calling thread (ASM handles through os_asm_io_low,
 * others through os_io_low_real).  Returns 1; halts on failure. */
QZ_API i32 os_io_low(void* sess, os_handle handle, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode);
/* Local transfer of the whole length.  Returns 1; halts on failure (event
 * 377, slot 29). */
QZ_API i32 os_io_low_real(void* sess, i32 fd, u64 offset, void* buf, u32 len, u32 flags);
/* ASM transfer of the whole length.  Returns 1; halts on failure (events
 * 623 and 624). */
QZ_API i32 os_asm_io_low(void* sess, os_handle handle, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode);
/* Calls hook slot 0 for a finished request when it is due.  Returns 1. */
QZ_API i32 os_io_complete(void* sess, os_io_req* req);
/* Number of asynchronous I/O threads running (0 unless a host started the
 * file system's I/O threads). */
QZ_API u32 os_io_n_threads_running(void);

/* ========================================================================
 * Asynchronous I/O threads and the file-system state
 *
 * A host starts the file system once with os_file_sys_init: 64 request
 * slots per configured I/O thread pair (global_os_var.n_io_thread), a
 * free-request list, two request queues (A and B) and one I/O thread per
 * queue and pair.  os_io then queues every request that is not synchronous;
 * with server parameter IO_MODE 1 reads go to queue A and writes to queue B,
 * whose threads merge runs of adjacent pages of one file into one write;
 * with IO_MODE 0 requests alternate between the queues.  Lock order: the
 * free-request mutex, a queue mutex, the task-queue mutex, the statistics
 * lock and the HDFS table mutex are never held two at a time.
 * ======================================================================== */

#define OS_IO_SLOTS_PER_PAIR 64
#define OS_IO_MERGE_MAX 64   /* largest io_merge_pages honoured */
#define OS_IO_COLLECT_SCAN 255 /* queued slots looked at behind the first */
#define OS_PWR_TASK_DATA 71

/* A request queue; the free-request list has the same shape.  The
 * semaphore counts queued requests (free slots for the free list). */
typedef struct os_io_queue {
  os_mutex2 mutex;
  os_cond cond;
  os_semaphore sema;
  u32 count;
  os_io_req* first;
  os_io_req* last;
} os_io_queue;

/* A page-write task; both task lists are first-in first-out. */
typedef struct os_pwr_task {
  u16 group;
  u16 file;
  u32 page_no;
  u64 value;
  u8 len; /* 0: data holds one u32; 255: no data */
  u8 data[OS_PWR_TASK_DATA];
  struct os_pwr_task* prev;
  struct os_pwr_task* next;
} os_pwr_task;

/* The file-system state of a host process (os_sys_get). */
typedef struct os_file_sys {
  os_io_req* reqs;       /* 64 x pairs request slots */
  void* buf_pool;        /* the slots' page buffers (one allocation), or NULL */
  os_mutex2 task_mutex;  /* thread counts and the task lists */
  u32 stop;              /* set by the stop; threads leave when they see it */
  u32 n_stopped;         /* threads that have left */
  u32 n_started;         /* 2 x pairs */
  os_io_queue free_reqs; /* free request slots */
  u32* slot_index;       /* pairs rows of 64: row r lists the slots i with i mod pairs = r */
  os_pwr_task* tasks;    /* 64 x pairs tasks */
  u32 n_free_task;
  os_pwr_task* free_task_first;
  os_pwr_task* free_task_last;
  u32 n_busy_task;
  os_pwr_task* busy_task_first;
  os_pwr_task* busy_task_last;
  os_event2 task_event;  /* set when the busy list becomes non-empty */
  u16 reserved;
  struct os_iostat* iostat; /* the I/O statistics block */
  os_io_queue queue_a;   /* reads with IO_MODE 1 */
  os_io_queue queue_b;   /* writes with IO_MODE 1 */
  u32 n_paused;          /* threads waiting in the cluster pause */
  void* hdfs_conn;       /* HDFS connection, or NULL */
  u32 hdfs_next_handle;
  void* hdfs_table;      /* made by hook slot 8, or NULL */
  os_mutex2 hdfs_mutex;
  u32 n_pairs;           /* pairs the start made (0 before it) */
  u32 n_slots;           /* 64 x pairs */
  u32 n_exited;          /* threads of os_io_thread past their last step */
} os_file_sys;

/* I/O stop state, changed atomically: 4 not running (initial and after the
 * stop), 0 running, 1 pause requested (by the host), 2 every I/O thread
 * paused, 3 threads leaving.  The host ends a pause by storing 0. */
#define OS_IO_STOP_RUNNING 0
#define OS_IO_STOP_PAUSE 1
#define OS_IO_STOP_PAUSED 2
#define OS_IO_STOP_LEAVING 3
#define OS_IO_STOP_NOT_RUNNING 4
QZ_API_DATA i32 g_io_stop;

/* Starts the file system: creates the state above and, with pairs > 0, two
 * I/O threads per pair, then sleeps 50 ms.  With no pairs it only clears
 * the stop flag and the stopped-thread count.  Returns 1; halts when memory
 * or a thread cannot be had ("out of memory", -503).  Once per process, or
 * again after os_file_sys_destory. */
QZ_API i32 os_file_sys_init(void* sess);
/* Stops the file system: sets the stop flag, wakes every I/O thread and
 * waits until each has left, then frees what the start made.  Requests
 * still queued are not served.  Without a start it only sets the flag. */
QZ_API void os_file_sys_destory(void);
/* The file-system state; never NULL. */
QZ_API os_file_sys* os_sys_get(void);
/* The configured number of I/O thread pairs / the I/O time-out (s). */
QZ_API u32 os_get_n_io_thread(void);
QZ_API u32 os_io_timeout_get(void);

/* Queues a page-write task (data: len bytes, at most 71; len 0: one u32;
 * len 255: none) at the tail of the busy list and sets the task event when
 * the list was empty.  Returns the task, or NULL when none is free. */
QZ_API os_pwr_task* os_io_pwr_task_gen(u16 group, u16 file, u32 page_no, u64 value, u8 len, const void* data);
/* Collect the page control records of the request slots whose page is
 * being written (state 5; _local: 4 or 5; group 3 never) into arr, which
 * holds *n entries on entry.  A full array is replaced by one of twice the
 * size (os_malloc); the caller's own array is never freed here, any array
 * in between is.  On return *n is the count; the caller frees a returned
 * array that differs from the one it passed (os_free).  Halts on out of
 * memory. */
QZ_API os_page_ctl** os_io_writing_page_get(u32* n, os_page_ctl** arr);
QZ_API os_page_ctl** os_local_io_page_get(u32* n, os_page_ctl** arr);
/* 1 when a request slot refers to the page, else 0. */
QZ_API i32 os_page_is_local_io(const os_page_ctl* page);
/* Number of request slots that refer to a page. */
QZ_API u32 os_io_page_num_get(void);
/* Page ids (8 bytes each: group u16, file u16, page u32) of the requests
 * queued at least age_us microseconds ago, with the same array rule as
 * os_io_writing_page_get; *max_age gets the largest such age (0 if none). */
QZ_API u64* os_io_timeout_page_get(i64 age_us, u32* n, u64* arr, i64* max_age);
/* Test aid: marks the first slot that refers to a page as held (its I/O
 * thread will not return it) and prints the page on the console's error
 * stream, or "simulation failed". */
QZ_API void os_io_timeout_simulation(void);

/* ========================================================================
 * ASM information forwards
 *
 * Each passes its arguments as they come to the registered ASM entry of
 * the same name (os_asm_get_..., os_get_asmapi_sys_info) and returns its
 * result, or -1 when no entry is registered.  The group, disk and file
 * queries take up to eight integer or pointer arguments (unused ones are
 * passed as 0).
 * ======================================================================== */

QZ_API i32 os_qzasm_get_asmmal_ini(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_asmmal_sys(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_n_group(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_group_id_arr(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_group_info_by_id(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_file_num_by_group(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_disk_id_arr_by_group(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_unused_disk_info(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_unused_disk_cnt(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_file_id_arr_by_group(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API i32 os_qzasm_get_asmapi_sys_info(i32 zero, u32* value1, u32* value2, u32* out3, u32* out4, u32* out5,
                                        u32* out6, i32 zero2, i32 zero3, char* text, i32* text_len);
/* Disk information (22 arguments).  Servers above version 0x3000 get every
 * argument but the 14th; on success *a14 = *a12 and *a17 = *a18 = 0.
 * Older servers get NULL for a10, 0 for a11 and a14 in the 13th place; on
 * success *a13 = -1, a10 (at least 7 bytes) reads "NORMAL" and a8 is
 * emptied.  The entry's result (success: not negative). */
QZ_API i32 os_qzasm_get_disk_info(i64 a1, u16 a2, i64 a3, i64 a4, u16 a5, i64 a6, u16 a7, char* a8, i64 a9,
                                  char* a10, i64 a11, i32* a12, i32* a13, i32* a14, i64 a15, i64 a16, i64* a17,
                                  i64* a18, i64 a19, i64 a20, i64 a21, i64 a22);

/* ========================================================================
 * HDFS files
 *
 * Files on HDFS shared storage through the HDFS client library, loaded at
 * run time as "libhdfs.so" (os_file_init_share, after the file-system
 * start, whose hook slot 8 table keeps the open files).  Callers hold
 * small handle numbers; -1 is never one.  Without the library, a missing
 * entry point or a failed connection every operation is unavailable:
 * callers test os_file_check_init_share first.
 * ======================================================================== */

/* A directory listing entry, in the client library's field order. */
typedef struct os_hdfs_file_info {
  i32 kind; /* 'F' file, 'D' directory */
  char* name;
  i64 last_mod;
  i64 size;
  i16 replication;
  i64 block_size;
  char* owner;
  char* group;
  i16 permissions;
  i64 last_access;
} os_hdfs_file_info;

/* One open HDFS file. */
typedef struct hdfs_share_file {
  u32 handle;         /* the callers' number */
  void* read_stream;  /* or NULL */
  void* write_stream; /* appending; or NULL */
  i32 reopen;         /* 1 after a write: reopen the reader before reading */
  char path[261];
  struct hdfs_share_file* next; /* chain of the table cell */
} hdfs_share_file;

#define OS_PARA_HLDR_BUF_SIZE 358

/* Loads the library, finds its thirteen entry points and connects to the
 * configured default file system.  1, or 0 (nothing kept; a failed
 * connection prints "connect hdfs fail."). */
QZ_API i32 os_file_init_share(void);
/* 1 while an HDFS connection exists. */
QZ_API i32 os_file_check_init_share(void);
/* Disconnects and forgets the connection and the library. */
QZ_API void os_file_destroy_share(void);
/* A new file opened for writing: its handle number, or -1. */
QZ_API i32 os_file_create_share(const char* path);
/* Opens for reading and appending (buffers of HLDR_BUF_SIZE MiB): the
 * handle number, or -1 (logged with the caller's file and line). */
QZ_API i32 os_file_open_real_share(void* sess, const char* path, i32 reserved, const char* file, i32 line);
/* Bytes available to read; -1 for a number not open. */
QZ_API i64 os_file_size_in_bytes_share(void* sess, i32 handle);
/* Positional read: the bytes read (a reader reopened after a write sees
 * it); -1 for a number not open. */
QZ_API i64 os_file_read_share(void* sess, i32 handle, i64 offset, void* buf, u32 len);
/* Appends and flushes: the bytes written; -1 for a number not open. */
QZ_API i64 os_file_write_share(i32 handle, i64 reserved, const void* buf, u32 len);
/* 1 when flushing the stream succeeds. */
QZ_API i32 os_file_flush_inner_share(void* stream);
/* 1 when the flush succeeds; 0 for a number not open or a failed flush. */
QZ_API i32 os_file_flush_share(i32 handle);
/* Closes both streams and forgets the number: 1 when the last close
 * succeeded (or there was none), 0 for a number not open. */
QZ_API i32 os_file_close_normal_share(i32 handle);
/* Flushes (not for -1), then closes as above. */
QZ_API i32 os_file_close_share(i32 handle);
/* Recursive delete; 1 when done. */
QZ_API i32 os_file_delete_share(const char* path);
QZ_API i32 os_dir_delete_share(const char* path);
/* 1 when the path is given and exists. */
QZ_API i32 os_file_is_exist_share(const char* path);
/* The directory's entries (free with os_dir_free_list_share) and their
 * count, or NULL with 0. */
QZ_API os_hdfs_file_info* os_dir_get_list_share(const char* path, i32* n);
/* Copies entry idx's name (name: at least 257 bytes) and kind byte, each
 * when its buffer is given. */
QZ_API void os_dir_file_info_share(const os_hdfs_file_info* list, i32 idx, char* name, u8* kind);
QZ_API void os_dir_free_list_share(os_hdfs_file_info* list, i32 n);
/* Whole-tree copies from HDFS to a local path and back: 1 or 0.  The flag
 * is only logged. */
QZ_API i32 os_dir_copy_from_share(const char* src, const char* dst, i32 flag);
QZ_API i32 os_dir_copy_to_share(const char* src, const char* dst, i32 flag);

/* The I/O threads' parts, exported for hosts that run them themselves. */
/* Thread body over a request queue (os_io_queue*). */
QZ_API void* os_io_thread(void* queue);
/* The service loop of one queue until the stop.  Returns 0. */
QZ_API i32 os_io_thread_sema(void* sess, i64 reserved, os_io_queue* queue);
/* Serves the first request of the queue with the thread buffer (P x M
 * bytes, 512-aligned).  Returns 1 (0 when the queue was empty). */
QZ_API i32 os_io_fifo(void* sess, os_io_queue* queue, u8* buf);
/* Serves the lowest run of adjacent pages found behind the queue's first
 * request as one write.  Returns the number of requests served. */
QZ_API i32 os_io_merge_write(void* sess, os_io_queue* queue, u8* buf, u32 buf_len);
/* Moves a run of adjacent page writes from the queue to the tail of *list
 * (under the queue's mutex).  Returns the number moved. */
QZ_API u32 os_io_collect_consecutive_page(os_io_queue* queue, os_io_req** list);
/* The cluster pause: with QZX_NODE above 1 and g_io_stop 1, counts the
 * caller as paused (*paused = 1) and waits until g_io_stop is 0.  Returns 0. */
QZ_API i32 os_io_thread_stop_if_necessary(void* sess, u32 n_threads, i32* paused);

/* ========================================================================
 * Files
 *
 * Data-file operations (page-structured files; may use direct and
 * synchronous I/O; an ASM connection loss, EC_CONNECTION_EXCEPTION or
 * EC_CONNECTION_LOST, and every DFS failure halt) and plain-file operations
 * (names with "normal"; failures are logged and returned).  Failures are
 * written to the event log; console lines go to the gated error stream.
 * ======================================================================== */

#define OS_OPEN_DIRECT 0x10u         /* open flag: synchronous direct I/O */
#define OS_RAW_HDR_PAGES_OFFSET 140 /* u32 page count in a raw device's first page */

/* Local data-file open, read-only when read_only is set, direct and
 * synchronous with OS_OPEN_DIRECT, the direct_io switch or a raw device.
 * Refuses directories, sockets and symbolic links.  Returns the handle or
 * -1.  The reserved values are not read. */
QZ_API os_handle os_file_open_low_real(const char* path, u32 flags, i32 reserved1, i32 read_only, i32 reserved2);
/* As os_file_open_low_real, ASM and DFS paths through the back-end. */
QZ_API os_handle os_file_open_low(const char* path, u32 flags, i32 reserved1, i32 read_only, i32 reserved2);
/* os_file_open_low read-write, else read-only. */
QZ_API os_handle os_file_open_real(const char* path, u32 flags, i32 reserved1, i32 reserved2);
/* os_file_open_low read-only. */
QZ_API os_handle os_file_open_readonly_real(const char* path, u32 flags);
/* Local plain open read-write of a regular file; failures are reported
 * when `report` is set.  Returns the handle or -1. */
QZ_API os_handle os_file_open_normal_rw(const char* path, i32 report);
/* Plain open read-only of a regular file (ASM and DFS through the
 * back-end); reporting as os_file_open_normal_rw. */
QZ_API os_handle os_file_open_normal_rd(const char* path, i32 report);
/* os_file_open_normal_rd reporting / not reporting. */
QZ_API os_handle os_file_open_normal_ex(const char* path);
QZ_API os_handle os_file_open_normal_ex_noerr(const char* path);
/* Read-write, else read-only, not reporting. */
QZ_API os_handle os_file_open_normal_noerr(const char* path);
/* Plain open for writing: ASM and DFS through the back-end; locally
 * read-write, else read-only.  Returns the handle or -1. */
QZ_API os_handle os_file_open_normal(const char* path);
/* os_file_open_normal and an exclusive lock of [offset, offset + len)
 * (waiting).  Returns the handle, or -1 with *code (when given)
 * EC_FILE_OPEN_FAILURE or EC_LOCK_FAIL (the file is then closed). */
QZ_API os_handle os_file_open_exclusive(const char* path, i64 offset, u32 len, i32* code);
/* Unlocks the range and closes with os_file_close_normal; 0 for -1. */
QZ_API i32 os_file_close_exclusive(os_handle handle, i64 offset, u32 len);

/* New plain file of size 0 (ASM: the two values; DFS: the copy count).
 * Returns the handle or -1 (also when the path exists). */
QZ_API os_handle os_file_create_normal_with_copy(const char* path, u16 n_copy, u8 value8, u16 value16);
/* The same with the default copy count, value8 1 and value16 0. */
QZ_API os_handle os_file_create_normal(const char* path);
/* New data file extended to `size` bytes (n_copy 0: the default count;
 * init: zero or initialise the content; no_direct: no direct I/O).  A
 * failed extension removes the file again.  Returns the handle or -1. */
QZ_API os_handle os_file_create_with_copy(void* sess, const char* path, i64 size, u32 flags, i32 init, u16 n_copy,
                                          i32 no_direct, u8 value8, u16 value16);
/* The same with the default copy count, no_direct 0, value8 1, value16 0. */
QZ_API os_handle os_file_create_with_init(void* sess, const char* path, i64 size, u32 flags, i32 init);
/* os_file_create_with_init with init on. */
QZ_API os_handle os_file_create(void* sess, const char* path, i64 size, u32 flags);
/* Variant of the data-file create: DFS files with the region mode, raw
 * devices always initialised, direct I/O by the switch alone.  The
 * reserved values are not read. */
QZ_API os_handle os_file_create_with_copy_ex(void* sess, const char* path, i64 size, i32 reserved1, i32 reserved2,
                                             i32 reserved3, u16 n_copy, i32 region_mode, u16 value16, u8 value8);
/* os_file_create_with_copy_ex with the default copy count and region mode. */
QZ_API os_handle os_file_create_ex(void* sess, const char* path, i64 size, i32 reserved1, i32 reserved2,
                                   i32 reserved3, u16 value16, u8 value8);
/* The same as os_file_create_with_copy_ex. */
QZ_API os_handle os_file_create_ex1(void* sess, const char* path, i64 size, i32 reserved1, i32 reserved2,
                                    i32 reserved3, u16 n_copy, i32 region_mode, u16 value16, u8 value8);

/* Makes written data durable: 1 or 0; for an ASM handle the back-end's
 * code. */
QZ_API i32 os_file_flush(os_handle handle);
/* Closes on any storage, flushing first when asked: 1 or 0 (0 for -1). */
QZ_API i32 os_file_close_with_flush_flag(os_handle handle, i32 flush);
/* os_file_close_with_flush_flag with flush on. */
QZ_API i32 os_file_close(os_handle handle);
/* Closes a local descriptor: 1 or 0. */
QZ_API i32 os_file_close_low(i32 fd);
/* Flushes (unless -1) and closes a local descriptor. */
QZ_API i32 os_file_close_real(i32 fd);
/* Flushes and closes (ASM and DFS through os_file_close): 1 or 0. */
QZ_API i32 os_file_close_normal(os_handle handle);
/* Closes without a flush (ASM and DFS through os_file_close): 1 or 0. */
QZ_API i32 os_file_close_normal_ex(os_handle handle);
/* Waiting exclusive / shared record lock of [offset, offset + len) on a
 * local descriptor (other handles: 1 at once).  A failed lock closes the
 * descriptor and returns 0. */
QZ_API i32 os_file_lock_file(os_handle fd, i64 offset, u32 len);
QZ_API i32 os_file_lock_file_share(os_handle fd, i64 offset, u32 len);
/* Releases a range (without waiting): 1 or 0. */
QZ_API i32 os_file_unlock_file(os_handle fd, i64 offset, u32 len);
QZ_API i32 os_file_unlock_file_share(os_handle fd, i64 offset, u32 len);

/* Size in bytes, 0 when it cannot be told; a raw device's from its first
 * page (page count times the configured page size).  Halts when shared
 * storage reports the connection lost. */
QZ_API u64 os_file_size_in_bytes(os_handle handle);
/* As os_file_size_in_bytes with the page size of a raw device given. */
QZ_API u64 os_file_size_in_bytes_low(os_handle handle, u32 page_size);
/* Makes the file cover offset + len bytes (reserving or writing zeros;
 * raw devices: nothing).  1 or 0; halts on an ASM connection loss. */
QZ_API i32 os_file_extend_fast(void* sess, os_handle handle, i64 offset, i64 len);
/* os_file_extend_fast; the reserved values are not read. */
QZ_API i32 os_file_extend(void* sess, os_handle handle, i64 offset, i64 len, i32 reserved1, i32 reserved2);
/* Writes min(len, 512) zero bytes ending at offset + len: 1 or 0. */
QZ_API i32 os_file_extend_fast_ex(i32 fd, i64 offset, i64 len);
/* Fills [offset, offset + len) with the byte 0xFA in chunks of up to 32
 * KiB; kind 4 writes with os_file_write_by_offset, others synchronously
 * through os_file_write.  1 or 0; halts when its buffer cannot be
 * allocated. */
QZ_API i32 os_file_extend_normal(void* sess, os_handle handle, i64 offset, i64 len, i32 kind);
/* Reserves [offset, offset + len) with the system: 1, or 0 with the error
 * number in *err when err is given; a full device truncates the file back
 * to offset. */
QZ_API i32 os_file_qz_fallocate(i32 fd, i64 offset, i64 len, i32* err);
/* 1 when the file lives on a FUSE file system, else 0. */
QZ_API i32 os_file_is_s3fs(i32 fd);
/* Zeroes a 512-aligned range on a local ASM server of the newer interface;
 * 1 (nothing done in every other case) or 0. */
QZ_API i32 os_file_data_init(os_handle handle, i64 offset, i64 len);
/* Does nothing; returns 1. */
QZ_API i32 os_file_data_init_normal(os_handle handle, i64 offset, i64 len);
/* Writes zeros from start to end in 1 MiB chunks (plain writes when
 * `plain` is set), stopping at the first failure: 1 or 0 (also without
 * memory); 1 at once when start >= end. */
QZ_API i32 os_file_clear(os_handle handle, i64 start, i64 end, i32 plain);
/* Data-file truncate to len bytes (zero-filling the cut part first with
 * secure_clear on); raw devices give 0.  1 or 0; halts when shared storage
 * fails.  The path is not read. */
QZ_API i32 os_file_trunc(const char* path, os_handle handle, i64 len);
/* Plain truncate to len bytes: 1 or 0. */
QZ_API i32 os_file_trunc_normal(os_handle handle, i64 len);
/* Deletes a file on any storage (zero-filled first with secure_clear on);
 * a missing local file counts as deleted; a raw device is left in place
 * (1).  1 or 0. */
QZ_API i32 os_file_delete(const char* path);

/* Page read / write through os_io, synchronous when no I/O threads run.
 * Return 1; halt on failure. */
QZ_API i32 os_file_read(void* sess, os_handle handle, u64 offset, void* buf, u32 len, u32 flags, os_page_ctl* page,
                        i64 extra);
QZ_API i32 os_file_write(void* sess, os_handle handle, u64 offset, void* buf, u32 len, u32 flags,
                         os_page_ctl* page, i64 extra);
/* Data-file positional read of exactly len bytes: 1 or 0 (also at end of
 * file); halts when shared storage is lost. */
QZ_API i32 os_file_read_by_offset(os_handle handle, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_read_by_offset_low(void* sess, os_handle handle, u64 offset, void* buf, u32 len);
/* Local part of os_file_read_by_offset. */
QZ_API i32 os_file_read_by_offset_real(i32 fd, u64 offset, void* buf, u32 len);
/* DFS bulk read; other handles os_file_read_by_offset. */
QZ_API i32 os_file_bulk_read_by_offset(os_handle handle, u64 offset, void* buf, u32 len);
/* Reads one copy of a mirrored ASM file (the plain read without the
 * registered entry): 1 or 0; halts on an ASM connection loss. */
QZ_API i32 os_file_nth_copy_read_by_offset(void* sess, os_handle handle, u8 copy, u64 offset, void* buf, u32 len);
/* The ASM back-end's disk information of an ASM file's range into the
 * three outputs (set to -1 first; other handles: 1 at once): 1 or 0. */
QZ_API i32 os_file_read_asm_disk_info(void* sess, os_handle handle, i64 offset, u32 len, u16* disk_id,
                                      i64* disk_offset, i32* disk_len);
/* Plain positional read: 1 with the bytes read (fewer at end of file, -1
 * after a local read error) in *n_read when given; 0 when a back-end
 * fails. */
QZ_API i32 os_file_read_by_offset_normal_low(os_handle handle, u64 offset, void* buf, u32 len, i64* n_read);
/* 1 only when all len bytes were read. */
QZ_API i32 os_file_read_by_offset_normal(os_handle handle, u64 offset, void* buf, u32 len);
/* The same as os_file_read_by_offset_normal_low. */
QZ_API i32 os_file_read_by_offset_normal_ex(os_handle handle, u64 offset, void* buf, u32 len, i64* n_read);
/* Data-file positional write of all len bytes: 1 or 0 (reported when
 * `report` is 1); halts when shared storage is lost. */
QZ_API i32 os_file_write_by_offset_low(void* sess, os_handle handle, u64 offset, const void* buf, u32 len,
                                       i32 report);
QZ_API i32 os_file_write_by_offset(os_handle handle, u64 offset, const void* buf, u32 len);
/* Write that never halts: 0, or an error code (the system error number for
 * local descriptors, the back-end's code otherwise).  dfs_arg is the DFS
 * entry's last argument. */
QZ_API i32 os_file_write_by_offset_low_no_halt(os_handle handle, u64 offset, const void* buf, u32 len, i32 report,
                                               i32 dfs_arg);
QZ_API i32 os_file_write_by_offset_no_halt(os_handle handle, u64 offset, const void* buf, u32 len, i32 dfs_arg);
/* Plain positional write: 1 when all len bytes were written, else 0; the
 * bytes written go to *n_written when given. */
QZ_API i32 os_file_write_by_offset_normal_low(os_handle handle, u64 offset, const void* buf, u32 len,
                                              i64* n_written);
QZ_API i32 os_file_write_by_offset_normal(os_handle handle, u64 offset, const void* buf, u32 len);
/* Sequential read at the descriptor's position (local files; others 0):
 * 1 with the bytes read (0 at end of file) in *n_read when given. */
QZ_API i32 os_file_read_normal(os_handle handle, void* buf, u32 size, u32* n_read);
/* Sequential write (local: one write call; ASM and DFS: appended at the
 * end): 1 with the bytes written in *n_written when given, or 0. */
QZ_API i32 os_file_write_normal(os_handle handle, const void* buf, u32 len, u32* n_written);

/* ========================================================================
 * Positional I/O and I/O statistics
 *
 * The positional primitives move a whole buffer on a local descriptor:
 * short transfers are continued and (os_pread, os_pwrite) failures retried
 * 100 more times 3 ms apart.  A request whose length is a multiple of 512
 * bytes is continued on 512-byte boundaries.  None halts.
 * ======================================================================== */

/* n when all was read; the bytes read before end of file; -1 on error. */
QZ_API i64 os_pread_low(i32 fd, void* buf, u32 n, i64 offset);
/* os_pread_low with retries. */
QZ_API i64 os_pread(i32 fd, void* buf, u32 n, i64 offset);
/* As os_pread_low, logging partial and failed reads; the failing result. */
QZ_API i64 os_pread_err(i32 fd, void* buf, u32 n, i64 offset);
/* n when all was written, else the failing result.  no_align 1 continues a
 * partial write where it stopped; 0 keeps 512-byte boundaries. */
QZ_API i64 os_pwrite_low(i32 fd, const void* buf, u32 n, i64 offset, i32 no_align);
/* os_pwrite_low with retries; plain 1 (plain files): no realignment and a
 * full disk is not retried. */
QZ_API i64 os_pwrite(i32 fd, const void* buf, u32 n, i64 offset, i32 plain);

typedef struct os_iostat_counter {
  i64 n_req;
  i64 n_pages;
  i64 usec;
} os_iostat_counter;

/* The I/O statistics block.  Its lock guards every other field. */
typedef struct os_iostat {
  os_mutex2 lock;
  os_iostat_counter sp_read; /* requests of exactly one page */
  os_iostat_counter sp_write;
  os_iostat_counter mp_read; /* longer requests (merged writes) */
  os_iostat_counter mp_write;
  i32 recent_count;              /* entries of each ring */
  u32 read_index;                /* reads entered so far */
  u32 write_index;
  os_iostat_counter* read_ring;  /* one allocation of 2 x recent_count entries, */
  os_iostat_counter* write_ring; /* the read ring first */
} os_iostat;

/* The process's statistics block. */
QZ_API os_iostat* os_iostat_block(void);
/* Creates the block: its lock and rings of the host's recent count (hook
 * slot 6, else 1000).  May halt as os_mutex2_create. */
QZ_API void os_iostat_init(void* sess);
/* Frees the lock and the rings. */
QZ_API void os_iostat_deinit(void);
/* Replaces both rings by empty ones of `count` entries (count at least 1);
 * the old rings stay when memory is short. */
QZ_API void os_iostat_set_recent_count(i32 count);
/* Enters one finished request (nothing when its start tick is 0). */
QZ_API void os_iostat_record(os_io_req* req);
/* Enters the first request of a merged list. */
QZ_API void os_iostat_record_merge(os_io_req* list);
/* Read totals (requests, pages, microseconds) and the sums over the recent
 * reads of the ring; each output may be NULL (all 0 before the block is
 * created). */
QZ_API void os_iostat_get(i64* n_req, i64* n_pages, i64* usec, i64* recent_req, i64* recent_pages,
                          i64* recent_usec);
/* Copies the whole block under its lock into *dst. */
QZ_API void os_iostat_get_ex(os_iostat* dst);
/* Zeroes the four counters; rings and indexes stay. */
QZ_API void os_iostat_clear(void);

/* ========================================================================
 * Directories and path queries
 *
 * Every operation looks at the path first: ASM and DFS paths go to the
 * host's back-end, local paths to the system.  Results are 1 for success
 * or yes and 0 for failure or no unless said.  Full paths built from a
 * directory and an entry name live in QZ_PATH_BUF_SIZE buffers: an entry
 * whose directory, '/' and name would exceed 256 characters is skipped by
 * every walk.  Nothing here halts.
 * ======================================================================== */

/* Walks; `name` buffers hold QZ_PATH_BUF_SIZE bytes and are emptied first.
 * A walk handle is closed with os_dir_close. */
/* The open walk with the first sub-directory's name (names beginning with
 * "." are never reported), or NULL when there is none. */
QZ_API void* os_dir_get_first_sub_dir(const char* path, char* name);
/* 1 with the next sub-directory, 0 at the end or on error; *code gets the
 * ASM back-end's last code (0 otherwise). */
QZ_API i32 os_dir_get_next_sub_dir(void* dh, const char* path, char* name, i32* code);
/* Regular files whose names end with the suffix (case ignored; the name
 * must be longer than the suffix); an empty suffix takes every file.  The
 * open walk with the first name, or NULL. */
QZ_API void* os_dir_get_first_file(const char* path, const char* suffix, char* name);
/* 1 with the next file, 0 at the end. */
QZ_API i32 os_dir_get_next_file(void* dh, const char* path, const char* suffix, char* name);
/* As os_dir_get_next_file; *code gets the ASM back-end's last code. */
QZ_API i32 os_dir_get_next_file_with_code(void* dh, const char* path, const char* suffix, char* name, i32* code);
/* Closes a walk of any storage; NULL is ignored. */
QZ_API void os_dir_close(void* dh);

/* The walks for one storage kind (_os local, _asm, _dfs). */
QZ_API void* os_dir_get_first_sub_dir_os(const char* path, char* name);
QZ_API void* os_dir_get_first_sub_dir_asm(const char* path, char* name);
QZ_API void* os_dir_get_first_sub_dir_dfs(const char* path, char* name);
QZ_API i32 os_dir_get_next_sub_dir_os(void* dh, const char* path, char* name);
QZ_API i32 os_dir_get_next_sub_dir_asm(void* dh, const char* path, char* name, i32* code);
QZ_API i32 os_dir_get_next_sub_dir_dfs(void* dh, const char* path, char* name);
QZ_API void* os_dir_get_first_file_os(const char* path, const char* suffix, char* name);
QZ_API void* os_dir_get_first_file_asm(const char* path, const char* suffix, char* name);
QZ_API void* os_dir_get_first_file_dfs(const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file_os(void* dh, const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file_asm(void* dh, const char* path, const char* suffix, char* name, i32* code);
QZ_API i32 os_dir_get_next_file_dfs(void* dh, const char* path, const char* suffix, char* name);

/* 1 when the path exists and is a directory (os_path_is_dir: the same). */
QZ_API i32 os_dir_is_exist(const char* path);
QZ_API i32 os_dir_is_exist_asm(const char* path);
QZ_API i32 os_dir_is_exist_dfs(const char* path);
QZ_API i32 os_path_is_dir(const char* path);
/* 1 when the path exists (ASM and DFS: the back-end's answer). */
QZ_API i32 os_file_is_exist(const char* path);
/* 1 when fd is not -1, can be examined and the file still has a link. */
QZ_API i32 os_file_handle_is_exist(i32 fd);
/* ASM and DFS paths: 1; local: 1 for a regular file or a device. */
QZ_API i32 os_file_is_valid(const char* path);
/* Always 0: no file is reported as in use. */
QZ_API i32 os_file_is_using(const char* path);
/* 1 when the directory holds no entries (a local directory that cannot be
 * opened counts as empty). */
QZ_API i32 os_dir_is_empty(const char* path);
QZ_API i32 os_dir_is_empty_os(const char* path);
QZ_API i32 os_dir_is_empty_asm(const char* path);
QZ_API i32 os_dir_is_empty_dfs(const char* path);
/* flags: bit 0 read, bit 1 write; 1 when every right asked for is granted
 * (ASM and DFS: 1). */
QZ_API i32 os_dir_is_accessible(const char* path, u32 flags);

/* Creates the directory with its missing parents, logging failures. */
QZ_API i32 os_dir_create(const char* path);
/* os_dir_create without the log line of a failed local mkdir. */
QZ_API i32 os_dir_create_without_log(const char* path);
/* An existing directory: 1 when it is empty, else 0; otherwise created. */
QZ_API i32 os_dir_create_ex(const char* path);
/* One local mkdir (mode 0775); an existing directory counts as created;
 * failures are logged when `log` is set. */
QZ_API i32 os_dir_create_low(const char* path, i32 log);
/* The dispatcher behind both creates. */
QZ_API i32 os_dir_create_low2(const char* path, i32 log);
/* Deletes an existing directory tree (0 when it does not exist).  Symbolic
 * links inside the tree are removed, never followed. */
QZ_API i32 os_dir_delete_ex(const char* path);
QZ_API i32 os_dir_delete_low(const char* path);
QZ_API i32 os_dir_delete_asm(const char* path);
QZ_API i32 os_dir_delete_dfs(const char* path);
/* Deletes, depth first, every regular file of the tree whose full path
 * ends with the suffix (case-sensitive; empty: every file). */
QZ_API i32 os_file_delete_with_suffix(const char* dir, const char* suffix);
/* The same in `dir` alone. */
QZ_API i32 os_file_delete_with_suffix_low(const char* dir, const char* suffix);
/* Renames within one storage kind; paths of different kinds fail with
 * EC_INVALID_PARAMETER_VALUE_2206 ("different path type").  Every failure
 * writes event 58. */
QZ_API i32 os_file_rename(const char* from, const char* to);
/* Swaps the names of two directories through a temporary name; every step
 * that fails is rolled back. */
QZ_API i32 os_dir_exchange_name(const char* path_a, const char* path_b);

/* 1 when the path name is valid (ASM and DFS: the back-end's check, valid
 * without one; local: the path-name rules with `strict`). */
QZ_API i32 is_valid_pathname(const char* path, i32 strict);
/* 1 when both paths are valid and equal after separator normalisation;
 * both are rewritten in place (QZ_PATH_BUF_SIZE buffers). */
QZ_API i32 os_fil_path_cmp(char* path_a, char* path_b, i32 strict);
/* 1 when the storage lacks room for `size` bytes.  err_text (at least
 * OS_ASM_TEXT_SIZE bytes) and err_code may be NULL; both are cleared. */
QZ_API i32 os_file_check_overflow_with_error(const char* path, i32 flag, i64 size, char* err_text, i32* err_code);
/* The same with flag 1 and no error outputs; the second argument is not
 * read. */
QZ_API i32 os_file_check_overflow(const char* path, i32 reserved, i64 size);
/* 1 when the directory's file system lacks room for `size` bytes. */
QZ_API i32 os_dir_check_overflow(const char* dir, i64 size);
/* Returns 4096. */
QZ_API i32 os_file_get_page_size(void);
/* The name as given when it exists, else QZ_HOME's bin/<name>: 1 with the
 * path in out (QZ_PATH_BUF_SIZE bytes; may be the name's own buffer), 0
 * when not found. */
QZ_API i32 qz_get_valid_file_name(const char* name, char* out);
/* 1 for the extensions ".txt", ".log" and ".ini" (case-sensitive, from the
 * last dot). */
QZ_API i32 os_file_check_postfix(const char* name);

/* ========================================================================
 * Copies and back-end queries
 * ======================================================================== */

/* Copies `source` to `dest` on local, ASM or DFS storage: 1 or 0.  With
 * fail_if_exists 1 an existing destination ends the copy with 0, untouched.
 * A local copy reads the source in rounds of 8192 bytes and never leaves a
 * partial destination: a regular file is written beside it and then named
 * (replacing an existing one unless fail_if_exists is set), a device is
 * written in place; a source that shrinks while being copied fails the
 * copy.  Failures are logged. */
QZ_API i32 os_file_copy(const char* source, const char* dest, i32 fail_if_exists);

/* Copies with DFS storage ("$/..." paths), by chunks: not negative on
 * success, else -2048 (a DFS destination with bit 15 of n_copy set), -2004
 * (two local paths), -7153 (no source), -4558 (the destination exists and
 * replace is 0), -7151 (an invalid destination path), -14641 (a file that is
 * not a database share file without any_kind), -14562 (a new DFS file whose
 * size is not a multiple of 8192), -4546, -503 or the back-end's code.
 * The workers take DFS paths without their '$'; n_copy 0xFFFF at
 * local-to-DFS means the default copy count. */
QZ_API i32 os_dfs_file_copy(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace);
QZ_API i32 os_file_copy_dfs_to_dfs(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace);
QZ_API i32 os_file_copy_dfs_to_local(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace,
                                     i32 any_kind);
QZ_API i32 os_file_copy_local_to_dfs(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace,
                                     i32 any_kind);

/* Raw devices (block devices and raw character devices) directly in `dir`:
 * counts them into *count and copies the names of the first `capacity`
 * into `names`; 1 when all fitted, 0 when more were found or the directory
 * cannot be opened. */
QZ_API i32 os_dir_get_raw_dev(const char* dir, char (*names)[257], u32 capacity, u32* count);
/* Total and free bytes of the disk holding `path` (a device: its size, free
 * 0; an ASM path: the back-end's entry os_asm_disk_info as (conn, path,
 * total, free, text, code)): 1, or 0 (logged) with both outputs 0. */
QZ_API i32 os_disk_info(const char* path, u64* total, u64* free_bytes);
/* A private read-write mapping of the first size_mib MiB of `fd`: its
 * address and *code 0; NULL with -4590 (fd -1 or a failed mapping) or
 * -2206 (size 0). */
QZ_API void* os_create_mem_map_file(i32 fd, u16 size_mib, i32* code);
/* An open anonymous temporary file of size_mib MiB: its descriptor, or -1. */
QZ_API i32 os_linux_tmp_file_create(void* sess, u16 size_mib);

/* Forwards to special back-end entries, each with the registered
 * connection first; without it (or the entry) -4590.
 *  - os_hfs_file_read: a DFS handle through os_dfs_file_read_for_hfs (conn,
 *    handle, offset, buf, len, -1), -14534 answered as 100; any other handle
 *    a local read by offset: 0 or -4601.
 *  - os_dfs_set_dfi_page_size / _read_extra_check_flag: os_dfs_set_sys_attr
 *    (conn, 0 or 1, value).
 *  - os_dfs_ep_flush: os_dfs_flush_ep (conn, ep); ep 0xFFFF is first asked
 *    of os_dfs_get_ep_no (conn, &ep).
 *  - os_asm3_get_file_n_copy: outputs preset to 0 copies and flag 1; a
 *    handle that is not negative gives 0, no ASM system, entry or connection
 *    -11005, a server below version 0x3001 0; else os_asm_get_file_n_copy
 *    (conn, handle, n_copy, flag, text, code). */
QZ_API i32 os_hfs_file_read(os_handle handle, i64 offset, void* buf, u32 len);
QZ_API i32 os_dfs_set_dfi_page_size(u32 page_size);
QZ_API i32 os_dfs_set_dfi_read_extra_check_flag(i32 flag);
QZ_API i32 os_dfs_ep_flush(u16 ep);
QZ_API i32 os_asm3_get_file_n_copy(os_handle handle, u8* n_copy, u8* flag);

/* More forwards to special back-end entries, with the same rule: the
 * registered connection first, the back-end's answer unchanged; without the
 * connection or the entry -4590 (DFS) or -11005 (ASM, also before its
 * system is initialised).  None halts.
 *  - os_dfs_add_database: os_dfs_add_db (conn, the six arguments).
 *  - os_dfs_add_db_file_map: os_dfs_add_dbf_map (conn, db_id, group_id,
 *    file_id, path without its leading '$').
 *  - os_get_dfs_ep_lsn: os_dfs_get_ep_lsn (conn, seven outputs); on success
 *    copies the seven values to the outputs given (any may be NULL) and
 *    returns 0; a negative answer is returned and no output is written.
 *  - os_dfs_file_open_with_format: a DFS path only (else -1): the copy code
 *    -3 or -6 becomes -6, -4 or -7 becomes -7, any other stays, and
 *    os_file_create_with_copy runs with it as the copy count; returns its
 *    handle or -1.
 *  - os_dfs_read_log / os_dfs_check_log: os_dfs_read_log_from_drs (conn,
 *    ep, start, end, buf, buf_len, data_len) and os_dfs_check_log_from_drs
 *    (conn, ep, start, end).
 *  - os_dfs_restore / os_dfs_recover: os_dfs_restore_fun (conn, path, lsn,
 *    flag) and os_dfs_recover_fun (conn, lsn, flag).
 *  - os_dfs_reg_res_info: os_dfs_reg_res_info_fun (conn, type, name, &byte);
 *    the byte is copied to *state when state is not NULL.
 *  - os_dfs_reset_res_info: os_dfs_reset_res_info_fun (conn, type, the
 *    OS layer's default copy count n_copy, name).
 *  - os_asm3_file_au_repair: os_asm_file_au_repair (conn, handle, au_no,
 *    text, code); a negative answer is logged with the back-end's text.
 *  - os_asm3_get_au_rbl_history: os_asm_get_au_rbl_history (conn, group_id,
 *    buf, buf_len, n_rec). */
QZ_API i32 os_dfs_add_database(u16 db_id, const char* db_name, u32 page_size, u32 extent_size, u16 n_copy, i32 flag);
QZ_API i32 os_dfs_add_db_file_map(u16 db_id, u16 group_id, u32 file_id, const char* path);
QZ_API i32 os_get_dfs_ep_lsn(u64* lsn, u64* seq, u16* ep_no, u16* n_ep, u32* value5, u32* value6, u32* value7);
QZ_API os_handle os_dfs_file_open_with_format(void* sess, const char* path, i64 size, u32 flags, i32 init,
                                              i32 copy_code, i32 no_direct, u8 value8, u16 value16);
QZ_API i32 os_dfs_read_log(u16 ep, u64 start_lsn, u64 end_lsn, void* buf, u32 buf_len, u32* data_len);
QZ_API i32 os_dfs_check_log(u16 ep, u64 start_lsn, u64 end_lsn);
QZ_API i32 os_dfs_restore(const char* backup_path, u64 lsn, i32 flag);
QZ_API i32 os_dfs_recover(u64 until_lsn, i32 flag);
QZ_API i32 os_dfs_reg_res_info(u16 res_type, const char* res_name, u8* state);
QZ_API i32 os_dfs_reset_res_info(u16 res_type, const char* res_name);
QZ_API i32 os_asm3_file_au_repair(os_handle handle, u32 au_no);
QZ_API i32 os_asm3_get_au_rbl_history(u16 group_id, void* buf, u32 buf_len, u32* n_rec);

/* The two time stamps (creation first) of a DFS entry that is not a
 * directory: 1 and the stamps (into the outputs given), or 0 without a
 * connection, on a back-end failure or for a directory.  The ASM form,
 * os_asm_get_file_create_time, is declared with the ASM connection. */
QZ_API i32 os_dfs_get_file_create_time(const char* path, i64* create_time, i64* modify_time);
/* The ASM back-end's non-zero answer whether `path` names an ASM disk, or 0
 * (a description the back-end left is logged at ERROR level). */
QZ_API i32 os_file_path_is_asmdisk(const char* path);
/* Writes redo log to DFS storage: 1; 0 without a connection.  Halts on a
 * back-end failure. */
QZ_API i32 os_file_rlog_write(i64 value1, i64 value2, i64 min_lsn, i64 max_lsn, i64 value5);
/* The back-end's code; -4590 without a DFS connection. */
QZ_API i32 os_file_rlog_write_async(i64 value1, i64 value2, i64 value3, i64 value4);
QZ_API i32 os_file_rlog_flush_wait(i64 value1, i64 value2, i64 value3, i64 value4);
/* The DFS end-point LSN and sequence: the back-end's non-negative code
 * (logged at INFO level).  Halts on a failure or without a connection. */
QZ_API i32 os_file_get_dfs_ep_lsn(i64* lsn, i64* seq);

/* Persistent memory through a run-time loaded libpmem ("libpmem.so", then
 * "libpmem.so.1").  os_pmem_load_lib: 1 loaded; 0 when the library, an
 * entry point or the version check fails (logged at WARNING level), with
 * nothing loaded.  Call it once at start, before other threads use these. */
QZ_API i32 os_pmem_load_lib(void);
QZ_API void os_pmem_lib_deinit(void);
/* Maps an existing file whole: its address and *mapped_len, or NULL when
 * the library is not loaded, the mapping fails or the file is not on
 * persistent memory (then nothing stays mapped). */
QZ_API void* os_pmem_map_file(const char* path, u64* mapped_len);
/* 0; halts when the mapping cannot be removed. */
QZ_API i32 os_pmem_unmap(void* addr, u64 len);
/* Copy len bytes from base + offset, or to it without draining: 1.
 * os_pmem_write_by_offset requires a loaded library. */
QZ_API i32 os_pmem_read_by_offset(const void* base, u64 offset, void* dst, u64 len);
QZ_API i32 os_pmem_write_by_offset(void* base, u64 offset, const void* src, u64 len);
/* Makes every write so far durable: 1. */
QZ_API i32 os_pmem_flush(void);

/* ========================================================================
 * Named pipes and processes
 *
 * A server creates a pair of FIFOs under a generated base name; a client
 * opens the pair by that name.  The server reads "<base>_RD" and writes
 * "<base>_WR"; the client the other way round.  The names are relative, so
 * both processes share a working directory.  One record serves one thread
 * at a time.  Pipe operations return 1 or 0 and leave errno of the failing
 * call.  Time-outs are in milliseconds of elapsed time.
 * ======================================================================== */

#define OS_PIPE_NAME_SIZE 129  /* bytes of each FIFO name slot */
#define OS_PIPE_BASE_MAX 125   /* characters of a usable base name */
#define OS_PIPE_PIECE 4096     /* bytes of one send or receive piece */

typedef struct os_pipe {
  i32 rd;                           /* read descriptor */
  i32 wr;                           /* write descriptor */
  char name_rd[OS_PIPE_NAME_SIZE];  /* base name + "_RD" */
  char name_wr[OS_PIPE_NAME_SIZE];  /* base name + "_WR" */
} os_pipe;

/* Writes "QZ_PIPE_NUMBER_<seq>_p<pid>_<tick>" into `buf` (129 bytes); the
 * sequence number is process-wide and atomic.  Returns 1. */
QZ_API i32 os_pipe_gen_name_with_pid(i32 pid, char* buf);
/* Creates a fresh FIFO pair (mode 0600, the umask applies): up to three
 * names, the next tried 10 ms after a name that already existed.  Returns
 * the last attempt's result (1 or 0). */
QZ_API i32 os_pipe_create_server(i32 pid, os_pipe* pipe);
/* Writes both names of `base` into the record and creates the two FIFOs.
 * On failure both names are removed, *exists (when given) becomes 1 when a
 * FIFO of that name existed, and 0 is returned.  A base name longer than
 * OS_PIPE_BASE_MAX characters fails with ENAMETOOLONG. */
QZ_API i32 os_pipe_create_server_low(os_pipe* pipe, const char* base, i32* exists);
/* Opens the server's ends (both names must contain "QZ_PIPE"), retrying
 * every millisecond until both FIFOs open or `timeout_ms` has passed;
 * then the descriptors block.  1, or 0 with nothing left open. */
QZ_API i32 os_pipe_open_server(os_pipe* pipe, u32 timeout_ms);
/* Writes the names of `base` into the record and opens the client's ends
 * as os_pipe_open_server does. */
QZ_API i32 os_pipe_open_client(const char* base, os_pipe* pipe, u32 timeout_ms);
/* Copies the base name into `buf` (129 bytes): 1, or 0 when the record
 * holds no pipe names. */
QZ_API i32 os_pipe_get_name(char* buf, const os_pipe* pipe);
/* Add or remove file-status flags (O_NONBLOCK, ...) on both descriptors;
 * 1 when all four calls succeed. */
QZ_API i32 set_os_pipe_flag(os_pipe* pipe, i32 flags);
QZ_API i32 clr_os_pipe_flag(os_pipe* pipe, i32 flags);
/* Waits for input, then reads up to n bytes; *count gets the bytes read or
 * -1.  Returns 1 unless -1. */
QZ_API i32 os_pipe_read(os_pipe* pipe, void* buf, u32 n, i32* count, u32 timeout_ms);
/* One write of n bytes; *count gets the result.  Returns 1 unless -1. */
QZ_API i32 os_pipe_write(os_pipe* pipe, const void* data, u32 n, i32* count);
/* Sends n bytes in pieces of at most OS_PIPE_PIECE bytes, each written
 * whole; 1 when every byte went. */
QZ_API i32 os_pipe_send(os_pipe* pipe, const void* data, u32 n);
/* Receives exactly n bytes: up to OS_PIPE_PIECE bytes must come in one
 * read; a larger block is read until complete, each read with the full
 * time-out.  0 on the first failed or short read. */
QZ_API i32 os_pipe_recv(os_pipe* pipe, void* buf, u32 n, u32 timeout_ms);
/* Close both descriptors (client); os_pipe_disconnect answers 1 when both
 * closes succeed.  os_pipe_destroy removes both FIFO names; 1 when both go. */
QZ_API i32 os_pipe_close_client(os_pipe* pipe);
QZ_API i32 os_pipe_disconnect(os_pipe* pipe);
QZ_API i32 os_pipe_destroy(os_pipe* pipe);
/* Waits until `fd` is readable, measuring from `start_tick`
 * (qz_get_tick_count): 1 readable; 0 on a negative descriptor, on the
 * time-out (errno ETIME), on a poll failure or an error, hang-up or invalid
 * descriptor (which print "fifo: error", "fifo: hang up" or
 * "fifo: fp not open" through the console gate). */
QZ_API i32 waitfdtimed(i32 fd, u32 start_tick, u32 timeout_ms);
/* Waits for input from now, then r_read: the bytes read or -1. */
QZ_API i64 readtimed(i32 fd, void* buf, u32 n, u32 timeout_ms);
/* read(2), repeated when a signal interrupts it: the bytes read or -1. */
QZ_API i64 r_read(i32 fd, void* buf, u32 n);

/* The calling process's id. */
QZ_API i32 os_prcs_get_cur_id(void);
/* Send SIGKILL, or `sig`; the system's result (0 or -1). */
QZ_API i32 os_prcs_kill(i32 pid);
QZ_API i32 os_prcs_kill_use_signal(i32 pid, i32 sig);
/* Starts `path` with `argv` in a child process: the child's id, or -1 when
 * the fork failed.  When the program cannot be executed the child exits with
 * status 127 and this call logs "os_prcs_create failed, pid %010u, errno =
 * %d, desc = %s" at ERROR level. */
QZ_API i32 os_prcs_create(const char* path, char* const argv[]);
/* The program name of process `pid` (the text after the last '/' of its
 * executable link, else of the first word of its command line) into `name`
 * (257 bytes; a longer name is cut): 0, or 100 when neither can be read.
 * With log 1 an unreadable command line is logged at WARNING level. */
QZ_API i32 os_prcs_get_name(i32 pid, char* name, i32 log);
/* 0 when the upper-cased program name of `pid` contains "QZSERVER", else 100
 * (logged at ERROR level with log 1). */
QZ_API i32 os_prcs_is_qzsvr_prcs(i32 pid, i32 log);
/* The full path of the running program into `path` (257 bytes): 1, or 0
 * when it cannot be read or is longer than 256 characters. */
QZ_API i32 os_prcs_get_real_path(char* path);
/* "<installation>/log/" for a program in "<installation>/<dir>/", else
 * "./", into `path` (257 bytes). */
QZ_API void os_prcs_get_log_path(char* path);
/* Without waiting: 0 while the child runs (or there is no such child), -1
 * when a signal ended it, else its exit status (0..255).  An ended child is
 * reaped. */
QZ_API i32 os_prcs_get_exit_code(i32 pid);

/* Reads one line from the terminal (or, without one, from standard input)
 * with echo off, after writing `prompt` when given: at most size - 1
 * characters go into `buf`, the line feed is dropped and the rest of a long
 * line is read and discarded.  The terminal's settings are restored (echo
 * back) afterwards, also after a failed read, which leaves `buf` empty.
 * The line never passes through a stdio buffer, and discarded pieces are
 * wiped.  Returns the password's length, or -1 when nothing was read. */
QZ_API i32 os_get_client_passwd(const char* prompt, char* buf, i32 size);

/* ========================================================================
 * The environment record
 * ======================================================================== */

struct qzerr_stk;
struct bdta3_sess_para;

/* Worker record of a host session thread; the client has none.  Only the
 * fields the common code reads are named here. */
typedef struct qzworker {
  i32 mem_check_level; /* above 1: heap allocations carry guard words */
} qzworker;

/* The environment record passed first to most common-code operations.  It
 * belongs to the caller; the client keeps one inside its settings record
 * (session id -1, no worker record, no error stack).  Zero-initialise it
 * before filling the fields. */
typedef struct qzenv {
  i32 sess_id;              /* session id; picks the allocation-site shard; -1 in the client */
  u8 mem_check;             /* non-zero: OS-path blocks use the checked OS allocator */
  void* worker;             /* worker record (qzworker); NULL in the client */
  struct qzerr_stk* err_stk; /* per-session error stack; NULL: nothing is recorded */
  void* session;            /* host session with its parameter block; NULL in the client */
  void* tenant;             /* tenant parameter copy; NULL when none */
  u64 flags;                /* session flag word; bit 0x400: string comparisons are binary */
  i32 case_sensitive;       /* the session's own case sensitivity (1 binary); 0: the settings decide */
  u64 cmp_state;            /* compare-state word (qz/dta_cmp.h); kept apart from the flag word */
  struct bdta3_sess_para* sort_para; /* the host session's sort settings (qz/sort.h); NULL in the client */
  u8 lob_notice_mode;        /* the host session record's LOB-notice mode; 2: the whole-row reader gives
                               a second notice (data hook slot 27) for each LOB value; 0 in the client */
} qzenv;

QZ_END_DECLS

#endif /* QZ_OS_H */
