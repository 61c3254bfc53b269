// Monitor, group-monitor and watcher status messages: the monitor message
// against its table after unscrambling, the start-up code's version and
// process id, the group monitor's flags, the frames whose total length
// stays 0, the watcher status with and without its list, and the status
// sub-blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "nmsg_layout.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"
#include "qz/util.h"

namespace {

// The inputs that vary between cases; build_mon passes fixed values for the rest. block tells
// whether the optional 64-byte block is handed over or a null pointer.
struct mon_in {
  u16 cmd;
  std::string v10, v11, d1, d2;
  std::vector<u8> data;
  bool block;
};

// Builds one monitor message in an oversized buffer and trims it to the length the builder
// returned. A refused build returns 0 and leaves an empty vector, so the caller must check len
// before touching the bytes.
std::vector<u8> build_mon(const mon_in& in, u32* len) {
  std::vector<u8> m(70000, 0xEE);
  u8 blk[64];
  // The values stay below 256: the last is 63 * 3 = 189, which the round trip looks for in
  // blk[63].
  for (int i = 0; i < 64; ++i) blk[i] = static_cast<u8>(i * 3);
  *len = nmsg_udp_fill_monitor_msg(
      m.data(), reinterpret_cast<const u8*>(in.d1.data()), reinterpret_cast<const u8*>(in.d2.data()),
      static_cast<u16>(in.d1.size()), static_cast<u16>(in.d2.size()), in.block ? blk : nullptr, 0x1111111111111111ull,
      0x22222222u, 0x3333333333333333ull, 0xCAFEu, 0x44444444u, in.cmd, "monhost", "mon-name", 0x66666666u, 0x7777,
      0x8888888888888888ull, 0x9999, in.v10.c_str(), in.v11.c_str(), static_cast<u32>(in.data.size()),
      in.data.empty() ? nullptr : in.data.data(), 0xABCDEF01u);
  m.resize(*len);
  return m;
}

}  // namespace

