// The network-server configuration as one packed message: measuring and
// packing the model, and merging a received block into it.
//
// A received block is read twice under the record's mutex.  The first
// pass checks every count and length against the model's limits and the
// bytes there are, refuses repeated ids and a misplaced NETCFG record, and
// counts the entries the merge will need; those are taken from the pools
// before anything changes.  The second pass merges.  So a block either
// merges whole or leaves the model as it was.
#include "cfg_dll/netsvr/netsvr_msg.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/netsvr/netsvr_cfg.h"
#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

using nts::sys;

// ---- writing ----------------------------------------------------------------------------

u8* put_u16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  return p + 2;
}
u8* put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
  return p + 4;
}
u8* put_text16(u8* p, const char* s) {
  const size_t n = std::strlen(s);
  p = put_u16(p, static_cast<u16>(n));
  return std::copy_n(reinterpret_cast<const u8*>(s), n, p);
}

u32 addr_count(const netsvr_cfg* s) {
  return s->n_addr < NETSVR_MAX_ADDR ? s->n_addr : NETSVR_MAX_ADDR;
}
u32 port_count(const netsvr_cfg* s) {
  return s->n_distinct_port < NETSVR_MAX_ADDR ? s->n_distinct_port : NETSVR_MAX_ADDR;
}

// The records of the block in order: NETCFG, the own entry when it is
// another, the server list.
template <typename F>
void for_each_record(const netsvr_cfg_sys_t& r, F f) {
  if (r.netcfg != nullptr) f(r.netcfg);
  if (r.self != nullptr && r.self != r.netcfg) f(r.self);
  for (const netsvr_cfg* s = r.svr_first; s != nullptr; s = s->next) f(s);
}

// ---- reading ----------------------------------------------------------------------------

struct text {
  const u8* p;
  u32 n;
};

bool no_nul(const text& t) {
  return t.n == 0 || std::memchr(t.p, 0, t.n) == nullptr;
}

bool read_text16(qz_rd* rd, u32 max, text* t) {
  u16 n = 0;
  if (!qz_rd_u16(rd, &n) || n > max || !qz_rd_view(rd, n, &t->p)) return false;
  t->n = n;
  return no_nul(*t);
}

void copy_text(char* dst, size_t room, const text& t) {
  std::memset(dst, 0, room);
  std::memcpy(dst, t.p, t.n);
}

bool is_netcfg_sect(const text& t) {
  return t.n == 6 && strncasecmp(reinterpret_cast<const char*>(t.p), "NETCFG", 6) == 0;
}

struct usr_rec {
  u16 id;
  text sect;
  text name;
  u16 svr_id;
  text addr;
  u16 port;
};

bool read_usr(qz_rd* rd, usr_rec* u) {
  u8 an = 0;
  if (!qz_rd_u16(rd, &u->id) || u->id == NETSVR_ID_NONE) return false;
  if (!read_text16(rd, NETSVR_NAME_MAX, &u->sect) || !read_text16(rd, NETSVR_NAME_MAX, &u->name)) return false;
  if (!qz_rd_u16(rd, &u->svr_id) || !qz_rd_u8(rd, &an) || an > NETSVR_HOST_MAX) return false;
  if (!qz_rd_view(rd, an, &u->addr.p)) return false;
  u->addr.n = an;
  return no_nul(u->addr) && qz_rd_u16(rd, &u->port);
}

// A server record up to its users.
struct svr_head {
  u16 id;
  text sect;
  text name;
  u32 n_addr;
  text host[NETSVR_MAX_ADDR];
  u16 port[NETSVR_MAX_ADDR];
  u32 n_port;
  u16 dport[NETSVR_MAX_ADDR];
  u16 n_usr;
};

