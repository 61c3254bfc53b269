// The creation tool's control record as the library sees it: initial
// values, the control file (kind 10 of the sectioned reader: a section per
// node, key lines handed to the tool's option handler) and the node list.
// The tool owns the record and uses it on one thread; nothing here locks.
#include "cfg_dll/cluster/init_ctl.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"

// Prepares the creation tool's record and fills it from the control file. init_ctl_cfg_parse
// empties the node list and starts the reader, which calls back into svc_section for a section and
// svc_key for a key line. Those callbacks do not use the record given to the parser: nodes go into
// the one returned by the dbinit_ctl_rec hook, and options go to the dbinit_option hook. Both
// hooks must therefore be set before parsing.
static_assert(sizeof(init_ctl_node) == 5064, "a node keeps its size in the tool's record");

namespace {

constexpr u32 FILE_KIND = 10;
constexpr i32 NO_HOOK = EC_INVALID_INI_CONFIG_VALUE;  // -803

using option_fn = i32 (*)(qzenv* env, const char* option);
using rec_fn = init_ctl_rec* (*)(void);

// Hands back no section object, because svc_key ignores it.
i32 svc_section(qzenv*, void*, const char* name, void** out, const char*) {
  *out = nullptr;
  return init_ctl_node_create(name);
}
i32 svc_key(qzenv* env, void*, void*, const char* key, const char* value, const char*) {
  return init_ctl_cfg_add_value(env, key, value);
}

// Runs when the library is loaded, so the callbacks are in place without a set-up call.
__attribute__((constructor)) void register_init_ctl(void) { g_ini_svc.other[FILE_KIND] = {svc_section, svc_key}; }

}  // namespace

namespace initctl {

void err(char* err_text, const char* fmt, ...) {
  if (err_text == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(err_text, INIT_ERR_TEXT_SIZE, fmt, ap);
  va_end(ap);
}

}  // namespace initctl

QZ_API void init_ctl_cfg_init(init_ctl_rec* rec) {
  if (rec == nullptr) return;
  std::memset(static_cast<void*>(rec), 0, sizeof *rec);
  // Sizes and the sequence number need their own "not given" mark: a size of 0 given by the user
  // can then be refused as too small instead of being replaced by a default.
  rec->main_size = rec->roll_size = rec->system_size = INIT_SIZE_UNSET;
  rec->dcr_seqno = INIT_SEQNO_UNSET;
  rec->append_db_name = 1;
  static const u32 TOOL[7] = {4096, 8000, 32, 64, 1, 1, 0xFFFFFFFFu};
  std::memcpy(rec->tool_opts, TOOL, sizeof TOOL);
}

QZ_API i32 init_ctl_cfg_parse(qzenv* env, init_ctl_rec* rec, const char* path, char* err_text) {
  if (rec == nullptr) return NO_HOOK;
  // Makes the first section land in nodes[0]; -1 stands for no nodes.
  rec->last_node = -1;
  i32 rc = 0;
  // A longer path would name another file once cut: refused.
  if (path == nullptr || path[0] == '\0' || strnlen(path, INIT_PATH_MAX + 1) > INIT_PATH_MAX)
    rc = EC_INVALID_PATH;
  else
    rc = ini_read_other_info_for_posix_low(env, path, FILE_KIND, rec);
  if (rc < 0) {
    initctl::err(err_text, "invalid control file.\n");
    return rc;
  }
  return 0;
}

QZ_API init_ctl_node* init_ctl_node_find_by_name(init_ctl_rec* rec, const char* name) {
  if (rec == nullptr || name == nullptr) return nullptr;
  // The clamp keeps the search inside the array whatever last_node holds; with -1 the loop does
  // not run.
  const i32 last = rec->last_node < static_cast<i32>(INIT_NODE_SLOTS) ? rec->last_node : INIT_NODE_SLOTS - 1;
  for (i32 i = 0; i <= last; ++i)
    if (strcasecmp(rec->nodes[i].name, name) == 0) return &rec->nodes[i];
  return nullptr;
}

QZ_API i32 init_ctl_node_create(const char* name) {
  const size_t l = name == nullptr ? 0 : strnlen(name, INIT_NAME_MAX + 1);
  if (l == 0 || l > INIT_NAME_MAX) return EC_INVALID_CONFIGURATION_SECTION_NAME;
  const auto get = reinterpret_cast<rec_fn>(global_cfg_hook.dbinit_ctl_rec);
  init_ctl_rec* rec = get == nullptr ? nullptr : get();
  if (rec == nullptr) return NO_HOOK;
  // The search ignores case and names are stored in upper case, so "ep01" after "EP01" is a
  // duplicate.
  if (init_ctl_node_find_by_name(rec, name) != nullptr) return EC_DUPLICATE_CONFIGURATION_NAME;
  if (rec->last_node + 1 >= static_cast<i32>(INIT_NODE_MAX)) {
    cl::say(stdout, "EP count of QZX can not exceed %d with current release.\n", static_cast<i32>(INIT_NODE_MAX));
    return EC_INVALID_PARAMETER_VALUE_2206;
  }
  if (rec->last_node < -1) rec->last_node = -1;
  ++rec->last_node;
  init_ctl_node* n = &rec->nodes[rec->last_node];
  // The slot may hold data from an earlier parse, which only moved last_node back.
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  cl::copy_upper(n->name, name, INIT_NAME_MAX);
  n->port_marker = INIT_PORT_MARKER_NEW;
  return 0;
}

QZ_API i32 init_ctl_cfg_add_value(qzenv* env, const char* key, const char* value) {
  const char* k = key == nullptr ? "" : key;
  const char* v = value == nullptr ? "" : value;
  if (std::strlen(k) + std::strlen(v) > INIT_OPTION_MAX) return EC_INVALID_PARAMETER_VALUE_2206;
  const auto fn = reinterpret_cast<option_fn>(global_cfg_hook.dbinit_option);
  if (fn == nullptr) return NO_HOOK;
  // The two extra bytes are for '=' and the terminator, so an accepted pair is never cut.
  char option[INIT_OPTION_MAX + 2];
  (void)std::snprintf(option, sizeof option, "%s=%s", k, v);
  return fn(env, option);
}

QZ_API i32 init_para_str_is_help(const char* text) {
  if (text == nullptr || std::strchr(text, '=') != nullptr) return 0;
  return strcasecmp(text, "HELP") == 0 ? 1 : 0;
}
