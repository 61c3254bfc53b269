// The network-server configuration message: the packed layout against an
// encoder written here from the field tables, pack-and-merge round trips,
// the merge's add/update/remove rules and host callbacks, and blocks that
// lie about their lengths or counts (refused, model unchanged).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/netsvr/netsvr_msg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/netsvr.h"
#include "support/temp_dir.h"

namespace {

// ---- the test's own encoder -----------------------------------------------------------

struct U {
  u16 id;
  std::string name;
  // Packed in the user record itself, separately from the server that holds the user, so a test
  // can make the two disagree.
  u16 svr_id;
  std::string addr;
  u16 port;
  std::string sect = "NETUSR";
};
// The ports are a list of their own in the layout, with their own count, and are not worked out
// from the addresses. A test that edits addrs has to edit ports as well if the two are to match.
struct S {
  u16 id;
  std::string name;
  std::vector<std::pair<std::string, u16>> addrs;
  std::vector<u16> ports;
  std::vector<U> users;
  std::string sect = "NETSVR";
};

// Nothing here checks a length or a count, which lets the same encoder write both good blocks and
// the ones the merge must refuse.
struct Enc {
  std::string b;
  void u8v(unsigned v) { b.push_back(static_cast<char>(v)); }
  // Low byte first: 7001 is 0x1B59 and goes out as 59 1B. The comma operator fixes the order of
  // the two writes.
  void u16v(unsigned v) { u8v(v & 0xFF), u8v((v >> 8) & 0xFF); }
  void u32v(u32 v) { u16v(v & 0xFFFF), u16v(v >> 16); }
  void t16(const std::string& s) { u16v(static_cast<unsigned>(s.size())), b += s; }
  // The fixed part is 11 bytes: id 2, two text lengths 2 + 2, server id 2, address length 1, port
  // 2. The address length is a single byte, unlike the other texts.
  void user(const U& u) {
    u16v(u.id), t16(u.sect), t16(u.name), u16v(u.svr_id);
    u8v(static_cast<unsigned>(u.addr.size())), b += u.addr, u16v(u.port);
  }
  // The fixed part is 16 bytes: id 2, two text lengths 2 + 2, address count 4, port count 4, user
  // count 2. Each address adds 4 bytes plus its host, each port 2. The user count is 16 bits wide,
  // the other two counts 32.
  void server(const S& s) {
    u16v(s.id), t16(s.sect), t16(s.name), u32v(static_cast<u32>(s.addrs.size()));
    for (const auto& [h, p] : s.addrs) t16(h), u16v(p);
    u32v(static_cast<u32>(s.ports.size()));
    for (u16 p : s.ports) u16v(p);
    u16v(static_cast<unsigned>(s.users.size()));
    for (const U& u : s.users) user(u);
  }
};

// The head is two 32-bit numbers, the record count and the path length, followed by the path. The
// NETCFG entry counts as a record, so base() gives 3.
std::string block(const std::vector<S>& svrs, const std::string& path = "") {
  Enc e;
  e.u32v(static_cast<u32>(svrs.size()));
  e.u32v(static_cast<u32>(path.size()));
  e.b += path;
  for (const S& s : svrs) e.server(s);
  return e.b;
}

// NETCFG 0, servers 1 and 2 with users 10, 11 (no address) and 20.
std::vector<S> base() {
  // The tests edit this by position: v[0] is NETCFG, v[1] and v[2] are servers 1 and 2. NETCFG has
  // to stay first, as a block with it elsewhere is refused.
  S cfg{0, "CFG", {{"10.0.0.1", 7000}}, {7000}, {}, "NETCFG"};
  S s1{1,
       "SVR1",
       {{"10.0.0.2", 7001}, {"10.0.0.3", 7002}},
       {7001, 7002},
       {{10, "INST1", 1, "10.0.0.2", 5236}, {11, "INST2", 1, "", 0}}};
  S s2{2, "SVR2", {{"fe80::2", 7003}}, {7003}, {{20, "INST3", 2, "", 0}}};
  return {cfg, s1, s2};
}

std::vector<u16> g_removed;
// Runs in step with g_removed and tells whether the server could still be looked up while the
// callback ran. It has to be noted there, since the server is gone once the merge returns.
std::vector<bool> g_removed_found;
int g_changed_calls = 0;
void on_removed(qzenv*, u16 id) {
  g_removed.push_back(id);
  g_removed_found.push_back(netsvr_cfg_find_by_id_low(id) != nullptr);
}
void on_changed(i32) {
  g_changed_calls++;
}

class NetsvrMsg : public ::testing::Test {
 protected:
  // Destroying first makes this safe to call again in mid-test, which some tests do to get an
  // empty model or to start under another self_. Names compare without case from here on. The file
  // path is emptied so that pack() writes a path length of 0 and can be compared with
  // block(base()).
  void SetUp() override {
    ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_GLOBAL_STR_CASE_SENSITIVE), 0);
    netsvr_cfg_sys_destroy(nullptr);
    ASSERT_EQ(netsvr_cfg_sys_init_raw(nullptr, self_), 0);
    netsvr_cfg_sys_get()->file_path[0] = '\0';
    netsvr_cfg_hook_init(on_removed, on_changed);
    g_removed.clear();
    g_removed_found.clear();
    g_changed_calls = 0;
  }
  void TearDown() override {
    netsvr_cfg_sys_destroy(nullptr);
    netsvr_cfg_hook_init(nullptr, nullptr);
  }

  // Goes through the form that is told the block's size, which is what lets a cut block be
  // refused. The exported netsvr_cfg_sys_unpack gets only a pointer.
  static i32 merge(const std::string& b, i32* changed = nullptr) {
    return nts::sys_unpack_bounded(nullptr, reinterpret_cast<const u8*>(b.data()), b.size(), changed);
  }
  // The length is computed and the block written under one enter/exit pair. That pos ends at the
  // buffer's size checks the length calculation against the packer on every call.
  static std::string pack() {
    netsvr_cfg_sys_enter();
    std::string out(netsvr_cfg_sys_len_calc_low(), '\0');
    u32 pos = 0;
    EXPECT_EQ(netsvr_cfg_sys_pack(reinterpret_cast<u8*>(out.data()), &pos), 0);
    netsvr_cfg_sys_exit();
    EXPECT_EQ(pos, out.size());
    return out;
  }

  IniGuard guard_;
  // Read by SetUp, so a test that changes it must call SetUp again for it to take effect.
  const char* self_ = "INST1";  // a user node
};

