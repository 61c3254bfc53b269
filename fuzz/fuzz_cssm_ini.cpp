// qzcssm.ini text (exact-size image) through the reader's kind-22 key
// callback into the caller's record, then its validation.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/watch.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  cssm_cfg_sys sys;
  std::memset(&sys, 0, sizeof sys);
  sys.log_interval = 1;
  sys.log_file_size = 64;
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "qzcssm.ini", image.data(), static_cast<u32>(image.size()), 22, &sys) >= 0)
    (void)cssm_cfg_sys_validate(&sys);
  return 0;
}
