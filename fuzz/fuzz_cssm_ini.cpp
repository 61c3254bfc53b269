// qzcssm.ini text as a file through the reader (kind-22 key callback) and
// the validation into the caller's record.  A file that fails to read or
// validate leaves the caller's record exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_work_files.h"
#include "qz/watch.h"
#include "support/qzenv.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = fuzz_make_tmpdir("fuzz_cssm") + "/qzcssm.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  fuzz_put_file(g_path, data, size);
  qzenv env = qz_test::make_env();
  cssm_cfg_sys sys;
  std::memset(&sys, 0x5A, sizeof sys);
  cssm_cfg_sys before;
  std::memcpy(&before, &sys, sizeof sys);
  if (cssm_cfg_sys_init(&env, &sys, g_path.c_str()) != 0 && std::memcmp(&sys, &before, sizeof sys) != 0) std::abort();
  return 0;
}
