// The archive configuration "qzarch.ini": the process record and its
// start, the reader callbacks of file kind 2 (sections and every key row
// with its range and rule), the destination and subscriber checks, and
// the release of destinations.
#include "cfg_dll/arch/arch_cfg.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/util.h"

namespace {

// The record that a null cfg stands for: the reader's section callback adds destinations to its
// list and the key callback fills it row by row, after which arch_cfg_sys_init_with_check marks it
// loaded and has it validated. Its mutex guards the destination list; has_init, raft_cnt,
// raft_learner and raft_vote_interval are written atomically as well. A cfg that is given, such as
// the scratch record of arch::read_text, takes the same path without this mutex.
arch_cfg_sys_t g_arch = {};  // all zeros: an unlocked mutex with default attributes
u32 g_rarch_ok = 0;

// The scratch record of a text this thread checks before it is written
// (arch::check_text).
constinit thread_local const arch_cfg_sys_t* t_checked = nullptr;

// The record that takes the Raft and XMAL keys and the RAFT count: the
// process record, whichever record the reader fills, except while a text
// is checked: its scratch record keeps them, so a check changes nothing.
arch_cfg_sys_t& shared_rec(arch_cfg_sys_t& r) { return &r == t_checked ? r : g_arch; }

// Rows of the archive block of the key table.
enum : u32 {
  // The numbers follow from position, K_DEST being 28 and K_VOTE_PRIORITY 66, and they index the
  // key table directly. A row put in the middle here shifts all later ones, so the table must
  // change in step.
  K_TYPE = 27, K_DEST, K_TIMER_NAME, K_FILE_SIZE, K_SPACE_LIMIT, K_HANG_FLAG, K_WAIT_APPLY, K_RESERVE_TIME,
  K_INCOMING_PATH, K_FLUSH_BUF_SIZE, K_XMAL_HB_INTERVAL, K_RAFT_HB_INTERVAL, K_RAFT_VOTE_INTERVAL, K_DEST_IP,
  K_DEST_PORT, K_XMAL_IP, K_XMAL_PORT, K_LOCAL_SHARE, K_LOCAL_SHARE_CHECK, K_SEND_DELAY, K_RAFT_SELF_ID,
  K_DEST_ID, K_RAFT_LEARNER, K_DEST_WAIT_APPLY, K_RECOVER_TIME, K_RAFT_PKG_INTERVAL, K_SELF_CENTER_ID,
  K_CENTER_ID, K_FAILOVER, K_SUBSCRIBE_MODE, K_THRESHOLD, K_RECV_PATH, K_STANDBY_APPLY, K_SEND_POLICY,
  K_SELF_DISTRICT_ID, K_DISTRICT_ID, K_SELF_CENTER_COMMIT, K_CENTER_COMMIT, K_SELF_VOTE_PRIORITY,
  K_VOTE_PRIORITY, K_LAST = K_VOTE_PRIORITY,
  K_ASM_MIRROR = 301, K_ASM_STRIPING = 302
};

// Rows whose value lives in the record itself and not in a destination, so they may stand before
// any section, when there is no destination pointer. A row that store_int or key_text writes
// through d must not be listed here, or a key outside a section would write through null.
bool is_global_row(u32 row) {
  switch (row) {
    case K_WAIT_APPLY: case K_XMAL_HB_INTERVAL: case K_RAFT_HB_INTERVAL: case K_RAFT_VOTE_INTERVAL: case K_XMAL_IP:
    case K_XMAL_PORT: case K_RESERVE_TIME: case K_LOCAL_SHARE: case K_LOCAL_SHARE_CHECK: case K_RAFT_SELF_ID:
    case K_RAFT_LEARNER: case K_ASM_MIRROR: case K_ASM_STRIPING: case K_RAFT_PKG_INTERVAL: case K_SELF_CENTER_ID:
    case K_SEND_POLICY: case K_SELF_DISTRICT_ID: case K_SELF_VOTE_PRIORITY: case K_SELF_CENTER_COMMIT:
      return true;
    default:
      return false;
  }
}

// The two ASM rows lie far outside the block of 27 to 66, so the range test alone would miss them.
bool is_arch_row(u32 row) { return (row >= K_TYPE && row <= K_LAST) || row == K_ASM_MIRROR || row == K_ASM_STRIPING; }

// The text is what ARCH_TYPE is matched against. The prefix starts a generated section name, and a
// null prefix means that arch_cfg_get_name makes no name for that type.
struct type_row {
  const char* text;
  const char* prefix;
};
// Indexed by the type code, so the order of entries must match the ARCH_TYPE values. A type added
// after SUBSCRIBE also needs the loop end and the range checks that name ARCH_TYPE_SUBSCRIBE to
// move.
const type_row k_types[] = {{"NONE", nullptr},
                            {"LOCAL", "ARCHIVE_LOCAL"},
                            {"REALTIME", "ARCHIVE_REALTIME"},
                            {"SYNC", "ARCHIVE_SYNC"},
                            {"ASYNC", "ARCHIVE_ASYNC"},
                            {"TIMELY", "ARCHIVE_TIMELY"},
                            {"REMOTE", "ARCHIVE_REMOTE"},
                            {"RAFT", nullptr},
                            {"LEARNER", nullptr},
                            {"SUBSCRIBE", "ARCHIVE_SUBSCRIBE"}};

// The format is used twice with the same single argument, so it must hold exactly one %s.
void arch_log(const char* fmt, const char* a) {
  aq_fprintf_inner(stderr, fmt, a);
  elog_report_ex(EL_ERROR, fmt, a);
}

// Takes off one separator at most, in either style: "/a/" becomes "/a", while "/a//" becomes
// "/a/". Empty text is left alone, which also keeps the index n - 1 valid.
void cut_end_sep(char* path) {
  const size_t n = std::strlen(path);
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
}

// The hook, when set, decides alone. Without it only these three spellings count as this host, so
// another address of the machine is not recognised.
bool is_local_addr(const char* host) {
  if (global_cfg_hook.is_own_addr != nullptr) return global_cfg_hook.is_own_addr(host) != 0;
  return strcasecmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "::1") == 0;
}

