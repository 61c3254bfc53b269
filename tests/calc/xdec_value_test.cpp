// Decimal values: stored bytes, validation, negation, digit counts, record
// moves, dumps and the module settings.
#include "calc/xdec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/calc_var.h"
#include "calc/xdec_low.h"
#include "xdec_test_util.h"

namespace {

using Bytes = std::vector<u8>;

TEST(XdecStored, ExampleForms) {
  struct Case {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"1", {0xC1, 0x02}},
      {"100", {0xC2, 0x02}},
      {"0.5", {0xC0, 0x33}},
      {"123.45", {0xC2, 0x02, 0x18, 0x2E}},
      {"-1", {0x3E, 0x64, 0x66}},
      {"-1.5", {0x3E, 0x64, 0x33, 0x66}},
      {"-123.45", {0x3D, 0x64, 0x4E, 0x38, 0x66}},
      {"0", {0x80}},
      {"-9223372036854775808", {0x35, 0x5C, 0x4F, 0x44, 0x1D, 0x62, 0x21, 0x2F, 0x18, 0x2B, 0x5D, 0x66}},
  };
  for (const auto& c : cases) {
    xdec v = D(c.text);
    EXPECT_EQ(B(v), c.bytes) << c.text;
    // The byte after the stored ones must be zero, although it is not part of the length.
    EXPECT_EQ(v.value[v.len], 0) << c.text;
    EXPECT_EQ(xdec_validate(v.value, v.len), 0) << c.text;
  }
  // Index 8 is the row of the smallest 64-bit integer, so rows added before it shift this check.
  EXPECT_EQ(B(xdec_min_int64_val), cases[8].bytes);
  EXPECT_EQ(S(xdec_max_ulint64_val), "18446744073709551615");
  EXPECT_EQ(S(global_xdec_16_power_32), "340282366920938463463374607431768211456");
  EXPECT_EQ(S(global_xdec_exp), "2.71828182845904523536028747135266249776");
  EXPECT_EQ(S(global_xdec_ln2), "0.6931471805599453094172321214581765680782");
  // Both constants fill the stored form completely: one exponent byte and 20 base-100 digits.
  EXPECT_EQ(global_xdec_exp.len, 21);
  EXPECT_EQ(global_xdec_ln2.len, 21);
}

// The stored form sorts as bytes. -1.5 is 3E 64 33 66 and -1 is 3E 64 66, so the third byte
// decides, 0x33 against the terminator 0x66, and puts -1.5 first.
TEST(XdecStored, ByteOrderFollowsNumericOrder) {
  const char* sorted[] = {"-123.45", "-100", "-1.5", "-1", "-0.5", "0", "0.5", "1", "100", "123.45"};
  for (size_t i = 0; i < std::size(sorted); i++)
    for (size_t j = 0; j < std::size(sorted); j++) {
      xdec a = D(sorted[i]), b = D(sorted[j]);
      // The expected result comes from the positions alone, so the list must stay strictly
      // ascending and free of duplicates.
      int expect = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(xdec_cmp(&a, &b), expect) << sorted[i] << " vs " << sorted[j];
    }
}

// Each bad row breaks the form in some way, and all of them give -6151. The first bytes 0x7F and
// 0x00 would stand for negative weights -65 and 62, just outside the -64 to 61 allowed for
// negative values.
TEST(XdecStored, ValidateRejectsMalformedForms) {
  Bytes full_neg(21, 50);
  full_neg[0] = 0x3E;  // 21 bytes: exponent and 20 digits, no terminator
  Bytes neg20(20, 50);
  neg20[0] = 0x3E;  // 20 bytes whose last byte is a digit, not 102
  struct Case {
    Bytes b;
    i32 rc;
  } cases[] = {
      {full_neg, 0},
      {neg20, -6151},
      {{0x80, 0x00}, -6151},
      {{0x80}, 0},
      {{0xC1}, -6151},                   // exponent without digits
      {{0xC1, 0x02, 0x01}, -6151},       // trailing zero digit
      {{0xC1, 0x01, 0x02}, -6151},       // leading zero digit
      {{0xC1, 0x65}, -6151},             // digit byte above 100
      {{0x7F, 0x02}, -6151},
      {{0x00, 0x02}, -6151},
      {{0x3E, 0x66}, -6151},             // terminator without a digit
      {{0x3E, 0x65, 0x64, 0x66}, -6151}, // leading zero digit of a negative
      {{0x3E, 0x64, 0x65, 0x66}, -6151}, // trailing zero digit before the terminator
      {{0x3E, 0x01, 0x66}, -6151},       // digit byte below 2
      {{0x3E, 0x64, 0x66}, 0},
      {{}, -6151},
  };
  // The last row is an empty vector, whose data pointer may be null, so length 0 has to be refused
  // before a byte is read.
  for (const auto& c : cases) EXPECT_EQ(xdec_validate(c.b.data(), static_cast<i32>(c.b.size())), c.rc);
  // All 21 digit bytes are valid here, which leaves the length of 22 as the reason for the
  // refusal.
  Bytes too_long(22, 2);
  too_long[0] = 0xC1;
  EXPECT_EQ(xdec_validate(too_long.data(), 22), -6151);
}

