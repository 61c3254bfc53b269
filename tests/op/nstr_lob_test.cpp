// In-memory LOB locators: the absent markers of the extension.
#include <gtest/gtest.h>

#include <cstring>

#include "calc/qzrd.h"
#include "op/nstr.h"

TEST(NstrLob, AbsentExtensionMarkers) {
  u8 loc[64];
  std::memset(loc, 0xAB, sizeof loc);
  loc[0] = 1;
  nstr_lob_fill_extend_data_invalid(loc);
  for (u32 i = 21; i < 39; ++i) EXPECT_EQ(loc[i], 0xFF) << i;  // id, number and the undefined ROWID
  for (u32 i = 39; i < 47; ++i) EXPECT_EQ(loc[i], 0) << i;
  for (u32 i = 1; i < 21; ++i) EXPECT_EQ(loc[i], 0xAB) << i;  // header left as it was
  EXPECT_EQ(loc[47], 0xAB);
  EXPECT_EQ(qzrd_from_bin(loc + 27).row, -1);
  std::memset(loc, 0xAB, sizeof loc);
  loc[0] = 4;  // a kind without the tail
  nstr_lob_fill_extend_data_invalid(loc);
  for (u32 i = 39; i < 47; ++i) EXPECT_EQ(loc[i], 0xAB) << i;
  nstr s{};
  EXPECT_EQ(nstr_bytes(&s), s.buf);
}
