// The group monitor's configuration written back as text (order, defaults
// left out, priorities and brackets, read back to the same text), the
// KEY = value pairs of a run-time line, and groups added and dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

// Covers the way back from the shared group monitor record to text, and changes made to it at run
// time. A file is loaded, written to a buffer, loaded again and written once more, and the two
// texts must be equal. The run-time part first tests the splitting of a line into KEY = value
// pairs, then adds groups from such lines and removes one from the list. The record is global, so
// it is destroyed around each test and before each load.
class GmonWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
  }
  void TearDown() override { gmon_cfg_sys_destroy(gmon_cfg_sys_get()); }
  i32 load(const std::string& text) {
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    return gmon_cfg_sys_init(nullptr, dir_.put("qzgrpmon.ini", text).c_str());
  }
  static std::string written() {
    // The writer gets the buffer's size and terminates the text itself; the string built from it
    // ends at that terminator.
    std::vector<char> buf(1u << 16);
    EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(buf.data(), static_cast<u32>(buf.size())), 0);
    return std::string(buf.data());
  }
  TempDir dir_{"qzgmonw"};
};

// The globals stand after the groups and in a different order from the writer's, so the order
// check cannot pass by copying the input. They are still global although they follow [G2].
std::string file_text(bool raft) {
  return "[G1]\nMON_DW_IP = 10.1.1.1:5000/[fe80::1]:5001\nMON_INST_OGUID = 1\n"
         "MON_STARTUP_CMD = '/bin/qzmonitor #1'\n" +
         std::string(raft ? "MON_RAFT_PORT = 6001\nMON_RAFT_PRIORITY = 2\n" : "") +
         "[G2]\nMON_INST_OGUID = 2\nMON_DW_IP = (3,10.1.1.2:5000)\nMON_LOG_PATH = /var/g2/\n" +
         (raft ? "MON_RAFT_PORT = 6002\n" : "") +
         "GMON_STARTUP_CMD = /opt/bin/qzmonitor\nMON_NAME = gm\nGMON_PORT = 4000\nMON_LOG_FILE_SIZE = 64\n"
         "MON_INST_NUM = 1\nMON_LOG_FLAG = 1\n";
}

}  // namespace

TEST_F(GmonWrite, TextInKeyOrderAndReadBackEqual) {
  ASSERT_EQ(load("MON_LOG_FLAG = 1\n" + file_text(true)), 0);
  const std::string text = written();
  // Globals in the writer's order, defaults left out, groups after them.
  const size_t confirm = text.find("MON_DW_CONFIRM"), flag = text.find("MON_LOG_FLAG"),
               num = text.find("MON_INST_NUM"), name = text.find("MON_NAME"), port = text.find("GMON_PORT"),
               cmd = text.find("GMON_STARTUP_CMD"), g1 = text.find("\n[G1]\n");
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the header.
  EXPECT_EQ(text.rfind("#grpmon configuration file\n\n", 0), 0u);
  // MON_DW_CONFIRM is not in the input, so finding it first shows that the writer puts it out all
  // the same.
  EXPECT_TRUE(confirm < flag && flag < num && num < name && name < port && port < cmd && cmd < g1) << text;
  EXPECT_EQ(text.find("MON_LOG_FILE_SIZE"), std::string::npos);
  EXPECT_EQ(text.find("GMON_RESTART_INTERVAL"), std::string::npos);
  // The default priority 8 is written without the "(n," form, and the IPv6 address gets its
  // brackets back.
  EXPECT_NE(text.find("= 10.1.1.1:5000/[fe80::1]:5001\n"), std::string::npos);
  EXPECT_NE(text.find("= (3,10.1.1.2:5000)\n"), std::string::npos);
  // The quotes are written again because a bare # would start a comment on the next read.
  EXPECT_NE(text.find("= '/bin/qzmonitor #1'\n"), std::string::npos);  // the comment sign survives
  EXPECT_NE(text.find("= 6001\n"), std::string::npos);
  EXPECT_NE(text.find("= /var/g2\n"), std::string::npos);
  ASSERT_EQ(load(text), 0) << text;
  // Writing what was just read must reproduce the text byte for byte, so anything lost or
  // reordered on the way shows up here.
  EXPECT_EQ(written(), text);
  EXPECT_STREQ(gmon_cfg_sys_get()->grp_first->startup_cmd, "/bin/qzmonitor #1");

  // Sixteen bytes cannot hold even the header line, so the writer must report the lack of room.
  char small[16];
  EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(small, sizeof small), EC_TOO_LONG_STRING);
}

