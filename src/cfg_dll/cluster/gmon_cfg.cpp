// The group monitor's configuration ("qzgrpmon.ini", kind 26 of the
// sectioned reader): its own GMON_ keys and the monitor keys it shares,
// the supervised groups with their watchers' addresses, raft ports and
// start commands, the cooperating group-monitor instances, and the
// validation of the port plan.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/dwmon_cfg.h"
#include "cfg_dll/cluster/mon_rec.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qz/watch.h"

// The process-wide record. gmon_cfg_sys_init clears it, presets defaults and lets the ini reader
// fill it through the handlers registered below, then validates it. Validation also writes to it:
// it settles the port, the broadcast interval, the instance order and each group's run command.
// Functions that take a record as parameter work on that one; gmon_cfg_get_self_id and
// gmon_cfg_cmd_str_validate read this global directly.
gmon_cfg_sys g_gmon_cfg_sys = {};

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
// Longest value accepted once surrounding blanks are gone; gmon_cfg_grp_add_value takes raw text
// up to twice this length so that padding does not count against it.
constexpr u32 VALUE_MAX = 256;

// A message of at most 255 characters: on the console, or into err_text
// for the check of one new group.
void report(char* err, i32 one_group, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// one_group == 1 selects the caller's buffer, and a null err then drops the message; any other
// value prints to stderr. vsnprintf cuts the text to the buffer, so err must have room for
// GMON_ERR_SIZE bytes.
void report(char* err, i32 one_group, const char* fmt, ...) {
  char buf[GMON_ERR_SIZE];
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (one_group == 1) {
    if (err != nullptr) cl::copy(err, buf, GMON_ERR_SIZE - 1);
  } else {
    aq_fprintf_inner(stderr, "%s", buf);
  }
}
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  char buf[GMON_ERR_SIZE];
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  aq_fprintf_inner(stdout, "%s", buf);
}

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }
// n must be the exact number of entries, because the list arrives as a bare pointer and has no end
// marker.
bool in_list(const char* key, const char* const* list, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (key_is(key, list[i])) return true;
  return false;
}

// Keys that are stored in the record itself, whichever section they appear in. A new name here
// also needs a branch in add_global, a row in the range table and a higher count in
// gmon_cfg_grp_add_value, which passes 19.
const char* const K_GLOBAL[] = {
    "GMON_PORT",        "GMON_LOG_PATH",    "GMON_STARTUP_CMD",  "GMON_RESTART_INTERVAL", "GMON_LOG_FLAG",
    "MON_DW_CONFIRM",   "MON_LOG_INTERVAL", "MON_LOG_FILE_SIZE", "MON_LOG_SPACE_LIMIT",   "MON_LOG_FLAG",
    "MON_INST_NUM",     "MON_HB_INTERVAL",  "MON_BRO_INTERVAL",  "MON_VOTE_INTERVAL",     "MON_ID",
    "MON_NAME",         "MON_TAKEOVER_SHUTDOWN", "MON_MESSAGE_CHECK", "MON_WALLET_LOCATION"};
// Keys that need a current group. gmon_cfg_grp_add_value passes the count 7, and add_group treats
// whatever name it has not matched as MON_MID, so both must follow a change here.
const char* const K_GROUP[] = {"MON_INST_OGUID", "MON_DW_IP",         "MON_LOG_PATH",     "MON_MID",
                               "MON_RAFT_PORT",  "MON_STARTUP_CMD", "MON_RAFT_PRIORITY"};

// The scan stops one character past the limit, which is enough to tell a name that fits from one
// that is too long. A null name counts as empty and is refused.
bool name_ok(const char* name) {
  const size_t l = name == nullptr ? 0 : strnlen(name, DWMON_NAME_MAX + 1);
  return l > 0 && l <= DWMON_NAME_MAX;
}

using mon::int_value;

// What the handling of one key line needs: the record, the key's range row and the place for
// messages. The checks return 0 or BAD_VALUE and report the failure themselves, so a caller only
// passes the code on.
struct line_ctx {
  gmon_cfg_sys* sys;
  const other_ini_desc* d;
  char* err;
  i32 one;
  // A range check with a "%d~%d" / "between %d and %d" message.
  i32 ranged(u64 n, const char* fmt) const {
    // Both bounds are inclusive, and the full 64-bit number is compared. 4294967297 is therefore
    // judged as it stands and not as the 1 it would become in 32 bits.
    if (n >= d->min && n <= d->max) return 0;
    report(err, one, fmt, static_cast<int>(d->min), static_cast<int>(d->max));
    return BAD_VALUE;
  }
  i32 check(bool ok, const char* msg) const {
    if (ok) return 0;
    report(err, one, "%s", msg);
    return BAD_VALUE;
  }
  i32 path(char* field, const char* v, const char* msg) const { return check(mon::store_path(field, v), msg); }
  // The field is written only after all three checks pass, so a refused line leaves the earlier
  // command in place. A command of exactly GMON_CMD_MAX characters is still accepted.
  i32 cmd(char* field, const char* key, const char* v) const {
    const size_t l = std::strlen(v);
    if (l == 0) {
      report(err, one, "%s value is invalid, can not set null\n", key);
      return BAD_VALUE;
    }
    if (l > GMON_CMD_MAX) {
      report(err, one, "%s value is invalid(value: %s), length must less than %d\n", key, v,
             static_cast<int>(GMON_CMD_MAX));
      return BAD_VALUE;
    }
    if (utl_validate_and_filter(v) != 1) {
      report(err, one, "%s value is invalid(value: %s)\n", key, v);
      return BAD_VALUE;
    }
    cl::copy(field, v, GMON_CMD_MAX);
    return 0;
  }
};

