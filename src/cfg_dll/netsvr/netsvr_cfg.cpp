// The network-server configuration "qznetsvr.ini": the process record, its
// start and destroy, the index chains and the reader callbacks of file
// kind 29 (sections NETCFG, NETSVR, NETUSR and every key row).
//
// Lock: the record's mutex guards the record, the lists, the indexes and
// every entry.  The callbacks take it for each line, so look-ups on other
// threads see a consistent model while a file is read.
#include "cfg_dll/netsvr/netsvr_cfg.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/util.h"

// Builds the network-server model from an ini file and takes it down again. The sectioned reader
// calls netsvr_cfg_create for a section, which makes an empty entry from a pool, and
// netsvr_cfg_add_value for a key line, which checks the value and sets the entry or a service-wide
// field. Entries sit on linked lists and, once they have an id or a name, in hash chains, so an
// entry leaves its chain before either changes. nts::sys() picks the process record or the calling
// thread's scratch record. The record must be started before sections are accepted.
netsvr_cfg_hook_t global_netsvr_cfg_hook = {nullptr, nullptr};

namespace {

// The record lives in static storage; its mutex is made usable at load
// and never freed, so a look-up after a destroy finds an empty record
// instead of a freed lock.
netsvr_cfg_sys_t g_nts = {};  // all zeros: an unlocked mutex with default attributes

// While set, nts::sys() gives this record to the calling thread in place of g_nts, so the same
// callbacks can fill a separate model.
constinit thread_local netsvr_cfg_sys_t* t_scratch = nullptr;

// Rows of the network-server block of the key table.
enum : u32 {
  // The numbers are row positions in the key table: the index looked up for a key is compared with
  // them directly. They run without a gap from 307 to 335, so the order matters, and the first and
  // last names bound the accepted range.
  K_NETSVR_ID = 307, K_NETSVR_NAME, K_NETSVR_ADDR, K_NETUSR_ID, K_NETUSR_NAME, K_SVR_CELL_NUM,
  K_CLIENT_CELL_NUM, K_RESVD_LET_PER_CELL, K_RECV_THREADS, K_TASK_THREADS, K_MLNK_PER_ECARD, K_NETUSR_ADDR,
  K_USE_RDMA, K_MAX_SEND_WR, K_MAX_RECV_WR, K_CQ_MOD, K_MAX_BLK_SIZE, K_MAX_INLINE_DATA, K_WALLET_LOCATION,
  K_COMM_ENCRYPT_NAME, K_MSG_COMPRESS_TYPE, K_ENABLE_ENCRYPT, K_CONN_TIMES, K_HB_TIMEOUT, K_LISTEN_IPV6,
  K_CHECK_SELF_IP, K_TINY_SIZE, K_SMALL_SIZE, K_BIG_SIZE
};

constexpr u32 VALUE_MAX = 256;

// Entries come from blocks of 64 kept by the record: a read allocates a
// block per 64 entries, and an emptied model keeps its entries for the
// next read; the blocks are freed by the full destroy.  Guarded by the
// record's mutex.
template <typename T>
struct entry_pool {
  static constexpr u32 PER_BLOCK = 64;
  struct block {
    block* next;
    T items[PER_BLOCK];
  };
  block* blocks = nullptr;
  // Starting as if a block were full makes the first take allocate one, with no special case for
  // an empty pool.
  u32 used = PER_BLOCK;  // items handed out of the first block
  T* free_list = nullptr;

