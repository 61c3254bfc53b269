// The watcher's configuration file (kind 19 of the sectioned reader): the
// group list, the rule of every key, the validation of a group and of the
// file, and the names of the type, mode and mode-change codes.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/dw2_rules.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qz/watch.h"

namespace {

// Reads the watcher's groups into a linked list, checks them and answers lookups on them.
// dw2_cfg_sys_init empties g_dw2, runs the reader, whose section handler appends a group and whose
// key handler fills it, and then validates the list. Key rules judge one value alone; validation
// judges what depends on several keys or groups and builds the commands to run. dw2::read_text
// sends the same handlers to another record for the calling thread, while validation works on
// g_dw2.
constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
constexpr u32 ROW_FIRST = 80;                             // the watcher's block of the key table
constexpr u32 ROW_LAST = 150;
constexpr u32 CMD_MAX = 256;
using dw2::VALUE_MAX;

// Owns its groups, which come from os_malloc. Pointers got from lookups go stale once the record
// is destroyed or read again.
dw2_cfg_sys_t g_dw2;

namespace {

// The scratch record a writer of this thread reads its own text into
// (dw2::read_text): the reader's callbacks fill it instead of g_dw2.
constinit thread_local dw2_cfg_sys_t* t_scratch = nullptr;

// Creating and finding groups must go through here, or a scratch read would mix its groups with
// the live ones.
dw2_cfg_sys_t& sys_of() { return t_scratch != nullptr ? *t_scratch : g_dw2; }

}  // namespace

// The position is the numeric code, 0 for OFF up to 7 for UPGRADE_FAIL, so the order must not
// change.
const char* const K_MODE_CHANGE[] = {"OFF",          "ON",          "PRE_DEGRADE",  "DEGRADE_SUCC",
                                     "DEGRADE_FAIL", "PRE_UPGRADE", "UPGRADE_SUCC", "UPGRADE_FAIL"};

// A group may not bear one of these names in any letter case; dw2_check_include_key_str compares
// whole names, so "state1" passes.
const char* const K_RESERVED[] = {"version",     "global info",     "database",         "i",
                                  "interval",    "open info",       "arch send info",   "apply stat",
                                  "monitor",     "state",           "mpp",              "all",
                                  "force",       "auto restart on", "auto restart off", "recover time",
                                  "arch invalid"};

// A text key's value into a field of `max` characters.
i32 store_path(char* field, const char* v, const char* msg) {
  // A path that is too long is refused, since a cut one would name a different file.
  if (std::strlen(v) > DW2_PATH_MAX) {
    cl::say(stderr, "%s", msg);
    return BAD_VALUE;
  }
  cl::copy(field, v, DW2_PATH_MAX);
  return 0;
}

// A range check with its message.
bool in_range(u32 n, u32 lo, u32 hi) { return n >= lo && n <= hi; }

// The command text rule of INST_STARTUP_CMD and DCS_STARTUP_CMD.
i32 store_cmd(const char* key, const char* v, char* as_written, char* to_run, bool filter) {
  const size_t l = std::strlen(v);
  if (l == 0) {
    cl::say(stderr, "%s value is invalid, can not set null\n", key);
    return BAD_VALUE;
  }
  if (l > CMD_MAX) {
    cl::say(stderr, "%s value is invalid(value: %s), length must less than %d\n", key, v, static_cast<int>(CMD_MAX));
    return BAD_VALUE;
  }
  if (filter && utl_validate_and_filter(v) != 1) {
    cl::say(stderr, "%s value is invalid(value: %s)\n", key, v);
    return BAD_VALUE;
  }
  // Both copies start equal. as_written keeps the file's text, while cmd_post may later rebuild
  // to_run from it.
  cl::copy(as_written, v, CMD_MAX);
  cl::copy(to_run, v, CMD_MAX);
  return 0;
}

// A byte outside this set makes append_path quote the whole path.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

// Appends " <path>" to cmd into out (514 bytes, at most 513 characters
// kept); a path with any other byte goes single-quoted, so the shell that
// runs the command takes it as one word and runs nothing from it.
void append_path(char* out, const char* cmd, const char* path) {
  constexpr size_t ROOM = 513;
  size_t n = 0;
  auto put = [&](const char* p, size_t l) {
    // Copies what still fits, so n stays within ROOM and the ending zero lands inside the 514
    // bytes.
    const size_t k = l < ROOM - n ? l : ROOM - n;
    std::memcpy(out + n, p, k);
    n += k;
  };
  bool plain = true;
  for (const char* p = path; *p != '\0'; ++p) plain = plain && is_word_char(*p);
  put(cmd, std::strlen(cmd));
  put(" ", 1);
  if (plain) {
    put(path, std::strlen(path));
  } else {
    put("'", 1);
    for (const char* p = path; *p != '\0'; ++p) {
      // Inside single quotes a quote cannot be escaped, so the text closes the quotes, adds an
      // escaped quote and opens them again: it's becomes 'it'\''s'.
      if (*p == '\'')
        put("'\\''", 4);
      else
        put(p, 1);
    }
    put("'", 1);
  }
  out[n] = '\0';
}

// Whether the upper-cased command names `program` followed by the end or a
// blank.
bool runs_program(const char* upper, const char* program) {
  const size_t pl = std::strlen(program);
  // The search goes on one byte after a failed hit. In "/QZSERVER_OLD/QZSERVER" the first hit is
  // followed by '_' and the second by the end, so the command matches.
  for (const char* p = std::strstr(upper, program); p != nullptr; p = std::strstr(p + 1, program))
    if (p[pl] == '\0' || p[pl] == ' ' || p[pl] == '\t') return true;
  return false;
}

// The post-processing of one start command: the flag and the command to
// run.
void cmd_post(const char* as_written, const char* program, const char* ini_path, u16* flag, char* to_run) {
  // The upper-cased copy serves the comparisons; the command that runs keeps its own letter case.
  char upper[CMD_MAX + 1];
  cl::copy_upper(upper, as_written, CMD_MAX);
  // Tested before the program name: a command with SERVICE anywhere in it gets no ini path, even
  // when it also names the program.
  if (std::strstr(upper, "SERVICE") != nullptr) {
    *flag = 0;
    return;
  }
  if (runs_program(upper, program)) {
    *flag = 1;
    char cmd[CMD_MAX + 1];
    // Starts from as_written and not from to_run, so validating a group twice does not append the
    // path twice.
    cl::copy(cmd, as_written, CMD_MAX);
    append_path(to_run, cmd, ini_path);
    return;
  }
  *flag = 0;
}

void set_defaults(dw2_group_cfg* g) {
  // -1 means not configured. A value from the file cannot be negative, and full validation refuses
  // a group that still has it.
  g->inst_oguid = -1;
  g->inst_error_time = 15;
  g->dw_error_time = 16;
  g->inst_recover_time = 60;
  g->dw_reconnect = 1;
  g->dw_failover_force = 1;
  g->dw_suspend_check = 1;
  g->mode_change_timeout = 5;
}

// The kind-19 handlers of the sectioned reader.
i32 svc_section(qzenv*, void*, const char* name, void** out, const char* path) {
  // Stays null when the group is refused, and dw2_group_cfg_add_value turns a null group away.
  dw2_group_cfg* g = nullptr;
  const i32 rc = dw2_group_cfg_create(name, &g, path);
  *out = g;
  return rc;
}
// The key goes to the group of the current section, which svc_section handed out; the target
// record is not used.
i32 svc_key(qzenv*, void*, void* cur, const char* key, const char* value, const char*) {
  return dw2_group_cfg_add_value(static_cast<dw2_group_cfg*>(cur), key, value);
}

__attribute__((constructor)) void register_dw2(void) { g_ini_svc.other[19] = {svc_section, svc_key}; }

}  // namespace

