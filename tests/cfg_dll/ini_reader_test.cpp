// The parameter-file reader on real files: the integer rule with its
// message words, text rules and lists, in-file marking of the file copy,
// the read-ending rules, the path checks and repairs of the current copy,
// and the start-up road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "support/elog_scratch.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"
#include "qz/mem.h"

namespace {

// Fixture that gives a test a real folder tree, a captured log and the shared records in a known
// state. A test writes sys/qz.ini through write() or read(), the reader fills global_ini_info or
// temp_ini_info, and cur(), text() and logged() look at the outcome. The records and the catalogue
// qzini_alter_array_1 are process-wide, so whatever a read leaves in them has to be undone in
// TearDown.
class IniRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scratch folder: the path checks refuse temporary directories.
    base_ = work_.path;
    // The tree must stand before the first read: head() names sys/qz.ctl and sys as real paths,
    // and a SYSTEM_PATH that does not exist ends a read with an error.
    std::filesystem::create_directories(base_ + "/sys/bak");
    std::ofstream(base_ + "/sys/qz.ctl") << "ctl";
    // The log folder is made before elog_dll_var_init, so the logger finds it in place when it
    // starts.
    std::filesystem::create_directories(std::filesystem::path(logdir_.path) / "log");
    elog_dll_var_init(1, 0, "qzini", "INST", 1, 1);
    ini_set_default_value_low(&default_ini_info, 0, 0);
  }
  // Releases what reads left in both records and in the two lists kept outside them, then resets
  // the catalogue's marks. A test that adds another piece of global state needs a matching step
  // here or its own restore.
  void TearDown() override {
    ini_clear_trash(&global_ini_info);
    ini_clear_trash(&temp_ini_info);
    ini_get_exclude_db_name_deinit();
    ini_file_access_directory_deinit();
    ini_set_infile_value();
    // A read sets INI_ITEM_LOCAL on the rows it finds in the file. The catalogue outlives the
    // test, so the bit is cleared on all rows or the next test would start with marks it did not
    // make.
    for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags &= static_cast<u8>(~INI_ITEM_LOCAL);
  }
  // The lines that most tests need for a read to succeed. The instance name is in small letters on
  // purpose: it comes back as QZSVR, which shows the reader's change to capitals.
  std::string head() const {
    return "CTL_PATH = " + base_ + "/sys/qz.ctl\nINSTANCE_NAME = qzsvr\nTEMP_PATH = " + base_ + "/sys\n";
  }
  // Replaces the whole file, so nothing from an earlier write in the same test survives. The
  // stream is a temporary and is closed at the end of its statement, which puts the text on disk
  // before the path is returned. Binary mode keeps the bytes exactly as given.
  std::string write(const std::string& text) {
    const std::string path = base_ + "/sys/qz.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  // Writes the file and reads it into the current record, returning the reader's code. The body
  // follows the head, so a single-valued name repeated in the body wins over the head's line. Pass
  // with_head as false when the test needs full control over the paths or wants a file without
  // valid parameters.
  i32 read(const std::string& body, bool with_head = true) {
    return ini_read_info_for_posix_low(&env_, write((with_head ? head() : "") + body).c_str(), &global_ini_info, 0,
                                       0, 1, 0);
  }
  // Searches the whole captured history for a fragment, so a false result means that no message so
  // far in the history holds it, not just that the last call was silent.
  static bool logged(const std::string& text) {
    for (const auto& m : ElogScratchHost::history())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  static i32 cur(u32 i) { return ini_get_value2(nullptr, i); }
  // Returns a copy, so a value taken before a later read or set does not change under the test.
  static std::string text(u32 i) { return ini_get_str_value(nullptr, i); }

  TempDir work_{"ini_reader_"};
  std::string base_;
  TempDir logdir_{"qzread_"};
  // Built from logdir_.path, so it has to stay declared after logdir_; members are initialised in
  // the order of declaration.
  ElogScratchHost host_{logdir_.path};
  IniGuard guard_;
  qzenv env_ = qz_test::make_env();
};

}  // namespace

