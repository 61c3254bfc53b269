// The writer of "qznetsvr.ini": the service-wide keys that are set, the
// NETCFG entry, the encryption and compression keys, then every server
// with its users.  The node's own server entry, which validation keeps
// outside the server list, is written first among the servers, so that
// the node reads back its own file; a server sharing the NETCFG entry's
// id stands before the NETCFG section, the only order the reader takes.
//
// Only a model that the reader gives back as it is gets written: the
// entries are first put through the checks the reader and validation make
// on the file (each refusal names what it was), then the text is read back
// through cfg_verified_replace, the reader's walk and validation into a
// scratch record, whose text must be the very one written.  A model a
// received configuration left that the file cannot hold is refused, and
// the node keeps its old file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/netsvr/netsvr_cfg.h"
#include "qz/container.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/util.h"

namespace {

// The integer keys, each written when not 0.
struct int_key {
  const char* name;
  i64 value;
};

// The integer keys of a record in the order they are written.
template <typename F>
void for_each_int_key(const netsvr_cfg_sys_t& r, F f) {
  const int_key keys[] = {
      {"HB_TIMEOUT", r.hb_timeout},
      {"LISTEN_IPV6", r.listen_ipv6},
      {"CHECK_SELF_IP", r.check_self_ip},
      {"TINY_SIZE", r.tiny_size},
      {"SMALL_SIZE", r.small_size},
      {"BIG_SIZE", r.big_size},
      {"SVR_CELL_NUM", r.svr_cell_num},
      {"CLIENT_CELL_NUM", r.client_cell_num},
      {"RESVD_LET_PER_CELL", r.resvd_let_per_cell},
      {"RECV_THREADS", r.recv_threads},
      {"TASK_THREADS", r.task_threads},
      {"MLNK_PER_ECARD", r.mlnk_per_ecard},
      {"CONN_TIMES", static_cast<u16>(r.conn_times)},  // stored in 16 bits
      {"USE_RDMA", r.use_rdma},
      {"MAX_SEND_WR", r.max_send_wr},
      {"MAX_RECV_WR", r.max_recv_wr},
      {"CQ_MOD", r.cq_mod},
      {"MAX_BLK_SIZE", r.max_blk_size},
      {"MAX_INLINE_DATA", r.max_inline_data},
  };
  for (const int_key& k : keys)
    if (k.value != 0) f(k);
}

// The servers in the order they are written (ids the key table takes).
template <typename F>
void for_each_server(const netsvr_cfg_sys_t& r, F f) {
  const netsvr_cfg* self = r.self != r.netcfg ? r.self : nullptr;
  const u16 cfg_id = r.netcfg != nullptr ? r.netcfg->id : NETSVR_ID_NONE;
  auto shares = [cfg_id](const netsvr_cfg* s) { return s->id == cfg_id; };
  if (self != nullptr && self->id < NETSVR_ID_LIMIT) f(self, shares(self));
  for (const netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next)
    if (s->id < NETSVR_ID_LIMIT) f(s, shares(s));
}

// A user is written when its id is one the key table takes.
bool written(const netusr_cfg* u) { return u->id < NETUSR_ID_LIMIT; }

// ---- the text ----------------------------------------------------------------------------

// An address item as the reader splits it: an IPv6 host in brackets.
void put_item(char* out, size_t room, const char* host, u16 port) {
  const bool v6 = std::strchr(host, ':') != nullptr;
  (void)std::snprintf(out, room, v6 ? "[%s]:%d" : "%s:%d", host, port);
}

// The NETSVR_ADDR value of a server; false when it passes the reader's
// value limit.
bool addr_value(const netsvr_cfg* s, char* out, size_t room) {
  size_t at = 0;
  out[0] = '\0';
  const u32 n = s->n_addr <= NETSVR_MAX_ADDR ? s->n_addr : NETSVR_MAX_ADDR;
  for (u32 i = 0; i < n; i++) {
    char item[NETSVR_HOST_MAX + 16];
    put_item(item, sizeof item, s->addr[i], s->port[i]);
    const int k = std::snprintf(out + at, room - at, "%s%s", i == 0 ? "" : "/", item);
    if (k < 0 || static_cast<size_t>(k) >= room - at) return false;
    at += static_cast<size_t>(k);
  }
  return at <= 256;
}

// The wallet location as written: the reader cuts one trailing separator,
// so a value that ends with one gets another.
void wallet_value(const char* w, char* out, size_t room) {
  const size_t n = std::strlen(w);
  const bool sep = n > 0 && (w[n - 1] == '/' || w[n - 1] == '\\');
  (void)std::snprintf(out, room, "%s%s", w, sep ? "/" : "");
}

void write_svr(cl::text_buf& t, const netsvr_cfg* s, const char* sect) {
  t.add("\n[%s]\n", sect);
  t.add("NETSVR_ID               = %d\n", s->id);
  t.add("NETSVR_NAME             = %s\n", s->name);
  char addr[NETSVR_MAX_ADDR * (NETSVR_HOST_MAX + 16) + 8];
  if (s->n_addr > 0 && addr_value(s, addr, sizeof addr)) t.add("NETSVR_ADDR             = %s\n", addr);
}

void write_users(cl::text_buf& t, const netsvr_cfg* s) {
  for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next) {
    if (!written(u)) continue;
    t.add("[NETUSR]\n");
    t.add("NETSVR_ID               = %d\n", u->svr_id);
    t.add("NETUSR_ID               = %d\n", u->id);
    t.add("NETUSR_NAME             = %s\n", u->name);
    if (u->addr[0] != '\0') {
      char item[NETSVR_HOST_MAX + 16];
      put_item(item, sizeof item, u->addr, u->port);
      t.add("NETUSR_ADDR             = %s\n", item);
    }
  }
}

