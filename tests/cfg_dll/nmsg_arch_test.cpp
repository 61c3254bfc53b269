// Archive blocks, last recovery and raft members: builders against layouts
// written here from the block tables, readers giving the entries back, and
// refusals that leave the outputs untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nmsg_layout.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Random records go through three stages: a builder turns them into bytes, those bytes are
// compared with a layout assembled field by field through dpart and stat_block, and the reader
// turns them back into records that same_dest and same_stat compare with the source. Because
// builder and reader are checked against the layout rather than only each other, an error mirrored
// in both still shows. This generator is the shared state: its fixed seed repeats the same data on
// each run, but an added draw or a changed test order shifts the values that follow.
std::mt19937_64 rng(43);

// Draws only lowercase letters, so a text holds no zero byte and its length as a C string is
// exactly n.
std::string rnd_text(size_t n) {
  std::string s(n, 'a');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// The value-initialised record leaves unused instance slots zero. k must not exceed the instance
// slots of the record; the tests go up to 16.
nmsg_arch_dest rnd_dest(u8 k) {
  nmsg_arch_dest d{};
  d.inst_num = k;
  // Lengths run from 1 to 16, so the longest name fills its 16-byte wire field with no terminator
  // on the wire.
  std::snprintf(d.dest_name, sizeof d.dest_name, "%s", rnd_text(1 + rng() % 16).c_str());
  for (u32 i = 0; i < k; ++i) {
    std::snprintf(d.inst_name[i], 17, "%s", rnd_text(1 + rng() % 16).c_str());
    d.inst_stat[i] = static_cast<u8>(rng());
  }
  d.value64 = rng();
  d.value8 = static_cast<u8>(rng());
  d.ex_value8 = static_cast<u8>(rng());
  d.ex_value32 = static_cast<u8>(rng());  // only its low byte travels
  return d;
}

// The text is cut to the record's room by snprintf, so callers keep text_len at 256 or less to get
// the length they asked for.
nmsg_send_stat rnd_stat(size_t text_len) {
  nmsg_send_stat s{};
  s.kind = static_cast<u8>(rng());
  s.s1 = static_cast<u32>(rng());
  std::snprintf(s.text, sizeof s.text, "%s", rnd_text(text_len).c_str());
  for (u64& v : s.s2_7) v = rng();
  s.s8 = static_cast<u32>(rng()), s.s9 = static_cast<u32>(rng()), s.s10 = rng(), s.s11 = static_cast<u32>(rng());
  for (u64& v : s.s12_14) v = rng();
  s.s15 = static_cast<u32>(rng()), s.s16 = static_cast<u32>(rng());
  for (u64& v : s.s17_21) v = rng();
  return s;
}

// D-part and send-statistics block, from the tables.
void dpart(nmsg_layout& l, const nmsg_arch_dest& d) {
  // The fixed part is 1 + 16 + 8 + 1 = 26 bytes and each instance adds 16 + 1, so a D-part takes
  // 26 + 17k bytes.
  l.le(d.inst_num, 1).pad(d.dest_name, 16);
  for (u32 i = 0; i < d.inst_num; ++i) l.pad(d.inst_name[i], 16).le(d.inst_stat[i], 1);
  l.le(d.value64, 8).le(d.value8, 1);
}
void stat_block(nmsg_layout& l, const nmsg_send_stat& s) {
  // s11 travels directly behind the text, ahead of s2_7, so wire order differs from the numbering
  // of the fields. Without the text the block is 11 + 48 + 16 + 24 + 8 + 40 = 147 bytes.
  l.le(s.kind, 1).le(s.s1, 4).counted(s.text).le(s.s11, 4);
  for (u64 v : s.s2_7) l.le(v, 8);
  l.le(s.s8, 4).le(s.s9, 4).le(s.s10, 8);
  for (u64 v : s.s12_14) l.le(v, 8);
  l.le(s.s15, 4).le(s.s16, 4);
  for (u64 v : s.s17_21) l.le(v, 8);
}

// The two ex_ values are left out because only the extended block carries them. Names are compared
// up to their terminator, so leftover bytes behind it do not matter.
bool same_dest(const nmsg_arch_dest& a, const nmsg_arch_dest& b) {
  if (a.inst_num != b.inst_num || std::strcmp(a.dest_name, b.dest_name) != 0 || a.value64 != b.value64 ||
      a.value8 != b.value8)
    return false;
  for (u32 i = 0; i < a.inst_num; ++i)
    if (std::strcmp(a.inst_name[i], b.inst_name[i]) != 0 || a.inst_stat[i] != b.inst_stat[i]) return false;
  return true;
}
// Comparing the serialised forms covers each field that travels and ignores struct padding and
// whatever lies behind the text's terminator.
bool same_stat(const nmsg_send_stat& a, const nmsg_send_stat& b) {
  nmsg_layout x, y;
  stat_block(x, a);
  stat_block(y, b);
  return x.b == y.b;
}

// Argument order follows the wire order, with s11 right after the text; get_stat has to list its
// outputs in the same order, since a swap of two fields of equal width would compile silently.
u32 fill_stat(u8* p, const nmsg_send_stat& s) {
  return nmsg_udp_arch_send_info_fill(p, s.kind, s.s1, s.text, s.s11, s.s2_7[0], s.s2_7[1], s.s2_7[2], s.s2_7[3],
                                      s.s2_7[4], s.s2_7[5], s.s8, s.s9, s.s10, s.s12_14[0], s.s12_14[1], s.s12_14[2],
                                      s.s15, s.s16, s.s17_21[0], s.s17_21[1], s.s17_21[2], s.s17_21[3], s.s17_21[4]);
}
i32 get_stat(const u8* p, u32 avail, nmsg_send_stat& s) {
  u64* a = s.s2_7;
  u64* b = s.s12_14;
  u64* c = s.s17_21;
  return nmsg_udp_arch_send_info_get_fun_safe(p, avail, &s.kind, &s.s1, s.text, &s.s11, &a[0], &a[1], &a[2], &a[3],
                                              &a[4], &a[5], &s.s8, &s.s9, &s.s10, &b[0], &b[1], &b[2], &s.s15, &s.s16,
                                              &c[0], &c[1], &c[2], &c[3], &c[4]);
}

}  // namespace