// A port text of at least 2 decimal digits up to 65535: the value, or -1.
i32 port_value(const char* p) {
  // The length test comes first so that the sum cannot wrap: five digits give 99999 at most. "80"
  // yields 80, while "7" is too short and "65536" too large, and both yield -1.
  const size_t n = std::strlen(p);
  if (n < 2 || n > 5) return -1;
  u32 v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + static_cast<u32>(p[i] - '0');
  }
  return v <= 65535 ? static_cast<i32>(v) : -1;
}

// Service entries of the client service file of that name.
i32 check_subscb_svc(const char* name) {
  auto* conf = static_cast<conf_global*>(os_malloc(sizeof(conf_global)));
  if (conf == nullptr) return EC_OUT_OF_MEMORY;
  // With the block zeroed, the count is 0 and the list empty unless the read fills them, so the
  // test below and the release loop work on defined values.
  std::memset(static_cast<void*>(conf), 0, sizeof *conf);
  conf_get_global_conf_value(0xFFFFFFFFu, conf);
  i32 rc = conf->svcs.count == 0 ? EC_INVALID_ARCHIVE_CONFIG_DESTINATION : 0;
  bool found = false;
  const i32 own_port = cl::para_int(nullptr, INI_PORT_NUM);
  for (conf_svc_node* n = conf->svcs.first; rc == 0 && n != nullptr; n = n->next) {
    // The walk goes on after a match, so if several entries carry the name, the addresses of each
    // are checked until one fails.
    if (n->name == nullptr || strcasecmp(n->name, name) != 0) continue;
    found = true;
    const char* p = n->addr != nullptr ? n->addr : "";
    while (rc == 0 && *p != '\0') {
      const char* end = std::strchr(p, ',');
      const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
      char item[ARCH_DEST_MAX + 1];
      // An item longer than the buffer is cut to fit it, but p later moves on by the full len, so
      // the cut tail is not taken for another address.
      const size_t l = len < sizeof item - 1 ? len : sizeof item - 1;
      std::memcpy(item, p, l);
      item[l] = '\0';
      // The last colon parts host and port, so "::1:5236" gives "::1" and 5236. An item without a
      // colon keeps the default port set below.
      char* colon = std::strrchr(item, ':');
      i32 port = 5236;
      if (colon != nullptr) {
        *colon = '\0';
        char* ps = colon + 1;
        cl::trim(ps);
        u32 v = 0;
        // At most five characters keep v far from wrapping, and an empty port such as in "host:"
        // is refused. Spaces around the number were trimmed before the count.
        bool ok = *ps != '\0' && std::strlen(ps) <= 5;
        for (const char* q = ps; ok && *q != '\0'; q++) {
          ok = *q >= '0' && *q <= '9';
          v = v * 10 + static_cast<u32>(*q - '0');
        }
        if (!ok || v > 65535) rc = EC_INVALID_PARAMETER_VALUE_838;
        port = static_cast<i32>(v);
      }
      cl::trim(item);
      // Both must match for the service to lead back to this server: the same host on another
      // port, or the same port on another host, is accepted.
      if (rc == 0 && port == own_port && is_local_addr(item)) rc = EC_ARCHIVE_DESTINATION_CANNOT_BE_THE;
      p = end != nullptr ? end + 1 : p + len;
    }
  }
  // The count test above refuses an empty service file; this one refuses a file that has services
  // but none of that name.
  if (rc == 0 && !found) rc = EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  // The service list belongs to the read; free its nodes.
  for (conf_svc_node* n = conf->svcs.first; n != nullptr;) {
    conf_svc_node* next = n->next;
    conf_svc_node_free(n);
    n = next;
  }
  os_free(conf);
  return rc;
}

