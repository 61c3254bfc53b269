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
    dir_.put("qzthrd.ini", "");
    if (qzthd_cpu_cfg_sys_init(nullptr, nullptr) != 0) return -1;
    qzthd_cpu_cfg_sys_get()->cpu_num = 8;
    size_t start = 0;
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
  for (const auto& n : qzthd_name_map) EXPECT_NE(qzthd_cpu_cfg_find_hash_node(n), nullptr) << n;
}

TEST_F(ThdCfg, RangesCorrectionsAndRefusals) {
  ASSERT_EQ(load("qz_sql_thd=[2,5]\nQZ_AUX_THD=[ 3 ]\nqz_hio_thd=[6, 20]\nqz_osio_thd=[5,2]\nqz_lpq_thd=[]\n"), 0);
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
  dir_.put("qzthrd.ini", "qz_sql_thd = [0,0]\n");
  ASSERT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), 0);
  EXPECT_EQ(qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd"), 0);
  dir_.put("qzthrd.ini", "qz_sql_thd = [0]\n[SECTION]\n");
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(qzthd_cpu_cfg_sys_get()->entries, nullptr);
  EXPECT_EQ(qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd"), QZTHD_NONE);
  dir_.put("qzthrd.ini", "qz_bogus = [0]\n");
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, nullptr), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(qzthd_cpu_cfg_sys_init(nullptr, (dir_.path + "/absent.ini").c_str()), EC_CAN_NOT_ACCESS_INI_FILE);
}

TEST_F(ThdCfg, ConcurrentHandOutVisitsEveryCoreEvenly) {
  ASSERT_EQ(load("qz_sql_thd=[0,3]\n"), 0);
  std::atomic<int> counts[4] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; i++) counts[qzthd_cpu_cfg_find_seq_next(nullptr, "qz_sql_thd") & 3]++;
    });
  for (auto& t : ts) t.join();
  for (auto& c : counts) EXPECT_EQ(c.load(), 1000);
}

}  // namespace
