// The monitor's configuration ("qzmonitor.ini", kind 18 of the sectioned
// reader, or the same text received in a message): global MON_ keys, the
// watched groups with the addresses or user names of their watchers, and
// the cooperating monitor instances.  The record is the caller's.
#include <strings.h>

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
#include "qz/netsvr.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qz/watch.h"

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
// Longest value text taken, without its end byte. The key handlers refuse anything longer before
// it is stored or split, so the local buffers of VALUE_MAX + 1 bytes hold a checked value whole. A
// new entry path must keep that check in front.
constexpr u32 VALUE_MAX = 256;
constexpr u32 MSG_LINE_MAX = 4095;
// These four defaults already satisfy the order dwmon_cfg_rdma_check enforces (100 < 128 < 512),
// so a reset to them passes its later steps unchanged. Changing one means keeping cq below send
// and send below recv.
constexpr u32 RDMA_SEND = 128, RDMA_RECV = 512, RDMA_CQ = 100, RDMA_BLK = 29696;

using cl::say;

// Gives the key's row, whose min and max feed ranged(), or null for a name the parameter table
// does not have. Callers test for null before using the row.
const other_ini_desc* row_of(const char* key) {
  const i32 r = ini_get_other_ini_array_index(key);
  return r < 0 ? nullptr : &other_ini_alter_array[r];
}

i32 int_value(const char* v, u64* out) {
  return mon::int_value(v, out) ? 0 : BAD_VALUE;
}

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// A global key lives in three places: this list, a branch in add_global and a row in the parameter
// table. Without the row, or without the branch, the key ends in BAD_KEY. Left out here, it is
// treated as a group's key and is refused before the first section.
const char* const K_GLOBAL[] = {
    "MON_DW_CONFIRM",   "MON_LOG_PATH",      "MON_LOG_INTERVAL", "MON_LOG_FILE_SIZE",   "MON_LOG_SPACE_LIMIT",
    "MON_LOG_FLAG",     "MON_TAKEOVER_SHUTDOWN", "MON_HB_INTERVAL", "MON_BRO_INTERVAL", "MON_VOTE_INTERVAL",
    "MON_INST_NUM",     "MON_ID",            "MON_MID",          "MON_MESSAGE_CHECK",   "MON_WALLET_LOCATION",
    "MON_NAME",         "MON_NETCFG_ADDR",   "MON_NETSVR_ADDR",  "MON_USE_RDMA",        "MON_MAX_SEND_WR",
    "MON_MAX_RECV_WR",  "MON_CQ_MOD",        "MON_MAX_BLK_SIZE", "MON_MAX_INLINE_DATA"};

bool is_global(const char* key) {
  for (const char* k : K_GLOBAL)
    if (key_is(key, k)) return true;
  return false;
}

// A range check against the key's row with the "%d~%d" message.
i32 ranged(const other_ini_desc* d, u64 n, const char* fmt) {
  // The comparison is made on the full 64-bit number, before a caller narrows it to the field's
  // width, so a huge value cannot wrap into the range.
  if (n < d->min || n > d->max) {
    say(stderr, fmt, static_cast<int>(d->min), static_cast<int>(d->max));
    return BAD_VALUE;
  }
  return 0;
}

i32 fixed(bool ok, const char* msg) {
  if (ok) return 0;
  say(stderr, "%s", msg);
  return BAD_VALUE;
}

i32 store_path(char* field, const char* v, const char* msg) {
  return fixed(mon::store_path(field, v), msg);
}

// The items of an address list: 0 with *n items in a heap array the caller
// frees, or the code of the first bad item among the first `use` ones.
i32 addr_list(const char* v, u32 use, char (*hosts)[65], u16* ports, u32* n, const char* bad_item_fmt) {
  *n = 0;
  // The first pass counts the items to size the heap array, the second fills it. An empty list
  // returns 0 with *n at 0, which callers see as success.
  i16 count = 0;
  (void)utl_cfg_get_ip_port_num(v, &count);
  if (count <= 0) return 0;
  auto* items = static_cast<char(*)[COMM_CFG_ITEM_SIZE]>(
      os_malloc(static_cast<size_t>(count) * COMM_CFG_ITEM_SIZE));
  if (items == nullptr) return EC_OUT_OF_MEMORY;
  i32 rc = 0;
  if (utl_cfg_get_ip_port_str(v, &count, items) != 1) count = 0;
  // Items past `use` are neither split nor checked, so a caller that wants a longer list refused
  // must count it first, as add_dw_ip does.
  const u32 k = static_cast<u32>(count) < use ? static_cast<u32>(count) : use;
  for (u32 i = 0; i < k && rc == 0; ++i) {
    char host[COMM_CFG_ITEM_SIZE];
    u16 port = 0;
    rc = utl_cfg_split_ip_port(items[i], host, &port);
    if (rc == 0 && std::strlen(host) > 64) rc = BAD_VALUE;  // never cut
    if (rc != 0) {
      if (bad_item_fmt != nullptr) say(stderr, bad_item_fmt, items[i]);
      break;
    }
    cl::copy(hosts[i], host, 64);
    ports[i] = port;
  }
  // *n is set only on success. After a bad item the caller's hosts and ports may be partly filled,
  // but the count stays 0.
  if (rc == 0) *n = k;
  os_free(items);
  return rc;
}

