// Run-time changes of the archive configuration: the statement parser
// over its keys and codes, the check of a replacing record, additions with
// their limits (a refused one leaves list and file), removal and the
// change-in-progress flags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "arch_fixture.h"
#include "qz/arch.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "support/temp_dir.h"

namespace {

using namespace arch_test;

// All that one parse hands back. The DEST text and the vote interval come out beside the record,
// not inside it; keys has a bit for some of the keys that were given.
struct Parsed {
  i32 rc;
  arch_dest_cfg rec;
  char dest[ARCH_SQL_DEST_MAX + 1];
  u16 keys;
  u32 vote;
};

Parsed parse(const std::string& text) {
  Parsed p{};
  // The parser takes a writable buffer, so it works on a copy and the table's text stays whole for
  // the trace output.
  std::string buf = text;
  std::memset(p.dest, 0, sizeof p.dest);
  p.rc = arch_cfg_parse_sql(&buf[0], &p.rec, p.dest, &p.keys, &p.vote);
  return p;
}

// Adds a timer file with the single timer T1 to the archive fixture, so that T1 is the name that
// exists and any other is unknown.
class ArchChange : public ArchCfg {
 protected:
  void SetUp() override {
    // The base set-up comes first because it provides the directory that the timer file is written
    // to.
    ArchCfg::SetUp();
    write_file(dir_ + "/qztimer.ini", "[T1]\nTYPE = 1\n");
    ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 0), 0);
    ASSERT_NE(ntimer_cfg_find_by_name("T1"), nullptr);
  }
  void TearDown() override {
    // Torn down in the reverse order: the timers go before the fixture they were built on.
    ntimer_cfg_sys_destroy();
    ArchCfg::TearDown();
  }
  std::string file() { return dir_ + "/qzarch.ini"; }
  u32 listed() {
    // The count is copied out before the release, so the record is not read after it has been
    // given back.
    const u32 n = arch_cfg_sys_get()->dest_count;
    arch_cfg_sys_release();
    return n;
  }
  // A record for a record-based addition: parsed, its instances filled.
  Parsed record(const std::string& text) {
    Parsed p = parse(text);
    EXPECT_EQ(p.rc, 0);
    arch_cfg_sys_enter();
    // The parser leaves the DEST text outside the record, and this call turns it into the record's
    // instance names. It runs between enter and exit, as the other direct checks of a record in
    // these tests do.
    EXPECT_EQ(arch_cfg_inst_dests_validate(nullptr, &p.rec, p.dest), 0);
    arch_cfg_sys_exit();
    return p;
  }
};

