// Number format models: the element lookup, what compiles and what does
// not (with the record the compiler builds), a property over every text of
// up to four element names, and NLS parameter strings.
#include <string>
#include <vector>

#include "num_fmt_test_util.h"

namespace {

// Names match without regard to case, with one exception the rows pin down: the first letter of
// "RN" picks the flag, so "Rn" gives NUM_FMT_E_RN and "rN" gives NUM_FMT_E_RN_LOWER. Beginnings of
// longer names ("TM", "E", "EEE") and the empty text are no elements.
TEST(NumFmtElements, LookupByNameWithoutCase) {
  struct row {
    const char* token;
    u32 flag;
    i32 cls;
  };
  const row rows[] = {
      {"0", NUM_FMT_E_0, 2},      {"9", NUM_FMT_E_9, 2},      {"x", NUM_FMT_E_X, 2},
      {"v", NUM_FMT_E_V, 2},      {",", NUM_FMT_E_COMMA, 2},  {".", NUM_FMT_E_POINT, 2},
      {"g", NUM_FMT_E_G, 2},      {"d", NUM_FMT_E_D, 2},      {"fM", NUM_FMT_E_FM, 1},
      {"$", NUM_FMT_E_DOLLAR, 5}, {"b", NUM_FMT_E_B, 5},      {"s", NUM_FMT_E_S, 5},
      {"tm9", NUM_FMT_E_TM9, 1},  {"tMe", NUM_FMT_E_TME, 1},  {"eEeE", NUM_FMT_E_EEEE, 4},
      {"mi", NUM_FMT_E_MI, 4},    {"Pr", NUM_FMT_E_PR, 4},    {"Rn", NUM_FMT_E_RN, 1},
      {"rN", NUM_FMT_E_RN_LOWER, 1}, {"c", NUM_FMT_E_C, 5},   {"l", NUM_FMT_E_L, 5},
      {"TM", 0, 0},               {"U", 0, 0},                {"E", 0, 0},
      {"EEE", 0, 0},              {"", 0, 0},
  };
  for (const row& r : rows) {
    // Both outputs start at 99 so that a failed lookup is seen to write them: the rows with flag 0
    // expect 0 in flag and in cls, not values left alone.
    u32 flag = 99;
    i32 cls = 99;
    EXPECT_EQ(fun_get_fmt_element_flag(r.token, &flag, &cls), r.flag != 0 ? 1 : 0) << r.token;
    EXPECT_EQ(flag, r.flag) << r.token;
    EXPECT_EQ(cls, r.cls) << r.token;
  }
}

// kind 1..6, or the error.
TEST(NumFmtCompile, KindsAndRefusals) {
  struct row {
    const char* fmt;
    i32 want;  // kind, or a negative code
  };
  const i32 BAD = EC_INVALID_NUMBER_FORMAT;
  // Many rows come in pairs that differ in one point of order or mixture: "9,999.99" and
  // "9G999D99" compile while "9,999D99" and "9G999.99" do not; "0XX" is hex while "0X0" is
  // refused; "9.99EEEEMI" compiles while "99MIEEEE" does not. Keep both halves when changing a
  // row.
  const row rows[] = {
      {"", BAD},         {"FM", BAD},        {"S", BAD},         {"$", BAD},         {"9", 1},
      {"FMRN", 5},       {"rn", 6},          {"Rn", 5},          {"rN", 6},          {"TM9", 2},
      {"tme", 2},        {"TM", BAD},        {"RN9", BAD},       {"TM99", BAD},      {"99FM", BAD},
      {"MI99", BAD},     {"9G999.99", BAD},  {"9,999D99", BAD},  {"9,999.99", 1},    {"9G999D99", 1},
      {",999", BAD},     {"9,,9", 1},        {"G99", BAD},       {"9GG9", 1},        {"99V99", 3},
      {"9.9V9", BAD},    {"99V9,9", BAD},    {"0XX", 4},         {"FMXX", 4},        {"9X", BAD},
      {"X9", BAD},       {"XXMI", BAD},      {"SX", BAD},        {"S0X", 4},         {"$99$", BAD},
      {"S99S", BAD},     {"99$", 1},         {"9$9", 1},         {"99MIS", BAD},     {"99EEEEEEEE", BAD},
      {"99MIEEEE", BAD}, {"9.99EEEEMI", 1},  {"9.99EEEE", 1},    {"B9.99", 1},       {"BB9", BAD},
      {"FM$9,999.00MI", 1}, {"L999", 1},     {"999L", 1},        {"C999C", BAD},     {"$999L", BAD},
      {"999PR", 1},      {"S999PR", BAD},    {"99.9.9", BAD},    {"9.99,9", BAD},    {"9D9.9", BAD},
      {".99", 1},        {"9.", 1},          {"V99", 3},         {"XX$", BAD},       {"0X0", BAD},
      {"FMTM9", 2},      {"STM9", 2},        {"$RN", BAD},       {"SRN", 5},         {"9EEEE", 1},
      {"9Q", BAD},       {"99M", BAD},       {"9999999999999999999999999999999999999999999999999999999999999999999999999", 1},
  };
  for (const row& r : rows) {
    CompiledFmt c(r.fmt);
    // The sign of want selects the check: a negative value is the expected return code, a positive
    // one the kind. The record is read only after rc is known to be 0.
    if (r.want < 0) {
      EXPECT_EQ(c.rc, r.want) << "'" << r.fmt << "'";
    } else {
      ASSERT_EQ(c.rc, 0) << "'" << r.fmt << "'";
      EXPECT_EQ(c.fmt->kind, r.want) << "'" << r.fmt << "'";
    }
  }
  num_fmt* f = nullptr;
  num_fmt_ctx* ctx = nullptr;
  // The holder is compiled only to lend its heap to the direct parser call. All 76 characters are
  // valid elements, so it is the length that gets the text refused.
  CompiledFmt holder("9");
  const std::string long_fmt(76, '9');
  EXPECT_EQ(xdec_to_char_fmt_parse(nullptr, long_fmt.data(), 76, &f, &ctx, holder.heap, nullptr), BAD);
}

// Writes a digit group back as text, one character per stored element. An unexpected element
// becomes '?', so it shows up in the failed comparison instead of vanishing. "X" and "x" share one
// flag, so their case can't be told from here.
std::string group_text(const num_fmt_grp* g) {
  std::string s;
  for (i32 i = 0; i < g->count; ++i) {
    switch (static_cast<u32>(g->elements[i])) {
      case NUM_FMT_E_0: s += '0'; break;
      case NUM_FMT_E_9: s += '9'; break;
      case NUM_FMT_E_X: s += 'X'; break;
      case NUM_FMT_E_COMMA: s += ','; break;
      case NUM_FMT_E_G: s += 'G'; break;
      default: s += '?';
    }
  }
  return s;
}

// Follows the next links from int_first and brackets each group, so both the split and the order
// are compared: "0,009,99" gives "[0][,][009][,][99]". A record without integer groups gives an
// empty string.
std::string int_groups(const num_fmt* f) {
  std::string s;
  for (const num_fmt_grp* g = f->int_first; g != nullptr; g = g->next) {
    s += '[';
    s += group_text(g);
    s += ']';
  }
  return s;
}

TEST(NumFmtCompile, RecordsTheGroupsAndCharacters) {
  {
    CompiledFmt c("99V99");
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.fmt->kind, 3);
    EXPECT_EQ(int_groups(c.fmt), "[99]");
    EXPECT_EQ(c.fmt->int_count, 1);
    EXPECT_EQ(group_text(c.fmt->frac), "99");
    // "V" splits the digits as a point does, the second "99" going to frac, but it leaves
    // point_state at 0; the format with "." below expects 1.
    EXPECT_EQ(c.fmt->point_state, 0);
  }
  {
    CompiledFmt c("0,009,9G", nullptr);  // "G" after "," refused
    EXPECT_EQ(c.rc, EC_INVALID_NUMBER_FORMAT);
  }
  {
    CompiledFmt c("FM$0,009,99.90MI");
    ASSERT_EQ(c.rc, 0);
    // Separators get groups of their own, while "0" and "9" side by side share one: "009" stays
    // whole. "FM" and "$" end up in the prefix flags, "MI" in the postfix flags, and none of them
    // in a group.
    EXPECT_EQ(int_groups(c.fmt), "[0][,][009][,][99]");
    // Checks the backward link against the forward one; int_groups follows only next and would not
    // notice a broken prev.
    EXPECT_EQ(c.fmt->int_last->prev->next, c.fmt->int_last);
    EXPECT_EQ(group_text(c.fmt->frac), "90");
    EXPECT_EQ(c.fmt->prefix_flags, NUM_FMT_E_FM | NUM_FMT_E_DOLLAR);
    EXPECT_EQ(c.fmt->postfix_flags, NUM_FMT_E_MI);
    EXPECT_EQ(c.fmt->group_state, 1);
    EXPECT_EQ(c.fmt->point_state, 1);
  }
  {
    CompiledFmt c("99B$");  // "B" inside the body, "$" last: both prefix flags
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.fmt->prefix_flags, NUM_FMT_E_B | NUM_FMT_E_DOLLAR);
    EXPECT_EQ(c.fmt->postfix_flags, 0u);
  }
  {
    CompiledFmt c("9G99D9", ";:");  // "G" and "D" keep the caller's characters
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.fmt->decimal_char, ';');
    EXPECT_EQ(c.fmt->group_char, ':');
    CompiledFmt d("9,99.9", ";:");  // "," and "." name themselves
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.fmt->decimal_char, '.');
    EXPECT_EQ(d.fmt->group_char, ',');
    // group_before still holds the ':' passed in, although "," has replaced the group character in
    // the record.
    EXPECT_EQ(d.group_before, ':');
  }
  struct hex_row {
    const char* fmt;
    const char* zeros;
    i32 xs;
    i32 upper;
  };
  for (const hex_row& h : {hex_row{"XX", "", 2, 1}, hex_row{"xX", "", 2, 0}, hex_row{"Xx", "", 2, 0},
                           hex_row{"00XXX", "00", 3, 1}, hex_row{"FMxx", "", 2, 0}}) {
    CompiledFmt c(h.fmt);
    ASSERT_EQ(c.rc, 0) << h.fmt;
    EXPECT_EQ(c.fmt->kind, 4);
    // In a hex format the leading zeros and the X elements are kept apart: "00XXX" has "00" in
    // int_first and a count of 3 in int_last. Without leading zeros int_first may be null, hence
    // the test before group_text, which dereferences its argument.
    EXPECT_EQ(c.fmt->int_first == nullptr ? "" : group_text(c.fmt->int_first), h.zeros) << h.fmt;
    EXPECT_EQ(c.fmt->int_last->count, h.xs) << h.fmt;
    // For the hex kind int_count holds the letter case, not a number of groups as in "99V99"
    // above: 1 when each X is upper case, 0 as soon as one is lower case, wherever it stands ("xX"
    // and "Xx").
    EXPECT_EQ(c.fmt->int_count, h.upper) << h.fmt;
  }
}

