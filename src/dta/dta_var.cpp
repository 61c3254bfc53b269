// The data layer's settings record and host hook table with their
// initialisers and getters.  A host sets both once before the data layer
// runs; the client library leaves the defaults and the empty slots.
#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_seam.h"
#include "dta/dta_var.h"
#include "qz/ini.h"

// Keeps one process-wide settings record and one callback table, and answers setting queries per
// session. The initialisers overwrite these globals without locking, so they have to finish before
// other threads read them. Except for fault tolerance, which has its own rules, the getters hand a
// parameter index and the stored field to one selector that picks between them. Code reading the
// record directly gets the process-wide value, whatever a tenant has set.
dta_var global_dta_var = {1000, 8912, 0, 1024, 1024, 1, 0, 0, 0, 0, 0, 0, 0, 0};
dta_hook global_dta_hook = {};

namespace {

// With a session on the MP node of a DPC system with tenancy, the tenant's
// value of the parameter applies.
bool tenant_applies(qzenv* env) { return env != nullptr && is_dpc_mp() && ini_get_dpc_tenancy() != 0; }

// The parameter is looked up anew on each call, so a tenant's answer can change between calls. A
// null env gets field.
i32 setting(qzenv* env, u32 index, i32 field) {
  return tenant_applies(env) ? ini_get_value2(env, index) : field;
}

}  // namespace

QZ_API void dta_dll_var_init(i32 bdta_size, i32 host_value, i32 blank_significant, i32 inrow_len_limit,
                             i32 case_sensitive, u8 fnv1a_hash, i32 coldata_pool_size, i16 db_time_zone,
                             i32 compatible_mode, i32 double_mode, i32 space_compare_mode, i32 my_fault_tolerant,
                             i32 float_mode) {
  // Only the upper end is bounded. The argument itself is stored beside the result, so the two
  // fields differ just when it exceeds the maximum.
  const i32 str_limit = inrow_len_limit < DTA_STR_LEN_LIMIT_MAX ? inrow_len_limit : DTA_STR_LEN_LIMIT_MAX;
  // Initialisation is by position, so this list must follow the member order of dta_var. str_limit
  // is derived, not passed, which shifts case_sensitive and all after it by one against the
  // parameter list.
  global_dta_var = dta_var{bdta_size,      host_value,   blank_significant, inrow_len_limit,    str_limit,
                           case_sensitive, fnv1a_hash,   coldata_pool_size, db_time_zone,       compatible_mode,
                           double_mode,    space_compare_mode, my_fault_tolerant, float_mode};
}

QZ_API void dta_dll_hook_init(dta_hook_fn s0, dta_hook_fn s1, dta_hook_fn s2, dta_hook_fn s3, dta_hook_fn s4,
                              dta_hook_fn s5, dta_hook_fn s6, dta_hook_fn s7, dta_hook_fn s8, dta_hook_fn s9,
                              dta_hook_fn s10, dta_hook_fn s11, dta_hook_fn s12, dta_hook_fn s13, dta_hook_fn s15,
                              dta_hook_fn s16, dta_hook_fn s17, dta_hook_fn s18, dta_hook_fn s22, dta_hook_fn s27,
                              dta_hook_fn s28, dta_hook_fn s29, dta_hook_fn s30) {
  const dta_hook_fn given[] = {s0,  s1,  s2,  s3,  s4,  s5,  s6,  s7,  s8,  s9,  s10, s11,
                               s12, s13, s15, s16, s17, s18, s22, s27, s28, s29, s30};
  // Entry i names the slot for given[i], so both lists must stay in step: given[14] is s15 and
  // lands in slot 15, given[18] is s22 and lands in slot 22. Slots not listed keep what they held.
  static const u8 SLOTS[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 22, 27, 28, 29, 30};
  static_assert(sizeof SLOTS == 23, "23 callbacks");
  for (u32 i = 0; i < sizeof SLOTS; ++i) global_dta_hook.slot[SLOTS[i]] = given[i];
}

