// Validation of the read network-server configuration: users attached to
// their servers, server names, addresses and distinct ports, the NETCFG
// entry, the loopback rules and the node's own entry.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/netsvr/netsvr_cfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

using nts::sys;
using nts::valid_name;


// Every format passed in must take the name, the user id and the server id in that order. The
// error code is returned so that a caller can report and leave in one statement.
i32 fail_usr(u32 event, const char* fmt, const netusr_cfg* u) {
  aq_fprintf_inner(stderr, fmt, u->name, u->id, u->svr_id);
  elog_st_report(static_cast<i32>(event), 3, u->name, static_cast<i32>(u->id), static_cast<i32>(u->svr_id));
  return EC_INVALID_INI_CONFIG_VALUE;
}

// Moves each user from the record's own list to the server its svr_id names. The loop takes the
// head each time, so it ends with that list empty or at the first bad user; users moved before a
// failure stay with their servers.
i32 attach_users(netsvr_cfg_sys_t& r) {
  while (r.usr_first != nullptr) {
    netusr_cfg* u = r.usr_first;
    if (u->name[0] == '\0' || u->svr_id == NETSVR_ID_NONE || u->id == NETSVR_ID_NONE || !valid_name(u->name))
      return fail_usr(429, "Netusr[%s:%d] config is not completed netsvr[id:%d]\n", u);
    // Compared by id ahead of the lookup, so a server that shares the NETCFG entry's id cannot
    // take users either.
    if (r.netcfg != nullptr && u->svr_id == r.netcfg->id)
      return fail_usr(430, "Netusr[%s:%d] cannot belongs to netcfg[id:%d]\n", u);
    netsvr_cfg* s = netsvr_cfg_find_by_id_low(u->svr_id);
    if (s == nullptr) return fail_usr(431, "Netusr[%s:%d] cannot find netsvr[id:%d]\n", u);
    // Both lists chain through the user's one next link, so it must leave the first before it
    // joins the second.
    nts::usr_list_remove(&r.usr_first, &r.usr_last, u);
    r.n_usr--;
    nts::usr_list_append(&s->usr_first, &s->usr_last, u);
    s->n_usr++;
    if (s->n_usr > NETSVR_MAX_USR) {
      aq_fprintf_inner(stderr, "Too many netusrs on netsvr[name:%s id:%d]\n", s->name, u->svr_id);
      elog_st_report(432, 2, s->name, static_cast<i32>(s->id));
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    u->svr = s;
  }
  return 0;
}

// The port of each address once in distinct_port; the loopback flag.
i32 fill_ports(netsvr_cfg* s, bool* loopback, bool* all_local, bool test_local) {
  s->n_distinct_port = 0;
  for (u32 i = 0; i < s->n_addr && i < NETSVR_MAX_ADDR; i++) {
    // A repeated port is refused, not folded: ports 7000 and 7001 give two entries, while 7000 and
    // 7000 fail at the second address even when the hosts differ.
    for (u32 j = 0; j < s->n_distinct_port; j++) {
      if (s->distinct_port[j] == s->port[i]) {
        aq_fprintf_inner(stderr, "Netsvr has the same portnum, Netsvr[%s:%d] config is not completed\n", s->name,
                         s->id);
        elog_st_report(434, 2, s->name, static_cast<i32>(s->id));
        return EC_INVALID_INI_CONFIG_VALUE;
      }
    }
    s->distinct_port[s->n_distinct_port++] = s->port[i];
    // The flags only move one way, loopback to true and all_local to false, so one pair gathers
    // the result over all calls; the caller sets the starting values.
    if (nts::is_loopback(s->addr[i])) *loopback = true;
    if (test_local && !nts::is_local(s->addr[i])) *all_local = false;
  }
  return 0;
}

i32 check_servers(netsvr_cfg_sys_t& r, bool* loopback, bool* all_local) {
  for (netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next) {
    if (std::strlen(s->name) > NETSVR_SVR_NAME_MAX || !valid_name(s->name)) {
      aq_fprintf_inner(stderr,
                       "Netsvr name %s is invalid,the length of the name should be less than or equal to 16, and "
                       "the name can only consist of _$A-Za-z0-9, the first character can't be a number\n",
                       s->name);
      elog_st_report(439, 0);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (s->id == NETSVR_ID_NONE || s->n_addr == 0) {
      aq_fprintf_inner(stderr, "Netsvr[%s:%d] config is not completed\n", s->name, s->id);
      elog_st_report(433, 2, s->name, static_cast<i32>(s->id));
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    const i32 rc = fill_ports(s, loopback, all_local, true);
    if (rc < 0) return rc;
  }
  return 0;
}

i32 validate_low(netsvr_cfg_sys_t& r, const char* self_name) {
  // Taken before attach_users empties this list; read later, it would be true for every valid
  // configuration.
  const bool no_users = r.usr_first == nullptr;
  i32 rc = attach_users(r);
  if (rc < 0) return rc;
  bool loopback = false;
  bool all_local = true;
  rc = check_servers(r, &loopback, &all_local);
  if (rc < 0) return rc;
  netsvr_cfg* c = r.netcfg;
  if (c == nullptr || c->id == NETSVR_ID_NONE || c->n_addr == 0 || !valid_name(c->name)) {
    aq_fprintf_inner(stderr, "Netcfg[%s] config is not completed", self_name);
    elog_st_report(435, 1, self_name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // The NETCFG addresses can raise the loopback flag, but with false here they never clear
  // all_local, which speaks for the servers alone.
  rc = fill_ports(c, &loopback, &all_local, false);
  if (rc < 0) return rc;
  if (loopback) {
    for (u32 i = 0; i < c->n_addr && i < NETSVR_MAX_ADDR; i++) {
      if (std::strcmp(c->addr[i], "127.0.0.1") != 0 && strcasecmp(c->addr[i], "localhost") != 0) {
        aq_fprintf_inner(stderr, "Netcfg must be localhost when netsvr use localhost\n");
        elog_st_report(436, 0);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
    }
    if (!all_local) {
      aq_fprintf_inner(stderr, "Localhost is not allowed when external ip exists\n");
      elog_st_report(437, 0);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  // Comes after check_servers because it may take the node's own server off the list that check
  // walks.
  rc = netsvr_cfg_set_self_cfg_for_netsvr_low(self_name);
  if (rc < 0) return rc;
  if (netsvr_cfg_self_is_netcfg() == 1) {
    if (r.svr_first == nullptr || no_users) {
      aq_fprintf_inner(stderr, r.svr_first == nullptr ? "Netcfg requires at least one netsvr\n"
                                                      : "Netcfg requires at least one netusr\n");
      elog_st_report(438, 0);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  return 0;
}

}  // namespace

bool nts::valid_name(const char* name) { return name[0] != '\0' && utl_is_valid_db_or_ins_name(name) == 1; }

QZ_API i32 netsvr_cfg_sys_validate(struct qzenv* env, const char* self_name) {
  (void)env;
  // The writer's read-back gets here with the lock already held, so it must be one that the same
  // thread can take again.
  nts::lock lk;
  netsvr_cfg_sys_t& r = sys();
  if (r.inited != 1) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  return validate_low(r, self_name != nullptr ? self_name : "");
}

QZ_API i32 netsvr_cfg_set_self_cfg_for_netsvr_low(const char* name) {
  netsvr_cfg_sys_t& r = sys();
  if (r.inited != 1 || name == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  netsvr_cfg* s = netsvr_cfg_find_by_name_low(name);
  if (s != nullptr) {
    // The own server leaves the list once, when self is first set. Packing and writing visit
    // r.self apart from the list, so an entry left on it would appear twice.
    if (r.self == nullptr && s != r.netcfg) nts::svr_list_remove(r, s);
    r.self = s;
    return 0;
  }
  // A name that belongs to a user, or an empty server list, is accepted with r.self left as it
  // was.
  if (netusr_cfg_find_id_by_name_low(name, nullptr) != NETSVR_ID_NONE || r.svr_first == nullptr) return 0;
  aq_fprintf_inner(stderr, "Cannot find self[%s] in netcfg ini file.\n", name);
  elog_st_report(428, 1, name);
  return EC_INVALID_INI_CONFIG_VALUE;
}
