// Tenant parameter copies: the cache, the copies, their value nodes, the
// attachment of a copy to an environment record and the rows a tenant may
// not override.  Lock order and ownership: see ini_tenant.h.
#include "cfg_dll/ini_tenant.h"

#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/elog.h"
#include "qz/err.h"

namespace {

// Keeps one override copy per tenant and hands values from it to environments. An environment is
// bound to a copy by tenant id, the copy being found or made in the cache. Reads then search that
// copy's hash table for a row, and changes edit the node there and give the caller a duplicate.
// The *_low functions take no mutex themselves and rely on the caller's hold. ini_tenant_sys_init
// must run first, because without it the finders and allocators return null.
ini_tenant_cache tenant_ini_info = {};

// 1 << 20 is 1048576; it is passed for both size arguments when the pool is created.
constexpr u64 POOL_SIZE = 1u << 20;

void* pool_alloc(qzenv* env, u64 size) {
  rt_memobj* obj = tenant_ini_info.pool;
  if (obj == nullptr) return nullptr;
  void* p = obj->alloc(env, obj->ctx, size, __FILE__, __LINE__);
  // Callers depend on the zeroing: a fresh copy starts with empty lists and null links, and a node
  // made without a source value reads as 0 or as empty text.
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void pool_free(qzenv* env, void* p) {
  // A null pointer is accepted, so error paths can hand over whatever they managed to allocate.
  // With a pool that has no free function this does nothing, and the block stays with the pool
  // until it is destroyed.
  rt_memobj* obj = tenant_ini_info.pool;
  if (p != nullptr && obj != nullptr && obj->free != nullptr) obj->free(env, obj->ctx, p);
}

// Ids and row indexes that land in the same cell share a chain, so each look-up must still compare
// the key itself.
u32 cell_of(u32 key, const hash_table* t) { return (key ^ HASH_CELL_XOR) % t->n_cells; }

void mutex_leave(os_mutex2* m) {
  // The owner mark is cleared while the mutex is still held. After the unlock another thread may
  // have taken it, and a late write would wipe that thread's mark.
  m->owner = -1;
  const int rc = pthread_mutex_unlock(&m->mutex);
  if (rc != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "os_mutex_exit failure, code = %d", rc);
    elog_report_ex(EL_ERROR, "%s", text);
  }
}

// Kind 1 selects the file side and any other value the current side. table_of must split kinds the
// same way, or a node would be listed on one side and hashed on the other.
ini_tenant_list* list_of(ini_tenant_t* t, u32 kind) { return kind == 1 ? &t->file : &t->current; }
hash_table* table_of(ini_tenant_t* t, u32 kind) { return kind == 1 ? t->file_tab : t->cur_tab; }

// Appends at the tail, which keeps insertion order. On an empty list the node becomes both first
// and last.
void list_append(ini_tenant_list* l, ini_tenant_node_t* n) {
  n->prev = l->last;
  n->next = nullptr;
  if (l->last != nullptr)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  l->count++;
}

// The node must be on this list. A missing neighbour means the node was at that end, so the list
// head or tail moves instead; removing a sole node leaves both null. The node's own links are left
// as they were.
void list_unlink(ini_tenant_list* l, ini_tenant_node_t* n) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    l->first = n->next;
  if (n->next != nullptr)
    n->next->prev = n->prev;
  else
    l->last = n->prev;
  l->count--;
}

void set_value(ini_tenant_node_t* n, i16 type, const void* src) {
  // Without a source the node keeps the value it has: zero for a new node, the old value for an
  // existing one.
  if (src == nullptr) return;
  if (type == 0) {
    std::memcpy(&n->ival, src, sizeof n->ival);
  } else if (type == 1) {
    std::memcpy(&n->dval, src, sizeof n->dval);
  } else if (type == 2) {
    const char* text = static_cast<const char*>(src);
    // Text is cut to INI_TENANT_TEXT_MAX characters. A source of 300 characters stores the first
    // 256 and puts the NUL at text[256], the last byte of the array; strnlen also keeps the scan
    // of the source within that bound.
    const size_t len = strnlen(text, INI_TENANT_TEXT_MAX);
    std::memcpy(n->text, text, len);
    n->text[len] = '\0';
  }
}

