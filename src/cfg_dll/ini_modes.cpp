// Mode predicates derived from the parameters: DPC roles, MySQL strictness,
// monitoring and plan caching, parallelism, redo thread counts, node
// synchronisation, time-outs and the debug assertion.  Each reads the
// current record (directly or tenant-aware) and caches nothing.
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/halt.h"

namespace {

// Answers mode and sizing questions for the server by combining parameter values at call time.
// Values come from ini_cur_int for the current record or from get2, which passes the caller's env
// on; settings a session may override are asked of ini_seam_env_value first. The predicates are
// layered, so a change to mode() or is_dpc_sys also shifts the parallelism, lock and sync answers
// built on them. No function here changes a parameter except ini_check_heart_beat, and
// sys_debug_assert_fault_ex may halt the server.
u32 mode() { return static_cast<u32>(ini_cur_int(INI_DPC_MODE)); }
u32 get2(qzenv* env, u32 index) { return static_cast<u32>(ini_get_value2(env, index)); }

// Strictness bits of the session, else the connection, else the setting.
u32 strict_tables(qzenv* env) {
  i32 v;
  // The seam's return value, not v, decides whether the search stops, so a session mask of 0 still
  // wins over the connection and the setting.
  if (ini_seam_env_value(env, INI_ENV_SESS_STRICT_TABLES, &v)) return static_cast<u32>(v);
  if (ini_seam_env_value(env, INI_ENV_CONN_STRICT_TABLES, &v)) return static_cast<u32>(v);
  return static_cast<u32>(ini_cur_int(INI_MY_STRICT_TABLES));
}

// Returns 1 when the given strictness bit is clear, and 0 whenever COMPATIBLE_MODE is not 4. A
// mask of 5 (bits 1 and 4) is strict for bits 1 and 4 and lenient for 2, 8 and 16.
i32 mysql_lenient(qzenv* env, u32 bit) {
  if (ini_cur_int(INI_COMPATIBLE_MODE) != 4) return 0;
  return (strict_tables(env) & bit) == 0 ? 1 : 0;
}

}  // namespace

// ---- DPC roles -----------------------------------------------------------------

QZ_API i32 is_dpc_sys(void) { return mode() != 0; }
QZ_API i32 is_dpc_mp(void) { return mode() == 1; }
QZ_API i32 is_dpc_bp(void) { return mode() == 2; }
QZ_API i32 is_dpc_sp(void) { return mode() == 3; }
QZ_API i32 is_dpc_bs(void) { return mode() == 4; }
// The range takes in mode 4, so this is also true wherever is_dpc_bs is.
QZ_API i32 is_dpc_sp_or_bp(void) { return mode() >= 2 && mode() <= 4; }
QZ_API i32 is_dpc_sp_or_bs(void) { return mode() == 3 || mode() == 4; }
QZ_API i32 is_dpc_sp_or_mp(void) { return mode() == 1 || mode() == 3; }
QZ_API i32 is_dpc_sp_or_mp_or_bs(void) { return mode() == 1 || mode() == 3 || mode() == 4; }
QZ_API i32 is_dpc_bp_or_bs(void) { return mode() == 2 || mode() == 4; }
QZ_API i32 is_dpc_bp_or_mp(void) { return mode() == 1 || mode() == 2; }
QZ_API i32 is_dpc_bp_or_mp_or_bs(void) { return mode() == 1 || mode() == 2 || mode() == 4; }
QZ_API i32 is_dpc_mp_or_bs(void) { return mode() == 1 || mode() == 4; }

// ---- compatibility ---------------------------------------------------------------

QZ_API i32 ini_is_mysql_fault_tolerant(qzenv* env) {
  // With tenancy on, mode 1 answers from the tenant's values, and session or connection overrides
  // are not consulted.
  if (is_dpc_mp() && ini_get_dpc_tenancy() != 0) return ini_is_mysql_fault_tolerant_tenant(env);
  return mysql_lenient(env, 1);
}

