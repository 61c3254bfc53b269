// The host-service seam of the parameter accessors, empty until a host (or
// a test) fills it.
#include "cfg_dll/ini_seam.h"

#include "qz/os.h"

ini_seam g_ini_seam = {};

bool ini_seam_env_value(qzenv* env, u32 item, i32* out) {
  return env != nullptr && g_ini_seam.env_value != nullptr && g_ini_seam.env_value(env, item, out) == 1;
}

bool ini_seam_tenant_node(qzenv* env, u32 index, u32 copy, ini_tenant_node* out) {
  if (g_ini_seam.tenant_node != nullptr) return g_ini_seam.tenant_node(env, index, copy, out) == 1;
  return env != nullptr && env->tenant != nullptr && ini_tenant_env_node(env, index, copy, out);
}
