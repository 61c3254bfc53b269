// Code page and language from LANG or the locale file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/conf_svc.h"
#include "util/utl_locale.h"
#include "util/utl_locale_internal.h"

namespace {

using P = std::pair<i32, i32>;

class Locale : public ::testing::Test {
 protected:
  void SetUp() override {
    qz_locale::set_locale_file(file_.c_str());
    // LC_ALL and LC_CTYPE come before LANG: unset unless a test sets them.
    lc_all_.set(nullptr);
    lc_ctype_.set(nullptr);
    // A service-file folder of our own, and no system-wide file.
    svc_path_.set(dir_.path.c_str());
    conf_svc_set_sys_dir(dir_.path.c_str());
  }
  void TearDown() override {
    qz_locale::set_locale_file(nullptr);
    conf_svc_set_sys_dir("/etc");
  }
  void locale_file(const std::string& text) { write_file(file_, text); }
  void svc_file(const std::string& text) { dir_.put("qz_svc.conf", text); }
  static P local_ex(const char* lang) {
    setenv("LANG", lang, 1);
    P r{-1, -1};
    mout_get_local_code_ex(&r.first, &r.second);
    return r;
  }
  static P local(const char* lang) {
    setenv("LANG", lang, 1);
    P r{-1, -1};
    mout_get_local_code(&r.first, &r.second);
    return r;
  }
  static std::pair<i32, i32> os_code(const char* lang) {
    if (lang) {
      setenv("LANG", lang, 1);
    } else {
      unsetenv("LANG");
    }
    i32 code = -1, l = -1;
    mout_get_os_code_ex(&code, &l);
    return {code, l};
  }
  TempDir dir_;
  const std::string file_ = dir_ / "i18n";
  EnvGuard lang_{"LANG"}, lc_all_{"LC_ALL"}, lc_ctype_{"LC_CTYPE"}, svc_path_{"QZ_SVC_PATH"};
};

}  // namespace

