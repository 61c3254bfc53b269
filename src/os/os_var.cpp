// OS-layer settings record, host hook table and the forwarders to the
// thread-state hooks.
#include "os/os_var.h"

#include "qz/errcodes.h"

// Keeps two process-wide records, the OS-layer settings and the table of host callbacks, and puts
// a forwarder in front of most thread-state callbacks. Setters and the two installers store
// straight into the records. A forwarder looks at its slot on each call and falls back to a fixed
// answer, or does nothing, when the slot is empty. os_thread_suspend_if_necessary builds on
// several forwarders to move a thread into the suspended state. No lock guards either record, so
// fill them before other threads start to read them. The values below are positional and must
// follow the field order of os_global_var.
os_global_var global_os_var = {
    /*direct_io*/ 0,
    /*secure_clear*/ 0,
    /*page_size*/ 8192,
    /*io_merge_pages*/ 16,
    /*file_trace*/ 0,
    /*n_io_thread*/ 2,
    /*spin_count*/ 3000,
    /*worker_stack_kb*/ 512,
    /*worker_index*/ 0,
    /*thread_records*/ 0,
    /*mem_check*/ 0,
    /*mem_stat*/ 0,
    /*cpu_percent*/ 0,
    /*page_check*/ 0,
    /*fast_extend*/ 0,
    /*asm_conn*/ nullptr,
    /*dfs_conn*/ nullptr,
    /*asm_local*/ 0,
    /*n_copy*/ 0,
    /*region_mode*/ 0,
    /*dfs_sys_info*/ {},
    /*asm_sys_info*/ {0, 0},
    /*io_timeout*/ 60,
    /*dss_env*/ 0,
    /*numa_enabled*/ 0,
    /*numa_nodes*/ 0,
    /*forked*/ 0,
};

// Empty braces null every slot, so until an installer runs each forwarder takes its empty-slot
// branch.
os_global_hook global_os_hook = {};

// Hands out the live record, not a copy: a write through the pointer is seen at once by every
// reader of the settings.
os_global_var* global_os_var_get() { return &global_os_var; }

// Overwrites seventeen settings in one go and leaves the rest, such as region_mode, the
// connections and the NUMA fields, as they were. The parameters do not follow the field order
// (dss_env comes before fast_extend, mem_stat comes last), and many share the type i32, so swapped
// arguments still compile.
void os_dll_var_init(i32 direct_io, i32 secure_clear, u32 page_size, u32 io_merge_pages, i32 file_trace,
                     u32 n_io_thread, u32 spin_count, i32 worker_stack_kb, u32 worker_index, i32 thread_records,
                     i32 mem_check, i32 cpu_percent, i32 page_check, i32 dss_env, i32 fast_extend, u32 io_timeout,
                     i32 mem_stat) {
  os_global_var& v = global_os_var;
  v.direct_io = direct_io;
  v.secure_clear = secure_clear;
  v.page_size = page_size;
  v.io_merge_pages = io_merge_pages;
  v.file_trace = file_trace;
  v.n_io_thread = n_io_thread;
  v.spin_count = spin_count;
  v.worker_stack_kb = worker_stack_kb;
  v.worker_index = worker_index;
  v.thread_records = thread_records;
  v.mem_check = mem_check;
  v.cpu_percent = cpu_percent;
  v.page_check = page_check;
  v.dss_env = dss_env;
  v.fast_extend = fast_extend;
  v.io_timeout = io_timeout;
  v.mem_stat = mem_stat;
  // Not a parameter: each call clears the fork mark, so thrd_set_forked has to come after this
  // function to have a lasting effect.
  v.forked = 0;
}