// ---- names and codes ----------------------------------------------------------------

QZ_API void dw2_cfg_set_arch_type(u16* type, u16 kind) { *type = static_cast<u16>(*type | (kind << 8)); }
// Adds the bit and does not take it away: a flag of 0 leaves the type as it was.
QZ_API void dw2_type_set_mpp(u16* type, i32 flag) {
  if (flag != 0) *type = static_cast<u16>(*type | DW2_TYPE_MPP);
}
// The type is packed: the low byte says local, global or unknown, bits 8 to 11 hold the archive
// kind, and the bits above them carry the MPP mark.
QZ_API i32 dw2_type_is_local(u16 type) { return (type & 0xFF) == DW2_TYPE_LOCAL; }
QZ_API i32 dw2_type_is_global(u16 type) { return (type & 0xFF) == DW2_TYPE_GLOBAL; }
QZ_API i32 dw2_type_is_unknown(u16 type) { return (type & 0xFF) == DW2_TYPE_UNKNOWN; }
QZ_API i32 dw2_type_is_realtime(u16 type) {
  return dw2_type_is_global(type) && ((type >> 8) & 0xF) == DW2_ARCH_REALTIME;
}
QZ_API i32 dw2_type_is_timely(u16 type) { return dw2_type_is_global(type) && ((type >> 8) & 0xF) == DW2_ARCH_TIMELY; }
// The range asks for exactly 1 in the top four bits, on top of a global type with the realtime
// kind.
QZ_API i32 dw2_type_is_mpp(u16 type) { return dw2_type_is_realtime(type) && type >= 0x1000 && type <= 0x1FFF; }

