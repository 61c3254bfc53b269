// The network-server file: the key rows and sections the reader refuses,
// each validation rule with its message, the look-ups and their not-found
// answers, the writer's lines, and random models that survive a write and
// a read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/netsvr.h"
#include "support/temp_dir.h"

namespace {

// Hosts this machine owns, for host slot 35.
std::set<std::string>* g_own = nullptr;
// The match is on the exact text, so a host counts as owned only in the spelling put into the set.
// With g_own null the answer is 0, which keeps a call made after TearDown away from a set that is
// gone.
i32 own_addr(const char* a) { return g_own != nullptr && g_own->count(a) != 0 ? 1 : 0; }

// The values go in unchecked, so a test can pass a bad name or address on purpose. A NETCFG entry
// uses the same three keys as a server and differs in the section name alone. Several addresses
// are passed as one text joined by a slash.
std::string svr(int id, const std::string& name, const std::string& addr, const std::string& sect = "NETSVR") {
  return "[" + sect + "]\nNETSVR_ID = " + std::to_string(id) + "\nNETSVR_NAME = " + name + "\nNETSVR_ADDR = " + addr +
         "\n";
}
// The first number is the id of the server the user belongs to, the second the user's own id.
// Swapping them still gives a readable section, but with the user under another server.
std::string usr(int svr_id, int id, const std::string& name, const std::string& addr = "") {
  std::string s = "[NETUSR]\nNETSVR_ID = " + std::to_string(svr_id) + "\nNETUSR_ID = " + std::to_string(id) +
                  "\nNETUSR_NAME = " + name + "\n";
  // An empty address leaves the whole line out instead of writing a key without a value, which
  // gives a user that has no address of its own.
  if (!addr.empty()) s += "NETUSR_ADDR = " + addr + "\n";
  return s;
}

// A small valid file: the NETCFG (id 0), two servers, three users.
std::string base_file() {
  // Many tests below depend on these numbers: SVR1 has id 1, two addresses and users 10 and 11,
  // while SVR2 has id 2, one IPv6 address and user 20. The two addresses of SVR1 differ in both
  // host and port, because the reader refuses a repeat of either within one value.
  return svr(0, "CFG", "10.0.0.1:7000", "NETCFG") + svr(1, "SVR1", "10.0.0.2:7001/10.0.0.3:7002") +
         usr(1, 10, "INST1", "10.0.0.2:5236") + usr(1, 11, "INST2") + svr(2, "SVR2", "[fe80::2]:7003") +
         usr(2, 20, "INST3");
}

// Each test gets its own directory, a names-ignore-case setting and a set of owned hosts that it
// may change while it runs. The model under test is one process-wide record, so it is destroyed
// between loads and at the end.
class NetsvrCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir_.path.c_str());
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_GLOBAL_STR_CASE_SENSITIVE), 0);
    own_ = {"10.0.0.2", "10.0.0.3", "fe80::2", "127.0.0.1", "::1", "localhost"};
    // The hook is a plain function and cannot reach the fixture, so it goes through this pointer.
    // It points at the member itself, not a copy, so a later insert or erase in own_ shows at the
    // next call.
    g_own = &own_;
    global_cfg_hook.is_own_addr = own_addr;
  }
  void TearDown() override {
    // The model goes first, while the owned hosts can still be asked for, and then the pointer is
    // cleared because own_ ends with the fixture.
    netsvr_cfg_sys_destroy(nullptr);
    g_own = nullptr;
  }

  i32 load(const std::string& text, const char* self = "INST1") {
    // The old model is dropped first, so after a failed load nothing of an earlier one can be
    // mistaken for its result. A test of what a failed read does to a running configuration has to
    // call netsvr_cfg_sys_init itself.
    netsvr_cfg_sys_destroy(nullptr);
    // The path is kept because the writer tests read the same file again after a rewrite.
    path_ = dir_.put("qznetsvr.ini", text);
    return netsvr_cfg_sys_init(nullptr, self, path_.c_str());
  }
  // Loads with console output captured; the text printed.
  std::string load_msg(const std::string& text, i32* rc, const char* self = "INST1") {
    // Printing is switched on before the capture begins, and the capture ends only after the load
    // has returned, so that the reader's and the validation's messages are both in the text.
    aq_enable_print();
    ::testing::internal::CaptureStderr();
    *rc = load(text, self);
    return ::testing::internal::GetCapturedStderr();
  }

  IniGuard guard_;
  TempDir dir_{"qznts"};
  std::string path_;
  std::set<std::string> own_;
};

// ---- reader ----------------------------------------------------------------------------

