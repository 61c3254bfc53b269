// The RADIUS file "qzradius.ini" (file kind 27) and the assistant-service
// file "qzap.ini" (file kind 28): two key files read at start into one
// record each.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_svc.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

// Fills two global records from key files, each through a callback that receives the key lines.
// The RADIUS record is wiped, read and marked as inited only when the read succeeds, and its
// values are copied out only in that state. The other record starts from a caller's default port,
// and its keys are checked against the limits of the shared key table before they are stored; its
// getters return the record's current content.
radius_sys_t g_radius_sys = {0, {}, 0, {}};
qzap_cfg_sys_t g_qzap_cfg_sys = {0, 0, 0, 0, {}};

// Rows of the assistant-service block of the key table.
enum : u32 { K_AP_PORT = 303, K_AP_LOG_FLAG, K_AP_LOG_SIZE, K_AP_LOG_SWITCH_MODE };

i32 radius_key(qzenv*, void*, void*, const char* key, const char* value, const char*) {
  return radius_cfg_add_value(key, value);
}
i32 qzap_key(qzenv*, void* target, void*, const char* key, const char* value, const char*) {
  return qzap_cfg_add_value(static_cast<qzap_cfg_sys_t*>(target), key, value);
}

__attribute__((constructor)) void register_small(void) {
  g_ini_svc.other[27] = {nullptr, radius_key};
  g_ini_svc.other[28] = {nullptr, qzap_key};
}

}  // namespace

QZ_API i32 radius_cfg_sys_init(struct qzenv* env) {
  char path[512];
  std::snprintf(path, sizeof path, "%s%s%s", cl::para_text(nullptr, INI_CONFIG_PATH), "/", "qzradius.ini");
  // A new read starts clean; the old secret does not linger.
  std::memset(static_cast<void*>(&g_radius_sys), 0, sizeof g_radius_sys);
  struct stat st;
  // A missing file is not an error: inited stays 0, and radius_cfg_get_value then reports RADIUS
  // as not configured.
  if (stat(path, &st) != 0) return 0;
  // Tests the group and other permission bits: 0640 & 077 is 040 and warns, 0600 gives 0. The read
  // goes on either way.
  if ((st.st_mode & 077) != 0)
    elog_report_ex(EL_WARNING, "%s holds the RADIUS secret and may be read by others than its owner", path);
  const i32 rc = ini_read_other_info_for_posix_low(env, path, 27, &g_radius_sys);
  // Set only after the whole read, so the getter cannot hand out values from a file that failed
  // halfway; the failure branch wipes those.
  if (rc >= 0)
    g_radius_sys.inited = 1;
  else
    std::memset(static_cast<void*>(&g_radius_sys), 0, sizeof g_radius_sys);
  return rc;
}

// An unknown key is an error rather than being skipped. The length limits stand before strcpy
// because strcpy itself has no bound.
QZ_API i32 radius_cfg_add_value(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return EC_INVALID_INI_CONFIG_PARAMETER;
  if (strcasecmp(key, "RADIUS_SERVER") == 0) {
    if (std::strlen(value) > RADIUS_SERVER_MAX) return EC_INVALID_INI_CONFIG_VALUE;
    std::strcpy(g_radius_sys.server, value);
    return 0;
  }
  if (strcasecmp(key, "RADIUS_PORT") == 0) {
    // A number past 32 bits is refused, not cut to another port.
    i64 port = 0;
    if (!ctl_num_word(value, INT32_MIN, INT32_MAX, &port)) return EC_INVALID_INI_CONFIG_VALUE;
    g_radius_sys.port = static_cast<i32>(port);
    return 0;
  }
  if (strcasecmp(key, "RADIUS_SECRET") == 0) {
    if (std::strlen(value) > RADIUS_SECRET_MAX) return EC_INVALID_INI_CONFIG_VALUE;
    std::strcpy(g_radius_sys.secret, value);
    return 0;
  }
  return EC_INVALID_INI_CONFIG_PARAMETER;
}

