// GBK to and from GB18030 through the difference tables.
#include <gtest/gtest.h>

#include "charset/cs_map.h"
#include "cs_test_util.h"

namespace {

using std::string;
using F = i32 (*)(const void*, u64, void*, u64, u64*, u64*, u64*);

// Each row runs one converter once into a destination of exactly the given room; the four values
// after the room fill the nested Want: return code, output, characters and source bytes used. A
// result too long for the room gives 101 and counts only what was written whole. In the FE 7F row,
// FE alone becomes A3 BF and 7F stays a character of its own.
TEST(GbkGb18030, Cases) {
  struct Case {
    F f;
    // Built from a literal without a length, so a zero byte in a row would cut the source there.
    string src;
    u64 room;
    cstest::Want want;
  } cases[] = {
      {qz_GbkToGb18030, "\x80", 8, 0, "\xA2\xE3", 1, 1},
      {qz_GbkToGb18030, "\x80", 1, 101, "", 0, 0},
      {qz_Gb18030ToGbk, "\xA2\xE3", 8, 0, "\x80", 1, 2},
      {qz_GbkToGb18030, "\xFE\x50", 8, 0, "\x83\x36\xC9\x34", 1, 2},
      {qz_GbkToGb18030, "\xFE\x50", 3, 101, "", 0, 0},
      {qz_GbkToGb18030, "\xFE\x9F\xFE\xA0", 8, 0, "\x83\x36\xCF\x39\xFE\xA0", 2, 4},
      {qz_Gb18030ToGbk, "\x83\x36\xC9\x34", 8, 0, "\xFE\x50", 1, 4},
      {qz_GbkToGb18030, "\xFE\x51\xB0\xA1\xFE\x7F\xFF", 16, 0, "\xFE\x51\xB0\xA1\xA3\xBF\x7F\xA3\xBF", 5, 7},
      {qz_Gb18030ToGbk, "\x90\x30\x81\x30", 8, 0, "\xA3\xBF", 1, 4},  // GBK lacks it
      {qz_Gb18030ToGbk, "\x83\x36\xCF\x3A", 8, 0, "\xA3\xBF:", 2, 4},
      {qz_Gb18030ToGbk, "\x90\x30\x81\x30", 1, 101, "", 0, 0},
      {qz_GbkToGb18030, "A\xB0", 8, 0, "A\xB0", 2, 2},
      {qz_GbkToGb18030_ex, "A\xB0", 8, 0, "A", 1, 1},
      {qz_Gb18030ToGbk, "A\x81\x30\x81", 8, 0, "A\x81\x30\x81", 2, 4},
      {qz_Gb18030ToGbk, "A\x81\x30\x81", 3, 101, "A", 1, 1},
      {qz_Gb18030ToGbk_ex, "A\x81\x30\x81", 8, 0, "A", 1, 1},
      {qz_Gb18030ToGbk, "ab", 1, 101, "a", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.src) + " room " + std::to_string(c.room));
    cstest::expect_out(cstest::run_exact(c.f, c.src, c.room), c.want);
  }
}

TEST(GbkGb18030, TablesRoundTripAndCounts) {
  // The 66 codes that move come back; the 14 that stay are not in the reverse table.
  u32 moved = 0;
  for (u32 i = 0; i < GBKmapGB18030_ROWS; i++) {
    string gbk = cstest::packed(GBKmapGB18030[i].key);
    cstest::Out to = cstest::run_exact(qz_GbkToGb18030, gbk, 8);
    ASSERT_EQ(to.bytes, cstest::packed(GBKmapGB18030[i].val));
    cstest::Out back = cstest::run_exact(qz_Gb18030ToGbk, to.bytes, 8);
    ASSERT_EQ(back.bytes, gbk);
    // Adds 1 for a row whose code changes and 0 for one that keeps it; the latter must still come
    // back unchanged above.
    moved += GBKmapGB18030[i].key != GBKmapGB18030[i].val;
  }
  EXPECT_EQ(moved, 66u);
  // Both directions agree with the UTF-8 path: same character on both sides.
  for (u32 i = 0; i < GBKmapGB18030_ROWS; i++) {
    string gbk = cstest::packed(GBKmapGB18030[i].key);
    cstest::Out u = cstest::run(qz_LocalToUtf, gbk, PG_GBK, 8);
    if (GBKmapGB18030[i].key == GBKmapGB18030[i].val) continue;  // GB18030 2022 gives these other characters
    // Going through UTF-8 must reach the same GB18030 code that the difference table gives
    // directly.
    cstest::Out g = cstest::run(qz_UtfToLocal, u.bytes, PG_GB18030, 8);
    EXPECT_EQ(g.bytes, cstest::packed(GBKmapGB18030[i].val));
  }
  // The last B0 is a lead byte without its trail: the plain count includes it as one copied byte
  // (10 in all), the _ex count stops before it (9).
  string text = "A\x80\xFE\x50\xB0\xA1\xB0";
  u64 n = 0;
  qz_get_gbk_to_gb18030_byte_num(text.data(), text.size(), &n);
  EXPECT_EQ(n, 1u + 2 + 4 + 2 + 1);
  qz_get_gbk_to_gb18030_byte_num_ex(text.data(), text.size(), &n);
  EXPECT_EQ(n, 1u + 2 + 4 + 2);
  // The codes give 1, 1, 2 and 2 bytes, 90 30 81 30 as the substitute A3 BF; the cut 81 30 adds 2
  // only in the plain count.
  string gb = "A\xA2\xE3\x83\x36\xC9\x34\x90\x30\x81\x30\x81\x30";
  qz_get_gb18030_to_gbk_byte_num(gb.data(), gb.size(), &n);
  EXPECT_EQ(n, 1u + 1 + 2 + 2 + 2);
  qz_get_gb18030_to_gbk_byte_num_ex(gb.data(), gb.size(), &n);
  EXPECT_EQ(n, 1u + 1 + 2 + 2);
  using G = i32 (*)(const void*, u64, u64*);
  struct FG {
    F f;
    G g;
  };
  for (auto [f, g] : {FG{qz_GbkToGb18030, qz_get_gbk_to_gb18030_byte_num},
                      FG{qz_GbkToGb18030_ex, qz_get_gbk_to_gb18030_byte_num_ex},
                      FG{qz_Gb18030ToGbk, qz_get_gb18030_to_gbk_byte_num},
                      FG{qz_Gb18030ToGbk_ex, qz_get_gb18030_to_gbk_byte_num_ex}}) {
    // Both texts go through both directions, so a count must also match on bytes of the other code
    // page. 64 bytes hold any result of these 7 and 13 byte sources, so no run stops early.
    for (const string& s : {text, gb}) {
      cstest::Out r = cstest::run_exact(f, s, 64);
      g(s.data(), s.size(), &n);
      EXPECT_EQ(n, r.bytes.size());
    }
  }
}

}  // namespace
