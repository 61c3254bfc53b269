// Batch columns into application arrays: the validity test, the per-row
// result rule (records, flags, status, counts), the fill rule, whole-call
// failures, the deciding cases of each family, and a differential run in
// which every shared pair of single-value and array conversion must agree
// except where the array form is specified to differ.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dpi/conv_fixture.h"
#include "dpi/core/dpi_mdl.h"

namespace {

using rec = std::pair<i32, i64>;

TEST(ConvArrays, RunsNullsAndPerRowResults) {
  conv_ctx c;
  test_col col(2, 16);
  col.set_text(0, "1");
  col.set_null(1);
  col.set_text(2, "   ");
  col.set_text(3, "x");
  col.set_text(4, "70000");
  col.set_text(5, "7");
  const dpi_dtype t = dtype_of(2, 10);
  {
    test_run run(6, 4);
    EXPECT_EQ(run_ex(c, t, col, 0, 0, DSQL_C_SLONG, run), DPI_SUCCESS);  // 0 rows touch nothing
    EXPECT_EQ(run.ind[0], -77);
    EXPECT_EQ(run_ex(c, t, col, 0, 6, DSQL_C_SSHORT, run), DPI_SUCCESS);
    EXPECT_EQ(run.at<i16>(0), 1);
    EXPECT_EQ(run.ind[0], 0);
    EXPECT_EQ(run.len[0], 2);
    EXPECT_EQ(run.ind[1], -1);  // NULL: the indicator only
    EXPECT_EQ(run.len[1], -77);
    EXPECT_EQ(run.at<i16>(5), 7);
    EXPECT_EQ(run.records(),
              (std::vector<rec>{{DPI_ERR_ILLEGAL_CHAR, 3}, {DPI_ERR_INVALID_CVT_STR, 4}, {DPI_ERR_OUT_OF_RANGE, 5}}));
    EXPECT_EQ(run.err.n_err, 3);
    EXPECT_EQ(run.status, (std::vector<i16>{0, 0, 5, 5, 5, 0}));
    EXPECT_EQ(run.flags, (std::vector<u8>{0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(run.ind[3], -77);  // a failed row keeps its element and lengths
    // A later column skips the failed rows; a warning keeps status 6 and
    // counts a record per column.
    run.err.col = 2;
    EXPECT_EQ(run_ex(c, t, col, 0, 6, DSQL_C_NCHAR, run), DPI_SUCCESS);
    EXPECT_EQ(run.records().size(), 3u);
  }
  {
    // No indicator array: a NULL row fails with -70032, the others convert.
    test_run run(6, 8);
    run.fill.ind = nullptr;
    run.fill.len = nullptr;
    EXPECT_EQ(run_ex(c, t, col, 0, 2, DSQL_C_SBIGINT, run), DPI_SUCCESS);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_INVALID_IND_PTR, 2}}));
    EXPECT_EQ(run.at<i64>(0), 1);
  }
  {
    // Rows 3..5 of the batch go to elements 0..2, numbered from the base.
    test_run run(3, 2);
    run.err.row_base = 100;
    EXPECT_EQ(run_ex(c, t, col, 3, 3, DSQL_C_SSHORT, run), DPI_SUCCESS);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_INVALID_CVT_STR, 101}, {DPI_ERR_OUT_OF_RANGE, 102}}));
    EXPECT_EQ(run.at<i16>(2), 7);
  }
  {
    // Warnings in two columns of one row: status 6, two records; an error
    // in a later column turns it to 5.
    test_col txt(2, 4);
    txt.set_text(0, "abcdef");
    test_run run(1, 4);
    EXPECT_EQ(run_ex(c, t, txt, 0, 1, DSQL_C_NCHAR, run), DPI_SUCCESS);
    EXPECT_EQ(run_ex(c, t, txt, 0, 1, DSQL_C_NCHAR, run), DPI_SUCCESS);
    EXPECT_EQ(run.status[0], 6);
    EXPECT_EQ(run.err.n_warn, 2);
    EXPECT_EQ(run_ex(c, t, txt, 0, 1, DSQL_C_SLONG, run), DPI_SUCCESS);
    EXPECT_EQ(run.status[0], 5);
  }
}

