// The steps under the number-format writers and reader, one by one: the
// digit text and its fraction adjustment, the integer walk, the scientific
// mantissa, the sign and currency pieces, and the matcher's element steps.
#include <string>
#include <vector>

#include "num_fmt_test_util.h"
#include "xdec_test_util.h"

namespace {

std::string digit_text(const char* value, i32 scale, i32 no_zero, i32* last_out = nullptr) {
  xdec v = D(value);
  char out[NUM_FMT_DIGIT_TEXT_SIZE];
  i32 last = -7;
  const i32 rc = xdec_to_char2_without_dot(nullptr, &v, out, scale, &last, no_zero);
  if (rc != 0) {
    std::string e("<");
    e.append(std::to_string(rc));
    e.push_back('>');
    return e;
  }
  EXPECT_EQ(static_cast<i32>(std::strlen(out)) - 1, last) << value;
  if (last_out != nullptr) *last_out = last;
  return out;
}

// A text built leftwards: the characters written before out[pos].
struct rtl_buf {
  char b[64];
  i32 pos = 64;
  std::string text() const { return std::string(b + pos, b + 64); }
};

}  // namespace

TEST(NumFmtSteps, DigitTextWithoutPoint) {
  struct row {
    const char* value;
    i32 scale, no_zero;
    const char* want;
  } rows[] = {
      {"12.345", 2, 0, "1235"}, {"0.5", 2, 0, "050"},  {"-0.5", 2, 0, "-050"}, {"0.5", 2, 1, "50"},
      {"-0.5", 2, 1, "50"},     {"-5", 0, 0, "-5"},    {"12", 2, 0, "1200"},   {"0", 3, 0, "0"},
      {"9.995", 2, 0, "1000"},
      {"12345678901234567890123456789012345678", 0, 0, "12345678901234567890123456789012345678"},
      {"0.00000000000000000000000000000000000001", 38, 0, "000000000000000000000000000000000000001"},
  };
  for (const row& r : rows) EXPECT_EQ(r.want, digit_text(r.value, r.scale, r.no_zero)) << r.value;
  EXPECT_EQ(std::string("<") + std::to_string(EC_INVALID_NUMBER_FORMAT).append(">"), digit_text("1", -1, 0));
  // The smallest magnitudes with 40 digits: the longest own scales.
  const char* tiny = "-1.234567890123456789012345678901234567891E-127";
  const xdec t = D(tiny);
  ASSERT_GT(t.rscale, 160);
  i32 last = 0;
  const std::string dt = digit_text(tiny, t.rscale, 0, &last);
  EXPECT_EQ(static_cast<size_t>(t.rscale) + 2, dt.size());
  EXPECT_EQ("-0", dt.substr(0, 2));
  EXPECT_EQ("1234567890123456789012345678901234567891", dt.substr(dt.size() - 40));
  char out[NUM_FMT_OUT_SIZE];
  ASSERT_EQ(0, xdec_to_char_with_fmt(nullptr, &t, out, "9.99", 4, nullptr));
  EXPECT_STREQ(" -.00", out);
  ASSERT_EQ(0, xdec_to_char_with_fmt(nullptr, &t, out, "9.99EEEE", 8, nullptr));
  EXPECT_STREQ("-1.23E-127", out);
}

