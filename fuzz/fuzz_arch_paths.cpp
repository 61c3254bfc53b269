// Feeds arbitrary bodies to the check of a received archive path list,
// with and without instance names, against a fixed two-node configuration
// (a LOCAL and a REMOTE destination).  The body is copied into an
// allocation of exactly its size so that a read past it is caught; every
// list made on the way must be given back (the leak check sees it).
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/arch.h"
#include "qz/ini.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ini_set_str_value(INI_INSTANCE_NAME, "ALPHA");
  ini_set_value(INI_QZX_NODE, 2);
  arch_cfg_sys_init_env();
  arch_dest_cfg* d = nullptr;
  if (arch_cfg_create(nullptr, "L", &d) != 0) std::abort();
  d->arch_type = ARCH_TYPE_LOCAL;
  std::strcpy(d->dest, "/arch_alpha");
  if (arch_cfg_create(nullptr, "M", &d) != 0) std::abort();
  d->arch_type = ARCH_TYPE_REMOTE;
  std::strcpy(d->dest, "/arch_beta");
  std::strcpy(d->timer_name, "BETA");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const u32 len = static_cast<u32>(size - 1);
  auto* body = static_cast<u8*>(std::malloc(len == 0 ? 1 : len));
  if (body == nullptr) std::abort();
  std::memcpy(body, data + 1, len);
  const i32 rc = arch_cfg_info_decode_and_check(nullptr, body, len, data[0] & 3, data[0] >> 7);
  if (rc != 0 && rc != -974 && rc != -1521 && rc != -503) std::abort();
  std::free(body);
  return 0;
}