void os_dll_set_direct_io(i32 value) { global_os_var.direct_io = value; }
void os_dll_set_page_check(i32 value) { global_os_var.page_check = value; }
void os_dll_set_cpu_percent(i32 value) { global_os_var.cpu_percent = value; }
void os_dll_set_fast_extend_with_ds(i32 value) { global_os_var.fast_extend = value; }
void os_set_region_mode(i32 value) { global_os_var.region_mode = value; }
// Takes no value and can only switch the check on; going back to 0 needs os_dll_var_init or a
// direct write to the record.
void os_set_mem_check() { global_os_var.mem_check = 1; }
u32 os_dll_get_worker_index() { return global_os_var.worker_index; }
// Writes the same field as the thread_records argument of os_dll_var_init, so whichever runs last
// wins.
void thrd_enable() { global_os_var.thread_records = 1; }
void thrd_disable() { global_os_var.thread_records = 0; }
void thrd_set_forked() { global_os_var.forked = 1; }
void thrd_reset_forked() { global_os_var.forked = 0; }
// Only the exact value 1 counts as yes; a setting of 2 or -1 answers 0.
i32 is_dss_env() { return global_os_var.dss_env == 1; }

// Fills the first group of slots and touches none of those set by os_dll_hook_init_for_exe, so the
// two installers can run in either order. Every slot of the group is replaced, which means a null
// argument empties a slot that was filled before.
void os_dll_hook_init(os_hook_io_notice_fn io_notice, os_hook_page_copy_fn page_copy,
                      os_hook_page_need_copy_fn page_need_copy, os_hook_page_prepare_fn page_prepare,
                      os_hook_thread_reg_fn thread_reg, os_hook_thread_exit_fn thread_exit,
                      os_hook_para_get_fn para_get, void* host_data1, os_hook_hash_create_fn hash_create,
                      os_hook_hash_free_fn hash_free, os_hook_io_suspend_test_fn io_suspend_test,
                      os_hook_cpu_index_get_fn cpu_index_get, os_hook_suspend_notice_fn suspend_notice,
                      os_hook_dthrd_sysst_inc_fn dthrd_sysst_inc, os_hook_host_state_get_fn host_state_get) {
  os_global_hook& h = global_os_hook;
  h.io_notice = io_notice;
  h.page_copy = page_copy;
  h.page_need_copy = page_need_copy;
  h.page_prepare = page_prepare;
  h.thread_reg = thread_reg;
  h.thread_exit = thread_exit;
  h.para_get = para_get;
  h.host_data1 = host_data1;
  h.hash_create = hash_create;
  h.hash_free = hash_free;
  h.io_suspend_test = io_suspend_test;
  h.cpu_index_get = cpu_index_get;
  h.suspend_notice = suspend_notice;
  h.dthrd_sysst_inc = dthrd_sysst_inc;
  h.host_state_get = host_state_get;
}

// Fills the second group of slots, again replacing all of them. suspend_spin_enter and
// suspend_spin_exit have the same type, so the compiler will not notice if a caller swaps them.
void os_dll_hook_init_for_exe(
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
    os_hook_purg_nolock_trx_reset_fn purg_nolock_trx_reset) {
  os_global_hook& h = global_os_hook;
  h.thread_attach = thread_attach;
  h.suspend_check_set = suspend_check_set;
  h.suspend_check_reset = suspend_check_reset;
  h.n_thread_get = n_thread_get;
  h.running_set = running_set;
  h.running_set_force = running_set_force;
  h.running_reset = running_reset;
  h.thrd_type_get = thrd_type_get;
  h.suspend_check_get = suspend_check_get;
  h.rlog_check_get = rlog_check_get;
  h.is_running_get = is_running_get;
  h.running_thrd_print = running_thrd_print;
  h.env_attr_cr_page_clear = env_attr_cr_page_clear;
  h.sess_wait_begin = sess_wait_begin;
  h.sess_wait_end = sess_wait_end;
  h.hpc_status_get = hpc_status_get;
  h.hpc_sub_status_get = hpc_sub_status_get;
  h.io_fail_notice = io_fail_notice;
  h.waiting_set = waiting_set;
  h.waiting_reset = waiting_reset;
  h.env_suspend_test = env_suspend_test;
  h.host_data2 = host_data2;
  h.readonly_recheck_set = readonly_recheck_set;
  h.env_res_deinit = env_res_deinit;
  h.purg_nolock_trx_get = purg_nolock_trx_get;
  h.suspend_spin_enter = suspend_spin_enter;
  h.suspend_spin_exit = suspend_spin_exit;
  h.purg_nolock_trx_set = purg_nolock_trx_set;
  h.purg_nolock_trx_reset = purg_nolock_trx_reset;
}

// ---------------------------------------------------------------------------
// Forwarders
// ---------------------------------------------------------------------------