// The consequences of the position rules and the restriction tables,
// written from their plain statement, checked on every accepted text.
const char* const NAMES[] = {"0", "9", "X", "x", "V", ",", ".", "G", "D", "FM", "$", "B",
                             "S", "TM9", "TME", "EEEE", "MI", "PR", "RN", "rn", "C", "L"};
constexpr int N_NAMES = sizeof(NAMES) / sizeof(NAMES[0]);

// Tells which elements mark the extent of the digit body. "$" and "B" are left out although they
// may stand inside it, so they never move its first or last position.
bool body_name(const std::string& n) {
  return n == "0" || n == "9" || n == "X" || n == "x" || n == "V" || n == "," || n == "." || n == "G" || n == "D";
}

::testing::AssertionResult consequences_hold(const std::vector<std::string>& t) {
  const int n = static_cast<int>(t.size());
  // fb and lb are the first and last positions of body elements, first_x and last_x those of the X
  // elements; -1 means there is none, and the checks below test for that before they use them.
  int fb = -1, lb = -1, first_x = -1, last_x = -1, signs = 0, currencies = 0;
  bool comma = false, g = false, point = false, d = false;
  for (int i = 0; i < n; ++i) {
    if (body_name(t[i])) {
      if (fb < 0) fb = i;
      lb = i;
    }
    if (t[i] == "X" || t[i] == "x") {
      if (first_x < 0) first_x = i;
      last_x = i;
    }
    if (t[i] == "S" || t[i] == "MI" || t[i] == "PR") ++signs;
    if (t[i] == "$" || t[i] == "C" || t[i] == "L") ++currencies;
    comma |= t[i] == ",";
    g |= t[i] == "G";
    point |= t[i] == ".";
    d |= t[i] == "D";
  }
  for (int i = 0; i < n; ++i) {
    if (t[i] == "FM" && fb >= 0 && i > fb) return ::testing::AssertionFailure() << "FM after the digits";
    if ((t[i] == "TM9" || t[i] == "TME" || t[i] == "RN" || t[i] == "rn") && i != n - 1)
      return ::testing::AssertionFailure() << t[i] << " does not end the format";
  }
  if (first_x >= 0) {
    // A hex body must end the text, which rules out signs, currencies and "0" behind the last X:
    // "XXMI", "XX$" and "0X0" all fail here.
    if (last_x != n - 1) return ::testing::AssertionFailure() << "something after a hex body";
    for (int i = fb; i <= last_x; ++i)
      if (t[i] != "0" && t[i] != "X" && t[i] != "x" && t[i] != "$" && t[i] != "B")
        return ::testing::AssertionFailure() << "hex body mixed";
    for (int i = fb; i < first_x; ++i)
      if (t[i] != "0" && t[i] != "$" && t[i] != "B") return ::testing::AssertionFailure() << "hex leading elements";
  }
  if (signs > 1) return ::testing::AssertionFailure() << "two signs";
  for (int i = 0; i < n; ++i) {
    // "S" may stand on either side, so it counts as trailing only behind the last body element.
    // "S", "9", "EEEE" therefore passes, while "9", "S", "EEEE" breaks the rule.
    const bool trailing_sign = (t[i] == "MI" || t[i] == "PR" || (t[i] == "S" && lb >= 0 && i > lb));
    if (trailing_sign)
      for (int j = i + 1; j < n; ++j)
        if (t[j] == "EEEE") return ::testing::AssertionFailure() << "EEEE after the sign";
  }
  if (currencies > 1) return ::testing::AssertionFailure() << "two currencies";
  // A currency behind the digits may be separated from them by "B" only: "99B$" holds, "99MI$"
  // does not. Without a body lb is -1 and the loop doesn't run.
  for (int i = lb + 1; lb >= 0 && i < n; ++i) {
    if (t[i] == "$" || t[i] == "C" || t[i] == "L")
      for (int j = lb + 1; j < i; ++j)
        if (t[j] != "B") return ::testing::AssertionFailure() << "currency not behind the digits";
  }
  // Leaves "," with "." and "G" with "D" as the only pairings. A "." together with a "D" isn't
  // caught here but by the count of points below.
  if ((comma && g) || (comma && d) || (g && point)) return ::testing::AssertionFailure() << "separators mixed";
  bool after_point = false;
  int points = 0;
  for (int i = 0; i < n; ++i) {
    // "V" counts as a point too, so "9.9V9" has two points and "99V9,9" has a separator after the
    // point.
    if (t[i] == "." || t[i] == "D" || t[i] == "V") {
      after_point = true;
      ++points;
    } else if (after_point && (t[i] == "," || t[i] == "G")) {
      return ::testing::AssertionFailure() << "separator after the point";
    }
  }
  if (points > 1) return ::testing::AssertionFailure() << "two points";
  return ::testing::AssertionSuccess();
}

