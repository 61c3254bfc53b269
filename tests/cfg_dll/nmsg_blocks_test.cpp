// Detach, shared-storage cluster, archive array and log information: the
// lengths and offsets the receivers rely on, round trips, and refusals that
// leave the outputs untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/nmsg.h"

TEST(NmsgBlocks, DetachBlock) {
  EXPECT_EQ(nmsg_udp_detach_info_len_calc(255), 2u);
  EXPECT_EQ(nmsg_udp_detach_info_len_calc(0), 2u);
  EXPECT_EQ(nmsg_udp_detach_info_len_calc(3), 50u);
  char names[3 * 17];
  for (int i = 0; i < 3; ++i) {
    std::memcpy(names + 17 * i, "inst0___________", 17);
    names[17 * i + 4] = static_cast<char>('0' + i);
  }
  std::vector<u8> b(64, 0xEE);
  EXPECT_EQ(nmsg_udp_fill_detach_info(b.data(), 255, names), 2u);
  EXPECT_EQ(b[2], 0xEE);
  ASSERT_EQ(nmsg_udp_fill_detach_info(b.data(), 3, names), 50u);
  EXPECT_EQ(std::memcmp(&b[18], names + 17, 16), 0);
  char back[3 * 17];
  u16 n = 0;
  ASSERT_EQ(nmsg_udp_get_detach_info(b.data(), &n, back), 50);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(back + 34), std::string(names + 34, 16));
  // Cut short, or more names than the caller holds: nothing written.
  n = 9;
  EXPECT_EQ(nmsg_udp_get_detach_info_safe(b.data(), 49, 3, &n, back), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_udp_get_detach_info_safe(b.data(), 50, 2, &n, back), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(n, 9);
  b[0] = 255, b[1] = 0;
  EXPECT_EQ(nmsg_udp_get_detach_info_safe(b.data(), 2, 0, &n, back), 2);
  EXPECT_EQ(n, 255);
}

TEST(NmsgBlocks, SharedStorageClusterBlocks) {
  const u8 d2[5] = {1, 2, 3, 4, 5};
  std::vector<u8> b(64, 0);
  EXPECT_EQ(nmsg_udp_qzx_info_len_calc(), 37u);
  ASSERT_EQ(nmsg_udp_fill_qzx_info(b.data(), 7, 8, 9, 0, nullptr, 5, d2, 0x42), 11u);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4], 5);  // the second length right after the empty first item
  EXPECT_EQ(b[10], 0x42);
  u8 v[4] = {}, l1 = 9, l2 = 0, o1[32], o2[32];
  ASSERT_EQ(nmsg_udp_get_qzx_info(b.data(), &v[0], &v[1], &v[2], &l1, o1, &l2, o2, &v[3]), 11);
  EXPECT_EQ(l1, 0);
  EXPECT_EQ(l2, 5);
  EXPECT_EQ(std::memcmp(o2, d2, 5), 0);
  EXPECT_EQ(v[3], 0x42);
  EXPECT_EQ(nmsg_udp_get_qzx_info_safe(b.data(), 10, &v[0], &v[1], &v[2], &l1, o1, &l2, o2, &v[3]),
            EC_INVALID_MESSAGE_LENGTH);
  // The room the calculator promises: 31 data bytes fit, 32 do not.
  u8 big[32] = {};
  EXPECT_EQ(nmsg_udp_fill_qzx_info(b.data(), 1, 2, 3, 16, big, 15, big, 4), 37u);
  std::vector<u8> untouched(64, 0x5A);
  EXPECT_EQ(nmsg_udp_fill_qzx_info(untouched.data(), 1, 2, 3, 16, big, 16, big, 4), 0u);
  EXPECT_EQ(untouched, std::vector<u8>(64, 0x5A));
  b[3] = 40;  // a claimed item past the room
  EXPECT_EQ(nmsg_udp_get_qzx_info(b.data(), &v[0], &v[1], &v[2], &l1, o1, &l2, o2, &v[3]), EC_INVALID_MESSAGE_LENGTH);

  ASSERT_EQ(nmsg_udp_fill_primary_qzx_info(b.data(), 1, 2, 3, 5, d2), 9u);
  u8 l = 0;
  ASSERT_EQ(nmsg_udp_get_primary_qzx_info(b.data(), &v[0], &v[1], &v[2], &l, o1), 9);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(std::memcmp(o1, d2, 5), 0);
  EXPECT_EQ(nmsg_udp_get_primary_qzx_info_safe(b.data(), 8, &v[0], &v[1], &v[2], &l, o1), EC_INVALID_MESSAGE_LENGTH);
}

namespace {

// An archive array message: entries of (name, a, b), with the two optional
// bytes present as the reader will be told.
std::vector<u8> arch_arr(const std::vector<std::string>& names, bool with_ab) {
  std::vector<u8> m(64);
  nmsg_udp_fill_msg_header(m.data(), 33, 1, "w");
  m.push_back(static_cast<u8>(names.size()));
  u8 k = 0;
  for (const auto& s : names) {
    m.push_back(static_cast<u8>(s.size()));
    if (with_ab) m.push_back(static_cast<u8>(0xA0 + k)), m.push_back(static_cast<u8>(0xB0 + k));
    m.insert(m.end(), s.begin(), s.end());
    ++k;
  }
  nmsg_udp_set_len(m.data(), static_cast<u32>(m.size()));
  return m;
}

}  // namespace

