// qzdcr_cfg.ini text (exact-size image) through the reader's kind-20
// handlers into the registry model, then its validation for the single-
// and the multi-copy form, a deep copy and the slot-list codec's text form.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/dcrcfg.h"
#include "qz/ini.h"
#include "support/qzenv.h"

namespace {
i32 accept_path(const char* path) { return path[0] == '/' ? 1 : 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    global_cfg_hook.dcr_path_check = accept_path;
    return true;
  }();
  (void)ready;
  if (size > (1u << 16)) return 0;
  dcr_cfg_sys_destroy();
  std::memset(&dcr_cfg_sys, 0, sizeof dcr_cfg_sys);
  qzenv env = qz_test::make_env();
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "fuzz.ini", image.data(), static_cast<u32>(image.size()), 20, nullptr) == 0) {
    i32 flag = 0;
    (void)dcr_cfg_sys_validate(nullptr, 4100, &flag);
    (void)dcr_cfg_sys_validate(nullptr, 0x3001, &flag);
    dcr_cfg copy;
    if (dcr_cfg_copy(&copy, &dcr_cfg_sys) == 0) {
      for (const dcr_cfg_grp* g = copy.grp_first; g != nullptr; g = g->next) {
        char text[64];
        dcr_cfg_decode_from_byte_array(text, nullptr, g->n_ep, g->ep_arr);
        dcr_cfg_decode_from_byte_array(text, nullptr, g->n_err_ep, g->err_ep_arr);
      }
      dcr_cfg_sys_destroy_low(&copy);
    }
  }
  dcr_cfg_sys_destroy();
  return 0;
}
