// The demo store's decimal literals: the stored form a DEC column keeps,
// written by the peer itself from the form's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peer_demo_sql.h"

namespace {

std::string hex(const qzp::bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t c : b) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct dec_case {
  const char* text;
  int32_t prec;
  uint32_t scale;
  int32_t code;
  const char* stored;
};

TEST(PeerLiteral, DecimalLiteralsTakeTheStoredFormOfTheirColumn) {
  const dec_case cases[] = {
      // The form's own examples (no declared precision: kept as written).
      {"1", 0, 0, 0, "C1 02"},
      {"100", 0, 0, 0, "C2 02"},
      {"0.5", 0, 0, 0, "C0 33"},
      {"123.45", 0, 0, 0, "C2 02 18 2E"},
      {"-1", 0, 0, 0, "3E 64 66"},
      {"-1.5", 0, 0, 0, "3E 64 33 66"},
      {"-123.45", 0, 0, 0, "3D 64 4E 38 66"},
      // Zero in any spelling; other spellings of one value.
      {"0", 10, 3, 0, "80"},
      {"-0.000", 10, 3, 0, "80"},
      {"0e5", 0, 0, 0, "80"},
      {".5", 0, 0, 0, "C0 33"},
      {"+5e-1", 0, 0, 0, "C0 33"},
      {"0.0005", 0, 0, 0, "BF 06"},
      {"12.345", 10, 3, 0, "C1 0D 23 33"},
      {"-0.5", 10, 3, 0, "3F 33 66"},
      // Fitted to the scale: half away from zero, a carry into the
      // integer digits.
      {"1.2345", 10, 3, 0, "C1 02 18 33"},
      {"-1.2345", 10, 3, 0, "3E 64 4E 33 66"},
      {"1.2344", 10, 3, 0, "C1 02 18 29"},
      {"9.9995", 5, 3, 0, "C1 0B"},
      // Too many integer digits, or no room in the form.
      {"9.9995", 4, 3, -6102, ""},
      {"12345", 4, 0, -6102, ""},
      {"1e124", 0, 0, 0, "FF 02"},
      {"1e126", 0, 0, -6102, ""},
      {"-1e124", 0, 0, -6102, ""},
      {"123456789012345678901234567890123456789012", 0, 0, -6102, ""},
      // Not numbers.
      {"1.2.3", 10, 2, -6111, ""},
      {"abc", 10, 2, -6111, ""},
      {"-", 10, 2, -6111, ""},
      {"1e", 10, 2, -6111, ""},
  };
  for (const dec_case& c : cases) {
    qzp::bytes out;
    std::string why;
    EXPECT_EQ(qzp::dec_literal(c.text, c.prec, c.scale, &out, &why), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(hex(out), c.stored) << c.text;
    }
  }
}

// Compared byte by byte, stored forms are in the order of their values.
TEST(PeerLiteral, StoredFormsSortAsTheirValues) {
  const std::vector<std::string> ascending = {"-1e40", "-123.45", "-1.5", "-1",  "-0.05", "0",   "0.0005",
                                              "0.05",  "0.5",     "1",    "1.5", "99",    "100", "123.45"};
  std::vector<qzp::bytes> forms;
  for (const std::string& v : ascending) {
    qzp::bytes out;
    std::string why;
    ASSERT_EQ(qzp::dec_literal(v, 0, 0, &out, &why), 0) << v;
    forms.push_back(out);
  }
  EXPECT_TRUE(std::is_sorted(forms.begin(), forms.end()));
  EXPECT_EQ(std::adjacent_find(forms.begin(), forms.end()), forms.end());
}

}  // namespace
