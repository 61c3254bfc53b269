// The bounded reader never moves past its end and leaves itself unchanged
// on a failed read.
#include <gtest/gtest.h>

#include "os/qz_rd.h"

// Reads typed values through a cursor that advances on success and reports false when the
// remaining bytes do not suffice. Integers are little-endian unless the call ends in _be.
TEST(BoundedReader, ReadsLittleAndBigEndianAndStopsAtTheEnd) {
  const u8 buf[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  qz_rd r = qz_rd_make(buf, sizeof buf);
  u8 a;
  u16 b;
  u32 c;
  ASSERT_TRUE(qz_rd_u8(&r, &a));
  ASSERT_TRUE(qz_rd_u16(&r, &b));
  ASSERT_TRUE(qz_rd_u32_be(&r, &c));
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x0302);
  EXPECT_EQ(c, 0x04050607u);
  EXPECT_EQ(qz_rd_left(&r), 2u);
  u64 d = 7;
  const u8* before = r.pos;
  // One, two and four bytes are consumed, so 2 of 9 remain where 8 are needed; position and output
  // must both stay.
  EXPECT_FALSE(qz_rd_u64(&r, &d));
  EXPECT_EQ(r.pos, before);
  EXPECT_EQ(d, 7u);
  i16 e;
  ASSERT_TRUE(qz_rd_i16(&r, &e));
  EXPECT_EQ(e, 0x0908);
  EXPECT_TRUE(qz_rd_at_end(&r));
  EXPECT_FALSE(qz_rd_u8(&r, &a));
}

TEST(BoundedReader, LengthsFromTheInputCannotPassTheEnd) {
  const u8 buf[] = {'a', 'b', 0, 'c', 'd'};
  qz_rd r = qz_rd_make(buf, sizeof buf);
  const char* s;
  size_t n;
  ASSERT_TRUE(qz_rd_cstr(&r, &s, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(s, "ab");
  EXPECT_FALSE(qz_rd_cstr(&r, &s, &n));  // "cd" has no NUL before the end
  const u8* view;
  // A check that added this length to the position could wrap around and pass.
  EXPECT_FALSE(qz_rd_view(&r, SIZE_MAX, &view));
  EXPECT_FALSE(qz_rd_skip(&r, 3));
  char out[2];
  // Succeeds because the failed calls above left the cursor on 'c'.
  ASSERT_TRUE(qz_rd_bytes(&r, out, 2));
  EXPECT_EQ(out[1], 'd');
  qz_rd empty = qz_rd_make(nullptr, 0);
  EXPECT_TRUE(qz_rd_at_end(&empty));
  EXPECT_FALSE(qz_rd_cstr(&empty, &s, &n));
}
