// Server addresses: the address grammar, the server list of a connection,
// service resolution over the global service list, reuse of recent
// service-status elements, the start position of a login, the port for
// the connection's protocol and the switch of a connection to an address.
#include "dpi/con/dpi_addr.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/comm.h"
#include "qz/ipc.h"
#include "qz/mem.h"

namespace {

// In seconds, as it is compared with a difference of time() values; an element aged exactly 20 can
// still be reused, one aged 21 cannot.
constexpr i64 SVC_ELE_MAX_AGE = 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The port text p[0..n): 1..5 decimal digits, at most 65535.
bool parse_port(const char* p, u32 n, i32* port) {
  // The five-digit cap keeps v at 99999 or less, so the sum cannot overflow before the range test.
  // Leading zeros count as digits: "00080" gives 80, "000080" is refused.
  if (n == 0 || n > 5) return false;
  i32 v = 0;
  for (u32 i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  if (v > 65535) return false;
  *port = v;
  return true;
}

// An empty suffix, a leading blank or an overlong text is refused, not cut. The suffix buffer
// needs DPI_SUFFIX_MAX + 1 bytes.
bool parse_suffix(const char* p, const char* end, char* suffix) {
  if (p >= end || is_blank(*p)) return false;
  while (end > p && is_blank(end[-1])) --end;
  const u32 n = static_cast<u32>(end - p);
  if (n == 0 || n > DPI_SUFFIX_MAX) return false;
  std::memcpy(suffix, p, n);
  suffix[n] = '\0';
  return true;
}

bool set_host(char* host, const char* p, u32 n) {
  if (n == 0 || n > DPI_HOST_MAX) return false;
  std::memcpy(host, p, n);
  host[n] = '\0';
  return true;
}

// After the closing "]": nothing, ":port[/suffix]" or "/suffix".
bool parse_after_bracket(const char* p, const char* end, i32* port, char* suffix) {
  // port and suffix keep what dpi_resolve_ip_port preset, -1 and empty, which is how "no port
  // given" reaches the caller.
  if (p == end) return true;
  if (*p == '/') return parse_suffix(p + 1, end, suffix);
  if (*p != ':') return false;
  ++p;
  while (end > p && is_blank(end[-1])) --end;
  if (p == end) return false;
  const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(end - p)));
  const char* stop = slash != nullptr ? slash : end;
  if (!parse_port(p, static_cast<u32>(stop - p), port)) return false;
  return slash == nullptr || parse_suffix(slash + 1, end, suffix);
}

// Splits at the first colon, so "db1:5000/x" gives host db1, port 5000 and suffix x. An IPv6
// address without brackets fails here: "fe80::1" leaves ":1" as the port text, which is not all
// digits.
bool parse_plain(const char* p, const char* end, char* host, i32* port, char* suffix) {
  while (end > p && is_blank(end[-1])) --end;
  const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
  if (colon != nullptr) {
    if (!set_host(host, p, static_cast<u32>(colon - p))) return false;
    const char* q = colon + 1;
    if (q == end) return false;
    const char* slash = static_cast<const char*>(std::memchr(q, '/', static_cast<size_t>(end - q)));
    const char* stop = slash != nullptr ? slash : end;
    if (!parse_port(q, static_cast<u32>(stop - q), port)) return false;
    return slash == nullptr || parse_suffix(slash + 1, end, suffix);
  }
  const u32 n = static_cast<u32>(end - p);
  if (n == 0 || n > DPI_HOST_MAX) return false;
  const char* slash = static_cast<const char*>(std::memchr(p, '/', n));
  if (slash == nullptr) return set_host(host, p, n);
  return set_host(host, p, static_cast<u32>(slash - p)) && parse_suffix(slash + 1, end, suffix);
}

// Hosts with a dot or a colon, such as IP addresses and dotted domain names, are thereby kept out
// of the second service lookup in dpi_resolve_svc_name.
bool is_word(const char* host) { return std::strchr(host, '.') == nullptr && std::strchr(host, ':') == nullptr; }