bool read_svr_head(qz_rd* rd, svr_head* h) {
  if (!qz_rd_u16(rd, &h->id) || h->id == NETSVR_ID_NONE) return false;
  if (!read_text16(rd, NETSVR_NAME_MAX, &h->sect) || !read_text16(rd, NETSVR_NAME_MAX, &h->name)) return false;
  if (!qz_rd_u32(rd, &h->n_addr) || h->n_addr > NETSVR_MAX_ADDR) return false;
  for (u32 i = 0; i < h->n_addr; i++)
    if (!read_text16(rd, NETSVR_HOST_MAX, &h->host[i]) || !qz_rd_u16(rd, &h->port[i])) return false;
  if (!qz_rd_u32(rd, &h->n_port) || h->n_port > NETSVR_MAX_ADDR) return false;
  for (u32 i = 0; i < h->n_port; i++)
    if (!qz_rd_u16(rd, &h->dport[i])) return false;
  return qz_rd_u16(rd, &h->n_usr) && h->n_usr <= NETSVR_MAX_USR;
}

// Ids seen in one check (guarded by the record's mutex).
struct id_set {
  u64 bits[65536 / 64];
  void clear() { std::memset(bits, 0, sizeof bits); }
  // false when the id was there already
  bool add(u16 id) {
    const u64 m = u64{1} << (id % 64);
    if ((bits[id / 64] & m) != 0) return false;
    bits[id / 64] |= m;
    return true;
  }
};
id_set g_seen_svr;
id_set g_seen_usr;
// Names of the server records checked so far (guarded by the mutex).
text g_svr_names[NETSVR_MAX_SVR];
// GLOBAL_STR_CASE_SENSITIVE is 1, read once per check.
bool g_case = false;

text stored(const char* name) {
  return text{reinterpret_cast<const u8*>(name), static_cast<u32>(std::strlen(name))};
}

bool text_eq(const text& a, const text& b) {
  if (a.n != b.n) return false;
  const char* x = reinterpret_cast<const char*>(a.p);
  const char* y = reinterpret_cast<const char*>(b.p);
  return g_case ? std::memcmp(x, y, a.n) == 0 : strncasecmp(x, y, a.n) == 0;
}

// What a check learns: the block's NETCFG id (-1 none yet) and the entries
// the merge will have to allocate (an upper bound).
struct check_state {
  i32 cfg_id = -1;
  u32 new_svr = 0;
  u32 new_usr = 0;
};

// The entry a record with that id merges into: the model's, except the
// NETCFG entry that this block's NETCFG record replaces.
netsvr_cfg* target_of(const netsvr_cfg_sys_t& r, u16 id, const check_state& cs) {
  netsvr_cfg* e = netsvr_cfg_find_by_id_low(id);
  if (e != nullptr && e == r.netcfg && cs.cfg_id >= 0 && static_cast<u16>(cs.cfg_id) != id) return nullptr;
  return e;
}

// Checks the server record at `pos` of a block (0 first).
bool check_svr(const netsvr_cfg_sys_t& r, qz_rd* rd, u32 pos, check_state* cs) {
  svr_head h;
  if (!read_svr_head(rd, &h) || !g_seen_svr.add(h.id)) return false;
  const bool is_cfg = is_netcfg_sect(h.sect);
  if (is_cfg) {
    if (pos != 0) return false;
    cs->cfg_id = h.id;
  }
  // Server names are unique, and the own entry keeps its name.
  if (h.name.n != 0) {
    for (u32 i = 0; i < pos; i++)
      if (text_eq(g_svr_names[i], h.name)) return false;
    if (r.self != nullptr && r.self != r.netcfg && r.self->id != h.id && text_eq(stored(r.self->name), h.name))
      return false;
    // A NETCFG entry the block keeps without a record of its own.
    if (!is_cfg && r.netcfg != nullptr && cs->cfg_id < 0 && text_eq(stored(r.netcfg->name), h.name)) return false;
  }
  g_svr_names[pos] = h.name;
  netsvr_cfg* e = target_of(r, h.id, *cs);
  // One id, one entry: a NETCFG record names no other entry, no other
  // record names the NETCFG entry that stays.
  if (e != nullptr && (e == r.netcfg) != is_cfg) return false;
  if (e == nullptr) cs->new_svr++;
  for (u32 i = 0; i < h.n_usr; i++) {
    usr_rec u;
    if (!read_usr(rd, &u) || !g_seen_usr.add(u.id)) return false;
    if (e == nullptr || netsvr_cfg_find_usr_by_id_low_ex(e, u.id) == nullptr) cs->new_usr++;
  }
  return true;
}

