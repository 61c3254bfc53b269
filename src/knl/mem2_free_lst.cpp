// Free-list registry: named caches of free objects that a host can report
// and empty on demand.  Clear and count functions run under the registry
// mutex, one slot at a time.
#include <strings.h>

#include <cstring>

#include "knl/mem2_limit.h"
#include "qz/errcodes.h"

// Keeps a fixed array of slots guarded by one mutex, where a null name marks a free slot. Until
// init has set the marker, registering returns null, clearing returns an error and the info calls
// report nothing. The walks take the mutex anew for each slot, so registrations may change between
// two slots of one walk.
mem2_free_lst_sys_t g_mem2_free_lst_sys;

namespace {

inline bool inited() { return g_mem2_free_lst_sys.marker == MEM2_FREE_LST_MARK; }

inline void lock() { os_mutex2_enter(&g_mem2_free_lst_sys.mutex); }
inline void unlock() { os_mutex2_exit(&g_mem2_free_lst_sys.mutex); }

}  // namespace

u32 mem2_free_lst_sys_init(void) {
  std::memset(&g_mem2_free_lst_sys, 0, sizeof(g_mem2_free_lst_sys));
  os_mutex2_create(&g_mem2_free_lst_sys.mutex);
  // Set after the mutex exists, because the other functions enter the mutex as soon as they see
  // the marker.
  g_mem2_free_lst_sys.marker = MEM2_FREE_LST_MARK;
  return MEM2_FREE_LST_MARK;
}

void mem2_free_lst_sys_deinit(void) {
  if (inited()) os_mutex2_free(&g_mem2_free_lst_sys.mutex);
  std::memset(&g_mem2_free_lst_sys, 0, sizeof(g_mem2_free_lst_sys));
}

mem2_free_lst_slot* mem2_free_lst_reg(qzenv*, const char* name, mem2_free_lst_clear_fn clear,
                                      mem2_free_lst_count_fn count) {
  if (!inited()) return nullptr;
  lock();
  mem2_free_lst_slot* slot = &g_mem2_free_lst_sys.slots[MEM2_FREE_LST_SLOTS - 1];
  for (auto& s : g_mem2_free_lst_sys.slots) {
    if (!s.name) {
      slot = &s;
      break;
    }
  }
  // With every slot taken the last one is overwritten.
  slot->name = name;
  // The name is kept as a pointer, not copied, so the caller's string must outlive the
  // registration.
  slot->clear = clear;
  slot->count = count;
  unlock();
  return slot;
}

void mem2_free_lst_unreg(qzenv*, mem2_free_lst_slot* slot) {
  if (!slot || !inited()) return;
  lock();
  slot->name = nullptr;
  slot->clear = nullptr;
  slot->count = nullptr;
  unlock();
}

// A null name matches each registered slot, and case is ignored. A match without a clear function
// still counts as success.
i32 mem2_free_lst_sys_clear(qzenv* env, const char* name) {
  if (!inited()) return EC_UNINITIALIZED_OBJECT;
  bool called = false;
  for (auto& s : g_mem2_free_lst_sys.slots) {
    lock();
    if (s.name && (!name || strcasecmp(s.name, name) == 0)) {
      if (s.clear) s.clear(env);
      called = true;
    }
    unlock();
  }
  return called ? 0 : EC_INVALID_MODULE_NAME;
}

void mem2_free_lst_info_get(qzenv* env, i16* count, char (*names)[MEM2_FREE_LST_NAME_LEN], i32* counts) {
  *count = 0;
  if (!inited()) return;
  i16 n = 0;
  for (auto& s : g_mem2_free_lst_sys.slots) {
    lock();
    if (s.name) {
      // Both arrays need room for MEM2_FREE_LST_SLOTS entries. strncpy leaves a long name
      // unterminated, hence the explicit end below.
      std::strncpy(names[n], s.name, MEM2_FREE_LST_NAME_LEN - 1);
      names[n][MEM2_FREE_LST_NAME_LEN - 1] = '\0';
      counts[n] = s.count ? s.count(env) : 0;
      n++;
    }
    unlock();
  }
  *count = n;
}

void mem2_free_lst_info_get_by_index(qzenv* env, u32 index, const char** name, i32* count) {
  *name = nullptr;
  *count = 0;
  // The index counts slots, not registrations, so a free slot in the middle yields a null name and
  // 0.
  if (!inited() || index >= MEM2_FREE_LST_SLOTS) return;
  lock();
  mem2_free_lst_slot& s = g_mem2_free_lst_sys.slots[index];
  if (s.name) {
    *name = s.name;
    *count = s.count ? s.count(env) : 0;
  }
  unlock();
}