// One read covers the ways a number can end: taken as written, moved to the nearer bound, or
// replaced by the default. The message words tell these apart, which the value alone may not do.
TEST_F(IniRead, IntegerRuleWithItsMessageWords) {
  ASSERT_EQ(read("BUFFER = 010\nMAX_OS_MEMORY = 200\nKEEP = 0x10\nRECYCLE = -5\nMEMORY_LEAK_CHECK = 5\n"
                 "TEMP_SIZE = 10\nRESULT_SET_LIMIT = 0\nPORT_NUM = 5236\nPORT_NUM = 5237\nLPQ_MOTION_FACTOR = 1e12\n"),
            0);
  // 010 comes out as 8, its octal value, and not as ten.
  EXPECT_EQ(cur(INI_BUFFER), 8);
  // 200 lies above the maximum, so the value becomes that maximum, 100, and the message says "use
  // max value".
  EXPECT_EQ(cur(INI_MAX_OS_MEMORY), 100);
  EXPECT_TRUE(logged("Global parameter value of MAX_OS_MEMORY is illegal, use max value!"));
  // Hexadecimal text is not taken as a number here: 0x10 would be 16, but the row falls back to
  // its default of 8 and logs that.
  EXPECT_EQ(cur(INI_KEEP), 8);
  EXPECT_TRUE(logged("Global parameter value of KEEP is illegal, use default value!"));
  EXPECT_EQ(cur(INI_RECYCLE), qzini_alter_array_1[INI_RECYCLE].min);
  EXPECT_TRUE(logged("Global parameter value of RECYCLE is illegal, use min value!"));
  // A switch differs from a range: 5 is above its maximum, yet the result is the default 0 and not
  // the maximum.
  EXPECT_EQ(cur(INI_MEMORY_LEAK_CHECK), 0);
  EXPECT_TRUE(logged("Global parameter value of MEMORY_LEAK_CHECK is illegal, use default value!"));
  EXPECT_EQ(cur(INI_TEMP_SIZE), 10);
  // A limit of 0 is turned into 10000 without a message, so this replacement must not go through
  // the path that logs illegal values.
  EXPECT_EQ(cur(INI_RESULT_SET_LIMIT), 10000);
  EXPECT_FALSE(logged("RESULT_SET_LIMIT is illegal"));
  // The name stands twice in the file and the later line wins: 5236 is stored first, then 5237
  // replaces it.
  EXPECT_EQ(cur(INI_PORT_NUM), 5237);
  // Double rows are held to their bounds too. The bound comes from the catalogue, so the test
  // stays right if the maximum is changed there.
  EXPECT_EQ(ini_get_double_value(nullptr, INI_LPQ_MOTION_FACTOR), static_cast<double>(qzini_alter_array_1[INI_LPQ_MOTION_FACTOR].max));
  EXPECT_STREQ(global_ini_info.config_path, (base_ + "/sys").c_str());
  EXPECT_STREQ(text(INI_INSTANCE_NAME).c_str(), "QZSVR");
  // Being named in the file marks the row as local; this is the bit that TearDown has to clear.
  EXPECT_TRUE(ini_item_is_local(qzini_alter_array_1[INI_BUFFER].item_flags));
}

// Covers rows whose text is normalised, split into lists or refused. Several are replaced without
// ending the read, so the return code is 0 although some of the given values do not survive.
TEST_F(IniRead, TextRulesAndLists) {
  std::string body =
      "COMMIT_WRITE = WAIT,IMMEDIATE\nINVITED_IP = 10.0.0.0/8, ::1\nEXCLUDED_IP = 10.0.0.1/8\n"
      "DB_FILE_NAME_CONVERT = /a , /b\nLOAD_HTABLE = T1\nLOAD_HTABLE = T2\nEXCLUDE_DB_NAME = db1,DB2, db3\n"
      "FILE_ACCESS_DIRECTORY = relative/dir\nSEL_RATE_EQU = 0\nOLAP_FLAG = 1\nSQL_TRACE_MASK = 1:3\n"
      "HA_INST_CHECK_IP = 1.1.1.1\nHA_OTHER_INST_IP = 2.2.2.2\nPESUDO_TRXID_NAME = ROWID\nELOG_ERR_ARR = 1,,2\n";
  // Adds 34 names, T0 to T33, one more than the list is expected to hold.
  for (int i = 0; i < 34; i++) body += "RS_CACHE_TABLES = T" + std::to_string(i) + "\n";
  ASSERT_EQ(read(body), 0);
  // The two words are stored in a fixed order whatever the file's order: WAIT,IMMEDIATE becomes
  // IMMEDIATE,WAIT.
  EXPECT_EQ(text(INI_COMMIT_WRITE), "IMMEDIATE,WAIT");
  EXPECT_EQ(ini_get_commit_write_value(nullptr), 1);
  EXPECT_EQ(global_ini_info.invited_ip_list.count, 2u);
  EXPECT_EQ(global_ini_info.excluded_ip_list.count, 0u);
  EXPECT_EQ(global_ini_info.db_file_name_convert_list.count, 2u);
  // The blank before the comma in "/a , /b" is not part of the stored name.
  EXPECT_STREQ(global_ini_info.db_file_name_convert_list.head->name, "/a");
  // Repeated LOAD_HTABLE lines add to one list, unlike PORT_NUM, where the last line replaces the
  // others. The joined text must keep the file's order.
  EXPECT_EQ(global_ini_info.load_list.count, 2u);
  EXPECT_STREQ(global_ini_info.load_htable_list, "T1,T2");
  // The 34th name is dropped and the read still succeeds.
  EXPECT_EQ(global_ini_info.rs_cache_count, 33u);
  // Case is decided at lookup and not when the list is built: the same list answers differently
  // once the switch changes, with no new read between.
  ini_set_value_low(INI_GLOBAL_STR_CASE_SENSITIVE, 0, 0);
  EXPECT_EQ(is_exclude_db_name("DB1"), 1);
  EXPECT_EQ(is_exclude_db_name("db2"), 1);
  EXPECT_EQ(is_exclude_db_name("db3"), 0);  // " db3" kept its blank
  ini_set_value_low(INI_GLOBAL_STR_CASE_SENSITIVE, 1, 0);
  EXPECT_EQ(is_exclude_db_name("db1"), 1);
  // The file gave db1 in small letters and the list kept it so, hence DB1 no longer matches.
  EXPECT_EQ(is_exclude_db_name("DB1"), 0);
  ASSERT_EQ(ini_get_file_access_directory()->count, 1u);
  // The relative path stays in the list, but its len holds the all-ones value instead of its 12
  // characters. Code that walks this list must test for that value before using len as a length.
  EXPECT_EQ(ini_get_file_access_directory()->head->len, static_cast<u64>(-1));
  // With OLAP_FLAG at 1, a SEL_RATE_EQU of 0 is replaced by 0.2.
  EXPECT_EQ(ini_get_double_value(nullptr, INI_SEL_RATE_EQU), 0.2);
  // "1:3" names positions counted from one: position 1 gives 1, position 3 gives 4, and 1 + 4 = 5.
  EXPECT_EQ(global_ini_info.sql_log_mask, 5u);
  char joined[330];
  ini_ha_inst_check_ip_to_str(joined);
  // Two separate rows are joined with a slash, the instance's own address first.
  EXPECT_STREQ(joined, "1.1.1.1/2.2.2.2");
  // ROWID is not accepted as the name, and the row ends as TRXID.
  EXPECT_EQ(text(INI_PESUDO_TRXID_NAME), "TRXID");
  // One empty element, as in "1,,2", voids the whole list; the 1 and the 2 are not kept.
  EXPECT_EQ(text(INI_ELOG_ERR_ARR), "");
  // Neither the head nor the body names these three paths, so they show what the reader fills in:
  // real folders below sys, and for DFS_PATH the same tail after a "$".
  EXPECT_EQ(text(INI_SYSTEM_PATH), base_ + "/sys");
  EXPECT_EQ(text(INI_DFS_PATH), "$/sys");
  EXPECT_EQ(text(INI_BAK_PATH), base_ + "/sys/bak");
}