// The text keys come first because everything after them has to pass int_value. A branch stores
// its field only when its check returned 0, and a key given twice keeps the last accepted value.
i32 add_global(const line_ctx& c, const char* key, const char* v) {
  gmon_cfg_sys* s = c.sys;
  if (key_is(key, "GMON_LOG_PATH")) return c.path(s->gmon_log_path, v, "GMON_LOG_PATH is invalid!\n");
  if (key_is(key, "MON_WALLET_LOCATION")) return c.path(s->wallet_location, v, "MON_WALLET_LOCATION is invalid!\n");
  if (key_is(key, "GMON_STARTUP_CMD")) return c.cmd(s->startup_cmd, "GMON_STARTUP_CMD", v);
  if (key_is(key, "MON_NAME")) {
    // Only the length is checked here. An empty MON_NAME gets through and is refused later by
    // gmon_cfg_sys_validate, just as if the key were absent.
    if (std::strlen(v) > DWMON_NAME_MAX) return c.check(false, "MON_NAME is invalid!\n");
    cl::copy(s->mon_name, v, DWMON_NAME_MAX);
    return 0;
  }
  u64 n = 0;
  if (!int_value(v, &n)) return c.check(false, "This configuration para should be integer.\n");
  const u32 u = static_cast<u32>(n);
  i32 rc;
  if (key_is(key, "GMON_PORT")) {
    if ((rc = c.ranged(n, "GMON_PORT is invalid(must between %d~%d)!\n")) == 0) s->port = static_cast<u16>(u);
  } else if (key_is(key, "GMON_RESTART_INTERVAL")) {
    if ((rc = c.check(n >= 3 && n <= 86400, "GMON_RESTART_INTERVAL value is invalid(must be 3~86400)!\n")) == 0)
      s->restart_interval = u;
  } else if (key_is(key, "GMON_LOG_FLAG")) {
    if ((rc = c.check(n <= 1, "GMON_LOG_FLAG must be 0 or 1!\n")) == 0) s->gmon_log_flag = u;
  } else if (key_is(key, "MON_DW_CONFIRM")) {
    if ((rc = c.check(n <= 1, "MON_DW_CONFIRM must be 1 or 0!\n")) == 0) s->confirm = u;
  } else if (key_is(key, "MON_LOG_INTERVAL")) {
    rc = c.check(n <= 1 || (n >= 5 && n <= 3600), "MON_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n");
    if (rc == 0) s->log_interval = u;
  } else if (key_is(key, "MON_LOG_FILE_SIZE")) {
    if ((rc = c.check(n >= 16 && n <= 2048, "MON_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n")) == 0)
      s->log_file_size = u;
  } else if (key_is(key, "MON_LOG_SPACE_LIMIT")) {
    rc = c.check(n == 0 || (n >= 256 && n <= 4096), "MON_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n");
    if (rc == 0) s->log_space_limit = u;
  } else if (key_is(key, "MON_LOG_FLAG")) {
    if ((rc = c.check(n <= 1, "MON_LOG_FLAG must be 0 or 1!")) == 0) s->log_flag = u;
  } else if (key_is(key, "MON_INST_NUM")) {
    rc = c.ranged(n, "MON_INST_NUM is invalid(must between %d~%d)!\n");
    // Parity is tested only for a number already within range, so one bad value yields one
    // message. With a range that admits both, 3 is stored and 4 is refused.
    if (rc == 0 && n % 2 == 0) rc = c.check(false, "MON_INST_NUM must be odd!\n");
    if (rc == 0) s->inst_num = static_cast<u16>(u);
  } else if (key_is(key, "MON_HB_INTERVAL")) {
    if ((rc = c.ranged(n, "MON_HB_INTERVAL is invalid(must between %d~%d)!\n")) == 0)
      s->hb_interval = static_cast<u16>(u);
  } else if (key_is(key, "MON_BRO_INTERVAL")) {
    if ((rc = c.ranged(n, "MON_BRO_INTERVAL is invalid(must between %d~%d)!\n")) == 0)
      s->bro_interval = static_cast<u16>(u);
  } else if (key_is(key, "MON_VOTE_INTERVAL")) {
    if ((rc = c.ranged(n, "MON_VOTE_INTERVAL is invalid(must between %d~%d)!\n")) == 0) s->vote_interval = u;
  } else if (key_is(key, "MON_ID")) {
    if ((rc = c.ranged(n, "MON_ID is invalid(must between %d~%d)!\n")) == 0) s->self_id = u;
  } else if (key_is(key, "MON_TAKEOVER_SHUTDOWN")) {
    if ((rc = c.check(n <= 86400, "MON_TAKEOVER_SHUTDOWN is invalid(must between 0~86400)!\n")) == 0)
      s->takeover_shutdown = u;
  } else if (key_is(key, "MON_MESSAGE_CHECK")) {
    if ((rc = c.check(n <= 1, "MON_MESSAGE_CHECK must be 0 or 1!\n")) == 0) s->message_check = u;
  } else {
    // Every name in K_GLOBAL has a branch above or among the text keys, so this answers a name
    // that was added to the list without one.
    rc = BAD_KEY;
  }
  return rc;
}

