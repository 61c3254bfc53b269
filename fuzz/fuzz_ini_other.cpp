// Feeds arbitrary bytes (exact-size image, no terminator) to the sectioned
// configuration reader; the first byte picks the file type, the handlers
// accept everything and check that names and values are terminated
// inside the reader's 4096-byte buffers and that section names stay
// within 128 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "support/qzenv.h"

namespace {

int g_obj;

void check(bool ok) {
  if (!ok) std::abort();
}

i32 on_section(qzenv*, void*, const char* name, void** out, const char*) {
  check(strlen(name) <= 128 && name[0] != '\0');
  *out = &g_obj;
  return 0;
}
i32 on_key(qzenv*, void*, void*, const char* key, const char* value, const char*) {
  check(strlen(key) < 4096 && strlen(value) < 4096);
  return value[0] == '!' ? -1 : 0;
}
i32 mon_create(qzenv* env, void* t, const char* name, void** out, const char* path) {
  return on_section(env, t, name, out, path);
}
i32 mon_add(qzenv* env, void* t, void* obj, const char* key, const char* value) {
  return on_key(env, t, obj, key, value, nullptr);
}
i32 net_create(qzenv*, void*, const char* name, void** s, void** u) {
  check(strlen(name) <= 128);
  *s = *u = &g_obj;
  return 0;
}
i32 net_add(qzenv*, void*, void*, void*, const char* key, const char* value) {
  check(strlen(key) < 4096 && strlen(value) < 4096);
  return 0;
}
i32 cb(const char* key, const char* value) {
  check(strlen(key) < 4096 && strlen(value) < 4096);
  return 0;
}
i32 cb_first(const char* key, const char* value, i32) { return cb(key, value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    for (auto& h : g_ini_svc.other) h = {on_section, on_key};
    g_ini_svc.monitor = g_ini_svc.grpmon = {mon_create, mon_add, mon_create, mon_add};
    g_ini_svc.netsvr = {net_create, net_add};
    return true;
  }();
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  void* table[33];
  for (auto& p : table) p = reinterpret_cast<void*>(cb);
  table[0] = reinterpret_cast<void*>(cb_first);
  qzenv env = qz_test::make_env();
  const u32 type = data[0] % 34;
  std::vector<char> image(data + 1, data + size);
  ini_other_walk(&env, "fuzz.ini", image.data(), static_cast<u32>(image.size()), type, table);
  return 0;
}
