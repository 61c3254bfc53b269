// Directory walks, creation, tree deletion, renames, name exchange and path
// queries on local storage, and their dispatch to the shared-storage
// back-ends through the fake back-end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "fake_backend.h"
#include "file_test_support.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os_test_support.h"
#include "support/env_guard.h"

namespace {

std::set<std::string> sub_dirs(const std::string& dir) {
  std::set<std::string> out;
  char name[257];
  void* dh = os_dir_get_first_sub_dir(dir.c_str(), name);
  if (!dh) return out;
  do out.insert(name);
  while (os_dir_get_next_sub_dir(dh, dir.c_str(), name, nullptr));
  os_dir_close(dh);
  return out;
}

std::set<std::string> files(const std::string& dir, const char* suffix) {
  std::set<std::string> out;
  char name[257];
  void* dh = os_dir_get_first_file(dir.c_str(), suffix, name);
  if (!dh) return out;
  do out.insert(name);
  while (os_dir_get_next_file(dh, dir.c_str(), suffix, name));
  os_dir_close(dh);
  return out;
}

// A name that makes directory + "/" + name longer than 256 characters.
std::string too_long_name(const std::string& dir) { return std::string(257 - dir.size(), 'L'); }

struct DirTest : ::testing::Test {
  SysfnGuard guard;
  TempDir t;
};

TEST_F(DirTest, WalksSkipDotEntriesHiddenDirectoriesAndOverlongNames) {
  for (const char* d : {"sub", ".hidden", "other"}) mkdir((t / d).c_str(), 0755);
  mkdir((t / too_long_name(t.path)).c_str(), 0755);
  for (const char* f : {"a.DBF", "b.dbf", ".dbf", "c.txt", ".profile"}) write_file(t / f, "x");
  write_file(t / (too_long_name(t.path).substr(1) + ".dbf"), "x");  // 257 characters with the path
  EXPECT_EQ(sub_dirs(t.path), (std::set<std::string>{"sub", "other"}));
  EXPECT_EQ(files(t.path, ".dbf"), (std::set<std::string>{"a.DBF", "b.dbf"}));
  EXPECT_EQ(files(t.path, ""), (std::set<std::string>{"a.DBF", "b.dbf", ".dbf", "c.txt", ".profile"}));
  EXPECT_TRUE(sub_dirs(t / "sub").empty());
  EXPECT_TRUE(sub_dirs(t / "missing").empty());
  char name[257] = "junk";
  EXPECT_EQ(os_dir_get_first_file((t / "sub").c_str(), "", name), nullptr);
  EXPECT_STREQ(name, "");
}

TEST_F(DirTest, DeleteBySuffixIsCaseSensitiveAndDepthFirst) {
  mkdir((t / "sub").c_str(), 0755);
  for (const char* f : {"a.DBF", "b.dbf", "sub/c.dbf", "sub/d.log"}) write_file(t / f, "x");
  EXPECT_EQ(os_file_delete_with_suffix(t.path.c_str(), ".dbf"), 1);
  EXPECT_TRUE(path_exists(t / "a.DBF"));
  EXPECT_FALSE(path_exists(t / "b.dbf"));
  EXPECT_FALSE(path_exists(t / "sub/c.dbf"));
  EXPECT_TRUE(path_exists(t / "sub/d.log"));
}

TEST_F(DirTest, CreateWithParentsAndCreateEx) {
  std::string deep = t / "a/b/c";
  EXPECT_EQ(os_dir_create(deep.c_str()), 1);
  EXPECT_EQ(os_dir_is_exist(deep.c_str()), 1);
  EXPECT_EQ(os_dir_create(deep.c_str()), 1);  // already there
  EXPECT_EQ(os_dir_create_ex(deep.c_str()), 1);  // exists and is empty
  EXPECT_EQ(os_dir_create_ex((t / "a").c_str()), 0);  // exists, not empty
  EXPECT_EQ(os_dir_is_empty(deep.c_str()), 1);
  EXPECT_EQ(os_dir_is_empty((t / "a").c_str()), 0);
  write_file(t / "file", "x");
  EXPECT_EQ(os_dir_create((t / "file/x").c_str()), 0);  // a parent is a file
  LogCapture log;
  EXPECT_EQ(os_dir_create("/proc/qz_no_dir_here"), 0);
  EXPECT_EQ(log.lines.size(), 1u);
  log.lines.clear();
  EXPECT_EQ(os_dir_create_without_log("/proc/qz_no_dir_here"), 0);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(DirTest, TreeDeleteRemovesLinksWithoutFollowingThem) {
  TempDir outside;
  write_file(outside / "keep.txt", "precious");
  mkdir((outside / "inner").c_str(), 0755);
  write_file(outside / "inner/keep2.txt", "precious");
  std::string tree = t / "tree";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/d").c_str(), 0755);
  write_file(tree + "/d/f", "x");
  ASSERT_EQ(symlink(outside.path.c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside / "keep.txt").c_str(), (tree + "/d/filelink").c_str()), 0);
  global_os_var.secure_clear = 1;  // a followed link would zero the target
  EXPECT_EQ(os_dir_delete_ex(tree.c_str()), 1);
  EXPECT_FALSE(path_exists(tree));
  EXPECT_EQ(read_file(outside / "keep.txt"), "precious");
  EXPECT_EQ(read_file(outside / "inner/keep2.txt"), "precious");
  EXPECT_EQ(os_dir_delete_ex(tree.c_str()), 0);  // no longer exists
}

TEST_F(DirTest, TreeDeleteReportsADirectoryItCouldNotRemove) {
  std::string tree = t / "tree";
  mkdir(tree.c_str(), 0755);
  write_file(tree + "/" + too_long_name(tree), "x");  // skipped by the walk, so the tree stays non-empty
  EXPECT_EQ(os_dir_delete_ex(tree.c_str()), 0);
  EXPECT_TRUE(path_exists(tree));
}

TEST_F(DirTest, ExchangeNamesAndRollBack) {
  std::string a = t / "A", b = t / "B";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  write_file(a + "/mark", "was A");
  write_file(b + "/mark", "was B");
  mkdir((t / "tmpABCDEFGXYZPQfilename0").c_str(), 0755);  // the temporary name moves on to 1
  EXPECT_EQ(os_dir_exchange_name(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(read_file(a + "/mark"), "was B");
  EXPECT_EQ(read_file(b + "/mark"), "was A");
  EXPECT_FALSE(path_exists(t / "tmpABCDEFGXYZPQfilename1"));

  LogCapture log;
  std::string missing = t / "missing";
  EXPECT_EQ(os_dir_exchange_name(a.c_str(), missing.c_str()), 0);  // second rename fails, first undone
  EXPECT_EQ(read_file(a + "/mark"), "was B");
  EXPECT_FALSE(path_exists(t / "tmpABCDEFGXYZPQfilename1"));
  EXPECT_TRUE(log.has(EL_ERROR, "huge exchange dir name failed! src_path: [" + missing + "];  dst_path: [" + a + "]"));
  EXPECT_EQ(os_dir_exchange_name("noslash", b.c_str()), 0);
}

TEST_F(DirTest, RenameNeedsOneStorageKind) {
  LogCapture log;
  write_file(t / "f", "x");
  EXPECT_EQ(os_file_rename((t / "f").c_str(), "$/db/f"), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_rename failed! src_name: " + (t / "f") +
                                    ", dest_name: $/db/f, err_code[-2206]different path type"));
  EXPECT_EQ(os_file_rename((t / "f").c_str(), (t / "g").c_str()), 1);
  EXPECT_TRUE(path_exists(t / "g"));
  EXPECT_EQ(os_file_rename((t / "f").c_str(), (t / "h").c_str()), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_rename failed! src_name: " + (t / "f") + ", dest_name: " + (t / "h") +
                                    ", err_code[2]No such file or directory"));
}

TEST_F(DirTest, PathQueries) {
  write_file(t / "f.log", "x");
  EXPECT_EQ(os_file_is_exist((t / "f.log").c_str()), 1);
  EXPECT_EQ(os_file_is_valid((t / "f.log").c_str()), 1);
  EXPECT_EQ(os_file_is_valid(t.path.c_str()), 0);
  EXPECT_EQ(os_file_is_valid("/dev/null"), 1);
  EXPECT_EQ(os_file_is_valid("+DATA/x"), 1);
  EXPECT_EQ(os_path_is_dir(t.path.c_str()), 1);
  EXPECT_EQ(os_dir_is_accessible(t.path.c_str(), 3), 1);
  EXPECT_EQ(os_dir_is_accessible((t / "missing").c_str(), 1), 0);
  EXPECT_EQ(os_dir_is_accessible((t / "missing").c_str(), 0), 1);
  int fd = open((t / "f.log").c_str(), O_RDONLY);
  EXPECT_EQ(os_file_handle_is_exist(fd), 1);
  unlink((t / "f.log").c_str());
  EXPECT_EQ(os_file_handle_is_exist(fd), 0);  // no link left
  close(fd);
  EXPECT_EQ(os_file_handle_is_exist(-1), 0);

  struct Case {
    const char* name;
    i32 want;
  } postfix[] = {{"a.txt", 1}, {"a.b.log", 1}, {"qz.ini", 1}, {"a.TXT", 0}, {"notes", 0}, {"a.log.bak", 0}};
  for (auto& c : postfix) EXPECT_EQ(os_file_check_postfix(c.name), c.want) << c.name;

  char a[257] = "/data//x/", b[257] = "/data/x";
  EXPECT_EQ(os_fil_path_cmp(a, b, 0), 1);
  char c[257] = "/data/x?", d[257] = "/data/x?";
  EXPECT_EQ(os_fil_path_cmp(c, d, 0), 0);  // invalid names never compare equal

  EXPECT_EQ(os_file_check_overflow(t.path.c_str(), 0, 1), 0);
  EXPECT_EQ(os_file_check_overflow((t / "new.dbf").c_str(), 0, i64{1} << 60), 1);
  EXPECT_EQ(os_dir_check_overflow(t.path.c_str(), i64{1} << 60), 1);
  EXPECT_EQ(os_dir_check_overflow(t.path.c_str(), 1), 0);
  EXPECT_EQ(os_file_check_overflow("$/db/x", 0, i64{1} << 60), 0);
  EXPECT_EQ(os_file_get_page_size(), 4096);
}

TEST_F(DirTest, ValidFileNameFallsBackToTheHomeBin) {
  mkdir((t / "bin").c_str(), 0755);
  write_file(t / "bin/tool.ini", "x");
  EnvGuard qz_home("QZ_HOME");
  char out[257];
  for (std::string home : {t.path, t.path + "/"}) {
    qz_home.set(home.c_str());
    ASSERT_EQ(qz_get_valid_file_name("tool.ini", out), 1) << home;
    EXPECT_EQ(std::string(out).find("bin/tool.ini"), std::string(out).size() - 12);
    EXPECT_TRUE(path_exists(out));
    EXPECT_EQ(qz_get_valid_file_name("absent.ini", out), 0);
  }
  char same[257];
  snprintf(same, sizeof same, "%s", (t / "bin/tool.ini").c_str());
  EXPECT_EQ(qz_get_valid_file_name(same, same), 1);
  EXPECT_EQ(std::string(same), t / "bin/tool.ini");
}

// ---- shared storage -------------------------------------------------------------

TEST_F(DirTest, SharedStorageDirectories) {
  FakeBackend fb;
  fb.install();
  fb.dirs = {"+DATA", "+DATA/s1", "+DATA/s2", "/db", "/db/d1"};
  fb.files["+DATA/f1.dbf"];
  fb.files["+DATA/f2.log"];
  fb.files["/db/x.dbf"];
  EXPECT_EQ(sub_dirs("+DATA"), (std::set<std::string>{"s1", "s2"}));  // file entries skipped
  EXPECT_EQ(files("+DATA", ".dbf"), (std::set<std::string>{"f1.dbf"}));
  EXPECT_EQ(sub_dirs("$/db"), (std::set<std::string>{"d1"}));
  EXPECT_EQ(files("$/db", ""), (std::set<std::string>{"x.dbf"}));
  EXPECT_TRUE(fb.walks.empty());  // every walk closed through its own back-end
  EXPECT_EQ(fb.count("asm_dir_close"), 2);
  EXPECT_EQ(os_dir_is_exist("+DATA/s1"), 1);
  EXPECT_EQ(os_dir_is_exist("$/db/d1"), 1);
  EXPECT_EQ(os_dir_is_exist("$/db/x.dbf"), 0);
  EXPECT_EQ(os_file_is_exist("$/db/x.dbf"), 1);
  EXPECT_EQ(os_dir_is_empty("+DATA/s1"), 1);
  EXPECT_EQ(os_dir_is_empty("$/db"), 0);
  EXPECT_EQ(os_dir_create("$/db/new"), 1);
  EXPECT_TRUE(fb.dirs.count("/db/new"));
  EXPECT_EQ(os_dir_delete_ex("$/db/d1"), 1);
  EXPECT_EQ(fb.count("dfs_delete_r"), 1);
  EXPECT_EQ(os_file_rename("$/db/x.dbf", "$/db/y.dbf"), 1);
  EXPECT_TRUE(fb.files.count("/db/y.dbf"));
  for (auto& p : fb.paths) EXPECT_NE(p[0], '$') << p;
  LogCapture log;
  fb.fail["asm_dir_first"] = -8;
  char name[257];
  EXPECT_EQ(os_dir_get_first_sub_dir("+DATA", name), nullptr);
  EXPECT_TRUE(log.has(EL_ERROR, "os_dir_get_first_sub_dir_asm->os_asm_dir_get_first: [path: +DATA]: [CODE:-8] "));
  EXPECT_EQ(os_dir_is_empty("+DATA"), 1);  // an unreadable ASM directory counts as empty
}

}  // namespace
