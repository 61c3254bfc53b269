// The process-wide heap list: 117 buckets, each with its mutex, its list of
// registered heaps and a list of spare records kept for reuse.
#include <cstring>

#include "knl/mem_fork.h"
#include "knl/mem_heap.h"
#include "qz/mem.h"

// Keeps a findable record of live heaps, so that checks can walk them bucket by bucket. A heap's
// address picks its bucket; registering takes a spare record or allocates one, and unregistering
// moves it back to the spares or frees it. g_heap_info holds the shared state: reg_on decides
// whether new heaps are recorded, while ready says whether the mutexes exist. mem_heap_lst_init
// must therefore run before registration can have an effect, and mem_heap_lst_deinit empties the
// spares before it frees the mutexes.
mem_heap_info_t g_heap_info;

namespace {
// Evaluated for the call's effect during static initialization; the value is not read.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = mem_fork_enrol();
}  // namespace

namespace {

void push_back(heap_node_lst* l, heap_node* n) {
  n->next = nullptr;
  n->prev = l->last;
  if (l->last)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  l->count++;
}

void remove(heap_node_lst* l, heap_node* n) {
  if (n->prev)
    n->prev->next = n->next;
  else
    l->first = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    l->last = n->prev;
  n->prev = n->next = nullptr;
  l->count--;
}

heap_node* pop_front(heap_node_lst* l) {
  heap_node* n = l->first;
  if (n) remove(l, n);
  return n;
}

inline bool ready() { return __atomic_load_n(&g_heap_info.ready, __ATOMIC_ACQUIRE) != 0; }

// A null node leaves the caller's outputs untouched, and null output pointers are skipped.
heap_node* describe(heap_node* n, const char** file, u32* line, mem_heap** heap) {
  if (n) {
    if (file) *file = n->file;
    if (line) *line = n->line;
    if (heap) *heap = n->heap;
  }
  return n;
}

}  // namespace

void mem_heap_lst_init(qzenv* env, i32 flag) {
  g_heap_info.reg_on = flag == 1 ? 1 : 0;
  for (u32 i = 0; i < MEM_HEAP_LST_BUCKETS; i++) {
    os_mutex2_create(&g_heap_info.mutex[i]);
    g_heap_info.used[i] = heap_node_lst{};
    g_heap_info.spare[i] = heap_node_lst{};
  }
  // The release store pairs with the acquire load in ready(), so a thread that sees 1 also sees
  // the created mutexes and emptied lists.
  __atomic_store_n(&g_heap_info.ready, 1, __ATOMIC_RELEASE);
  g_heap_info.free_lst_handle = mem2_free_lst_reg(env, "HEAP SYS", mem_heap_sys_free_lst_clear, mem_heap_sys_free_lst_count);
}

void mem_heap_lst_deinit(qzenv* env) {
  if (!ready()) return;
  g_heap_info.reg_on = 0;
  mem2_free_lst_unreg(env, static_cast<mem2_free_lst_slot*>(g_heap_info.free_lst_handle));
  g_heap_info.free_lst_handle = nullptr;
  // Must precede the store of 0 below: the clearing returns at once when the list is not ready.
  mem_heap_sys_free_lst_clear(env);
  __atomic_store_n(&g_heap_info.ready, 0, __ATOMIC_RELEASE);
  for (u32 i = 0; i < MEM_HEAP_LST_BUCKETS; i++) os_mutex2_free(&g_heap_info.mutex[i]);
}

i32 mem_heap_info_reinit(void) {
  g_heap_info.reg_on = 1;
  return 0;
}

i32 mem_heap_info_deinit(void) {
  g_heap_info.reg_on = 0;
  return 0;
}

i32 mem_heap_get_inited(void) { return g_heap_info.reg_on; }

heap_node* mem_heap_reg(qzenv* env, const char* file, i32 line, mem_heap* heap) {
  // Registration needs the bucket mutexes, which exist only between the
  // list's start and stop.
  if (!g_heap_info.reg_on || !ready()) return nullptr;
  u32 k;
  mem_heap_lst_enter(heap, &k);
  heap_node* n = pop_front(&g_heap_info.spare[k]);
  // The heap works without a record: on failure the caller gets null, and mem_heap_unreg later
  // returns early for a null reg.
  if (n == nullptr) n = static_cast<heap_node*>(mem_malloc_ex(env, sizeof(heap_node), __FILE__, __LINE__));
  if (n == nullptr) {
    mem_heap_lst_exit(k);
    return nullptr;
  }
  n->file = file;
  n->line = static_cast<u32>(line);
  n->heap = heap;
  push_back(&g_heap_info.used[k], n);
  mem_heap_lst_exit(k);
  return n;
}

