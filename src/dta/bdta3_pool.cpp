// Bookkeeping of column data for hosts that make and drop it at a high
// rate: a registry of every column data made for one owner (512 inline
// slots, then a list), released in one call, and a pool that keeps given
// back column data on per-class lists inside a memory pool of its own.
// Taking data out of the pool's lists is the host's.  The pool's mutex is
// for its users; nothing here takes it.  The registry is single-threaded.
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "qz/mem.h"

namespace {

constexpr u64 MIB = 1024ull * 1024;
constexpr u64 DEFAULT_POOL = 8192;

static_assert(sizeof(bdta3_reg_node) == 32, "list node");

// The pool's lists are in their own order, ROWID last.
u32 pool_list_of(const bdta3_coldata* d) {
  for (u32 c = 0; c < BDTA3_N_CLASSES; ++c) {
    if (d->cls->get != g_coldata_funs[c].get) continue;
    if (c == BDTA3_CLS_ROWID) return 11;
    if (c == BDTA3_CLS_BT_P) return 9;
    if (c == BDTA3_CLS_MVCC) return 10;
    return c;
  }
  return 0;
}

void release_data(qzenv* env, rt_memobj* mem, bdta3_coldata* d) {
  if (d->values != nullptr) bdta3_mem_free(env, mem, d->values);
  bdta3_mem_free(env, mem, d);
}

void register_data(qzenv* env, rt_memobj* mem, bdta3_reginfo* reg, bdta3_coldata* d) {
  if (reg->count < BDTA3_REG_SLOTS) {
    reg->slots[reg->count++] = d;
    return;
  }
  auto* node = static_cast<bdta3_reg_node*>(bdta3_mem_alloc(env, mem, sizeof(bdta3_reg_node), __FILE__, __LINE__));
  if (node == nullptr) return;  // kept by the memory object, not by the registry
  *node = bdta3_reg_node{d, 0, reg->tail, nullptr};
  if (reg->tail != nullptr) reg->tail->next = node;
  else reg->head = node;
  reg->tail = node;
  ++reg->list_count;
}

void drop_registered(const bdta3_owner* owner, bdta3_coldata* d) {
  if (d->cls != nullptr && bdta3_is_str_data(d)) bdta3_coldata_str_free(owner->env, owner->mem, d, 0);
  bdta3_coldata_dealloc(owner, d);
}

}  // namespace

QZ_API i32 bdta3_col_data_create(qzenv* env, rt_memobj* mem, bdta3_reginfo* reg, bdta3_col* col, u16 type,
                                 u32 capacity) {
  const i32 rc = bdta3_col_data_create_low_ex(env, mem, col, type, capacity, __FILE__, __LINE__);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "bdta3_col_data_create", 5);
    return rc;
  }
  register_data(env, mem, reg, col->data);
  return 0;
}

QZ_API i32 bdta3_col_data_recreate(qzenv* env, rt_memobj* mem, bdta3_reginfo* reg, bdta3_col* col, u16 type,
                                   u32 capacity) {
  bdta3_coldata* old = col->data;
  const i32 rc = bdta3_col_data_create_low_ex(env, mem, col, type, capacity, __FILE__, __LINE__);
  if (rc < 0) return rc;
  col->data->recreated = 1;
  for (u16 i = 0; i < reg->count; ++i) {
    if (reg->slots[i] == old) {
      reg->slots[i] = col->data;
      return 0;
    }
  }
  for (bdta3_reg_node* n = reg->head; n != nullptr; n = n->next) {
    if (n->data == old) {
      n->data = col->data;
      return 0;
    }
  }
  return -1;
}

QZ_API void bdta3_coldata_dealloc(const bdta3_owner* owner, bdta3_coldata* data) {
  release_data(owner->env, owner->mem, data);
}