TEST(NmsgMon, MonitorMessageLayoutAndRoundTrip) {
  // The first case is the smallest message. The second has a 70-character text for a 64-byte field
  // and carries the block. The third uses command 212, a text too long for a one-byte length and
  // the second trailing string instead of the first.
  const mon_in cases[] = {
      {201, "", "", "", "", {}, false},
      {201, std::string(70, 'x'), "some text", "data one", "", {1, 2, 3}, true},
      {212, "v", std::string(300, 't'), "", "second", std::vector<u8>(1000, 9), false},
  };
  for (const mon_in& in : cases) {
    u32 len = 0;
    std::vector<u8> m = build_mon(in, &len);
    ASSERT_NE(len, 0u);
    // Unscrambles the message in place. The byte comparisons and the readers below all work on the
    // result, so this has to come first.
    ASSERT_EQ(nmsg_udp_unenvelope(m.data(), len), 0);
    const u32 n = static_cast<u32>(in.v11.size()), dl = static_cast<u32>(in.data.size());
    std::vector<u8> head(64);
    nmsg_udp_fill_msg_header(head.data(), in.cmd, 0xCAFE, "monhost");
    nmsg_layout w{head};
    // For command 212 the builder puts its own process id at offset 82 in place of the caller's
    // value. The offset is 64 + 8 + 4 + 4 + 2.
    const u64 at82 = in.cmd == 212 ? static_cast<u64>(getpid()) : 0x8888888888888888ull;
    // The order on the wire differs from the order of the builder's parameters: the 0x44444444
    // value, for example, follows the first u64 directly.
    w.le(0x1111111111111111ull, 8).le(0x44444444u, 4).le(0x66666666u, 4).le(0x7777, 2).le(at82, 8);
    // Both texts here have a fixed width, zero-padded or cut, so the fields after them keep their
    // offsets whatever the text length. The 70-character text loses its last six characters.
    w.pad("mon-name", 16).le(0x9999, 2).pad(in.v10, 64).le(0x22222222u, 4).le(0x3333333333333333ull, 8);
    w.le(n, 4).str(in.v11).le(dl, 4).raw(in.data.data(), dl);
    // 192 is what remains with an empty text and no data: the fields up to 184, the text length
    // and the data length. The second case gives 192 + 9 + 3 = 204.
    const u32 body = 192 + n + dl;
    ASSERT_EQ(w.b.size(), body);
    // The header's envelope fields, length and version are the builder's.
    EXPECT_EQ(nmsg_le_at(m.data(), 31, 2), body);
    EXPECT_EQ(nmsg_le_at(m.data(), 27, 4), 0xABCDEF01u);
    // The version number is filled in for command 212; the other command leaves 0 there.
    EXPECT_EQ(nmsg_le_at(m.data(), 33, 4), in.cmd == 212 ? utl_global_version_to_number() : 0u);
    // The first 64 bytes are left out because the expected header comes from the plain header
    // builder and lacks the envelope fields, which are checked one by one above.
    EXPECT_EQ(std::vector<u8>(m.begin() + 64, m.begin() + body), std::vector<u8>(w.b.begin() + 64, w.b.end()));
    // Behind the body come 6 more bytes, the optional block and the two strings. The second case
    // gives 204 + 6 + 64 + 8 = 282 and the third 1492 + 6 + 6 = 1504.
    EXPECT_EQ(len, body + 6 + (in.block ? 64 : 0) + in.d1.size() + in.d2.size());
    if (in.cmd == 201 && n == 0 && dl == 0 && !in.block) {
      EXPECT_EQ(len, 198u);
    }

    // Fixed-width texts need one byte more than their width for the terminator, hence 17 and 65.
    char d1[70000], d2[70000], name[17], v5[17], v10[65], v11[70000];
    u8 blk[64] = {}, data[2000];
    u16 l1 = 0, l2 = 0, cmd = 0, v7 = 0, v9 = 0;
    u64 v1 = 0, v3 = 0, v8 = 0;
    u32 v2 = 0, ev = 0, val = 0, v4 = 0, v6 = 0, v12 = 0, doff = 0;
    ASSERT_EQ(nmsg_udp_get_monitor_msg(m.data(), d1, d2, &l1, &l2, blk, &v1, &v2, &v3, &ev, &val, &v4, &cmd, name, v5,
                                       &v6, &v7, &v8, &v9, v10, v11, &v12, &doff, data),
              0);
    EXPECT_EQ(std::string(d1), in.d1);
    EXPECT_EQ(std::string(d2), in.d2);
    // Without a block the array has to keep the zeros it was set to.
    EXPECT_EQ(blk[63], in.block ? static_cast<u8>(189) : 0);
    EXPECT_EQ(ev, 0xABCDEF01u);
    EXPECT_EQ(cmd, in.cmd);
    EXPECT_STREQ(v5, "mon-name");
    EXPECT_EQ(std::string(v10), in.v10.substr(0, 64));
    EXPECT_EQ(std::string(v11), in.v11);
    // The reader also reports where the data starts in the message: behind the text and the u32
    // data length, so 201 in the second case.
    EXPECT_EQ(doff, 192 + n);
    EXPECT_EQ(v12, dl);
    EXPECT_EQ(std::vector<u8>(data, data + dl), in.data);
    EXPECT_EQ(v8, at82);
    // Cut short by one byte, or a text longer than the caller's room.
    cmd = 0;
    EXPECT_EQ(nmsg_udp_get_monitor_msg_safe(m.data(), len - 1, 70000, 2000, d1, d2, &l1, &l2, blk, &v1, &v2, &v3, &ev,
                                            &val, &v4, &cmd, name, v5, &v6, &v7, &v8, &v9, v10, v11, &v12, &doff, data),
              EC_INVALID_MESSAGE_LENGTH);
    // A room of n bytes holds the characters but not the terminator, so it is one too small. An
    // empty text is skipped, as it has no character to make the room too short by.
    if (n > 0) {
      EXPECT_EQ(nmsg_udp_get_monitor_msg_safe(m.data(), len, n, 2000, d1, d2, &l1, &l2, blk, &v1, &v2, &v3, &ev, &val,
                                              &v4, &cmd, name, v5, &v6, &v7, &v8, &v9, v10, v11, &v12, &doff, data),
                EC_INVALID_MESSAGE_LENGTH);
    }
    // cmd was cleared before the refused reads, so a 0 here shows that neither of them stored it.
    EXPECT_EQ(cmd, 0);
  }
  // A body past the 16-bit envelope offset is refused.
  std::vector<u8> m(70000, 0xEE);
  // The body would end at 192 + 65400 = 65592, above the 65535 a u16 can hold.
  const std::string big(65400, 'b');
  EXPECT_EQ(nmsg_udp_fill_monitor_msg(m.data(), nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 201, "h", "n", 0, 0, 0,
                                      0, "", big.c_str(), 0, nullptr, 0),
            0u);
  // The refusal comes before the first byte is written, so the caller's buffer keeps its fill.
  EXPECT_EQ(m[0], 0xEE);
}