void build_text(cl::text_buf& t, const netsvr_cfg_sys_t& r) {
  for_each_int_key(r, [&t](const int_key& k) { t.add("%-16s= %lld\n", k.name, static_cast<long long>(k.value)); });
  for_each_server(r, [&t](const netsvr_cfg* s, bool shares) {
    if (shares) write_svr(t, s, "NETSVR");
  });
  if (r.netcfg != nullptr) write_svr(t, r.netcfg, "NETCFG");
  if (r.wallet_location[0] != '\0') {
    char w[NETSVR_PATH_MAX + 2];
    wallet_value(r.wallet_location, w, sizeof w);
    cl::put_quoted(t, "WALLET_LOCATION      = %s\n", w);
  }
  if (r.msg_compress_type != 0) t.add("MSG_COMPRESS_TYPE    = %d\n", static_cast<i32>(r.msg_compress_type));
  if (r.comm_encrypt_name[0] != '\0') cl::put_quoted(t, "COMM_ENCRYPT_NAME    = %s\n", r.comm_encrypt_name);
  if (r.enable_encrypt != 0) t.add("ENABLE_ENCRYPT       = %d\n", static_cast<i32>(r.enable_encrypt));
  for_each_server(r, [&t](const netsvr_cfg* s, bool shares) {
    if (shares) return;
    write_svr(t, s, "NETSVR");
    write_users(t, s);
  });
}

// ---- the reader's rules ------------------------------------------------------------------

// A refusal: the console message (as the reader's are) and the log.
i32 refuse(const char* what, const char* name) {
  aq_fprintf_inner(stderr, "qznetsvr.ini not written: %s [%s]\n", what, name);
  elog_report_ex(EL_ERROR, "netsvr_cfg_sys_write_to_file refused: %s [%s]", what, name);
  return EC_INVALID_INI_CONFIG_VALUE;
}

// A name the reader stores as it is (upper case) and validation takes.
bool name_reads_back(const char* name) {
  char up[NETSVR_NAME_MAX + 1];
  cl::copy_upper(up, name, NETSVR_NAME_MAX);
  return std::strcmp(up, name) == 0 && nts::valid_name(name);
}

bool text_reads_back(const char* v) { return std::strpbrk(v, "\r\n") == nullptr; }

// What the checks learn on the way.
struct seen {
  bool loopback = false;
  bool all_local = true;
  u32 n_svr = 0;
  u32 n_usr = 0;
};

