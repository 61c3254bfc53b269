// The creation tool's multi-instance description: key rules as one table,
// role resolution and the same-host checks as tables of whole files, the
// limits, and what is loaded written back and read again.
#include <gtest/gtest.h>

#include <string>

#include "cfg_dll/cluster/minit_cfg.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "support/temp_dir.h"

namespace {

// The tables tell three refusals apart: a key this file does not know, a value outside its rules,
// and a line or role that does not fit the whole file. The split is not by key alone: SYS_MODE =
// standby2 gives BAD_FILE, while PAGE_SIZE = 12 gives BAD_VALUE.
constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;
constexpr i32 BAD_FILE = EC_INVALID_INI_FILE;

// One instance section with its own host, ports and paths.
std::string inst(const std::string& name, const std::string& host, int port, const std::string& extra = "") {
  // The MAL port is the listener port plus one, so sections sharing a host need ports at least two
  // apart. The extra lines come last, so a key repeated there follows the one set here: S1 in the
  // write-back test gets 5101 first and then 0, and ends with 0.
  return "[" + name + "]\nINST_HOST_ADDR = " + host + "\nINST_LSNR_PORT = " + std::to_string(port) +
         "\nMAL_LSNR_PORT = " + std::to_string(port + 1) + "\nDB_PATH = /db/" + name + "\n" + extra;
}

// Works on the one global record, minit_cfg_sys. The tests load file after file without destroying
// it in between, mostly with the same section names, so they rely on each minit_cfg_sys_init
// replacing what the last one left. TearDown empties the record for the next test.
class MinitCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes its file
    // without a directory; TearDown still runs.
    ASSERT_FALSE(dir_.path.empty());
    aq_enable_print();
  }
  void TearDown() override { minit_cfg_sys_destroy(); }
  // Stderr is captured on every load, also when the caller passes no string for it. The capture
  // has to end before the return, because gtest allows only one at a time and the next load starts
  // another.
  i32 load(const std::string& text, std::string* printed = nullptr) {
    ::testing::internal::CaptureStderr();
    const i32 rc = minit_cfg_sys_init(nullptr, dir_.put("minit.ini", text).c_str());
    const std::string p = ::testing::internal::GetCapturedStderr();
    if (printed != nullptr) *printed = p;
    return rc;
  }
  // Formats the loaded record in memory, without a file. The check is an EXPECT because gtest's
  // ASSERT macros need a function returning void. The text is taken by its length, and a buffer
  // that never got any data counts as empty text.
  static std::string written() {
    cl::text_buf t;
    minit::write_text(t);
    EXPECT_FALSE(t.failed);
    return t.data == nullptr ? std::string() : std::string(t.data, t.len);
  }
  TempDir dir_{"minit"};
};

}  // namespace

