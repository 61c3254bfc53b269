// Settings derived from the parameters: page measures, time-outs,
// heartbeat, parallel policies, MySQL strictness, synchronisation, version
// text, the redo LSN and the registry look-ups without a host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "ini_guard.h"
#include "support/qzenv.h"

// Checks the functions that compute a result from stored parameters instead of returning them as
// they are. A test sets the inputs with ini_set_value, calls the function and compares, and the
// settings stay in force for the following steps, so the order of lines within a test matters.
// Values that belong to a session come through g_ini_seam.env_value, and the host's answers
// through global_cfg_hook; tests replace both with small lambdas. Each test declares an IniGuard
// before it changes anything.
TEST(IniDerived, PageMeasures) {
  IniGuard guard;
  ini_set_global_page_size(8192);
  ini_set_value(INI_PAGE_TAIL_SIZE, 8);
  EXPECT_EQ(ini_max_data_len_calc(), 3900u);
  EXPECT_EQ(ini_get_page_free_size(), 8082u);
  EXPECT_EQ(ini_get_max_rec_len(), 4041u);
  global_ini_info.max_data_len = 3900;
  EXPECT_EQ(ini_get_max_innr_data_len(), 1560u);
  EXPECT_EQ(ini_calc_page_tail_size(8), 8u);
  ini_set_value(INI_PAGE_ENC_SLICE_SIZE, 4096);
  ini_set_value(INI_DB_ENC_EXTEND_SIZE, 16);
  EXPECT_EQ(ini_calc_page_tail_size(8), 40u);
  for (u32 s : {0u, 512u, 4096u}) EXPECT_EQ(ini_check_global_page_enc_slice_size(s), 1);
  EXPECT_EQ(ini_check_global_page_enc_slice_size(1024), 0);
  EXPECT_EQ(ini_get_ckpt_rlog_size(), -2);
  EXPECT_EQ(ini_get_ckpt_dirty_pages(), -2);
  ini_set_value(INI_CKPT_RLOG_SIZE, 1024);
  EXPECT_EQ(ini_get_ckpt_rlog_size(), 1024);
  ini_set_value(INI_GLOBAL_EXTENT_SIZE, 0x10010);
  EXPECT_EQ(ini_get_global_extent_size(), 0x10);
}

TEST(IniDerived, TimeOutsAndHeartbeat) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // The stored value passes through several rules: 0 stays 0, 10 is raised to 15, and 300 is taken
  // as it is.
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 0u);
  ini_set_value(INI_IO_TIMEOUT, 10);
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 15u);
  ini_set_value(INI_IO_TIMEOUT, 300);
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 300u);
  // With two nodes working the time is halved, 300 to 150.
  ini_set_value(INI_QZX_N_OK_EP, 2);
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 150u);
  // Half the slot wait, 50, is smaller than the 150 from above and wins.
  ini_set_value(INI_QZX_SLOT_WAIT_TIMEOUT, 100);
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 50u);
  ini_set_value(INI_IO_TIMEOUT, 1);  // halved to 0, then half the slot wait
  EXPECT_EQ(ini_rlog_write_timeout_get(&env), 50u);
  ini_set_value(INI_DW_SUSPEND_TIME, 20);
  ini_set_value(INI_REDOS_WAIT_TIMEOUT, 60);
  EXPECT_EQ(ini_calc_suspend_time(&env, 0), 20u);
  // With the flag set the result is half of the 60 seconds of redo wait, 30, instead of the plain
  // suspend time of 20.
  EXPECT_EQ(ini_calc_suspend_time(&env, 1), 30u);
  ini_set_value(INI_DW_SUSPEND_TIME, 5);
  EXPECT_EQ(ini_get_async_suspend_timeout(&env), 15u);

  ini_set_value(INI_CONN_HEART_BEAT_INTERVAL, 10);
  ini_set_value(INI_CONN_HEART_BEAT_TIMEOUT, 20);
  // The check corrects the stored parameters themselves: the time-out must be at least three
  // intervals, so 20 becomes 30.
  EXPECT_EQ(ini_check_heart_beat(&env), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_CONN_HEART_BEAT_TIMEOUT), 30);
  ini_set_value(INI_CONN_HEART_BEAT_INTERVAL, 0);
  ini_check_heart_beat(&env);
  EXPECT_EQ(ini_get_value2(nullptr, INI_CONN_HEART_BEAT_TIMEOUT), 0);
  // The time-out is still 0 from the step before, so the interval is cleared too. A zero in either
  // one switches the heartbeat off in both.
  ini_set_value(INI_CONN_HEART_BEAT_INTERVAL, 7);
  ini_check_heart_beat(&env);
  EXPECT_EQ(ini_get_value2(nullptr, INI_CONN_HEART_BEAT_INTERVAL), 0);
}