TEST(NmsgMon, GroupMonitorMessage) {
  std::vector<u8> m(512, 0xEE);
  const u8 id[16] = {'g', 'r', 'o', 'u', 'p', '1'};
  // A null text counts as empty even though a length of 9 is passed. The total is 128 bytes of
  // fixed fields, the 4-byte text length and the 6-byte tail.
  ASSERT_EQ(nmsg_udp_fill_gmon_msg(m.data(), 218, 5, 0x01020304, 5, 0, id, nullptr, 9), 138u);
  ASSERT_EQ(nmsg_udp_unenvelope(m.data(), 138), 0);
  // Flags are reduced to 0 or 1: the 5 passed in is sent as 1, and so is the 3 of the second
  // message.
  EXPECT_EQ(m[68], 1);
  EXPECT_EQ(m[69], 0);
  EXPECT_EQ(nmsg_le_at(m.data(), 128, 4), 0u);
  // The same header offset carries the caller's last argument in a monitor message; this builder
  // sets all its bits.
  EXPECT_EQ(nmsg_le_at(m.data(), 27, 4), 0xFFFFFFFFu);
  // The id field takes 16 bytes from offset 70. Everything between its end and the text length at
  // 128 must be zeroed by the builder, or the 0xEE fill would show.
  for (u32 off = 86; off < 128; ++off) ASSERT_EQ(m[off], 0) << off;

  // The passed length decides, not the terminator: five characters of "hello world" are sent,
  // giving 132 + 5 + 6 = 143.
  ASSERT_EQ(nmsg_udp_fill_gmon_msg(m.data(), 218, 5, 7, 0, 3, id, "hello world", 5), 143u);
  ASSERT_EQ(nmsg_udp_unenvelope(m.data(), 143), 0);
  u32 val = 0, v1 = 0, l = 0;
  u8 f2 = 9, f3 = 9;
  char gid[17], text[64];
  // The reader returns the end of the body, 132 + 5 = 137, without the 6-byte tail.
  EXPECT_EQ(nmsg_udp_get_gmon_msg(m.data(), &val, &v1, &f2, &f3, gid, text, &l), 137);
  EXPECT_EQ(std::string(text), "hello");
  EXPECT_EQ(l, 5u);
  EXPECT_EQ(f2, 0);
  EXPECT_EQ(f3, 1);
  EXPECT_STREQ(gid, "group1");
  EXPECT_EQ(val, 5u);
  // Outputs may be null. Without a pointer for the text length, the result is 128, the offset of
  // that length field, instead of the end of the text.
  EXPECT_EQ(nmsg_udp_get_gmon_msg(m.data(), nullptr, &v1, nullptr, nullptr, nullptr, text, nullptr), 128);
  // Five characters need a room of six with the terminator.
  EXPECT_EQ(nmsg_udp_get_gmon_msg_safe(m.data(), 143, 5, &val, &v1, &f2, &f3, gid, text, &l), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_udp_get_gmon_msg_safe(m.data(), 136, 64, &val, &v1, &f2, &f3, gid, text, &l),
            EC_INVALID_MESSAGE_LENGTH);
}

