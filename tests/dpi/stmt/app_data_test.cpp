// The client as an application uses it against the test peer: arrays of
// fixed-size types bound with buffer length 0, the processed count of a
// parameter array that sent nothing, text that cannot reach the server's
// code page, and bookmarks of the variable kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dpi/core_restart.h"
#include "dpi/store_peer.h"
#include "qz/charset.h"
#include "qzdpi.h"

namespace {

sdint4 first_code(sdint2 kind, dhandle h) {
  sdint4 code = 0;
  dpi_get_diag_rec(kind, h, 1, &code, nullptr, 0, nullptr);
  return code;
}

dpointer iv(intptr_t v) { return reinterpret_cast<dpointer>(v); }

// One fixed-size C type: the column it is stored in and the bytes of its
// value for row r (0..3).
struct fixed_case {
  const char* what;
  sdint2 ctype;
  sdint2 sqltype;
  const char* column;
  size_t size;
  std::function<void(int r, void* out)> value;
};

template <typename T>
std::function<void(int, void*)> nums(T a, T b, T c, T d) {
  return [=](int r, void* out) {
    const T v[4] = {a, b, c, d};
    std::memcpy(out, &v[r], sizeof(T));
  };
}

dpi_interval_t ym(int type, u32 year, u32 month, i16 sign) {
  dpi_interval_t v{};
  v.interval_type = type;
  v.interval_sign = sign;
  v.intval.year_month.year = year;
  v.intval.year_month.month = month;
  return v;
}

dpi_interval_t ds(int type, u32 day, u32 hour, u32 minute, u32 second, i16 sign) {
  dpi_interval_t v{};
  v.interval_type = type;
  v.interval_sign = sign;
  v.intval.day_second.day = day;
  v.intval.day_second.hour = hour;
  v.intval.day_second.minute = minute;
  v.intval.day_second.second = second;
  return v;
}

std::vector<fixed_case> fixed_cases() {
  std::vector<fixed_case> c = {
      {"SSHORT", DSQL_C_SSHORT, DSQL_SMALLINT, "SMALLINT", 2, nums<i16>(-2, 300, 7, -1000)},
      {"USHORT", DSQL_C_USHORT, DSQL_INT, "INT", 2, nums<u16>(1, 65535, 300, 9)},
      {"SLONG", DSQL_C_SLONG, DSQL_INT, "INT", 4, nums<i32>(1, 2, 3, 4)},
      {"SLONG into BIGINT", DSQL_C_SLONG, DSQL_BIGINT, "BIGINT", 4, nums<i32>(-7, 2, 100000, 4)},
      {"ULONG", DSQL_C_ULONG, DSQL_BIGINT, "BIGINT", 4, nums<u32>(1, 4000000000u, 3, 4)},
      {"FLOAT", DSQL_C_FLOAT, DSQL_DOUBLE, "DOUBLE", 4, nums<float>(1.5f, -2.25f, 3.0f, 0.5f)},
      {"DOUBLE", DSQL_C_DOUBLE, DSQL_DOUBLE, "DOUBLE", 8, nums<double>(1.5, 2.75, -3.125, 4e10)},
      {"BIT", DSQL_C_BIT, DSQL_TINYINT, "TINYINT", 1, nums<u8>(1, 0, 0, 1)},
      {"STINYINT", DSQL_C_STINYINT, DSQL_TINYINT, "TINYINT", 1, nums<i8>(-5, 6, 7, 100)},
      {"UTINYINT", DSQL_C_UTINYINT, DSQL_SMALLINT, "SMALLINT", 1, nums<u8>(200, 6, 7, 255)},
      {"SBIGINT", DSQL_C_SBIGINT, DSQL_BIGINT, "BIGINT", 8, nums<i64>(-1, 1LL << 40, 3, 4)},
      {"UBIGINT", DSQL_C_UBIGINT, DSQL_BIGINT, "BIGINT", 8, nums<u64>(1, 1ULL << 40, 3, 4)},
      {"DATE", DSQL_C_DATE, DSQL_DATE, "DATE", sizeof(dpi_date_t),
       nums<dpi_date_t>({2024, 1, 2}, {1999, 12, 31}, {2000, 2, 29}, {1, 1, 1})},
      {"TIMESTAMP", DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, "TIMESTAMP", sizeof(dpi_timestamp_t),
       nums<dpi_timestamp_t>({2024, 1, 2, 3, 4, 5, 0}, {1999, 12, 31, 23, 59, 59, 0}, {2000, 2, 29, 12, 0, 0, 0},
                             {2023, 6, 7, 8, 9, 10, 0})},
      {"TIME", DSQL_C_TIME, DSQL_VARCHAR, "VARCHAR(40)", sizeof(dpi_time_t),
       nums<dpi_time_t>({1, 2, 3}, {23, 59, 59}, {12, 0, 0}, {0, 0, 1})},
  };
  // NUMERIC as integers (scale 0): its digits, sign and magnitude.
  c.push_back({"NUMERIC", DSQL_C_NUMERIC, DSQL_DEC, "DEC(18, 0)", sizeof(dpi_numeric_t), [](int r, void* out) {
                 dpi_numeric_t v{};
                 const u8 digits[4] = {5, 1, 5, 1};
                 v.precision = digits[r];
                 v.scale = 0;
                 v.sign = r == 1 ? 0 : 1;
                 const u32 mag[4] = {12345, 7, 65536, 0};
                 std::memcpy(v.val, &mag[r], 4);
                 std::memcpy(out, &v, sizeof v);
               }});
  // The intervals go through their text in a character column.
  const struct {
    const char* what;
    sdint2 ctype;
    bool year_month;
  } ivs[] = {
      {"INTERVAL_YEAR", DSQL_C_INTERVAL_YEAR, true},
      {"INTERVAL_MONTH", DSQL_C_INTERVAL_MONTH, true},
      {"INTERVAL_YEAR_TO_MONTH", DSQL_C_INTERVAL_YEAR_TO_MONTH, true},
      {"INTERVAL_DAY", DSQL_C_INTERVAL_DAY, false},
      {"INTERVAL_HOUR", DSQL_C_INTERVAL_HOUR, false},
      {"INTERVAL_MINUTE", DSQL_C_INTERVAL_MINUTE, false},
      {"INTERVAL_SECOND", DSQL_C_INTERVAL_SECOND, false},
      {"INTERVAL_DAY_TO_HOUR", DSQL_C_INTERVAL_DAY_TO_HOUR, false},
      {"INTERVAL_DAY_TO_MINUTE", DSQL_C_INTERVAL_DAY_TO_MINUTE, false},
      {"INTERVAL_DAY_TO_SECOND", DSQL_C_INTERVAL_DAY_TO_SECOND, false},
      {"INTERVAL_HOUR_TO_MINUTE", DSQL_C_INTERVAL_HOUR_TO_MINUTE, false},
      {"INTERVAL_HOUR_TO_SECOND", DSQL_C_INTERVAL_HOUR_TO_SECOND, false},
      {"INTERVAL_MINUTE_TO_SECOND", DSQL_C_INTERVAL_MINUTE_TO_SECOND, false},
  };
  for (const auto& i : ivs) {
    const int type = i.ctype - 16;
    const sdint2 ctype = i.ctype;
    const bool year_month = i.year_month;
    c.push_back({i.what, ctype, DSQL_VARCHAR, "VARCHAR(60)", sizeof(dpi_interval_t), [=](int r, void* out) {
                   // Only the fields of the interval's kind hold a value.
                   const bool y = ctype == DSQL_C_INTERVAL_YEAR || ctype == DSQL_C_INTERVAL_YEAR_TO_MONTH;
                   const bool mo = ctype == DSQL_C_INTERVAL_MONTH || ctype == DSQL_C_INTERVAL_YEAR_TO_MONTH;
                   const bool d = ctype == DSQL_C_INTERVAL_DAY || (ctype >= DSQL_C_INTERVAL_DAY_TO_HOUR &&
                                                                  ctype <= DSQL_C_INTERVAL_DAY_TO_SECOND);
                   const bool h = ctype == DSQL_C_INTERVAL_HOUR || ctype == DSQL_C_INTERVAL_DAY_TO_HOUR ||
                                  ctype == DSQL_C_INTERVAL_DAY_TO_MINUTE || ctype == DSQL_C_INTERVAL_DAY_TO_SECOND ||
                                  ctype == DSQL_C_INTERVAL_HOUR_TO_MINUTE || ctype == DSQL_C_INTERVAL_HOUR_TO_SECOND;
                   const bool mi = ctype == DSQL_C_INTERVAL_MINUTE || ctype == DSQL_C_INTERVAL_DAY_TO_MINUTE ||
                                   ctype == DSQL_C_INTERVAL_DAY_TO_SECOND || ctype == DSQL_C_INTERVAL_HOUR_TO_MINUTE ||
                                   ctype == DSQL_C_INTERVAL_HOUR_TO_SECOND ||
                                   ctype == DSQL_C_INTERVAL_MINUTE_TO_SECOND;
                   const bool s = ctype == DSQL_C_INTERVAL_SECOND || ctype == DSQL_C_INTERVAL_DAY_TO_SECOND ||
                                  ctype == DSQL_C_INTERVAL_HOUR_TO_SECOND ||
                                  ctype == DSQL_C_INTERVAL_MINUTE_TO_SECOND;
                   const u32 k = static_cast<u32>(r) + 1;
                   const i16 sign = r == 2 ? 1 : 0;
                   const dpi_interval_t v = year_month ? ym(type, y ? 10 * k : 0, mo ? k + 1 : 0, sign)
                                                       : ds(type, d ? 3 * k : 0, h ? k + 2 : 0, mi ? 10 + k : 0,
                                                            s ? 20 + k : 0, sign);
                   std::memcpy(out, &v, sizeof v);
                 }});
  }
  return c;
}

// The store answering in row records or in batch packages.
struct AppDataForms : ::testing::TestWithParam<bool> {
  StorePeer& store() { return GetParam() ? batch_peer() : peer(); }
};

// A parameter array of four rows, the fixed-size value next to an id and
// an NTS text column, every fixed-size array bound column-wise with buffer
// length 0; then the values read back one by one and as a rowset of four
// into an array bound with buffer length 0, from rows and from batches.
TEST_P(AppDataForms, FixedSizeTypesBoundWithBufferLengthZero) {
  Session s(store());
  ASSERT_TRUE(s.ok);
  for (const fixed_case& c : fixed_cases()) {
    SCOPED_TRACE(c.what);
    s.run("DROP TABLE fx");
    ASSERT_EQ(s.run_ok(("CREATE TABLE fx (id INT, v " + std::string(c.column) + ", tag VARCHAR(8))").c_str()), "");
    std::vector<unsigned char> values(4 * c.size);
    for (int r = 0; r < 4; ++r) c.value(r, values.data() + r * c.size);
    i32 ids[4] = {1, 2, 3, 4};
    char tags[4][8] = {"a", "bb", "ccc", "dddd"};
    slength tag_ind[4] = {DSQL_NTS, DSQL_NTS, DSQL_NTS, DSQL_NTS};
    udint2 status[4] = {99, 99, 99, 99};
    ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO fx VALUES (?, ?, ?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(4), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, status, 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, 0, nullptr),
              DSQL_SUCCESS);
    const ulength prec = c.sqltype == DSQL_DEC ? 18 : 40;
    ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, c.ctype, c.sqltype, prec, 0, values.data(), 0, nullptr),
              DSQL_SUCCESS)
        << diag(DSQL_HANDLE_STMT, s.stmt);
    ASSERT_EQ(dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 8, 0, tags, 8, tag_ind),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(std::vector<udint2>(status, status + 4), std::vector<udint2>(4, DSQL_PARAM_SUCCESS));
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(1), 0);

    // Row by row through get data: what was stored.
    ASSERT_EQ(s.run("SELECT id, v, tag FROM fx"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    ulength n = 0;
    for (int r = 0; r < 4; ++r) {
      ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << r << diag(DSQL_HANDLE_STMT, s.stmt);
      i32 id = 0;
      std::vector<unsigned char> v(c.size, 0xEE);
      char tag[16] = {};
      slength ind = 0;
      ASSERT_TRUE(DSQL_SUCCEEDED(dpi_get_data(s.stmt, 1, DSQL_C_SLONG, &id, 0, &ind)));
      // A negative buffer length is refused whatever the type.
      EXPECT_EQ(dpi_get_data(s.stmt, 2, c.ctype, v.data(), -1, &ind), DSQL_ERROR);
      EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_STR_LEN);
      ASSERT_TRUE(DSQL_SUCCEEDED(dpi_get_data(s.stmt, 2, c.ctype, v.data(), 0, &ind)))
          << diag(DSQL_HANDLE_STMT, s.stmt);
      ASSERT_TRUE(DSQL_SUCCEEDED(dpi_get_data(s.stmt, 3, DSQL_C_NCHAR, tag, sizeof tag, &ind)));
      EXPECT_EQ(id, r + 1);
      EXPECT_EQ(v, std::vector<unsigned char>(values.begin() + r * c.size, values.begin() + (r + 1) * c.size))
          << "row " << r;
      EXPECT_STREQ(tag, tags[r]);
    }
    EXPECT_EQ(dpi_fetch(s.stmt, &n), DSQL_NO_DATA);

    // A rowset of four into arrays bound with buffer length 0.
    ASSERT_EQ(s.run("SELECT id, v FROM fx"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(4), 0), DSQL_SUCCESS);
    i32 out_ids[4] = {};
    std::vector<unsigned char> out(4 * c.size, 0xEE);
    slength inds[4] = {}, id_inds[4] = {};
    ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_SLONG, out_ids, 0, id_inds), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(s.stmt, 2, c.ctype, out.data(), 0, inds), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::vector<i32>(out_ids, out_ids + 4), (std::vector<i32>{1, 2, 3, 4}));
    EXPECT_EQ(out, values);
    for (slength ind : inds) EXPECT_EQ(ind, static_cast<slength>(c.size));
    dpi_unbind_columns(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(1), 0);
  }
  EXPECT_EQ(s.run_ok("DROP TABLE fx"), "");
}