// One line makes one watcher entry, which may hold several addresses separated by '/'. The entry
// is built in a local and appended at the end, so a line refused halfway leaves the group as it
// was.
i32 add_dw_ip(const line_ctx& c, gmon_grp* g, const char* v) {
  if (g->n_dw >= DWMON_DW_MAX) {
    report(c.err, c.one, "cannot configure more than %d MON_DW_IP!\n", static_cast<int>(DWMON_DW_MAX));
    return BAD_VALUE;
  }
  // split_priority needs strlen(v) + 1 bytes here. That holds because gmon_cfg_grp_add_value has
  // already refused values longer than VALUE_MAX.
  char list[VALUE_MAX + 1];
  u32 prio = 8;
  if (!mon::split_priority(v, list, &prio)) {
    report(c.err, c.one, "Invalid MON_DW_IP value: %s!\n", v);
    return BAD_VALUE;
  }
  char items[16][DWMON_ITEM_SIZE];
  u32 n = 0;
  (void)gmon_cfg_get_ip_port_str(list, &n, items);
  // gmon_cfg_get_ip_port_str stops at 16 items without saying so, hence this separate count. Each
  // pass steps over one '/': sixteen items have fifteen slashes and the pointer ends null, while a
  // seventeenth item leaves it set and the line is refused.
  const char* after16 = list;
  for (u32 k = 0; k < 16 && after16 != nullptr; ++k) {
    after16 = std::strchr(after16, '/');
    if (after16 != nullptr) ++after16;
  }
  if (n == 0 || n > GMON_DW_ADDR_MAX || after16 != nullptr) {  // more than an entry holds: refused, never cut
    report(c.err, c.one, "Invalid MON_DW_IP value: %s!\n", v);
    return BAD_VALUE;
  }
  gmon_dw e;
  std::memset(&e, 0, sizeof e);
  e.priority = prio;
  for (u32 i = 0; i < n; ++i) {
    if (gmon_cfg_split_ip_port(items[i], e.host[i], &e.port[i], &e.ipv6[i]) != 0) {
      report(c.err, c.one, "Invalid MON_DW_IP value: %s!\n", items[i]);
      return BAD_VALUE;
    }
    // Three places can hold the same address: the groups already linked, this group, which is not
    // in that list when a single new group is checked, and the earlier addresses of this line,
    // which are in neither yet.
    bool dup = gmon_check_ip_port_exist(c.sys, e.host[i], e.port[i]) == 1 ||
               gmon_check_grp_ip_port_exist(g, e.host[i], e.port[i]) == 1;
    for (u32 j = 0; j < i && !dup; ++j) dup = e.port[j] == e.port[i] && strcasecmp(e.host[j], e.host[i]) == 0;
    if (dup) {
      report(c.err, c.one, "Configured same ip:port[%s:%d]!\n", e.host[i], static_cast<int>(e.port[i]));
      return BAD_VALUE;
    }
  }
  e.count = n;
  // The test at the top of the function guarantees a free slot for this append.
  g->dw[g->n_dw++] = e;
  return 0;
}

i32 add_group(const line_ctx& c, gmon_grp* g, const char* key, const char* v) {
  if (key_is(key, "MON_DW_IP")) return add_dw_ip(c, g, v);
  if (key_is(key, "MON_LOG_PATH")) return c.path(g->log_path, v, "MON_LOG_PATH is invalid!\n");
  if (key_is(key, "MON_STARTUP_CMD")) return c.cmd(g->startup_cmd, "MON_STARTUP_CMD", v);
  if (key_is(key, "MON_RAFT_PORT")) {
    u16 n = 0;
    u16 ports[GMON_RAFT_MAX];
    // The list is parsed into locals first, so a bad one leaves both the old count and the old
    // ports untouched. Entries past n_raft_port carry no meaning; readers must go by the count.
    if (gmon_cfg_split_port_str(v, &n, ports) != 0) {
      report(c.err, c.one, "Invalid MON_RAFT_PORT value: %s!\n", v);
      return BAD_VALUE;
    }
    g->n_raft_port = n;
    std::memcpy(g->raft_port, ports, sizeof ports);
    return 0;
  }
  if (key_is(key, "MON_RAFT_PRIORITY")) {
    u16 n = 0;
    u32 values[GMON_RAFT_MAX];
    if (gmon_cfg_split_priority_str(v, &n, values) != 0) {
      report(c.err, c.one, "Invalid MON_RAFT_PRIORITY value: %s!\n", v);
      return BAD_VALUE;
    }
    g->n_raft_prio = n;
    std::memcpy(g->raft_prio, values, sizeof values);
    return 0;
  }
  u64 n = 0;
  if (!int_value(v, &n)) return c.check(false, "This configuration para should be integer.\n");
  if (key_is(key, "MON_INST_OGUID")) {
    // The limit is the largest signed 32-bit number, which lets group_checks print the value as an
    // int without a change of sign.
    if (n > 2147483647u) return c.check(false, "MON_INST_OGUID must between 0 and 2147483647!\n");
    g->oguid = static_cast<u32>(n);
    return 0;
  }
  // The other six names in K_GROUP have returned by now, so the number belongs to MON_MID. A new
  // integer key must be handled above this line or it would be stored as the mid.
  if (c.ranged(n, "MON_MID must between %d and %d!\n") != 0) return BAD_VALUE;  // MON_MID
  g->mid = static_cast<u32>(n);
  return 0;
}

// A ':' list of at most 9 integers within lo..hi.
template <typename T>
i32 split_list(const char* text, u16* count, T* out, u64 lo, u64 hi) {
  // An empty list is an error, not a list of zero items; a count of zero in a group therefore
  // means that the key was not given.
  if (text == nullptr || text[0] == '\0') return BAD_VALUE;
  char buf[4097];
  cl::copy(buf, text, 4096);
  u16 n = 0;
  T vals[GMON_RAFT_MAX];
  char* p = buf;
  for (;;) {
    char* colon = std::strchr(p, ':');
    if (colon != nullptr) *colon = '\0';
    // The count is tested before the item is stored, so an extra item is refused instead of being
    // written past the end of vals.
    if (n >= GMON_RAFT_MAX || ini_is_integer(p) != 1) return BAD_VALUE;
    // Leading zeros go but the last character stays: "0080" is read as "80" and "0" remains "0".
    // "0x10" shrinks to "x10" and is refused below, since strtoull in base 10 would read it as 0.
    // Lists are thus decimal only, unlike single integers, where int_value accepts hexadecimal.
    const char* q = p;
    while (*q == '0' && q[1] != '\0') ++q;
    if (q[0] == 'x' || q[0] == 'X' || (q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))) return BAD_VALUE;
    const u64 v = std::strtoull(q, nullptr, 10);
    if (v < lo || v > hi) return BAD_VALUE;
    vals[n++] = static_cast<T>(v);
    if (colon == nullptr) break;
    p = colon + 1;
  }
  *count = n;
  // The results are handed over only after the whole list has passed. "1030:1031:1032" with port
  // limits gives a count of 3; one bad item leaves the caller's count and array alone.
  std::memcpy(out, vals, sizeof(T) * n);
  return 0;
}

// Strips blanks and tabs from both ends and cuts the rest to size - 1 characters; null gives an
// empty string. "\tMON_ID " becomes "MON_ID".
void trimmed(char* dst, size_t size, const char* src) {
  const char* p = src == nullptr ? "" : src;
  while (*p == ' ' || *p == '\t') ++p;
  size_t l = strnlen(p, size);
  while (l > 0 && (p[l - 1] == ' ' || p[l - 1] == '\t')) --l;
  if (l >= size) l = size - 1;
  std::memcpy(dst, p, l);
  dst[l] = '\0';
}