TEST(IniDerived, ParallelPolicies) {
  IniGuard guard;
  // The two predicates overlap: 5 and 6 satisfy both, 1 and 2 only the first, 4 only the second.
  for (u32 p : {1u, 2u, 5u, 6u}) EXPECT_EQ(is_lpq(p), 1) << p;
  for (u32 p : {0u, 3u, 4u}) EXPECT_EQ(is_lpq(p), 0) << p;
  for (u32 p : {4u, 5u, 6u}) EXPECT_EQ(is_new_lpq(p), 1) << p;
  EXPECT_EQ(is_new_lpq(3), 0);
  qzenv env = qz_test::make_env();
  ini_set_value(INI_PARALLEL_POLICY, 5);
  EXPECT_EQ(ini_get_parallel_policy_by_env(&env), 5u);
  EXPECT_EQ(is_lpq_by_env(&env), 1);
  EXPECT_EQ(is_trx_pll_validate_by_env(&env), 1);
  // The host can veto: policy 5 is unchanged, but a non-zero answer from the hook makes the
  // validation fail.
  global_cfg_hook.trx_pll_invalid = [](qzenv*, void*) { return 1; };
  EXPECT_EQ(is_trx_pll_validate_by_env(&env), 0);
  // A return of 1 means that the session supplies the item through out; 0 leaves the parameter in
  // force.
  g_ini_seam.env_value = [](qzenv*, u32 item, i32* out) {
    if (item != INI_ENV_CONN_PARALLEL_POLICY) return 0;
    *out = 2;
    return 1;
  };
  EXPECT_EQ(ini_get_parallel_policy_by_env(&env), 2u);
  // Without an environment there is no session to ask, so the parameter's 5 is used.
  EXPECT_EQ(ini_get_parallel_policy_by_env(nullptr), 5u);
  // DPC changes the earlier answers: policy 4 no longer counts as new, and the validation succeeds
  // although the vetoing hook is still installed. Mode 3 is SP, hence the two answers below.
  ini_set_value(INI_DPC_MODE, 3);
  EXPECT_EQ(is_new_lpq(4), 0);
  EXPECT_EQ(is_trx_pll_validate_by_env(&env), 1);
  EXPECT_EQ(is_dpc_sp_or_bp(), 1);
  EXPECT_EQ(is_dpc_bp_or_mp(), 0);
  ini_set_value(INI_HP_DDL_LOCK_MODE, 1);
  EXPECT_EQ(ini_is_hp_ddl_lock_mode_low(&env, 0), 1);
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(&env), 1);
  // The lock mode parameter is still 1, but running as MPP overrides it.
  ini_set_value(INI_MPP_INI, 1);
  EXPECT_EQ(ini_is_hp_ddl_lock_mode(&env), 0);

  ini_set_value(INI_REDOS_PARALLEL_NUM, 1);
  EXPECT_EQ(ini_get_real_redos_parallel_num(&env), 1u);
  ini_set_value(INI_REDOS_PARALLEL_NUM, 4);
  ini_set_value(INI_REDOS_ROLL_PARALLEL_NUM, 2);
  // Work and roll threads are added, 4 + 2. The receiving side is counted apart and is still 0.
  EXPECT_EQ(ini_get_real_redos_parallel_num(&env), 6u);
  EXPECT_EQ(ini_get_real_redos_recv_pll_num(&env), 0u);
  ini_set_value(INI_REDOS_RECV_PLL_NUM, 5);
  ini_set_value(INI_REDOS_RECV_ROLL_PLL_NUM, 3);
  // The larger side decides: 5 + 3 = 8 on the receiving side against 6.
  EXPECT_EQ(ini_get_max_redos_parallel_num(&env), 8u);
  ini_set_value(INI_REDO_PARALLEL_NUM, 9);
  EXPECT_EQ(ini_get_real_redo_recv_pll_num(&env), 9u);
}

