// Shared set-up and round trip of the logical-log and replication file
// targets: arbitrary text as the file; what loads is written, loaded and
// written again, and both texts must be equal; what does not load leaves
// nothing behind.  The host's hash index
// (hook slots 0 and 1) is a small calloc'd table.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <string>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "fuzz_work_files.h"
#include "qz/dbcfg.h"
#include "qz/ini.h"
#include "qz/mal.h"

inline void* fuzz_llog_index_make(qzenv*, u64, const char*, i32) {
  auto* ix = static_cast<cfg_hash_index*>(calloc(1, sizeof(cfg_hash_index)));
  ix->n_cell = 13;
  ix->cells = static_cast<cfg_hash_cell*>(calloc(13, sizeof(cfg_hash_cell)));
  return ix;
}

inline void fuzz_llog_index_free(qzenv*, void* p) {
  auto* ix = static_cast<cfg_hash_index*>(p);
  free(ix->cells);
  free(ix);
}

// The working directory as the configuration path, no flush per input
// (durability is not what is fuzzed), the index hooks and, with with_mal,
// the MAL record (without it the MAL module was never started, as in a
// host that does not use it).
inline std::string fuzz_llog_setup(const char* tag, bool with_mal = true) {
  std::string dir = fuzz_make_tmpdir(tag);
  g_ctl_io.fdatasync = [](int) { return 0; };
  g_ctl_io.fsync = [](int) { return 0; };
  ini_set_str_value(INI_CONFIG_PATH, dir.c_str());
  global_cfg_hook.mem_alloc = fuzz_llog_index_make;
  global_cfg_hook.mem_free = fuzz_llog_index_free;
  if (with_mal) mal_cfg_sys_pre_init();
  if (llog_sys_cfg_init(nullptr) != 0) std::abort();
  return dir;
}

// Writes the input as `path`, then loads, writes, reloads and writes again.
// A load that fails must leave the (empty) record empty.
template <typename Load, typename Write, typename Unload, typename Empty>
void fuzz_llog_round_trip(const std::string& path, const uint8_t* data, size_t size, Load load, Write write,
                          Unload unload, Empty empty) {
  fuzz_put_file(path, data, size);
  if (load() != 0) {
    if (!empty()) std::abort();
    return;
  }
  if (write() != 0) std::abort();
  const std::string first = fuzz_slurp_file(path);
  unload();
  if (load() != 0) std::abort();
  if (write() != 0) std::abort();
  const std::string second = fuzz_slurp_file(path);
  unload();
  if (first != second) std::abort();
}