TEST(NmsgMon, ConfirmationAndStandbyCheckLeaveLengthZero) {
  std::vector<u8> m(256, 0xEE);
  // The size is 128, though the fields end at 84. The bytes between are not written, so what the
  // caller's buffer held there becomes part of the message; the two 0xEE checks below pin both
  // ends of that gap.
  ASSERT_EQ(nmsg_udp_fill_monitor_confirm_msg(m.data(), 3, 46, "w", "instance_name_long_x", 0x0A0B0C0D), 128u);
  EXPECT_EQ(nmsg_udp_get_len(m.data()), 0u);
  EXPECT_EQ(m[84], 0xEE);
  EXPECT_EQ(m[127], 0xEE);
  char name[17], n1[17];
  u32 val = 0, ev = 9, v2 = 0;
  u16 cmd = 0;
  ASSERT_EQ(nmsg_udp_get_monitor_confirm_msg(m.data(), 0, &val, &cmd, name, &ev, n1, &v2), 0);
  // The 20-character name was cut to its 16-byte field, and the reader adds the terminator.
  EXPECT_STREQ(n1, "instance_name_lo");
  EXPECT_EQ(v2, 0x0A0B0C0Du);
  EXPECT_EQ(cmd, 46);
  // 83 is one byte short of the last field's end at 84. The length is given by the caller because
  // the one in the message is 0.
  EXPECT_EQ(nmsg_udp_get_monitor_confirm_msg_safe(m.data(), 83, 0, &val, &cmd, name, &ev, n1, &v2),
            EC_INVALID_MESSAGE_LENGTH);

  char names[3 * 17] = {};
  std::memcpy(names, "a", 1), std::memcpy(names + 17, "bb", 2), std::memcpy(names + 34, "0123456789abcdef", 16);
  // The names go out as plain 16-byte fields without lengths, although the caller's slots are 17
  // bytes wide. With the count at 84 they start at 86, the third is at 86 + 2 * 16 = 118, and the
  // total is 86 + 3 * 16 = 134.
  ASSERT_EQ(nmsg_udp_fill_monitor_standby_check_msg(m.data(), 3, 242, "w", "me", 1, 3, names), 134u);
  EXPECT_EQ(nmsg_udp_get_len(m.data()), 0u);
  EXPECT_EQ(nmsg_le_at(m.data(), 84, 2), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data()) + 118, 16), "0123456789abcdef");
}