// Separates values that end the read from those that are repaired. A missing SYSTEM_PATH folder is
// an error, while a missing BAK_PATH folder still returns 0.
TEST_F(IniRead, ReadEndingRulesAndFailures) {
  struct {
    std::string body;
    i32 rc;
  } cases[] = {
      {"INSTANCE_NAME = 9abc\n", EC_INVALID_INSTANCE_NAME},
      {"ISOLATION_LEVEL = 2\n", EC_INVALID_PROCEDURE_PARAMETER},
      {"DB_FILE_NAME_CONVERT = /a,/b,\n", EC_INVALID_PROCEDURE_PARAMETER},
      {"DB_FILE_NAME_CONVERT = /a\n", EC_INVALID_INI_FILE_NAME_CONVERT},
      {"INSTANCE_ADDR = " + std::string(129, 'a') + "\n", EC_INVALID_INSTANCE_ADDRESS},
      {"SYSTEM_PATH = " + base_ + "/no_such_dir\n", EC_INVALID_INI_CONFIG_VALUE},
      {"BAK_PATH = " + base_ + "/no_such_dir\n", 0},
  };
  // Cases share the process-wide record, so their order would matter without the reset before a
  // read and the clearing after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    ini_set_str_value(INI_SYSTEM_PATH, "");  // a row without a default keeps its value across reads
    EXPECT_EQ(read(c.body), c.rc);
    // A read may stop half way, so the record is cleared after failures as well as successes;
    // otherwise entries from one body could reach the next case.
    ini_clear_trash(&global_ini_info);
  }
  // An unknown name is not an error of its own, but a file that yields no known parameter counts
  // as invalid, just like an empty one.
  EXPECT_EQ(read("; only comments\nUNKNOWN_NAME = 1\n", false), EC_INVALID_INI_FILE);
  EXPECT_EQ(read("", false), EC_INVALID_INI_FILE);
  EXPECT_EQ(ini_read_info_for_posix_low(&env_, (base_ + "/none.ini").c_str(), &global_ini_info, 0, 0, 1, 0),
            EC_CAN_NOT_ACCESS_INI_FILE);
  // The 300-character path is refused for its length, with a code of its own, so a caller can tell
  // it from a file that is absent.
  EXPECT_EQ(ini_read_info_for_posix_low(&env_, std::string(300, 'p').c_str(), &global_ini_info, 0, 0, 1, 0),
            EC_STRING_TRUNCATED);
}

// Follows the infile mark of one row through three reads: 0 at the start, 1 after the file copy is
// read with the row present, and 0 again after the current copy is read from a file without it.
TEST_F(IniRead, FileCopyMarkingAndItsUndo) {
  const u32 row = INI_BUFFER_FAST_RELEASE;
  // The test needs a row that starts unmarked. If the catalogue's initial state changes, another
  // row must be picked.
  ASSERT_EQ(qzini_alter_array_1[row].infile, 0u);
  ASSERT_EQ(read(""), 0);
  const std::string path = write(head() + "BUFFER_FAST_RELEASE = 0\nMAX_OS_MEMORY = 200\n");
  ASSERT_EQ(ini_read_info_for_posix_low(&env_, path.c_str(), &temp_ini_info, 1, 0, 1, 0), 0);
  EXPECT_EQ(qzini_alter_array_1[row].infile, 1u);
  // The bounds apply to the file copy as well: 200 is held at 100, here without a message.
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_MAX_OS_MEMORY), 100);
  EXPECT_FALSE(logged("MAX_OS_MEMORY is illegal"));  // only when the current copy is read
  ASSERT_EQ(read(""), 0);
  EXPECT_EQ(qzini_alter_array_1[row].infile, 0u);
}