QZ_API const char* dw2_cfg_get_type_name(u16 type) {
  return dw2_type_is_global(type) ? "GLOBAL" : dw2_type_is_local(type) ? "LOCAL" : "UNKNOWN";
}
// Reads the archive bits without looking at the low byte, so it does not tell whether the type is
// global.
QZ_API const char* dw2_cfg_get_arch_type_name(u16 type) {
  const u32 kind = (type >> 8) & 0xF;
  return kind == DW2_ARCH_REALTIME ? "REALTIME" : kind == DW2_ARCH_TIMELY ? "TIMELY" : "UNKNOWN";
}
QZ_API const char* dw2_cfg_get_mode_name(u16 mode) { return mode == 0 ? "MANUAL" : mode == 1 ? "AUTO" : "UNKNOWN"; }

// The archive names count as GLOBAL and give 1; which of them was written is not kept. 255 stands
// for null or an unknown name.
QZ_API u16 dw2_cfg_get_type_by_name(const char* name) {
  if (name == nullptr) return 255;
  if (strcasecmp(name, "LOCAL") == 0) return 0;
  for (const char* g : {"GLOBAL", "REALTIME", "MARCH", "TIMELY"})
    if (strcasecmp(name, g) == 0) return 1;
  return 255;
}
QZ_API u16 dw2_cfg_get_dw_mode_by_name(const char* name) {
  if (name == nullptr) return 255;
  if (strcasecmp(name, "AUTO") == 0) return 1;
  if (strcasecmp(name, "MANUAL") == 0) return 0;
  return 255;
}
// 0 is the valid code of OFF, so no match is 0xFFFF.
QZ_API u16 dw2_cfg_get_mode_change_by_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0xFFFF;
  for (u16 i = 0; i < 8; ++i)
    if (strcasecmp(name, K_MODE_CHANGE[i]) == 0) return i;
  return 0xFFFF;
}
QZ_API const char* dw2_cfg_get_mode_change_str_by_stat(u16 stat) {
  return stat >= 1 && stat <= 7 ? K_MODE_CHANGE[stat] : "OFF";
}
// buf must hold 128 bytes and is returned, so the call can stand as an argument of a message.
QZ_API char* dw2_cfg_mode_change_str_make(char* buf) {
  (void)std::snprintf(buf, 128, "[%s, %s, %s, %s, %s, %s, %s]", K_MODE_CHANGE[0], K_MODE_CHANGE[1], K_MODE_CHANGE[2],
                K_MODE_CHANGE[3], K_MODE_CHANGE[4], K_MODE_CHANGE[5], K_MODE_CHANGE[6]);
  return buf;
}

// Cuts trailing blanks in the caller's buffer before comparing, so name must be writable and "all
// " counts as reserved.
QZ_API i32 dw2_check_include_key_str(char* name) {
  if (name == nullptr) return 0;
  size_t l = std::strlen(name);
  while (l > 0 && (name[l - 1] == ' ' || name[l - 1] == '\t')) name[--l] = '\0';
  for (const char* w : K_RESERVED)
    if (strcasecmp(name, w) == 0) return 1;
  return 0;
}

// ---- the record -------------------------------------------------------------------------

QZ_API dw2_cfg_sys_t* dw2_cfg_sys_get(void) { return &g_dw2; }

// Ignores letter case, so two groups cannot differ in case alone. On a thread inside
// dw2::read_text it searches the scratch record.
QZ_API dw2_group_cfg* dw2_cfg_find_by_name(const char* name) {
  for (dw2_group_cfg* g = sys_of().first; g != nullptr; g = g->next)
    if (cl::same(g->name, name)) return g;
  return nullptr;
}

