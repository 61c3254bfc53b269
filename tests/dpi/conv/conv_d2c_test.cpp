// One database value into an application type: the dispatch steps in
// their order, and per family the cases that decide its rules (ranges,
// truncation, the text output rule, structures, intervals).
#include <gtest/gtest.h>

#include <cmath>

#include "dpi/conv_fixture.h"
#include "dpi/core/dpi_mdl.h"

namespace {

// The explicit template argument fixes the width of the stored image, and the conversions depend
// on that width: le<i32>(1) is a valid cell of type 7, while le<i16>(1) for the same type is
// expected to fail as a wrong stored length.
template <typename T>
bytes le(T v) {
  return bytes_of(v);
}

TEST(ConvD2cDispatch, StepsInTheirOrder) {
  conv_ctx c;
  const dpi_dtype vchar = dtype_of(2, 20);
  // 1. The types the callers convert themselves.
  for (dpi_ctype t : {999, 1000, 1001, 1003}) EXPECT_EQ(d2c(c, vchar, bytes_of("1"), t, 8).rc, DPI_ERR_DTYPE_CNVT);
  // 2. A negative destination length (checked before the BFILE test).
  EXPECT_EQ(d2c(c, vchar, bytes_of("1"), DSQL_C_NCHAR, -1).rc, DPI_ERR_INVALID_STR_LEN);
  // 3. BFILE columns: only NCHAR, BFILE and DEFAULT.
  const dpi_dtype bfile = dtype_of(2, 512, 6);
  // BINARY is refused here because of the column alone; the plain character column further down
  // accepts the same destination type.
  EXPECT_EQ(d2c(c, bfile, bytes_of("D:f"), DSQL_C_BINARY, 8).rc, DPI_ERR_DTYPE_CNVT);
  // 4. Empty or blank text into a type other than NCHAR, BINARY, DEFAULT.
  EXPECT_EQ(d2c(c, vchar, bytes_of("   "), DSQL_C_SLONG, 4).rc, DPI_ERR_ILLEGAL_CHAR);
  EXPECT_EQ(d2c(c, vchar, bytes_of(""), DSQL_C_DATE, 6).rc, DPI_ERR_ILLEGAL_CHAR);
  // The blanks that were refused for a number pass as text unchanged: three blanks and the
  // terminator make the four bytes compared.
  auto r = d2c(c, vchar, bytes_of("   "), DSQL_C_NCHAR, 8);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(text_of(r, 4), std::string("   \0", 4));
  EXPECT_EQ(d2c(c, vchar, bytes_of("   "), DSQL_C_BINARY, 8).rc, DPI_SUCCESS);
  // 5. DEC without precision and scale as DEFAULT: DEC2DOUB decides.
  const dpi_dtype dec00 = dtype_of(9);
  const bytes d = dec_bytes("2.5");
  // This switch is reached without the connection c, so it is not a per-connection setting. The
  // same stored value is converted under 1 and then under 0, and the test ends with it at 0.
  dpi_mdl_get()->dec2doub = 1;
  r = d2c(c, dec00, d, DSQL_C_DEFAULT, 8);
  EXPECT_EQ(r.written, 8);
  EXPECT_EQ(as<double>(r), 2.5);
  dpi_mdl_get()->dec2doub = 0;
  r = d2c(c, dec00, d, DSQL_C_DEFAULT, 8);
  EXPECT_EQ(text_of(r, 4), std::string("2.5\0", 4));
  // 6. Empty cells and types outside the matrix.
  EXPECT_EQ(d2c(c, dtype_of(14, 3), time_bytes(14, 2024, 1, 2), DSQL_C_TIME, 8).rc, DPI_ERR_DTYPE_CNVT);
  // The stored integer is valid, so only the destination types 35 and -4 can cause these two
  // refusals. The next two checks turn this round: SLONG is a normal destination, and the column
  // types 4 and 54 are what is refused.
  EXPECT_EQ(d2c(c, dtype_of(7), le<i32>(1), 35, 8).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(d2c(c, dtype_of(7), le<i32>(1), -4, 8).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(d2c(c, dtype_of(4), le<i32>(1), DSQL_C_SLONG, 8).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(d2c(c, dtype_of(54), le<i32>(1), DSQL_C_SLONG, 8).rc, DPI_ERR_DTYPE_CNVT);
}

// The text output rule: -70018 under the default compatibility, cut with
// 70004 under 7 and 8; UTF-16 needs room for its 16-bit terminator.
TEST(ConvD2cText, OutputRuleOfFormattedValues) {
  conv_ctx c;
  const dpi_dtype t = dtype_of(7);
  // Seven digits, so a narrow buffer needs 8 bytes with the terminator. A length of 7 is the
  // largest that still fails.
  const bytes v = le<i32>(1234567);
  auto r = d2c(c, t, v, DSQL_C_NCHAR, 7);
  EXPECT_EQ(r.rc, DPI_ERR_BUF_NOT_ENOUGH);
  r = d2c(c, t, v, DSQL_C_NCHAR, 8);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.written, 7);
  // The same 7 bytes now give six digits and a terminator. The written length leaves the
  // terminator out (6), and the full length is that of the uncut text (7), so a caller can size a
  // second attempt from it.
  c->client_compat = 7;
  r = d2c(c, t, v, DSQL_C_NCHAR, 7);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(text_of(r, 7), std::string("123456\0", 7));
  EXPECT_EQ(r.written, 6);
  EXPECT_EQ(r.full, 7);
  // The byte just past the stated length must still hold the 0xEE it had before the call, which
  // shows that the terminator stayed inside the 7 bytes.
  EXPECT_EQ(r.out[7], 0xEE);
  // UTF-16: 16 bytes are needed for 7 characters and the terminator.
  c->client_compat = 1;
  c->app_code = 12;
  r = d2c(c, t, v, DSQL_C_NCHAR, 14);
  EXPECT_EQ(r.rc, DPI_ERR_BUF_NOT_ENOUGH);
  c->client_compat = 7;
  r = d2c(c, t, v, DSQL_C_NCHAR, 14);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  // 14 bytes are seven 16-bit units: six characters and the terminator at offset 12. Both lengths
  // count bytes, hence 12 written and 14 in full.
  EXPECT_EQ(r.written, 12);
  EXPECT_EQ(r.full, 14);
  EXPECT_EQ(as<u16>(r), '1');
  EXPECT_EQ(dpi_load<u16>(r.out.data() + 12), 0);
  // A UTF-16 destination without room for its terminator: nothing written.
  r = d2c(c, t, v, DSQL_C_NCHAR, 1);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.out[0], 0xEE);
  // No destination: the full length with 70004.
  c->app_code = PG_UTF8;
  // The final false withholds the destination. The length of 8 would have been enough for the
  // text, so the warning comes from the absent buffer and not from the size.
  r = d2c(c, t, v, DSQL_C_NCHAR, 8, false);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.full, 7);
  // Without the NUL-terminate flag 7 bytes fit exactly.
  c->client_compat = 1;
  c->nul_term = 0;
  // This is the length that failed at the start of the test under the same compatibility; only the
  // terminator flag differs.
  r = d2c(c, t, v, DSQL_C_NCHAR, 7);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.out[7], 0xEE);
}

