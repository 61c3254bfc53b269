// The monitor-file sections a watcher configuration implies: for every
// group the monitor must know the group's name, its instance's OGUID and
// where the watchers of the instance and of its archive destinations
// listen (MAL hosts and watcher ports), or their user names when the
// watchers meet through the network server.
#include <cstdio>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/dw2_conn.h"
#include "qz/arch.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "qz/os.h"
#include "qz/watch.h"

namespace {

// "host:port" of a MAL instance appended to t.
i32 add_ip_port(cl::text_buf& t, const dw2_group_cfg* g, const char* name) {
  char ip[MAL_HOST_MAX + 1];
  u16 port = 0;
  // Text is appended only after a successful lookup, so a failed one leaves t as it was;
  // dw2_cfg_get_ip_port has already printed the reason.
  const i32 rc = dw2_cfg_get_ip_port(g, name, ip, &port);
  if (rc == 0) t.add("%s:%d", ip, static_cast<int>(port));
  return rc;
}

// The first line joins this instance with the timer_name of each REMOTE destination, as in
// "a:5001/b:5002". Each other destination, except LOCAL and SUBSCRIBE ones, then gets a line of
// its own listing its instances. The first line is printed only once complete, but an error in a
// later destination leaves the earlier lines on stdout.
i32 print_ips(const arch_cfg_sys_t* arch, const dw2_group_cfg* g) {
  cl::text_buf t;
  i32 rc = add_ip_port(t, g, cl::para_text(nullptr, INI_INSTANCE_NAME));
  for (const arch_dest_cfg* d = arch->dest_first; rc == 0 && d != nullptr; d = d->next) {
    if (d->arch_type != ARCH_TYPE_REMOTE) continue;
    t.add("/");
    rc = add_ip_port(t, g, d->timer_name);
  }
  if (rc != 0) return rc;
  if (t.failed) return EC_OUT_OF_MEMORY;
  aq_fprintf_inner(stdout, "MON_DW_IP               = %s\n", t.data);
  for (const arch_dest_cfg* d = arch->dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL || d->arch_type == ARCH_TYPE_SUBSCRIBE || d->arch_type == ARCH_TYPE_REMOTE)
      continue;
    cl::text_buf line;
    // The empty add covers a destination with no instances, which would otherwise reach the print
    // with nothing ever added.
    line.add("%s", "");
    for (u32 i = 0; i < d->inst_count && i < ARCH_INST_MAX; ++i) {
      if (i > 0) line.add("/");
      if ((rc = add_ip_port(line, g, d->inst_names[i])) != 0) return rc;
    }
    if (line.failed) return EC_OUT_OF_MEMORY;
    aq_fprintf_inner(stdout, "MON_DW_IP               = %s\n", line.data);
  }
  return 0;
}

// REMOTE names share the first line with DW_NAME, while the other watchers come from the group's
// own usr_name list, one line each, not from the archive destinations.
i32 print_names(const arch_cfg_sys_t* arch, const dw2_group_cfg* g) {
  cl::text_buf t;
  t.add("%s", cl::para_text(nullptr, INI_DW_NAME));
  for (const arch_dest_cfg* d = arch->dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_REMOTE) t.add("/%s", d->timer_name);
  if (t.failed) return EC_OUT_OF_MEMORY;
  aq_fprintf_inner(stdout, "MON_DW_NAME               = %s\n", t.data);
  for (u32 i = 0; i < g->n_usr_name && i < DW2_USR_MAX; ++i)
    aq_fprintf_inner(stdout, "MON_DW_NAME               = %s\n", g->usr_name[i]);
  return 0;
}

}  // namespace

QZ_API i32 dw2_cfg_group_show_mon_conf(ini_info* ini, dw2_group_cfg* g) {
  (void)ini;
  if (dw2_type_is_local(g->type) != 0)
    aq_fprintf_inner(stdout, "Group(%s) qzwatcher type is local, qzmonitor's configuration info may be not full\n",
                     g->name);
  // The section head goes out before the instance's files are read, so a group that fails below
  // still leaves its head on stdout.
  aq_fprintf_inner(stdout, "[%s]\n", g->name);
  aq_fprintf_inner(stdout, "MON_INST_OGUID          = %d\n", g->inst_oguid);
  i32 rc = dw2::read_instance(g->inst_ini);
  if (rc != 0) return rc;
  // read_instance leaves the mutex created on success; it is freed here so that the exits below
  // need only release the record.
  mpp_cfg_sys_mutex_free();
  if (dw2::lacks_files(g)) {
    ini_destroy();
    aq_fprintf_inner(stderr, "qz.ini has not configured arch_ini or mal_ini!\n");
    return EC_INVALID_INI_FILE;
  }
  const arch_cfg_sys_t* arch = arch_cfg_sys_get();  // the archive lock before the MAL lock
  // The choice follows this instance's own key, not the value shared in the watcher configuration.
  // A LOCAL group without MAL sites passes check_global and prints no address lines.
  if (cl::para_int(nullptr, INI_NETSVR_SHM_KEY) == 0) {
    rc = dw2::check_global(arch, g);
    if (rc == 0 && mal_cfg_get_n_site() > 0) rc = print_ips(arch, g);
  } else {
    rc = print_names(arch, g);
  }
  if (rc == 0) aq_fprintf_inner(stdout, "\n");
  // Reached on success and failure alike, so the print functions can return early without
  // releasing anything.
  arch_cfg_sys_release();
  ini_destroy();
  return rc;
}

QZ_API void dw2_cfg_sys_show_mon_conf(ini_info* ini) {
  // The code is dropped on purpose of the loop: a group that fails does not keep the following
  // ones from being printed.
  for (dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next)
    (void)dw2_cfg_group_show_mon_conf(ini, g);
}