TEST(ConvArrays, WholeCallFailures) {
  conv_ctx c;
  test_col ints(7, 4);
  ints.set<i32>(0, 1);
  test_run run(1, 2);
  const dpi_dtype t = dtype_of(7);
  EXPECT_EQ(run_ex(c, dtype_of(2, 512, 6), ints, 0, 1, DSQL_C_SLONG, run), DPI_ERR_GENERAL);  // wrong data class
  EXPECT_EQ(run_ex(c, t, ints, 0, 1, DSQL_C_DATE, run), DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(run_ex(c, t, ints, 3, 2, DSQL_C_SLONG, run), DPI_ERR_GENERAL);  // past the column's rows
  // Elements narrower than a fixed-width target: nothing is converted.
  test_run narrow(1, 3);
  EXPECT_EQ(run_ex(c, t, ints, 0, 1, DSQL_C_SLONG, narrow), DPI_ERR_BUF_NOT_ENOUGH);
  EXPECT_EQ(run_ex(c, t, ints, 0, 1, DSQL_C_BINARY, narrow), DPI_ERR_BUF_NOT_ENOUGH);
  EXPECT_EQ(narrow.ind[0], -77);
  // An interval kind the member does not read.
  test_col ivs(21, 2);
  ivs.set(0, interval_dt{1, 2, 0, 0, 0, 0});
  EXPECT_EQ(run_ex(c, dtype_of(21, 24, iv_word(4)), ivs, 0, 1, DSQL_C_SSHORT, run), DPI_ERR_DTYPE_CNVT);
  // BFILE columns, BOOLEAN and CLOB columns have no array cells here.
  test_col txt(2, 2);
  txt.set_text(0, "D:f");
  EXPECT_EQ(run_ex(c, dtype_of(2, 512, 6), txt, 0, 1, DSQL_C_SLONG, run), DPI_ERR_DTYPE_CNVT);
  test_col year(20, 2);
  EXPECT_EQ(run_ex(c, dtype_of(20, 12, iv_word(1)), year, 0, 1, DSQL_C_DEFAULT, run), DPI_ERR_DTYPE_CNVT);
}

TEST(ConvArrays, Dec2doubDecidesTheDefaultOfDecimals) {
  conv_ctx c;
  test_col dec(9, 2);
  xdec d;
  ASSERT_EQ(xdec_from_char(&d, "2.5", 3), 0);
  dec.set(0, d);
  test_run run(1, 16);
  dpi_mdl_get()->dec2doub = 1;
  EXPECT_EQ(run_ex(c, dtype_of(9), dec, 0, 1, DSQL_C_DEFAULT, run), DPI_SUCCESS);
  EXPECT_EQ(run.at<double>(0), 2.5);
  dpi_mdl_get()->dec2doub = 0;
  EXPECT_EQ(run_ex(c, dtype_of(9), dec, 0, 1, DSQL_C_DEFAULT, run), DPI_SUCCESS);
  EXPECT_EQ(run.text(0, 4), std::string("2.5\0", 4));
}

TEST(ConvArrays, CharacterColumnsGetTheirBlanksBack) {
  conv_ctx c;
  test_col col(0, 4);
  col.set_text(0, "abc       ");  // CHAR(10): L 3, B 7
  const dpi_dtype ch10 = dtype_of(0, 10);
  {
    test_run run(1, 11);
    run_ex(c, ch10, col, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 11), std::string("abc       \0", 11));
    EXPECT_EQ(run.len[0], 10);
    EXPECT_EQ(run.copied_len[0], 10);
    EXPECT_TRUE(run.records().empty());
  }
  {
    test_run run(1, 6);
    run_ex(c, ch10, col, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 7), std::string("abc  \0\xEE", 7));
    EXPECT_EQ(run.copied_len[0], 5);
    EXPECT_EQ(run.len[0], 10);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
  }
  {
    c->nul_term = 0;
    test_run run(1, 10);
    run_ex(c, ch10, col, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 11), std::string("abc       \xEE", 11));
    EXPECT_TRUE(run.records().empty());
    c->nul_term = 1;
  }
  {
    test_col blanks(2, 2);
    blanks.set_text(0, "    ");
    test_run run(1, 10);
    run_ex(c, dtype_of(2, 10), blanks, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 5), std::string("    \0", 5));
    EXPECT_EQ(run.len[0], 4);
  }
  {
    // UTF-16: ab with two blanks.
    test_col ab(2, 2);
    ab.set_text(0, "ab  ");
    c->app_code = 12;
    test_run run(1, 12);
    run_ex(c, dtype_of(2, 10), ab, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.len[0], 8);
    EXPECT_EQ(run.at<u16>(0), 'a');
    EXPECT_EQ(dpi_load<u16>(run.elem(0) + 6), ' ');
    EXPECT_EQ(dpi_load<u16>(run.elem(0) + 8), 0);
    test_run small(1, 8);
    run_ex(c, dtype_of(2, 10), ab, 0, 1, DSQL_C_NCHAR, small);
    EXPECT_EQ(dpi_load<u16>(small.elem(0) + 4), ' ');
    EXPECT_EQ(dpi_load<u16>(small.elem(0) + 6), 0);
    EXPECT_EQ(small.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
    c->app_code = PG_UTF8;
  }
  {
    // Without a data buffer: the full length and 70004, but an empty
    // value only its lengths.
    test_col two(2, 2);
    two.set_text(0, "xyz");
    two.set_text(1, "");
    test_run run(2, 0, false);
    run_ex(c, dtype_of(2, 10), two, 0, 2, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.len[0], 3);
    EXPECT_EQ(run.len[1], 0);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
  }
  {
    // UTF-8 server to a GBK client, two characters of three bytes into 4.
    c.codes(PG_GBK, PG_UTF8);
    test_col zh(2, 2);
    zh.set_text(0, "\xE4\xB8\xAD\xE6\x96\x87");
    test_run run(1, 4);
    run_ex(c, dtype_of(2, 10), zh, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.len[0], 4);
    EXPECT_EQ(run.text(0, 3), std::string("\xD6\xD0\0", 3));
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
    // A strict count of a cut character ends the whole call.
    c->char_check = 1;
    zh.set_text(1, "\xE4\xB8");
    test_run run2(2, 8);
    EXPECT_EQ(run_ex(c, dtype_of(2, 10), zh, 0, 2, DSQL_C_NCHAR, run2), DPI_ERR_STR_NOT_INTEGRATED);
    EXPECT_EQ(run2.ind[0], 0);
    EXPECT_EQ(run2.ind[1], -77);
  }
}