i32 store_net(dwmon_cfg_sys* sys, const char* v, bool netcfg) {
  // The list is parsed and checked in local arrays first, so a refused line leaves the addresses
  // already in the record as they were. An accepted line replaces the earlier list and does not
  // add to it.
  char hosts[DWMON_NET_ADDR_MAX][65];
  u16 ports[DWMON_NET_ADDR_MAX];
  u32 n = 0;
  const i32 rc = addr_list(v, DWMON_NET_ADDR_MAX, hosts, ports, &n, nullptr);
  if (rc != 0) return rc;
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < i; ++j) {
      const bool same_host = strcasecmp(hosts[i], hosts[j]) == 0;
      if (netcfg && same_host && ports[i] == ports[j]) {
        say(stderr, "Configured same ip:port[%s:%d]!\n", hosts[i], static_cast<int>(ports[i]));
        return BAD_VALUE;
      }
      if (!netcfg && (same_host || ports[i] == ports[j])) {
        say(stderr, "Configured same ip or port[%s:%d]!\n", hosts[i], static_cast<int>(ports[i]));
        return BAD_VALUE;
      }
    }
  u32* count = netcfg ? &sys->n_netcfg : &sys->n_netsvr;
  char(*dst_hosts)[65] = netcfg ? sys->netcfg_host : sys->netsvr_host;
  u16* dst_ports = netcfg ? sys->netcfg_port : sys->netsvr_port;
  for (u32 i = 0; i < n; ++i) {
    std::memcpy(dst_hosts[i], hosts[i], 65);
    dst_ports[i] = ports[i];
  }
  *count = n;
  return 0;
}

