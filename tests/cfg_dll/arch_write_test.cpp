// The archive file writer: the exact text of every destination type and
// of the global keys, what it writes reading back to the same text, a
// text too long for its buffer, the replacement of the file when a step
// fails, and the numbered backups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "arch_fixture.h"
#include "cfg_dll/ini_svc.h"
#include "qz/arch.h"
#include "qz/errcodes.h"
#include "support/temp_dir.h"

namespace {

using namespace arch_test;

// One key line as the file form has it, written out here independently:
// a tab, the name padded to 21, "= ", the value and 8 blanks.
std::string line(const std::string& key, const std::string& value) {
  std::string k = key;
  k.resize(21, ' ');
  return "\t" + k + "= " + value + "        \n";
}

const char* const kHeader = "#VelDor Database Archive Configuration file\n#this is comments\n\n";

class ArchWrite : public ArchCfg {
 protected:
  std::string text() {
    std::string buf(ARCH_TEXT_MAX, '\0');
    arch_cfg_sys_enter();
    const i32 rc = arch_cfg_sys_write_to_rec(&buf[0]);
    arch_cfg_sys_exit();
    EXPECT_EQ(rc, 0);
    return buf.c_str();
  }
  std::string file() { return dir_ + "/qzarch.ini"; }
};

TEST_F(ArchWrite, EveryTypeWritesItsLinesExactly) {
  const std::string in =
      "ARCH_WAIT_APPLY = 1\nARCH_LOCAL_SHARE_CHECK = 0\nXMAL_IP = 1.1.1.1\nRAFT_LEARNER = 1\n"
      "ARCH_ASM_STRIPING = 16\nSELF_VOTE_PRIORITY = 3\n" +
      dest("L", "LOCAL", local_, "ARCH_FILE_SIZE = 128\nARCH_RECV_PATH = /r\n") +
      dest("R", "MARCH", "inst2/inst3", "WAIT_APPLY = 0\nARCH_FAILOVER = 1\n") +
      dest("S", "SYNC", "inst4", "ARCH_STANDBY_APPLY = 1\nARCH_RECOVER_TIME = 9\n") +
      dest("A", "ASYNC", "inst5", "ARCH_TIMER_NAME = T1\nARCH_SEND_DELAY = 7\n") +
      dest("M", "REMOTE", "inst6", "ARCH_INCOMING_PATH = /in/\n") +
      dest("F", "RAFT", "inst7", "ARCH_DEST_ID = 3\nARCH_DEST_PORT = 9\nARCH_VOTE_PRIORITY = 2\n") +
      dest("B", "SUBSCRIBE", "u/p@h:5000", "ARCH_SUBSCRIBE_MODE = 3\nARCH_TIMER_NAME = T2\n"
                                           "ARCH_THRESHOLD_PER_SECOND = 10\n");
  ASSERT_EQ(load(in), 0);
  const std::string want =
      std::string(kHeader) + line("ARCH_WAIT_APPLY", "1") + "\n" + "\tARCH_LOCAL_SHARE_CHECK = 0      \n\n" +
      line("XMAL_IP", "1.1.1.1") + "\n" + line("ARCH_ASM_STRIPING", "16") + "\n" + line("SELF_VOTE_PRIORITY", "3") +
      "\n" + line("RAFT_LEARNER", "1") + "\n" +
      // LOCAL, with its receive path kept
      "[L]\n" + line("ARCH_TYPE", "LOCAL") + line("ARCH_RECV_PATH", "/r") + line("ARCH_DEST", local_) +
      line("ARCH_FILE_SIZE", "128") + line("ARCH_SPACE_LIMIT", "0") + line("ARCH_FLUSH_BUF_SIZE", "2") +
      line("ARCH_HANG_FLAG", "1") + "\n" +
      // MARCH comes back as REALTIME, its instances joined by '/'
      "[R]\n" + line("ARCH_TYPE", "REALTIME") + line("ARCH_DEST", "INST2/INST3") + "\n" + line("WAIT_APPLY", "0") +
      line("ARCH_FAILOVER", "1") + "\n" +
      // SYNC: no empty line after its standby line
      "[S]\n" + line("ARCH_TYPE", "SYNC") + line("ARCH_DEST", "INST4") + line("ARCH_RECOVER_TIME", "9") + "\n" +
      line("ARCH_STANDBY_APPLY", "1") +
      "[A]\n" + line("ARCH_TYPE", "ASYNC") + line("ARCH_DEST", "INST5") + line("ARCH_TIMER_NAME", "T1") +
      line("ARCH_SEND_DELAY", "7") + "\n" +
      "[M]\n" + line("ARCH_TYPE", "REMOTE") + line("ARCH_DEST", "INST6") + line("ARCH_INCOMING_PATH", "/in") +
      line("ARCH_FILE_SIZE", "1024") + line("ARCH_SPACE_LIMIT", "0") + line("ARCH_FLUSH_BUF_SIZE", "2") + "\n" +
      "[F]\n" + line("ARCH_TYPE", "RAFT") + line("ARCH_DEST", "INST7") + line("ARCH_DEST_PORT", "9") +
      line("ARCH_DEST_ID", "3") + line("ARCH_VOTE_PRIORITY", "2") + "\n" +
      "[B]\n" + line("ARCH_TYPE", "SUBSCRIBE") + "\tARCH_SUBSCRIBE_MODE  = 3       \n" + line("ARCH_DEST", "u/p@h:5000") +
      line("ARCH_TIMER_NAME", "T2") + "\tARCH_THRESHOLD_PER_SECOND   = 10 \n" + line("ARCH_SEND_DELAY", "0") + "\n";
  EXPECT_EQ(text(), want);
  // What is written reads back to the same text.
  ASSERT_EQ(arch_cfg_sys_write_to_file(), 0);
  const std::string once = read_file(file());
  EXPECT_EQ(once, want);
  ASSERT_EQ(load(once), 0);
  EXPECT_EQ(text(), want);
}

TEST_F(ArchWrite, EmptyConfigurationIsTheHeaderAlone) {
  ASSERT_EQ(load(""), 0);
  EXPECT_EQ(text(), kHeader);
  ASSERT_EQ(load("RAFT_LEARNER = 0\n"), 0);
  EXPECT_EQ(text(), kHeader);
}

// A text longer than the writer's first buffer is written whole.
TEST_F(ArchWrite, ALongTextIsWrittenWhole) {
  ASSERT_EQ(load(""), 0);
  for (int i = 0; i < 60; i++) {
    arch_dest_cfg* d = nullptr;
    ASSERT_EQ(arch_cfg_create(nullptr, num("D", i).c_str(), &d), 0);
    d->arch_type = ARCH_TYPE_LOCAL;
    std::memset(d->dest, 'p', 200);
  }
  const std::string all = text();
  EXPECT_GT(all.size(), 16384u);
  EXPECT_EQ(all.rfind(kHeader, 0), 0u);
  EXPECT_NE(all.find(std::string("[D59]\n")), std::string::npos);
  EXPECT_EQ(all.back(), '\n');
}

TEST_F(ArchWrite, TextTooLongIsRefusedAndNothingWritten) {
  ASSERT_EQ(load(""), 0);
  // Far more destinations than validation allows, built directly.
  for (int i = 0; i < 400; i++) {
    arch_dest_cfg* d = nullptr;
    ASSERT_EQ(arch_cfg_create(nullptr, num("D", i).c_str(), &d), 0);
    d->arch_type = ARCH_TYPE_LOCAL;
    std::memset(d->dest, 'p', ARCH_DEST_MAX);
  }
  std::string buf(ARCH_TEXT_MAX, 'z');
  buf[10] = '\0';
  arch_cfg_sys_enter();
  EXPECT_EQ(arch_cfg_sys_write_to_rec(&buf[0]), EC_TOO_LONG_STRING);
  arch_cfg_sys_exit();
  EXPECT_EQ(buf.substr(0, 10), std::string(10, 'z'));
  write_file(file(), "old");
  EXPECT_EQ(arch_cfg_sys_write_to_file(), EC_TOO_LONG_STRING);
  EXPECT_EQ(read_file(file()), "old");
  // The part writers stop at the first line that does not fit.
  std::string part(ARCH_TEXT_MAX, '\0');
  char work[ARCH_LINE_MAX];
  EXPECT_EQ(arch_cfg_write_all_local_ini(&part[0], work), EC_TOO_LONG_STRING);
  EXPECT_LT(std::strlen(part.c_str()), ARCH_TEXT_MAX);
}

int fail_open(const char*, int, unsigned) { return -1; }
long short_write(int, const void*, unsigned long len) { return len > 1 ? static_cast<long>(len / 2) : -1; }
int fail_fsync(int) { return -1; }
int fail_rename(const char*, const char*) { return -1; }

// Each step of the replacement failed in turn: the old text stays whole
// and the code says so; then the new one is written whole.
TEST_F(ArchWrite, FailedStepKeepsTheOldFileWhole) {
  ASSERT_EQ(load(dest("L", "LOCAL", local_)), 0);
  const std::string before = read_file(file());
  const ini_io saved = g_ini_io;
  for (int step = 1; step <= 4; step++) {
    SCOPED_TRACE(step);
    g_ini_io = saved;
    if (step == 1) g_ini_io.open = fail_open;
    if (step == 2) g_ini_io.write = short_write;
    if (step == 3) g_ini_io.fsync = fail_fsync;
    if (step == 4) g_ini_io.rename = fail_rename;
    EXPECT_EQ(arch_cfg_sys_write_to_file(), EC_WRITE_FILE_ERROR);
    EXPECT_EQ(arch_cfg_sys_write_by_rec("other", 1), EC_WRITE_FILE_ERROR);
    g_ini_io = saved;
    EXPECT_EQ(read_file(file()), before);
  }
  EXPECT_EQ(arch_cfg_sys_write_by_rec("other", 1), 0);
  EXPECT_EQ(read_file(file()), "other");
  // A missing file is not made.
  ASSERT_EQ(unlink(file().c_str()), 0);
  EXPECT_EQ(arch_cfg_sys_write_to_file(), EC_CAN_NOT_ACCESS_INI_FILE);
  EXPECT_NE(access(file().c_str(), F_OK), 0);
}

TEST_F(ArchWrite, NumberedBackups) {
  write_file(file(), "v1");
  ASSERT_EQ(chmod(file().c_str(), 0600), 0);
  const std::string bak = dir_ + "/qzarch_bak_12.log";
  ASSERT_EQ(arch_file_gen_bak(12), 0);
  EXPECT_EQ(read_file(bak), "v1");
  struct stat st;
  ASSERT_EQ(stat(bak.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing backup is neither replaced nor reported as made.
  write_file(file(), "v2");
  EXPECT_EQ(arch_file_gen_bak(12), -1);
  EXPECT_EQ(read_file(bak), "v1");
  EXPECT_EQ(arch_file_gen_bak(-3), 0);
  EXPECT_EQ(read_file(dir_ + "/qzarch_bak_-3.log"), "v2");
  EXPECT_EQ(arch_file_delete_bak(12), 0);
  EXPECT_NE(access(bak.c_str(), F_OK), 0);
}

}  // namespace
