// qzmal.ini text (exact-size image) through the reader's kind-1 callbacks
// into the MAL site table, then the table's validation.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_other.h"
#include "qz/mal.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "INST1");
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_PORT_NUM), 5236);
    mal_cfg_sys_pre_init();
    return true;
  }();
  (void)ready;
  if (size > (1u << 16)) return 0;
  mal_cfg_sys_clear();
  mal_cfg_sys_set_def_ini(nullptr);
  mal_cfg_sys_get()->temp_path[0] = '\0';
  qzenv env = qz_test::make_env();
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "fuzz.ini", image.data(), static_cast<u32>(image.size()), 1, nullptr) == 0) {
    // No directory is made for a fuzzed MAL_TEMP_PATH.
    mal_cfg_sys_get()->temp_path[0] = '\0';
    char buf[MAL_ERR_BUF_SIZE];
    mal_cfg_sys_validate(nullptr, 1, "fuzz.ini", buf);
  }
  return 0;
}