i32 add_dw_ip(dwmon_cfg_sys* sys, dwmon_grp* g, const char* v) {
  // Addresses count only while no MON_NETCFG_ADDR is stored; add_dw_name has the opposite test.
  // The choice depends on what has been read so far, so MON_NETCFG_ADDR has to come before the
  // groups' watcher keys. The key that does not apply is skipped with 0, not refused.
  if (sys->n_netcfg > 0) return 0;
  if (g->n_dw >= DWMON_DW_MAX) {
    say(stderr, "cannot configure more than %d MON_DW_IP!\n", static_cast<int>(DWMON_DW_MAX));
    return BAD_VALUE;
  }
  char list[VALUE_MAX + 1];
  u32 prio = 8;
  if (dwmon_cfg_get_takeover_priority(v, list, &prio) != 0) return BAD_VALUE;
  i16 count = 0;
  (void)utl_cfg_get_ip_port_num(list, &count);
  // A list that is too long is refused here, because addr_list would quietly stop at
  // DWMON_ADDR_MAX items.
  if (count <= 0 || static_cast<u32>(count) > DWMON_ADDR_MAX) {
    say(stderr, "Invalid MON_DW_IP value: %s!\n", v);
    return BAD_VALUE;
  }
  // The entry is built apart from the group and copied in only when every check has passed, so a
  // failing line leaves the group's array and n_dw as they were. The scratch entry is freed on
  // both outcomes.
  auto* e = static_cast<dwmon_dw*>(os_malloc(sizeof(dwmon_dw)));
  if (e == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(e, 0, sizeof *e);
  e->priority = prio;
  u32 n = 0;
  i32 rc = addr_list(list, DWMON_ADDR_MAX, e->host, e->port, &n, "Invalid MON_DW_IP value: %s!\n");
  for (u32 i = 0; rc == 0 && i < n; ++i) {
    // Two searches are needed: the record's groups hold the entries already accepted, but this
    // entry is not linked in yet, so a pair repeated inside the same value is found only by the
    // inner loop.
    bool dup = dwmon_check_ip_port_exist(sys, e->host[i], e->port[i]) == 1;
    for (u32 j = 0; j < i && !dup; ++j) dup = strcasecmp(e->host[i], e->host[j]) == 0 && e->port[i] == e->port[j];
    if (dup) {
      say(stderr, "Configured same ip:port[%s:%d]!\n", e->host[i], static_cast<int>(e->port[i]));
      rc = BAD_VALUE;
    }
  }
  if (rc == 0) {
    e->count = n;
    g->dw[g->n_dw++] = *e;
  }
  os_free(e);
  return rc;
}

i32 add_dw_name(dwmon_cfg_sys* sys, dwmon_grp* g, const char* v) {
  if (sys->n_netcfg == 0) return 0;
  if (g->n_dw >= DWMON_DW_MAX) {
    say(stderr, "cannot configure more than %d MON_DW_IP!\n", static_cast<int>(DWMON_DW_MAX));
    return BAD_VALUE;
  }
  char text[VALUE_MAX + 1];
  cl::copy(text, v, VALUE_MAX);
  // One slot more than an entry can hold, so that a list with one name too many shows up as n >
  // DWMON_ADDR_MAX instead of looking exactly full.
  char names[DWMON_ADDR_MAX + 1][UTL_NAME_SLOT_SIZE];
  const u32 n = utl_str_to_name_arr(text, DWMON_ADDR_MAX + 1, names);
  if (n == 0 || n > DWMON_ADDR_MAX) {  // more than the entry holds: refused, never cut
    say(stderr, "MON_DW_UID is invalid!");
    return BAD_VALUE;
  }
  dwmon_dw& e = g->dw[g->n_dw];
  std::memset(&e, 0, sizeof e);
  for (u32 i = 0; i < n; ++i) cl::copy(e.name[i], names[i], 128);
  e.count = n;
  // A name list has no priority syntax, so the entry gets 8, the same value split_priority gives
  // an address list without a priority.
  e.priority = 8;
  ++g->n_dw;
  return 0;
}

i32 add_global(dwmon_cfg_sys* s, const other_ini_desc* d, const char* key, const char* v) {
  if (key_is(key, "MON_LOG_PATH")) return store_path(s->log_path, v, "MON_LOG_PATH is invalid!\n");
  if (key_is(key, "MON_WALLET_LOCATION"))
    return store_path(s->wallet_location, v, "MON_WALLET_LOCATION is invalid!\n");
  if (key_is(key, "MON_NAME")) {
    // An overlong name is refused rather than cut. An empty one passes here;
    // dwmon_cfg_sys_validate refuses it when MON_INST_NUM is above 1.
    if (std::strlen(v) > DWMON_NAME_MAX) return fixed(false, "MON_NAME is invalid!\n");
    cl::copy(s->mon_name, v, DWMON_NAME_MAX);
    return 0;
  }
  if (key_is(key, "MON_NETCFG_ADDR")) return store_net(s, v, true);
  if (key_is(key, "MON_NETSVR_ADDR")) return store_net(s, v, false);
  u64 n = 0;
  if (int_value(v, &n) != 0) return BAD_VALUE;
  i32 rc = 0;
  // u is narrowed before the checks but stored only after they pass, and they test n. For
  // 4294967297, u would be 1, yet MON_DW_CONFIRM refuses it because n is above 1. New branches
  // must also test n and store u.
  const u32 u = static_cast<u32>(n);
  if (key_is(key, "MON_DW_CONFIRM")) {
    if ((rc = fixed(n <= 1, "MON_DW_CONFIRM must be 0 or 1!\n")) == 0) s->confirm = u;
  } else if (key_is(key, "MON_LOG_INTERVAL")) {
    rc = fixed(n <= 1 || (n >= 5 && n <= 3600), "MON_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n");
    if (rc == 0) s->log_interval = u;
  } else if (key_is(key, "MON_LOG_FILE_SIZE")) {
    if ((rc = fixed(n >= 16 && n <= 2048, "MON_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n")) == 0)
      s->log_file_size = u;
  } else if (key_is(key, "MON_LOG_SPACE_LIMIT")) {
    rc = fixed(n == 0 || (n >= 256 && n <= 4096), "MON_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n");
    if (rc == 0) s->log_space_limit = u;
  } else if (key_is(key, "MON_LOG_FLAG")) {
    if ((rc = fixed(n <= 1, "MON_LOG_FLAG must be 0 or 1!\n")) == 0) s->log_flag = u;
  } else if (key_is(key, "MON_TAKEOVER_SHUTDOWN")) {
    if ((rc = fixed(n <= 86400, "MON_TAKEOVER_SHUTDOWN is invalid(must between 0~86400)!\n")) == 0)
      s->takeover_shutdown = u;
  } else if (key_is(key, "MON_HB_INTERVAL")) {
    if ((rc = ranged(d, n, "MON_HB_INTERVAL is invalid(must between %d~%d)!\n")) == 0)
      s->hb_interval = static_cast<u16>(u);
  } else if (key_is(key, "MON_BRO_INTERVAL")) {
    if ((rc = ranged(d, n, "MON_BRO_INTERVAL is invalid(must between %d~%d)!\n")) == 0)
      s->bro_interval = static_cast<u16>(u);
  } else if (key_is(key, "MON_VOTE_INTERVAL")) {
    if ((rc = ranged(d, n, "MON_VOTE_INTERVAL is invalid(must between %d~%d)!\n")) == 0) s->vote_interval = u;
  } else if (key_is(key, "MON_INST_NUM")) {
    rc = ranged(d, n, "MON_INST_NUM is invalid(must between %d~%d)!\n");
    // The parity test runs only when the range test passed, so a bad value prints one message, not
    // two.
    if (rc == 0 && n % 2 == 0) rc = fixed(false, "MON_INST_NUM must be odd!\n");
    if (rc == 0) s->inst_num = static_cast<u16>(u);
  } else if (key_is(key, "MON_ID")) {
    if ((rc = ranged(d, n, "MON_ID is invalid(must between %d~%d)!\n")) == 0) s->mon_id = u;
  } else if (key_is(key, "MON_MID")) {
    if ((rc = ranged(d, n, "MON_MID must between %d and %d!\n")) == 0) s->mid = u;
  } else if (key_is(key, "MON_MESSAGE_CHECK")) {
    if ((rc = fixed(n <= 1, "MON_MESSAGE_CHECK must be 0 or 1!\n")) == 0) s->message_check = u;
  } else if (key_is(key, "MON_USE_RDMA")) {
    if ((rc = ranged(d, n, "MON_USE_RDMA is invalid(must between %d~%d)!\n")) == 0) s->use_rdma = u;
  } else if (key_is(key, "MON_MAX_SEND_WR")) {
    if ((rc = ranged(d, n, "MON_MAX_SEND_WR is invalid(must between %d~%d)!\n")) == 0) s->max_send_wr = u;
  } else if (key_is(key, "MON_MAX_RECV_WR")) {
    if ((rc = ranged(d, n, "MON_MAX_RECV_WR is invalid(must between %d~%d)!\n")) == 0) s->max_recv_wr = u;
  } else if (key_is(key, "MON_CQ_MOD")) {
    if ((rc = ranged(d, n, "MON_CQ_MOD is invalid(must between %d~%d)!\n")) == 0) s->cq_mod = u;
  } else if (key_is(key, "MON_MAX_BLK_SIZE")) {
    if ((rc = ranged(d, n, "MON_MAX_BLK_SIZE is invalid(must between %d~%d)!\n")) == 0) s->max_blk_size = u;
  } else if (key_is(key, "MON_MAX_INLINE_DATA")) {
    if ((rc = ranged(d, n, "MON_MAX_INLINE_DATA is invalid(must between %d~%d)!\n")) == 0) s->max_inline_data = u;
  } else {
    rc = BAD_KEY;
  }
  return rc;
}

// Clears the record without freeing anything. A record that still owns groups or instances must go
// through dwmon_cfg_sys_destroy first, or its lists are lost. Values left at 0 here are judged
// later by dwmon_cfg_sys_validate.
void set_defaults(dwmon_cfg_sys* sys) {
  std::memset(static_cast<void*>(sys), 0, sizeof *sys);
  sys->log_file_size = 64;
  sys->log_interval = 1;
}

bool name_ok(const char* name) {
  // The bounded length reads at most one byte past the limit, enough to tell a name that fits from
  // one that is too long. Null counts as empty and is refused.
  const size_t l = name == nullptr ? 0 : strnlen(name, DWMON_NAME_MAX + 1);
  return l > 0 && l <= DWMON_NAME_MAX;
}

// Run by both the group and the instance creator before they allocate, so a refused name leaves
// nothing to undo. `file` is null for the message form, which has no path to name in the text.
i32 duplicate(dwmon_cfg_sys* sys, const char* name, const char* file) {
  if (dwmon_cfg_find_by_name(sys, name) == nullptr) return 0;
  if (file != nullptr) {
    say(stderr, "subname [%s] is duplicated in %s.\n", name, file);
    elog_report_ex(EL_ERROR, "subname [%s] is duplicated in %s.\n", name, file);
  } else {
    say(stderr, "subname [%s] is duplicated. Check qzgrpmon.ini\n", name);
    elog_report_ex(EL_ERROR, "subname [%s] is duplicated. Check qzgrpmon.ini\n", name);
  }
  return EC_DUPLICATE_CONFIGURATION_NAME;
}

dwmon_inst* new_inst(dwmon_cfg_sys* sys, const char* name) {
  return mon::new_inst<dwmon_inst>(sys, name);
}

// The kind-18 handlers of the sectioned reader.
i32 svc_grp_create(qzenv*, void* target, const char* name, void** out, const char* path) {
  // A typed local takes the result because a void** cannot be passed as a dwmon_grp**. It starts
  // as null, so the reader gets a null section when the creation fails.
  dwmon_grp* g = nullptr;
  const i32 rc = dwmon_cfg_grp_create(static_cast<dwmon_cfg_sys*>(target), name, &g, path);
  *out = g;
  return rc;
}
i32 svc_grp_add(qzenv*, void* target, void* grp, const char* key, const char* value) {
  return dwmon_cfg_grp_add_value(static_cast<dwmon_cfg_sys*>(target), static_cast<dwmon_grp*>(grp), key, value);
}
i32 svc_inst_create(qzenv*, void* target, const char* name, void** out, const char* path) {
  dwmon_inst* in = nullptr;
  const i32 rc = dwmon_cfg_inst_create(static_cast<dwmon_cfg_sys*>(target), name, &in, path);
  *out = in;
  return rc;
}
i32 svc_inst_add(qzenv*, void* target, void* inst, const char* key, const char* value) {
  return dwmon_cfg_inst_add_value(static_cast<dwmon_cfg_sys*>(target), static_cast<dwmon_inst*>(inst), key, value);
}

// Runs when the library is loaded, so the sectioned reader finds these handlers without callers
// having to register anything.
__attribute__((constructor)) void register_dwmon(void) {
  g_ini_svc.monitor = {svc_grp_create, svc_grp_add, svc_inst_create, svc_inst_add};
}

bool grp_key(const char* k) { return key_is(k, "MON_INST_OGUID") || key_is(k, "MON_DW_IP"); }
bool inst_key(const char* k) {
  return key_is(k, "MON_INST_ID") || key_is(k, "MON_HOST") || key_is(k, "MON_PORT") || key_is(k, "MON_VOTE_PRIORITY");
}

// The message form: one line.  `state` is the current section's kind (0
// none, 1 group, 2 instance).
struct msg_ctx {
  // The name from the latest section header, meaningful only while has_pending is true. A header
  // does not tell whether it opens a group or an instance, so creation waits for a key that does.
  char pending[DWMON_NAME_MAX + 1];
  bool has_pending = false;
  u32 state = 0;
  dwmon_grp* grp = nullptr;
  dwmon_inst* inst = nullptr;
};

i32 msg_line(dwmon_cfg_sys* sys, msg_ctx& c, const char* line, char* key, char* value) {
  // A header only records its name. A second header before any deciding key overwrites the first,
  // and that first section is then never created.
  if (line[0] == '[' && ini_decode_subname(line, key) == 1) {
    if (!name_ok(key)) {
      say(stderr, "Invalid [group_name], empty or length more than 16!\n");
      return BAD_VALUE;
    }
    cl::copy(c.pending, key, DWMON_NAME_MAX);
    c.has_pending = true;
    return 0;
  }
  if (ini_decode_line(line, key, value) != 1) {
    say(stderr, "Invalid config para.\n");
    return BAD_VALUE;
  }
  const bool g = grp_key(key), in = inst_key(key);
  // Global keys take this way with c.grp still null, which dwmon_cfg_grp_add_value allows for
  // them. They neither open the pending section nor change the current state.
  if (!g && !in) return dwmon_cfg_grp_add_value(sys, c.grp, key, value);
  const u32 want = g ? 1 : 2;
  // The first deciding key after a header creates the section. After "[A]", MON_DW_IP makes A a
  // group and MON_PORT makes it an instance. From then on, deciding keys of the other kind are
  // skipped until a new header arrives.
  if (c.has_pending) {
    const i32 rc = g ? dwmon_cfg_grp_create(sys, c.pending, &c.grp, nullptr)
                     : dwmon_cfg_inst_create(sys, c.pending, &c.inst, nullptr);
    if (rc < 0) return rc;
    c.has_pending = false;
    c.state = want;
  } else if (c.state != want) {
    return 0;  // out of place: skipped in this form
  }
  return g ? dwmon_cfg_grp_add_value(sys, c.grp, key, value) : dwmon_cfg_inst_add_value(sys, c.inst, key, value);
}

}  // namespace