void os_thread_sys_suspend_check_set(i64 a, u8 f1, u8 f2, i64 b) {
  if (global_os_hook.suspend_check_set) global_os_hook.suspend_check_set(a, f1, f2, b);
}

void os_thread_sys_suspend_check_reset(i64 a, i64 b) {
  if (global_os_hook.suspend_check_reset) global_os_hook.suspend_check_reset(a, b);
}

i32 os_thread_sys_n_running_get(i64 a, i64 b) {
  // One hook serves both counters: the state constant in the middle selects what is counted, here
  // running threads and in os_thread_sys_n_suspend_get suspended ones.
  return global_os_hook.n_thread_get ? global_os_hook.n_thread_get(a, OS_THREAD_STATE_RUNNING, b) : 0;
}

i32 os_thread_sys_n_suspend_get(i64 a, i64 b) {
  return global_os_hook.n_thread_get ? global_os_hook.n_thread_get(a, OS_THREAD_STATE_SUSPEND, b) : 0;
}

i32 os_thread_is_running_set_inner(void* thrd, u8 state) {
  return global_os_hook.running_set ? global_os_hook.running_set(thrd, state) : 0;
}

i32 os_thread_is_running_set_force_inner(i64 a) {
  return global_os_hook.running_set_force ? global_os_hook.running_set_force(a) : 0;
}

i32 os_thread_is_running_reset_inner(void* thrd, i8 reason, i32 flag) {
  return global_os_hook.running_reset ? global_os_hook.running_reset(thrd, reason, flag) : 0;
}

u64 os_thread_thrd_type_get(void* thrd) {
  // The host's answer wins. Without a hook the type is read from the companion of the record, so
  // thrd must then really point to an os_thrd_link; a null record or companion gives 0.
  if (global_os_hook.thrd_type_get) return global_os_hook.thrd_type_get(thrd);
  auto* t = static_cast<os_thrd_link*>(thrd);
  return (t && t->companion) ? t->companion->type : 0;
}

i32 os_thread_suspend_check_get(i64 a) {
  return global_os_hook.suspend_check_get ? global_os_hook.suspend_check_get(a) : 0;
}

u8 os_thread_rlog_check_get(void* thrd) {
  return global_os_hook.rlog_check_get ? global_os_hook.rlog_check_get(thrd) : 0;
}

u8 os_thread_is_running_get(i64 a) {
  // Unlike its neighbours this does not fall back to 0: with no hook installed a thread is
  // reported as running.
  return global_os_hook.is_running_get ? global_os_hook.is_running_get(a) : OS_THREAD_STATE_RUNNING;
}

i32 os_thread_sys_running_thrd_print(i64 a, i64 b) {
  if (global_os_hook.running_thrd_print) return global_os_hook.running_thrd_print(a, b);
  return 0;
}

i32 os_thread_sys_env_attr_cr_page_clear(i64 a, i64 b, i64 c, i64 d, i64 e, i64 f) {
  if (!global_os_hook.env_attr_cr_page_clear) return 0;
  // The hook's signature begins with a zero and the address of the hook table; the caller's six
  // values follow in their own order.
  return global_os_hook.env_attr_cr_page_clear(0, &global_os_hook, a, b, c, d, e, f);
}

u8 os_thread_hpc_status_get(i64 a) {
  // The fallback is 1, not 0. os_thread_suspend_if_necessary tests for 2, so without this hook it
  // sends no notice.
  return global_os_hook.hpc_status_get ? global_os_hook.hpc_status_get(0, &global_os_hook, a) : 1;
}

u8 os_thread_hpc_sub_status_get(i64) {
  os_global_hook& h = global_os_hook;
  // Both status hooks must be present, because the call below passes the main status hook, as a
  // plain pointer, to the sub-status hook. The unnamed parameter has no influence on the result.
  if (!h.hpc_status_get || !h.hpc_sub_status_get) return 0;
  return h.hpc_sub_status_get(reinterpret_cast<void*>(h.hpc_sub_status_get),
                              reinterpret_cast<void*>(h.hpc_status_get), &h);
}

