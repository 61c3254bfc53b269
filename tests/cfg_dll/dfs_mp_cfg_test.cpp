// The DFS client and MP node files: nodes and keys with their limits, the
// defaults, the packed and encoded forms with their bounded readers, the
// rewrite of mp.ini and the MP step of the parameter file's start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "support/temp_dir.h"

namespace {

// Both record getters hand back process-wide records, so a load in one test would be seen by the
// next unless it is cleared. SetUp and TearDown bracket each test, and the dfs() and mp() helpers
// turn a file's text into a loaded record.
class DfsMpCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    // The loaders are called with a null path and find qzdfs.ini and mp.ini through this
    // configuration slot, so it must point at the temporary directory before the first load.
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir_.path.c_str());
    dfs_cfg_sys_deinit();
    ini_mutex_create();
  }
  void TearDown() override {
    dfs_cfg_sys_deinit();
    // The MP record is cleared by hand, where the DFS one has a deinit call.
    std::memset(mp_cfg_sys_get(), 0, sizeof(mp_cfg_sys_t));
  }
  // Unloads first, so that each text is read into a cleared record and nothing of the previous
  // case shows through.
  i32 dfs(const std::string& text) {
    dfs_cfg_sys_deinit();
    dir_.put("qzdfs.ini", text);
    return dfs_cfg_sys_init(nullptr);
  }
  // Unlike dfs(), this loads over whatever record is there and relies on the reader to replace it.
  i32 mp(const std::string& text) {
    dir_.put("mp.ini", text);
    return mp_cfg_sys_init(nullptr, nullptr);
  }
  IniGuard guard_;
  TempDir dir_{"qzdfsmp"};
};

}  // namespace

TEST_F(DfsMpCfg, DfsFileAndPackedForm) {
  ASSERT_EQ(dfs(""), 0);
  const dfs_cfg_sys_t* r = dfs_cfg_sys_get();
  EXPECT_EQ(r->n_node, 1u);
  EXPECT_STREQ(r->hosts[0], "LOCALHOST");
  EXPECT_EQ(r->ports[0], 3333u);
  EXPECT_EQ(r->copy_num, 3u);
  EXPECT_EQ(r->switch_interval, 2000u);

  // A read copy number out of range, 0 or 11, is replaced by 10 and the load succeeds, while other
  // bad values fail it. A key of the other file gives the parameter error instead of the value
  // error.
  struct {
    std::string text;
    i32 rc;
    u32 read_copy;
  } cases[] = {
      {"DFS_READ_COPY_NUM = 0\n", 0, 10},  {"DFS_READ_COPY_NUM = 11\n", 0, 10},
      {"DFS_READ_COPY_NUM = 4\n", 0, 4},   {"DFS_PORT = 80\n", EC_INVALID_INI_CONFIG_VALUE, 0},
      {"[a]\n[b]\n[c]\n[d]\n", EC_INVALID_INI_CONFIG_VALUE, 0},
      {"DFS_HOST = " + std::string(65, 'h') + "\n", EC_INVALID_INI_CONFIG_VALUE, 0},
      {"DFS_TRACE = 2\n", EC_INVALID_INI_CONFIG_VALUE, 0},
      {"MP_HOST = h\n", EC_INVALID_INI_CONFIG_PARAMETER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dfs(c.text), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r->read_copy_num, c.read_copy);
    } else {
      EXPECT_EQ(r->n_node, 0u);  // zeroed
      EXPECT_EQ(r->copy_num, 0u);
    }
  }
  EXPECT_EQ(dfs_cfg_add_value(dfs_cfg_sys_get(), "DFS_TRACE", ""), EC_INVALID_INI_CONFIG_VALUE);
  // Host and port before any section go to node 0.
  ASSERT_EQ(dfs("DFS_HOST = h1\nDFS_PORT = 2000\n[n2]\nDFS_HOST = h2\nDFS_PORT = 2001\n"), 0);
  EXPECT_EQ(r->n_node, 2u);
  EXPECT_STREQ(r->hosts[0], "h1");
  EXPECT_EQ(r->ports[1], 2001u);

  u8 buf[DFS_PACK_MAX];
  const u32 len = dfs_cfg_sys_pack(buf);
  EXPECT_EQ(len, 32u);
  // Emptied first, so that the hosts and ports checked next can only come from buf.
  dfs_cfg_sys_deinit();
  ASSERT_EQ(dfs_cfg_sys_unpack_safe(buf, len), 0);
  EXPECT_STREQ(r->hosts[1], "h2");
  EXPECT_EQ(r->ports[1], 2001u);
  // The text never sets this key, so the default goes through the round trip too.
  EXPECT_EQ(r->switch_times, 5u);
  for (u32 cut = 0; cut < len; ++cut) EXPECT_EQ(dfs_cfg_sys_unpack_safe(buf, cut), EC_INVALID_INI_CONFIG_VALUE) << cut;
  buf[18] = 4;  // four nodes
  EXPECT_EQ(dfs_cfg_sys_unpack_safe(buf, len), EC_INVALID_INI_CONFIG_VALUE);
  // Still two nodes after every truncated length from 0 to 31 and the bad node count: a refused
  // buffer leaves the loaded record alone.
  EXPECT_EQ(r->n_node, 2u);  // unchanged

  ::unlink((dir_.path + "/qzdfs.ini").c_str());
  // A missing file is an error that leaves no nodes, whereas the empty file at the start of the
  // test loaded the defaults.
  EXPECT_EQ(dfs_cfg_sys_init(nullptr), EC_CAN_NOT_ACCESS_INI_FILE);
  EXPECT_EQ(dfs_cfg_sys_get()->n_node, 0u);
}