// A read that fails leaves the record as it was: not started when it was
// not, the previous configuration when there was one (the NETCFG and the
// first server of a truncated file used to stay).
TEST_F(NetsvrCfg, AFailedReadLeavesThePreviousConfigurationOrNone) {
  for (const std::string& bad : {base_file().substr(0, base_file().find("NETSVR_ADDR = 10.0.0.3") + 21),
                                 base_file() + "NETUSR_ID = 12x\n"}) {
    // Since load destroys the model before reading, there is no earlier configuration to fall back
    // on here, and the record must report itself as not started.
    EXPECT_EQ(load(bad), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(netsvr_cfg_sys_inited(), 0);
    EXPECT_EQ(netsvr_cfg_get_netcfg(), nullptr);
  }
  ASSERT_EQ(load("HB_TIMEOUT = 30\n" + base_file()), 0);
  // This copies the record with its pointers but not the entries they lead to. Comparing a pointer
  // later therefore shows whether the list still holds the same entries or was rebuilt.
  const netsvr_cfg_sys_t before = *netsvr_cfg_sys_get();
  // Everything up to the last line is acceptable: two service-wide values, a server and a user.
  // The bad number stands at the end, so the read fails only after there was something to put in
  // place of the old configuration.
  const std::string again = dir_.put("again.ini", "HB_TIMEOUT = 77\nCOMM_ENCRYPT_NAME = SM4\n" +
                                                      svr(5, "NEW", "10.0.0.9:7100") + usr(5, 50, "INST9") +
                                                      "NETUSR_ID = 12x\n");
  // The direct call keeps the running configuration, which load would have destroyed before the
  // read.
  EXPECT_EQ(netsvr_cfg_sys_init(nullptr, "INST1", again.c_str()), EC_INVALID_INI_CONFIG_VALUE);
  const netsvr_cfg_sys_t& r = *netsvr_cfg_sys_get();
  EXPECT_EQ(r.hb_timeout, 30);
  EXPECT_STREQ(r.comm_encrypt_name, "");
  EXPECT_STREQ(r.file_path, before.file_path);
  EXPECT_EQ(r.n_svr, before.n_svr);
  EXPECT_EQ(r.n_usr, before.n_usr);
  // Equal counts alone would also fit a list built anew from the same data; the same last entry
  // shows that the list was left in place.
  EXPECT_EQ(r.svr_last, before.svr_last);
  EXPECT_EQ(netsvr_cfg_find_by_name("NEW"), nullptr);
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST9"), nullptr);
  ASSERT_NE(netsvr_cfg_find_by_name("SVR2"), nullptr);
  EXPECT_EQ(netsvr_cfg_find_by_name("SVR2")->id, 2);
}

// Each text is read on its own and must give both its code and its message. Where two limits are
// close, the cases stand just outside them: 129 cells, 127 letters, server id 864, user id 16224.
// Two addresses in one value are refused when they share the port as well as when they share the
// host.
TEST_F(NetsvrCfg, ReaderRefusesWhatTheKeyRowsAndSectionsForbid) {
  const std::string v257(257, 'a');
  // One value tests the width of the number: 4294967298 is 2 to the power 32 plus 2, so cut to 32
  // bits it would become 2, which is inside the range of TINY_SIZE. Its refusal shows that the
  // range is tested before such a cut.
  struct Case {
    std::string text;
    i32 rc;
    const char* msg;
  } cases[] = {
      {"[NETSVR1]\n", EC_INVALID_INI_CONFIG_VALUE, "subname [NETSVR1] is invalid"},
      {"[netcfg]\n[NETCFG]\n", EC_INVALID_INI_CONFIG_VALUE, "Only one NETCFG allowed!\n"},
      {"[NETSVR]\nNETSVR_ADDR = a:1/b:2/c:3/d:4/e:5\n", EC_INVALID_INI_CONFIG_VALUE,
       "The number of ip:port reach the limit!"},
      {"[NETSVR]\nNETSVR_ADDR = 10.0.0.2:7001/10.0.0.3:7001\n", EC_INVALID_INI_CONFIG_VALUE,
       "Configured same ip:port[10.0.0.3:7001]!"},
      {"[NETSVR]\nNETSVR_ADDR = 10.0.0.2:7001/10.0.0.2:7002\n", EC_INVALID_INI_CONFIG_VALUE,
       "Configured same ip:port[10.0.0.2:7002]!"},
      {"[NETSVR]\nNETSVR_ADDR = 10.0.0.2:70001\n", EC_INVALID_PORT, "Invalid NETSVR_ADDR value: 10.0.0.2:70001!"},
      {"[NETSVR]\nNETSVR_ADDR = bad host:1\n", EC_INVALID_INI_CONFIG_VALUE, "Invalid NETSVR_ADDR value"},
      {"[NETSVR]\nNETSVR_ADDR = " + std::string(65, 'h') + ":1\n", EC_INVALID_INI_CONFIG_VALUE, "Invalid NETSVR_ADDR"},
      {"SVR_CELL_NUM = 129\n", EC_INVALID_INI_CONFIG_VALUE, "SVR_CELL_NUM must between 1 and 127!\n"},
      {"CLIENT_CELL_NUM = 0\n", EC_INVALID_INI_CONFIG_VALUE, "CLIENT_CELL_NUM must between 1 and 127!\n"},
      {"RESVD_LET_PER_CELL = 127\n", EC_INVALID_INI_CONFIG_VALUE, "RESVD_LET_PER_CELL must between 128 and 2048!\n"},
      {"TINY_SIZE = -1\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"TINY_SIZE = 4294967298\n", EC_INVALID_INI_CONFIG_VALUE, "TINY_SIZE must between 2 and 1024!\n"},
      {"AP_PORT = 5000\n", EC_INVALID_INI_CONFIG_PARAMETER, ""},
      {"NO_SUCH_KEY = 1\n", EC_INVALID_INI_CONFIG_PARAMETER, ""},
      {"[NETSVR]\nNETSVR_NAME = " + v257 + "\n", EC_INVALID_INI_CONFIG_VALUE, ""},
      {"[NETSVR]\nNETSVR_ID = 864\n", EC_INVALID_INI_CONFIG_VALUE, "NETSVR_ID must between 0 and 863!\n"},
      {"[NETUSR]\nNETUSR_ID = 16224\n", EC_INVALID_INI_CONFIG_VALUE, "NETUSR_ID must between 0 and 16223!\n"},
      {"NETUSR_ID = 16224\n", EC_INVALID_INI_CONFIG_VALUE, "NETUSR_ID must between"},  // range-tested outside
      {"[NETSVR]\nNETUSR_ID = 1\n", EC_INVALID_INI_CONFIG_VALUE, "Netsvr item cannot configure NETUSR_ID\n"},
      {"[NETSVR]\nNETUSR_NAME = A\n", EC_INVALID_INI_CONFIG_VALUE, "Netsvr item cannot configure NETUSR_NAME\n"},
      {"[NETSVR]\nNETUSR_ADDR = a:1\n", EC_INVALID_INI_CONFIG_VALUE, "Netsvr item cannot configure NETUSR_ADDR\n"},
      {"[NETUSR]\nNETSVR_NAME = A\n", EC_INVALID_INI_CONFIG_VALUE, "Netusr item cannot configure NETSVR_NAME\n"},
      {"[NETUSR]\nNETSVR_ADDR = a:1\n", EC_INVALID_INI_CONFIG_VALUE, "Netusr item cannot configure NETSVR_ADDR\n"},
      {"[NETUSR]\nNETUSR_ADDR = a:1/b:2\n", EC_INVALID_INI_CONFIG_VALUE, "in NETUSR_ADDR item reach the limit"},
      {"[NETUSR]\nNETUSR_ADDR = a:1\nNETUSR_ADDR = A:1\n", EC_INVALID_INI_CONFIG_VALUE, "Configured same ip:port[A:1]"},
      {"[NETSVR]\nNETSVR_ID = 3\n[NETSVR]\nNETSVR_ID = 3\n", EC_NETWORK_SERVER_ID_OR_NAME_ALREADY_EXISTS,
       "Same NETSVR_ID value: 3!\n"},
      {"[NETCFG]\nNETSVR_ID = 3\n[NETSVR]\nNETSVR_ID = 3\n", EC_NETWORK_SERVER_ID_OR_NAME_ALREADY_EXISTS, ""},
      {"[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = a\n[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = A\n",
       EC_NETWORK_SERVER_ID_OR_NAME_ALREADY_EXISTS, ""},
      {"[NETUSR]\nNETUSR_ID = 5\n[NETUSR]\nNETUSR_ID = 5\n", EC_NETWORK_USER_ID_OR_NAME_ALREADY_EXISTS,
       "Configured same NETUSR_ID[5]!\n"},
      {"[NETUSR]\nNETUSR_NAME = u\n[NETUSR]\nNETUSR_NAME = U\n", EC_NETWORK_USER_ID_OR_NAME_ALREADY_EXISTS,
       "Configured same NETUSR_NAME[U]!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    i32 rc = 0;
    const std::string out = load_msg(c.text, &rc);
    EXPECT_EQ(rc, c.rc);
    // The message is searched as a part of the output, so other text around it does no harm. An
    // empty message is found in any output, and those cases therefore test the return code alone.
    EXPECT_NE(out.find(c.msg), std::string::npos) << out;
  }
}

TEST_F(NetsvrCfg, ValuesTheReaderAccepts) {
  // With 129 characters the name is not refused but replaced by the default cipher name, which the
  // check on comm_encrypt_name below expects.
  const std::string enc129(129, 'E');
  // Service-wide keys inside a section, hexadecimal and octal integers, a
  // long cipher name replaced, the limit of SVR_CELL_NUM (its message says
  // 127), a lower-case section and a bracketed IPv6 host.
  const std::string text = "SVR_CELL_NUM = 128\nTINY_SIZE = 0100\nHB_TIMEOUT = 0x10\n" +
                           svr(0, "CFG", "10.0.0.1:7000", "netcfg") + "COMM_ENCRYPT_NAME = " + enc129 +
                           "\nWALLET_LOCATION = /w/x/\n" + svr(1, "svr1", "10.0.0.2:7001/[fe80::2]:7002", "netsvr") +
                           usr(1, 10, "inst1");
  ASSERT_EQ(load(text), 0);
  const netsvr_cfg_sys_t* r = netsvr_cfg_sys_get();
  EXPECT_EQ(r->svr_cell_num, 128);
  // The leading zero makes 0100 octal, so it is 1 times 64 and not one hundred. A reader taking it
  // as decimal would still be in range and pass unnoticed without this check.
  EXPECT_EQ(r->tiny_size, 64);
  EXPECT_EQ(r->hb_timeout, 16);
  EXPECT_STREQ(r->comm_encrypt_name, "AES256_CFB");
  EXPECT_EQ(netsvr_cfg_sys_is_encrypted(), 1);
  // The separator at the end of the path is dropped when the value is stored.
  EXPECT_STREQ(r->wallet_location, "/w/x");
  // No line of the text sets these three fields, so the values are those a read leaves in them by
  // itself.
  EXPECT_EQ(r->aux_u8, 255);
  EXPECT_EQ(r->aux_u16, 1);
  EXPECT_EQ(r->aux_i32, -1);
  const netsvr_cfg* s = netsvr_cfg_find_by_name("SVR1");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->sect_name, "NETSVR");
  EXPECT_STREQ(r->netcfg->sect_name, "NETCFG");
  // The brackets only part the host from the port in the file; the stored host is without them,
  // and the writer has to put them back.
  EXPECT_STREQ(s->addr[1], "fe80::2");
  EXPECT_EQ(s->port[1], 7002);
  EXPECT_EQ(s->n_distinct_port, 2u);
  // Entry keys before the first section are range-tested and ignored.
  EXPECT_EQ(load("NETSVR_ID = 5\nNETSVR_NAME = X\n" + base_file()), 0);
  // The name is valid but stood before the first section, where there is no entry to take it, so
  // no look-up may find it.
  EXPECT_EQ(netsvr_cfg_find_by_name("X"), nullptr);
}

// The order matters: the same shared id with the NETCFG first is refused as a duplicate in the
// table of refused texts. The user is put on server 2, so the result does not depend on how a user
// under the shared id is treated.
TEST_F(NetsvrCfg, SharedNetcfgIdIsAcceptedWhenTheServerComesFirst) {
  ASSERT_EQ(load(svr(1, "SVR1", "10.0.0.2:7001") + svr(2, "SVR2", "10.0.0.3:7002") + usr(2, 10, "INST1") +
                 svr(1, "CFG", "10.0.0.1:7000", "NETCFG")),
            0);
  EXPECT_EQ(netsvr_cfg_get_netcfg_site_id(), 1);
  EXPECT_NE(netsvr_cfg_find_by_name("SVR1"), nullptr);
}

// When a key comes twice in one section the later value wins. The entry must then also leave the
// index under its old id or name, or a look-up would still reach it through a value it no longer
// has.
TEST_F(NetsvrCfg, RepeatedKeysReindexTheEntry) {
  ASSERT_EQ(load(svr(0, "CFG", "10.0.0.1:7000", "NETCFG") +
                 "[NETSVR]\nNETSVR_ID = 7\nNETSVR_NAME = OLD\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\n"
                 "NETSVR_ADDR = 10.0.0.2:7001\n" +
                 "[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 3\nNETUSR_NAME = GONE\nNETUSR_ID = 10\nNETUSR_NAME = INST1\n"),
            0);
  EXPECT_EQ(netsvr_cfg_find_by_id(7), nullptr);
  EXPECT_EQ(netsvr_cfg_find_by_name("OLD"), nullptr);
  EXPECT_EQ(netsvr_cfg_find_id_by_name("SVR1"), 1);
  EXPECT_EQ(netusr_cfg_find_by_id(3), nullptr);
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("GONE"), nullptr);
  EXPECT_EQ(netusr_cfg_find_id_by_name("INST1", nullptr), 10);
  // The freed ids and names may be used again by other entries.
  EXPECT_EQ(load(svr(0, "CFG", "10.0.0.1:7000", "NETCFG") +
                 "[NETSVR]\nNETSVR_ID = 7\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = 10.0.0.2:7001\n" +
                 svr(7, "SVR7", "10.0.0.3:7002") + usr(1, 10, "INST1")),
            0);
}

// ---- validation ------------------------------------------------------------------------

TEST_F(NetsvrCfg, EveryValidationRuleWithItsMessage) {
  const std::string cfg = svr(0, "CFG", "10.0.0.1:7000", "NETCFG");
  std::string users17;
  // Seventeen users, ids 100 to 116, are one more than a server may have; a server with sixteen
  // loads in the room test further down.
  for (int i = 0; i < 17; i++) users17 += usr(1, 100 + i, std::string("U").append(std::to_string(i)));
  // These texts pass the reader, and the finished model is then refused. The self name matters
  // too, as some rules are reached only when the node is found. A user without an id shows up in
  // its message as 65535, and the server name in the length case has 17 characters.
  struct Case {
    std::string text;
    const char* self;
    const char* msg;
  } cases[] = {
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + "[NETUSR]\nNETSVR_ID = 1\nNETUSR_NAME = INST1\n", "INST1",
       "Netusr[INST1:65535] config is not completed netsvr[id:1]\n"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + usr(1, 10, "9BAD"), "INST1", "Netusr[9BAD:10] config is not completed"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + usr(0, 10, "INST1"), "INST1",
       "Netusr[INST1:10] cannot belongs to netcfg[id:0]\n"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + usr(5, 10, "INST1"), "INST1",
       "Netusr[INST1:10] cannot find netsvr[id:5]\n"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + users17, "U0", "Too many netusrs on netsvr[name:SVR1 id:1]\n"},
      {cfg + svr(1, "SVR_NAME_OF_17_CH", "10.0.0.2:7001") + usr(1, 10, "INST1"), "INST1",
       "Netsvr name SVR_NAME_OF_17_CH is invalid,the length"},
      {cfg + "[NETSVR]\nNETSVR_ID = 1\nNETSVR_ADDR = 10.0.0.2:7001\n" + usr(1, 10, "INST1"), "INST1",
       "Netsvr name  is invalid"},
      {cfg + "[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\n" + usr(1, 10, "INST1"), "INST1",
       "Netsvr[SVR1:1] config is not completed\n"},
      {svr(1, "SVR1", "10.0.0.2:7001") + usr(1, 10, "INST1"), "INST1", "Netcfg[INST1] config is not completed"},
      {"[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\n" + svr(1, "SVR1", "10.0.0.2:7001") + usr(1, 10, "INST1"), "INST1",
       "Netcfg[INST1] config is not completed"},
      {svr(0, "CFG", "[::1]:7000", "NETCFG") + svr(1, "SVR1", "[::1]:7001") + usr(1, 10, "INST1"), "INST1",
       "Netcfg must be localhost when netsvr use localhost\n"},
      {svr(0, "CFG", "127.0.0.1:7000", "NETCFG") + svr(1, "SVR1", "[::1]:7001") + svr(2, "SVR2", "10.9.9.9:7002") +
           usr(1, 10, "INST1"),
       "INST1", "Localhost is not allowed when external ip exists\n"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001") + usr(1, 10, "INST1"), "NOBODY", "Cannot find self[NOBODY] in netcfg"},
      {cfg, "CFG", "Netcfg requires at least one netsvr\n"},
      {cfg + svr(1, "SVR1", "10.0.0.2:7001"), "CFG", "Netcfg requires at least one netusr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    i32 rc = 0;
    const std::string out = load_msg(c.text, &rc, c.self);
    // All rules return the same code, so only the message tells which one was broken. A case that
    // trips an earlier rule than intended fails on the text below.
    EXPECT_EQ(rc, EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_NE(out.find(c.msg), std::string::npos) << out;
    EXPECT_EQ(netsvr_cfg_sys_inited(), 0);  // a failed validation destroys the model
  }
  // Loopback everywhere passes ("localhost" any case).
  EXPECT_EQ(load(svr(0, "CFG", "LocalHost:7000", "NETCFG") + svr(1, "SVR1", "127.0.0.1:7001") + usr(1, 10, "INST1")),
            0);
}

// ---- own entry and look-ups ------------------------------------------------------------

TEST_F(NetsvrCfg, UserNodeHasNoOwnEntry) {
  // The node is named in lower case and still found, since names ignore case here. It matches a
  // user and not a server, so the load succeeds without an own server entry.
  ASSERT_EQ(load(base_file(), "inst2"), 0);
  EXPECT_EQ(netsvr_cfg_get_self(), nullptr);
  u16 id = 0;
  // The count starts at 9 so that the zero expected below must have been written by the call. The
  // ports stay unset, because with a count of zero none of them is read.
  u32 n = 9;
  u16 ports[4];
  netsvr_cfg_get_self_info(&id, &n, ports);
  EXPECT_EQ(id, NETSVR_ID_NONE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(netsvr_cfg_chk_self_ip(), EC_CAN_T_USE_SPECIAL_IP_ADDRESS);
  u32 cnt = 0;
  u16 ids[NETSVR_MAX_SVR];
  netsvr_cfg_get_site_id_arr(&cnt, ids);
  // With no own entry taken out, both servers are in the list. The NETCFG is not among them,
  // although it can be found by its id.
  EXPECT_EQ(std::vector<u16>(ids, ids + cnt), (std::vector<u16>{1, 2}));
}

// A server node's own entry is held apart from the list of the other servers but stays in the
// indexes. Code that walks the list alone would miss it, while a look-up by id or name finds it.
TEST_F(NetsvrCfg, ServerNodeTakesItsEntryOutOfTheList) {
  ASSERT_EQ(load(base_file(), "SVR1"), 0);
  const netsvr_cfg* self = netsvr_cfg_get_self();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->id, 1);
  EXPECT_EQ(netsvr_cfg_find_by_id(1), self);  // still indexed
  u32 cnt = 0;
  u16 ids[NETSVR_MAX_SVR];
  netsvr_cfg_get_site_id_arr(&cnt, ids);
  EXPECT_EQ(std::vector<u16>(ids, ids + cnt), (std::vector<u16>{2}));
  u16 id = 0;
  u32 n = 0;
  u16 ports[4] = {};
  char addrs[4][NETSVR_HOST_MAX + 1] = {};
  netsvr_cfg_get_self_info_ex(&id, addrs, &n, ports, nullptr);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(ports[1], 7002);
  EXPECT_STREQ(addrs[1], "10.0.0.3");
  // These are the users under the own server, in file order.
  netsvr_cfg_get_self_svr_uid_arr(&cnt, ids);
  EXPECT_EQ(std::vector<u16>(ids, ids + cnt), (std::vector<u16>{10, 11}));
  EXPECT_EQ(netsvr_cfg_chk_self_ip(), 0);
  // One of the two addresses of SVR1 is no longer owned, and that is enough for the check to fail:
  // every address of the own entry has to belong to this machine. No reload is needed, because the
  // hook reads the live set.
  own_.erase("10.0.0.3");
  EXPECT_EQ(netsvr_cfg_chk_self_ip(), EC_CAN_T_USE_SPECIAL_IP_ADDRESS);
  // The far user skips the own server.
  u16 fu = 0, fs = 0;
  netsvsr_cfg_get_one_far_usr(&fu, &fs);
  EXPECT_EQ(fs, 2);
  EXPECT_EQ(fu, 20);
}

// Look-ups that find nothing still write their outputs, with NETSVR_ID_NONE, a zero count or an
// empty name, so a caller never goes on with values from an earlier call. The outputs are left
// dirty between calls to show this.
TEST_F(NetsvrCfg, LookupsAndTheirNotFoundAnswers) {
  u16 a = 0, b = 0;
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("INST1", &a, &b), EC_NETWORK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(a, NETSVR_ID_NONE);
  EXPECT_EQ(netsvr_cfg_find_by_id(1), nullptr);
  ASSERT_EQ(load(base_file()), 0);
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("inst3", &a, &b), 0);
  EXPECT_EQ(a, 20);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(netsvr_cfg_find_usr_id_by_name("NONE", &a, &b), EC_NETWORK_USER_DOES_NOT_EXIST);
  EXPECT_EQ(b, NETSVR_ID_NONE);
  EXPECT_EQ(netsvr_cfg_find_id_by_name("nope"), NETSVR_ID_NONE);
  EXPECT_EQ(netusr_cfg_find_id_by_name("nope", &b), NETSVR_ID_NONE);
  EXPECT_EQ(b, NETSVR_ID_NONE);
  EXPECT_EQ(netsvr_cfg_find_by_id(0), netsvr_cfg_get_netcfg());
  char name[NETSVR_NAME_MAX + 1] = "x";
  EXPECT_EQ(netusr_find_name_by_id(11, name), 0);
  EXPECT_STREQ(name, "INST2");
  EXPECT_EQ(netusr_find_name_by_id(12, name), EC_NETWORK_USER_DOES_NOT_EXIST);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(netsvr_cfg_get_name_by_id(1, 11), "INST2");
  // User 11 exists but belongs to server 1; the pair has to match, not just the user id.
  EXPECT_EQ(netsvr_cfg_get_name_by_id(2, 11), nullptr);
  EXPECT_EQ(netsvr_cfg_check_addr(1, 11), 0);
  // NETSVR_ID_NONE as the user asks about the server alone. It has no such meaning as the server,
  // where it is answered as a server that does not exist.
  EXPECT_EQ(netsvr_cfg_check_addr(1, NETSVR_ID_NONE), 0);
  EXPECT_EQ(netsvr_cfg_check_addr(2, 11), EC_NETWORK_USER_DOES_NOT_EXIST);
  EXPECT_EQ(netsvr_cfg_check_addr(NETSVR_ID_NONE, 11), EC_NETWORK_SERVER_DOES_NOT_EXIST);
  EXPECT_EQ(netsvr_cfg_check_addr(9, NETSVR_ID_NONE), EC_NETWORK_SERVER_DOES_NOT_EXIST);
  u32 n = 7;
  char addrs[4][NETSVR_HOST_MAX + 1];
  u16 ports[4];
  netsvr_cfg_get_site_info(2, &n, addrs, ports);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(addrs[0], "fe80::2");
  netsvr_cfg_get_site_info(9, &n, addrs, ports);
  EXPECT_EQ(n, 0u);
  u16 ids[16];
  netsvr_cfg_get_uid_arr_by_site_id(9, &n, ids);
  EXPECT_EQ(n, 0u);
  // The second argument is the user to leave out. Server 1 has 10 and 11, so without 10 the answer
  // is 11; server 2 has just user 20, so leaving it out gives none.
  EXPECT_EQ(netsvsr_cfg_get_one_local_usr(1, 10), 11);
  EXPECT_EQ(netsvsr_cfg_get_one_local_usr(2, 20), NETSVR_ID_NONE);
  // With user 10 set as the own one, the look-up by the second address of SVR1 gives server 1 and,
  // of its users 10 and 11, the other one.
  netsvr_cfg_set_self_usr_id(10, 1);
  EXPECT_EQ(netusr_id_get_by_addr("10.0.0.3", &a, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 11);
  EXPECT_EQ(netusr_id_get_by_addr("10.9.9.9", &a, &b), EC_NETWORK_USER_DOES_NOT_EXIST);
  EXPECT_EQ(a, NETSVR_ID_NONE);
  // The chain is built from its end, because each node needs the address of the next. The call
  // walks it as INST1, INST3, NONE, and the last names no user.
  netsvr_udb_node n3 = {"NONE", 3, nullptr};
  netsvr_udb_node n2 = {"INST3", 2, &n3};
  netsvr_udb_node n1 = {"INST1", 1, &n2};
  // The count goes in as well as out: the call appends after the entries already there. One entry
  // is present, two names are found and NONE is skipped, so the count becomes 3, with INST1 at
  // index 1 and INST3 at index 2.
  u32 cnt = 1;
  u16 uids[4] = {99};
  u32 vals[4] = {99};
  netsvr_cfg_get_all_udb_usr(&n1, &cnt, uids, vals);
  EXPECT_EQ(cnt, 3u);
  EXPECT_EQ(uids[1], 10);
  EXPECT_EQ(vals[2], 2u);
  // Case-sensitive names when the parameter says so.
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_GLOBAL_STR_CASE_SENSITIVE), 1);
  EXPECT_EQ(netsvr_cfg_find_by_name("svr1"), nullptr);
  EXPECT_NE(netsvr_cfg_find_by_name("SVR1"), nullptr);
}

// The two destroy calls differ in what they leave: the first empties the model but the record
// still counts as started, the second also ends that state. A new read must work after the first
// one without the second in between.
TEST_F(NetsvrCfg, DestroyEmptiesTheModelAndAllowsANewRead) {
  ASSERT_EQ(load(base_file(), "SVR2"), 0);
  netsvr_cfg_sys_destroy_ex(nullptr);
  EXPECT_EQ(netsvr_cfg_sys_inited(), 1);
  EXPECT_EQ(netsvr_cfg_get_self(), nullptr);
  EXPECT_EQ(netsvr_cfg_get_netcfg(), nullptr);
  EXPECT_EQ(netsvr_cfg_find_by_id(2), nullptr);
  EXPECT_EQ(netsvr_cfg_find_usr_by_id(10), nullptr);
  EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 0u);
  EXPECT_EQ(netsvr_cfg_sys_init(nullptr, "SVR2", path_.c_str()), 0);
  EXPECT_NE(netsvr_cfg_get_self(), nullptr);
  netsvr_cfg_sys_destroy(nullptr);
  EXPECT_EQ(netsvr_cfg_sys_inited(), 0);
  EXPECT_EQ(netsvr_cfg_find_by_name("SVR1"), nullptr);
  EXPECT_EQ(netsvr_cfg_sys_init(nullptr, "INST1", (dir_.path + "/absent.ini").c_str()), EC_CAN_NOT_ACCESS_INI_FILE);
}

