// qzwatcher.ini text (exact-size image) through the reader's kind-19
// callbacks into the watcher's groups, then the validation with and
// without the full check; what loads is written, read and written again
// to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/watch.h"
#include "support/qzenv.h"

namespace {

// The rewritten file of the groups loaded now; empty when it does not fit.
std::string file_text() {
  static std::vector<char> buf(1u << 20);
  std::strcpy(buf.data(), "#Qzwatcher Configuration file\n");
  for (const dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next)
    if (dw2_cfg_to_buf(buf.data(), static_cast<u32>(buf.size()), g) == 0) return std::string();
  return std::string(buf.data());
}

i32 load(qzenv* env, const char* text, size_t size) {
  dw2_cfg_sys_destroy();
  std::vector<char> image(text, text + size);
  return ini_other_walk(env, "qzwatcher.ini", image.data(), static_cast<u32>(image.size()), 19, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  if (load(&env, reinterpret_cast<const char*>(data), size) == 0 && dw2_cfg_sys_validate(nullptr, 0) == 0) {
    // The full check reads the instance's parameter file INST_INI names:
    // the input must not send it to the machine's files.  It then stops at
    // the missing path, after the checks of its own.
    std::vector<std::string> inst_ini;
    for (dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next) {
      inst_ini.emplace_back(g->inst_ini);
      g->inst_ini[0] = '\0';
    }
    dw2_cfg_sys_validate(nullptr, 1);
    size_t i = 0;
    for (dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next)
      std::snprintf(g->inst_ini, sizeof g->inst_ini, "%s", inst_ini[i++].c_str());
    const std::string first = file_text();
    if (!first.empty()) {
      if (load(&env, first.data(), first.size()) != 0) std::abort();
      if (file_text() != first) std::abort();
    }
  }
  dw2_cfg_sys_destroy();
  return 0;
}