struct text_case {
  dpi_dtype t;
  bytes src;
  const char* text;
};

TEST(ConvD2cText, TextFormsOfScalars) {
  conv_ctx c;
  // Some rows fix a rule and not just a format. A type 3 byte of 7 prints as "1". A DEC of scale 2
  // prints 1.5 without a padding zero. A fraction of 123456000 is cut to the three digits of scale
  // 3, giving ".123". With scale 0x2006 the date alone is printed, although the cell also carries
  // 07:08:09.
  const text_case cases[] = {
      {dtype_of(3), bytes{7}, "1"},
      {dtype_of(5), le<i8>(-128), "-128"},
      {dtype_of(6), le<i16>(-5), "-5"},
      {dtype_of(7), le<i32>(-5), "-5"},
      {dtype_of(8), le<i64>(INT64_MIN), "-9223372036854775808"},
      {dtype_of(13), bytes{1}, "TRUE"},
      {dtype_of(13), bytes{2}, "FALSE"},
      {dtype_of(9, 5, 2), dec_bytes("1.5"), "1.5"},
      {dtype_of(9, 5, 2), dec_bytes("-0.25"), "-0.25"},
      {dtype_of(10), le<float>(1.5f), "1.5"},
      {dtype_of(11), le<double>(1e20), "1e+20"},
      {dtype_of(14, 3), time_bytes(14, 2024, 2, 29), "2024-02-29"},
      {dtype_of(15, 5, 0), time_bytes(15, 1900, 1, 1, 7, 8, 9), "07:08:09"},
      {dtype_of(16, 8, 3), time_bytes(16, 2024, 5, 6, 7, 8, 9, 123456000), "2024-05-06 07:08:09.123"},
      {dtype_of(16, 8, 0x2006), time_bytes(16, 2024, 5, 6, 7, 8, 9), "2024-05-06"},
      {dtype_of(28), bytes(12, 0), "AAAAAAAAAAAAAAAAAA"},
  };
  for (const auto& tc : cases) {
    // 64 bytes exceed every expected text plus its terminator, so no row can run into the
    // truncation rule.
    const auto r = d2c(c, tc.t, tc.src, DSQL_C_NCHAR, 64);
    EXPECT_EQ(r.rc, DPI_SUCCESS) << tc.text;
    // The comparison reads up to the first NUL, so it also depends on the terminator being
    // written; the full length checked next excludes it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.out.data())), tc.text);
    EXPECT_EQ(r.full, static_cast<i64>(std::strlen(tc.text)));
  }
  // Mode 4 changes two outputs at once: type 13 prints a digit in place of TRUE, and a DEC is
  // padded to its scale, so 1.5 with scale 2 becomes "1.50".
  c->compat_mode = 4;
  EXPECT_EQ(text_of(d2c(c, dtype_of(13), bytes{1}, DSQL_C_NCHAR, 8), 1), "1");
  EXPECT_EQ(text_of(d2c(c, dtype_of(9, 5, 2), dec_bytes("1.5"), DSQL_C_NCHAR, 8), 4), "1.50");
  // The mode goes back to 0 so that the padding in the next check can come from dec_with_zero
  // alone.
  c->compat_mode = 0;
  c->dec_with_zero = 1;
  EXPECT_EQ(text_of(d2c(c, dtype_of(9, 5, 2), dec_bytes("1.5"), DSQL_C_NCHAR, 8), 4), "1.50");
  // Intervals as literals.
  interval_dt dt{-1, -2, -3, -4, -500000, static_cast<u32>(iv_word(6, 2, 6))};
  // Only the presence of the keyword is checked, so the digits and the sign of the literal are not
  // pinned here.
  const auto r = d2c(c, dtype_of(21, 24, iv_word(6, 2, 6)), bytes_of(dt), DSQL_C_NCHAR, 64);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(r.out.data())).find("INTERVAL"), std::string::npos);
}