// The look-ups that fill a caller's room keep within the room their
// header states: a fence right after it stays whole at the longest
// output (a 128-character name, four hosts, sixteen users).
TEST_F(NetsvrCfg, LookupsKeepWithinTheCallersRoom) {
  // A host has 31 + 1 + 23 = 55 characters, and 56 with its last letter. With a colon and four
  // digits each address takes 61, so four of them and three slashes make a value of 247
  // characters.
  const std::string host = std::string(31, 'h') + "." + std::string(23, 'h');  // four fill a value
  std::string text = svr(0, "CFG", "10.0.0.1:7000", "NETCFG") +
                     svr(1, "SVR1", host + "a:7001/" + host + "b:7002/" + host + "c:7003/" + host + "d:7004");
  const std::string long_name = "U" + std::string(127, 'X');
  for (int u = 0; u < 16; u++) text += usr(1, 100 + u, u == 0 ? long_name : "U" + std::to_string(u));
  for (const char* h : {"a", "b", "c", "d"}) own_.insert(host + h);
  ASSERT_EQ(load(text, "SVR1"), 0);
  // The fence is counted in elements, so it is 16 bytes behind the characters and 32 bytes behind
  // the 16-bit arrays. Its fill differs from a terminating zero, so a terminator written one place
  // too far would show.
  constexpr size_t FENCE = 16;
  std::vector<char> name(NETSVR_NAME_MAX + 1 + FENCE, '\x5A');
  ASSERT_EQ(netusr_find_name_by_id(100, name.data()), 0);
  EXPECT_EQ(std::string(name.data()), long_name);
  std::vector<char> addrs(NETSVR_MAX_ADDR * (NETSVR_HOST_MAX + 1) + FENCE, '\x5A');
  std::vector<u16> ports(NETSVR_MAX_ADDR + FENCE, 0x5A5A), ids(NETSVR_MAX_USR + FENCE, 0x5A5A);
  u32 n = 0;
  // The flat buffer is handed over as rows of NETSVR_HOST_MAX + 1 characters, the form the
  // function takes. Using one buffer keeps the fence directly behind the last row.
  netsvr_cfg_get_site_info(1, &n, reinterpret_cast<char(*)[NETSVR_HOST_MAX + 1]>(addrs.data()), ports.data());
  EXPECT_EQ(n, 4u);
  netsvr_cfg_get_uid_arr_by_site_id(1, &n, ids.data());
  EXPECT_EQ(n, 16u);
  u16 id = 0;
  std::vector<char> self_addrs = addrs;
  std::vector<u16> self_ports = ports;
  netsvr_cfg_get_self_info_ex(&id, reinterpret_cast<char(*)[NETSVR_HOST_MAX + 1]>(self_addrs.data()), &n,
                              self_ports.data(), nullptr);
  EXPECT_EQ(id, 1);
  for (size_t i = NETSVR_NAME_MAX + 1; i < name.size(); i++) EXPECT_EQ(name[i], '\x5A');
  for (size_t i = NETSVR_MAX_ADDR * (NETSVR_HOST_MAX + 1); i < addrs.size(); i++) {
    EXPECT_EQ(addrs[i], '\x5A');
    EXPECT_EQ(self_addrs[i], '\x5A');
  }
  for (size_t i = NETSVR_MAX_ADDR; i < ports.size(); i++) EXPECT_EQ(ports[i] & self_ports[i], 0x5A5A);
  for (size_t i = NETSVR_MAX_USR; i < ids.size(); i++) EXPECT_EQ(ids[i], 0x5A5A);
  // The packed block fills exactly the size measured.
  netsvr_cfg_sys_enter();
  // The length is taken and the block filled within one enter and exit pair, so that the size
  // belongs to the very model that is packed.
  const u32 len = netsvr_cfg_sys_len_calc_low();
  std::vector<u8> block(len + FENCE, 0x5A);
  u32 pos = 0;
  EXPECT_EQ(netsvr_cfg_sys_pack(block.data(), &pos), 0);
  netsvr_cfg_sys_exit();
  // The position starts at zero and is moved on by the packing. If it ended short of the measured
  // length, the fence alone would not notice.
  EXPECT_EQ(pos, len);
  for (size_t i = len; i < block.size(); i++) EXPECT_EQ(block[i], 0x5A);
}