// Rows a tenant may not override besides the security rows and the
// creation-tool options.
constexpr u32 TENANT_FORBID_ROWS[] = {
    INI_MEMORY_TARGET, INI_MEMORY_LEAK_CHECK, INI_MAL_LEAK_CHECK, INI_ENABLE_INJECT_HINT, INI_NEW_MOTION,
    INI_AUTO_STAT_OBJ, INI_MONITOR_MODIFICATIONS, INI_FIL_CHECK_INTERVAL, INI_FAST_EXTEND_WITH_DS,
    INI_MAX_CONCURRENT_TRX, INI_TEMP_SPACE_LIMIT, INI_AUTO_COMPILE_FLAG, INI_ENABLE_FLASHBACK,
    INI_TRX_DICT_LOCK_NUM, INI_DATA_VALIDATE, INI_XA_COMPATIBLE_MODE, INI_DATETIME_FAST_RESTRICT, INI_SVR_LOG_NAME,
    INI_SQL_TRACE_MASK, INI_SVR_LOG_FILE_NUM, INI_SVR_LOG, INI_SVR_LOG_SWITCH_COUNT, INI_SVR_LOG_ASYNC_FLUSH,
    INI_SVR_LOG_MIN_EXEC_TIME, INI_SVR_LOG_FILE_PATH, INI_ENABLE_MONITOR, INI_MONITOR_SQL_EXEC,
    INI_ENABLE_MONITOR_QZSQL, INI_ENABLE_MONITOR_BP, INI_LONG_EXEC_SQLS_CNT, INI_SYSTEM_LONG_EXEC_SQLS_CNT,
    INI_SQL_HISTORY_CNT, INI_DW_CONSISTENCY_CHECK, INI_ARCH_INI, INI_TIMER_INI, INI_MPP_INI, INI_PAGE_TAIL_SIZE,
    INI_RAC_TRX_CMT_LSN_SYNC, INI_QZX_TRX_CMT_LSN_SYNC, INI_RAC_ENABLE_MONITOR, INI_QZX_ENABLE_MONITOR, INI_TRC_LOG,
    INI_XBOX_DUMP_THRESHOLD, INI_XBOX_MEMORY_TARGET, INI_XBOX_SHORT_MSG_SIZE, INI_DW_SUSPEND_TIME,
    INI_RLOG_RAFT_NEED_WAIT, INI_RLOG_RAFT_WAIT_TIME, INI_TRC_LOG_MODULE, INI_VIEW_ACCESS_MODE,
    INI_PAGE_CHECK_POLICY, INI_FAST_START_MTTR_TARGET, INI_IPV6_ZID_FLAG, INI_IPV6_ZID, INI_RT_ERR_HISTORY_CNT,
    INI_QZX_IOSPEED_RECENT_COUNT, INI_ENABLE_BCT, INI_MEM_POOL_EXTEND_MODE, INI_QZX_SLOT_WAIT_TIMEOUT,
    INI_CONN_HEART_BEAT_INTERVAL, INI_CONN_HEART_BEAT_TIMEOUT, INI_QZSQL_ET_CNT, INI_XBOX_SPACE_LIMIT,
    INI_XBOXS_SPACE_LIMIT, INI_ENABLE_BRCFG, INI_NO_USE_0,
};
// Makes an accidental drop or addition fail the build. The order of the rows is free, as
// ini_is_dpc_tenant_forbid_ini scans them one by one.
static_assert(sizeof TENANT_FORBID_ROWS / sizeof TENANT_FORBID_ROWS[0] == 66, "66 rows");

}  // namespace

// ---- cache ---------------------------------------------------------------------

