// Feeds arbitrary text as qzllog.ini (bit 0 of the first byte sets
// LLOG_INI to 2, else 1).  What loads is written, loaded and written
// again: both texts must be equal; a file that fails to load leaves no log.
#include "fuzz_llog_util.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_llog_setup("fuzz_llog");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  ini_set_value(INI_LLOG_INI, data != nullptr && size != 0 && (data[0] & 1) ? 2 : 1);
  fuzz_llog_round_trip(g_dir + "/qzllog.ini", data, size, llog_sys_load_info, llog_sys_write_to_file,
                       llog_sys_unload_info, [] { return llog_sys_get()->first == nullptr; });
  return 0;
}
