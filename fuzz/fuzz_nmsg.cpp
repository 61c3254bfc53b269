// Whole watcher messages: the header reader and the envelope check over the
// exact input size.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "qz/nmsg.h"

// Runs one input through the watcher message readers in turn, each told the exact length n. No
// reader's result is checked, so a run fails only through a fault inside a call. The header is
// read first because its command code feeds the name lookup, and the writable copy goes through
// the envelope check before the monitor loop reads it. The output variables are scratch space
// shared by many calls, so a value left in them belongs to whichever reader wrote it last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const u32 n = static_cast<u32>(size);
  u16 cmd = 0, eoff = 0;
  u32 val = 0, eval = 0;
  char name[17];
  nmsg_udp_get_msg_header_safe(data, n, &cmd, &val, name, &eval, &eoff);
  nmsg_udp_get_cmd_str(cmd);
  std::vector<u8> copy(data, data + size);
  // The length getter is given no size, so it may only run when at least four bytes exist; a
  // shorter input claims 0.
  const u32 claimed = size >= 4 ? nmsg_udp_get_len(copy.data()) : 0;
  nmsg_udp_unenvelope_safe(copy.data(), n, claimed);
  // The first call passes the length stored in the message, this one the real size. Both use the
  // same copy, so this call starts from whatever the first left there.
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
  // The arguments 64 and 8 are entry capacities: list has 64 entries, and the arrays from e15 to
  // v22 have 8, with b19, b20 and t21 laid out as 8 rows of 25, 65 and 129 bytes. Raise a capacity
  // only together with its arrays.
  nmsg_upd_get_svr2_bro_msg_safe(data, n, 64, 8, &val, &cmd, name, &d[0], &s[0], &s[1], &d[1], &s[2], &s[3], &s[4],
                                 &d[2], &s[5], &s[6], &s[7], &s[8], list, &s[9], e15, e16, e17, e18, b19, b20, t21, v22,
                                 &d[3], &s[10]);
  // Archive array and log information messages.
  static char arr_names[8 * 17], log_text[65536];
  u8 aa[8], ab[8];
  nmsg_udp_get_arch_arr_info_safe(data, n, &cmd, &s[0], arr_names, aa, ab);
  nmsg_udp_get_arch_arr_info_safe(data, n, &cmd, &s[0], arr_names, nullptr, nullptr);
  nmsg_udp_get_log_info_safe(data, n, sizeof log_text, t1, &s[1], log_text);
  // The same message with the 17 bytes of t2 as target: a 40-byte log text fits log_text but must
  // be stopped here.
  nmsg_udp_get_log_info_safe(data, n, 17, t1, &s[1], t2);
  // Monitor and status messages, over the message as received and over
  // its unscrambled copy.
  static char big1[4096], big2[4096], big3[4096];
  static u8 mdata[4096], blk[64];
  u64 m64[3];
  u32 m32[8];
  u16 m16[6];
  char v5[17], v10[65];
  // The casts give both pointers one type, which the braced list needs. The copy has n bytes too,
  // so the same length holds for both.
  for (const u8* msg : {static_cast<const u8*>(data), static_cast<const u8*>(copy.data())}) {
    // Only the size of big1 is passed for the long texts, so big2 and big3 must stay as large as
    // big1.
    nmsg_udp_get_monitor_msg_safe(msg, n, sizeof big1, sizeof mdata, big1, big2, &m16[0], &m16[1], blk, &m64[0],
                                  &m32[0], &m64[1], &m32[1], &m32[2], &m32[3], &m16[2], name, v5, &m32[4], &m16[3],
                                  &m64[2], &m16[4], v10, big3, &m32[5], &m32[6], mdata);
    nmsg_udp_get_gmon_msg_safe(msg, n, sizeof big1, &m32[0], &m32[1], &b[0], &b[1], t1, big1, &m32[2]);
  }
  nmsg_udp_get_monitor_confirm_msg_safe(data, n, 0, &val, &cmd, name, &d[0], t1, &d[1]);
  static char gl[6][256], glist[8 * 129];
  u8 g2[25];
  u64 g5;
  // Runs both values of the list flag. The capacities 256 and 8 match the rows of gl and the 8
  // entries of 129 bytes in glist.
  for (u32 with_list : {0u, 1u})
    nmsg_udp_get_watch_global_msg_safe(data, n, 256, 8, gl[0], g2, &b[0], &b[1], &g5, &m32[0], &m32[1], &m16[0],
                                       &m16[1], &m16[2], &m32[2], &m16[3], &b[2], &b[3], gl[1], gl[2], gl[3],
                                       &m32[3], &m32[4], &m32[5], gl[4], gl[5], &m16[4], with_list, &m16[5], glist);
  // Control messages.
  static char sql[513];
  static u8 lb[16];
  static u64 p1[16], p2[16];
  i32 status = 0;
  nmsg_udp_get_dw_sql_msg_safe(data, n, &d[0], sql, &s[0]);
  nmsg_udp_get_dw_stat_msg_safe(data, n, &d[0], &d[1], &d[2]);
  nmsg_udp_get_clear_msg_safe(data, n, &d[0], &d[1]);
  nmsg_udp_get_chk_login_msg_safe(data, n, &d[0]);
  nmsg_udp_get_inst_shutdown_msg_safe(data, n, &d[0]);
  nmsg_udp_get_recovery_msg_safe(data, n, &d[0], t1);
  nmsg_udp_get_arch_send_pll_msg_safe(data, n, &d[0], t1);
  nmsg_udp_get_chg_march_msg_safe(data, n, 8, &d[0], &b[0], &d[1], &s[0], arr_names);
  // The capacity 16 is the entry count of lb, p1 and p2; the next call reuses p1 and p2 under the
  // same limit.
  nmsg_udp_mdw_get_last_log_buf_msg_safe(data, n, 16, &d[0], &s[0], t1, &s[1], lb, p1, p2);
  nmsg_udp_parse_check_suspend_msg_safe(data, n, 16, &d[0], t1, &d[1], &s[0], p1, p2, &status);
  return 0;
}
