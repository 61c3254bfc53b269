// Version texts to packed numbers and back, the build date and number of a
// release text, the compile text and the fixed peer checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/os_print.h"
#include "util/utl_version.h"
#include "util/utl_version_internal.h"

namespace {
constexpr u32 pack(u32 a, u32 b, u32 c, u32 d) { return (a << 24) | (b << 16) | (c << 8) | d; }
}  // namespace

TEST(UtlVersion, TextToNumber) {
  struct Case {
    const char* text;
    u32 number;
  } cases[] = {
      {"V5.2.3.4-", pack(5, 2, 3, 4)},
      {"5.2.3.4-x", pack(5, 2, 3, 4)},
      {"V8.1.3.100-Build(2024.06.12-223456)", pack(8, 1, 3, 100)},
      {"V.1.2.3-", pack(0, 1, 2, 3)},     // empty parts count 0
      {"V1..2.3-", pack(1, 0, 2, 3)},
      {"1.2.3.-", pack(1, 2, 3, 0)},
      {"V99.099.0099.9999-", pack(99, 99, 99, 9999 & 255)},  // leading zeros do not count
      {"1.2.3.255-", pack(1, 2, 3, 255)},
      {"1.2.3.256-", pack(1, 2, 3, 0)},   // only the low byte of the fourth part
      {"1.2.3.1000-", pack(1, 2, 3, 232)},
      {"1.2.3.10000-", 0},                // fourth part above 9999
      {"5.2.100.4-", 0},                  // a part above 99
      {"5.2.3.4", 0},                     // no "-"
      {"5.2.3", 0},                       // too few dots
      {"v1.2.3.4-", 0},                   // only an upper-case V is skipped
      {"VV1.2.3.4-", 0},
      {"1.2.3.4.5-", 0},                  // the fourth part runs to the "-"
      {"1.2a.3.4-", 0},
      {"-1.2.3.4-", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utl_version_to_number(c.text, 0), c.number) << c.text;
  EXPECT_EQ(utl_version_to_number("1.2.3.4-", 0), utl_version_to_number("V1.2.3.4-", 0));
  EXPECT_EQ(utl_version_to_number(nullptr, 0), 0u);
}

TEST(UtlVersion, NumberToText) {
  char buf[32];
  EXPECT_STREQ(utl_number_to_version(pack(5, 2, 3, 4), buf), "V5.2.3.4");
  EXPECT_STREQ(utl_number_to_version(0, buf), "V0.0.0.0");
  EXPECT_STREQ(utl_number_to_version(0xFFFFFFFFu, buf), "V255.255.255.255");
  EXPECT_EQ(utl_version_to_number((std::string(utl_number_to_version(pack(8, 1, 3, 9), buf)) + "-").c_str(), 0),
            pack(8, 1, 3, 9));
}

TEST(UtlVersion, BuildDateAndNumber) {
  char out[64];
  std::strcpy(out, "keep");
  EXPECT_EQ(utl_get_build_date("V8.1.3.100-Build(2024.06.12-223456)", out), 1);
  EXPECT_STREQ(out, "2024.06.12");
  EXPECT_EQ(utl_get_build_svn("V8.1.3.100-Build(2024.06.12-223456)", out), 1);
  EXPECT_STREQ(out, "223456");
  EXPECT_EQ(utl_get_build_svn("V8-Build(2024.06.12-77-rc)", out), 1);
  EXPECT_STREQ(out, "77");

  std::strcpy(out, "keep");
  EXPECT_EQ(utl_get_build_date("V8.1.3.100-Build 2024.06.12-1", out), 0);  // no "("
  EXPECT_EQ(utl_get_build_date("V8(2024.06.12)", out), 0);                 // no "-" after it
  EXPECT_EQ(utl_get_build_svn("V8(2024.06.12)", out), 0);
  EXPECT_EQ(utl_get_build_svn("V8(2024.06.12-99", out), 0);  // nothing ends the number
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(utl_get_build_date("V8(2-", out), 1);  // a short text is not read past its end
  EXPECT_STREQ(out, "2-");
}

TEST(UtlVersion, CompileText) {
  char out[128];
  utl_get_compile_ssn_ex(3, "V8.1.3.100-Build(2024.06.12-223456)", "20228", out);
  EXPECT_EQ(std::string(out), "03" + std::to_string(pack(8, 1, 3, 100)) + "-20240612-223456-20228");
  utl_get_compile_ssn_ex(12, "V1.2.3.4-x", "s", out);  // no date, no number: empty pieces
  EXPECT_EQ(std::string(out), "12" + std::to_string(pack(1, 2, 3, 4)) + "---s");
  // A build number longer than any work buffer is taken from the text itself.
  const std::string number(300, '7');
  std::vector<char> wide(40 + 320 + 8);
  utl_get_compile_ssn_ex(1, ("V1.2.3.4-Build(2024.06.12-" + number + ")").c_str(), "x", wide.data());
  EXPECT_EQ(std::string(wide.data()), "01" + std::to_string(pack(1, 2, 3, 4)) + "-20240612-" + number + "-x");

  // The library's own text has every part.
  const char* rel = qz_ver::release_text();
  EXPECT_NE(utl_global_version_to_number(), 0u);
  EXPECT_EQ(utl_global_version_to_number(), utl_version_to_number(rel, 0));
  char date[11], svn[64];
  EXPECT_EQ(utl_get_build_date(rel, date), 1);
  EXPECT_EQ(utl_get_build_svn(rel, svn), 1);
  utl_get_compile_ssn(out);
  std::string d(date);
  d.erase(7, 1).erase(4, 1);
  EXPECT_EQ(std::string(out), "03" + std::to_string(utl_global_version_to_number()) + "-" + d + "-" + svn + "-20228");

  testing::internal::CaptureStdout();
  EXPECT_EQ(utl_tool_print_version(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), aq_print_is_enable() ? "version: " + std::string(out) + "\n" : "");
}

TEST(UtlVersion, PeerChecks) {
  EXPECT_EQ(qz_version_check_bug657435(120, 0x0701081A), 1);
  EXPECT_EQ(qz_version_check_bug657435(120, 0x0701081B), 0);
  EXPECT_EQ(qz_version_check_bug657435(121, 0x0701081A), 0);
  EXPECT_EQ(qz_version_check_bug675638(116, 0x0701080D), 1);
  EXPECT_EQ(qz_version_check_bug675638(116, 0x0701080C), 0);
  EXPECT_EQ(qz_version_check_bug675638(115, 0x0701080D), 0);
}