TEST(NmsgMon, WatcherGlobalStatus) {
  char list[3 * 129] = {};
  std::strcpy(list, "one");
  // Fills the second slot to its limit of 128 characters. The terminator is the 129th byte, still
  // zero from the initializer.
  std::memset(list + 129, 'L', 128);
  const u8 b24[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  // Both forms are built from the same arguments. Without the list the message ends after the u16
  // 23, and the list count is left out too.
  for (u32 with_list : {0u, 1u}) {
    std::vector<u8> m(4096, 0xEE);
    const u32 len =
        nmsg_udp_fill_watch_global_msg(m.data(), 45, 1, "w", "grp", b24, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "t15",
                                       nullptr, "t17", 18, 19, 20, "", "t22", 23, with_list, 2, list);
    std::vector<u8> head(64);
    nmsg_udp_fill_msg_header(head.data(), 45, 1, "w");
    nmsg_layout w{head};
    w.counted("grp").raw(b24, 24).le(3, 1).le(4, 1).le(5, 8).le(6, 4).le(7, 4).le(8, 2).le(9, 2).le(10, 2).le(11, 4);
    // The null text is sent as an empty one, so the texts after it keep their place.
    w.le(12, 2).le(13, 1).le(14, 1).counted("t15").counted("").counted("t17").le(18, 4).le(19, 4).le(20, 4);
    w.counted("").counted("t22").le(23, 2);
    if (with_list) w.le(2, 2).counted("one").counted(std::string(128, 'L'));
    // The header can be compared along with the rest, without patching a length in: this frame
    // leaves its total length at 0.
    ASSERT_EQ(std::vector<u8>(m.begin(), m.begin() + len), w.b);
    EXPECT_EQ(nmsg_udp_get_len(m.data()), 0u);

    char t1[32], t15[32], t16[32], t17[32], t21[32], t22[32], ol[3 * 129];
    // The 24 raw bytes get a terminating zero on reading, so the output needs 25.
    u8 o2[25], a3, a4, a13, a14;
    u64 a5;
    u32 a6, a7, a11, a18, a19, a20;
    u16 a8, a9, a10, a12, a23, k = 0;
    // The caller supplies the length and also says whether a list is expected. The result is the
    // number of bytes read, which must be the whole message.
    ASSERT_EQ(nmsg_udp_get_watch_global_msg_safe(m.data(), len, 32, 3, t1, o2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10,
                                                 &a11, &a12, &a13, &a14, t15, t16, t17, &a18, &a19, &a20, t21, t22,
                                                 &a23, with_list, &k, ol),
              static_cast<i32>(len));
    EXPECT_STREQ(t17, "t17");
    EXPECT_STREQ(t16, "");
    EXPECT_EQ(o2[23], 24);
    EXPECT_EQ(o2[24], 0);
    EXPECT_EQ(a23, 23);
    EXPECT_EQ(k, with_list ? 2 : 0);
    if (with_list) {
      EXPECT_EQ(std::string(ol + 129), std::string(128, 'L'));
      m[len - 129] = 129;  // the second list text claims 129 bytes
      EXPECT_EQ(nmsg_udp_get_watch_global_msg(m.data(), t1, o2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12,
                                              &a13, &a14, t15, t16, t17, &a18, &a19, &a20, t21, t22, &a23, 1, &k, ol),
                -1);
    }
    // Cuts the message right behind the first text: the header plus "grp" with its u16 length is
    // 64 + 5 bytes.
    EXPECT_EQ(nmsg_udp_get_watch_global_msg_safe(m.data(), 64 + 5, 32, 3, t1, o2, &a3, &a4, &a5, &a6, &a7, &a8, &a9,
                                                 &a10, &a11, &a12, &a13, &a14, t15, t16, t17, &a18, &a19, &a20, t21,
                                                 t22, &a23, with_list, &k, ol),
              EC_INVALID_MESSAGE_LENGTH);
  }
}

TEST(NmsgMon, StatusSubBlocks) {
  std::vector<u8> b(512, 0xEE);
  // A sub-block has no message header; its fields start at byte 0, and the builder and reader
  // return its size, so the caller can step to what follows. Here that is 4 + (2 + 3) + 1 + 3 * 2
  // = 16.
  ASSERT_EQ(nmsg_udp_fill_primary_global_msg(b.data(), 0x01020304, "abc", 5, 6, 7, 8), 16u);
  nmsg_layout g;
  g.le(0x01020304, 4).counted("abc").le(5, 1).le(6, 2).le(7, 2).le(8, 2);
  EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + 16), g.b);
  u32 v1 = 0;
  char t[32];
  u8 v3 = 0;
  u16 v4 = 0, v5 = 0, v6 = 0;
  EXPECT_EQ(nmsg_udp_get_primary_global_msg(b.data(), &v1, t, &v3, &v4, &v5, &v6), 16);
  EXPECT_STREQ(t, "abc");
  EXPECT_EQ(v6, 8);
  EXPECT_EQ(nmsg_udp_get_primary_global_msg_safe(b.data(), 15, 32, &v1, t, &v3, &v4, &v5, &v6),
            EC_INVALID_MESSAGE_LENGTH);

  // 4 bytes for "ep", 3 single bytes, a u32, 3 more single bytes, four u64, three u32 and 5 bytes
  // for "xyz" make 63.
  ASSERT_EQ(nmsg_udp_fill_watch_ep_msg(b.data(), "ep", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "xyz"), 63u);
  nmsg_layout e;
  e.counted("ep").le(1, 1).le(2, 1).le(3, 1).le(4, 4).le(5, 1).le(6, 1).le(7, 1).le(8, 8).le(9, 8).le(10, 8);
  e.le(11, 8).le(12, 4).le(13, 4).le(14, 4).counted("xyz");
  EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + 63), e.b);
  char t1[8], t16[8];
  u8 c[6];
  u32 d[4];
  u64 q[4];
  // The outputs follow the order on the wire, so each array is filled in pieces: d[0] comes
  // between c[2] and c[3], and d[1] follows q[3].
  EXPECT_EQ(nmsg_udp_get_watch_ep_msg(b.data(), t1, &c[0], &c[1], &c[2], &d[0], &c[3], &c[4], &c[5], &q[0], &q[1],
                                      &q[2], &q[3], &d[1], &d[2], &d[3], t16),
            63);
  EXPECT_STREQ(t16, "xyz");
  EXPECT_EQ(q[3], 11u);
  EXPECT_EQ(d[3], 14u);
  // A text the caller's room cannot hold (terminator included): refused.
  EXPECT_EQ(nmsg_udp_get_watch_ep_msg_safe(b.data(), 63, 3, t1, &c[0], &c[1], &c[2], &d[0], &c[3], &c[4], &c[5], &q[0],
                                           &q[1], &q[2], &q[3], &d[1], &d[2], &d[3], t16),
            EC_INVALID_MESSAGE_LENGTH);

  ASSERT_EQ(nmsg_udp_fill_primary_ep_msg(b.data(), "p", 1, 2, 3, 4, 5, 6, 7, 8), 39u);
  // The last field sits at 3 + 4 + 3 * 8 = 31.
  EXPECT_EQ(nmsg_le_at(b.data(), 31, 8), 8u);
  EXPECT_EQ(nmsg_udp_get_primary_ep_msg(b.data(), t1, &c[0], &c[1], &c[2], &c[3], &q[0], &q[1], &q[2], &q[3]), 39);
  EXPECT_EQ(q[0], 5u);
  EXPECT_EQ(nmsg_udp_get_primary_ep_msg_safe(b.data(), 38, 8, t1, &c[0], &c[1], &c[2], &c[3], &q[0], &q[1], &q[2],
                                             &q[3]),
            EC_INVALID_MESSAGE_LENGTH);
}

