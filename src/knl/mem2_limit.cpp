// Memory limit items: byte budgets counted with atomic operations only, so
// that sessions count concurrently without a lock.  A checked count adds
// first and takes the bytes back when the maximum was passed, so concurrent
// requests may be refused spuriously but never pass the maximum together.
#include "knl/mem2_limit.h"

#include "knl/mem2.h"

// Keeps used and maximum byte counts per limit item and decides whether an extension may go ahead.
// mem2_extend_malloc_with_limit checks, allocates and then counts the size the block really got.
// Each counted size must later be given to mem2_extend_limit_unreg with the same type, or the
// count drifts. A type without an item is unlimited: checks pass and counting does nothing.
mem2_limit_item g_mem2_limit[3];

namespace {

// Item of a limit type; type 4 counts in item 1.  Types outside 1..4 name
// no item.
inline mem2_limit_item* item_of(u16 type) {
  if (type == 4) return &g_mem2_limit[0];
  if (type >= 1 && type <= 3) return &g_mem2_limit[type - 1];
  return nullptr;
}

inline u64 load(const u64* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
inline u64 add(u64* w, u64 n) { return __atomic_add_fetch(w, n, __ATOMIC_SEQ_CST); }
inline void sub(u64* w, u64 n) { __atomic_sub_fetch(w, n, __ATOMIC_SEQ_CST); }

}  // namespace

i32 mem2_limit_item_init(u16 type, u64 max) {
  mem2_limit_item* it = item_of(type);
  if (!it) return 0;
  // Bytes still counted are forgotten here; taking them back later would wrap the unsigned count.
  __atomic_store_n(&it->used, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&it->max, max, __ATOMIC_RELEASE);
  __atomic_store_n(&it->hj2mj_used, 0, __ATOMIC_RELEASE);
  return 0;
}

i32 mem2_limit_item_deinit(u16 type) { return mem2_limit_item_init(type, 0); }

i32 mem2_limit_item_update(u16 type, u64 max) {
  mem2_limit_item* it = item_of(type);
  if (it) __atomic_exchange_n(&it->max, max, __ATOMIC_SEQ_CST);
  return 0;
}

u64 mem2_limit_get_max_size(u16 type) {
  mem2_limit_item* it = item_of(type);
  if (!it) return 0;
  u64 v = load(&it->max);
  // Reads until two loads in a row agree, and after 99 further loads settles for the last value.
  for (int i = 1; i < 100; i++) {
    u64 again = load(&it->max);
    if (again == v) break;
    v = again;
  }
  return v;
}

u64 mem2_limit_get_used_size(u16 type) {
  mem2_limit_item* it = item_of(type);
  return it ? load(&it->used) : 0;
}

u64 mem2_limit_get_hj2mj_used(u16 type) {
  mem2_limit_item* it = item_of(type);
  return it ? load(&it->hj2mj_used) : 0;
}

u64 mem2_limit_get_free_size(u16 type) {
  u64 max = mem2_limit_get_max_size(type);
  u64 used = mem2_limit_get_used_size(type);
  // The two values are read at different moments and unchecked counts may pass the maximum, so the
  // difference is held at 0 instead of wrapping.
  return used > max ? 0 : max - used;
}

i32 mem2_extend_check_limit(u16 type, u64 n) {
  mem2_limit_item* it = item_of(type);
  if (!it) return 1;
  u64 used = load(&it->used);
  u64 max = mem2_limit_get_max_size(type);
  // Subtracting avoids an overflow of used + n. With max 100 and used 60, 40 bytes pass here and
  // 41 do not. The second test reads the counters anew, so bytes given back meanwhile can still
  // help.
  if (used <= max && n <= max - used) return 1;
  return n < mem2_limit_get_free_size(type) ? 1 : 0;
}

i32 mem2_extend_limit_reg(u16 type, u64 n, i32 check) {
  mem2_limit_item* it = item_of(type);
  if (!it) return 1;
  u64 now = add(&it->used, n);
  // With max 100 and used 90, adding 20 gives 110, so the 20 are taken off again and 0 is
  // returned. Any check value but 1 counts without refusing.
  if (check == 1 && now > mem2_limit_get_max_size(type)) {
    sub(&it->used, n);
    return 0;
  }
  if (type == 4) add(&it->hj2mj_used, n);
  return 1;
}

void mem2_extend_limit_unreg(u16 type, u64 n) {
  mem2_limit_item* it = item_of(type);
  if (!it) return;
  sub(&it->used, n);
  if (type == 4) sub(&it->hj2mj_used, n);
}

i32 mem2_limit_check_global_buf(u16 type, double mb) {
  if (!(mb > 0)) mb = 0;  // also catches NaN
  double bytes = mb * 1048576.0;
  // The bound is 2^64 - 2048, the largest double below 2^64; converting anything larger to u64
  // would be undefined.
  u64 n = bytes >= 18446744073709549568.0 ? ~0ull : static_cast<u64>(bytes);
  return mem2_extend_check_limit(type, n);
}

// Returns 1 while used is at most the maximum and 0 once it is above.
i32 mem2_limit_check_global_overflow(u16 type) { return mem2_extend_check_limit(type, 0); }

i32 mem2_pool_init_limit_type(mem2_pool* pool, u16 type) {
  if (pool) pool->limit_type = type;
  return 0;
}

void* mem2_extend_malloc_with_limit(qzenv* env, mem2_pool* pool, mem2_pool* parent, u64 bytes, i32 must) {
  u16 type = pool->limit_type;
  if (must == 1) {
    void* p = mem2_malloc_ex2(env, parent, bytes, "POOL_EXTEND", 0);
    // With must at 1 the bytes are counted even past the maximum.
    if (p) mem2_extend_limit_reg(type, mem2_blk_of_payload(p)->size, 0);
    return p;
  }
  if (!mem2_extend_check_limit(type, bytes)) return nullptr;
  void* p = mem2_malloc_ex2(env, parent, bytes, "POOL_EXTEND", 0);
  if (!p) return nullptr;
  // The block's own size can exceed the bytes asked for, and other sessions may have counted since
  // the first check, so this count can still refuse and the block goes back.
  if (!mem2_extend_limit_reg(type, mem2_blk_of_payload(p)->size, 1)) {
    mem2_free_without_protect(env, p);
    return nullptr;
  }
  return p;
}