TEST_F(MinitCfg, KeysAndValues) {
  // Lengths at or past the limits: DB_NAME takes 128 characters and refuses 129, while 256 for
  // TIME_ZONE, 64 for a host and 129 for PRIMARY_INST are refused.
  const std::string n128(128, 'n'), n256(256, 'v'), h64(64, 'h'), p129(129, 'p');
  struct {
    std::string global, in_a;  // a line before the sections, a line in [A]
    i32 rc;
    const char* msg;
    // Points to the field to compare with want after the load; nullptr where only the code or the
    // message counts.
    i32 minit_cfg_sys_t::*field;
    i32 want;
  } cases[] = {
      {"PAGE_SIZE = 8\n", "", 0, "", &minit_cfg_sys_t::page_size, 8},
      {"PAGE_SIZE = 32\n", "", 0, "", &minit_cfg_sys_t::page_size, 32},
      {"PAGE_SIZE = 010\n", "", 0, "", &minit_cfg_sys_t::page_size, 8},  // octal
      {"PAGE_SIZE = 0x10\n", "", 0, "", &minit_cfg_sys_t::page_size, 16},
      {"PAGE_SIZE = 12\n", "", BAD_VALUE, "", nullptr, 0},
      {"CASE_SENSITIVE = 08\n", "", BAD_VALUE, "", nullptr, 0},  // not octal: refused, not read as 0
      {"PAGE_SIZE = x\n", "", BAD_VALUE, "", nullptr, 0},
      {"EXTENT_SIZE = 16\n", "", 0, "", &minit_cfg_sys_t::extent_size, 16},
      {"EXTENT_SIZE = 24\n", "", BAD_VALUE, "", nullptr, 0},
      {"LOG_SIZE = 63\n", "", BAD_VALUE, "", nullptr, 0},
      {"LOG_SIZE = 2048\n", "", 0, "", &minit_cfg_sys_t::log_size, 2048},
      {"LOG_SIZE = 99999999999999999999\n", "", BAD_VALUE, "", nullptr, 0},
      {"ARCH_SPACE_LIMIT = 0\n", "", 0, "", &minit_cfg_sys_t::arch_space_limit, 0},
      {"ARCH_SPACE_LIMIT = 500\n", "", BAD_VALUE, "", nullptr, 0},
      {"ARCH_SPACE_LIMIT = 1024\n", "", 0, "", &minit_cfg_sys_t::arch_space_limit, 1024},
      {"ARCH_HANG_FLAG = 3\n", "", BAD_VALUE, "", nullptr, 0},
      {"", "", 0, "", &minit_cfg_sys_t::arch_file_size, 128},  // defaults
      {"", "", 0, "", &minit_cfg_sys_t::page_check, -1},
      {"DB_NAME = " + n128 + "\n", "", 0, "", nullptr, 0},
      {"DB_NAME = " + n128 + "x\n", "", BAD_VALUE, "", nullptr, 0},  // refused, never cut
      {"TIME_ZONE = " + n256 + "\n", "", BAD_VALUE, "", nullptr, 0},
      {"NO_SUCH_KEY = 1\n", "", BAD_KEY, "", nullptr, 0},
      {"MAL_PORT = 5000\n", "", BAD_KEY, "", nullptr, 0},  // another file's key
      {"INST_LSNR_PORT = 1\n", "", BAD_FILE, "", nullptr, 0},  // before any section
      {"", "PAGE_SIZE = 16\n", 0, "", &minit_cfg_sys_t::page_size, 16},  // global inside a section
      {"", "INST_HOST_ADDR = " + h64 + "\n", BAD_VALUE, "", nullptr, 0},
      {"", "MPP_SEQNO = 65535\n", BAD_VALUE, "", nullptr, 0},
      {"", "DB_PATH = /\n", BAD_VALUE, "db path value error\n", nullptr, 0},
      {"", "SYS_MODE = standby2\n", BAD_FILE, "A sys mode invalid\n", nullptr, 0},
      {"", "PRIMARY_INST = " + p129 + "\n", BAD_FILE, "", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global + c.in_a);
    std::string printed;
    // The case's line follows a complete section, so INST_HOST_ADDR or DB_PATH in it is the second
    // one, and the refusal comes from that line and not from a missing key. The section is named
    // in lower case, yet messages print it as A.
    EXPECT_EQ(load(c.global + inst("a", "h", 5000, c.in_a), &printed), c.rc);
    // An empty msg means that the output is not compared, not that nothing may be printed.
    if (c.msg[0] != '\0') {
      EXPECT_NE(printed.find(c.msg), std::string::npos) << printed;
    }
    if (c.rc != 0) {  // a failed read leaves nothing
      EXPECT_EQ(minit_cfg_sys.n_inst, 0u);
    }
    if (c.field != nullptr) {
      EXPECT_EQ(minit_cfg_sys.*c.field, c.want);
    }
  }
  // Paths lose one trailing separator; names and primary names are upper-cased.
  ASSERT_EQ(load(inst("a", "h", 5000, "ARCH_PATH = /arch/a/\nPRIMARY_INST = p\n")), 0);
  const minit_inst* a = minit_cfg_find_by_name("A");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "A");
  EXPECT_STREQ(a->arch_path, "/arch/a");
  EXPECT_STREQ(a->primary_name, "P");
  // No MPP_SEQNO line was given. The unset mark has to differ from 0, which is a number a primary
  // may carry, as P1 does in the role tests.
  EXPECT_EQ(a->mpp_seqno, MINIT_SEQNO_UNSET);
  // The line reader skips empty values; a caller storing one is refused.
  minit_inst* cur = minit_cfg_find_by_name("a");
  for (const char* key : {"INST_HOST_ADDR", "DB_PATH", "ARCH_PATH", "SYS_MODE"}) {
    EXPECT_EQ(minit_cfg_add_value(cur, key, ""), BAD_VALUE) << key;
  }
  // An instance key without a current instance gives the same code as INST_LSNR_PORT placed before
  // any section.
  EXPECT_EQ(minit_cfg_add_value(nullptr, "DB_PATH", "/x"), BAD_FILE);
  // The refused empty value did not wipe the host stored by the load.
  EXPECT_STREQ(cur->host, "h");
}