// Works out the command that starts the group's monitor: the group's own if set, otherwise the
// global one, and an error if both are empty. The port goes into the text, so sys->port must be
// final before this runs.
i32 cmd_settle(const gmon_cfg_sys* sys, gmon_grp* g) {
  const char* src = g->startup_cmd[0] != '\0' ? g->startup_cmd : sys->startup_cmd;
  if (src[0] == '\0') return BAD_VALUE;
  char cmd[GMON_CMD_MAX + 1], up[GMON_CMD_MAX + 1];
  cl::copy(cmd, src, GMON_CMD_MAX);
  // The upper-case copy serves only the searches; the command that is stored keeps its original
  // case.
  cl::copy_upper(up, src, GMON_CMD_MAX);
  const char* m = std::strstr(up, "QZMONITOR");
  // "QZMONITOR" has nine letters, so m[9] is the character after the first match. It must end the
  // word: "qzmonitor a.ini" qualifies, "qzmonitor_old" does not. The 'x' for no match simply fails
  // the same test.
  const char after = m == nullptr ? 'x' : m[9];
  // A monitor started directly gets its parameters appended: with port 5000 and oguid 7,
  // "/opt/qzmonitor a.ini" becomes "/opt/qzmonitor a.ini MON_TYPE=1 GMON_PORT=5000 OGUID=7". A
  // command with "service" anywhere in it, or one without the monitor's name, is run as written.
  if (std::strstr(up, "SERVICE") == nullptr && m != nullptr && (after == '\0' || after == ' ' || after == '\t')) {
    (void)std::snprintf(g->run_cmd, sizeof g->run_cmd, "%s MON_TYPE=1 GMON_PORT=%d OGUID=%u", cmd,
                        static_cast<int>(sys->port), g->oguid);
    g->run_is_monitor = 1;
  } else {
    cl::copy(g->run_cmd, cmd, GMON_CMD_MAX);
    g->run_is_monitor = 0;
  }
  return 0;
}

// The checks of one group against the others and the instance number.
i32 group_checks(gmon_cfg_sys* s, gmon_grp* g, char* err, i32 one) {
  if (!name_ok(g->name)) {
    report(err, one, "Invalid group_name(%s), length must between 1 and %d!\n", g->name,
           static_cast<int>(DWMON_NAME_MAX));
    return BAD_VALUE;
  }
  if (g->n_dw == 0) {
    report(err, one, "Group(%s) must configure at least one MON_DW_IP!\n", g->name);
    return BAD_VALUE;
  }
  if (g->n_dw > DWMON_DW_MAX) {
    report(err, one, "Num of MON_DW_IP in group(%s) invalid, cannot be more than %d!\n", g->name,
           static_cast<int>(DWMON_DW_MAX));
    return BAD_VALUE;
  }
  const int num = s->inst_num;
  // With one instance, or none set, a group may have no raft port or a single one. With more, it
  // needs exactly one port per instance, because the position in the list selects the instance;
  // priorities may be left out but must otherwise match in number.
  if (s->inst_num <= 1) {
    if (g->n_raft_port > 1) {
      report(err, one, "Invalid MON_RAFT_PORT in [%s], MON_INST_NUM is %d!\n", g->name, num);
      return BAD_VALUE;
    }
    if (g->n_raft_prio > 1) {
      report(err, one, "Invalid MON_RAFT_PRIORITY in [%s], MON_INST_NUM is %d!\n", g->name, num);
      return BAD_VALUE;
    }
  } else {
    if (g->n_raft_port != s->inst_num) {
      report(err, one, "Invalid MON_RAFT_PORT in [%s], MON_INST_NUM is %d!\n", g->name, num);
      return BAD_VALUE;
    }
    if (g->n_raft_prio != 0 && g->n_raft_prio != g->n_raft_port) {
      report(err, one, "Invalid MON_RAFT_PRIORITY in [%s], MON_INST_NUM is %d!\n", g->name, num);
      return BAD_VALUE;
    }
    if (g->mid == 0) {
      report(err, one, "Invalid MON_MID in group[%s]. MON_MID must be configurated if MON_INST_NUM > 1!\n", g->name);
      return BAD_VALUE;
    }
  }
  // g is itself in this list during the full check and is skipped; a single new group is not
  // linked yet. An oguid of 0 is compared like any other, so two groups without one collide,
  // whereas a mid of 0 means unset and is exempt.
  for (const gmon_grp* o = s->grp_first; o != nullptr; o = o->next) {
    if (o == g) continue;
    if (o->oguid == g->oguid) {
      report(err, one, "Can not configure same INST_OGUID[%d] value in different group!.\n", static_cast<int>(g->oguid));
      return BAD_VALUE;
    }
    if (g->mid != 0 && o->mid == g->mid) {
      report(err, one, "Can not configure same MON_MID[%u] value in different group!.\n", g->mid);
      return BAD_VALUE;
    }
    if (o->n_raft_port != g->n_raft_port) {
      report(err, one, "Must configure same number of ports with MON_RAFT_PORT in different group!.\n");
      return BAD_VALUE;
    }
    // Only equal positions are compared, since these belong to the same instance. Groups with
    // 6001:6002 and 6002:6003 pass here; gmon_cfg_port_check_conflict then decides whether the
    // shared 6002 falls on one host.
    for (u32 k = 0; k < g->n_raft_port && k < GMON_RAFT_MAX; ++k)
      if (o->raft_port[k] == g->raft_port[k]) {
        report(err, one, "MON_RAFT_PORT in [%s] has been conflicted with which in [%s]!.\n", g->name, o->name);
        return BAD_VALUE;
      }
  }
  return 0;
}

