// The archive file: every key row with its range and exceptions, the
// instance lists and subscriber strings, generated names, each validation
// rule of a destination and of the whole mix, the defaults the mix fills,
// and the re-read of a file with Raft members.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/arch.h"
#include "qz/errcodes.h"
#include "qz/mal.h"
#include "support/temp_dir.h"
#include "arch_fixture.h"

namespace {

using namespace arch_test;

// Each row is the full text of one archive file. Several refused sizes are chosen so that a cut
// value would look valid: 65600 is 65536 + 64 and 4294967360 is 2^32 + 64, so both would turn into
// the legal 64 if stored in a narrower field without a range check. 0100 and 0x40 both come out as
// 64 because a leading 0 reads as octal and 0x as hexadecimal.
TEST_F(ArchCfg, EveryKeyRowWithItsRangeAndRule) {
  using D = const arch_dest_cfg*;
  using R = const arch_cfg_sys_t*;
  // Rows that expect a failure carry no check. Rows whose text has only global keys leave the
  // destination argument of their check unnamed and read the global record alone, since such a
  // file lists no destination.
  struct Case {
    std::string text;
    i32 rc;
    // A part of the expected output, not the whole of it. An empty string is found in any output,
    // so those rows test the return code alone.
    const char* msg;
    std::function<bool(R, D)> check;
  } cases[] = {
      {dest("L", "LOCAL", "/x", "ARCH_FILE_SIZE = 0100\n"), 0, "", [](R, D d) { return d->file_size == 64; }},
      {dest("L", "LOCAL", "/x", "ARCH_FILE_SIZE = 0x40\n"), 0, "", [](R, D d) { return d->file_size == 64; }},
      {dest("L", "LOCAL", "/x", "ARCH_FILE_SIZE = -1\n"), EC_INVALID_INI_CONFIG_VALUE, "", nullptr},
      {dest("L", "LOCAL", "/x", "ARCH_FILE_SIZE = 65600\n"), EC_INVALID_INI_CONFIG_VALUE,
       "arch_cfg ARCH_FILE_SIZE value 65600 is invalid\n", nullptr},
      {dest("L", "LOCAL", "/x", "ARCH_FILE_SIZE = 4294967360\n"), EC_INVALID_INI_CONFIG_VALUE, "is invalid", nullptr},
      {dest("L", "LOCAL", "/x", "ARCH_SPACE_LIMIT = 0\n"), 0, "", [](R, D d) { return d->space_limit == 0; }},
      {dest("L", "LOCAL", "/x", "ARCH_SPACE_LIMIT = 1023\n"), EC_INVALID_INI_CONFIG_VALUE, "is invalid", nullptr},
      {"RAFT_VOTE_INTERVAL = 0\n", 0, "", [](R r, D) { return r->raft_vote_interval == 0; }},
      {"raft_vote_interval = 5\n", EC_INVALID_INI_CONFIG_VALUE, "arch_cfg raft_vote_interval value 5 is invalid\n",
       nullptr},
      {"XMAL_HB_INTERVAL = 0\nXMAL_IP = 1.2.3.4\nRAFT_LEARNER = 1\n", 0, "",
       [](R r, D) { return r->xmal_hb_interval == 0 && std::strcmp(r->xmal_ip, "1.2.3.4") == 0; }},
      {"XMAL_IP = " + std::string(65, '1') + "\n", EC_INVALID_INI_CONFIG_VALUE, "", nullptr},
      {dest("S", "SUBSCRIBE", "", "ARCH_SUBSCRIBE_MODE = 2\n"), EC_INVALID_INI_CONFIG_VALUE,
       "arch_mode value is invalid(must be 1 or 3)!\n", nullptr},
      {dest("S", "SUBSCRIBE", "", "ARCH_SUBSCRIBE_MODE = 3\n"), 0, "", [](R, D d) { return d->subscribe_mode == 3; }},
      {"ARCH_ASM_STRIPING = 8\nARCH_ASM_MIRROR = 2\n", 0, "",
       [](R r, D) { return r->asm_striping == 8 && r->asm_mirror == 2; }},
      {"ARCH_ASM_STRIPING = 24\n", EC_INVALID_INI_CONFIG_VALUE, "ARCH_ASM_STRIPING value is invalid", nullptr},
      {"[L]\nARCH_DEST = user/secret@h:5000\n", EC_INVALID_INI_CONFIG_PARAMETER,
       "ARCH_DEST ****** can not config before ARCH_TYPE\n", nullptr},
      {"[L]\nARCH_TIMER_NAME = T\n", EC_INVALID_INI_CONFIG_PARAMETER, "ARCH_TIMER_NAME T can not config before", nullptr},
      {"[L]\nARCH_TYPE = NOPE\n", EC_INVALID_INI_CONFIG_PARAMETER, "", nullptr},
      {"[X_STANDBY_ARCHIVE]\n", EC_INVALID_INI_CONFIG_VALUE, "cannot include 'STANDBY_ARCHIVE'", nullptr},
      {dest("x_standby_archive", "LOCAL", "/x"), 0, "", nullptr},
      {dest("R", "march", "inst2"), 0, "",
       [](R, D d) { return d->arch_type == ARCH_TYPE_REALTIME && std::strcmp(d->dest, "INST2") == 0; }},
      {dest("R", "REALTIME", "a/b"), 0, "",
       [](R, D d) {
         // With a list of two instances the names go into inst_names in upper case and dest stays
         // empty. The row before it, with one instance, puts INST2 into dest itself, so code that
         // reads dest must look at inst_count first.
         return d->inst_count == 2 && d->dest[0] == '\0' && std::strcmp(d->inst_names[1], "B") == 0;
       }},
      {dest("R", "REALTIME", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"), EC_TOO_MANY_INSTANCES_IN_ARCHIVE, "", nullptr},
      {dest("R", "REALTIME", "A" + std::string(16, 'x')), EC_INVALID_ARCHIVE_CONFIG_DESTINATION,
       "too long(max 16)", nullptr},
      {dest("R", "SYNC", "inst1"), EC_ARCHIVE_DESTINATION_CANNOT_BE_THE, "archive_dest can not be self instance!",
       nullptr},
      {dest("R", "SYNC", "inst2") + dest("T", "TIMELY", "INST2"), EC_DUPLICATE_ARCHIVE_DESTINATION, "", nullptr},
      {dest("L", "LOCAL", "/x") + "[l]\n", EC_DUPLICATE_CONFIGURATION_NAME, "", nullptr},
      {"ARCH_FILE_SIZE = 64\n", EC_INVALID_INI_FILE, "Invalid [arch_name]", nullptr},
      {dest("L", "LOCAL", "/x", "AP_PORT = 5000\n"), EC_INVALID_INI_CONFIG_PARAMETER, "", nullptr},
      {dest("L", "LOCAL", "/x", "AP_PORT = 10\n"), EC_INVALID_INI_CONFIG_VALUE, "is invalid", nullptr},
      {dest("L", "LOCAL", "/x", "ARCH_RECV_PATH = " + std::string(65, 'p') + "\n"), EC_INVALID_INI_CONFIG_VALUE,
       "ARCH_RECV_PATH is too long!\n", nullptr},
      {dest("L", "LOCAL", "/x", "ARCH_RECV_PATH = /r\n"), 0, "",
       [](R, D d) { return std::strcmp(d->recv_path, "/r") == 0; }},
      {dest("L", "LOCAL", "/x/"), 0, "", [](R, D d) { return std::strcmp(d->dest, "/x") == 0; }},
      {dest("M", "REMOTE", "inst2", "ARCH_INCOMING_PATH = /in/\n"), 0, "",
       [](R, D d) { return std::strcmp(d->timer_name, "INST2") == 0 && std::strcmp(d->dest, "/in") == 0; }},
      {dest("F", "RAFT", "inst5", "ARCH_DEST_ID = 32\n"), EC_INVALID_INI_CONFIG_VALUE, "is invalid", nullptr},
      {dest("F", "RAFT", "inst5") + dest("G", "RAFT", "inst6"), 0, "",
       [](R r, D) { return (r->raft_cnt & 0xFFFF) == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    i32 rc = 0;
    // The third argument is left at its default here, so the rules for the whole mix do not run: a
    // lone REALTIME or RAFT destination loads, while the validation test below passes 2 and has a
    // lone SYNC refused for want of a LOCAL one.
    const std::string out = load_msg(c.text, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(out.find(c.msg), std::string::npos) << out;
    if (rc == 0 && c.check) {
      // The record is taken once per look and given back with arch_cfg_sys_release. The check runs
      // between the two because its destination pointer leads into the list that the record holds.
      const arch_cfg_sys_t* r = arch_cfg_sys_get();
      EXPECT_TRUE(c.check(r, r->dest_first));
      arch_cfg_sys_release();
    }
    // Kept apart from the check above so that accepted rows without a check of their own still
    // prove that the record was marked as loaded.
    if (rc == 0) {
      EXPECT_EQ(arch_cfg_sys_get()->loaded, 1u);
      arch_cfg_sys_release();
    }
  }
}

TEST_F(ArchCfg, SubscriberStrings) {
  struct Case {
    const char* dest;
    i32 rc;
  } cases[] = {
      {"user/pwd@10.0.0.1:5236", 0},
      {"user/pwd@10.0.0.9:5237", 0},
      {"user/pwd@10.0.0.9:5236", EC_ARCHIVE_DESTINATION_CANNOT_BE_THE},  // this machine, own port
      {"user/pwd@localhost", 0},
      {"user/pwd@h:5", EC_INVALID_PARAMETER_VALUE_838},
      {"user/pwd@h:65536", EC_INVALID_PARAMETER_VALUE_838},
      {"user/pwd@h:5x", EC_INVALID_PARAMETER_VALUE_838},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    // Each row replaces the configuration of the row before, so the repeated section name S and
    // repeated addresses do not count as duplicates.
    EXPECT_EQ(load(dest("S", "SUBSCRIBE", c.dest)), c.rc);
  }
  // Blanks around the string are dropped before it is stored, so later lookups and comparisons see
  // the bare address.
  ASSERT_EQ(load(dest("S", "SUBSCRIBE", "  user/pwd@10.0.0.1:5236  ")), 0);
  EXPECT_STREQ(arch_cfg_find_subscribe()->dest, "user/pwd@10.0.0.1:5236");
}

TEST_F(ArchCfg, GeneratedNamesAndLookups) {
  // The names are picked for the generator below: a plain numbered one, one with the pattern in
  // the middle of a longer name, and one that has a letter where the number would be.
  ASSERT_EQ(load(dest("ARCHIVE_SYNC2", "SYNC", "inst2") + dest("X_ARCHIVE_SYNC7", "SYNC", "inst3") +
                 dest("ARCHIVE_LOCALX", "LOCAL", "/x") + dest("M", "REMOTE", "inst4", "ARCH_INCOMING_PATH = /in\n") +
                 dest("F", "RAFT", "inst5", "ARCH_DEST_ID = 3\nARCH_DEST_IP = 1.1.1.1\nARCH_DEST_PORT = 99\n")),
            0);
  char name[ARCH_NAME_MAX + 1] = "unchanged";
  // The new number lies past the ones in use and does not fill gaps: with 2 and 7 taken the result
  // is 8, not 3. X_ARCHIVE_SYNC7 counts although the pattern does not start the name.
  EXPECT_EQ(arch_cfg_get_name(ARCH_TYPE_SYNC, name), 0);
  EXPECT_STREQ(name, "ARCHIVE_SYNC8");
  // ARCHIVE_LOCALX carries no number, so it reserves none and the count starts at 1.
  EXPECT_EQ(arch_cfg_get_name(ARCH_TYPE_LOCAL, name), 0);
  EXPECT_STREQ(name, "ARCHIVE_LOCAL1");
  std::strcpy(name, "unchanged");
  // An unknown type is not reported as an error: the call returns 0 and leaves the buffer alone. A
  // caller can't tell from the code whether a name was written.
  EXPECT_EQ(arch_cfg_get_name(0, name), 0);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(arch_cfg_get_sync_cnt(), 2u);
  // Instance names are compared without regard to case; the list holds INST3.
  EXPECT_EQ(arch_cfg_find_by_dest_low("Inst3")->arch_type, ARCH_TYPE_SYNC);  // the first in list order
  // A REMOTE destination keeps its instance name in timer_name and its incoming path in dest,
  // which is why it has a lookup of its own by instance name.
  EXPECT_EQ(arch_cfg_find_remote_by_inst_name("inst4")->arch_type, ARCH_TYPE_REMOTE);
  // An ASYNC destination may not name an empty timer.
  arch_dest_cfg* async = nullptr;
  ASSERT_EQ(arch_cfg_create(nullptr, "A", &async), 0);
  // The type has to be set first, because a timer name given before ARCH_TYPE is refused with
  // another code and the empty name would never be looked at.
  ASSERT_EQ(arch_cfg_add_value(nullptr, nullptr, async, "ARCH_TYPE", "ASYNC"), 0);
  EXPECT_EQ(arch_cfg_add_value(nullptr, nullptr, async, "ARCH_TIMER_NAME", ""), EC_TIMER_NOT_EXIST);
  EXPECT_EQ(arch_cfg_find_dest_id_by_name("INST5"), 3);
  // The two ID lookups report a miss with different values: 0xFFFF by name and 0xFFFFFFFF by
  // address and port. A caller that compares against the wrong one takes a miss for an ID.
  EXPECT_EQ(arch_cfg_find_dest_id_by_name("nobody"), 0xFFFF);
  EXPECT_EQ(arch_cfg_get_dest_id_by_ip_port(nullptr, "1.1.1.1", 99), 3u);
  // The address matches and the port is off by one, which shows that both must agree.
  EXPECT_EQ(arch_cfg_get_dest_id_by_ip_port(nullptr, "1.1.1.1", 98), 0xFFFFFFFFu);
  EXPECT_EQ(arch_cfg_get_arch_type_by_name("Learner"), ARCH_TYPE_LEARNER);
  // A type without a name yields the text NONE, not a null pointer, so the result can be printed
  // directly.
  EXPECT_STREQ(arch_cfg_get_arch_name_by_type(10), "NONE");
  EXPECT_STREQ(arch_cfg_get_stat_str(0x102), "ASYNC_SEND");
  // The call gets a flat pointer to rows of ARCH_ARR_ENTRY_SIZE bytes and no row count, so the
  // caller must supply enough rows. Four are more than enough for the two SYNC destinations loaded
  // above.
  char arr[4][ARCH_ARR_ENTRY_SIZE];
  u32 n = 0;
  arch_cfg_get_arch_arr_by_type(ARCH_TYPE_SYNC, &arr[0][0], &n);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(arr[1], "INST3");
  // A re-read into the reset record that finds Raft members drops them.
  arch_cfg_sys_reset();
  // The file on disk still holds the RAFT section F, so this second read meets it again.
  EXPECT_EQ(arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 0), EC_RAFT_ARCHIVE_FOUND_ON_RE_READ);
  // The error code alone is not enough: no member may stay counted after the refusal, neither in
  // the Raft count nor in the count by type.
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_RAFT), 0u);
}

// Most rows begin with a valid LOCAL destination, since without one the missing-LOCAL rule would
// answer in place of the rule under test.
TEST_F(ArchCfg, EveryValidationRuleWithItsCode) {
  const std::string L = local();
  std::string nine_local, eight_remote;
  // Names and paths all differ, so the duplicate rules stay quiet and the count is what gets
  // refused. Eight LOCAL destinations are allowed, so the ninth is the first one too many.
  for (int i = 0; i < 9; i++) nine_local += dest(num("L", i), "LOCAL", local_ + std::to_string(i));
  for (int i = 0; i < 8; i++)
    eight_remote += dest(num("M", i), "REMOTE", num("R", i),
                         std::string("ARCH_INCOMING_PATH = ").append(local_).append(num("r", i)).append("\n"));
  // RAFT_VOTE_INTERVAL is left out on purpose so that rows can add their own. Against the
  // heartbeat of 10 set here, 15 is refused, while 20 and 0 pass.
  const std::string raft_globals =
      "XMAL_IP = 1.1.1.1\nXMAL_PORT = 100\nXMAL_HB_INTERVAL = 10\nRAFT_HB_INTERVAL = 10\nRAFT_SELF_ID = 0\n";
  // ID 1 differs from the RAFT_SELF_ID of 0 above. The duplicate-ID row reuses this text and adds
  // a second member with ID 1 at another address, so that the ID is all they share.
  const std::string raft1 = dest("F", "RAFT", "INST5", "ARCH_DEST_ID = 1\nARCH_DEST_IP = 2.2.2.2\nARCH_DEST_PORT = 9\n");
  struct Case {
    std::string text;
    i32 rc;
    const char* msg;
  } cases[] = {
      {L + dest("M", "REMOTE", "inst2"), EC_INVALID_ARCHIVE_CONFIG_DESTINATION, "ARCH_INCOMING_PATH not configured in "
                                                                            "archive M.\n"},
      {dest("L", "LOCAL", "/tmp/qz_arch_dest"), EC_INVALID_ARCHIVE_CONFIG_DESTINATION,
       "arch_cfg_check_local_path_validate is tmp directory[/tmp/qz_arch_dest]\n"},
      {L + dest("R1", "REALTIME", "inst2") + dest("R2", "REALTIME", "inst3") + dest("T", "TIMELY", "inst4"),
       EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY, ""},
      {nine_local, EC_THE_NUMBER_OF_LOCAL_ARCHIVE, ""},
      {L + eight_remote, EC_THE_NUMBER_OF_REMOTE_ARCHIVE, ""},
      {L + dest("S", "SYNC", "inst2") + raft1, EC_SYNC_ARCHIVE_CANNOT_COEXIST_WITH_RAFT_OR,
       "SYNC archive cannot exist with RAFT\n"},
      {L + dest("S", "SUBSCRIBE", "u/p@h:5000", "ARCH_TIMER_NAME = T\nARCH_SUBSCRIBE_MODE = 1\n") +
           dest("A", "ASYNC", "inst2", "ARCH_TIMER_NAME = T\n"),
       EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH, ""},
      {dest("S", "SYNC", "inst2"), EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST, ""},
      {L + dest("S", "SYNC", "inst9"), EC_INVALID_ARCHIVE_CONFIG_DESTINATION, "Instance INST9 cannot find in qzmal.ini"},
      {L + dest("T", "TIMELY", "inst3"), EC_MAL_SYSTEM_IS_NOT_CONFIGURED, "Timely arch INST3 has not configured"},
      {raft_globals + "RAFT_VOTE_INTERVAL = 15\n" + L + raft1, EC_INVALID_INI_CONFIG_VALUE,
       "Please check RAFT_VOTE_INTERVAL[15] and RAFT_HB_INTERVAL[10] value"},
      {raft_globals + "RAFT_VOTE_INTERVAL = 20\n" + L + dest("F", "RAFT", "INST5", "ARCH_DEST_IP = 2.2.2.2\n"
                                                                                "ARCH_DEST_PORT = 9\n"),
       EC_INVALID_INI_CONFIG_VALUE, "ARCH_DEST_ID not config or value is invalid in [F], must between 0 and 31.\n"},
      {raft_globals + "RAFT_VOTE_INTERVAL = 20\n" + L + raft1 +
           dest("G", "RAFT", "INST6", "ARCH_DEST_ID = 1\nARCH_DEST_IP = 3.3.3.3\nARCH_DEST_PORT = 9\n"),
       EC_INVALID_INI_CONFIG_VALUE, "Config error, has same ARCH_DEST_ID(1)\n"},
      {L + dest("A", "ASYNC", "inst2", "ARCH_TIMER_NAME = T\nARCH_SEND_DELAY = 1440\nARCH_FAILOVER = 1\n"),
       EC_INVALID_INI_CONFIG_PARAMETER, "Only realtime or timely archive can configure ARCH_FAILOVER\n"},
      {L + dest("S", "SYNC", "inst2", "ARCH_SEND_DELAY = 1\n"), EC_INVALID_ARCHIVE_CONFIG_DESTINATION,
       "ARCH_SEND_DELAY is only supported for async archive type\n"},
      {L + dest("R", "REALTIME", "inst2/inst3", "WAIT_APPLY = 1\n"), EC_INVALID_INI_CONFIG_VALUE,
       "is REALTIME type, and archive dest is QZX cluster"},
      {L + dest("S", "SUBSCRIBE", "u/p@h:5000", "ARCH_TIMER_NAME = T\n"), EC_INVALID_INI_CONFIG_VALUE,
       "ARCH_SUBSCRIBE_MODE is not valid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    i32 rc = 0;
    // The 2 turns on the checks across all destinations, which these rows depend on.
    const std::string out = load_msg(c.text, &rc, 2);
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(out.find(c.msg), std::string::npos) << out;
    // A refused file still leaves this flag at 1, so the failure shows in the return code and not
    // here.
    EXPECT_EQ(rarch_sys_ok_get(), 1u);
  }
  // Passing mixes.
  EXPECT_EQ(load(raft_globals + "RAFT_VOTE_INTERVAL = 0\n" + L + raft1, 2), 0);
  // The LEARNER has no ARCH_DEST_ID and passes, whereas a RAFT member without one is refused in
  // the rows above.
  EXPECT_EQ(load(raft_globals + "RAFT_VOTE_INTERVAL = 20\n" + L + raft1 + dest("N", "LEARNER", "INST7",
                                                                              "ARCH_DEST_IP = 4.4.4.4\n"
                                                                              "ARCH_DEST_PORT = 9\n"), 2),
            0);
}

TEST_F(ArchCfg, MixFillsWaitApplyAndFailover) {
  // Nothing in the text sets the wait-apply value, so the 1 expected below comes from the mix
  // itself: TIMELY turns it on, both in the global record and in the destination.
  ASSERT_EQ(load(local() + dest("T", "TIMELY", "inst2"), 2), 0);
  EXPECT_EQ(arch_cfg_get_wait_apply(), 1u);
  EXPECT_EQ(arch_cfg_find_by_dest_low("INST2")->wait_apply, 1u);
  EXPECT_EQ(arch_cfg_find_by_dest_low("INST2")->failover, 0u);
  // The same file with REALTIME in place of TIMELY falls back to 0, which also shows that the 1 of
  // the previous load is not carried over.
  ASSERT_EQ(load(local() + dest("R", "REALTIME", "inst2"), 2), 0);
  EXPECT_EQ(arch_cfg_get_wait_apply(), 0u);
  EXPECT_EQ(arch_cfg_find_by_dest_low("INST2")->wait_apply, 0u);
  // The global key, when given, is handed down to a REALTIME destination that has no WAIT_APPLY of
  // its own.
  ASSERT_EQ(load("ARCH_WAIT_APPLY = 1\n" + local() + dest("R", "REALTIME", "inst2"), 2), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("INST2")->wait_apply, 1u);
}

TEST_F(ArchCfg, TimersAreCheckedOnlyWhenAsked) {
  const std::string text = local() + dest("A", "ASYNC", "inst2", "ARCH_TIMER_NAME = NO_TIMER\n");
  // One text is loaded twice and only the last argument differs. With 0 an unknown timer name is
  // accepted, so a successful load does not prove that the timers exist.
  EXPECT_EQ(load(text, 2, 0), 0);
  EXPECT_EQ(load(text, 2, 1), EC_TIMER_NOT_EXIST);
}

TEST_F(ArchCfg, MissingDefaultFileIsMadeEmptyForTheOwnerOnly) {
  unlink((dir_ + "/qzarch.ini").c_str());
  // A null path means the default file in the configured directory, the one just removed.
  ASSERT_EQ(arch_cfg_sys_init(nullptr, nullptr, 0, 0), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/qzarch.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The mask drops the file type bits and leaves the permissions. Group and others must get
  // nothing, because the file can hold subscriber strings with passwords in them.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With this setting at 0 the read is skipped, so even a path that can't be opened gives 0.
  set_int(INI_ARCH_INI, 0);
  EXPECT_EQ(arch_cfg_sys_init(nullptr, "/nonexistent/qzarch.ini", 0, 0), 0);  // nothing read
}

// The splitter of instance lists, element by element: what each step
// copies, where the position goes, and what it refuses without moving.
TEST(ArchInstList, NextElementByName) {
  // The longest element that is accepted, filled to the limit; the extra byte is for the
  // terminator.
  char long128[ARCH_INST_DEST_MAX + 1];
  std::memset(long128, 'n', ARCH_INST_DEST_MAX);
  long128[ARCH_INST_DEST_MAX] = '\0';
  // The sizes count what is added to the longest element: "/x" and the terminator make 3 more
  // bytes, "a/", one further n and the terminator make 4.
  char long_then_x[ARCH_INST_DEST_MAX + 3], a_then_long129[ARCH_INST_DEST_MAX + 4];
  std::snprintf(long_then_x, sizeof long_then_x, "%s/x", long128);
  std::snprintf(a_then_long129, sizeof a_then_long129, "a/%sn", long128);
  // Elements that a row does not list are null, and the loop below stops at the first null.
  struct Case {
    const char* text;
    const char* elems[3];  // taken in order
    i32 end;               // the last call's result
  } cases[] = {
      {"inst1", {"inst1"}, 0},
      {"a/B/c", {"a", "B", "c"}, 0},
      {long_then_x, {long128, "x"}, 0},
      {"", {}, EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
      {"a//b", {"a"}, EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
      {"a/", {"a"}, EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
      {"/a", {}, EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
      {a_then_long129, {"a"}, EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // at is the position worked out by the test itself, to be compared with the one the splitter
    // moves. For "a/B/c" both go through 2, 4 and 5: past each slash, then to the end of the text.
    u32 pos = 0, at = 0;
    char elem[ARCH_INST_DEST_MAX + 1];
    for (size_t i = 0; i < 3 && k.elems[i] != nullptr; ++i) {
      // The splitter returns 1 while a slash follows the element and 0 at the end of the text. In
      // a row that ends in an error no good element is the last: for "a/" the first call gives 1
      // and position 2, and the next one finds nothing there and fails.
      const bool last = (i == 2 || k.elems[i + 1] == nullptr) && k.end == 0;
      ASSERT_EQ(arch_cfg_calc_next_inst_dest(k.text, &pos, elem), last ? 0 : 1) << i;
      EXPECT_STREQ(elem, k.elems[i]);
      at += static_cast<u32>(std::strlen(k.elems[i])) + (last ? 0 : 1);
      EXPECT_EQ(pos, at);
    }
    if (k.end < 0) {
      // A marker in the buffer shows that a refused call writes no part of an element, and the
      // position must stay where the last good call left it.
      std::strcpy(elem, "kept");
      EXPECT_EQ(arch_cfg_calc_next_inst_dest(k.text, &pos, elem), k.end);
      EXPECT_EQ(pos, at);
      EXPECT_STREQ(elem, "kept");
    }
  }
  u32 pos = 0;
  char elem[ARCH_INST_DEST_MAX + 1];
  // A null list gets the same code as an empty one.
  EXPECT_EQ(arch_cfg_calc_next_inst_dest(nullptr, &pos, elem), EC_INVALID_ARCHIVE_CONFIG_DESTINATION);
}

}  // namespace