// ---- writer ----------------------------------------------------------------------------

TEST_F(NetsvrCfg, WriterLines) {
  ASSERT_EQ(load("HB_TIMEOUT = 30\nTINY_SIZE = 8\nMSG_COMPRESS_TYPE = 1\nENABLE_ENCRYPT = 1\nSVR_CELL_NUM = 4\n" +
                 base_file(), "SVR2"),
            0);
  // With null arguments the current model goes back to the file it was loaded from, which is why
  // the result is read from path_.
  ASSERT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), 0);
  // The own server SVR2 comes straight after the NETCFG, ahead of SVR1, although the file had it
  // last. Each server is followed by its users. MSG_COMPRESS_TYPE and ENABLE_ENCRYPT stand inside
  // the NETCFG section, keys not set in the input get no line, and INST2 has no address line
  // because it has no address.
  EXPECT_EQ(read_file(path_),
            "HB_TIMEOUT      = 30\n"
            "TINY_SIZE       = 8\n"
            "SVR_CELL_NUM    = 4\n"
            "\n[NETCFG]\n"
            "NETSVR_ID               = 0\n"
            "NETSVR_NAME             = CFG\n"
            "NETSVR_ADDR             = 10.0.0.1:7000\n"
            "MSG_COMPRESS_TYPE    = 1\n"
            "ENABLE_ENCRYPT       = 1\n"
            "\n[NETSVR]\n"
            "NETSVR_ID               = 2\n"
            "NETSVR_NAME             = SVR2\n"
            "NETSVR_ADDR             = [fe80::2]:7003\n"
            "[NETUSR]\n"
            "NETSVR_ID               = 2\n"
            "NETUSR_ID               = 20\n"
            "NETUSR_NAME             = INST3\n"
            "\n[NETSVR]\n"
            "NETSVR_ID               = 1\n"
            "NETSVR_NAME             = SVR1\n"
            "NETSVR_ADDR             = 10.0.0.2:7001/10.0.0.3:7002\n"
            "[NETUSR]\n"
            "NETSVR_ID               = 1\n"
            "NETUSR_ID               = 10\n"
            "NETUSR_NAME             = INST1\n"
            "NETUSR_ADDR             = 10.0.0.2:5236\n"
            "[NETUSR]\n"
            "NETSVR_ID               = 1\n"
            "NETUSR_ID               = 11\n"
            "NETUSR_NAME             = INST2\n");
  // The server node reads its own file back.
  EXPECT_EQ(load(read_file(path_), "SVR2"), 0);
  EXPECT_EQ(netsvr_cfg_sys_get()->svr_cell_num, 4);
}