TEST(NmsgArch, SendStatisticsBlock) {
  // Covers an empty text, the shortest, a middle one and the longest the record accepts.
  for (size_t len : {0u, 1u, 10u, 256u}) {
    const nmsg_send_stat s = rnd_stat(len);
    nmsg_layout want;
    stat_block(want, s);
    std::vector<u8> b(600, 0xEE);
    ASSERT_EQ(fill_stat(b.data(), s), 147 + len);
    ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + 147 + len), want.b) << len;
    if (len == 10) {
      // The text starts at 1 + 4 + 2 = 7, so with 10 characters s11 lands at offset 17. This pins
      // a field whose position moves with the text.
      EXPECT_EQ(nmsg_le_at(b.data(), 17, 4), s.s11);
    }
    nmsg_send_stat back;
    // A non-zero fill exposes any field the reader fails to set, and a text left without its
    // terminator.
    std::memset(&back, 7, sizeof back);
    ASSERT_EQ(get_stat(b.data(), 147 + len, back), static_cast<i32>(147 + len));
    EXPECT_TRUE(same_stat(back, s));
    // One byte short: refused, nothing written.
    nmsg_send_stat untouched;
    std::memset(&untouched, 7, sizeof untouched);
    EXPECT_EQ(get_stat(b.data(), 146 + len, untouched), EC_INVALID_MESSAGE_LENGTH);
    EXPECT_EQ(untouched.kind, 7);
  }
  // A text the record cannot hold: the builder refuses, the reader too.
  const std::string long_text(257, 'x');
  std::vector<u8> b(600, 0xEE);
  EXPECT_EQ(nmsg_udp_arch_send_info_fill(b.data(), 1, 2, long_text.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0),
            0u);
  EXPECT_EQ(b[0], 0xEE);
  // The text length sits at offset 5, after the 1-byte kind and the 4-byte s1, low byte first: 1 +
  // 1 * 256 = 257. The 600 bytes offered exceed the 147 + 257 = 404 needed, so the refusal comes
  // from the text limit and not from a cut block.
  b[5] = 1, b[6] = 1;  // L = 257
  nmsg_send_stat s;
  EXPECT_EQ(get_stat(b.data(), 600, s), EC_INVALID_MESSAGE_LENGTH);
}

