// Legacy ROWID layout from the cluster settings.
#include <gtest/gtest.h>

#include "util/utl_rowid.h"

// Node bits are the fewest that can number the sites: 1000 needs 10, 3 needs 2, 1 needs none.
// Partitions get what is left of 16 bits, or of 20 with dpc, which wins when both are set: 16 - 10
// = 6 bits gives 63, and 20 - 2 = 18 gives 262143. Nothing left gives 0.
TEST(UtlRowidLayout, BitsAndLimitsBySettings) {
  struct Case {
    u32 sites;
    i32 mpp;
    i32 dpc;
    u32 node_bits;
    u32 max_node;
    u32 max_part;
    u32 row_bits;
  } cases[] = {
      {1024, 1, 0, 10, 1023, 63, 48},
      {1000, 1, 0, 10, 1023, 63, 48},
      {2, 1, 0, 1, 1, 32767, 48},
      {1, 1, 0, 0, 0, 65535, 48},
      {0, 1, 0, 0, 0, 65535, 48},
      {16, 0, 1, 4, 15, 65535, 44},
      {3, 1, 1, 2, 3, 262143, 44},
      {16, 0, 0, 0, 0, 0xFFFE, 48},  // neither: no node bits, 0xFFFE partitions
      {1u << 20, 0, 1, 20, 0xFFFFF, 0, 44},
      {1u << 17, 1, 0, 17, 0x1FFFF, 0, 48},  // more node bits than the field holds
  };
  for (const auto& c : cases) {
    const u32 e = utl_rowid_get_n_bits_for_epno_org(c.sites, c.mpp, c.dpc);
    EXPECT_EQ(e, c.node_bits) << c.sites;
    EXPECT_EQ(utl_rowid_get_max_epno_org(static_cast<u16>(e), c.mpp, c.dpc), c.max_node) << c.sites;
    EXPECT_EQ(utl_rowid_get_max_hpno_org(c.sites, c.mpp, c.dpc), c.max_part) << c.sites;
    EXPECT_EQ(utl_rowid_get_n_bits_for_real_org(c.sites, c.mpp, c.dpc), c.row_bits) << c.sites;
  }
  EXPECT_EQ(utl_rowid_get_n_bits_for_epno_org(0xFFFFFFFFu, 1, 0), 32u);
  // All ones cannot come from a 32-bit shift, since 1u << 32 is undefined.
  EXPECT_EQ(utl_rowid_get_max_epno_org(32, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(utl_rowid_get_max_epno_org(5, 0, 0), 0u);
}
