// The writer of "qznetsvr.ini": the service-wide keys that are set, the
// NETCFG entry, the encryption and compression keys, then every server
// with its users.  The node's own server entry, which validation keeps
// outside the server list, is written first among the servers, so that
// the node reads back its own file.
#include <cstdio>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/netsvr/netsvr_cfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

void write_svr(cl::text_buf& t, const netsvr_cfg* s) {
  t.add("\n[%s]\n", s->sect_name);
  t.add("NETSVR_ID               = %d\n", s->id);
  t.add("NETSVR_NAME             = %s\n", s->name);
  const u32 n = s->n_addr <= NETSVR_MAX_ADDR ? s->n_addr : NETSVR_MAX_ADDR;
  for (u32 i = 0; i < n; i++) {
    const bool v6 = std::strchr(s->addr[i], ':') != nullptr;
    if (i == 0)
      t.add(v6 ? "NETSVR_ADDR             = [%s]:%d" : "NETSVR_ADDR             = %s:%d", s->addr[i], s->port[i]);
    else
      t.add(v6 ? "/[%s]:%d" : "/%s:%d", s->addr[i], s->port[i]);
  }
  if (n > 0) t.add("\n");
}

void write_users(cl::text_buf& t, const netsvr_cfg* s) {
  for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next) {
    if (u->id >= NETUSR_ID_LIMIT) continue;
    t.add("[%s]\n", u->sect_name);
    t.add("NETSVR_ID               = %d\n", u->svr_id);
    t.add("NETUSR_ID               = %d\n", u->id);
    t.add("NETUSR_NAME             = %s\n", u->name);
    if (u->addr[0] != '\0') t.add("NETUSR_ADDR             = %s:%d\n", u->addr, u->port);
  }
}

void write_server(cl::text_buf& t, const netsvr_cfg* s) {
  if (s->id >= NETSVR_ID_LIMIT) return;
  write_svr(t, s);
  write_users(t, s);
}

}  // namespace

QZ_API i32 netsvr_cfg_sys_write_to_file(void* reserved, netsvr_cfg_sys_t* rec) {
  (void)reserved;
  (void)rec;  // one record per process
  nts::lock lk;
  const netsvr_cfg_sys_t& r = nts::sys();
  elog_st_report(443, 0);
  char def[NETSVR_PATH_MAX + 64];
  const char* path = r.file_path;
  if (path[0] == '\0') {
    std::snprintf(def, sizeof def, "%s%s%s", cl::para_text(nullptr, INI_CONFIG_PATH), "/", "qznetsvr.ini");
    path = def;
  }
  cl::text_buf t;
  const struct {
    const char* key;
    i64 value;
  } globals[] = {{"HB_TIMEOUT", r.hb_timeout},   {"LISTEN_IPV6", r.listen_ipv6}, {"CHECK_SELF_IP", r.check_self_ip},
                 {"TINY_SIZE", r.tiny_size},     {"SMALL_SIZE", r.small_size},   {"BIG_SIZE", r.big_size}};
  for (const auto& g : globals)
    if (g.value != 0) t.add("%-16s= %d\n", g.key, static_cast<i32>(g.value));
  if (r.netcfg != nullptr) write_svr(t, r.netcfg);
  if (r.wallet_location[0] != '\0') t.add("WALLET_LOCATION      = %s\n", r.wallet_location);
  if (r.msg_compress_type != 0) t.add("MSG_COMPRESS_TYPE    = %d\n", static_cast<i32>(r.msg_compress_type));
  if (r.comm_encrypt_name[0] != '\0') t.add("COMM_ENCRYPT_NAME    = %s\n", r.comm_encrypt_name);
  if (r.enable_encrypt != 0) t.add("ENABLE_ENCRYPT       = %d\n", static_cast<i32>(r.enable_encrypt));
  if (r.self != nullptr && r.self != r.netcfg) write_server(t, r.self);
  for (const netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next) write_server(t, s);
  if (t.failed) return EC_CREATE_FILE_FAILED;
  return cl::write_file(path, t.data != nullptr ? t.data : "", t.len, false, 0, EC_CREATE_FILE_FAILED);
}