// The kind-26 handlers of the sectioned reader.
i32 svc_grp_create(qzenv*, void* target, const char* name, void** out, const char* path) {
  gmon_grp* g = nullptr;
  // A null err and a one_group of 0 send messages to the console and have the new group linked
  // into the record. On failure g is null, and so is what the reader receives.
  const i32 rc = gmon_cfg_grp_create(static_cast<gmon_cfg_sys*>(target), name, &g, path, nullptr, 0);
  *out = g;
  return rc;
}
i32 svc_grp_add(qzenv*, void* target, void* grp, const char* key, const char* value) {
  return gmon_cfg_grp_add_value(static_cast<gmon_cfg_sys*>(target), static_cast<gmon_grp*>(grp), key, value,
                                nullptr, 0);
}
i32 svc_inst_create(qzenv*, void* target, const char* name, void** out, const char* path) {
  gmon_inst* in = nullptr;
  const i32 rc = gmon_cfg_inst_create(static_cast<gmon_cfg_sys*>(target), name, &in, path);
  *out = in;
  return rc;
}
i32 svc_inst_add(qzenv*, void* target, void* inst, const char* key, const char* value) {
  return gmon_cfg_inst_add_value(static_cast<gmon_cfg_sys*>(target), static_cast<gmon_inst*>(inst), key, value);
}

// Runs when the module is loaded, so the handlers are in place before gmon_cfg_sys_init calls the
// reader. The initializer is positional: group create, group add, instance create, instance add.
__attribute__((constructor)) void register_gmon(void) {
  g_ini_svc.grpmon = {svc_grp_create, svc_grp_add, svc_inst_create, svc_inst_add};
}

}  // namespace

// ---- parsing helpers ------------------------------------------------------------------------------

QZ_API i32 gmon_cfg_get_takeover_priority(const char* text, char* list, u32* priority) {
  return mon::split_priority(text, list, priority) ? 0 : BAD_VALUE;
}

// Splits at '/' into at most 16 slots, which the caller must provide. Empty items are kept, so
// "a//b" gives three with an empty one in the middle, and items too long for a slot are cut. The
// result is 0 on every path, so callers have to look at the count.
QZ_API i32 gmon_cfg_get_ip_port_str(const char* text, u32* count, char (*slots)[DWMON_ITEM_SIZE]) {
  *count = 0;
  if (text == nullptr || text[0] == '\0') return 0;
  const char* p = text;
  while (*count < 16) {
    const char* slash = std::strchr(p, '/');
    const size_t l = slash == nullptr ? std::strlen(p) : static_cast<size_t>(slash - p);
    const size_t k = l > DWMON_ITEM_SIZE - 1 ? DWMON_ITEM_SIZE - 1 : l;
    std::memcpy(slots[*count], p, k);
    slots[*count][k] = '\0';
    ++*count;
    if (slash == nullptr) break;
    p = slash + 1;
  }
  return 0;
}

QZ_API i32 gmon_cfg_split_ip_port(const char* text, char* host, u16* port, u32* ipv6) {
  *ipv6 = 0;
  if (dwmon_cfg_split_ip_port(text, host, port) != 0) return BAD_VALUE;
  // A bracketed address is flagged as IPv6 on the strength of dwmon_cfg_split_ip_port alone; any
  // other form must also pass ip_validate, and a failure there clears host and port again.
  if (text[0] == '[') {
    *ipv6 = 1;
    return 0;
  }
  if (ip_validate(host) != 1) {
    host[0] = '\0';
    *port = 0;
    return BAD_VALUE;
  }
  return 0;
}

// Ports below 1024 and port 65535 are refused. The array needs room for GMON_RAFT_MAX entries.
QZ_API i32 gmon_cfg_split_port_str(const char* text, u16* count, u16* ports) {
  return split_list<u16>(text, count, ports, 1024, 65534);
}
QZ_API i32 gmon_cfg_split_priority_str(const char* text, u16* count, u32* values) {
  return split_list<u32>(text, count, values, 1, 9);
}

QZ_API i32 gmon_check_grp_ip_port_exist(const gmon_grp* g, const char* host, u16 port) {
  return mon::grp_has_addr(g, host, port) ? 1 : 0;
}
// Covers linked groups only. A group created for a single check is not among them, so add_dw_ip
// also asks about that group itself.
QZ_API i32 gmon_check_ip_port_exist(const gmon_cfg_sys* sys, const char* host, u16 port) {
  for (const gmon_grp* g = sys->grp_first; g != nullptr; g = g->next)
    if (gmon_check_grp_ip_port_exist(g, host, port) == 1) return 1;
  return 0;
}

// Copies instances in list order, at most GMON_INST_MAX of them. Once gmon_cfg_inst_validate has
// sorted the list by id, index k here matches raft port k of each group, which
// gmon_cfg_port_check_conflict relies on.
QZ_API void gmon_cfg_inst_ip_arr_get(const gmon_cfg_sys* sys, u32* count, u16* ports, char (*hosts)[65]) {
  u32 n = 0;
  for (const gmon_inst* in = sys->inst_first; in != nullptr && n < GMON_INST_MAX; in = in->next, ++n) {
    cl::copy(hosts[n], in->host, 64);
    ports[n] = in->port;
  }
  *count = n;
}

// ---- the record ---------------------------------------------------------------------------------------

QZ_API gmon_cfg_sys* gmon_cfg_sys_get(void) { return &g_gmon_cfg_sys; }
QZ_API u32 gmon_cfg_get_self_id(void) { return g_gmon_cfg_sys.self_id; }

// Trims the name in place, so the caller must pass a buffer it can give up; gmon_cfg_grp_create
// passes a copy. The two words cannot be group names because they already have a meaning in
// commands.
QZ_API i32 gmon_cfg_include_key_str(char* name) {
  if (name == nullptr) return 0;
  cl::trim(name);
  return strcasecmp(name, "state") == 0 || strcasecmp(name, "global") == 0 ? 1 : 0;
}

QZ_API void* gmon_cfg_find_by_name(gmon_cfg_sys* sys, const char* name) {
  return mon::find_by_name(sys, name);
}

QZ_API void gmon_cfg_sys_destroy(gmon_cfg_sys* sys) {
  mon::destroy(sys);
}