TEST(NumFmtSteps, FractionAdjustment) {
  // value, fraction digits wanted; the digit text after, the digits it then
  // holds after the point, whether the value became zero, the zeros written.
  struct row {
    const char* value;
    i32 want;
    const char* text;
    i32 count, turned_zero;
    const char* written;
  } rows[] = {
      {"12", 2, "12", 0, 0, "00"},      // padded
      {"1.5", 3, "15", 1, 0, "00"},     // padded after the value's digit
      {"1.24", 1, "12", 1, 0, ""},      // cut below 5
      {"1.25", 1, "13", 1, 0, ""},      // last kept digit raised in place
      {"1.95", 1, "20", 1, 0, ""},      // a kept 9: the value is rounded
      {"99.96", 1, "1000", 1, 0, ""},   // ... and gains a digit
      {"0.5", 0, "1", 0, 0, ""},        // the "0" of a value below one becomes 1
      {"-0.004", 2, "-000", 0, 1, ""},   // cut to zero
      {"0.04", 1, "00", 0, 1, ""},
      {"0.06", 1, "01", 1, 0, ""},
      {"7", 0, "7", 0, 0, ""},          // nothing to do
  };
  for (const row& r : rows) {
    xdec v = D(r.value);
    char d[NUM_FMT_DIGIT_TEXT_SIZE];
    i32 last = 0;
    ASSERT_EQ(0, xdec_to_char2_without_dot(nullptr, &v, d, v.rscale, &last, 0));
    rtl_buf o;
    i32 count = v.rscale, tz = 0;
    ASSERT_EQ(0, xdec_to_char_trunc_or_fill_low(nullptr, &v, d, &last, v.rscale, r.want, &count, o.b, &o.pos,
                                                &tz, 0))
        << r.value;
    EXPECT_EQ(r.text, std::string(d, static_cast<size_t>(last + 1))) << r.value;
    EXPECT_EQ(r.count, count) << r.value;
    EXPECT_EQ(r.turned_zero, tz) << r.value;
    EXPECT_EQ(r.written, o.text()) << r.value;
  }
  // No room for the zeros: an error, nothing written.
  i32 pos = 1;
  char b[4];
  EXPECT_EQ(EC_STRING_TRUNCATED, xdec_to_char_fill_tail_zero(b, &pos, 2));
  EXPECT_EQ(1, pos);
  // Mode 1 adjusts the value's own fraction digits to the count given.
  xdec v = D("2.345");
  char d[NUM_FMT_DIGIT_TEXT_SIZE];
  i32 last = 0, count = 1, tz = 0;
  rtl_buf o;
  ASSERT_EQ(0, xdec_to_char2_without_dot(nullptr, &v, d, 3, &last, 0));
  ASSERT_EQ(0, xdec_to_char_trunc_or_fill(nullptr, &v, nullptr, d, &last, &o.pos, &count, o.b, 1, &tz, 0));
  EXPECT_EQ("23", std::string(d, static_cast<size_t>(last + 1)));
  EXPECT_EQ(1, count);
}

TEST(NumFmtSteps, DigitsZerosAndIntegerWalk) {
  EXPECT_EQ(1, xdec_to_char_trunc_deal_zero("-000", 3));
  EXPECT_EQ(0, xdec_to_char_trunc_deal_zero("001", 2));
  const struct {
    const char* text;
    i32 idx, want;
  } valid[] = {{"05", 0, 0}, {"-05", 1, 0}, {"-05", 0, 0}, {"105", 1, 1}, {"15", 0, 1}, {"5", -1, 0}};
  for (const auto& r : valid) EXPECT_EQ(r.want, xdec_to_char_has_valid_digit(r.text, r.idx)) << r.text << r.idx;

  CompiledFmt f("9,099");
  ASSERT_EQ(0, f.rc);
  const i32 before[] = {0, 0, 0, 1, 1};
  for (i32 i = 0; i < 5; ++i) EXPECT_EQ(before[i], xdec_to_char_fmt_has_zero_flag_before(f.fmt, i)) << i;

  // The integer part from a digit text (the fraction already consumed).
  const struct {
    const char* digits;
    i32 last, zero;
    const char* want;
    i32 overflow;
  } walk[] = {{"12", 1, 0, "  012", 0},   {"1234", 3, 0, "1,234", 0}, {"12345", 4, 0, "2,345", 1},
              {"0", 0, 1, "  000", 0},    {"-05", 1, 0, "  000", 0}};
  for (const auto& r : walk) {
    rtl_buf o;
    i32 ov = -1;
    ASSERT_EQ(0, xdec_to_char_integer(f.fmt, r.digits, r.last, r.zero, o.b, &o.pos, &ov));
    EXPECT_EQ(r.want, o.text()) << r.digits;
    EXPECT_EQ(r.overflow, ov) << r.digits;
  }
  rtl_buf tight;
  tight.pos = 3;
  i32 ov = 0;
  EXPECT_EQ(EC_STRING_TRUNCATED, xdec_to_char_integer(f.fmt, "12", 1, 0, tight.b, &tight.pos, &ov));

  // The fraction part with its point, from the value's digit text.
  CompiledFmt g("99.990");
  ASSERT_EQ(0, g.rc);
  const struct {
    const char* value;
    const char* want;
    i32 last_after, turned_zero;
  } dec[] = {{"1.5", ".500", 0, 0}, {"12.34567", ".346", 1, 0}, {"0.0004", ".000", 0, 1}, {"0", ".000", 0, 0}};
  for (const auto& r : dec) {
    xdec v = D(r.value);
    char d[NUM_FMT_DIGIT_TEXT_SIZE];
    i32 last = 0, tz = 0;
    ASSERT_EQ(0, xdec_to_char2_without_dot(nullptr, &v, d, v.rscale, &last, 0));
    rtl_buf o;
    ASSERT_EQ(0, xdec_to_char_decimal(nullptr, &v, g.fmt, o.b, &o.pos, &last, d, &tz));
    EXPECT_EQ(r.want, o.text()) << r.value;
    EXPECT_EQ(r.last_after, last) << r.value;
    EXPECT_EQ(r.turned_zero, tz) << r.value;
  }
}