QZ_API i32 dw2_cfg_use_netsvr(void) { return g_dw2.netsvr != 0 ? 1 : 0; }

void dw2::free_groups(dw2_cfg_sys_t* s) {
  dw2_group_cfg* g = s->first;
  while (g != nullptr) {
    // The link must be read before its group is freed.
    dw2_group_cfg* next = g->next;
    os_free(g);
    g = next;
  }
  // Clears the count, path and other fields along with the list ends, so a second call finds
  // nothing to free.
  std::memset(s, 0, sizeof *s);
}

// The handlers take no record from the reader, so the thread's pointer redirects them and must be
// reset afterwards, or later groups of this thread would land in into. Groups made before a
// failure stay in into, for the caller to release with free_groups.
i32 dw2::read_text(dw2_cfg_sys_t* into, const char* path, const char* data, u32 len) {
  t_scratch = into;
  const i32 rc = ini_other_walk(nullptr, path, data, len, 19, into);
  t_scratch = nullptr;
  return rc < 0 ? rc : 0;
}

QZ_API void dw2_cfg_sys_destroy(void) { dw2::free_groups(&g_dw2); }

namespace {

bool name_length_ok(const char* name) {
  // Stops at 129 bytes, so an overlong name is refused without being measured to its end.
  const size_t l = name == nullptr ? 0 : strnlen(name, 129);
  return l != 0 && l <= DW2_GROUP_NAME_MAX;
}

// Works on a copy, since the check shortens the text it gets.
bool name_reserved(const char* name) {
  char copy[DW2_GROUP_NAME_MAX + 1];
  cl::copy(copy, name, DW2_GROUP_NAME_MAX);
  return dw2_check_include_key_str(copy) == 1;
}

}  // namespace

bool dw2::group_name_ok(const char* name) { return name_length_ok(name) && !name_reserved(name); }

// Checks length, reserved words and duplicates before allocating, so a refusal leaves the list
// alone. The record owns the new group; out merely borrows it.
QZ_API i32 dw2_group_cfg_create(const char* name, dw2_group_cfg** out, const char* file) {
  if (out != nullptr) *out = nullptr;
  if (!name_length_ok(name)) {
    const char* msg = "Invalid dw group name, cannot be null and length should be less than 16.\n";
    cl::say(stderr, "%s", msg);
    elog_report_ex(EL_ERROR, "%s", msg);
    return BAD_VALUE;
  }
  if (name_reserved(name)) {
    const char* fmt = "Invalid dw group name[%s], cannot use same string which was used in qzmonitor command.\n";
    cl::say(stderr, fmt, name);
    elog_report_ex(EL_ERROR, fmt, name);
    return BAD_VALUE;
  }
  if (dw2_cfg_find_by_name(name) != nullptr) {
    const char* fmt = "subname [%s] is duplicated in %s.\n";
    const char* f = file == nullptr ? "" : file;
    cl::say(stderr, fmt, name, f);
    elog_report_ex(EL_ERROR, fmt, name, f);
    return EC_DUPLICATE_CONFIGURATION_NAME;
  }
  auto* g = static_cast<dw2_group_cfg*>(os_malloc(sizeof(dw2_group_cfg)));
  if (g == nullptr) return EC_OUT_OF_MEMORY;
  // Zeroing covers the links and the fields that set_defaults does not name.
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  cl::copy(g->name, name, DW2_GROUP_NAME_MAX);
  set_defaults(g);
  dw2_cfg_sys_t& sys = sys_of();
  // Appended at the tail, so the groups keep the order of the file.
  g->prev = sys.last;
  if (sys.last != nullptr)
    sys.last->next = g;
  else
    sys.first = g;
  sys.last = g;
  ++sys.n_group;
  if (out != nullptr) *out = g;
  return 0;
}