namespace {

// Everything of the record the file holds, as text.
std::string model_text() {
  const netsvr_cfg_sys_t* r = netsvr_cfg_sys_get();
  std::string out;
  // Users are printed with both their own id and the server id they hold, so a user that came back
  // under another server makes a difference even when its name is right.
  auto one = [&out](const netsvr_cfg* s) {
    out += std::to_string(s->id) + " " + s->sect_name + " " + s->name + " @";
    for (u32 i = 0; i < s->n_addr; i++) out += std::string(" ") + s->addr[i] + ":" + std::to_string(s->port[i]);
    for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next)
      out += " {" + std::to_string(u->id) + " " + u->name + " " + std::to_string(u->svr_id) + " " + u->addr + ":" +
             std::to_string(u->port) + "}";
    out += "\n";
  };
  if (r->netcfg != nullptr) one(r->netcfg);
  // A server node's own entry is not in the list and would be missing without this line. When the
  // node runs as the NETCFG itself, both pointers are the same, and the test keeps it from being
  // printed twice.
  if (r->self != nullptr && r->self != r->netcfg) one(r->self);
  for (const netsvr_cfg* s = r->svr_first; s != nullptr; s = s->next) one(s);
  // A braced list in a loop needs one element type, so the fields of various widths are brought to
  // i64.
  for (const i64 v : {i64{r->svr_cell_num}, i64{r->client_cell_num}, i64{r->resvd_let_per_cell}, i64{r->recv_threads},
                      i64{r->task_threads}, i64{r->mlnk_per_ecard}, i64{r->conn_times}, i64{r->hb_timeout},
                      i64{r->listen_ipv6}, i64{r->check_self_ip}, r->tiny_size, r->small_size, r->big_size,
                      i64{r->msg_compress_type}, i64{r->enable_encrypt}, i64{r->use_rdma}, i64{r->max_send_wr},
                      i64{r->max_recv_wr}, i64{r->cq_mod}, i64{r->max_blk_size}, i64{r->max_inline_data}})
    out += std::to_string(v) + " ";
  return out + "\n" + r->wallet_location + "|" + r->comm_encrypt_name + "|" + (r->self != nullptr ? r->self->name : "-");
}

}  // namespace