// Entries taken ahead for a merge, chained through `next`.
struct stash {
  netsvr_cfg* svr = nullptr;
  netusr_cfg* usr = nullptr;

  bool fill(u32 n_svr, u32 n_usr) {
    for (u32 i = 0; i < n_svr; i++) {
      netsvr_cfg* s = nts::svr_new("");
      if (s == nullptr) return false;
      s->next = svr;
      svr = s;
    }
    for (u32 i = 0; i < n_usr; i++) {
      netusr_cfg* u = nts::usr_new();
      if (u == nullptr) return false;
      u->next = usr;
      usr = u;
    }
    return true;
  }
  void give_back() {
    while (svr != nullptr) {
      netsvr_cfg* s = svr;
      svr = s->next;
      nts::svr_give(s);
    }
    while (usr != nullptr) {
      netusr_cfg* u = usr;
      usr = u->next;
      nts::usr_give(u);
    }
  }
  netsvr_cfg* take_svr() {
    if (svr == nullptr) return nts::svr_new("");
    netsvr_cfg* s = svr;
    svr = s->next;
    s->next = nullptr;
    return s;
  }
  netusr_cfg* take_usr() {
    if (usr == nullptr) return nts::usr_new();
    netusr_cfg* u = usr;
    usr = u->next;
    u->next = nullptr;
    return u;
  }
};

void mark(i32* changed) {
  if (changed != nullptr) *changed = 1;
}

// Merges one checked user record; *code -503 (nothing read) when a new
// entry cannot be had.
i32 merge_usr(netsvr_cfg_sys_t& r, netsvr_cfg* svr, qz_rd* rd, stash* st, u16* usr_id, i32* code, i32* changed) {
  const qz_rd start = *rd;
  *code = 0;
  usr_rec u;
  if (!read_usr(rd, &u)) return EC_INVALID_INI_CONFIG_VALUE;
  if (usr_id != nullptr) *usr_id = u.id;
  netusr_cfg* e = netsvr_cfg_find_usr_by_id_low_ex(svr, u.id);
  const bool fresh = e == nullptr;
  if (fresh) {
    e = st->take_usr();
    if (e == nullptr) {
      *rd = start;
      *code = EC_OUT_OF_MEMORY;
      return 0;
    }
    e->id = u.id;
    e->svr = svr;
    nts::usr_list_append(&svr->usr_first, &svr->usr_last, e);
    svr->n_usr++;
    mark(changed);
  }
  e->svr_id = u.svr_id;
  e->port = u.port;
  copy_text(e->sect_name, sizeof e->sect_name, u.sect);
  // An empty address keeps the stored one; a new one replaces it whole.
  if (u.addr.n != 0) copy_text(e->addr, sizeof e->addr, u.addr);
  char name[NETSVR_NAME_MAX + 1];
  copy_text(name, sizeof name, u.name);
  if (fresh) {
    std::memcpy(e->name, name, sizeof name);
    nts::usr_id_put(r, e);
    if (e->name[0] != '\0') nts::usr_name_put(r, e);
  } else if (!nts::name_eq(e->name, name)) {
    mark(changed);
    if (e->name[0] != '\0') nts::usr_name_drop(r, e);
    std::memcpy(e->name, name, sizeof name);
    if (e->name[0] != '\0') nts::usr_name_put(r, e);
  }
  return static_cast<i32>(rd->pos - start.pos);
}

// Takes a replaced NETCFG entry out of the model with its users.
void retire(netsvr_cfg_sys_t& r, netsvr_cfg* old) {
  if (r.self == old) r.self = nullptr;
  nts::svr_free(r, old);
}

