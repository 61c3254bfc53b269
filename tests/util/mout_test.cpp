// Tool message tables (shown encodings, fallbacks, unknown numbers) and the
// help texts, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/utf8_cnvt.h"
#include "util/utl_mout.h"

namespace {

// Builds small message tables and help texts and compares what comes out byte for byte in UTF-8,
// GB18030 and BIG5. Sources are written in UTF-8 and turned into GB18030 by gb, since that is how
// the Chinese texts are handed to the tables; the same converter yields the expected BIG5 bytes,
// with code 10 for GB18030 and 3 for BIG5. The output string starts at four bytes per input byte
// plus four, then shrinks to the count written, so comparisons see no padding.
std::string cvt(bool to_utf8, const std::string& s, i32 code) {
  std::string out(s.size() * 4 + 4, '\0');
  u64 c = 0, u = 0, w = 0;
  if (to_utf8) {
    qz_LocalToUtf(s.data(), s.size(), code, out.data(), out.size(), &c, &u, &w);
  } else {
    qz_UtfToLocal(s.data(), s.size(), code, out.data(), out.size(), &c, &u, &w);
  }
  out.resize(w);
  return out;
}
std::string gb(const std::string& utf8) { return cvt(false, utf8, 10); }

// The messages point into this object's own strings, so the strings must outlive the table. Don't
// copy a Table: the copied messages would still point into the first object, and both destructors
// would release the same hash table.
struct Table {
  std::string cn1 = gb("打开文件%s失败"), tw1 = gb("打開文件%s失敗"), cn2 = gb("第二条"), tw2 = gb("第二條");
  std::vector<mout_msg> msgs;
  hash_table* t = nullptr;
  explicit Table(i32 utf8) {
    msgs.resize(3);
    msgs[0].no = 10;
    msgs[0].n_args = 1;
    msgs[0].cn = cn1.c_str();
    msgs[0].tw = tw1.c_str();
    msgs[0].en = "open file %s failed";
    msgs[1].no = 20;
    msgs[1].cn = cn2.c_str();
    msgs[1].tw = tw2.c_str();
    msgs[1].en = "second";
    msgs[2] = msgs[1];  // a later entry with the same number wins
    msgs[2].en = "second, later";
    mout_init(&t, msgs.data(), static_cast<u32>(msgs.size()), utf8);
  }
  ~Table() { mout_deinit(t); }
};

}  // namespace

TEST(Mout, Utf8TableLookups) {
  Table tb(1);
  // The third argument is the number to try when the second is not found, and the fourth picks the
  // language: 0 simplified Chinese, 1 English, 2 traditional.
  EXPECT_STREQ(mout_lookup_str(tb.t, 10, 0, 0), "打开文件%s失败");
  EXPECT_STREQ(mout_lookup_str(tb.t, 10, 0, 2), "打開文件%s失敗");
  EXPECT_STREQ(mout_lookup_str(tb.t, 10, 0, 1), "open file %s failed");
  EXPECT_STREQ(mout_lookup_str(tb.t, 99, 10, 1), "open file %s failed");  // the fallback number
  EXPECT_STREQ(mout_lookup_str(tb.t, 20, 0, 1), "second, later");
  // Neither number exists, so a built-in text is given in the chosen language. Its spelling is
  // part of the comparison.
  EXPECT_STREQ(mout_lookup_str(tb.t, 98, 99, 1), "unkonwn error!");
  EXPECT_STREQ(mout_lookup_str(tb.t, 98, 99, 0), "未知错误！");
  EXPECT_STREQ(mout_lookup_str(tb.t, 98, 99, 2), "未知錯誤！");
  EXPECT_EQ(mout_lookup_inf_count(tb.t, 10), 1u);
  EXPECT_EQ(mout_lookup_inf_count(tb.t, 99), 0u);
  char buf[128];
  // The result is the length of the formatted text without the NUL.
  EXPECT_EQ(mout_lookup(buf, tb.t, 10, 0, 1, "a.txt"), 22);
  EXPECT_STREQ(buf, "open file a.txt failed");
  mout_lookup(buf, tb.t, 10, 0, 0, "a.txt");
  EXPECT_STREQ(buf, "打开文件a.txt失败");
}

TEST(Mout, LocalTableShowsGb18030AndBig5) {
  Table tb(0);
  EXPECT_EQ(std::string(mout_lookup_str(tb.t, 10, 0, 0)), tb.cn1);  // as stored
  EXPECT_EQ(std::string(mout_lookup_str(tb.t, 10, 0, 2)), cvt(false, "打開文件%s失敗", 3));
  EXPECT_EQ(std::string(mout_lookup_str(tb.t, 1, 2, 0)), gb("未知错误！"));
  EXPECT_EQ(std::string(mout_lookup_str(tb.t, 1, 2, 2)), cvt(false, "未知錯誤！", 3));
}

TEST(Mout, LongTextsAreCutToTheirBuffers) {
  std::string long_cn;
  for (int i = 0; i < 600; ++i) long_cn += "字";
  const std::string g = gb(long_cn);
  mout_msg m{};
  m.no = 1;
  m.cn = g.c_str();
  m.tw = g.c_str();
  m.en = "x";
  hash_table* t = nullptr;
  mout_init(&t, &m, 1, 1);
  const std::string shown = mout_lookup_str(t, 1, 0, 0);
  // Each character takes 3 bytes in UTF-8, so 341 of the 600 fit.
  EXPECT_EQ(shown.size(), 1023u / 3 * 3);  // whole characters within 1023 bytes
  EXPECT_EQ(shown, long_cn.substr(0, shown.size()));
  mout_deinit(t);
}

