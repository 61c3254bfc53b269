// The watcher's message frame: header offsets and the name rule, the
// envelope's layout and length, the check byte (sum of the plain bytes from
// offset 5) against a change at every position, and the command names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Assembles the value byte by byte, whatever the host's order. The top byte is cast before its
// shift because a u8 promotes to int, where 0x80 << 24 would not fit.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

TEST(NmsgUdp, HeaderOffsetsAndNames) {
  struct Case {
    const char* name;
    std::string stored;  // 16 bytes at offset 11
    const char* read;
  } cases[] = {
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"dw1", std::string("dw1") + std::string(13, '\0'), "dw1"},
      {nullptr, std::string(16, '\0'), ""},
  };
  // The names cover an exact fit, a cut after 16 characters, zero padding and a null pointer,
  // which is stored like an empty name.
  for (const Case& c : cases) {
    std::vector<u8> m(64, 0xEE);
    EXPECT_EQ(nmsg_udp_fill_msg_header(m.data(), 0x1234, 0xA1B2C3D4u, c.name), 64u);
    // A bare header leaves the length and the check byte at zero; the 0xEE fill proves that these
    // zeros are written.
    EXPECT_EQ(le32(&m[0]), 0u);
    EXPECT_EQ(m[4], 0);
    EXPECT_EQ(le16(&m[5]), 0x1234);
    EXPECT_EQ(le32(&m[7]), 0xA1B2C3D4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&m[11]), 16), c.stored);
    // Takes in the envelope value at 27 and the envelope offset at 31, both zero until an envelope
    // is added.
    for (u32 i = 27; i < 64; ++i) ASSERT_EQ(m[i], 0) << i;
    u16 cmd = 0, eoff = 1;
    u32 val = 0, eval = 1;
    char name[17];
    // Leaves no zero in the buffer: a 16-character name has no terminator in the message, so the
    // reader has to put one in the seventeenth byte.
    std::memset(name, 'x', sizeof name);
    nmsg_udp_get_msg_header(m.data(), &cmd, &val, name, &eval, &eoff);
    EXPECT_EQ(cmd, 0x1234);
    EXPECT_EQ(val, 0xA1B2C3D4u);
    EXPECT_STREQ(name, c.read);
    EXPECT_EQ(eval, 0u);
    EXPECT_EQ(eoff, 0);
  }
  u8 m[64];
  nmsg_udp_fill_msg_header(m, 1, 2, "x");
  nmsg_udp_set_len(m, 0x01020304u);
  EXPECT_EQ(nmsg_udp_get_len(m), 0x01020304u);
  EXPECT_EQ(m[0], 4);
  u16 cmd = 7;
  // Null outputs are allowed. One byte less than a header is refused before cmd is touched, so it
  // keeps its 7.
  EXPECT_EQ(nmsg_udp_get_msg_header_safe(m, 63, &cmd, nullptr, nullptr, nullptr, nullptr), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(cmd, 7);
  EXPECT_EQ(nmsg_udp_get_msg_header_safe(m, 64, &cmd, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cmd, 1);
}

// Wraps a patterned body and returns the whole buffer, which can be longer than the message
// because room for a block is reserved even without one; *total is the length to use. The item
// sources hold 300 bytes, which limits l1 and l2.
std::vector<u8> built(u32 body, bool block, u16 l1, u16 l2, u32* total) {
  std::vector<u8> m(64 + body + 6 + 64 + l1 + l2, 0xCC);
  nmsg_udp_fill_msg_header(m.data(), 201, 9, "mon");
  for (u32 i = 0; i < body; ++i) m[64 + i] = static_cast<u8>(i * 7 + 1);
  u8 blk[64], d1[300], d2[300];
  for (int i = 0; i < 64; ++i) blk[i] = static_cast<u8>(0x80 + i);
  // One item counts up from 0 and the other down from 255, so swapped items can be told apart.
  for (int i = 0; i < 300; ++i) d1[i] = static_cast<u8>(i), d2[i] = static_cast<u8>(255 - i);
  *total = nmsg_udp_envelope(m.data(), 64 + body, 0xFFFFFFFFu, l1 ? d1 : nullptr, l2 ? d2 : nullptr, l1, l2,
                             block ? blk : nullptr);
  return m;
}

TEST(NmsgUdp, EnvelopeLayoutAndCheckByte) {
  u32 total = 0;
  // Bare envelope: six zero bytes.
  std::vector<u8> m = built(10, false, 0, 0, &total);
  EXPECT_EQ(total, 64u + 10 + 6);
  EXPECT_EQ(le32(&m[0]), total);
  // Decoding works in place, so it runs on a copy and m keeps the coded bytes for the comparison.
  std::vector<u8> plain = m;
  // The key is the sum of the plain bytes 5..L-1.
  ASSERT_EQ(nmsg_udp_unenvelope(plain.data(), total), 0);
  u32 sum = 0;
  for (u32 i = 5; i < total; ++i) sum += plain[i];
  // Byte 4 is the sum modulo 256 and also the XOR key for the bytes after it. The length in bytes
  // 0 to 3 stays plain, so it can be read from m directly.
  EXPECT_EQ(m[4], static_cast<u8>(sum));
  for (u32 i = 5; i < total; ++i) ASSERT_EQ(m[i], plain[i] ^ m[4]) << i;
  // The envelope starts where the body ends: 64 + 10 = 74.
  EXPECT_EQ(le16(&plain[31]), 74);
  EXPECT_EQ(le32(&plain[27]), 0xFFFFFFFFu);
  for (u32 i = 74; i < 80; ++i) EXPECT_EQ(plain[i], 0);
  // A block and items of 3 and 5 bytes.
  m = built(0, true, 3, 5, &total);
  EXPECT_EQ(total, 64u + 2 + 64 + 2 + 3 + 2 + 5);
  plain = m;
  ASSERT_EQ(nmsg_udp_unenvelope(plain.data(), total), 0);
  // With an empty body the block length is at 64, the block at 66 to 129, the first item's length
  // at 130 and its bytes 0, 1, 2 at 132 to 134. The second length is at 135 and its item starts at
  // 137.
  EXPECT_EQ(le16(&plain[64]), 64);
  EXPECT_EQ(plain[66], 0x80);
  EXPECT_EQ(le16(&plain[130]), 3);
  EXPECT_EQ(plain[134], 2);
  EXPECT_EQ(le16(&plain[135]), 5);
  EXPECT_EQ(plain[137], 255);
  // A length given without its data counts as 0.
  std::vector<u8> n(200, 0);
  nmsg_udp_fill_msg_header(n.data(), 1, 0, nullptr);
  // Both 9s are dropped with their null pointers, which leaves 64 + 6 = 70.
  EXPECT_EQ(nmsg_udp_envelope(n.data(), 64, 0, nullptr, nullptr, 9, 9, nullptr), 70u);
  // Any changed byte from offset 5 on fails the check.
  m = built(20, true, 3, 5, &total);
  for (u32 pos = 5; pos < total; ++pos) {
    std::vector<u8> c = m;
    // The message is 162 bytes long, so the amount added runs from 6 to 162. It is never a
    // multiple of 256, so the byte really changes, and one changed byte always moves a sum modulo
    // 256.
    c[pos] = static_cast<u8>(c[pos] + 1 + pos % 200);
    ASSERT_EQ(nmsg_udp_unenvelope(c.data(), total), -1) << pos;
  }
  // Lengths that cannot hold a message, or pass the bytes at hand.
  std::vector<u8> c = m;
  EXPECT_EQ(nmsg_udp_unenvelope(c.data(), 63), EC_INVALID_MESSAGE_LENGTH);
  // The refusal has to come before the in-place decoding; the last call below also needs c still
  // coded.
  EXPECT_EQ(c, m);
  EXPECT_EQ(nmsg_udp_unenvelope_safe(c.data(), total - 1, total), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_udp_unenvelope_safe(c.data(), total, total), 0);
}

TEST(NmsgUdp, CommandNames) {
  // The position is the command code, 0 to 14 here, and a null marks a code without a name.
  const char* const named[243] = {
      "DW_DEF", "DW_SQL_EXEC", nullptr, "DW_SWITCHOVER", "DW_MON_CLEAR", "DW_TAKEOVER", "DW_OPEN_SINGLE", nullptr,
      "DW_OPEN_FORCE", "DW_INST_STARTUP", "DW_INST_SHUTDOWN", "DW_SHUTDOWN_SINGLE", "DW_STARTUP_SINGLE",
      "DW_LOGIN_CHECK", "DW_CLEAR"};
  std::vector<const char*> table(65536, nullptr);
  for (int i = 0; i < 15; ++i) table[i] = named[i];
  const std::pair<int, const char*> rest[] = {
      {40, "DW_LOC_LAST_LOG_BUF"}, {41, "DW_CHK_OPEN_FORCE"}, {45, "DW_INST_INFO"}, {46, "DWM_RES_CONFIRM"},
      {47, "DW2_SVR_BROADCAST"}, {48, "DW2_SVR_INFO"}, {49, "DWM_CRASH_RECV_RES_CONFIRM"},
      {73, "DW_CHG_MPPCTL_UPDATE_STAT"}, {100, "MDW_CHG_MARCH"}, {102, "MDW_MPPCTL_UPDATE"},
      {103, "MDW_LAST_LOG_BUF"}, {104, "MDW_RECOVER"}, {105, "MDW_CHECK"}, {200, "DW2_TCP_STARTUP"},
      {201, "DW2_MON_STARTUP"}, {202, "DW2_STATUS_SWITCH"}, {203, "DW2_SET_PARA"}, {204, "DW2_MON_SETMID"},
      {205, "DW2_SET_RECOVER_TIME"}, {206, "DW2_SET_ARCH_INVALID"}, {207, "DW2_CHANGE_ARCH_STATUS"},
      {208, "DW2_DETACH_INST"}, {209, "DW2_ATTACH_INST"}, {210, "DW2_ARCH_SEND_PLL"}, {211, "DW2_TCP_STARTUP2"},
      {212, "DW2_MON_STARTUP2"}, {213, "DW2_KILL_INSTANCE"}, {214, "DW2_FO_ARCH_INVALID"},
      {215, "DW2_SEND_INFO_CLEAR"}, {216, "DW2_RAPPLY_STAT_CLEAR"}, {217, "DW2_SET_DW_STAT"},
      {218, "DW2_MON_HEART_BEAT"}, {219, "CSS_MON_HEART_BEAT"}, {220, "SET_CSS_AUTO_FLAG"},
      {224, "DW2_CHG_MON_EXEC_STATUS"}, {225, "DW2_CHECK_SUSPEND"}, {241, "DW2_RECOVERY"},
      {242, "DWM_STDBY_CHECK_RES"}};
  for (const auto& r : rest) table[r.first] = r.second;
  int n = 0;
  // The counter is wider than the code on purpose: a u16 would wrap from 65535 to 0 and the loop
  // would not end.
  for (u32 code = 0; code < 65536; ++code) {
    const char* want = table[code] != nullptr ? table[code] : "UNKNOWN";
    n += table[code] != nullptr;
    ASSERT_STREQ(nmsg_udp_get_cmd_str(static_cast<u16>(code)), want) << code;
  }
  // The first array gives 13 names and the second 38. A code listed twice would share one slot and
  // lower the count.
  EXPECT_EQ(n, 51);
}

}  // namespace