TEST(NmsgArch, ArchiveInformationAndSyncBlocks) {
  std::vector<u8> b(8192);
  // With both counts zero the arrays may be null, and what remains is three 2-byte words: the
  // leading value and the two counts.
  EXPECT_EQ(nmsg_udp_fill_arch_info(b.data(), 0x1234, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 6u);
  EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + 6), (std::vector<u8>{0x34, 0x12, 0, 0, 0, 0}));
  EXPECT_EQ(nmsg_udp_fill_sync_arch_info(b.data(), 0, nullptr, nullptr, nullptr), 2u);
  // Four different counts keep the per-entry sizes apart: 1 * 960, 2 * 959, 3 * 958 and 4 * 1218,
  // plus 12 fixed bytes.
  EXPECT_EQ(nmsg_udp_arch_info_len_calc(1, 2, 3, 4), 960u + 1918u + 2874u + 4872u + 12u);

  // Instance counts 0 and 16 are the two ends of the accepted range, and text lengths 0 and 256
  // are the ends for the statistics.
  const nmsg_arch_dest d[3] = {rnd_dest(0), rnd_dest(16), rnd_dest(3)};
  const nmsg_send_stat s[3] = {rnd_stat(0), rnd_stat(40), rnd_stat(256)};
  const u8 lead[2] = {0xA5, 0x5A};
  nmsg_layout want;
  want.le(77, 2).le(2, 2);
  // The commas keep all three writes inside the unbraced loop; a semicolon between them would
  // leave only the first one repeated.
  for (int i = 0; i < 2; ++i) want.le(lead[i], 1), dpart(want, d[i]), stat_block(want, s[i]);
  // Entries of the second list have no lead byte, unlike those of the first.
  want.le(1, 2), dpart(want, d[2]), stat_block(want, s[2]);
  const u32 len = nmsg_udp_fill_arch_info(b.data(), 77, 2, lead, d, s, 1, d + 2, s + 2);
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + len), want.b);

  u16 v1 = 0, n = 0, m = 0;
  u8 lb[2] = {};
  nmsg_arch_dest d4[2], d7[1];
  nmsg_send_stat s5[2], s8[1];
  ASSERT_EQ(nmsg_udp_get_arch_info(b.data(), &v1, &n, lb, d4, s5, &m, d7, s8), static_cast<i32>(len));
  EXPECT_EQ(v1, 77);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(lb[1], 0x5A);
  EXPECT_TRUE(same_dest(d4[0], d[0]) && same_dest(d4[1], d[1]) && same_dest(d7[0], d[2]));
  EXPECT_TRUE(same_stat(s5[1], s[1]) && same_stat(s8[0], s[2]));

  // Refusals: more entries than the caller holds, a cut block, an instance
  // count above 16.  Nothing is written.
  n = m = 9;
  EXPECT_EQ(nmsg_udp_get_arch_info_safe(b.data(), len, 1, 1, &v1, &n, lb, d4, s5, &m, d7, s8),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_udp_get_arch_info_safe(b.data(), len - 1, 2, 1, &v1, &n, lb, d4, s5, &m, d7, s8),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(n, 9);
  nmsg_arch_dest bad = d[0];
  bad.inst_num = 17;
  EXPECT_EQ(nmsg_udp_fill_sync_arch_info(b.data(), 1, lead, &bad, s), 0u);
  // In a sync block the instance count follows the 2-byte entry count and the 1-byte lead, hence
  // offset 3.
  b[2 + 1] = 17;  // the first entry's instance count in a sync block
  // The buffer still starts with the 77 of the earlier block, which a sync reader would take as 77
  // entries; setting it to 1 leaves the instance count as the reason for refusal.
  b[0] = 1, b[1] = 0;
  EXPECT_EQ(nmsg_udp_get_sync_arch_info(b.data(), &n, lb, d4, s5), EC_INVALID_MESSAGE_LENGTH);

  // Synchronous block round trip.
  const u32 sl = nmsg_udp_fill_sync_arch_info(b.data(), 2, lead, d, s);
  nmsg_layout sw;
  sw.le(2, 2);
  for (int i = 0; i < 2; ++i) sw.le(lead[i], 1), dpart(sw, d[i]), stat_block(sw, s[i]);
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + sl), sw.b);
  ASSERT_EQ(nmsg_udp_get_sync_arch_info_safe(b.data(), sl, 2, &n, lb, d4, s5), static_cast<i32>(sl));
  EXPECT_TRUE(same_dest(d4[1], d[1]) && same_stat(s5[1], s[1]));
}

