// Feeds arbitrary text as qznetsvr.ini, the node being "U1".  After every
// input that loads, each listed server and user is reached by its id and
// name through the indexes and the indexes hold nothing else; what loads
// is written, loaded and written again: both texts must be equal.  A file
// that fails leaves the record not started.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_svc.h"
#include "fuzz_netsvr_util.h"
#include "fuzz_work_files.h"
#include "qz/ini.h"
#include "qz/netsvr.h"

namespace {

std::string g_dir;

void check_server(const netsvr_cfg* s, u32* ids, u32* names, u32* users) {
  if (s->id != NETSVR_ID_NONE) {
    if (netsvr_cfg_find_by_id(s->id) == nullptr) std::abort();
    (*ids)++;
  }
  if (s->name[0] != '\0') {
    if (netsvr_cfg_find_by_name(s->name) == nullptr) std::abort();
    (*names)++;
  }
  for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next) {
    if (netsvr_cfg_find_usr_by_id(u->id) != u || netsvr_cfg_find_usr_by_name(u->name) != u || u->svr != s) std::abort();
    (*users)++;
  }
}

void check_indexes() {
  const netsvr_cfg_sys_t* r = netsvr_cfg_sys_get();
  u32 ids = 0, names = 0, users = 0;
  if (r->netcfg != nullptr) check_server(r->netcfg, &ids, &names, &users);
  if (r->self != nullptr && r->self != r->netcfg) check_server(r->self, &ids, &names, &users);
  u32 n = 0;
  for (const netsvr_cfg* s = r->svr_first; s != nullptr; s = s->next, n++) check_server(s, &ids, &names, &users);
  if (n != r->n_svr || r->usr_first != nullptr) std::abort();
  if (fuzz_netsvr_chain_len(r->svr_id_hash, true, true) != ids || fuzz_netsvr_chain_len(r->svr_name_hash, true, false) != names ||
      fuzz_netsvr_chain_len(r->usr_id_hash, false, true) != users || fuzz_netsvr_chain_len(r->usr_name_hash, false, false) != users)
    std::abort();
}

std::string write_back(const std::string& path) {
  if (netsvr_cfg_sys_write_to_file(nullptr, nullptr) != 0) std::abort();
  return fuzz_slurp_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_netsvr");
  // Durability is not what is fuzzed: no flush per input.
  g_ini_io.fsync = [](int) { return 0; };
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = g_dir + "/qznetsvr.ini";
  fuzz_put_file(path, data, size);
  if (netsvr_cfg_sys_init(nullptr, "U1", path.c_str()) != 0) {
    // Nothing of a file that fails stays: the record is not even started.
    if (netsvr_cfg_sys_inited() != 0) std::abort();
    return 0;
  }
  check_indexes();
  const std::string first = write_back(path);
  netsvr_cfg_sys_destroy(nullptr);
  if (netsvr_cfg_sys_init(nullptr, "U1", path.c_str()) != 0) std::abort();
  check_indexes();
  const std::string second = write_back(path);
  netsvr_cfg_sys_destroy(nullptr);
  if (first != second) std::abort();
  return 0;
}
