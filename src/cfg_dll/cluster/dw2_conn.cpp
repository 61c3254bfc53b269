// What a watcher group takes from its instance's own files: the parameter
// file names the instance, its ports and which MAL, archive and MPP files
// it uses; the MAL file gives every instance's host and watcher port; the
// archive file says which instances receive this one's redo and so which
// remote watchers this one must reach.  Through the network server the
// watchers find each other by user name instead.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/dw2_conn.h"
#include "qz/arch.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "qz/netsvr.h"
#include "qz/os.h"
#include "qz/watch.h"

namespace {

constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;  // -803
constexpr i32 NO_SETTING = EC_INVALID_INI_FILE;          // -104

// Event-log callbacks the watcher brings when its host installed none.
void make_dir(const char* path) { (void)os_dir_create_without_log(path); }
i32 program_path(char* out) {
  // readlink writes no terminator, so the limit of 263 leaves one byte for it and the caller's
  // buffer must hold at least 264. On failure or an empty result the buffer stays untouched and 0
  // is returned.
  const ssize_t n = readlink("/proc/self/exe", out, 263);
  if (n <= 0) return 0;
  out[n] = '\0';
  return 1;
}

// A callback the host has already set is kept; only null slots are filled, and that must happen
// before elog_dll_var_init is called. The label is cut at 159 characters if the instance name is
// long.
void start_elog(const char* inst_name) {
  if (global_elog_hook.create_dir == nullptr) global_elog_hook.create_dir = make_dir;
  if (global_elog_hook.log_src_path == nullptr) global_elog_hook.log_src_path = program_path;
  char label[160];
  (void)std::snprintf(label, sizeof label, "qzwatcher_%s", inst_name);
  elog_dll_var_init(1, 0, "qzwatcher", label, static_cast<u32>(os_prcs_get_cur_id()), 0);
}

// Counts destinations, not the instances inside them: one REALTIME destination with three
// instances counts as 1.
u32 count_type(const arch_cfg_sys_t* arch, u32 type) {
  u32 n = 0;
  for (const arch_dest_cfg* d = arch->dest_first; d != nullptr; d = d->next)
    if (d->arch_type == type) ++n;
  return n;
}

}  // namespace

namespace dw2 {

i32 read_instance(const char* path) {
  mpp_cfg_sys_mutex_create();
  const i32 rc = ini_read_info(nullptr, path, 0);
  // Any reader failure reaches the caller as NO_SETTING; the original code survives only in the
  // message. The mutex is freed here because callers return at once on a nonzero code and never
  // reach their own cleanup.
  if (rc != 0) {
    mpp_cfg_sys_mutex_free();
    ini_destroy_only_ini();  // the modules clear themselves when their start fails
    aq_fprintf_inner(stderr, "Read qz.ini(%s) failed, code = %d!\n", path, rc);
    return NO_SETTING;
  }
  return 0;
}

// A LOCAL group is never reported as lacking files. For a GLOBAL one ARCH_INI is a must, while
// either MAL_INI or a network-server key will do: ARCH_INI 1, MAL_INI 0 and a nonzero key gives
// false.
bool lacks_files(const dw2_group_cfg* g) {
  return dw2_type_is_global(g->type) != 0 &&
         (cl::para_int(nullptr, INI_ARCH_INI) == 0 ||
          (cl::para_int(nullptr, INI_MAL_INI) == 0 && cl::para_int(nullptr, INI_NETSVR_SHM_KEY) == 0));
}

i32 check_global(const arch_cfg_sys_t* arch, const dw2_group_cfg* g) {
  if (dw2_type_is_global(g->type) == 0) return 0;
  // This tests the sites actually loaded, where lacks_files tests only the parameter: MAL_INI set
  // to 1 with no site loaded passes there and is refused here.
  if (mal_cfg_get_n_site() == 0 && cl::para_int(nullptr, INI_NETSVR_SHM_KEY) == 0) {
    cl::say(stderr, "qzmal.ini not configured or MAL_INI in qz.ini not configured\n");
    return BAD_VALUE;
  }
  // A TIMELY destination does not satisfy this check; with MPP_INI at 1 at least one REALTIME
  // destination must exist.
  if (cl::para_int(nullptr, INI_MPP_INI) == 1 && count_type(arch, ARCH_TYPE_REALTIME) == 0) {
    cl::say(stderr, "MPP_INI value is 1 in qz.ini, but not configured REALTIME archive in qzarch.ini\n");
    return BAD_VALUE;
  }
  return 0;
}

}  // namespace dw2

