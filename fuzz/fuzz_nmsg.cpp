// Whole watcher messages: the header reader and the envelope check over the
// exact input size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qz/nmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const u32 n = static_cast<u32>(size);
  u16 cmd = 0, eoff = 0;
  u32 val = 0, eval = 0;
  char name[17];
  nmsg_udp_get_msg_header_safe(data, n, &cmd, &val, name, &eval, &eoff);
  nmsg_udp_get_cmd_str(cmd);
  std::vector<u8> copy(data, data + size);
  const u32 claimed = size >= 4 ? nmsg_udp_get_len(copy.data()) : 0;
  nmsg_udp_unenvelope_safe(copy.data(), n, claimed);
  nmsg_udp_unenvelope_safe(copy.data(), n, n);
  return 0;
}
