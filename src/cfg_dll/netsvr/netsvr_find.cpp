// Look-ups of the network-server configuration: servers and users by id
// and by name through the four indexes, and the list answers other
// modules ask for (ids of a server's users, its addresses, the own entry).
// A _low function takes no lock; its twin holds the mutex around it.
#include <strings.h>

#include <cstring>

#include "cfg_dll/netsvr/netsvr_cfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

using nts::sys;

// Goes through sys(), so on a thread that has a scratch record set, this flag and the look-ups
// below refer to that record, not the process one. Only the value 1 counts as started.
bool started() { return sys().inited == 1; }

// First entry of the chain a key falls into, or nullptr for an empty cell. With 16 cells, id 1
// gives 0x62946a4e, whose remainder is 14, so cell 14. The table must exist and have at least one
// cell, which is why callers test started() first. T must be the entry type the table holds, since
// head is cast unchecked.
template <typename T>
T* cell_head(const hash_table* t, u32 key) {
  return static_cast<T*>(t->cells[(key ^ nts::CELL_XOR) % t->n_cells].head);
}

// Needs the mutex held by the caller. There is no started() test because a record that was never
// started is zeroed and has a null self. Without an own entry, addrs and ports stay untouched.
// Each output pointer may be null.
void copy_self_info(u16* id, char addrs[][NETSVR_HOST_MAX + 1], u32* n_port, u16* ports) {
  const netsvr_cfg* s = sys().self;
  if (s == nullptr) {
    if (id != nullptr) *id = NETSVR_ID_NONE;
    if (n_port != nullptr) *n_port = 0;
    return;
  }
  if (id != nullptr) *id = s->id;
  if (addrs != nullptr)
    for (u32 i = 0; i < s->n_addr && i < NETSVR_MAX_ADDR; i++) std::memcpy(addrs[i], s->addr[i], sizeof s->addr[i]);
  // The count handed back is that of distinct ports, not of addresses: three addresses sharing one
  // port give 1.
  const u32 n = s->n_distinct_port <= NETSVR_MAX_ADDR ? s->n_distinct_port : NETSVR_MAX_ADDR;
  if (n_port != nullptr) *n_port = n;
  if (ports != nullptr)
    for (u32 i = 0; i < n; i++) ports[i] = s->distinct_port[i];
}

// Ids in the order of the server's user list, cut off at NETSVR_MAX_USR, so an ids array of that
// size is enough. A null server yields a count of 0, which lets callers pass a failed look-up
// straight in.
void uid_arr(const netsvr_cfg* s, u32* count, u16* ids) {
  u32 n = 0;
  if (s != nullptr)
    for (const netusr_cfg* u = s->usr_first; u != nullptr && n < NETSVR_MAX_USR; u = u->next) ids[n++] = u->id;
  *count = n;
}

}  // namespace

// Different ids can share a cell, so the id is compared on each entry of the chain.
QZ_API netsvr_cfg* netsvr_cfg_find_by_id_low(u16 id) {
  if (!started()) return nullptr;
  for (netsvr_cfg* e = cell_head<netsvr_cfg>(sys().svr_id_hash, id); e != nullptr; e = e->id_next)
    if (e->id == id) return e;
  return nullptr;
}

// The mutex covers only the walk. The result is the live entry, not a copy, so a caller that needs
// it to stay unchanged should hold the mutex itself and use the _low twin.
QZ_API netsvr_cfg* netsvr_cfg_find_by_id(u16 id) {
  nts::lock lk;
  return netsvr_cfg_find_by_id_low(id);
}

QZ_API netsvr_cfg* netsvr_cfg_find_by_name_low(const char* name) {
  if (!started() || name == nullptr) return nullptr;
  // The cell comes from the case-blind fold, so "Abc" and "abc" share a chain whatever the case
  // setting; name_eq then decides whether they match.
  for (netsvr_cfg* e = cell_head<netsvr_cfg>(sys().svr_name_hash, qz_hash_get_fold(name)); e != nullptr;
       e = e->name_next)
    if (nts::name_eq(e->name, name)) return e;
  return nullptr;
}

QZ_API netsvr_cfg* netsvr_cfg_find_by_name(const char* name) {
  nts::lock lk;
  return netsvr_cfg_find_by_name_low(name);
}

QZ_API u16 netsvr_cfg_find_id_by_name_low(const char* name) {
  const netsvr_cfg* s = netsvr_cfg_find_by_name_low(name);
  return s != nullptr ? s->id : static_cast<u16>(NETSVR_ID_NONE);
}

QZ_API u16 netsvr_cfg_find_id_by_name(const char* name) {
  nts::lock lk;
  return netsvr_cfg_find_id_by_name_low(name);
}

QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id_low(u16 id) {
  if (!started()) return nullptr;
  for (netusr_cfg* e = cell_head<netusr_cfg>(sys().usr_id_hash, id); e != nullptr; e = e->id_next)
    if (e->id == id) return e;
  return nullptr;
}

QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id(u16 id) {
  nts::lock lk;
  return netsvr_cfg_find_usr_by_id_low(id);
}

QZ_API netusr_cfg* netusr_cfg_find_by_id_low(u16 id) { return netsvr_cfg_find_usr_by_id_low(id); }
QZ_API netusr_cfg* netusr_cfg_find_by_id(u16 id) { return netsvr_cfg_find_usr_by_id(id); }

// Walks the server's own user list instead of the global index, so a user attached elsewhere is
// not found. A null server is accepted, which allows nesting a server look-up in the call.
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg* svr, u16 id) {
  if (svr == nullptr) return nullptr;
  for (netusr_cfg* u = svr->usr_first; u != nullptr; u = u->next)
    if (u->id == id) return u;
  return nullptr;
}

QZ_API netusr_cfg* netsvr_cfg_find_usr_by_name_low(const char* name) {
  if (!started() || name == nullptr) return nullptr;
  for (netusr_cfg* e = cell_head<netusr_cfg>(sys().usr_name_hash, qz_hash_get_fold(name)); e != nullptr;
       e = e->name_next)
    if (nts::name_eq(e->name, name)) return e;
  return nullptr;
}

QZ_API netusr_cfg* netsvr_cfg_find_usr_by_name(const char* name) {
  nts::lock lk;
  return netsvr_cfg_find_usr_by_name_low(name);
}

QZ_API u16 netusr_cfg_find_id_by_name_low(const char* name, u16* svr_id) {
  // Set before the search so that a failed look-up still leaves a defined server id.
  if (svr_id != nullptr) *svr_id = NETSVR_ID_NONE;
  const netusr_cfg* u = netsvr_cfg_find_usr_by_name_low(name);
  if (u == nullptr) return NETSVR_ID_NONE;
  if (svr_id != nullptr) *svr_id = u->svr_id;
  return u->id;
}

QZ_API u16 netusr_cfg_find_id_by_name(const char* name, u16* svr_id) {
  nts::lock lk;
  return netusr_cfg_find_id_by_name_low(name, svr_id);
}

QZ_API i32 netsvr_cfg_find_usr_id_by_name(const char* name, u16* usr_id, u16* svr_id) {
  *usr_id = NETSVR_ID_NONE;
  *svr_id = NETSVR_ID_NONE;
  nts::lock lk;
  // Tested here because the look-up returns nullptr both when not started and when the name is
  // unknown, and this function reports the two with different codes.
  if (!started()) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  const netusr_cfg* u = netsvr_cfg_find_usr_by_name_low(name);
  if (u == nullptr) return EC_NETWORK_USER_DOES_NOT_EXIST;
  *usr_id = u->id;
  *svr_id = u->svr_id;
  return 0;
}

QZ_API i32 netusr_find_name_by_id(u16 usr_id, char* out) {
  out[0] = '\0';
  nts::lock lk;
  const netusr_cfg* u = netsvr_cfg_find_usr_by_id_low(usr_id);
  if (u == nullptr) return EC_NETWORK_USER_DOES_NOT_EXIST;
  // Copies the whole name array, not just up to the terminator, so out must be as large as that
  // field. On failure out is an empty string.
  std::memcpy(out, u->name, sizeof u->name);
  return 0;
}

// The returned text lies inside the user entry and lasts only as long as the entry does.
QZ_API const char* netsvr_cfg_get_name_by_id(u16 svr_id, u16 usr_id) {
  nts::lock lk;
  const netusr_cfg* u = netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg_find_by_id_low(svr_id), usr_id);
  return u != nullptr ? u->name : nullptr;
}

QZ_API i32 netsvr_cfg_check_addr(u16 svr_id, u16 usr_id) {
  if (svr_id == NETSVR_ID_NONE) return EC_NETWORK_SERVER_DOES_NOT_EXIST;
  nts::lock lk;
  if (netsvr_cfg_find_by_id_low(svr_id) == nullptr) return EC_NETWORK_SERVER_DOES_NOT_EXIST;
  // No user id means that only the server's existence is asked about.
  if (usr_id == NETSVR_ID_NONE) return 0;
  const netusr_cfg* u = netsvr_cfg_find_usr_by_id_low(usr_id);
  // The user must also belong to the given server: if user 5 is attached to server 2, checking
  // server 1 with user 5 fails.
  return u != nullptr && u->svr_id == svr_id ? 0 : EC_NETWORK_USER_DOES_NOT_EXIST;
}