// Looks the instance up among the loaded MAL sites, so the caller must still hold a read
// configuration. The outputs are written only on success. A zero watcher port is an error for a
// GLOBAL group but is passed through as 0 for a LOCAL one.
QZ_API i32 dw2_cfg_get_ip_port(const dw2_group_cfg* g, const char* name, char* ip, u16* port) {
  const mal_cfg* site = mal_cfg_get_by_inst_name(name);
  if (site == nullptr) {
    cl::say(stderr, "qzmal.ini not configure instance(%s)\n", name);
    return BAD_VALUE;
  }
  if (site->mal_dw_port == 0 && dw2_type_is_local(g->type) == 0) {
    cl::say(stderr, "instance(%s) in qzmal.ini not configure MAL_DW_PORT\n", name);
    return BAD_VALUE;
  }
  *port = site->mal_dw_port;
  cl::copy(ip, site->mal_host, MAL_HOST_MAX);
  return 0;
}

// Fills the group's archive destinations and the list of remote watchers to dial. REALTIME wins
// over TIMELY: with two REALTIME and one TIMELY destination the group becomes REALTIME and the
// loop skips the TIMELY one. With neither kind the group is refused. On an error inside the loop
// n_arch may already count some destinations, while n_conn stays 0.
QZ_API i32 dw2_set_tcp_conn_info(arch_cfg_sys_t* arch, dw2_group_cfg* g, u32 mpp_flag) {
  u16 kind;
  g->type = static_cast<u16>(g->type & 0xFF);  // a second validation starts afresh
  if (count_type(arch, ARCH_TYPE_REALTIME) > 0) {
    kind = DW2_ARCH_REALTIME;
    dw2_cfg_set_arch_type(&g->type, kind);
    dw2_type_set_mpp(&g->type, static_cast<i32>(mpp_flag));
  } else if (count_type(arch, ARCH_TYPE_TIMELY) > 0) {
    kind = DW2_ARCH_TIMELY;
    dw2_cfg_set_arch_type(&g->type, kind);
  } else {
    cl::say(stderr, "Qzwatcher is GLOBAL type, but has not configured REALTIME or TIMELY archive in qzarch.ini\n");
    return BAD_VALUE;
  }
  const bool netsvr = dw2_cfg_use_netsvr() != 0;
  const mal_cfg* own = nullptr;
  i32 own_seqno = -1;
  // With the network server no MAL lookup is made and own stays null; the loop leaves each
  // instance right after copying its name, before own would be used.
  if (!netsvr) {
    own_seqno = mal_cfg_get_seqno_by_inst_name(g->inst_name);
    own = own_seqno < 0 ? nullptr : mal_cfg_get_by_seqno(static_cast<u32>(own_seqno));
    if (own == nullptr) {
      cl::say(stderr, "Self instance(%s) not configured in qzmal.ini\n", g->inst_name);
      return BAD_VALUE;
    }
  }
  g->n_arch = 0;
  g->n_conn = 0;
  u16 n_conn = 0;
  for (const arch_dest_cfg* d = arch->dest_first; d != nullptr; d = d->next) {
    if (d->arch_type != kind) continue;
    if (g->n_arch >= DW2_ARCH_MAX) {
      cl::say(stderr, "Qzwatcher can watch at most %u archive destinations\n", DW2_ARCH_MAX);
      return BAD_VALUE;
    }
    dw2_arch_dest& e = g->arch[g->n_arch++];
    std::memset(&e, 0, sizeof e);
    // The clamp keeps the index below within e.inst; instances past DW2_DEST_INST_MAX are not
    // recorded.
    e.inst_num = d->inst_count > DW2_DEST_INST_MAX ? DW2_DEST_INST_MAX : d->inst_count;
    for (u32 i = 0; i < e.inst_num; ++i) {
      dw2_dest_inst& inst = e.inst[i];
      cl::copy(inst.name, d->inst_names[i], 16);
      if (netsvr) continue;
      const i32 seqno = mal_cfg_get_seqno_by_inst_name(d->inst_names[i]);
      const mal_cfg* site = seqno < 0 ? nullptr : mal_cfg_get_by_seqno(static_cast<u32>(seqno));
      if (site == nullptr) {
        cl::say(stderr, "Archive dest(%s) not configured in qzmal.ini\n", d->inst_names[i]);
        return BAD_VALUE;
      }
      // Only instances with a higher MAL sequence number are dialled, so two watchers that list
      // each other get one connection, not two. With own number 1 and destinations 0 and 2, this
      // side connects to 2 and leaves the link with 0 to the other watcher. The limit applies to
      // the sum over all destinations, not to each one.
      if (own_seqno < seqno) {
        if (n_conn >= DW2_CONN_MAX) {
          cl::say(stderr, "Qzwatcher can connect at most %u remote qzwatchers\n", DW2_CONN_MAX);
          return BAD_VALUE;
        }
        // Sites sharing this instance's mal_link_magic are reached by their MAL host, others by
        // their instance host. Both addresses are still recorded in the destination entry below.
        const bool same_link = site->mal_link_magic == own->mal_link_magic;
        cl::copy(g->conn_host[n_conn], same_link ? site->mal_host : site->mal_inst_host, MAL_HOST_MAX);
        g->conn_port[n_conn] = site->mal_dw_port;
        ++n_conn;
      }
      cl::copy(inst.mal_host, site->mal_host, MAL_HOST_MAX);
      cl::copy(inst.inst_host, site->mal_inst_host, MAL_HOST_MAX);
      inst.dw_port = site->mal_dw_port;
    }
  }
  // In network-server mode the peers are the configured users, so their number is taken and
  // conn_host and conn_port are not filled.
  g->n_conn = netsvr ? g->n_usr_id : n_conn;
  return 0;
}

