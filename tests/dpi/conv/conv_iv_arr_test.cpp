// Interval arrays: numbers, interval values and interval text into the
// application's interval structures, interval values into binary elements
// and single-field intervals into numbers, each family's deciding cases as
// a table, and generated values on which every interval pair must agree
// with its single-value form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dpi/conv_fixture.h"

namespace {

// The 28 bytes an element must hold: zeros, then the fields given.
struct iv_want {
  i32 type;
  i16 sign;
  u32 f[5];  // year, month or day, hour, minute, second, fraction
  // Picks the union member make() fills: with true, f[0] is the year and f[1] the month, and f[2]
  // to f[4] are ignored.
  bool ym;
};

// Builds the structure a conversion is expected to leave. {3, 1, {5}, false} gives type 3, sign 1
// and day 5, with zero in all the other fields.
dpi_interval_t make(const iv_want& w) {
  dpi_interval_t v;
  // The tests compare all 28 bytes, so the padding and the part of the union that the kind does
  // not use must have a known value too.
  std::memset(&v, 0, sizeof v);
  v.interval_type = w.type;
  v.interval_sign = w.sign;
  if (w.ym) {
    v.intval.year_month.year = w.f[0];
    v.intval.year_month.month = w.f[1];
  } else {
    auto& ds = v.intval.day_second;
    ds.day = w.f[0], ds.hour = w.f[1], ds.minute = w.f[2], ds.second = w.f[3], ds.fraction = w.f[4];
  }
  return v;
}

// Copies the object representation, so a comparison also catches a stray write into padding or
// into a field that the interval kind lacks.
bytes raw(const dpi_interval_t& v) {
  return bytes(reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + sizeof v);
}

// Needs a run whose elements are at least 28 bytes wide, because it reads that many from the start
// of element i.
bytes elem_bytes(test_run& run, u32 i) {
  return bytes(run.elem(i), run.elem(i) + sizeof(dpi_interval_t));
}

// The trailing 0 is the value's own kind word. The tests using this helper give the kind through
// the column type instead. The last argument is in microseconds, while the structures hold
// nanoseconds: 500000 here becomes a fraction of 500000000.
interval_dt dt(i32 d, i32 h, i32 mi, i32 s, i32 us) {
  return interval_dt{d, h, mi, s, us, 0};
}

// Each table row converts two array rows, the value and a NULL, so that one call shows both the
// result and that the NULL after it is still handled, even when the first row fails.
TEST(ConvIntervalArrays, NumbersIntoSingleFieldStructures) {
  conv_ctx c;
  struct row {
    const char* what;
    i32 type;
    // A function and not a value, since each case stores a different C++ type in cell 0.
    std::function<void(test_col&)> set;
    dpi_ctype ctype;
    // Code expected in the error record of the first row, 0 for no record. The call itself returns
    // success in both cases.
    i32 rc;
    iv_want want;
  };
  // The lambdas in the table capture these by reference, so they must live as long as the table
  // does.
  xdec big, neg;
  ASSERT_EQ(xdec_from_char(&big, "3000000000", 10), 0);
  ASSERT_EQ(xdec_from_char(&neg, "-2.5", 4), 0);
  // The sign is kept apart from the magnitude, so INT min gives 2147483648 with sign 1. BIGINT
  // keeps its low 32 bits: 2^32+5 gives 5. DEC rounds, -2.5 to 3, and refuses 3000000000. REAL and
  // DOUBLE cut the fraction, 90.75 to 90, stop at UINT32_MAX, and turn NaN into zero. DOUBLE -0.5
  // keeps sign 1 although its magnitude is 0.
  const row rows[] = {
      {"INT -5", 7, [](test_col& k) { k.set<i32>(0, -5); }, DSQL_C_INTERVAL_DAY, 0, {3, 1, {5}, false}},
      {"INT min",
       7,
       [](test_col& k) { k.set<i32>(0, INT32_MIN); },
       DSQL_C_INTERVAL_MINUTE,
       0,
       {5, 1, {0, 0, 2147483648u}, false}},
      {"BIGINT 2^32+5",
       8,
       [](test_col& k) { k.set<i64>(0, 4294967301LL); },
       DSQL_C_INTERVAL_YEAR,
       0,
       {1, 0, {5}, true}},
      {"DEC -2.5", 9, [&](test_col& k) { k.set(0, neg); }, DSQL_C_INTERVAL_HOUR, 0, {4, 1, {0, 3}, false}},
      {"DEC 3e9", 9, [&](test_col& k) { k.set(0, big); }, DSQL_C_INTERVAL_HOUR, DPI_ERR_CONVERT, {4, 0, {}, false}},
      {"DOUBLE 90.75",
       11,
       [](test_col& k) { k.set<double>(0, 90.75); },
       DSQL_C_INTERVAL_SECOND,
       0,
       {6, 0, {0, 0, 0, 90, 0}, false}},
      {"DOUBLE -0.5", 11, [](test_col& k) { k.set<double>(0, -0.5); }, DSQL_C_INTERVAL_SECOND, 0, {6, 1, {}, false}},
      {"DOUBLE -1e20",
       11,
       [](test_col& k) { k.set<double>(0, -1e20); },
       DSQL_C_INTERVAL_MONTH,
       0,
       {2, 1, {0, UINT32_MAX}, true}},
      {"DOUBLE NaN",
       11,
       [](test_col& k) { k.set<double>(0, std::nan("")); },
       DSQL_C_INTERVAL_DAY,
       0,
       {3, 0, {}, false}},
      {"REAL 7.9", 10, [](test_col& k) { k.set<float>(0, 7.9f); }, DSQL_C_INTERVAL_MONTH, 0, {2, 0, {0, 7}, true}},
  };
  for (const auto& t : rows) {
    test_col col(static_cast<u16>(t.type), 4);
    t.set(col);
    col.set_null(1);
    test_run run(2, 28);
    // A length is never negative here, so a -7 left in place would show that the call did not
    // report one.
    std::vector<i32> src(2, -7);
    // A row that cannot be converted does not fail the call; its code arrives through the records
    // checked below.
    ASSERT_EQ(run_ex(c, dtype_of(t.type, t.type == 7 ? 4 : 0), col, 0, 2, t.ctype, run, src.data()), DPI_SUCCESS)
        << t.what;
    // A failed decimal still leaves the zeroed structure with its type.
    EXPECT_EQ(elem_bytes(run, 0), raw(make(t.want))) << t.what;
    if (t.rc == 0) {
      EXPECT_TRUE(run.records().empty()) << t.what;
      EXPECT_EQ(run.len[0], 28) << t.what;
      // The source length follows the column type and not the value: 4 for INT and REAL, 30 for
      // DEC, 8 for BIGINT and DOUBLE.
      EXPECT_EQ(src[0], t.type == 7 ? 4 : t.type == 9 ? 30 : t.type == 10 ? 4 : 8) << t.what;
    } else {
      // Records count rows from 1, so array row 0 is reported as row 1.
      EXPECT_EQ(run.records(), (std::vector<std::pair<i32, i64>>{{t.rc, 1}})) << t.what;
      // The length of a failed row is not written, so it still has the -77 it held before the
      // call.
      EXPECT_EQ(run.len[0], -77) << t.what;
    }
    // The NULL row: indicator -1, element untouched.
    EXPECT_EQ(run.ind[1], -1) << t.what;
    EXPECT_EQ(elem_bytes(run, 1), bytes(28, 0xEE)) << t.what;
  }
}

TEST(ConvIntervalArrays, IntervalValuesIntoStructures) {
  conv_ctx c;
  struct row {
    const char* what;
    // Kind code that iv_word puts into the column type. 0 to 2 are the year-month kinds, 3 to 12
    // the day-time kinds.
    i32 kind;
    // A case uses either ym or dv, as its kind demands; the other one is passed as an empty value.
    interval_ym ym;
    interval_dt dv;
    dpi_ctype ctype;
    i32 rc;
    iv_want want;
  };
  const interval_ym no_ym{};
  const interval_dt no_dt{};
  // Fields are carried over into the target's: 1 day 2 hours is 26 hours, 50 hours is 2 days 2
  // hours. What is smaller than the target's last field is cut. A value cut to nothing loses its
  // sign in day-time targets (-0.5 seconds into MINUTE has sign 0) but keeps it in year-month ones
  // (-5 months into YEAR has sign 1). The range limit is 2^32: 49710 days are 4294944000 seconds
  // and fit, 49711 days are 4295030400 and do not.
  const row rows[] = {
      {"1 2:03:04.5 into HOUR TO SECOND",
       6,
       no_ym,
       dt(1, 2, 3, 4, 500000),
       DSQL_C_INTERVAL_HOUR_TO_SECOND,
       0,
       {12, 0, {0, 26, 3, 4, 500000000}, false}},
      {"HOUR 50 into DAY TO HOUR", 7, no_ym, dt(0, 50, 0, 0, 0), DSQL_C_INTERVAL_DAY_TO_HOUR, 0, {8, 0, {2, 2}, false}},
      {"HOUR 50 into DAY", 7, no_ym, dt(0, 50, 0, 0, 0), DSQL_C_INTERVAL_DAY, 0, {3, 0, {2}, false}},
      {"SECOND -0.5 into MINUTE", 12, no_ym, dt(0, 0, 0, 0, -500000), DSQL_C_INTERVAL_MINUTE, 0, {5, 0, {}, false}},
      {"SECOND -0.5 into SECOND",
       12,
       no_ym,
       dt(0, 0, 0, 0, -500000),
       DSQL_C_INTERVAL_SECOND,
       0,
       {6, 1, {0, 0, 0, 0, 500000000}, false}},
      {"DAY TO HOUR ignores the fields it lacks",
       4,
       no_ym,
       dt(1, 5, 59, 59, 1),
       DSQL_C_INTERVAL_MINUTE_TO_SECOND,
       0,
       {13, 0, {0, 0, 1740}, false}},
      {"MONTH -17 into YEAR TO MONTH", 2, {0, -17, 0}, no_dt, DSQL_C_INTERVAL_YEAR_TO_MONTH, 0, {7, 1, {1, 5}, true}},
      {"MONTH -17 into YEAR", 2, {0, -17, 0}, no_dt, DSQL_C_INTERVAL_YEAR, 0, {1, 1, {1}, true}},
      {"MONTH -5 into YEAR", 2, {0, -5, 0}, no_dt, DSQL_C_INTERVAL_YEAR, 0, {1, 1, {0}, true}},
      {"YEAR TO MONTH into MONTH", 1, {3, 4, 0}, no_dt, DSQL_C_INTERVAL_MONTH, 0, {2, 0, {0, 40}, true}},
      // Leading fields that leave 32 bits fail the row instead of wrapping.
      {"49,711 days in seconds",
       3,
       no_ym,
       dt(49711, 0, 0, 0, 0),
       DSQL_C_INTERVAL_SECOND,
       DPI_ERR_OUT_OF_RANGE,
       {6, 0, {}, false}},
      {"49,710 days in seconds",
       3,
       no_ym,
       dt(49710, 0, 0, 0, 0),
       DSQL_C_INTERVAL_SECOND,
       0,
       {6, 0, {0, 0, 0, 4294944000u}, false}},
      {"years in months", 0, {400000000, 0, 0}, no_dt, DSQL_C_INTERVAL_MONTH, DPI_ERR_OUT_OF_RANGE, {2, 0, {}, true}},
  };
  for (const auto& t : rows) {
    // Year-month values go into a type 20 column, day-time values into type 21. The cell type set
    // below has to match the column.
    const bool ym = t.kind <= 2 && t.want.ym;
    test_col col(ym ? 20 : 21, 4);
    if (ym)
      col.set(0, t.ym);
    else
      col.set(0, t.dv);
    test_run run(1, 28);
    std::vector<i32> src(1, -7);
    std::vector<i64> cp(1, -7);
    // 12 and 24 are the sizes of the stored interval values, and they come back as the source
    // lengths checked below.
    ASSERT_EQ(run_ex(c, dtype_of(ym ? 20 : 21, ym ? 12 : 24, iv_word(t.kind)), col, 0, 1, t.ctype, run, src.data(),
                     cp.data()),
              DPI_SUCCESS)
        << t.what;
    // Out-of-range interval values leave the element as it was, unlike a failed decimal or text,
    // which leaves a zeroed structure with its type. The wanted structure of such a case is
    // therefore not compared.
    if (t.rc != 0) {
      EXPECT_EQ(run.records(), (std::vector<std::pair<i32, i64>>{{t.rc, 1}})) << t.what;
      EXPECT_EQ(elem_bytes(run, 0), bytes(28, 0xEE)) << t.what;
      continue;
    }
    EXPECT_EQ(elem_bytes(run, 0), raw(make(t.want))) << t.what;
    EXPECT_EQ(run.len[0], 28) << t.what;
    EXPECT_EQ(src[0], ym ? 12 : 24) << t.what;
    EXPECT_EQ(cp[0], 28) << t.what;
  }
  // A year-month column has no cell for day-time targets and the reverse.
  test_col ymc(20, 2), dtc(21, 2);
  // Both cells hold valid values, so the refusals below can only come from the pair of types.
  ymc.set(0, interval_ym{1, 0, 0});
  dtc.set(0, dt(1, 0, 0, 0, 0));
  // One run serves both calls, since neither is expected to convert a row.
  test_run run(1, 28);
  EXPECT_EQ(run_ex(c, dtype_of(20, 12, iv_word(0)), ymc, 0, 1, DSQL_C_INTERVAL_DAY, run), DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(run_ex(c, dtype_of(21, 24, iv_word(3)), dtc, 0, 1, DSQL_C_INTERVAL_MONTH, run), DPI_ERR_DTYPE_CNVT);
  // Structure elements narrower than 28 bytes fail the whole call.
  test_run narrow(1, 27);
  EXPECT_EQ(run_ex(c, dtype_of(21, 24, iv_word(3)), dtc, 0, 1, DSQL_C_INTERVAL_DAY, narrow), DPI_ERR_BUF_NOT_ENOUGH);
  // The indicator keeps its earlier -77, which shows that the width is checked before the first
  // row is handled.
  EXPECT_EQ(narrow.ind[0], -77);
}

// Structure targets zero the element first; a binary target writes the type, the sign and the
// fields of the interval's kind and leaves the other bytes alone.
TEST(ConvIntervalArrays, BinaryElementsKeepWhatTheKindDoesNotWrite) {
  conv_ctx c;
  test_col ymc(20, 2);
  ymc.set(0, interval_ym{0, -5, 0});
  {
    test_run run(1, 28);
    ASSERT_EQ(run_ex(c, dtype_of(20, 12, iv_word(1)), ymc, 0, 1, DSQL_C_BINARY, run), DPI_SUCCESS);
    dpi_interval_t want;
    // Starts from the fill of a fresh element instead of zeros, so each byte not set below must
    // come through the call unchanged, padding included.
    std::memset(&want, 0xEE, sizeof want);
    want.interval_type = 7, want.interval_sign = 1;
    // The year is 0 but is still written, since YEAR TO MONTH has that field; left out, it would
    // read 0xEEEEEEEE.
    want.intval.year_month.year = 0, want.intval.year_month.month = 5;
    EXPECT_EQ(elem_bytes(run, 0), raw(want));
    EXPECT_EQ(run.len[0], 28);
  }
  test_col dtc(21, 2);
  // Both fields carry the minus in the stored value, while the element gets one sign and the
  // magnitudes 3 and 4.
  dtc.set(0, dt(0, -3, -4, 0, 0));
  {
    test_run run(1, 28);
    ASSERT_EQ(run_ex(c, dtype_of(21, 24, iv_word(8)), dtc, 0, 1, DSQL_C_BINARY, run), DPI_SUCCESS);
    dpi_interval_t want;
    std::memset(&want, 0xEE, sizeof want);
    // Kind 8 is HOUR TO MINUTE, numbered 11 in the structure. Day, second and fraction are not set
    // here, so they are expected to keep the fill.
    want.interval_type = 11, want.interval_sign = 1;
    want.intval.day_second.hour = 3, want.intval.day_second.minute = 4;
    EXPECT_EQ(elem_bytes(run, 0), raw(want));
  }
  // Stride 27 fails the call, untouched; 28 converts.
  for (const auto& [type, kind, col] : {std::tuple{20, 1, &ymc}, std::tuple{21, 8, &dtc}}) {
    test_run narrow(1, 27);
    EXPECT_EQ(run_ex(c, dtype_of(type, 0, iv_word(kind)), *col, 0, 1, DSQL_C_BINARY, narrow), DPI_ERR_BUF_NOT_ENOUGH);
    EXPECT_EQ(narrow.ind[0], -77);
    // The width error belongs to the call as a whole, so there is no row to record it against.
    EXPECT_TRUE(narrow.records().empty());
  }
}

TEST(ConvIntervalArrays, IntervalTextIntoStructures) {
  conv_ctx c;
  struct row {
    std::string text;
    dpi_ctype ctype;
    i32 rc;
    iv_want want;
  };
  // A single number is split to suit the target: 90 minutes become 1 hour 30, while 750 stays
  // whole in MINUTE. Fields after the first must be in range, so month 12 and hour 24 fail. "-0-5"
  // keeps its sign although the year is 0. "1234567890" fails for YEAR although it would fit into
  // 32 bits. The two long texts check that great length gives a row error and nothing worse.
  const std::vector<row> rows = {
      {"3", DSQL_C_INTERVAL_DAY, 0, {3, 0, {3}, false}},
      {"-3", DSQL_C_INTERVAL_DAY, 0, {3, 1, {3}, false}},
      {"-17", DSQL_C_INTERVAL_MONTH, 0, {2, 1, {0, 17}, true}},
      {"-0-5", DSQL_C_INTERVAL_YEAR_TO_MONTH, 0, {7, 1, {0, 5}, true}},
      {"1-5", DSQL_C_INTERVAL_YEAR_TO_MONTH, 0, {7, 0, {1, 5}, true}},
      {"1-12", DSQL_C_INTERVAL_YEAR_TO_MONTH, DPI_ERR_DTYPE_CNVT, {7, 0, {}, true}},
      {"INTERVAL '90' MINUTE", DSQL_C_INTERVAL_HOUR_TO_MINUTE, 0, {11, 0, {0, 1, 30}, false}},
      {"1 02:03:04.5", DSQL_C_INTERVAL_DAY_TO_SECOND, 0, {10, 0, {1, 2, 3, 4, 500000000}, false}},
      {"750", DSQL_C_INTERVAL_MINUTE, 0, {5, 0, {0, 0, 750}, false}},
      {"1 24:00:00", DSQL_C_INTERVAL_DAY_TO_SECOND, DPI_ERR_DTYPE_CNVT, {10, 0, {}, false}},
      {"1234567890", DSQL_C_INTERVAL_YEAR, DPI_ERR_DTYPE_CNVT, {1, 0, {}, true}},
      {std::string(3000, 'x'), DSQL_C_INTERVAL_HOUR, DPI_ERR_DTYPE_CNVT, {4, 0, {}, false}},
      {std::string(32768, '1'), DSQL_C_INTERVAL_SECOND, DPI_ERR_DTYPE_CNVT, {6, 0, {}, false}},
  };
  for (const auto& t : rows) {
    // Shortened so that a failure on the longest texts does not print 32768 characters.
    const std::string what = t.text.substr(0, 24);
    test_col col(2, 4);
    // The two trailing blanks must not disturb the parse, but they count in the source length: "3"
    // is reported as 3 bytes.
    col.set_text(0, t.text + "  ");
    // A plain number that each target in the table accepts, placed after the tested text to show
    // that a failed row does not stop the array.
    col.set_text(1, "2");
    test_run run(2, 28);
    std::vector<i32> src(2, -7);
    ASSERT_EQ(run_ex(c, dtype_of(2, 40000), col, 0, 2, t.ctype, run, src.data()), DPI_SUCCESS) << what;
    // A failed row keeps its zeroed structure and its type.
    EXPECT_EQ(elem_bytes(run, 0), raw(make(t.want))) << what;
    if (t.rc == 0) {
      EXPECT_TRUE(run.records().empty()) << what;
      EXPECT_EQ(src[0], static_cast<i32>(t.text.size() + 2)) << what;
      EXPECT_EQ(run.len[0], 28) << what;
    } else {
      EXPECT_EQ(run.records(), (std::vector<std::pair<i32, i64>>{{t.rc, 1}})) << what;
      EXPECT_EQ(run.status[0], 5) << what;
    }
    EXPECT_EQ(run.len[1], 28) << what;  // the next row goes on
  }
}

TEST(ConvIntervalArrays, SingleFieldIntervalsIntoNumbers) {
  conv_ctx c;
  struct row {
    const char* what;
    i32 kind;
    // Goes into the one field that belongs to the kind; the other fields are 0, apart from the
    // microseconds added for SECOND.
    i32 v;
    dpi_ctype ctype;
    i32 rc;
    // Expected bytes of the element. Their count is also the width of the target and the length
    // the call must report.
    bytes want;
  };
  // Negative values fail for UTINYINT and UBIGINT but wrap for ULONG: -3 gives 2^32 - 3 =
  // 4294967293. BIT is 1 for anything but 0, negative values included. STINYINT takes 127 and
  // refuses 128.
  const row rows[] = {
      {"MONTH -3 UTINYINT", 2, -3, DSQL_C_UTINYINT, DPI_ERR_OUT_OF_RANGE, {}},
      {"MONTH -3 STINYINT", 2, -3, DSQL_C_STINYINT, 0, bytes_of<i8>(-3)},
      {"MONTH -3 ULONG", 2, -3, DSQL_C_ULONG, 0, bytes_of<u32>(4294967293u)},
      {"MONTH -3 UBIGINT", 2, -3, DSQL_C_UBIGINT, DPI_ERR_OUT_OF_RANGE, {}},
      {"MONTH -3 SBIGINT", 2, -3, DSQL_C_SBIGINT, 0, bytes_of<i64>(-3)},
      {"YEAR 7 FLOAT", 0, 7, DSQL_C_FLOAT, 0, bytes_of(7.0f)},
      {"SECOND 59.999999 DOUBLE", 12, 59, DSQL_C_DOUBLE, 0, bytes_of(59.0)},
      {"DAY 0 BIT", 3, 0, DSQL_C_BIT, 0, bytes{0}},
      {"DAY -1 BIT", 3, -1, DSQL_C_BIT, 0, bytes{1}},
      {"HOUR 128 STINYINT", 7, 128, DSQL_C_STINYINT, DPI_ERR_OUT_OF_RANGE, {}},
      {"HOUR 127 STINYINT", 7, 127, DSQL_C_STINYINT, 0, bytes{127}},
      {"MINUTE 255 UTINYINT", 10, 255, DSQL_C_UTINYINT, 0, bytes{255}},
  };
  for (const auto& t : rows) {
    const bool ym = t.kind <= 2;
    test_col col(ym ? 20 : 21, 2);
    // SECOND also gets 999999 microseconds, so a result of 59 proves that the fraction is cut and
    // not rounded to 60.
    if (ym)
      col.set(0, interval_ym{t.kind == 0 ? t.v : 0, t.kind == 2 ? t.v : 0, 0});
    else
      col.set(0, interval_dt{t.kind == 3 ? t.v : 0, t.kind == 7 ? t.v : 0, t.kind == 10 ? t.v : 0,
                             t.kind == 12 ? t.v : 0, t.kind == 12 ? 999999 : 0, 0});
    // 19 bytes is the size of the numeric structure. The targets in the table are narrower, which
    // leaves room behind the value to look for stray writes.
    test_run run(1, 19);
    std::vector<i32> src(1, -7);
    ASSERT_EQ(run_ex(c, dtype_of(ym ? 20 : 21, 0, iv_word(t.kind)), col, 0, 1, t.ctype, run, src.data()), DPI_SUCCESS)
        << t.what;
    if (t.rc != 0) {
      EXPECT_EQ(run.records(), (std::vector<std::pair<i32, i64>>{{t.rc, 1}})) << t.what;
      EXPECT_EQ(run.at<u8>(0), 0xEE) << t.what;
      continue;
    }
    EXPECT_EQ(bytes(run.elem(0), run.elem(0) + t.want.size()), t.want) << t.what;
    EXPECT_EQ(run.elem(0)[t.want.size()], 0xEE) << t.what;  // nothing past the width
    EXPECT_EQ(run.len[0], static_cast<i64>(t.want.size())) << t.what;
    // The length comes from the stored value's size, even though the column type above was given
    // length 0.
    EXPECT_EQ(src[0], ym ? 12 : 24) << t.what;
  }
  {
    // MINUTE 1440 into NUMERIC: precision 10, scale 0, positive, 1440.
    test_col col(21, 2);
    col.set(0, dt(0, 0, 1440, 0, 0));
    test_run run(1, 19);
    ASSERT_EQ(run_ex(c, dtype_of(21, 24, iv_word(10)), col, 0, 1, DSQL_C_NUMERIC, run), DPI_SUCCESS);
    const auto n = run.at<dpi_numeric_t>(0);
    EXPECT_EQ(n.precision, 10);
    EXPECT_EQ(n.scale, 0);
    EXPECT_EQ(n.sign, 1);
    // The magnitude is stored low byte first: 1440 is 160 + 5 * 256, so val[0] is 160 and val[1]
    // is 5.
    EXPECT_EQ(n.val[0] | (n.val[1] << 8), 1440);
    EXPECT_EQ(run.len[0], 19);
  }
  // Multi-field kinds have no number: -70008 for the call, no row touched.
  const dpi_ctype targets[] = {DSQL_C_STINYINT, DSQL_C_UTINYINT, DSQL_C_SBIGINT, DSQL_C_UBIGINT, DSQL_C_ULONG,
                               DSQL_C_BIT,      DSQL_C_FLOAT,    DSQL_C_DOUBLE,  DSQL_C_NUMERIC};
  // No cells are filled, since the calls below must be refused on the types alone.
  test_col ymc(20, 2), dtc(21, 2);
  for (const dpi_ctype ct : targets) {
    test_run run(1, 19);
    EXPECT_EQ(run_ex(c, dtype_of(20, 12, iv_word(1)), ymc, 0, 1, ct, run), DPI_ERR_DTYPE_CNVT) << ct;
    EXPECT_EQ(run_ex(c, dtype_of(21, 24, iv_word(9)), dtc, 0, 1, ct, run), DPI_ERR_DTYPE_CNVT) << ct;
    EXPECT_EQ(run.status[0], 0);
    EXPECT_EQ(run.ind[0], -77);
    EXPECT_TRUE(run.records().empty());
  }
  // Narrow elements fail the call (as the other fixed-width members).
  test_run narrow(1, 7);
  EXPECT_EQ(run_ex(c, dtype_of(21, 24, iv_word(3)), dtc, 0, 1, DSQL_C_DOUBLE, narrow), DPI_ERR_BUF_NOT_ENOUGH);
}

// Generated values of every interval kind and generated numbers and texts:
// each array member gives what its single-value twin gives for the row.
TEST(ConvIntervalArrays, ArraysAgreeWithSingleValuesOnGeneratedValues) {
  conv_ctx c;
  // The fixed seed makes the values repeatable, so a failing row can be produced again.
  std::mt19937 rng(31);
  // Both ends are included in the range.
  auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng); };
  constexpr u32 N = 64;
  i32 compared = 0;
  // Runs one column through each fitting target as an array, then each row alone through d2c, and
  // compares codes and bytes. single_src[i] must hold the same value as cell i of the column.
  auto compare = [&](const dpi_dtype& t, test_col& col, const std::vector<bytes>& single_src) {
    for (i32 ct = 0; ct < DPI_CTYPE_COUNT; ++ct) {
      // Relies on the interval targets being numbered without a gap from YEAR to MINUTE TO SECOND.
      const bool iv_target = ct >= DSQL_C_INTERVAL_YEAR && ct <= DSQL_C_INTERVAL_MINUTE_TO_SECOND;
      const bool iv_source = t.type == 20 || t.type == 21;
      // Interval targets are tried for each source, other targets just for interval sources. NCHAR
      // and DEFAULT are left out.
      if (!iv_target && !(iv_source && ct != DSQL_C_NCHAR && ct != DSQL_C_DEFAULT)) continue;
      test_run run(N, 32);
      // A pair the array side does not support has nothing to compare.
      if (run_ex(c, t, col, 0, N, static_cast<dpi_ctype>(ct), run) == DPI_ERR_DTYPE_CNVT) continue;
      std::map<i64, i32> code;
      for (const auto& r : run.records()) code[r.second] = r.first;
      for (u32 i = 0; i < N; ++i) {
        const auto r = d2c(c, t, single_src[i], static_cast<dpi_ctype>(ct), 32);
        // Records count from 1 and the loop from 0, hence i + 1. A row without a record counts as
        // 0.
        const i32 ac = code.count(i + 1) ? code[i + 1] : 0;
        // Codes of the single form that are not negative count as 0, so the array must not have
        // recorded an error for such a row.
        ASSERT_EQ(ac, r.rc < 0 ? r.rc : 0) << "type " << t.type << " ctype " << ct << " row " << i;
        ++compared;
        // For rows that fail on both sides only the code has to agree, not what is left in the
        // element.
        if (ac < 0) continue;
        EXPECT_EQ(bytes(run.elem(i), run.elem(i) + r.written), bytes(r.out.begin(), r.out.begin() + r.written))
            << "type " << t.type << " ctype " << ct << " row " << i;
      }
    }
  };
  for (i32 kind = 0; kind <= 12; ++kind) {
    const bool ym = kind <= 2;
    test_col col(ym ? 20 : 21, N);
    std::vector<bytes> src;
    for (u32 i = 0; i < N; ++i) {
      // One sign for all the fields of a value, so the fields never pull in opposite directions.
      const i32 sign = pick(0, 1) ? -1 : 1;
      if (ym) {
        // YEAR gets no months and MONTH no years. Months go up to 5000 for MONTH alone and stay
        // within 11 beside a year.
        const interval_ym v{kind == 2 ? 0 : sign * pick(0, 300), kind == 0 ? 0 : sign * pick(0, kind == 2 ? 5000 : 11),
                            static_cast<u32>(iv_word(kind))};
        col.set(i, v);
        src.push_back(bytes_of(v));
      } else {
        // All fields are filled whatever the kind, and beyond their usual range, such as 3000
        // minutes. This makes both sides carry over and skip the fields that the kind lacks.
        const interval_dt v{sign * pick(0, 400), sign * pick(0, 30),     sign * pick(0, 3000),
                            sign * pick(0, 100), sign * pick(0, 999999), static_cast<u32>(iv_word(kind))};
        col.set(i, v);
        src.push_back(bytes_of(v));
      }
    }
    compare(dtype_of(ym ? 20 : 21, ym ? 12 : 24, iv_word(kind)), col, src);
  }
  {
    test_col ints(7, N), doubles(11, N), texts(2, N);
    std::vector<bytes> si, sd, st;
    // Some of these give texts that no target or only a few accept, so the error codes of both
    // forms are compared as well.
    const char* forms[] = {"%d", "-%d", "%d-%d", "%d %d", "%d %d:%d", "%d:%d:%d.%d", "INTERVAL '%d' HOUR"};
    for (u32 i = 0; i < N; ++i) {
      const i32 v = pick(-100000, 100000);
      ints.set<i32>(i, v);
      si.push_back(bytes_of(v));
      // Dividing by a power of two keeps the value exact in binary while still giving fractions.
      const double d = pick(-1000000, 1000000) / 64.0;
      doubles.set<double>(i, d);
      sd.push_back(bytes_of(d));
      char text[64];
      // Each form uses between one and four of the numbers; snprintf evaluates the surplus
      // arguments and ignores them.
      std::snprintf(text, sizeof text, forms[pick(0, 6)], pick(0, 70), pick(0, 70), pick(0, 70), pick(0, 99));
      texts.set_text(i, text);
      st.push_back(bytes_of(text));
    }
    compare(dtype_of(7, 4), ints, si);
    compare(dtype_of(11, 8), doubles, sd);
    compare(dtype_of(2, 64), texts, st);
  }
  // Guards against a test that passes because pairs were skipped. Each compared pair adds 64 rows,
  // so at least 157 pairs must have been supported.
  EXPECT_GT(compared, 10000);
}

}  // namespace
