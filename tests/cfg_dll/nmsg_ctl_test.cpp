// Watcher control messages: lengths and layouts of every builder, the
// readers' limits on texts and names, and messages cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nmsg_layout.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Gives the 64 header bytes every expected layout starts with. They come from the library's header
// builder, using the same 0x55 and "watch" that the tests pass to the message builders, so a call
// with other values would not match. The total length in them is replaced by expect_layout.
std::vector<u8> head(u16 cmd) {
  std::vector<u8> h(64);
  nmsg_udp_fill_msg_header(h.data(), cmd, 0x55, "watch");
  return h;
}

// The built bytes with the total length at 0 as the oracle states it.
void expect_layout(const std::vector<u8>& m, u32 len, nmsg_layout w) {
  // The layout arrives by value, so the length can be patched into this copy once all fields have
  // been appended and its size is known.
  const u32 n = static_cast<u32>(w.b.size());
  std::memcpy(w.b.data(), &n, 4);
  // Stops before a wrong length is used as a range end below. An ASSERT in a helper ends the
  // helper, and the calling test carries on.
  ASSERT_EQ(len, n);
  EXPECT_EQ(std::vector<u8>(m.begin(), m.begin() + len), w.b);
}

}  // namespace

TEST(NmsgCtl, FixedMessagesLayouts) {
  // The 0xEE fill makes a byte that a builder skips differ from the expected layout.
  std::vector<u8> m(256, 0xEE);
  u32 a = 0, b = 0, c = 0;
  // The builder call is an argument, so it has filled m before expect_layout reads it through the
  // reference. The result is 64 + 3 * 4 = 76 bytes.
  expect_layout(m, nmsg_udp_fill_set_dw_stat_msg(m.data(), 217, 0x55, "watch", 1, 2, 3),
                nmsg_layout{head(217)}.le(1, 4).le(2, 4).le(3, 4));
  ASSERT_EQ(nmsg_udp_get_dw_stat_msg(m.data(), &a, &b, &c), 0);
  EXPECT_EQ(c, 3u);
  // One byte less than the 76 the message takes.
  EXPECT_EQ(nmsg_udp_get_dw_stat_msg_safe(m.data(), 75, &a, &b, &c), EC_INVALID_MESSAGE_LENGTH);
  expect_layout(m, nmsg_udp_fill_rarch_send_msg(m.data(), 9, 0x55, "watch", 7, 0x0102030405060708ull),
                nmsg_layout{head(9)}.le(7, 4).le(0x0102030405060708ull, 8));
  expect_layout(m, nmsg_udp_fill_clear_msg(m.data(), 14, 0x55, "watch", 4, 5),
                nmsg_layout{head(14)}.le(4, 4).le(5, 4));
  ASSERT_EQ(nmsg_udp_get_clear_msg(m.data(), &a, &b), 0);
  EXPECT_EQ(b, 5u);
  // These three builders share one signature and one body, a single u32, which gives 68 bytes. The
  // last one's message stays in m and is then read by the reader of another, which works because
  // the layouts are the same.
  for (auto fill : {nmsg_udp_fill_chk_login_msg, nmsg_udp_fill_inst_shutdown_msg, nmsg_udp_fill_hfs_data_send_msg})
    expect_layout(m, fill(m.data(), 13, 0x55, "watch", 99), nmsg_layout{head(13)}.le(99, 4));
  ASSERT_EQ(nmsg_udp_get_inst_shutdown_msg(m.data(), &a), 0);
  EXPECT_EQ(a, 99u);
  // A stated length shorter than the body: the readers stop at it.
  nmsg_udp_set_len(m.data(), 67);
  a = 0;
  // The body ends at 64 + 4 = 68, so a stated length of 67 cuts its u32 by one byte. The value
  // cleared above has to stay 0, since a refused read writes nothing here.
  EXPECT_EQ(nmsg_udp_get_chk_login_msg(m.data(), &a), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(a, 0u);
}

TEST(NmsgCtl, SqlAndRecoveryTextLimits) {
  std::vector<u8> m(1024, 0xEE);
  // 512 characters is the longest text the reader accepts. The builder has no such limit, so the
  // 513-character message can be built and used to test the reader.
  const std::string sql512(512, 's'), sql513(513, 's');
  expect_layout(m, nmsg_udp_fill_sql_msg(m.data(), 1, 0x55, "watch", 42, sql512.c_str()),
                nmsg_layout{head(1)}.le(42, 4).counted(sql512));
  char text[600];
  u32 v = 0;
  u16 l = 0;
  ASSERT_EQ(nmsg_udp_get_dw_sql_msg(m.data(), &v, text, &l), 0);
  EXPECT_EQ(std::string(text), sql512);
  // 64 header + 4 value + 2 length + 513 text = 583.
  ASSERT_EQ(nmsg_udp_fill_sql_msg(m.data(), 1, 0x55, "watch", 43, sql513.c_str()), 583u);
  // A marker in the first byte shows whether the refused read touched the text buffer.
  text[0] = 'Q';
  EXPECT_EQ(nmsg_udp_get_dw_sql_msg(m.data(), &v, text, &l), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(v, 43u);  // the u32 and the length are returned, the text is not copied
  EXPECT_EQ(l, 513);
  EXPECT_EQ(text[0], 'Q');
  ASSERT_EQ(nmsg_udp_fill_sql_msg(m.data(), 1, 0x55, "watch", 44, "select 1"), 78u);
  v = 0;
  // The message is 78 bytes long. Cut at 77 it is refused before the value is written, unlike the
  // over-long text above, where the value and length still come back.
  EXPECT_EQ(nmsg_udp_get_dw_sql_msg_safe(m.data(), 77, &v, text, &l), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(v, 0u);

  // Room for the 16 characters a name may have, plus the terminator.
  char name[17];
  // Both builders give the same layout, so either one's message can go through either reader. The
  // 20-character name is built in full (64 + 4 + 2 + 20 = 90) and refused on reading, after the
  // value has been stored; 16 characters is the accepted limit.
  for (auto fill : {nmsg_udp_fill_recovery_msg, nmsg_udp_fill_arch_send_pll_msg}) {
    ASSERT_EQ(fill(m.data(), 241, 0x55, "watch", 6, "twenty_characters_xx"), 90u);
    v = 0;
    EXPECT_EQ(nmsg_udp_get_recovery_msg(m.data(), &v, name), EC_INVALID_MESSAGE_LENGTH);
    EXPECT_EQ(v, 6u);
    ASSERT_EQ(fill(m.data(), 210, 0x55, "watch", 7, "sixteen_chars_16"), 86u);
    ASSERT_EQ(nmsg_udp_get_arch_send_pll_msg(m.data(), &v, name), 0);
    EXPECT_STREQ(name, "sixteen_chars_16");
  }
}

TEST(NmsgCtl, ArchiveSettingChange) {
  std::vector<u8> m(1024, 0xEE);
  // With a count of 0 the names pointer may be null, and the message ends after the count at 64 +
  // 4 + 1 + 4 + 2 = 75.
  expect_layout(m, nmsg_udp_fill_chg_march_msg(m.data(), 100, 0x55, "watch", 1, 2, 3, 0, nullptr),
                nmsg_layout{head(100)}.le(1, 4).le(2, 1).le(3, 4).le(0, 2));
  u32 v1 = 0, v3 = 0;
  u8 v2 = 0;
  // Starts at 9 so that the 0 read back proves the count was written.
  u16 n = 9;
  char names[3 * 17];
  ASSERT_EQ(nmsg_udp_get_chg_march_msg(m.data(), &v1, &v2, &v3, &n, names), 0);
  EXPECT_EQ(n, 0);
  // Names lie in slots of 17 bytes, 16 characters and a terminator.
  char in[3 * 17] = {};
  std::strcpy(in, "a");
  std::strcpy(in + 17, "a_name_longer_than_16");  // runs into the next slot: cut to 16
  // Has to come after the second name, whose 21 characters and terminator reach four bytes past
  // the start of this slot. Slot two is then left without a terminator of its own, so the builder
  // must stop at 16 characters by itself.
  std::strcpy(in + 34, "c");
  // The names add 2 + 1, 2 + 16 and 2 + 1 bytes to the 75, so len is 99.
  const u32 len = nmsg_udp_fill_chg_march_msg(m.data(), 100, 0x55, "watch", 1, 2, 3, 3, in);
  expect_layout(m, len,
                nmsg_layout{head(100)}.le(1, 4).le(2, 1).le(3, 4).le(3, 2).counted("a").counted("a_name_longer_th")
                    .counted("c"));
  ASSERT_EQ(nmsg_udp_get_chg_march_msg(m.data(), &v1, &v2, &v3, &n, names), 0);
  EXPECT_STREQ(names + 17, "a_name_longer_th");
  // The whole message is there, but three names do not fit a caller with room for two.
  EXPECT_EQ(nmsg_udp_get_chg_march_msg_safe(m.data(), len, 2, &v1, &v2, &v3, &n, names), EC_INVALID_MESSAGE_LENGTH);
  // The second name claims 17 bytes: the first stays filled.
  m[75 + 3] = 17;
  // The first name takes bytes 75 to 77, so byte 78 is the low byte of the second name's length.
  std::memset(names, 'z', sizeof names);
  EXPECT_EQ(nmsg_udp_get_chg_march_msg(m.data(), &v1, &v2, &v3, &n, names), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_STREQ(names, "a");
  // Cut inside the third name: nothing written.
  m[75 + 3] = 16;
  std::memset(names, 'z', sizeof names);
  EXPECT_EQ(nmsg_udp_get_chg_march_msg_safe(m.data(), len - 1, 3, &v1, &v2, &v3, &n, names),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(names[0], 'z');
}

TEST(NmsgCtl, LastLogBufferAndSuspensionCheck) {
  std::vector<u8> m(1024, 0xEE);
  const u8 bytes[2] = {7, 8};
  const u64 f[2] = {0x1111, 0x2222}, g[2] = {0x3333, 0x4444};
  // The two entries are interleaved as (u8, u64, u64), not sent as three arrays. 64 + 4 + 2 + (2 +
  // 3) + 2 + 2 * 17 gives the 111 bytes.
  const u32 len = nmsg_udp_mdw_fill_last_log_buf_msg(m.data(), 103, 0x55, "watch", 1, 2, "abc", 2, bytes, f, g);
  expect_layout(m, len,
                nmsg_layout{head(103)}.le(1, 4).le(2, 2).counted("abc").le(2, 2).le(7, 1).le(0x1111, 8).le(0x3333, 8)
                    .le(8, 1).le(0x2222, 8).le(0x4444, 8));
  EXPECT_EQ(len, 111u);
  u32 v1 = 0;
  u16 v2 = 0, n = 0;
  char name[17];
  u8 ob[2];
  u64 of[2], og[2];
  ASSERT_EQ(nmsg_udp_mdw_get_last_log_buf_msg(m.data(), &v1, &v2, name, &n, ob, of, og), 0);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(og[1], 0x4444u);
  EXPECT_EQ(nmsg_udp_mdw_get_last_log_buf_msg_safe(m.data(), len, 1, &v1, &v2, name, &n, ob, of, og),
            EC_INVALID_MESSAGE_LENGTH);
  // Byte 70 is the low byte of the name's length, after the header, the u32 and the u16. 17 is one
  // over the limit, and the value ahead of the name is still returned.
  m[70] = 17;
  v1 = 0;
  EXPECT_EQ(nmsg_udp_mdw_get_last_log_buf_msg(m.data(), &v1, &v2, name, &n, ob, of, og), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(v1, 1u);

  // A null text is sent as an empty one: its length 0 is present and no characters follow.
  const u32 sl = nmsg_udp_fill_check_suspend_msg(m.data(), 225, 0x55, "watch", 5, nullptr, 6, 1, f, g);
  expect_layout(m, sl, nmsg_layout{head(225)}.le(5, 4).le(0, 2).le(6, 4).le(1, 2).le(0x1111, 8).le(0x3333, 8));
  EXPECT_EQ(sl, 92u);
  i32 status = 9;
  u32 v3 = 0;
  EXPECT_EQ(nmsg_udp_parse_check_suspend_msg(m.data(), &v1, name, &v3, &n, of, og, &status), 92);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(v3, 6u);
  ASSERT_EQ(nmsg_udp_fill_check_suspend_msg(m.data(), 225, 0x55, "watch", 5, "seventeen_chars_x", 6, 0, f, g), 93u);
  // This parser returns the position it reached and reports the outcome through status. A
  // 17-character text stops it at 70, right behind the text's length field.
  EXPECT_EQ(nmsg_udp_parse_check_suspend_msg(m.data(), &v1, name, &v3, &n, of, og, &status), 70);
  EXPECT_EQ(status, EC_INVALID_MESSAGE_LENGTH);
  ASSERT_EQ(nmsg_udp_fill_check_suspend_msg(m.data(), 225, 0x55, "watch", 5, "abc", 6, 1, f, g), 95u);
  // When the message is cut short (94 of 95 bytes), the error comes back both as the result and in
  // status.
  EXPECT_EQ(nmsg_udp_parse_check_suspend_msg_safe(m.data(), 94, 1, &v1, name, &v3, &n, of, og, &status),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(status, EC_INVALID_MESSAGE_LENGTH);
}