// Runs in two phases with different cleanup. Until the MPP mutex is freed, errors leave through
// give_up, which frees it and the parameter record; once the archive configuration is held, every
// exit goes through done, which releases that and the record. A new early return must use the one
// that matches its place.
QZ_API i32 dw2_cfg_set_info_by_ini(ini_info* ini, dw2_group_cfg* g) {
  (void)ini;
  if (g->inst_ini[0] == '\0') {
    cl::say(stderr, "INST_INI has not configured in qzwatcher.ini!\n");
    return NO_SETTING;
  }
  i32 rc = dw2::read_instance(g->inst_ini);
  if (rc != 0) return rc;
  auto give_up = [](i32 code) {
    mpp_cfg_sys_mutex_free();
    ini_destroy();
    return code;
  };
  if (dw2::lacks_files(g)) {
    cl::say(stderr, "qz.ini has not configured arch_ini or mal_ini!\n");
    return give_up(NO_SETTING);
  }
  g->dw_port = static_cast<u32>(cl::para_int(nullptr, INI_DW_PORT));
  g->inst_port = static_cast<u32>(cl::para_int(nullptr, INI_PORT_NUM));
  cl::copy(g->inst_name, cl::para_text(nullptr, INI_INSTANCE_NAME), 128);
  cl::copy(g->system_path, cl::para_text(nullptr, INI_SYSTEM_PATH), DW2_PATH_MAX);
  cl::copy(g->system_path2, g->system_path, DW2_PATH_MAX);
  dw2_cfg_sys_t* sys = dw2_cfg_sys_get();
  // The network-server key and DW_NAME are shared by all groups. They are read again for each
  // group until one supplies a nonzero key; from then on later groups keep those values and skip
  // this block.
  if (sys->netsvr == 0) {
    sys->netsvr = static_cast<u32>(cl::para_int(nullptr, INI_NETSVR_SHM_KEY));
    cl::copy(sys->dw_name, cl::para_text(nullptr, INI_DW_NAME), 128);
    for (u32 i = 0; i < g->n_usr_name; ++i)
      if (sys->dw_name[0] != '\0' && cl::same(sys->dw_name, g->usr_name[i])) {
        cl::say(stderr, "DW_NAME %s cannot configure in DW_USR_NAME_ARR\n", sys->dw_name);
        return give_up(EC_INVALID_WATCHER_USER_NAME);
      }
  }
  if (sys->netsvr != 0 && sys->dw_name[0] == '\0') {
    cl::say(stderr, "qz.ini has not configured DW_NAME!\n");
    return give_up(NO_SETTING);
  }
  const u32 mpp_ini = static_cast<u32>(cl::para_int(nullptr, INI_MPP_INI));
  mpp_cfg_sys_mutex_free();
  // Clearing the flag keeps service_ip empty for a LOCAL group, both below and later in
  // dw2_cfg_set_self_uid, which also tests it.
  if (dw2_type_is_local(g->type) != 0) g->inst_service_ip_check = 0;

  arch_cfg_sys_t* arch = arch_cfg_sys_get();  // the archive lock before the MAL lock
  auto done = [](i32 code) {
    arch_cfg_sys_release();
    ini_destroy();
    return code;
  };
  // Cleared first so that a repeated read leaves no old address. In network-server mode it stays
  // empty here and dw2_cfg_set_self_uid fills it from the user's address.
  g->service_ip[0] = '\0';
  const mal_cfg* self = mal_cfg_get_self();
  if (g->inst_service_ip_check == 1 && sys->netsvr == 0 && self != nullptr)
    cl::copy(g->service_ip, self->mal_inst_host, MAL_HOST_MAX);
  // This holds for LOCAL and GLOBAL groups alike: any REMOTE destination makes DCR_INI mandatory.
  if (count_type(arch, ARCH_TYPE_REMOTE) > 0 && g->dcr_ini[0] == '\0') {
    cl::say(stderr, "Local instance is QZX cluster, need configure DCR_INI in qzwatcher.ini!\n");
    return done(NO_SETTING);
  }
  if ((rc = dw2::check_global(arch, g)) != 0) return done(rc);
  if (dw2_type_is_local(g->type) != 0 &&
      (count_type(arch, ARCH_TYPE_REALTIME) > 0 || count_type(arch, ARCH_TYPE_TIMELY) > 0)) {
    cl::say(stderr,
            "Local qzwatcher's DW_TYPE is LOCAL in qzwatcher.ini, cannot configured REALTIME or TIMELY archive in "
            "qzarch.ini, you need modify one of them!\n");
    return done(BAD_VALUE);
  }
  g->mal_dw_port = 0;
  g->mal_host[0] = '\0';
  // Without MAL sites the port and host stay empty, which a GLOBAL group reaches only through the
  // network server, since check_global has refused the rest. When sites exist, even a LOCAL group
  // needs its own entry with a nonzero watcher port.
  if (mal_cfg_get_n_site() > 0) {
    const mal_cfg* site = mal_cfg_get_by_inst_name(g->inst_name);
    if (site == nullptr) {
      cl::say(stderr, "qzmal.ini not configured self instance(%s)\n", g->inst_name);
      return done(BAD_VALUE);
    }
    if (site->mal_dw_port == 0) {
      cl::say(stderr, "instance(%s) in qzmal.ini not configured MAL_DW_PORT\n", g->inst_name);
      return done(BAD_VALUE);
    }
    g->mal_dw_port = site->mal_dw_port;
    cl::copy(g->mal_host, site->mal_host, MAL_HOST_MAX);
  }
  // Must come after inst_name is set, as the name goes into the log label, and before the
  // elog_report_ex calls below.
  start_elog(g->inst_name);
  if (dw2_type_is_local(g->type) != 0) {
    g->n_conn = 0;
    g->n_arch = 0;
    elog_report_ex(EL_INFO, "Qzwatcher(%s) is in LOCAL watch type, not need to connect remote qzwatchers.",
                   g->inst_name);
  } else {
    if ((rc = dw2_set_tcp_conn_info(arch, g, mpp_ini)) != 0) return done(rc);
    if (g->n_conn == 0)
      elog_report_ex(EL_INFO, "Qzwatcher(%s) do not need to connect remote qzwatchers.", g->inst_name);
  }
  return done(0);
}

