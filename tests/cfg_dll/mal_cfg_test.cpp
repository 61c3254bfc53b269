// The MAL site table: every key row of "qzmal.ini" with its range and
// storing rule, sections and duplicates, the look-ups, and the validation
// of the whole table against the own instance's parameters with the texts
// it reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cfg_dll/cluster/mal_cfg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "support/temp_dir.h"

namespace {

// Writes the slot of the global parameter record in memory, so a test can change a parameter
// between two loads without a parameter file.
void set_int(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(&global_ini_info, index), v); }
// The slot is used as a plain character array and strcpy checks no length, so a caller must pass
// text that fits the parameter's slot.
void set_text(u32 index, const char* v) {
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, index)), v);
}
i32 get_int(u32 index) { return ini_slot_get_int(ini_rec_slot(&global_ini_info, index)); }

// Builds one section of the file. The extra text follows MAL_PORT directly, so it belongs to the
// same section until it opens another, and each line in it must bring its own line end.
std::string site(const std::string& name, const std::string& inst, const std::string& host, int port,
                 const std::string& extra = "") {
  return "[" + name + "]\nMAL_INST_NAME = " + inst + "\nMAL_HOST = " + host + "\nMAL_PORT = " + std::to_string(port) +
         "\n" + extra;
}

class MalCfg : public ::testing::Test {
 protected:
  // The own instance is INST1 on port 5236, and the validation tests compare their sites with
  // these two values. The sizes 100 and 200 are what the table gives back when a file names no
  // MAL_BUF_SIZE or MAL_VPOOL_SIZE.
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    set_text(INI_INSTANCE_NAME, "INST1");
    set_int(INI_PORT_NUM, 5236);
    set_text(INI_CONFIG_PATH, dir_.path.c_str());
    set_text(INI_LISTEN_IP, "");
    set_int(INI_MAL_INI, 1);
    set_int(INI_DW_PORT, 0);
    set_int(INI_ARCH_INI, 0);
    set_int(INI_MAIL_BUF_SIZE, 100);
    set_int(INI_MAIL_VPOOL_SIZE, 200);
    // The hook is process-wide and one validation test sets it without taking it out, so it is
    // cleared here before each test.
    global_cfg_hook.special_addr = nullptr;
    mal_cfg_sys_pre_init();
  }
  void TearDown() override { mal_cfg_sys_destroy(); }

  // Goes through the real file reader: the text becomes qzmal.ini in the test's directory and is
  // then loaded. The buffer is emptied first, so a text found in it afterwards comes from this
  // load. A test may call it repeatedly, since a new load replaces the table; the same site S can
  // be loaded twice without counting as a duplicate.
  i32 load(const std::string& text, i32 check_self = 1) {
    dir_.put("qzmal.ini", text);
    buf_[0] = '\0';
    return mal_cfg_sys_init(nullptr, nullptr, check_self, buf_);
  }

  IniGuard guard_;
  TempDir dir_{"qzmal"};
  // Receives the text of a refused load; the tests compare it with the expected wording.
  char buf_[MAL_ERR_BUF_SIZE] = {};
};

// ---- key rows ------------------------------------------------------------------------