// ---- small parts ------------------------------------------------------------------------------

bool mon::split_priority(const char* text, char* list, u32* priority) {
  // Splits "(priority,list)" or a bare list. `list` must have room for the whole text with its end
  // byte, as the text is copied in first. On a false return it holds that copy and the priority is
  // 8, so callers must go by the result.
  const size_t full = std::strlen(text);
  std::memcpy(list, text, full + 1);
  *priority = 8;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  size_t l = std::strlen(p);
  while (l > 0 && (p[l - 1] == ' ' || p[l - 1] == '\t')) --l;
  const char* comma = nullptr;
  for (size_t i = 0; i < l && comma == nullptr; ++i)
    if (p[i] == ',') comma = p + i;
  if (comma != nullptr) {
    const char* last = comma;
    for (const char* q = comma; q < p + l; ++q)
      if (*q == ',') last = q;
    if (p[0] == '(' && l > 4 && p[l - 1] == ')' && last == p + 2 && p[1] >= '1' && p[1] <= '8') {
      *priority = static_cast<u32>(p[1] - '0');
      const size_t n = l - 4;  // between the ',' and the ')'
      for (size_t i = 0; i < n; ++i) list[i] = p[3 + i];  // moves left: no overlap harm
      list[n] = '\0';
      return true;
    }
    return false;
  }
  // Without a comma the text is a bare list and keeps priority 8. A bracket at either end means a
  // broken priority form and is refused. Outer blanks are ignored for this test but stay in
  // `list`.
  return p[0] != '(' && l >= 2 && p[l - 1] != ')';
}