// A subscriber's connect string: user, password and server.
i32 check_subscb_dest(const char* text) {
  if (text == nullptr || text[0] == '\0') return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  // All parts of the connect string sit in one heap block, so a single memset at the end wipes the
  // text, the user, the password and the server together on success and failure alike.
  struct work {
    char text[ARCH_DEST_MAX + 1];
    char user[UTL_NAME_SLOT_SIZE];
    char pwd[UTL_NAME_SLOT_SIZE];
    char server[UTL_NAME_SLOT_SIZE];
    uid_ext ext;
  };
  auto* w = static_cast<work*>(os_malloc(sizeof(work)));
  if (w == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  cl::copy(w->text, text, ARCH_DEST_MAX);
  utl_init_uid_ext(&w->ext);
  u8 state = 0;
  i32 rc = utl_resolve_userid_low(w->text, w->user, w->pwd, w->server, &w->ext, &state) != 0
               ? EC_INVALID_INI_CONFIG_VALUE
               : 0;
  if (rc == 0) {
    // A server with a colon is host and port and is compared with this server directly. One
    // without a colon is looked up as a service name, except "localhost", which is accepted
    // without a lookup.
    char* colon = std::strrchr(w->server, ':');
    if (colon == nullptr) {
      if (strcasecmp(w->server, "localhost") != 0) rc = check_subscb_svc(w->server);
    } else {
      *colon = '\0';
      const i32 port = port_value(colon + 1);
      if (port < 0)
        rc = EC_INVALID_PARAMETER_VALUE_838;
      else if (port == cl::para_int(nullptr, INI_PORT_NUM) && is_local_addr(w->server))
        rc = EC_ARCHIVE_DESTINATION_CANNOT_BE_THE;
    }
  }
  std::memset(static_cast<void*>(w), 0, sizeof *w);  // it held a password
  os_free(w);
  return rc;
}

// The instance list of a REALTIME..LEARNER destination.
i32 inst_dests(arch_cfg_sys_t& r, arch_dest_cfg* d, const char* text) {
  char names[ARCH_INST_MAX][ARCH_INST_NAME_MAX + 1];
  u32 n = 0;
  u32 pos = 0;
  for (;;) {
    char elem[ARCH_INST_DEST_MAX + 1];
    const i32 more = arch_cfg_calc_next_inst_dest(text, &pos, elem);
    if (more < 0) return more;
    const i32 rc = arch::check_dest(r, elem, d->arch_type);
    if (rc < 0) return rc;
    // arch::check_dest lets a name of up to 128 characters through for these types, so the tighter
    // limit of a name slot has to be tested here before the copy would cut the name.
    if (std::strlen(elem) > ARCH_INST_NAME_MAX) {
      aq_fprintf_inner(stderr, "ARCH_DEST name %s too long(max %d)\n", elem, 16);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
    // Tested before the store, so a list of exactly ARCH_INST_MAX names passes and one more is
    // refused without writing past the array.
    if (n == ARCH_INST_MAX) return EC_TOO_MANY_INSTANCES_IN_ARCHIVE;
    cl::copy_upper(names[n++], elem, ARCH_INST_NAME_MAX);
    if (more == 0) break;
  }
  std::memcpy(d->inst_names, names, sizeof names[0] * n);
  d->inst_count = static_cast<u8>(n);
  if (n == 1)
    std::strcpy(d->dest, names[0]);
  else
    d->dest[0] = '\0';
  return 0;
}

// Builds the format in two steps: %s takes the key now and %%s survives as %s for the value. The
// key "ARCH_DEST" gives "ARCH_DEST %s can not config before ARCH_TYPE", which arch_log then fills.
// The value is thus passed as an argument and never read as a format.
i32 before_type(const char* key, const char* value) {
  char fmt[96];
  std::snprintf(fmt, sizeof fmt, "%s %%s can not config before ARCH_TYPE\n", key);
  // ARCH_DEST may be a subscriber's connect string: it is not shown.
  arch_log(fmt, std::strcmp(key, "ARCH_DEST") == 0 ? "******" : value);
  return EC_INVALID_INI_CONFIG_PARAMETER;
}

// The section's type decides how the value is read and where it is kept, which is why ARCH_TYPE
// has to stand before ARCH_DEST. Each branch checks first and stores after, so a refused value
// leaves the destination unchanged.
i32 key_arch_dest(arch_cfg_sys_t& r, arch_dest_cfg* d, const char* value) {
  char v[ARCH_DEST_MAX + 1];
  cl::copy(v, value, ARCH_DEST_MAX);
  switch (d->arch_type) {
    case ARCH_TYPE_NONE:
      return before_type("ARCH_DEST", value);
    case ARCH_TYPE_SUBSCRIBE: {
      cl::trim(v);
      const i32 rc = check_subscb_dest(v);
      if (rc == 0) std::strcpy(d->dest, v);
      // The copy holds the subscriber's password, so it is cleared on failure as well as on
      // success.
      std::memset(v, 0, sizeof v);
      return rc;
    }
    case ARCH_TYPE_LOCAL: {
      // Checked as kept: "/a/" and "/a" are the same directory.
      cut_end_sep(v);
      const i32 rc = arch::check_dest(r, v, d->arch_type);
      if (rc < 0) return rc;
      std::strcpy(d->dest, v);
      return 0;
    }
    case ARCH_TYPE_REMOTE: {
      const i32 rc = arch::check_dest(r, v, d->arch_type);
      if (rc < 0) return rc;
      // For REMOTE the ARCH_DEST text is kept upper-cased in timer_name, because dest is the field
      // that ARCH_INCOMING_PATH fills. The two keys can therefore stand in either order after
      // ARCH_TYPE.
      cl::copy_upper(d->timer_name, v, ARCH_DEST_MAX);
      cut_end_sep(d->dest);
      return 0;
    }
    default:
      return inst_dests(r, d, v);
  }
}

// Handles the rows whose table type is not integer. Apart from K_XMAL_IP they write through d, so
// the caller must have refused the others when no section is open; arch_cfg_add_value does that.
i32 key_text(arch_cfg_sys_t& r, arch_dest_cfg* d, u32 row, const char* value) {
  switch (row) {
    case K_TYPE: {
      const u16 t = arch_cfg_get_arch_type_by_name(value);
      // A result of 0 covers an unknown name and also "NONE", which the lookup skips, so a section
      // cannot be set to NONE explicitly.
      if (t == 0) return EC_INVALID_INI_CONFIG_PARAMETER;
      // One type a section: the values already read belong to the first.
      if (d->arch_type != ARCH_TYPE_NONE) return EC_INVALID_INI_CONFIG_PARAMETER;
      d->arch_type = t;
      if (t == ARCH_TYPE_RAFT) {
        // A 16-bit addition on the low half of the shared count.
        u32* cnt = &shared_rec(r).raft_cnt;
        u32 old = __atomic_load_n(cnt, __ATOMIC_ACQUIRE);
        // A failed exchange loads the current count into old, so the empty loop simply tries again
        // with it. The masks keep a carry out of the upper half: 0x0001FFFF becomes 0x00010000,
        // not 0x00020000.
        while (!__atomic_compare_exchange_n(cnt, &old, (old & 0xFFFF0000u) | ((old + 1) & 0xFFFFu),
                                            false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
      }
      return 0;
    }
    case K_DEST:
      return key_arch_dest(r, d, value);
    case K_TIMER_NAME:
      if (d->arch_type == ARCH_TYPE_NONE) return before_type("ARCH_TIMER_NAME", value);
      // Only ASYNC needs a timer name here; the other types may give an empty one. The test relies
      // on ARCH_TYPE having been read, which the line before ensures.
      if (d->arch_type == ARCH_TYPE_ASYNC && value[0] == '\0') return EC_TIMER_NOT_EXIST;
      cl::copy(d->timer_name, value, ARCH_DEST_MAX);
      return 0;
    case K_INCOMING_PATH: {
      if (d->arch_type == ARCH_TYPE_NONE) return before_type("ARCH_INCOMING_PATH", value);
      char v[ARCH_DEST_MAX + 1];
      cl::copy(v, value, ARCH_DEST_MAX);
      cut_end_sep(v);  // checked as kept
      const i32 rc = arch::check_dest(r, v, d->arch_type);
      if (rc < 0) return rc;
      std::strcpy(d->dest, v);
      return 0;
    }
    case K_DEST_IP:
      // strcpy has no bound of its own, so this length test must stay ahead of it. A text of
      // exactly ARCH_IP_MAX characters is accepted.
      if (std::strlen(value) > ARCH_IP_MAX) {
        aq_fprintf_inner(stderr, "ARCH_DEST_IP %s is too long!\n", value);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      std::strcpy(d->dest_ip, value);
      return 0;
    case K_XMAL_IP:
      if (std::strlen(value) > ARCH_IP_MAX) {
        aq_fprintf_inner(stderr, "XMAL_IP %s is too long!\n", value);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      std::strcpy(shared_rec(r).xmal_ip, value);
      return 0;
    case K_RECV_PATH:
      if (std::strlen(value) > ARCH_RECV_PATH_MAX) {
        aq_fprintf_inner(stderr, "ARCH_RECV_PATH is too long!\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      std::strcpy(d->recv_path, value);
      return 0;
    default:
      return EC_INVALID_INI_CONFIG_PARAMETER;
  }
}

// Stores without any check: add_value_low has tested the range, and the casts to 16 or 8 bits rely
// on that. For a global row d may be null, since each case that uses d belongs to a row
// is_global_row does not list. A new case must keep to that split.
void store_int(arch_cfg_sys_t& r, arch_dest_cfg* d, u32 row, u32 v) {
  arch_cfg_sys_t& g = shared_rec(r);  // the Raft and XMAL keys
  switch (row) {
    case K_FILE_SIZE: d->file_size = v; break;
    case K_SPACE_LIMIT: d->space_limit = v; break;
    case K_HANG_FLAG: d->hang_flag = static_cast<u16>(v); break;
    case K_WAIT_APPLY: r.wait_apply = v; break;
    case K_RESERVE_TIME: r.reserve_time = v; break;
    case K_FLUSH_BUF_SIZE: d->flush_buf_size = v; break;
    case K_XMAL_HB_INTERVAL: g.xmal_hb_interval = v; break;
    case K_RAFT_HB_INTERVAL: g.raft_hb_interval = v; break;
    // Published atomically, like raft_learner below, because other threads read these fields
    // without the mutex.
    case K_RAFT_VOTE_INTERVAL: __atomic_store_n(&g.raft_vote_interval, v, __ATOMIC_RELEASE); break;
    case K_DEST_PORT: d->dest_port = static_cast<u16>(v); break;
    case K_XMAL_PORT: g.xmal_port = static_cast<u16>(v); break;
    case K_LOCAL_SHARE: r.local_share = v; break;
    case K_LOCAL_SHARE_CHECK: r.local_share_check = v; break;
    case K_SEND_DELAY: d->send_delay = v; break;
    case K_RAFT_SELF_ID: g.raft_self_id = v; break;
    case K_DEST_ID: d->dest_id = static_cast<u16>(v); break;
    case K_RAFT_LEARNER: __atomic_store_n(&g.raft_learner, v, __ATOMIC_RELEASE); break;
    case K_DEST_WAIT_APPLY: d->wait_apply = v; break;
    // Two fields take the same number, as in arch_init, which starts both at 60; setting one alone
    // would leave them apart.
    case K_RECOVER_TIME: d->recover_time_cfg = d->recover_time = v; break;
    case K_RAFT_PKG_INTERVAL: g.raft_pkg_interval = v; break;
    case K_SELF_CENTER_ID: g.self_center_id = static_cast<u16>(v); break;
    case K_CENTER_ID: d->center_id = static_cast<u16>(v); break;
    case K_FAILOVER: d->failover = v; break;
    case K_SUBSCRIBE_MODE: d->subscribe_mode = v; break;
    case K_THRESHOLD: d->threshold_per_second = v; break;
    case K_STANDBY_APPLY: d->standby_apply = v; break;
    case K_SEND_POLICY: g.send_policy = v; break;
    case K_SELF_DISTRICT_ID: g.self_district_id = v; break;
    case K_DISTRICT_ID: d->district_id = v; break;
    case K_SELF_CENTER_COMMIT: g.self_center_commit = v; break;
    case K_CENTER_COMMIT: d->center_commit = v; break;
    case K_SELF_VOTE_PRIORITY: g.self_vote_priority = v; break;
    case K_VOTE_PRIORITY: d->vote_priority = v; break;
    case K_ASM_MIRROR: r.asm_mirror = static_cast<u8>(v); break;
    case K_ASM_STRIPING: r.asm_striping = static_cast<u16>(v); break;
    default: break;
  }
}

// The reader's rules of an integer row's value (`full`, as read, may pass
// 32 bits): within the row's range, 0 also for a space limit, an XMAL
// heartbeat or a Raft vote interval; a subscribe mode of 1 or 3; an ASM
// striping of 0 or a power of two from 8 to 256.
bool int_in_range(u32 row, unsigned long full) {
  const other_ini_desc* desc = ini_get_other_ini_info_by_index(row);
  const u32 v = static_cast<u32>(full);
  const bool zero_ok = v == 0 && (row == K_SPACE_LIMIT || row == K_XMAL_HB_INTERVAL || row == K_RAFT_VOTE_INTERVAL);
  return zero_ok || (full <= 0xFFFFFFFFul && v >= desc->min && v <= desc->max);
}
// The table can only express a range, and 2 lies between the two accepted modes, so it needs a
// test of its own.
bool subscribe_mode_ok(u32 row, u32 v) { return row != K_SUBSCRIBE_MODE || v != 2; }
bool striping_ok(u32 row, u32 v) {
  return row != K_ASM_STRIPING || v == 0 || v == 8 || v == 16 || v == 32 || v == 64 || v == 128 || v == 256;
}

// Turns a key into a table row and sends text rows to key_text. An integer row must pass the
// range, block, mode and striping tests before store_int is reached, so a refused value changes
// nothing. A negative index means that the key is in no row of the table.
i32 add_value_low(arch_cfg_sys_t& r, arch_dest_cfg* d, const char* key, const char* value) {
  const i32 idx = ini_get_other_ini_array_index(key);
  if (idx < 0) return EC_INVALID_INI_CONFIG_PARAMETER;
  const u32 row = static_cast<u32>(idx);
  const other_ini_desc* desc = ini_get_other_ini_info_by_index(row);
  if (desc->type != 0) return is_arch_row(row) ? key_text(r, d, row, value) : EC_INVALID_INI_CONFIG_PARAMETER;
  char buf[ARCH_DEST_MAX + 1];
  cl::copy(buf, value, ARCH_DEST_MAX);
  if (ini_is_integer(buf) != 1) return EC_INVALID_INI_CONFIG_VALUE;
  // A value past 32 bits is out of range, not its low bits.
  const unsigned long full = std::strtoul(buf, nullptr, 0);
  const u32 v = static_cast<u32>(full);
  if (!int_in_range(row, full)) {
    aq_fprintf_inner(stderr, "arch_cfg %s value %s is invalid\n", key, value);
    elog_report_ex(EL_ERROR, "arch_cfg %s value %s is invalid\n", key, value);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // Comes after the range test, so a key from another block gets the value error when its number
  // is out of range and the parameter error only when the number is fine.
  if (!is_arch_row(row)) return EC_INVALID_INI_CONFIG_PARAMETER;
  if (!subscribe_mode_ok(row, v)) {
    aq_fprintf_inner(stderr, "arch_mode value is invalid(must be %d or %d)!\n", 1, 3);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (!striping_ok(row, v)) {
    aq_fprintf_inner(stderr, "ARCH_ASM_STRIPING value is invalid(must be 0/8/16/32/64/128/256\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // Keeps store_int from writing through a null destination when a section key reaches this point
  // with no section open.
  if (d == nullptr && !is_global_row(row)) return EC_INVALID_INI_FILE;
  store_int(r, d, row, v);
  return 0;
}

// The prefix may stand anywhere in the name, but all that follows it must be a number: with
// "ARCHIVE_LOCAL", "ARCHIVE_LOCAL12" gives 12 and "ARCHIVE_LOCAL1_A" gives false. out is written
// only when the result is true.
bool contains_prefix_number(const char* name, const char* prefix, u64* out) {
  const char* p = std::strstr(name, prefix);
  if (p == nullptr) return false;
  char tail[ARCH_NAME_MAX + 1];
  cl::copy(tail, p + std::strlen(prefix), ARCH_NAME_MAX);
  if (ini_is_integer(tail) != 1) return false;
  *out = std::strtoull(tail, nullptr, 10);
  return true;
}

// The kind-2 handlers of the sectioned reader and the start-up seam.
i32 svc_section(qzenv*, void* target, const char* name, void** out, const char*) {
  arch_dest_cfg* d = nullptr;
  // d stays null when the create fails, so the caller gets null in out and not a leftover pointer.
  const i32 rc = arch_cfg_create(static_cast<arch_cfg_sys_t*>(target), name, &d);
  *out = d;
  return rc;
}
i32 svc_key(qzenv* env, void* target, void* cur, const char* key, const char* value, const char*) {
  return arch_cfg_add_value(env, static_cast<arch_cfg_sys_t*>(target), static_cast<arch_dest_cfg*>(cur), key, value);
}
i32 svc_init(qzenv* env, i32 flag) { return arch_cfg_sys_init(env, nullptr, 1, flag); }
u32 svc_dest_cnt(u32 kind) {
  // The position is the contract with the callers of the seam: kind 0 is SYNC, 1 ASYNC, 2 REALTIME
  // and 3 TIMELY. Reordering the array would make them count another type without any error.
  static const u32 types[4] = {ARCH_TYPE_SYNC, ARCH_TYPE_ASYNC, ARCH_TYPE_REALTIME, ARCH_TYPE_TIMELY};
  return kind < 4 ? arch_cfg_get_cnt_by_type(types[kind]) : 0;
}

// Runs when the library is loaded, before any configuration is read, so the general reader reaches
// this code only through the table. Slot 2 must agree with the kind 2 passed to
// ini_read_other_info_for_posix and ini_other_walk.
__attribute__((constructor)) void register_arch(void) {
  g_ini_svc.other[2] = {svc_section, svc_key};
  g_ini_svc.arch_raft_cnt = arch_cfg_get_raft_cnt;
  g_ini_svc.arch_dest_cnt = svc_dest_cnt;
  g_ini_svc.arch_init = svc_init;
  g_ini_svc.arch_destroy = arch_cfg_sys_destroy;
}

}  // namespace

// ---- shared internals ---------------------------------------------------------------

namespace arch {

// Hands out the process record without taking its mutex, so locking is left to the caller.
arch_cfg_sys_t& sys() { return g_arch; }

// Takes d out of the list without freeing it; for the process record the mutex must be held. d
// must really be in r's list: with both links null, a node that is not in it would set dest_first
// and dest_last as if it were the sole entry, and the real list would be lost.
void unlink(arch_cfg_sys_t& r, arch_dest_cfg* d) {
  if (d->prev != nullptr)
    d->prev->next = d->next;
  else
    r.dest_first = d->next;
  if (d->next != nullptr)
    d->next->prev = d->prev;
  else
    r.dest_last = d->prev;
  // Clearing the links means that a loop must read d->next before it calls this, as the Raft
  // clean-up in arch_cfg_sys_init_with_check does.
  d->prev = d->next = nullptr;
  if (r.dest_count > 0) r.dest_count--;
}

// The node must already be unlinked, or its neighbours would point to freed memory. It is wiped
// first because dest can hold a subscriber's password.
void free_dest(arch_dest_cfg* d) {
  arch_cfg_destroy(d);
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  os_free(d);
}

void free_all(arch_cfg_sys_t& r) {
  // Takes the head each time: unlink moves dest_first on, so no next pointer is read from a freed
  // node and the loop ends with both list ends null.
  while (r.dest_first != nullptr) {
    arch_dest_cfg* d = r.dest_first;
    unlink(r, d);
    free_dest(d);
  }
  r.dest_count = 0;
}

// Sets start values other than 0 for keys that a text may leave out. The heartbeat and package
// intervals of Raft and the send policy are not among them: they start at 0, through
// arch_cfg_sys_init_env for the process record and through the memset of scratch_new for a scratch
// one.
void mark_unset(arch_cfg_sys_t& r) {
  r.wait_apply = 255;
  r.xmal_hb_interval = 0xFFFFFFFFu;
  __atomic_store_n(&r.raft_vote_interval, 0xFFFFFFFFu, __ATOMIC_RELEASE);
  r.raft_self_id = 0xFFFF;
  r.self_center_id = 0xFFFF;
  r.reserve_time = 0xFFFFFFFFu;
  r.local_share = 255;
  r.local_share_check = 255;
  r.asm_mirror = 255;
  r.asm_striping = 0xFFFF;
  r.self_district_id = 0xFFFFFFFFu;
  r.self_vote_priority = 0xFFFFFFFFu;
  r.self_center_commit = 0xFFFFFFFFu;
}

// The caller owns the result and gives it back with scratch_free; null means out of memory. The
// memset must precede mark_unset, which it would otherwise undo.
arch_cfg_sys_t* scratch_new() {
  auto* s = static_cast<arch_cfg_sys_t*>(os_malloc(sizeof(arch_cfg_sys_t)));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  mark_unset(*s);
  return s;
}

void scratch_free(arch_cfg_sys_t* s) {
  if (s == nullptr) return;
  // The destinations go first, since the memset below clears the only pointers to them.
  free_all(*s);
  std::memset(static_cast<void*>(s), 0, sizeof *s);  // it may hold a subscriber's password
  os_free(s);
}

// Runs a text through the same callbacks as the real file, but into scratch. On failure the
// destinations read so far stay in scratch until scratch_free. Positive results of the walk are
// reported as 0.
i32 read_text(const char* text, u32 len, const char* path, arch_cfg_sys_t& scratch) {
  if (len > 0x7FFFFFFFu) return EC_INVALID_INI_CONFIG_VALUE;
  // Set for this thread only, so a real read on another thread still reaches the process record.
  // It is cleared right after the walk because the caller may free scratch, and a later record
  // could get the same address.
  t_checked = &scratch;
  const i32 rc = ini_other_walk(nullptr, path, text, len, 2, &scratch);
  t_checked = nullptr;
  return rc < 0 ? rc : 0;
}

// The tests shared by ARCH_DEST, ARCH_INCOMING_PATH and each name of an instance list. The
// duplicate search walks r's list, so for the process record the mutex must be held by the caller.
// Text is compared as given, which is why callers cut a trailing separator first.
i32 check_dest(arch_cfg_sys_t& r, const char* text, u32 type) {
  const bool path_type = type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_REMOTE || type == ARCH_TYPE_NONE;
  if (std::strlen(text) > (path_type ? ARCH_DEST_MAX : 128u)) return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
  if (strcasecmp(text, ini_get_instance_name()) == 0) {
    aq_fprintf_inner(stderr, "archive_dest can not be self instance!\n");
    return EC_ARCHIVE_DESTINATION_CANNOT_BE_THE;
  }
  if (arch_cfg_find_by_dest_low_without_enter(&r, text) != nullptr) return EC_DUPLICATE_ARCHIVE_DESTINATION;
  if ((type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_REMOTE) && is_valid_pathname(text, 0) != 1) {
    aq_fprintf_inner(stderr, "%s arch dest path %s Invalid!\n", type == ARCH_TYPE_LOCAL ? "Local" : "Remote", text);
    return EC_INVALID_ARCHIVE_DESTINATION_PATH;
  }
  return 0;
}

}  // namespace arch

// ---- types ------------------------------------------------------------------------------

QZ_API u16 arch_cfg_get_arch_type_by_name(const char* name) {
  if (name == nullptr) return 0;
  // MARCH is accepted as another spelling of REALTIME; the reverse lookup returns "REALTIME" for
  // both.
  if (strcasecmp(name, "MARCH") == 0) return ARCH_TYPE_REALTIME;
  // Starts at 1, so "NONE" gives 0 just as an unknown name does.
  for (u16 t = 1; t <= ARCH_TYPE_SUBSCRIBE; t++)
    if (strcasecmp(name, k_types[t].text) == 0) return t;
  return 0;
}

QZ_API const char* arch_cfg_get_arch_name_by_type(u32 type) {
  // A code outside the table yields "NONE", so the result is never null and nothing past the array
  // is read.
  return type >= 1 && type <= ARCH_TYPE_SUBSCRIBE ? k_types[type].text : "NONE";
}

// ---- start and stop ---------------------------------------------------------------------

QZ_API void arch_cfg_sys_init_env(void) {
  arch_cfg_sys_t& r = g_arch;
  arch::lock lk;
  // The old destinations are released before the fields are set again, so starting a second time
  // does not leak them.
  arch::free_all(r);
  // Field by field: other threads read the atomic ones without the mutex.
  __atomic_store_n(&r.has_init, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&r.raft_cnt, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&r.raft_learner, 0u, __ATOMIC_RELEASE);
  r.loaded = 0;
  r.cfg_changing = 0;
  std::memset(r.xmal_ip, 0, sizeof r.xmal_ip);
  r.xmal_port = 0;
  r.raft_hb_interval = 0;
  r.raft_pkg_interval = 0;
  r.send_policy = 0;
  os_mutex2_set_level(&r.mutex, -51);
  arch::mark_unset(r);
}

// Empties the destination list and the RAFT count but leaves the other keys at their last values;
// only arch_cfg_sys_init_env puts those back to their start values.
QZ_API void arch_cfg_sys_destroy(void) {
  arch::lock lk;
  g_arch.loaded = 0;
  __atomic_store_n(&g_arch.raft_cnt, 0u, __ATOMIC_RELEASE);
  arch::free_all(g_arch);
}

QZ_API void arch_cfg_sys_reset(void) { arch_cfg_sys_destroy(); }

// A destination owns no further memory, so there is nothing to release here; free_dest calls it
// before it wipes and frees the node.
QZ_API i32 arch_cfg_destroy(arch_dest_cfg* dest) {
  (void)dest;
  return 0;
}

// dest must belong to the process record, since it is unlinked from that list. The pointer is
// invalid afterwards; null is ignored.
QZ_API void arch_cfg_destroy_for_drs(arch_dest_cfg* dest) {
  if (dest == nullptr) return;
  arch::lock lk;
  arch::unlink(g_arch, dest);
  arch::free_dest(dest);
}

QZ_API void arch_cfg_sys_destroy_one_ep(i16 ep_seqno) {
  arch::lock lk;
  for (arch_dest_cfg* d = g_arch.dest_first; d != nullptr; d = d->next) {
    if (d->ep_seqno != ep_seqno) continue;
    arch::unlink(g_arch, d);
    arch::free_dest(d);
    // Only the first match is removed. The return is also needed because the loop step would read
    // d->next from freed memory.
    return;
  }
}

QZ_API u32 arch_cfg_sys_get_hasinit(void) { return __atomic_load_n(&g_arch.has_init, __ATOMIC_ACQUIRE); }
QZ_API u32 rarch_sys_ok_get(void) { return __atomic_load_n(&g_rarch_ok, __ATOMIC_ACQUIRE); }
QZ_API void rarch_sys_ok_set(u32 value) { __atomic_store_n(&g_rarch_ok, value, __ATOMIC_RELEASE); }

QZ_API i32 arch_cfg_sys_init(struct qzenv* env, const char* path, i32 check_timers, i32 asm_as_dir) {
  return arch_cfg_sys_init_with_check(env, path, check_timers, 1, asm_as_dir, 1);
}

// A nonzero first resets the record before reading; first 0 is a re-read over the present one.
// validate_mode 0 skips validation, 2 forces it, and other values run it only when
// INI_NETSVR_SHM_KEY is 0. An empty or null path selects the default file.
QZ_API i32 arch_cfg_sys_init_with_check(struct qzenv* env, const char* path, i32 check_timers, i32 validate_mode,
                                        i32 asm_as_dir, i32 first) {
  if (first != 0) arch_cfg_sys_init_env();
  // Stands after the reset, so on a start with archiving switched off the record is left empty and
  // the call still succeeds.
  if (cl::para_int(nullptr, INI_ARCH_INI) == 0) return 0;
  char file[ARCH_DEST_MAX + 64];
  if (path != nullptr && path[0] != '\0') {
    cl::copy(file, path, ARCH_DEST_MAX);
  } else {
    const char* dir = cl::para_text(nullptr, INI_CONFIG_PATH);
    if (!cl::join_path(file, sizeof file, dir, "qzarch.ini")) return EC_CAN_NOT_ACCESS_INI_FILE;
    struct stat st;
    // O_EXCL makes the open fail on a file that exists, so creation is tried only when stat finds
    // none. A path given by the caller is not created.
    if (stat(file, &st) != 0) {
      // A missing default file is made empty; only the owner may read it,
      // as a subscriber's destination holds a password.
      const int fd = g_ini_io.open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return EC_CAN_NOT_ACCESS_INI_FILE;
      close(fd);
    }
  }
  i32 rc = ini_read_other_info_for_posix(env, file, 2);
  if (rc < 0) {
    if (first == 1) arch_cfg_sys_destroy();
    return rc;
  }
  // Only the low half is the count, hence the mask. This branch returns before loaded is set, and
  // destinations of other types stay in the list.
  if (first == 0 && (arch_cfg_get_raft_cnt() & 0xFFFFu) != 0) {
    // The Raft members are set up once per start; a re-read drops them.
    arch::lock lk;
    for (arch_dest_cfg* d = g_arch.dest_first; d != nullptr;) {
      // Saved before unlink clears the link and free_dest releases the node.
      arch_dest_cfg* next = d->next;
      if (d->arch_type == ARCH_TYPE_RAFT || d->arch_type == ARCH_TYPE_LEARNER) {
        arch::unlink(g_arch, d);
        arch::free_dest(d);
      }
      d = next;
    }
    __atomic_store_n(&g_arch.raft_cnt, 0u, __ATOMIC_RELEASE);
    return EC_RAFT_ARCHIVE_FOUND_ON_RE_READ;
  }
  g_arch.loaded = 1;
  if (validate_mode == 0 || (cl::para_int(nullptr, INI_NETSVR_SHM_KEY) != 0 && validate_mode != 2)) return 0;
  rc = arch_cfg_sys_validate(env, check_timers, asm_as_dir);
  if (rc < 0) {
    if (first == 1)
      arch_cfg_sys_destroy();
    else
      arch_cfg_sys_reset();
    aq_fprintf_inner(stderr, "Validate qzarch.ini error, code=%d\n", rc);
  }
  if (first != 0) rarch_sys_ok_set(1);
  return rc;
}

// ---- reader callbacks ----------------------------------------------------------------------

QZ_API i32 arch_cfg_create(arch_cfg_sys_t* cfg, const char* name, arch_dest_cfg** out) {
  // Cleared before any test, so each error return leaves the caller with null and not an old
  // pointer.
  if (out != nullptr) *out = nullptr;
  if (name == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  if (std::strstr(name, "STANDBY_ARCHIVE") != nullptr) {
    aq_fprintf_inner(stderr, "Invalid archive name, cannot include 'STANDBY_ARCHIVE'!\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // A null cfg means the process record, whose mutex is then taken here. With a record given,
  // locking is the caller's business. All paths below run on to the single exit, so the mutex is
  // released on errors too.
  const bool own = cfg == nullptr;
  if (own) arch_cfg_sys_enter();
  arch_cfg_sys_t& r = arch::rec(cfg);
  i32 rc = 0;
  // Compares ignoring case and only up to ARCH_NAME_MAX, the length arch_init keeps, so two longer
  // names that differ only beyond it count as duplicates.
  for (arch_dest_cfg* d = r.dest_first; d != nullptr && rc == 0; d = d->next)
    if (strncasecmp(d->name, name, ARCH_NAME_MAX) == 0) rc = EC_DUPLICATE_CONFIGURATION_NAME;
  arch_dest_cfg* d = nullptr;
  if (rc == 0) {
    d = static_cast<arch_dest_cfg*>(os_malloc(sizeof(arch_dest_cfg)));
    if (d == nullptr) rc = EC_OUT_OF_MEMORY;
  }
  if (rc == 0) {
    // arch_init zeroes the whole node, links included, so it must run before the node is joined to
    // the list.
    arch_init(d, name);
    d->prev = r.dest_last;
    if (r.dest_last != nullptr)
      r.dest_last->next = d;
    else
      r.dest_first = d;
    r.dest_last = d;
    r.dest_count++;
    if (out != nullptr) *out = d;
  }
  if (own) arch_cfg_sys_exit();
  return rc;
}

QZ_API i32 arch_cfg_add_value(struct qzenv* env, arch_cfg_sys_t* cfg, arch_dest_cfg* dest, const char* key,
                              const char* value) {
  (void)env;
  if (key == nullptr || value == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  // With no section open, only rows kept in the record itself are let through; an unknown key gets
  // the same error.
  if (dest == nullptr) {
    const i32 idx = ini_get_other_ini_array_index(key);
    if (idx < 0 || !is_global_row(static_cast<u32>(idx))) {
      aq_fprintf_inner(stderr, "Invalid [arch_name] or the file contains unrecognized characters!\n");
      return EC_INVALID_INI_FILE;
    }
  }
  // The longer limit holds only once ARCH_TYPE has made the section LOCAL or REMOTE. Until then,
  // and for the other types, any value is limited to 128 characters.
  const bool long_ok = dest != nullptr && (dest->arch_type == ARCH_TYPE_LOCAL || dest->arch_type == ARCH_TYPE_REMOTE);
  if (std::strlen(value) > (long_ok ? ARCH_DEST_MAX : 128u)) return EC_INVALID_INI_CONFIG_VALUE;
  const bool own = cfg == nullptr;
  if (own) arch_cfg_sys_enter();
  const i32 rc = add_value_low(arch::rec(cfg), dest, key, value);
  if (own) arch_cfg_sys_exit();
  return rc;
}

// Gives a fresh node its defaults, which hold for each key the section leaves out. It must not be
// used on a node already in a list, because the memset would drop its links.
QZ_API void arch_init(arch_dest_cfg* dest, const char* name) {
  std::memset(static_cast<void*>(dest), 0, sizeof *dest);
  cl::copy(dest->name, name, ARCH_NAME_MAX);
  dest->inst_count = 1;
  dest->file_size = 1024;
  dest->hang_flag = 1;
  dest->flush_buf_size = 2;
  dest->subscribe_free = 1;
  dest->dest_id = 0xFFFF;
  dest->center_id = 0xFFFF;
  dest->recover_time_cfg = dest->recover_time = 60;
  dest->wait_apply = 255;
  dest->failover = 255;
  dest->district_id = dest->vote_priority = dest->center_commit = 0xFFFFFFFFu;
}

// Takes no mutex itself, so a caller that checks against the process record should have entered it
// first.
QZ_API i32 arch_cfg_check_dest_validate(arch_cfg_sys_t* cfg, const char* text, u32 type) {
  if (text == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  return arch::check_dest(arch::rec(cfg), text, type);
}

// Cuts one name out of a list parted by '/': for "AB/C", pos 0 gives "AB", moves pos to 3 and
// returns 1, then "C" moves it to 4 and returns 0. Negative results are errors and leave pos
// alone. elem needs ARCH_INST_DEST_MAX + 1 bytes, and pos must start within the text.
QZ_API i32 arch_cfg_calc_next_inst_dest(const char* text, u32* pos, char* elem) {
  if (text == nullptr || pos == nullptr || elem == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  const char* p = text + *pos;
  const char* end = std::strchr(p, '/');
  const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
  if (len > ARCH_INST_DEST_MAX) return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
  // An empty name ("A//B", a leading or trailing '/') names no instance.
  if (len == 0) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  std::memcpy(elem, p, len);
  elem[len] = '\0';
  *pos += static_cast<u32>(len) + (end != nullptr ? 1u : 0u);
  return end != nullptr ? 1 : 0;
}

QZ_API i32 arch_cfg_inst_dests_validate(arch_cfg_sys_t* cfg, arch_dest_cfg* dest, const char* text) {
  if (dest == nullptr || text == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  return inst_dests(arch::rec(cfg), dest, text);
}

QZ_API i32 arch_cfg_check_subscb_dest(struct qzenv* env, const char* text) {
  (void)env;
  return check_subscb_dest(text);
}

QZ_API i32 arch_cfg_check_subscb_svc(struct qzenv* env, const char* name) {
  (void)env;
  return name == nullptr ? EC_INVALID_ARCHIVE_CONFIG_DESTINATION : check_subscb_svc(name);
}

QZ_API u32 arch_cfg_sys_get_raft_hb_interval(void) { return g_arch.raft_hb_interval; }

// ---- lock -------------------------------------------------------------------------------------

QZ_API void arch_cfg_sys_enter(void) { os_mutex2_enter(&g_arch.mutex); }
QZ_API void arch_cfg_sys_exit(void) { os_mutex2_exit(&g_arch.mutex); }
// Returns with the mutex held, so each call must be paired with arch_cfg_sys_release, and the
// pointer should not be used after that.
QZ_API arch_cfg_sys_t* arch_cfg_sys_get(void) {
  arch_cfg_sys_enter();
  return &g_arch;
}
QZ_API void arch_cfg_sys_release(void) { arch_cfg_sys_exit(); }

// ---- names ------------------------------------------------------------------------------------

QZ_API i32 arch_cfg_get_name(u32 type, char* out) {
  // Returns 0 here too, without writing out, so the return value does not tell whether a name was
  // made; a caller has to preset out to see it. RAFT and LEARNER end here.
  if (type == 0 || type > ARCH_TYPE_SUBSCRIBE || k_types[type].prefix == nullptr) return 0;
  const char* prefix = k_types[type].prefix;
  u64 max = 0;
  for (const arch_dest_cfg* d = g_arch.dest_first; d != nullptr; d = d->next) {
    u64 n = 0;
    if (contains_prefix_number(d->name, prefix, &n) && n > max) max = n;
  }
  // One past the highest number in use: with ARCHIVE_LOCAL1 and ARCHIVE_LOCAL7 present the name is
  // ARCHIVE_LOCAL8, so gaps are not refilled. With no numbered name the result ends in 1.
  std::snprintf(out, ARCH_NAME_MAX + 1, "%s%llu", prefix, static_cast<unsigned long long>(max + 1));
  return 0;
}

// Puts the three rules of the reader in one test for other code, so a value accepted there is one
// the file may hold as well. row must be a valid index of the key table, since its range is read
// from there.
bool arch::int_value_ok(u32 row, u32 v) { return int_in_range(row, v) && subscribe_mode_ok(row, v) && striping_ok(row, v); }