// ---- layout ------------------------------------------------------------------------------

TEST_F(NetsvrMsg, PackOfALoadedFileMatchesTheFieldTables) {
  TempDir dir{"qzntsmsg"};
  const std::string path =
      dir.put("qznetsvr.ini",
              "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\nNETSVR_ADDR = 10.0.0.1:7000\n"
              "[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = 10.0.0.2:7001/10.0.0.3:7002\n"
              "[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 10\nNETUSR_NAME = INST1\nNETUSR_ADDR = 10.0.0.2:5236\n"
              "[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 11\nNETUSR_NAME = INST2\n"
              "[NETSVR]\nNETSVR_ID = 2\nNETSVR_NAME = SVR2\nNETSVR_ADDR = [fe80::2]:7003\n"
              "[NETUSR]\nNETSVR_ID = 2\nNETUSR_ID = 20\nNETUSR_NAME = INST3\n");
  // The fixture has already started an empty model, which must go before the file is loaded.
  netsvr_cfg_sys_destroy(nullptr);
  // Every address counts as the machine's own, so the result does not depend on the host the test
  // runs on.
  global_cfg_hook.is_own_addr = [](const char*) { return 1; };
  ASSERT_EQ(netsvr_cfg_sys_init(nullptr, "INST1", path.c_str()), 0);
  // A model loaded from a file packs that file's path, so it is part of the expected block here.
  const std::string want = block(base(), path);
  EXPECT_EQ(pack(), want);

  // Sizes by record: a user with an empty address is 11 + S + N bytes and
  // its address length byte 0 is followed by the port.
  const netusr_cfg* inst2 = netsvr_cfg_find_usr_by_id(11);
  ASSERT_NE(inst2, nullptr);
  EXPECT_EQ(netusr_cfg_len_calc(inst2), 11u + 6 + 5);
  u8 ubuf[NETSVR_MSG_USR_MAX];
  ASSERT_EQ(netusr_cfg_pack(ubuf, inst2), 22u);
  // The address length stands at offset 19 = 2 + (2 + 6) + (2 + 5) + 2, so the last three bytes
  // are that zero length and a zero port.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ubuf) + 19, 3), std::string("\0\0\0", 3));
  const netsvr_cfg* s1 = netsvr_cfg_find_by_id(1);
  // In order: fixed part, "NETSVR", "SVR1", two addresses with 8-character hosts, two ports, user
  // INST1 with an 8-character address (30 bytes) and user INST2 (22 bytes), 106 in all.
  EXPECT_EQ(netsvr_cfg_len_calc(s1), 16u + 6 + 4 + (4 + 8) * 2 + 2 * 2 + (11 + 6 + 5 + 8) + 22);

  // The block goes at the caller's position.
  std::string buf(5 + want.size(), 'x');
  // pos is read as the start and moved to the end, so five bytes in front must stay untouched.
  u32 pos = 5;
  netsvr_cfg_sys_enter();
  EXPECT_EQ(netsvr_cfg_sys_pack(reinterpret_cast<u8*>(buf.data()), &pos), 0);
  netsvr_cfg_sys_exit();
  EXPECT_EQ(pos, buf.size());
  EXPECT_EQ(buf.substr(0, 5), "xxxxx");
  EXPECT_EQ(buf.substr(5), want);
  EXPECT_EQ(netsvr_cfg_sys_len_calc(), want.size());
}