QZ_API i32 ini_is_mysql_fault_tolerant_tenant(qzenv* env) {
  if (get2(env, INI_COMPATIBLE_MODE) != 4) return 0;
  return (get2(env, INI_MY_STRICT_TABLES) & 1u) == 0 ? 1 : 0;
}

QZ_API i32 ini_is_mysql_illegal_varchar_cast_digit(qzenv* env) { return mysql_lenient(env, 2); }
QZ_API i32 ini_is_mysql_div_zero(qzenv* env) { return mysql_lenient(env, 4); }
QZ_API i32 ini_is_mysql_cast_char_compatible(qzenv* env) { return mysql_lenient(env, 8); }
QZ_API i32 ini_is_mysql_cast_charn_compatible(qzenv* env) { return mysql_lenient(env, 16); }

QZ_API i32 ini_enable_oracle_date_fmt(void) {
  return ini_cur_int(INI_COMPATIBLE_MODE) == 2 && ini_cur_int(INI_ORA_DATE_FMT) == 1;
}

// Yields 0 with the check off, otherwise 2 in COMPATIBLE_MODE 7 and 1 in the other modes.
QZ_API i32 ini_mbstr_get_incmp_flag(qzenv*) {
  return ini_cur_int(INI_CHAR_CHECK_INTEGRATED) == 0 ? 0 : ini_mbstr_get_incmp_flag_low();
}
QZ_API i32 ini_mbstr_get_incmp_flag_low(void) { return ini_cur_int(INI_COMPATIBLE_MODE) == 7 ? 2 : 1; }

// ---- monitoring and caching -------------------------------------------------------

QZ_API i32 ini_enable_monitor_bp(void) {
  return ini_cur_int(INI_ENABLE_MONITOR) == 1 && ini_cur_int(INI_ENABLE_MONITOR_BP) == 1;
}
QZ_API i32 ini_enable_monitor_sync_event(void) { return ini_cur_int(INI_ENABLE_MONITOR) == 1; }
QZ_API i32 ini_enable_monitor_time(void) { return ini_cur_int(INI_ENABLE_MONITOR) == 1; }
QZ_API i32 ini_enable_monitor_sql_exec(qzenv* env) {
  i32 v;
  // v is filled by the seam call, so its test has to stay last in the chain.
  return ini_cur_int(INI_ENABLE_MONITOR) == 1 && ini_seam_env_value(env, INI_ENV_MONITOR_SQL_EXEC, &v) && v != 0;
}
QZ_API i32 ini_dyn_sql_can_cache(void) {
  return ini_cur_int(INI_USE_PLN_POOL) != 0 && ini_cur_int(INI_DYN_SQL_CAN_CACHE) != 0;
}
QZ_API i32 ini_vpd_can_cache(void) { return ini_cur_int(INI_USE_PLN_POOL) != 0 && ini_cur_int(INI_VPD_CAN_CACHE) != 0; }
QZ_API i32 ini_enable_pln_presearch(qzenv* env) {
  if (ini_cur_int(INI_USE_PLN_POOL) == 0 || (ini_cur_int(INI_ENABLE_PLN_PRESEARCH) & 1) == 0) return 0;
  i32 unusable;
  // Only a reported value of exactly 1 turns presearch off; a flag the seam cannot supply counts
  // as usable.
  return ini_seam_env_value(env, INI_ENV_PRESEARCH_UNUSABLE, &unusable) && unusable == 1 ? 0 : 1;
}

// ---- parallelism and redo ----------------------------------------------------------

QZ_API u32 ini_get_parallel_policy_by_env(qzenv* env) {
  i32 v;
  if (ini_seam_env_value(env, INI_ENV_SESS_PARALLEL_POLICY, &v)) return static_cast<u32>(v);
  if (ini_seam_env_value(env, INI_ENV_CONN_PARALLEL_POLICY, &v)) return static_cast<u32>(v);
  return static_cast<u32>(ini_cur_int(INI_PARALLEL_POLICY));
}