TEST(ConvD2cText, RowidAndBinary) {
  conv_ctx c;
  const dpi_dtype rd = dtype_of(28);
  // Twelve stored bytes become 18 characters, so 18 bytes of room lack one for the terminator. The
  // outcome follows the rule of formatted values: refused by default, and cut to 17 characters
  // under 7.
  auto r = d2c(c, rd, bytes(12, 0), DSQL_C_NCHAR, 18);
  EXPECT_EQ(r.rc, DPI_ERR_BUF_NOT_ENOUGH);
  c->client_compat = 7;
  r = d2c(c, rd, bytes(12, 0), DSQL_C_NCHAR, 18);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.written, 17);
  EXPECT_EQ(r.out[17], 0);
  c->client_compat = 1;
  EXPECT_EQ(d2c(c, rd, bytes(11, 0), DSQL_C_NCHAR, 64).rc, DPI_ERR_CONVERT);  // a stored value of the wrong length
  const dpi_dtype bin = dtype_of(17, 3);
  // Hexadecimal output is cut with a warning even under the default compatibility, and between
  // whole source bytes. Six bytes have room for five digits and a terminator, but the fifth would
  // be half of 0x0D, so four are written, two source bytes count as used and the full length is 6.
  r = d2c(c, bin, bytes{0x0A, 0xBC, 0x0D}, DSQL_C_NCHAR, 6);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(text_of(r, 5), std::string("0ABC\0", 5));
  EXPECT_EQ(r.written, 4);
  EXPECT_EQ(r.used, 2);
  EXPECT_EQ(r.full, 6);
  c->app_code = 12;
  // Ten bytes are five 16-bit units: four digits and the terminator at offset 8. The full length
  // is six digits of two bytes each, 12.
  r = d2c(c, bin, bytes{0x0A, 0xBC, 0x0D}, DSQL_C_NCHAR, 10);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.written, 8);
  EXPECT_EQ(r.full, 12);
  EXPECT_EQ(as<u16>(r), '0');
  EXPECT_EQ(dpi_load<u16>(r.out.data() + 8), 0);
}

TEST(ConvD2cText, TextColumns) {
  conv_ctx c;
  // Copied as it is: cut with 70004 at any compatibility.
  auto r = d2c(c, dtype_of(2, 10), bytes_of("abcdefghij"), DSQL_C_NCHAR, 5);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(text_of(r, 5), std::string("abcd\0", 5));
  EXPECT_EQ(r.written, 4);
  EXPECT_EQ(r.full, 10);
  EXPECT_EQ(d2c(c, dtype_of(1, 20), bytes_of("abcdefghij"), DSQL_C_NCHAR, 40).full, 20);  // CHAR: declared length
  // Empty text is no error for NCHAR: the result is a lone terminator.
  r = d2c(c, dtype_of(2, 10), bytes_of(""), DSQL_C_NCHAR, 4);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.out[0], 0);
  // UTF-8 server, GBK client: converted; a cut character counted strictly.
  c.codes(PG_GBK, PG_UTF8);
  // The first code page given to codes() is the client's, the second the server's. The three-byte
  // character shrinks to two bytes, so with the letter the full length is 3, counted after
  // conversion. The literals are split because "a" is a hexadecimal digit and would otherwise be
  // read as part of the escape before it.
  r = d2c(c, dtype_of(2, 10),
          bytes_of("\xE4\xB8\xAD"
                   "a"),
          DSQL_C_NCHAR, 8);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(text_of(r, 4), std::string("\xD6\xD0"
                                       "a\0",
                                       4));
  EXPECT_EQ(r.full, 3);
  c->char_check = 1;
  // The text ends two bytes into a three-byte character. With char_check on, this is an error;
  // with it off, the incomplete tail is dropped and just the "a" is written.
  EXPECT_EQ(d2c(c, dtype_of(2, 10), bytes_of("a\xE4\xB8"), DSQL_C_NCHAR, 8).rc, DPI_ERR_STR_NOT_INTEGRATED);
  c->char_check = 0;
  r = d2c(c, dtype_of(2, 10), bytes_of("a\xE4\xB8"), DSQL_C_NCHAR, 8);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.written, 1);
  // Fetched text with an invalid sequence: one replacement, and the quote
  // after it kept, into narrow and wide buffers alike.
  for (const i32 server : {PG_GB18030, PG_GBK}) {
    // 0x81 is a lead byte in both server code pages, but a quote cannot follow it there. Only 0x81
    // may be replaced, by U+FF1F; if the quote were consumed with it, the client would see text
    // with a delimiter missing.
    c.codes(PG_UTF8, server);
    c->app_code = PG_UTF8;
    r = d2c(c, dtype_of(2, 10), bytes_of("x\x81'y"), DSQL_C_NCHAR, 16);
    EXPECT_EQ(r.rc, DPI_SUCCESS) << server;
    EXPECT_EQ(text_of(r, 7), std::string("x\xEF\xBC\x9F'y\0", 7)) << server;
    c->app_code = 12;
    r = d2c(c, dtype_of(2, 10), bytes_of("x\x81'y"), DSQL_C_NCHAR, 16);
    EXPECT_EQ(r.rc, DPI_SUCCESS) << server;
    // Four characters and the terminator take ten bytes; U+FF1F appears low byte first as 1F FF.
    EXPECT_EQ(text_of(r, 10), std::string("x\0\x1F\xFF'\0y\0\0\0", 10)) << server;
  }
  c->app_code = PG_UTF8;
  c.codes(PG_GBK, PG_UTF8);
  // UTF-16 output from the server's code page.
  c.codes(PG_UTF8, PG_UTF8);
  c->app_code = 12;
  // Two characters and a terminator fill the 6 bytes exactly. A third character would need 8, so
  // the next call is cut to two again and ends with the terminator at offset 4.
  r = d2c(c, dtype_of(2, 10), bytes_of("ab"), DSQL_C_NCHAR, 6);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.written, 4);
  EXPECT_EQ(r.full, 4);
  r = d2c(c, dtype_of(2, 10), bytes_of("abc"), DSQL_C_NCHAR, 6);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(dpi_load<u16>(r.out.data() + 4), 0);
}

struct num_case {
  dpi_dtype t;
  bytes src;
  dpi_ctype ctype;
  i32 rc;
  i64 value;  // the stored value read back as a signed or unsigned integer
};

