// qzmpp.ctl images as a file through the MPP start: the bounded
// control-file reader, then validation and adjustment of what loads.  A
// file that fails leaves the record reset: no site, no own row, no control
// file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "fuzz_work_files.h"
#include "qz/mal.h"
#include "qz/mpp.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = fuzz_make_tmpdir("fuzz_mpp") + "/qzmpp.ctl";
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 17)) return 0;
  fuzz_put_file(g_path, data, size);
  if (mpp_cfg_sys_init(g_path.c_str(), 1, static_cast<i32>(size % 3)) == 0) {
    mpp_cfg_recv_fast_hashmap_ex();
    return 0;
  }
  const mpp_cfg_sys_t* r = mpp_cfg_sys_get();
  if (r->has_ctl != 0 || r->n_site != 0 || r->self != nullptr || r->sites[0].name[0] != '\0') std::abort();
  return 0;
}