// Merges one checked server record with its users: bytes read, or -503
// when a new entry cannot be had (nothing changed).
i32 merge_svr(qzenv* env, netsvr_cfg_sys_t& r, qz_rd* rd, stash* st, u16* svr_id, i32* code, i32* changed) {
  const qz_rd start = *rd;
  *code = 0;
  svr_head h;
  if (!read_svr_head(rd, &h)) return EC_INVALID_INI_CONFIG_VALUE;
  if (svr_id != nullptr) *svr_id = h.id;
  char name[NETSVR_NAME_MAX + 1];
  copy_text(name, sizeof name, h.name);
  netsvr_cfg* e = netsvr_cfg_find_by_id_low(h.id);
  if (e == nullptr) {
    e = st->take_svr();
    if (e == nullptr) {
      *rd = start;
      *code = EC_OUT_OF_MEMORY;
      return EC_OUT_OF_MEMORY;
    }
    e->id = h.id;
    std::memcpy(e->name, name, sizeof name);
    if (is_netcfg_sect(h.sect)) {
      netsvr_cfg* old = r.netcfg;
      r.netcfg = e;
      if (old != nullptr) retire(r, old);
    } else {
      nts::svr_list_append(r, e);
    }
    nts::svr_id_put(r, e);
    if (e->name[0] != '\0') nts::svr_name_put(r, e);
    mark(changed);
  } else if (!nts::name_eq(e->name, name)) {
    mark(changed);
    if (e->name[0] != '\0') nts::svr_name_drop(r, e);
    std::memcpy(e->name, name, sizeof name);
    if (e->name[0] != '\0') nts::svr_name_put(r, e);
  } else {
    // Equal by the look-up rule: the cell stays the same.
    std::memcpy(e->name, name, sizeof name);
  }
  copy_text(e->sect_name, sizeof e->sect_name, h.sect);
  std::memset(e->addr, 0, sizeof e->addr);
  std::memset(e->port, 0, sizeof e->port);
  e->n_addr = h.n_addr;
  for (u32 i = 0; i < h.n_addr; i++) {
    copy_text(e->addr[i], sizeof e->addr[i], h.host[i]);
    e->port[i] = h.port[i];
  }
  std::memset(e->distinct_port, 0, sizeof e->distinct_port);
  e->n_distinct_port = h.n_port;
  for (u32 i = 0; i < h.n_port; i++) e->distinct_port[i] = h.dport[i];
  u16 ids[NETSVR_MAX_USR];
  u32 n = 0;
  for (; n < h.n_usr; n++) {
    const i32 got = merge_usr(r, e, rd, st, &ids[n], code, changed);
    if (got < 0 || *code < 0) return static_cast<i32>(rd->pos - start.pos);
  }
  netsvr_remove_usrs_if_necessary(env, e, n, ids, changed);
  return static_cast<i32>(rd->pos - start.pos);
}

bool among(u16 id, u32 count, const u16* ids) {
  for (u32 i = 0; i < count; i++)
    if (ids[i] == id) return true;
  return false;
}

}  // namespace

// ---- measuring and packing ------------------------------------------------------------

QZ_API u32 netusr_cfg_len_calc(const netusr_cfg* usr) {
  return static_cast<u32>(11 + std::strlen(usr->sect_name) + std::strlen(usr->name) + std::strlen(usr->addr));
}

QZ_API u32 netsvr_cfg_len_calc(const netsvr_cfg* svr) {
  size_t n = 16 + std::strlen(svr->sect_name) + std::strlen(svr->name) + 2 * size_t{port_count(svr)};
  for (u32 i = 0; i < addr_count(svr); i++) n += 4 + std::strlen(svr->addr[i]);
  for (const netusr_cfg* u = svr->usr_first; u != nullptr; u = u->next) n += netusr_cfg_len_calc(u);
  return static_cast<u32>(n);
}

QZ_API u32 netsvr_cfg_sys_len_calc_low(void) {
  const netsvr_cfg_sys_t& r = sys();
  u32 n = static_cast<u32>(8 + std::strlen(r.file_path));
  for_each_record(r, [&n](const netsvr_cfg* s) { n += netsvr_cfg_len_calc(s); });
  return n;
}

QZ_API u32 netsvr_cfg_sys_len_calc(void) {
  nts::lock lk;
  return netsvr_cfg_sys_len_calc_low();
}

