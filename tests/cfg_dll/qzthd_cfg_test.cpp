// The thread-to-CPU binding file: the type list, range parsing with its
// corrections and refusals, the round-robin hand-out, and the answers when
// the file or the switch is absent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "support/temp_dir.h"

namespace {

// Prepares the global parameter record so that the binding file is looked up in a temporary folder
// with the switch on. The binding table is global as well, and TearDown releases it after each
// test.
class ThdCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir_.path.c_str());
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_QZTHRD_INI), 1);
  }
  void TearDown() override { qzthd_cpu_cfg_sys_destory(nullptr); }
  // Reads the file with the machine taken as 8 cores.
  i32 load(const std::string& text) {
    // An empty file lets init build the table without bindings. The core count has to be replaced
    // after init and before the first value is added, because ranges are cut to it.
    dir_.put("qzthrd.ini", "");
    if (qzthd_cpu_cfg_sys_init(nullptr, nullptr) != 0) return -1;
    qzthd_cpu_cfg_sys_get()->cpu_num = 8;
    size_t start = 0;
    // Cuts the text into name and value without trimming, so blanks reach the parser. Each line
    // must end in a newline: without one, find gives npos, start wraps to 0 and the loop never
    // ends.
    while (start < text.size()) {
      const size_t eq = text.find('=', start);
      const size_t nl = text.find('\n', start);
      const i32 rc = qzthd_cpu_cfg_add_value(text.substr(start, eq - start).c_str(),
                                             text.substr(eq + 1, nl - eq - 1).c_str());
      if (rc != 0) return rc;
      start = nl + 1;
    }
    return 0;
  }
  // Each call takes a turn from the shared hand-out, so a later call continues where this one
  // stopped.
  std::vector<u16> next(const char* name, int n) {
    std::vector<u16> out;
    for (int i = 0; i < n; i++) out.push_back(qzthd_cpu_cfg_find_seq_next(nullptr, name));
    return out;
  }
  IniGuard guard_;
  TempDir dir_{"qzthd"};
};

TEST_F(ThdCfg, TypesInOrder) {
  EXPECT_STREQ(qzthd_name_map[0], "qz_audit_thd");
  EXPECT_STREQ(qzthd_name_map[19], "rlog4_enc_cmpr_thd");
  EXPECT_STREQ(qzthd_name_map[30], "qz_sql_thd");
  ASSERT_EQ(load(""), 0);
  // An empty file still gives each type a node, so finding a node does not mean that the type is
  // bound.
  for (const auto& n : qzthd_name_map) EXPECT_NE(qzthd_cpu_cfg_find_hash_node(n), nullptr) << n;
}

TEST_F(ThdCfg, RangesCorrectionsAndRefusals) {
  // With 8 cores, [6, 20] is cut to 6..7, the reversed [5,2] becomes 2..2 and [] becomes core 0.
  // The upper-case name is found again in lower case.
  ASSERT_EQ(load("qz_sql_thd=[2,5]\nQZ_AUX_THD=[ 3 ]\nqz_hio_thd=[6, 20]\nqz_osio_thd=[5,2]\nqz_lpq_thd=[]\n"), 0);
  // Four cores for five calls: after 5 the hand-out returns to 2.
  EXPECT_EQ(next("qz_sql_thd", 5), (std::vector<u16>{2, 3, 4, 5, 2}));
  EXPECT_EQ(next("qz_aux_thd", 2), (std::vector<u16>{3, 3}));
  u16 lo = 0, hi = 0;
  qzthd_cpu_cfg_get_by_name(nullptr, "qz_hio_thd", &lo, &hi);
  EXPECT_EQ(lo, 6);
  EXPECT_EQ(hi, 7);
  qzthd_cpu_cfg_get_by_name(nullptr, "qz_osio_thd", &lo, &hi);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(next("qz_lpq_thd", 1), (std::vector<u16>{0}));
  EXPECT_EQ(next("qz_audit_thd", 1), (std::vector<u16>{QZTHD_NONE}));  // not in the file
  qzthd_cpu_cfg_get_by_name(nullptr, "qz_audit_thd", &lo, &hi);
  EXPECT_EQ(lo, QZTHD_NONE);
  EXPECT_EQ(next("no_such_thd", 1), (std::vector<u16>{QZTHD_NONE}));
  // The bindings stay loaded; the lookups themselves ask the switch, so turning it off takes
  // effect without a new read.
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_QZTHRD_INI), 0);
  EXPECT_EQ(next("qz_sql_thd", 1), (std::vector<u16>{QZTHD_NONE}));
  qzthd_cpu_cfg_get_by_name(nullptr, "qz_sql_thd", &lo, &hi);
  EXPECT_EQ(hi, QZTHD_NONE);

  for (const char* bad : {"[1,2,3]", "[1;2]", "1,2", "[1,2", "[1[2]]", "[a]"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(load(std::string("qz_sql_thd=") + bad + "\n"), EC_INVALID_INI_CONFIG_VALUE);
  }
  EXPECT_EQ(load("qz_nothing_thd=[1]\n"), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(ThdCfg, FileReadAndFailedReadFreesTheTable) {
  // Core 0 exists on any machine, so this test can use the real core count that init finds.
  dir_.put("qzthrd.ini", "qz_sql_thd = [0,0]\n");
  ASSERT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), 0);
  EXPECT_EQ(qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd"), 0);
  // The first line is good and the second is refused, so a half-filled table has to be released.
  // Lookups must then cope with having no table.
  dir_.put("qzthrd.ini", "qz_sql_thd = [0]\n[SECTION]\n");
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(qzthd_cpu_cfg_sys_get()->entries, nullptr);
  EXPECT_EQ(qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd"), QZTHD_NONE);
  dir_.put("qzthrd.ini", "qz_bogus = [0]\n");
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), EC_INVALID_INI_CONFIG_VALUE);
  // A path given to init replaces the configured folder, and there a missing file is an error.
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, (dir_.path + "/absent.ini").c_str()), EC_CAN_NOT_ACCESS_INI_FILE);
}

}  // namespace