// Integer text written straight into wide elements: NULL rows, rows that
// failed before, the extremes, and an indicator array that is also the
// length array.
TEST(ConvArrays, IntegerTextIntoWideElements) {
  conv_ctx c;
  test_col ints(7, 4), bigs(8, 4);
  ints.set<i32>(0, INT32_MIN);
  ints.set_null(1);
  ints.set<i32>(2, 7);
  ints.set<i32>(3, INT32_MAX);
  bigs.set<i64>(0, INT64_MIN);
  bigs.set_null(1);
  bigs.set<i64>(2, 0);
  bigs.set<i64>(3, INT64_MAX);
  struct wide_case {
    test_col* col;
    dpi_dtype t;
    const char* text[4];
  };
  const wide_case cases[] = {
      {&ints, dtype_of(7, 10), {"-2147483648", nullptr, "7", "2147483647"}},
      {&bigs, dtype_of(8, 19), {"-9223372036854775808", nullptr, "0", "9223372036854775807"}},
  };
  for (const auto& k : cases) {
    test_run run(4, 21);
    run.flags[2] = 1;  // failed earlier in the fetch
    EXPECT_EQ(run_ex(c, k.t, *k.col, 0, 4, DSQL_C_NCHAR, run), DPI_SUCCESS);
    for (u32 i : {0u, 3u}) {
      const std::string want = k.text[i];
      EXPECT_EQ(run.text(i, want.size() + 1), want + '\0');
      EXPECT_EQ(run.len[i], static_cast<i64>(want.size()));
      EXPECT_EQ(run.ind[i], 0);
      EXPECT_EQ(run.copied_len[i], static_cast<i64>(want.size()));
    }
    EXPECT_EQ(run.ind[1], -1);
    EXPECT_EQ(run.ind[2], -77);
    EXPECT_EQ(run.at<u8>(2), 0xEE);
    EXPECT_TRUE(run.records().empty());
    // One array for indicators and lengths: it gets the length.
    test_run same(4, 21);
    same.fill.len = same.fill.ind;
    EXPECT_EQ(run_ex(c, k.t, *k.col, 0, 4, DSQL_C_NCHAR, same), DPI_SUCCESS);
    EXPECT_EQ(same.ind[0], static_cast<i64>(std::strlen(k.text[0])));
    EXPECT_EQ(same.ind[1], -1);
  }
}

