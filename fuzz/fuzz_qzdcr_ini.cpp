// Feeds arbitrary text as qzdcr.ini.  What loads is written, loaded and
// written again: both texts and both records must be equal.  The value
// queries, restart types and the semaphore path run on every record read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_work_files.h"
#include "qz/dcrcfg.h"
#include "qz/ini.h"
#include "support/qzenv.h"

namespace {

std::string g_dir;
constexpr u32 TEXT_ROOM = 1u << 16;
char g_text[2][TEXT_ROOM];

i32 accept_path(const char* path) { return path[0] != '\0' ? 1 : 0; }

void queries() {
  for (u32 row = 86; row < 116; ++row) {
    (void)qzdcr_cfg_get_value(row);
    (void)qzdcr_cfg_get_str_value(row);
  }
  const qzdcr_cfg* c = qzdcr_cfg_sys_get();
  (void)qzdcr_get_restart_type(c->asm_startup_cmd);
  (void)qzdcr_get_restart_type(c->db_startup_cmd);
  char out[600];
  (void)qzdcr_get_svr_sema_path(nullptr, c->dcr_path, 5236, 0, nullptr, 1, sizeof out, out);
  (void)qzdcr_get_svr_sema_path(nullptr, "/opt/data", 0, 1, nullptr, 1, sizeof out, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_qzdcr");
  global_cfg_hook.dcr_path_check = accept_path;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  qzenv env = qz_test::make_env();
  const std::string path = g_dir + "/qzdcr.ini";
  fuzz_put_file(path, data, size);
  if (qzdcr_cfg_sys_init(&env, path.c_str()) != 0) return 0;
  queries();
  if (qzdcr_cfg_sys_write_to_rec_ex(g_text[0], TEXT_ROOM) != 0) std::abort();
  static qzdcr_cfg first;  // copied byte for byte: padding included
  std::memcpy(&first, qzdcr_cfg_sys_get(), sizeof first);
  fuzz_put_file(path, reinterpret_cast<const uint8_t*>(g_text[0]), std::strlen(g_text[0]));
  if (qzdcr_cfg_sys_init(&env, path.c_str()) != 0) std::abort();
  if (qzdcr_cfg_sys_write_to_rec_ex(g_text[1], TEXT_ROOM) != 0) std::abort();
  if (std::strcmp(g_text[0], g_text[1]) != 0) std::abort();
  if (std::memcmp(&first, qzdcr_cfg_sys_get(), sizeof first) != 0) std::abort();
  qzdcr_cfg_sys_destroy();
  return 0;
}