TEST_F(MinitCfg, Roles) {
  const std::string mon = inst("monitor", "m", 6000);
  auto prim = [](const std::string& n, int port, int seq) {
    return inst(n, "h" + n, port, "SYS_MODE = primary\nMPP_SEQNO = " + std::to_string(seq) + "\n");
  };
  // The mode is written in mixed case and the primary's name is passed on as given, so rows can
  // show that neither depends on case: "p1" finds P1.
  auto stby = [](const std::string& n, int port, const std::string& p) {
    return inst(n, "h" + n, port, "SYS_MODE = Standby\nPRIMARY_INST = " + p + "\n");
  };
  std::string nine;
  // Nine standbys of one primary, enough to be refused as too many. Each has its own host, hS0 to
  // hS8, and ports two apart, so no same-host check can fail first.
  for (int i = 0; i < 9; ++i) nine += stby("S" + std::to_string(i), 7000 + 2 * i, "P1");
  // Where S1 cannot be linked (no primary named, itself, the monitor, or the unknown P9), P1 is
  // left without a standby as well. The rows want the message about S1, not the one about P1, so
  // the order of the checks matters here.
  struct {
    std::string text;
    i32 rc;
    const char* msg;
  } cases[] = {
      {mon + prim("P1", 5000, 0) + stby("S1", 5100, "p1"), 0, ""},
      {inst("monitor", "m", 6000, "SYS_MODE = PRIMARY\nMPP_SEQNO = 3\n") + prim("P1", 5000, 0) +
           stby("S1", 5100, "P1"),
       BAD_FILE, "monitor inst MONITOR mode is not normal\n"},
      {mon + prim("P1", 5000, 0) + prim("P2", 5200, 1) + stby("S1", 5100, "P1") + stby("S2", 5300, "P1") +
           stby("S3", 5400, "P1"),
       BAD_FILE, "primary P2 does not configured standby\n"},
      {mon + prim("P1", 5000, 0) + nine, BAD_FILE, "P1 inst has too many standby\n"},
      {mon + inst("N", "hn", 5500) + prim("P1", 5000, 0) + stby("S1", 5100, "P1"), BAD_FILE,
       "N is normal mode, mpp system is primary&standby mode.\n"},
      {mon + inst("P1", "h", 5000, "SYS_MODE = PRIMARY\n") + stby("S1", 5100, "P1"), BAD_FILE,
       "P1 primary inst does not configured mpp seqno\n"},
      {mon + prim("P1", 5000, 0) + inst("S1", "hs", 5100, "SYS_MODE = STANDBY\n"), BAD_FILE,
       "standby S1 does not configured primary inst\n"},
      {mon + prim("P1", 5000, 0) + stby("S1", 5100, "s1"), BAD_FILE, "S1's primary inst is monitor or self.\n"},
      {mon + prim("P1", 5000, 0) + stby("S1", 5100, "Monitor"), BAD_FILE, "S1's primary inst is monitor or self.\n"},
      {mon + prim("P1", 5000, 0) + stby("S1", 5100, "P9"), BAD_FILE, "can't find primary inst of S1\n"},
      {mon + prim("P1", 5000, 0) + stby("S1", 5100, "P1") + stby("S2", 5200, "S1"), BAD_FILE,
       "S1 inst not in primary mode\n"},
      {prim("P1", 5000, 0) + stby("S1", 5100, "P1"), BAD_FILE, "mpp system does not configured monitor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    std::string printed;
    EXPECT_EQ(load(c.text, &printed), c.rc);
    if (c.msg[0] != '\0') {
      EXPECT_NE(printed.find(c.msg), std::string::npos) << printed;
    }
  }
  // Without roles nothing is linked and the flag stays 0.
  ASSERT_EQ(load(mon + inst("A", "ha", 5000)), 0);
  EXPECT_EQ(minit_cfg_sys.ps_flag, 0);
  // Two standbys in file order under their primary; resolving again does not
  // link them twice.
  ASSERT_EQ(load(stby("S2", 5300, "P1") + mon + prim("P1", 5000, 0) + stby("S1", 5100, "P1")), 0);
  EXPECT_EQ(minit_cfg_sys.ps_flag, 1);
  ASSERT_EQ(minit_resolve_lst_stdbys(), 0);
  const minit_inst* p = minit_cfg_find_by_name("p1");
  ASSERT_NE(p, nullptr);
  // The load has already resolved the roles once, so a second pass that appended to the old list
  // would count 4 here.
  ASSERT_EQ(p->n_stdby, 2u);
  EXPECT_STREQ(p->stdby_first->name, "S2");
  EXPECT_STREQ(p->stdby_last->name, "S1");
  EXPECT_EQ(p->stdby_last->stdby_prev, p->stdby_first);
  EXPECT_EQ(p->stdby_first->stdby_next, p->stdby_last);
}

TEST_F(MinitCfg, SameHostChecks) {
  // Unlike inst, sets both ports and the path freely, so two sections can clash in exactly one of
  // them.
  auto one = [](const std::string& n, const std::string& host, int lsnr, int mal, const std::string& db,
                const std::string& extra = "") {
    return "[" + n + "]\nINST_HOST_ADDR = " + host + "\nINST_LSNR_PORT = " + std::to_string(lsnr) +
           "\nMAL_LSNR_PORT = " + std::to_string(mal) + "\nDB_PATH = " + db + "\n" + extra;
  };
  // Ports clash across kinds: B's MAL port 5000 meets A's listener port 5000. Paths are compared
  // without regard to case or a trailing separator, so /d/x equals /D/X/, while hosts are compared
  // with case. The mpp_seqno must be unique across hosts too: h1 and h2 may share ports and paths,
  // but not number 4.
  struct {
    std::string text;
    i32 rc;
    const char* msg;
  } cases[] = {
      {"PAGE_SIZE = 8\n", BAD_VALUE, "ERROR: minit_cfg_sys contains 0 inst\n"},
      {one("A", "h", 5000, 5000, "/a"), BAD_VALUE, "ERROR: lsnr port is same with mal port\n"},
      {one("A", "h", 5000, 5001, "/a") + one("B", "h", 6000, 5000, "/b"), BAD_VALUE,
       "ERROR: port is same on same host\n"},
      {one("A", "A", 5000, 5001, "/a") + one("B", "a", 5000, 5001, "/a"), 0, ""},  // hosts differ by case
      {one("A", "h", 5000, 5001, "/d/x") + one("B", "h", 6000, 6001, "/D/X/"), BAD_VALUE,
       "ERROR: db path is same on same host\n"},
      {one("A", "h", 5000, 5001, "/a", "ARCH_PATH = /ar\n") + one("B", "h", 6000, 6001, "/b", "ARCH_PATH = /AR\n"),
       BAD_VALUE, "ERROR: arch path is same on same host\n"},
      {one("A", "h", 5000, 5001, "/a") + one("B", "h", 6000, 6001, "/b"), 0, ""},  // no archive paths
      {one("A", "h1", 5000, 5001, "/a", "MPP_SEQNO = 4\n") + one("B", "h2", 5000, 5001, "/a", "MPP_SEQNO = 4\n"),
       BAD_VALUE, "ERROR: mpp_seqno is same between instance B and A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string printed;
    EXPECT_EQ(load(c.text, &printed), c.rc);
    if (c.msg[0] != '\0') {
      EXPECT_NE(printed.find(c.msg), std::string::npos) << printed;
    }
  }
}

TEST_F(MinitCfg, Limits) {
  minit_cfg_sys_destroy();
  // The longest section name accepted is 127 characters, one less than DB_NAME allows.
  const std::string n127(127, 'n');
  EXPECT_EQ(minit_cfg_create(nullptr, nullptr), EC_INVALID_CONFIGURATION_SECTION_NAME);
  EXPECT_EQ(minit_cfg_create("", nullptr), EC_INVALID_CONFIGURATION_SECTION_NAME);
  EXPECT_EQ(minit_cfg_create((n127 + "n").c_str(), nullptr), EC_INVALID_CONFIGURATION_SECTION_NAME);
  minit_inst* in = nullptr;
  ASSERT_EQ(minit_cfg_create(n127.c_str(), &in), 0);
  // The same name in upper case is a duplicate, since names are stored upper-cased.
  EXPECT_EQ(minit_cfg_create(std::string(127, 'N').c_str(), nullptr), EC_DUPLICATE_CONFIGURATION_NAME);
  EXPECT_EQ(minit_cfg_find_by_name(n127.c_str()), in);
  minit_cfg_sys_destroy();
  EXPECT_EQ(minit_cfg_sys.first, nullptr);

  // 1024 instances load; a 1025th fails the read and leaves the record empty.
  std::string text;
  for (int i = 0; i < 1024; ++i) {
    const std::string n = std::to_string(i);
    // Every instance has its own host, so all of them can use port 5000 and only the count is
    // tested.
    text += inst(std::string("I").append(n), std::string("h").append(n), 5000);
  }
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(minit_cfg_sys.n_inst, 1024u);
  EXPECT_EQ(load(text + inst("LAST", "hl", 5000)), EC_TOO_MUCH_MAL_CONFIGURATION);
  EXPECT_EQ(minit_cfg_sys.n_inst, 0u);
  EXPECT_EQ(minit_cfg_sys.first, nullptr);
}

TEST_F(MinitCfg, WrittenTextReadsBackTheSame) {
  const std::string text =
      "EXTENT_SIZE = 32\nPAGE_SIZE = 16\nLOG_SIZE = 256\nCASE_SENSITIVE = 0\nUNICODE_FLAG = 1\n"
      "DB_NAME = ' odd;name '\nTIME_ZONE = +08:00\nPAGE_CHECK = 2\nARCH_FILE_SIZE = 64\n"
      "ARCH_SPACE_LIMIT = 2048\nARCH_HANG_FLAG = 0\n" +
      inst("monitor", "m", 6000) +
      inst("P1", "h", 5000, "SYS_MODE = PRIMARY\nMPP_SEQNO = 0\nARCH_PATH = /arch/p1\n") +
      inst("S1", "h", 5100, "SYS_MODE = STANDBY\nPRIMARY_INST = P1\nMAL_LSNR_PORT = 0\n") +
      // Paths keeping separators after the reader's cuts (two for a database
      // path, one for an archive path).
      "[S2]\nSYS_MODE = STANDBY\nPRIMARY_INST = P1\nINST_LSNR_PORT = 7000\nDB_PATH = /db/s2////\n"
      "ARCH_PATH = /arch/s2//\n";
  // Apart from quoting and separators, this text holds zeros (CASE_SENSITIVE, ARCH_HANG_FLAG, P1's
  // number, S1's MAL port) and a section without a host or MAL port; the writer must keep a given
  // 0 apart from a key that was left out.
  ASSERT_EQ(load(text), 0);
  const std::string first = written();
  // The spaces at both ends and the semicolon survive only inside quotes, so the writer has to put
  // them back.
  EXPECT_NE(first.find("' odd;name '"), std::string::npos) << first;
  ASSERT_EQ(load(first), 0) << first;
  EXPECT_STREQ(minit_cfg_sys.db_name, " odd;name ");
  EXPECT_EQ(minit_cfg_sys.arch_hang_flag, 0);
  EXPECT_EQ(minit_cfg_find_by_name("S1")->mal_port, 0);
  // Checked after the second read. The first read made /db/s2// of /db/s2////; written bare, that
  // would lose two more separators and come back as /db/s2, so the writer has to make up for the
  // reader's cuts. The archive path needs the same for its single cut.
  EXPECT_STREQ(minit_cfg_find_by_name("S2")->db_path, "/db/s2//");
  EXPECT_STREQ(minit_cfg_find_by_name("S2")->arch_path, "/arch/s2/");
  // Writing what was read back gives the same text, so repeated saves do not drift, and fields not
  // checked one by one above are covered as far as they are written.
  EXPECT_EQ(written(), first);
}