namespace {

// The text keys' rules; `row` is in the watcher's block.
i32 add_text(dw2_group_cfg* g, const char* key, const char* v) {
  if (strcasecmp(key, "DW_TYPE") == 0) {
    const u16 t = dw2_cfg_get_type_by_name(v);
    if (t == 255) {
      cl::say(stderr, "ERROR: DW_TYPE is invalid, must be LOCAL or GLOBAL!\n");
      return BAD_KEY;
    }
    // cfg_type keeps the code as configured; type is the one group validation tests.
    g->cfg_type = g->type = t;
    return 0;
  }
  if (strcasecmp(key, "DW_MODE") == 0) {
    const u16 m = dw2_cfg_get_dw_mode_by_name(v);
    if (m == 255) {
      cl::say(stderr, "ERROR: DW_MODE is invalid, must be AUTO or MANUAL!\n");
      return BAD_VALUE;
    }
    g->dw_mode = m;
    return 0;
  }
  if (strcasecmp(key, "INST_STARTUP_CMD") == 0)
    return store_cmd("INST_STARTUP_CMD", v, g->inst_startup_cmd, g->startup_cmd, true);
  // The control-service command passes the same filter: it is run the
  // same way, by the watcher's shell.
  if (strcasecmp(key, "DCS_STARTUP_CMD") == 0)
    return store_cmd("DCS_STARTUP_CMD", v, g->dcs_startup_cmd, g->dcs_cmd, true);
  if (strcasecmp(key, "INST_INI") == 0) return store_path(g->inst_ini, v, "INST_INI invalid, path length over 256!\n");
  if (strcasecmp(key, "DCR_INI") == 0) return store_path(g->dcr_ini, v, "DCR_INI invalid, path length over 256!\n");
  if (strcasecmp(key, "DCS_INI") == 0) return store_path(g->dcs_ini, v, "DCS_INI invalid, path length over 256!\n");
  if (strcasecmp(key, "AUTO_MODE_CHANGE") == 0) {
    const u16 s = dw2_cfg_get_mode_change_by_name(v);
    if (s == 0xFFFF) {
      char list[128];
      cl::say(stderr, "ERROR: AUTO_MODE_CHANGE is invalid, must be in %s\n", dw2_cfg_mode_change_str_make(list));
      return BAD_VALUE;
    }
    g->auto_mode_change = s;
    return 0;
  }
  if (strcasecmp(key, "DW_USR_NAME_ARR") == 0) {
    g->n_usr_name = g->n_usr_id = dw2::split_usr_names(v, g->usr_name);
    return 0;
  }
  return BAD_KEY;  // the watcher's other files and the monitor's keys
}

// Both limits are inclusive. code is what a refused value returns, and it is not the same for all
// keys.
struct int_rule {
  const char* key;
  u32 lo, hi;
  const char* msg;  // printf text; %d %d get lo and hi when it has them
  i32 code;
};

// A key needs a rule here and a slot in store_int. INST_HOST_CHECK has a rule and no slot, so its
// value is accepted and changes nothing in the group.
const int_rule K_INT_RULES[] = {
    {"INST_OGUID", 0, 2147483647u, "oguid must between 0 and 2147483647!\n", BAD_VALUE},
    {"INST_AUTO_RESTART", 0, 1, "INST_AUTO_RESTART is invalid, must be 0 or 1!\n", BAD_KEY},
    {"DW_ERROR_TIME", 3, 1800, "DW_ERROR_TIME invalid, must between %d and %d!\n", BAD_VALUE},
    {"INST_ERROR_TIME", 3, 1800, "INST_ERROR_TIME invalid, must between %d and %d!\n", BAD_VALUE},
    {"INST_HOST_CHECK", 0, 0xFFFFFFFFu, "", BAD_VALUE},
    {"INST_SERVICE_IP_CHECK", 0, 1, "ERROR: INST_SERVICE_IP_CHECK is invalid, must be 0 or 1!\n", BAD_VALUE},
    {"INST_RECOVER_TIME", 0, 86400, "INST_RECOVER_TIME invalid, must between 3 and 86400(s)!\n", BAD_VALUE},
    {"RLOG_SEND_THRESHOLD", 0, 86400, "RLOG_SEND_THRESHOLD invalid, must between 0 and 86400!\n", BAD_VALUE},
    {"RLOG_APPLY_THRESHOLD", 0, 600000, "RLOG_APPLY_THRESHOLD invalid, must between 0 and 600000!\n", BAD_VALUE},
    {"DW_RECONNECT", 0, 2, "DW_RECONNECT invalid, must be 0 or 1 or 2!\n", BAD_VALUE},
    {"DW_FAILOVER_FORCE", 0, 1, "DW_FAILOVER_FORCE invalid, must be 0 or 1!\n", BAD_VALUE},
    {"DW_SUSPEND_CHECK", 0, 1, "DW_SUSPEND_CHECK invalid, must be 0 or 1!\n", BAD_VALUE},
    {"DW_RECOVER_MODE", 0, 1, "DW_RECOVER_MODE value invalid!\n", BAD_VALUE},
    {"MODE_CHANGE_TIMEOUT", 3, 1800, "MODE_CHANGE_TIMEOUT value invalid, must between %d and %d\n", BAD_VALUE},
    {"DW_OPEN_FORCE_TIMEOUT", 0, 86400, "DW_OPEN_FORCE_TIMEOUT value invalid, must between %d and %d\n", BAD_VALUE},
    {"DCS_PORT", 1024, 65534, "DCS_PORT invalid!\n", BAD_VALUE},
    {"INST_RESTART_CNT", 0, 1024, "INST_RESTART_CNT value invalid!\n", BAD_VALUE},
    {"DW_LOG_FLAG", 0, 1, "DW_LOG_FLAG must be 0 or 1!\n", BAD_VALUE},
    {"DW_CONN_SVR_CHECK", 0, 1, "DW_CONN_SVR_CHECK value invalid, must be 0 or 1!\n", BAD_VALUE},
};

void store_int(dw2_group_cfg* g, const char* key, u32 n) {
  // A slot sets one of the two pointers, according to the field's width. Keys with a 16-bit field
  // have limits of at most 1800, so the cast in the loop loses nothing.
  struct slot {
    const char* key;
    u32* p32;
    u16* p16;
  };
  const slot slots[] = {
      {"INST_AUTO_RESTART", &g->inst_auto_restart, nullptr},
      {"DW_ERROR_TIME", nullptr, &g->dw_error_time},
      {"INST_ERROR_TIME", nullptr, &g->inst_error_time},
      {"INST_SERVICE_IP_CHECK", &g->inst_service_ip_check, nullptr},
      {"INST_RECOVER_TIME", &g->inst_recover_time, nullptr},
      {"RLOG_SEND_THRESHOLD", &g->rlog_send_threshold, nullptr},
      {"RLOG_APPLY_THRESHOLD", &g->rlog_apply_threshold, nullptr},
      {"DW_RECONNECT", &g->dw_reconnect, nullptr},
      {"DW_FAILOVER_FORCE", &g->dw_failover_force, nullptr},
      {"DW_SUSPEND_CHECK", &g->dw_suspend_check, nullptr},
      {"DW_RECOVER_MODE", nullptr, &g->dw_recover_mode},
      {"MODE_CHANGE_TIMEOUT", &g->mode_change_timeout, nullptr},
      {"DW_OPEN_FORCE_TIMEOUT", &g->dw_open_force_timeout, nullptr},
      {"DCS_PORT", &g->dcs_port, nullptr},
      {"INST_RESTART_CNT", nullptr, &g->inst_restart_cnt},
      {"DW_LOG_FLAG", &g->dw_log_flag, nullptr},
      {"DW_CONN_SVR_CHECK", &g->dw_conn_svr_check, nullptr},
  };
  // Kept apart from the slots because the field is signed; its upper limit keeps the cast from
  // going negative.
  if (strcasecmp(key, "INST_OGUID") == 0) {
    g->inst_oguid = static_cast<i32>(n);
    return;
  }
  for (const slot& s : slots)
    if (strcasecmp(key, s.key) == 0) {
      if (s.p32 != nullptr) *s.p32 = n;
      if (s.p16 != nullptr) *s.p16 = static_cast<u16>(n);
      return;
    }
}

const int_rule* rule_of(const char* key) {
  for (const int_rule& r : K_INT_RULES)
    if (strcasecmp(key, r.key) == 0) return &r;
  return nullptr;
}

// An INST_RECOVER_TIME below 3 is taken as 3.
bool raised_to_three(const char* key, u32 n) { return strcasecmp(key, "INST_RECOVER_TIME") == 0 && n < 3; }

i32 add_int(dw2_group_cfg* g, const char* key, const char* v) {
  char text[VALUE_MAX + 1];
  cl::copy(text, v, VALUE_MAX);
  if (ini_is_integer(text) != 1) return BAD_VALUE;
  // Read with automatic base (a leading 0 is octal), as 32 bits unsigned.
  const u32 n = static_cast<u32>(std::strtoul(text, nullptr, 0));
  const int_rule* r = rule_of(key);
  if (r == nullptr) return BAD_KEY;  // the watcher's other files and the monitor's keys
  // Must come before the plain store: the rule's lower limit is 0, so a 2 would pass the range
  // check and be stored as 2 instead of 3.
  if (raised_to_three(key, n)) {
    g->inst_recover_time = 3;
    return 0;
  }
  if (!in_range(n, r->lo, r->hi)) {
    cl::say(stderr, r->msg, static_cast<int>(r->lo), static_cast<int>(r->hi));
    return r->code;
  }
  store_int(g, key, n);
  return 0;
}

}  // namespace

