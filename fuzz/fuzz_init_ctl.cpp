// The creation tool's control file (exact-size image) through the reader's
// kind-10 handlers: sections become nodes of a record handed out by a fake
// tool, key lines reach its option handler.  Whatever loads must keep the
// node limit, unique upper-cased names and every text terminated.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/dbcfg.h"
#include "qz/ini.h"
#include "support/qzenv.h"

namespace {

init_ctl_rec g_rec;

init_ctl_rec* tool_rec() { return &g_rec; }

// Stores a node-level value into the last node, as the tool would.
i32 tool_option(qzenv*, const char* option) {
  const char* eq = std::strchr(option, '=');
  if (eq == nullptr) std::abort();  // the library always formats KEY=VALUE
  if (std::strlen(option) > INIT_OPTION_MAX + 1) std::abort();
  if (g_rec.last_node >= 0 && std::strncmp(option, "MAL_HOST=", 9) == 0)
    (void)std::snprintf(g_rec.nodes[g_rec.last_node].mal_host, INIT_MAL_HOST_MAX + 1, "%s", eq + 1);
  return std::strncmp(option, "STOP=", 5) == 0 ? -803 : 0;
}

void check() {
  if (g_rec.last_node < -1 || g_rec.last_node >= static_cast<i32>(INIT_NODE_MAX)) std::abort();
  for (i32 i = 0; i <= g_rec.last_node; ++i) {
    const init_ctl_node& n = g_rec.nodes[i];
    const size_t l = strnlen(n.name, sizeof n.name);
    if (l == 0 || l > INIT_NAME_MAX || strnlen(n.mal_host, sizeof n.mal_host) > INIT_MAL_HOST_MAX) std::abort();
    for (size_t k = 0; k < l; ++k)
      if (n.name[k] >= 'a' && n.name[k] <= 'z') std::abort();
    if (init_ctl_node_find_by_name(&g_rec, n.name) != &n) std::abort();
    if (init_para_str_is_help(n.name) != (strcasecmp(n.name, "HELP") == 0 ? 1 : 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static qzenv env = qz_test::make_env();
  static const bool hooked = [] {
    global_cfg_hook.dbinit_option = reinterpret_cast<cfg_hook_fn>(tool_option);
    global_cfg_hook.dbinit_ctl_rec = reinterpret_cast<cfg_hook_fn>(tool_rec);
    return true;
  }();
  (void)hooked;
  init_ctl_cfg_init(&g_rec);
  g_rec.last_node = -1;
  std::vector<char> image(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  (void)ini_other_walk(&env, "init.ctl", image.data(), static_cast<u32>(image.size()), 10, &g_rec);
  check();
  return 0;
}
