// The watcher file's writer and its online changes: the text of every
// group, the checks of a change, and the change written back whole.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/dw2_rules.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qz/watch.h"

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;

// A text value as the line decoder will read it back: written as it is,
// or quoted ('' for a quote) when it opens with a quote, holds a comment
// sign or has blanks at an end, which the decoder would take away.  A
// value with a line end, or longer than the reader takes, marks the text
// unwritable.
void put_text(cl::text_buf& t, const char* head, const char* v) {
  char q[2 * DW2_PATH_MAX * 2 + 3];
  if (strnlen(v, dw2::VALUE_MAX + 1) > dw2::VALUE_MAX || !cl::quote_value(v, q, sizeof q)) {
    t.unwritable = true;
    return;
  }
  t.add("%s%s\n", head, q);
}

// A start command: a text the reader's command filter also takes.
void put_cmd(cl::text_buf& t, const char* head, const char* v) {
  if (v[0] != '\0' && utl_validate_and_filter(v) != 1) t.unwritable = true;
  put_text(t, head, v);
}

// An integer key's line (`line` holds one %d) for a value the reader's
// rule for `key` stores as it is.
void put_int(cl::text_buf& t, const char* line, const char* key, u32 v) {
  if (!dw2::int_reads_back(key, v)) t.unwritable = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  t.add(line, static_cast<int>(v));
#pragma GCC diagnostic pop
}

// The user names as one DW_USR_NAME_ARR value, when the reader splits it
// back into the same names.
void put_users(cl::text_buf& t, const dw2_group_cfg* g) {
  if (g->n_usr_name == 0) return;
  cl::text_buf list;
  for (u32 i = 0; i < g->n_usr_name && i < DW2_USR_MAX; ++i) list.add(i == 0 ? "%s" : ",%s", g->usr_name[i]);
  if (list.failed) {
    t.failed = true;
    return;
  }
  bool same = g->n_usr_name <= DW2_USR_MAX && list.len <= dw2::VALUE_MAX;
  if (same) {
    auto* back = static_cast<char(*)[129]>(os_malloc(sizeof g->usr_name));
    if (back == nullptr) {
      t.failed = true;
      return;
    }
    same = dw2::split_usr_names(list.data, back) == g->n_usr_name;
    for (u32 i = 0; same && i < g->n_usr_name; ++i) same = std::strcmp(back[i], g->usr_name[i]) == 0;
    os_free(back);
  }
  if (!same) t.unwritable = true;
  put_text(t, "    DW_USR_NAME_ARR       = ", list.data);
}

// Whether a code of a named key reads back: its name's code is the code.
bool type_reads_back(u16 type) { return dw2_cfg_get_type_by_name(dw2_cfg_get_type_name(type)) != 255; }
bool mode_reads_back(u32 mode) {
  return dw2_cfg_get_dw_mode_by_name(dw2_cfg_get_mode_name(static_cast<u16>(mode))) == mode;
}
bool mode_change_reads_back(u32 state) {
  return dw2_cfg_get_mode_change_by_name(dw2_cfg_get_mode_change_str_by_stat(static_cast<u16>(state))) == state;
}