TEST(IniDerived, MysqlStrictness) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  ini_set_value(INI_MY_STRICT_TABLES, 1);
  EXPECT_EQ(ini_is_mysql_fault_tolerant(&env), 0);  // not MySQL
  ini_set_value(INI_COMPATIBLE_MODE, 4);
  EXPECT_EQ(ini_is_mysql_fault_tolerant(&env), 0);  // bit 1 set
  EXPECT_EQ(ini_is_mysql_illegal_varchar_cast_digit(&env), 1);
  EXPECT_EQ(ini_is_mysql_div_zero(&env), 1);
  // Bit 1 is now clear, which makes the mode tolerant; the other bits steer the cast rules
  // separately.
  ini_set_value(INI_MY_STRICT_TABLES, 2 | 8);
  EXPECT_EQ(ini_is_mysql_fault_tolerant(&env), 1);
  EXPECT_EQ(ini_is_mysql_illegal_varchar_cast_digit(&env), 0);
  EXPECT_EQ(ini_is_mysql_cast_char_compatible(&env), 0);
  EXPECT_EQ(ini_is_mysql_cast_charn_compatible(&env), 1);
  g_ini_seam.env_value = [](qzenv*, u32 item, i32* out) {
    if (item != INI_ENV_SESS_STRICT_TABLES) return 0;
    *out = 1;
    return 1;
  };
  // The session's 1 replaces the parameter's 10 as a whole, so bit 1 is back and tolerance is
  // gone. A null environment goes by the parameter again.
  EXPECT_EQ(ini_is_mysql_fault_tolerant(&env), 0);  // the session's bits
  EXPECT_EQ(ini_is_mysql_fault_tolerant(nullptr), 1);
  // The same check switch gives a different flag per compatible mode: 2 in mode 7 and 1 in mode 2.
  ini_set_value(INI_COMPATIBLE_MODE, 7);
  ini_set_value(INI_CHAR_CHECK_INTEGRATED, 1);
  EXPECT_EQ(ini_mbstr_get_incmp_flag(&env), 2);
  ini_set_value(INI_COMPATIBLE_MODE, 2);
  EXPECT_EQ(ini_mbstr_get_incmp_flag(&env), 1);
  ini_set_value(INI_ORA_DATE_FMT, 1);
  EXPECT_EQ(ini_enable_oracle_date_fmt(), 1);
}

TEST(IniDerived, MonitoringAndCaching) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  ini_set_value(INI_ENABLE_MONITOR, 1);
  // The general switch alone is not enough here, the buffer pool switch has to be on as well.
  EXPECT_EQ(ini_enable_monitor_bp(), 0);
  ini_set_value(INI_ENABLE_MONITOR_BP, 1);
  EXPECT_EQ(ini_enable_monitor_bp(), 1);
  EXPECT_EQ(ini_enable_monitor_time(), 1);
  EXPECT_EQ(ini_enable_monitor_sql_exec(&env), 0);
  ini_set_value(INI_USE_PLN_POOL, 1);
  ini_set_value(INI_DYN_SQL_CAN_CACHE, 1);
  EXPECT_EQ(ini_dyn_sql_can_cache(), 1);
  EXPECT_EQ(ini_vpd_can_cache(), 0);
  ini_set_value(INI_ENABLE_PLN_PRESEARCH, 3);
  EXPECT_EQ(ini_enable_pln_presearch(&env), 1);
  // The lambda writes out for whichever item is asked, but reports a value only for the two named
  // ones.
  g_ini_seam.env_value = [](qzenv*, u32 item, i32* out) {
    *out = 1;
    return item == INI_ENV_PRESEARCH_UNUSABLE || item == INI_ENV_MONITOR_SQL_EXEC ? 1 : 0;
  };
  // The parameter still allows the presearch, but the session marks it unusable, and that wins.
  EXPECT_EQ(ini_enable_pln_presearch(&env), 0);
  EXPECT_EQ(ini_enable_monitor_sql_exec(&env), 1);
}