void copy_name(char* dst, const char* src) {
  size_t n = std::strlen(src);
  if (n > DPI_SVC_NAME_MAX) n = DPI_SVC_NAME_MAX;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Order matters, because the status bytes are later copied by index: the same addresses in another
// order do not match. Hosts compare without case, suffixes with it.
bool same_addrs(const dpi_svc_ele* e, const dpi_svr_lst* lst) {
  if (e->count != lst->count) return false;
  for (u32 i = 0; i < lst->count; ++i) {
    const dpi_svr_addr* a = &e->addrs[i];
    const dpi_svr_addr* b = &lst->addrs[i];
    if (strcasecmp(a->host, b->host) != 0 || a->port != b->port || std::strcmp(a->suffix, b->suffix) != 0)
      return false;
  }
  return true;
}

}  // namespace

// Frees nothing, so a list that may have grown goes through dpi_reset_con_svc instead. addrs and
// stat point into the list itself, so a bytewise copy would still refer to the original.
void dpi_init_con_svc(dpi_svr_lst* lst) {
  std::memset(static_cast<void*>(lst), 0, sizeof *lst);
  lst->capacity = 2;
  lst->addrs = lst->inline_addr;
  lst->stat = lst->inline_stat;
}

void dpi_reset_con_svc(dpi_svr_lst* lst) {
  // A grown list keeps its status bytes in the same block as its addresses, so this one free
  // releases both; the inline arrays are never freed.
  if (lst->addrs != nullptr && lst->addrs != lst->inline_addr) di_free(&dpi_mem_mgmt, lst->addrs);
  dpi_init_con_svc(lst);
}

// The outputs are preset before any check, and a port still -1 on success means the text named
// none. After a failure host may already be filled, so only the return code tells whether the
// outputs count.
i32 dpi_resolve_ip_port(const char* text, u32 len, char* host, i32* port, char* suffix, i32 unix_path) {
  suffix[0] = '\0';
  host[0] = '\0';
  *port = -1;
  if (text == nullptr || len == 0) return DPI_ERR_INVALID_CONFIG;
  const char* p = text;
  const char* end = text + len;
  while (p < end && is_blank(*p)) ++p;
  if (p == end) return DPI_ERR_INVALID_CONFIG;
  // The whole remaining text is the path, so colons and further slashes in it are not split off,
  // and port stays -1.
  if (unix_path != 0 && *p == '/') {
    while (end > p && is_blank(end[-1])) --end;
    return set_host(host, p, static_cast<u32>(end - p)) ? DPI_SUCCESS : DPI_ERR_INVALID_CONFIG;
  }
  if (*p == '[') {
    // The brackets keep the address's own colons away from the port split: "[::1]:5000" gives host
    // "::1" and port 5000. "[]" fails in set_host.
    const char* close = static_cast<const char*>(std::memchr(p, ']', static_cast<size_t>(end - p)));
    if (close == nullptr || !set_host(host, p + 1, static_cast<u32>(close - p - 1))) return DPI_ERR_INVALID_CONFIG;
    return parse_after_bracket(close + 1, end, port, suffix) ? DPI_SUCCESS : DPI_ERR_INVALID_CONFIG;
  }
  return parse_plain(p, end, host, port, suffix) ? DPI_SUCCESS : DPI_ERR_INVALID_CONFIG;
}

