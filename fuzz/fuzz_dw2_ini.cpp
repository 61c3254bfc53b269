// qzwatcher.ini text (exact-size image) through the reader's kind-19
// callbacks into the watcher's groups, then the validation with and
// without the full check and the start-command post-processing.
#include <cstdint>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/watch.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  dw2_cfg_sys_destroy();
  qzenv env = qz_test::make_env();
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "qzwatcher.ini", image.data(), static_cast<u32>(image.size()), 19, nullptr) == 0) {
    dw2_cfg_sys_validate(nullptr, 0);
    dw2_cfg_sys_validate(nullptr, 1);
    for (dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next) {
      dw2_cfg_get_type_name(g->type);
      dw2_cfg_get_mode_change_str_by_stat(g->auto_mode_change);
    }
  }
  dw2_cfg_sys_destroy();
  return 0;
}