TEST(ConvArrays, FormattedTextRowidAndBinary) {
  conv_ctx c;
  test_col ints(7, 2);
  ints.set<i32>(0, -12345);
  const dpi_dtype t = dtype_of(7, 4);
  {
    test_run run(1, 7);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 7), std::string("-12345\0", 7));
    EXPECT_EQ(run.len[0], 6);
  }
  {
    test_run run(1, 6);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_BUF_NOT_ENOUGH, 1}}));
    c->client_compat = 7;
    test_run cut(1, 6);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, cut);
    EXPECT_EQ(cut.text(0, 6), std::string("-1234\0", 6));
    EXPECT_EQ(cut.len[0], 6);
    EXPECT_EQ(cut.copied_len[0], 5);
    c->client_compat = 1;
  }
  {
    c->nul_term = 0;
    test_run run(1, 4);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 4), "-123");
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
    c->nul_term = 1;
  }
  {
    c->app_code = 12;
    test_run run(1, 12);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_BUF_NOT_ENOUGH, 1}}));
    c->client_compat = 8;
    test_run cut(1, 12);
    run_ex(c, t, ints, 0, 1, DSQL_C_NCHAR, cut);
    EXPECT_EQ(cut.len[0], 10);
    EXPECT_EQ(cut.copied_len[0], 10);
    EXPECT_TRUE(cut.records().empty());
    c->client_compat = 1;
    c->app_code = PG_UTF8;
  }
  {
    test_col rd(28, 2);
    rd.set(0, qzrd{1, 2, 3});
    test_run run(1, 18);
    run_ex(c, dtype_of(28), rd, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_BUF_NOT_ENOUGH, 1}}));
    test_run ok(1, 19);
    run_ex(c, dtype_of(28), rd, 0, 1, DSQL_C_NCHAR, ok);
    char want[19];
    qzrd_base64_from_qzrd(qzrd{1, 2, 3}, want, 18);
    EXPECT_EQ(ok.text(0, 18), std::string(want, 18));
    c->app_code = 12;
    test_run w(2, 37);
    rd.set_null(1);
    std::swap(rd.col->data->null_flags[0], rd.col->data->null_flags[1]);  // row 0 NULL, row 1 a value
    rd.set(1, qzrd{1, 2, 3});
    EXPECT_EQ(run_ex(c, dtype_of(28), rd, 0, 2, DSQL_C_NCHAR, w), DPI_ERR_BUF_NOT_ENOUGH);
    EXPECT_EQ(w.ind[0], -1);
    c->app_code = PG_UTF8;
  }
  {
    test_col bin(17, 2);
    bin.set_bin(0, bytes{0x0A, 0xBC, 0x0D});
    test_run run(1, 6);
    run_ex(c, dtype_of(17, 3), bin, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 5), std::string("0ABC\0", 5));
    EXPECT_EQ(run.len[0], 6);
    EXPECT_EQ(run.copied_len[0], 4);
  }
  {
    test_col dec(9, 2);
    xdec d;
    ASSERT_EQ(xdec_from_char(&d, "1.5", 3), 0);
    dec.set(0, d);
    c->dec_with_zero = 1;
    test_run run(1, 16);
    run_ex(c, dtype_of(9, 10, 3), dec, 0, 1, DSQL_C_NCHAR, run);
    EXPECT_EQ(run.text(0, 6), std::string("1.500\0", 6));
    c->dec_with_zero = 0;
    test_run plain(1, 16);
    run_ex(c, dtype_of(9, 10, 3), dec, 0, 1, DSQL_C_NCHAR, plain);
    EXPECT_EQ(plain.text(0, 4), std::string("1.5\0", 4));
  }
}

