// qzmpp.ctl images (exact size) through the bounded control-file reader,
// then validation and adjustment of what loads.
#include <cstdint>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "qz/mal.h"
#include "qz/mpp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "I1");
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_MAX_EP_SITES), 1024);
    mal_cfg_sys_pre_init();
    const char* insts[] = {"I0", "I1", "I2", "I3"};
    for (int i = 0; i < 4; ++i) {
      char name[8] = "M0";
      name[1] = static_cast<char>('0' + i);
      mal_cfg* s = nullptr;
      mal_cfg_create(name, &s, nullptr, "f");
      mal_cfg_add_value(nullptr, s, "MAL_INST_NAME", insts[i], "f");
    }
    mpp_cfg_sys_mutex_create();
    return true;
  }();
  (void)ready;
  if (size > (1u << 17)) return 0;
  mpp_cfg_sys_t& r = *mpp_cfg_sys_get();
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  for (u16& e : r.err_sites) e = MPP_SEQNO_FREE;
  for (u16& e : r.order) e = MPP_SEQNO_FREE;
  for (mpp_cfg& s : r.sites) s.seqno = MPP_SEQNO_FREE;
  r.read_mode = static_cast<u16>(size % 3);
  if (mpp_cfg_read_from_ctl_image(data, size, 1, "fuzz.ctl") == 0 && mpp_cfg_sys_validate() == 0) {
    mpp_cfg_sys_adjust();
    mpp_cfg_recv_fast_hashmap_ex();
  }
  return 0;
}