// Reads the destination at its own width and signedness before widening, so a wrong width or sign
// extension shows up in the comparison. A UBIGINT above INT64_MAX would come back negative, and
// floating targets lose their fraction: 2.75 is compared as 2.
i64 read_target(const d2c_result& r, dpi_ctype ct) {
  switch (ct) {
    case DSQL_C_SSHORT:
      return as<i16>(r);
    case DSQL_C_USHORT:
      return as<u16>(r);
    case DSQL_C_SLONG:
      return as<i32>(r);
    case DSQL_C_ULONG:
      return as<u32>(r);
    case DSQL_C_BIT:
    case DSQL_C_UTINYINT:
      return as<u8>(r);
    case DSQL_C_STINYINT:
      return as<i8>(r);
    case DSQL_C_SBIGINT:
      return as<i64>(r);
    case DSQL_C_UBIGINT:
      return static_cast<i64>(as<u64>(r));
    case DSQL_C_FLOAT:
      return static_cast<i64>(as<float>(r));
    // Whatever is not listed above is read as a double, so a new integer target needs its own
    // case.
    default:
      return static_cast<i64>(as<double>(r));
  }
}

// Negative values into unsigned targets depend on the source type. -5 from type 5 or 7 into ULONG
// wraps to 2^32 - 5 = 4294967291, while type 6 is refused. Into UBIGINT, type 7 is refused with
// DPI_ERR_CONVERT and type 6 with DPI_ERR_OUT_OF_RANGE. The codes are part of what is tested, so
// the sources cannot be merged into one path without changing results.
TEST(ConvD2cNumbers, RangesTruncationAndSigns) {
  conv_ctx c;
  const dpi_dtype tint = dtype_of(5), sint = dtype_of(6), int_ = dtype_of(7), bint = dtype_of(8);
  // Floating sources are cut toward zero and warn even when nothing is lost, as 3.0 into SLONG
  // does. DEC and text round half away from zero without a warning: 2.5 gives 3, -2.5 gives -3 and
  // " 12.5 " gives 13.
  const dpi_dtype real = dtype_of(10), doub = dtype_of(11), dec = dtype_of(9, 10, 2), vchar = dtype_of(2, 40);
  // The floating limits sit on both sides of a power of two. 2^63 is refused for SBIGINT, and
  // 9223372036854774784, the next double below it, is accepted. INT64_MAX has no exact double and
  // rounds up to 2^63, so a plain "greater than the maximum" test would let 2^63 through. The
  // fraction counts differently by target: 32767.5 is refused for SSHORT, yet 127.5 gives 127 for
  // STINYINT. Text too small for a double, 1e-400, becomes 0, but a double of 1e-40 is refused for
  // FLOAT.
  const num_case cases[] = {
      {sint, le<i16>(-5), DSQL_C_ULONG, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<i32>(-5), DSQL_C_ULONG, DPI_SUCCESS, 4294967291},
      {tint, le<i8>(-5), DSQL_C_ULONG, DPI_SUCCESS, 4294967291},
      {int_, le<i32>(-1), DSQL_C_UBIGINT, DPI_ERR_CONVERT, 0},
      {sint, le<i16>(-1), DSQL_C_UBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {bint, le<i64>(65536), DSQL_C_USHORT, DPI_ERR_OUT_OF_RANGE, 0},
      {bint, le<i64>(-128), DSQL_C_STINYINT, DPI_SUCCESS, -128},
      {int_, le<i32>(256), DSQL_C_UTINYINT, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<i32>(-7), DSQL_C_BIT, DPI_SUCCESS, 1},
      {doub, le<double>(3.0), DSQL_C_SLONG, DPI_WARN_SCALE_LOST, 3},
      {doub, le<double>(32767.5), DSQL_C_SSHORT, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(127.5), DSQL_C_STINYINT, DPI_WARN_SCALE_LOST, 127},
      {doub, le<double>(-0.9), DSQL_C_UTINYINT, DPI_WARN_SCALE_LOST, 0},
      {doub, le<double>(1e-40), DSQL_C_FLOAT, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(0.0), DSQL_C_FLOAT, DPI_SUCCESS, 0},
      {doub, le<double>(9223372036854775808.0), DSQL_C_SBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(9223372036854774784.0), DSQL_C_SBIGINT, DPI_WARN_SCALE_LOST, 9223372036854774784},
      {doub, le<double>(-9223372036854775808.0), DSQL_C_SBIGINT, DPI_WARN_SCALE_LOST, INT64_MIN},
      {doub, le<double>(18446744073709551616.0), DSQL_C_UBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(2147483647.5), DSQL_C_SLONG, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(NAN), DSQL_C_SLONG, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(NAN), DSQL_C_BIT, DPI_SUCCESS, 1},
      {real, le<float>(2147483648.0f), DSQL_C_SLONG, DPI_ERR_OUT_OF_RANGE, 0},
      {real, le<float>(2147483520.0f), DSQL_C_SLONG, DPI_WARN_SCALE_LOST, 2147483520},
      {real, le<float>(4294967296.0f), DSQL_C_ULONG, DPI_ERR_OUT_OF_RANGE, 0},
      {real, le<float>(9223372036854775808.0f), DSQL_C_SBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {real, le<float>(18446744073709551616.0f), DSQL_C_UBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {doub, le<double>(4294967296.0), DSQL_C_ULONG, DPI_ERR_OUT_OF_RANGE, 0},
      {dec, dec_bytes("2.5"), DSQL_C_SLONG, DPI_SUCCESS, 3},
      {dec, dec_bytes("-2.5"), DSQL_C_SLONG, DPI_SUCCESS, -3},
      {dec, dec_bytes("-1"), DSQL_C_UBIGINT, DPI_ERR_CONVERT, 0},
      {dec, dec_bytes("-1"), DSQL_C_USHORT, DPI_ERR_OUT_OF_RANGE, 0},
      {dec, dec_bytes("99999999999999999999"), DSQL_C_SBIGINT, DPI_ERR_CONVERT, 0},
      {dec, dec_bytes("-0.4"), DSQL_C_BIT, DPI_SUCCESS, 0},
      {vchar, bytes_of("70000"), DSQL_C_SSHORT, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of("abc"), DSQL_C_SSHORT, DPI_ERR_INVALID_CVT_STR, 0},
      {vchar, bytes_of("-1"), DSQL_C_UTINYINT, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of(" 12.5 "), DSQL_C_SLONG, DPI_SUCCESS, 13},
      {vchar, bytes_of("1e3"), DSQL_C_SBIGINT, DPI_SUCCESS, 1000},
      {vchar, bytes_of("2.75"), DSQL_C_DOUBLE, DPI_SUCCESS, 2},
      {vchar, bytes_of("1.8e308"), DSQL_C_DOUBLE, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of("1e309"), DSQL_C_FLOAT, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of("1e1000"), DSQL_C_DOUBLE, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of("-1.8e308"), DSQL_C_FLOAT, DPI_ERR_OUT_OF_RANGE, 0},
      {vchar, bytes_of("1e-400"), DSQL_C_DOUBLE, DPI_SUCCESS, 0},
      {dtype_of(13), bytes{1}, DSQL_C_DOUBLE, DPI_SUCCESS, 1},
      {int_, le<i16>(1), DSQL_C_SLONG, DPI_ERR_CONVERT, 0},  // wrong stored length
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const auto& tc = cases[k];
    const auto r = d2c(c, tc.t, tc.src, tc.ctype, 8);
    EXPECT_EQ(r.rc, tc.rc) << "case " << k;
    // Warnings are positive and still deliver a value, so they are compared too. For refused rows
    // the 0 in the value column is a filler that is not looked at.
    if (tc.rc > 0) {
      EXPECT_EQ(read_target(r, tc.ctype), tc.value) << "case " << k;
      // The destination is always offered 8 bytes, but the length reported must be the size of the
      // target type.
      EXPECT_EQ(r.written, dpi_get_fix_ctype_len(tc.ctype)) << "case " << k;
      EXPECT_EQ(r.used, static_cast<i32>(tc.src.size())) << "case " << k;
    }
  }
  // A NaN of either floating type fits no integer type: refused, nothing
  // written.
  for (const dpi_ctype ct : {DSQL_C_STINYINT, DSQL_C_UTINYINT, DSQL_C_SSHORT, DSQL_C_USHORT, DSQL_C_SLONG,
                             DSQL_C_ULONG, DSQL_C_SBIGINT, DSQL_C_UBIGINT}) {
    // DSQL_C_BIT is absent from this list because a NaN converts to 1 there, as the table above
    // expects.
    EXPECT_EQ(d2c(c, doub, le<double>(NAN), ct, 8).rc, DPI_ERR_OUT_OF_RANGE) << "DOUBLE into " << ct;
    EXPECT_EQ(d2c(c, real, le<float>(NAN), ct, 8).rc, DPI_ERR_OUT_OF_RANGE) << "REAL into " << ct;
  }
  // Decimal character of the connection.
  c->num_chars[0] = ',';
  const auto r = d2c(c, vchar, bytes_of("3,5"), DSQL_C_SLONG, 4);
  EXPECT_EQ(as<i32>(r), 4);
}

TEST(ConvD2cNumbers, RowidAndBinarySources) {
  conv_ctx c;
  // These settings decide how a rowid is packed into 64 bits: no node bits, and the partition
  // shifted by 48. Partition 1 with row 7 therefore becomes 2^48 + 7, which is too large for
  // SLONG.
  c->rowid_node_bits = 0;
  c->rowid_part_shift = 48;
  c->rowid_max_part = 0xFFFF;
  c->rowid_max_node = 0;
  const bytes rid = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7};  // partition 1, row 7
  auto r = d2c(c, dtype_of(28), rid, DSQL_C_SBIGINT, 8);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(as<i64>(r), (1ll << 48) | 7);
  EXPECT_EQ(d2c(c, dtype_of(28), rid, DSQL_C_SLONG, 4).rc, DPI_ERR_OUT_OF_RANGE);
  // Binary is read with the high byte first, so the last two bytes give 1 * 256 + 2 = 258. Nine
  // bytes are accepted because the extra leading byte is zero; setting it to 1, as done below,
  // makes the value too wide.
  const bytes nine = {0, 0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(as<i64>(d2c(c, dtype_of(17, 9), nine, DSQL_C_SBIGINT, 8)), 258);
  // Eight 0xFF bytes count as the signed value -1, so UBIGINT refuses them and does not return
  // 2^64 - 1.
  const bytes ones(8, 0xFF);
  EXPECT_EQ(d2c(c, dtype_of(17, 8), ones, DSQL_C_UBIGINT, 8).rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(as<i64>(d2c(c, dtype_of(17, 8), ones, DSQL_C_SBIGINT, 8)), -1);
  bytes big = nine;
  big[0] = 1;
  EXPECT_EQ(d2c(c, dtype_of(17, 9), big, DSQL_C_SBIGINT, 8).rc, DPI_ERR_CONVERT);
}

TEST(ConvD2cNumeric, StructuresAndRawBinary) {
  conv_ctx c;
  auto num = [](const d2c_result& r) { return as<dpi_numeric_t>(r); };
  auto r = d2c(c, dtype_of(11), le<double>(2.75), DSQL_C_NUMERIC, 19);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  // A double gives a NUMERIC of fixed precision 38 and scale 0, so 2.75 is cut to 2. 1e20 is
  // refused although 38 digits could hold it; it lies beyond the 64-bit integer range.
  EXPECT_EQ(num(r).precision, 38);
  EXPECT_EQ(num(r).scale, 0);
  EXPECT_EQ(num(r).val[0], 2);
  EXPECT_EQ(d2c(c, dtype_of(11), le<double>(1e20), DSQL_C_NUMERIC, 19).rc, DPI_ERR_CONVERT);
  // Text is cut here, -12.9 to 12, whereas the same kind of text into an integer type is rounded.
  // A sign of 0 means negative in this structure; 0.25 below carries 1.
  r = d2c(c, dtype_of(2, 10), bytes_of("-12.9"), DSQL_C_NUMERIC, 19);
  EXPECT_EQ(num(r).val[0], 12);
  EXPECT_EQ(num(r).sign, 0);
  r = d2c(c, dtype_of(9, 5, 2), dec_bytes("0.25"), DSQL_C_NUMERIC, 19);
  EXPECT_EQ(num(r).precision, 3);
  EXPECT_EQ(num(r).scale, 2);
  EXPECT_EQ(num(r).val[0], 25);
  // The same DEC yields precision 3 as NUMERIC but 2 as BINARY, while the digits, 25, are the
  // same.
  r = d2c(c, dtype_of(9, 5, 2), dec_bytes("0.25"), DSQL_C_BINARY, 19);
  EXPECT_EQ(num(r).precision, 2);
  EXPECT_EQ(num(r).val[0], 25);
  EXPECT_EQ(num(r).sign, 1);
  EXPECT_EQ(d2c(c, dtype_of(9, 5, 2), dec_bytes("0.25"), DSQL_C_BINARY, 18).rc, DPI_ERR_BUF_NOT_ENOUGH);
  // 258 is 0x0102 and is stored low byte first, as 2 and 1. A fixed-size value is refused when
  // room is short, whereas the variable-length value after it is cut with a warning.
  r = d2c(c, dtype_of(7), le<i32>(258), DSQL_C_BINARY, 4);
  EXPECT_EQ(r.out[0], 2);
  EXPECT_EQ(r.out[1], 1);
  EXPECT_EQ(d2c(c, dtype_of(7), le<i32>(258), DSQL_C_BINARY, 3).rc, DPI_ERR_BUF_NOT_ENOUGH);
  r = d2c(c, dtype_of(12), bytes(10, 7), DSQL_C_BINARY, 4);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.written, 4);
  EXPECT_EQ(r.full, 10);
  EXPECT_EQ(r.out[4], 0xEE);
  // Text as bytes, or as hexadecimal under the compatibility switch 1.
  r = d2c(c, dtype_of(2, 10), bytes_of("0A1B"), DSQL_C_BINARY, 8);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 4), (bytes{0x30, 0x41, 0x31, 0x42}));
  // The switch stays on for the rest of the test, and the "0A1B" row of the no-destination table
  // relies on it.
  c->compat_switch = 1;
  r = d2c(c, dtype_of(2, 10), bytes_of("0A1B"), DSQL_C_BINARY, 8);
  EXPECT_EQ(r.written, 2);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 2), (bytes{0x0A, 0x1B}));
  EXPECT_EQ(d2c(c, dtype_of(2, 10), bytes_of("0G"), DSQL_C_BINARY, 8).rc, DPI_ERR_INVALID_HEX);
  // The 0x prefix is skipped and an odd digit count is filled with a leading zero, so 1A2 is the
  // two bytes 01 A2. One byte of room keeps 01.
  r = d2c(c, dtype_of(2, 10), bytes_of("0x1A2"), DSQL_C_BINARY, 1);
  EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(r.out[0], 0x01);
  EXPECT_EQ(r.full, 2);
  // No destination (the length that came with it is not room): variable
  // values report their length, fixed-size ones their size, both 70004.
  struct no_dst_case {
    dpi_dtype t;
    bytes src;
    i64 full;
  };
  const no_dst_case no_dst[] = {
      {dtype_of(12), bytes(10, 7), 10},
      {dtype_of(2, 10), bytes_of("0A1B"), 2},  // hexadecimal under the switch
      {dtype_of(7), le<i32>(258), 4},
      {dtype_of(3), bytes{1}, 1},
      {dtype_of(9, 5, 2), dec_bytes("0.25"), 19},
      {dtype_of(16, 26, 6), time_bytes(16, 2024, 1, 2, 3, 4, 5), 16},
      {dtype_of(20, 12, iv_word(1)), bytes_of(interval_ym{1, 2, 0}), 28},
  };
  for (const auto& k : no_dst) {
    r = d2c(c, k.t, k.src, DSQL_C_BINARY, 64, false);
    EXPECT_EQ(r.rc, DPI_WARN_STR_TRUNCATE) << k.t.type;
    EXPECT_EQ(r.full, k.full) << k.t.type;
    EXPECT_EQ(r.written, 0) << k.t.type;
  }
  // Intervals: single fields only.
  interval_dt dt{0, 0, 1440, 0, 0, 0};
  // 1440 does not fit in one byte of the digit array, so two bytes are loaded to compare it. The
  // two-field interval after it is refused because one number cannot represent it.
  r = d2c(c, dtype_of(21, 24, iv_word(10)), bytes_of(dt), DSQL_C_NUMERIC, 19);
  EXPECT_EQ(num(r).precision, 10);
  EXPECT_EQ(dpi_load<u16>(num(r).val), 1440);
  EXPECT_EQ(d2c(c, dtype_of(20, 12, iv_word(1)), bytes_of(interval_ym{1, 2, 0}), DSQL_C_NUMERIC, 19).rc,
            DPI_ERR_DTYPE_CNVT);
}