TEST(NmsgBlocks, ArchiveArrayMessage) {
  std::vector<u8> m = arch_arr({"", "a", "sixteen_chars_16"}, true);
  u16 cmd = 0, n = 0;
  char names[8 * 17];
  u8 a[8], b[8];
  ASSERT_EQ(nmsg_udp_get_arch_arr_info(m.data(), &cmd, &n, names, a, b), 0);
  EXPECT_EQ(cmd, 33);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(names, "");
  EXPECT_STREQ(names + 34, "sixteen_chars_16");
  EXPECT_EQ(a[2], 0xA2);
  EXPECT_EQ(b[1], 0xB1);
  // Without the optional outputs the entries carry no extra bytes.
  std::vector<u8> bare = arch_arr({"xy", "z"}, false);
  ASSERT_EQ(nmsg_udp_get_arch_arr_info(bare.data(), &cmd, &n, names, nullptr, nullptr), 0);
  EXPECT_STREQ(names + 17, "z");

  std::vector<std::string> nine(9, "n");
  struct {
    const char* what;
    std::vector<u8> msg;
    u32 avail;
  } bad[] = {
      {"count 9", arch_arr(nine, true), 0},
      {"name of 17", arch_arr({"seventeen_chars17"}, true), 0},
      {"last entry past the total", arch_arr({"ab", "cd"}, true), 1},
      {"total past the bytes", arch_arr({"ab"}, true), 2},
  };
  for (auto& t : bad) {
    if (t.avail == 1) nmsg_udp_set_len(t.msg.data(), static_cast<u32>(t.msg.size() - 1));
    u16 c2 = 77, n2 = 77;
    const u32 avail = t.avail == 2 ? static_cast<u32>(t.msg.size() - 1) : static_cast<u32>(t.msg.size());
    EXPECT_EQ(nmsg_udp_get_arch_arr_info_safe(t.msg.data(), avail, &c2, &n2, names, a, b), EC_INVALID_MESSAGE_LENGTH)
        << t.what;
    EXPECT_EQ(n2, 77) << t.what;
  }
}

TEST(NmsgBlocks, LogInformationMessage) {
  std::vector<u8> m(400, 0);
  const std::string text(200, 't');
  ASSERT_EQ(nmsg_udp_fill_log_info(m.data(), 5, 6, "h", "a_name_longer_than_16", text.c_str()), 68u + 16 + 200);
  EXPECT_EQ(m[64], 16);
  EXPECT_EQ(m[82] | m[83] << 8, 200);
  char name[17], back[256];
  u16 l = 0;
  ASSERT_EQ(nmsg_udp_get_log_info(m.data(), name, &l, back), 0);
  EXPECT_STREQ(name, "a_name_longer_th");
  EXPECT_EQ(l, 200);
  EXPECT_EQ(std::string(back), text);
  EXPECT_EQ(nmsg_udp_get_log_info_safe(m.data(), 283, sizeof back, name, &l, back), EC_INVALID_MESSAGE_LENGTH);
  ASSERT_EQ(nmsg_udp_fill_log_info(m.data(), 5, 6, "h", nullptr, nullptr), 68u);
  ASSERT_EQ(nmsg_udp_get_log_info(m.data(), name, &l, back), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(l, 0);
  m[64] = 17;
  EXPECT_EQ(nmsg_udp_get_log_info(m.data(), name, &l, back), EC_INVALID_MESSAGE_LENGTH);
}

// The text goes into the room the reader is given and not a byte past it
// (a fence right after the room): the text and its terminator fit, or
// nothing is written.  The plain form's room is NMSG_TEXT_ROOM, which
// the longest text fills.  (The text was once written whole, its length
// and terminator whatever the room.)
TEST(NmsgBlocks, LogInformationKeepsToTheTextRoom) {
  constexpr size_t FENCE = 32;
  const struct {
    u32 text_len;
    u32 room;
    bool fits;
  } cases[] = {{200, 201, true}, {200, 200, false}, {0, 1, true}, {0, 0, false}, {65535, 65536, true},
               {65535, 65535, false}};
  std::vector<u8> m(68 + 16 + 65535);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text_len);
    SCOPED_TRACE(c.room);
    const std::string text(c.text_len, 't');
    ASSERT_EQ(nmsg_udp_fill_log_info(m.data(), 5, 6, "h", "log", text.c_str()), 68u + 3 + c.text_len);
    std::vector<char> out(c.room + FENCE, '\x5A');
    char name[17];
    u16 l = 7;
    const i32 rc = nmsg_udp_get_log_info_safe(m.data(), static_cast<u32>(m.size()), c.room, name, &l, out.data());
    EXPECT_EQ(rc, c.fits ? 0 : EC_INVALID_MESSAGE_LENGTH);
    EXPECT_EQ(l, c.fits ? c.text_len : 7u);
    for (size_t i = c.fits ? c.room : 0; i < out.size(); i++) ASSERT_EQ(out[i], '\x5A') << i;
    if (c.fits) {
      EXPECT_EQ(std::string(out.data()), text);
    }
    if (c.room == NMSG_TEXT_ROOM) {
      std::vector<char> plain(NMSG_TEXT_ROOM + FENCE, '\x5A');
      ASSERT_EQ(nmsg_udp_get_log_info(m.data(), name, &l, plain.data()), 0);
      EXPECT_EQ(std::strlen(plain.data()), c.text_len);
      for (size_t i = NMSG_TEXT_ROOM; i < plain.size(); i++) ASSERT_EQ(plain[i], '\x5A') << i;
    }
  }
}