// Files the reader takes are written so that it gives them back field by
// field.  (A server sharing the NETCFG entry's id once came after it and
// was refused; a user's IPv6 address lost its brackets; every tuning
// value but six was dropped, CONN_TIMES above 32767 and a wallet location
// ending in two separators came back otherwise, and a quoted text lost
// what followed a comment sign.)
TEST_F(NetsvrCfg, WhatTheReaderTookIsWrittenAsItReadsBack) {
  const struct {
    const char* what;
    std::string text;
    const char* self;
  } cases[] = {
      {"a server on the NETCFG entry's id", svr(0, "SHARED", "10.0.0.9:7100") + base_file(), "INST1"},
      {"a user's IPv6 address", base_file() + usr(2, 21, "INST4", "[fe80::9]:5236"), "SVR1"},
      {"every tuning value",
       "SVR_CELL_NUM = 64\nCLIENT_CELL_NUM = 32\nRESVD_LET_PER_CELL = 256\nRECV_THREADS = 4\nTASK_THREADS = 8\n"
       "MLNK_PER_ECARD = 2\nUSE_RDMA = 1\nMAX_SEND_WR = 100\nMAX_RECV_WR = 200\nCQ_MOD = 3\nMAX_BLK_SIZE = 8192\n"
       "MAX_INLINE_DATA = 64\nCONN_TIMES = 40000\nHB_TIMEOUT = 9\nLISTEN_IPV6 = 1\nCHECK_SELF_IP = 1\n"
       "TINY_SIZE = 4\nSMALL_SIZE = 32\nBIG_SIZE = 512\nMSG_COMPRESS_TYPE = 2\nENABLE_ENCRYPT = 1\n" +
           base_file(),
       "INST1"},
      {"texts the line reader would change", "WALLET_LOCATION = /wallet//\nCOMM_ENCRYPT_NAME = ' a#b'\n" + base_file(),
       "CFG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load(c.text, c.self), 0);
    const std::string before = model_text();
    ASSERT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), 0);
    const std::string text = read_file(path_);
    // The text is taken into a string first, because load writes it to the same path again. The
    // models are compared and not the texts, as the written layout may differ from the input.
    ASSERT_EQ(load(text, c.self), 0) << text;
    EXPECT_EQ(model_text(), before) << text;
  }
}