// ---- merging -----------------------------------------------------------------------------

TEST_F(NetsvrMsg, MergeIntoAnEmptyModelGivesItBackAndAResendChangesNothing) {
  const std::string b = block(base(), "/far/away/qznetsvr.ini");
  // Starts at a value the merge does not report, so the check shows that it was set.
  i32 changed = -1;
  ASSERT_EQ(merge(b, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(g_changed_calls, 1);
  // The sender's path is not taken over.
  EXPECT_STREQ(netsvr_cfg_sys_get()->file_path, "");
  EXPECT_EQ(pack(), block(base()));
  EXPECT_EQ(netsvr_cfg_get_netcfg_site_id(), 0);
  // The user's back pointer must lead to the very entry the id look-up gives.
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST3")->svr, netsvr_cfg_find_by_id(2));

  // The model's own block is sent back to it: no change is reported and the hook is not called
  // again.
  const std::string again = pack();
  ASSERT_EQ(merge(again, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(g_changed_calls, 1);
  EXPECT_EQ(pack(), again);

  // The exported form reads the same block.
  ASSERT_EQ(netsvr_cfg_sys_unpack(nullptr, nullptr, reinterpret_cast<const u8*>(again.data()), &changed), 0);
  EXPECT_EQ(changed, 0);
}

// Each case starts from a model holding base(), merges an edited copy and checks what came of it.
// The edits and checks are plain function pointers, so their lambdas cannot capture anything.
TEST_F(NetsvrMsg, MergeRules) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<S>&);
    // Serves twice, as the expected flag and as the expected number of on_changed calls.
    i32 changed;
    void (*check)();
  };
  const Case cases[] = {
      {"only NETCFG drops every server and user", [](std::vector<S>& v) { v.resize(1); }, 1,
       [] {
         // The count leaves out the NETCFG entry, which is still found by id 0.
         EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 0u);
         EXPECT_EQ(netsvr_cfg_find_by_name("SVR1"), nullptr);
         EXPECT_EQ(netsvr_cfg_find_usr_by_id(10), nullptr);
         EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST3"), nullptr);
         EXPECT_NE(netsvr_cfg_find_by_id(0), nullptr);
       }},
      {"addresses alone change silently, a shorter host leaves no trace",
       [](std::vector<S>& v) {
         v[1].addrs = {{"9.9.9.9", 1}};
         v[1].ports = {1};
       },
       0,
       [] {
         const netsvr_cfg* s = netsvr_cfg_find_by_id(1);
         EXPECT_EQ(s->n_addr, 1u);
         EXPECT_STREQ(s->addr[0], "9.9.9.9");
         // The new host has 7 characters and its terminator at index 7; the loop checks that the
         // rest of the field is zero as well.
         for (u32 i = 8; i <= NETSVR_HOST_MAX; i++) EXPECT_EQ(s->addr[0][i], '\0') << i;
         EXPECT_STREQ(s->addr[1], "");
         EXPECT_EQ(s->n_distinct_port, 1u);
       }},
      {"a renamed server is found under its new name only", [](std::vector<S>& v) { v[2].name = "SVRX"; }, 1,
       [] {
         EXPECT_EQ(netsvr_cfg_find_by_name("SVR2"), nullptr);
         EXPECT_EQ(netsvr_cfg_find_by_name("SVRX"), netsvr_cfg_find_by_id(2));
       }},
      {"a renamed user is found under its new name only", [](std::vector<S>& v) { v[1].users[1].name = "NEW"; }, 1,
       [] {
         EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST2"), nullptr);
         EXPECT_EQ(netsvr_cfg_find_usr_by_name("NEW"), netsvr_cfg_find_usr_by_id(11));
       }},
      {"a user name differing in case only is kept", [](std::vector<S>& v) { v[1].users[0].name = "inst1"; }, 0,
       [] { EXPECT_STREQ(netsvr_cfg_find_usr_by_id(10)->name, "INST1"); }},
      {"an empty user address keeps the stored one, a shorter one replaces it whole",
       [](std::vector<S>& v) {
         v[1].users[0].addr = "";
         v[2].users[0].addr = "1.2.3.4";
       },
       0,
       [] {
         EXPECT_STREQ(netsvr_cfg_find_usr_by_id(10)->addr, "10.0.0.2");
         EXPECT_STREQ(netsvr_cfg_find_usr_by_id(20)->addr, "1.2.3.4");
       }},
      {"a user missing from its server is removed, a new one added",
       [](std::vector<S>& v) {
         // One user leaves and one comes, so the server still has two and the count alone would
         // not show the swap; hence the look-ups by id and name.
         v[1].users[1] = {12, "INST9", 1, "", 0};
       },
       1,
       [] {
         EXPECT_EQ(netsvr_cfg_find_usr_by_id(11), nullptr);
         EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST2"), nullptr);
         EXPECT_EQ(netsvr_cfg_find_by_id(1)->n_usr, 2u);
         EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST9")->svr, netsvr_cfg_find_by_id(1));
       }},
      {"a NETCFG under a new id retires the old entry",
       [](std::vector<S>& v) {
         v[0].id = 7;
         v[0].name = "CFG7";
       },
       1,
       [] {
         EXPECT_EQ(netsvr_cfg_find_by_id(0), nullptr);
         EXPECT_EQ(netsvr_cfg_find_by_name("CFG"), nullptr);
         EXPECT_EQ(netsvr_cfg_get_netcfg(), netsvr_cfg_find_by_id(7));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called by hand to give each case an empty model, so no case sees what the one before it
    // left.
    SetUp();
    ASSERT_EQ(merge(block(base())), 0);
    std::vector<S> v = base();
    c.edit(v);
    i32 changed = -1;
    // Reset after the base merge, which calls the hook itself.
    g_changed_calls = 0;
    ASSERT_EQ(merge(block(v), &changed), 0);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(g_changed_calls, c.changed);
    c.check();
    // The model now packs as the block that was merged (case-kept names aside).
    if (c.changed == 1) {
      // Cases without a reported change are left out because a kept name or a kept address makes
      // the model differ from the block.
      EXPECT_EQ(pack(), block(v));
    }
  }
}

TEST_F(NetsvrMsg, OwnEntryIsTakenOutOfTheListAndDroppedServersAreReportedByCentralNodesOnly) {
  self_ = "NODE";
  // The fixture has already started the model as INST1, so it is started again for the new name to
  // count.
  SetUp();
  std::vector<S> v = base();
  // Server 2 now bears the node's own name and so becomes the self entry. The server list is left
  // with server 1 alone.
  v[2].name = "NODE";
  ASSERT_EQ(merge(block(v)), 0);
  EXPECT_EQ(netsvr_cfg_get_self(), netsvr_cfg_find_by_id(2));
  EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 1u);
  // The own entry is packed right after NETCFG.
  EXPECT_EQ(pack(), block({v[0], v[2], v[1]}));

  // The same drop is run under two own server ids: with 5 the removal hook must stay silent, with
  // 1000 it must report both servers.
  for (u16 self_svr : {u16{5}, u16{1000}}) {
    SCOPED_TRACE(self_svr);
    // Puts server 1 back, which the round before has dropped.
    ASSERT_EQ(merge(block(v)), 0);
    S extra{3, "SVR3", {}, {}, {}};
    ASSERT_EQ(merge(block({v[0], v[2], v[1], extra})), 0);
    // Cleared after the set-up merges, so only the drop below is recorded.
    g_removed.clear();
    g_removed_found.clear();
    netsvr_cfg_set_self_usr_id(0xFFFF, self_svr);
    i32 changed = 0;
    ASSERT_EQ(merge(block({v[0], v[2]}), &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(netsvr_cfg_get_self(), netsvr_cfg_find_by_id(2));  // never removed
    if (self_svr == 1000) {
      // Reported in the order 1, 3, and each was still found during its call: the hook runs before
      // the entry is taken out.
      EXPECT_EQ(g_removed, (std::vector<u16>{1, 3}));
      EXPECT_EQ(g_removed_found, (std::vector<bool>{true, true}));
    } else {
      EXPECT_TRUE(g_removed.empty());
    }
    EXPECT_EQ(netsvr_cfg_find_by_id(1), nullptr);
    EXPECT_EQ(netsvr_cfg_find_by_id(3), nullptr);
  }
}

TEST_F(NetsvrMsg, LyingBlocksAreRefusedAndLeaveTheModelAsItWas) {
  ASSERT_EQ(merge(block(base())), 0);
  const std::string before = pack();
  struct Case {
    const char* what;
    std::string b;
  };
  std::vector<Case> cases;
  // Gives the block of a base() with one thing wrong in it, so that each refusal has a single
  // cause to look for.
  auto edited = [](void (*f)(std::vector<S>&)) {
    std::vector<S> v = base();
    f(v);
    return block(v);
  };
  cases.push_back({"path of 257", block(base(), std::string(257, 'p'))});
  cases.push_back({"name of 129", edited([](std::vector<S>& v) { v[1].name.assign(129, 'N'); })});
  cases.push_back({"section of 129", edited([](std::vector<S>& v) { v[1].users[0].sect.assign(129, 'S'); })});
  cases.push_back({"five addresses", edited([](std::vector<S>& v) { v[1].addrs.resize(5, {"h", 1}); })});
  cases.push_back({"host of 65", edited([](std::vector<S>& v) { v[1].addrs[0].first.assign(65, 'h'); })});
  cases.push_back({"five ports", edited([](std::vector<S>& v) { v[1].ports.resize(5, 1); })});
  cases.push_back({"17 users", edited([](std::vector<S>& v) {
                     // These join the one user server 2 already has, with ids 100 to 116.
                     for (u16 i = 0; i < 17; i++) v[2].users.push_back({static_cast<u16>(100 + i), "U", 2, "", 0});
                   })});
  cases.push_back({"user address of 65", edited([](std::vector<S>& v) { v[1].users[0].addr.assign(65, 'a'); })});
  cases.push_back({"server id 0xFFFF", edited([](std::vector<S>& v) { v[2].id = 0xFFFF; })});
  cases.push_back({"user id 0xFFFF", edited([](std::vector<S>& v) { v[2].users[0].id = 0xFFFF; })});
  cases.push_back({"server id twice", edited([](std::vector<S>& v) { v[2].id = 1; })});
  // "svr1" clashes with "SVR1" only because SetUp turned case sensitivity off.
  cases.push_back({"server name twice", edited([](std::vector<S>& v) { v[2].name = "svr1"; })});
  cases.push_back({"user id twice", edited([](std::vector<S>& v) { v[2].users[0].id = 10; })});
  cases.push_back({"NETCFG not first", edited([](std::vector<S>& v) { std::swap(v[0], v[1]); })});
  // Server 2 is cut from the block, so the clash is not inside it but with the server 2 the model
  // already holds.
  cases.push_back({"NETCFG on a server's id", edited([](std::vector<S>& v) { v[0].id = 2, v.resize(2); })});
  // Here the clash is inside the block, as its NETCFG entry has id 0.
  cases.push_back({"a server on the NETCFG id", edited([](std::vector<S>& v) { v[2].id = 0; })});
  // The length is given because a plain literal would end at the NUL and make the name "SV".
  cases.push_back({"NUL in a name", edited([](std::vector<S>& v) { v[1].name = std::string("SV\0R", 4); })});
  {
    std::string b = block(base());
    // The lowest byte of the record count, 3 in a good block. The reader runs out of bytes where
    // the fourth record should begin.
    b[0] = 4;  // one record more than there are
    cases.push_back({"count past the records", b});
    Enc e;
    e.u32v(1025), e.u32v(0);
    cases.push_back({"1025 records", e.b});
  }
  const std::string whole = block(base());
  // Every proper prefix, from the empty block to one byte short, so the data ends once inside or
  // before each field.
  for (size_t cut = 0; cut < whole.size(); cut++) cases.push_back({"cut", whole.substr(0, cut)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at -1, so a refusing merge must itself set the flag to 0.
    i32 changed = -1;
    EXPECT_EQ(merge(c.b, &changed), EC_INVALID_INI_CONFIG_VALUE) << c.b.size();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(pack(), before);
  }
  // The one call comes from the merge of base() at the top; no refused block may add to it.
  EXPECT_EQ(g_changed_calls, 1);
}

TEST_F(NetsvrMsg, RecordFormsAndTheUnstartedModel) {
  ASSERT_EQ(merge(block(base())), 0);
  Enc e;
  // A bare server record without the block head, as the record functions read it. They return the
  // number of bytes they used.
  e.server({5, "SVR5", {{"h5", 5}}, {5}, {{50, "INST5", 5, "a", 9}}});
  u16 id = 0;
  i32 code = -1, changed = 0;
  // The record functions and the _low look-up are called between enter and exit, all in one
  // stretch, so s5 stays valid from one call to the next.
  netsvr_cfg_sys_enter();
  EXPECT_EQ(netsvr_cfg_unpack(nullptr, reinterpret_cast<const u8*>(e.b.data()), &id, &code, &changed),
            static_cast<i32>(e.b.size()));
  netsvr_cfg* s5 = netsvr_cfg_find_by_id_low(5);
  Enc u;
  u.user({51, "INST6", 5, "", 1});
  EXPECT_EQ(netusr_cfg_unpack(nullptr, s5, reinterpret_cast<const u8*>(u.b.data()), &id, &code, &changed),
            static_cast<i32>(u.b.size()));
  netsvr_cfg_sys_exit();
  // The second call wrote over the 5 of the server record with the user's id.
  EXPECT_EQ(id, 51);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(s5->n_usr, 2u);
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("INST6")->svr, s5);

  netsvr_cfg_sys_destroy(nullptr);
  // Without a started model the error is a different one from that of a bad block, and the flag is
  // still set to 0.
  i32 ch = -1;
  EXPECT_EQ(merge(block(base()), &ch), EC_NETWORK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(ch, 0);
}

// ---- received configurations written to the file --------------------------------------

// The model as the file holds it: the NETCFG entry, which entry is the
// node's own, and every server with its users, by id (servers of ids
// above the key table's are kept out of the file).
std::string file_view() {
  netsvr_cfg_sys_enter();
  const netsvr_cfg_sys_t* r = netsvr_cfg_sys_get();
  // Section names are compared without case, because random_config also makes "netsvr".
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  auto one = [&](const netsvr_cfg* s) {
    std::string t = std::to_string(s->id) + " " + upper(s->sect_name) + " " + s->name + " @";
    for (u32 i = 0; i < s->n_addr; i++) t += std::string(" ") + s->addr[i] + ":" + std::to_string(s->port[i]);
    for (const netusr_cfg* u = s->usr_first; u != nullptr; u = u->next)
      t += " {" + std::to_string(u->id) + " " + upper(u->sect_name) + " " + u->name + " " + std::to_string(u->svr_id) +
           " " + u->addr + ":" + std::to_string(u->port) + "}";
    return t;
  };
  // Keyed by id, so the order of the model's list makes no difference when two views are compared.
  std::map<u16, std::string> servers;
  // The own server is not in the list from svr_first, so it is added here, unless it is the NETCFG
  // entry, which is printed apart.
  if (r->self != nullptr && r->self != r->netcfg && r->self->id < NETSVR_ID_LIMIT) servers[r->self->id] = one(r->self);
  for (const netsvr_cfg* s = r->svr_first; s != nullptr; s = s->next)
    if (s->id < NETSVR_ID_LIMIT) servers[s->id] = one(s);
  std::string out = "cfg " + (r->netcfg != nullptr ? one(r->netcfg) : std::string("-")) + "\nself " +
                    (r->self != nullptr ? r->self->name : "-") + "\n";
  for (const auto& [id, text] : servers) out += text + "\n";
  netsvr_cfg_sys_exit();
  return out;
}

// A random configuration: mostly one the file takes, with now and then a
// name, address, port, section or user the file cannot hold.
std::vector<S> random_config(std::mt19937& rng) {
  auto pick = [&rng](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
  // True about once in 12 draws, so a configuration often has no flaw at all or just one.
  auto rare = [&rng] { return rng() % 12 == 0; };
  std::vector<S> out;
  out.push_back(S{0, "CFG", {{rare() ? "127.0.0.1" : "10.0.0.1", 7000}}, {7000}, {}, "NETCFG"});
  const int n_svr = 1 + static_cast<int>(rng() % 4);
  // Runs on across the servers, so user ids, and names unless changed below, are unique in the
  // whole configuration.
  u16 uid = 0;
  for (int k = 1; k <= n_svr; k++) {
    S s{static_cast<u16>(k), "S" + std::to_string(k), {}, {}, {}};
    if (rare()) s.name = pick({"s1", "A_NAME_PAST_16_CHARS", "9A", "A-B", ""});
    if (rare()) s.sect = pick({"netsvr", "XYZ"});
    // Two servers may both get 900; the merge refuses a double id and the test skips that round.
    if (rare()) s.id = 900;
    const int n_addr = 1 + static_cast<int>(rng() % 2);
    for (int a = 0; a < n_addr; a++) {
      std::string host = pick({"10.1.1.1", "10.0.0.2", "fe80::1", "h.example"});
      if (rare()) host = pick({"127.0.0.1", "bad host", "a]b"});
      // Usually distinct for each address: the second one of server 2 gets 5236 + 20 + 1 = 5257.
      // The rare 5236 can repeat.
      const u16 port = static_cast<u16>(rare() ? 5236 : 5236 + 10 * k + a);
      s.addrs.emplace_back(host, port);
      s.ports.push_back(port);
    }
    const int n_usr = static_cast<int>(rng() % 3);
    for (int u = 0; u < n_usr; u++, uid++) {
      const bool addr = rng() % 2 != 0;
      // The server id is taken after the possible change to 900, so it matches unless altered
      // below. A user without an address mostly has port 0, and now and then 5300.
      U user{uid, "U" + std::to_string(uid), s.id, addr ? "10.1.1.1" : "", static_cast<u16>(addr || rare() ? 5300 : 0)};
      if (rare()) user.name = pick({"u0", "1U", "U0"});
      if (rare()) user.svr_id = static_cast<u16>(s.id + 1);
      if (rare()) user.addr = "fe80::9";
      s.users.push_back(user);
    }
    out.push_back(s);
  }
  return out;
}

// A configuration merged from a peer is written only when the file gives
// it back as it is: else the write is refused and the old file stays.
// (Blocks the merge took were once written with 0 and then refused by
// the reader, the node left with a file it could not start from.)
TEST_F(NetsvrMsg, ReceivedConfigurationsAreWrittenOnlyAsTheFileGivesThemBack) {
  TempDir dir{"qzntsmsg"};
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  const std::string path = dir.path + "/qznetsvr.ini";
  global_cfg_hook.is_own_addr = [](const char* h) { return std::strcmp(h, "10.1.1.1") != 0 ? 1 : 0; };
  // A fixed seed gives the same sequence of draws on every run.
  std::mt19937 rng(7);
  int written = 0, refused = 0;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    // Every third round the node is a server, else a user.
    const char* self = round % 3 == 0 ? "S1" : "U0";
    netsvr_cfg_sys_destroy(nullptr);
    ASSERT_EQ(netsvr_cfg_sys_init_raw(nullptr, self), 0);
    // Blocks the merge refuses say nothing about writing, so the round ends here.
    if (merge(block(random_config(rng))) != 0) continue;
    const std::string before = file_view();
    // A marker text: if the write is refused, the file must still hold exactly this.
    write_file(path, "old\n");
    const i32 rc = netsvr_cfg_sys_write_to_file(nullptr, nullptr);
    if (rc != 0) {
      EXPECT_EQ(rc, EC_INVALID_INI_CONFIG_VALUE) << before;
      EXPECT_EQ(read_file(path), "old\n");
      refused++;
      continue;
    }
    written++;
    const std::string text = read_file(path);
    // The merged model is dropped, so the second view can only come from the file just written.
    netsvr_cfg_sys_destroy(nullptr);
    ASSERT_EQ(netsvr_cfg_sys_init(nullptr, self, path.c_str()), 0) << before << "\n" << text;
    EXPECT_EQ(file_view(), before) << text;
  }
  // Makes sure both outcomes really came up in the 60 rounds, as the test would otherwise pass
  // with one of them never tried.
  EXPECT_GE(written, 10);
  EXPECT_GE(refused, 5);
}

}  // namespace
