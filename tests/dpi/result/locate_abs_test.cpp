// Absolute positioning over a known total: the window it asks for, or
// where it parks the cursor, by row number and rowset size.
#include <cstdlib>

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/stmt_test_util.h"

using LocateAbs = stmt_fixture;

TEST_F(LocateAbs, WindowOrParkByRowAndRowsetSize) {
  auto* cur = static_cast<dpi_cursor*>(std::calloc(1, sizeof(dpi_cursor)));
  dpi_init_cursor(cur, DPI_FORM_ROWS);
  dpi_cursor* saved = stmt->cursor;
  stmt->cursor = cur;
  const struct {
    i64 a;
    u64 s;
    i32 rc;
    i64 start, wanted, pos;  // pos checked only when parked
  } cases[] = {
      {0, 3, 100, 0, 0, DPI_POS_BEFORE},
      {1, 3, 0, 0, 3, 0},
      {9, 3, 0, 8, 2, 0},     // the last two rows of ten
      {10, 3, 0, 9, 1, 0},
      {11, 3, 100, 0, 0, DPI_POS_AFTER},
      {-1, 3, 0, 9, 1, 0},    // the last row: one row, not the rowset
      {-4, 3, 0, 6, 3, 0},
      {-10, 3, 0, 0, 3, 0},
      {-12, 20, 0, 0, 10, 0},  // past the start but within the rowset: from row 1
      {-12, 3, 100, 0, 0, DPI_POS_BEFORE},
      {INT64_MIN, 3, 100, 0, 0, DPI_POS_BEFORE},
  };
  for (const auto& c : cases) {
    cur->total_rows = 10;
    cur->pos = 1;
    cur->rowset_sz = 5;
    stmt->cur_ard->array_size = c.s;
    dpi_fetch_range rg{0, 0, 0};
    EXPECT_EQ(dpi_locate_abs(stmt, c.a, &rg), c.rc) << c.a;
    EXPECT_EQ(rg.wanted, c.wanted) << c.a;
    if (c.rc == 0) {
      EXPECT_EQ(rg.start, c.start) << c.a;
    } else {
      EXPECT_EQ(cur->pos, c.pos) << c.a;
      EXPECT_EQ(cur->rowset_sz, 0) << c.a;
    }
  }
  stmt->cursor = saved;
  std::free(cur);
}