// Appends one address without looking for duplicates. When memory is short the list is left as it
// was.
i32 dpi_set_ip_info(dpi_svr_lst* lst, const char* host, i32 port, u16 def_port, const char* suffix) {
  if (lst->count == lst->capacity) {
    // Geometric growth: a service of many addresses loads in linear time.
    if (lst->capacity > 0x7FFFFFFFu / (sizeof(dpi_svr_addr) + 1)) return DPI_ERR_OUT_OF_MEMORY;
    const u32 cap = lst->capacity < 2 ? 2 : lst->capacity * 2;
    // One block holds cap addresses and then cap status bytes; for cap 4 the status bytes start at
    // 4 * sizeof(dpi_svr_addr). The addresses come first because they need the alignment and
    // single bytes do not.
    auto* block = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(cap) * (sizeof(dpi_svr_addr) + 1),
                                             "dpi/src/addr", __LINE__));
    if (block == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    auto* addrs = reinterpret_cast<dpi_svr_addr*>(block);
    u8* stat = block + static_cast<u64>(cap) * sizeof(dpi_svr_addr);
    // Entries past count are written when they are added; status bytes
    // start at 0.
    std::memcpy(addrs, lst->addrs, lst->count * sizeof(dpi_svr_addr));
    std::memcpy(stat, lst->stat, lst->count);
    std::memset(stat + lst->count, 0, cap - lst->count);
    if (lst->addrs != lst->inline_addr) di_free(&dpi_mem_mgmt, lst->addrs);
    lst->addrs = addrs;
    lst->stat = stat;
    lst->capacity = cap;
  }
  dpi_svr_addr* a = &lst->addrs[lst->count];
  // Slots past count are uninitialised after growth; clearing also leaves the suffix empty when
  // the caller passes null.
  std::memset(a, 0, sizeof *a);
  copy_name(a->host, host);
  a->host[DPI_HOST_MAX] = '\0';
  // Only a negative port takes the default; an explicit 0 is kept.
  a->port = port < 0 ? def_port : static_cast<u16>(port);
  if (suffix != nullptr) (void)std::snprintf(a->suffix, DPI_SUFFIX_MAX + 1, "%s", suffix);
  lst->stat[lst->count] = 0;
  ++lst->count;
  return DPI_SUCCESS;
}

// Appends as it goes: when a later item is bad, the addresses before it stay in lst. "a:1,b" adds
// two, "a,,b" fails at the empty middle item, and an empty text fails too.
i32 dpi_deal_conf_ip_strs(dpi_svr_lst* lst, const char* text, u16 def_port, i32 unix_path) {
  if (text == nullptr) return DPI_ERR_INVALID_CONFIG;
  const char* p = text;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const char* stop = comma != nullptr ? comma : p + std::strlen(p);
    if (comma == nullptr && p != text && std::strspn(p, " \t") == std::strlen(p)) return DPI_SUCCESS;  // a trailing comma
    char host[DPI_HOST_MAX + 1], suffix[DPI_SUFFIX_MAX + 1];
    i32 port;
    i32 rc = dpi_resolve_ip_port(p, static_cast<u32>(stop - p), host, &port, suffix, unix_path);
    if (rc == DPI_SUCCESS) rc = dpi_set_ip_info(lst, host, port, def_port, suffix);
    if (rc != DPI_SUCCESS) return rc;
    if (comma == nullptr) return DPI_SUCCESS;
    p = comma + 1;
  }
}

// Names match without case, and the first of several equal names wins.
conf_svc_node* dpi_find_conf_svc_node(const char* name) {
  for (conf_svc_node* n = dpi_mdl_get_svc_name_lst()->first; n != nullptr; n = n->next)
    if (n->name != nullptr && strcasecmp(n->name, name) == 0) return n;
  return nullptr;
}