TEST_F(DfsMpCfg, MpFileRewriteAndEncoding) {
  ASSERT_EQ(mp("[n1]\nMP_HOST = [::1]\nMP_PORT = 1024\n[n2]\nMP_HOST = h2\nMP_PORT = 7001\nMP_NAME = x2\n"), 0);
  const mp_cfg_sys_t* r = mp_cfg_sys_get();
  EXPECT_EQ(r->reconn_timeout, MP_RECONN_UNSET);
  ASSERT_EQ(r->n_node, 2u);
  // The brackets round the IPv6 address are dropped, and the name is stored in upper case, which
  // is why n1 and N1 clash below.
  EXPECT_STREQ(r->nodes[0].host, "::1");
  EXPECT_STREQ(r->nodes[1].name, "X2");

  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "[n" + std::to_string(i) + "]\n";
  struct {
    std::string text;
    i32 rc;
  } bad[] = {
      {ten, EC_INVALID_PARAMETER_VALUE_2206},
      {"[n1]\nMP_PORT = 1000\n", EC_INVALID_PORT},
      {"[n1]\n[N1]\n", EC_DUPLICATE_CONFIGURATION_NAME},
      {"MP_HOST = h\n[n1]\n", EC_DUPLICATE_CONFIGURATION_NAME},  // the unnamed node 0 is met first
      {"[n1]\nMP_HOST = " + std::string(65, 'h') + "\n", EC_INVALID_INI_CONFIG_VALUE},
      {"[n1]\nMP_NAME = " + std::string(129, 'n') + "\n", EC_INVALID_INI_CONFIG_VALUE},
      {"[n1]\nDFS_HOST = h\n", EC_INVALID_INI_CONFIG_PARAMETER},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(mp(b.text), b.rc);
  }

  ASSERT_EQ(mp("MP_RECONN_TIMEOUT = 0\n[N1]\nMP_HOST = h\nMP_PORT = 7000\n"), 0);
  // A configured 0 is raised to 1, which keeps it apart from the unset marker.
  EXPECT_EQ(r->reconn_timeout, 1u);
  mp_cfg_sys_t copy;
  ASSERT_EQ(mp_cfg_sys_get2(nullptr, &copy), 0);
  copy.reconn_timeout = MP_RECONN_UNSET;
  u8 buf[MP_ENCODE_MAX];
  const u32 len = mp_cfg_sys_encode(&copy, buf);
  EXPECT_EQ(len, 15u);
  mp_cfg_sys_t back;
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(mp_cfg_sys_decode_safe(&back, buf, len), 0);
  EXPECT_STREQ(back.nodes[0].name, "N1");
  EXPECT_EQ(back.nodes[0].port, 7000u);
  for (u32 cut = 0; cut < len; ++cut)
    EXPECT_EQ(mp_cfg_sys_decode_safe(&back, buf, cut), EC_INVALID_INI_CONFIG_VALUE) << cut;

  // Rewritten whole: no time-out line when it is not configured; read back
  // equal.
  ASSERT_EQ(mp_cfg_inst_create2(&copy, "N2", "h2", 7002), 0);
  ASSERT_EQ(mp_cfg_sys_refresh(nullptr, &copy, 1), 0);
  const std::string text = read_file(dir_.path + "/mp.ini");
  EXPECT_EQ(text, "\n[N1]\nMP_HOST                 = h\nMP_PORT                 = 7000\n"
                  "\n[N2]\nMP_HOST                 = h2\nMP_PORT                 = 7002\n");
  // Called directly, because mp() would overwrite the file just rewritten.
  ASSERT_EQ(mp_cfg_sys_init(nullptr, nullptr), 0);
  EXPECT_EQ(r->n_node, 2u);
  EXPECT_EQ(r->reconn_timeout, MP_RECONN_UNSET);
  // The copy holds N1 and N2, so M2 to M8 bring it to nine nodes and M9, the tenth, is refused.
  // Port 1 is accepted here although the file reader refuses 1000.
  for (int i = 2; i < 9; ++i) ASSERT_EQ(mp_cfg_inst_create2(&copy, ("M" + std::to_string(i)).c_str(), "h", 1), 0);
  EXPECT_EQ(mp_cfg_inst_create2(&copy, "M9", "h", 1), EC_INVALID_PARAMETER_VALUE_2206);
}
