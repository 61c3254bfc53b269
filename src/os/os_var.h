// OS-layer settings and host hooks.
//
// `global_os_var` holds the process-wide settings of the OS layer and
// `global_os_hook` the callbacks a host program (server, tools) installs at
// its start.  The client library fills neither: every setting keeps its
// default and every slot stays empty, and each caller of a slot has a
// neutral behaviour for the empty case.  Fields and slots are plain words:
// a host writes them before it starts threads.
#pragma once

#include "os/os_types.h"

// Settings record; field order is part of the host interface.
struct os_global_var {
  i32 direct_io;        // open data files for direct I/O
  i32 secure_clear;     // zero memory and file content on release
  u32 page_size;        // data page size in bytes
  u32 io_merge_pages;   // most consecutive pages merged into one write
  i32 file_trace;       // 1: log file opens, closes and locks
  u32 n_io_thread;      // asynchronous I/O thread pairs
  u32 spin_count;       // spin-lock tries before yielding (0..65535 used)
  i32 worker_stack_kb;  // worker thread stack in KiB
  u32 worker_index;     // thread-specific key of the per-thread records
  i32 thread_records;   // 1: per-thread records on
  i32 mem_check;        // checked OS allocations
  i32 mem_stat;         // per-size-class allocation statistics
  i32 cpu_percent;      // share of processors threads bind to; 0 no binding
  i32 page_check;       // host's page check switch (not read here)
  i32 fast_extend;      // extend files without writing zeros
  void* asm_conn;       // current ASM back-end connection
  void* dfs_conn;       // current DFS back-end connection
  i32 asm_local;        // the ASM connection is local
  u16 n_copy;           // default copy count on ASM/DFS
  i32 region_mode;      // region mode of shared-storage creation
  u8 dfs_sys_info[8];   // filled by the DFS start
  u32 asm_sys_info[2];  // stored by the ASM start
  u32 io_timeout;       // asynchronous I/O time-out in seconds
  i32 dss_env;          // shared-storage cluster environment
  i32 numa_enabled;     // NUMA placement active
  i32 numa_nodes;       // configured NUMA nodes
  i32 forked;           // the process is a forked child (not read here)
};

// Host record heads the OS layer reads.  A host's thread record begins with
// `os_thrd_link`, its environment with `os_env_link`, and the companion
// record that registration links from the thread with `os_thrd_companion`.
struct os_env_link;
struct os_thrd_companion {
  u64 type;  // thread type given at registration
};
struct os_thrd_link {
  os_thrd_companion* companion;  // set by os_thread_vtab_reg_ex
  void* sess;                    // session the thread serves, or null
  os_env_link* env;              // environment of the thread, or null
};
struct os_env_link {
  u8 state;                      // 3: the host asks its threads to pause
  os_thrd_companion* companion;  // set when registration names the environment
};

