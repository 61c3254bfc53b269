// The trace log as a host program drives it, from the public headers
// alone: its own loader and settings record, a real clock, and the trace
// files read back through the directory and the log's own listing.  The
// names of a switching log, the directories too long for a whole name,
// and the rooms the headers state for the path outputs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qz/ini.h"
#include "qz/os.h"
#include "qz/tlog.h"
#include "support/fenced_room.h"
#include "support/temp_dir.h"

namespace {

std::string g_dir;
i32 g_mode = 0;

i32 host_loader(qzenv*, i32* enabled, char* path, i32* buffer_kb, i32* total_kb, i16* count, i32* async,
                i32* mode, i32* limit, i32* max_files) {
  *enabled = 1;
  std::snprintf(path, TLOG_CFG_PATH_SIZE, "%s", g_dir.c_str());
  *buffer_kb = 8;
  *total_kb = 64;
  *count = 2;
  *async = 1;
  *mode = g_mode;
  *limit = 3;
  *max_files = -1;
  return 0;
}

// The process's trace log started over one directory, stopped at scope end.
struct host_log {
  qzenv env{};
  tlog_sys* sys = &global_tlog_sys;
  i32 rc = -1;

  host_log(const std::string& dir, i32 mode, i32 limit, i32 max_files) {
    env.sess_id = -1;
    g_dir = dir;
    g_mode = mode;
    if (tlog_cfg_init(&env) != 0) return;
    tlog_get_cfg()->enabled = 1;
    tlog_get_cfg()->all_modules = 1;
    if (tlog_sys_init_inner(&env, sys, 0, "qztrc", host_loader) != 0) return;
    tlog_sys_enter(&env, sys);
    rc = tlog_sys_open_inner(&env, sys, dir.c_str(), 8, 64, 2, 1, mode, limit, max_files);
    tlog_sys_exit(&env, sys);
  }
  ~host_log() {
    tlog_sys_deinit_inner(&env, sys);
    tlog_cfg_deinit(&env);
  }
  void line(int n) { tlog_trace_inner_ex(&env, TLOG_LEVEL_INF, 0, 1, 0, 0, nullptr, 0, nullptr, "line %d", n); }
  void flush() { tlog_notify_and_wait_flush(&env, sys); }
};

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The numbers of the "line N" messages of a trace file, in file order.
std::vector<int> lines_of(const std::string& path) {
  std::vector<int> out;
  std::string text = read_file(path);
  for (size_t at = text.find("line "); at != std::string::npos; at = text.find("line ", at + 1))
    out.push_back(std::atoi(text.c_str() + at + 5));
  return out;
}

// A directory path of exactly len characters below base (made).
std::string dir_of_length(const std::string& base, size_t len) {
  std::string dir = base;
  while (dir.size() < len) {
    size_t part = std::min<size_t>(len - dir.size() - 1, 100);
    if (part == 0) {  // one character left: widen the last part
      dir += "e";
      break;
    }
    dir += "/" + std::string(part, 'd');
  }
  for (size_t at = 1; at <= dir.size(); at++)
    if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0700);
  return dir;
}

const char* instance() {
  const char* s = ini_get_instance_name();
  return s ? s : "";
}

// Characters of a whole trace-file name besides the directory.
size_t name_tail(i32 mode) {
  size_t tail = std::strlen("/qztrc_") + std::strlen(instance()) + std::strlen(".log");
  return mode == TLOG_SWITCH_NONE ? tail : tail + std::strlen("_YYYYMMDD_hhmmss_NNNNNN");
}

}  // namespace