// Goes through the outer entry points, which add checks across parameters and parsing of the
// argument to the plain file read.
TEST_F(IniRead, StartUpRoadAndArgument) {
  write(head() + "MPP_INI = 1\nMAL_INI = 0\n");
  // The file itself is readable; the combination fails, as MPP_INI is on while MAL_INI is off.
  EXPECT_EQ(ini_read_info(&env_, (base_ + "/sys/qz.ini").c_str(), 0), EC_MAL_SYSTEM_IS_NOT_CONFIGURED);
  write(head() + "UTHR_FLAG = 1\nPARALLEL_POLICY = 2\n");
  EXPECT_EQ(qz_ini_path_process(&env_, ("p=" + base_ + "/sys/qz.ini").c_str(), 0), 0);
  // The file says 2, but with UTHR_FLAG at 1 the start-up road leaves the policy at 0.
  EXPECT_EQ(cur(INI_PARALLEL_POLICY), 0);
  EXPECT_EQ(qz_ini_path_process(&env_, ("PATH=" + base_ + "/sys/qz.ini").c_str(), 0), 0);
  EXPECT_EQ(qz_ini_path_process(&env_, (base_ + "/sys/qz.ini").c_str(), 0), 0);
  // "p=", "PATH=" and a bare path are accepted, while a different word before the equals sign is
  // refused and not tried as a file name.
  EXPECT_EQ(qz_ini_path_process(&env_, ("file=" + base_ + "/sys/qz.ini").c_str(), 0), EC_INVALID_COMMAND_LINE_ARGUMENT);
  char path[257];
  // The path kept is the one from the last accepted argument; the refused "file=" call has not
  // disturbed it.
  ini_get_ini_path(path);
  EXPECT_EQ(std::string(path), base_ + "/sys/qz.ini");
  char tmp[513];
  ini_gen_tmp_ini_path(tmp, "bak");
  // The temporary name stays in the folder of the parameter file and carries its stem and the word
  // passed in. Only the start is compared, because more text follows the last underscore.
  EXPECT_EQ(std::string(tmp).rfind(base_ + "/sys/##qz_bak_", 0), 0u);
}

// ---- change by name and the whole-file rewrite ------------------------------------

namespace {

// Failing file operations: open, a short write then ENOSPC, fsync, rename.
int fail_open(const char*, int, unsigned) {
  errno = EACCES;
  return -1;
}
// Puts 10 real bytes on disk per call until 10 or fewer remain, then fails. For 25 bytes a writer
// that goes on after short counts sees 10, 10 and then ENOSPC, so a partly written file really
// exists and its removal can be checked.
long short_write(int fd, const void* buf, unsigned long len) {
  if (len > 10) return ::write(fd, buf, 10);
  errno = ENOSPC;
  return -1;
}
// Fails after all the bytes were accepted, which covers a writer that would treat a finished write
// as a finished save.
int fail_fsync(int) {
  errno = EIO;
  return -1;
}
// The last step fails with a complete new file already on disk, so the cleanup has to remove a
// file that is otherwise good.
int fail_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Borrowed pointers: the strings belong to the test and must live as long as two_ctl_paths can be
// called.
const char* g_ctl[2];
u32 two_ctl_paths(const char** out, u32) {
  out[0] = g_ctl[0];
  out[1] = g_ctl[1];
  return 2;
}

// Sorted, because a directory iterator gives no fixed order and the lists are compared whole.
std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(IniRead, RewriteReadsBackAndHasItsShape) {
  ASSERT_EQ(read("BUFFER = 1000\nMAX_OS_MEMORY = 100\nCOMMIT_WRITE = BATCH,NOWAIT\n"), 0);
  const std::string path = base_ + "/sys/qz.ini";
  const std::string before = read_file(path);
  const std::string ctl = base_ + "/sys/qz.ctl";
  // The same path is registered twice, so the count of CTL_PATH lines further down shows that one
  // line is written per registered entry.
  g_ctl[0] = g_ctl[1] = ctl.c_str();
  const auto saved_paths = g_ini_svc.ctl_paths;
  g_ini_svc.ctl_paths = two_ctl_paths;
  // The second argument selects where the value goes. 0 is memory only, which a static row such as
  // BUFFER refuses; 2 is the file only; 1 changes both, as COMMIT_WRITE shows below.
  EXPECT_EQ(ini_set_para_value(&env_, 0, "BUFFER", 900), EC_TRY_TO_ALTER_STATIC_INI_PARAMETER);
  ASSERT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 900), 0);
  EXPECT_EQ(cur(INI_BUFFER), 1000);  // the file only
  // Compared before the second set, when the backup must hold the text from before the first
  // rewrite, with BUFFER still at 1000.
  EXPECT_EQ(read_file(base_ + "/sys/qz.ini.qzbak"), before);
  const std::string commit = " IMMEDIATE , NOTIFY ";
  // Text values travel as a pointer inside the 64-bit integer, so the string has to outlive the
  // call. The blanks around the words are dropped in storing.
  ASSERT_EQ(ini_set_para_value(&env_, 1, "COMMIT_WRITE", static_cast<i64>(reinterpret_cast<intptr_t>(commit.c_str()))), 0);
  EXPECT_EQ(text(INI_COMMIT_WRITE), "IMMEDIATE,NOTIFY");
  // The control files' own seam goes back for the tests after this one.
  g_ini_svc.ctl_paths = saved_paths;

  const std::string after = read_file(path);
  EXPECT_EQ(after.rfind("#VelDor Database Server Configuration file\n#this is comments\n\n", 0), 0u);
  size_t ctl_lines = 0;
  // The blank after the name keeps longer names that begin with CTL_PATH out of the count.
  for (size_t p = after.find("CTL_PATH "); p != std::string::npos; p = after.find("CTL_PATH ", p + 1)) ctl_lines++;
  EXPECT_EQ(ctl_lines, 2u);
  EXPECT_LT(after.find("CTL_PATH"), after.find("INSTANCE_NAME"));  // class 0 first
  EXPECT_EQ(after.find("MAX_OS_MEMORY"), std::string::npos);       // in-file state 2 at its default
  EXPECT_NE(after.find("IMMEDIATE,NOTIFY"), std::string::npos);
  for (u32 i = 0; i < INI_N_PARAS; i++)
    if (ini_item_is_obsolete(qzini_alter_array_1[i].item_flags)) {
      // The tab before and the blank after make this a match on a whole name at the start of a
      // line, so an obsolete name inside a longer one is no false hit.
      EXPECT_EQ(after.find(std::string("\t") + qzini_alter_array_1[i].name + " "), std::string::npos)
          << qzini_alter_array_1[i].name;
    }
  // The exact listing proves that the temporary file used for the rewrite is gone.
  EXPECT_EQ(dir_entries(base_ + "/sys"), (std::vector<std::string>{"bak", "qz.ctl", "qz.ini", "qz.ini.qzbak"}));

  // The written file reads back to the file copy that wrote it.
  ini_info* wrote = new ini_info(temp_ini_info);
  // Goes into the current record, while the copy just taken keeps what was written, so the two can
  // be compared row by row.
  ASSERT_EQ(ini_read_info_for_posix_low(&env_, path.c_str(), &global_ini_info, 0, 0, 1, 0), 0);
  EXPECT_EQ(cur(INI_BUFFER), 900);
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    const ini_para_desc& r = qzini_alter_array_1[i];
    // DPC_MODE, MPP_FILE_INI and the parallel-policy companions are set
    // after the read, in the current copy only.
    if (!ini_para_is_integer(i) || r.infile == 0 || ini_item_is_obsolete(r.item_flags) || i == INI_DPC_MODE ||
        i == INI_MPP_FILE_INI || i == INI_SQC_GI_NUM_PER_TAB || i == INI_PARALLEL_POLICY)
      continue;
    EXPECT_EQ(cur(i), *reinterpret_cast<i32*>(ini_rec_slot(wrote, i))) << r.name;
  }
  delete wrote;
}

