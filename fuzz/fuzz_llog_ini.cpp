// Feeds arbitrary text as qzllog.ini.  What loads is written, loaded and
// written again: both texts must be equal.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "fuzz_tmpdir.h"
#include "qz/dbcfg.h"
#include "qz/ini.h"
#include "qz/mal.h"

namespace {

std::string g_dir;

void* index_make(qzenv*, u64, const char*, i32) {
  auto* ix = static_cast<cfg_hash_index*>(calloc(1, sizeof(cfg_hash_index)));
  ix->n_cell = 13;
  ix->cells = static_cast<cfg_hash_cell*>(calloc(13, sizeof(cfg_hash_cell)));
  return ix;
}
void index_free(qzenv*, void* p) {
  auto* ix = static_cast<cfg_hash_index*>(p);
  free(ix->cells);
  free(ix);
}

std::string slurp(const std::string& p) {
  std::string out;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_llog");
  // Durability is not what is fuzzed: no flush per input.
  g_ctl_io.fdatasync = [](int) { return 0; };
  g_ctl_io.fsync = [](int) { return 0; };
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  global_cfg_hook.mem_alloc = index_make;
  global_cfg_hook.mem_free = index_free;
  mal_cfg_sys_pre_init();
  if (llog_sys_cfg_init(nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string path = g_dir + "/qzllog.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  ini_set_value(INI_LLOG_INI, data != nullptr && size != 0 && (data[0] & 1) ? 2 : 1);
  const i32 rc = llog_sys_load_info();
  if (rc != 0) {
    llog_sys_unload_info();
    return 0;
  }
  if (llog_sys_write_to_file() != 0) std::abort();
  const std::string first = slurp(path);
  llog_sys_unload_info();
  if (llog_sys_load_info() != 0) std::abort();
  if (llog_sys_write_to_file() != 0) std::abort();
  const std::string second = slurp(path);
  llog_sys_unload_info();
  if (first != second) std::abort();
  return 0;
}