QZ_API i32 ini_tenant_sys_init(qzenv* env) {
  ini_tenant_cache& c = tenant_ini_info;
  // A repeated call is a success that changes nothing, so existing copies survive it.
  if (c.inited != 0) return 0;
  c = ini_tenant_cache{};
  c.pool = rt_memobj_mem2_pool_create_low(env, "INI_TENANT CACHE", RT_MEMOBJ_NO_PARENT, POOL_SIZE, POOL_SIZE, 0, 1,
                                          0, nullptr, __FILE__, __LINE__);
  if (c.pool == nullptr) {
    std::fputs("INI_TENANT cache pool init failure\n", stderr);
    return EC_OUT_OF_MEMORY;
  }
  // The table lives in the pool, so on failure destroying the pool is enough to undo the set-up
  // and a later call can start again.
  c.table = hash_create_in_memobj(env, c.pool, 4096);
  if (c.table == nullptr) {
    rt_memobj_destroy(env, c.pool);
    c.pool = nullptr;
    std::fputs("INI_TENANT cache pool init failure\n", stderr);
    return EC_OUT_OF_MEMORY;
  }
  os_mutex2_create(&c.mutex);
  // Set last, once the pool, table and mutex exist, because the finders and allocators test this
  // flag before they use any of them.
  c.inited = 1;
  return 0;
}

QZ_API void ini_tenant_sys_deinit(qzenv* env) {
  ini_tenant_cache& c = tenant_ini_info;
  if (c.inited == 0) return;
  // Cleared first so that look-ups and allocations return null during the teardown. The copies go
  // next, since unlinking each one takes the cache mutex and returning its memory needs the pool;
  // the mutex and the pool follow after that.
  c.inited = 0;
  while (c.first != nullptr) ini_tenant_ini_free(env, c.first, 0);
  os_mutex2_free(&c.mutex);
  rt_memobj_destroy(env, c.pool);  // the hash table goes with its pool
  c = ini_tenant_cache{};
}

QZ_API ini_tenant_cache* ini_tenant_sys_get(void) { return &tenant_ini_info; }
QZ_API void ini_tenant_sys_enter(void) { os_mutex2_enter(&tenant_ini_info.mutex); }
QZ_API void ini_tenant_sys_leave(void) { mutex_leave(&tenant_ini_info.mutex); }
QZ_API void ini_tenant_enter(ini_tenant_t* t) { os_mutex2_enter(&t->mutex); }
QZ_API void ini_tenant_leave(ini_tenant_t* t) { mutex_leave(&t->mutex); }
QZ_API void ini_tenant_mutex_create(ini_tenant_t* t) { os_mutex2_create(&t->mutex); }
QZ_API void ini_tenant_mutex_free(ini_tenant_t* t) { os_mutex2_free(&t->mutex); }

// The caller holds the cache mutex. Copies whose ids share a cell are told apart by the id test
// along the chain.
QZ_API ini_tenant_t* ini_find_tenant_ini_low(u16 id) {
  const ini_tenant_cache& c = tenant_ini_info;
  if (c.inited == 0 || c.table == nullptr) return nullptr;
  auto* t = static_cast<ini_tenant_t*>(c.table->cells[cell_of(id, c.table)].head);
  while (t != nullptr && t->id != id) t = t->hash_next;
  return t;
}

QZ_API ini_tenant_t* ini_find_tenant_ini(u16 id) {
  if (tenant_ini_info.inited == 0) return nullptr;
  ini_tenant_sys_enter();
  ini_tenant_t* t = ini_find_tenant_ini_low(id);
  ini_tenant_sys_leave();
  return t;
}

// Builds a copy that is not yet in the cache; the caller either inserts it or releases it with
// ini_tenant_ini_free and a nonzero flag.
QZ_API ini_tenant_t* ini_tenant_ini_allc(qzenv* env, u16 id) {
  if (tenant_ini_info.inited == 0) return nullptr;
  auto* t = static_cast<ini_tenant_t*>(pool_alloc(env, sizeof(ini_tenant_t)));
  if (t == nullptr) return nullptr;
  t->id = id;
  t->file_tab = hash_create_in_memobj(env, tenant_ini_info.pool, INI_N_PARAS);
  // The second table is tried only if the first succeeded, so one test of cur_tab covers both
  // failures. The first table may then be null, which pool_free accepts.
  t->cur_tab = t->file_tab == nullptr ? nullptr : hash_create_in_memobj(env, tenant_ini_info.pool, INI_N_PARAS);
  if (t->cur_tab == nullptr) {
    pool_free(env, t->file_tab);
    pool_free(env, t);
    return nullptr;
  }
  ini_tenant_mutex_create(t);
  return t;
}