TEST(IniDerived, SynchronisationAndScanPages) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // With neither DPC nor a second node there is nobody to synchronise with, so the level is 0 even
  // for a row with sync 3.
  EXPECT_EQ(ini_get_sync_level(&env, INI_BDTA_SIZE), 0);
  ini_set_value(INI_DPC_MODE, 2);
  EXPECT_EQ(ini_get_sync_level(&env, INI_BDTA_SIZE), 1);   // sync 3
  EXPECT_EQ(ini_get_sync_level(&env, INI_TEMP_SIZE), 0);   // sync 2
  EXPECT_EQ(ini_get_sync_level(&env, INI_DPC_MODE), 0);    // fixed
  ini_set_value(INI_DPC_MODE, 0);
  ini_set_value(INI_QZX_NODE, 2);
  // The same row gave 0 under DPC: sync 2 takes effect between QZX nodes only, while sync 1 gives
  // 0 here.
  EXPECT_EQ(ini_get_sync_level(&env, INI_TEMP_SIZE), 1);
  EXPECT_EQ(ini_get_sync_level(&env, INI_DPC_SYNC_STEP), 0);  // sync 1
  // The pages are shared among the two nodes set above: 100 / 2 = 50. For 1 the division gives 0
  // and 256 is used instead; with the last argument 1 nothing is divided.
  EXPECT_EQ(ini_max_scan_pages_get(&env, 100, 0), 50u);
  EXPECT_EQ(ini_max_scan_pages_get(&env, 1, 0), 256u);
  EXPECT_EQ(ini_max_scan_pages_get(&env, 100, 1), 100u);
}

TEST(IniDerived, TextsNamesAndVersions) {
  IniGuard guard;
  ini_set_str_value(INI_REDO_UNTIL_LSN, "4096");
  EXPECT_EQ(ini_get_redo_until_lsn(), 4096u);
  // A text with a stray letter is refused as a whole, not read as 12. A number too large for 64
  // bits gives 0 as well, not the largest value.
  ini_set_str_value(INI_REDO_UNTIL_LSN, "12a");
  EXPECT_EQ(ini_get_redo_until_lsn(), 0u);
  ini_set_str_value(INI_REDO_UNTIL_LSN, "99999999999999999999999");
  EXPECT_EQ(ini_get_redo_until_lsn(), 0u);
  EXPECT_EQ(ini_get_dpc_mode_by_name("sp"), 3);
  EXPECT_EQ(ini_get_dpc_mode_by_name("MP"), 1);
  // The whole name must match, ignoring case; anything else, null included, is mode 0.
  EXPECT_EQ(ini_get_dpc_mode_by_name("MPX"), 0);
  EXPECT_EQ(ini_get_dpc_mode_by_name(nullptr), 0);
  // One byte per part: 08, 01, 02 and 0A read as 8.1.2.10.
  global_ini_info.global_version = 0x0801020Au;
  char buf[32];
  // The filler makes a missing terminator visible.
  std::memset(buf, 'x', sizeof buf);
  ini_get_global_version_str(buf, 20);
  EXPECT_STREQ(buf, "V8.1.2.10");
  // The limit counts characters without the terminator: 4 keeps "V8.1" and writes a fifth byte, so
  // the buffer must be one larger than the limit.
  ini_get_global_version_str(buf, 4);
  EXPECT_STREQ(buf, "V8.1");
  EXPECT_STRNE(ini_get_instance_addr(), "");
  ini_set_str_value(INI_INSTANCE_ADDR, "10.1.2.3");
  EXPECT_STREQ(ini_get_instance_addr(), "10.1.2.3");
  ini_set_value(INI_LOG_IN_SHOW_DEBUG, 0x0F);
  // The stored mask and the asked bits are combined with AND: 0x0F and 0x1C share 0x0C.
  EXPECT_EQ(ini_get_log_in_show_debug(0x1C), 0x0Cu);
  // Bits above the low byte are dropped before storing, so 0x103 is kept as 3.
  ini_set_dpc_switch_flag(0x103);
  EXPECT_EQ(ini_get_dpc_switch_flag(), 3);
  EXPECT_EQ(ini_get_value2(nullptr, INI_DPC_SWITCH_FLAG), 3);
  EXPECT_EQ(ini_get_external_cipher_id_for_backup(nullptr), 2052u);
  EXPECT_EQ(ini_get_external_hash_id_for_backup(nullptr), 4608u);
  EXPECT_EQ(ini_get_test_mode(), 0);
  u8 pattern[14] = {};
  cfg_rand_data(pattern);
  EXPECT_EQ(pattern[13], 0);
  char here = 0;
  EXPECT_EQ(ini_check_work_thrd_stack_overflow(&here), 0);
  // The distance is added to an integer, because pointer arithmetic beyond a single variable is
  // undefined. An address 8 MB away from the current frame must count as an overflow.
  const uintptr_t far = reinterpret_cast<uintptr_t>(&here) + 8u * 1024 * 1024;
  EXPECT_EQ(ini_check_work_thrd_stack_overflow(reinterpret_cast<const void*>(far)), 1);
}