// Reads decimal, or hexadecimal after 0x, once ini_is_integer has accepted the text. A leading
// zero does not mean octal: "010" gives 10 and "000" gives 0. *out is written only on success, and
// the range is left to the caller.
bool mon::int_value(const char* text, u64* out) {
  char t[VALUE_MAX + 1];
  cl::copy(t, text, VALUE_MAX);
  if (ini_is_integer(t) != 1) return false;
  const char* p = t;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    *out = std::strtoull(p + 2, nullptr, 16);
    return true;
  }
  while (*p == '0') ++p;
  *out = *p == '\0' ? 0 : std::strtoull(p, nullptr, 10);
  return true;
}

bool mon::store_path(char* field, const char* text) {
  char t[VALUE_MAX + 1];
  cl::copy(t, text, VALUE_MAX);
  if (t[0] == '\0' || is_valid_pathname(t, 0) != 1) return false;
  // The end of the path is trimmed on the local copy after the check, and the field is written
  // last. A refused path therefore leaves the earlier setting in place.
  cut_path_end_dir(t);
  cl::copy(field, t, 256);
  return true;
}

QZ_API i32 dwmon_cfg_get_takeover_priority(const char* text, char* list, u32* priority) {
  if (mon::split_priority(text, list, priority)) return 0;
  say(stderr, "Invalid MON_DW_IP value: %s!\n", text);
  return BAD_VALUE;
}

// Looks through the groups already linked into the record. An address entry still being built is
// not seen, so add_dw_ip compares that one itself.
QZ_API i32 dwmon_check_ip_port_exist(const dwmon_cfg_sys* sys, const char* host, u16 port) {
  for (const dwmon_grp* g = sys->grp_first; g != nullptr; g = g->next)
    if (mon::grp_has_addr(g, host, port)) return 1;
  return 0;
}

QZ_API i32 dwmon_cfg_conn_uid_check(char (*names)[129], u32 count, u32* ids) {
  // Stops at the first name that is not found and returns the lookup's own code. The ids before
  // that name are already filled, so the array is usable only after a 0.
  for (u32 i = 0; i < count; ++i) {
    u16 uid = 0xFFFF, sid = 0xFFFF;
    const i32 rc = netsvr_cfg_find_usr_id_by_name(names[i], &uid, &sid);
    if (rc != 0) {
      say(stderr, "MON_DW_NAME %s is not found!\n", names[i]);
      return rc;
    }
    ids[i] = uid;
  }
  return 0;
}

QZ_API i32 dwmon_cfg_rdma_check(dwmon_cfg_sys* s) {
  // Without RDMA the configured numbers are overwritten by the defaults, so the record holds
  // usable values either way. max_inline_data is not touched on any path.
  if (s->use_rdma == 0) {
    s->max_send_wr = RDMA_SEND;
    s->max_recv_wr = RDMA_RECV;
    s->cq_mod = RDMA_CQ;
    s->max_blk_size = RDMA_BLK;
    return 0;
  }
  // One zero among the four resets all of them, including those the user did set, because the
  // limits depend on each other.
  if (s->max_send_wr == 0 || s->max_recv_wr == 0 || s->cq_mod == 0 || s->max_blk_size == 0) {
    s->max_send_wr = RDMA_SEND;
    s->max_recv_wr = RDMA_RECV;
    s->cq_mod = RDMA_CQ;
    s->max_blk_size = RDMA_BLK;
    elog_report_ex(EL_INFO,
                   "%s, parameter value invalid, reset default value: MAX_SEND_WR %d, MAX_RECV_WR %d, CQ_MOD %d, "
                   "MAX_BLK_SIZE %d",
                   "dwmon_cfg_rdma_check", static_cast<int>(RDMA_SEND), static_cast<int>(RDMA_RECV),
                   static_cast<int>(RDMA_CQ), static_cast<int>(RDMA_BLK));
  }
  // Send must stay below receive, and equal values are adjusted too: 512 and 512 give a send of
  // 256. A receive of 1 would halve to 0, so send is held at 1.
  if (s->max_send_wr >= s->max_recv_wr) {
    s->max_send_wr = s->max_recv_wr / 2 == 0 ? 1 : s->max_recv_wr / 2;
    elog_report_ex(EL_INFO, "MAX_SEND_WR is bigger than MAX_RECV_WR, MAX_SEND_WR adjust to value %d, MAX_RECV_WR %d",
                   static_cast<int>(s->max_send_wr), static_cast<int>(s->max_recv_wr));
  }
  // Must follow the send adjustment, since it compares with the final send value. With send 256
  // and cq 300, cq becomes 255; with send 1 it stays at 1 instead of dropping to 0.
  if (s->cq_mod >= s->max_send_wr) {
    s->cq_mod = s->max_send_wr - 1 == 0 ? 1 : s->max_send_wr - 1;
    elog_report_ex(EL_INFO, "CQ_MOD is bigger than MAX_SEND_WR, CQ_MOD adjust to value %d, MAX_SEND_WR %d",
                   static_cast<int>(s->cq_mod), static_cast<int>(s->max_send_wr));
  }
  return 0;
}

