// The configuration-file line layer: the grammar of name/value lines as
// one table, line cutting of a file image (CR LF, a lone CR, no final line
// end, an overlong line), and the next-prime helper against trial division.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz/ini.h"

namespace {

struct Decoded {
  i32 rc;
  std::string name, value;
};

Decoded decode(const std::string& line) {
  std::vector<char> name(line.size() + 1), value(line.size() + 1);
  const i32 rc = ini_decode_line(line.c_str(), name.data(), value.data());
  return {rc, name.data(), value.data()};
}

// Every line of an image as the parameter-file reader takes it: the limit
// is the bytes left when fewer than 4096 remain, else 4095.
std::vector<std::string> lines_of(const std::string& image) {
  std::vector<std::string> out;
  char buf[4096];
  u32 pos = 0;
  const u32 size = static_cast<u32>(image.size());
  while (pos < size) {
    const u32 left = size - pos;
    u32 next = 0;
    ini_read_line(image.data(), pos, buf, left < 4096 ? left : 4095, &next, size);
    EXPECT_GT(next, pos);
    pos = next;
    out.push_back(buf);
  }
  return out;
}

}  // namespace

TEST(IniLine, DecodeGrammar) {
  struct Case {
    const char* line;
    i32 rc;
    const char* name;
    const char* value;
  } cases[] = {
      {"CTL_PATH = /opt/data/qz.ctl   # control", 1, "CTL_PATH", "/opt/data/qz.ctl"},
      {"BUFFER=100", 1, "BUFFER", "100"},
      {"X = 'a;b#c'", 1, "X", "a;b#c"},
      {"X = 'it''s' trailing", 1, "X", "it's"},
      {"X = 'keep  blanks  '", 1, "X", "keep  blanks  "},
      {"X = it's", 1, "X", "it's"},
      {"X =", 0, "X", ""},
      {"X =   ", 0, "X", ""},
      {"X = ;c", 1, "X", ""},
      {"X = #c", 1, "X", ""},
      {"X = 'unterminated", 0, "X", ""},
      {"X = '", 1, "X", ""},
      {"= 5", 0, "", ""},
      {"no equals sign", 0, "", ""},
      {"[SECTION]", 0, "", ""},
      {"", 0, "", ""},
      {"A B\t = v\t ", 1, "A B", "v"},
      {"X = a = b", 1, "X", "a = b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Decoded d = decode(c.line);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.value, c.value);
  }
  for (const char* e : {"", "   ", "\t; comment", "  # comment", ";"}) EXPECT_EQ(ini_is_empty_line(e), 1) << e;
  for (const char* e : {"X=1", "  [S]", "a;"}) EXPECT_EQ(ini_is_empty_line(e), 0) << e;
}

TEST(IniLine, ReadLinesOfAnImage) {
  EXPECT_EQ(lines_of("A=1\r\n   B=2\nC=3"), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
  // A lone CR ends a line and keeps the byte after it.
  EXPECT_EQ(lines_of("A=1\rB=2\n"), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(lines_of("\n\n"), (std::vector<std::string>{"", ""}));
  // An overlong line is cut at 4095 bytes (leading blanks counted); the
  // next line is intact.
  const std::string longline = "  X = " + std::string(4994, 'v');
  const auto got = lines_of(longline + "\nNEXT=1\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], longline.substr(2, 4093));
  EXPECT_EQ(got[1], "NEXT=1");
  EXPECT_EQ(ini_is_newline("\n"), 1u);
  EXPECT_EQ(ini_is_newline("\r"), 2u);
  EXPECT_EQ(ini_is_newline("x"), 0u);
}

TEST(IniLine, ReadLineResultAndBounds) {
  char buf[16];
  u32 next = 99;
  // Complete line: 1; limit reached exactly at the text's length: 0.
  EXPECT_EQ(ini_read_line("ab\ncd", 0, buf, 5, &next, 5), 1);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(ini_read_line("ab\ncd", 3, buf, 2, &next, 5), 0);
  EXPECT_STREQ(buf, "cd");
  EXPECT_EQ(next, 5u);
  // Blanks alone use up the allowance: the rest comes with the next call.
  EXPECT_EQ(ini_read_line("    x\n", 0, buf, 3, &next, 6), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(next, 3u);
  // A limit beyond the image never reads past it.
  const std::string img(4, 'z');
  EXPECT_EQ(ini_read_line(img.data(), 0, buf, 10, &next, 4), 0);
  EXPECT_STREQ(buf, "zzzz");
  EXPECT_EQ(next, 4u);
}

TEST(IniLine, FindPrimeAgainstTrialDivision) {
  auto is_prime = [](u64 n) {
    if (n < 2) return false;
    for (u64 d = 2; d * d <= n; d++)
      if (n % d == 0) return false;
    return true;
  };
  for (u32 n = 0; n <= 3; n++) EXPECT_EQ(ini_find_prime(n), n);
  for (u32 n = 4; n < 5000; n++) {
    u32 want = n;
    while (!is_prime(want)) want++;
    ASSERT_EQ(ini_find_prime(n), want) << n;
  }
  EXPECT_EQ(ini_find_prime(4294967291u), 4294967291u);
  EXPECT_EQ(ini_find_prime(4294967292u), 0u);
  char out[32];
  ini_path_get_name("/a/b/qz.ini", out);
  EXPECT_STREQ(out, "/qz.ini");
  ini_path_get_name("qz.ini", out);
  EXPECT_STREQ(out, "qz.ini");
}