TEST(NumFmtSteps, ScientificMantissa) {
  // Re-pairing base-100 digits one decimal place to the right.
  const struct {
    std::vector<u8> in, out;
  } pairs[] = {{{12, 34}, {1, 23, 40}}, {{10}, {1}}, {{99, 1}, {9, 90, 10}}, {{45, 60}, {4, 56}}};
  for (const auto& r : pairs) {
    u8 o[8] = {};
    i32 n = 0;
    xdec_update_value_str(r.in.data(), static_cast<i32>(r.in.size()), o, &n);
    EXPECT_EQ(r.out, std::vector<u8>(o, o + n));
  }
  const struct {
    const char* value;
    const char* mantissa;
    i32 held, held_flag;
  } ints[] = {
      {"1234", "1.234", 0, 0},
      {"5", "5", 0, 0},
      {"-0.0123", "-1.23", 0, 0},
      {"0", "0", 0, 0},
      // 40 digits: the re-paired mantissa would need 21 base-100 digits.
      {"1234567890123456789012345678901234567891", "0.234567890123456789012345678901234567891", 1, 1},
  };
  for (const auto& r : ints) {
    const xdec v = D(r.value);
    xdec out;
    i32 held = -1, flag = -1;
    ASSERT_EQ(0, xdec_get_eeee_integer_decimal(&v, &held, &flag, &out)) << r.value;
    EXPECT_EQ(r.mantissa, S(out)) << r.value;
    EXPECT_EQ(r.held, held) << r.value;
    EXPECT_EQ(r.held_flag, flag) << r.value;
  }
  // Rounded to the fraction digits of the format, a carry to 10 moving the
  // exponent; without a format to an integer digit.
  CompiledFmt f2("9.99EEEE");
  ASSERT_EQ(0, f2.rc);
  const struct {
    const char* value;
    const num_fmt* fmt;
    const char* mantissa;
    i32 exp;
  } rounds[] = {
      {"1234", f2.fmt, "1.23", 3},
      {"9.995", f2.fmt, "1", 1},
      {"-0.000125", f2.fmt, "-1.25", -4},
      {"-0.0001255", f2.fmt, "-1.26", -4},
      {"0", f2.fmt, "0", 0},
      {"96", nullptr, "1", 2},
      {"9999999999999999999999999999999999999999", f2.fmt, "1", 40},
      {"1234567890123456789012345678901234567891", f2.fmt, "1.23", 39},
  };
  for (const auto& r : rounds) {
    xdec v = D(r.value);
    i32 held = -1, flag = -1, e = -99;
    ASSERT_EQ(0, get_xdec_base10_weight_after_round(&v, r.fmt, &held, &flag, &e)) << r.value;
    EXPECT_EQ(r.mantissa, S(v)) << r.value;
    EXPECT_EQ(r.exp, e) << r.value;
    EXPECT_EQ(0, flag) << r.value;
  }
  const struct {
    const char* fmt;
    i32 want;
  } groups[] = {{"9.99EEEE", 0}, {"9,999.99EEEE", 1}, {"99,9.9EEEE", 2}};
  for (const auto& r : groups) {
    CompiledFmt f(r.fmt);
    ASSERT_EQ(0, f.rc) << r.fmt;
    EXPECT_EQ(r.want, xdec_to_char_integer_eeee_group(f.fmt)) << r.fmt;
  }
}