TEST(NmsgArch, SubscriberAndExtendedBlocks) {
  std::vector<u8> b(8192);
  const nmsg_arch_dest d[2] = {rnd_dest(2), rnd_dest(1)};
  const nmsg_send_stat s[2] = {rnd_stat(3), rnd_stat(0)};
  const u64 f[2] = {rng(), rng()}, g[2] = {rng(), rng()};
  // The value 0xBEEF and the whole f/g pair list are repeated behind every entry, while the reader
  // hands them out once. Here the block is 2 + 246 + 226 = 474 bytes.
  const u32 len = nmsg_udp_fill_subscb_arch_info(b.data(), 2, d, s, 0xBEEF, 2, f, g);
  nmsg_layout want;
  want.le(2, 2);
  for (int i = 0; i < 2; ++i) {
    dpart(want, d[i]), stat_block(want, s[i]), want.le(0xBEEF, 2).le(2, 2);
    for (int j = 0; j < 2; ++j) want.le(f[j], 8).le(g[j], 8);
  }
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + len), want.b);
  u16 n = 0, v4 = 0, np = 0;
  nmsg_arch_dest od[2];
  nmsg_send_stat os[2];
  u64 of[2] = {}, og[2] = {};
  ASSERT_EQ(nmsg_udp_get_subscb_arch_info(b.data(), &n, od, os, &v4, &np, of, og), static_cast<i32>(len));
  EXPECT_EQ(v4, 0xBEEF);
  EXPECT_EQ(np, 2);
  EXPECT_EQ(of[1], f[1]);
  EXPECT_EQ(og[0], g[0]);
  EXPECT_TRUE(same_dest(od[1], d[1]) && same_stat(os[0], s[0]));
  // There is room for both entries but for one pair only, so the pair limit has to be checked
  // separately from the entry limit.
  EXPECT_EQ(nmsg_udp_get_subscb_arch_info_safe(b.data(), len, 2, 1, &n, od, os, &v4, &np, of, og),
            EC_INVALID_MESSAGE_LENGTH);

  // Extended: the count by mode; each entry 29 + 17k bytes.
  const u8 lead[2] = {9, 8};
  // In mode 0 the entry count equals p1. In mode 1 the pair 0, 2 gives two entries and 1, 2 gives
  // one. Entries are taken from index 0 in each case.
  struct {
    u32 mode;
    u16 p1, p2;
    u32 entries;
  } cases[] = {{1, 0, 2, 2}, {0, 0, 2, 0}, {1, 1, 2, 1}, {0, 2, 0, 2}};
  for (const auto& c : cases) {
    const u32 l = nmsg_udp_fill_arch_info_ex(b.data(), 5, c.p1, c.p2, lead, d, c.mode);
    nmsg_layout w;
    w.le(5, 2).le(c.p1, 2).le(c.p2, 2);
    for (u32 i = 0; i < c.entries; ++i) w.le(lead[i], 1), dpart(w, d[i]), w.le(d[i].ex_value8, 1).le(d[i].ex_value32, 1);
    ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + l), w.b) << c.mode << c.p1 << c.p2;
    u16 v1 = 0, p1 = 0, p2 = 0;
    u8 ol[2] = {};
    nmsg_arch_dest e[2];
    // The mode is not part of the block, so the reader must be given the one used for building or
    // it would expect a different number of entries.
    ASSERT_EQ(nmsg_udp_get_arch_info_ex(b.data(), &v1, &p1, &p2, ol, e, c.mode), static_cast<i32>(l));
    for (u32 i = 0; i < c.entries; ++i) {
      EXPECT_TRUE(same_dest(e[i], d[i]));
      EXPECT_EQ(e[i].ex_value32, d[i].ex_value32);
      EXPECT_EQ(ol[i], lead[i]);
    }
  }
  // Sized for 16 instances per entry: 6 + 2 * (29 + 17 * 16) = 608.
  EXPECT_EQ(nmsg_udp_arch_info_len_calc_ex(2), 608u);
}

