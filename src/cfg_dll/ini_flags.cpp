// Process-wide flags of the parameter module, the database-version update
// through the control file and the cached legacy ROWID layout.
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/elog.h"
#include "util/utl_rowid.h"

namespace {

// Plain process-wide words that start at 0 and are reached only through the accessors below.
u32 db_version_ddl_lock = 0;
u32 global_pseg_recv_times = 0;
u32 duplicate_systables_exist = 0;

// Legacy ROWID layout, filled once: the four values, then `ready`.
struct old_rowid_cache {
  u32 epno_bits, real_bits, max_hpno, max_epno;
  // Non-zero once the four values are in place; it must be the last field written.
  u32 ready;
};
old_rowid_cache rowid_cache = {};

// Relaxed order keeps each read or write whole but orders nothing around it, so a word that
// publishes other data needs the acquire and release pair used for `ready`.
u32 load(const u32* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void store(u32* p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

}  // namespace

QZ_API u32 ini_get_db_version_ddl_lock(void) { return load(&db_version_ddl_lock); }
QZ_API void ini_set_db_version_ddl_lock(u32 flag) { store(&db_version_ddl_lock, flag); }
QZ_API u32 sys_get_pseg_recv_times(void) { return load(&global_pseg_recv_times); }
QZ_API void sys_set_global_pseg_recv_times(u32 count) { store(&global_pseg_recv_times, count); }
QZ_API u32 ini_get_duplicate_systables_exist(void) { return load(&duplicate_systables_exist); }
QZ_API void ini_set_duplicate_systables_exist(u32 flag) { store(&duplicate_systables_exist, flag); }

// The control file is written first and memory last: when either hook is unset or fails, the
// in-memory version stays as it was and EC_INVALID_CONTROL_FILE is returned.
QZ_API i32 ini_ctl_update_db_version(qzenv* env, u32 version) {
  const u32 old = global_ini_info.db_version;
  u32 ctl_version = 0;
  if (g_ini_seam.ctl_db_version_get == nullptr || g_ini_seam.ctl_db_version_get(env, &ctl_version) < 0) {
    elog_report_ex(EL_ERROR, "Database version updated from 0x%X to 0x%X failed, from ctl_info_get\n", old, version);
    return EC_INVALID_CONTROL_FILE;
  }
  // Only a raise clears the flag: with 0x10 in the control file, a request for 0x11 clears it and
  // a request for 0x10 leaves it alone.
  if (ctl_version < version) ini_set_db_version_ddl_lock(0);
  if (g_ini_seam.ctl_db_version_set == nullptr || g_ini_seam.ctl_db_version_set(env, version) < 0) {
    elog_report_ex(EL_ERROR, "Database version updated from 0x%X to 0x%X failed, from ctl_info_flush\n", old, version);
    return EC_INVALID_CONTROL_FILE;
  }
  elog_report_ex(EL_INFO, "Database version updated, from 0x%X to 0x%X \n", old, version);
  store(&global_ini_info.db_version, version);
  return 0;
}

QZ_API i32 ini_get_old_rowid_info(qzenv*, u32* epno_bits, u32* real_bits, u32* max_hpno, u32* max_epno) {
  // Pairs with the release store below, so a thread that sees `ready` set also sees all four
  // values. Two threads may both find 0 and fill the cache, which is harmless while the parameters
  // read the same. Later parameter changes do not reach a filled cache.
  if (__atomic_load_n(&rowid_cache.ready, __ATOMIC_ACQUIRE) == 0) {
    const u32 sites = static_cast<u32>(ini_cur_int(INI_MAX_EP_SITES));
    const i32 mpp = ini_cur_int(INI_MPP_INI), dpc = ini_cur_int(INI_DPC_MODE);
    const u32 e = utl_rowid_get_n_bits_for_epno_org(sites, mpp, dpc);
    store(&rowid_cache.epno_bits, e);
    store(&rowid_cache.real_bits, utl_rowid_get_n_bits_for_real_org(sites, mpp, dpc));
    store(&rowid_cache.max_hpno, utl_rowid_get_max_hpno_org(sites, mpp, dpc));
    // Takes the bit width `e` computed above, not the site count.
    store(&rowid_cache.max_epno, utl_rowid_get_max_epno_org(static_cast<u16>(e), mpp, dpc));
    __atomic_store_n(&rowid_cache.ready, 1u, __ATOMIC_RELEASE);
  }
  *epno_bits = load(&rowid_cache.epno_bits);
  *real_bits = load(&rowid_cache.real_bits);
  *max_hpno = load(&rowid_cache.max_hpno);
  *max_epno = load(&rowid_cache.max_epno);
  return 0;
}