// Negating maps each digit byte from d + 1 to 101 - d and adds the terminator where there is room:
// 99 goes from 0x64 to 0x02. The second call uses the same value as source and target, so negation
// must work in place.
TEST(XdecStored, NegationRoundTripsAndOverflows) {
  xdec v = D("99"), n;
  ASSERT_EQ(B(v), (Bytes{0xC1, 0x64}));
  ASSERT_EQ(xdec_neg(&v, &n), 0);
  EXPECT_EQ(B(n), (Bytes{0x3E, 0x02, 0x66}));
  ASSERT_EQ(xdec_neg(&n, &n), 0);
  EXPECT_EQ(B(n), (Bytes{0xC1, 0x64}));
  EXPECT_EQ(n.ndigits, 2);

  // A 20-digit value keeps 21 bytes both ways.
  xdec big = D("1234567890123456789012345678901234567891"), nb, back;
  // Forty decimal digits take all 20 digit bytes. The negative form then has no room for the
  // terminator, and its length must not grow to 22.
  ASSERT_EQ(big.len, 21);
  ASSERT_EQ(xdec_neg(&big, &nb), 0);
  EXPECT_EQ(nb.len, 21);
  EXPECT_EQ(S(nb), "-1234567890123456789012345678901234567891");
  ASSERT_EQ(xdec_neg(&nb, &back), 0);
  EXPECT_EQ(B(back), B(big));

  // 1e124 has weight 62 and the highest exponent byte, 255. The negative form would need 62 - 62 =
  // 0, which is outside its range, so the result is an overflow.
  xdec top = D("1e124");
  ASSERT_EQ(top.value[0], 0xFF);
  EXPECT_EQ(xdec_neg(&top, &n), -6102);
  xdec a, z = xdec_zero;
  EXPECT_EQ(xdec_abs(&nb, &a), 0);
  EXPECT_EQ(B(a), B(big));
  // Zero has no negative form; it keeps the zero sign.
  EXPECT_EQ(xdec_neg(&z, &a), 0);
  EXPECT_EQ(a.sign, XDEC_SIGN_ZERO);
}

// With the host's check switched on, negation also validates the bytes and returns -6151 for a
// malformed value.
TEST(XdecStored, NegationValidatesWhenHostAsks) {
  calc_hook saved = global_calc_hook;
  global_calc_hook.xdec_neg_check = 1;
  xdec v = D("5"), n;
  EXPECT_EQ(xdec_neg(&v, &n), 0);
  v.value[1] = 0x01;  // a zero digit: invalid once negated
  EXPECT_EQ(xdec_neg(&v, &n), -6151);
  global_calc_hook = saved;
}

// Zeros between the point and the first digit count as digits: 0.05 has two and -0.001 has three.
// The padding zero of a half-filled last pair does not: 0.5 is stored as 50 but counts one.
TEST(XdecStored, DigitCounts) {
  struct Case {
    const char* text;
    int ndigits, rscale;
  } cases[] = {{"0.05", 2, 2}, {"10", 2, 0}, {"123.45", 5, 2}, {"0.5", 1, 1}, {"0", 0, 0}, {"-0.001", 3, 3},
               {"1000.1", 5, 1}};
  for (const auto& c : cases) {
    xdec v = D(c.text);
    // Impossible counts are put in first, so a pass proves that both were computed again from the
    // stored bytes.
    v.ndigits = 77;
    v.rscale = 77;
    xdec_set_len_prec(&v);
    EXPECT_EQ(v.ndigits, c.ndigits) << c.text;
    EXPECT_EQ(v.rscale, c.rscale) << c.text;
    EXPECT_EQ(xdec_is_integer(&v), c.rscale == 0 ? 1 : 0) << c.text;
  }
}

