// The cluster-services monitor's file: every key's rule in one table,
// endpoints with their count and repeats, and whole files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

class CssmCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    aq_enable_print();
  }
  i32 load(const std::string& text, std::string* printed = nullptr) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const i32 rc = cssm_cfg_sys_init(nullptr, &sys_, dir_.put("qzcssm.ini", text).c_str());
    std::string p = ::testing::internal::GetCapturedStderr();
    p += ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = p;
    return rc;
  }
  cssm_cfg_sys sys_{};
  TempDir dir_{"qzcssm"};
};

}  // namespace

TEST_F(CssmCfg, KeysEndpointsAndFiles) {
  struct {
    std::string lines;
    i32 rc;
    const char* msg;
  } cases[] = {
      {"CSSM_OGUID = 9223372036854775807\n", 0, ""},
      {"CSSM_OGUID = 9223372036854775808\n", EC_INVALID_INI_CONFIG_VALUE, "Invalid CSSM_OGUID value!"},
      {"CSSM_LOG_INTERVAL = 1\n", 0, ""},
      {"CSSM_LOG_INTERVAL = 3\n", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 1 or 5~3600"},
      {"CSSM_LOG_SPACE_LIMIT = 0\n", 0, ""},
      {"CSSM_LOG_SPACE_LIMIT = 100\n", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 256~4096"},
      {"CSSM_LOG_FILE_SIZE = 15\n", EC_INVALID_INI_CONFIG_VALUE, "must between 16~2048"},
      {"CSSM_MESSAGE_CHECK = 2\n", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 1"},
      {"CSSM_MESSAGE_CHECK = x\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"CSSM_LOG_PATH = /var/cssm/\n", 0, ""},
      {"NO_SUCH_KEY = 1\n", EC_INVALID_INI_CONFIG_PARAMETER, "Invalid para_name:[NO_SUCH_KEY]"},
      {"MON_ID = 1\n", EC_INVALID_INI_CONFIG_PARAMETER, ""},
      {"[S]\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"CSSM_CSS_IP = H1:9000\n", EC_INVALID_INI_CONFIG_VALUE, "Has same CSSM_IP value qzcssm.ini!"},
      {"CSSM_CSS_IP = h2:65535\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"CSSM_CSS_IP = h2:\n", 0, ""},  // no digits: port 0
      {"CSSM_CSS_IP = [fe80::2]:9000\n", 0, ""},
      {"CSSM_CSS_IP = [zz]:9000\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"CSSM_CSS_IP = " + std::string(65, 'h') + ":1\n", EC_INVALID_INI_CONFIG_VALUE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string printed;
    EXPECT_EQ(load("CSSM_CSS_IP = h1:9000\n" + c.lines, &printed), c.rc);
    EXPECT_NE(printed.find(c.msg), std::string::npos) << printed;
  }
  ASSERT_EQ(load("CSSM_OGUID = 42\nCSSM_CSS_IP = h1:9000\nCSSM_CSS_IP = [fe80::2]:70000\nCSSM_LOG_PATH = /v/c/\n"), 0);
  EXPECT_EQ(sys_.oguid, 42);
  EXPECT_EQ(sys_.n_css, 2u);
  EXPECT_STREQ(sys_.css_host[1], "fe80::2");
  EXPECT_EQ(sys_.css_port[1], 70000u & 0xFFFFu);
  EXPECT_STREQ(sys_.log_path, "/v/c");
  EXPECT_EQ(sys_.log_file_size, 64u);

  std::string printed;
  EXPECT_EQ(load("CSSM_OGUID = 1\n", &printed), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_NE(printed.find("the number of CSSM_IP must between 1 and 16"), std::string::npos);
  std::string many;
  for (int i = 1; i <= 17; ++i) many += "CSSM_CSS_IP = h" + std::to_string(i) + ":1\n";
  EXPECT_EQ(load(many, &printed), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(sys_.n_css, 2u);  // a failed read leaves the record as it was (not its 16 first addresses)
  EXPECT_STREQ(sys_.css_host[1], "fe80::2");
  EXPECT_EQ(cssm_cfg_sys_init(nullptr, &sys_, nullptr), EC_INVALID_PATH);
}
