// Settings record, host hook table and the forwarders with and without a host.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "os/os_var.h"
#include "os_test_support.h"

namespace {

// Pins the layout and defaults of the settings record, the slot that each setter argument lands
// in, and what the forwarding calls do with and without a host. With no hook installed the
// forwarders give fixed neutral answers; with one in global_os_hook they pass their arguments on,
// in some cases adding a state byte or the table itself. Tests that change the record or the table
// hold a SysfnGuard, and the tests of defaults and of missing hooks rely on that restoring. The
// pause point is checked through HostCalls, where the hooks note what reached them.
TEST(OsVar, DefaultsInFieldOrder) {
  const os_global_var& v = *global_os_var_get();
  EXPECT_EQ(&v, &global_os_var);
  // Field order is part of the host interface.
  const size_t offs[] = {
      offsetof(os_global_var, direct_io),      offsetof(os_global_var, secure_clear),
      offsetof(os_global_var, page_size),      offsetof(os_global_var, io_merge_pages),
      offsetof(os_global_var, file_trace),     offsetof(os_global_var, n_io_thread),
      offsetof(os_global_var, spin_count),     offsetof(os_global_var, worker_stack_kb),
      offsetof(os_global_var, worker_index),   offsetof(os_global_var, thread_records),
      offsetof(os_global_var, mem_check),      offsetof(os_global_var, mem_stat),
      offsetof(os_global_var, cpu_percent),    offsetof(os_global_var, page_check),
      offsetof(os_global_var, fast_extend),    offsetof(os_global_var, asm_conn),
      offsetof(os_global_var, dfs_conn),       offsetof(os_global_var, asm_local),
      offsetof(os_global_var, n_copy),         offsetof(os_global_var, region_mode),
      offsetof(os_global_var, dfs_sys_info),   offsetof(os_global_var, asm_sys_info),
      offsetof(os_global_var, io_timeout),     offsetof(os_global_var, dss_env),
      offsetof(os_global_var, numa_enabled),   offsetof(os_global_var, numa_nodes),
      offsetof(os_global_var, forked)};
  for (size_t i = 1; i < sizeof offs / sizeof offs[0]; ++i) EXPECT_LT(offs[i - 1], offs[i]) << i;
  EXPECT_EQ(offsetof(os_global_var, page_size), 8u);
  EXPECT_EQ(offsetof(os_global_var, mem_stat), 44u);

  const i64 want[] = {0, 0, 8192, 16, 0, 2, 3000, 512, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 0};
  const i64 got[] = {v.direct_io,   v.secure_clear, v.page_size,   v.io_merge_pages, v.file_trace, v.n_io_thread,
                     v.spin_count,  v.worker_stack_kb, v.worker_index, v.thread_records, v.mem_check, v.mem_stat,
                     v.cpu_percent, v.page_check,   v.fast_extend, v.asm_local,      v.n_copy,     v.io_timeout,
                     v.dss_env,     v.numa_enabled, v.numa_nodes,  v.forked};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
  EXPECT_EQ(v.asm_conn, nullptr);
  EXPECT_EQ(v.dfs_conn, nullptr);
  EXPECT_EQ(v.region_mode, 0);
  const u8 zero8[8] = {};
  EXPECT_EQ(memcmp(v.dfs_sys_info, zero8, 8), 0);
  EXPECT_EQ(v.asm_sys_info[0], 0u);
  EXPECT_EQ(v.asm_sys_info[1], 0u);
  EXPECT_EQ(is_dss_env(), 0);
}

TEST(OsVar, VarInitStoresArgumentsByName) {
  SysfnGuard guard;
  int asm_dummy = 0;
  // These six fields get values first, so that the checks after the call can tell a field left
  // alone from one that was cleared.
  global_os_var.asm_conn = &asm_dummy;
  global_os_var.n_copy = 3;
  global_os_var.region_mode = 4;
  global_os_var.numa_enabled = 1;
  global_os_var.numa_nodes = 2;
  global_os_var.forked = 1;
  // Arguments 101..117 in parameter order.
  os_dll_var_init(101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117);
  const os_global_var& v = global_os_var;
  EXPECT_EQ(v.direct_io, 101);
  EXPECT_EQ(v.secure_clear, 102);
  EXPECT_EQ(v.page_size, 103u);
  EXPECT_EQ(v.io_merge_pages, 104u);
  EXPECT_EQ(v.file_trace, 105);
  EXPECT_EQ(v.n_io_thread, 106u);
  EXPECT_EQ(v.spin_count, 107u);
  EXPECT_EQ(v.worker_stack_kb, 108);
  EXPECT_EQ(v.worker_index, 109u);
  EXPECT_EQ(v.thread_records, 110);
  EXPECT_EQ(v.mem_check, 111);
  // Parameter order and field order part here: mem_stat comes before cpu_percent in the record but
  // is the last parameter, so 112 belongs to cpu_percent and 117 to mem_stat. In the same way
  // dss_env takes 114, ahead of fast_extend with 115.
  EXPECT_EQ(v.cpu_percent, 112);
  EXPECT_EQ(v.page_check, 113);
  EXPECT_EQ(v.dss_env, 114);
  EXPECT_EQ(v.fast_extend, 115);
  EXPECT_EQ(v.io_timeout, 116u);
  EXPECT_EQ(v.mem_stat, 117);
  // Untouched: pointers, copy count, region mode, NUMA state; `forked` cleared.
  EXPECT_EQ(v.asm_conn, &asm_dummy);
  EXPECT_EQ(v.n_copy, 3);
  EXPECT_EQ(v.region_mode, 4);
  EXPECT_EQ(v.numa_enabled, 1);
  EXPECT_EQ(v.numa_nodes, 2);
  EXPECT_EQ(v.forked, 0);

  // Only the fourteenth argument, dss_env, is 1. The zeros also clear mem_check and
  // thread_records, so the single setters below start from 0 and their effect can be seen.
  os_dll_var_init(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  EXPECT_EQ(is_dss_env(), 1);
  os_set_mem_check();
  thrd_enable();
  thrd_set_forked();
  os_set_region_mode(9);
  EXPECT_EQ(v.mem_check, 1);
  EXPECT_EQ(v.thread_records, 1);
  EXPECT_EQ(v.forked, 1);
  EXPECT_EQ(v.region_mode, 9);
  thrd_disable();
  thrd_reset_forked();
  EXPECT_EQ(v.thread_records, 0);
  EXPECT_EQ(v.forked, 0);
}

// Turns a small number into a pointer of the wanted type. Such pointers are only stored and
// compared; calling one would crash, so the guard must take them out of the table before a
// forwarder runs.
template <typename F>
F fake(uintptr_t n) {
  return reinterpret_cast<F>(n);
}

// The slot each setter parameter lands in.
TEST(OsVar, HookSettersFillSlotsInParameterOrder) {
  SysfnGuard guard;
  // The table has to be exactly one pointer per slot with no gap, or the copy into an integer
  // array below would not line up with the slot numbers.
  static_assert(sizeof(os_global_hook) == OS_HOOK_N_SLOTS * sizeof(void*));
  using H = os_global_hook;
  os_dll_hook_init(fake<decltype(H::io_notice)>(1), fake<decltype(H::page_copy)>(2),
                   fake<decltype(H::page_need_copy)>(3), fake<decltype(H::page_prepare)>(4),
                   fake<decltype(H::thread_reg)>(5), fake<decltype(H::thread_exit)>(6),
                   fake<decltype(H::para_get)>(7), fake<void*>(8), fake<decltype(H::hash_create)>(9),
                   fake<decltype(H::hash_free)>(10), fake<decltype(H::io_suspend_test)>(11),
                   fake<decltype(H::cpu_index_get)>(12), fake<decltype(H::suspend_notice)>(13),
                   fake<decltype(H::dthrd_sysst_inc)>(14), fake<decltype(H::host_state_get)>(15));
  // Both setters write to the same table, and neither may touch the other's slots: 15 parameters
  // here above and 29 in this call fill all 44. Slots do not follow one setter after the other;
  // parameter 1 of this call lands in slot 10, and parameter 11 of the host setter in slot 25.
  os_dll_hook_init_for_exe(
      fake<decltype(H::thread_attach)>(101), fake<decltype(H::suspend_check_set)>(102),
      fake<decltype(H::suspend_check_reset)>(103), fake<decltype(H::n_thread_get)>(104),
      fake<decltype(H::running_set)>(105), fake<decltype(H::running_set_force)>(106),
      fake<decltype(H::running_reset)>(107), fake<decltype(H::thrd_type_get)>(108),
      fake<decltype(H::suspend_check_get)>(109), fake<decltype(H::rlog_check_get)>(110),
      fake<decltype(H::is_running_get)>(111), fake<decltype(H::running_thrd_print)>(112),
      fake<decltype(H::env_attr_cr_page_clear)>(113), fake<decltype(H::sess_wait_begin)>(114),
      fake<decltype(H::sess_wait_end)>(115), fake<decltype(H::hpc_status_get)>(116),
      fake<decltype(H::hpc_sub_status_get)>(117), fake<decltype(H::io_fail_notice)>(118),
      fake<decltype(H::waiting_set)>(119), fake<decltype(H::waiting_reset)>(120),
      fake<decltype(H::env_suspend_test)>(121), fake<void*>(122), fake<decltype(H::readonly_recheck_set)>(123),
      fake<decltype(H::env_res_deinit)>(124), fake<decltype(H::purg_nolock_trx_get)>(125),
      fake<decltype(H::suspend_spin_enter)>(126), fake<decltype(H::suspend_spin_exit)>(127),
      fake<decltype(H::purg_nolock_trx_set)>(128), fake<decltype(H::purg_nolock_trx_reset)>(129));
  uintptr_t slot[OS_HOOK_N_SLOTS];
  // Reads the slots as plain integers, so one loop can compare them although their function types
  // differ.
  memcpy(slot, &global_os_hook, sizeof slot);
  // Slot -> the value given: host setter parameter n as n, exe setter parameter n as 100 + n.
  const uintptr_t want[OS_HOOK_N_SLOTS] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  101,
                                           102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
                                           113, 114, 115, 11,  12,  116, 117, 118, 13,  121, 122,
                                           14,  119, 120, 15,  123, 124, 125, 126, 127, 128, 129};
  for (int i = 0; i < OS_HOOK_N_SLOTS; ++i) EXPECT_EQ(slot[i], want[i]) << "slot " << i;
}

// Nothing is written to the tables, so no guard is needed, but the hooks must be empty on entry.
// The running query answers 82, the same byte the running count passes to a host.
TEST(OsVar, ForwardersWithoutHostGiveNeutralValues) {
  EXPECT_EQ(os_thread_is_running_get(5), 82);
  EXPECT_EQ(os_thread_hpc_status_get(5), 1);
  EXPECT_EQ(os_thread_hpc_sub_status_get(5), 0);
  EXPECT_EQ(os_thread_sys_n_running_get(1, 2), 0);
  EXPECT_EQ(os_thread_sys_n_suspend_get(1, 2), 0);
  EXPECT_EQ(os_thread_is_running_set_inner(nullptr, 1), 0);
  EXPECT_EQ(os_thread_is_running_set_force_inner(1), 0);
  EXPECT_EQ(os_thread_is_running_reset_inner(nullptr, 1, 1), 0);
  EXPECT_EQ(os_thread_suspend_check_get(1), 0);
  EXPECT_EQ(os_thread_rlog_check_get(nullptr), 0);
  EXPECT_EQ(os_thread_sys_running_thrd_print(1, 2), 0);
  EXPECT_EQ(os_thread_sys_env_attr_cr_page_clear(1, 2, 3, 4, 5, 6), 0);
  EXPECT_EQ(os_thread_waiting_set(nullptr, 7), 0);
  EXPECT_EQ(os_thread_purg_nolock_trx_get(1), 0);
  // Calls without result do nothing.
  os_thread_sys_suspend_check_set(1, 2, 3, 4);
  os_thread_sys_suspend_check_reset(1, 2);
  os_thread_dthrd_sysst_inc(1, 2, 3, 4);
  os_thread_waiting_reset(nullptr, 1);
  os_thread_sys_readonly_recheck_set(1);
  os_env_res_deinit(nullptr);
  os_thread_suspend_spin_enter(1);
  os_thread_suspend_spin_exit(1);
  os_thread_sys_purg_nolock_trx_set(1, 2, 3);
  os_thread_sys_purg_nolock_trx_reset(1, 2);
  os_thread_exit_ex(nullptr);

  // Thread type: from the companion record, 0 without one.
  os_thrd_companion comp{77};
  os_thrd_link thrd{&comp, nullptr, nullptr};
  EXPECT_EQ(os_thread_thrd_type_get(&thrd), 77u);
  thrd.companion = nullptr;
  EXPECT_EQ(os_thread_thrd_type_get(&thrd), 0u);

  // The pause point does nothing.
  os_env_link env{3, nullptr};
  // Environment state 3 with both links set leads to a notice once hooks are installed, so it is
  // the missing hooks alone that keep this call quiet.
  os_thrd_link busy{&comp, &env, &env};
  os_thread_suspend_if_necessary(&busy);
}

// Recorded host calls.
struct HostCalls {
  // Static, because the hooks are plain function pointers and their lambdas cannot capture a place
  // to write to.
  static inline int n_state_calls, state, running_reset_reason, running_reset_flag, running_set_state;
  static inline int suspend_code, n_suspend_notice;
  static inline u8 rlog, status, sub_status;
  static inline i32 env_test;
  // Leaves a pause request pending (rlog 1) and the sub-status at 0, within its limit, so a test
  // has to change only the value it is about.
  static void reset() {
    n_state_calls = state = running_reset_reason = running_reset_flag = running_set_state = 0;
    suspend_code = n_suspend_notice = 0;
    rlog = 1;
    status = 2;
    sub_status = 0;
    env_test = 0;
  }
};

TEST(OsVar, ForwardersPassArgumentsToHost) {
  SysfnGuard guard;
  HostCalls::reset();
  // Packs the three arguments into one number so that each can be seen in the result: 1, 82 and 2
  // give 1084 for the running count, and 83 gives 1085 for the suspended one.
  global_os_hook.n_thread_get = [](i64 a, u8 st, i64 b) -> i32 { return static_cast<i32>(a * 1000 + st + b); };
  EXPECT_EQ(os_thread_sys_n_running_get(1, 2), 1000 + 82 + 2);
  EXPECT_EQ(os_thread_sys_n_suspend_get(1, 2), 1000 + 83 + 2);
  // The reason byte is sign-extended.
  global_os_hook.running_reset = [](void*, i8 reason, i32 flag) -> i32 { return reason * 10 + flag; };
  // 0xF0 is 240 as an unsigned byte but -16 as i8, so the expected result is -159; without the
  // sign it would be 2401.
  EXPECT_EQ(os_thread_is_running_reset_inner(nullptr, static_cast<i8>(0xF0), 1), -16 * 10 + 1);
  // Gives the argument back only if the leading 0 and the global table arrived as well; otherwise
  // the answer is 0 and the check for 9 fails.
  global_os_hook.hpc_status_get = [](i64 zero, os_global_hook* t, i64 a) -> u8 {
    return (zero == 0 && t == &global_os_hook) ? static_cast<u8>(a) : 0;
  };
  EXPECT_EQ(os_thread_hpc_status_get(9), 9);
  // The sub-status hook gets itself, the status hook and the table.
  global_os_hook.hpc_sub_status_get = [](void* self, void* st, os_global_hook* t) -> u8 {
    return (self == reinterpret_cast<void*>(t->hpc_sub_status_get) &&
            st == reinterpret_cast<void*>(t->hpc_status_get))
               ? 5
               : 0;
  };
  EXPECT_EQ(os_thread_hpc_sub_status_get(0), 5);
  global_os_hook.hpc_status_get = nullptr;
  // The sub-status hook is still installed; taking away the status hook alone is enough to bring
  // the neutral 0 back.
  EXPECT_EQ(os_thread_hpc_sub_status_get(0), 0);
}

// Walks through the pause point. The request and the sub-status decide whether anything happens at
// all, and environment state 3 decides whether the notice is sent. Once a pause goes ahead,
// running_reset gets reason 83 and running_set gets 2, with or without a notice.
TEST(OsVar, SuspendPointCallsHostWhenAsked) {
  SysfnGuard guard;
  HostCalls::reset();
  auto& h = global_os_hook;
  h.rlog_check_get = [](void*) -> u8 { return HostCalls::rlog; };
  h.hpc_status_get = [](i64, os_global_hook*, i64) -> u8 { return HostCalls::status; };
  h.hpc_sub_status_get = [](void*, void*, os_global_hook*) -> u8 { return HostCalls::sub_status; };
  h.suspend_notice = [](void*, i32 code) {
    HostCalls::suspend_code = code;
    ++HostCalls::n_suspend_notice;
  };
  h.env_suspend_test = [](void*) -> i32 { return HostCalls::env_test; };
  h.running_reset = [](void*, i8 reason, i32 flag) -> i32 {
    HostCalls::running_reset_reason = reason;
    HostCalls::running_reset_flag = flag;
    return 0;
  };
  h.running_set = [](void*, u8 st) -> i32 {
    HostCalls::running_set_state = st;
    return 0;
  };
  os_env_link env{3, nullptr};
  int sess = 0;
  os_thrd_link thrd{nullptr, &sess, &env};

  os_thread_suspend_if_necessary(&thrd);
  EXPECT_EQ(HostCalls::n_suspend_notice, 1);
  EXPECT_EQ(HostCalls::suspend_code, -1513);
  EXPECT_EQ(HostCalls::running_reset_reason, 83);
  EXPECT_EQ(HostCalls::running_reset_flag, 0);  // env test answered 0
  EXPECT_EQ(HostCalls::running_set_state, 2);

  // Environment not in state 3: no notice, but the state dance still runs;
  // without links the flag is 1.
  HostCalls::reset();
  env.state = 1;
  // 7 and not 1, to show that the host's answer is not passed through as it is: the flag arrives
  // as 1.
  HostCalls::env_test = 7;
  os_thread_suspend_if_necessary(&thrd);
  EXPECT_EQ(HostCalls::n_suspend_notice, 0);
  EXPECT_EQ(HostCalls::running_reset_flag, 1);
  HostCalls::reset();
  // env_test is back at 0, which gave flag 0 in the first run, so the 1 expected here comes from
  // the missing links.
  os_thrd_link bare{nullptr, nullptr, nullptr};
  os_thread_suspend_if_necessary(&bare);
  EXPECT_EQ(HostCalls::running_reset_flag, 1);
  EXPECT_EQ(HostCalls::running_set_state, 2);

  // Sub-status above 3 or no pause request: nothing at all.
  HostCalls::reset();
  // The first value past the limit of 3.
  HostCalls::sub_status = 4;
  os_thread_suspend_if_necessary(&thrd);
  // A call to running_set would have stored its state over the 0 from reset(), so 0 means the hook
  // was not reached.
  EXPECT_EQ(HostCalls::running_set_state, 0);
  HostCalls::reset();
  HostCalls::rlog = 0;
  os_thread_suspend_if_necessary(&thrd);
  EXPECT_EQ(HostCalls::running_set_state, 0);
}

// Byte i gets start + i, cut to eight bits: from 250, byte 5 is 255 and byte 6 is 256, which
// becomes 0. The last two of the 12 bytes keep 0xAA and show that writing stops after the 10 asked
// for.
TEST(OsVar, MakeMagicWrapsAtByteBoundary) {
  u8 buf[12];
  memset(buf, 0xAA, sizeof buf);
  os_make_magic(buf, 250, 10);
  const u8 want[12] = {250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 0xAA, 0xAA};
  EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
  // A length of 0 writes nothing, so the first byte stays 250 and does not become 7.
  os_make_magic(buf, 7, 0);
  EXPECT_EQ(buf[0], 250);
}

}  // namespace
