// Feeds arbitrary text to the three small key files; the first byte picks
// the file: 0 the thread binding (qzthrd.ini), 1 RADIUS (qzradius.ini), 2
// the assistant service (qzap.ini).  After every input: each of the 31
// thread types is reached by its name in any case, exactly at its own
// entry, and a bound range lies within the machine's cores; texts are
// ended within their fields; and what loaded, written out again as key
// lines, reloads to the same values.
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "fuzz_work_files.h"
#include "qz/dbcfg.h"
#include "qz/ini.h"

namespace {

std::string g_dir;

void put(const std::string& path, const std::string& text) {
  fuzz_put_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ::chmod(path.c_str(), 0600);  // RADIUS warns about a file others may read
}

// A value the line reader gives back as it stands.
bool plain(const char* v) {
  const size_t l = std::strlen(v);
  return l != 0 && v[0] != '\'' && !std::isspace(static_cast<unsigned char>(v[0])) &&
         !std::isspace(static_cast<unsigned char>(v[l - 1])) && std::strpbrk(v, ";#\r\n") == nullptr;
}

struct ranges {
  u16 low[QZTHD_TYPE_COUNT], high[QZTHD_TYPE_COUNT];
};

ranges check_threads() {
  const qzthd_cpu_cfg_sys_t* sys = qzthd_cpu_cfg_sys_get();
  ranges r;
  for (u32 i = 0; i < QZTHD_TYPE_COUNT; i++) {
    const qzthd_cpu_cfg* e = &sys->entries[i];
    if (std::strcmp(e->name, qzthd_name_map[i]) != 0) std::abort();
    char upper[QZTHD_NAME_SIZE];
    for (u32 k = 0; k < QZTHD_NAME_SIZE; k++) upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(e->name[k])));
    if (qzthd_cpu_cfg_find_hash_node(e->name) != e || qzthd_cpu_cfg_find_hash_node(upper) != e) std::abort();
    const bool bound = e->low != QZTHD_NONE;
    if (bound != (e->high != QZTHD_NONE)) std::abort();
    if (bound && (e->low > e->high || e->high >= sys->cpu_num)) std::abort();
    if (bound) {
      const u16 next = qzthd_cpu_cfg_find_seq_next(nullptr, e->name);
      if (next < e->low || next > e->high) std::abort();
    }
    r.low[i] = e->low;
    r.high[i] = e->high;
  }
  return r;
}

void thread_file(const std::string& text) {
  const std::string path = g_dir + "/qzthrd.ini";
  put(path, text);
  if (qzthd_cpu_cfg_sys_init(nullptr, path.c_str()) != 0) {
    if (qzthd_cpu_cfg_sys_get()->entries != nullptr) std::abort();  // a failed read frees the table
    return;
  }
  const ranges once = check_threads();
  std::string again;
  for (u32 i = 0; i < QZTHD_TYPE_COUNT; i++) {
    if (once.low[i] == QZTHD_NONE) continue;
    char line[200];
    std::snprintf(line, sizeof line, "%s = [%u,%u]\n", qzthd_name_map[i], once.low[i], once.high[i]);
    again += line;
  }
  put(path, again);
  if (qzthd_cpu_cfg_sys_init(nullptr, path.c_str()) != 0) std::abort();
  const ranges twice = check_threads();
  if (std::memcmp(&once, &twice, sizeof once) != 0) std::abort();
  qzthd_cpu_cfg_sys_destory(nullptr);
}

void radius_file(const std::string& text) {
  const std::string path = g_dir + "/qzradius.ini";
  put(path, text);
  static char server[RADIUS_SERVER_MAX + 1], secret[RADIUS_SECRET_MAX + 1];
  static char server2[RADIUS_SERVER_MAX + 1], secret2[RADIUS_SECRET_MAX + 1];
  i32 port = 0, port2 = 0;
  const i32 rc = radius_cfg_sys_init(nullptr);
  if (rc != 0) {
    if (radius_cfg_get_value(0, server) == 0) std::abort();  // nothing kept from a failed read
    return;
  }
  if (radius_cfg_get_value(0, server) != 0 || radius_cfg_get_value(1, &port) != 0 || radius_cfg_get_value(2, secret) != 0)
    std::abort();
  if (memchr(server, 0, sizeof server) == nullptr || memchr(secret, 0, sizeof secret) == nullptr) std::abort();
  std::string again = "RADIUS_PORT = " + std::to_string(port) + "\n";
  if (server[0] != '\0') {
    if (!plain(server)) return;
    again += std::string("RADIUS_SERVER = ") + server + "\n";
  }
  if (secret[0] != '\0') {
    if (!plain(secret)) return;
    again += std::string("RADIUS_SECRET = ") + secret + "\n";
  }
  put(path, again);
  if (radius_cfg_sys_init(nullptr) != 0 || radius_cfg_get_value(0, server2) != 0 ||
      radius_cfg_get_value(1, &port2) != 0 || radius_cfg_get_value(2, secret2) != 0)
    std::abort();
  if (std::strcmp(server, server2) != 0 || port != port2 || std::strcmp(secret, secret2) != 0) std::abort();
}

void assistant_file(const std::string& text) {
  const std::string path = g_dir + "/qzap.ini";
  put(path, text);
  if (qzap_cfg_init(nullptr, path.c_str(), 5236) != 0) return;
  const qzap_cfg_sys_t once = *qzap_cfg_get_sys();
  if (std::strcmp(once.qzap_ini, path.c_str()) != 0) std::abort();
  if (once.port_num < 1024 || once.port_num > 65534) std::abort();
  char again[256];
  std::snprintf(again, sizeof again, "AP_PORT = %u\nAP_LOG_FLAG = %u\nAP_LOG_SIZE = %u\nAP_LOG_SWITCH_MODE = %u\n",
                once.port_num, once.log_flag, once.log_size, once.log_switch_mode);
  put(path, again);
  if (qzap_cfg_init(nullptr, path.c_str(), 1) != 0) std::abort();
  if (std::memcmp(&once, qzap_cfg_get_sys(), sizeof once) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_smallcfg");
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_QZTHRD_INI), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: thread_file(text); break;
    case 1: radius_file(text); break;
    default: assistant_file(text); break;
  }
  return 0;
}