// A model the file cannot give back, as a host or a received configuration
// may leave it, is refused and the old file stays.
TEST_F(NetsvrCfg, AModelTheFileCannotHoldIsNotWritten) {
  const struct {
    const char* what;
    // A plain function pointer is enough, since none of the changes captures anything; each gets
    // the live record.
    void (*change)(netsvr_cfg_sys_t* r);
  } cases[] = {
      {"a name the reader upper-cases", [](netsvr_cfg_sys_t* r) { std::strcpy(r->svr_first->name, "svr1"); }},
      {"a name validation refuses", [](netsvr_cfg_sys_t* r) { std::strcpy(r->svr_first->name, "1SVR"); }},
      {"two addresses on one host",
       [](netsvr_cfg_sys_t* r) { std::strcpy(r->svr_first->addr[1], r->svr_first->addr[0]); }},
      {"a host the reader does not take", [](netsvr_cfg_sys_t* r) { std::strcpy(r->svr_first->addr[0], "a b"); }},
      {"a user under another server's id", [](netsvr_cfg_sys_t* r) { r->svr_first->usr_first->svr_id = 2; }},
      {"a tuning value out of range", [](netsvr_cfg_sys_t* r) { r->svr_cell_num = 200; }},
      {"a line break in a text", [](netsvr_cfg_sys_t* r) { std::strcpy(r->comm_encrypt_name, "A\n[NETSVR]"); }},
      // Values the reader refuses that no copy of its rules looked at.
      {"an encryption switch past 1", [](netsvr_cfg_sys_t* r) { r->enable_encrypt = 2; }},
      {"a compression type past 2", [](netsvr_cfg_sys_t* r) { r->msg_compress_type = 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loading as SVR2 takes that entry out of the list, so svr_first is SVR1. The changes depend
    // on this: one copies its first host over its second, and another moves its first user to
    // server 2.
    ASSERT_EQ(load(base_file(), "SVR2"), 0);
    const std::string before = read_file(path_);
    netsvr_cfg_sys_enter();
    c.change(netsvr_cfg_sys_get());
    netsvr_cfg_sys_exit();
    // The refusal must come before the file is touched, so the comparison that follows is with the
    // complete text read before the change.
    EXPECT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(path_), before);
  }
}

int fail_open(const char*, int, unsigned) {
  errno = EIO;
  return -1;
}
// Claims half of what it is given and writes nothing, then fails at the last byte. A caller that
// goes on with the rest of 100 bytes is left with 50, 25, 13, 7, 4, 2 and 1, and then gets the
// error. A caller that took the first short count for success would be found out.
long short_write(int, const void*, unsigned long len) { return len > 1 ? static_cast<long>(len / 2) : -1; }
int fail_fsync(int) { return -1; }
int fail_rename(const char*, const char*) { return -1; }

// The calls fail one at a time: open, write, fsync and rename. Each must give the same code and
// leave the old text in place, so the new content may not reach the real name before the last step
// has succeeded.
TEST_F(NetsvrCfg, FailedRewriteKeepsTheOldFile) {
  ASSERT_EQ(load(base_file()), 0);
  const std::string before = read_file(path_);
  const ini_io saved = g_ini_io;
  for (int step = 1; step <= 4; step++) {
    SCOPED_TRACE(step);
    // Starting from the saved table in each round leaves exactly one call failing, so a result
    // cannot come from the failure set in the round before.
    g_ini_io = saved;
    if (step == 1) g_ini_io.open = fail_open;
    if (step == 2) g_ini_io.write = short_write;
    if (step == 3) g_ini_io.fsync = fail_fsync;
    if (step == 4) g_ini_io.rename = fail_rename;
    EXPECT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), EC_CREATE_FILE_FAILED);
    g_ini_io = saved;
    EXPECT_EQ(read_file(path_), before);
  }
  g_ini_io = saved;
}