QZ_API u32 netusr_cfg_pack(u8* buf, const netusr_cfg* usr) {
  u8* p = put_u16(buf, usr->id);
  p = put_text16(p, usr->sect_name);
  p = put_text16(p, usr->name);
  p = put_u16(p, usr->svr_id);
  const size_t an = std::strlen(usr->addr);
  *p++ = static_cast<u8>(an);
  std::memcpy(p, usr->addr, an);
  p = put_u16(p + an, usr->port);
  return static_cast<u32>(p - buf);
}

QZ_API u32 netsvr_cfg_pack(u8* buf, const netsvr_cfg* svr) {
  u8* p = put_u16(buf, svr->id);
  p = put_text16(p, svr->sect_name);
  p = put_text16(p, svr->name);
  p = put_u32(p, addr_count(svr));
  for (u32 i = 0; i < addr_count(svr); i++) {
    p = put_text16(p, svr->addr[i]);
    p = put_u16(p, svr->port[i]);
  }
  p = put_u32(p, port_count(svr));
  for (u32 i = 0; i < port_count(svr); i++) p = put_u16(p, svr->distinct_port[i]);
  u16 n = 0;
  for (const netusr_cfg* u = svr->usr_first; u != nullptr; u = u->next) n++;
  p = put_u16(p, n);
  for (const netusr_cfg* u = svr->usr_first; u != nullptr; u = u->next) p += netusr_cfg_pack(p, u);
  return static_cast<u32>(p - buf);
}

QZ_API i32 netsvr_cfg_sys_pack(u8* buf, u32* pos) {
  const netsvr_cfg_sys_t& r = sys();
  u32 count = 0;
  for_each_record(r, [&count](const netsvr_cfg*) { count++; });
  u8* p = put_u32(buf + *pos, count);
  const size_t pn = std::strlen(r.file_path);
  p = put_u32(p, static_cast<u32>(pn));
  std::memcpy(p, r.file_path, pn);
  p += pn;
  for_each_record(r, [&p](const netsvr_cfg* s) { p += netsvr_cfg_pack(p, s); });
  *pos = static_cast<u32>(p - buf);
  return 0;
}

// ---- merging ------------------------------------------------------------------------------