TEST(Mout, FormatAndExampleHelp) {
  char buf[2048] = "";
  i32 n = mout_build_format_help_info(buf, "qzrestore", "path=<dir>", "note text", 1);
  EXPECT_STREQ(buf, "Format: qzrestore path=<dir>\n        note text\n");
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));

  buf[0] = '\0';
  // With both syntax and note null, a default for each is printed. When only the note is null, as
  // in the combined call further down, its line is left out.
  mout_build_format_help_info(buf, "qzrestore", nullptr, nullptr, 1);
  EXPECT_STREQ(buf,
               "Format: qzrestore KEYWORD=<value> {KEYWORD=<value>}\n"
               "        {} means that there can be 0 or N keywords in {}, N is a positive integer, {} does not need "
               "to appear in the statement itself\n");

  // Chinese labels pad by their GB18030 bytes.
  buf[0] = '\0';
  mout_build_format_help_info(buf, "t", "s", "n", 0);
  // The label is 8 bytes in GB18030 and ": " adds 2, so the note is indented by 10.
  EXPECT_EQ(std::string(buf), gb("书写格式") + ": t s\n" + std::string(10, ' ') + "n\n");

  const char examples[2][256] = {"a=1", "b=2"};
  const char notes[2][256] = {"first", ""};
  buf[0] = '\0';
  n = mout_build_example_help_info(buf, "tool", examples, notes, 2, 1);
  // An empty note adds no line of its own.
  EXPECT_STREQ(buf, "Example: tool a=1\n         first\nExample: tool b=2\n");
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));
  buf[0] = '\0';
  mout_build_example_help_info(buf, "tool", nullptr, nullptr, 0, 1);
  EXPECT_STREQ(buf, "Example: tool \n");

  buf[0] = '\0';
  n = mout_build_format_and_example_help_info(buf, "tool", "x", nullptr, examples, nullptr, 1, 1);
  EXPECT_STREQ(buf, "Format: tool x\nExample: tool a=1\n");
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));
}

TEST(Mout, KeywordTable) {
  mout_keyword kw[2] = {};
  std::strcpy(kw[0].name, "path");
  std::strcpy(kw[0].instruction, "backup directory");
  std::strcpy(kw[0].dflt, "none");
  std::strcpy(kw[0].required, "Y");
  std::strcpy(kw[1].name, "ab_c1");
  std::strcpy(kw[1].instruction, "x");
  char buf[4096] = "";
  const i32 n = mout_build_keyword_help_info(buf, kw, 2, 1);
  // Widths: 7 (KEYWORD), 16 (the instruction), 13 (DEFAULT VALUE), 20 (REQUIRED OR OPTIONAL).
  const std::string rule = std::string(15 + 24 + 21 + 20, '-') + "\n";
  auto row = [](const char* a, const char* b, const char* c, const char* d) {
    char line[256];
    std::snprintf(line, sizeof line, "%-15s%-24s%-21s%-20s\n", a, b, c, d);
    return std::string(line);
  };
  EXPECT_EQ(std::string(buf), rule + row("KEYWORD", "INSTRUCTION", "DEFAULT VALUE", "REQUIRED OR OPTIONAL") + rule +
                                  row("PATH", "backup directory", "none", "Y") + row("AB_C1", "x", "", "") + rule);
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));
  EXPECT_STREQ(kw[0].name, "PATH");  // upper-cased in place

  // The rule never exceeds 511 characters.
  mout_keyword wide{};
  // Without the limit this instruction would give a rule of 15 + 708 + 21 + 20 = 764 characters.
  std::memset(wide.instruction, 'i', 700);
  char big[8192] = "";
  mout_build_keyword_help_info(big, &wide, 1, 1);
  EXPECT_EQ(std::strchr(big, '\n') - big, 511);
}

TEST(Mout, HelpTextForOutput) {
  const std::string g = gb("说明：帮助");
  char dst[64];
  // Five characters of 3 bytes each in UTF-8; the NUL is not counted.
  EXPECT_EQ(mout_build_help_info_with_local(g.c_str(), dst, sizeof dst, 1), 15);
  EXPECT_STREQ(dst, "说明：帮助");
  mout_build_help_info_with_local(g.c_str(), dst, sizeof dst, 3);
  EXPECT_EQ(std::string(dst), cvt(false, "说明：帮助", 3));
  mout_build_help_info_with_local(g.c_str(), dst, sizeof dst, 10);
  EXPECT_EQ(std::string(dst), g);
  // Capacity 7 leaves 6 bytes beside the NUL, exactly two characters.
  mout_build_help_info_with_local(g.c_str(), dst, 7, 1);  // cut to the capacity, whole characters
  EXPECT_STREQ(dst, "说明");
  mout_build_help_info_with_local("plain", dst, 3, 4);
  EXPECT_STREQ(dst, "pl");
  mout_show_help_info_with_local(g.c_str(), 1);  // silent unless console output is enabled
}