// Random models within the limits: what is written reads back to the same
// servers, users and addresses, and the second write is the same text.
TEST_F(NetsvrCfg, RandomModelsSurviveWriteAndRead) {
  // The fixed seed gives the same forty models in every run, so a failing round can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    const int n_svr = 1 + static_cast<int>(rng() % 20);
    std::string text = svr(0, "CFG", "10.0.0.1:7000", "NETCFG");
    // The user number runs on across servers, because user ids and names must be unique in the
    // whole file. With 20 servers of up to 16 users it stays at or below 320.
    int uid = 0;
    std::string first_user;
    for (int s = 1; s <= n_svr; s++) {
      std::string addr;
      const int n_addr = 1 + static_cast<int>(rng() % 4);
      for (int a = 0; a < n_addr; a++) {
        const bool v6 = rng() % 3 == 0;
        // The host is made from the server and address numbers, so server 3 with address 1 ends in
        // 3:1 as IPv6 or 3.0.1 as IPv4. With the port 1024 + a, no host and no port comes twice
        // within one value, which the reader would refuse.
        const std::string host = v6 ? "fe80::" + std::to_string(s) + ":" + std::to_string(a)
                                    : "10." + std::to_string(s) + ".0." + std::to_string(a);
        own_.insert(host);
        if (a > 0) addr.push_back('/');
        addr.append(v6 ? "[" : "").append(host).append(v6 ? "]:" : ":").append(std::to_string(1024 + a));
      }
      text += svr(s, "S" + std::to_string(s), addr);
      // From 0 to 16 users, so servers without users and full ones both occur.
      const int n_usr = static_cast<int>(rng() % 17);
      for (int u = 0; u < n_usr; u++, uid++) {
        const std::string name = std::string("U").append(std::to_string(uid));
        if (first_user.empty()) first_user = name;
        text += usr(s, uid, name, rng() % 2 ? "10.1.1.1:" + std::to_string(2000 + uid) : "");
      }
    }
    // Validation asks for at least one user, and the node needs a name that can be found. If no
    // server drew a user, U0 is added to server 1; uid stays 0 then, and the index check at the
    // end has nothing to walk.
    if (first_user.empty()) text += usr(1, 0, first_user = "U0");
    ASSERT_EQ(load(text, first_user.c_str()), 0);
    ASSERT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), 0);
    const std::string once = read_file(path_);
    ASSERT_EQ(load(once, first_user.c_str()), 0);
    ASSERT_EQ(netsvr_cfg_sys_write_to_file(nullptr, nullptr), 0);
    // The first write may order and space the lines otherwise than the input did, so the input is
    // not compared. Writing what was read from that first output must change nothing.
    EXPECT_EQ(read_file(path_), once);
    // Every user reaches its server through the indexes.
    for (int u = 0; u < uid; u++) {
      const netusr_cfg* e = netsvr_cfg_find_usr_by_id(static_cast<u16>(u));
      ASSERT_NE(e, nullptr);
      // The stored pointer and the look-up by the stored id have to lead to the same entry. The
      // next check does the same for the name, so both indexes and the link are tested against
      // each other.
      EXPECT_EQ(e->svr, netsvr_cfg_find_by_id(e->svr_id));
      EXPECT_EQ(netsvr_cfg_find_usr_by_name(e->name), e);
    }
  }
}

}  // namespace
