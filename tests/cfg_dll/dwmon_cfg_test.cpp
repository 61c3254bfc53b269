// The monitor's configuration: global keys with their ranges, the lazy
// section kinds of the file, MON_DW_IP addresses with their takeover
// priorities and repeats, the network-server forms, the message form and
// the validation with its settled values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

// Feeds configuration text to the monitor's parser as a temporary qzmonitor.ini or as an in-memory
// message, then compares return codes, parsed fields and console text. All tests of the fixture
// work on the single record behind sys_, and each helper destroys its old contents before parsing
// again, so one test can load many texts in a row. GlobalKeys goes below the readers and hands
// single keys to a zeroed record; AddressSplitting calls the two splitting functions without any
// record.
class DwmonCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    // A plain new may leave the members uninitialised, and the first call of file() or msg()
    // destroys the record before anything has filled it. Zeroing gives that destroy empty lists to
    // walk.
    std::memset(sys_.get(), 0, sizeof(dwmon_cfg_sys));
    aq_enable_print();
  }
  void TearDown() override { dwmon_cfg_sys_destroy(sys_.get()); }
  i32 file(const std::string& text) {
    dwmon_cfg_sys_destroy(sys_.get());
    return dwmon_cfg_sys_init(nullptr, sys_.get(), dir_.put("qzmonitor.ini", text).c_str());
  }
  // The length is passed separately and does not count a terminator, so the message ends exactly
  // at its last character.
  i32 msg(const std::string& text) {
    dwmon_cfg_sys_destroy(sys_.get());
    return dwmon_cfg_sys_init_by_msg(nullptr, sys_.get(), text.data(), static_cast<u32>(text.size()));
  }
  // The same text read as a file and as a message, with what was printed.
  i32 both(const std::string& text, std::string* out = nullptr) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The file is read first and the message second, so after this call the record holds the
    // message's result. Field checks that follow look at that parse; the file's return code is the
    // one handed back.
    const i32 a = file(text);
    const i32 b = msg(text);
    // The text holds the output of both parses, all of stderr before all of stdout, so the
    // original interleaving is lost. Callers only search it for a fragment.
    std::string printed = ::testing::internal::GetCapturedStderr();
    printed += ::testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    EXPECT_EQ(a, b) << text;
    return a;
  }
  dwmon_cfg_sys* s() { return sys_.get(); }

  std::unique_ptr<dwmon_cfg_sys> sys_{new dwmon_cfg_sys};
  TempDir dir_{"qzdwmon"};
};

// A group with an id and one address, enough to pass validation without any instance section.
// Lines appended after it still stand in [G1] until another header comes.
const std::string G1 = "[G1]\nMON_INST_OGUID = 1\nMON_DW_IP = a:2000\n";

}  // namespace