QZ_API i32 dwmon_cfg_split_ip_port(const char* text, char* host, u16* port) {
  // Both outputs are reset first, so after a failure the host is empty and the port 0, even for a
  // null text.
  host[0] = '\0';
  *port = 0;
  if (text == nullptr) return BAD_VALUE;
  // The last colon separates the port, since an IPv6 host has colons of its own. A text that
  // starts with its only colon has no host and is refused.
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon == text) return BAD_VALUE;
  const size_t hl = static_cast<size_t>(colon - text);
  char h[DWMON_ITEM_SIZE];
  if (hl >= sizeof h) return BAD_VALUE;
  std::memcpy(h, text, hl);
  h[hl] = '\0';
  if (h[0] == '[') {
    // For "[::1]:5000", hl is 5. The closing bracket becomes the end byte, "::1" is validated, and
    // the move shifts 4 bytes left, end byte included. hl below 3 would be empty brackets or less.
    if (hl < 3 || h[hl - 1] != ']') return BAD_VALUE;
    h[hl - 1] = '\0';
    if (ipv6_validate(h + 1) != 1) return BAD_VALUE;
    std::memmove(h, h + 1, hl - 1);
  }
  if (std::strlen(h) > 64) return BAD_VALUE;  // never cut
  const char* digits = colon + 1;
  if (*digits == '\0' || std::strlen(digits) > 10) return BAD_VALUE;
  u64 n = 0;
  for (const char* q = digits; *q != '\0'; ++q) {
    if (*q < '0' || *q > '9') return BAD_VALUE;
    n = n * 10 + static_cast<u64>(*q - '0');
  }
  const u16 p = static_cast<u16>(n);  // kept to 16 bits
  if (p == 0xFFFF) return BAD_VALUE;
  cl::copy(host, h, 64);
  *port = p;
  return 0;
}