// Tells whether n, once written to the file, would be read as the same n. For INST_RECOVER_TIME 60
// does, but 2 does not, as it comes back as 3.
bool dw2::int_reads_back(const char* key, u32 n) {
  const int_rule* r = rule_of(key);
  return r != nullptr && in_range(n, r->lo, r->hi) && !raised_to_three(key, n);
}

// names must have DW2_USR_MAX rows. Returns how many hold a name after the blank ones are dropped.
u16 dw2::split_usr_names(const char* value, char (*names)[129]) {
  char list[VALUE_MAX + 1];
  cl::copy(list, value, VALUE_MAX);
  const u32 n = utl_str_to_name_arr(list, DW2_USR_MAX, names);
  // Blanks around a name are not part of it (a rewrite could not keep
  // them); a name of blanks only counts as an empty item.
  u32 kept = 0;
  for (u32 i = 0; i < n; ++i) {
    cl::trim(names[i]);
    if (names[i][0] == '\0') continue;
    // Closes the gap left by a dropped item: with "a", a blank and "b", the third row moves to the
    // second and the result is 2. The test avoids copying a row onto itself.
    if (kept != i) std::memcpy(names[kept], names[i], sizeof names[i]);
    ++kept;
  }
  return static_cast<u16>(kept);
}

QZ_API i32 dw2_group_cfg_add_value(dw2_group_cfg* group, const char* key, const char* value) {
  if (group == nullptr) {
    cl::say(stderr, "Invalid [group_name] or the file contains unrecognized characters!\n");
    return BAD_VALUE;
  }
  const char* v = value == nullptr ? "" : value;
  if (strnlen(v, VALUE_MAX + 1) > VALUE_MAX) return BAD_VALUE;
  const i32 row = ini_get_other_ini_array_index(key);
  if (row < 0) return BAD_KEY;
  const other_ini_desc& d = other_ini_alter_array[row];
  // The key is known but lies outside the watcher's rows. A malformed integer still gives
  // BAD_VALUE; anything else gives BAD_KEY.
  if (static_cast<u32>(row) < ROW_FIRST || static_cast<u32>(row) > ROW_LAST) {
    if (d.type == 0) {
      char text[VALUE_MAX + 1];
      cl::copy(text, v, VALUE_MAX);
      if (ini_is_integer(text) != 1) return BAD_VALUE;
    }
    return BAD_KEY;
  }
  // Passes the table's spelling of the name, not the one in the file. Type 1 is text; other types
  // are read as integers.
  return d.type == 1 ? add_text(group, d.name, v) : add_int(group, d.name, v);
}

