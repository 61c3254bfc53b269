// The event log's side files, names and encoded forms as a host program
// meets them, from the public header alone: a data dump killed before each
// of its file calls, the names the writer makes against the names its
// listing recognises, and the rooms of the outputs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/elog.h"
#include "qz/os.h"
#include "support/fenced_room.h"
#include "support/kill_points.h"
#include "support/temp_dir.h"

namespace {

std::string g_root;

i32 host_src_path(char* out) {
  std::snprintf(out, 264, "%s/bin/prog", g_root.c_str());
  return 1;
}

// The event log of a host whose program is ROOT/bin/prog: the lines and
// dumps go to ROOT/log.  Settings and callbacks come back at scope end.
struct host_elog {
  elog_var saved = global_elog_var;
  elog_hook saved_hook = global_elog_hook;
  std::string log_dir;

  host_elog(const std::string& root, i32 enabled) {
    g_root = root;
    log_dir = root + "/log";
    mkdir(log_dir.c_str(), 0700);
    global_elog_hook = {};
    global_elog_hook.log_src_path = host_src_path;
    elog_dll_var_init(enabled, 0, "hostprog", "HOSTI", 4242, 0);
  }
  ~host_elog() {
    elog_sys_destroy();
    global_elog_var = saved;
    global_elog_hook = saved_hook;
  }
};

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

// A data dump replaces its file whole: killed before any of its file
// calls, it leaves the old file or the new one, never a cut or missing
// file; the next dump clears what killed ones left.
TEST(ElogPublic, DumpKilledBeforeEachFileCallLeavesTheOldOrTheNewFile) {
  TempDir t("qz_eloghost_");
  host_elog host(t.path, 0);
  const std::string file = host.log_dir + "/page.dump";
  const std::string old_bytes(3000, 'o');
  const std::string new_bytes(70000, 'n');
  bool finished = false;
  for (int k = 1; k < 40 && !finished; k++) {
    write_file(file, old_bytes);
    int r = qz_test::run_killed_at(k, [&] {
      _exit(elog_dump_data("page.dump", new_bytes.data(), static_cast<u32>(new_bytes.size())) == 1 ? 0 : 1);
    });
    if (r == qz_test::KILL_UNTRACEABLE) GTEST_SKIP() << "this system does not let a process trace its child";
    ASSERT_GE(r, 0) << "killed at call " << k;
    std::string now = read_file(file);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "killed at call " << k << ": " << now.size() << " bytes";
    finished = r == 1;
  }
  EXPECT_TRUE(finished);
  ASSERT_EQ(elog_dump_data("page.dump", "x", 1), 1);
  EXPECT_EQ(read_file(file), "x");
  EXPECT_EQ(entries(host.log_dir), std::vector<std::string>{"page.dump"});
  // A name that is not a regular file is left alone.
  ASSERT_EQ(symlink(file.c_str(), (host.log_dir + "/link.dump").c_str()), 0);
  EXPECT_EQ(elog_dump_data("link.dump", "y", 1), 0);
  EXPECT_EQ(read_file(file), "x");
}

// Every name the writer makes is one its listing recognises; a name that
// would not fit its room is not made at all.
TEST(ElogPublic, WrittenNamesAreRecognisedAndKeepToTheirRoom) {
  TempDir t("qz_eloghost_");
  host_elog host(t.path, 0);
  struct {
    i32 year, month, day, hour, minute;
  } parts[] = {{-1, -1, -1, -1, -1}, {2024, 1, -1, -1, -1}, {2024, 12, 15, -1, -1},
               {2024, 1, 15, 8, -1}, {2024, 1, 15, 8, 30},  {1999, 9, -1, 23, 59}};
  std::vector<std::string> made;
  for (const auto& p : parts) {
    qz_test::fenced_room buf(QZ_PATH_BUF_SIZE);
    elog_dll_gen_file_name(buf.chars(), p.year, p.month, p.day, p.hour, p.minute);
    std::string path = buf.chars();
    ASSERT_EQ(path.rfind(host.log_dir + "/", 0), 0u) << path;
    std::string name = path.substr(host.log_dir.size() + 1);
    EXPECT_EQ(elog_file_check_inst_name(name.c_str()), 1) << name;
    write_file(path, "");
    made.push_back(path);
  }
  elog_file_lst lst{};
  elog_file_lst_build(&lst);
  EXPECT_EQ(lst.count, static_cast<i32>(made.size()));
  elog_file_lst_free(&lst);
  // A log path that leaves no room for the name: no name at all.
  std::string saved = global_elog_var.log_path;
  std::snprintf(global_elog_var.log_path, sizeof global_elog_var.log_path, "%s", std::string(250, 'p').c_str());
  qz_test::fenced_room buf(QZ_PATH_BUF_SIZE);
  elog_dll_gen_file_name(buf.chars(), 2024, 1, 15, 8, 30);
  EXPECT_STREQ(buf.chars(), "");
  std::snprintf(global_elog_var.log_path, sizeof global_elog_var.log_path, "%s", saved.c_str());
  EXPECT_TRUE(buf.untouched());
}

// The hash text comes back bit for bit, in its 14-byte room; a line copy
// keeps to ELOG_LINE_SIZE however long the message.
TEST(ElogPublic, EncodedFormsComeBackAndOutputsKeepToTheirRooms) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 500; i++) {
    u64 h = i < 3 ? (i == 0 ? 0 : i == 1 ? ~0ull : 1ull << 63) : rng();
    qz_test::fenced_room text(14);
    utl_murmurhash_to_base32(h, text.chars());
    ASSERT_EQ(std::strlen(text.chars()), 13u);
    ASSERT_EQ(utl_base32_to_murmurhash(text.chars()), h) << text.chars();
  }
  TempDir t("qz_eloghost_");
  host_elog host(t.path, 1);
  std::string big(3 * ELOG_LINE_SIZE, 'm');
  qz_test::fenced_room copy(ELOG_LINE_SIZE);
  auto low = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    elog_report_low(-1, EL_INFO, 0, fmt, copy.chars(), ap);
    va_end(ap);
  };
  low("%s", big.c_str());
  EXPECT_LT(std::strlen(copy.chars()), static_cast<size_t>(ELOG_LINE_SIZE));
  EXPECT_NE(std::strstr(copy.chars(), std::string(ELOG_MSG_MAX, 'm').c_str()), nullptr);
  EXPECT_TRUE(copy.untouched());
}