TEST_F(Locale, LangValues) {
  struct Case {
    const char* lang;
    P expect;
  } cases[] = {
      {"zh_CN.GB2312", {2, 0}},    {"ZH_CN.gbk", {2, 0}},       {"zh_CN.GB18030", {10, 0}}, {"zh_CN", {10, 0}},
      {"en_US", {4, 1}},           {"en_US.en", {4, 1}},        {"en_US.UTF-8", {1, 1}},    {"en_us.utf8", {1, 1}},
      {"zh_CN.UTF-8", {1, 0}},     {"ZH_cn.utf8", {1, 0}},      {"zh_en.utf8", {1, 0}},     {"zh_HK", {3, 2}},
      {"zh_HK.big5hkscs", {3, 2}}, {"zh_TW", {3, 2}},           {"zh_TW.big5", {3, 2}},     {"zh_HK.utf-8", {1, 2}},
      {"zh_HK.utf8", {1, 2}},      {"zh_TW.utf-8", {1, 2}},     {"zh_TW.UTF8", {1, 2}},     {"de_DE.UTF-8", {1, 1}},
      {"", {10, 1}},               {"zh_CN.UTF-8 ", {10, 1}},   {"zh", {10, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(os_code(c.lang), c.expect) << c.lang;
}

// A name the table does not list is UTF-8 when its codeset says so, else
// GB18030; LC_ALL, then LC_CTYPE, then LANG decide, an empty one counting
// as unset.
TEST_F(Locale, UnlistedNamesAndTheVariablesThatDecide) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    P expect;
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", {1, 1}},
      {nullptr, nullptr, "c.utf8", {1, 1}},
      {nullptr, nullptr, "POSIX.UTF-8", {1, 1}},
      {nullptr, nullptr, "de_DE.utf8", {1, 1}},
      {nullptr, nullptr, "fr_FR.UTF-8@euro", {1, 1}},
      {nullptr, nullptr, "C", {10, 1}},              // no codeset: the table's default
      {nullptr, nullptr, "POSIX", {10, 1}},
      {nullptr, nullptr, "de_DE", {10, 1}},
      {nullptr, nullptr, "de_DE.ISO-8859-1", {10, 1}},
      {nullptr, nullptr, "de_DE.UTF-16", {10, 1}},
      {nullptr, nullptr, "de_DE.UTF-8x", {10, 1}},
      {nullptr, nullptr, "UTF-8", {10, 1}},          // a codeset is what follows a dot
      {nullptr, nullptr, "zh_CN.UTF-8", {1, 0}},     // listed names keep their answer
      {nullptr, nullptr, "zh_TW.big5", {3, 2}},
      {"C.UTF-8", nullptr, "zh_CN.GBK", {1, 1}},     // LC_ALL first
      {nullptr, "C.UTF-8", "zh_CN.GBK", {1, 1}},     // then LC_CTYPE
      {"zh_TW", "C.UTF-8", "zh_CN.GBK", {3, 2}},
      {"", "", "zh_CN.GBK", {2, 0}},                 // empty counts as unset
      {"", "zh_CN.UTF8", nullptr, {1, 0}},
  };
  for (const auto& c : cases) {
    lc_all_.set(c.lc_all);
    lc_ctype_.set(c.lc_ctype);
    EXPECT_EQ(os_code(c.lang), c.expect) << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
                                         << " " << (c.lang ? c.lang : "-");
  }
  // Set but empty everywhere: the locale file decides.
  lc_all_.set("");
  lc_ctype_.set("");
  locale_file("LANG=\"zh_TW\"\n");
  EXPECT_EQ(os_code(nullptr), P(3, 2));
  setenv("LANG", "", 1);
  EXPECT_EQ(os_code(""), P(3, 2));
  locale_file("LANG=\"en_US.utf-8\"\n");  // the file's name follows the same rules
  EXPECT_EQ(os_code(nullptr), P(1, 1));
  locale_file("LANG=\"C.UTF-8\"\n");
  EXPECT_EQ(os_code(nullptr), P(1, 1));
}

TEST_F(Locale, LocaleFileWhenLangIsUnset) {
  struct Case {
    const char* file;
    P expect;
  } cases[] = {
      {"# comment\nLANG=\"zh_CN.UTF-8\"\nSYSFONT=x\n", {1, 0}},
      {"LANG=\"zh_TW\"", {3, 2}},                       // no line end
      {"LANG=\"zh_TW\r\n", {3, 2}},                     // no closing quote
      {"LANG=zh_CN.GBK\nLANG=\"zh_CN.UTF-8\"\n", {10, 1}},  // the first LANG line counts, without quotes
      {"SYSFONT=\"latarcyrheb\"\n", {10, 1}},
      {"LANG\n", {10, 1}},
      {"", {10, 1}},
  };
  for (const auto& c : cases) {
    locale_file(c.file);
    EXPECT_EQ(os_code(nullptr), c.expect) << c.file;
  }
  unlink(file_.c_str());
  EXPECT_EQ(os_code(nullptr), P(10, 1));  // no file
  locale_file(std::string(3000, 'x') + "\nLANG=\"zh_TW\"\n");  // a long line first
  EXPECT_EQ(os_code(nullptr), P(3, 2));
}

TEST_F(Locale, GbkCountsAsGb18030) {
  setenv("LANG", "zh_CN.GBK", 1);
  i32 code = 0, lang = 0;
  EXPECT_EQ(mout_get_os_code(&code, &lang), 10);
  EXPECT_EQ(code, 10);
  EXPECT_EQ(lang, 0);
  EXPECT_EQ(mout_get_os_code(nullptr, nullptr), 10);
}

TEST_F(Locale, ServiceFileOverridesForTheClient) {
  EXPECT_EQ(local_ex("en_US"), P(4, 1));  // no service file
  EXPECT_EQ(local_ex("zh_CN.GBK"), P(2, 0));
  svc_file("CHAR_CODE=(PG_UTF8)\n");
  EXPECT_EQ(local_ex("en_US"), P(1, 1));
  svc_file("CHAR_CODE=(PG_UTF8)\nLANGUAGE=(CN)\n");
  EXPECT_EQ(local_ex("en_US"), P(1, 0));
  svc_file("CHAR_CODE=(PG_EUC_KR)\n");
  EXPECT_EQ(local_ex("zh_CN.GBK"), P(6, 1));  // a code page that cannot show Chinese
  svc_file("LANGUAGE=(CNT_HK)\n");
  EXPECT_EQ(local_ex("zh_CN.GBK"), P(2, 2));  // GBK keeps any language here
  svc_file("CHAR_CODE=(PG_WHAT)\nLANGUAGE=(XX)\n");  // unusable values leave the locale's
  EXPECT_EQ(local_ex("zh_TW"), P(3, 2));
}

TEST_F(Locale, ServiceFileOverridesForTheCatalogue) {
  EXPECT_EQ(local("zh_TW"), P(3, 2));
  EXPECT_EQ(local("zh_CN.GBK"), P(10, 0));
  EXPECT_EQ(local("zh_TW.utf8"), P(1, 2));
  EXPECT_EQ(local("de_DE"), P(10, 1));
  svc_file("CHAR_CODE=(PG_GB18030)\n");
  EXPECT_EQ(local("zh_TW"), P(10, 1));  // traditional Chinese needs BIG5 or UTF-8
  svc_file("CHAR_CODE=(PG_GBK)\n");
  EXPECT_EQ(local("zh_CN"), P(10, 0));  // GBK from the file counts as GB18030 too
  svc_file("CHAR_CODE=(PG_BIG5)\nLANGUAGE=(CN)\n");
  EXPECT_EQ(local("en_US"), P(3, 1));  // simplified Chinese needs GB18030 or UTF-8
  svc_file("CHAR_CODE=(PG_UTF8)\nLANGUAGE=(CNT_HK)\n");
  EXPECT_EQ(local("en_US"), P(1, 2));
  i32 code = 0;
  mout_get_local_code(&code, nullptr);  // either output may be left out
  EXPECT_EQ(code, 1);
}