QZ_API void dta_dll_hook_init_for_exe(
    dta_hook_fn s0, dta_hook_fn s1, dta_hook_fn s2, dta_hook_fn s3, dta_hook_fn s4, dta_hook_fn s5, dta_hook_fn s6,
    dta_hook_fn s7, dta_hook_fn s8, dta_hook_fn s9, dta_hook_fn s10, dta_hook_fn s11, dta_hook_fn s12,
    dta_hook_fn s13, dta_hook_fn s14, dta_hook_fn s15, dta_hook_fn s16, dta_hook_fn s17, dta_hook_fn s18,
    dta_hook_fn s19, dta_hook_fn s20, dta_hook_fn s21, dta_hook_fn s22, dta_hook_fn s23, dta_hook_fn s24,
    dta_hook_fn s25, dta_hook_fn s26, dta_hook_fn s28, dta_hook_fn s29, dta_hook_fn s30, dta_hook_fn s31,
    dta_hook_fn s32, dta_hook_fn s33, dta_hook_fn s34, dta_hook_fn s35, dta_hook_fn s36, dta_hook_fn s37,
    dta_hook_fn s38, dta_hook_fn s39, dta_hook_fn s40, dta_hook_fn s41, dta_hook_fn s42, dta_hook_fn s43,
    dta_hook_fn s44) {
  const dta_hook_fn given[] = {s0,  s1,  s2,  s3,  s4,  s5,  s6,  s7,  s8,  s9,  s10, s11, s12, s13, s14,
                               s15, s16, s17, s18, s19, s20, s21, s22, s23, s24, s25, s26, s28, s29, s30,
                               s31, s32, s33, s34, s35, s36, s37, s38, s39, s40, s41, s42, s43, s44};
  static_assert(sizeof given / sizeof given[0] == 44, "44 callbacks");
  u32 k = 0;
  // k does not advance at slot 27 and trails by one afterwards: slot 28 takes given[27], which is
  // s28. Slot 27 keeps any callback set earlier.
  for (u32 slot = 0; slot < DTA_HOOK_SLOTS; ++slot)
    if (slot != 27) global_dta_hook.slot[slot] = given[k++];
}

QZ_API i32 dta_var_get_bdta_size(qzenv* env) { return setting(env, INI_BDTA_SIZE, global_dta_var.bdta_size); }
QZ_API i32 dta_var_get_colbdta_pool_size(qzenv* env) {
  return setting(env, INI_COLDATA_POOL_SIZE, global_dta_var.coldata_pool_size);
}
QZ_API i32 dta_var_get_compatible_mode(qzenv* env) {
  return setting(env, INI_COMPATIBLE_MODE, global_dta_var.compatible_mode);
}
QZ_API i32 dta_var_get_double_mode(qzenv* env) { return setting(env, INI_DOUBLE_MODE, global_dta_var.double_mode); }
QZ_API i32 dta_var_get_space_compare_mode(qzenv* env) {
  return setting(env, INI_SPACE_COMPARE_MODE, global_dta_var.space_compare_mode);
}
QZ_API i32 dta_var_get_float_mode(qzenv* env) { return setting(env, INI_FLOAT_MODE, global_dta_var.float_mode); }

QZ_API i32 dta_var_get_my_fault_tolerant(qzenv* env) {
  if (tenant_applies(env)) return ini_is_mysql_fault_tolerant_tenant(env);
  i32 strict;
  if (!ini_seam_env_value(env, INI_ENV_SESS_STRICT_TABLES, &strict)) return global_dta_var.my_fault_tolerant;
  // The stored mode can be read directly here because the tenant case has already returned.
  if (global_dta_var.compatible_mode != 4) return 0;
  // Only bit 0 counts: in mode 4 a value of 2 gives 1, a value of 3 gives 0.
  return (strict & 1) == 0 ? 1 : 0;
}
