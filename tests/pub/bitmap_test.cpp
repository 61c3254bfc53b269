// Bit runs in byte bitmaps, and the small text utilities beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pub/bitmap.h"
#include "pub/qz_text.h"

namespace {

TEST(Bitmap, SetValCrossesByteBoundaries) {
  u8 bm[3] = {0xFF, 0xFF, 0xFF};
  bitmap_set_val(bm, 0, 0, 5, 10);  // bits 5-7 of byte 0, 0-6 of byte 1
  EXPECT_EQ(bm[0], 0x1F);
  EXPECT_EQ(bm[1], 0x80);
  EXPECT_EQ(bm[2], 0xFF);
  bitmap_set_val(bm, 1, 0, 6, 17);  // across a whole byte
  EXPECT_EQ(bm[0], 0xDF);
  EXPECT_EQ(bm[1], 0xFF);
  EXPECT_EQ(bm[2], 0xFF);
  bitmap_set_val(bm, 0, 1, 0, 8);
  EXPECT_EQ(bm[1], 0x00);
}

TEST(Bitmap, ForwardSearchFindsTheLowestRun) {
  // Byte 0 = 0x0F: bits 0-3 used, 4-7 free; byte 1 = 0x10: bit 12 used.
  struct Row {
    u32 start, n, end;
    i32 value;
    u32 expect;
  } rows[] = {
      {64, 3, 88, 0, 68},
      {64, 4, 88, 0, 68},  // bits 4-7
      {64, 5, 88, 0, 68},  // bits 4-8 (bit 8 of byte 1 is free)
      {64, 9, 88, 0, 77},  // bit 12 breaks the run from 68
      {64, 4, 88, 1, 64},
      {65, 4, 88, 1, BITMAP_NOT_FOUND},
      {76, 1, 88, 1, 76},
      {68, 4, 71, 0, BITMAP_NOT_FOUND},  // run must end by `end`
      {70, 0, 88, 0, BITMAP_NOT_FOUND},  // no bits asked for
      {88, 1, 88, 0, BITMAP_NOT_FOUND},
      {10, 1, 88, 0, BITMAP_NOT_FOUND},  // before the base
  };
  for (const Row& r : rows) {
    u8 bm[3] = {0x0F, 0x10, 0x00};
    EXPECT_EQ(bitmap_get_next_val_forward(bm, r.start, r.n, r.end, r.value, 0, 64), r.expect)
        << r.start << " " << r.n << " " << r.end << " " << r.value;
  }
}

TEST(Bitmap, ClaimFlipsTheRun) {
  u8 bm[3] = {0x0F, 0x10, 0x00};
  EXPECT_EQ(bitmap_get_next_val_forward(bm, 64, 3, 88, 0, 1, 64), 68u);
  EXPECT_EQ(bm[0], 0x7F);
  EXPECT_EQ(bitmap_get_next_val_forward(bm, 64, 3, 88, 0, 1, 64), 71u);  // 71, 72, 73
  EXPECT_EQ(bm[0], 0xFF);
  EXPECT_EQ(bm[1], 0x13);
  EXPECT_EQ(bitmap_get_next_val_forward(bm, 64, 2, 88, 1, 1, 64), 64u);
  EXPECT_EQ(bm[0], 0xFC);
  // Long runs over whole bytes.
  std::vector<u8> big(64, 0xFF);
  big[40] = 0x00;
  big[41] = 0x00;
  big[42] = 0x01;
  EXPECT_EQ(bitmap_get_next_val_forward(big.data(), 0, 16, 512, 0, 1, 0), 320u);
  EXPECT_EQ(big[40], 0xFF);
  EXPECT_EQ(big[41], 0xFF);
  EXPECT_EQ(bitmap_get_next_val_forward(big.data(), 0, 7, 512, 0, 0, 0), 337u);
}

TEST(Bitmap, CycleSearchWrapsAroundTheHint) {
  // Free bits: 2-3 and 12-15.
  u8 bm[2] = {0xF3, 0x0F};
  struct Case {
    u32 hint, n, expect;
  } cases[] = {
      {0, 2, 2},
      {4, 2, 12},                 // from the hint first
      {13, 3, 13},
      {15, 2, 2},                 // nothing fits after the hint: from the start
      {99, 2, 2},                 // a hint past the end is lowered to end - 1
      {3, 2, 12},                 // 2-3 starts before the hint
      {14, 3, BITMAP_NOT_FOUND},  // 12-14 would cross the hint
      {1, 5, BITMAP_NOT_FOUND},
  };
  for (const Case& c : cases) {
    u8 copy[2] = {bm[0], bm[1]};
    EXPECT_EQ(bitmap_get_next_val_cycle(copy, 0, 16, c.hint, c.n, 0, 0, 0), c.expect) << c.hint << " " << c.n;
  }
  EXPECT_EQ(bitmap_get_next_val_cycle(bm, 4, 6, 0, 3, 0, 0, 0), BITMAP_NOT_FOUND);  // end < start + n
}

TEST(QzText, Substr) {
  struct Row {
    i32 start, n;
    i32 rc;
    const char* out;
  } rows[] = {
      {2, 3, 1, "bcd"}, {-1, 1, 1, "f"}, {1, 0, 1, "abcdef"}, {3, 0, 0, ""}, {0, 1, 0, ""},
      {1, -1, 0, ""},   {4, 3, 1, "def"}, {5, 3, 0, ""},      {-6, 2, 1, "ab"}, {-7, 1, 0, ""},
      {-3, 3, 1, "def"},
  };
  for (const Row& r : rows) {
    char out[16] = "unchanged";
    EXPECT_EQ(qz_substr("abcdef", r.start, r.n, out), r.rc) << r.start << " " << r.n;
    if (r.rc) {
      EXPECT_STREQ(out, r.out);
    } else {
      EXPECT_STREQ(out, "unchanged");
    }
  }
}

TEST(QzText, CatWithCapacityAndCopy) {
  char buf[16] = "abcde";
  EXPECT_EQ(qz_strcat_with_len(buf, "xyz", 10), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(qz_strcat_with_len(buf, "xyz", 11), 1);
  EXPECT_STREQ(buf, "abcdexyz");
  char dst[8];
  EXPECT_EQ(qz_strcpy_1(dst, "copy"), dst);
  EXPECT_STREQ(dst, "copy");
}

}  // namespace
