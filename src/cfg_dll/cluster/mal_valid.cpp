// Validation of the MAL site table: forbidden addresses, the own site
// against the instance's parameters, ports inside a site and across sites
// on one address, duplicate names; and the normalisations it makes
// (sequence numbers, default instance hosts, the own watcher port, the
// system buffer size and the temporary directory).
#include <stdarg.h>
#include <sys/stat.h>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/mal_cfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"

namespace {

// Prints a failure (console, and the event log when `log`), and copies it
// without its line end into err_buf.
void report(char* err_buf, bool log, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(char* err_buf, bool log, const char* fmt, ...) {
  // The text is formatted once here, so console, event log and err_buf carry the same message, cut
  // to the same size.
  char msg[MAL_ERR_BUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  aq_fprintf_inner(stderr, "%s\n", msg);
  if (log) elog_report_ex(EL_ERROR, "%s\n", msg);
  if (err_buf != nullptr) cl::copy(err_buf, msg, MAL_ERR_BUF_SIZE - 1);
}

void set_buf(char* err_buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Fills only the caller's buffer and prints nothing. It serves the failures whose caller text
// differs from the printed one, or which were printed already.
void set_buf(char* err_buf, const char* fmt, ...) {
  if (err_buf == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(err_buf, MAL_ERR_BUF_SIZE, fmt, ap);
  va_end(ap);
}

bool special(const char* addr) {
  i32 (*fn)(const char*) = global_cfg_hook.special_addr;
  // The hook is optional; while it is not set, no address counts as special.
  return fn != nullptr && fn(addr) != 0;
}

// Texts compared without case; two empty texts are equal.
bool eq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Any of the two hosts of `a` may meet any of the two of `b`: mal_host "h1" against mal_inst_host
// "H1" is a match. Since two empty texts are equal, the last pair counts only when `a` has an
// instance port; otherwise two sites without instance hosts would seem to share one.
bool share_address(const mal_cfg& a, const mal_cfg& b) {
  return eq(a.mal_host, b.mal_host) || eq(a.mal_inst_host, b.mal_host) || eq(a.mal_host, b.mal_inst_host) ||
         (eq(a.mal_inst_host, b.mal_inst_host) && a.mal_inst_port != 0);
}

i32 own_site_checks(mal_cfg_sys_t& r, ini_info* ini, const char* file_name, char* err_buf) {
  const char* inst = cl::para_text(ini, INI_INSTANCE_NAME);
  // r.self must be set by whoever loaded or changed the table; this check does not search the rows
  // for the instance name.
  mal_cfg* s = r.self;
  if (s == nullptr) {
    report(nullptr, true, "self instance(%s) not found in %s", inst, file_name);
    set_buf(err_buf, "self instance(%s) not found", inst);
    return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  }
  if (s->mal_port == 0 || s->mal_host[0] == '\0') {
    report(nullptr, true, "self instance(%s) not configured MAL_HOST or MAL_PORT in %s", inst, file_name);
    set_buf(err_buf, "self instance(%s) not configured MAL_HOST or MAL_PORT", inst);
    return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  }
  const i32 port_num = cl::para_int(ini, INI_PORT_NUM);
  const i32 dw_port = cl::para_int(ini, INI_DW_PORT);
  if (s->mal_inst_host[0] != '\0') {
    // Under claim 4 the own site may have its instance host before its instance port, so a port of
    // 0 passes. Under other owners the port must already equal PORT_NUM.
    if (s->mal_inst_port != port_num && !(r.config_owner == 4 && s->mal_inst_port == 0)) {
      report(err_buf, true,
             "%s mal_inst_port[%d] in %s not equal with port_num[%d] in qz.ini or DCR_EP_PORT in qzdcr_cfg.ini",
             s->mal_name, s->mal_inst_port, file_name, port_num);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    const char* listen_ip = cl::para_text(ini, INI_LISTEN_IP);
    // An empty LISTEN_IP puts no limit on the instance host.
    if (listen_ip[0] != '\0' && strcasecmp(listen_ip, s->mal_inst_host) != 0) {
      report(err_buf, true, "%s mal_inst_host[%s] in %s not equal with listen_ip[%s] in qz.ini", s->mal_name,
             s->mal_inst_host, file_name, listen_ip);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  // Only two set ports can disagree. When one side is 0, the code below may fill it from the
  // other.
  if (s->mal_inst_dw_port != 0 && dw_port != 0 && s->mal_inst_dw_port != dw_port) {
    report(err_buf, true, "%s mal_inst_dw_port[%d] in %s not equal with dw_port[%d] in qz.ini", s->mal_name,
           s->mal_inst_dw_port, file_name, dw_port);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  const i32 arch_ini = cl::para_int(ini, INI_ARCH_INI);
  // This is a warning only; validation goes on and can still succeed.
  if ((s->mal_inst_dw_port != 0 || dw_port != 0) && arch_ini == 0) {
    aq_fprintf_inner(stderr, "MAL_INST_DW_PORT has been configured in self mal %s, but arch_flag = 0\n",
                     s->mal_name);
    elog_st_report(200, 1, s->mal_name);
  }
  // Levels the two ports in either direction. DW_PORT 5300 with a site port of 0 sets the site to
  // 5300; a site port of 5300 with DW_PORT 0 sets DW_PORT, but only when ARCH_INI and MAL_INI are
  // both on. The parameter record can therefore change during a validation.
  if (s->mal_inst_dw_port == 0 && dw_port != 0) {
    s->mal_inst_dw_port = static_cast<u16>(dw_port);
  } else if (s->mal_inst_dw_port != 0 && dw_port == 0 && arch_ini != 0 && cl::para_int(ini, INI_MAL_INI) != 0) {
    cl::para_set_int(ini, INI_DW_PORT, s->mal_inst_dw_port);
  }
  return 0;
}

i32 pair_checks(const mal_cfg& a, const mal_cfg& b, const char* file_name, char* err_buf) {
  if (eq(a.mal_name, b.mal_name)) {
    report(err_buf, true, "has same mal name %s in %s", a.mal_name, file_name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (eq(a.mal_inst_name, b.mal_inst_name)) {
    report(err_buf, true, "has same mal_inst_name %s in %s", a.mal_inst_name, file_name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // Names must differ between any two sites, but ports are compared only when `a` has its MAL
  // address complete and the two sites share a host. The same port on different hosts is no clash.
  if (a.mal_port == 0 || a.mal_host[0] == '\0' || !share_address(a, b)) return 0;
  const struct {
    u16 port;
    const char* word;
  } ports[4] = {{a.mal_port, "mal_port"}, {a.mal_inst_port, "inst_port"}, {a.mal_dw_port, "dw_port"},
                {a.mal_inst_dw_port, "inst_dw_port"}};
  for (u32 k = 0; k < 4; ++k) {
    // A port of 0 is not configured and cannot clash. Entry 0 needs no such test, because mal_port
    // was found nonzero above.
    if (k > 0 && ports[k].port == 0) continue;
    if (mal_cfg_has_same_port_in_cfg(ports[k].port, &b) != 1) continue;
    const i32 p = ports[k].port;
    char msg[MAL_ERR_BUF_SIZE];
    (void)std::snprintf(msg, sizeof msg,
                  "mal_name '%s' and mal_name '%s' have same ip and %s:%d in mal_name '%s' is same to port %d in "
                  "mal_name '%s' in %s!",
                  a.mal_name, b.mal_name, ports[k].word, p, a.mal_name, p, b.mal_name, file_name);
    aq_fprintf_inner(stderr, "%s\n", msg);
    elog_st_report(201, 8, a.mal_name, b.mal_name, ports[k].word, p, a.mal_name, p, b.mal_name, file_name);
    if (err_buf != nullptr) cl::copy(err_buf, msg, MAL_ERR_BUF_SIZE - 1);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

}  // namespace

// Compares the ports within one site, and for the own site also against DW_PORT. It prints to the
// console only; mal_cfg_sys_validate adds the text for its caller.
QZ_API i32 mal_cfg_check_has_same_port(ini_info* ini, const mal_cfg* site, const char* file_name) {
  if (site == nullptr) return 0;
  const char* f = file_name == nullptr ? "" : file_name;
  const u16 p = site->mal_port;
  const u16 ip = site->mal_inst_port;
  const u16 idw = site->mal_inst_dw_port;
  const u16 dw = site->mal_dw_port;
  const bool own = site == mal_cfg_get_self();
  const i32 dw_port = cl::para_int(ini, INI_DW_PORT);
  const char* n = site->mal_name;
  // One value serves for both sides of the message, since this is called only when the two ports
  // are equal.
  auto fail2 = [&](const char* what, const char* other, i32 v) {
    aq_fprintf_inner(stderr, "%s %s[%d] cannot be equal with %s[%d] in %s!\n", n, what, v, other, v, f);
    return EC_INVALID_INI_CONFIG_VALUE;
  };
  auto fail_dw = [&](const char* what, i32 v) {
    aq_fprintf_inner(stderr, "%s %s[%d] in %s cannot be equal with dw_port[%d] in qz.ini!\n", n, what, v, f,
                     dw_port);
    return EC_INVALID_INI_CONFIG_VALUE;
  };
  // Each block starts from a nonzero port, so unset ports never clash with each other. The blocks
  // make 3 + 2 + 1 = 6 comparisons, which covers each pair of the four ports once.
  if (p != 0) {
    if (ip == p) return fail2("mal_port", "mal_inst_port", p);
    if (idw == p) return fail2("mal_port", "mal_inst_dw_port", p);
    if (own && p == dw_port) return fail_dw("mal_port", p);
    if (dw == p) return fail2("mal_port", "mal_dw_port", p);
  }
  if (ip != 0) {
    if (idw == ip) return fail2("mal_inst_port", "mal_inst_dw_port", ip);
    if (own && ip == dw_port) return fail_dw("mal_inst_port", ip);
    if (dw == ip) return fail2("mal_inst_port", "mal_dw_port", ip);
  }
  // The instance's own dw port is not held against DW_PORT as the others are, because for the own
  // site those two are meant to be the same.
  if (idw != 0 && dw == idw) return fail2("mal_inst_dw_port", "mal_dw_port", idw);
  if (own && dw != 0 && dw == dw_port) return fail_dw("mal_dw_port", dw);
  return 0;
}

QZ_API i32 mal_cfg_sys_validate(ini_info* ini, i32 check_self, const char* file_name, char* err_buf) {
  mal_cfg_sys_t* rp = mal_sys_make();
  if (rp == nullptr) return EC_OUT_OF_MEMORY;
  mal_cfg_sys_t& r = *rp;
  const char* f = file_name == nullptr ? "" : file_name;
  if (r.n_site == 0) {
    // An empty table is fine only while MAL_INI is 0 and the caller does not ask for the own-site
    // checks.
    if (cl::para_int(ini, INI_MAL_INI) == 0 && check_self == 0) return 0;
    report(err_buf, true, "no mal configured in %s", f);
    return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  }
  for (u32 i = 0; i < r.n_site; ++i) {
    const mal_cfg& s = r.sites[i];
    const bool inst_special = special(s.mal_inst_host);
    const bool host_special = special(s.mal_host);
    if (inst_special || host_special) {
      report(err_buf, true, "can't use special ip address: %s", host_special ? s.mal_host : s.mal_inst_host);
      return EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
    }
  }
  // Runs before the default hosts are filled in, so an own site without an instance host is not
  // held to PORT_NUM and LISTEN_IP on the pass that fills it.
  if (check_self == 1) {
    const i32 rc = own_site_checks(r, ini, f, err_buf);
    if (rc != 0) return rc;
  }
  // A site with an instance port but no instance host gets its MAL host, and from then on
  // mal_cfg_set_by_index_str in mode 1 refuses another host. Under claim 4 the host stays empty
  // and can still be given.
  if (r.config_owner != 4) {
    for (u32 i = 0; i < r.n_site; ++i) {
      mal_cfg& s = r.sites[i];
      if (s.mal_port != 0 && s.mal_host[0] != '\0' && s.mal_inst_port != 0 && s.mal_inst_host[0] == '\0')
        std::memcpy(s.mal_inst_host, s.mal_host, sizeof s.mal_inst_host);
    }
  }
  const char* inst = cl::para_text(ini, INI_INSTANCE_NAME);
  const i32 port_num = cl::para_int(ini, INI_PORT_NUM);
  for (u32 i = 0; i < r.n_site; ++i) {
    mal_cfg& s = r.sites[i];
    s.seqno = static_cast<u16>(i);
    i32 rc = mal_cfg_check_has_same_port(ini, &s, f);
    if (rc != 0) {
      set_buf(err_buf, "repeat port value in %s", s.mal_name);
      return rc;
    }
    // Raised as soon as one row differs from row 0: magics 0, 0, 7 set it at i = 2. Nothing in
    // this function lowers it again.
    if (i > 0 && s.mal_link_magic != r.sites[0].mal_link_magic) r.magic_flag = 1;
    if (s.mal_inst_name[0] == '\0') {
      report(err_buf, true, "MAL_INST_NAME not configured in %s", s.mal_name);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // The own site is recognised by its instance name here, not by r.self, so the check also works
    // when check_self is 0.
    if (strcasecmp(s.mal_inst_name, inst) == 0 && s.mal_port == port_num) {
      report(err_buf, true, "%s mal_port[%d] in %s cannot be same with instance port_num[%d] in qz.ini", s.mal_name,
             s.mal_port, f, port_num);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // Starting at i + 1 compares each pair once: three sites give (0,1), (0,2) and (1,2).
    for (u32 j = i + 1; j < r.n_site; ++j) {
      rc = pair_checks(s, r.sites[j], f, err_buf);
      if (rc != 0) return rc;
    }
  }
  bool any_magic = false;
  for (u32 i = 0; i < r.n_site; ++i) any_magic = any_magic || r.sites[i].mal_link_magic != 0;
  // One nonzero link magic makes the instance host mandatory for every site, so the whole table is
  // scanned for a magic first. The default hosts filled in above already count.
  if (any_magic) {
    for (u32 i = 0; i < r.n_site; ++i) {
      if (r.sites[i].mal_inst_host[0] != '\0') continue;
      report(err_buf, true, "%s mal_inst_host not configured when mal_link_magic set in %s", r.sites[i].mal_name, f);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  // Zero is left as it is. A set size is raised to at least buf_size: 100 with a buf_size of 200
  // becomes 200.
  if (r.sys_buf_size != 0 && r.sys_buf_size < r.buf_size) r.sys_buf_size = r.buf_size;
  if (r.temp_path[0] != '\0' && os_dir_is_exist(r.temp_path) != 1) {
    // mkdir makes only the last level of the path. The second look accepts a directory that
    // someone else created in between; if there is still none, the path is cleared and validation
    // succeeds without it.
    if (mkdir(r.temp_path, 0755) != 0 && os_dir_is_exist(r.temp_path) != 1) r.temp_path[0] = '\0';
  }
  return 0;
}