// Runs all 22 + 484 + 10648 + 234256 = 245410 sequences of one to four names. The property goes
// one way: an accepted text must keep the rules, a refused one need only return the format error,
// so a format refused by mistake is for the table above to find.
TEST(NumFmtCompile, EveryAcceptedTextOfFourElementsKeepsTheRules) {
  int accepted = 0;
  std::vector<std::string> t;
  std::string text;
  int idx[4];
  for (int len = 1; len <= 4; ++len) {
    int total = 1;
    for (int i = 0; i < len; ++i) total *= N_NAMES;
    for (int k = 0; k < total; ++k) {
      // k is read as a number in base N_NAMES, lowest digit first, which gives each sequence of
      // this length once. With 22 names, length 2 and k = 23, the digits are 1 and 1: "9", "9",
      // the text "99".
      int r = k;
      t.clear();
      text.clear();
      for (int i = 0; i < len; ++i) {
        idx[i] = r % N_NAMES;
        r /= N_NAMES;
        t.emplace_back(NAMES[idx[i]]);
        text += NAMES[idx[i]];
      }
      CompiledFmt c(text);
      if (c.rc != 0) {
        ASSERT_EQ(c.rc, EC_INVALID_NUMBER_FORMAT) << text;
        continue;
      }
      ++accepted;
      ASSERT_TRUE(consequences_hold(t)) << "'" << text << "'";
      ASSERT_GE(c.fmt->kind, 1);
      ASSERT_LE(c.fmt->kind, 6);
    }
  }
  // Guards against an empty success: a compiler that refused everything would never reach
  // consequences_hold.
  EXPECT_GT(accepted, 1000);
}