TEST(XdecStored, FixedValuesAndLimits) {
  xdec v;
  xdec_fill_one(&v);
  EXPECT_EQ(B(v), (Bytes{0xC1, 0x02}));
  xdec_fill_1_to_99(&v, 42);
  EXPECT_EQ(S(v), "42");
  EXPECT_EQ(v.ndigits, 2);
  // The largest value of (5,2) is 999.99, the pairs 9, 99 and 99. For (3,3) it is 0.999, the pairs
  // 99 and 90, where the 90 is stored as 0x5B.
  xdec_fill_max_with_len_prec(&v, 5, 2);
  EXPECT_EQ(B(v), (Bytes{0xC2, 0x0A, 0x64, 0x64}));
  xdec_fill_max_with_len_prec(&v, 3, 3);
  EXPECT_EQ(B(v), (Bytes{0xC0, 0x64, 0x5B}));
  xdec_fill_max_with_len_prec(&v, 38, 0);
  EXPECT_EQ(S(v), std::string(38, '9'));

  // Weights run from -64 to 62 for positive values but end at 61 for negative ones. For zero the
  // weight is not looked at.
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_POS, 62), 0);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_POS, 63), 1);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_NEG, 62), 1);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_NEG, -64), 0);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_POS, -65), 1);
  EXPECT_EQ(xdec_is_overflow(XDEC_SIGN_ZERO, 500), 0);

  // This is 2^63, one more than the largest signed 64-bit integer. The check must see the whole
  // value, so the same number with a fraction of .5 is not a match.
  xdec p63 = D("9223372036854775808");
  EXPECT_EQ(xdec_is_8000000000000000(&p63), 1);
  xdec p63b = D("9223372036854775808.5");
  EXPECT_EQ(xdec_is_8000000000000000(&p63b), 0);
}

TEST(XdecStored, RemoveZeroDigits) {
  xdec v;
  const u8 raw[] = {0xC2, 0x01, 0x0B, 0x01};  // 0 10 0 with weight 1: 10 with a zero digit on each side
  // The value is put together by hand, so sign, weight, length and bytes must agree: weight 1 goes
  // with the exponent byte 0xC2. Removing the leading zero digit lowers both by one, while the
  // trailing one just shortens the value.
  std::memset(&v, 0, sizeof(v));
  v.sign = XDEC_SIGN_POS;
  v.weight = 1;
  v.len = 4;
  std::memcpy(v.value, raw, 4);
  xdec_remove_zero(&v);
  EXPECT_EQ(B(v), (Bytes{0xC1, 0x0B}));
  EXPECT_EQ(v.weight, 0);

  // A zero digit of a negative value is 0x65. Dropping the leading one takes the weight from 1 to
  // 0, and the exponent byte rises from 0x3D to 0x3E because negative exponents count downwards.
  const u8 neg[] = {0x3D, 0x65, 0x5B, 0x65, 0x66};  // negative with zero digits and its terminator
  std::memset(&v, 0, sizeof(v));
  v.sign = XDEC_SIGN_NEG;
  v.weight = 1;
  v.len = 5;
  std::memcpy(v.value, neg, 5);
  xdec_remove_zero(&v);
  EXPECT_EQ(B(v), (Bytes{0x3E, 0x5B, 0x65, 0x66}));
  EXPECT_EQ(v.weight, 0);
}