// ---- network-server users ----------------------------------------------------------------

QZ_API i32 dw2_cfg_set_dw_usr_id_arr_low(dw2_group_cfg* g) {
  u16 self_uid = 0xFFFF, self_sid = 0xFFFF;
  const i32 rc = netsvr_cfg_find_usr_id_by_name(dw2_cfg_sys_get()->dw_name, &self_uid, &self_sid);
  if (g->n_usr_id == 0) return rc;
  const u32 n = g->n_usr_id > DW2_USR_MAX ? DW2_USR_MAX : g->n_usr_id;
  for (u32 i = 0; i < n; ++i) {
    u16 uid = 0xFFFF, sid = 0xFFFF;
    const i32 r = netsvr_cfg_find_usr_id_by_name(g->usr_name[i], &uid, &sid);
    if (r != 0) {
      cl::say(stderr, "DW_USR_NAME_ARR value invalid, netusr %s not found!\n", g->usr_name[i]);
      return r;
    }
    // Both ids must match for a user to count as this watcher; an equal uid under a different sid
    // is accepted.
    if (sid == self_sid && uid == self_uid) {
      cl::say(stderr, "DW_USR_NAME_ARR value invalid, netusr %s is local qzwatcher, please check qzwatcher.ini!\n",
              g->usr_name[i]);
      return EC_INVALID_WATCHER_USER_NAME;
    }
    g->usr_id[i] = uid;
  }
  return 0;
}

