// Watcher sub-blocks: each bounded reader over the exact input size.
#include <cstddef>
#include <cstdint>

#include "qz/nmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const u32 n = static_cast<u32>(size);
  static char names[64 * 17];
  static u8 d1[256], d2[256];
  u16 count = 0;
  nmsg_udp_get_detach_info_safe(data, n, 64, &count, names);
  u8 v[4], l1 = 0, l2 = 0;
  nmsg_udp_get_qzx_info_safe(data, n, &v[0], &v[1], &v[2], &l1, d1, &l2, d2, &v[3]);
  nmsg_udp_get_primary_qzx_info_safe(data, n, &v[0], &v[1], &v[2], &l1, d1);
  return 0;
}