// Appends to the cache list and pushes onto the head of the hash cell. An id already present is
// not detected: look-ups would then find the later copy, so the caller must know that the id is
// new.
QZ_API i32 ini_tenant_ini_add(ini_tenant_t* t) {
  ini_tenant_cache& c = tenant_ini_info;
  ini_tenant_sys_enter();
  c.count++;
  t->prev = c.last;
  t->next = nullptr;
  if (c.last != nullptr)
    c.last->next = t;
  else
    c.first = t;
  c.last = t;
  hash_cell& cell = c.table->cells[cell_of(t->id, c.table)];
  t->hash_next = static_cast<ini_tenant_t*>(cell.head);
  cell.head = t;
  ini_tenant_sys_leave();
  return 0;
}

// The copy must be in the cache. For one that was never added, both neighbours are null and the
// code would set first and last to null, losing the whole list; ini_tenant_ini_free has its flag
// for that case.
QZ_API i32 ini_tenant_ini_remove(ini_tenant_t* t) {
  ini_tenant_cache& c = tenant_ini_info;
  ini_tenant_sys_enter();
  c.count--;
  if (t->prev != nullptr)
    t->prev->next = t->next;
  else
    c.first = t->next;
  if (t->next != nullptr)
    t->next->prev = t->prev;
  else
    c.last = t->prev;
  hash_cell& cell = c.table->cells[cell_of(t->id, c.table)];
  // Walks the addresses of the links rather than the copies, so unlinking the cell head and
  // unlinking a later entry are the same assignment.
  for (auto** p = reinterpret_cast<ini_tenant_t**>(&cell.head); *p != nullptr; p = &(*p)->hash_next)
    if (*p == t) {
      *p = t->hash_next;
      break;
    }
  t->hash_next = t->prev = t->next = nullptr;
  ini_tenant_sys_leave();
  return 0;
}

QZ_API ini_tenant_t* ini_find_tenant_ini_with_alloc(qzenv* env, u16 id, i32* code) {
  *code = 0;
  // Null with code 0 means the cache is not up, while null with EC_OUT_OF_MEMORY means the copy
  // could not be made.
  if (tenant_ini_info.inited == 0) return nullptr;
  // Look-up and insertion under one hold of the cache mutex, so two
  // sessions of a new tenant end with one copy.
  ini_tenant_sys_enter();
  ini_tenant_t* t = ini_find_tenant_ini_low(id);
  // The mutex is released while the new copy is allocated, so another thread can insert the same
  // id meanwhile. That is why the search is repeated below before inserting.
  ini_tenant_sys_leave();
  if (t != nullptr) return t;
  ini_tenant_t* made = ini_tenant_ini_allc(env, id);
  if (made == nullptr) {
    *code = EC_OUT_OF_MEMORY;
    return nullptr;
  }
  ini_tenant_sys_enter();
  t = ini_find_tenant_ini_low(id);
  if (t == nullptr) {
    // The insertion is written out here because ini_tenant_ini_add takes the cache mutex itself;
    // leaving first in order to call it would open a gap between the second look-up and the
    // insertion. made->next is already null from the zeroed allocation.
    ini_tenant_cache& c = tenant_ini_info;
    c.count++;
    made->prev = c.last;
    if (c.last != nullptr)
      c.last->next = made;
    else
      c.first = made;
    c.last = made;
    hash_cell& cell = c.table->cells[cell_of(id, c.table)];
    made->hash_next = static_cast<ini_tenant_t*>(cell.head);
    cell.head = made;
    ini_tenant_sys_leave();
    return made;
  }
  ini_tenant_sys_leave();
  // The losing copy never entered the cache, hence the flag 1, which skips the unlinking. The
  // caller gets the winner's copy.
  ini_tenant_ini_free(env, made, 1);  // another thread added it first
  return t;
}