void group_text(cl::text_buf& t, const dw2_group_cfg* g) {
  if (!dw2::group_name_ok(g->name) || !type_reads_back(g->type) || !mode_reads_back(g->dw_mode) ||
      !mode_change_reads_back(g->auto_mode_change))
    t.unwritable = true;
  cl::put_section(t, g->name);
  t.add("    DW_TYPE               = %s\n", dw2_cfg_get_type_name(g->type));
  t.add("    DW_MODE               = %s\n", dw2_cfg_get_mode_name(g->dw_mode));
  put_int(t, "    DW_ERROR_TIME         = %d\n", "DW_ERROR_TIME", g->dw_error_time);
  put_int(t, "    INST_ERROR_TIME       = %d\n", "INST_ERROR_TIME", g->inst_error_time);
  put_int(t, "    INST_RECOVER_TIME     = %d\n", "INST_RECOVER_TIME", g->inst_recover_time);
  put_text(t, "    INST_INI              = ", g->inst_ini);
  put_text(t, "    DCR_INI               = ", g->dcr_ini);
  // An unset INST_OGUID (-1) is left out: the reader takes no negative.
  if (g->inst_oguid != -1)
    put_int(t, "    INST_OGUID            = %d\n", "INST_OGUID", static_cast<u32>(g->inst_oguid));
  put_cmd(t, "    INST_STARTUP_CMD      = ", g->inst_startup_cmd);
  put_int(t, "    INST_AUTO_RESTART     = %d\n", "INST_AUTO_RESTART", g->inst_auto_restart);
  put_int(t, "    INST_SERVICE_IP_CHECK = %d\n", "INST_SERVICE_IP_CHECK", g->inst_service_ip_check);
  put_int(t, "    RLOG_SEND_THRESHOLD   = %d\n", "RLOG_SEND_THRESHOLD", g->rlog_send_threshold);
  put_int(t, "    RLOG_APPLY_THRESHOLD  = %d\n\n", "RLOG_APPLY_THRESHOLD", g->rlog_apply_threshold);
  put_int(t, "    DW_RECONNECT          = %d\n", "DW_RECONNECT", g->dw_reconnect);
  put_int(t, "    DW_FAILOVER_FORCE     = %d\n", "DW_FAILOVER_FORCE", g->dw_failover_force);
  put_int(t, "    DW_SUSPEND_CHECK      = %d\n", "DW_SUSPEND_CHECK", g->dw_suspend_check);
  put_int(t, "    INST_RESTART_CNT      = %d\n", "INST_RESTART_CNT", g->inst_restart_cnt);
  put_int(t, "    DW_LOG_FLAG           = %d\n", "DW_LOG_FLAG", g->dw_log_flag);
  put_int(t, "    DW_RECOVER_MODE       = %d\n", "DW_RECOVER_MODE", g->dw_recover_mode);
  put_users(t, g);
  t.add("    AUTO_MODE_CHANGE      = %s\n", dw2_cfg_get_mode_change_str_by_stat(g->auto_mode_change));
  put_int(t, "    MODE_CHANGE_TIMEOUT   = %d\n", "MODE_CHANGE_TIMEOUT", g->mode_change_timeout);
  put_int(t, "    DW_OPEN_FORCE_TIMEOUT = %d\n", "DW_OPEN_FORCE_TIMEOUT", g->dw_open_force_timeout);
  put_int(t, "    DW_CONN_SVR_CHECK = %d\n", "DW_CONN_SVR_CHECK", g->dw_conn_svr_check);
  // The control-service settings survive a rewrite (when set).
  if (g->dcs_startup_cmd[0] != '\0') put_cmd(t, "    DCS_STARTUP_CMD       = ", g->dcs_startup_cmd);
  if (g->dcs_ini[0] != '\0') put_text(t, "    DCS_INI               = ", g->dcs_ini);
  if (g->dcs_port != 0) put_int(t, "    DCS_PORT              = %d\n", "DCS_PORT", g->dcs_port);
}

// The field a changeable key sets, as 32 or 16 bits.
struct field {
  u32* p32;
  u16* p16;
  bool found() const { return p32 != nullptr || p16 != nullptr; }
  u32 get() const { return p32 != nullptr ? *p32 : *p16; }
  void set(u32 v) const {
    if (p32 != nullptr) *p32 = v;
    else *p16 = static_cast<u16>(v);
  }
};

field changeable(dw2_group_cfg* g, const char* key) {
  struct row {
    const char* key;
    u32* p32;
    u16* p16;
  };
  const row rows[] = {
      {"DW_MODE", nullptr, &g->dw_mode},
      {"INST_AUTO_RESTART", &g->inst_auto_restart, nullptr},
      {"DW_ERROR_TIME", nullptr, &g->dw_error_time},
      {"INST_ERROR_TIME", nullptr, &g->inst_error_time},
      {"INST_SERVICE_IP_CHECK", &g->inst_service_ip_check, nullptr},
      {"INST_RECOVER_TIME", &g->inst_recover_time, nullptr},
      {"RLOG_SEND_THRESHOLD", &g->rlog_send_threshold, nullptr},
      {"RLOG_APPLY_THRESHOLD", &g->rlog_apply_threshold, nullptr},
      {"DW_RECOVER_MODE", nullptr, &g->dw_recover_mode},
      {"AUTO_MODE_CHANGE", nullptr, &g->auto_mode_change},
      {"DW_CONN_SVR_CHECK", &g->dw_conn_svr_check, nullptr},
  };
  for (const row& r : rows)
    if (strcasecmp(key, r.key) == 0) return field{r.p32, r.p16};
  return field{nullptr, nullptr};
}