// ---- validation -----------------------------------------------------------------------------

QZ_API i32 dw2_cfg_cmd_str_validate(dw2_group_cfg* g) {
  // Automatic restart without a command is reported but does not fail the validation.
  if (g->inst_startup_cmd[0] == '\0') {
    if (g->inst_auto_restart == 1)
      cl::say(stderr,
              "Group(%s) INST_AUTO_RESTART value is 1, but INST_STARTUP_CMD not configured in qzwatcher ini file!\n",
              g->name);
    return 0;
  }
  // Done here and not when the key is read, because INST_INI may follow INST_STARTUP_CMD in the
  // file.
  cmd_post(g->inst_startup_cmd, "QZSERVER", g->inst_ini, &g->startup_is_server, g->startup_cmd);
  return 0;
}

QZ_API i32 dw2_cfg_dcs_cmd_str_validate(dw2_group_cfg* g) {
  if (g->dcs_startup_cmd[0] == '\0') return 0;
  cmd_post(g->dcs_startup_cmd, "QZDCS", g->dcs_ini, &g->dcs_is_direct, g->dcs_cmd);
  return 0;
}

QZ_API i32 dw2_cfg_group_validate(ini_info* ini, dw2_group_cfg* g, i32 full_check) {
  const size_t l = strnlen(g->name, 129);
  if (l == 0 || l > DW2_GROUP_NAME_MAX) {
    cl::say(stderr, "Invalid group name, length must be less than 16.\n");
    return BAD_VALUE;
  }
  // Without the full check a group needs no more than a valid name; its commands are not built and
  // its ports not looked at.
  if (full_check == 0) return 0;
  if (g->inst_oguid < 0) {
    cl::say(stderr, "INST_OGUID not configured in qzwatcher.ini file.\n");
    return BAD_VALUE;
  }
  // Looks at the live list, so a group held in a scratch record is compared with the loaded ones.
  for (dw2_group_cfg* o = g_dw2.first; o != nullptr; o = o->next)
    if (o != g && o->inst_oguid == g->inst_oguid) {
      cl::say(stderr, "Can not configure same INST_OGUID value in different group!.\n");
      return BAD_VALUE;
    }
  dw2_cfg_cmd_str_validate(g);
  dw2_cfg_dcs_cmd_str_validate(g);
  // Must come before the checks below: no key rule here sets dw_port, mal_dw_port or inst_name.
  const i32 rc = dw2_cfg_set_info_by_ini(ini, g);
  if (rc < 0) return rc;
  // The port rules do not apply once netsvr is set.
  if (g_dw2.netsvr == 0) {
    const bool global = dw2_type_is_global(g->type) != 0;
    if (global && g->mal_dw_port == 0) {
      cl::say(stderr, "Instance(%s) MAL_DW_PORT has not configured in qzmal.ini\n", g->inst_name);
      return BAD_VALUE;
    }
    if (g->dw_port == 0) {
      if (global)
        cl::say(stderr, "Instance(%s) MAL_INST_DW_PORT in qzmal.ini has not configured\n", g->inst_name);
      else
        cl::say(stderr, "Instance(%s) DW_PORT in qz.ini has not configured\n", g->inst_name);
      return BAD_VALUE;
    }
    // dw_port is not 0 by now, so a local group without a MAL port does not match by accident.
    if (g->dw_port == g->mal_dw_port) {
      cl::say(stderr, "Instance(%s) DW_PORT(%d) in qz.ini is same with MAL_DW_PORT in qzmal.ini\n", g->inst_name,
              static_cast<int>(g->dw_port));
      return BAD_VALUE;
    }
  }
  // A forced open after a timeout and an automatic restart exclude each other.
  if (g->dw_open_force_timeout > 0 && g->inst_auto_restart == 1) {
    cl::say(stderr, "Instance(%s) DW_OPEN_FORCE_TIMEOUT > 0 and INST_AUTO_RESTART = 1\n", g->inst_name);
    return BAD_VALUE;
  }
  return 0;
}