// The whole field is copied, not just its text, so out needs room for the full server or secret
// array, or for the i32 port.
QZ_API i32 radius_cfg_get_value(u32 item, void* out) {
  if (g_radius_sys.inited != 1) return EC_RADIUS_IS_NOT_CONFIGURED;
  switch (item) {
    case 0: std::memcpy(out, g_radius_sys.server, sizeof g_radius_sys.server); return 0;
    case 1: std::memcpy(out, &g_radius_sys.port, sizeof g_radius_sys.port); return 0;
    case 2: std::memcpy(out, g_radius_sys.secret, sizeof g_radius_sys.secret); return 0;
    default: return EC_INVALID_INI_CONFIG_PARAMETER;
  }
}

QZ_API i32 qzap_cfg_init(struct qzenv* env, const char* path, u32 default_port) {
  qzap_cfg_sys_t& r = g_qzap_cfg_sys;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  // Set before the first return, so a call without a path still leaves a usable port.
  r.port_num = default_port;
  if (path == nullptr || path[0] == '\0') return 0;
  if (std::strlen(path) > QZAP_INI_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  std::strcpy(r.qzap_ini, path);
  struct stat st;
  if (stat(path, &st) != 0) {
    aq_printf_inner("Invalid parameter QZAP_INI, qzap_ini file path not exist.\n");
    return EC_INVALID_INI_CONFIG_PARAMETER;
  }
  if (strcasestr(path, "qzap.ini") == nullptr) {
    aq_printf_inner("Invalid qzap_ini file path.\n");
    return EC_INVALID_COMMAND_LINE_ARGUMENT;
  }
  const i32 rc = ini_read_other_info_for_posix_low(env, path, 28, &r);
  if (rc < 0) {
    aq_fprintf_inner(stderr, "qzap_ini read error! code:%d\n", rc);
    return rc;
  }
  return 0;
}

QZ_API i32 qzap_cfg_add_value(qzap_cfg_sys_t* rec, const char* key, const char* value) {
  // The ini reader passes its target record; a null one falls back to the global record.
  qzap_cfg_sys_t& r = rec != nullptr ? *rec : g_qzap_cfg_sys;
  const i32 idx = ini_get_other_ini_array_index(key);
  if (idx < 0 || value == nullptr) return EC_INVALID_INI_CONFIG_PARAMETER;
  const u32 row = static_cast<u32>(idx);
  const other_ini_desc* d = ini_get_other_ini_info_by_index(row);
  if (d->type != 0) return EC_INVALID_INI_CONFIG_PARAMETER;
  char buf[4096];
  cl::copy(buf, value, sizeof buf - 1);
  if (ini_is_integer(buf) != 1) return EC_INVALID_INI_CONFIG_VALUE;
  // Base 0 honours prefixes, so "010" is read as octal and gives 8.
  const unsigned long v = std::strtoul(buf, nullptr, 0);
  if (v < d->min || v > d->max) {
    // A log size of 0 is accepted even when it lies below the row's minimum.
    if (row == K_AP_LOG_SIZE && v == 0) {
      r.log_size = 0;
      return 0;
    }
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  switch (row) {
    case K_AP_PORT: r.port_num = static_cast<u32>(v); return 0;
    case K_AP_LOG_FLAG: r.log_flag = static_cast<u32>(v); return 0;
    case K_AP_LOG_SIZE: r.log_size = static_cast<u32>(v); return 0;
    case K_AP_LOG_SWITCH_MODE: r.log_switch_mode = static_cast<u32>(v); return 0;
    default: return EC_INVALID_INI_CONFIG_PARAMETER;
  }
}

QZ_API qzap_cfg_sys_t* qzap_cfg_get_sys(void) { return &g_qzap_cfg_sys; }
QZ_API u32 qzap_cfg_get_log_flag(void) { return g_qzap_cfg_sys.log_flag; }
QZ_API u32 qzap_cfg_get_port_num(void) { return g_qzap_cfg_sys.port_num; }
QZ_API const char* qzap_cfg_get_qzap_ini(void) { return g_qzap_cfg_sys.qzap_ini; }
