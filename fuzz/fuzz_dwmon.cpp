// qzmonitor.ini text (exact-size image) through the reader's kind-18
// callbacks and, the same bytes, as a monitor message; both forms build
// and validate the caller's record, which is then freed.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/watch.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static std::unique_ptr<dwmon_cfg_sys> sys(new dwmon_cfg_sys);
  qzenv env = qz_test::make_env();
  std::memset(sys.get(), 0, sizeof(dwmon_cfg_sys));
  sys->log_interval = 1;
  sys->log_file_size = 64;
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "qzmonitor.ini", image.data(), static_cast<u32>(image.size()), 18, sys.get()) >= 0)
    (void)dwmon_cfg_sys_validate(sys.get());
  dwmon_cfg_sys_destroy(sys.get());
  std::vector<char> msg(data, data + size);  // exactly the bytes received
  (void)dwmon_cfg_sys_init_by_msg(&env, sys.get(), msg.data(), static_cast<u32>(msg.size()));
  dwmon_cfg_sys_destroy(sys.get());
  return 0;
}
