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
  // The message readers' bounded forms over the exact input.
  u64 q[6];
  u8 b[8];
  u32 d[4];
  char t1[17], t2[17], text[65];
  nmsg_udp_get_svr_info_safe(data, n, &cmd, &val, name, &q[0], &q[1], &q[2], &q[3], &q[4], &q[5], &b[0], &b[1], &b[2],
                             &d[0], &b[3], &d[1], &b[4], t1, &d[2], t2);
  nmsg_udp_get_svr_info_new_safe(data, n, &cmd, &val, name, &q[0], &q[1], &q[2], &q[3], &q[4], &b[0], &b[1], &b[2],
                                 &d[0], &b[3], &b[4], &b[5], &d[1], text, &d[2]);
  u8 block[64];
  nmsg_udp_get_pub_key_info_safe(data, n, t1, block);
  u16 w = 0;
  nmsg_udp_get_mpp_ctl_info_len_safe(data, n, &d[0], &w);
  nmsg_udp_get_mppctl_update_msg_safe(data, n, &d[0], &d[1], &d[2]);
  // Extended broadcast with small capacities, so counts past them are refused.
  static u32 list[64], e15[8], e17[8];
  static u64 e16[8], e18[8];
  static u8 b19[8 * 25], b20[8 * 65];
  static char t21[8 * 129];
  static u16 v22[8];
  u16 s[12];
  nmsg_upd_get_svr2_bro_msg_safe(data, n, 64, 8, &val, &cmd, name, &d[0], &s[0], &s[1], &d[1], &s[2], &s[3], &s[4],
                                 &d[2], &s[5], &s[6], &s[7], &s[8], list, &s[9], e15, e16, e17, e18, b19, b20, t21, v22,
                                 &d[3], &s[10]);
  // Archive array and log information messages.
  static char arr_names[8 * 17], log_text[65536];
  u8 aa[8], ab[8];
  nmsg_udp_get_arch_arr_info_safe(data, n, &cmd, &s[0], arr_names, aa, ab);
  nmsg_udp_get_arch_arr_info_safe(data, n, &cmd, &s[0], arr_names, nullptr, nullptr);
  nmsg_udp_get_log_info_safe(data, n, t1, &s[1], log_text);
  return 0;
}