bool monitor_may_change(const char* key) {
  for (const char* k : {"INST_AUTO_RESTART", "DW_ERROR_TIME", "INST_ERROR_TIME", "INST_SERVICE_IP_CHECK",
                        "INST_RECOVER_TIME", "RLOG_SEND_THRESHOLD", "RLOG_APPLY_THRESHOLD", "DW_RECOVER_MODE"})
    if (strcasecmp(key, k) == 0) return true;
  return false;
}

void say(char* msg, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(char* msg, const char* fmt, ...) {
  if (msg == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(msg, DW2_MSG_SIZE, fmt, ap);
  va_end(ap);
}

}  // namespace

QZ_API u32 dw2_cfg_to_buf(char* buf, u32 size, const dw2_group_cfg* group) {
  const size_t have = strnlen(buf, size);
  if (have >= size) return 0;
  cl::text_buf t;
  group_text(t, group);
  if (t.failed || t.unwritable || have + t.len + 1 > size) return 0;
  std::memcpy(buf + have, t.data, t.len + 1);
  return static_cast<u32>(have + t.len);
}

QZ_API i32 dw2_cfg_check_alter(const char* key, const char* text, u32 value, i32* row, u32* out) {
  if (row != nullptr) *row = -1;
  if (out != nullptr) *out = 0;
  const size_t kl = key == nullptr ? 0 : strnlen(key, 128);
  if (kl == 0 || kl > 127) return BAD_VALUE;
  if (text != nullptr && text[0] == '\0') return BAD_VALUE;
  const i32 r = ini_get_other_ini_array_index(key);
  if (r < 0) return BAD_KEY;
  const other_ini_desc& d = other_ini_alter_array[r];
  u32 v = value;
  if (d.type == 0) {
    if (text != nullptr) {
      char t[129];
      if (strnlen(text, 129) > 128) return BAD_VALUE;
      cl::copy(t, text, 128);
      if (ini_is_integer(t) != 1) return BAD_VALUE;
      v = static_cast<u32>(std::strtoul(t, nullptr, 0));
    }
    if (v < d.min || v > d.max) return BAD_VALUE;
  }
  if (strcasecmp(key, "DW_ERROR_TIME") == 0 && v <= 2) return BAD_VALUE;
  // A code the file holds by its name: only a code with a name.
  if (strcasecmp(key, "DW_MODE") == 0 && !mode_reads_back(v)) return BAD_VALUE;
  if (strcasecmp(key, "AUTO_MODE_CHANGE") == 0 && !mode_change_reads_back(v)) return BAD_VALUE;
  if (row != nullptr) *row = r;
  if (out != nullptr) *out = v;
  return 0;
}

QZ_API i32 dw2_cfg_check_alter_for_dwmon(const char* key, const char* text, u32 value, i32* row, u32* out) {
  if (row != nullptr) *row = -1;
  if (out != nullptr) *out = 0;
  if (key == nullptr || !monitor_may_change(key)) return BAD_KEY;
  return dw2_cfg_check_alter(key, text, value, row, out);
}

namespace {

// The whole text of the file for `s`.
void file_text(cl::text_buf& t, const dw2_cfg_sys_t& s) {
  t.add("#Qzwatcher Configuration file\n");
  for (const dw2_group_cfg* o = s.first; o != nullptr; o = o->next) {
    group_text(t, o);
    // The reader refuses a group name given twice (case ignored).
    for (const dw2_group_cfg* e = s.first; e != o; e = e->next)
      if (cl::same(e->name, o->name)) t.unwritable = true;
  }
}

// The read-back of the file's new text: the reader's walk into a scratch
// record, whose text must be the very one written.
struct dw2_readback {
  const char* path;
  const cl::text_buf* built;
  dw2_cfg_sys_t scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<dw2_readback*>(arg);
  return dw2::read_text(&c->scratch, c->path, static_cast<const char*>(data), len);
}

i32 rb_same(void* arg) {
  const auto* c = static_cast<const dw2_readback*>(arg);
  cl::text_buf again;
  file_text(again, c->scratch);
  if (again.failed) return EC_OUT_OF_MEMORY;
  return again.unwritable || again.len != c->built->len || std::memcmp(again.data, c->built->data, again.len) != 0
             ? BAD_VALUE
             : 0;
}

void rb_drop(void* arg) { dw2::free_groups(&static_cast<dw2_readback*>(arg)->scratch); }

i32 store_text(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, true, EC_INVALID_INI_FILE, EC_WRITE_FILE_ERROR);
}

}  // namespace

