// Service-status elements: the process-wide memory of which servers of a
// service failed at a recent login, kept in a 100-cell hash of service
// names (any case) and a list in insertion order, all under the service
// mutex; and the rotating service address seed.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "dpi/core/dpi_svr_addr.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

u32 name_fold(const char* name) { return qz_hash_get_fold(name); }

// Takes e out of the insertion-order list only; the hash chain is left to the caller, and e is not
// freed.
void unlink_ele(dpi_module* m, dpi_svc_ele* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  else m->svc_first = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  else m->svc_last = e->prev;
  --m->svc_count;
}

}  // namespace

// Takes no lock, so the caller holds the service mutex for the lookup and for as long as it uses
// the result. The fold is written even when nothing is found, so dpi_mdl_add_svc_ele can pick the
// cell without hashing again.
dpi_svc_ele* dpi_mdl_find_svc_ele(const char* name, u32* fold) {
  dpi_module* m = dpi_mdl_get();
  const u32 f = name_fold(name);
  if (fold != nullptr) *fold = f;
  if (m->svc_hash == nullptr) return nullptr;
  auto* e = static_cast<dpi_svc_ele*>(m->svc_hash->cells[(f ^ HASH_CELL_XOR) % m->svc_hash->n_cells].head);
  for (; e != nullptr; e = e->chain)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

void dpi_free_global_svc_ele(dpi_svc_ele* ele) {
  // Only lists of more than two servers have a heap block, and the statuses lie inside it, so one
  // free covers both.
  if (ele->addrs != reinterpret_cast<dpi_svr_addr*>(ele->inline_addr)) di_free(&dpi_mem_mgmt, ele->addrs);
  di_free(&dpi_mem_mgmt, ele);
}

// Builds the element before taking the mutex, so allocation and copying do not hold up other
// threads. Without memory the call silently adds nothing.
void dpi_mdl_add_svc_ele(const char* name, const dpi_svr_lst* lst) {
  dpi_module* m = dpi_mdl_get();
  auto* e = static_cast<dpi_svc_ele*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_svc_ele), __FILE__, __LINE__));
  if (e == nullptr) return;
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  const u32 n = lst->count;
  e->capacity = n > 2 ? n : 2;
  if (n > 2) {
    // Each server takes 198 address bytes and one status byte: three servers need 597 bytes, with
    // the statuses from offset 594.
    auto* block = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(n) * 199u, __FILE__, __LINE__));
    if (block == nullptr) {
      di_free(&dpi_mem_mgmt, e);
      return;
    }
    e->addrs = reinterpret_cast<dpi_svr_addr*>(block);
    e->stat = block + static_cast<u64>(n) * 198u;
  } else {
    e->addrs = reinterpret_cast<dpi_svr_addr*>(e->inline_addr);
    e->stat = e->inline_stat;
  }
  (void)std::snprintf(e->name, sizeof e->name, "%s", name);
  e->count = n;
  if (n != 0) {
    std::memcpy(e->addrs, lst->addrs, static_cast<size_t>(n) * sizeof(dpi_svr_addr));
    std::memcpy(e->stat, lst->stat, n);
  }
  e->ctime = static_cast<i64>(std::time(nullptr));
  dpi_mdl_svc_enter();
  u32 fold = 0;
  // The lookup shares one lock with the insertion, so a name cannot be added twice; an existing
  // element stays unchanged and the new one is dropped.
  if (m->svc_hash == nullptr || dpi_mdl_find_svc_ele(name, &fold) != nullptr) {
    dpi_mdl_svc_exit();
    dpi_free_global_svc_ele(e);
    return;
  }
  e->prev = m->svc_last;
  if (m->svc_last != nullptr) m->svc_last->next = e;
  else m->svc_first = e;
  m->svc_last = e;
  ++m->svc_count;
  hash_cell* cell = &m->svc_hash->cells[(fold ^ HASH_CELL_XOR) % m->svc_hash->n_cells];
  e->chain = static_cast<dpi_svc_ele*>(cell->head);
  cell->head = e;
  dpi_mdl_svc_exit();
}

// The caller holds the service mutex and passes the fold of the element's own name; with another
// fold the walk could miss it and leave its cell pointing to freed memory.
void dpi_mdl_destory_svc_ele(dpi_svc_ele* ele, u32 fold) {
  dpi_module* m = dpi_mdl_get();
  auto** at = reinterpret_cast<dpi_svc_ele**>(&m->svc_hash->cells[(fold ^ HASH_CELL_XOR) % m->svc_hash->n_cells].head);
  for (; *at != nullptr; at = &(*at)->chain)
    if (*at == ele) {
      *at = ele->chain;
      break;
    }
  unlink_ele(m, ele);
  dpi_free_global_svc_ele(ele);
}

void dpi_mdl_reset_svc_ele_stat(const char* name) {
  dpi_mdl_svc_enter();
  dpi_svc_ele* e = dpi_mdl_find_svc_ele(name, nullptr);
  if (e != nullptr && e->count != 0) std::memset(e->stat, 0, e->count);
  dpi_mdl_svc_exit();
}

void dpi_mdl_svc_set_stat(const dpi_svr_lst* lst, u32 start, const dpi_svr_addr* addr, u8 status) {
  dpi_mdl_svc_enter();
  dpi_svc_ele* e = dpi_mdl_find_svc_ele(lst->name, nullptr);
  if (e != nullptr) {
    auto same = [&](u32 i) { return strcasecmp(e->addrs[i].host, addr->host) == 0 && e->addrs[i].port == addr->port; };
    // The index start is only a hint: when it is out of range or holds another address, the first
    // entry with the same host and port is updated.
    if (start < e->count && same(start)) {
      e->stat[start] = status;
    } else {
      for (u32 i = 0; i < e->count; ++i)
        if (same(i)) {
          e->stat[i] = status;
          break;
        }
    }
  }
  dpi_mdl_svc_exit();
}

void dpi_free_g_svc(void) {
  dpi_module* m = dpi_mdl_get();
  while (m->svc_first != nullptr) {
    dpi_svc_ele* e = m->svc_first;
    unlink_ele(m, e);
    dpi_free_global_svc_ele(e);
  }
  // The elements were freed without leaving their chains, so the table has to go too. The null
  // pointer then makes lookups find nothing and adds drop their element.
  if (m->svc_hash != nullptr) hash_table_free_from_os(m->svc_hash);
  m->svc_hash = nullptr;
}

u32 dpi_mdl_get_svc_ip_seed(void) {
  dpi_module* m = dpi_mdl_get();
  dpi_mdl_svc_enter();
  // From 0xFFFFFFFD the seed still counts up to 0xFFFFFFFE; the call after that draws a new value,
  // so counting never wraps to 0.
  if (m->svc_ip_seed >= 0xFFFFFFFEu)
    m->svc_ip_seed = static_cast<u32>(static_cast<u64>(utl_rand_seed(static_cast<double>(getpid())) * 1000000.0));
  else
    ++m->svc_ip_seed;
  const u32 seed = m->svc_ip_seed;
  dpi_mdl_svc_exit();
  return seed;
}
