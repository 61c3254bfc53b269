// The row error record: its row flags buffer (reused, replaced, freed
// only when the record allocated it) and the status entries of a chunk.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "dpi/core/dpi_diag.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_row_err.h"

TEST(RowErrInfo, ChunksReuseOrReplaceTheirFlagsAndClearTheirStatus) {
  dpi_diag diag;
  dpi_init_diag(&diag, 3, nullptr);
  auto* ird = static_cast<dpi_desc*>(std::calloc(1, sizeof(dpi_desc)));
  u16 status[8];
  for (u16& s : status) s = 7;
  ird->status_ptr = status;
  dpi_row_err_info err;
  dpi_init_err_info_phase1(&err, &diag, 1, 10);
  EXPECT_EQ(err.col, -1);
  EXPECT_EQ(err.row_flags, nullptr);

  ASSERT_EQ(dpi_init_err_info_phase2(&err, ird, 2, 3, 4), 0);  // rows 2.. of the fetch at application row 3
  EXPECT_EQ(err.row_base, 2);
  EXPECT_EQ(err.status, reinterpret_cast<i16*>(status) + 3);
  const u16 want[8] = {7, 7, 7, 0, 0, 0, 0, 7};
  EXPECT_EQ(std::memcmp(status, want, sizeof want), 0);
  ASSERT_NE(err.row_flags, nullptr);
  EXPECT_EQ(err.row_flags_cap, 4);
  std::memset(err.row_flags, 1, 4);
  dpi_init_err_info_phase3(&err, 5);
  EXPECT_EQ(err.col, 5);

  // A smaller chunk reuses the buffer, cleared whole.
  u8* first = err.row_flags;
  ASSERT_EQ(dpi_init_err_info_phase2(&err, ird, 6, 6, 2), 0);
  EXPECT_EQ(err.row_flags, first);
  EXPECT_EQ(err.col, -1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(first[i], 0) << i;
  // A larger one gets exactly its rows.
  ASSERT_EQ(dpi_init_err_info_phase2(&err, nullptr, 0, 0, 9), 0);
  EXPECT_EQ(err.row_flags_cap, 9);
  EXPECT_EQ(err.status, nullptr);
  dpi_err_info_free(&err);
  EXPECT_EQ(err.row_flags, nullptr);
  dpi_err_info_free(&err);  // twice is harmless

  // A caller's buffer is never freed: too small, it is set aside for one of
  // the record's own, which the record then frees.
  u8 mine[2] = {1, 1};
  dpi_init_err_info_simple(&err, &diag, mine, 2, 1, 10);
  ASSERT_EQ(dpi_err_info_alloc(&err, 2), 0);
  EXPECT_EQ(err.row_flags, mine);
  EXPECT_EQ(mine[0] + mine[1], 0);
  dpi_err_info_free(&err);
  EXPECT_EQ(err.row_flags, mine);
  ASSERT_EQ(dpi_err_info_alloc(&err, 3), 0);
  EXPECT_NE(err.row_flags, mine);
  dpi_err_info_free(&err);
  EXPECT_EQ(err.row_flags, nullptr);

  std::free(ird);
  dpi_deinit_diag(&diag);
}