TEST_F(MalCfg, EveryKeyRowWithItsRangeAndStoringRule) {
  // One key with one value. A null field means that only the return code is checked. The text
  // checks yield a bool, which becomes a long, so they expect 1, while number fields expect the
  // stored value itself.
  struct Case {
    const char* key;
    const char* value;
    i32 rc;
    std::function<long(const mal_cfg_sys_t&, const mal_cfg&)> field;
    long want;
  };
  // The rows keep only the c_str pointers, so both strings must live as long as the table. A host
  // of 65 characters is one more than fits the 65-byte host buffers used in LookUps, which need a
  // byte for the terminator.
  const std::string h65(65, 'h'), p129(129, 'p');
  using R = const mal_cfg_sys_t&;
  using S = const mal_cfg&;
  // Out-of-range values are not all treated alike. Most are refused, but a MAL_CHECK_INTERVAL of 1
  // or 2 is raised to 3 and a MAL_COMBIN_BUF_SIZE of 1 to 127 becomes 128, while 0 stays 0 in
  // both. Numbers follow the C prefixes: 0x1000 gives 4096 and 010 gives 8. A MAL_MSG_ENCRYPT of 2
  // is accepted but leaves 0. Brackets around a host go only when an IPv6 address is inside, so
  // [notv6] keeps them.
  const Case cases[] = {
      {"MAL_INST_NAME", "inst9", 0, [](R, S s) { return std::string(s.mal_inst_name) == "INST9"; }, 1},
      {"MAL_HOST", "10.1.1.1", 0, [](R, S s) { return std::string(s.mal_host) == "10.1.1.1"; }, 1},
      {"MAL_HOST", "[fe80::1]", 0, [](R, S s) { return std::string(s.mal_host) == "fe80::1"; }, 1},
      {"MAL_HOST", "[notv6]", 0, [](R, S s) { return std::string(s.mal_host) == "[notv6]"; }, 1},
      {"MAL_HOST", h65.c_str(), EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_PORT", "0", 0, [](R, S s) { return s.mal_port; }, 0},
      {"MAL_PORT", "1023", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_PORT", "1024", 0, [](R, S s) { return s.mal_port; }, 1024},
      {"MAL_PORT", "65534", 0, [](R, S s) { return s.mal_port; }, 65534},
      {"MAL_PORT", "65535", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_PORT", "0x1000", 0, [](R, S s) { return s.mal_port; }, 4096},
      {"MAL_PORT", "-1", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_PORT", "12ab", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_PORT", "99999999999999999999999", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_CHECK_INTERVAL", "1", 0, [](R r, S) { return r.check_interval; }, 3},
      {"MAL_CHECK_INTERVAL", "2", 0, [](R r, S) { return r.check_interval; }, 3},
      {"MAL_CHECK_INTERVAL", "0", 0, [](R r, S) { return r.check_interval; }, 0},
      {"MAL_CHECK_INTERVAL", "1801", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_COMBIN_BUF_SIZE", "1", 0, [](R r, S) { return r.combin_buf_size; }, 128},
      {"MAL_COMBIN_BUF_SIZE", "127", 0, [](R r, S) { return r.combin_buf_size; }, 128},
      {"MAL_COMBIN_BUF_SIZE", "0", 0, [](R r, S) { return r.combin_buf_size; }, 0},
      {"MAL_COMBIN_BUF_SIZE", "131072", 0, [](R r, S) { return r.combin_buf_size; }, 131072},
      {"MAL_COMBIN_BUF_SIZE", "131073", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_SEND_THRESHOLD", "1023", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_SEND_THRESHOLD", "10000", 0, [](R r, S) { return r.send_threshold; }, 10000},
      {"MAL_CONN_FAIL_INTERVAL", "1", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_CONN_FAIL_INTERVAL", "2", 0, [](R r, S) { return r.conn_fail_interval; }, 2},
      {"MAL_COMPRESS_LEVEL", "010", 0, [](R r, S) { return r.compress_level; }, 8},
      {"MAL_COMPRESS_LEVEL", "11", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_INST_HOST", "[::1]", 0, [](R, S s) { return std::string(s.mal_inst_host) == "::1"; }, 1},
      {"MAL_INST_PORT", "0", 0, [](R, S s) { return s.mal_inst_port; }, 0},
      {"MAL_INST_PORT", "1000", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_LOGIN_TIMEOUT", "2", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_LOGIN_TIMEOUT", "3", 0, [](R r, S) { return r.login_timeout; }, 3},
      {"MAL_UTHR_FLAG", "1", 0, [](R r, S) { return r.uthr_flag; }, 77},
      {"MAL_UTHR_FLAG", "2", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_BUF_SIZE", "500001", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_VPOOL_SIZE", "0", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_SYS_BUF_SIZE", "500000", 0, [](R r, S) { return r.sys_buf_size; }, 500000},
      {"MAL_TEMP_PATH", "/x/y", 0, [](R r, S) { return std::string(r.temp_path) == "/x/y"; }, 1},
      {"MAL_LEAK_CHECK", "1", 0, [](R r, S) { return r.leak_check; }, 1},
      {"MAL_MESSAGE_CHECK", "2", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_DW_PORT", "0", 0, [](R, S s) { return s.mal_dw_port; }, 0},
      {"MAL_DW_PORT", "7000", 0, [](R, S s) { return s.mal_dw_port; }, 7000},
      {"MAL_LINK_MAGIC", "0", 0, [](R, S s) { return s.mal_link_magic; }, 0},
      {"MAL_LINK_MAGIC", "65535", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_USE_RDMA", "1", 0, [](R r, S) { return r.use_rdma; }, 1},
      {"MAL_RDMA_N_TSK", "0", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_RDMA_N_TSK", "33", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_INST_DW_PORT", "0", 0, [](R, S s) { return s.mal_inst_dw_port; }, 0},
      {"MAL_CHECK_TIMEOUT", "65534", 0, [](R r, S) { return r.check_timeout; }, 65534},
      {"MAL_CHECK_IP", "[::2]", 0, [](R r, S) { return std::string(r.check_ip) == "::2"; }, 1},
      {"MAL_MSG_ENCRYPT", "2", 0, [](R r, S) { return r.msg_encrypt; }, 0},
      {"MAL_MSG_ENCRYPT", "3", 0, [](R r, S) { return r.msg_encrypt; }, 3},
      {"MAL_MSG_ENCRYPT", "5", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_RDMA_MAGIC", "65534", 0, [](R, S s) { return s.mal_rdma_magic; }, 65534},
      {"MAL_PORT", "", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MAL_TEMP_PATH", p129.c_str(), EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"NO_SUCH_KEY", "1", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"ARCH_TYPE", "REALTIME", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
  };
  auto rec = std::make_unique<mal_cfg_sys_t>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // One record serves all rows, so it is zeroed for each. Without this the second row's section
    // "a" would be refused as a duplicate name, and values of earlier rows would show through.
    std::memset(static_cast<void*>(rec.get()), 0, sizeof *rec);
    // A marker no valid line could store: MAL_UTHR_FLAG = 1 must return 0 and still leave 77,
    // which shows that the key is accepted but its value is not kept.
    rec->uthr_flag = 77;
    mal_cfg* s = nullptr;
    ASSERT_EQ(mal_cfg_create("a", &s, rec.get(), "p"), 0);
    EXPECT_EQ(mal_cfg_add_value(rec.get(), s, c.key, c.value, "p"), c.rc);
    // An empty std::function tests false, so the refused rows skip the field check.
    if (c.field) {
      EXPECT_EQ(c.field(*rec, *s), c.want);
    }
  }
}

// Works on a record of its own instead of the global one, so the calls run in exactly the order
// written, with no file reader or validation between them.
TEST_F(MalCfg, SectionsGlobalKeysAndRdma) {
  auto rec = std::make_unique<mal_cfg_sys_t>();
  std::memset(static_cast<void*>(rec.get()), 0, sizeof *rec);
  mal_cfg* s = nullptr;
  // A site key before any section; a global key there is taken.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), nullptr, "MAL_PORT", "7000", "p"), EC_INVALID_INI_FILE);
  EXPECT_EQ(mal_cfg_add_value(rec.get(), nullptr, "MAL_CHECK_INTERVAL", "9", "p"), 0);
  EXPECT_EQ(rec->check_interval, 9);
  // RDMA zeroes the combining buffer whichever comes first.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), nullptr, "MAL_COMBIN_BUF_SIZE", "100", "p"), 0);
  // The 100 just set would be held as 128; switching RDMA on must reset it to 0.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), nullptr, "MAL_USE_RDMA", "1", "p"), 0);
  EXPECT_EQ(rec->combin_buf_size, 0);
  // The reverse order: with RDMA already on, the key still returns 0 as accepted, but the value is
  // dropped.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), nullptr, "MAL_COMBIN_BUF_SIZE", "100", "p"), 0);
  EXPECT_EQ(rec->combin_buf_size, 0);
  // Section names.
  EXPECT_EQ(mal_cfg_create("", &s, rec.get(), "p"), EC_INVALID_CONFIGURATION_SECTION_NAME);
  // Names may have up to 128 characters: 129 is refused here and 128 is taken on the next line.
  EXPECT_EQ(mal_cfg_create(std::string(129, 'n').c_str(), &s, rec.get(), "p"), EC_INVALID_CONFIGURATION_SECTION_NAME);
  EXPECT_EQ(mal_cfg_create(std::string(128, 'n').c_str(), &s, rec.get(), "p"), 0);
  EXPECT_EQ(mal_cfg_create("Site1", &s, rec.get(), "p"), 0);
  EXPECT_STREQ(s->mal_name, "SITE1");
  // The 128-character section took row 0, so this site is row 1; the two refused names used up no
  // row.
  EXPECT_EQ(s->seqno, 1);
  EXPECT_EQ(mal_cfg_create("SITE1", &s, rec.get(), "p"), EC_DUPLICATE_CONFIGURATION_NAME);
  // The pointer still held the first SITE1 before this call. A refusal clears it, so later keys
  // cannot land in the wrong site.
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(mal_cfg_create("site2", &s, rec.get(), "p"), 0);
  EXPECT_EQ(mal_cfg_add_value(rec.get(), s, "MAL_INST_NAME", "inst1", "p"), 0);
  ASSERT_EQ(mal_cfg_create("site3", &s, rec.get(), "p"), 0);
  // site2 gave the name as inst1 and site3 gives INST1; both are the same instance, because case
  // does not count.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), s, "MAL_INST_NAME", "INST1", "p"), EC_DUPLICATE_CONFIGURATION_NAME);
  // A global key inside a section sets the global value.
  EXPECT_EQ(mal_cfg_add_value(rec.get(), s, "MAL_LOGIN_TIMEOUT", "20", "p"), 0);
  EXPECT_EQ(rec->login_timeout, 20);
  // The table holds 2048 rows; the next section is refused.
  rec->n_site = MAL_MAX_SITES;
  // Only the counter was raised, no rows were filled, so the refusal has to come from the count.
  EXPECT_EQ(mal_cfg_create("more", &s, rec.get(), "p"), EC_TOO_MUCH_MAL_CONFIGURATION);
}

TEST_F(MalCfg, FileWithGlobalKeysOnlyAndDefaults) {
  // With MAL_INI at 0 and no own site required, a file that exists is still read, as the values
  // checked below show.
  set_int(INI_MAL_INI, 0);
  // The parameter says 1 and the file says 0; the 1 expected below shows that the parameter wins
  // for this flag.
  set_int(INI_MAL_UTHR_FLAG, 1);
  ASSERT_EQ(load("MAL_CHECK_INTERVAL = 1\nMAL_UTHR_FLAG = 0\nMAL_SEND_THRESHOLD = 4096\n", 0), 0);
  EXPECT_EQ(mal_cfg_get_n_site(), 0);
  EXPECT_EQ(mal_cfg_get_check_interval(), 3);
  EXPECT_EQ(mal_cfg_get_send_threshold(), 4096);
  EXPECT_EQ(mal_cfg_sys_get()->uthr_flag, 1);
  // This value and the login timeout are absent from the file and come from the defaults. The two
  // sizes after them come from the parameters set in SetUp.
  EXPECT_EQ(mal_cfg_get_conn_fail_interval(), 10);
  EXPECT_EQ(mal_cfg_get_login_timeout(), 15);
  EXPECT_EQ(mal_cfg_get_buf_size(), 100);
  EXPECT_EQ(mal_cfg_get_vpool_size(), 200);
  EXPECT_EQ(mal_cfg_rdma_n_tsk(), 10);
  // Without MAL_INI and without a file nothing is read.
  ASSERT_EQ(unlink((dir_ / "qzmal.ini").c_str()), 0);
  // With the file removed the load still returns 0, because neither MAL_INI nor the caller asks
  // for a configuration.
  EXPECT_EQ(mal_cfg_sys_init(nullptr, nullptr, 0, nullptr), 0);
  // A read failure empties the table: -994.
  set_int(INI_MAL_INI, 1);
  // The section [a] repeats [A], since names are compared without case. Site A was already read by
  // then, yet no row of it may remain.
  EXPECT_EQ(load(site("A", "INST1", "h", 7000) + "[a]\n"), EC_FAILED_TO_READ_MAL_CONFIGURATION);
  EXPECT_EQ(mal_cfg_get_n_site(), 0);
  EXPECT_EQ(mal_cfg_get_self(), nullptr);
  // Nor does a value it set before the failing line stay.
  EXPECT_EQ(load("MAL_CHECK_INTERVAL = 7\nMAL_SEND_THRESHOLD = 4096\n" + site("A", "INST1", "h", 7000) + "[a]\n"),
            EC_FAILED_TO_READ_MAL_CONFIGURATION);
  // The defaults 30 and 2048 are back in place of 7 and 4096, so a failed load leaves no mix of
  // old, new and default values.
  EXPECT_EQ(mal_cfg_sys_get()->check_interval, 30);
  EXPECT_EQ(mal_cfg_sys_get()->send_threshold, 2048);
}

// ---- look-ups ------------------------------------------------------------------------

TEST_F(MalCfg, LookUps) {
  // Three kinds of site: row 0 is the own one with an instance address, row 1 has the same host
  // written in other case, and row 2 has neither host nor port.
  ASSERT_EQ(load(site("A", "inst1", "h1", 7001, "MAL_INST_HOST = i1\nMAL_INST_PORT = 5236\nMAL_RDMA_MAGIC = 9\n") +
                 site("B", "inst2", "H1", 7002) + "[C]\nMAL_INST_NAME = inst3\n"),
            0)
      << buf_;
  EXPECT_EQ(mal_cfg_get_n_site(), 3);
  EXPECT_EQ(mal_cfg_get_self_seqno(), 0);
  EXPECT_STREQ(mal_cfg_get_self_inst_name(), "INST1");
  EXPECT_EQ(mal_cfg_get_by_seqno(2)->seqno, 2);
  // Rows are numbered from 0, so with three sites the number 3 is already past the end.
  EXPECT_EQ(mal_cfg_get_by_seqno(3), nullptr);
  EXPECT_STREQ(mal_cfg_get_inst_name_by_site(1), "INST2");
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_name("Inst2"), 1);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_name("nope"), -1);
  // Host and port must both match, the host without regard to case: h1 also fits row 0, but that
  // one has port 7001, so row 1 with H1 and 7002 is the answer.
  EXPECT_EQ(mal_cfg_get_seqno_by_mal_info("h1", 7002), 1);
  EXPECT_EQ(mal_cfg_get_seqno_by_mal_info("h1", 7003), -1);
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_info("I1", 5236), 0);
  // This look-up reports "not found" as 65535, the largest u16, while the look-ups by instance
  // name and by MAL address return -1. Callers must test for the right one.
  EXPECT_EQ(mal_cfg_get_seqno_by_inst_info("nowhere", 5236), 65535);
  // Site C has neither instance host nor instance port, but an empty host with port 0 must not
  // match it.
  EXPECT_EQ(mal_cfg_sys_find_inst_host_port("", 0), nullptr);
  EXPECT_EQ(mal_cfg_sys_find_host_port(nullptr, 7001), nullptr);
  EXPECT_EQ(mal_cfg_sys_find_mal(nullptr, "b")->seqno, 1);
  EXPECT_EQ(mal_cfg_sys_find_inst(nullptr, nullptr), nullptr);
  u16 seq[8];
  u16 n = 0;
  // With 1 as the second argument the answer is all three sites, which do not fit in room for 2,
  // so the call fails. With 0 only the site given first comes back.
  EXPECT_EQ(mal_cfg_get_site_arr(1, 1, 2, &n, seq), EC_FAILED_TO_WRITE_PARAMETER_FILE);
  ASSERT_EQ(mal_cfg_get_site_arr(1, 0, 8, &n, seq), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(seq[0], 1);
  ASSERT_EQ(mal_cfg_get_site_arr(0, 1, 8, &n, seq), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(mal_cfg_find_pos_by_site(n, seq, 2), 2);
  // An empty array gives 65535, the same mark for "not found", although the old entries are still
  // in seq.
  EXPECT_EQ(mal_cfg_find_pos_by_site(0, seq, 2), 65535);
  // The outputs start with values no site has, so the checks below prove that the call wrote them.
  u16 port = 1, lm = 1, rm = 1;
  char host[65] = "x", ih[65] = "x";
  mal_cfg_get_info_by_seqno(0, &port, host, ih, &lm, &rm);
  EXPECT_EQ(port, 7001);
  EXPECT_STREQ(host, "h1");
  EXPECT_STREQ(ih, "i1");
  EXPECT_EQ(rm, 9);
  mal_cfg_get_info_by_seqno(2, &port, host, ih, &lm, &rm);
  // The buffers still hold 7001 and h1 from row 0. A site without an address must overwrite them
  // with 0 and an empty text, or the caller would take the previous site's address for this one.
  EXPECT_EQ(port, 0);
  EXPECT_STREQ(host, "");
  // Rows 0 and 1 share a host apart from case. Row 2 has no host and row 9 does not exist; both
  // answer 0 instead of failing.
  EXPECT_EQ(mal_cfg_on_one_site(0, 1), 1);
  EXPECT_EQ(mal_cfg_on_one_site(0, 2), 0);
  EXPECT_EQ(mal_cfg_on_one_site(0, 9), 0);
  // A result of 1 means equal. A different mal_rdma_magic does not count as a difference, but a
  // different mal_dw_port does.
  mal_cfg copy = *mal_cfg_get_by_seqno(0);
  copy.mal_rdma_magic = 1;
  EXPECT_EQ(mal_cfg_cmp(&copy, mal_cfg_get_by_seqno(0)), 1);
  copy.mal_dw_port = 1;
  EXPECT_EQ(mal_cfg_cmp(&copy, mal_cfg_get_by_seqno(0)), 0);
  // 5236 is the instance port of this site, so the check covers more than MAL_PORT.
  EXPECT_EQ(mal_cfg_has_same_port_in_cfg(5236, mal_cfg_get_by_seqno(0)), 1);
  // The name is trimmed in place, so it has to be a writable array. Outer blanks go and inner ones
  // stay; a bracket, or nothing left after trimming, is refused.
  char name[] = "  a b  ";
  EXPECT_EQ(mal_cfg_mal_check_name(name), 1);
  EXPECT_STREQ(name, "a b");
  char bad[] = " [x ";
  EXPECT_EQ(mal_cfg_mal_check_name(bad), 0);
  char blank[] = "   ";
  EXPECT_EQ(mal_cfg_mal_check_name(blank), 0);
  // An empty instance name compares with "monitor".
  set_text(INI_INSTANCE_NAME, "");
  mal_cfg m;
  mal_cfg_init(&m, "mon");
  std::strcpy(m.mal_inst_name, "MONITOR");
  EXPECT_EQ(mal_cfg_is_self(&m), 1);
}

// A host that never started the module has no record: every look-up finds
// nothing.  Run in a fresh process, where the record was never made.
TEST(MalCfgWithoutRecord, LookUpsFindNothing) {
  // The threadsafe style starts the test program anew for the child instead of only forking it, so
  // a record made by earlier tests of this process is not there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto look = [] {
    // Exit code 4 tells that the record already existed and the test proves nothing; code 3 tells
    // that a look-up found something.
    if (mal_sys() != nullptr) std::exit(4);
    const bool none = mal_cfg_get_by_inst_name("INST1") == nullptr && mal_cfg_get_seqno_by_inst_name("INST1") == -1 &&
                      mal_cfg_sys_find_mal(nullptr, "A") == nullptr &&
                      mal_cfg_sys_find_inst(nullptr, "INST1") == nullptr && mal_cfg_get_by_seqno(0) == nullptr &&
                      mal_cfg_get_seqno_by_mal_info("h1", 7001) == -1 &&
                      mal_cfg_get_seqno_by_inst_info("h1", 5236) == 65535 && mal_cfg_get_self() == nullptr &&
                      mal_cfg_get_n_site() == 0;
    std::exit(none ? 0 : 3);
  };
  EXPECT_EXIT(look(), testing::ExitedWithCode(0), "");
}

// ---- validation ----------------------------------------------------------------------

i32 special_10_0_0_9(const char* addr) { return std::strcmp(addr, "10.0.0.9") == 0 ? 1 : 0; }

TEST_F(MalCfg, ValidationCasesAndTheirTexts) {
  const std::string self = site("S", "INST1", "h0", 7000);
  // The expected text is only a beginning, because several messages go on with the path of the
  // temporary directory, which differs from run to run.
  struct Case {
    const char* what;
    std::string text;
    i32 check_self;
    i32 rc;
    const char* buf;
  };
  // The clashes are per address: B's MAL_DW_PORT 7101 meets A's MAL_PORT 7101 on h1 and is
  // refused, while the same number on h1 and h2 passes. In the magic case site A sets the magic
  // but the text names S: one magic in the table makes the instance host necessary for the other
  // sites too.
  const Case cases[] = {
      {"empty, not required", "", 0, 0, ""},
      {"empty, own site required", "", 1, EC_MAL_SYSTEM_IS_NOT_CONFIGURED, "no mal configured in "},
      {"own site missing", site("B", "INST2", "h", 7000), 1, EC_MAL_SYSTEM_IS_NOT_CONFIGURED,
       "self instance(INST1) not found"},
      {"own site without port", "[S]\nMAL_INST_NAME = inst1\nMAL_HOST = h\n", 1, EC_MAL_SYSTEM_IS_NOT_CONFIGURED,
       "self instance(INST1) not configured MAL_HOST or MAL_PORT"},
      {"own instance port", site("S", "INST1", "h", 7000, "MAL_INST_HOST = h\nMAL_INST_PORT = 5237\n"), 1,
       EC_INVALID_INI_CONFIG_VALUE, "S mal_inst_port[5237] in "},
      {"same ports on one address",
       self + site("A", "I2", "h1", 7101) + site("B", "I3", "h1", 7102, "MAL_DW_PORT = 7101\n"), 1,
       EC_INVALID_INI_CONFIG_VALUE,
       "mal_name 'A' and mal_name 'B' have same ip and mal_port:7101 in mal_name 'A' is same to port 7101 in "
       "mal_name 'B' in "},
      {"same ports on other addresses", self + site("A", "I2", "h1", 7101) + site("B", "I3", "h2", 7101), 1, 0, ""},
      {"instance port equals MAL port", self + site("A", "I2", "h1", 7101, "MAL_INST_PORT = 7101\n"), 1,
       EC_INVALID_INI_CONFIG_VALUE, "repeat port value in A"},
      {"MAL port of the own instance", site("S", "INST1", "h0", 5236), 1, EC_INVALID_INI_CONFIG_VALUE,
       "S mal_port[5236] in "},
      {"no instance name", self + "[A]\nMAL_HOST = h\n", 1, EC_INVALID_INI_CONFIG_VALUE,
       "MAL_INST_NAME not configured in A"},
      {"magic without instance host", self + site("A", "I2", "h1", 7101, "MAL_LINK_MAGIC = 5\n"), 1,
       EC_INVALID_INI_CONFIG_VALUE, "S mal_inst_host not configured when mal_link_magic set in "},
      {"special address", self + site("A", "I2", "10.0.0.9", 7101), 1, EC_CAN_T_USE_SPECIAL_IP_ADDRESS,
       "can't use special ip address: 10.0.0.9"},
  };
  global_cfg_hook.special_addr = special_10_0_0_9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // MAL_INI follows check_self, so the first case runs with both off and may have an empty file;
    // in the others the own site is required.
    set_int(INI_MAL_INI, c.check_self);
    const i32 rc = load(c.text, c.check_self);
    EXPECT_EQ(rc, c.rc);
    // rfind from position 0 finds the text only at the very start. An empty expectation fits
    // everything, so for successful cases only the code is checked.
    EXPECT_EQ(std::string(buf_).rfind(c.buf, 0), 0u) << buf_;
    if (rc != 0) {
      EXPECT_EQ(mal_cfg_get_n_site(), 0);
    }
  }
  // Without a caller buffer the code is -994.
  set_int(INI_MAL_INI, 1);
  // This is the same file as in the case "own site missing", which returned a specific code there.
  // It is loaded without the fixture's helper, because that one always passes a buffer.
  dir_.put("qzmal.ini", site("B", "INST2", "h", 7000));
  EXPECT_EQ(mal_cfg_sys_init(nullptr, nullptr, 1, nullptr), EC_FAILED_TO_READ_MAL_CONFIGURATION);
}

TEST_F(MalCfg, ValidationOwnSiteAgainstParameters) {
  set_text(INI_LISTEN_IP, "10.9.9.9");
  EXPECT_EQ(load(site("S", "INST1", "h0", 7000, "MAL_INST_HOST = 10.9.9.8\nMAL_INST_PORT = 5236\n")),
            EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(std::string(buf_),
            "S mal_inst_host[10.9.9.8] in " + (dir_ / "qzmal.ini") + " not equal with listen_ip[10.9.9.9] in qz.ini");
  // Emptied again, so that the following loads are judged by their ports and not by the address.
  set_text(INI_LISTEN_IP, "");
  set_int(INI_DW_PORT, 7400);
  EXPECT_EQ(load(site("S", "INST1", "h0", 7000, "MAL_INST_DW_PORT = 7401\n")), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_NE(std::string(buf_).find("mal_inst_dw_port[7401]"), std::string::npos);
  // DW_PORT copied into the own site.
  ASSERT_EQ(load(site("S", "INST1", "h0", 7000)), 0) << buf_;
  // The site names no MAL_INST_DW_PORT, so it takes the 7400 of the parameter; in the load before,
  // a differing 7401 was refused.
  EXPECT_EQ(mal_cfg_inst_dw_port_get(), 7400);
  // The own MAL port may not be DW_PORT.
  EXPECT_EQ(load(site("S", "INST1", "h0", 7400)), EC_INVALID_INI_CONFIG_VALUE);
  // And the own site's watcher port copied into DW_PORT.
  set_int(INI_DW_PORT, 0);
  // The copy now runs the other way: DW_PORT is 0 and the site brings 7400, so loading the MAL
  // file changes the global parameter record.
  set_int(INI_ARCH_INI, 1);
  ASSERT_EQ(load(site("S", "INST1", "h0", 7000, "MAL_INST_DW_PORT = 7400\n")), 0) << buf_;
  EXPECT_EQ(get_int(INI_DW_PORT), 7400);
}

TEST_F(MalCfg, ValidationNormalises) {
  const std::string self = site("S", "INST1", "h0", 7000);
  ASSERT_EQ(load(self + site("A", "I2", "h1", 7101, "MAL_INST_PORT = 7102\nMAL_SYS_BUF_SIZE = 10\n")), 0) << buf_;
  // The site gives an instance port but no instance host, so its MAL host h1 is filled in.
  EXPECT_STREQ(mal_cfg_get_by_seqno(1)->mal_inst_host, "h1");
  // The 10 from the file was raised to 100. The next load shows that 0 is not raised but kept.
  EXPECT_EQ(mal_cfg_get_sys_buf_size(), 100);
  EXPECT_EQ(mal_cfg_sys_get_magic_flag(), 0);
  ASSERT_EQ(load(self + "MAL_SYS_BUF_SIZE = 0\n"), 0);
  EXPECT_EQ(mal_cfg_get_sys_buf_size(), 0);
  // One site with a link magic, all with instance hosts.
  ASSERT_EQ(load(site("S", "INST1", "h0", 7000, "MAL_INST_HOST = h0\nMAL_INST_PORT = 5236\n") +
                 site("A", "I2", "h1", 7101, "MAL_INST_HOST = h1\nMAL_LINK_MAGIC = 3\n")),
            0)
      << buf_;
  // Site S has no magic of its own; the 3 of site A is enough to set the flag for the whole table.
  EXPECT_EQ(mal_cfg_sys_get_magic_flag(), 1);
  // The temporary directory is made, or cleared when it cannot be.
  const std::string tmp = dir_ / "maltmp";
  ASSERT_EQ(load(self + "MAL_TEMP_PATH = " + tmp + "\n"), 0);
  EXPECT_TRUE(path_exists(tmp));
  EXPECT_EQ(mal_cfg_get_tmp_path(), tmp);
  // "plain" is an ordinary file, so no directory can be made below it. The load still succeeds and
  // only the path is emptied.
  dir_.put("plain", "x");
  ASSERT_EQ(load(self + "MAL_TEMP_PATH = " + (dir_ / "plain/sub") + "\n"), 0);
  EXPECT_STREQ(mal_cfg_get_tmp_path(), "");
  // Duplicates that reach validation (the run-time adder makes none).
  ASSERT_EQ(load(self + site("A", "I2", "h1", 7101)), 0);
  // Changed directly in the row, because the key reader would already refuse a second INST1 and
  // validation would never see it.
  std::strcpy(mal_cfg_sys_get()->sites[1].mal_inst_name, "INST1");
  EXPECT_EQ(mal_cfg_sys_validate(nullptr, 1, "qzmal.ini", buf_), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(buf_, "has same mal_inst_name INST1 in qzmal.ini");
  // The rows now share both names, "s" and "S" being equal without case. The text reports the site
  // name, so that check comes before the one for instance names.
  std::strcpy(mal_cfg_sys_get()->sites[1].mal_name, "s");
  EXPECT_EQ(mal_cfg_sys_validate(nullptr, 1, "qzmal.ini", buf_), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(buf_, "has same mal name S in qzmal.ini");
}

// ---- run-time changes and the writer ---------------------------------------------------

TEST_F(MalCfg, ClaimAddAndGoldenText) {
  set_int(INI_MAL_LEAK_CHECK, 0);
  ASSERT_EQ(load(site("S", "INST1", "h0", 7000) + "MAL_MSG_ENCRYPT = 3\nMAL_CHECK_IP = 1.2.3.4\n"), 0) << buf_;
  // The adder trims and upper-cases the name in the caller's own buffer, so it needs writable
  // arrays, not literals.
  char n[160], i[160], h[160], ih[160];
  // Copies the arguments afresh for each call, so changes made by the previous call do not leak
  // into the next, and empties the text buffer.
  auto add = [&](const char* name, const char* inst, const char* host, i32 port, const char* ihost, i32 iport,
                 const char* dir = nullptr, i32 dw = 0) {
    std::strcpy(n, name);
    std::strcpy(i, inst);
    std::strcpy(h, host);
    std::strcpy(ih, ihost);
    buf_[0] = '\0';
    return mal_cfg_sys_add(nullptr, n, i, h, port, ih, iport, dir, dw, 0, 0, buf_);
  };
  EXPECT_EQ(add("A", "i2", "h1", 7101, "", 0), EC_MAL_NOT_IN_CONFIG_STATUS);
  EXPECT_STREQ(buf_, "Mal not in config status");
  ASSERT_EQ(mal_cfg_try_config(1), 0);
  // Claim 1 holds the configuration, so a second claimant is refused until 1 releases it.
  EXPECT_EQ(mal_cfg_try_config(2), EC_MAL_CONFIGURATION_IS_BEING_CHANGED);
  EXPECT_EQ(mal_cfg_in_config(), 1);
  EXPECT_EQ(mal_cfg_in_config_low(2), 0);
  // Refused arguments, each with its text.
  const struct {
    // The columns are both host texts and then the ports, which is not the argument order of add.
    // Instance host and port must be given together: the last two rows give one without the other
    // and get the same text.
    const char *name, *host, *ihost;
    i32 port, iport, dw;
    const char* text;
  } bad[] = {
      {"", "h1", "", 7101, 0, 0, "MAL_NAME IS INVALID"},
      {"a[b", "h1", "", 7101, 0, 0, "MAL_NAME IS INVALID"},
      {"A", "", "", 7101, 0, 0, "MAL_HOST IS INVALID"},
      {"A", "h1", "", 1023, 0, 0, "MAL_PORT:1023 IS INVALID"},
      {"A", "h1", "", 7101, 0, 99, "DW_PORT:99 IS INVALID"},
      {"A", "h1", "h1", 7101, 0, 0, "INST_HOST OR INST_PORT IS INVALID"},
      {"A", "h1", "", 7101, 7102, 0, "INST_HOST OR INST_PORT IS INVALID"},
  };
  const std::string before = read_file(dir_ / "qzmal.ini");
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(add(b.name, "i2", b.host, b.port, b.ihost, b.iport, nullptr, b.dw), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_STREQ(buf_, b.text);
  }
  // Refused by validation (same port on one address) or as the own
  // instance: the table and the file stay as they were.
  EXPECT_EQ(add("B", "i3", "h0", 7000, "", 0), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(add("B", "inst1", "h9", 7009, "", 0), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(buf_, "SELF INST_NAME:INST1 HAS BEEN CONFIGURED");
  // The directory does not exist, so here the write fails. The new row must be taken back, as the
  // site count below confirms.
  EXPECT_EQ(add("B", "i3", "h9", 7009, "", 0, (dir_ / "no/such").c_str()), EC_FAILED_TO_CREATE_FILE);
  EXPECT_EQ(mal_cfg_get_n_site(), 1);
  EXPECT_EQ(read_file(dir_ / "qzmal.ini"), before);
  // Only the counter is raised to make the table look full. It has to return to 1 before the next
  // successful add, or rows that were never filled would be validated and written.
  mal_cfg_sys_get()->n_site = MAL_MAX_SITES;
  EXPECT_EQ(add("B", "i3", "h9", 7009, "", 0), EC_TOO_MUCH_MAL_CONFIGURATION);
  mal_cfg_sys_get()->n_site = 1;
  // Blanks go, the name is upper-cased, the file is rewritten whole.
  ASSERT_EQ(add(" site9 ", "i2", "h1", 7101, "h1", 7102), 0) << buf_;
  EXPECT_STREQ(n, "SITE9");
  EXPECT_EQ(mal_cfg_sys_find_mal(nullptr, "site9")->seqno, 1);
  // The whole file is compared, so order, spacing and blank lines are all fixed. S has no instance
  // address and so lacks the MAL_INST_HOST and MAL_INST_PORT lines that SITE9 has, while ports and
  // magics of 0 are written out.
  const std::string golden =
      "#VelDor Database Mail Configuration file\n#this is comments\n"
      "MAL_CHECK_INTERVAL     = 30\nMAL_COMBIN_BUF_SIZE    = 0\nMAL_SEND_THRESHOLD = 2048\n"
      "MAL_CONN_FAIL_INTERVAL = 10\nMAL_LOGIN_TIMEOUT      = 15\nMAL_BUF_SIZE           = 100\n"
      "MAL_SYS_BUF_SIZE       = 0\nMAL_VPOOL_SIZE         = 200\nMAL_COMPRESS_LEVEL     = 0\n"
      "MAL_TEMP_PATH          = \n"
      "\tMAL_CHECK_IP                    = 1.2.3.4\n"
      "\tMAL_MSG_ENCRYPT                 = 3\n"
      "\n[S]\n    MAL_INST_NAME    = INST1\n    MAL_HOST         = h0\n    MAL_PORT         = 7000\n"
      "    MAL_DW_PORT      = 0\n    MAL_LINK_MAGIC   = 0\n    MAL_INST_DW_PORT = 0\n    MAL_RDMA_MAGIC   = 0\n"
      "\n[SITE9]\n    MAL_INST_NAME    = I2\n    MAL_HOST         = h1\n    MAL_PORT         = 7101\n"
      "    MAL_INST_HOST    = h1\n    MAL_INST_PORT    = 7102\n"
      "    MAL_DW_PORT      = 0\n    MAL_LINK_MAGIC   = 0\n    MAL_INST_DW_PORT = 0\n    MAL_RDMA_MAGIC   = 0\n";
  EXPECT_EQ(read_file(dir_ / "qzmal.ini"), golden);
  // What is written reads back and is written again to the same text.
  ASSERT_EQ(mal_cfg_sys_init(nullptr, nullptr, 1, buf_), 0) << buf_;
  EXPECT_EQ(mal_cfg_get_mal_msg_encrypt(), 3);
  // Loading and writing must reach the same text again; otherwise the file would drift with each
  // rewrite.
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  EXPECT_EQ(read_file(dir_ / "qzmal.ini"), golden);
  // The claim.
  EXPECT_EQ(mal_cfg_reset_config(2), EC_MAL_CONFIGURATION_CLAIMED_BY_ANOTHER);
  EXPECT_EQ(mal_cfg_reset_config(1), 0);
  // Releasing a claim that is already free is no error.
  EXPECT_EQ(mal_cfg_reset_config(1), 0);
  EXPECT_EQ(mal_cfg_in_config(), 0);
  // The header-and-sites writer wants an existing file.
  EXPECT_EQ(mal_cfg_write_to_file_with_name((dir_ / "none.ini").c_str()), EC_CAN_NOT_ACCESS_INI_FILE);
  dir_.put("other.ini", "x");
  ASSERT_EQ(mal_cfg_write_to_file_with_name((dir_ / "other.ini").c_str()), 0);
  // This writer leaves out the global keys: the header is followed at once by the first section.
  EXPECT_EQ(read_file(dir_ / "other.ini").rfind("#VelDor Database Mail Configuration file\n#this is comments\n\n[S]", 0),
            0u);
  // Twenty bytes cannot hold a section. The call must fail and leave the buffer empty rather than
  // half a site.
  char small[20] = "";
  EXPECT_EQ(mal_cfg_to_buf(small, sizeof small, mal_cfg_get_by_seqno(0)), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(small, "");
}

TEST_F(MalCfg, ModifyDropAndBareAdd) {
  ASSERT_EQ(load(site("S", "INST1", "h0", 7000) + site("A", "I2", "h1", 7101, "MAL_DW_PORT = 7200\n") +
                 site("B", "I3", "h2", 7102)),
            0)
      << buf_;
  EXPECT_EQ(mal_cfg_modify_int(nullptr, "i9", 18, 7300), EC_MAL_INSTANCE_NAME_NOT_FOUND);
  // Number 18 is MAL_DW_PORT, and I2 already has 7200 there. Only a value not yet set can be
  // given; I3 still has 0 and accepts 7301 further down.
  EXPECT_EQ(mal_cfg_modify_int(nullptr, "i2", 18, 7300), EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED);
  EXPECT_EQ(mal_cfg_modify_int(nullptr, "inst1", 9, 5237), EC_INVALID_PARAMETER_VALUE_2206);
  EXPECT_EQ(mal_cfg_modify_int(nullptr, "i3", 2, 7300), EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED);
  // Refused by validation (the new port is another site's on one host): undone.
  EXPECT_EQ(mal_cfg_modify_int(nullptr, "i3", 18, 7102), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mal_cfg_get_by_seqno(2)->mal_dw_port, 0);
  ASSERT_EQ(mal_cfg_modify_int(nullptr, "i3", 18, 7301), 0);
  // The change is in the file at once. MAL_DW_PORT follows MAL_PORT directly because this site has
  // no instance address to write between them.
  EXPECT_NE(read_file(dir_ / "qzmal.ini").find("[B]\n    MAL_INST_NAME    = I3\n    MAL_HOST         = h2\n"
                                               "    MAL_PORT         = 7102\n    MAL_DW_PORT      = 7301\n"),
            std::string::npos);
  // Number 8 is the instance host. The brackets around the IPv6 address are removed as they are
  // when a file is read; once set, the value cannot be replaced.
  ASSERT_EQ(mal_cfg_modify_str(nullptr, "i3", 8, "[fe80::7]"), 0);
  EXPECT_STREQ(mal_cfg_get_by_seqno(2)->mal_inst_host, "fe80::7");
  EXPECT_EQ(mal_cfg_modify_str(nullptr, "i3", 8, "x"), EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED);
  // A write that fails puts the old value back.
  set_text(INI_CONFIG_PATH, (dir_ / "no/such").c_str());
  // The value passes validation and only the write fails, for want of the directory, so the row in
  // memory must go back to 0 to agree with the file.
  EXPECT_NE(mal_cfg_modify_int(nullptr, "i2", 22, 7400), 0);
  EXPECT_EQ(mal_cfg_get_by_seqno(1)->mal_inst_dw_port, 0);
  set_text(INI_CONFIG_PATH, dir_.path.c_str());
  // Only the last row leaves, and only by both of its names.
  EXPECT_EQ(mal_cfg_sys_del("A", "I2", nullptr), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mal_cfg_sys_del("B", "I2", nullptr), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mal_cfg_sys_del("Z", "I3", nullptr), EC_MAL_NAME_NOT_FOUND);
  EXPECT_EQ(mal_cfg_sys_del("B", "I9", nullptr), EC_MAL_INSTANCE_NAME_NOT_FOUND);
  // A failed write must not lose the site: the count below is still 3, and the same site is then
  // dropped successfully.
  EXPECT_EQ(mal_cfg_sys_del("B", "I3", (dir_ / "no/such").c_str()), EC_FAILED_TO_CREATE_FILE);
  EXPECT_EQ(mal_cfg_get_n_site(), 3);
  ASSERT_EQ(mal_cfg_sys_del("b", "i3", nullptr), 0);
  EXPECT_EQ(mal_cfg_get_n_site(), 2);
  EXPECT_EQ(read_file(dir_ / "qzmal.ini").find("[B]"), std::string::npos);
  // The bare adder.
  EXPECT_EQ(mal_cfg_sys_add_ex("a", "x", "h", 1), EC_DUPLICATE_MAL_NAME);
  EXPECT_EQ(mal_cfg_sys_add_ex("c", "i2", "h", 1), EC_DUPLICATE_MAL_INSTANCE_NAME);
  // A holds h1 with 7101, and H1 is the same host without case, so the address is taken even
  // though both names are new.
  EXPECT_EQ(mal_cfg_sys_add_ex("c", "x", "H1", 7101), EC_DUPLICATE_MAL_ADDRESS);
  EXPECT_EQ(mal_cfg_sys_add_ex("c", "x", "", 1), EC_INVALID_INI_CONFIG_VALUE);
  ASSERT_EQ(mal_cfg_sys_add_ex("c", "x", "h", 1), 0);
  // The instance name stays in lower case as given, while the site name is upper-cased; the key
  // reader would have turned both into capitals.
  EXPECT_STREQ(mal_cfg_get_by_seqno(2)->mal_inst_name, "x");
  EXPECT_STREQ(mal_cfg_get_by_seqno(2)->mal_name, "C");
}

}  // namespace
