// Saves the process-wide parameter state (the three record copies, the
// catalogue's item flags, which a file read marks local, the host hook
// table and the host-service seam) and puts it back at scope
// end, freeing the long-text buffers a test moved to the heap.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "os/os_mem.h"

struct IniGuard {
  std::unique_ptr<ini_info> cur{new ini_info(global_ini_info)};
  std::unique_ptr<ini_info> file{new ini_info(temp_ini_info)};
  std::unique_ptr<ini_info> def{new ini_info(default_ini_info)};
  cfg_hook hook = global_cfg_hook;
  ini_seam seam = g_ini_seam;
  u8 flags[INI_N_PARAS];

  IniGuard() {
    for (u32 i = 0; i < INI_N_PARAS; i++) flags[i] = qzini_alter_array_1[i].item_flags;
  }
  IniGuard(const IniGuard&) = delete;
  IniGuard& operator=(const IniGuard&) = delete;
  ~IniGuard() {
    free_heap_texts(&global_ini_info, *cur);
    free_heap_texts(&temp_ini_info, *file);
    global_ini_info = *cur;
    temp_ini_info = *file;
    default_ini_info = *def;
    global_cfg_hook = hook;
    g_ini_seam = seam;
    for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags = flags[i];
  }

  // Frees a long-text buffer the test moved to the heap (the saved record
  // points at its inline area or at a buffer made before the test).
  static void free_heap_texts(ini_info* rec, const ini_info& saved) {
    for (u32 i : {INI_RS_CACHE_TABLES, INI_LOAD_TABLE, INI_LOAD_HTABLE, INI_CLT_CACHE_TABLES,
                  INI_DB_FILE_NAME_CONVERT}) {
      const size_t off = static_cast<size_t>(static_cast<u8*>(qzini_alter_array_1[i].cur_slot) -
                                             reinterpret_cast<u8*>(&global_ini_info));
      char* now = *reinterpret_cast<char**>(reinterpret_cast<u8*>(rec) + off);
      char* was = *reinterpret_cast<char* const*>(reinterpret_cast<const u8*>(&saved) + off);
      char* area = reinterpret_cast<char*>(ini_rec_slot(rec, i));
      if (now != nullptr && now != area && now != was) os_free(now);
    }
  }
};