// ---- nodes ---------------------------------------------------------------------

QZ_API ini_tenant_node_t* ini_tenant_ini_node_allc(qzenv* env, u32 index, i16 type, u32 kind, const void* src,
                                                   i16 owner) {
  auto* n = static_cast<ini_tenant_node_t*>(pool_alloc(env, sizeof(ini_tenant_node_t)));
  if (n == nullptr) return nullptr;
  n->index = index;
  n->type = type;
  n->kind = kind;
  n->owner = owner;
  set_value(n, type, src);
  return n;
}

QZ_API ini_tenant_node_t* ini_tenant_ini_node_cpy_with_allc(qzenv* env, const ini_tenant_node_t* node) {
  auto* n = static_cast<ini_tenant_node_t*>(pool_alloc(env, sizeof(ini_tenant_node_t)));
  if (n == nullptr) return nullptr;
  std::memcpy(n, node, sizeof *n);
  // The duplicate keeps index, kind, owner and value but belongs to no list or chain, so it can be
  // freed or added elsewhere on its own.
  n->hash_next = n->prev = n->next = nullptr;
  return n;
}

// The caller holds the copy's mutex, or the copy is still private as in ini_tenant_ini_cpy. No
// check is made for a node of the same row, so look up first.
QZ_API i32 ini_tenant_ini_node_add_low(ini_tenant_t* t, ini_tenant_node_t* n) {
  list_append(list_of(t, n->kind), n);
  hash_table* tab = table_of(t, n->kind);
  hash_cell& cell = tab->cells[cell_of(n->index, tab)];
  n->hash_next = static_cast<ini_tenant_node_t*>(cell.head);
  cell.head = n;
  return 0;
}

// Takes the node off both the list and the hash chain, which must stay in step. With a free_flag
// other than 1 the unlinked node remains the caller's to release.
QZ_API i32 ini_tenant_ini_node_remove_low(qzenv* env, ini_tenant_t* t, ini_tenant_node_t* n, i32 free_flag) {
  list_unlink(list_of(t, n->kind), n);
  hash_table* tab = table_of(t, n->kind);
  hash_cell& cell = tab->cells[cell_of(n->index, tab)];
  for (auto** p = reinterpret_cast<ini_tenant_node_t**>(&cell.head); *p != nullptr; p = &(*p)->hash_next)
    if (*p == n) {
      *p = n->hash_next;
      break;
    }
  n->hash_next = n->prev = n->next = nullptr;
  if (free_flag == 1) pool_free(env, n);
  return 0;
}

QZ_API void ini_tenant_ini_node_free_low(qzenv* env, ini_tenant_node_t* n) { pool_free(env, n); }

// Frees without unlinking, so the node must be off the copy's list and table, as the duplicates
// returned by ini_tenant_mod_ini_mem are.
QZ_API void ini_tenant_ini_node_free(qzenv* env, ini_tenant_t* t, ini_tenant_node_t* n) {
  if (n == nullptr) return;
  if (t == nullptr) {
    pool_free(env, n);
    return;
  }
  ini_tenant_enter(t);
  pool_free(env, n);
  ini_tenant_leave(t);
}

// The owner test narrows the id the same way as the writer did: tenant 40000 becomes -25536 on
// both sides and still matches. Dropping the cast on one side would break ids above 32767.
QZ_API ini_tenant_node_t* ini_find_tenant_ini_node_low(qzenv*, u32 index, u32 kind, ini_tenant_t* t) {
  if (t == nullptr) return nullptr;
  const hash_table* tab = table_of(t, kind);
  auto* n = static_cast<ini_tenant_node_t*>(tab->cells[cell_of(index, tab)].head);
  // A node made for another tenant is passed over.
  while (n != nullptr && !(n->index == index && n->owner == static_cast<i16>(t->id))) n = n->hash_next;
  return n;
}

QZ_API ini_tenant_node_t* ini_find_tenant_ini_node(qzenv* env, u32 index, u32 kind, ini_tenant_t* t) {
  if (t == nullptr) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node_t* n = ini_find_tenant_ini_node_low(env, index, kind, t);
  ini_tenant_leave(t);
  return n;
}