QZ_API i32 dw2_cfg_alter(const char* path, const char* group_name, const char* key, u32 value, char* msg,
                         i32 from_monitor) {
  if (msg != nullptr) msg[0] = '\0';
  i32 row = -1;
  u32 v = 0;
  const i32 rc = from_monitor == 1 ? dw2_cfg_check_alter_for_dwmon(key, nullptr, value, &row, &v)
                                   : dw2_cfg_check_alter(key, nullptr, value, &row, &v);
  if (rc < 0) {
    say(msg, "Invalid parameter name or parameter value, parameter name: %s value:%d.\n", key == nullptr ? "" : key,
        static_cast<int>(value));
    return rc;
  }
  dw2_group_cfg* g = dw2_cfg_find_by_name(group_name);
  if (g == nullptr) {
    say(msg, "Group(%s)'s configuration info not found!\n", group_name == nullptr ? "" : group_name);
    return BAD_VALUE;
  }
  const field f = changeable(g, key);
  const u32 prev = f.found() ? f.get() : 0u;
  if (f.found()) f.set(v);
  const u32 now = f.found() ? f.get() : v;
  // The ending is checked before anything is written: a file the watcher
  // would not read back as its configuration is left alone.
  if (path == nullptr || os_file_check_postfix(path) != 1) {
    say(msg, "Qzwatcher ini file %s should be postfixed with ini\n", path == nullptr ? "" : path);
    if (f.found()) f.set(prev);
    return EC_INVALID_FILE_NAME_SUFFIX;
  }
  cl::text_buf t;
  file_text(t, *dw2_cfg_sys_get());
  dw2_readback c{path, &t, {}};
  const cfg_readback rb{"dw2_cfg_alter", rb_read, rb_same, rb_drop, &c};
  i32 wrc = t.failed       ? EC_OUT_OF_MEMORY
             : t.unwritable ? BAD_VALUE
                            : cfg_verified_replace(path, t.data, t.len, rb, store_text, nullptr);
  if (wrc < 0) {
    if (wrc == EC_INVALID_INI_FILE) say(msg, "Open qzwatcher ini file failed, path: %s.\n", path);
    if (f.found()) f.set(prev);
    return wrc;
  }
  if (strcasecmp(key, "AUTO_MODE_CHANGE") == 0)
    say(msg, "Set qzwatcher parameter(%s) from %s to %s success.\n", key,
        dw2_cfg_get_mode_change_str_by_stat(static_cast<u16>(prev)),
        dw2_cfg_get_mode_change_str_by_stat(static_cast<u16>(now)));
  else if (strcasecmp(key, "DW_MODE") == 0)
    say(msg, "Set qzwatcher parameter(%s) from %s to %s success.\n", key, dw2_cfg_get_mode_name(static_cast<u16>(prev)),
        dw2_cfg_get_mode_name(static_cast<u16>(now)));
  else
    say(msg, "Set qzwatcher parameter(%s) from %d to %d success.\n", key, static_cast<int>(prev),
        static_cast<int>(now));
  return 0;
}