TEST(NumFmtSteps, SignCurrencyAndFillPieces) {
  EXPECT_EQ(0, xdec_to_char_has_digit_not_zero(" 0.00", 5));
  EXPECT_EQ(1, xdec_to_char_has_digit_not_zero(" 0.01", 5));
  // Each piece over a body text, with the insertion point after its blanks.
  const struct {
    const char* fmt;
    i32 piece;  // 0 prefix currency, 1 prefix sign, 2 postfix currency, 3 postfix sign
    i32 neg, blank_form;
    const char* body;
    const char* want;
    i32 ins_after;
  } rows[] = {
      {"L999", 0, 0, 0, "  12", "           $12", 11},
      {"C999", 0, 0, 0, "  12", "      CNY12", 6},
      {"S999", 1, 1, 0, "  12", "  -12", 2},
      {"S999", 1, 0, 1, "    ", "     ", 5},
      {"999", 1, 0, 0, "  12", "   12", 3},
      {"999MI", 1, 1, 0, "  12", "  12", 2},
      {"TM9", 1, 0, 0, "12", "12", 0},
      {"XX", 1, 1, 0, " FF", " FF", 1},
      {"999C", 2, 0, 0, "  12", "      12CNY", 6},
      {"99L", 2, 0, 0, "  12", "           12$", 11},
      {"999PR", 3, 1, 0, "  12", "  <12>", 2},
      {"999PR", 3, 0, 0, "  12", "   12 ", 3},
      {"999S", 3, 0, 1, "    ", "     ", 4},
      {"999MI", 3, 0, 0, "12", "12 ", 0},
  };
  for (const auto& r : rows) {
    CompiledFmt f(r.fmt);
    ASSERT_EQ(0, f.rc) << r.fmt;
    std::strcpy(f.fmt->local_currency, "$");  // the session's currency may differ
    char text[NUM_FMT_OUT_SIZE];
    std::strcpy(text, r.body);
    i32 len = static_cast<i32>(std::strlen(text)), ins = 0;
    while (text[ins] == ' ' && ins < len) ++ins;
    i32 rc = -1;
    switch (r.piece) {
      case 0: rc = xdec_to_char_prefix_postfix_c_l_flag(f.fmt, 1, text, &len, NUM_FMT_OUT_SIZE, &ins); break;
      case 1: rc = xdec_to_char_prefix_sign_flag(f.fmt, r.neg, r.blank_form, text, &len, NUM_FMT_OUT_SIZE, &ins); break;
      case 2: rc = xdec_to_char_prefix_postfix_c_l_flag(f.fmt, 0, text, &len, NUM_FMT_OUT_SIZE, &ins); break;
      default: rc = xdec_to_char_postfix_sign_flag(f.fmt, r.neg, r.blank_form, text, &len, NUM_FMT_OUT_SIZE, &ins);
    }
    ASSERT_EQ(0, rc) << r.fmt;
    EXPECT_EQ(r.want, std::string(text, static_cast<size_t>(len))) << r.fmt << " piece " << r.piece;
    EXPECT_EQ(r.ins_after, ins) << r.fmt << " piece " << r.piece;
  }
  // A text that would not fit its buffer is left as it was.
  CompiledFmt s("S999");
  char small[6] = "  12";
  i32 len = 4, ins = 2;
  EXPECT_EQ(EC_STRING_TRUNCATED, xdec_to_char_prefix_sign_flag(s.fmt, 1, 0, small, &len, 5, &ins));
  EXPECT_STREQ("  12", small);
  // Fill mode: blanks at both ends, then zeros of trailing "9" fraction
  // elements only, never the decimal character.
  const struct {
    const char* fmt;
    const char* body;
    const char* want;
  } fm[] = {{"FM99.99", "   .00 ", "."}, {"FM9.90", " 1.50", "1.50"}, {"FM9.99", " 1.50", "1.5"},
            {"FM999", "  120", "120"},  {"FM9.99MI", " 1.50-", "1.50-"}, {"FM9.99EEEE", " 1.50E+00", "1.50E+00"}};
  for (const auto& r : fm) {
    CompiledFmt f(r.fmt);
    ASSERT_EQ(0, f.rc) << r.fmt;
    char text[NUM_FMT_OUT_SIZE];
    std::strcpy(text, r.body);
    i32 n = static_cast<i32>(std::strlen(text));
    xdec_to_char_fm_trunc_blank_and_end_zero(f.fmt, text, &n);
    EXPECT_EQ(r.want, std::string(text, static_cast<size_t>(n))) << r.fmt;
    EXPECT_EQ(n, static_cast<i32>(std::strlen(text))) << r.fmt;
  }
}