QZ_API void netsvr_cfg_get_site_info(u16 svr_id, u32* count, char addrs[][NETSVR_HOST_MAX + 1], u16* ports) {
  nts::lock lk;
  const netsvr_cfg* s = netsvr_cfg_find_by_id_low(svr_id);
  if (s == nullptr) {
    *count = 0;
    return;
  }
  // Host i and port i belong together, and both arrays need room for NETSVR_MAX_ADDR items.
  const u32 n = s->n_addr <= NETSVR_MAX_ADDR ? s->n_addr : NETSVR_MAX_ADDR;
  for (u32 i = 0; i < n; i++) {
    std::memcpy(addrs[i], s->addr[i], sizeof s->addr[i]);
    ports[i] = s->port[i];
  }
  *count = n;
}

QZ_API void netsvr_cfg_get_site_id_arr(u32* count, u16* ids) {
  nts::lock lk;
  u32 n = 0;
  if (started())
    for (const netsvr_cfg* s = sys().svr_first; s != nullptr && n < NETSVR_MAX_SVR; s = s->next) ids[n++] = s->id;
  *count = n;
}

QZ_API void netsvr_cfg_get_self_svr_uid_arr(u32* count, u16* ids) {
  nts::lock lk;
  uid_arr(sys().self, count, ids);
}

QZ_API void netsvr_cfg_get_uid_arr_by_site_id(u16 svr_id, u32* count, u16* ids) {
  nts::lock lk;
  uid_arr(netsvr_cfg_find_by_id_low(svr_id), count, ids);
}

QZ_API void netsvr_cfg_get_self_info_ex(u16* id, char addrs[][NETSVR_HOST_MAX + 1], u32* n_port, u16* ports,
                                        void* reserved) {
  (void)reserved;
  nts::lock lk;
  copy_self_info(id, addrs, n_port, ports);
}

QZ_API void netsvr_cfg_get_self_info(u16* id, u32* n_port, u16* ports) {
  nts::lock lk;
  copy_self_info(id, nullptr, n_port, ports);
}

// Appends to the arrays: *count is read as the starting position, so the caller must set it first
// and provide room for the whole list. With *count 2 and three names, the second unknown, slots 2
// and 3 are filled and *count ends at 4.
QZ_API void netsvr_cfg_get_all_udb_usr(const netsvr_udb_node* list, u32* count, u16* ids, u32* values) {
  nts::lock lk;
  for (const netsvr_udb_node* n = list; n != nullptr; n = n->next) {
    const netusr_cfg* u = netsvr_cfg_find_usr_by_name_low(n->name);
    if (u == nullptr) continue;
    ids[*count] = u->id;
    values[*count] = n->value;
    ++*count;
  }
}

QZ_API u16 netsvsr_cfg_get_one_local_usr(u16 svr_id, u16 skip_usr_id) {
  nts::lock lk;
  const netsvr_cfg* s = netsvr_cfg_find_by_id_low(svr_id);
  if (s != nullptr)
    for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next)
      if (u->id != skip_usr_id) return u->id;
  return NETSVR_ID_NONE;
}

QZ_API void netsvsr_cfg_get_one_far_usr(u16* usr_id, u16* svr_id) {
  *usr_id = NETSVR_ID_NONE;
  *svr_id = NETSVR_ID_NONE;
  nts::lock lk;
  if (!started()) return;
  const netsvr_cfg_sys_t& r = sys();
  for (const netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next) {
    // The own server is recognised by entry or by id. Servers without users are passed over
    // because the first user is dereferenced below.
    if (s == r.self || s->id == r.self_svr_id || s->usr_first == nullptr) continue;
    *svr_id = s->id;
    *usr_id = s->usr_first->id;
    return;
  }
}

QZ_API i32 netsvr_cfg_chk_self_ip(void) {
  nts::lock lk;
  const netsvr_cfg* s = started() ? sys().self : nullptr;
  if (s == nullptr) return EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
  // One address that is not local is enough to fail; not being started or having no own entry
  // gives the same code.
  for (u32 i = 0; i < s->n_addr && i < NETSVR_MAX_ADDR; i++)
    if (!nts::is_local(s->addr[i])) return EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
  return 0;
}

QZ_API i32 netusr_id_get_by_addr(const char* host, u16* svr_id, u16* usr_id) {
  *svr_id = NETSVR_ID_NONE;
  *usr_id = NETSVR_ID_NONE;
  nts::lock lk;
  if (!started() || host == nullptr) return EC_NETWORK_USER_DOES_NOT_EXIST;
  const netsvr_cfg_sys_t& r = sys();
  for (const netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next) {
    bool has = false;
    for (u32 i = 0; i < s->n_addr && i < NETSVR_MAX_ADDR && !has; i++) has = strcasecmp(s->addr[i], host) == 0;
    if (!has) continue;
    for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next) {
      // The own user is never the answer. If it is the only user of a matching server, the search
      // moves on to the next server with the same host.
      if (u->id == r.self_usr_id) continue;
      *svr_id = s->id;
      *usr_id = u->id;
      return 0;
    }
  }
  return EC_NETWORK_USER_DOES_NOT_EXIST;
}
