// Feeds arbitrary bytes as a received network-server configuration block,
// merged into a model that already holds a small configuration (so
// updates, renames and removals are reached, not only additions).  A
// refused block must leave the model byte-equal when packed; after every
// merge each entry is reached by its id through the indexes, the indexes
// hold nothing else, and the packed model merged again changes nothing
// and packs the same; a model the writer writes loads from its file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/netsvr/netsvr_msg.h"
#include "fuzz_netsvr_util.h"
#include "fuzz_work_files.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/netsvr.h"

namespace {

std::string g_start;  // the starting model's block
std::string g_file;   // where the writer puts the file

void check_server(const netsvr_cfg* s, u32* names, u32* users, u32* user_names) {
  if (netsvr_cfg_find_by_id(s->id) != s || s->n_usr > NETSVR_MAX_USR) std::abort();
  if (s->name[0] != '\0') (*names)++;
  u32 n = 0;
  for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next, n++) {
    if (netsvr_cfg_find_usr_by_id_low_ex(const_cast<netsvr_cfg*>(s), u->id) != u || u->svr != s) std::abort();
    if (u->name[0] != '\0') (*user_names)++;
  }
  if (n != s->n_usr) std::abort();
  *users += n;
}

void check_indexes() {
  const netsvr_cfg_sys_t* r = netsvr_cfg_sys_get();
  u32 ids = 0, names = 0, users = 0, user_names = 0;
  auto one = [&](const netsvr_cfg* s) {
    check_server(s, &names, &users, &user_names);
    ids++;
  };
  if (r->netcfg != nullptr) one(r->netcfg);
  if (r->self != nullptr && r->self != r->netcfg) one(r->self);
  u32 n = 0;
  for (const netsvr_cfg* s = r->svr_first; s != nullptr; s = s->next, n++) one(s);
  if (n != r->n_svr || n > NETSVR_MAX_SVR) std::abort();
  if (fuzz_netsvr_chain_len(r->svr_id_hash, true, true) != ids || fuzz_netsvr_chain_len(r->svr_name_hash, true, false) != names ||
      fuzz_netsvr_chain_len(r->usr_id_hash, false, true) != users || fuzz_netsvr_chain_len(r->usr_name_hash, false, false) != user_names)
    std::abort();
}

std::string pack() {
  netsvr_cfg_sys_enter();
  std::string out(netsvr_cfg_sys_len_calc_low(), '\0');
  u32 pos = 0;
  netsvr_cfg_sys_pack(reinterpret_cast<u8*>(out.data()), &pos);
  netsvr_cfg_sys_exit();
  if (pos != out.size()) std::abort();
  return out;
}

i32 merge(const std::string& b, i32* changed) {
  return nts::sys_unpack_bounded(nullptr, reinterpret_cast<const u8*>(b.data()), b.size(), changed);
}

// The starting model: NETCFG 0 "CFG", server 1 "S1" with users 10 "U1"
// and 11 "U2", server 2 "S2" with user 20 "U3".
std::string start_block() {
  std::string b;
  auto u16v = [&b](unsigned v) { b.push_back(static_cast<char>(v & 0xFF)), b.push_back(static_cast<char>(v >> 8)); };
  auto u32v = [&](u32 v) { u16v(v & 0xFFFF), u16v(v >> 16); };
  auto t16 = [&](const char* s) { u16v(static_cast<unsigned>(std::strlen(s))), b += s; };
  auto usr = [&](unsigned id, const char* name, unsigned svr, const char* addr, unsigned port) {
    u16v(id), t16("NETUSR"), t16(name), u16v(svr);
    b.push_back(static_cast<char>(std::strlen(addr))), b += addr, u16v(port);
  };
  auto svr = [&](unsigned id, const char* sect, const char* name, const char* host, unsigned port, unsigned n_usr) {
    u16v(id), t16(sect), t16(name), u32v(1), t16(host), u16v(port), u32v(1), u16v(port), u16v(n_usr);
  };
  u32v(3), u32v(0);
  svr(0, "NETCFG", "CFG", "10.0.0.1", 7000, 0);
  svr(1, "NETSVR", "S1", "10.0.0.2", 7001, 2);
  usr(10, "U1", 1, "10.0.0.2", 5236);
  usr(11, "U2", 1, "", 0);
  svr(2, "NETSVR", "S2", "10.0.0.3", 7002, 1);
  usr(20, "U3", 2, "", 0);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_make_tmpdir("fuzz_netsvr_msg");
  g_file = dir + "/qznetsvr.ini";
  ini_set_str_value(INI_CONFIG_PATH, dir.c_str());
  g_ini_io.fsync = [](int) { return 0; };  // durability is not what is fuzzed
  // Every host is this machine's: the merged servers stay local.
  global_cfg_hook.is_own_addr = [](const char*) { return 1; };
  if (netsvr_cfg_sys_init_raw(nullptr, "U1") != 0) std::abort();
  netsvr_cfg_hook_init([](qzenv*, u16) {}, nullptr);
  netsvr_cfg_set_self_usr_id(10, 1000);  // removals reach the host callback
  g_start = start_block();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  netsvr_cfg_sys_destroy_ex(nullptr);
  i32 changed = 0;
  if (merge(g_start, &changed) != 0 || changed != 1) std::abort();
  const std::string before = pack();
  const std::string in(reinterpret_cast<const char*>(data), size);
  const i32 rc = merge(in, &changed);
  // Refused: nothing changed (a merge that changed nothing finds the own
  // user U1 again and returns 0).
  if (rc == EC_INVALID_INI_CONFIG_VALUE && changed == 0 && pack() != before) std::abort();
  if (rc != 0 && rc != EC_INVALID_INI_CONFIG_VALUE) std::abort();
  check_indexes();
  const std::string first = pack();
  const i32 again = merge(first, &changed);
  if (again != rc && again != 0) std::abort();
  if (changed != 0) std::abort();
  check_indexes();
  if (pack() != first) std::abort();
  // What the writer takes, the file's reader takes back.
  if (netsvr_cfg_sys_write_to_file(nullptr, nullptr) == 0) {
    netsvr_cfg_sys_destroy(nullptr);
    if (netsvr_cfg_sys_init(nullptr, "U1", g_file.c_str()) != 0) std::abort();
    netsvr_cfg_sys_destroy(nullptr);
    if (netsvr_cfg_sys_init_raw(nullptr, "U1") != 0) std::abort();
    netsvr_cfg_set_self_usr_id(10, 1000);
  }
  return 0;
}