// Every switch opens a new file, also many within one second; the names
// sort in the order the files were written, so that the log's own listing
// and its pruning count them by age.
TEST(TlogPublic, EverySwitchWritesANewFileThatTheListingCounts) {
  struct {
    i32 max_files;
    size_t files_left;
  } cases[] = {{100, 5}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_files);
    TempDir t("qz_tloghost_");
    {
      host_log log(t.path, TLOG_SWITCH_BY_NUM, 3, c.max_files);
      ASSERT_EQ(log.rc, 0);
      for (int n = 1; n <= 20; n += 2) {  // ten buffers of two lines
        log.line(n);
        log.line(n + 1);
        log.flush();
      }
      // A file holds the two buffers that reach the limit of 3 lines;
      // the names in ascending order give the lines in the order traced.
      std::vector<std::string> names = names_in(t.path);
      ASSERT_EQ(names.size(), c.files_left);
      int next = 21 - 4 * static_cast<int>(c.files_left);
      for (const std::string& name : names) {
        EXPECT_EQ(name.rfind(std::string("qztrc_") + instance() + "_", 0), 0u) << name;
        std::vector<int> want = {next, next + 1, next + 2, next + 3};
        EXPECT_EQ(lines_of(t / name), want) << name;
        next += 4;
      }
      // The listing keeps the newest max_files of them.
      tlog_file_lst lst{};
      ASSERT_EQ(tlog_file_lst_build(&log.env, log.sys, instance(), &lst), 0);
      ASSERT_EQ(lst.count, std::min(static_cast<i32>(c.files_left), c.max_files));
      for (i32 i = 0; i < lst.count; i++) EXPECT_EQ(lst.names[i], names[names.size() - 1 - i]);
      tlog_file_lst_free(&log.env, &lst);
    }
  }
}

// A directory that leaves no room for a whole file name is refused at
// open (a name is never cut); one that just fits writes whole names.
TEST(TlogPublic, DirectoryTooLongForAWholeNameIsRefusedAtOpen) {
  TempDir t("qz_tloghost_");
  struct {
    i32 mode;
    i64 over;  // characters past the longest directory that fits
    i32 rc;
  } cases[] = {
      {TLOG_SWITCH_BY_NUM, 0, 0}, {TLOG_SWITCH_BY_NUM, 1, -1}, {TLOG_SWITCH_NONE, 0, 0},
      {TLOG_SWITCH_NONE, 1, -1},  {TLOG_SWITCH_BY_SIZE, -1, 0},
  };
  for (const auto& c : cases) {
    size_t len = TLOG_FILE_NAME_SIZE - 1 - name_tail(c.mode) + c.over;
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", directory of " << len);
    ASSERT_GT(len, t.path.size() + 2);
    std::string dir = dir_of_length(t / std::to_string(c.mode) + std::to_string(c.over), len);
    host_log log(dir, c.mode, 3, -1);
    EXPECT_EQ(log.rc, c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(log.sys->opened, 0);
      continue;
    }
    log.line(1);
    log.flush();
    std::vector<std::string> names = names_in(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".log");
    EXPECT_EQ(lines_of(dir + "/" + names[0]), std::vector<int>{1});
  }
  // The directories the issue met: 250 characters with switching, and one
  // longer than the 256 a directory may have at all.
  for (size_t len : {size_t{250}, size_t{257}}) {
    std::string dir = t.path + std::string(len - t.path.size(), 'x');
    host_log log(dir, len == 250 ? TLOG_SWITCH_BY_NUM : TLOG_SWITCH_NONE, 3, -1);
    EXPECT_EQ(log.rc, -1) << len;
  }
}

// The path outputs keep to the rooms the headers state.
TEST(TlogPublic, PathOutputsKeepToTheirRooms) {
  TempDir t("qz_tloghost_");
  std::string dir = dir_of_length(t.path, TLOG_FILE_NAME_SIZE - 1 - name_tail(TLOG_SWITCH_NONE));
  host_log log(dir, TLOG_SWITCH_NONE, 0, -1);
  ASSERT_EQ(log.rc, 0);
  qz_test::fenced_room info(TLOG_PATH_SIZE);
  tlog_get_info(&log.env, log.sys, nullptr, nullptr, nullptr, nullptr, info.chars(), nullptr, nullptr);
  EXPECT_EQ(std::string(info.chars()), dir);
  qz_test::fenced_room loaded(TLOG_CFG_PATH_SIZE);
  EXPECT_EQ(tlog_cfg_load(&log.env, nullptr, loaded.chars(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            0);
  EXPECT_LT(std::strlen(loaded.chars()), TLOG_CFG_PATH_SIZE);
  // A full list gives the name that goes back in a room of 257 bytes.
  qz_test::fenced_room victim(QZ_PATH_BUF_SIZE);
  tlog_file_lst lst{nullptr, 0, 0};
  std::string longest(QZ_PATH_BUF_SIZE - 1, 'n');
  EXPECT_EQ(tlog_file_insert_to_lst(&log.env, &lst, longest.c_str(), victim.chars()), 1);
  EXPECT_EQ(std::string(victim.chars()), longest);
  EXPECT_TRUE(info.untouched() && loaded.untouched() && victim.untouched());
}