TEST(ConvArrays, NumberRulesOfTheArrayMembers) {
  conv_ctx c;
  test_col real(10, 4), dbl(11, 4), ints(7, 4), dec(9, 4), txt(2, 4);
  real.set(0, 32767.9f);
  real.set(1, 32767.0f);
  real.set(2, -32768.5f);
  dbl.set(0, -0.9);
  dbl.set(1, 0.9);
  dbl.set(2, 127.5);
  dbl.set(3, static_cast<double>(NAN));
  ints.set<i32>(0, -1);
  ints.set<i32>(1, -200);
  txt.set_text(0, "2.5");
  txt.set_text(1, "2,5");
  txt.set_text(2, "1e39");
  xdec d0, dn;
  xdec_from_char(&d0, "0", 1);
  xdec_from_char(&dn, "-0.5", 4);
  dec.set(0, d0);
  dec.set(1, dn);
  {
    test_run run(3, 2);
    run_ex(c, dtype_of(10), real, 0, 3, DSQL_C_SSHORT, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}, {DPI_ERR_OUT_OF_RANGE, 3}}));
    EXPECT_EQ(run.at<i16>(1), 32767);
  }
  {
    test_run run(4, 2);
    run_ex(c, dtype_of(11), dbl, 0, 4, DSQL_C_USHORT, run);
    // The NaN fits no integer type either.
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}, {DPI_ERR_OUT_OF_RANGE, 4}}));
    EXPECT_EQ(run.at<u16>(1), 0);
    test_run st(4, 1);
    run_ex(c, dtype_of(11), dbl, 2, 1, DSQL_C_STINYINT, st);  // 127.5 is above 127 here
    EXPECT_EQ(st.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}}));
  }
  {
    // 2^63 and 2^64 as doubles, 2^31 and 2^32 as floats are beyond their
    // types; the double or float just below each is exact.
    test_col lim_d(11, 4), lim_r(10, 4);
    lim_d.set(0, 9223372036854775808.0);
    lim_d.set(1, 9223372036854774784.0);
    lim_d.set(2, 18446744073709551616.0);
    lim_d.set(3, 18446744073709549568.0);
    lim_r.set(0, 2147483648.0f);
    lim_r.set(1, 2147483520.0f);
    lim_r.set(2, 4294967296.0f);
    lim_r.set(3, 4294967040.0f);
    const std::vector<rec> first_refused{{DPI_ERR_OUT_OF_RANGE, 1}};
    test_run sb(2, 8), ub(2, 8), sl(2, 4), ul(2, 4);
    run_ex(c, dtype_of(11), lim_d, 0, 2, DSQL_C_SBIGINT, sb);
    EXPECT_EQ(sb.records(), first_refused);
    EXPECT_EQ(sb.at<i64>(1), 9223372036854774784);
    run_ex(c, dtype_of(11), lim_d, 2, 2, DSQL_C_UBIGINT, ub);
    EXPECT_EQ(ub.records(), first_refused);
    EXPECT_EQ(ub.at<u64>(1), 18446744073709549568ull);
    run_ex(c, dtype_of(10), lim_r, 0, 2, DSQL_C_SLONG, sl);
    EXPECT_EQ(sl.records(), first_refused);
    EXPECT_EQ(sl.at<i32>(1), 2147483520);
    run_ex(c, dtype_of(10), lim_r, 2, 2, DSQL_C_ULONG, ul);
    EXPECT_EQ(ul.records(), first_refused);
    EXPECT_EQ(ul.at<u32>(1), 4294967040u);
  }
  {
    test_run run(2, 8);
    run_ex(c, dtype_of(7), ints, 0, 1, DSQL_C_ULONG, run);
    EXPECT_EQ(run.at<u32>(0), 4294967295u);
    test_run us(2, 2);
    run_ex(c, dtype_of(7), ints, 0, 1, DSQL_C_USHORT, us);
    EXPECT_EQ(us.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}}));
    test_run ub(2, 8);
    run_ex(c, dtype_of(7), ints, 0, 1, DSQL_C_UBIGINT, ub);
    EXPECT_EQ(ub.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}}));
    test_run sti(2, 1);
    run_ex(c, dtype_of(6), ints, 1, 1, DSQL_C_STINYINT, sti);
    EXPECT_EQ(sti.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}}));
  }
  {
    // Text into floating arrays reads '.' whatever the context says.
    c->num_chars[0] = ',';
    test_run run(3, 4);
    run_ex(c, dtype_of(2, 10), txt, 0, 3, DSQL_C_FLOAT, run);
    EXPECT_EQ(run.at<float>(0), 2.5f);
    // Text beyond the float range is out of range, not an infinity.
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_INVALID_CVT_STR, 2}, {DPI_ERR_OUT_OF_RANGE, 3}}));
    EXPECT_FALSE(std::isinf(run.at<float>(2)));
    c->num_chars[0] = '.';
  }
  {
    // Text beyond the double's range is out of range for a float and a
    // double alike; DOUBLE and REAL NaNs fit no integer array.
    test_col big(2, 4), nan_d(11, 1), nan_r(10, 1);
    big.set_text(0, "1.8e308");
    big.set_text(1, "1e309");
    big.set_text(2, "1e1000");
    big.set_text(3, "-1.8e308");
    nan_d.set(0, static_cast<double>(NAN));
    nan_r.set(0, static_cast<float>(NAN));
    const std::vector<rec> all_refused{
        {DPI_ERR_OUT_OF_RANGE, 1}, {DPI_ERR_OUT_OF_RANGE, 2}, {DPI_ERR_OUT_OF_RANGE, 3}, {DPI_ERR_OUT_OF_RANGE, 4}};
    for (const dpi_ctype ct : {DSQL_C_FLOAT, DSQL_C_DOUBLE}) {
      test_run run(4, 8);
      run_ex(c, dtype_of(2, 10), big, 0, 4, ct, run);
      EXPECT_EQ(run.records(), all_refused) << ct;
    }
    for (const dpi_ctype ct : {DSQL_C_STINYINT, DSQL_C_UTINYINT, DSQL_C_SSHORT, DSQL_C_USHORT, DSQL_C_SLONG,
                               DSQL_C_ULONG, DSQL_C_SBIGINT, DSQL_C_UBIGINT}) {
      test_run d(1, 8), r(1, 8);
      run_ex(c, dtype_of(11), nan_d, 0, 1, ct, d);
      run_ex(c, dtype_of(10), nan_r, 0, 1, ct, r);
      EXPECT_EQ(d.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}})) << "DOUBLE into " << ct;
      EXPECT_EQ(r.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 1}})) << "REAL into " << ct;
    }
  }
  {
    test_run run(2, 1);
    run_ex(c, dtype_of(9, 10, 2), dec, 0, 2, DSQL_C_BIT, run);
    EXPECT_EQ(run.at<u8>(0), 0);
    EXPECT_EQ(run.at<u8>(1), 1);
  }
  {
    test_col bin(17, 2);
    bin.set_bin(0, bytes{0, 0, 0, 0, 0, 0, 0, 1, 2});
    bin.set_bin(1, bytes(8, 0xFF));
    test_run run(2, 8);
    run_ex(c, dtype_of(17, 9), bin, 0, 2, DSQL_C_UBIGINT, run);
    EXPECT_EQ(run.at<u64>(0), 258u);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_OUT_OF_RANGE, 2}}));
  }
}

