// Feeds arbitrary text as qzrep.ini (no logical logs: masters keep their
// ids; the MAL module never started: slaves find no MAL site).  What loads
// is written, loaded and written again: both texts must be equal; a file
// that fails to load leaves the record empty.
#include "fuzz_llog_util.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_llog_setup("fuzz_rep", false);
  if (rep_sys_cfg_init(nullptr) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  fuzz_llog_round_trip(g_dir + "/qzrep.ini", data, size, rep_sys_load_info, rep_sys_write_to_file,
                       [] {
                         rep_sys_unload_info();
                         rep2_sys.rps_inst_name[0] = '\0';
                       },
                       [] {
                         return rep2_sys.rps_inst_name[0] == '\0' && rep2_sys.master_first == nullptr &&
                                rep2_sys.slave_first == nullptr;
                       });
  return 0;
}