// Nothing here takes refresh_lock, yet failure releases its read side, so it counts on
// dpi_refresh_cfg_val returning with it held. Success returns without the release: the caller must
// do it once finished with *node.
i32 dpi_resolve_svc_name(dpi_svr_lst* lst, const char* text, u16 def_port, conf_svc_node** node, i32 unix_path) {
  *node = nullptr;
  // Set even when text is a plain address, since the name is the key under which the
  // service-status element is found and added.
  copy_name(lst->name, text);
  dpi_refresh_cfg_val();
  os_rwlock* lock = &dpi_mdl_get()->refresh_lock;
  i32 rc;
  conf_svc_node* n = dpi_find_conf_svc_node(text);
  if (n != nullptr) {
    rc = dpi_deal_conf_ip_strs(lst, n->addr, def_port, unix_path);
  } else {
    char host[DPI_HOST_MAX + 1], suffix[DPI_SUFFIX_MAX + 1];
    i32 port;
    rc = dpi_resolve_ip_port(text, static_cast<u32>(std::strlen(text)), host, &port, suffix, unix_path);
    if (rc == DPI_SUCCESS) {
      // The whole text has already failed as a service name, so only a host split from a port is
      // worth a second lookup. When it matches, the node's addresses replace the typed host and
      // port.
      n = (port >= 0 && is_word(host)) ? dpi_find_conf_svc_node(host) : nullptr;
      rc = n != nullptr ? dpi_deal_conf_ip_strs(lst, n->addr, def_port, unix_path)
                        : dpi_set_ip_info(lst, host, port, def_port, suffix);
    }
  }
  if (rc != DPI_SUCCESS) {
    dpi_rw_unlock_r(lock);
    return rc;
  }
  *node = n;
  return DPI_SUCCESS;
}

// Returns 1 when recent status bytes were copied into lst. The lookup, the copy and the removal
// all lie between enter and exit, so the element is not touched outside them.
i32 dpi_svc_ele_reuse(dpi_svr_lst* lst) {
  i32 reused = 0;
  dpi_mdl_svc_enter();
  u32 fold = 0;
  dpi_svc_ele* e = dpi_mdl_find_svc_ele(lst->name, &fold);
  if (e != nullptr) {
    const i64 age = static_cast<i64>(std::time(nullptr)) - e->ctime;
    // The address match comes first and proves equal counts, which bounds the copy below. A
    // negative age means the clock was set back, and the element is then dropped like an old one.
    if (same_addrs(e, lst) && age <= SVC_ELE_MAX_AGE && age >= 0) {
      std::memcpy(lst->stat, e->stat, lst->count);
      reused = 1;
    } else {
      dpi_mdl_destory_svc_ele(e, fold);
    }
  }
  dpi_mdl_svc_exit();
  return reused;
}

// Picks the index of the first address to try. A nonzero ep_selector is a position counted from 1
// and wraps: with 3 addresses, 5 gives 4 % 3 = 1. Zero spreads logins by the shared seed.
u32 dpi_svr_lst_start_pos(dpi_con* con, dpi_svr_lst* lst, i32 reused) {
  const u32 n = lst->count;
  if (n < 2) return 0;
  u32 start;
  const u32 ep = static_cast<u32>(con->ep_selector);
  if (ep != 0) {
    start = ep - 1;
    if (start >= n) start %= n;
  } else {
    if (reused == 0) dpi_mdl_add_svc_ele(lst->name, lst);
    start = dpi_mdl_get_svc_ip_seed() % n;
  }
  // Statuses are consulted only when they were reused. The search wraps past the end: with n 3 and
  // start 2 it tries 0, then 1.
  if (reused != 0 && lst->stat[start] == 1) {
    for (u32 k = 1; k < n; ++k) {
      const u32 i = (start + k) % n;
      if (lst->stat[i] == 0) return i;
    }
    // No address has status 0, so both the local and the shared statuses are cleared to give all
    // of them another chance, beginning after start.
    std::memset(lst->stat, 0, n);
    dpi_mdl_reset_svc_ele_stat(lst->name);
    return (start + 1) % n;
  }
  return start;
}