TEST(IniDerived, RegistryLookUpsWithoutHost) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // The outputs start with wrong values on purpose, to show that they are all set even when there
  // is no host to ask.
  i32 is_asm = 7, port = 7;
  char host[129] = "junk";
  EXPECT_EQ(cfg_get_asm_host_from_dcr(&env, "ASM", 0, &is_asm, host, &port), 0);
  EXPECT_EQ(is_asm, 0);
  EXPECT_STREQ(host, "");
  EXPECT_EQ(port, -1);
  u32 count = 9, state = 9;
  EXPECT_EQ(cfg_get_db_from_dcr_by_instname(&env, "DB", &count, &state), 0);
  // Without a registry the database counts as a single instance in state 0.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(state, 0u);
  // A registry-daemon file whose group cannot be opened.
  g_ini_seam.dcr_cfg_inited = [] { return 1; };
  // A negative result from the hook means that the group could not be opened, and the caller gets
  // an error instead of the single-instance answer.
  global_cfg_hook.dcr_group_open = [](i32, i32, void**) { return -1; };
  EXPECT_EQ(cfg_get_db_from_dcr_by_instname(&env, "DB", &count, &state), EC_INVALID_EP_ID);
  global_cfg_hook.dcr_group_open = [](i32, i32, void**) { return 0; };
  // The copied record is read by position: byte 134 is the count, and the states begin at byte
  // 151. The 2 returned by dcr_cfg_value below selects byte 153, so the state is 5.
  global_cfg_hook.dcr_db_group_copy = [](void*, u8* rec) {
    rec[134] = 3;
    rec[151 + 2] = 5;
  };
  g_ini_seam.dcr_cfg_value = [](u32) { return 2; };
  EXPECT_EQ(cfg_get_db_from_dcr_by_instname(&env, "DB", &count, &state), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(state, 5u);
}

TEST(IniDerivedDeathTest, DebugAssertionHaltsAtItsLevel) {
  IniGuard guard;
  // With the flag at 0 an assertion of level 1 must return. A halt here would end the test
  // program, since this call is not run in a child process.
  sys_debug_assert_fault_ex(nullptr, "not reached", -1, 1);  // SYS_DEBUG_FLAG 0
  // Raising the flag to 2 lets an assertion of level 2 halt.
  ini_set_value(INI_SYS_DEBUG_FLAG, 2);
  EXPECT_DEATH(sys_debug_assert_fault_ex(nullptr, "debug stop", -1, 2), "");
}