TEST(NumFmtNls, ParameterStrings) {
  struct row {
    const char* nls;
    // 1 for writing, 0 for reading. Reading is stricter, since a character that can occur in a
    // number would make the text ambiguous: '1' and 'E' as numeric characters, "E" and "-" as
    // currency are refused with 0, while '1' and "E" are accepted with 1.
    i32 for_output;
    i32 rc;
    char dec = 0, grp = 0;
    // Null stands for the session's local_currency, which the loop puts in; rows that expect an
    // error leave these fields at their defaults, as they are not compared.
    const char* cur = nullptr;
    const char* iso = nullptr;
  };
  const i32 BAD = EC_INVALID_NLS_PARAMETER_STRING;
  // Rules to keep: a doubled quote inside quotes is one quote, an unquoted value ends at a blank,
  // characters after the first two numeric ones are ignored, a currency is cut to 10 bytes, and a
  // parameter given twice is an error even with the same value.
  const row rows[] = {
      {"", 1, 0, '.', ',', nullptr, "CNY"},
      {"   ", 1, 0, '.', ',', nullptr, "CNY"},
      {"NLS_NUMERIC_CHARACTERS=',.'", 1, 0, ',', '.', nullptr, "CNY"},
      {" nls_numeric_characters \t=\r\n ,. ", 0, 0, ',', '.', nullptr, "CNY"},
      {"NLS_NUMERIC_CHARACTERS='..'", 1, BAD},
      {"NLS_NUMERIC_CHARACTERS='.'", 1, BAD},
      {"NLS_NUMERIC_CHARACTERS='1.'", 1, 0, '1', '.', nullptr, "CNY"},
      {"NLS_NUMERIC_CHARACTERS='1.'", 0, BAD},
      {"NLS_NUMERIC_CHARACTERS='E.'", 0, BAD},
      {"NLS_NUMERIC_CHARACTERS=',.xyz'", 0, 0, ',', '.', nullptr, "CNY"},
      {"NLS_CURRENCY=''", 1, BAD},
      {"NLS_CURRENCY=", 1, BAD},
      {"NLS_CURRENCY='a''b'", 1, 0, '.', ',', "a'b", "CNY"},
      {"NLS_CURRENCY='a b' NLS_ISO_CURRENCY=spain", 1, 0, '.', ',', "a b", "EUR"},
      {"NLS_ISO_CURRENCY='United Kingdom'", 1, 0, '.', ',', nullptr, "GBP"},
      {"NLS_ISO_CURRENCY=mars", 1, BAD},
      {"NLS_CURRENCY=ab NLS_CURRENCY=cd", 1, BAD},
      {"NLS_ISO_CURRENCY=japan NLS_ISO_CURRENCY=japan", 1, BAD},
      {"NLS_CURRENCY=E", 1, 0, '.', ',', "E", "CNY"},
      {"NLS_CURRENCY=E", 0, BAD},
      {"NLS_CURRENCY='-'", 0, BAD},
      {"NLS_CURRENCY=abcdefghijkl", 1, 0, '.', ',', "abcdefghij", "CNY"},
      {"NLS_CURRENCY=a'b", 1, BAD},
      {"NLS_CURRENCY='ab", 1, BAD},
      {"NLS_LANGUAGE=x", 1, BAD},
      {"=x", 1, BAD},
      {"NLS_CURRENCY", 1, BAD},
  };
  for (const row& r : rows) {
    CompiledFmt c("9", nullptr, r.nls, r.for_output);
    EXPECT_EQ(c.rc, r.rc) << "'" << r.nls << "' " << r.for_output;
    if (r.rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(c.fmt->decimal_char, r.dec) << r.nls;
    EXPECT_EQ(c.fmt->group_char, r.grp) << r.nls;
    EXPECT_STREQ(c.fmt->local_currency, r.cur == nullptr ? local_currency : r.cur) << r.nls;
    EXPECT_STREQ(c.fmt->iso_currency, r.iso) << r.nls;
  }
  // The name, "=" and two quotes take 15 characters, so 113 letters bring the string to exactly
  // 128. One more blank, which adds no content, is already too long: the limit applies to the
  // whole string, not to the value.
  const std::string at_limit = "NLS_CURRENCY='" + std::string(NUM_FMT_NLS_MAX - 15, 'a') + "'";
  ASSERT_EQ(at_limit.size(), 128u);
  EXPECT_EQ(CompiledFmt("9", nullptr, at_limit.c_str()).rc, 0);
  const std::string over = at_limit + " ";
  EXPECT_EQ(CompiledFmt("9", nullptr, over.c_str()).rc, BAD);
}

TEST(NumFmtNls, OrderOfApplication) {
  // defaults < numeric characters < NLS string < the format's "," and "."
  CompiledFmt a("9G9D9", ";:", "NLS_NUMERIC_CHARACTERS='!~'");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.fmt->decimal_char, '!');
  EXPECT_EQ(a.fmt->group_char, '~');
  CompiledFmt b("9,99", ";:", "NLS_NUMERIC_CHARACTERS='!~'");
  ASSERT_EQ(b.rc, 0);
  // The format has a "," but no ".", so only the group character is overridden and the decimal
  // character stays the '!' of the NLS string.
  EXPECT_EQ(b.fmt->decimal_char, '!');
  EXPECT_EQ(b.fmt->group_char, ',');
  EXPECT_EQ(b.group_before, '~');
  CompiledFmt c("9G9D9", ";:");
  EXPECT_EQ(c.fmt->decimal_char, ';');
}

