// Feeds arbitrary statement texts to the archive change parser, with the
// DEST buffer allocated at exactly its size so that a write past it is
// caught, then checks a parsed record against a fixed LOCAL destination
// it would replace.  Every text field must end within its slot and only
// the documented key bits may be set.
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/arch.h"
#include "qz/ini.h"

namespace {

arch_dest_cfg g_existing;

void check(const arch_dest_cfg& r, const char* dest, u16 keys) {
  if (memchr(r.name, 0, sizeof r.name) == nullptr || memchr(r.dest, 0, sizeof r.dest) == nullptr ||
      memchr(r.timer_name, 0, sizeof r.timer_name) == nullptr || memchr(r.dest_ip, 0, sizeof r.dest_ip) == nullptr ||
      memchr(dest, 0, ARCH_SQL_DEST_MAX + 1) == nullptr || (keys & ~0x01FFu) != 0 ||
      r.arch_type > ARCH_TYPE_SUBSCRIBE || r.file_size > 0xFFFF || r.hang_flag > 9)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ini_set_str_value(INI_INSTANCE_NAME, "SELF");
  ini_set_value(INI_ARCH_INI, 0);  // no MAL or network-server look-ups
  arch_cfg_sys_init_env();
  arch_init(&g_existing, "ARCHIVE_LOCAL1");
  g_existing.arch_type = ARCH_TYPE_LOCAL;
  std::strcpy(g_existing.dest, "/arch");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto* text = static_cast<char*>(std::malloc(size + 1));
  auto* dest = static_cast<char*>(std::malloc(ARCH_SQL_DEST_MAX + 1));
  if (text == nullptr || dest == nullptr) std::abort();
  std::memcpy(text, data, size);
  text[size] = '\0';
  std::memset(dest, 0, ARCH_SQL_DEST_MAX + 1);
  arch_dest_cfg rec;
  u16 keys = 0;
  u32 vote = 0;
  const i32 rc = arch_cfg_parse_sql(text, &rec, dest, &keys, &vote);
  check(rec, dest, keys);
  // Subscriber checks read the client service file: leave them out.
  if (rc == 0 && rec.arch_type != ARCH_TYPE_SUBSCRIBE) {
    arch_cfg_sys_enter();
    (void)arch_cfg_validate_for_modify(nullptr, &rec, &g_existing, keys, dest);
    arch_cfg_sys_exit();
    check(rec, dest, keys);
  }
  std::free(dest);
  std::free(text);
  return 0;
}