QZ_API void bdta3_reginfo_free(const bdta3_owner* owner, bdta3_reginfo* reg) {
  for (u16 i = 0; i < reg->count; ++i) drop_registered(owner, reg->slots[i]);
  while (reg->head != nullptr) {
    bdta3_reg_node* n = reg->head;
    drop_registered(owner, static_cast<bdta3_coldata*>(n->data));
    reg->head = n->next;
    if (reg->head != nullptr) reg->head->prev = nullptr;
    --reg->list_count;
    bdta3_mem_free(owner->env, owner->mem, n);
  }
  reg->tail = nullptr;
  bdta3_mem_free(owner->env, owner->mem, reg);
}

namespace {

bdta3_coldata_pool* make_pool(qzenv* env, rt_memobj* parent, i32 no_mutex, u64 size) {
  rt_memobj* mo = rt_memobj_mem2_pool_create_low(env, "BDTA COLDATA POOL", parent, size, size, 0, 0, 0, nullptr,
                                                 __FILE__, __LINE__);
  if (mo == nullptr) return nullptr;
  auto* pool = static_cast<bdta3_coldata_pool*>(bdta3_mem_alloc(env, mo, sizeof(bdta3_coldata_pool), __FILE__, __LINE__));
  if (pool == nullptr) {
    rt_memobj_destroy(env, mo);
    return nullptr;
  }
  std::memset(static_cast<void*>(pool), 0, sizeof *pool);
  pool->mem = mo;
  if (no_mutex == 0) {
    os_mutex2_create(&pool->mutex);
    pool->mutex_made = 1;
  }
  return pool;
}

}  // namespace

QZ_API bdta3_coldata_pool* bdta3_coldata_pool_create(qzenv* env, i32 no_mutex, u32 size_mb) {
  u64 size = size_mb == 0 ? DEFAULT_POOL : size_mb * MIB;
  for (;;) {
    bdta3_coldata_pool* pool = make_pool(env, nullptr, no_mutex, size);
    if (pool != nullptr) {
      pool->sized = size_mb != 0 ? 1 : 0;
      return pool;
    }
    // Halving ends with a failed attempt at or below 1 MiB.
    if (size <= MIB) return nullptr;
    size /= 2;
  }
}

QZ_API bdta3_coldata_pool* bdta3_coldata_pool_create_low(qzenv* env, rt_memobj* parent, i32 no_mutex, u64 size) {
  return make_pool(env, parent, no_mutex, size);
}

QZ_API void bdta3_coldata_pool_free(qzenv* env, bdta3_coldata_pool* pool) {
  if (pool == nullptr) return;
  if (pool->mutex_made != 0) os_mutex2_free(&pool->mutex);
  rt_memobj_destroy(env, pool->mem);  // the record, its nodes and data go with it
}

QZ_API i32 bdta3_coldata_dealloc_low(qzenv* env, bdta3_coldata_pool* pool, rt_memobj* mem, bdta3_coldata* data,
                                     u32 n) {
  if (data->cls != nullptr && bdta3_is_str_data(data)) bdta3_coldata_str_free(env, mem, data, n);
  if (data->cls != nullptr && rt_memobj_has_enough_space(env, mem, 1024, nullptr) != 0) {
    bdta3_reg_node* node = pool->spare_head;
    if (node != nullptr) {
      pool->spare_head = node->next;
      if (pool->spare_head == nullptr) pool->spare_tail = nullptr;
      else pool->spare_head->prev = nullptr;
      --pool->spare_count;
    } else {
      node = static_cast<bdta3_reg_node*>(bdta3_mem_alloc(env, pool->mem, sizeof(bdta3_reg_node), __FILE__, __LINE__));
      if (node == nullptr) return 0;
    }
    bdta3_pool_list* list = &pool->lists[pool_list_of(data)];
    *node = bdta3_reg_node{data, 0, nullptr, list->head};
    if (list->head != nullptr) list->head->prev = node;
    else list->tail = node;
    list->head = node;
    ++list->count;
    return 0;
  }
  release_data(env, pool->mem, data);
  return 0;
}