// Both tokenisers return the number of characters consumed, or -1. The size passed includes the
// terminating zero: 31 letters fit a buffer of 32, and 32 letters need 33.
TEST(NumFmtNls, Tokenisers) {
  char out[NUM_FMT_NLS_MAX + 1];
  const std::string n31 = std::string(31, 'N') + "=", n32 = std::string(32, 'N') + "=";
  EXPECT_EQ(nls_get_name_tok(n31.data(), 32, out, 32), 32);
  EXPECT_EQ(nls_get_name_tok(n32.data(), 33, out, 32), -1);
  EXPECT_EQ(nls_get_name_tok(n32.data(), 33, out, 33), 33);
  // The count covers the blanks around the name and the "=" itself, 2 + 2 + 2 + 1 = 7, but the
  // stored name is trimmed.
  EXPECT_EQ(nls_get_name_tok("  ab  = x", 9, out, 32), 7);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(nls_get_name_tok("  = x", 5, out, 32), -1);
  EXPECT_EQ(nls_get_name_tok("abc", 3, out, 32), -1);
  const std::string v128(128, 'v'), v129(129, 'v');
  EXPECT_EQ(nls_get_val_tok(v128.data(), 128, out, sizeof(out)), 128);
  EXPECT_EQ(nls_get_val_tok(v129.data(), 129, out, sizeof(out)), -1);
  const std::string q128 = "'" + v128 + "'  ", q129 = "'" + v129 + "'";
  // Two quotes, 128 characters and the two blanks behind make 132: trailing blanks are consumed
  // with the value, so the next name can start right at the returned offset.
  EXPECT_EQ(nls_get_val_tok(q128.data(), static_cast<i32>(q128.size()), out, sizeof(out)), 132);
  EXPECT_EQ(nls_get_val_tok(q129.data(), static_cast<i32>(q129.size()), out, sizeof(out)), -1);
  EXPECT_EQ(nls_get_val_tok("  'it''s' x", 11, out, sizeof(out)), 10);
  EXPECT_STREQ(out, "it's");
  // An empty quoted value is a valid token here; it is the currency parameter that refuses it, as
  // the NLS_CURRENCY='' row shows.
  EXPECT_EQ(nls_get_val_tok("''", 2, out, sizeof(out)), 2);
  EXPECT_STREQ(out, "");
}