QZ_API i32 dw2_cfg_set_dw_usr_id_arr(void) {
  i32 rc = 0;
  // Only a negative code stops the walk; otherwise the result is that of the last group, or 0 when
  // there are no groups.
  for (dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next)
    if ((rc = dw2_cfg_set_dw_usr_id_arr_low(g)) < 0) break;
  return rc;
}

// The duplicate test comes before the capacity test, so adding an id that is already present
// succeeds even when the array is full.
QZ_API i32 dw2_group_cfg_add_dw_usr_if_necessary(dw2_group_cfg* g, u16 usr_id) {
  for (u32 i = 0; i < g->n_usr_id && i < DW2_USR_MAX; ++i)
    if (g->usr_id[i] == usr_id) return 0;
  if (g->n_usr_id >= DW2_USR_MAX) return BAD_VALUE;
  g->usr_id[g->n_usr_id++] = usr_id;
  return 0;
}

QZ_API void dw2_cfg_set_self_uid(u16 usr_id) {
  dw2_cfg_sys_t* sys = dw2_cfg_sys_get();
  sys->self_uid = usr_id;
  for (dw2_group_cfg* g = sys->first; g != nullptr; g = g->next) {
    if (g->inst_service_ip_check != 1) continue;
    // The lookup uses this watcher's DW_NAME, so every group with the check enabled gets the same
    // address. If the user is not found, service_ip keeps its earlier value.
    const netusr_cfg* u = netsvr_cfg_find_usr_by_name(sys->dw_name);
    if (u != nullptr) cl::copy(g->service_ip, u->addr, MAL_HOST_MAX);
  }
}