// Only the low two bits count here, and is_new_lpq reads bit 2 independently. Policy 6 (binary
// 110) therefore satisfies both outside DPC, while 4 satisfies only is_new_lpq.
QZ_API i32 is_lpq(u32 policy) { return (policy & 3u) == 1 || (policy & 3u) == 2; }
QZ_API i32 is_lpq_by_env(qzenv* env) { return is_lpq(ini_get_parallel_policy_by_env(env)); }
QZ_API i32 is_new_lpq(u32 policy) { return is_dpc_sys() ? 0 : static_cast<i32>((policy >> 2) & 1u); }
QZ_API i32 is_new_lpq_by_env(qzenv* env) { return is_new_lpq(ini_get_parallel_policy_by_env(env)); }

QZ_API i32 is_trx_pll_validate_by_env(qzenv* env) {
  // This test must come first: is_new_lpq gives 0 on a DPC node, so falling through would reverse
  // the answer.
  if (is_dpc_sys()) return 1;
  // The optional hook vetoes only by returning exactly 1.
  if (global_cfg_hook.trx_pll_invalid != nullptr && global_cfg_hook.trx_pll_invalid(env, nullptr) == 1) return 0;
  return is_new_lpq_by_env(env);
}

QZ_API i32 ini_is_hp_ddl_lock_mode_low(qzenv*, u32 policy) {
  if ((ini_cur_int(INI_HP_DDL_LOCK_MODE) & 1) == 0 || ini_cur_int(INI_MPP_INI) == 1) return 0;
  // A non-zero policy is accepted only on a DPC node.
  return policy == 0 ? 1 : is_dpc_sys();
}
QZ_API i32 ini_is_hp_ddl_lock_mode(qzenv* env) {
  return ini_is_hp_ddl_lock_mode_low(env, ini_get_parallel_policy_by_env(env));
}

QZ_API u32 ini_get_real_redos_parallel_num(qzenv* env) {
  const u32 n = get2(env, INI_REDOS_PARALLEL_NUM);
  // Below 2 the roll count is ignored and the result is 1; 4 with a roll count of 2 gives 6.
  return n < 2 ? 1 : n + get2(env, INI_REDOS_ROLL_PARALLEL_NUM);
}
QZ_API u32 ini_get_real_redos_recv_pll_num(qzenv* env) {
  const u32 n = get2(env, INI_REDOS_RECV_PLL_NUM);
  // Unlike the parallel count above, 0 stays 0 and 1 already adds the roll count: 1 and 2 give 3.
  return n == 0 ? 0 : n + get2(env, INI_REDOS_RECV_ROLL_PLL_NUM);
}
QZ_API u32 ini_get_max_redos_parallel_num(qzenv* env) {
  const u32 a = ini_get_real_redos_parallel_num(env), b = ini_get_real_redos_recv_pll_num(env);
  return a > b ? a : b;
}
QZ_API u32 ini_get_real_redo_recv_pll_num(qzenv* env) {
  const u32 a = get2(env, INI_REDO_PARALLEL_NUM), b = ini_get_real_redos_parallel_num(env);
  return a > b ? a : b;
}

// A DPC node synchronises the rows whose sync bit 0 is set, a shared-storage
// cluster those with bit 1; fixed rows never travel.
QZ_API i32 ini_get_sync_level(qzenv*, u32 index) {
  // The index is used unchecked, so callers must pass a catalogue row.
  const ini_para_desc& r = qzini_alter_array_1[index];
  if (r.kind == INI_KIND_FIXED) return 0;
  if (is_dpc_sys() && (r.sync_flags & 1u) != 0) return 1;
  if (ini_cur_int(INI_QZX_NODE) >= 2 && (r.sync_flags & 2u) != 0) return 1;
  return 0;
}

