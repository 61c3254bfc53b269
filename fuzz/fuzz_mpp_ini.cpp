// qzmpp.ini text (exact-size image) through the reader's kind-3 callbacks
// into the MPP site set, then validation and adjustment.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_other.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process. It lists MAL sites MI0 to MI2 with instances I0 to I2, this process
  // being I1, so site names in the text can match a known instance.
  static bool ready = [] {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "I1");
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_MAX_EP_SITES), 1024);
    mal_cfg_sys_pre_init();
    for (const char* i : {"I0", "I1", "I2"}) {
      char name[8] = "M";
      std::strcat(name, i);
      mal_cfg* s = nullptr;
      mal_cfg_create(name, &s, nullptr, "f");
      mal_cfg_add_value(nullptr, s, "MAL_INST_NAME", i, "f");
    }
    mpp_cfg_sys_mutex_create();
    return true;
  }();
  (void)ready;
  if (size > (1u << 16)) return 0;
  mpp_cfg_sys_t& r = *mpp_cfg_sys_get();
  // The record is global and keeps the last input's sites. The free marks must follow the memset,
  // which would wipe them.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  for (u16& e : r.order) e = MPP_SEQNO_FREE;
  for (mpp_cfg& s : r.sites) s.seqno = MPP_SEQNO_FREE;
  qzenv env = qz_test::make_env();
  std::vector<char> image(data, data + size);
  // Adjustment runs only on a set that was both read and validated; the image copy is exactly as
  // long as the text, so an overread is detectable.
  if (ini_other_walk(&env, "fuzz.ini", image.data(), static_cast<u32>(image.size()), 3, nullptr) == 0 &&
      mpp_cfg_sys_validate() == 0)
    mpp_cfg_sys_adjust();
  return 0;
}
