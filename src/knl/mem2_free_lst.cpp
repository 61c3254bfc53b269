// Free-list registry: named caches of free objects that a host can report
// and empty on demand.  Clear and count functions run under the registry
// mutex, one slot at a time.
#include <strings.h>

#include <cstring>

#include "knl/mem2_limit.h"

mem2_free_lst_sys_t g_mem2_free_lst_sys;

namespace {

inline bool inited() { return g_mem2_free_lst_sys.marker == MEM2_FREE_LST_MARK; }

struct Guard {
  Guard() { os_mutex2_enter(&g_mem2_free_lst_sys.mutex); }
  ~Guard() { os_mutex2_exit(&g_mem2_free_lst_sys.mutex); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

}  // namespace

u32 mem2_free_lst_sys_init(void) {
  std::memset(&g_mem2_free_lst_sys, 0, sizeof(g_mem2_free_lst_sys));
  os_mutex2_create(&g_mem2_free_lst_sys.mutex);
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
  Guard g;
  mem2_free_lst_slot* slot = &g_mem2_free_lst_sys.slots[MEM2_FREE_LST_SLOTS - 1];
  for (auto& s : g_mem2_free_lst_sys.slots) {
    if (!s.name) {
      slot = &s;
      break;
    }
  }
  // With every slot taken the last one is overwritten.
  slot->name = name;
  slot->clear = clear;
  slot->count = count;
  return slot;
}

void mem2_free_lst_unreg(qzenv*, mem2_free_lst_slot* slot) {
  if (!slot || !inited()) return;
  Guard g;
  slot->name = nullptr;
  slot->clear = nullptr;
  slot->count = nullptr;
}

i32 mem2_free_lst_sys_clear(qzenv* env, const char* name) {
  if (!inited()) return -7087;
  bool called = false;
  for (auto& s : g_mem2_free_lst_sys.slots) {
    Guard g;
    if (!s.name || (name && strcasecmp(s.name, name) != 0)) continue;
    if (s.clear) s.clear(env);
    called = true;
  }
  return called ? 0 : -6866;
}

void mem2_free_lst_info_get(qzenv* env, i16* count, char (*names)[MEM2_FREE_LST_NAME_LEN], i32* counts) {
  *count = 0;
  if (!inited()) return;
  i16 n = 0;
  for (auto& s : g_mem2_free_lst_sys.slots) {
    Guard g;
    if (!s.name) continue;
    std::strncpy(names[n], s.name, MEM2_FREE_LST_NAME_LEN - 1);
    names[n][MEM2_FREE_LST_NAME_LEN - 1] = '\0';
    counts[n] = s.count ? s.count(env) : 0;
    n++;
  }
  *count = n;
}

void mem2_free_lst_info_get_by_index(qzenv* env, u32 index, const char** name, i32* count) {
  *name = nullptr;
  *count = 0;
  if (!inited() || index >= MEM2_FREE_LST_SLOTS) return;
  Guard g;
  mem2_free_lst_slot& s = g_mem2_free_lst_sys.slots[index];
  if (!s.name) return;
  *name = s.name;
  *count = s.count ? s.count(env) : 0;
}