// With one_group 0 the node joins the tail of the record's list, in file order. Otherwise it stays
// outside the record and the pointer in out is the only way to reach it, so out must not be null
// then.
QZ_API i32 gmon_cfg_grp_create(gmon_cfg_sys* sys, const char* name, gmon_grp** out, const char* file, char* err,
                               i32 one_group) {
  if (out != nullptr) *out = nullptr;
  if (!name_ok(name)) {
    report(err, one_group, "Invalid [group_name], empty or length more than 16!\n");
    return BAD_VALUE;
  }
  char copy[DWMON_NAME_MAX + 1];
  cl::copy(copy, name, DWMON_NAME_MAX);
  if (gmon_cfg_include_key_str(copy) == 1) {
    report(err, one_group, "Invalid group name[%s], cannot use same string which was used in qzgrpmon command.\n",
           name);
    return BAD_VALUE;
  }
  if (gmon_cfg_find_by_name(sys, name) != nullptr) {
    report(err, one_group, "subname [%s] is duplicated in %s.\n", name, file == nullptr ? "" : file);
    return EC_DUPLICATE_CONFIGURATION_NAME;
  }
  auto* g = mon::new_node<gmon_grp>(name);
  if (g == nullptr) return EC_OUT_OF_MEMORY;
  if (one_group == 0) mon::link_tail(sys->grp_first, sys->grp_last, sys->n_grp, g);
  if (out != nullptr) *out = g;
  return 0;
}

// Unlike the group variant, failures go both to stderr and to the error log, and no caller buffer
// is involved.
QZ_API i32 gmon_cfg_inst_create(gmon_cfg_sys* sys, const char* name, gmon_inst** out, const char* file) {
  if (out != nullptr) *out = nullptr;
  if (!name_ok(name)) {
    aq_fprintf_inner(stderr, "Invalid [inst_name], empty or length more than 16!\n");
    elog_report_ex(EL_ERROR, "Invalid [inst_name], empty or length more than 16!\n");
    return BAD_VALUE;
  }
  if (gmon_cfg_find_by_name(sys, name) != nullptr) {
    const char* f = file == nullptr ? "" : file;
    aq_fprintf_inner(stderr, "subname [%s] is duplicated in %s.\n", name, f);
    elog_report_ex(EL_ERROR, "subname [%s] is duplicated in %s.\n", name, f);
    return EC_DUPLICATE_CONFIGURATION_NAME;
  }
  gmon_inst* in = mon::new_inst<gmon_inst>(sys, name);
  if (in == nullptr) return EC_OUT_OF_MEMORY;
  if (out != nullptr) *out = in;
  return 0;
}

// Takes one line of the file. grp is null before the first group section, where only global keys
// are allowed; inside a group both kinds are accepted and a global key still goes to the record.
// In the single-group check global keys are refused, so that check cannot alter shared settings.
QZ_API i32 gmon_cfg_grp_add_value(gmon_cfg_sys* sys, gmon_grp* grp, const char* key_in, const char* value,
                                  char* err, i32 one_group) {
  char key[129];
  trimmed(key, sizeof key, key_in);
  // Caps the raw text so that the copy in v is complete and trimming sees the real end. Ten
  // characters behind 300 blanks pass here and below; 300 characters of text pass here but fail
  // the limit after trimming.
  if (value != nullptr && strnlen(value, size_t{4} * VALUE_MAX) > size_t{2} * VALUE_MAX) {
    report(err, one_group, "Value is overlength.\n");
    return BAD_VALUE;
  }
  char v[2 * VALUE_MAX + 1];
  trimmed(v, sizeof v, value);
  const bool group_key = in_list(key, K_GROUP, 7);
  const bool global_key = in_list(key, K_GLOBAL, 19);
  if (one_group == 1 && !group_key) {
    report(err, one_group, "Only allow configure group info!\n");
    return BAD_VALUE;
  }
  if (one_group == 0 && grp == nullptr && !global_key) {
    report(err, one_group, "Invalid [group_name] or the file contains unrecognized characters!\n");
    return BAD_VALUE;
  }
  if (std::strlen(v) > VALUE_MAX) {
    report(err, one_group, "Value is overlength.\n");
    return BAD_VALUE;
  }
  // The row supplies the min and max that ranged uses, so even a name from the lists above is
  // refused when the table has no entry for it.
  const i32 row = ini_get_other_ini_array_index(key);
  if (row < 0) {
    report(err, one_group, "Invalid configuration para.\n");
    return BAD_KEY;
  }
  const line_ctx c{sys, &other_ini_alter_array[row], err, one_group};
  if (global_key) return add_global(c, key, v);
  if (group_key && grp != nullptr) return add_group(c, grp, key, v);
  return BAD_KEY;
}

QZ_API i32 gmon_cfg_inst_add_value(gmon_cfg_sys* sys, gmon_inst* inst, const char* key, const char* value) {
  (void)sys;
  if (inst == nullptr || key == nullptr) return BAD_KEY;
  const char* v = value == nullptr ? "" : value;
  if (strnlen(v, VALUE_MAX + 1) > VALUE_MAX) return BAD_VALUE;
  const i32 row = ini_get_other_ini_array_index(key);
  if (row < 0) return BAD_KEY;
  const other_ini_desc* d = &other_ini_alter_array[row];
  if (key_is(key, "MON_HOST")) {
    // A host of more than 64 characters is not refused at this point. It is stored as empty with a
    // flag, and gmon_cfg_inst_validate rejects it with the name of the instance.
    inst->host_too_long = std::strlen(v) > 64 ? 1 : 0;
    cl::copy(inst->host, inst->host_too_long != 0 ? "" : v, 64);
    return 0;
  }
  // Choosing the message also filters the keys: any name without one is refused. The last branch
  // below depends on this when it takes the remaining key to be GMON_INST_PORT.
  const char* fmt = key_is(key, "MON_INST_ID")         ? "MON_INST_ID must between %d and %d!\n"
                    : key_is(key, "MON_VOTE_PRIORITY") ? "MON_VOTE_PRIORITY must between %d and %d!\n"
                    : key_is(key, "GMON_INST_PORT")    ? "GMON_INST_PORT is invalid(must between %d~%d)!\n"
                                                       : nullptr;
  if (fmt == nullptr) return BAD_KEY;
  u64 n = 0;
  if (!int_value(v, &n)) return BAD_VALUE;
  if (n < d->min || n > d->max) {
    aq_fprintf_inner(stderr, fmt, static_cast<int>(d->min), static_cast<int>(d->max));
    return BAD_VALUE;
  }
  if (key_is(key, "MON_INST_ID"))
    inst->id = static_cast<u32>(n);
  else if (key_is(key, "MON_VOTE_PRIORITY"))
    inst->vote_priority = static_cast<u32>(n);
  else
    inst->port = static_cast<u16>(n);
  return 0;
}