namespace {

struct Matcher {
  CompiledFmt f;
  char_to_dec_match m;
  explicit Matcher(const char* fmt, i32 mode = 0) : f(fmt, nullptr, nullptr, 0) {
    std::memset(&m, 0, sizeof(m));
    m.fmt = f.fmt;
    m.mode = mode;
    m.hex = f.fmt != nullptr && f.fmt->kind == NUM_FMT_KIND_HEX;
    m.group_char = ',';
    m.point_index = m.exp_index = -1;
  }
};

}  // namespace

TEST(NumFmtSteps, MatcherElementSteps) {
  const struct {
    char c;
    i32 hex, want;
  } digits[] = {{'0', 0, 1}, {'9', 0, 1}, {'a', 0, 0}, {'a', 1, 1}, {'F', 1, 1}, {'g', 1, 0}, {',', 1, 0}};
  for (const auto& r : digits) EXPECT_EQ(r.want, char_to_dec_is_digit(r.c, r.hex)) << r.c;

  // The sign step at the start of a text: what it consumes and records.
  const struct {
    const char* fmt;
    const char* text;
    i32 matched, pos, end, sign;
    u32 pre, post;
  } signs[] = {
      {"999", "-12", 1, 1, 3, 2, NUM_FMT_E_S, 0},
      {"999", "+12", 1, 1, 3, 1, NUM_FMT_E_S, 0},
      {"99PR", "<12>", 1, 1, 3, 2, 0, NUM_FMT_E_PR},
      {"999", "<12>", 0, 0, 4, 0, 0, 0},
      {"99MI", "12-", 1, 0, 2, 2, 0, NUM_FMT_E_MI},
      {"99S", "12+", 1, 0, 2, 1, 0, NUM_FMT_E_S},
      {"99", "12-", 0, 0, 3, 0, 0, 0},
      {"XX", "-F", 0, 0, 2, 0, 0, 0},
  };
  for (const auto& r : signs) {
    Matcher mm(r.fmt);
    ASSERT_EQ(0, mm.f.rc) << r.fmt;
    i32 pos = 0, end = static_cast<i32>(std::strlen(r.text));
    EXPECT_EQ(r.matched, char_to_dec_is_nls_sign(&mm.m, r.text, &pos, &end)) << r.fmt << r.text;
    EXPECT_EQ(r.pos, pos) << r.text;
    EXPECT_EQ(r.end, end) << r.text;
    EXPECT_EQ(r.sign, mm.m.sign) << r.text;
    EXPECT_EQ(r.pre, mm.m.prefix) << r.text;
    EXPECT_EQ(r.post, mm.m.postfix) << r.text;
  }
  {
    Matcher mm("$99");
    i32 pos = 0, end = 3;
    EXPECT_EQ(1, char_to_dec_is_nls_dollar(&mm.m, "$12", &pos, &end));
    EXPECT_EQ(1, pos);
    EXPECT_EQ(0, char_to_dec_is_nls_dollar(&mm.m, "$$12", &pos, &end));  // once only
    Matcher none("99");
    pos = 0;
    EXPECT_EQ(0, char_to_dec_is_nls_dollar(&none.m, "$12", &pos, &end));
  }
  {
    // Currency texts without regard to case, before and after the number.
    Matcher pre("C99");
    i32 pos = 0, end = 5;
    EXPECT_EQ(1, char_to_dec_is_nls_c_l_currency(&pre.m, "cny12", &pos, &end));
    EXPECT_EQ(3, pos);
    EXPECT_EQ((u32)NUM_FMT_E_C, pre.m.prefix);
    Matcher post("99L");
    std::strcpy(post.f.fmt->local_currency, "$");
    post.m.started = 1;
    pos = 2;
    end = 3;
    EXPECT_EQ(1, char_to_dec_is_nls_c_l_currency(&post.m, "12$", &pos, &end));
    EXPECT_EQ(1, post.m.post_currency);
    Matcher tail("99L");
    std::strcpy(tail.f.fmt->local_currency, "$");
    tail.m.started = 1;
    pos = 2;
    end = 4;
    EXPECT_EQ(0, char_to_dec_is_nls_c_l_currency(&tail.m, "12$3", &pos, &end));  // a digit after "L"
  }
  {
    Matcher mm("9.9EEEE");
    i32 pos = 0, end = 7;
    const char* t = "1.2E+03";
    EXPECT_EQ(0, char_to_dec_is_nls_eeee_sign(&mm.m, t, &pos, &end));  // not at the start
    mm.m.started = 1;
    pos = 3;
    EXPECT_EQ(1, char_to_dec_is_nls_eeee_sign(&mm.m, t, &pos, &end));
    EXPECT_EQ(1, char_to_dec_is_nls_eeee_sign(&mm.m, t, &pos, &end));
    i32 p2 = 0, e2 = 3;
    EXPECT_EQ(0, char_to_dec_is_nls_eeee_sign(&mm.m, "E+-", &p2, &e2));  // one "E" ...
    p2 = 2;
    EXPECT_EQ(0, char_to_dec_is_nls_eeee_sign(&mm.m, "E+-", &p2, &e2));  // ... and one sign
    EXPECT_EQ(5, pos);
    EXPECT_EQ(0, mm.m.exp_index);
    EXPECT_EQ("E+", std::string(mm.m.clean, static_cast<size_t>(mm.m.nclean)));
  }
  {
    // Elements that must be matched, and the sign rules of mode 2.
    const struct {
      const char* fmt;
      i32 mode;
      u32 pre, post;
      i32 want;
    } checks[] = {
        {"$99", 0, 0, 0, EC_INVALID_NUMBER},
        {"$99", 0, NUM_FMT_E_DOLLAR, 0, 0},
        {"99C", 0, NUM_FMT_E_C, 0, EC_INVALID_NUMBER},  // "C" matched on the wrong side
        {"9.9EEEE", 0, 0, 0, EC_INVALID_NUMBER},
        {"99S", 2, 0, 0, EC_INVALID_NUMBER},
        {"99S", 0, 0, 0, 0},
        {"S99", 2, 0, 0, EC_INVALID_NUMBER},
        {"S99", 2, NUM_FMT_E_S, 0, 0},
        {"99PR", 2, NUM_FMT_E_S, 0, EC_INVALID_NUMBER},
        {"99PR", 7, NUM_FMT_E_S, 0, 0},
        {"999MI", 2, NUM_FMT_E_S, NUM_FMT_E_MI, EC_INVALID_NUMBER},
        {"999MI", 0, NUM_FMT_E_S, 0, 0},
    };
    for (const auto& r : checks) {
      Matcher mm(r.fmt, r.mode);
      ASSERT_EQ(0, mm.f.rc) << r.fmt;
      mm.m.prefix = r.pre;
      mm.m.postfix = r.post;
      EXPECT_EQ(r.want, char_to_dec_check_prefix_postfix(&mm.m)) << r.fmt << " mode " << r.mode;
    }
  }
  {
    // Digit groups read from the right: "9,99" has the groups 9 | , | 99.
    CompiledFmt f("9,99", nullptr, nullptr, 0);
    ASSERT_EQ(0, f.rc);
    const num_fmt_grp* g = f.fmt->int_last;
    i32 rem = g->count;
    EXPECT_EQ(0, char_to_dec_get_digit_group(&g, &rem, 0));
    EXPECT_EQ(f.fmt->int_last, g);
    const num_fmt_grp* sep = f.fmt->int_last->prev;
    g = sep;
    EXPECT_EQ(EC_INVALID_NUMBER, char_to_dec_get_digit_group(&g, &rem, 0));
    EXPECT_EQ(0, char_to_dec_get_digit_group(&g, &rem, 7));
    EXPECT_EQ(f.fmt->int_first, g);
    EXPECT_EQ(1, rem);
    const num_fmt_grp* none = nullptr;
    EXPECT_EQ(EC_INVALID_NUMBER, char_to_dec_get_digit_group(&none, &rem, 7));
  }
}