TEST(ConvD2cDates, StructuresFromStoredValuesAndText) {
  conv_ctx c;
  const bytes dt = time_bytes(16, 2024, 5, 6, 7, 8, 9, 123456000);
  auto r = d2c(c, dtype_of(16, 8, 6), dt, DSQL_C_TIMESTAMP, 16);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  const auto ts = as<dpi_timestamp_t>(r);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.day, 6);
  EXPECT_EQ(ts.second, 9);
  EXPECT_EQ(ts.fraction, 123456000u);
  EXPECT_EQ(as<dpi_date_t>(d2c(c, dtype_of(16, 8, 6), dt, DSQL_C_DATE, 6)).month, 5);
  EXPECT_EQ(as<dpi_time_t>(d2c(c, dtype_of(16, 8, 6), dt, DSQL_C_TIME, 6)).hour, 7);
  // A date without a time part becomes midnight, with the fraction set to 0 and not left as it
  // was.
  r = d2c(c, dtype_of(14, 3), time_bytes(14, 2024, 5, 6), DSQL_C_TIMESTAMP, 16);
  EXPECT_EQ(as<dpi_timestamp_t>(r).hour, 0);
  EXPECT_EQ(as<dpi_timestamp_t>(r).fraction, 0u);
  EXPECT_EQ(d2c(c, dtype_of(16, 8, 6), dt, DSQL_C_BINARY, 15).rc, DPI_ERR_BUF_NOT_ENOUGH);
  // WITH LOCAL TIME ZONE values move by session minus database zone.
  c->session_tz = 480;
  c->db_tz = 0;
  // The zones are in minutes: 480 - 0 moves 07:00 by eight hours to 15:00. The type 23 value that
  // follows has its own zone and keeps 10:00 under the same settings.
  r = d2c(c, dtype_of(16, 8, 0x1006), time_bytes(16, 2024, 5, 6, 7, 0, 0), DSQL_C_TIMESTAMP, 16);
  EXPECT_EQ(as<dpi_timestamp_t>(r).hour, 15);
  r = d2c(c, dtype_of(23, 10, 6), time_bytes(23, 2024, 5, 6, 10, 0, 0, 0, 480), DSQL_C_TIMESTAMP, 16);
  EXPECT_EQ(as<dpi_timestamp_t>(r).hour, 10);
  // Stored values that do not decode.
  EXPECT_EQ(d2c(c, dtype_of(16, 8, 6), bytes(7, 0), DSQL_C_TIMESTAMP, 16).rc, DPI_ERR_CONVERT);
  // 2023 is not a leap year. An impossible date in a stored cell gives DPI_ERR_CONVERT, while the
  // same kind of mistake in text gives DPI_ERR_INVALID_DATE_STR.
  EXPECT_EQ(d2c(c, dtype_of(14, 3), time_bytes(14, 2023, 2, 29), DSQL_C_DATE, 6).rc, DPI_ERR_CONVERT);
  // Text.
  EXPECT_EQ(d2c(c, dtype_of(2, 20), bytes_of("2024-02-30"), DSQL_C_DATE, 6).rc, DPI_ERR_INVALID_DATE_STR);
  r = d2c(c, dtype_of(2, 20), bytes_of("2024-02-29 13:45:00"), DSQL_C_TIMESTAMP, 16);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(as<dpi_timestamp_t>(r).minute, 45);
  EXPECT_EQ(as<dpi_time_t>(d2c(c, dtype_of(2, 20), bytes_of("12:34:56"), DSQL_C_TIME, 6)).second, 56);
  EXPECT_EQ(d2c(c, dtype_of(2, 20), bytes_of("25:00:00"), DSQL_C_TIME, 6).rc, DPI_ERR_INVALID_DATE_STR);
  // Text too long for the work area is refused, not parsed on a cut prefix.
  std::string long_text = "2024-02-29" + std::string(40000, ' ');
  // The first ten characters are a valid date, so parsing a cut copy would succeed and go
  // unnoticed.
  EXPECT_EQ(d2c(c, dtype_of(2, 50000), bytes_of(long_text), DSQL_C_DATE, 6).rc, DPI_ERR_INVALID_DATE_STR);
}