// Sets or creates the tenant's node for this row and kind and returns a duplicate. The caller owns
// the duplicate, and changing it has no effect on the tenant's value. Null means that nothing was
// changed.
QZ_API ini_tenant_node_t* ini_tenant_mod_ini_mem(qzenv* env, u32 index, i16 type, u32 kind, const void* src,
                                                 ini_tenant_t* t) {
  if (t == nullptr) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node_t* n = ini_find_tenant_ini_node_low(env, index, kind, t);
  ini_tenant_node_t* copy = nullptr;
  if (n == nullptr) {
    n = ini_tenant_ini_node_allc(env, index, type, kind, src, static_cast<i16>(t->id));
    copy = n == nullptr ? nullptr : ini_tenant_ini_node_cpy_with_allc(env, n);
    if (copy == nullptr) {
      pool_free(env, n);  // nothing is added when the duplicate cannot be made
      ini_tenant_leave(t);
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "ini_tenant_mod_ini_mem", QZERR_TYPE_QZ);
      return nullptr;
    }
    ini_tenant_ini_node_add_low(t, n);
  } else {
    // The new value is written before the duplicate is made, so the old node is kept on the stack
    // to be put back if that allocation fails.
    ini_tenant_node_t saved = *n;
    if (type >= 0 && type <= 2) set_value(n, type, src);
    copy = ini_tenant_ini_node_cpy_with_allc(env, n);
    if (copy == nullptr) {
      *n = saved;  // the copy stays as it was
      ini_tenant_leave(t);
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "ini_tenant_mod_ini_mem", QZERR_TYPE_QZ);
      return nullptr;
    }
  }
  ini_tenant_leave(t);
  return copy;
}

// Removes the override and returns a duplicate of what was removed, owned by the caller. Null also
// comes back when the row had no override.
QZ_API ini_tenant_node_t* ini_tenant_clear_ini_mem(qzenv* env, u32 index, u32 kind, ini_tenant_t* t) {
  if (t == nullptr) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node_t* n = ini_find_tenant_ini_node_low(env, index, kind, t);
  ini_tenant_node_t* copy = nullptr;
  if (n != nullptr) {
    copy = ini_tenant_ini_node_cpy_with_allc(env, n);
    // Without room for the duplicate the node stays: the caller sees null
    // and the tenant's value is not lost silently.
    if (copy != nullptr) ini_tenant_ini_node_remove_low(env, t, n, 1);
  }
  ini_tenant_leave(t);
  return copy;
}

// ---- copies ----------------------------------------------------------------------

QZ_API ini_tenant_t* ini_tenant_ini_cpy(qzenv* env, ini_tenant_t* src) {
  ini_tenant_t* dst = ini_tenant_ini_allc(env, src->id);
  if (dst == nullptr) return nullptr;
  // Only the source is locked, because no other thread can reach the new copy yet. Each node
  // carries its kind, so ini_tenant_ini_node_add_low puts it on the matching side.
  ini_tenant_enter(src);
  bool ok = true;
  ini_tenant_list* const lists[] = {&src->file, &src->current};
  for (ini_tenant_list* l : lists)
    for (ini_tenant_node_t* n = l->first; n != nullptr && ok; n = n->next) {
      ini_tenant_node_t* c = ini_tenant_ini_node_cpy_with_allc(env, n);
      if (c == nullptr)
        ok = false;
      else
        ini_tenant_ini_node_add_low(dst, c);
    }
  ini_tenant_leave(src);
  if (!ok) {
    ini_tenant_ini_free(env, dst, 1);
    return nullptr;
  }
  return dst;
}