// A registered source that has nothing to give, as opposed to a null function pointer. The test
// below requires the same outcome for both.
u32 no_ctl_paths(const char**, u32) { return 0; }

// With no control file registered (the control module not started) a
// rewrite keeps the CTL_PATH lines the file had: they used to be dropped,
// and the file read back failed.
TEST_F(IniRead, RewriteKeepsTheFilesControlPathsWhenNoneIsRegistered) {
  const std::string second = base_ + "/sys/bak/qz.ctl";
  std::ofstream(second) << "ctl";
  // The head already has one CTL_PATH line, so the file carries two different paths and both must
  // survive.
  ASSERT_EQ(read("CTL_PATH = " + second + "\nBUFFER = 1000\n"), 0);
  const std::string path = base_ + "/sys/qz.ini";
  const auto saved = g_ini_svc.ctl_paths;
  // The cast gives both elements one pointer type; a bare nullptr would leave the loop's list
  // without a common type.
  for (const auto paths : {no_ctl_paths, static_cast<u32 (*)(const char**, u32)>(nullptr)}) {
    g_ini_svc.ctl_paths = paths;
    ASSERT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 900), 0);
    const std::string after = read_file(path);
    std::vector<std::string> values;
    for (size_t p = after.find("CTL_PATH "); p != std::string::npos; p = after.find("CTL_PATH ", p + 1)) {
      // Cuts the value from after "= " to the next blank, tab or line end. This works because
      // these paths have no blanks and stand unquoted.
      const size_t from = after.find("= ", p) + 2;
      values.push_back(after.substr(from, after.find_first_of(" \t\n", from) - from));
    }
    EXPECT_EQ(values, (std::vector<std::string>{base_ + "/sys/qz.ctl", second}));
    ASSERT_EQ(ini_read_info_for_posix_low(&env_, path.c_str(), &global_ini_info, 0, 0, 1, 0), 0);
    // The row itself holds one path, the last in the file, so it cannot serve as the source for
    // the rewrite; both lines have to come from elsewhere.
    EXPECT_EQ(text(INI_CTL_PATH), second);
  }
  g_ini_svc.ctl_paths = saved;
}