// Host callback table: 44 slots, all empty in the client library.  The
// comment gives the slot number.
struct os_global_hook {
  void (*io_notice)(void* sess, void* buf, void* page, u32 flags);                  // 0
  void (*page_copy)(void* sess, void* page, void* buf);                             // 1
  i32 (*page_need_copy)(void* sess, void* page);                                    // 2
  void (*page_prepare)(void* sess, void* page, void* buf);                          // 3
  void* (*thread_reg)(void* thrd, void* companion, u64 type, const char* name,      //
                      const char* desc, const char* file, i32 line);                // 4
  void (*thread_exit)(void* value);                                                 // 5
  i64 (*para_get)(void* sess, i32 zero, u32 para_no);                               // 6
  void* host_data1;                                                                 // 7
  void* (*hash_create)(u32 n);                                                      // 8
  void (*hash_free)(void* table);                                                   // 9
  void (*thread_attach)(void* handle, void* env);                                   // 10
  void (*suspend_check_set)(i64 a, u8 f1, u8 f2, i64 b);                            // 11
  void (*suspend_check_reset)(i64 a, i64 b);                                        // 12
  i32 (*n_thread_get)(i64 a, u8 state, i64 b);                                      // 13
  i32 (*running_set)(void* thrd, u8 state);                                         // 14
  i32 (*running_set_force)(i64 a);                                                  // 15
  i32 (*running_reset)(void* thrd, i8 reason, i32 flag);                            // 16
  u64 (*thrd_type_get)(void* thrd);                                                 // 17
  i32 (*suspend_check_get)(i64 a);                                                  // 18
  u8 (*rlog_check_get)(void* thrd);                                                 // 19
  u8 (*is_running_get)(i64 a);                                                      // 20
  i32 (*running_thrd_print)(i64 a, i64 b);                                          // 21
  i32 (*env_attr_cr_page_clear)(i64 zero, os_global_hook* table, i64 a, i64 b,      //
                                i64 c, i64 d, i64 e, i64 f);                        // 22
  i64 (*sess_wait_begin)(void* sess, u16 wait_id, i64 value);                       // 23
  i32 (*sess_wait_end)(void* sess, i64 token);                                      // 24
  i32 (*io_suspend_test)(i64 a);                                                    // 25
  i32 (*cpu_index_get)(i64 value, const char* name, os_global_hook* table);         // 26
  u8 (*hpc_status_get)(i64 zero, os_global_hook* table, i64 a);                     // 27
  u8 (*hpc_sub_status_get)(void* self, void* status_fn, os_global_hook* table);     // 28
  void (*io_fail_notice)(void* sess, i32 what);                                     // 29
  void (*suspend_notice)(void* thrd, i32 code);                                     // 30
  i32 (*env_suspend_test)(void* env);                                               // 31
  void* host_data2;                                                                 // 32
  void (*dthrd_sysst_inc)(i64 a, i64 b, i64 c, i64 d);                              // 33
  i64 (*waiting_set)(void* sess, u16 wait_id);                                      // 34
  void (*waiting_reset)(void* sess, i64 token);                                     // 35
  i32 (*host_state_get)();                                                          // 36
  void (*readonly_recheck_set)(i64 a);                                              // 37
  void (*env_res_deinit)(void* thrd_or_env);                                        // 38
  i64 (*purg_nolock_trx_get)(i64 a);                                                // 39
  void (*suspend_spin_enter)(i64 a);                                                // 40
  void (*suspend_spin_exit)(i64 a);                                                 // 41
  void (*purg_nolock_trx_set)(i64 a, i64 b, i64 c);                                 // 42
  void (*purg_nolock_trx_reset)(i64 a, i64 b);                                      // 43
};

#define OS_HOOK_N_SLOTS 44
#define OS_THREAD_STATE_RUNNING 82  // 'R'
#define OS_THREAD_STATE_SUSPEND 83  // 'S'

extern "C" __attribute__((visibility("default"))) os_global_var global_os_var;
extern "C" __attribute__((visibility("default"))) os_global_hook global_os_hook;

QZ_API os_global_var* global_os_var_get();

QZ_API void os_dll_var_init(i32 direct_io, i32 secure_clear, u32 page_size, u32 io_merge_pages, i32 file_trace,
                            u32 n_io_thread, u32 spin_count, i32 worker_stack_kb, u32 worker_index,
                            i32 thread_records, i32 mem_check, i32 cpu_percent, i32 page_check, i32 dss_env,
                            i32 fast_extend, u32 io_timeout, i32 mem_stat);
QZ_API void os_dll_set_direct_io(i32 value);
QZ_API void os_dll_set_page_check(i32 value);
QZ_API void os_dll_set_cpu_percent(i32 value);
QZ_API void os_dll_set_fast_extend_with_ds(i32 value);
QZ_API void os_set_region_mode(i32 value);
QZ_API void os_set_mem_check();
QZ_API u32 os_dll_get_worker_index();
QZ_API void thrd_enable();
QZ_API void thrd_disable();
QZ_API void thrd_set_forked();
QZ_API void thrd_reset_forked();
QZ_API i32 is_dss_env();

// Host start: store the callbacks into their slots in parameter order.
QZ_API void os_dll_hook_init(decltype(os_global_hook::io_notice) p1, decltype(os_global_hook::page_copy) p2,
                             decltype(os_global_hook::page_need_copy) p3,
                             decltype(os_global_hook::page_prepare) p4, decltype(os_global_hook::thread_reg) p5,
                             decltype(os_global_hook::thread_exit) p6, decltype(os_global_hook::para_get) p7,
                             void* p8, decltype(os_global_hook::hash_create) p9,
                             decltype(os_global_hook::hash_free) p10,
                             decltype(os_global_hook::io_suspend_test) p11,
                             decltype(os_global_hook::cpu_index_get) p12,
                             decltype(os_global_hook::suspend_notice) p13,
                             decltype(os_global_hook::dthrd_sysst_inc) p14,
                             decltype(os_global_hook::host_state_get) p15);
