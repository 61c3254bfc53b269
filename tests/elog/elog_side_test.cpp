// Side files of the event log: instance file names, the generated names,
// monthly trace files (also in single-file mode) with their "_00" fallback,
// binary dumps beside the working directory, data and page dumps, and the
// listing of an instance's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "elog/elog.h"
#include "qz/os.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so dumped bytes come back unchanged; a file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Turns a variadic call into the va_list that elog_report_trc takes.
void trc(i32 print, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  elog_report_trc(print, fmt, ap);
  va_end(ap);
}

// The hook is a plain function pointer and cannot capture, so its call count lives in a global
// that SetUp resets.
int g_created = 0;
void make_dir(const char* path) {
  ++g_created;
  mkdir(path, 0755);
}

class ElogSide : public ::testing::Test {
 protected:
  // ROOT/log is deliberately not created: the trace test starts from its absence, and the others
  // make it themselves. Working in ROOT/work makes "../log" resolve to ROOT/log.
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    fs::current_path(root_ / "work");
    elog_dll_var_init(1, 0, "qzserver", "INST", 4242, 0);
    g_created = 0;
  }
  // Builds the expected monthly name from the log's own clock; January 2024 with "trc" gives
  // qz_INST_202401.trc.
  std::string month(const char* ext) {
    i32 y, mo, d, h, mi, s, ms;
    elog_time_now(&y, &mo, &d, &h, &mi, &s, &ms);
    char name[64];
    std::snprintf(name, sizeof name, "qz_INST_%04d%02d.%s", y, mo, ext);
    return name;
  }
  // Directory order is unspecified, hence the sort; a missing folder counts as empty.
  std::vector<std::string> log_names() {
    std::vector<std::string> v;
    if (!fs::exists(root_ / "log")) return v;
    for (auto& e : fs::directory_iterator(root_ / "log")) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  // The member order matters: root_ is computed from dir_, and destruction runs in reverse, so
  // host_ and cwd_ end while dir_ is still alive.
  TempDir dir_{"qzelogside_"};
  const fs::path root_ = fs::canonical(dir_.path);
  CwdGuard cwd_;
  ElogScratchHost host_{root_.string()};
};

TEST_F(ElogSide, InstanceFileNames) {
  // Accepted names carry six or eight digits after the instance, then at most two two-digit
  // groups, or a "(1)" suffix; letter case is ignored. Seven digits, a one-digit group or a third
  // group is refused.
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"qz_INST.log", 1},          {"qz_INST_202401.log", 1},    {"qz_INST_20240115_08_30.log", 1},
               {"qz_INST_20240115.log", 1}, {"qz_INST_202401_08.log", 1}, {"qz_INST_202401(1).log", 1},
               {"QZ_INST_202401.LOG", 1},   {"qz_INST_2024011.log", 0},   {"qz_OTHER_202401.log", 0},
               {"qz_INST_202401.trc", 0},   {"xqz_INST.log", 0},          {"qz_INST_202401_08_30_11.log", 0},
               {"qz_INSTX.log", 0},         {"qz_INST_2024ab.log", 0},    {"qz_INST_202401_8.log", 0},
               {"", 0},                     {".log", 0}};
  for (const Case& c : cases) EXPECT_EQ(elog_file_check_inst_name(c.name), c.want) << c.name;

  char buf[QZ_PATH_BUF_SIZE];
  const std::string log = root_.string() + "/log/";
  elog_dll_gen_file_name(buf, 2024, 1, -1, -1, -1);
  EXPECT_EQ(std::string(buf), log + "qz_INST_202401.log");
  elog_dll_gen_file_name(buf, 2024, 1, 15, 8, 30);
  EXPECT_EQ(std::string(buf), log + "qz_INST_20240115_08_30.log");
  // A year of -1 drops the whole date part, even though a month is given.
  elog_dll_gen_file_name(buf, -1, 1, -1, -1, -1);
  EXPECT_EQ(std::string(buf), log + "qz_INST.log");
  elog_dll_gen_cur_file_name(buf, 2024, 2);
  EXPECT_EQ(std::string(buf), log + "qz_INST_202402.log");
  elog_dll_set_elog_flag(1);
  elog_dll_gen_cur_file_name(buf, 2024, 2);
  EXPECT_EQ(std::string(buf), log + "qz_INST.log");
}

