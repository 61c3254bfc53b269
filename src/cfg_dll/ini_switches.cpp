// Process-wide switches beside the parameter record: the four debug display
// switches, the host's list of rows a shared-storage cluster forbids, the
// memory leak check (which turns heap registration on and off), and the
// parallel-policy adjustment a record gets after it is read.  The switches
// and the list are plain words written at start or by one administrative
// call at a time.
#include "cfg_dll/ini_catalogue.h"
#include "qz/err.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

u32 global_dbg_show_info[4] = {};

struct rac_forbid_list {
  u16 count;
  const u32* rows;
};
rac_forbid_list rac_forbid = {0, nullptr};

i32 rec_int(const ini_info* rec, u32 index) {
  return ini_slot_get_int(reinterpret_cast<const u8*>(rec) + qzini_alter_array_1[index].offset);
}

}  // namespace

QZ_API i32 ini_set_global_dbg_show_info(qzenv* env, u32 which, u32 value) {
  if (which < 1 || which > 4) return 0;
  bool ok;
  if (which == 3) {
    const i32 degree = ini_get_value(env, env == nullptr ? nullptr : env->session, INI_MAX_PARALLEL_DEGREE);
    ok = value <= 127 && static_cast<i64>(value) < degree;
  } else {
    ok = value <= 1;
  }
  if (!ok) {
    qzerr_stk_push(env, EC_INVALID_PROCEDURE_PARAMETER, "ini_set_global_dbg_show_info", QZERR_TYPE_QZ);
    return EC_INVALID_PROCEDURE_PARAMETER;
  }
  __atomic_store_n(&global_dbg_show_info[which - 1], value, __ATOMIC_RELAXED);
  return 0;
}

QZ_API u32 ini_get_global_dbg_show_info(u32 which) {
  if (which < 1 || which > 4) return 0;
  return __atomic_load_n(&global_dbg_show_info[which - 1], __ATOMIC_RELAXED);
}

QZ_API void ini_rac_forbid_set(u16 count, const u32* rows) {
  rac_forbid.count = rows == nullptr ? 0 : count;
  rac_forbid.rows = rows;
}

QZ_API i32 ini_rac_forbid_ini(u32 index) {
  for (u16 i = 0; i < rac_forbid.count; i++)
    if (rac_forbid.rows[i] == index) return 1;
  return 0;
}

// A single aligned store without the parameter mutex: the change-by-name
// path calls this while holding it.
QZ_API i32 ini_set_mem_leak_check(qzenv*, u32 index, i32 value) {
  const i32 old = ini_cur_int(INI_MEMORY_LEAK_CHECK);
  if (old == 0 && value == 1) {
    // Heaps made from now on are registered before the switch reads 1.
    mem_heap_info_reinit();
    ini_store_int_locked(index, 1, 1);
    return 0;
  }
  ini_store_int_locked(index, value, 1);
  if (old == 1 && value == 0) mem_heap_info_deinit();
  return 0;
}

QZ_API i32 ini_adjust_parallel_policy_value(ini_info* rec) {
  const bool dpc = rec_int(rec, INI_DPC_MODE) != 0;
  i32 policy = rec_int(rec, INI_PARALLEL_POLICY);
  if ((policy & 4) != 0 && (rec_int(rec, INI_ENABLE_ECS) != 0 || rec_int(rec, INI_MPP_INI) != 0 ||
                            rec_int(rec, INI_MPP_FILE_INI) != 0 || rec_int(rec, INI_DFS_INI) != 0 || dpc)) {
    policy &= ~4;
    ini_set_ini_info_value(rec, INI_PARALLEL_POLICY, policy);
  }
  if ((policy & 4) != 0 && !dpc) ini_set_ini_info_value_double(rec, INI_LPQ_MOTION_FACTOR, 2.0);
  if (!dpc && rec_int(rec, INI_SQC_GI_NUM_PER_TAB) < 2) ini_set_ini_info_value(rec, INI_SQC_GI_NUM_PER_TAB, 2);
  return 0;
}