// The key bits add up: a send delay gives 0x80, and for ASYNC a second bit 0x100, hence 0x0180;
// for SUBSCRIBE it stays 0x80. TYPE, DEST and ARCH_DEST_PORT set no bit. Text that is no number
// and a number out of range have different codes: FILE_SIZE=12x against FILE_SIZE=65600. A
// subscriber key sets the type to SUBSCRIBE when no TYPE is given, but does not override one that
// is.
TEST(ArchParse, EveryKeyWithItsBitAndCode) {
  using P = const Parsed&;
  struct Case {
    std::string text;
    i32 rc;
    u16 keys;
    std::function<bool(P)> check;
  } cases[] = {
      {"TYPE=LOCAL, DEST=/arch, FILE_SIZE=128", 0, 0x0001,
       [](P p) { return p.rec.arch_type == ARCH_TYPE_LOCAL && p.rec.file_size == 128 && !std::strcmp(p.dest, "/arch"); }},
      {"TYPE=LOCAL,", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {"TYPE", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {"TYPE=LOCAL,DEST", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {" =1", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {"TYPE=  ", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {"", EC_INVALID_ARCHIVE_CONFIG_INFORMATION, 0, nullptr},
      {"COLOR=1", EC_INVALID_ATTRIBUTE_OF_ARCHIVE_CONFIG, 0, nullptr},
      {"type=Bogus", EC_INVALID_ARCHIVE_CONFIG_TYPE, 0, nullptr},
      {"FILE_SIZE=+64", 0, 0x0001, [](P p) { return p.rec.file_size == 64; }},
      {"FILE_SIZE=0x40", 0, 0x0001, [](P p) { return p.rec.file_size == 64; }},
      {"FILE_SIZE=-64", EC_INVALID_ATTRIBUTE_VALUE_OF_ARCHIVE, 0, nullptr},
      {"FILE_SIZE=12x", EC_INVALID_ATTRIBUTE_VALUE_OF_ARCHIVE, 0, nullptr},
      // Numbers that do not fit their field are refused, never cut.
      {"FILE_SIZE=65600", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"SPACE_LIMIT=4294967296", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_SEND_DELAY=99999999999999999999999", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"SPACE_LIMIT=4294967295", 0, 0x0002, [](P p) { return p.rec.space_limit == 0xFFFFFFFFu; }},
      {"HANG_FLAG=12", EC_THE_ARCHIVE_CONFIG_VALUE_OF_HANG_FLAG_IS, 0, nullptr},
      {"HANG_FLAG=-1", EC_THE_ARCHIVE_CONFIG_VALUE_OF_HANG_FLAG_IS, 0, nullptr},
      {"HANG_FLAG=+0", 0, 0x0100, [](P p) { return p.rec.hang_flag == 0; }},
      {"TYPE=ASYNC,ARCH_SEND_DELAY=5", 0, 0x0180, [](P p) { return p.rec.send_delay == 5; }},
      {"TYPE=SUBSCRIBE,ARCH_SEND_DELAY=5", 0, 0x0080, nullptr},
      // The delay's second bit is set even when a later item fails.
      {"TYPE=ASYNC,ARCH_SEND_DELAY=5,COLOR=1", EC_INVALID_ATTRIBUTE_OF_ARCHIVE_CONFIG, 0x0180, nullptr},
      {"ARCH_SUBSCRIBE_MODE=1", 0, 0x0020, [](P p) { return p.rec.arch_type == ARCH_TYPE_SUBSCRIBE; }},
      {"ARCH_THRESHOLD_PER_SECOND=7", 0, 0x0040,
       [](P p) { return p.rec.arch_type == ARCH_TYPE_SUBSCRIBE && p.rec.threshold_per_second == 7; }},
      {"TYPE=LOCAL,ARCH_SUBSCRIBE_MODE=1", 0, 0x0020, [](P p) { return p.rec.arch_type == ARCH_TYPE_LOCAL; }},
      {"RAFT_VOTE_INTERVAL=0", 0, 0x0004, [](P p) { return p.vote == 0; }},
      {"RAFT_VOTE_INTERVAL=+20", EC_INVALID_ATTRIBUTE_VALUE_OF_ARCHIVE, 0, nullptr},
      {"RAFT_VOTE_INTERVAL=9", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"RAFT_VOTE_INTERVAL=3600001", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_RECOVER_TIME=0", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_RECOVER_TIME=86400", 0, 0x0008,
       [](P p) { return p.rec.recover_time == 86400 && p.rec.recover_time_cfg == 86400; }},
      {"WAIT_APPLY=2", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_FAILOVER=1", 0, 0x0010, [](P p) { return p.rec.failover == 1; }},
      {"ARCH_DEST_PORT=65535", EC_INVALID_PORT, 0, nullptr},
      {"ARCH_DEST_PORT=65534", 0, 0, [](P p) { return p.rec.dest_port == 65534; }},
      {"ARCH_DEST_ID=32", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_CENTER_ID=18,ARCH_DISTRICT_ID=3,ARCH_CENTER_COMMIT=1,ARCH_VOTE_PRIORITY=4", 0, 0,
       [](P p) {
         // Several keys in one statement all take effect. None of these four has a bit, so the
         // expected mask is 0 and a caller can't learn from it that they were given.
         return p.rec.center_id == 18 && p.rec.district_id == 3 && p.rec.center_commit == 1 && p.rec.vote_priority == 4;
       }},
      {"ARCH_VOTE_PRIORITY=19", EC_INVALID_ARGUMENT_VALUE, 0, nullptr},
      {"ARCH_DEST_IP=" + std::string(65, '1'), EC_THE_IP_FOR_XMAL_OF_THE_ARCHIVE_DEST_IS, 0, nullptr},
      {"ARCH_TIMER_NAME=" + std::string(128, 't'), EC_TIMER_NAME_SPECIFIED_IS_TOO_LONG, 0, nullptr},
      {"INCOMING_PATH=/in, ARCH_FLUSH_BUF_SIZE=8", 0, 0x0100,
       [](P p) { return !std::strcmp(p.rec.timer_name, "/in") && p.rec.flush_buf_size == 8; }},
      {"INCOMING_PATH=/" + std::string(256, 'i'), EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO, 0, nullptr},
      {"DEST=" + std::string(272, 'd'), 0, 0, [](P p) { return std::strlen(p.dest) == 272; }},
      // A DEST too long ends the parse before the delay's second bit.
      {"TYPE=ASYNC,ARCH_SEND_DELAY=5,DEST=" + std::string(273, 'd'), EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO,
       0x0080, nullptr},
      {"a = b = c", EC_INVALID_ATTRIBUTE_OF_ARCHIVE_CONFIG, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.rc, c.rc);
    // Compared for failed parses too, because bits set before the failing item stay set.
    EXPECT_EQ(p.keys, c.keys);
    if (c.check) {
      EXPECT_TRUE(c.check(p));
    }
  }
  // The outputs are null as well, so the missing text has to be noticed before anything is written
  // through them.
  EXPECT_EQ(arch_cfg_parse_sql(nullptr, nullptr, nullptr, nullptr, nullptr), EC_INVALID_ARCHIVE_CONFIG_INFORMATION);
}

TEST_F(ArchChange, AdditionsWithTheirLimitsAndDrops) {
  ASSERT_EQ(load(""), 0);
  // Nothing but LOCAL may come first.
  Parsed rt = record("TYPE=REALTIME,DEST=inst2");
  // Set to something other than null first, so that the test below can see the refused call clear
  // it.
  arch_dest_cfg* out = &rt.rec;
  EXPECT_EQ(arch_cfg_add_march(nullptr, &rt.rec, &out), EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(arch_cfg_add_remote(nullptr, (local_ + "in").c_str(), "INST3", 0, 128, 1, 2, &out),
            EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST);
  for (int i = 1; i <= 8; i++) {
    SCOPED_TRACE(i);
    // The path is passed with a trailing slash and must be stored without it, or the same
    // directory could be added twice in two spellings.
    ASSERT_EQ(arch_cfg_add_local(nullptr, (local_ + std::to_string(i) + "/").c_str(), 0, 128, 1, 2, &out), 0);
    EXPECT_STREQ(out->name, num("ARCHIVE_LOCAL", i).c_str());
    EXPECT_EQ(out->dest, local_ + std::to_string(i));
  }
  // A copy of the file with the list full, for comparison after the refusals below.
  const std::string eight = read_file(file());
  EXPECT_NE(eight.find("[ARCHIVE_LOCAL8]"), std::string::npos);
  // Refused additions leave list and file as they were.
  EXPECT_EQ(arch_cfg_add_local(nullptr, (local_ + "9").c_str(), 0, 128, 1, 2, &out), EC_THE_NUMBER_OF_LOCAL_ARCHIVE);
  // The list is already full here, yet the answer is the duplicate code: that check comes before
  // the limit.
  EXPECT_EQ(arch_cfg_add_local(nullptr, (local_ + "1").c_str(), 0, 128, 1, 2, &out), EC_DUPLICATE_ARCHIVE_DESTINATION);
  // The record itself is well formed and passes its own check; it is the addition that looks for
  // the instance among the MAL sites.
  Parsed bad = record("TYPE=REALTIME,DEST=inst9");  // no MAL site
  EXPECT_EQ(arch_cfg_add_march(nullptr, &bad.rec, &out), EC_INVALID_ARCHIVE_CONFIG_DESTINATION);
  EXPECT_EQ(listed(), 8u);
  EXPECT_EQ(read_file(file()), eight);

  // append changes the fixture's path for good, so from here on local_ ends in 8. The second drop
  // below therefore names the same destination, which is gone by then.
  ASSERT_EQ(arch_cfg_drop(local_.append("8").c_str()), 0);
  EXPECT_EQ(read_file(file()).find("[ARCHIVE_LOCAL8]"), std::string::npos);
  EXPECT_EQ(arch_cfg_drop(local_.c_str()), EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST);

  // The record refused at the start is used again and now passes, since LOCAL destinations exist.
  // A refusal leaves the caller's record fit for another try.
  ASSERT_EQ(arch_cfg_add_march(nullptr, &rt.rec, &out), 0);
  EXPECT_STREQ(out->name, "ARCHIVE_REALTIME1");
  EXPECT_STREQ(out->dest, "INST2");
  EXPECT_NE(out, &rt.rec);  // the caller keeps its record
  Parsed tl = record("TYPE=TIMELY,DEST=inst3");
  EXPECT_EQ(arch_cfg_add_timely(nullptr, &tl.rec, &out), EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY);
  // Parsed without the instance step, because a subscriber is given as a connection string in its
  // own argument and not as an instance list.
  Parsed sub = parse("TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=1");
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &sub.rec, "u/p@h:5000", &out), EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH);
  // What the additions wrote reads back to the same list.
  const std::string text = read_file(file());
  ASSERT_EQ(load(text), 0);
  // Seven LOCAL destinations are left after the drop, and the REALTIME one makes eight.
  EXPECT_EQ(listed(), 8u);
  EXPECT_NE(arch_cfg_find_by_dest_low("INST2"), nullptr);
  // A standby without REALTIME or TIMELY takes no SYNC destination.
  ASSERT_EQ(arch_cfg_drop("INST2"), 0);
  Parsed sy = record("TYPE=SYNC,DEST=inst2");
  // The same record is refused with 2 and accepted with 0 on the next line, so the third argument
  // alone decides.
  EXPECT_EQ(arch_cfg_add_sync(nullptr, &sy.rec, 2, &out), EC_INVALID_ARCHIVE_CONFIG_TYPE);
  EXPECT_EQ(arch_cfg_add_sync(nullptr, &sy.rec, 0, &out), 0);
  EXPECT_STREQ(out->name, "ARCHIVE_SYNC1");
}

TEST_F(ArchChange, RemoteAndSubscriberAdditions) {
  ASSERT_EQ(load(local()), 0);
  arch_dest_cfg* out = nullptr;
  const std::string in = local_ + "_in";
  // inst1 is this instance's own name, and lower case does not get it past the check.
  EXPECT_EQ(arch_cfg_add_remote(nullptr, in.c_str(), "inst1", 0, 128, 0, 2, &out), EC_ARCHIVE_DESTINATION_CANNOT_BE_THE);
  // The incoming path is the directory of the loaded LOCAL destination, and two destinations may
  // not share one.
  EXPECT_EQ(arch_cfg_add_remote(nullptr, local_.c_str(), "inst3", 0, 128, 0, 2, &out),
            EC_THE_PATH_EXISTS_SPECIFIED_BY_INCOMING);
  ASSERT_EQ(arch_cfg_add_remote(nullptr, in.c_str(), "inst3", 0, 128, 0, 2, &out), 0);
  EXPECT_STREQ(out->timer_name, "INST3");
  // None of the arguments is 1, so the addition sets this flag itself.
  EXPECT_EQ(out->hang_flag, 1);
  // A REMOTE destination is dropped by its instance name, although its dest holds the path.
  ASSERT_EQ(arch_cfg_drop("INST3"), 0);
  Parsed sub = parse("TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=1,ARCH_TIMER_NAME=T1");
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &sub.rec, "u/p@localhost:5236", &out), EC_ARCHIVE_DESTINATION_CANNOT_BE_THE);
  ASSERT_EQ(arch_cfg_add_subscribe(nullptr, &sub.rec, "  u/p@h:5000 ", &out), 0);
  EXPECT_STREQ(out->dest, "u/p@h:5000");
  EXPECT_STREQ(out->name, "ARCHIVE_SUBSCRIBE1");
  // The string repeats the one already listed, but the answer is the limit of one subscriber and
  // not the duplicate code. For LOCAL it is the other way round.
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &sub.rec, "u/p@h:5000", &out), EC_THE_NUMBER_OF_SUBSCRIBE_ARCHIVE);
  // Asynchronous ones need their timer and no subscriber.
  Parsed as = record("TYPE=ASYNC,DEST=inst2,ARCH_TIMER_NAME=T1");
  EXPECT_EQ(arch_cfg_add_timer(nullptr, &as.rec, &out), EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH);
  // This form takes the listed record itself instead of a destination text. Removing the
  // subscriber is what lets the asynchronous addition below go through.
  ASSERT_EQ(arch_cfg_drop_low(arch_cfg_find_subscribe()), 0);
  Parsed no_timer = record("TYPE=ASYNC,DEST=inst2,ARCH_TIMER_NAME=T9");
  EXPECT_EQ(arch_cfg_add_timer(nullptr, &no_timer.rec, &out), EC_TIMER_NOT_EXIST);
  ASSERT_EQ(arch_cfg_add_timer(nullptr, &as.rec, &out), 0);
  EXPECT_STREQ(out->name, "ARCHIVE_ASYNC1");
  EXPECT_EQ(arch_cfg_drop_low(&as.rec), EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST);  // not a listed one
}

TEST_F(ArchChange, ReplacingRecordIsCheckedAndFilled) {
  // The timer T0 is not in the timer file. The load accepts it because timers are not checked by
  // default, and the rows below rely on a listed destination with an unknown timer.
  ASSERT_EQ(load(local() + dest("A", "ASYNC", "inst2", "ARCH_TIMER_NAME = T0\n") +
                 dest("M", "REMOTE", "inst3", "ARCH_INCOMING_PATH = " + local_ + "_in\n")),
            0);
  arch_dest_cfg* l = arch_cfg_find_by_dest_low(local_.c_str());
  arch_dest_cfg* a = arch_cfg_find_by_dest_low("INST2");
  // The lookup by destination finds a REMOTE one by its instance name too.
  arch_dest_cfg* m = arch_cfg_find_by_dest_low("INST3");
  ASSERT_TRUE(l != nullptr && a != nullptr && m != nullptr);
  // existing is the listed destination that the parsed record would replace. Keys missing from the
  // statement are taken from it where it has a fitting value, so one statement can pass for one
  // destination and fail for another: TYPE=REMOTE passes for M, which has an incoming path, and
  // fails for the LOCAL one.
  struct Case {
    const char* text;
    arch_dest_cfg* existing;
    i32 rc;
    const char* dest_text;
  } cases[] = {
      {"TYPE=LOCAL,FILE_SIZE=63", l, EC_THE_ARCHIVE_CONFIG_VALUE_OF_FILE_SIZE_IS, nullptr},
      {"TYPE=LOCAL,SPACE_LIMIT=1000", l, EC_THE_ARCHIVE_CONFIG_VALUE_OF_SPACE_LIMIT, nullptr},
      {"TYPE=LOCAL,SPACE_LIMIT=1024", l, 0, nullptr},
      {"TYPE=LOCAL,ARCH_FAILOVER=1", l, EC_INVALID_INI_CONFIG_PARAMETER, nullptr},
      {"TYPE=RAFT", l, EC_INVALID_ARCHIVE_CONFIG_TYPE, nullptr},
      {"TYPE=ASYNC", m, EC_NOT_SPECIFIED_TIMER_NAME, nullptr},  // a remote one has no timer to keep
      {"TYPE=ASYNC,ARCH_TIMER_NAME=NOPE", a, EC_TIMER_NOT_EXIST, nullptr},
      {"TYPE=REMOTE", l, EC_DOES_NOT_SPECIFIED_INCOMING_PATH, nullptr},
      {"TYPE=REMOTE", m, 0, nullptr},  // keeps its incoming path
      // The subscriber takes the timer T0 of the one it replaces, which does not exist.
      {"TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=1", a, EC_TIMER_NOT_EXIST, "u/p@h:5000"},
      {"TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=2,ARCH_TIMER_NAME=T1", a, EC_INVALID_INI_CONFIG_VALUE, " u/p@h:5000"},
      {"TYPE=SUBSCRIBE,ARCH_TIMER_NAME=T1", a, EC_INVALID_INI_CONFIG_VALUE, "u/p@h:5000"},  // mode 0 kept from A
      {"TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=3,ARCH_TIMER_NAME=T1", a, 0, "u/p@h:5000"},
      {"TYPE=SUBSCRIBE,ARCH_SUBSCRIBE_MODE=3,ARCH_TIMER_NAME=T1", a, EC_ARCHIVE_DESTINATION_CANNOT_BE_THE,
       "u/p@localhost:5236"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(c.text);
    // Every row must parse, so the code expected below comes from the later check. FILE_SIZE=63
    // fits its field and gets through the parser, but is below the smallest size allowed.
    ASSERT_EQ(p.rc, 0);
    arch_cfg_sys_enter();
    // The key mask goes along with the record because a zero field does not say whether the
    // statement set it or left it out.
    EXPECT_EQ(arch_cfg_validate_for_modify(nullptr, &p.rec, c.existing, p.keys, c.dest_text), c.rc);
    arch_cfg_sys_exit();
  }
  // Without a replacing record there is nothing to check, and the call succeeds.
  EXPECT_EQ(arch_cfg_validate_for_modify(nullptr, nullptr, l, 0, nullptr), 0);
  // With ARCH_LOCAL_SHARE 1 the incoming path may not change.
  ASSERT_EQ(load("ARCH_LOCAL_SHARE = 1\n" + local() +
                 dest("M", "REMOTE", "inst3", "ARCH_INCOMING_PATH = " + local_ + "_in\n")),
            0);
  Parsed p = parse("TYPE=REMOTE,INCOMING_PATH=" + local_ + "_other");
  // Looked up again, because the pointers taken above belong to the list before this load.
  arch_dest_cfg* remote = arch_cfg_find_remote_by_inst_name("INST3");
  ASSERT_NE(remote, nullptr);
  arch_cfg_sys_enter();
  EXPECT_EQ(arch_cfg_validate_for_modify(nullptr, &p.rec, remote, p.keys, nullptr),
            EC_CANNOT_CHANGE_INCOMING_PATH_WHEN_ARCH);
  Parsed same = parse("TYPE=REMOTE,INCOMING_PATH=" + local_ + "_in");
  // Naming the path that is already in use is allowed. The rule compares the two paths and does
  // not refuse the key as such.
  EXPECT_EQ(arch_cfg_validate_for_modify(nullptr, &same.rec, remote, same.keys, nullptr), 0);
  arch_cfg_sys_exit();
}

TEST(ArchChanging, NodeAndWholeInstanceFlags) {
  // Starts from a fresh record, so no flag left by an earlier test can affect the codes below.
  arch_cfg_sys_init_env();
  EXPECT_EQ(arch_set_cfg_changing(3), 0);
  // Setting the same node twice is no error and is not counted: the single reset of node 3 below
  // undoes both calls.
  EXPECT_EQ(arch_set_cfg_changing(3), 0);
  EXPECT_EQ(arch_set_cfg_changing(255), EC_SYSTEM_IN_STATUS_CHANGING);
  EXPECT_EQ(arch_set_cfg_changing(5), 0);
  arch_reset_cfg_changing(3);
  EXPECT_EQ(arch_set_cfg_changing(255), EC_SYSTEM_IN_STATUS_CHANGING);  // node 5 still changing
  arch_reset_cfg_changing(5);
  // 255 stands for the whole instance and is granted once no node is changing. From then on it
  // keeps single nodes out, as the next line shows.
  EXPECT_EQ(arch_set_cfg_changing(255), 0);
  EXPECT_EQ(arch_set_cfg_changing(1), EC_SYSTEM_IN_STATUS_CHANGING);
  // The node number is checked before the state: 8 is out of range and is reported as such,
  // although the whole instance is changing at this point.
  EXPECT_EQ(arch_set_cfg_changing(8), EC_INVALID_ARGUMENT_VALUE);
  arch_reset_cfg_changing(255);
  EXPECT_EQ(arch_cfg_sys_get()->cfg_changing, 0);
  arch_cfg_sys_release();
}

}  // namespace