QZ_API u32 ini_max_scan_pages_get(qzenv*, u32 pages, i32 whole) {
  const i32 nodes = ini_cur_int(INI_QZX_NODE);
  // Returning early for fewer than two nodes also keeps a zero or negative count out of the
  // divisions below.
  if (whole != 0 || nodes < 2) return pages;
  // Each node gets an equal share: 1000 pages on 4 nodes give 250. With 3 pages the share is 0,
  // and 512 / 4 = 128 is returned instead.
  const u32 q = pages / static_cast<u32>(nodes);
  return q != 0 ? q : 512u / static_cast<u32>(nodes);
}

// ---- time-outs and heartbeat -------------------------------------------------------

QZ_API u32 ini_rlog_write_timeout_get(qzenv* env) {
  u32 t = get2(env, INI_IO_TIMEOUT);
  if (get2(env, INI_QZX_N_OK_EP) > 1) {
    t /= 2;
    const u32 slot = get2(env, INI_QZX_SLOT_WAIT_TIMEOUT);
    // A t of 0 is replaced by half the slot wait instead of winning as the smaller value. An I/O
    // time-out of 60 halves to 30, and a slot wait of 40 then lowers it to 20.
    if (slot != 0) t = (t == 0 || slot / 2 < t) ? slot / 2 : t;
  }
  // Results from 1 to 14 are raised to 15, but 0 passes through as 0.
  return t >= 1 && t <= 14 ? 15 : t;
}

QZ_API u32 ini_calc_suspend_time(qzenv* env, i32 for_redo) {
  const u32 t = ini_rlog_write_timeout_get(env);
  // The smaller of time-out and cap wins, so a zero on either side gives 0. For redo, a time-out
  // of 20 and a wait of 30 give 15.
  const u32 cap = for_redo != 0 ? get2(env, INI_REDOS_WAIT_TIMEOUT) / 2 : get2(env, INI_DW_SUSPEND_TIME);
  return t < cap ? t : cap;
}

QZ_API u32 ini_get_async_suspend_timeout(qzenv* env) {
  const u32 t = ini_calc_suspend_time(env, 0);
  // This floor covers 0 as well, which ini_calc_suspend_time can return.
  return t < 15 ? 15 : t;
}

QZ_API i32 ini_check_heart_beat(qzenv*) {
  const i32 interval = ini_cur_int(INI_CONN_HEART_BEAT_INTERVAL), timeout = ini_cur_int(INI_CONN_HEART_BEAT_TIMEOUT);
  // A zero in either setting switches both off. Otherwise the time-out is kept at three intervals
  // or more: interval 10 with time-out 20 becomes 30. Two zeros match no branch and stay as they
  // are.
  if (interval == 0 && timeout != 0) {
    ini_set_value(INI_CONN_HEART_BEAT_TIMEOUT, 0);
  } else if (timeout == 0 && interval != 0) {
    ini_set_value(INI_CONN_HEART_BEAT_INTERVAL, 0);
  } else if (static_cast<i64>(timeout) < 3 * static_cast<i64>(interval)) {
    ini_set_value(INI_CONN_HEART_BEAT_TIMEOUT, 3 * interval);
  }
  return 0;
}

// ---- backup and debugging ----------------------------------------------------------

QZ_API u32 ini_get_external_cipher_id_for_backup(qzenv* env) {
  const u32 id = get2(env, INI_EXTERNAL_CIPHER_ID);
  // An id of 0 counts as not set and is replaced by a fixed fallback.
  return id == 0 ? 2052 : id;
}
QZ_API u32 ini_get_external_hash_id_for_backup(qzenv* env) {
  const u32 id = get2(env, INI_EXTERNAL_HASH_ID);
  return id == 0 ? 4608 : id;
}

QZ_API void sys_debug_assert_fault_ex(qzenv*, const char* message, i32 code, i32 level) {
  // A flag equal to the level still halts; only a lower one returns to the caller.
  if (ini_cur_int(INI_SYS_DEBUG_FLAG) < level) return;
  qz_sys_halt(message, code);
}