// Frees the copy whatever the flag says; a nonzero flag just skips the unlinking, for copies that
// were never in the cache.
QZ_API void ini_tenant_ini_free(qzenv* env, ini_tenant_t* t, i32 keep_in_cache) {
  if (t == nullptr) return;
  // Done before the copy's mutex is taken: it needs the cache mutex, which comes first in the lock
  // order, and afterwards look-ups no longer find the copy.
  if (keep_in_cache == 0) ini_tenant_ini_remove(t);
  ini_tenant_enter(t);
  // The tables go first, so the nodes are then released through the lists alone.
  // ini_tenant_ini_node_remove_low could not be used here, as it reads the tables.
  pool_free(env, t->file_tab);
  pool_free(env, t->cur_tab);
  t->file_tab = t->cur_tab = nullptr;
  ini_tenant_list* const lists[] = {&t->file, &t->current};
  for (ini_tenant_list* l : lists) {
    while (l->first != nullptr) {
      ini_tenant_node_t* n = l->first;
      list_unlink(l, n);
      pool_free(env, n);
    }
  }
  ini_tenant_leave(t);
  ini_tenant_mutex_free(t);
  pool_free(env, t);
}

// ---- environment attachment -----------------------------------------------------

QZ_API ini_tenant_t* ini_qzenv_attr_get_tenant_ini(qzenv* env) {
  return static_cast<ini_tenant_t*>(env->tenant);
}

QZ_API void ini_qzenv_attr_set_tenant_ini(qzenv* env, u16 id) {
  // Tenant id 0 stands for no tenant and detaches the environment.
  if (id == 0) {
    env->tenant = nullptr;
    return;
  }
  auto* cur = static_cast<ini_tenant_t*>(env->tenant);
  // Already attached to this tenant, so the cache and its mutex are left alone.
  if (cur != nullptr && cur->id == id) return;
  i32 code = 0;
  ini_tenant_t* t = ini_find_tenant_ini_with_alloc(env, id, &code);
  env->tenant = code < 0 ? nullptr : t;
}

QZ_API ini_tenant_node_t* ini_qzenv_attr_get_tenant_ini_node(qzenv* env, u32 index, u32 kind) {
  auto* t = static_cast<ini_tenant_t*>(env->tenant);
  return t == nullptr ? nullptr : ini_find_tenant_ini_node(env, index, kind, t);
}

QZ_API void ini_qzenv_attr_set_sess_ex(qzenv* env, void* session) {
  env->session = session;
  // The session is recorded in any case, but unless INI_DPC_TENANCY is nonzero and INI_DPC_MODE is
  // 1 the tenant attachment stays as it was.
  if (ini_cur_int(INI_DPC_TENANCY) == 0 || ini_cur_int(INI_DPC_MODE) != 1) return;
  u16 id = 0;
  // The tenant is taken from the session only when the hook is set and reports success; otherwise
  // the environment ends with no tenant rather than the previous session's.
  if (session != nullptr && g_ini_seam.sess_tenant_id != nullptr && g_ini_seam.sess_tenant_id(session, &id) == 1)
    ini_qzenv_attr_set_tenant_ini(env, id);
  else
    env->tenant = nullptr;
}

QZ_API void ini_qzenv_attr_reset_sess(qzenv* env) {
  env->session = nullptr;
  env->tenant = nullptr;
}

QZ_API i32 ini_is_dpc_tenant_forbid_ini(u32 index) {
  if (ini_is_secini(index) == 1 || ini_is_qzinit_option_ini(index) == 1) return 1;
  for (u32 row : TENANT_FORBID_ROWS)
    if (row == index) return 1;
  return 0;
}

// The accessors' tenant look-up through the environment's copy.
bool ini_tenant_env_node(qzenv* env, u32 index, u32 kind, ini_tenant_node* out) {
  auto* t = static_cast<ini_tenant_t*>(env->tenant);
  if (t == nullptr) return false;
  bool found = false;
  // The search and the reading of the fields share one hold of the mutex, so a concurrent
  // ini_tenant_mod_ini_mem cannot change the numbers between them.
  ini_tenant_enter(t);
  const ini_tenant_node_t* n = ini_find_tenant_ini_node_low(env, index, kind, t);
  if (n != nullptr) {
    out->ival = n->ival;
    out->dval = n->dval;
    out->text = n->type == 2 ? n->text : nullptr;
    found = true;
  }
  ini_tenant_leave(t);
  return found;
}