// ---- validation -------------------------------------------------------------------------------------------

QZ_API i32 gmon_cfg_cmd_str_validate(gmon_grp* grp) { return cmd_settle(&g_gmon_cfg_sys, grp); }

// A single new group is not counted in n_grp yet, so a record already holding DWMON_GRP_MAX groups
// refuses it, while a file with exactly that many is valid.
QZ_API i32 gmon_cfg_group_validate(gmon_cfg_sys* s, gmon_grp* grp, i32 one_group, char* err) {
  if (one_group == 1) {
    if (s->n_grp >= DWMON_GRP_MAX) {
      report(err, one_group, "Group num cannot be more than 128 in qzgrpmon.ini!\n");
      return BAD_VALUE;
    }
    return group_checks(s, grp, err, one_group);
  }
  if (s->n_grp == 0) {
    report(err, 0, "Group num cannot be less than 1 in qzgrpmon.ini!\n");
    return BAD_VALUE;
  }
  if (s->n_grp > DWMON_GRP_MAX) {
    report(err, 0, "Group num cannot be more than 128 in qzgrpmon.ini!\n");
    return BAD_VALUE;
  }
  for (gmon_grp* g = s->grp_first; g != nullptr; g = g->next) {
    const i32 rc = group_checks(s, g, err, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

// Besides checking, this sets s->port and may reorder the instances, so it has to run before the
// addresses are collected and the ports compared.
QZ_API i32 gmon_cfg_inst_validate(gmon_cfg_sys* s) {
  // The one mismatch allowed is a single instance without an instance section; such a setup uses
  // GMON_PORT directly.
  if (s->n_inst != s->inst_num && !(s->n_inst == 0 && s->inst_num == 1)) {
    aq_fprintf_inner(stderr, "Invalid MON_INST_NUM(%d), must equal to the number of instances configured!\n",
                     static_cast<int>(s->inst_num));
    return BAD_VALUE;
  }
  for (const gmon_inst* in = s->inst_first; in != nullptr; in = in->next) {
    if (!name_ok(in->name)) {
      out("Invalid inst_name(%s), length must between 1 and %d!\n", in->name, static_cast<int>(DWMON_NAME_MAX));
      return BAD_VALUE;
    }
    if (in->host[0] == '\0' || in->host_too_long != 0) {
      out("Invalid MON_HOST in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    if (in->port < 1024) {
      out("Invalid GMON_INST_PORT in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    if (in->id == 0) {
      out("Invalid MON_INST_ID in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    // Looking only at later instances compares each pair once. The same port is fine on different
    // hosts.
    for (const gmon_inst* o = in->next; o != nullptr; o = o->next) {
      if (o->id == in->id) {
        aq_fprintf_inner(stderr, "Can not configure same MON_INST_ID value in different inst!.\n");
        return BAD_VALUE;
      }
      if (o->port == in->port && strcasecmp(o->host, in->host) == 0) {
        aq_fprintf_inner(stderr, "Can not configure same MON_HOST and GMON_INST_PORT value in different inst!.\n");
        return BAD_VALUE;
      }
    }
  }
  if (s->inst_first != nullptr) {
    const gmon_inst* own = nullptr;
    for (const gmon_inst* in = s->inst_first; in != nullptr && own == nullptr; in = in->next)
      if (in->id == s->self_id) own = in;
    if (own == nullptr) {
      aq_fprintf_inner(stderr, "Invalid MON_ID(%d). No such inst!.\n", static_cast<int>(s->self_id));
      return BAD_VALUE;
    }
    // The port of the instance whose id equals MON_ID replaces any GMON_PORT from the file. The
    // start commands built later contain this value.
    s->port = own->port;
  }
  if (s->inst_num > 1) {
    // Stable insertion by id: raft port k belongs to the k-th instance.
    gmon_inst* sorted = nullptr;
    // Each node is taken off the old list and placed behind those with smaller ids: 3, 1, 2 grows
    // as 3, then 1 3, then 1 2 3. next is saved first because inserting the node overwrites it.
    gmon_inst* in = s->inst_first;
    while (in != nullptr) {
      gmon_inst* next = in->next;
      gmon_inst** at = &sorted;
      while (*at != nullptr && (*at)->id <= in->id) at = &(*at)->next;
      in->next = *at;
      *at = in;
      in = next;
    }
    // The sort maintained only the next links, so the back links are rebuilt in one pass and the
    // last node visited becomes the tail.
    gmon_inst* prev = nullptr;
    for (gmon_inst* p = sorted; p != nullptr; p = p->next) {
      p->prev = prev;
      prev = p;
    }
    s->inst_first = sorted;
    s->inst_last = prev;
  }
  return 0;
}

// ports and hosts hold n instances in id order, as gmon_cfg_inst_ip_arr_get delivers them. A null
// err selects the console. The call also writes the group's run_cmd, since settling the command is
// its first step.
QZ_API i32 gmon_cfg_port_check_conflict(gmon_cfg_sys* s, gmon_grp* g, u32 n, const u16* ports, char (*hosts)[65],
                                        char* err) {
  const i32 one = err != nullptr ? 1 : 0;
  if (cmd_settle(s, g) != 0) {
    report(err, one, "Must configure GMON_STARTUP_CMD when MON_STARTUP_CMD is not configured!.\n");
    return BAD_VALUE;
  }
  const u32 p = g->n_raft_port > GMON_RAFT_MAX ? GMON_RAFT_MAX : g->n_raft_port;
  // Within a group, positions i and j stand for two instances, so 6001:6001 is valid when their
  // hosts differ and refused when both share one. Without instance sections n is 0 and nothing is
  // compared.
  for (u32 i = 0; i < p && i < n; ++i)
    for (u32 j = i + 1; j < p && j < n; ++j)
      if (g->raft_port[i] == g->raft_port[j] && strcasecmp(hosts[i], hosts[j]) == 0) {
        report(err, one, "Can not configure same GMON_RAFT_PORT(%d) in [%s] when MON_HOST(%s) is same too!\n",
               static_cast<int>(g->raft_port[i]), g->name, hosts[i]);
        return BAD_VALUE;
      }
  for (const gmon_grp* o = s->grp_first; o != nullptr; o = o->next) {
    if (o == g) continue;
    const u32 q = o->n_raft_port > GMON_RAFT_MAX ? GMON_RAFT_MAX : o->n_raft_port;
    for (u32 i = 0; i < p; ++i)
      for (u32 j = 0; j < q; ++j) {
        if (g->raft_port[i] != o->raft_port[j]) continue;
        // Without instances everything runs on one machine, so an equal port in another group is a
        // conflict in itself. Otherwise the hosts behind the two positions decide, and positions
        // with no instance behind them are not compared.
        const bool same_host = n == 0 || (i < n && j < n && strcasecmp(hosts[i], hosts[j]) == 0);
        if (same_host) {
          report(err, one, "Can not configure same GMON_RAFT_PORT(%d) in [%s] and [%s] when MON_HOST(%s) is same too!\n",
                 static_cast<int>(g->raft_port[i]), g->name, o->name, n == 0 ? "" : hosts[i]);
          return BAD_VALUE;
        }
      }
  }
  if (s->inst_num <= 1 && p > 0) {
    // The single monitor listens on its instance's port if there is one, otherwise on GMON_PORT;
    // its groups cannot use that number as raft port.
    const u16 own = n == 1 ? ports[0] : s->port;
    if (g->raft_port[0] == own) {
      report(err, one, "Can not configure same GMON_PORT or GMON_INST_PORT with MON_RAFT_PORT value(%d)!\n",
             static_cast<int>(s->port));
      return BAD_VALUE;
    }
  }
  // A raft port is opened on the host of its own instance, so it is checked against the listening
  // port of every instance on that host, including its own.
  if (s->inst_num > 1)
    for (u32 i = 0; i < p && i < n; ++i)
      for (u32 j = 0; j < n; ++j)
        if (g->raft_port[i] == ports[j] && strcasecmp(hosts[i], hosts[j]) == 0) {
          report(err, one, "Invalid MON_RAFT_PORT in [%s], conflict with GMON_INST_PORT value(%d)!\n", g->name,
                 static_cast<int>(ports[j]));
          return BAD_VALUE;
        }
  return 0;
}

QZ_API i32 gmon_cfg_sys_validate(gmon_cfg_sys* s, gmon_grp* grp, i32 one_group, char* err) {
  u16 ports[GMON_INST_MAX];
  char hosts[GMON_INST_MAX][65];
  u32 n = 0;
  // The check of one new group leaves the loaded settings alone and uses the instance list as it
  // stands, so the record should already have passed the full check.
  if (one_group == 1) {
    i32 rc = gmon_cfg_group_validate(s, grp, 1, err);
    if (rc != 0) return rc;
    gmon_cfg_inst_ip_arr_get(s, &n, ports, hosts);
    return gmon_cfg_port_check_conflict(s, grp, n, ports, hosts, err);
  }
  if (s->inst_num <= 1) {
    if (s->port == 0) {
      report(err, 0, "Must configure GMON_PORT when MON_INST_NUM <= 1.\n");
      return BAD_VALUE;
    }
  } else if (s->vote_interval == 0) {
    report(err, 0, "Invalid MON_VOTE_INTERVAL(%d). MON_VOTE_INTERVAL must configurated if MON_INST_NUM > 1.\n", 0);
    return BAD_VALUE;
  }
  // The broadcast interval is lowered, not refused, when it exceeds the vote interval: 500 with a
  // vote interval of 200 becomes 200. With a single instance and no vote interval it becomes 0.
  // For several instances a zero vote interval has already been refused above.
  if (s->bro_interval > s->vote_interval) {
    s->bro_interval = static_cast<u16>(s->vote_interval > 0xFFFF ? 0xFFFF : s->vote_interval);
  } else if (s->inst_num > 1 && s->bro_interval == 0) {
    report(err, 0, "Invalid MON_BRO_INTERVAL(%d). MON_BRO_INTERVAL must configurated if MON_INST_NUM > 1.\n", 0);
    return BAD_VALUE;
  }
  if (s->mon_name[0] == '\0') {
    report(err, 0, "MON_NAME must be configured.\n");
    return BAD_VALUE;
  }
  // The order matters: the instance check settles the port and sorts the instances, and the port
  // comparison below depends on both.
  i32 rc = gmon_cfg_group_validate(s, nullptr, 0, err);
  if (rc == 0) rc = gmon_cfg_inst_validate(s);
  if (rc != 0) return rc;
  gmon_cfg_inst_ip_arr_get(s, &n, ports, hosts);
  for (gmon_grp* g = s->grp_first; g != nullptr; g = g->next)
    if ((rc = gmon_cfg_port_check_conflict(s, g, n, ports, hosts, nullptr)) != 0) return rc;
  return 0;
}

QZ_API i32 gmon_cfg_sys_init(qzenv* env, const char* path) {
  if (path == nullptr || path[0] == '\0') return EC_INVALID_PATH;
  gmon_cfg_sys* s = &g_gmon_cfg_sys;
  // Clearing drops the list pointers without freeing the nodes, so an earlier load must be
  // released with gmon_cfg_sys_destroy first. The defaults are set after it and hold for keys the
  // file does not mention; all other fields start at 0.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->confirm = 1;
  s->restart_interval = 60;
  s->log_interval = 1;
  s->log_file_size = 64;
  i32 rc = ini_read_other_info_for_posix_low(env, path, 26, s);
  if (rc >= 0) rc = gmon_cfg_sys_validate(s, nullptr, 0, nullptr);
  // Only negative codes are failures, from the reader as well as from validation; a positive code
  // from the reader still leads to validation. On failure the partly filled record is released, so
  // no half-loaded groups remain.
  if (rc < 0) {
    gmon_cfg_sys_destroy(s);
    return rc;
  }
  return 0;
}
