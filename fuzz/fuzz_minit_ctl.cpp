// The creation tool's multi-instance description (exact-size image) through
// the reader's kind-9 handlers into the process record, then role links and
// validation.  What loads is written, read and written again: both texts
// must be equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/cluster/minit_cfg.h"
#include "cfg_dll/ini_other.h"
#include "qz/dbcfg.h"
#include "support/qzenv.h"

namespace {

// Empties the record with its defaults (an init without a path does only
// that, then refuses the path).
void reset() { (void)minit_cfg_sys_init(nullptr, ""); }

i32 walk(qzenv* env, const char* data, size_t size) {
  reset();
  std::vector<char> image(data, data + size);
  return ini_other_walk(env, "minit.ini", image.data(), static_cast<u32>(image.size()), 9, &minit_cfg_sys);
}

std::string text() {
  cl::text_buf t;
  minit::write_text(t);
  if (t.failed) return std::string();
  return t.data == nullptr ? std::string() : std::string(t.data, t.len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static qzenv env = qz_test::make_env();
  if (walk(&env, reinterpret_cast<const char*>(data), size) >= 0) {
    if (minit_resolve_lst_stdbys() == 0) (void)minit_cfg_sys_validate();
    const std::string first = text();
    if (walk(&env, first.data(), first.size()) < 0) std::abort();
    if (text() != first) std::abort();
  }
  minit_cfg_sys_destroy();
  return 0;
}
