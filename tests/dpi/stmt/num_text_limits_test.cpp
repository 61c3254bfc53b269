// Numbers through the test peer's store at the edges of their types: text
// bound to a DOUBLE column and text fetched as a double read as the C
// library reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dpi/store_peer.h"
#include "qzdpi.h"

namespace {

dpointer iv(intptr_t v) { return reinterpret_cast<dpointer>(v); }

// The store answering in row records or in batch packages.
struct NumTextForms : ::testing::TestWithParam<bool> {
  StorePeer& store() { return GetParam() ? batch_peer() : peer(); }
};

// Texts of the double's limits and random texts, bound as one parameter
// array to a DOUBLE and a VARCHAR column and both fetched as doubles: each
// is strtod's value.
TEST_P(NumTextForms, TextIntoDoubleColumnIsTheNearestDouble) {
  std::vector<std::string> texts = {"2.2250738585072014e-308", "6.50508249677620e-296", "1.7976931348623158e308",
                                    "1e23", "1e-307", "3e-308", "4.9e-324", "-2.4703282292062328e-324",
                                    "123456789012345678901234567890e-340"};
  std::mt19937_64 rng(961);
  while (texts.size() < 3000) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    const int n = 1 + static_cast<int>(rng() % 25);
    const int point = static_cast<int>(rng() % static_cast<u64>(n + 2));
    for (int k = 0; k < n; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(t + "e" + std::to_string(static_cast<int>(rng() % 676) - 345));
  }
  const size_t rows = texts.size();
  constexpr size_t W = 48;
  std::vector<char> cells(rows * W, 0);
  std::vector<i32> ids(rows);
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(&cells[r * W], texts[r].c_str(), texts[r].size() + 1);
    ids[r] = static_cast<i32>(r);
  }

  Session s(store());
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE ntd");
  ASSERT_EQ(s.run_ok("CREATE TABLE ntd (id INT, v DOUBLE, t VARCHAR(48))"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO ntd VALUES (?, ?, ?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(static_cast<intptr_t>(rows)), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 0, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DOUBLE, 53, 0, cells.data(), W, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 48, 0, cells.data(), W, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(1), 0);

  ASSERT_EQ(s.run("SELECT id, v, t FROM ntd"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  i32 id = 0;
  double v = 0, t = 0;
  slength ind1 = 0, ind2 = 0, ind3 = 0;
  ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_SLONG, &id, 0, &ind1), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(s.stmt, 2, DSQL_C_DOUBLE, &v, 0, &ind2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(s.stmt, 3, DSQL_C_DOUBLE, &t, 0, &ind3), DSQL_SUCCESS);
  ulength n = 0;
  size_t seen = 0, wrong = 0;
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
    ++seen;
    ASSERT_LT(static_cast<size_t>(id), rows);
    const double ref = std::strtod(texts[static_cast<size_t>(id)].c_str(), nullptr);
    const bool ok = std::memcmp(&v, &ref, sizeof v) == 0 && std::memcmp(&t, &ref, sizeof t) == 0;
    if (!ok && ++wrong <= 5)
      ADD_FAILURE() << "'" << texts[static_cast<size_t>(id)] << "' stored as " << v << ", fetched from text as " << t
                    << ", strtod gives " << ref;
  }
  EXPECT_EQ(seen, rows);
  EXPECT_EQ(wrong, 0u);
  dpi_unbind_columns(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE ntd"), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, NumTextForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Batch" : "Rows"; });

}  // namespace