void dpi_init_comm_port_low(comm_port* port, dpi_con* con) {
  switch (con->protocol) {
    case DPI_PROTO_UDP:
      comm_port_init_low(port, VIO_KIND_UDP);
      // Without its state (no memory) the port's connect fails.
      vioudp_udp_create(dpi_mdl_get_env(), &port->vio, dpi_mdl_get_udp_sys(), con->udp_trace_mode == 1 ? 1 : 0,
                        static_cast<u8>(con->udp_mode == 1 ? VIOUDP_MODE_SINGLE : VIOUDP_MODE_MULTI),
                        static_cast<u8>(dpi_mdl_get_udp_max_idle()), static_cast<u8>(dpi_mdl_get_udp_btu_count()));
      break;
    case DPI_PROTO_IPC:
      comm_port_init_low(port, VIO_KIND_IPC);
      // A client's record only detaches at release; the server removes.
      if (port->ipc != nullptr) static_cast<ipc_info*>(port->ipc)->role = IPC_ROLE_CLIENT;
      break;
    case DPI_PROTO_RDMA: comm_port_init_low(port, VIO_KIND_RDMA); break;
    case DPI_PROTO_UNIX: comm_port_init_low(port, VIO_KIND_UNIX); break;
    // Every protocol value not listed above ends here; a timeout of zero or less is passed as 0.
    default:
      comm_port_init_with_ack_timeout(port, con->tcp_ack_timeout > 0 ? static_cast<u32>(con->tcp_ack_timeout) : 0);
      break;
  }
}

void dpi_clear_con_port(dpi_con* con) {
  // What the last server agreed (keys, cipher, TLS) must not carry over.
  dpi_port_cfg* cfg = &con->svr[0].port;
  // explicit_bzero is used because the compiler may not drop it as a dead store. The -1 ids must
  // be written after it, as the wipe leaves them 0.
  explicit_bzero(cfg, sizeof *cfg);
  cfg->cipher_id = -1;
  cfg->digest_id = -1;
  con->svr[0].secure_kind = 0;
  comm_port* port = con->svr[0].cport;
  if (port != nullptr) {
    // The order matters: the port is quiesced and disconnected before its session and resources
    // are released, and zeroed only after deinit has used its fields. It is then initialised again
    // for the next login.
    dpi_room_port_quiesce(port);
    comm_server_disconnect_port(port);
    comm_port_free_psess(port, con->shake_crypto);
    comm_port_deinit(dpi_mdl_get_env(), port);
    std::memset(static_cast<void*>(port), 0, sizeof *port);
    dpi_init_comm_port_low(port, con);
  }
  // The second connection is torn down but, unlike the first, not set up again here.
  if (con->svr2_used != 0 || con->svr[1].cport != nullptr) {
    if (con->svr[1].cport != nullptr) {
      dpi_room_port_quiesce(con->svr[1].cport);
      comm_server_disconnect_port(con->svr[1].cport);
      dpi_deinit_comm_port(con, &con->svr[1]);
    }
    dpi_init_key_info(&con->svr[1]);
    con->svr2_used = 0;
  }
  dpi_room_end_rw_run(con);
}

// Returns DPI_SUCCESS or a code, with the message in err when a diagnostic record exists. err must
// have room for at least one byte, as it is emptied regardless of size.
i32 dpi_switch_server(dpi_con* con, char* err, u32 size, const dpi_svr_addr* addr) {
  err[0] = '\0';
  if (con->relogin == 0) dpi_clear_con_port(con);
  dpi_unable_stmts(con);
  // Old records must go before the login, or record 1 read after a failure could belong to an
  // earlier error.
  dpi_diag_clear(&con->diag);
  dpi_con_svr* svr = &con->svr[0];
  std::memcpy(svr->host, addr->host, sizeof addr->host);
  svr->host_port = addr->port;
  if (addr->suffix[0] != '\0' && con->ext_login_opt[0] == '\0')
    (void)std::snprintf(con->ext_login_opt, sizeof con->ext_login_opt, "%.16s", addr->suffix);
  const i32 rc = dpi_try_login(con, 0);
  if (rc == 0 || rc == 1) return DPI_SUCCESS;
  dpi_diag_rec* r = dpi_get_diag_nth_rec(&con->diag, 1);
  // This is the fallback code; a diagnostic record, when there is one, overrides it, even for 99.
  // Its code and text are taken before the final clear.
  i32 code = rc == 99 ? DPI_WARN_RADIUS_CHALLENGE : DPI_ERR_NETWORK;
  if (r != nullptr && con->diag.count != 0) {
    code = r->code;
    (void)std::snprintf(err, size, "%s", r->text);
  }
  dpi_diag_clear(&con->diag);
  return code;
}