QZ_API void os_dll_hook_init_for_exe(
    decltype(os_global_hook::thread_attach) p1, decltype(os_global_hook::suspend_check_set) p2,
    decltype(os_global_hook::suspend_check_reset) p3, decltype(os_global_hook::n_thread_get) p4,
    decltype(os_global_hook::running_set) p5, decltype(os_global_hook::running_set_force) p6,
    decltype(os_global_hook::running_reset) p7, decltype(os_global_hook::thrd_type_get) p8,
    decltype(os_global_hook::suspend_check_get) p9, decltype(os_global_hook::rlog_check_get) p10,
    decltype(os_global_hook::is_running_get) p11, decltype(os_global_hook::running_thrd_print) p12,
    decltype(os_global_hook::env_attr_cr_page_clear) p13, decltype(os_global_hook::sess_wait_begin) p14,
    decltype(os_global_hook::sess_wait_end) p15, decltype(os_global_hook::hpc_status_get) p16,
    decltype(os_global_hook::hpc_sub_status_get) p17, decltype(os_global_hook::io_fail_notice) p18,
    decltype(os_global_hook::waiting_set) p19, decltype(os_global_hook::waiting_reset) p20,
    decltype(os_global_hook::env_suspend_test) p21, void* p22,
    decltype(os_global_hook::readonly_recheck_set) p23, decltype(os_global_hook::env_res_deinit) p24,
    decltype(os_global_hook::purg_nolock_trx_get) p25, decltype(os_global_hook::suspend_spin_enter) p26,
    decltype(os_global_hook::suspend_spin_exit) p27, decltype(os_global_hook::purg_nolock_trx_set) p28,
    decltype(os_global_hook::purg_nolock_trx_reset) p29);

// Forwarders to the thread-state slots; an empty slot gives the neutral result.
QZ_API void os_thread_sys_suspend_check_set(i64 a, u8 f1, u8 f2, i64 b);
QZ_API void os_thread_sys_suspend_check_reset(i64 a, i64 b);
QZ_API i32 os_thread_sys_n_running_get(i64 a, i64 b);
QZ_API i32 os_thread_sys_n_suspend_get(i64 a, i64 b);
QZ_API i32 os_thread_is_running_set_inner(void* thrd, u8 state);
QZ_API i32 os_thread_is_running_set_force_inner(i64 a);
QZ_API i32 os_thread_is_running_reset_inner(void* thrd, i8 reason, i32 flag);
QZ_API u64 os_thread_thrd_type_get(void* thrd);
QZ_API i32 os_thread_suspend_check_get(i64 a);
QZ_API u8 os_thread_rlog_check_get(void* thrd);
QZ_API u8 os_thread_is_running_get(i64 a);
QZ_API i32 os_thread_sys_running_thrd_print(i64 a, i64 b);
QZ_API i32 os_thread_sys_env_attr_cr_page_clear(i64 a, i64 b, i64 c, i64 d, i64 e, i64 f);
QZ_API u8 os_thread_hpc_status_get(i64 a);
QZ_API u8 os_thread_hpc_sub_status_get(i64 a);
QZ_API void os_thread_dthrd_sysst_inc(i64 a, i64 b, i64 c, i64 d);
QZ_API i64 os_thread_waiting_set(void* sess, u16 wait_id);
QZ_API void os_thread_waiting_reset(void* sess, i64 token);
QZ_API void os_thread_sys_readonly_recheck_set(i64 a);
QZ_API void os_env_res_deinit(void* thrd_or_env);
QZ_API i64 os_thread_purg_nolock_trx_get(i64 a);
QZ_API void os_thread_suspend_spin_enter(i64 a);
QZ_API void os_thread_suspend_spin_exit(i64 a);
QZ_API void os_thread_sys_purg_nolock_trx_set(i64 a, i64 b, i64 c);
QZ_API void os_thread_sys_purg_nolock_trx_reset(i64 a, i64 b);
QZ_API void os_thread_exit_ex(void* value);

// Pause point of long loops: lets a host suspend the thread.
QZ_API void os_thread_suspend_if_necessary(os_thrd_link* thrd);

// Writes `length` bytes, byte i being (seed + i) mod 256.
QZ_API void os_make_magic(u8* buf, u8 seed, u8 length);
