// The row count by function code: changes report the last reply's count,
// a query without a valid cursor and any other statement -1.
#include "dpi/result/dpi_rows_affect.h"
#include "dpi/stmt_test_util.h"

using RowsAffect = stmt_fixture;

TEST_F(RowsAffect, ByFunctionCode) {
  stmt->diag.row_count = 42;
  const struct {
    i32 fcode;
    i64 want;
  } cases[] = {{2, 42}, {3, 42}, {4, 42}, {28, 42}, {43, 42}, {44, 42}, {69, 42}, {1, -1}, {5, -1}, {0, -1}};
  for (const auto& c : cases) {
    stmt->cur_fcode = 0;
    stmt->fcode = c.fcode;
    i64 n = 7;
    EXPECT_EQ(dpi_get_rows_affect(stmt, &n), 0) << c.fcode;
    EXPECT_EQ(n, c.want) << c.fcode;
  }
  // The current result's code wins over the statement's.
  stmt->fcode = 5;
  stmt->cur_fcode = 44;
  i64 n = 0;
  ASSERT_EQ(dpi_get_rows_affect(stmt, &n), 0);
  EXPECT_EQ(n, 42);
}