namespace {

// Runs from the highest byte down, so p[0] ends up lowest.
u64 le64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

TEST(NmsgSvr, ServerInformationForms) {
  std::vector<u8> m(512, 0xAB);
  const std::string text70(70, 't');
  // The numbers passed equal the argument's position after the name, with the text as the
  // fourteenth, so a misplaced field shows which argument it came from.
  ASSERT_EQ(nmsg_udp_fill_svr_info_new(m.data(), 48, 5, "srv", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       text70.c_str(), 15),
            512u);
  const struct {
    u32 off, width;
    u64 v;
  } fields[] = {{64, 8, 1}, {72, 8, 3},  {80, 8, 5},   {88, 8, 0},   {104, 1, 6},  {105, 1, 7},
                {111, 1, 8}, {117, 8, 0}, {161, 4, 9}, {165, 1, 10}, {166, 1, 11}, {167, 1, 12},
                {168, 8, 2}, {176, 8, 4}, {184, 4, 13}, {252, 1, 15}};
  // The message does not follow the argument order: the second and fourth values go to 168 and
  // 176, behind the tenth to twelfth. Offsets 88 and 117 take no argument and must be zero despite
  // the 0xAB fill.
  for (const auto& f : fields) {
    u64 v = 0;
    for (u32 i = 0; i < f.width; ++i) v |= static_cast<u64>(m[f.off + i]) << (8 * i);
    EXPECT_EQ(v, f.v) << f.off;
  }
  // The text is cut to 64 bytes and fills its field without a terminator; the next byte, 252,
  // already belongs to the fifteenth argument.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&m[188]), 64), text70.substr(0, 64));
  for (u32 i = 253; i < 512; ++i) ASSERT_EQ(m[i], 0) << i;
  EXPECT_EQ(le32(&m[0]), 512u);
  u64 a1, a2, a3, a4, a5;
  u8 b6, b7, b8, b10, b11, b12;
  u32 w9, w13, w15, val;
  u16 cmd;
  char name[17], text[65];
  ASSERT_EQ(nmsg_udp_get_svr_info_new(m.data(), &cmd, &val, name, &a1, &a2, &a3, &a4, &a5, &b6, &b7, &b8, &w9, &b10,
                                      &b11, &b12, &w13, text, &w15),
            512);
  EXPECT_EQ(a1 + a2 + a3 + a4 + a5, 15u);
  EXPECT_EQ(b6 + b7 + b8 + b10 + b11 + b12, 6 + 7 + 8 + 10 + 11 + 12);
  EXPECT_EQ(w9 + w13 + w15, 9u + 13 + 15);
  EXPECT_EQ(std::string(text), text70.substr(0, 64));
  EXPECT_EQ(nmsg_udp_get_svr_info_new_safe(m.data(), 511, &cmd, &val, name, &a1, &a2, &a3, &a4, &a5, &b6, &b7, &b8,
                                           &w9, &b10, &b11, &b12, &w13, text, &w15),
            EC_INVALID_MESSAGE_LENGTH);
  // The old form's reader over the same offsets.
  std::vector<u8> old(161);
  for (u32 i = 0; i < 161; ++i) old[i] = static_cast<u8>(i * 3 + 1);
  // The number in each name is the field's offset. The reader's outputs are not in offset order:
  // 117 comes before 96.
  u64 v64, v72, v80, v88, v117, v96;
  u8 c104, c105, c106, c111, c116;
  u32 d107, d112, d141;
  char n125[17], n145[17];
  ASSERT_EQ(nmsg_udp_get_svr_info(old.data(), &cmd, &val, name, &v64, &v72, &v80, &v88, &v117, &v96, &c104, &c105,
                                  &c106, &d107, &c111, &d112, &c116, n125, &d141, n145),
            161);
  EXPECT_EQ(v117, le64(&old[117]));
  EXPECT_EQ(v96, le64(&old[96]));
  EXPECT_EQ(d112, le32(&old[112]));
  EXPECT_EQ(c116, old[116]);
  EXPECT_EQ(std::string(n145, 16), std::string(reinterpret_cast<char*>(&old[145]), 16));
  EXPECT_EQ(nmsg_udp_get_svr_info_safe(old.data(), 160, &cmd, &val, name, &v64, &v72, &v80, &v88, &v117, &v96, &c104,
                                       &c105, &c106, &d107, &c111, &d112, &c116, n125, &d141, n145),
            EC_INVALID_MESSAGE_LENGTH);
}

TEST(NmsgSvr, BroadcastKeyAndMppControl) {
  std::vector<u8> m(400, 0xAB);
  // 64 header bytes, a four-byte and a two-byte value make 70.
  ASSERT_EQ(nmsg_upd_fill_svr_bro_msg(m.data(), 77, 47, "b", 0x11223344u, 0x5566), 70u);
  EXPECT_EQ(le32(&m[7]), 77u);
  EXPECT_EQ(le16(&m[5]), 47);
  EXPECT_EQ(le32(&m[64]), 0x11223344u);
  EXPECT_EQ(le16(&m[68]), 0x5566);
  u8 block[64], back[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<u8>(i + 9);
  // The key text is cut to 16 bytes, so the total is 64 + 2 + 16 + 64 = 146.
  ASSERT_EQ(nmsg_udp_fill_pub_key_info(m.data(), 1, 2, "k", "ABCDEFGHIJKLMNOPQRST", block), 146u);
  EXPECT_EQ(le16(&m[64]), 16);
  EXPECT_EQ(std::memcmp(&m[82], block, 64), 0);
  char key[17];
  // Success returns the offset of the block, 64 + 2 + 16 = 82, and not zero.
  ASSERT_EQ(nmsg_udp_get_pub_key_info(m.data(), key, back), 82);
  EXPECT_STREQ(key, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::memcmp(back, block, 64), 0);
  // 400 bytes are at hand, so it is the 16-character limit that refuses this, the limit key[17]
  // depends on.
  m[64] = 17;
  EXPECT_EQ(nmsg_udp_get_pub_key_info_safe(m.data(), 400, key, back), EC_INVALID_MESSAGE_LENGTH);
  // A null key is stored with length 0, which puts the block at 66 and the end at 130.
  ASSERT_EQ(nmsg_udp_fill_pub_key_info(m.data(), 1, 2, "k", nullptr, block), 130u);
  EXPECT_EQ(nmsg_udp_get_pub_key_info_safe(m.data(), 129, key, back), EC_INVALID_MESSAGE_LENGTH);
  ASSERT_EQ(nmsg_udp_get_pub_key_info_safe(m.data(), 130, key, back), 66);
  EXPECT_STREQ(key, "");
  // The 30 data bytes count towards the length although no data is passed: 64 + 4 + 2 + 30 = 100.
  ASSERT_EQ(nmsg_udp_fill_mpp_ctl_info(m.data(), 1, 2, "c", 30, 9), 100u);
  u32 d = 0;
  u16 v2 = 0;
  ASSERT_EQ(nmsg_udp_get_mpp_ctl_info_len(m.data(), &d, &v2), 0);
  EXPECT_EQ(d, 30u);
  EXPECT_EQ(v2, 9);
  EXPECT_EQ(nmsg_udp_get_mpp_ctl_info_len_safe(m.data(), 99, &d, &v2), EC_INVALID_MESSAGE_LENGTH);
  const u8 data[5] = {1, 2, 3, 4, 5};
  // Two four-byte fields follow the header, so the data starts at 72 and ends at 77.
  ASSERT_EQ(nmsg_udp_fill_mppctl_update_msg(m.data(), 102, 2, "u", 0xCAFEu, 5, data), 77u);
  EXPECT_EQ(std::memcmp(&m[72], data, 5), 0);
  u32 v1 = 0, off = 0;
  ASSERT_EQ(nmsg_udp_get_mppctl_update_msg(m.data(), &v1, &d, &off), 0);
  EXPECT_EQ(v1, 0xCAFEu);
  EXPECT_EQ(d, 5u);
  EXPECT_EQ(off, 72u);
  // This reader is given no byte count and goes by the length in the header; 76 leaves the data
  // one byte short.
  nmsg_udp_set_len(m.data(), 76);
  EXPECT_EQ(nmsg_udp_get_mppctl_update_msg(m.data(), &v1, &d, &off), EC_INVALID_MESSAGE_LENGTH);
}

}  // namespace