i32 nts::sys_unpack_bounded(qzenv* env, const u8* block, size_t len, i32* changed) {
  i32 ch = 0;
  if (changed != nullptr) *changed = 0;
  nts::lock lk;
  netsvr_cfg_sys_t& r = sys();
  if (r.inited != 1) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  const qz_rd whole = qz_rd_make(block, len);

  // Pass 1: check everything, count what must be allocated.
  qz_rd rd = whole;
  u32 count = 0, path_n = 0;
  const u8* path = nullptr;
  if (!qz_rd_u32(&rd, &count) || count > NETSVR_MAX_SVR || !qz_rd_u32(&rd, &path_n) || path_n > NETSVR_PATH_MAX ||
      !qz_rd_view(&rd, path_n, &path))
    return EC_INVALID_INI_CONFIG_VALUE;
  g_seen_svr.clear();
  g_seen_usr.clear();
  g_case = cl::para_int(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  check_state cs;
  for (u32 k = 0; k < count; k++)
    if (!check_svr(r, &rd, k, &cs)) return EC_INVALID_INI_CONFIG_VALUE;
  stash st;
  if (!st.fill(cs.new_svr, cs.new_usr)) {
    st.give_back();
    return EC_OUT_OF_MEMORY;
  }

  // Pass 2: merge.  The sender's path is not taken over: where this node
  // writes its own file stays its own choice.
  rd = whole;
  qz_rd_skip(&rd, 8 + path_n);
  u16 ids[NETSVR_MAX_SVR];
  u32 n = 0;
  for (; n < count; n++) {
    i32 code = 0;
    const i32 got = merge_svr(env, r, &rd, &st, &ids[n], &code, &ch);
    if (got < 0 || code < 0) break;  // not reached: every entry was taken ahead
  }
  netsvr_remove_svrs_if_necessary(env, n, ids, &ch);
  st.give_back();
  if (changed != nullptr) *changed = ch;
  if (ch == 1 && global_netsvr_cfg_hook.svrs_changed != nullptr) global_netsvr_cfg_hook.svrs_changed(0);
  const i32 rc = netsvr_cfg_set_self_cfg_for_netsvr_low(r.self_name);
  return rc < 0 ? rc : 0;
}

QZ_API i32 netsvr_cfg_sys_unpack(struct qzenv* env, void* reserved, const u8* block, i32* changed) {
  (void)reserved;
  return nts::sys_unpack_bounded(env, block, NETSVR_MSG_MAX, changed);
}

QZ_API i32 netsvr_cfg_unpack(struct qzenv* env, const u8* rec, u16* svr_id, i32* code, i32* changed) {
  i32 dummy = 0;
  if (code == nullptr) code = &dummy;
  *code = 0;
  netsvr_cfg_sys_t& r = sys();
  if (r.inited != 1) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  qz_rd rd = qz_rd_make(rec, NETSVR_MSG_SVR_MAX);
  qz_rd probe = rd;
  g_seen_svr.clear();
  g_seen_usr.clear();
  g_case = cl::para_int(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  check_state cs;
  if (!check_svr(r, &probe, 0, &cs)) return EC_INVALID_INI_CONFIG_VALUE;
  // A new listed server past the list's limit.
  if (cs.new_svr != 0 && cs.cfg_id < 0 && r.n_svr >= NETSVR_MAX_SVR) return EC_INVALID_INI_CONFIG_VALUE;
  stash st;
  return merge_svr(env, r, &rd, &st, svr_id, code, changed);
}

QZ_API i32 netusr_cfg_unpack(struct qzenv* env, netsvr_cfg* svr, const u8* rec, u16* usr_id, i32* code, i32* changed) {
  (void)env;
  i32 dummy = 0;
  if (code == nullptr) code = &dummy;
  *code = 0;
  netsvr_cfg_sys_t& r = sys();
  if (r.inited != 1 || svr == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  qz_rd rd = qz_rd_make(rec, NETSVR_MSG_USR_MAX);
  qz_rd probe = rd;
  usr_rec u;
  if (!read_usr(&probe, &u)) return EC_INVALID_INI_CONFIG_VALUE;
  if (netsvr_cfg_find_usr_by_id_low_ex(svr, u.id) == nullptr && svr->n_usr >= NETSVR_MAX_USR)
    return EC_INVALID_INI_CONFIG_VALUE;
  stash st;
  return merge_usr(r, svr, &rd, &st, usr_id, code, changed);
}

QZ_API i32 netsvr_remove_usrs_if_necessary(struct qzenv* env, netsvr_cfg* svr, u32 count, const u16* ids,
                                           i32* changed) {
  (void)env;
  netsvr_cfg_sys_t& r = sys();
  for (netusr_cfg* u = svr->usr_first; u != nullptr;) {
    netusr_cfg* next = u->next;
    if (!among(u->id, count, ids)) {
      mark(changed);
      nts::usr_list_remove(&svr->usr_first, &svr->usr_last, u);
      svr->n_usr--;
      if (u->id != NETSVR_ID_NONE) nts::usr_id_drop(r, u);
      if (u->name[0] != '\0') nts::usr_name_drop(r, u);
      nts::usr_give(u);
    }
    u = next;
  }
  return 0;
}

QZ_API i32 netsvr_remove_svrs_if_necessary(struct qzenv* env, u32 count, const u16* ids, i32* changed) {
  netsvr_cfg_sys_t& r = sys();
  u64 keep[65536 / 64] = {};
  for (u32 i = 0; i < count; i++) keep[ids[i] / 64] |= u64{1} << (ids[i] % 64);
  const bool tell = r.self_svr_id >= 992 && r.self_svr_id <= 1023;
  for (netsvr_cfg* s = r.svr_first; s != nullptr;) {
    netsvr_cfg* next = s->next;
    if ((keep[s->id / 64] & (u64{1} << (s->id % 64))) == 0) {
      // The host hears of the server while it still exists.
      if (tell && global_netsvr_cfg_hook.svr_removed != nullptr) global_netsvr_cfg_hook.svr_removed(env, s->id);
      mark(changed);
      nts::svr_list_remove(r, s);
      nts::svr_free(r, s);
    }
    s = next;
  }
  return 0;
}