// A value may contain blanks, so its end is found from the next "=": in "A = x y B = 1" the word
// before that sign is the next key, which leaves "x y". In "A = B=1" nothing is left for A, which
// is an error. An empty text gives -1, distinct from the error codes, and key and value come back
// empty whenever the call fails.
TEST_F(GmonWrite, PairsOfARunTimeLine) {
  struct {
    const char* text;
    i32 rc;
    const char* key;
    const char* value;
    const char* rest;
  } cases[] = {
      {"  GROUP_NAME = g9 MON_INST_OGUID = 45  ", 0, "GROUP_NAME", "g9", "MON_INST_OGUID = 45"},
      {"MON_STARTUP_CMD = /bin/x -a", 0, "MON_STARTUP_CMD", "/bin/x -a", nullptr},
      {"", -1, "", "", nullptr},
      {"GROUP_NAME g9", EC_INVALID_CONFIGURATION_SECTION_NAME, "", "", nullptr},
      {" = g9", EC_INVALID_CONFIGURATION_SECTION_NAME, "", "", nullptr},
      {"GROUP_NAME =   ", EC_INVALID_INI_CONFIG_VALUE, "", "", nullptr},
      {"A = B=1", EC_INVALID_INI_CONFIG_VALUE, "", "", nullptr},
      {"A = x y B = 1", 0, "A", "x y", "B = 1"},  // the last blank before the next "=" ends the value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line(c.text);
    // The parser takes a writable buffer, so the text is copied with its own terminator. rest
    // points into this copy and is valid only as long as the copy is.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char key[129], value[513];
    char* rest = nullptr;
    EXPECT_EQ(gmon_cfg_parse_key_value_str(buf.data(), key, value, &rest), c.rc);
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(value, c.value);
    if (c.rest == nullptr)
      EXPECT_EQ(rest, nullptr);
    else
      EXPECT_STREQ(rest, c.rest);
  }
}

TEST_F(GmonWrite, GroupsAddedAndDropped) {
  ASSERT_EQ(load(file_text(false)), 0);
  char err[GMON_ERR_SIZE], name[17];
  gmon_grp* g = nullptr;
  // GROUP_NAME has to be the first pair, as a row below shows. On success the group is linked at
  // the end of the list and name receives its name.
  ASSERT_EQ(gmon_cfg_add_grp(&g, "GROUP_NAME = g9 MON_INST_OGUID = 45 MON_DW_IP = 10.9.9.9:6000", nullptr, err, name), 0)
      << err;
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(name, "g9");
  EXPECT_EQ(gmon_cfg_sys_get()->n_grp, 3u);
  EXPECT_EQ(gmon_cfg_sys_get()->grp_last, g);
  EXPECT_STREQ(g->run_cmd, "/opt/bin/qzmonitor MON_TYPE=1 GMON_PORT=4000 OGUID=45");
  EXPECT_NE(written().find("\n[g9]\n"), std::string::npos);

  struct {
    const char* line;
    i32 rc;
    const char* msg;
  } bad[] = {
      {"GROUP_NAME = h1 MON_INST_OGUID = 46 MON_DW_IP = 10.9.9.8:6000 GMON_PORT = 4001", EC_INVALID_INI_CONFIG_VALUE,
       "Only allow configure group info!\n"},
      {"GROUP_NAME = h1", EC_INVALID_INI_CONFIG_VALUE, "Invalid configuration format.\n"},
      {"MON_INST_OGUID = 46 GROUP_NAME = h1", EC_INVALID_INI_CONFIG_VALUE,
       "The first configuration item should be GROUP_NAME!\n"},
      {"GROUP_NAME = h1 MON_INST_OGUID = 45 MON_DW_IP = 10.9.9.8:6000", EC_INVALID_INI_CONFIG_VALUE,
       "Can not configure same INST_OGUID[45] value in different group!.\n"},
      {"GROUP_NAME = G1 MON_INST_OGUID = 46", EC_DUPLICATE_CONFIGURATION_NAME, "subname [G1] is duplicated in .\n"},
      {"GROUP_NAME = abcdefghijklmnopqrst MON_INST_OGUID = 46", EC_INVALID_INI_CONFIG_VALUE,
       "Invalid [group_name], empty or length more than 16!\n"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.line);
    // A pointer that is not null, so the check below proves that a failed call resets it.
    g = reinterpret_cast<gmon_grp*>(1);
    EXPECT_EQ(gmon_cfg_add_grp(&g, b.line, nullptr, err, name), b.rc);
    EXPECT_STREQ(err, b.msg);
    EXPECT_EQ(g, nullptr);
    // The count stays at 3, so a group refused at any stage is not left in the list.
    EXPECT_EQ(gmon_cfg_sys_get()->n_grp, 3u);
  }
  // Left by the last row: the 20 letters are cut to 13 and three dots are added, which makes 16
  // characters and fits the array of 17.
  EXPECT_STREQ(name, "abcdefghijklm...");

  // The list is G1, G2, g9, so this is G2, with a neighbour on each side. Freeing it must join G1
  // and g9 in both directions and lower the count.
  gmon_grp* mid = gmon_cfg_sys_get()->grp_first->next;
  EXPECT_EQ(gmon_cfg_grp_free(mid), 0);
  EXPECT_EQ(gmon_cfg_sys_get()->n_grp, 2u);
  EXPECT_STREQ(gmon_cfg_sys_get()->grp_first->next->name, "g9");
  EXPECT_EQ(gmon_cfg_sys_get()->grp_last->prev, gmon_cfg_sys_get()->grp_first);
}