// Texts that stand quoted in the file (a comment sign, blanks at an end,
// an opening quote) read back whole after a rewrite for another
// parameter: the rewrite keeps every text, the control paths of the old
// file among them.
TEST_F(IniRead, RewriteKeepsTextsTheLineReaderWouldChange) {
  // The names carry a comment sign, and one a blank as well, so an unquoted line would be cut when
  // read back.
  const std::string sys = base_ + "/sys#1", trace = base_ + "/tr #1";
  std::filesystem::create_directories(sys);
  std::filesystem::create_directories(trace);
  std::ofstream(sys + "/qz.ctl") << "ctl";
  // Read without the head, whose paths would name the plain sys folder; here the special paths
  // have to be the ones in use.
  ASSERT_EQ(read("CTL_PATH = '" + sys + "/qz.ctl'\nINSTANCE_NAME = qzsvr\nSYSTEM_PATH = '" + sys +
                     "'\nTEMP_PATH = '" + sys + "'\nTRACE_PATH = '" + trace + "'\nLOAD_TABLE = 'T#1'\nBUFFER = 1000\n",
                 false),
            0);
  const std::string path = base_ + "/sys/qz.ini";
  struct text_row {
    u32 index;
    std::string value;
  };
  const text_row rows[] = {{INI_CTL_PATH, sys + "/qz.ctl"},
                           {INI_SYSTEM_PATH, sys},
                           {INI_TEMP_PATH, sys},
                           {INI_TRACE_PATH, trace},
                           {INI_LOAD_TABLE, "T#1"}};
  // Checks the first read before any rewrite, so a failure further down points to the writer and
  // not to the reader.
  for (const text_row& r : rows) ASSERT_EQ(text(r.index), r.value) << qzini_alter_array_1[r.index].name;
  const auto saved = g_ini_svc.ctl_paths;
  // The control paths reach the writer from the old file in the first round and from the
  // registered source in the second. Both ways need the same quoting.
  for (const auto paths : {no_ctl_paths, two_ctl_paths}) {
    g_ctl[0] = g_ctl[1] = rows[0].value.c_str();
    g_ini_svc.ctl_paths = paths;
    ASSERT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 900), 0);
    ASSERT_EQ(ini_read_info_for_posix_low(&env_, path.c_str(), &global_ini_info, 0, 0, 1, 0), 0) << read_file(path);
    for (const text_row& r : rows) EXPECT_EQ(text(r.index), r.value) << qzini_alter_array_1[r.index].name;
    EXPECT_EQ(cur(INI_BUFFER), 900);
  }
  g_ini_svc.ctl_paths = saved;
  // A text no line gives back is not written.
  ini_set_str_file_value(INI_TRACE_PATH, "/x\nBUFFER = 1");  // a line end
  const std::string longest(4070, 'p');                      // past the line the reader takes
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "a line end" : "a line too long");
    if (k == 1) {
      // Puts the good path back, so in the second round the overlong text is the sole reason for
      // the refusal.
      ini_set_str_file_value(INI_TRACE_PATH, trace.c_str());
      ini_set_long_str_value(INI_LOAD_TABLE, 1, longest.c_str(), static_cast<u32>(longest.size()));
    }
    ini_text t = {nullptr, 0, 0};
    EXPECT_EQ(ini_gen_ini_cache_in_mem(&env_, nullptr, &t), EC_INVALID_INI_CONFIG_VALUE);
    // The text buffer belongs to the caller and is released here even though the call was refused.
    os_free(t.data);
  }
}

TEST_F(IniRead, FailedRewriteLeavesTheOldFile) {
  ASSERT_EQ(read("BUFFER = 1000\n"), 0);
  const std::string path = base_ + "/sys/qz.ini";
  ASSERT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 900), 0);  // backup now exists
  const std::string before = read_file(path);
  const auto entries = dir_entries(base_ + "/sys");
  // The whole table of file operations is saved, so one assignment restores them all.
  const ini_io saved = g_ini_io;
  for (u32 step = 1; step <= 4; step++) {
    SCOPED_TRACE(step);
    // Restoring first leaves exactly one failing operation per round: open, write, fsync or
    // rename.
    g_ini_io = saved;
    if (step == 1) g_ini_io.open = fail_open;
    if (step == 2) g_ini_io.write = short_write;
    if (step == 3) g_ini_io.fsync = fail_fsync;
    if (step == 4) g_ini_io.rename = fail_rename;
    // The values 801 to 804 all differ from the stored 900, so a write that slipped through would
    // change the compared text.
    EXPECT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 800 + step), EC_FAILED_TO_WRITE_PARAMETER_FILE);
    EXPECT_EQ(read_file(path), before);
    // With the backup made beforehand, the listing should not change at all; an extra entry would
    // be a temporary file left behind.
    EXPECT_EQ(dir_entries(base_ + "/sys"), entries);
  }
  g_ini_io = saved;
  g_ini_io.write = short_write;
  // Called directly, the rewrite reports the write failure itself; through the set call above, the
  // same fault came back as a failure to write the parameter file.
  EXPECT_EQ(ini_gen_tmp_ini_file(path.c_str()), EC_WRITE_FILE_ERROR);
  g_ini_io = saved;
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(ini_gen_tmp_ini_file((base_ + "/absent.ini").c_str()), EC_CAN_NOT_ACCESS_INI_FILE);
  EXPECT_EQ(ini_gen_tmp_ini_file(path.c_str()), 0);
  EXPECT_EQ(read_file(path), before);  // same record, same text
}