dpi_interval_t iv_of(const d2c_result& r) {
  return as<dpi_interval_t>(r);
}

TEST(ConvD2cIntervals, NumbersStructuresAndText) {
  conv_ctx c;
  const dpi_dtype year = dtype_of(20, 12, iv_word(0, 2)), ym = dtype_of(20, 12, iv_word(1, 2));
  const bytes m3 = bytes_of(interval_ym{-3, 0, 0});
  EXPECT_EQ(as<i16>(d2c(c, year, m3, DSQL_C_SSHORT, 2)), -3);
  EXPECT_EQ(d2c(c, year, m3, DSQL_C_USHORT, 2).rc, DPI_ERR_OUT_OF_RANGE);
  // A negative single-field interval follows the rules of type 7: refused for USHORT, wrapped for
  // ULONG, where -3 becomes 2^32 - 3.
  EXPECT_EQ(as<u32>(d2c(c, year, m3, DSQL_C_ULONG, 4)), 4294967293u);
  EXPECT_EQ(d2c(c, ym, m3, DSQL_C_SLONG, 4).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(d2c(c, dtype_of(20, 12, 9 << 8), m3, DSQL_C_SLONG, 4).rc, DPI_ERR_GENERAL);
  EXPECT_EQ(d2c(c, dtype_of(21, 24, iv_word(4)), bytes_of(interval_dt{}), DSQL_C_SLONG, 4).rc, DPI_ERR_DTYPE_CNVT);
  // The fraction of 345678 is dropped even for a double, so the result is exactly 12.0.
  const bytes sec = bytes_of(interval_dt{0, 0, 0, 12, 345678, 0});
  EXPECT_EQ(as<double>(d2c(c, dtype_of(21, 24, iv_word(12)), sec, DSQL_C_DOUBLE, 8)), 12.0);
  // Year-month values into the three year-month structures and binary.
  const bytes m05 = bytes_of(interval_ym{0, -5, 0});
  auto r = d2c(c, ym, m05, DSQL_C_INTERVAL_MONTH, 28);
  EXPECT_EQ(iv_of(r).interval_type, 2);
  EXPECT_EQ(iv_of(r).intval.year_month.month, 5u);
  EXPECT_EQ(iv_of(r).interval_sign, 1);
  r = d2c(c, ym, m05, DSQL_C_INTERVAL_YEAR, 28);
  EXPECT_EQ(iv_of(r).intval.year_month.year, 0u);
  EXPECT_EQ(iv_of(r).interval_sign, 1);
  r = d2c(c, ym, m05, DSQL_C_BINARY, 28);
  EXPECT_EQ(iv_of(r).interval_type, 7);
  EXPECT_EQ(iv_of(r).intval.year_month.month, 5u);
  EXPECT_EQ(iv_of(r).interval_sign, 1);
  EXPECT_EQ(d2c(c, ym, m05, DSQL_C_BINARY, 27).rc, DPI_ERR_BUF_NOT_ENOUGH);
  // Numbers into single-field structures.
  r = d2c(c, dtype_of(11), le<double>(-2.9), DSQL_C_INTERVAL_HOUR, 28);
  EXPECT_EQ(iv_of(r).intval.day_second.hour, 2u);
  EXPECT_EQ(iv_of(r).interval_sign, 1);
  // 4294967297 is 2^32 + 1, and the day field receives its low 32 bits, 1. A DEC of 3000000000 is
  // refused instead, so integer and DEC sources differ here.
  r = d2c(c, dtype_of(8), le<i64>(4294967297), DSQL_C_INTERVAL_DAY, 28);
  EXPECT_EQ(iv_of(r).intval.day_second.day, 1u);
  EXPECT_EQ(iv_of(r).interval_sign, 0);
  EXPECT_EQ(d2c(c, dtype_of(9, 12, 0), dec_bytes("3000000000"), DSQL_C_INTERVAL_DAY, 28).rc, DPI_ERR_CONVERT);
  // Text.
  r = d2c(c, dtype_of(2, 20), bytes_of("-1 00:00:00"), DSQL_C_INTERVAL_DAY_TO_SECOND, 28);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(iv_of(r).intval.day_second.day, 1u);
  EXPECT_EQ(iv_of(r).interval_sign, 1);
  // A month field of 12 is not carried into a year but refused. The single-field literal of 90
  // minutes below is carried, into 1 hour 30 minutes.
  EXPECT_EQ(d2c(c, dtype_of(2, 20), bytes_of("1-12"), DSQL_C_INTERVAL_YEAR_TO_MONTH, 28).rc, DPI_ERR_DTYPE_CNVT);
  r = d2c(c, dtype_of(2, 40), bytes_of("INTERVAL '90' MINUTE"), DSQL_C_INTERVAL_HOUR_TO_MINUTE, 28);
  EXPECT_EQ(iv_of(r).intval.day_second.hour, 1u);
  EXPECT_EQ(iv_of(r).intval.day_second.minute, 30u);
  // A long text (parsed from a heap copy) and one over 32,767 bytes.
  EXPECT_EQ(d2c(c, dtype_of(2, 5000), bytes_of("3" + std::string(4000, ' ')), DSQL_C_INTERVAL_DAY, 28).rc, DPI_SUCCESS);
  EXPECT_EQ(d2c(c, dtype_of(2, 50000), bytes_of("3" + std::string(33000, ' ')), DSQL_C_INTERVAL_DAY, 28).rc,
            DPI_ERR_DTYPE_CNVT);
}

// The per-value day-time routines the single and array forms share.
TEST(ConvD2cIntervals, DayTimeValuesIntoStructures) {
  struct dt_case {
    interval_dt v;
    u16 kind;
    // The routines return nothing, so the filled structure is all there is to check.
    void (*low)(const interval_dt*, dpi_interval_t*, u16);
    u32 d, h, mi, s, f;
    i16 sign;
  };
  // Higher fields are carried down: 1 day 2 hours is 26 hours, and -1 minute -30 seconds is 90
  // seconds with sign 1. Lower fields are carried up where the target has a day: 50 hours is 2
  // days 2 hours, and the day-only form drops the 2 hours. Stored fractions are scaled by 1000,
  // 500000 to 500000000. Half a negative second gives sign 0 in the minute form, where nothing
  // remains, but sign 1 in the second form.
  const dt_case cases[] = {
      {{1, 2, 3, 4, 500000, 0}, 6, dpi_divDT2civHS_low, 0, 26, 3, 4, 500000000, 0},
      {{0, 50, 0, 0, 0, 0}, 7, dpi_divDT2civDH_low, 2, 2, 0, 0, 0, 0},
      {{0, 50, 0, 0, 0, 0}, 7, dpi_divDT2civD_low, 2, 0, 0, 0, 0, 0},
      {{0, 0, 0, 0, -500000, 0}, 12, dpi_divDT2civMI_low, 0, 0, 0, 0, 0, 0},
      {{0, 0, 0, 0, -500000, 0}, 12, dpi_divDT2civS_low, 0, 0, 0, 0, 500000000, 1},
      {{0, 0, -1, -30, 0, 0}, 11, dpi_divDT2civS_low, 0, 0, 0, 90, 0, 1},
      {{3, 7, 0, 0, 0, 0}, 3, dpi_divDT2civH_low, 0, 72, 0, 0, 0, 0},  // the hour the kind lacks counts 0
  };
  for (const auto& c : cases) {
    // Starting from zero lets the table expect 0 for fields that a routine does not write.
    dpi_interval_t out{};
    c.low(&c.v, &out, c.kind);
    const auto& ds = out.intval.day_second;
    EXPECT_EQ(ds.day, c.d);
    EXPECT_EQ(ds.hour, c.h);
    EXPECT_EQ(ds.minute, c.mi);
    EXPECT_EQ(ds.second, c.s);
    EXPECT_EQ(ds.fraction, c.f);
    EXPECT_EQ(out.interval_sign, c.sign);
  }
  dpi_interval_t bin;
  // A fill other than zero tells a field left alone from one set to 0.
  std::memset(&bin, 0x5A, sizeof bin);
  const interval_dt hm{0, -1, -2, 0, 0, 0};
  dpi_divDT2cbin_low(&hm, &bin, 8);
  EXPECT_EQ(bin.interval_type, 11);
  EXPECT_EQ(bin.interval_sign, 1);
  EXPECT_EQ(bin.intval.day_second.hour, 1u);
  EXPECT_EQ(bin.intval.day_second.minute, 2u);
  EXPECT_EQ(bin.intval.day_second.second, 0x5A5A5A5Au);  // not a field of the kind: untouched
  EXPECT_EQ(dpi_ymdt_get_max_prec(6), 1686u);
  EXPECT_EQ(dpi_ymdt_get_max_prec(0), 150u);
}

}  // namespace