TEST(NmsgArch, LastRecoveryBlock) {
  // Each text has a slot of 513 bytes, 512 characters and a terminator. The third slot stays
  // empty, which covers a zero length between full entries and the end.
  std::vector<char> texts(3 * 513, '\0');
  std::memcpy(texts.data(), "first", 5);
  std::memset(texts.data() + 513, 'r', 512);  // the longest text
  const u64 v[3] = {rng(), rng(), rng()};
  const u32 a[3] = {1, 2, 3}, bb[3] = {4, 5, 6}, c[3] = {7, 8, 9};
  std::vector<u8> b(2048, 0xEE);
  // 0xDEAD must not reach the wire: the expected layout has 0 in the first word of each entry.
  const u32 len = nmsg_udp_fill_last_recov_info(b.data(), 3, 0xDEAD, v, a, bb, c, texts.data());
  nmsg_layout w;
  w.le(3, 2);
  for (int i = 0; i < 3; ++i)
    w.le(0, 2).le(v[i], 8).le(a[i], 4).le(bb[i], 4).le(c[i], 4).counted(std::string(texts.data() + 513 * i));
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + len), w.b);
  // An entry without text is 2 + 8 + 3 * 4 + 2 = 24 bytes.
  EXPECT_EQ(len, 2u + 3 * 24 + 5 + 512);

  std::vector<char> back(3 * 513, 'z');
  u64 ov[3];
  u32 oa[3], ob[3], oc[3];
  u16 n = 0;
  ASSERT_EQ(nmsg_udp_get_last_recov_info(b.data(), &n, 0, ov, oa, ob, oc, back.data()), static_cast<i32>(len));
  EXPECT_EQ(std::string(back.data()), "first");  // terminated in its slot
  EXPECT_EQ(std::string(back.data() + 513), std::string(512, 'r'));
  EXPECT_EQ(ov[2], v[2]);
  EXPECT_EQ(oc[1], 8u);
  // No texts: every L is 0.
  EXPECT_EQ(nmsg_udp_fill_last_recov_info(b.data(), 3, 0, v, a, bb, c, nullptr), 2u + 3 * 24);
  // A text length of 513 received: refused before anything is written.
  nmsg_udp_fill_last_recov_info(b.data(), 1, 0, v, a, bb, c, texts.data() + 513);
  // L closes the 24-byte fixed part, so it lies at offset 22 of the entry, behind the 2-byte
  // count. The 2048 bytes offered leave the 512 limit as the only reason to refuse.
  b[2 + 22] = 0x01, b[2 + 23] = 0x02;  // L = 513
  n = 0;
  EXPECT_EQ(nmsg_udp_get_last_recov_info_safe(b.data(), 2048, 1, &n, 0, ov, oa, ob, oc, back.data()),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(n, 0);
}