// Each row gives one key straight to dwmon_cfg_grp_add_value, so only the checks made on a single
// value run here, not those of the whole configuration. The rows with code 0 also show that a
// global key is accepted while a group is open.
TEST_F(DwmonCfg, GlobalKeys) {
  struct {
    std::string line;
    i32 rc;
    const char* msg;
  } cases[] = {
      {"MON_LOG_INTERVAL = 0", 0, ""},
      {"MON_LOG_INTERVAL = 1", 0, ""},
      {"MON_LOG_INTERVAL = 4", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 1 or 5~3600"},
      {"MON_LOG_INTERVAL = 3601", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 1 or 5~3600"},
      {"MON_LOG_SPACE_LIMIT = 0", 0, ""},
      {"MON_LOG_SPACE_LIMIT = 255", EC_INVALID_INI_CONFIG_VALUE, "must be 0 or 256~4096"},
      {"MON_INST_NUM = 2", EC_INVALID_INI_CONFIG_VALUE, "MON_INST_NUM must be odd!"},
      {"MON_INST_NUM = 7", EC_INVALID_INI_CONFIG_VALUE, "MON_INST_NUM is invalid(must between 1~5)!"},
      {"MON_HB_INTERVAL = 4", EC_INVALID_INI_CONFIG_VALUE, "MON_HB_INTERVAL is invalid(must between 5~600)!"},
      {"MON_MID = 0", EC_INVALID_INI_CONFIG_VALUE, "MON_MID must between 1 and 2147483647!"},
      {"MON_NAME = " + std::string(17, 'n'), EC_INVALID_INI_CONFIG_VALUE, "MON_NAME is invalid!"},
      {"MON_DW_CONFIRM = 2", EC_INVALID_INI_CONFIG_VALUE, "MON_DW_CONFIRM must be 0 or 1!"},
      {"MON_DW_CONFIRM = x", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"MON_NETSVR_ADDR = a:2000/b:2000", EC_INVALID_INI_CONFIG_VALUE, "Configured same ip or port[b:2000]"},
      {"MON_NETCFG_ADDR = a:2000/b:2000", 0, ""},
      {"MON_NETCFG_ADDR = a:2000/A:2000", EC_INVALID_INI_CONFIG_VALUE, "Configured same ip:port[A:2000]"},
      {"MON_NETCFG_ADDR = a:99999", EC_INVALID_PORT, ""},
      {"MON_UDP_PORT = 2000", EC_INVALID_INI_CONFIG_PARAMETER, ""},   // the block's other rows
      {"DW_MODE = AUTO", EC_INVALID_INI_CONFIG_PARAMETER, ""},        // another file's key
      {"MON_VOTE_INTERVAL = 3600000", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The group made for the previous row is released before the record is zeroed; the other order
    // would lose the pointer to it. A fresh record keeps an address or value of one row from
    // affecting the next.
    dwmon_cfg_sys_destroy(s());
    std::memset(s(), 0, sizeof(dwmon_cfg_sys));
    dwmon_grp* g = nullptr;
    ASSERT_EQ(dwmon_cfg_grp_create(s(), "G", &g, nullptr), 0);
    const std::string& line = c.line;
    // The line is cut at " = ", three characters long: for "MON_MID = 0" eq is 7, the key is the
    // first seven characters and the value starts at 10.
    const size_t eq = line.find(" = ");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dwmon_cfg_grp_add_value(s(), g, line.substr(0, eq).c_str(), line.substr(eq + 3).c_str()), c.rc);
    // A row with an empty message checks only the return code, since searching for an empty string
    // succeeds at position 0.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.msg), std::string::npos);
  }
  // The integer rule: leading zeros are decimal, "0x" is hexadecimal, the
  // vote interval keeps its 32 bits.
  dwmon_cfg_sys_destroy(s());
  std::memset(s(), 0, sizeof(dwmon_cfg_sys));
  // Read as octal this would give 64; the expected 100 pins the decimal reading.
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_LOG_FILE_SIZE", "0100"), 0);
  EXPECT_EQ(s()->log_file_size, 100u);
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_LOG_FILE_SIZE", "0x20"), 0);
  EXPECT_EQ(s()->log_file_size, 32u);
  // 100000 does not fit in 16 bits, where it would shrink to 34464, so the comparison fails if the
  // value is narrowed on its way.
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_VOTE_INTERVAL", "100000"), 0);
  EXPECT_EQ(s()->vote_interval, 100000u);
  // The trailing slash is dropped before the path is stored.
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_LOG_PATH", "/opt/mon/log/"), 0);
  EXPECT_STREQ(s()->log_path, "/opt/mon/log");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_INST_OGUID", "1"), EC_INVALID_INI_CONFIG_VALUE);  // no group
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Invalid [group_name]"), std::string::npos);
  EXPECT_EQ(dwmon_cfg_grp_add_value(s(), nullptr, "MON_LOG_FLAG", std::string(257, '1').c_str()),
            EC_INVALID_INI_CONFIG_VALUE);
}

// A section header alone creates neither a group nor an instance; the first key that belongs to
// one kind decides it. The counts after each load show which list the name went to.
TEST_F(DwmonCfg, SectionKindFromItsFirstKey) {
  // A then MON_HOST: an instance; A then MON_DW_IP: a group; A then only a
  // global key: nothing, the key is global.
  ASSERT_EQ(both("MON_INST_NUM = 1\n" + G1 + "[A]\nMON_HOST = h1\nMON_PORT = 3000\n"), 0);
  EXPECT_EQ(s()->n_grp, 1u);
  ASSERT_EQ(s()->n_inst, 1u);
  EXPECT_STREQ(s()->inst_first->name, "A");
  // The section gives no vote priority, so this is the default.
  EXPECT_EQ(s()->inst_first->vote_priority, 1u);
  ASSERT_EQ(both("[A]\nMON_DW_IP = a:2000\n"), 0);
  EXPECT_STREQ(s()->grp_first->name, "A");
  // An address written without the "(n," prefix gets priority 8.
  EXPECT_EQ(s()->grp_first->dw[0].priority, 8u);
  ASSERT_EQ(both(G1 + "[A]\nMON_LOG_FLAG = 1\n"), 0);
  EXPECT_EQ(s()->n_grp, 1u);
  EXPECT_EQ(s()->log_flag, 1u);
  EXPECT_STREQ(s()->inst_first->name, "MON0");  // none configured

  std::string out;
  // [G1] is a group and [g1] would be an instance, so names must differ across both kinds and not
  // just within one.
  EXPECT_EQ(both(G1 + "[g1]\nMON_HOST = h\n", &out), EC_DUPLICATE_CONFIGURATION_NAME);  // any case
  EXPECT_EQ(both("[state]\nMON_DW_IP = a:2000\n"), EC_INVALID_INI_CONFIG_VALUE);        // a monitor command word
  EXPECT_EQ(both("[" + std::string(17, 'g') + "]\nMON_DW_IP = a:2000\n"), EC_INVALID_INI_CONFIG_VALUE);
  // An instance key standing in a group: refused in the file, skipped in a
  // message.
  const std::string stray = G1 + "MON_HOST = h\n";
  // The two forms are called separately because their codes differ here, and both() expects them
  // to be equal.
  EXPECT_EQ(file(stray), EC_INVALID_INI_CONFIG_PARAMETER);
  EXPECT_EQ(msg(stray), 0);
  // The message form wants a key line on every line.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(msg(G1 + "\nMON_LOG_FLAG = 1\n"), EC_INVALID_INI_CONFIG_VALUE);
  out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Invalid config para."), std::string::npos);
  EXPECT_NE(out.find("Read ini msg error in line 4, code(-803)"), std::string::npos);
  // A failed read releases what it had built and leaves the list head null, so the destroy calls
  // that follow find an empty record.
  EXPECT_EQ(s()->grp_first, nullptr);  // destroyed
  EXPECT_EQ(dwmon_cfg_sys_init(nullptr, s(), ""), EC_INVALID_PATH);
}

// An entry is either a bare address list or "(priority,list)", with "/" between addresses and
// blanks allowed around the whole. The refused rows have priority 9, no closing bracket, no
// priority inside the brackets, a two-digit priority, a repeated address and a missing port.
TEST_F(DwmonCfg, WatcherAddresses) {
  struct {
    const char* value;
    i32 rc;
    u32 priority;
    u32 count;
  } prio[] = {
      {"(1,a:2000/b:2000)", 0, 1, 2}, {"a:2000", 0, 8, 1},  {" (8,a:2000) ", 0, 8, 1},
      {"(9,a:2000)", EC_INVALID_INI_CONFIG_VALUE, 0, 0},    {"(1,a:2000", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
      {"(a:2000)", EC_INVALID_INI_CONFIG_VALUE, 0, 0},      {"(12,a:2000)", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
      {"a:2000/a:2000", EC_INVALID_INI_CONFIG_VALUE, 0, 0}, {"a", EC_INVALID_INI_CONFIG_VALUE, 0, 0},
      {"[::1]:2000", 0, 8, 1},
  };
  for (const auto& c : prio) {
    SCOPED_TRACE(c.value);
    ::testing::internal::CaptureStderr();
    const i32 rc = file(std::string("[G]\nMON_DW_IP = ") + c.value + "\n");
    (void)::testing::internal::GetCapturedStderr();
    // This must stop the test on a mismatch, because the lines below dereference the first group,
    // which is not there after a failed read.
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(s()->grp_first->dw[0].priority, c.priority);
      EXPECT_EQ(s()->grp_first->dw[0].count, c.count);
    }
  }
  // The same address in two groups; seventeen addresses in one line; a
  // 34th line.
  std::string out;
  // The group ids differ, so the address is the only clash. A:2000 matches a:2000 of G1 because
  // case is ignored, and the message quotes the second spelling.
  EXPECT_EQ(both(G1 + "[G2]\nMON_INST_OGUID = 2\nMON_DW_IP = b:1/A:2000\n", &out), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_NE(out.find("Configured same ip:port[A:2000]!"), std::string::npos);
  std::string many = "h0:1";
  // The loop adds h1 to h16 to h0, all different, so the repeat check cannot be what refuses the
  // line.
  for (int i = 1; i < 17; ++i) many += "/h" + std::to_string(i) + ":1";
  EXPECT_EQ(both("[G]\nMON_DW_IP = " + many + "\n"), EC_INVALID_INI_CONFIG_VALUE);
  std::string lines = "[G]\n";
  // Each line names its own host, which keeps the repeat check quiet until the count of 33 is
  // exceeded by h33.
  for (int i = 0; i < 34; ++i) lines += "MON_DW_IP = h" + std::to_string(i) + ":1\n";
  EXPECT_EQ(both(lines, &out), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_NE(out.find("cannot configure more than 33 MON_DW_IP!"), std::string::npos);

  // Through the network configuration service the addresses are ignored and
  // the names fill the entries.
  ASSERT_EQ(both("MON_NETCFG_ADDR = n1:3000\n[G]\nMON_DW_IP = a:2000\nMON_DW_NAME = w1,,w2\n"), 0);
  ASSERT_EQ(s()->grp_first->n_dw, 1u);
  EXPECT_EQ(s()->grp_first->dw[0].count, 2u);
  EXPECT_STREQ(s()->grp_first->dw[0].name[1], "w2");
  // Only empty names remain after the split, so the group has no usable entry and is refused.
  EXPECT_EQ(both("MON_NETCFG_ADDR = n1:3000\n[G]\nMON_DW_IP = a:2000\nMON_DW_NAME = ,\n"), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(DwmonCfg, Validation) {
  const std::string inst = "[M1]\nMON_INST_ID = 1\nMON_HOST = h1\nMON_PORT = 3001\n"
                           "[M2]\nMON_INST_ID = 2\nMON_HOST = h2\nMON_PORT = 3002\n"
                           "[M3]\nMON_INST_ID = 3\nMON_HOST = h3\nMON_PORT = 3003\n";
  // Together with G1 and the three instances this forms a valid configuration; several rows below
  // break it in a single place. MON_ID = 2 selects [M2].
  const std::string three = "MON_INST_NUM = 3\nMON_ID = 2\nMON_DW_CONFIRM = 1\nMON_VOTE_INTERVAL = 20\n"
                            "MON_BRO_INTERVAL = 30\nMON_NAME = mon\nMON_HB_INTERVAL = 5\n";
  ASSERT_EQ(both(three + G1 + inst), 0);
  // The smaller of 30 and 20 is kept, and the load still succeeds.
  EXPECT_EQ(s()->bro_interval, 20u);  // lowered to the vote interval
  EXPECT_EQ(s()->n_inst, 3u);
  EXPECT_EQ(s()->max_send_wr, 128u);
  EXPECT_EQ(s()->max_blk_size, 29696u);

  // Every row returns the same code, so the message tells which check refused the text. In the row
  // with [M4], the repeated id 2 is reported although four sections also exceed MON_INST_NUM = 3.
  // The 65-letter host is refused.
  struct {
    std::string text;
    const char* msg;
  } bad[] = {
      {"", "Group num cannot be less than 1"},
      {"[G]\nMON_INST_OGUID = 1\n", "Group(G) must configure at least one MON_DW_IP!"},
      {G1 + "[G2]\nMON_INST_OGUID = 1\nMON_DW_IP = b:1\n", "Can not configure same INST_OGUID"},
      {"MON_INST_NUM = 3\n" + G1, "MON_INST_NUM(3) is larger than 1, but total instance number(0)"},
      {three + G1 + "[M1]\nMON_INST_ID = 1\nMON_HOST = h1\nMON_PORT = 3001\n", "Invalid MON_ID(2). No such inst!."},
      {"MON_ID = 1\n" + G1 + inst, "Invalid MON_INST_NUM(0). There are more instances!."},
      {"MON_ID = 1\n" + G1 + "[M1]\nMON_INST_ID = 1\nMON_HOST = " + std::string(65, 'h') + "\nMON_PORT = 3001\n",
       "Invalid MON_HOST in [M1]!"},
      {"MON_ID = 1\n" + G1 + "[M1]\nMON_INST_ID = 1\nMON_HOST = h\n", "Invalid MON_PORT in [M1]!"},
      {three + G1 + inst + "[M4]\nMON_INST_ID = 2\nMON_HOST = h4\nMON_PORT = 3004\n",
       "Can not configure same MON_INST_ID"},
      {"MON_INST_NUM = 3\nMON_ID = 2\n" + G1 + inst, "Invalid MON_DW_CONFIRM(0)"},
      {"MON_INST_NUM = 3\nMON_ID = 2\nMON_DW_CONFIRM = 1\nMON_VOTE_INTERVAL = 20\nMON_BRO_INTERVAL = 10\n" + G1 + inst,
       "Invalid MON_NAME."},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string out;
    EXPECT_EQ(both(b.text, &out), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_NE(out.find(b.msg), std::string::npos) << out;
  }

  // Without instance sections: MON0 with fixed intervals.
  ASSERT_EQ(both("MON_BRO_INTERVAL = 7\nMON_VOTE_INTERVAL = 11\n" + G1), 0);
  EXPECT_STREQ(s()->inst_first->name, "MON0");
  EXPECT_EQ(s()->bro_interval, 100u);
  EXPECT_EQ(s()->vote_interval, 300u);
}

// Out-of-range values are settled instead of refused, so every load returns 0. With RDMA on, 512
// send requests become 256 and a CQ value of 300 becomes 255, while ones are kept. A send value of
// 0 returns to the default 128 and is not raised to 1.
TEST_F(DwmonCfg, RdmaValuesSettled) {
  struct {
    const char* keys;
    u32 send, recv, cq, blk;
  } cases[] = {
      {"", 128, 512, 100, 29696},
      {"MON_USE_RDMA = 1\nMON_MAX_SEND_WR = 512\nMON_MAX_RECV_WR = 512\nMON_CQ_MOD = 300\nMON_MAX_BLK_SIZE = 8192\n",
       256, 512, 255, 8192},
      {"MON_USE_RDMA = 1\nMON_MAX_SEND_WR = 1\nMON_MAX_RECV_WR = 1\nMON_CQ_MOD = 1\nMON_MAX_BLK_SIZE = 4096\n", 1, 1, 1,
       4096},
      {"MON_USE_RDMA = 1\nMON_MAX_SEND_WR = 0\n", 128, 512, 100, 29696},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // The keys stand before the first header, so they are read as global ones.
    ASSERT_EQ(both(std::string(c.keys) + G1), 0);
    EXPECT_EQ(s()->max_send_wr, c.send);
    EXPECT_EQ(s()->max_recv_wr, c.recv);
    EXPECT_EQ(s()->cq_mod, c.cq);
    EXPECT_EQ(s()->max_blk_size, c.blk);
  }
}

TEST_F(DwmonCfg, AddressSplitting) {
  struct {
    const char* text;
    i32 rc;
    const char* host;
    u16 port;
  } cases[] = {
      {"h:1", 0, "h", 1},
      {"[fe80::1]:5236", 0, "fe80::1", 5236},
      {"[zz]:1", EC_INVALID_INI_CONFIG_VALUE, "", 0},
      {":1", EC_INVALID_INI_CONFIG_VALUE, "", 0},
      {"h", EC_INVALID_INI_CONFIG_VALUE, "", 0},
      {"h:65535", EC_INVALID_INI_CONFIG_VALUE, "", 0},
      {"h:65536", 0, "h", 0},  // kept to 16 bits
      {"h:1x", EC_INVALID_INI_CONFIG_VALUE, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Room for 64 characters and the terminator. The splitter is not told the size, so a caller
    // must provide this much.
    char host[65];
    // A start value that no row expects, so a port left unwritten on success is noticed.
    u16 port = 9;
    EXPECT_EQ(dwmon_cfg_split_ip_port(c.text, host, &port), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
  char slots[3][DWMON_ITEM_SIZE];
  u32 n = 9;
  // Splitting is purely by "/": the trailing slash opens a third, empty slot, so the array needs
  // three places for two addresses. An empty text gives no slot at all.
  dwmon_cfg_get_ip_port_str("a:1/b:2/", &n, slots);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(slots[1], "b:2");
  EXPECT_STREQ(slots[2], "");
  dwmon_cfg_get_ip_port_str("", &n, slots);
  EXPECT_EQ(n, 0u);
}