// The plain readers copy a text or data without a fixed width into a room
// of NMSG_TEXT_ROOM bytes and not a byte past it (a fence right after the
// room): a field that fits is copied, a longer one (a message lying about
// its lengths) is refused with nothing written.  (They once copied
// whatever length the message gave.)
TEST(NmsgMon, PlainReadersKeepToTheTextRoom) {
  // Large enough to catch a terminator or a few bytes written past the room.
  constexpr size_t FENCE = 32;
  // A text needs a byte for its terminator, so its longest fitting length is one below the room.
  // Data has none and may fill the room completely.
  const struct {
    const char* what;
    bool monitor;
    u32 len;
    bool fits;
  } cases[] = {
      {"group monitor text filling the room", false, NMSG_TEXT_ROOM - 1, true},
      {"group monitor text one past it", false, NMSG_TEXT_ROOM, false},
      {"group monitor text far past it", false, 70000, false},
      {"monitor data filling the room", true, NMSG_TEXT_ROOM, true},
      {"monitor data one past it", true, NMSG_TEXT_ROOM + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The field's length at its place, zero bytes after it; the message's
    // total length covers it.
    const u32 at = c.monitor ? 188 : 128;
    // Sized for the field's own length and 64 spare bytes, so a refusal is due to the caller's
    // room and not to a short message. For the monitor message the zeros also make the text before
    // the data empty, which puts the data length at 188.
    std::vector<u8> m(at + 4 + c.len + 64, 0);
    nmsg_udp_fill_msg_header(m.data(), 7, 8, "host");
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<u8>(c.len >> (8 * i));
    nmsg_udp_set_len(m.data(), static_cast<u32>(m.size()));
    m[NMSG_OFF_ENV_OFFSET] = 200 & 0xFF;  // the monitor's envelope: empty, inside the data
    // The message content is zero, so a copied byte differs from the 0x5A fill.
    std::vector<char> out(NMSG_TEXT_ROOM + FENCE, '\x5A');
    i32 rc = 0;
    if (c.monitor) {
      rc = nmsg_udp_get_monitor_msg(m.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<u8*>(out.data()));
    } else {
      u32 l = 0;
      // The length output has to be given here: without it this reader stops ahead of the text, as
      // the group monitor test shows.
      rc = nmsg_udp_get_gmon_msg(m.data(), nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), &l);
    }
    if (c.fits) {
      // The two readers differ on success: one returns 0, the other an offset.
      EXPECT_GE(rc, 0);
    } else {
      EXPECT_EQ(rc, EC_INVALID_MESSAGE_LENGTH);
    }
    // After a fitting copy just the fence must be unchanged; after a refusal the room as well.
    for (size_t i = c.fits ? NMSG_TEXT_ROOM : 0; i < out.size(); i++) ASSERT_EQ(out[i], '\x5A') << i;
  }
}