// The same through descriptor records set with length 0: the parameter
// array through the APD, the rowset through the ARD.
TEST_P(AppDataForms, FixedSizeTypesThroughDescriptorRecordsOfLengthZero) {
  Session s(store());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE fd (id INT, v DOUBLE, b BIGINT)"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO fd VALUES (?, ?, ?)")), DSQL_SUCCESS);
  dhdesc apd = nullptr, ard = nullptr;
  ASSERT_EQ(dpi_get_stmt_attr(s.stmt, DSQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_stmt_attr(s.stmt, DSQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), DSQL_SUCCESS);
  i32 ids[3] = {1, 2, 3};
  double vs[3] = {0.5, -1.25, 8.0};
  i64 bs[3] = {-1, 1LL << 40, 7};
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(3), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_rec(apd, 1, DSQL_C_SLONG, 0, 0, 0, 0, ids, nullptr, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_rec(apd, 2, DSQL_C_DOUBLE, 0, 0, 0, 0, vs, nullptr, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_rec(apd, 3, DSQL_C_SBIGINT, 0, 0, 0, 0, bs, nullptr, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(1), 0);
  ASSERT_EQ(s.run("SELECT id, v, b FROM fd"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), DSQL_SUCCESS);
  i32 out_ids[3] = {};
  double out_vs[3] = {};
  i64 out_bs[3] = {};
  ASSERT_EQ(dpi_set_desc_rec(ard, 1, DSQL_C_SLONG, 0, 0, 0, 0, out_ids, nullptr, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_rec(ard, 2, DSQL_C_DOUBLE, 0, 0, 0, 0, out_vs, nullptr, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_rec(ard, 3, DSQL_C_SBIGINT, 0, 0, 0, 0, out_bs, nullptr, nullptr), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<i32>(out_ids, out_ids + 3), std::vector<i32>(ids, ids + 3));
  EXPECT_EQ(std::vector<double>(out_vs, out_vs + 3), std::vector<double>(vs, vs + 3));
  EXPECT_EQ(std::vector<i64>(out_bs, out_bs + 3), std::vector<i64>(bs, bs + 3));
  dpi_unbind_columns(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(1), 0);
  EXPECT_EQ(s.run_ok("DROP TABLE fd"), "");
}

// Fixed-size targets that the columns above do not reach: the single-field
// intervals from an integer, a time and a date from a timestamp, read by
// get data and by a bound column, both with buffer length 0.
TEST_P(AppDataForms, FixedSizeTargetsOfOtherColumnsWithBufferLengthZero) {
  Session s(store());
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE fo");
  ASSERT_EQ(s.run_ok("CREATE TABLE fo (i INT, t TIMESTAMP)"), "");
  i32 five = 5;
  dpi_timestamp_t ts{2024, 1, 2, 3, 4, 5, 0};
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO fo VALUES (?, ?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &five, 0, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 26, 0, &ts, 0, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  auto bytes_of = [](const auto& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    return std::vector<unsigned char>(b, b + sizeof v);
  };
  const struct {
    const char* what;
    udint2 col;
    sdint2 ctype;
    std::vector<unsigned char> want;
  } cases[] = {
      {"YEAR", 1, DSQL_C_INTERVAL_YEAR, bytes_of(ym(DPI_IV_YEAR, 5, 0, 0))},
      {"MONTH", 1, DSQL_C_INTERVAL_MONTH, bytes_of(ym(DPI_IV_MONTH, 0, 5, 0))},
      {"DAY", 1, DSQL_C_INTERVAL_DAY, bytes_of(ds(DPI_IV_DAY, 5, 0, 0, 0, 0))},
      {"HOUR", 1, DSQL_C_INTERVAL_HOUR, bytes_of(ds(DPI_IV_HOUR, 0, 5, 0, 0, 0))},
      {"MINUTE", 1, DSQL_C_INTERVAL_MINUTE, bytes_of(ds(DPI_IV_MINUTE, 0, 0, 5, 0, 0))},
      {"SECOND", 1, DSQL_C_INTERVAL_SECOND, bytes_of(ds(DPI_IV_SECOND, 0, 0, 0, 5, 0))},
      {"DATE", 2, DSQL_C_DATE, bytes_of(dpi_date_t{2024, 1, 2})},
      {"TIME", 2, DSQL_C_TIME, bytes_of(dpi_time_t{3, 4, 5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool bound : {false, true}) {
      ASSERT_EQ(s.run("SELECT i, t FROM fo"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
      std::vector<unsigned char> out(c.want.size(), 0xEE);
      slength ind = 0;
      if (bound) {
        ASSERT_EQ(dpi_bind_col(s.stmt, c.col, c.ctype, out.data(), 0, &ind), DSQL_SUCCESS);
      }
      ulength n = 0;
      ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
      if (!bound) {
        ASSERT_EQ(dpi_get_data(s.stmt, c.col, c.ctype, out.data(), 0, &ind), DSQL_SUCCESS)
            << diag(DSQL_HANDLE_STMT, s.stmt);
      }
      EXPECT_EQ(out, c.want) << (bound ? "bound" : "get data");
      EXPECT_EQ(ind, static_cast<slength>(c.want.size()));
      dpi_unbind_columns(s.stmt);
    }
  }
  EXPECT_EQ(s.run_ok("DROP TABLE fo"), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, AppDataForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "batch" : "rows"; });

// A statement with one marker and a parameter bound past it: the execution
// is refused before anything goes to the server, and unbinding drops the
// binding, so the statement runs again with its one parameter.
TEST(AppData, AParameterBoundPastTheMarkersIsRefusedAndUnbindingMendsIt) {
  Session s;
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE pm");
  ASSERT_EQ(s.run_ok("CREATE TABLE pm (a INT, b VARCHAR(8))"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO pm VALUES (?, 'p')")), DSQL_SUCCESS);
  i32 a = 1, b = 2;
  for (udint2 n : {1, 2})
    ASSERT_EQ(dpi_bind_param(s.stmt, n, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, n == 1 ? &a : &b, 0, nullptr),
              DSQL_SUCCESS);
  udint2 count = 0;
  ASSERT_EQ(dpi_number_params(s.stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dpi_exec(s.stmt), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_PARAM_COUNT);
  ASSERT_EQ(dpi_unbind_params(s.stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_number_params(s.stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &a, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  EXPECT_EQ(s.column1("SELECT a FROM pm"), std::vector<std::string>{"1"});
  EXPECT_EQ(s.run_ok("DROP TABLE pm"), "");
}

// Five rows, row 3 out of range and batch errors not ignored: nothing is
// sent, so nothing counts as processed; with thousands of rows the count
// stops at the rows of the messages that went out, which are the rows
// stored.
TEST(AppData, TheProcessedCountCountsOnlyRowsSent) {
  Session s;
  ASSERT_TRUE(s.ok);
  for (const size_t rows : {size_t{5}, size_t{30000}}) {
    SCOPED_TRACE(rows);
    ASSERT_EQ(s.run_ok("CREATE TABLE pc_rows (n TINYINT, t VARCHAR(200))"), "");
    const size_t bad = rows == 5 ? 2 : 25000;
    std::vector<i32> vals(rows, 1);
    vals[bad] = 300;
    std::vector<char> text(rows * 200, 'x');
    std::vector<slength> text_len(rows, 199);
    std::vector<udint2> status(rows, 99);
    ulength processed = 12345;
    ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO pc_rows VALUES (?, ?)")), DSQL_SUCCESS);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(static_cast<intptr_t>(rows)), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_TINYINT, 3, 0, vals.data(), 0, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 200, 0, text.data(), 200,
                             text_len.data()),
              DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec(s.stmt), DSQL_ERROR);
    EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), -70012);
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(1), 0);
    EXPECT_EQ(status[bad], DSQL_PARAM_ERROR);
    size_t done = 0;
    while (done < rows && status[done] == DSQL_PARAM_SUCCESS) ++done;
    EXPECT_EQ(done, static_cast<size_t>(processed));
    EXPECT_LE(processed, bad);
    for (size_t r = done; r < rows; ++r) {
      if (r != bad) {
        ASSERT_EQ(status[r], DSQL_PARAM_UNUSED) << r;
      }
    }
    if (rows == 5) {
      EXPECT_EQ(processed, 0u);
    }
    const std::vector<std::string> stored = s.column1("SELECT n FROM pc_rows");
    EXPECT_EQ(stored.size(), static_cast<size_t>(processed));
    EXPECT_EQ(s.run_ok("DROP TABLE pc_rows"), "");
  }
}

// A session of a library restarted on a UTF-8 client code page (the peer
// keeps GB18030), with CHAR_CHK as given.
struct utf8_client {
  restart_with_file lib;
  explicit utf8_client(const char* char_chk)
      : lib(std::string("CHAR_CODE=(PG_UTF8)\n") + (char_chk != nullptr ? char_chk : "")) {}
};

std::string bytes(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

struct text_case {
  const char* what;
  std::string in;      // the parameter's bytes (UTF-8 application text)
  std::string stored;  // read back as UTF-8 under lenient conversion
};

const std::vector<text_case>& bad_texts() {
  static const std::vector<text_case> c = {
      {"stray bytes", "ab\xff\xfe", "ab\xef\xbc\x9f\xef\xbc\x9f"},
      {"a cut last character", "ab\xc3", "ab"},
      {"a surrogate", "\xed\xa0\x80x", "\xef\xbc\x9f\xef\xbc\x9f\xef\xbc\x9fx"},
      {"an over-long form", "\xc0\xafx", "\xef\xbc\x9f\xef\xbc\x9fx"},
  };
  return c;
}

DPIRETURN insert_text(Session& s, const std::string& text, sdint2 ctype = DSQL_C_NCHAR) {
  std::string buf = text;
  slength len = static_cast<slength>(buf.size());
  dpi_close_cursor(s.stmt);
  if (dpi_prepare(s.stmt, sb("INSERT INTO tx VALUES (?)")) != DSQL_SUCCESS) return DSQL_ERROR;
  if (dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, ctype, DSQL_VARCHAR, 40, 0, buf.data(), len, &len) != DSQL_SUCCESS)
    return DSQL_ERROR;
  const DPIRETURN rc = dpi_exec(s.stmt);
  return rc;
}

// The first column of the first row of a query as UTF-16 text.
std::u16string first_wide(Session& s, const char* sql) {
  if (s.run(sql) != DSQL_SUCCESS) return u"(failed)";
  char16_t out[32] = {};
  slength ind = 0;
  ulength n = 0;
  dpi_bind_col(s.stmt, 1, DSQL_C_WCHAR, out, sizeof out, &ind);
  const DPIRETURN rc = dpi_fetch(s.stmt, &n);
  dpi_unbind_columns(s.stmt);
  dpi_close_cursor(s.stmt);
  return rc == DSQL_SUCCESS ? std::u16string(out) : u"(no row)";
}

sdint4 diag_int(Session& s, sdint2 field) {
  sdint4 v = -999;
  dpi_get_diag_field(DSQL_HANDLE_STMT, s.stmt, 1, field, &v, 0, nullptr);
  return v;
}

// Text that does not convert to the server's code page is refused with
// -70023 on its parameter and nothing is sent; valid text converts.
TEST(AppData, ParameterTextThatDoesNotConvertIsRefused) {
  utf8_client lib(nullptr);
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tx (t VARCHAR(40))"), "");
  for (const text_case& c : bad_texts()) {
    EXPECT_EQ(insert_text(s, c.in), DSQL_ERROR) << c.what;
    EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_PARAM_VALUE) << c.what;
    EXPECT_EQ(diag_int(s, DSQL_DIAG_COLUMN_NUMBER), 1) << c.what;
  }
  // UTF-16 with a high surrogate alone.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(insert_text(s, std::string(reinterpret_cast<const char*>(lone), sizeof lone), DSQL_C_WCHAR), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_PARAM_VALUE);
  EXPECT_EQ(s.column1("SELECT t FROM tx"), std::vector<std::string>{});
  // Text that converts: Chinese, a character beyond the BMP, and the
  // same as UTF-16.
  const std::string good = "ab\xe4\xb8\xad\xf0\x9f\x98\x80";
  EXPECT_EQ(insert_text(s, good), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  const char16_t wide[] = {u'a', u'b', 0x4E2D, 0xD83D, 0xDE00};
  EXPECT_EQ(insert_text(s, std::string(reinterpret_cast<const char*>(wide), sizeof wide), DSQL_C_WCHAR),
            DSQL_SUCCESS)
      << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(s.column1("SELECT t FROM tx"), (std::vector<std::string>{good, good}));
  dpi_unbind_params(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE tx"), "");
}

// Asked for lenient conversion (CHAR_CHK 0), the code pages' replacement
// characters stand, and the call says so: success with information and a
// warning on the parameter.
TEST(AppData, LenientConversionWarnsOfWhatItReplaced) {
  utf8_client lib("CHAR_CHK=(0)\n");
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tx (t VARCHAR(40))"), "");
  std::vector<std::string> want;
  for (const text_case& c : bad_texts()) {
    EXPECT_EQ(insert_text(s, c.in), DSQL_SUCCESS_WITH_INFO) << c.what;
    EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_WARN_CHAR_NOT_INTEGRATED) << c.what;
    EXPECT_EQ(diag_int(s, DSQL_DIAG_COLUMN_NUMBER), 1) << c.what;
    want.push_back(c.stored);
  }
  EXPECT_EQ(insert_text(s, "plain"), DSQL_SUCCESS);
  want.push_back("plain");
  const std::vector<std::string> got = s.column1("SELECT t FROM tx");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(bytes(got[i]), bytes(want[i])) << i;
  dpi_unbind_params(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE tx"), "");
}

// SQL text of the UTF-16 calls: an unpaired surrogate is refused in the
// client; a pair is one character.
TEST(AppData, WideSqlTextWithAnUnpairedSurrogateIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tw (t VARCHAR(40))"), "");
  auto wide = [](const std::u16string& t) { return std::u16string(t) + u'\0'; };
  std::u16string bad = wide(u"INSERT INTO tw VALUES('a\xD800')");
  EXPECT_EQ(dpi_exec_directW(s.stmt, reinterpret_cast<sdbyte*>(bad.data()), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_PARAM_VALUE);
  std::u16string low = wide(u"INSERT INTO tw VALUES('\xDC00')");
  EXPECT_EQ(dpi_exec_directW(s.stmt, reinterpret_cast<sdbyte*>(low.data()), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_PARAM_VALUE);
  std::u16string good = wide(u"INSERT INTO tw VALUES('a\xD83D\xDE00')");
  EXPECT_EQ(dpi_exec_directW(s.stmt, reinterpret_cast<sdbyte*>(good.data()), DSQL_NTS), DSQL_SUCCESS)
      << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(first_wide(s, "SELECT t FROM tw"), u"a\xD83D\xDE00");
  EXPECT_EQ(s.column1("SELECT t FROM tw").size(), 1u);
  EXPECT_EQ(s.run_ok("DROP TABLE tw"), "");
}

// Under LANG=C.UTF-8 the client's code page is UTF-8: text bound as
// narrow text reads back the same as UTF-16 and as narrow text.
TEST(AppData, TextRoundTripUnderTheCUtf8Locale) {
  EnvGuard lc_all("LC_ALL", nullptr), lc_ctype("LC_CTYPE", nullptr), lang("LANG", "C.UTF-8");
  restart_with_file lib("");
  Session s;
  ASSERT_TRUE(s.ok);
  sdint4 code = 0;
  ASSERT_EQ(dpi_get_con_attr(s.con, DSQL_ATTR_LOCAL_CODE, &code, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(code, 1);  // UTF-8
  ASSERT_EQ(s.run_ok("CREATE TABLE tx (t VARCHAR(40))"), "");
  const std::string text = "caf\xc3\xa9 \xe4\xb8\xad";  // café 中
  EXPECT_EQ(insert_text(s, text), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  EXPECT_EQ(s.column1("SELECT t FROM tx"), std::vector<std::string>{text});
  EXPECT_EQ(first_wide(s, "SELECT t FROM tx"), u"caf\u00e9 \u4e2d");
  EXPECT_EQ(s.run_ok("DROP TABLE tx"), "");
}

// SQL text of the UTF-16 calls with a NUL inside its length: refused, where
// the text before the NUL ran (a DELETE of every row, a query of every row).
TEST(AppData, WideSqlTextWithANulInsideIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tn (n INT)"), "");
  for (const char* sql : {"INSERT INTO tn VALUES (1)", "INSERT INTO tn VALUES (2)", "INSERT INTO tn VALUES (3)"})
    ASSERT_EQ(s.run_ok(sql), "");
  const std::u16string nul(1, u'\0');
  auto w = [](std::u16string& t) { return reinterpret_cast<sdbyte*>(t.data()); };
  auto size = [](const std::u16string& t) { return static_cast<sdint4>(t.size() * 2); };
  std::u16string del = u"DELETE FROM tn" + nul + u" WHERE n = 2";
  EXPECT_EQ(dpi_exec_directW(s.stmt, w(del), size(del)), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_STR_LEN);
  std::u16string sel = u"SELECT n FROM tn" + nul + u" WHERE n = 3";
  EXPECT_EQ(dpi_prepareW(s.stmt, w(sel), size(sel)), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_STR_LEN);
  EXPECT_EQ(s.column1("SELECT n FROM tn"), (std::vector<std::string>{"1", "2", "3"}));
  dpi_close_cursor(s.stmt);
  // Without the NUL each does what it says.
  del = u"DELETE FROM tn WHERE n = 2";
  EXPECT_EQ(dpi_exec_directW(s.stmt, w(del), size(del)), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  sel = u"SELECT n FROM tn WHERE n = 3";
  ASSERT_EQ(dpi_prepareW(s.stmt, w(sel), size(sel)), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  i32 n = 0;
  ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_SLONG, &n, 0, nullptr), DSQL_SUCCESS);
  ulength rows = 0;
  EXPECT_EQ(dpi_fetch(s.stmt, &rows), DSQL_SUCCESS);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dpi_fetch(s.stmt, &rows), DSQL_NO_DATA);
  dpi_unbind_columns(s.stmt);
  EXPECT_EQ(s.column1("SELECT n FROM tn"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(s.run_ok("DROP TABLE tn"), "");
}

// Client code pages whose text reaches the server (GB18030) unconverted,
// or copied from GBK: a sequence the code page does not have, and its
// valid text.
struct local_page {
  const char* what;
  i32 code;
  std::string valid;  // one Chinese or Korean character
};
const local_page kPages[] = {
    {"GBK", PG_GBK, "\xd6\xd0"},
    {"GB18030", PG_GB18030, "\xd6\xd0"},
    {"BIG5", PG_BIG5, "\xa4\xa4"},
    {"EUC-KR", PG_EUC_KR, "\xb0\xa1"},
};
// A pair the code page does not have (also after a word of ASCII), a lone
// lead byte at the end, 0xFF.
const std::string kInvalid[] = {"a\x81 b", "abcdefgh\x81 i", "ab\x81", "\xff"};

// How a narrow parameter gives its length: DSQL_NTS, its length, or no
// length at all (DSQL_C_NCHAR measured to its terminator within the
// buffer).  The last two go as their bytes when no conversion applies.
enum class len_form { nts, counted, measured };

DPIRETURN insert_pair(Session& s, sdint2 ctype, const std::string& text, len_form form = len_form::counted) {
  dpi_close_cursor(s.stmt);
  dpi_unbind_params(s.stmt);
  std::string buf = text;
  slength len = form == len_form::nts ? DSQL_NTS : static_cast<slength>(buf.size());
  if (dpi_prepare(s.stmt, sb("INSERT INTO tc VALUES (7, ?)")) != DSQL_SUCCESS) return DSQL_ERROR;
  if (dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, ctype, DSQL_VARCHAR, 40, 0, buf.data(),
                     static_cast<slength>(buf.size() + 1), form == len_form::measured ? nullptr : &len) != DSQL_SUCCESS)
    return DSQL_ERROR;
  return dpi_exec(s.stmt);
}

std::string insert_sql(const std::string& text) {
  return "INSERT INTO tc VALUES (6, '" + text + "')";
}

// Text that is not valid in the client's code page is refused before it is
// sent, though nothing converts it on the way: -70037 for SQL text, -70023
// on a DSQL_C_CHAR or DSQL_C_NCHAR parameter; nothing is stored.  Valid
// text goes and reads back as it was.
TEST(AppData, TextInvalidInTheClientsCodePageIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tc (n INT, t VARCHAR(40))"), "");
  for (const local_page& p : kPages) {
    ASSERT_EQ(dpi_set_con_attr(s.con, DSQL_ATTR_LOCAL_CODE, iv(p.code), 0), DSQL_SUCCESS);
    for (const std::string& bad : kInvalid) {
      const std::string where = std::string(p.what) + " " + bytes(bad);
      EXPECT_EQ(s.run(insert_sql(bad).c_str()), DSQL_ERROR) << where;
      EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_STR_NOT_INTEGRATED) << where;
      const struct {
        sdint2 ctype;
        len_form form;
      } binds[] = {{DSQL_C_CHAR, len_form::counted},
                   {DSQL_C_NCHAR, len_form::nts},
                   {DSQL_C_NCHAR, len_form::counted},
                   {DSQL_C_NCHAR, len_form::measured}};
      for (const auto& b : binds) {
        const std::string how = where + " C type " + std::to_string(b.ctype) + " form " +
                                std::to_string(static_cast<int>(b.form));
        EXPECT_EQ(insert_pair(s, b.ctype, bad, b.form), DSQL_ERROR) << how;
        EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_ERR_INVALID_PARAM_VALUE) << how;
      }
    }
    EXPECT_EQ(s.column1("SELECT t FROM tc"), std::vector<std::string>{}) << p.what;
    EXPECT_EQ(s.run_ok(insert_sql(p.valid).c_str()), "") << p.what;
    EXPECT_EQ(insert_pair(s, DSQL_C_CHAR, p.valid), DSQL_SUCCESS) << p.what << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(insert_pair(s, DSQL_C_NCHAR, p.valid, len_form::measured), DSQL_SUCCESS)
        << p.what << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(s.column1("SELECT t FROM tc"), (std::vector<std::string>{p.valid, p.valid, p.valid})) << p.what;
    if (p.code == PG_GBK || p.code == PG_GB18030) {
      EXPECT_EQ(first_wide(s, "SELECT t FROM tc"), u"\u4e2d") << p.what;
    }
    EXPECT_EQ(s.run_ok("DELETE FROM tc"), "");
  }
  EXPECT_EQ(s.run_ok("DROP TABLE tc"), "");
}

// Under lenient conversion (CHAR_CHK 0) such text goes with the warning,
// GBK to a GB18030 server with the invalid lead byte replaced and the
// space after it kept; a lone lead byte at the end of SQL text is left
// out with the warning too.
TEST(AppData, LenientConversionSendsInvalidLocalTextWithAWarning) {
  restart_with_file lib("CHAR_CHK=(0)\n");
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE tc (n INT, t VARCHAR(40))"), "");
  ASSERT_EQ(dpi_set_con_attr(s.con, DSQL_ATTR_LOCAL_CODE, iv(PG_GBK), 0), DSQL_SUCCESS);
  EXPECT_EQ(s.run(insert_sql("a\x81 b").c_str()), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_WARN_CHAR_NOT_INTEGRATED);
  EXPECT_EQ(insert_pair(s, DSQL_C_CHAR, "a\x81 b"), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_WARN_CHAR_NOT_INTEGRATED);
  // A last character the end of the text cuts off is left out.
  EXPECT_EQ(s.run("SELECT t FROM tc\x81"), DSQL_SUCCESS_WITH_INFO) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), DPI_WARN_CHAR_NOT_INTEGRATED);
  ASSERT_EQ(dpi_set_con_attr(s.con, DSQL_ATTR_LOCAL_CODE, iv(PG_GB18030), 0), DSQL_SUCCESS);
  EXPECT_EQ(s.column1("SELECT t FROM tc"), (std::vector<std::string>{"a\xa3\xbf b", "a\xa3\xbf b"}));
  EXPECT_EQ(s.run_ok("DROP TABLE tc"), "");
}

// Bookmarks of the variable kind are the same 12-byte ROWIDs, bound as
// column 0 over a rowset, fetched by and used by bulk fetches.
TEST(AppData, VariableBookmarksOnTheBoundPath) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE bm (n INT)"), "");
  for (const char* sql : {"INSERT INTO bm VALUES (10)", "INSERT INTO bm VALUES (20)", "INSERT INTO bm VALUES (30)"})
    ASSERT_EQ(s.run_ok(sql), "");
  dpi_close_cursor(s.stmt);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_CURSOR_TYPE, iv(DSQL_CURSOR_STATIC), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_USE_BOOKMARKS, iv(DSQL_UB_VARIABLE), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), DSQL_SUCCESS);
  udint2 status[3] = {99, 99, 99};
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
  ASSERT_EQ(s.run("SELECT n FROM bm"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  unsigned char marks[3][12] = {};
  slength mark_ind[3] = {};
  i32 ns[3] = {};
  ASSERT_EQ(dpi_bind_col(s.stmt, 0, DSQL_C_BINARY, marks, 12, mark_ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_SLONG, ns, 0, nullptr), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<udint2>(status, status + 3), std::vector<udint2>(3, DSQL_ROW_SUCCESS));
  EXPECT_EQ(std::vector<i32>(ns, ns + 3), (std::vector<i32>{10, 20, 30}));
  for (slength i : mark_ind) EXPECT_EQ(i, 12);
  // Get data agrees with the bound bookmark of the current row.
  ASSERT_EQ(dpi_set_pos(s.stmt, 2, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  unsigned char one[12] = {};
  slength one_ind = 0;
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_get_data(s.stmt, 0, DSQL_C_BINARY, one, sizeof one, &one_ind)))
      << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(std::memcmp(one, marks[1], 12), 0);
  // A fetch by bookmark starts at the bookmark's row.
  unsigned char third[12];
  std::memcpy(third, marks[2], 12);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_FETCH_BOOKMARK_PTR, third, 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(1), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch_scroll(s.stmt, DSQL_FETCH_BOOKMARK, 0, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(ns[0], 30);
  // Rows fetched again by their bookmarks.
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(3), 0), DSQL_SUCCESS);
  std::memcpy(marks[0], third, 12);  // row 0 asks for the third row again
  ns[0] = ns[1] = ns[2] = 0;
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_bulk_operation(s.stmt, DSQL_FETCH_BY_BOOKMARK))) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(std::vector<i32>(ns, ns + 3), (std::vector<i32>{30, 20, 30}));
  dpi_unbind_columns(s.stmt);
  dpi_close_cursor(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(1), 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_USE_BOOKMARKS, iv(DSQL_UB_OFF), 0);
  EXPECT_EQ(s.run_ok("DROP TABLE bm"), "");
}

}  // namespace