// A server's entry: section, id, name, addresses through the reader's
// parse, the loopback rule's flags.
i32 check_server(const netsvr_cfg* s, bool is_cfg, seen* sn) {
  if (strcasecmp(s->sect_name, is_cfg ? "NETCFG" : "NETSVR") != 0) return refuse("section name", s->sect_name);
  if (s->id >= NETSVR_ID_LIMIT) return refuse("server id", s->name);
  if (!name_reads_back(s->name) || (!is_cfg && std::strlen(s->name) > NETSVR_SVR_NAME_MAX))
    return refuse("server name", s->name);
  char value[NETSVR_MAX_ADDR * (NETSVR_HOST_MAX + 16) + 8];
  if (s->n_addr == 0 || s->n_addr > NETSVR_MAX_ADDR || !addr_value(s, value, sizeof value))
    return refuse("server addresses", s->name);
  u32 n = 0;
  char hosts[NETSVR_MAX_ADDR][NETSVR_HOST_MAX + 1];
  u16 ports[NETSVR_MAX_ADDR] = {};
  if (nts::parse_svr_addr(value, &n, hosts, ports) != 0 || n != s->n_addr) return refuse("server addresses", s->name);
  for (u32 i = 0; i < n; i++) {
    if (std::strcmp(hosts[i], s->addr[i]) != 0 || ports[i] != s->port[i]) return refuse("server addresses", s->name);
    if (nts::is_loopback(hosts[i])) sn->loopback = true;
    if (!is_cfg && !nts::is_local(hosts[i])) sn->all_local = false;
  }
  return 0;
}

i32 check_user(const netusr_cfg* u, const netsvr_cfg* s) {
  if (strcasecmp(u->sect_name, "NETUSR") != 0) return refuse("section name", u->sect_name);
  if (!name_reads_back(u->name)) return refuse("user name", u->name);
  if (u->svr_id != s->id) return refuse("user under another server", u->name);
  if (u->addr[0] == '\0') return u->port == 0 ? 0 : refuse("user port without an address", u->name);
  char item[NETSVR_HOST_MAX + 16];
  put_item(item, sizeof item, u->addr, u->port);
  char host[NETSVR_HOST_MAX + 1];
  u16 port = 0;
  if (nts::parse_usr_addr(item, host, &port) != 0 || std::strcmp(host, u->addr) != 0 || port != u->port)
    return refuse("user address", u->name);
  return 0;
}

// Ids and names are each given once (a server may share the NETCFG
// entry's id: it is written first).  Ids by a bitmap of each range, names
// by the record's name indexes: each written entry must be the one its
// name finds.
struct id_bits {
  u64 w[(NETUSR_ID_LIMIT + 63) / 64] = {};
  bool add(u16 id) {
    const u64 m = u64{1} << (id % 64);
    if ((w[id / 64] & m) != 0) return false;
    w[id / 64] |= m;
    return true;
  }
};

i32 check_unique(const netsvr_cfg_sys_t& r) {
  if (netsvr_cfg_find_by_name_low(r.netcfg->name) != r.netcfg) return refuse("server repeated", r.netcfg->name);
  id_bits svr_ids;
  id_bits usr_ids;
  i32 rc = 0;
  for_each_server(r, [&](const netsvr_cfg* s, bool) {
    if (rc == 0 && (!svr_ids.add(s->id) || netsvr_cfg_find_by_name_low(s->name) != s))
      rc = refuse("server repeated", s->name);
    for (const netusr_cfg* u = s->usr_first; rc == 0 && u != nullptr; u = u->next)
      if (written(u) && (!usr_ids.add(u->id) || netsvr_cfg_find_usr_by_name_low(u->name) != u))
        rc = refuse("user repeated", u->name);
  });
  return rc;
}

// The own entry is found again by name (validation's last steps).
i32 check_self(const netsvr_cfg_sys_t& r, const seen& sn) {
  const char* self = r.self_name;
  bool is_server = false;
  bool is_user = false;
  for_each_server(r, [&](const netsvr_cfg* s, bool) {
    if (nts::name_eq(s->name, self)) is_server = true;
    for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next)
      if (written(u) && nts::name_eq(u->name, self)) is_user = true;
  });
  const bool is_cfg = r.netcfg != nullptr && nts::name_eq(r.netcfg->name, self);
  if (!is_server && !is_cfg && !is_user && sn.n_svr != 0) return refuse("own entry not found", self);
  if (is_cfg && (sn.n_svr == 0 || sn.n_usr == 0)) return refuse("NETCFG node without servers or users", self);
  return 0;
}