void mem_heap_unreg(qzenv* env, mem_heap* heap) {
  heap_node* n = heap->reg;
  if (n == nullptr) return;
  heap->reg = nullptr;
  u32 k = mem_heap_bucket_of(heap);
  if (!ready()) {
    // The list was stopped while the heap lived: its record is its own.
    remove(&g_heap_info.used[k], n);
    heap_node_free(env, n);
    return;
  }
  mem_heap_lst_enter(nullptr, &k);
  remove(&g_heap_info.used[k], n);
  // The limit is per bucket: with 999 spares the record is kept as the 1000th, and the next one is
  // freed, after the mutex is released.
  if (g_heap_info.spare[k].count < MEM_HEAP_SPARE_MAX) {
    push_back(&g_heap_info.spare[k], n);
    n = nullptr;
  }
  mem_heap_lst_exit(k);
  if (n) heap_node_free(env, n);
}

i32 mem_heap_in_lst(mem_heap* heap) { return g_heap_info.reg_on && heap->reg != nullptr ? 1 : 0; }

void mem_heap_lst_enter(const void* key, u32* bucket) {
  // A null key means *bucket already names the bucket; otherwise it is computed and written back
  // for the matching mem_heap_lst_exit.
  if (key) *bucket = mem_heap_bucket_of(key);
  mem_fork_enter(&g_heap_info.mutex[*bucket % MEM_HEAP_LST_BUCKETS], g_mem_heaps_frozen);
}

void mem_heap_lst_exit(u32 bucket) { os_mutex2_exit(&g_heap_info.mutex[bucket % MEM_HEAP_LST_BUCKETS]); }

// Takes no lock: hold the bucket through mem_heap_lst_enter for the whole walk, or a concurrent
// mem_heap_unreg may relink the node.
heap_node* mem_heap_list_get_first(const char** file, u32* line, mem_heap** heap, u32 bucket) {
  if (bucket >= MEM_HEAP_LST_BUCKETS) return nullptr;
  return describe(g_heap_info.used[bucket].first, file, line, heap);
}

heap_node* mem_heap_list_get_next(heap_node* node, const char** file, u32* line, mem_heap** heap) {
  return describe(node ? node->next : nullptr, file, line, heap);
}

void mem_heap_list_check(void) {
  if (!ready()) return;
  for (u32 k = 0; k < MEM_HEAP_LST_BUCKETS; k++) {
    mem_heap_lst_enter(nullptr, &k);
    for (heap_node* n = g_heap_info.used[k].first; n; n = n->next) mem_heap_mem_blk_check(n->heap->env, n->heap);
    mem_heap_lst_exit(k);
  }
}

// Buckets are locked one at a time, so the total is no single snapshot while other threads
// register or release heaps.
i32 mem_heap_sys_free_lst_count(qzenv*) {
  if (!ready()) return 0;
  i32 total = 0;
  for (u32 k = 0; k < MEM_HEAP_LST_BUCKETS; k++) {
    mem_heap_lst_enter(nullptr, &k);
    total += g_heap_info.spare[k].count;
    mem_heap_lst_exit(k);
  }
  return total;
}

void mem_heap_sys_free_lst_clear(qzenv* env) {
  if (!ready()) return;
  for (u32 k = 0; k < MEM_HEAP_LST_BUCKETS; k++) {
    mem_heap_lst_enter(nullptr, &k);
    // The whole chain is detached under the lock and freed outside it, which keeps the bucket's
    // mutex held only briefly.
    heap_node_lst spare = g_heap_info.spare[k];
    g_heap_info.spare[k] = heap_node_lst{};
    mem_heap_lst_exit(k);
    for (heap_node* n = spare.first; n;) {
      heap_node* next = n->next;
      heap_node_free(env, n);
      n = next;
    }
  }
}

void heap_node_free(qzenv* env, heap_node* node) { mem_free(env, node); }

i32 imon_regsys_init(void*, i32* enabled) {
  (void)mem_fork_enrol();
  i32 rc = mem2_reginfo_sys_init(enabled);
  mem2_free_lst_sys_init();
  return rc;
}

void imon_regsys_destroy(void) {
  mem2_free_lst_sys_deinit();
  mem2_reginfo_sys_deinit();
}