// A value set in the file only that the reader, or a start's checks on
// what it read, would refuse is not written: the file and its backup stay
// byte for byte, and a later set still works.
TEST_F(IniRead, SetValuesTheReaderOrTheStartRefusesAreNotWritten) {
  ASSERT_EQ(read("BUFFER = 1000\n"), 0);
  const std::string path = base_ + "/sys/qz.ini", bak = path + ".qzbak";
  // Afterwards the file says 900 and the backup 1000. As they differ, a refused set that copied
  // the file over its backup would be noticed.
  ASSERT_EQ(ini_set_para_value(&env_, 2, "BUFFER", 900), 0);  // the backup now exists
  const std::string before = read_file(path), bak_before = read_file(bak);
  const struct {
    const char* name;
    const char* value;
    i32 code;
  } refused[] = {
      {"INSTANCE_NAME", "TRAIL ", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", " LEAD", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "A#B", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "A\tB", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "1ABC", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "A-B", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "", EC_INVALID_INSTANCE_NAME},
      {"INSTANCE_NAME", "ABCDEFGHIJKLMNOPQ", EC_INVALID_INI_CONFIG_VALUE},  // 17: the start refuses it
      {"DB_FILE_NAME_CONVERT", "/data/a", EC_INVALID_INI_FILE_NAME_CONVERT},
      {"DB_FILE_NAME_CONVERT", "/a,", EC_INVALID_PROCEDURE_PARAMETER},
      {"DB_FILE_NAME_CONVERT", ",", EC_INVALID_PROCEDURE_PARAMETER},
  };
  // The set call takes text as an address in a 64-bit integer; the literals passed here outlive
  // it.
  const auto text_of = [](const char* v) { return static_cast<i64>(reinterpret_cast<intptr_t>(v)); };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " <" + c.value + ">");
    EXPECT_EQ(ini_set_para_value(&env_, 2, c.name, text_of(c.value)), c.code);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(read_file(bak), bak_before);
  }
  // A value within the setter's range that the reader reads otherwise
  // (a parallel policy with both low bits set reads as the default).
  EXPECT_EQ(ini_set_para_value(&env_, 2, "PARALLEL_POLICY", 3), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(read_file(path), before);
  // Names the reader takes, the longest among them, are written and read back.
  for (const char* name : {"ABCDEFGHIJKLMNOP", "qz_2"}) {
    ASSERT_EQ(ini_set_para_value(&env_, 2, "INSTANCE_NAME", text_of(name)), 0) << name;
    ASSERT_EQ(ini_read_info_for_posix_low(&env_, path.c_str(), &global_ini_info, 0, 0, 1, 0), 0);
    // Case is ignored in the comparison because the reader stores names in capitals: qz_2 comes
    // back as QZ_2.
    EXPECT_STRCASEEQ(text(INI_INSTANCE_NAME).c_str(), name);
  }
  ASSERT_EQ(ini_set_para_value(&env_, 2, "DB_FILE_NAME_CONVERT", text_of("/a,/b")), 0);
  // A directory the reader keeps without its trailing separator is the same.
  const std::string bak_dir = base_ + "/sys/bak/";
  // The check before writing compares what the reader would give back. The dropped slash must not
  // count as a difference, or this valid directory would be refused.
  ASSERT_EQ(ini_set_para_value(&env_, 2, "TRACE_PATH", text_of(bak_dir.c_str())), 0);
}

