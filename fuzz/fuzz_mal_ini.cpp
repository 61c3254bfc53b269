// qzmal.ini text as a file through the MAL start (the reader's kind-1
// callbacks into the site table, then the table's validation).  A file
// that fails to read or validate leaves no site and the defaults of the
// service-wide values.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "fuzz_work_files.h"
#include "qz/mal.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = fuzz_make_tmpdir("fuzz_mal") + "/qzmal.ini";
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "INST1");
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_PORT_NUM), 5236);
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_MAL_INI), 1);
  mal_cfg_sys_pre_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // No directory is made for a fuzzed MAL_TEMP_PATH (names are read in
  // any case).
  static const char key[] = "MAL_TEMP_PATH";
  for (size_t at = 0; at + sizeof key - 1 <= size; ++at) {
    size_t k = 0;
    while (k < sizeof key - 1 && std::toupper(data[at + k]) == key[k]) ++k;
    if (k == sizeof key - 1) return 0;
  }
  fuzz_put_file(g_path, data, size);
  char buf[MAL_ERR_BUF_SIZE];
  if (mal_cfg_sys_init(nullptr, g_path.c_str(), 1, buf) == 0) return 0;
  const mal_cfg_sys_t* r = mal_cfg_sys_get();
  if (r->n_site != 0 || r->self != nullptr || r->check_interval != 30 || r->send_threshold != 2048 ||
      r->temp_path[0] != '\0')
    std::abort();
  return 0;
}