// ---- RADIUS and assistant-service files ------------------------------------------------

namespace {

TEST(RadiusApCfg, RadiusFile) {
  IniGuard guard;
  TempDir dir("qzrad");
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  // Sized for the longest secret plus its terminating zero, as the getter is not told the buffer
  // size.
  char text[RADIUS_SECRET_MAX + 1];
  EXPECT_EQ(radius_cfg_sys_init(nullptr), 0);  // no file: not configured
  EXPECT_EQ(radius_cfg_get_value(0, text), EC_RADIUS_IS_NOT_CONFIGURED);
  // The section line is skipped here, while the binding and assistant files are refused for one.
  dir.put("qzradius.ini", "radius_server = 10.1.1.1\n[ignored]\nRADIUS_PORT = 1812\nRADIUS_SECRET = s3cret\n");
  ASSERT_EQ(radius_cfg_sys_init(nullptr), 0);
  EXPECT_EQ(radius_cfg_get_value(0, text), 0);
  EXPECT_STREQ(text, "10.1.1.1");
  // The getter writes through the pointer by item number: 0 and 2 need a text buffer, 1 needs an
  // i32.
  i32 port = 0;
  EXPECT_EQ(radius_cfg_get_value(1, &port), 0);
  EXPECT_EQ(port, 1812);
  EXPECT_EQ(radius_cfg_get_value(2, text), 0);
  EXPECT_STREQ(text, "s3cret");
  EXPECT_EQ(radius_cfg_get_value(3, text), EC_INVALID_INI_CONFIG_PARAMETER);
  for (const std::string& bad : {std::string("RADIUS_OTHER = 1\n"), std::string("RADIUS_SERVER = ").append(129, 'h').append("\n")}) {
    dir.put("qzradius.ini", bad);
    EXPECT_LT(radius_cfg_sys_init(nullptr), 0) << bad;
    EXPECT_EQ(radius_cfg_get_value(2, text), EC_RADIUS_IS_NOT_CONFIGURED);  // the old secret is gone
  }
  EXPECT_EQ(radius_cfg_add_value("RADIUS_SECRET", std::string(1025, 's').c_str()), EC_INVALID_INI_CONFIG_VALUE);
  // A port past 32 bits is refused, not cut (4294968108 would become 812).
  EXPECT_EQ(radius_cfg_add_value("RADIUS_PORT", "4294968108"), EC_INVALID_INI_CONFIG_VALUE);
  // The smallest 32-bit number passes: this check is about width, not about valid ports.
  EXPECT_EQ(radius_cfg_add_value("RADIUS_PORT", "-2147483648"), 0);
}

// Port and log size are compared only when the read succeeds. A log size of 0 is accepted although
// 63 is too small, and 0x1000 is read as hexadecimal 4096.
TEST(RadiusApCfg, AssistantFile) {
  TempDir dir("qzap");
  struct Case {
    const char* text;
    i32 rc;
    u32 port, log_size;
  } cases[] = {
      {"AP_PORT = 6000\nAP_LOG_SIZE = 0\nAP_LOG_FLAG = 1\n", 0, 6000, 0},
      {"AP_LOG_SIZE = 63\n", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
      {"AP_PORT = 1023\n", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
      {"AP_PORT = 0x1000\n", 0, 4096, 0},
      {"NETSVR_ID = 5\n", EC_INVALID_INI_CONFIG_PARAMETER, 0, 0},
      {"NETSVR_NAME = X\n", EC_INVALID_INI_CONFIG_PARAMETER, 0, 0},
      {"[SECTION]\n", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
  };
  // The mixed-case name is accepted, so the file name test ignores case; a different name such as
  // other.ini is refused below.
  const std::string path = dir.put("sub/QzAp.Ini", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.put("sub/QzAp.Ini", c.text);
    EXPECT_EQ(qzap_cfg_init(nullptr, path.c_str(), 5555), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(qzap_cfg_get_port_num(), c.port);
      EXPECT_EQ(qzap_cfg_get_sys()->log_size, c.log_size);
      EXPECT_STREQ(qzap_cfg_get_qzap_ini(), path.c_str());
    }
  }
  // Without a file the third argument becomes the port, and nothing remains of the 4096 read
  // before.
  EXPECT_EQ(qzap_cfg_init(nullptr, nullptr, 5555), 0);
  EXPECT_EQ(qzap_cfg_get_port_num(), 5555u);
  EXPECT_EQ(qzap_cfg_init(nullptr, (dir.path + "/absent/qzap.ini").c_str(), 1), EC_INVALID_INI_CONFIG_PARAMETER);
  EXPECT_EQ(qzap_cfg_init(nullptr, dir.put("other.ini", "AP_PORT = 6000\n").c_str(), 1),
            EC_INVALID_COMMAND_LINE_ARGUMENT);
  // These 260 characters do not end in the expected file name either, yet the value error comes
  // back, so length is tested before the name.
  EXPECT_EQ(qzap_cfg_init(nullptr, ("/" + std::string(259, 'q')).c_str(), 1), EC_INVALID_INI_CONFIG_VALUE);
}

}  // namespace
