// Numbers through the test peer's store at the edges of their types: text
// bound to a DOUBLE column and text fetched as a double read as the C
// library reads them; DOUBLE and REAL values at the integer types' limits
// fetched into every integer C type; doubles at REAL's limit bound to a
// REAL column.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dpi/store_peer.h"
#include "qzdpi.h"

namespace {

// The attribute call takes its value as a pointer, so an integer such as a row count travels in
// the pointer's own bits. Attributes that want an address, such as the row status array, are given
// a real pointer instead.
dpointer iv(intptr_t v) { return reinterpret_cast<dpointer>(v); }

// The store answering in row records or in batch packages.
struct NumTextForms : ::testing::TestWithParam<bool> {
  // False picks peer() and true picks batch_peer(), so a test that opens its session through
  // store() runs once against each form of answer.
  StorePeer& store() { return GetParam() ? batch_peer() : peer(); }
};

// Texts of the double's limits and random texts, bound as one parameter
// array to a DOUBLE and a VARCHAR column and both fetched as doubles: each
// is strtod's value.
TEST_P(NumTextForms, TextIntoDoubleColumnIsTheNearestDouble) {
  // The fixed texts sit where rounding is hardest: the smallest normal double, the largest one,
  // and 4.9e-324, the smallest subnormal. -2.4703282292062328e-324 is just over half of that
  // subnormal, so it must round to it and not to zero.
  std::vector<std::string> texts = {"2.2250738585072014e-308", "6.50508249677620e-296", "1.7976931348623158e308",
                                    "1e23", "1e-307", "3e-308", "4.9e-324", "-2.4703282292062328e-324",
                                    "123456789012345678901234567890e-340"};
  // The seed is fixed, so every run builds the same texts and a failure can be repeated.
  std::mt19937_64 rng(961);
  while (texts.size() < 3000) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    // From 1 to 25 digits: beyond 17 a double cannot keep them all, so the conversion has to round
    // correctly.
    const int n = 1 + static_cast<int>(rng() % 25);
    // The point falls on 0 to n + 1 while k stops at n - 1. With n = 3, a point of 0 gives ".123",
    // 2 gives "12.3", and 3 or 4 gives no point at all.
    const int point = static_cast<int>(rng() % static_cast<u64>(n + 2));
    for (int k = 0; k < n; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    // Exponents run from -345 to 330, past both ends of the double's range. Texts too small to
    // represent are kept, as strtod turns them into a subnormal or a signed zero.
    t += "e" + std::to_string(static_cast<int>(rng() % 676) - 345);
    // Text beyond the double's range is refused (below).
    if (!std::isinf(std::strtod(t.c_str(), nullptr))) texts.push_back(t);
  }
  const size_t rows = texts.size();
  // Each cell is as wide as the VARCHAR(48) column. The longest fixed text has 35 characters and a
  // random one at most 32 (sign, 25 digits, point, "e-345"), so text and terminator fit.
  constexpr size_t W = 48;
  std::vector<char> cells(rows * W, 0);
  std::vector<i32> ids(rows);
  for (size_t r = 0; r < rows; ++r) {
    // The extra byte copies the terminator. The bindings below pass no lengths, so that zero is
    // what ends the text inside its cell.
    std::memcpy(&cells[r * W], texts[r].c_str(), texts[r].size() + 1);
    ids[r] = static_cast<i32>(r);
  }

  Session s(store());
  ASSERT_TRUE(s.ok);
  // The outcome is ignored because the table exists only if an earlier run left it behind.
  s.run("DROP TABLE ntd");
  ASSERT_EQ(s.run_ok("CREATE TABLE ntd (id INT, v DOUBLE, t VARCHAR(48))"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO ntd VALUES (?, ?, ?)")), DSQL_SUCCESS);
  // From here one execution reads this many elements from each bound array, so the array pointers
  // must stay valid until it returns.
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(static_cast<intptr_t>(rows)), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 0, nullptr),
            DSQL_SUCCESS);
  // The same cells are bound twice. Here the text becomes a double on its way into the store,
  // while parameter 3 keeps it as text until the fetch, so a mismatch in v or t tells which
  // conversion went wrong.
  ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DOUBLE, 53, 0, cells.data(), W, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 48, 0, cells.data(), W, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  // Back to a single parameter row, so the statements that follow do not run as arrays of 3000.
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
  // Any return other than plain success ends the loop, an error included. The row count after it
  // is what shows an early end.
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
    ++seen;
    // The cast turns a negative id into a huge number, so this one comparison covers both ends
    // before id indexes texts.
    ASSERT_LT(static_cast<size_t>(id), rows);
    const double ref = std::strtod(texts[static_cast<size_t>(id)].c_str(), nullptr);
    // Bytes are compared rather than values because 0.0 == -0.0 is true. A text such as "-0e5"
    // must come back with its sign.
    const bool ok = std::memcmp(&v, &ref, sizeof v) == 0 && std::memcmp(&t, &ref, sizeof t) == 0;
    // The counter moves only for a mismatch and counts them all, but just the first five are
    // printed, so a broken conversion does not flood the log.
    if (!ok && ++wrong <= 5)
      ADD_FAILURE() << "'" << texts[static_cast<size_t>(id)] << "' stored as " << v << ", fetched from text as " << t
                    << ", strtod gives " << ref;
  }
  EXPECT_EQ(seen, rows);
  EXPECT_EQ(wrong, 0u);
  dpi_unbind_columns(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE ntd"), "");
}

sdint4 stmt_code(dhstmt stmt) {
  // Stays 0 when the statement has no diagnostic record, which no expected error code equals.
  sdint4 code = 0;
  dpi_get_diag_rec(DSQL_HANDLE_STMT, stmt, 1, &code, nullptr, 0, nullptr);
  return code;
}

// DOUBLE and REAL values at, just below and just beyond 2^31, 2^32, 2^63
// and 2^64 (and the signed minimums) fetched into every integer C type:
// refused with -70012 and the buffer untouched at and past each limit,
// the exact value with 70005 within it.
TEST_P(NumTextForms, FloatingValuesAtTheIntegerLimits) {
  // A row's id is its index here and in floats, so the two arrays must keep the same length and
  // order. Doubles hold 2147483647 exactly; near 2^63 and 2^64 they are 1024 and 2048 apart just
  // below the limit, so nextafter supplies the closest value within it.
  const double doubles[] = {2147483647.0,           2147483648.0,          -2147483648.0,         -2147483649.0,
                            4294967295.0,           4294967296.0,          std::nextafter(9223372036854775808.0, 0.0),
                            9223372036854775808.0,  -9223372036854775808.0, std::nextafter(-9223372036854775808.0, -1e300),
                            std::nextafter(18446744073709551616.0, 0.0), 18446744073709551616.0, -1.0, 255.0, 65536.0};
  // Floats are coarser: 2147483647 would round up to 2^31, and the nearest float below that is
  // 2147483520. Hence nextafter is needed at 2^31 and 2^32 as well.
  const float floats[] = {std::nextafter(2147483648.0f, 0.0f), 2147483648.0f,  -2147483648.0f,
                          std::nextafter(-2147483648.0f, -1e30f), std::nextafter(4294967296.0f, 0.0f), 4294967296.0f,
                          std::nextafter(9223372036854775808.0f, 0.0f), 9223372036854775808.0f, -9223372036854775808.0f,
                          std::nextafter(-9223372036854775808.0f, -1e30f), std::nextafter(18446744073709551616.0f, 0.0f),
                          18446744073709551616.0f, -1.0f, 255.0f, 65536.0f};
  static_assert(sizeof doubles / sizeof doubles[0] == sizeof floats / sizeof floats[0]);
  const size_t rows = sizeof doubles / sizeof doubles[0];
  // The limits are long double so that 18446744073709551615 stays exact, which takes a 64-bit
  // significand. In a plain double it would become 2^64, and the row holding 2^64 would count as
  // within range.
  struct target {
    sdint2 ctype;
    size_t size;
    long double lo, hi;
  } const targets[] = {
      {DSQL_C_STINYINT, 1, -128.0L, 127.0L},
      {DSQL_C_UTINYINT, 1, 0.0L, 255.0L},
      {DSQL_C_SSHORT, 2, -32768.0L, 32767.0L},
      {DSQL_C_USHORT, 2, 0.0L, 65535.0L},
      {DSQL_C_SLONG, 4, -2147483648.0L, 2147483647.0L},
      {DSQL_C_ULONG, 4, 0.0L, 4294967295.0L},
      {DSQL_C_SBIGINT, 8, -9223372036854775808.0L, 9223372036854775807.0L},
      {DSQL_C_UBIGINT, 8, 0.0L, 18446744073709551615.0L},
  };

  Session s(store());
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE nlim");
  ASSERT_EQ(s.run_ok("CREATE TABLE nlim (id INT, d DOUBLE, r REAL)"), "");
  std::vector<i32> ids(rows);
  for (size_t r = 0; r < rows; ++r) ids[r] = static_cast<i32>(r);
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO nlim VALUES (?, ?, ?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(static_cast<intptr_t>(rows)), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 0, nullptr),
            DSQL_SUCCESS);
  // The bind call takes a non-const pointer even for input, so the cast only drops the const of an
  // array that is read.
  ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_DOUBLE, DSQL_DOUBLE, 53, 0,
                           const_cast<double*>(doubles), 0, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_FLOAT, DSQL_FLOAT, 24, 0, const_cast<float*>(floats),
                           0, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, iv(1), 0);

  // A column's value is taken once per row: a query per target.
  for (const target& t : targets) {
    ASSERT_EQ(s.run("SELECT id, d, r FROM nlim"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    ulength n = 0;
    size_t seen = 0;
    while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
      ++seen;
      // An id the call failed to write stays -1 and is caught by the range check below.
      i32 id = -1;
      slength ind = 0;
      ASSERT_EQ(dpi_get_data(s.stmt, 1, DSQL_C_SLONG, &id, 0, &ind), DSQL_SUCCESS);
      ASSERT_LT(static_cast<size_t>(id), rows);
      for (int col = 2; col <= 3; ++col) {
        // Widening a float or a double to long double loses nothing, so the comparison with the
        // limits is made on the very value that was stored.
        const long double x = col == 2 ? static_cast<long double>(doubles[id]) : static_cast<long double>(floats[id]);
        SCOPED_TRACE(::testing::Message() << (col == 2 ? "DOUBLE " : "REAL ") << static_cast<double>(x)
                                          << " into C type " << t.ctype);
        unsigned char buf[8];
        // The buffer is filled with a marker byte, so that a refused conversion that still wrote
        // something shows.
        std::memset(buf, 0xEE, sizeof buf);
        const DPIRETURN rc = dpi_get_data(s.stmt, static_cast<udint2>(col), t.ctype, buf, 8, &ind);
        // The expectation comes from the source value alone. 2147483648.0 lies past the signed
        // 4-byte limit but within the unsigned one, and -1.0 is refused by every unsigned type.
        if (x < t.lo || x > t.hi) {
          EXPECT_EQ(rc, DSQL_ERROR);
          EXPECT_EQ(stmt_code(s.stmt), -70012);
          // The first and last bytes of the target's width are checked, so a partial write at
          // either end is noticed.
          EXPECT_EQ(buf[0], 0xEE);
          EXPECT_EQ(buf[t.size - 1], 0xEE);
          // A refused column must not spoil the row: the next column, and the next row, are still
          // read through the same statement.
          continue;
        }
        EXPECT_TRUE(DSQL_SUCCEEDED(rc)) << diag(DSQL_HANDLE_STMT, s.stmt);
        long double got;
        if (t.ctype == DSQL_C_UBIGINT || t.ctype == DSQL_C_ULONG || t.ctype == DSQL_C_USHORT ||
            t.ctype == DSQL_C_UTINYINT) {
          // Only t.size bytes are copied into a zeroed 64-bit value, which gives the right number
          // where the low byte comes first in memory.
          u64 u = 0;
          std::memcpy(&u, buf, t.size);
          got = static_cast<long double>(u);
        } else {
          i64 v = 0;
          std::memcpy(&v, buf, t.size);
          // Narrow values need their sign spread over 64 bits. A one-byte -1 arrives as 0xFF,
          // which reads as 255; shifted left by 56 and back arithmetically it is -1 again. The
          // left shift is done unsigned to avoid signed overflow.
          if (t.size < 8) v = static_cast<i64>(static_cast<u64>(v) << (64 - 8 * t.size)) >> (64 - 8 * t.size);
          got = static_cast<long double>(v);
        }
        EXPECT_EQ(got, x);
      }
    }
    EXPECT_EQ(seen, rows);
  }
  EXPECT_EQ(s.run_ok("DROP TABLE nlim"), "");
}