// Names are matched without regard to case, and the getter must fit the row's kind: asking for a
// text row as an integer is an error, not a 0.
TEST_F(IniRead, GetByName) {
  ASSERT_EQ(read("BUFFER = 1000\nLPQ_MOTION_FACTOR = 3.5\n"), 0);
  i32 v = 0;
  double d = 0;
  char s[32767];
  EXPECT_EQ(ini_get_para_value(&env_, "buffer", 1, &v), 0);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(ini_get_para_value(&env_, "NO_SUCH", 0, &v), EC_PARAMETER_NOT_EXISTED);
  EXPECT_EQ(ini_get_para_value(&env_, "INSTANCE_NAME", 0, &v), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_EQ(ini_get_para_double_value(&env_, "LPQ_MOTION_FACTOR", 2, &d), 0);
  EXPECT_EQ(d, 3.5);
  EXPECT_EQ(ini_get_para_string_value(&env_, "INSTANCE_NAME", 1, s), 0);
  EXPECT_STREQ(s, "QZSVR");
  // Selectors 1 and 2 are used with success above; 3 is out of range and refused.
  EXPECT_EQ(ini_get_para_string_value(&env_, "INSTANCE_NAME", 3, s), EC_INVALID_PROCEDURE_PARAMETER);
  // The rows that hold keys are refused by this getter although they are text, so their content
  // does not leave through a read by name.
  for (const char* key : {"GLOBAL_SVR_KEY", "GLOBAL_DB_KEY", "DB_BLOCK_ENC_KEY", "RLOG_ENC_KEY", "GLOBAL_HMAC_KEY"})
    EXPECT_EQ(ini_get_para_string_value(&env_, key, 2, s), EC_INVALID_PROCEDURE_PARAMETER) << key;
}

namespace {

// Starts at -1, a value that the tests never pass to the hook, so "not called" can be told from a
// call with 0 or 1.
i32 g_monitor_switch = -1;
void monitor_switch(i32 v) { g_monitor_switch = v; }
// The code is made up; getting exactly it back shows that a hook's refusal is passed on unchanged.
i32 refuse_monitor(qzenv*, i32) { return -7001; }

}  // namespace

TEST_F(IniRead, PtxRollbackBandAndParallelPolicyAfterRead) {
  ASSERT_EQ(read("PTX_ROLLBACK = 100500\nPARALLEL_POLICY = 6\nSQC_GI_NUM_PER_TAB = 1\nLPQ_MOTION_FACTOR = 9\n"), 0);
  EXPECT_EQ(cur(INI_PTX_ROLLBACK), 100500);  // inside the band: as read, no message
  EXPECT_FALSE(logged("PTX_ROLLBACK is illegal"));
  // Bit 4 kept on a single node: the new local parallel mode.
  EXPECT_EQ(cur(INI_PARALLEL_POLICY), 6);
  // 9 is above the row's maximum and is held at 2.0.
  EXPECT_EQ(ini_get_double_value(nullptr, INI_LPQ_MOTION_FACTOR), 2.0);
  // With policy 6 in force, the given 1 is raised to 2.
  EXPECT_EQ(cur(INI_SQC_GI_NUM_PER_TAB), 2);
  // Tests the nearest value on either side of the band, so a bound that is off by one shows up.
  for (u32 outside : {INI_PTX_ROLLBACK_BAND_LO - 1, INI_PTX_ROLLBACK_BAND_HI + 1}) {
    ASSERT_EQ(read("PTX_ROLLBACK = " + std::to_string(outside) + "\n"), 0);
    // Above the max of a switch: its default.
    EXPECT_EQ(cur(INI_PTX_ROLLBACK), ini_slot_get_int(qzini_alter_array_1[INI_PTX_ROLLBACK].def_slot)) << outside;
  }

  // With an MPP or ECS set-up, or in a DPC system, bit 4 is cleared.
  for (u32 row : {INI_MPP_INI, INI_ENABLE_ECS, INI_DFS_INI, INI_DPC_MODE}) {
    // A fresh copy per round keeps the one switch set below from adding to those of earlier
    // rounds, and leaves the current record alone.
    ini_info rec = global_ini_info;
    ini_set_ini_info_value(&rec, INI_PARALLEL_POLICY, 4);
    ini_set_ini_info_value(&rec, INI_SQC_GI_NUM_PER_TAB, 0);
    ini_set_ini_info_value(&rec, row, 1);
    EXPECT_EQ(ini_adjust_parallel_policy_value(&rec), 0);
    // 4 consists of bit 4 alone, so clearing it leaves 0.
    EXPECT_EQ(ini_slot_get_int(ini_rec_slot(&rec, INI_PARALLEL_POLICY)), 0) << row;
    // The companion is raised from 0 to 2 in the MPP, ECS and DFS rounds, while a DPC system
    // leaves it at 0.
    EXPECT_EQ(ini_slot_get_int(ini_rec_slot(&rec, INI_SQC_GI_NUM_PER_TAB)), row == INI_DPC_MODE ? 0 : 2) << row;
  }
}

// The change path in memory holds the parameter mutex while it stores and
// runs the row's effects; none of them may take it again.
TEST_F(IniRead, ChangeInMemoryRunsEffectsWithoutRelocking) {
  ASSERT_EQ(read("ENABLE_MONITOR = 0\nMEMORY_LEAK_CHECK = 0\n"), 0);
  global_cfg_hook.monitor_switch = monitor_switch;
  ASSERT_EQ(ini_set_para_value(&env_, 0, "ENABLE_MONITOR", 1), 0);
  EXPECT_EQ(g_monitor_switch, 1);
  ASSERT_EQ(ini_set_para_value(&env_, 0, "ENABLE_MONITOR", 0), 0);
  EXPECT_EQ(g_monitor_switch, 0);
  // This hook is asked before the value is stored: its error ends the change, the switch hook
  // stays uncalled and the row keeps its 0.
  global_cfg_hook.enable_monitor = refuse_monitor;
  g_monitor_switch = -1;
  EXPECT_EQ(ini_set_para_value(&env_, 0, "ENABLE_MONITOR", 1), -7001);
  EXPECT_EQ(g_monitor_switch, -1);  // refused before the switch hook
  EXPECT_EQ(cur(INI_ENABLE_MONITOR), 0);

  ASSERT_EQ(ini_set_para_value(&env_, 0, "MEMORY_LEAK_CHECK", 1), 0);
  EXPECT_EQ(cur(INI_MEMORY_LEAK_CHECK), 1);
  // The effect reaches the memory module: the state follows the parameter on and off again without
  // a restart.
  EXPECT_EQ(mem_heap_get_inited(), 1);
  ASSERT_EQ(ini_set_para_value(&env_, 0, "MEMORY_LEAK_CHECK", 0), 0);
  EXPECT_EQ(mem_heap_get_inited(), 0);
  ASSERT_EQ(ini_set_para_value(&env_, 0, "OLAP_FLAG", 1), 0);
  EXPECT_EQ(ini_get_double_value(nullptr, INI_SEL_RATE_EQU), 0.2);
  // A 0 here is a null address and not the number zero, so the call is refused with a code instead
  // of being read through.
  ASSERT_EQ(ini_set_para_value(&env_, 0, "SEL_RATE_EQU", 0), -838);  // the double is passed by pointer
  const double half = 0.5;
  ASSERT_EQ(ini_set_para_value(&env_, 0, "SEL_RATE_EQU", static_cast<i64>(reinterpret_cast<intptr_t>(&half))), 0);
  EXPECT_EQ(ini_get_double_value(nullptr, INI_SEL_RATE_EQU), 0.5);
}