// A record field holds just the stored bytes. Reading it back has to work out sign, weight and
// both digit counts from them and put the zero byte behind the value.
TEST(XdecStored, RecordMoves) {
  xdec v = D("-123.45"), back;
  u8 field[XDEC_MAX_STORED_LEN];
  i32 len = 0;
  ASSERT_EQ(xdec_write_to_rec(nullptr, &v, field, &len), 0);
  ASSERT_EQ(len, 5);
  ASSERT_EQ(xdec_move_from_nrec(nullptr, &back, field, len), 0);
  EXPECT_EQ(B(back), B(v));
  EXPECT_EQ(back.value[back.len], 0);
  EXPECT_EQ(back.sign, v.sign);
  EXPECT_EQ(back.weight, v.weight);
  EXPECT_EQ(back.ndigits, v.ndigits);
  EXPECT_EQ(back.rscale, v.rscale);

  // Valid lengths are 1 to 21, so these two lie just outside on either side. The target is filled
  // with a good value first, which shows that the failing call itself sets it to zero.
  for (i32 bad : {0, 22}) {
    u8 junk[22] = {0xC1, 2};
    back = v;
    EXPECT_EQ(xdec_move_from_nrec(nullptr, &back, junk, bad), -6122);
    EXPECT_EQ(back.sign, XDEC_SIGN_ZERO);
  }

  // A value whose length is broken is written as zero.
  xdec broken = v;
  broken.len = 40;
  ASSERT_EQ(xdec_write_to_rec(nullptr, &broken, field, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(field[0], 0x80);

  u8 out[XDEC_MAX_STORED_LEN];
  EXPECT_EQ(xdec_compress(v.value, v.len, out, &len), 0);
  EXPECT_EQ(len, v.len);
  EXPECT_EQ(xdec_decompress(nullptr, nullptr, v.value, 30, out, &len), -6122);
}

// Mode 0 leaves a value of length 0 as it is; mode 1 replaces it with a proper zero of one byte.
TEST(XdecStored, DataValidateRepairsInModeOne) {
  i32 saved = global_calc_var.data_validate;
  xdec v = D("7");
  v.len = 0;
  global_calc_var.data_validate = 0;
  xdec_validate_for_calc(nullptr, &v, "t");
  EXPECT_EQ(v.len, 0);
  global_calc_var.data_validate = 1;
  xdec_validate_for_calc(nullptr, &v, "t");
  EXPECT_EQ(v.sign, XDEC_SIGN_ZERO);
  EXPECT_EQ(v.len, 1);
  global_calc_var.data_validate = saved;
}

// EXPECT_DEATH runs the call in a child process, which takes over the setting made before it,
// while the parent goes on and restores the old mode. The empty pattern accepts whatever message
// the child prints.
TEST(XdecStoredDeathTest, DataValidateHaltsInModeTwo) {
  i32 saved = global_calc_var.data_validate;
  global_calc_var.data_validate = 2;
  u8 junk[1] = {0};
  xdec v;
  EXPECT_DEATH(xdec_move_from_nrec(nullptr, &v, junk, 0), "");
  global_calc_var.data_validate = saved;
}

TEST(XdecStored, DumpTexts) {
  char buf[XDEC_DUMP_BUF_SIZE];
  xdec one = D("1");
  // The dump shows one byte more than the length, so the closing zero byte appears after 193 and
  // 2.
  xdec_dump(&one, buf);
  EXPECT_STREQ(buf, "sign:193, ndigits:1, rscale:0, weight:0, len:2, value:{193, 2, 0}");
  xdec_dump(&xdec_zero, buf);
  EXPECT_STREQ(buf, "sign:128, ndigits:0, rscale:0, weight:0, len:1, value:{128, 0}");
  const u8 b[] = {0x3E, 0x64, 0x66};
  xdec_value_dump(b, 3, buf);
  EXPECT_STREQ(buf, "len:3, value:{62, 100, 102, 0}");
  u8 many[30] = {};
  xdec_value_dump(many, 30, buf);
  EXPECT_NE(std::string(buf).find("...}"), std::string::npos);
  // The longest texts (every field and byte at its widest) fit the
  // documented buffer whole.
  xdec worst;
  std::memset(&worst, 0xFF, sizeof(worst));
  worst.weight = -32768;
  xdec_dump(&worst, buf);
  EXPECT_TRUE(std::string(buf).ends_with(", 255, ...}")) << buf;
  u8 wide[XDEC_MAX_STORED_LEN];
  std::memset(wide, 0xFF, sizeof(wide));
  xdec_value_dump(wide, 2147483647, buf);  // reads the first 21 bytes only
  EXPECT_TRUE(std::string(buf).starts_with("len:2147483647, value:{255, ")) << buf;
  EXPECT_TRUE(std::string(buf).ends_with(", 255, ...}")) << buf;
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int. A
  // negative length must read no stored bytes, and the text shows a lone 0.
  xdec_value_dump(wide, -2147483647 - 1, buf);
  EXPECT_STREQ(buf, "len:-2147483648, value:{0}");
  // The bounded twin never overruns a short buffer.
  char small[12];
  std::memset(small, 'x', sizeof(small));
  // With size 10 the text is cut to nine characters and the closing zero byte, so the end of the
  // array keeps its fill.
  xdec_dump_low(&one, small, 10);
  EXPECT_EQ(std::strlen(small), 9u);
  EXPECT_EQ(small[11], 'x');
}

// The working length in bytes and the largest precision change together: 21 goes with 40 digits
// and 20 with 38. The check after the block proves that the guard put the default back.
TEST(XdecStored, ModuleSettings) {
  EXPECT_EQ(xdec_get_max_def_len(), 40);
  EXPECT_EQ(xdec_low::g_work_len, 21);
  {
    WorkLen20 guard;
    EXPECT_EQ(xdec_get_max_def_len(), 38);
    EXPECT_EQ(xdec_low::g_work_len, 20);
  }
  EXPECT_EQ(xdec_get_max_def_len(), 40);
  i32 saved = global_calc_var.char_code;
  struct Case {
    i32 code;
    const char* sym;
  } cases[] = {{1, "\xEF\xBF\xA5"}, {0, "\xA3\xA4"}, {5, "\xA3\xDC"}};
  for (const auto& c : cases) {
    global_calc_var.char_code = c.code;
    // The currency symbol is set by this call, so it has to run again after each change of the
    // character code.
    xdec_init_rmb_flag();
    EXPECT_STREQ(local_currency, c.sym);
  }
  global_calc_var.char_code = saved;
}

}  // namespace