// Doubles at REAL's largest value bound to a REAL column, as C doubles and
// as text: one that rounds to the largest float is stored as it, one beyond
// is refused with -70012 and writes no row.
TEST_P(NumTextForms, DoublesAtTheRealLimitIntoARealColumn) {
  // This is the exact tie between FLT_MAX and the next step up. FLT_MAX has an odd significand, so
  // round-half-to-even goes upward out of range; the double just below the tie still rounds to
  // FLT_MAX.
  const double half_step_up = 3.4028235677973366e38;  // FLT_MAX plus half its last step
  const struct {
    double x;
    bool fits;
  } cases[] = {
      {static_cast<double>(FLT_MAX), true},         {std::nextafter(half_step_up, 0.0), true},
      {half_step_up, false},                        {3.5e38, false},
      {1e39, false},                                {DBL_MAX, false},
      {-std::nextafter(half_step_up, 0.0), true},   {-3.5e38, false},
      {-DBL_MAX, false},                            {1e-30, true},
  };
  Session s(store());
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE nreal");
  ASSERT_EQ(s.run_ok("CREATE TABLE nreal (id INT, r REAL)"), "");
  // One id is used up per attempt, refused or not, so case k owns 2k + 1 for the double and 2k + 2
  // for the text. The checks at the end rely on this numbering.
  i32 id = 0;
  for (const auto& c : cases) {
    for (int as_text = 0; as_text < 2; ++as_text) {
      SCOPED_TRACE(::testing::Message() << c.x << (as_text ? " as text" : " as a double"));
      char text[40];
      // Seventeen significant digits bring back the same double when read, so both forms test one
      // value. The longest text, that of -DBL_MAX, has 24 characters.
      std::snprintf(text, sizeof text, "%.17g", c.x);
      double x = c.x;
      ++id;
      ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO nreal VALUES (?, ?)")), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr),
                DSQL_SUCCESS);
      // The indicator says the text ends at its zero; the 40 given as buffer length is only the
      // room available.
      slength text_ind = DSQL_NTS;
      ASSERT_EQ(as_text ? dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_FLOAT, 24, 0, text,
                                         sizeof text, &text_ind)
                        : dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_DOUBLE, DSQL_FLOAT, 24, 0, &x, 0, nullptr),
                DSQL_SUCCESS);
      const DPIRETURN rc = dpi_exec(s.stmt);
      if (!c.fits) {
        EXPECT_EQ(rc, DSQL_ERROR);
        EXPECT_EQ(stmt_code(s.stmt), -70012) << diag(DSQL_HANDLE_STMT, s.stmt);
      } else {
        EXPECT_EQ(rc, DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
      }
      // text, x and text_ind end with this pass of the loop, so their addresses must leave the
      // statement first.
      dpi_unbind_params(s.stmt);
    }
  }
  // Only the rows that fit, each as its nearest float.
  ASSERT_EQ(s.run("SELECT id, r FROM nreal"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  ulength n = 0;
  std::vector<i32> stored;
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
    i32 got_id = 0;
    float f = 0;
    slength ind = 0;
    ASSERT_EQ(dpi_get_data(s.stmt, 1, DSQL_C_SLONG, &got_id, 0, &ind), DSQL_SUCCESS);
    ASSERT_EQ(dpi_get_data(s.stmt, 2, DSQL_C_FLOAT, &f, 0, &ind), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    stored.push_back(got_id);
    // Inverts the numbering: ids 3 and 4 both give case 1.
    const double x = cases[(got_id - 1) / 2].x;
    EXPECT_EQ(f, static_cast<float>(x)) << x;
    // Equality alone would also hold if both sides were infinite.
    EXPECT_TRUE(std::isfinite(f)) << x;
  }
  std::vector<i32> want;
  // Cases 0, 1, 6 and 9 fit, so the expected ids are 1, 2, 3, 4, 13, 14, 19 and 20. The comparison
  // includes the order, which is that of insertion.
  for (i32 k = 0; k < static_cast<i32>(sizeof cases / sizeof cases[0]); ++k)
    if (cases[k].fits) want.insert(want.end(), {2 * k + 1, 2 * k + 2});
  EXPECT_EQ(stored, want);
  EXPECT_EQ(s.run_ok("DROP TABLE nreal"), "");
}

// Numbers beyond their C types: texts beyond the double's range fetched
// into floats and doubles, and DOUBLE and REAL NaNs fetched into every
// integer type, as a rowset into a bound column-wise array and one value
// at a time through get data: each refused with -70012, its element
// untouched.  Such text bound to a DOUBLE column is refused alike.
TEST_P(NumTextForms, NumbersBeyondTheirTypesAreRefusedOnEveryFetch) {
  // 1.8e308 is only just past the largest double, about 1.7977e308, while 1e1000 is far past it.
  // Each text becomes one stored row.
  const char* const texts[] = {"1.8e308", "1e309", "1e1000", "-1.8e308"};
  constexpr size_t ROWS = sizeof texts / sizeof texts[0];
  Session s(store());
  ASSERT_TRUE(s.ok);
  s.run("DROP TABLE nbig");
  ASSERT_EQ(s.run_ok("CREATE TABLE nbig (t VARCHAR(20), d DOUBLE, r REAL)"), "");
  for (const char* t : texts) {
    // NaN compares false with both limits, so a range test written as "below low or above high"
    // would let it through. That is why it gets rows of its own.
    double d = std::nan("");
    float r = std::nanf("");
    ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO nbig VALUES (?, ?, ?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, const_cast<char*>(t), 0,
                             nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_DOUBLE, DSQL_DOUBLE, 53, 0, &d, 0, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_FLOAT, DSQL_FLOAT, 24, 0, &r, 0, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    // The text itself into the DOUBLE column: refused, nothing stored.
    ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DOUBLE, 53, 0, const_cast<char*>(t), 0,
                             nullptr),
              DSQL_SUCCESS);
    // Only parameter 2 was bound anew; the prepared statement and the other two bindings carry
    // over from the execution that succeeded.
    EXPECT_EQ(dpi_exec(s.stmt), DSQL_ERROR) << t;
    EXPECT_EQ(stmt_code(s.stmt), -70012) << t;
    dpi_unbind_params(s.stmt);
  }
  // Each integer type for the NaNs, a float or a double in turn for the
  // texts.
  const struct {
    sdint2 ctype;
    size_t size;
  } ints[] = {{DSQL_C_STINYINT, 1}, {DSQL_C_UTINYINT, 1}, {DSQL_C_SSHORT, 2}, {DSQL_C_USHORT, 2},
              {DSQL_C_SLONG, 4},    {DSQL_C_ULONG, 4},    {DSQL_C_SBIGINT, 8}, {DSQL_C_UBIGINT, 8}};
  for (size_t k = 0; k < sizeof ints / sizeof ints[0]; ++k) {
    // Even k fetches the text as a float and odd k as a double, so over the eight passes each gets
    // four turns.
    const sdint2 fp = k % 2 == 0 ? DSQL_C_FLOAT : DSQL_C_DOUBLE;
    for (const char* col : {"t", "d", "r"}) {
      const sdint2 ctype = *col == 't' ? fp : ints[k].ctype;
      // For the text column bytes 0 and 3 are checked, which lie inside a float and a double
      // alike.
      const size_t size = *col == 't' ? 4 : ints[k].size;
      const std::string sql = std::string("SELECT ") + col + " FROM nbig";
      SCOPED_TRACE(::testing::Message() << "column " << col << " into C type " << ctype);
      unsigned char arr[ROWS][8];
      std::memset(arr, 0xEE, sizeof arr);
      slength ind[ROWS];
      udint2 status[ROWS] = {};
      // The rowset size and status array are set before the query runs, so that one fetch covers
      // all the rows.
      ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(ROWS), 0), DSQL_SUCCESS);
      ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
      ASSERT_EQ(s.run(sql.c_str()), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
      ASSERT_EQ(dpi_bind_col(s.stmt, 1, ctype, arr, 8, ind), DSQL_SUCCESS);
      // The fetch's own return code is not judged; the diagnostic records, the statuses and the
      // marker bytes tell the outcome.
      ulength n = 0;
      (void)dpi_fetch(s.stmt, &n);
      std::vector<sdint4> codes;
      // Records are numbered from 1, and the first number that has none ends the loop.
      for (sdint2 i = 1;; ++i) {
        sdint4 code = 0;
        if (dpi_get_diag_rec(DSQL_HANDLE_STMT, s.stmt, i, &code, nullptr, 0, nullptr) != DSQL_SUCCESS) break;
        codes.push_back(code);
      }
      // Exactly one record per row is expected, so a missing error and an additional one both
      // fail.
      EXPECT_EQ(codes, std::vector<sdint4>(ROWS, -70012));
      for (size_t row = 0; row < ROWS; ++row) {
        EXPECT_EQ(status[row], DSQL_ROW_ERROR) << "row " << row;
        EXPECT_EQ(arr[row][0], 0xEE) << "row " << row;
        EXPECT_EQ(arr[row][size - 1], 0xEE) << "row " << row;
      }
      // The array and the status buffer belong to this pass, so both are detached, and the rowset
      // goes back to one row because the second half reads row by row.
      dpi_unbind_columns(s.stmt);
      dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
      dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ROW_ARRAY_SIZE, iv(1), 0);
      // One value at a time.
      ASSERT_EQ(s.run(sql.c_str()), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
      size_t seen = 0;
      // With nothing bound the fetch itself succeeds, and the refusal moves to the get data call.
      while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
        ++seen;
        unsigned char buf[8];
        std::memset(buf, 0xEE, sizeof buf);
        slength one = 0;
        EXPECT_EQ(dpi_get_data(s.stmt, 1, ctype, buf, 8, &one), DSQL_ERROR);
        EXPECT_EQ(stmt_code(s.stmt), -70012);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(buf[size - 1], 0xEE);
      }
      // Also shows that the refused inserts above stored nothing, since those would have added
      // rows.
      EXPECT_EQ(seen, ROWS);
    }
  }
  EXPECT_EQ(s.run_ok("DROP TABLE nbig"), "");
}

// The generator gives the test names a readable ending, "Rows" for false and "Batch" for true.
INSTANTIATE_TEST_SUITE_P(Forms, NumTextForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Batch" : "Rows"; });

}  // namespace