void os_thread_dthrd_sysst_inc(i64 a, i64 b, i64 c, i64 d) {
  if (global_os_hook.dthrd_sysst_inc) global_os_hook.dthrd_sysst_inc(a, b, c, d);
}

i64 os_thread_waiting_set(void* sess, u16 wait_id) {
  return global_os_hook.waiting_set ? global_os_hook.waiting_set(sess, wait_id) : 0;
}

void os_thread_waiting_reset(void* sess, i64 token) {
  if (global_os_hook.waiting_reset) global_os_hook.waiting_reset(sess, token);
}

void os_thread_sys_readonly_recheck_set(i64 a) {
  if (global_os_hook.readonly_recheck_set) global_os_hook.readonly_recheck_set(a);
}

void os_env_res_deinit(void* thrd_or_env) {
  if (global_os_hook.env_res_deinit) global_os_hook.env_res_deinit(thrd_or_env);
}

i64 os_thread_purg_nolock_trx_get(i64 a) {
  return global_os_hook.purg_nolock_trx_get ? global_os_hook.purg_nolock_trx_get(a) : 0;
}

void os_thread_suspend_spin_enter(i64 a) {
  if (global_os_hook.suspend_spin_enter) global_os_hook.suspend_spin_enter(a);
}

void os_thread_suspend_spin_exit(i64 a) {
  if (global_os_hook.suspend_spin_exit) global_os_hook.suspend_spin_exit(a);
}

void os_thread_sys_purg_nolock_trx_set(i64 a, i64 b, i64 c) {
  if (global_os_hook.purg_nolock_trx_set) global_os_hook.purg_nolock_trx_set(a, b, c);
}

void os_thread_sys_purg_nolock_trx_reset(i64 a, i64 b) {
  if (global_os_hook.purg_nolock_trx_reset) global_os_hook.purg_nolock_trx_reset(a, b);
}

void os_thread_exit_ex(void* value) {
  // With an empty slot this simply returns and the thread carries on, so a caller must not rely on
  // control ending here.
  if (global_os_hook.thread_exit) global_os_hook.thread_exit(value);
}

// Marks the thread as suspended when the host's rlog check answers 1, after first sending a
// breakdown notice if the environment calls for one. With no rlog hook the check gives 0 and the
// function returns at once.
void os_thread_suspend_if_necessary(os_thrd_link* thrd) {
  if (os_thread_rlog_check_get(thrd) != 1) return;
  u8 sub = os_thread_hpc_sub_status_get(0);
  // Sub-status 0 to 3 goes on and 4 or more leaves the thread's state alone. Missing status hooks
  // give 0, which goes on.
  if (sub > 3) return;
  // Guards the reads of thrd->env below; a null thread, session or environment skips the notice
  // and the environment test but not the state change.
  bool linked = thrd && thrd->sess && thrd->env;
  // The rlog hook is asked a second time, so the notice depends on its answer at this point and
  // not on the one at the top. The notice also needs main status 2, environment state 3 and an
  // installed hook.
  if (os_thread_rlog_check_get(thrd) == 1 && os_thread_hpc_status_get(0) == 2 && sub < 4 && linked &&
      thrd->env->state == 3 && global_os_hook.suspend_notice) {
    global_os_hook.suspend_notice(thrd, EC_EP_BREAKDOWN_WHEN_CRASH_RECV);
  }
  // Stays 1 unless the host can judge a linked environment. Its answer is then reduced to 0 or 1,
  // so a result of 5 is passed on as 1.
  i32 flag = 1;
  if (linked && global_os_hook.env_suspend_test) flag = global_os_hook.env_suspend_test(thrd->env) != 0;
  // The running state is given up first, with the suspended state as the reason, and only then is
  // state 2 set. The results of both calls are ignored.
  os_thread_is_running_reset_inner(thrd, static_cast<i8>(OS_THREAD_STATE_SUSPEND), flag);
  os_thread_is_running_set_inner(thrd, 2);
}

void os_make_magic(u8* buf, u8 seed, u8 length) {
  // Writes consecutive byte values that wrap at 256: seed 250 with length 8 gives 250 to 255, then
  // 0 and 1. The buffer must hold length bytes; length 0 writes nothing.
  for (u32 i = 0; i < length; ++i) buf[i] = static_cast<u8>(seed + i);
}