TEST(NmsgArch, RaftBlockEmptyListKeepsTrailer) {
  std::vector<u8> b(1024, 0xEE);
  // With no members the builder still writes R1, R2 and R3; the reader
  // reads them back and ends behind them.
  ASSERT_EQ(nmsg_udp_fill_mraft_info(b.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 11, 22, 0, 33),
            13u);
  // n starts at 9 so that the zero checked below must come from the reader.
  u32 r1 = 0, r2 = 0, n = 9;
  u8 r3 = 0;
  ASSERT_EQ(nmsg_udp_get_mraft_info(b.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r1, &r2, &n, &r3),
            13);
  EXPECT_EQ(r1, 11u);
  EXPECT_EQ(r2, 22u);
  EXPECT_EQ(r3, 33);
  EXPECT_EQ(n, 0u);

  char names[2 * 17] = "alpha", texts[2 * 65] = "192.168.0.1:5236";
  // Copying 17 bytes brings the terminator along and fills the second slot exactly.
  std::memcpy(names + 17, "bravobravobravob", 17);  // 16 characters
  std::memset(texts + 65, 't', 64);
  texts[129] = '\0';
  const u32 a1[2] = {1, 2}, a2[2] = {3, 4}, a3[2] = {5, 6}, a4[2] = {7, 8};
  // The member count is passed near the end but is written first, as 4 bytes. The members take 20
  // fixed bytes each plus name and text, so the block is 4 + 41 + 100 + 9 = 154 bytes.
  const u32 len = nmsg_udp_fill_mraft_info(b.data(), names, texts, a1, a2, a3, a4, 100, 200, 2, 3);
  nmsg_layout w;
  w.le(2, 4);
  for (int i = 0; i < 2; ++i)
    w.counted(names + 17 * i).le(a1[i], 4).le(a2[i], 4).le(a3[i], 4).counted(texts + 65 * i).le(a4[i], 4);
  w.le(100, 4).le(200, 4).le(3, 1);
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + len), w.b);
  char on[2 * 17], ot[2 * 65];
  u32 o1[2], o2[2], o3[2], o4[2];
  ASSERT_EQ(nmsg_udp_get_mraft_info_safe(b.data(), len, 2, on, ot, o1, o2, o3, o4, &r1, &r2, &n, &r3),
            static_cast<i32>(len));
  EXPECT_STREQ(on + 17, "bravobravobravob");
  EXPECT_EQ(std::string(ot + 65), std::string(64, 't'));
  EXPECT_EQ(o4[1], 8u);
  EXPECT_EQ(n, 2u);
  // Trailer cut off, more members than room, a 17-byte name: refused.
  EXPECT_EQ(nmsg_udp_get_mraft_info_safe(b.data(), len - 1, 2, on, ot, o1, o2, o3, o4, &r1, &r2, &n, &r3),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_udp_get_mraft_info_safe(b.data(), len, 1, on, ot, o1, o2, o3, o4, &r1, &r2, &n, &r3),
            EC_INVALID_MESSAGE_LENGTH);
  // Offset 4 is the low byte of the first name's length, right behind the member count; it turns 5
  // into 17, one more than a 17-byte slot can hold with its terminator.
  b[4] = 17;
  EXPECT_EQ(nmsg_udp_get_mraft_info(b.data(), on, ot, o1, o2, o3, o4, &r1, &r2, &n, &r3), EC_INVALID_MESSAGE_LENGTH);
}