// Stops at the first group that fails; groups before it have already had their commands built.
QZ_API i32 dw2_cfg_sys_validate(ini_info* ini, i32 full_check) {
  if (g_dw2.n_group == 0) return BAD_VALUE;
  if (g_dw2.n_group > DW2_GROUP_MAX) return EC_TOO_MANY_WATCHER_GROUPS;
  u32 with_dcr = 0;
  for (dw2_group_cfg* g = g_dw2.first; g != nullptr; g = g->next) {
    const i32 rc = dw2_cfg_group_validate(ini, g, full_check);
    if (rc < 0) return rc;
    // The counter grows for groups with a DCR_INI, and the second such group is refused.
    if (g->dcr_ini[0] != '\0' && ++with_dcr > 1) {
      cl::say(stderr, "Can only configure one group in qzwatcher.ini if local instance is QZX cluster!\n");
      return BAD_VALUE;
    }
  }
  return 0;
}

QZ_API i32 dw2_cfg_sys_init(ini_info* ini, const char* path, i32 full_check) {
  // The old groups must go first, or reading the same file again would fail on duplicate names. A
  // failed call therefore leaves an empty record, not the former one.
  dw2_cfg_sys_destroy();
  i32 rc = ini_read_other_info_for_posix_low(nullptr, path, 19, &g_dw2);
  if (rc < 0) {
    dw2_cfg_sys_destroy();
    return rc;
  }
  rc = dw2_cfg_sys_validate(ini, full_check);
  if (rc < 0) {
    dw2_cfg_sys_destroy();
    return rc;
  }
  // Stored last, so a path is present after a complete load and not after a failed one.
  cl::copy(g_dw2.path, path, DW2_PATH_MAX);
  return 0;
}