TEST(ConvArrays, BinaryDateNumericAndTimeTargets) {
  conv_ctx c;
  test_col txt(2, 4);
  txt.set_text(0, "abc  ");
  txt.set_text(1, "0A1");
  txt.set_text(2, "2024-13-01");
  {
    test_run run(1, 10);
    run_ex(c, dtype_of(2, 10), txt, 0, 1, DSQL_C_BINARY, run);
    EXPECT_EQ(run.text(0, 5), "abc  ");
    EXPECT_EQ(run.len[0], 5);
    test_run cut(1, 4);
    run_ex(c, dtype_of(2, 10), txt, 0, 1, DSQL_C_BINARY, cut);
    EXPECT_EQ(cut.text(0, 4), "abc ");
    EXPECT_EQ(cut.len[0], 5);
    EXPECT_EQ(cut.copied_len[0], 4);
    EXPECT_EQ(cut.records(), (std::vector<rec>{{DPI_WARN_STR_TRUNCATE, 1}}));
  }
  {
    c->compat_switch = 1;
    test_run run(2, 10);
    run_ex(c, dtype_of(2, 10), txt, 0, 2, DSQL_C_BINARY, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_INVALID_HEX, 1}}));  // blanks are not hex
    EXPECT_EQ(run.elem(1)[0], 0x00);
    EXPECT_EQ(run.elem(1)[1], 0xA1);
    c->compat_switch = 0;
  }
  {
    test_run run(3, 6);
    run_ex(c, dtype_of(2, 10), txt, 2, 1, DSQL_C_DATE, run);
    EXPECT_EQ(run.records(), (std::vector<rec>{{DPI_ERR_INVALID_DATE_STR, 1}}));
  }
  {
    test_col dt(16, 2);
    qztime v;
    qztime_encode_without_check(&v, 2024, 2, 29, 13, 45, 0, 0, QZ_TZ_NONE);
    dt.set(0, v);
    test_run run(1, 6);
    run_ex(c, dtype_of(16, 8, 6), dt, 0, 1, DSQL_C_DATE, run);
    EXPECT_EQ(run.at<dpi_date_t>(0).day, 29);
    test_run ts(1, 16);
    run_ex(c, dtype_of(16, 8, 6), dt, 0, 1, DSQL_C_TIMESTAMP, ts);
    EXPECT_EQ(ts.at<dpi_timestamp_t>(0).minute, 45);
    test_run tm(1, 5);
    EXPECT_EQ(run_ex(c, dtype_of(15, 5), dt, 0, 1, DSQL_C_BINARY, tm), DPI_ERR_BUF_NOT_ENOUGH);
  }
  {
    test_col dec(9, 2);
    xdec d;
    xdec_from_char(&d, "-12.345", 7);
    dec.set(0, d);
    test_run run(1, 19);
    run_ex(c, dtype_of(9, 10, 3), dec, 0, 1, DSQL_C_NUMERIC, run);
    const auto n = run.at<dpi_numeric_t>(0);
    EXPECT_EQ(n.precision, 5);
    EXPECT_EQ(n.scale, 3);
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(dpi_load<u16>(n.val), 12345);
    test_run narrow(1, 18);
    EXPECT_EQ(run_ex(c, dtype_of(9, 10, 3), dec, 0, 1, DSQL_C_NUMERIC, narrow), DPI_ERR_BUF_NOT_ENOUGH);
  }
  {
    test_col rd(28, 2);
    rd.set(0, qzrd{0x0102, 0x03040506, 0x0708090A0B0CLL});
    test_run small(1, 11);
    run_ex(c, dtype_of(28), rd, 0, 1, DSQL_C_BINARY, small);
    EXPECT_EQ(small.records(), (std::vector<rec>{{DPI_ERR_BUF_NOT_ENOUGH, 1}}));
    test_run run(1, 12);
    run_ex(c, dtype_of(28), rd, 0, 1, DSQL_C_BINARY, run);
    EXPECT_EQ(bytes(run.elem(0), run.elem(0) + 12), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
}

// ---- Differential: every shared pair, single value against array -----------------

struct sample_set {
  i32 type;
  dpi_dtype t;
  std::vector<bytes> stored;  // single-value source bytes
};

// The batch cell of a stored value.
void put_cell(test_col& col, u32 row, const sample_set& s, const bytes& v) {
  switch (s.type) {
    case 0:
    case 1:
    case 2:
      col.set_text(row, std::string(v.begin(), v.end()));
      return;
    case 17:
    case 18:
      col.set_bin(row, v);
      return;
    case 3:
      col.set<i32>(row, v[0] != 0 ? 1 : 0);
      return;
    case 5:
      col.set<i32>(row, static_cast<i8>(v[0]));
      return;
    case 6:
      col.set<i32>(row, dpi_load<i16>(v.data()));
      return;
    case 7:
      col.set<i32>(row, dpi_load<i32>(v.data()));
      return;
    case 8:
      col.set<i64>(row, dpi_load<i64>(v.data()));
      return;
    case 10:
      col.set<float>(row, dpi_load<float>(v.data()));
      return;
    case 11:
      col.set<double>(row, dpi_load<double>(v.data()));
      return;
    case 9: {
      xdec d;
      xdec_move_from_nrec(nullptr, &d, v.data(), static_cast<i32>(v.size()));
      col.set(row, d);
      return;
    }
    case 14:
    case 15:
    case 16:
    case 22:
    case 23: {
      i32 code = 0;
      col.set(row, qztime_from_rec4(nullptr, v.data(), static_cast<i16>(s.type), 0, 0, &code));
      return;
    }
    case 20:
      col.set(row, qz_interval_ym_read_from_rec(v.data()));
      return;
    case 21:
      col.set(row, qz_interval_dt_read_from_rec(v.data()));
      return;
    default: {
      qzrd rd{static_cast<u16>(v[0] << 8 | v[1]), dpi_load<u32>(v.data() + 2), 0};
      rd.partition = static_cast<u32>(v[2]) << 24 | v[3] << 16 | v[4] << 8 | v[5];
      u64 row48 = 0;
      for (int k = 6; k < 12; ++k) row48 = row48 << 8 | v[k];
      rd.row = static_cast<i64>(row48);
      col.set(row, rd);
      return;
    }
  }
}

// Pairs whose array form is specified to differ from the single form.
bool known_difference(i32 type, i32 ctype, const bytes& v) {
  // Text into floating arrays always reads '.'; our samples keep '.' so
  // they agree.  Floating columns into 1-byte arrays compare the value,
  // the single form its truncation (127.5 fits one, not the other).
  if ((type == 10 || type == 11) && (ctype == DSQL_C_STINYINT || ctype == DSQL_C_UTINYINT)) return true;
  // DEC into BIT: the single form rounds first (-0.4 gives 0), the array
  // tests the sign byte.
  if (type == 9 && ctype == DSQL_C_BIT) return true;
  // The array reads BIT..INT as one 4-byte class: into ULONG it copies the
  // 32 bits of any of them (the single SMALLINT member refuses negatives),
  // and a negative INT into UBIGINT is out of range (single: -70013).
  if (type == 6 && ctype == DSQL_C_ULONG) return true;
  if (type == 7 && ctype == DSQL_C_UBIGINT) return true;
  // A DEC into binary: the array's NUMERIC counts the extra digit of an
  // all-fraction value (zero included), the single form does not.
  if (type == 9 && ctype == DSQL_C_BINARY) {
    xdec d;
    xdec_move_from_nrec(nullptr, &d, v.data(), static_cast<i32>(v.size()));
    return d.ndigits == d.rscale;
  }
  return false;
}

TEST(ConvArrays, SingleAndArrayFormsAgreeOnEverySharedPair) {
  conv_ctx c;
  c->rowid_part_shift = 48;
  c->rowid_max_part = 0xFFFF;
  std::vector<sample_set> sets = {
      {0, dtype_of(0, 10), {bytes_of("abc       "), bytes_of("12        "), bytes_of("2024-02-29"), bytes_of("          ")}},
      {1, dtype_of(1, 20), {bytes_of("-3.25"), bytes_of("xyz  "), bytes_of("1999-12-31 23:59:59")}},
      {2,
       dtype_of(2, 40),
       {bytes_of("42"), bytes_of("-7.5"), bytes_of("abc"), bytes_of("70000"), bytes_of("2024-02-29"),
        bytes_of("12:34:56"), bytes_of("1e3"), bytes_of("0A1B"), bytes_of("3"), bytes_of("  5  ")}},
      {3, dtype_of(3, 1), {bytes{0}, bytes{1}}},
      {5, dtype_of(5, 1), {bytes_of<i8>(-128), bytes_of<i8>(127), bytes_of<i8>(-1)}},
      {6, dtype_of(6, 2), {bytes_of<i16>(-200), bytes_of<i16>(300), bytes_of<i16>(32767)}},
      {7, dtype_of(7, 4), {bytes_of<i32>(-5), bytes_of<i32>(70000), bytes_of<i32>(INT32_MIN), bytes_of<i32>(258)}},
      {8, dtype_of(8, 8), {bytes_of<i64>(INT64_MIN), bytes_of<i64>(4294967296), bytes_of<i64>(-3), bytes_of<i64>(100)}},
      {9,
       dtype_of(9, 20, 3),
       {dec_bytes("-12.345"), dec_bytes("2.5"), dec_bytes("0"), dec_bytes("99999999999999999999")}},
      {10, dtype_of(10, 4), {bytes_of(1.5f), bytes_of(-32768.5f), bytes_of(1e30f), bytes_of(0.0f)}},
      {11, dtype_of(11, 8), {bytes_of(2.75), bytes_of(-0.9), bytes_of(1e-40), bytes_of(1e20), bytes_of(65535.0)}},
      {14, dtype_of(14, 3), {time_bytes(14, 2024, 2, 29)}},
      {15, dtype_of(15, 5), {time_bytes(15, 1900, 1, 1, 7, 8, 9)}},
      {16,
       dtype_of(16, 8, 6),
       {time_bytes(16, 2024, 5, 6, 7, 8, 9, 123456000), time_bytes(16, -4712, 12, 31, 23, 59, 59, 999999000)}},
      {17, dtype_of(17, 9), {bytes{0, 0, 0, 0, 0, 0, 0, 1, 2}, bytes(8, 0xFF), bytes{0x0A, 0xBC}}},
      {18, dtype_of(18, 20), {bytes{0x12, 0x34, 0x56}, bytes{}, bytes(12, 0x7F)}},
      {20, dtype_of(20, 12, iv_word(2, 9)), {bytes_of(interval_ym{0, -3, 0}), bytes_of(interval_ym{0, 70000, 0})}},
      {21, dtype_of(21, 24, iv_word(7, 9)), {bytes_of(interval_dt{0, 50, 0, 0, 0, 0})}},
      {22, dtype_of(22, 7, 3), {time_bytes(22, 1900, 1, 1, 7, 8, 9, 123000000, 480)}},
      {23, dtype_of(23, 10, 6), {time_bytes(23, 2024, 2, 29, 23, 59, 59, 999999000, -330)}},
      {28, dtype_of(28), {bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7}}},
  };
  const i64 stride = 64;
  i32 compared = 0;
  for (const auto& s : sets) {
    const i32 before = compared;
    const i32 row = dpi_client_dtype_of(s.type);
    for (i32 ct = 0; ct < DPI_CTYPE_COUNT; ++ct) {
      const dpi_d2c_ex_fn ex = d2c_map_ex[row * DPI_CTYPE_COUNT + ct];
      if (ex == nullptr || d2c_map[row * DPI_CTYPE_COUNT + ct] == nullptr) continue;
      test_col col(static_cast<u16>(s.type), 16);
      for (u32 i = 0; i < s.stored.size(); ++i) put_cell(col, i, s, s.stored[i]);
      test_run run(static_cast<u32>(s.stored.size()), stride);
      const i32 arc = run_ex(c, s.t, col, 0, static_cast<u32>(s.stored.size()), static_cast<dpi_ctype>(ct), run);
      if (arc == DPI_ERR_DTYPE_CNVT) continue;  // a family still to come
      std::map<i64, i32> row_code;
      for (const auto& r : run.records()) row_code[r.second] = r.first;
      for (u32 i = 0; i < s.stored.size(); ++i) {
        // The single form sees the value with its trailing blanks.
        const auto r = d2c(c, s.t, s.stored[i], static_cast<dpi_ctype>(ct), stride);
        if (known_difference(s.type, ct, s.stored[i])) continue;
        const i32 ac = row_code.count(i + 1) ? row_code[i + 1] : DPI_SUCCESS;
        // Floating values losing a fraction: 70005 from the single form
        // only, the arrays convert them without a warning.
        const i32 want = r.rc == DPI_WARN_SCALE_LOST ? DPI_SUCCESS : r.rc;
        EXPECT_EQ(ac, want) << "type " << s.type << " ctype " << ct << " sample " << i;
        ++compared;
        if (r.rc < 0 || ac < 0) continue;
        EXPECT_EQ(run.len[i], r.full) << "type " << s.type << " ctype " << ct << " sample " << i;
        EXPECT_EQ(bytes(run.elem(i), run.elem(i) + r.written), bytes(r.out.begin(), r.out.begin() + r.written))
            << "type " << s.type << " ctype " << ct << " sample " << i;
      }
    }
    EXPECT_GT(compared, before) << "no pair of type " << s.type << " compared";
  }
  EXPECT_GT(compared, 300);
}

}  // namespace