  T* take() {
    T* e = free_list;
    if (e != nullptr) {
      free_list = e->next;
    } else {
      if (used == PER_BLOCK) {
        auto* b = static_cast<block*>(os_malloc(sizeof(block)));
        if (b == nullptr) return nullptr;
        b->next = blocks;
        blocks = b;
        used = 0;
      }
      e = &blocks->items[used++];
    }
    // A reused entry still holds its old id, name and links, so it is cleared before it goes out
    // again.
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    return e;
  }
  // Writes over next, so the entry must already be off its list and out of its hash chains.
  void give(T* e) {
    e->next = free_list;
    free_list = e;
  }
  // Entries live inside the blocks, so pointers to them end here, the free list included; the
  // model has to be emptied first.
  void release() {
    while (blocks != nullptr) {
      block* b = blocks;
      blocks = b->next;
      os_free(b);
    }
    used = PER_BLOCK;
    free_list = nullptr;
  }
};

// One pool per entry type for the process, not per record: entries made for a scratch record come
// from here too.
entry_pool<netsvr_cfg> g_svr_pool;
entry_pool<netusr_cfg> g_usr_pool;

// Put and drop must be given the same key, or the drop searches the wrong cell and leaves the
// entry linked.
u32 cell_of(const hash_table* t, u32 key) { return (key ^ nts::CELL_XOR) % t->n_cells; }
u32 name_key(const char* name) { return qz_hash_get_fold(name); }

// Takes `e` out of a chain whose link is at `link_of(e)`.
template <typename T, typename L>
void chain_drop(hash_table* t, u32 key, T* e, L link_of) {
  if (t == nullptr) return;
  // pp points at the link that leads to the current entry, so removing the head and removing a
  // later entry are the same store. An entry that is not found leaves the chain unchanged.
  void** pp = &t->cells[cell_of(t, key)].head;
  while (*pp != nullptr) {
    T* cur = static_cast<T*>(*pp);
    if (cur == e) {
      *pp = *link_of(cur);
      *link_of(cur) = nullptr;
      return;
    }
    pp = reinterpret_cast<void**>(link_of(cur));
  }
}

template <typename T, typename L>
void chain_put(hash_table* t, u32 key, T* e, L link_of) {
  if (t == nullptr) return;
  // Goes in at the head with no test for a duplicate; putting the head entry in again would link
  // it to itself, hence the drop before an entry is put back.
  hash_cell& c = t->cells[cell_of(t, key)];
  *link_of(e) = static_cast<T*>(c.head);
  c.head = e;
}

// An entry is in an id index while its id is set and in a name index while
// its name is set; a repeated key takes it out before putting it back.

// Splits one item of an address list into host (at most 64 characters)
// and port: 0, or the split's code (-803 also for a longer host).
i32 split_item(const char* item, char* host, u16* port) {
  // The host is split into a local buffer, and the caller's host is written after the length
  // check, so a refused item leaves it alone.
  char h[COMM_CFG_ITEM_SIZE];
  const i32 rc = utl_cfg_split_ip_port(item, h, port);
  if (rc < 0) return rc;
  if (std::strlen(h) > NETSVR_HOST_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  std::strcpy(host, h);
  return 0;
}

i32 range_error(u32 row, const other_ini_desc* d) {
  switch (row) {
    case K_NETSVR_ID:
      aq_fprintf_inner(stderr, "NETSVR_ID must between 0 and %d!\n", static_cast<i32>(d->max));
      break;
    case K_NETUSR_ID:
      aq_fprintf_inner(stderr, "NETUSR_ID must between 0 and %d!\n", static_cast<i32>(d->max));
      break;
    case K_SVR_CELL_NUM:
      // The message has always named 127, though 128 passes.
      aq_fprintf_inner(stderr, "SVR_CELL_NUM must between 1 and %d!\n", 127);
      break;
    case K_CLIENT_CELL_NUM:
      aq_fprintf_inner(stderr, "CLIENT_CELL_NUM must between 1 and %d!\n", 127);
      break;
    default:
      aq_fprintf_inner(stderr, "%s must between %d and %d!\n", d->name, static_cast<i32>(d->min),
                       static_cast<i32>(d->max));
      break;
  }
  return EC_INVALID_INI_CONFIG_VALUE;
}

// The service-wide integer keys.
bool store_global_int(netsvr_cfg_sys_t& r, u32 row, u32 v) {
  const i32 iv = static_cast<i32>(v);
  switch (row) {
    case K_SVR_CELL_NUM: r.svr_cell_num = iv; return true;
    case K_CLIENT_CELL_NUM: r.client_cell_num = iv; return true;
    case K_RESVD_LET_PER_CELL: r.resvd_let_per_cell = iv; return true;
    case K_RECV_THREADS: r.recv_threads = iv; return true;
    case K_TASK_THREADS: r.task_threads = iv; return true;
    case K_MLNK_PER_ECARD: r.mlnk_per_ecard = iv; return true;
    case K_USE_RDMA: r.use_rdma = iv; return true;
    case K_MAX_SEND_WR: r.max_send_wr = iv; return true;
    case K_MAX_RECV_WR: r.max_recv_wr = iv; return true;
    case K_CQ_MOD: r.cq_mod = iv; return true;
    case K_MAX_BLK_SIZE: r.max_blk_size = iv; return true;
    case K_MAX_INLINE_DATA: r.max_inline_data = iv; return true;
    case K_MSG_COMPRESS_TYPE: r.msg_compress_type = v; return true;
    case K_ENABLE_ENCRYPT: r.enable_encrypt = v; return true;
    case K_CONN_TIMES: r.conn_times = static_cast<i16>(v); return true;
    case K_HB_TIMEOUT: r.hb_timeout = iv; return true;
    case K_LISTEN_IPV6: r.listen_ipv6 = iv; return true;
    case K_CHECK_SELF_IP: r.check_self_ip = iv; return true;
    case K_TINY_SIZE: r.tiny_size = iv; return true;
    case K_SMALL_SIZE: r.small_size = iv; return true;
    case K_BIG_SIZE: r.big_size = iv; return true;
    default: return false;
  }
}

i32 key_netsvr_id(netsvr_cfg_sys_t& r, netsvr_cfg* svr, netusr_cfg* usr, u16 id) {
  // Given a user entry, the key names the server that user belongs to; it is kept as a number,
  // with no test here that such a server exists.
  if (usr != nullptr) {
    usr->svr_id = id;
    return 0;
  }
  if (svr == nullptr) return 0;
  const bool is_netcfg = svr == r.netcfg;
  for (netsvr_cfg* e = static_cast<netsvr_cfg*>(r.svr_id_hash->cells[cell_of(r.svr_id_hash, id)].head);
       e != nullptr; e = e->id_next) {
    // A repeat of the entry's own id passes, and the NETCFG entry skips the test when its own id
    // is being set.
    if (e != svr && e->id == id && !is_netcfg) {
      aq_fprintf_inner(stderr, "Same NETSVR_ID value: %d!\n", id);
      return EC_NETWORK_SERVER_ID_OR_NAME_ALREADY_EXISTS;
    }
  }
  // svr_id_drop finds the cell from svr->id, so it has to run while the old id is still there:
  // going from 5 to 9, the entry leaves the chain of 5 before it joins that of 9.
  if (svr->id != NETSVR_ID_NONE) nts::svr_id_drop(r, svr);
  svr->id = id;
  nts::svr_id_put(r, svr);
  return 0;
}

i32 key_netsvr_name(netsvr_cfg_sys_t& r, netsvr_cfg* svr, const char* value) {
  char name[NETSVR_NAME_MAX + 1];
  cl::copy_upper(name, value, NETSVR_NAME_MAX);
  const netsvr_cfg* other = netsvr_cfg_find_by_name_low(name);
  // A holder of the name whose id is still unset does not count as a clash.
  if (other != nullptr && other != svr && other->id != NETSVR_ID_NONE)
    return EC_NETWORK_SERVER_ID_OR_NAME_ALREADY_EXISTS;
  if (svr->name[0] != '\0') nts::svr_name_drop(r, svr);
  std::strcpy(svr->name, name);
  if (name[0] != '\0') nts::svr_name_put(r, svr);
  return 0;
}

i32 key_netsvr_addr(netsvr_cfg* svr, const char* value) {
  u32 n = 0;
  char hosts[NETSVR_MAX_ADDR][NETSVR_HOST_MAX + 1];
  u16 ports[NETSVR_MAX_ADDR] = {};
  // Parsed into locals first, so a bad list leaves the server's present addresses in place. n_addr
  // says how many slots count; older text beyond it is not cleared.
  const i32 rc = nts::parse_svr_addr(value, &n, hosts, ports);
  if (rc < 0) return rc;
  svr->n_addr = n;
  for (u32 i = 0; i < n; i++) {
    std::strcpy(svr->addr[i], hosts[i]);
    svr->port[i] = ports[i];
  }
  return 0;
}

i32 key_netusr_id(netsvr_cfg_sys_t& r, netusr_cfg* usr, u16 id) {
  const netusr_cfg* other = netusr_cfg_find_by_id_low(id);
  if (other != nullptr && other != usr) {
    aq_fprintf_inner(stderr, "Configured same NETUSR_ID[%d]!\n", id);
    return EC_NETWORK_USER_ID_OR_NAME_ALREADY_EXISTS;
  }
  if (usr->id != NETSVR_ID_NONE) nts::usr_id_drop(r, usr);
  usr->id = id;
  nts::usr_id_put(r, usr);
  return 0;
}

i32 key_netusr_name(netsvr_cfg_sys_t& r, netusr_cfg* usr, const char* value) {
  char name[NETSVR_NAME_MAX + 1];
  cl::copy_upper(name, value, NETSVR_NAME_MAX);
  const netusr_cfg* other = netsvr_cfg_find_usr_by_name_low(name);
  if (other != nullptr && other != usr) {
    aq_fprintf_inner(stderr, "Configured same NETUSR_NAME[%s]!\n", name);
    return EC_NETWORK_USER_ID_OR_NAME_ALREADY_EXISTS;
  }
  if (usr->name[0] != '\0') nts::usr_name_drop(r, usr);
  std::strcpy(usr->name, name);
  if (name[0] != '\0') nts::usr_name_put(r, usr);
  return 0;
}

i32 key_netusr_addr(netusr_cfg* usr, const char* value) {
  char host[NETSVR_HOST_MAX + 1];
  u16 port = 0;
  const i32 rc = nts::parse_usr_addr(value, host, &port);
  if (rc < 0) return rc;
  // Compared with this user's own address and no other: the same line twice is refused, while a
  // different one replaces the first. The host is compared without regard to case.
  if (strcasecmp(usr->addr, host) == 0 && usr->port == port) {
    aq_fprintf_inner(stderr, "Configured same ip:port[%s:%d]!\n", host, port);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  std::strcpy(usr->addr, host);
  usr->port = port;
  return 0;
}

i32 key_text(netsvr_cfg_sys_t& r, u32 row, const char* value) {
  if (row == K_WALLET_LOCATION) {
    if (is_valid_pathname(value, 0) != 1) {
      aq_fprintf_inner(stderr, "NETCFG_WALLET_LOCATION is invalid!\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    size_t n = std::strlen(value);
    // One trailing separator goes, so /a/b/ is kept as /a/b and a lone / becomes empty.
    if (n > 0 && (value[n - 1] == '/' || value[n - 1] == '\\')) n--;
    if (n > NETSVR_PATH_MAX) n = NETSVR_PATH_MAX;
    std::memcpy(r.wallet_location, value, n);
    r.wallet_location[n] = '\0';
    return 0;
  }
  // COMM_ENCRYPT_NAME
  const size_t n = std::strlen(value);
  if (n == 0) return 0;
  if (n <= NETSVR_NAME_MAX) {
    std::memcpy(r.comm_encrypt_name, value, n + 1);
    return 0;
  }
  // A name that is too long is replaced by this default and reported, and 0 is returned, so the
  // line does not stop the read.
  std::strcpy(r.comm_encrypt_name, "AES256_CFB");
  aq_fprintf_inner(stderr, "Global parameter value of COMM_ENCRYPT_NAME is illegal!\n");
  elog_report_ex(EL_WARNING, "Global parameter value of COMM_ENCRYPT_NAME is illegal!\n");
  return 0;
}

i32 add_value_low(netsvr_cfg_sys_t& r, netsvr_cfg* svr, netusr_cfg* usr, const char* key, const char* value) {
  if (value == nullptr || std::strlen(value) > VALUE_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  const i32 idx = ini_get_other_ini_array_index(key);
  // The index may belong to another block of the key table, so a key known elsewhere is refused
  // here like an unknown one.
  if (idx < static_cast<i32>(K_NETSVR_ID) || idx > static_cast<i32>(K_BIG_SIZE)) return EC_INVALID_INI_CONFIG_PARAMETER;
  const u32 row = static_cast<u32>(idx);
  const other_ini_desc* d = ini_get_other_ini_info_by_index(row);
  u32 v = 0;
  bool in_range = true;
  if (d->type == 0) {
    char buf[VALUE_MAX + 1];
    std::strcpy(buf, value);
    if (ini_is_integer(buf) != 1) return EC_INVALID_INI_CONFIG_VALUE;
    // A value past 32 bits is out of range, not its low bits.
    const unsigned long full = std::strtoul(buf, nullptr, 0);
    // The narrowed value is tested together with the full one: 4294967297 has low bits of 1 and
    // would otherwise pass for 1.
    v = static_cast<u32>(full);
    // The result is just noted here, so a key in the wrong kind of section gets that message
    // rather than a range error.
    in_range = full <= 0xFFFFFFFFul && static_cast<u64>(v) >= d->min && static_cast<u64>(v) <= d->max;
  }
  switch (row) {
    case K_NETSVR_ID:
      if (!in_range) return range_error(row, d);
      return key_netsvr_id(r, svr, usr, static_cast<u16>(v));
    case K_NETSVR_NAME:
      if (usr != nullptr) {
        aq_fprintf_inner(stderr, "Netusr item cannot configure NETSVR_NAME\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      return svr == nullptr ? 0 : key_netsvr_name(r, svr, value);
    case K_NETSVR_ADDR:
      if (usr != nullptr) {
        aq_fprintf_inner(stderr, "Netusr item cannot configure NETSVR_ADDR\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      // With neither entry given, the line is accepted and has no effect.
      return svr == nullptr ? 0 : key_netsvr_addr(svr, value);
    case K_NETUSR_ID:
      if (svr != nullptr) {
        aq_fprintf_inner(stderr, "Netsvr item cannot configure NETUSR_ID\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      if (!in_range) return range_error(row, d);
      return usr == nullptr ? 0 : key_netusr_id(r, usr, static_cast<u16>(v));
    case K_NETUSR_NAME:
      if (svr != nullptr) {
        aq_fprintf_inner(stderr, "Netsvr item cannot configure NETUSR_NAME\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      return usr == nullptr ? 0 : key_netusr_name(r, usr, value);
    case K_NETUSR_ADDR:
      if (svr != nullptr) {
        aq_fprintf_inner(stderr, "Netsvr item cannot configure NETUSR_ADDR\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      return usr == nullptr ? 0 : key_netusr_addr(usr, value);
    case K_WALLET_LOCATION:
    case K_COMM_ENCRYPT_NAME:
      return key_text(r, row, value);
    // The remaining rows are integers for the service as a whole, taken from whichever section
    // holds them.
    default:
      if (!in_range) return range_error(row, d);
      store_global_int(r, row, v);
      return 0;
  }
}

// The kind-29 handlers of the sectioned reader.
i32 svc_create(qzenv*, void*, const char* name, void** server, void** user) {
  netsvr_cfg* s = nullptr;
  netusr_cfg* u = nullptr;
  const i32 rc = netsvr_cfg_create(name, &s, &u);
  *server = s;
  *user = u;
  return rc;
}
i32 svc_add(qzenv*, void* target, void* server, void* user, const char* key, const char* value) {
  return netsvr_cfg_add_value(static_cast<netsvr_cfg_sys_t*>(target), static_cast<netsvr_cfg*>(server),
                              static_cast<netusr_cfg*>(user), key, value);
}

// Runs when the library or program is loaded, so the handlers are in place without an explicit
// registration call.
__attribute__((constructor)) void register_netsvr(void) { g_ini_svc.netsvr = {svc_create, svc_add}; }

void free_usr_chain(netsvr_cfg_sys_t& r, netusr_cfg** first, netusr_cfg** last) {
  while (*first != nullptr) {
    netusr_cfg* u = *first;
    nts::usr_list_remove(first, last, u);
    if (u->id != NETSVR_ID_NONE) nts::usr_id_drop(r, u);
    if (u->name[0] != '\0') nts::usr_name_drop(r, u);
    g_usr_pool.give(u);
  }
}

void free_svr(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  // Users go first, as they hang on the server. The server itself is not unlinked from the
  // record's list here: callers do that, and netsvr_cfg_create does not put NETCFG on it.
  free_usr_chain(r, &s->usr_first, &s->usr_last);
  s->n_usr = 0;
  if (s->id != NETSVR_ID_NONE) nts::svr_id_drop(r, s);
  if (s->name[0] != '\0') nts::svr_name_drop(r, s);
  g_svr_pool.give(s);
}

// What a read of the file adds to a started record, so that a failed read
// can take it back: the record before the read (for its service-wide
// values) and the ends of the lists the read appends to.  The reader
// only appends entries and sets service-wide values.
struct read_mark {
  netsvr_cfg_sys_t* before = nullptr;
  ~read_mark() { os_free(before); }
  read_mark() = default;
  read_mark(const read_mark&) = delete;
  read_mark& operator=(const read_mark&) = delete;

  bool take(const netsvr_cfg_sys_t& r) {
    // A byte copy of the whole record; its list pointers serve as marks to compare with, and the
    // copy does not own what they point to.
    before = static_cast<netsvr_cfg_sys_t*>(os_malloc(sizeof r));
    if (before != nullptr) std::memcpy(static_cast<void*>(before), &r, sizeof r);
    return before != nullptr;
  }
  // Frees the entries the read added and puts the values back (mutex held).
  void roll_back(netsvr_cfg_sys_t& r) const {
    if (before->netcfg == nullptr && r.netcfg != nullptr) {
      free_svr(r, r.netcfg);
      r.netcfg = nullptr;
    }
    // New entries are at the tail, so popping until the old tail is last again removes what the
    // read added; an old tail of nullptr empties the list.
    while (r.svr_last != before->svr_last) {
      netsvr_cfg* s = r.svr_last;
      nts::svr_list_remove(r, s);
      free_svr(r, s);
    }
    while (r.usr_last != before->usr_last) {
      netusr_cfg* u = r.usr_last;
      nts::usr_list_remove(&r.usr_first, &r.usr_last, u);
      if (u->id != NETSVR_ID_NONE) nts::usr_id_drop(r, u);
      if (u->name[0] != '\0') nts::usr_name_drop(r, u);
      g_usr_pool.give(u);
      r.n_usr--;
    }
    std::memcpy(r.file_path, before->file_path, sizeof r.file_path);
    // Relies on the record's layout: the values to restore run from svr_cell_num to the end, and
    // the mutex, lists and index tables must lie before it, since this copy would overwrite them.
    const size_t from = offsetof(netsvr_cfg_sys_t, svr_cell_num);
    std::memcpy(reinterpret_cast<u8*>(&r) + from, reinterpret_cast<const u8*>(before) + from, sizeof r - from);
  }
};

}  // namespace

// ---- shared internals ---------------------------------------------------------------

namespace nts {

netsvr_cfg_sys_t& sys() { return t_scratch != nullptr ? *t_scratch : g_nts; }
void set_scratch(netsvr_cfg_sys_t* r) { t_scratch = r; }
bool in_scratch() { return t_scratch != nullptr; }

// The case setting is read at each comparison; 1 compares exactly, other values ignore case.
bool name_eq(const char* a, const char* b) {
  return cl::para_int(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1 ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// The id must be set before this and stay unchanged until the drop, because the cell is worked out
// from the entry itself.
void svr_id_put(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  chain_put(r.svr_id_hash, s->id, s, [](netsvr_cfg* e) { return &e->id_next; });
}
void svr_id_drop(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  chain_drop(r.svr_id_hash, s->id, s, [](netsvr_cfg* e) { return &e->id_next; });
}
void svr_name_put(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  chain_put(r.svr_name_hash, name_key(s->name), s, [](netsvr_cfg* e) { return &e->name_next; });
}
void svr_name_drop(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  chain_drop(r.svr_name_hash, name_key(s->name), s, [](netsvr_cfg* e) { return &e->name_next; });
}
void usr_id_put(netsvr_cfg_sys_t& r, netusr_cfg* u) {
  chain_put(r.usr_id_hash, u->id, u, [](netusr_cfg* e) { return &e->id_next; });
}
void usr_id_drop(netsvr_cfg_sys_t& r, netusr_cfg* u) {
  chain_drop(r.usr_id_hash, u->id, u, [](netusr_cfg* e) { return &e->id_next; });
}
void usr_name_put(netsvr_cfg_sys_t& r, netusr_cfg* u) {
  chain_put(r.usr_name_hash, name_key(u->name), u, [](netusr_cfg* e) { return &e->name_next; });
}
void usr_name_drop(netsvr_cfg_sys_t& r, netusr_cfg* u) {
  chain_drop(r.usr_name_hash, name_key(u->name), u, [](netusr_cfg* e) { return &e->name_next; });
}

// Keeps n_svr in step; the user-list versions below have no count, so their callers adjust it.
void svr_list_append(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  s->next = nullptr;
  s->prev = r.svr_last;
  if (r.svr_last != nullptr)
    r.svr_last->next = s;
  else
    r.svr_first = s;
  r.svr_last = s;
  r.n_svr++;
}

void svr_list_remove(netsvr_cfg_sys_t& r, netsvr_cfg* s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    r.svr_first = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    r.svr_last = s->prev;
  s->prev = s->next = nullptr;
  r.n_svr--;
}

void usr_list_append(netusr_cfg** first, netusr_cfg** last, netusr_cfg* u) {
  u->next = nullptr;
  u->prev = *last;
  if (*last != nullptr)
    (*last)->next = u;
  else
    *first = u;
  *last = u;
}

void usr_list_remove(netusr_cfg** first, netusr_cfg** last, netusr_cfg* u) {
  if (u->prev != nullptr)
    u->prev->next = u->next;
  else
    *first = u->next;
  if (u->next != nullptr)
    u->next->prev = u->prev;
  else
    *last = u->prev;
  u->prev = u->next = nullptr;
}

netsvr_cfg* svr_new(const char* sect_name) {
  netsvr_cfg* s = g_svr_pool.take();
  if (s == nullptr) return nullptr;
  // The pool hands out zeroed entries, so an unset id has to be marked; until a real one arrives
  // the entry stays out of the id index.
  s->id = NETSVR_ID_NONE;
  cl::copy_upper(s->sect_name, sect_name, NETSVR_NAME_MAX);
  return s;
}

// Returns the bare entry to the pool without touching lists or indexes; svr_free below also frees
// its users and drops it from the indexes.
void svr_give(netsvr_cfg* s) { g_svr_pool.give(s); }
void usr_give(netusr_cfg* u) { g_usr_pool.give(u); }
void svr_free(netsvr_cfg_sys_t& r, netsvr_cfg* s) { free_svr(r, s); }

netusr_cfg* usr_new() {
  netusr_cfg* u = g_usr_pool.take();
  if (u == nullptr) return nullptr;
  u->id = NETSVR_ID_NONE;
  u->svr_id = NETSVR_ID_NONE;
  std::strcpy(u->sect_name, "NETUSR");
  return u;
}

i32 parse_svr_addr(const char* value, u32* count, char hosts[][NETSVR_HOST_MAX + 1], u16* ports) {
  i16 n = 0;
  utl_cfg_get_ip_port_num(value, &n);
  // Counted before the split, since items has room for NETSVR_MAX_ADDR entries.
  if (n > static_cast<i16>(NETSVR_MAX_ADDR)) {
    aq_fprintf_inner(stderr, "The number of ip:port reach the limit!\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  char items[NETSVR_MAX_ADDR][COMM_CFG_ITEM_SIZE];
  i16 got = 0;
  // An answer other than 1 counts as no items and so fails the comparison below. A value in which
  // nothing is counted skips the split and passes as an empty list.
  if (n > 0 && utl_cfg_get_ip_port_str(value, &got, items) != 1) got = 0;
  if (got != n) {
    aq_fprintf_inner(stderr, "Invalid NETSVR_ADDR value: %s!\n", value);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  for (i16 i = 0; i < n; i++) {
    const i32 rc = split_item(items[i], hosts[i], &ports[i]);
    if (rc < 0) {
      aq_fprintf_inner(stderr, "Invalid NETSVR_ADDR value: %s!\n", items[i]);
      return rc;
    }
    for (i16 j = 0; j < i; j++) {
      if (strcasecmp(hosts[j], hosts[i]) == 0 || ports[j] == ports[i]) {
        aq_fprintf_inner(stderr, "Configured same ip:port[%s:%d]!\n", hosts[i], ports[i]);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
    }
  }
  *count = static_cast<u32>(n);
  return 0;
}

i32 parse_usr_addr(const char* value, char* host, u16* port) {
  i16 n = 0;
  utl_cfg_get_ip_port_num(value, &n);
  if (n > 1) {
    aq_fprintf_inner(stderr, "The number of ip:port in NETUSR_ADDR item reach the limit!\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // Exactly one item is wanted: a count of zero is an error here, unlike in a server's list.
  const i32 rc = n == 1 ? split_item(value, host, port) : EC_INVALID_INI_CONFIG_VALUE;
  if (rc < 0) aq_fprintf_inner(stderr, "Invalid NETUSR_ADDR value: %s!\n", value);
  return rc;
}

bool global_in_range(const char* key, u64 value) {
  const i32 idx = ini_get_other_ini_array_index(key);
  if (idx < static_cast<i32>(K_NETSVR_ID) || idx > static_cast<i32>(K_BIG_SIZE)) return false;
  const other_ini_desc* d = ini_get_other_ini_info_by_index(static_cast<u32>(idx));
  return d->type == 0 && value >= d->min && value <= d->max;
}

bool is_loopback(const char* host) {
  // A comparison of text with no name lookup, so other spellings of the loopback address are not
  // matched.
  return std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "::1") == 0 || strcasecmp(host, "localhost") == 0;
}

bool is_local(const char* host) {
  if (global_cfg_hook.is_own_addr != nullptr) return global_cfg_hook.is_own_addr(host) != 0;
  return is_loopback(host);
}

}  // namespace nts

// ---- start and stop ------------------------------------------------------------------

QZ_API void netsvr_cfg_hook_init(void (*svr_removed)(struct qzenv*, u16), void (*svrs_changed)(i32)) {
  global_netsvr_cfg_hook.svr_removed = svr_removed;
  global_netsvr_cfg_hook.svrs_changed = svrs_changed;
}

QZ_API i32 netsvr_cfg_sys_init_raw(struct qzenv* env, const char* self_name) {
  netsvr_cfg_sys_t& r = nts::sys();
  nts::lock lk;
  // A started record is left as it is, entries and values included, so a repeated start reads more
  // into it.
  if (r.inited == 1) return 0;
  hash_table* t[4];
  // Four tables are tried before the test, so one cleanup path covers a failure of any of them,
  // and the record is still untouched then.
  for (auto& p : t) p = qz_hash_create(env, 128, __FILE__, __LINE__);
  if (t[0] == nullptr || t[1] == nullptr || t[2] == nullptr || t[3] == nullptr) {
    for (auto* p : t)
      if (p != nullptr) qz_hash_table_free(env, p);
    return EC_OUT_OF_MEMORY;
  }
  r.self_usr_id = NETSVR_ID_NONE;
  r.self_svr_id = NETSVR_ID_NONE;
  cl::copy(r.self_name, self_name, NETSVR_NAME_MAX);
  os_mutex2_set_level(&r.mutex, -51);
  r.usr_id_hash = t[0];
  r.usr_name_hash = t[1];
  r.svr_id_hash = t[2];
  r.svr_name_hash = t[3];
  // Every service-wide value starts at 0 (empty), also after a full
  // destroy: a key the next file lacks is not the last file's value.
  const size_t from = offsetof(netsvr_cfg_sys_t, svr_cell_num);
  std::memset(reinterpret_cast<u8*>(&r) + from, 0, sizeof r - from);
  r.aux_u8 = 255;
  r.aux_u16 = 1;
  r.aux_i32 = -1;
  // Set once the tables are in place, as the callbacks test it before they use the indexes.
  r.inited = 1;
  return 0;
}

QZ_API i32 netsvr_cfg_sys_init(struct qzenv* env, const char* self_name, const char* path) {
  if (path != nullptr && std::strlen(path) > NETSVR_PATH_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  char def[NETSVR_PATH_MAX + 64];
  const char* file = path;
  if (path == nullptr) {
    if (!cl::join_path(def, sizeof def, cl::para_text(nullptr, INI_CONFIG_PATH), "qznetsvr.ini"))
      return EC_INVALID_INI_CONFIG_VALUE;
    file = def;
  }
  // Asked before the raw start, after which the answer would be 1 either way; it decides below how
  // a failed read is undone.
  const bool was_started = netsvr_cfg_sys_inited() == 1;
  i32 rc = netsvr_cfg_sys_init_raw(env, self_name);
  if (rc < 0) return rc;
  netsvr_cfg_sys_t& r = g_nts;
  read_mark mark;
  {
    nts::lock lk;
    if (!mark.take(r)) return EC_OUT_OF_MEMORY;
    cl::copy(r.file_path, path, NETSVR_PATH_MAX);
  }
  // This function does not hold the mutex during the read, as the callbacks take it line by line.
  rc = ini_read_other_info_for_posix_low(env, file, 29, &r);
  if (rc < 0) {
    // A failed read leaves the record as it was: what it read goes.
    if (!was_started) {
      // A record this call started is torn down whole; one that was running already loses just
      // what this read added.
      netsvr_cfg_sys_destroy(env);
    } else {
      nts::lock lk;
      mark.roll_back(r);
    }
    return rc;
  }
  rc = netsvr_cfg_sys_validate(env, self_name);
  if (rc < 0) {
    netsvr_cfg_sys_destroy(env);
    aq_fprintf_inner(stderr, "Read %s error.\n", file);
    return rc;
  }
  return 0;
}

// Works under a mutex the caller holds. It empties the model, and with full set it also frees the
// pools and tables and marks the record as not started.
QZ_API void netsvr_cfg_sys_destroy_low(struct qzenv* env, i32 full) {
  netsvr_cfg_sys_t& r = nts::sys();
  if (r.inited != 1) return;
  if (r.netcfg != nullptr) {
    // NETCFG and self can be one entry; clearing self here keeps it from being freed a second time
    // below.
    if (r.self == r.netcfg) r.self = nullptr;
    free_svr(r, r.netcfg);
    r.netcfg = nullptr;
  }
  if (r.self != nullptr) {
    // Freed with no unlink, so a self entry must not be on the server list as well at this point.
    free_svr(r, r.self);
    r.self = nullptr;
  }
  while (r.svr_first != nullptr) {
    netsvr_cfg* s = r.svr_first;
    nts::svr_list_remove(r, s);
    free_svr(r, s);
  }
  r.n_svr = 0;
  free_usr_chain(r, &r.usr_first, &r.usr_last);
  r.n_usr = 0;
  if (full != 0) {
    g_svr_pool.release();
    g_usr_pool.release();
    hash_table** t[4] = {&r.usr_id_hash, &r.usr_name_hash, &r.svr_id_hash, &r.svr_name_hash};
    for (auto* p : t) {
      if (*p != nullptr) qz_hash_table_free(env, *p);
      *p = nullptr;
    }
    r.inited = 0;
  }
}

QZ_API void netsvr_cfg_sys_destroy(struct qzenv* env) {
  nts::lock lk;
  netsvr_cfg_sys_destroy_low(env, 1);
}

// Empties the lists but keeps the tables, pools and service-wide values, so a new read can start
// without another init.
QZ_API void netsvr_cfg_sys_destroy_ex(struct qzenv* env) {
  nts::lock lk;
  netsvr_cfg_sys_destroy_low(env, 0);
}

QZ_API i32 netsvr_cfg_sys_inited(void) { return __atomic_load_n(&g_nts.inited, __ATOMIC_ACQUIRE); }
QZ_API i32 netsvr_cfg_sys_refresh(void) { return 0; }
QZ_API void netsvr_cfg_sys_enter(void) { os_mutex2_enter(&g_nts.mutex); }
QZ_API void netsvr_cfg_sys_exit(void) { os_mutex2_exit(&g_nts.mutex); }
QZ_API netsvr_cfg_sys_t* netsvr_cfg_sys_get(void) { return &g_nts; }
// The pointer is taken without the mutex and stays good until the entry is freed.
QZ_API netsvr_cfg* netsvr_cfg_get_self(void) { return g_nts.self; }
QZ_API netsvr_cfg* netsvr_cfg_get_netcfg(void) { return g_nts.netcfg; }
// Judged by the encryption name alone; enable_encrypt is not consulted.
QZ_API i32 netsvr_cfg_sys_is_encrypted(void) { return g_nts.comm_encrypt_name[0] != '\0' ? 1 : 0; }
QZ_API i32 netsvr_cfg_self_is_netcfg(void) {
  // Goes through nts::sys(), so on a thread with a scratch record it answers for that one.
  const netsvr_cfg_sys_t& r = nts::sys();
  return r.netcfg != nullptr && r.self == r.netcfg ? 1 : 0;
}
QZ_API u16 netsvr_cfg_get_netcfg_site_id(void) {
  return g_nts.netcfg != nullptr ? g_nts.netcfg->id : static_cast<u16>(NETSVR_ID_NONE);
}
QZ_API void netsvr_cfg_set_self_usr_id(u16 usr_id, u16 svr_id) {
  g_nts.self_usr_id = usr_id;
  g_nts.self_svr_id = svr_id;
}
QZ_API void netsvr_cfg_get_self_usr_id(u16* usr_id, u16* svr_id) {
  if (usr_id != nullptr) *usr_id = g_nts.self_usr_id;
  if (svr_id != nullptr) *svr_id = g_nts.self_svr_id;
}

// ---- reader callbacks ------------------------------------------------------------------

QZ_API i32 netsvr_cfg_create(const char* name, netsvr_cfg** svr_out, netusr_cfg** usr_out) {
  // Cleared before the checks, so a caller that gets an error sees no entry.
  if (svr_out != nullptr) *svr_out = nullptr;
  if (usr_out != nullptr) *usr_out = nullptr;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > NETSVR_NAME_MAX) {
    aq_fprintf_inner(stderr, "Invalid netsvr subname\n");
    elog_st_report(439, 0);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  nts::lock lk;
  netsvr_cfg_sys_t& r = nts::sys();
  if (r.inited != 1) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  const bool is_cfg = strcasecmp(name, "NETCFG") == 0;
  const bool is_svr = strcasecmp(name, "NETSVR") == 0;
  const bool is_usr = strcasecmp(name, "NETUSR") == 0;
  if (!is_cfg && !is_svr && !is_usr) {
    aq_fprintf_inner(stderr, "subname [%s] is invalid, the string must begin with NETSVR or NETUSR\n", name);
    elog_st_report(441, 1, name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (is_cfg && r.netcfg != nullptr) {
    aq_fprintf_inner(stderr, "Only one NETCFG allowed!\n");
    elog_st_report(440, 0);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // NETCFG is held apart from the server list and does not count towards the limit.
  if (!is_cfg && r.n_svr >= NETSVR_MAX_SVR) {
    aq_fprintf_inner(stderr, "Too many netsvrs in ini file\n");
    elog_st_report(442, 0);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (is_usr) {
    netusr_cfg* u = nts::usr_new();
    if (u == nullptr) return EC_OUT_OF_MEMORY;
    // A new user starts on the record's own list, not under a server; the count is raised here
    // because the append keeps none.
    nts::usr_list_append(&r.usr_first, &r.usr_last, u);
    r.n_usr++;
    if (usr_out != nullptr) *usr_out = u;
    return 0;
  }
  // The entry has no id or name yet; key lines put it in the indexes as they arrive.
  netsvr_cfg* s = nts::svr_new(name);
  if (s == nullptr) return EC_OUT_OF_MEMORY;
  if (is_cfg)
    r.netcfg = s;
  else
    nts::svr_list_append(r, s);
  if (svr_out != nullptr) *svr_out = s;
  return 0;
}

QZ_API i32 netsvr_cfg_add_value(netsvr_cfg_sys_t* rec, netsvr_cfg* svr, netusr_cfg* usr, const char* key,
                                const char* value) {
  (void)rec;  // one record per process
  nts::lock lk;
  // The record comes from nts::sys(), so lines read on a thread with a scratch record land there.
  netsvr_cfg_sys_t& r = nts::sys();
  if (r.inited != 1) return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  return add_value_low(r, svr, usr, key, value);
}