// 0 when the reader and validation give the model back as it is, else a
// refusal.
i32 check_model(const netsvr_cfg_sys_t& r) {
  i32 rc = 0;
  for_each_int_key(r, [&rc](const int_key& k) {
    if (rc == 0 && (k.value < 0 || !nts::global_in_range(k.name, static_cast<u64>(k.value)))) rc = refuse("value out of range", k.name);
  });
  if (rc != 0) return rc;
  if (r.wallet_location[0] != '\0') {
    char w[NETSVR_PATH_MAX + 2];
    wallet_value(r.wallet_location, w, sizeof w);
    if (!text_reads_back(w) || std::strlen(w) > 256 || is_valid_pathname(w, 0) != 1)
      return refuse("wallet location", r.wallet_location);
  }
  if (!text_reads_back(r.comm_encrypt_name)) return refuse("encryption name", r.comm_encrypt_name);
  if (r.netcfg == nullptr) return refuse("no NETCFG entry", r.self_name);
  if (r.netcfg->usr_first != nullptr) return refuse("users of the NETCFG entry", r.netcfg->name);
  seen sn;
  rc = check_server(r.netcfg, true, &sn);
  for_each_server(r, [&](const netsvr_cfg* s, bool shares) {
    if (rc == 0) rc = check_server(s, false, &sn);
    u32 n = 0;
    for (const netusr_cfg* u = s->usr_first; rc == 0 && u != nullptr; u = u->next) {
      if (!written(u)) continue;
      if (shares) rc = refuse("user of the NETCFG id", u->name);
      if (rc == 0) rc = check_user(u, s);
      if (++n > NETSVR_MAX_USR) rc = refuse("too many users", s->name);
    }
    sn.n_svr++;
    sn.n_usr += n;
  });
  if (rc == 0) rc = check_unique(r);
  if (rc != 0) return rc;
  if (sn.loopback) {
    for (u32 i = 0; i < r.netcfg->n_addr; i++)
      if (std::strcmp(r.netcfg->addr[i], "127.0.0.1") != 0 && strcasecmp(r.netcfg->addr[i], "localhost") != 0)
        return refuse("NETCFG not on localhost while a server is", r.netcfg->name);
    if (!sn.all_local) return refuse("localhost beside an external address", r.netcfg->name);
  }
  return check_self(r, sn);
}

// ---- the read-back ----------------------------------------------------------------------

// The new text read as a start reads the file (the reader's walk, then
// validation for the node's own name) into a scratch record with its own
// indexes; the writer holds the record's mutex throughout, which also
// guards the entry pools the scratch takes from.
struct nts_readback {
  const char* path;
  const cl::text_buf* built;
  const char* self_name;
  netsvr_cfg_sys_t scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<nts_readback*>(arg);
  nts::set_scratch(&c->scratch);
  i32 rc = netsvr_cfg_sys_init_raw(nullptr, c->self_name);
  if (rc == 0) rc = ini_other_walk(nullptr, c->path, static_cast<const char*>(data), len, 29, &c->scratch);
  if (rc == 0) rc = netsvr_cfg_sys_validate(nullptr, c->self_name);
  nts::set_scratch(nullptr);
  return rc < 0 ? rc : 0;
}

i32 rb_same(void* arg) {
  auto* c = static_cast<nts_readback*>(arg);
  cl::text_buf again;
  build_text(again, c->scratch);
  if (again.failed) return EC_OUT_OF_MEMORY;
  const bool same = again.len == c->built->len && (again.len == 0 || std::memcmp(again.data, c->built->data, again.len) == 0);
  return same ? 0 : EC_INVALID_INI_CONFIG_VALUE;
}

// The scratch's entries go back to the pools, its indexes are freed.
void rb_drop(void* arg) {
  auto* c = static_cast<nts_readback*>(arg);
  nts::set_scratch(&c->scratch);
  netsvr_cfg_sys_destroy_low(nullptr, 0);
  nts::set_scratch(nullptr);
  for (hash_table* t : {c->scratch.usr_id_hash, c->scratch.usr_name_hash, c->scratch.svr_id_hash, c->scratch.svr_name_hash})
    if (t != nullptr) qz_hash_table_free(nullptr, t);
}

i32 store_text(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, false, 0, EC_CREATE_FILE_FAILED);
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
  const i32 refused = check_model(r);
  if (refused != 0) return refused;
  cl::text_buf t;
  build_text(t, r);
  if (t.failed) return EC_CREATE_FILE_FAILED;
  nts_readback c{path, &t, r.self_name, netsvr_cfg_sys_t{}};
  const cfg_readback rb{"netsvr_cfg_sys_write_to_file", rb_read, rb_same, rb_drop, &c};
  return cfg_verified_replace(path, t.data != nullptr ? t.data : "", t.len, rb, store_text, nullptr);
}