TEST(NumFmtNls, CurrencyCutByCharacterSet) {
  {
    CharsetGuard utf8(1);
    // four 3-byte characters: the fourth would pass 10 bytes
    CompiledFmt c("L9", nullptr, "NLS_CURRENCY='\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC'");
    ASSERT_EQ(c.rc, 0);
    // Three characters take 9 bytes and a fourth would make 12, so the cut falls at 9, on a
    // character boundary, not at 10.
    EXPECT_STREQ(c.fmt->local_currency, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    // An incomplete character is dropped. Here nothing remains, which is an error like an empty
    // currency; in the next string "ab" remains and is kept.
    EXPECT_EQ(CompiledFmt("9", nullptr, "NLS_CURRENCY='\xE2\x82'").rc, EC_INVALID_NLS_PARAMETER_STRING);
    CompiledFmt d("9", nullptr, "NLS_CURRENCY='ab\xE2\x82'");
    ASSERT_EQ(d.rc, 0);
    EXPECT_STREQ(d.fmt->local_currency, "ab");
    // a multi-byte numeric character is refused
    EXPECT_EQ(CompiledFmt("9", nullptr, "NLS_NUMERIC_CHARACTERS='\xC3\xA9.'").rc, EC_INVALID_NLS_PARAMETER_STRING);
  }
  {
    CharsetGuard gb(0);
    CompiledFmt c("L9", nullptr, "NLS_CURRENCY='abcdefghi\xB0\xA1'");
    ASSERT_EQ(c.rc, 0);
    // Nine letters and one two-byte character make 11 bytes. Cutting at 10 would leave half a
    // character, so the whole of it goes.
    EXPECT_STREQ(c.fmt->local_currency, "abcdefghi");
    CompiledFmt d("L9", nullptr, "NLS_CURRENCY='\xB0\xA1\xB0\xA1'");
    ASSERT_EQ(d.rc, 0);
    EXPECT_STREQ(d.fmt->local_currency, "\xB0\xA1\xB0\xA1");
  }
}

TEST(NumFmtNls, DatetimeStrings) {
  struct row {
    const char* nls;
    i32 mode;
    i32 rc;
    i32 lang = 0;
    char dec = 0;
  };
  const i32 BAD = EC_INVALID_NLS_PARAMETER_STRING;
  // Unlike the number-format strings, a repeated name is accepted and the last value wins: ';'
  // replaces ','. NLS_CURRENCY is refused here. The same language yields 1 in mode 0 and 3 in mode
  // 2, so the result depends on the compatibility mode set before the call.
  const row rows[] = {
      {"NLS_DATE_LANGUAGE=AMERICAN", 0, 0, 1, '?'},
      {"NLS_DATE_LANGUAGE=american", 2, 0, 3, '?'},
      {"NLS_DATE_LANGUAGE='SIMPLIFIED CHINESE'", 0, 0, 0, '?'},
      {"NLS_DATE_LANGUAGE=ENGLISH NLS_DATE_LANGUAGE='simplified chinese'", 0, 0, 0, '?'},
      {"NLS_NUMERIC_CHARACTERS=',.' NLS_NUMERIC_CHARACTERS=';:'", 0, 0, -7, ';'},
      {"NLS_DATE_LANGUAGE=KLINGON", 0, BAD, -7, '?'},
      {"NLS_CURRENCY=x", 0, BAD, -7, '?'},
      {"NLS_NUMERIC_CHARACTERS='..'", 0, BAD, -7, '?'},
  };
  for (const row& r : rows) {
    CompatMode m(r.mode);
    // -7 and '?' are markers for "not written": a string that sets only the language must leave
    // dec alone, and one that sets only the numeric characters must leave lang alone.
    i32 lang = -7;
    char dec = '?';
    EXPECT_EQ(to_char_nls_parse(nullptr, r.nls, static_cast<i32>(std::strlen(r.nls)), 1, &lang, &dec), r.rc) << r.nls;
    if (r.rc != 0) continue;
    EXPECT_EQ(lang, r.lang) << r.nls;
    EXPECT_EQ(dec, r.dec) << r.nls;
  }
  // a 32-character name passes the datetime tokeniser (and is unknown)
  const std::string n32 = std::string(32, 'N') + "=x";
  EXPECT_EQ(to_char_nls_parse(nullptr, n32.data(), static_cast<i32>(n32.size()), 1, nullptr, nullptr), BAD);
}

}  // namespace