TEST_F(ElogSide, TraceLinesAreMonthlyWithAFallback) {
  // No log folder yet, no slot to make it: the line is dropped.
  trc(0, "lost %d", 1);
  EXPECT_FALSE(fs::exists(root_ / "log"));
  // Slot 0 makes the folder; the first line lands in the "_00" file.
  global_elog_hook.create_dir = make_dir;
  // After this call only the "_00" file exists; the later lines, written with the folder in place,
  // are looked for in the monthly file.
  trc(0, "first %d", 2);
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(log_names(), std::vector<std::string>{"qz_INST_00.trc"});
  // Single-file mode for .log lines; trace lines stay monthly.
  elog_dll_set_elog_flag(1);
  // This message brings its own newline, and the count of one below shows that no second one is
  // added.
  trc(0, "second %s\n", "line");
  std::string text = slurp(root_ / "log" / month("trc"));
  EXPECT_NE(text.find("](P4242:T"), std::string::npos) << text;
  EXPECT_NE(text.find(")  second line\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The two searches together pin the cut: a run of 2048 followed by a newline must exist, and a
  // run of 2049 must not.
  trc(0, "%s", std::string(5000, 'x').c_str());
  text = slurp(root_ / "log" / month("trc"));
  EXPECT_NE(text.find(std::string(2048, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(2049, 'x')), std::string::npos) << "cut at 2048 characters";
  // Initialising with 0 first turns the log off; the file must then still equal the text read
  // before the call.
  elog_dll_var_init(0, 0, "qzserver", "INST", 4242, 0);
  trc(0, "off");
  EXPECT_EQ(slurp(root_ / "log" / month("trc")), text);
}

TEST_F(ElogSide, BinaryAndDataDumps) {
  // The binary dump lies in ../log of the working directory: ROOT/log here.
  fs::create_directories(root_ / "log");
  char path[257] = "";
  // The embedded zero byte shows that the length argument, not a terminator, decides how much is
  // written.
  const char bytes[] = {'\0', '\1', '\xff', 'z'};
  elog_report_binary(bytes, sizeof bytes, path);
  ASSERT_EQ(std::string(path).rfind("../log/qz_BINARY_", 0), 0u) << path;
  // year, then month to second in two digits and the millisecond in at least two
  const size_t stamp = std::string(path).size() - std::string("../log/qz_BINARY_.log").size();
  // The date and time to the second take 4 + 5 * 2 = 14 characters, so two or three millisecond
  // digits give 16 or 17.
  EXPECT_TRUE(stamp == 16 || stamp == 17) << path;
  EXPECT_EQ(slurp(path), std::string(bytes, sizeof bytes));

  elog_dll_var_init(0, 0, "qzserver", "INST", 4242, 0);
  EXPECT_EQ(elog_dump_data("page.dmp", "abc", 3), 1) << "written while the log is off";
  EXPECT_EQ(slurp(root_ / "log" / "page.dmp"), "abc");
  EXPECT_EQ(elog_dump_data("page.dmp", "z", 1), 1);
  EXPECT_EQ(slurp(root_ / "log" / "page.dmp"), "z") << "replaced";
  // A name that climbs out of the log folder, or an empty one, is refused with 0.
  EXPECT_EQ(elog_dump_data("../escape", "z", 1), 0);
  EXPECT_EQ(elog_dump_data("", "z", 1), 0);

  // The log is still off here, yet both page dumps must appear, with the numeric arguments spelled
  // into their file names.
  elog_report_validate_page_error(7, 8, 9, 10, "pg", 2);
  elog_report_read_extra_validate_error(nullptr, 1, 2, 3, 4, 5, "ex", 2);
  int plain = 0, extra = 0;
  for (auto& n : log_names()) {
    // The size check has to come first: substr(20) throws on a shorter name such as page.dmp,
    // which is also in the folder. Comparing the whole remainder rejects extra text after the
    // numbers.
    if (n.size() > 20 && n.substr(20) == "_7_8_9_10") ++plain;
    if (n.size() > 20 && n.substr(20) == "_extra_chk(1,2)3_(4,5)") ++extra;
  }
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(extra, 1);
}

TEST_F(ElogSide, ListsTheInstanceFiles) {
  fs::create_directories(root_ / "log");
  // Only the first two belong to the listing; the others differ in instance, extension or whole
  // form.
  for (const char* n : {"qz_INST_202401.log", "qz_INST.log", "qz_OTHER.log", "qz_INST_202401.trc", "note.txt"})
    std::ofstream(root_ / "log" / n) << "x";
  // Left uninitialised, so the build call itself has to set the count and both ends.
  elog_file_lst lst;
  elog_file_lst_build(&lst);
  std::vector<std::string> got;
  for (elog_file_node* n = lst.first; n != nullptr; n = n->next) got.push_back(n->path);
  // Sorted so that the check does not depend on the order in which the listing links its nodes.
  std::sort(got.begin(), got.end());
  const std::string log = root_.string() + "/log/";
  EXPECT_EQ(got, (std::vector<std::string>{log + "qz_INST.log", log + "qz_INST_202401.log"}));
  EXPECT_EQ(lst.count, 2);
  EXPECT_EQ(lst.last->next, nullptr);
  EXPECT_EQ(lst.first->prev, nullptr);
  // Freeing also resets the list head, which is why count and first can still be checked
  // afterwards.
  elog_file_lst_free(&lst);
  EXPECT_EQ(lst.count, 0);
  EXPECT_EQ(lst.first, nullptr);
}

}  // namespace