// Splits on '/' only and leaves the items unchecked. "a:1/b:2" fills two slots, and "a:1/" also
// fills two, the second one empty. The caller provides a slot for each item; an item longer than a
// slot is cut to fit.
QZ_API i32 dwmon_cfg_get_ip_port_str(const char* text, u32* count, char (*slots)[DWMON_ITEM_SIZE]) {
  *count = 0;
  if (text == nullptr || text[0] == '\0') return 0;
  const char* p = text;
  for (;;) {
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

// ---- the record --------------------------------------------------------------------------------

QZ_API void* dwmon_cfg_find_by_name(dwmon_cfg_sys* sys, const char* name) {
  return mon::find_by_name(sys, name);
}

QZ_API void dwmon_cfg_sys_destroy(dwmon_cfg_sys* sys) {
  mon::destroy(sys);
}

QZ_API i32 dwmon_cfg_grp_create(dwmon_cfg_sys* sys, const char* name, dwmon_grp** out, const char* file) {
  if (out != nullptr) *out = nullptr;
  if (!name_ok(name)) {
    say(stderr, "Invalid [group_name], empty or length more than 16!\n");
    elog_report_ex(EL_ERROR, "Invalid [group_name], empty or length more than 16!\n");
    return BAD_VALUE;
  }
  char copy[DWMON_NAME_MAX + 1];
  cl::copy(copy, name, DWMON_NAME_MAX);
  if (dw2_check_include_key_str(copy) == 1) {
    const char* fmt = "Invalid group name[%s], cannot use same string which was used in qzmonitor command.\n";
    say(stderr, fmt, name);
    elog_report_ex(EL_ERROR, fmt, name);
    return BAD_VALUE;
  }
  // The name checks and the duplicate search come before the allocation, so from here on running
  // out of memory is the one failure left, and the record is still unchanged then.
  const i32 rc = duplicate(sys, name, file);
  if (rc != 0) return rc;
  auto* g = mon::new_node<dwmon_grp>(name);
  if (g == nullptr) return EC_OUT_OF_MEMORY;
  mon::link_tail(sys->grp_first, sys->grp_last, sys->n_grp, g);
  if (out != nullptr) *out = g;
  return 0;
}

QZ_API i32 dwmon_cfg_inst_create(dwmon_cfg_sys* sys, const char* name, dwmon_inst** out, const char* file) {
  if (out != nullptr) *out = nullptr;
  if (!name_ok(name)) {
    say(stderr, "Invalid [inst_name], empty or length more than 16!\n");
    elog_report_ex(EL_ERROR, "Invalid [inst_name], empty or length more than 16!\n");
    return BAD_VALUE;
  }
  const i32 rc = duplicate(sys, name, file);
  if (rc != 0) return rc;
  dwmon_inst* in = new_inst(sys, name);
  if (in == nullptr) return EC_OUT_OF_MEMORY;
  if (out != nullptr) *out = in;
  return 0;
}

QZ_API i32 dwmon_cfg_grp_add_value(dwmon_cfg_sys* sys, dwmon_grp* grp, const char* key, const char* value) {
  if (key == nullptr) return BAD_KEY;
  const char* v = value == nullptr ? "" : value;
  // Outside a section only global keys are taken. This test comes before the table lookup, so an
  // unknown key there returns BAD_VALUE, while inside a group it returns BAD_KEY.
  if (grp == nullptr && !is_global(key)) {
    say(stderr, "Invalid [group_name] or the file contains unrecognized characters!\n");
    return BAD_VALUE;
  }
  if (strnlen(v, VALUE_MAX + 1) > VALUE_MAX) return BAD_VALUE;
  const other_ini_desc* d = row_of(key);
  if (d == nullptr) return BAD_KEY;
  if (is_global(key)) return add_global(sys, d, key, v);
  if (key_is(key, "MON_INST_OGUID")) {
    u64 n = 0;
    if (int_value(v, &n) != 0) return BAD_VALUE;
    // The limit is the largest signed 32-bit number and is tested before the narrowing, so a
    // larger value is refused and not wrapped.
    if (n > 2147483647u) return fixed(false, "MON_INST_OGUID must between 0 and 2147483647!\n");
    grp->oguid = static_cast<u32>(n);
    return 0;
  }
  if (key_is(key, "MON_DW_IP")) return add_dw_ip(sys, grp, v);
  if (key_is(key, "MON_DW_NAME")) return add_dw_name(sys, grp, v);
  return BAD_KEY;
}

QZ_API i32 dwmon_cfg_inst_add_value(dwmon_cfg_sys* sys, dwmon_inst* inst, const char* key, const char* value) {
  (void)sys;
  if (inst == nullptr || key == nullptr) return BAD_KEY;
  const char* v = value == nullptr ? "" : value;
  if (strnlen(v, VALUE_MAX + 1) > VALUE_MAX) return BAD_VALUE;
  const other_ini_desc* d = row_of(key);
  if (d == nullptr) return BAD_KEY;
  if (key_is(key, "MON_HOST")) {
    // An overlong host is not refused on its own line. The flag is set and the host emptied, and
    // dwmon_cfg_sys_validate then fails with a message that names the instance. A later MON_HOST
    // that fits clears the flag again.
    inst->host_too_long = std::strlen(v) > 64 ? 1 : 0;
    if (inst->host_too_long != 0)
      inst->host[0] = '\0';
    else
      cl::copy(inst->host, v, 64);
    return 0;
  }
  // The key is settled before the number is parsed, so a key that does not belong to an instance
  // gives BAD_KEY even when its value is no number. It also leaves MON_VOTE_PRIORITY as the one
  // case for the last branch below.
  if (!key_is(key, "MON_INST_ID") && !key_is(key, "MON_PORT") && !key_is(key, "MON_VOTE_PRIORITY")) return BAD_KEY;
  u64 n = 0;
  if (int_value(v, &n) != 0) return BAD_VALUE;
  if (key_is(key, "MON_INST_ID")) {
    if (ranged(d, n, "MON_INST_ID must between %d and %d!\n") != 0) return BAD_VALUE;
    inst->id = static_cast<u32>(n);
  } else if (key_is(key, "MON_PORT")) {
    if (ranged(d, n, "MON_PORT is invalid(must between %d~%d)!\n") != 0) return BAD_VALUE;
    inst->port = static_cast<u16>(n);
  } else {
    if (ranged(d, n, "MON_VOTE_PRIORITY must between %d and %d!\n") != 0) return BAD_VALUE;
    inst->vote_priority = static_cast<u32>(n);
  }
  return 0;
}

// ---- validation and start ------------------------------------------------------------------------

QZ_API i32 dwmon_cfg_sys_validate(dwmon_cfg_sys* s) {
  // Checks the relations between keys that no single line can show, and also completes the record:
  // it may add an instance and adjust intervals and RDMA limits. It must run once, after the whole
  // text is read.
  if (s->n_grp == 0) {
    say(stdout, "Group num cannot be less than 1 in qzmonitor.ini!\n");
    return BAD_VALUE;
  }
  if (s->n_grp > DWMON_GRP_MAX) {
    say(stderr, "Group num cannot be more than %d in qzmonitor.ini!\n", static_cast<int>(DWMON_GRP_MAX));
    return BAD_VALUE;
  }
  for (const dwmon_grp* g = s->grp_first; g != nullptr; g = g->next) {
    if (!name_ok(g->name)) {
      say(stdout, "Invalid group_name(%s), length must between 1 and %d!\n", g->name, static_cast<int>(DWMON_NAME_MAX));
      return BAD_VALUE;
    }
    if (g->n_dw == 0) {
      say(stdout, "Group(%s) must configure at least one MON_DW_IP!\n", g->name);
      return BAD_VALUE;
    }
    if (g->n_dw > DWMON_DW_MAX) {
      say(stdout, "Num of MON_DW_IP in group(%s) invalid, cannot be more than %d!\n", g->name,
          static_cast<int>(DWMON_DW_MAX));
      return BAD_VALUE;
    }
    // Compares each group with all the others, so OGUIDs must be unique across the record.
    for (const dwmon_grp* o = s->grp_first; o != nullptr; o = o->next)
      if (o != g && o->oguid == g->oguid) {
        say(stderr, "Can not configure same INST_OGUID value in different group!.\n");
        return BAD_VALUE;
      }
  }
  if (s->n_inst == 0) {
    // With no instance section the monitor stands alone: one instance "MON0" is added and both
    // intervals get fixed values, replacing configured ones. It is added before MON_INST_NUM is
    // tested, so on the error below the record has it and the caller's destroy has to free it.
    if (new_inst(s, "MON0") == nullptr) return EC_OUT_OF_MEMORY;
    s->bro_interval = 100;
    s->vote_interval = 300;
    if (s->inst_num <= 1) return dwmon_cfg_rdma_check(s);
    say(stderr, "MON_INST_NUM(%d) is larger than 1, but total instance number(%d) is less than it!.\n",
        static_cast<int>(s->inst_num), 0);
    return BAD_VALUE;
  }
  bool own = false;
  for (const dwmon_inst* in = s->inst_first; in != nullptr; in = in->next) {
    if (!name_ok(in->name)) {
      say(stdout, "Invalid inst_name(%s), length must between 1 and %d!\n", in->name,
          static_cast<int>(DWMON_NAME_MAX));
      return BAD_VALUE;
    }
    if (in->host[0] == '\0' || in->host_too_long != 0) {
      say(stdout, "Invalid MON_HOST in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    if (in->port < 1024) {
      say(stdout, "Invalid MON_PORT in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    // Starts after `in`, as earlier pairs were compared in earlier rounds. Instances may share a
    // host or a port, but not both, and never an id.
    for (const dwmon_inst* o = in->next; o != nullptr; o = o->next) {
      if (o->id == in->id) {
        say(stderr, "Can not configure same MON_INST_ID value in different inst!.\n");
        return BAD_VALUE;
      }
      if (o->port == in->port && strcasecmp(o->host, in->host) == 0) {
        say(stderr, "Can not configure same MON_HOST and MON_PORT value in different inst!.\n");
        return BAD_VALUE;
      }
    }
    if (in->id == 0 && s->inst_num > 1) {
      say(stdout, "Invalid MON_INST_ID in [%s]!\n", in->name);
      return BAD_VALUE;
    }
    if (in->id == s->mon_id) own = true;
  }
  if (!own) {
    say(stderr, "Invalid MON_ID(%d). No such inst!.\n", static_cast<int>(s->mon_id));
    return BAD_VALUE;
  }
  // MON_INST_NUM starts at 0, so a text with instance sections must set it: one section with the
  // key left out already fails here, 1 being more than 0.
  if (s->n_inst > s->inst_num) {
    say(stderr, "Invalid MON_INST_NUM(%d). There are more instances!.\n", static_cast<int>(s->inst_num));
    return BAD_VALUE;
  }
  // Past the test above this means exactly one instance. The checks below for confirm mode,
  // intervals and names apply only to several cooperating monitors.
  if (s->inst_num <= 1) {
    if (s->bro_interval > s->vote_interval) s->bro_interval = static_cast<u16>(s->vote_interval);
    return dwmon_cfg_rdma_check(s);
  }
  if (s->n_inst < s->inst_num) {
    say(stderr, "MON_INST_NUM(%d) is larger than 1, but total instance number(%d) is less than it!.\n",
        static_cast<int>(s->inst_num), static_cast<int>(s->n_inst));
    return BAD_VALUE;
  }
  if (s->confirm == 0) {
    say(stderr, "Invalid MON_DW_CONFIRM(%d). Current monitor must be in CONFIRM mode if MON_INST_NUM > 1.\n", 0);
    return BAD_VALUE;
  }
  if (s->vote_interval == 0) {
    say(stderr, "Invalid MON_VOTE_INTERVAL(%d). MON_VOTE_INTERVAL must configurated if MON_INST_NUM > 1.\n", 0);
    return BAD_VALUE;
  }
  // The vote interval is known to be nonzero here, so lowering the other one to it cannot produce
  // 0. The narrowing keeps the value, because it is smaller than what the 16-bit field held.
  if (s->bro_interval > s->vote_interval) {
    s->bro_interval = static_cast<u16>(s->vote_interval);
  } else if (s->bro_interval == 0) {
    say(stderr, "Invalid MON_BRO_INTERVAL(%d). MON_BRO_INTERVAL must configurated if MON_INST_NUM > 1.\n", 0);
    return BAD_VALUE;
  }
  if (s->mon_name[0] == '\0') {
    say(stderr, "Invalid MON_NAME. MON_NAME must configurated if MON_INST_NUM > 1.\n");
    return BAD_VALUE;
  }
  if (s->hb_interval == 0) {
    say(stderr, "Invalid MON_HB_INTERVAL. MON_HB_INTERVAL must configurated if MON_INST_NUM > 1.\n");
    return BAD_VALUE;
  }
  return dwmon_cfg_rdma_check(s);
}

QZ_API i32 dwmon_cfg_sys_init(qzenv* env, dwmon_cfg_sys* sys, const char* path) {
  // An empty path returns before the record is touched, so here the caller's record is neither
  // reset nor destroyed. Every later failure destroys it.
  if (path == nullptr || path[0] == '\0') return EC_INVALID_PATH;
  set_defaults(sys);
  i32 rc = ini_read_other_info_for_posix_low(env, path, 18, sys);
  // Validation runs only after a clean read. A failure in either step frees whatever groups and
  // instances were already linked, so the caller never has to clean up a half-read record.
  if (rc >= 0) rc = dwmon_cfg_sys_validate(sys);
  if (rc < 0) {
    dwmon_cfg_sys_destroy(sys);
    return rc;
  }
  return 0;
}

QZ_API i32 dwmon_cfg_sys_init_by_msg(qzenv* env, dwmon_cfg_sys* sys, const char* text, u32 len) {
  (void)env;
  set_defaults(sys);
  // Line, key and value buffers on the heap: three lines of 4 KB.
  auto* buf = static_cast<char*>(os_malloc(size_t{3} * (MSG_LINE_MAX + 1)));
  if (buf == nullptr) return EC_OUT_OF_MEMORY;
  char* line = buf;
  char* key = buf + MSG_LINE_MAX + 1;
  char* value = key + MSG_LINE_MAX + 1;
  msg_ctx c;
  i32 rc = 0;
  u32 pos = 0, no = 0;
  while (text != nullptr && pos < len && rc == 0) {
    u32 next = len;
    (void)ini_read_line(text, pos, line, MSG_LINE_MAX, &next, len);
    ++no;
    rc = msg_line(sys, c, line, key, value);
    // If the line reader does not move forward, the position jumps to the end, so the loop always
    // finishes.
    pos = next > pos ? next : len;
  }
  os_free(buf);
  if (rc >= 0) rc = dwmon_cfg_sys_validate(sys);
  if (rc < 0) {
    dwmon_cfg_sys_destroy(sys);
    // `no` counts the lines read. For a bad line it is that line's number; when validation fails
    // it is the number of the last line, not the place of the fault.
    say(stderr, "Read ini msg error in line %d, code(%d)\n", static_cast<int>(no), rc);
    return rc;
  }
  return 0;
}
