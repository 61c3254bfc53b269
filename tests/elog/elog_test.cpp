// Event log: silent while no host configures it; with a test host, the line
// format, the file names and month switch, the cut length, numbered and
// informational events, the history ring, the error-code list and the
// path guard.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "charset/code_page.h"
#include "elog/elog.h"
#include "elog/elog_internal.h"
#include "os/os_path_env.h"
#include "os/os_print.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

time_t g_fake_secs = 0;  // the fake clock, when installed
// The host callbacks below receive no pointer to the fixture, so they count in these globals;
// SetUp zeroes them before a test. g_fake_secs is not reset, so a test that installs fake_clock
// has to set it before its first log line.
int g_enter = 0, g_leave = 0, g_created = 0;

// The 7000 microseconds are 7 ms, which a header shows as ".007"; MonthSwitchAndSingleFile relies
// on that.
void fake_clock(timeval* tv) {
  tv->tv_sec = g_fake_secs;
  tv->tv_usec = 7000;
}
void count_enter(void*) { ++g_enter; }
void count_leave(void*) { ++g_leave; }
void make_dir(const char* path) {
  ++g_created;
  mkdir(path, 0755);
}

// mktime reads the fields as local time, and tm_isdst = -1 lets the library decide on daylight
// saving, so the expected header text holds in any time zone. Years count from 1900 and months
// from 0: January 2024 becomes tm_year 124, tm_mon 0.
time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

// A missing file gives an empty vector, so callers assert the size before indexing. getline also
// returns a last line that lacks its newline; that is why LineFormat checks termination on the raw
// bytes.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// True when text matches pattern, where '#' stands for any digit.
bool like(const std::string& text, const std::string& pattern) {
  // Comparing lengths first keeps both indexes in range in the loop and makes this a match of the
  // whole text, not of a prefix.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative char values, and the log can
    // hold bytes above 0x7f.
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

int side_effects = 0;
// Passed as an argument to the log calls: the counter stays 0 as long as the inline test on the
// enabled flag skips argument evaluation.
int touch() { return ++side_effects; }

// Gives a test its own root folder with bin, work and, through configure, log. The log's state is
// global to the process, so what a test changes there has to be put back by TearDown or by the
// guards; a new test that touches another global must restore it too.
class ElogHost : public ::testing::Test {
 protected:
  // The working directory is ROOT/work, so the unconfigured log path ".." means ROOT, and a stray
  // line from a disabled log would land in ROOT/log, where the first test looks for it.
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    fs::current_path(root_ / "work");
    g_enter = g_leave = g_created = 0;
  }

  // Runs before the members are destroyed. Without it, the Chinese header prefixes, the listed
  // error codes, the running sequence number or the fake clock of one test would show up in the
  // next; the history test, for instance, expects its numbering to start at 0.
  void TearDown() override {
    std::strcpy(elog_process_name_prefix, "P");
    std::strcpy(elog_thread_name_prefix, "T");
    g_elog_err = {};
    global_seqno = 0;
    qz_elog::set_clock(nullptr);
  }

  // A configured host with its log folder present.
  void configure(i32 history = 0) {
    // The folder has to exist before the first line, because without a create_dir callback the
    // writer drops the line instead of creating it.
    fs::create_directories(root_ / "log");
    elog_dll_var_init(1, 0, "qzserver", "INST", 4242, history);
  }

  // Takes year and month from the log's own time function and builds the dated name, e.g. 2024 and
  // 1 give qz_INST_202401.log. It does not fit the single-file mode, whose name has no month.
  fs::path month_file() const {
    i32 y, mo, d, h, mi, s, ms;
    elog_time_now(&y, &mo, &d, &h, &mi, &s, &ms);
    char name[64];
    std::snprintf(name, sizeof name, "qz_INST_%04d%02d.log", y, mo);
    return root_ / "log" / name;
  }
  std::vector<std::string> lines() const { return read_lines(month_file()); }
  // The text after the header's two blanks.
  static std::string body(const std::string& line) {
    // Header fields are separated by one blank, so the first pair of blanks ends the header; later
    // pairs belong to the message and stay in it. A line without a pair yields an empty string.
    const size_t p = line.find("  ");
    return p == std::string::npos ? "" : line.substr(p + 2);
  }

  // Order matters here: root_ is built from dir_, and host_ from root_. Destruction runs the other
  // way, so host_ and cwd_ are gone before the folder's owner is destroyed.
  TempDir dir_{"qzelog_"};
  const fs::path root_ = fs::canonical(dir_.path);
  CwdGuard cwd_;
  ElogScratchHost host_{root_.string()};
};

// ---- off -------------------------------------------------------------------------

TEST_F(ElogHost, OffWritesNothingAnywhere) {
  fs::create_directories(root_ / "log");  // ".." of the working directory
  elog_mutex_var_init();                  // even a history that is on stays empty
  elog_sel_arr_create();
  ASSERT_EQ(global_elog_var.enabled, 0);
  testing::internal::CaptureStdout();
  elog_report_ex(EL_ERROR, "a %d", touch());
  elog_report_ex2(EL_ERROR, "b");
  elog_report_ex3(EL_ERROR, "f", "c");
  elog_report_ex4(EL_ERROR, "d");
  elog_report_print(EL_ERROR, "e");
  elog_st_report(617, 1, touch());
  elog_st_report_print(617, 1, -1);
  elog_st_report_func_ex(617, "f", 1, -1);
  elog_st_report_cn(103, 0, 3, "x", 1, 2);
  elog_info_report(5, 1, 0, "g");
  elog_report_for_qzx("p", "h");
  elog_report_dlerror("libx.so");
  // The functions themselves, past the inline test, do nothing either.
  (elog_report_print)(EL_ERROR, "i");
  (elog_st_report_print)(617, 1, -1);
  // An empty argument list is enough, since the format "j" has no conversions and nothing is read
  // from it.
  va_list none{};
  elog_report_with_func_name(-1, EL_ERROR, 1, nullptr, "j", nullptr, none, 1);
  elog_try_report_qzerr(-503, "f");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(side_effects, 0) << "arguments were evaluated while the log is off";
  EXPECT_TRUE(fs::is_empty(root_ / "log"));
  EXPECT_EQ(global_history_data.n_used, 0);
}

TEST_F(ElogHost, DefaultsOfTheSettings) {
  EXPECT_STREQ(global_elog_var.proc_name, "unknown");
  EXPECT_STREQ(global_elog_var.inst_name, "unknown");
  EXPECT_STREQ(elog_dll_get_log_path(), "..");
  EXPECT_EQ(global_elog_var.pid, 0xFFFFFFFFu);
  EXPECT_EQ(elog_dll_get_flag(), 0u);
  EXPECT_EQ(elog_arr_get_count(), 675);
  EXPECT_STREQ(elog_get_level_desc(EL_WARNING), "WARNING");
  EXPECT_STREQ(elog_get_error_type(EL_FATAL), "FATAL");
  EXPECT_EQ(elog_get_level_desc(6), nullptr);
}

// ---- configuration ----------------------------------------------------------------

TEST_F(ElogHost, ConfigurationTakesNamesPathAndUser) {
  const std::string long_name(200, 'n');
  // Both fields are made nonzero first, so the zeros expected below can only come from
  // elog_dll_var_init resetting them.
  global_elog_var.file_mode = 1;
  global_elog_var.ulock_inited = 1;
  elog_dll_var_init(1, 1, long_name.c_str(), "INST", 77, 0);
  EXPECT_EQ(std::string(global_elog_var.proc_name), long_name.substr(0, 128));
  EXPECT_STREQ(elog_dll_get_inst_name(), "INST");
  EXPECT_EQ(global_elog_var.pid, 77u);
  EXPECT_EQ(global_elog_var.gdb_flag, 1);
  EXPECT_EQ(global_elog_var.file_mode, 0u);
  EXPECT_EQ(global_elog_var.ulock_inited, 0);
  EXPECT_EQ(std::string(elog_dll_get_log_path()), elog_scratch_root());  // ROOT/bin/prog less two components
  EXPECT_STREQ(global_elog_var.listen_ips, "");
  EXPECT_NE(elog_sel_arr, nullptr);
  EXPECT_EQ(elog_get_os_user_name(), std::string(global_elog_var.os_user_name));

  elog_dll_set_inst_name("OTHER");
  EXPECT_STREQ(elog_dll_get_inst_name(), "OTHER");
  elog_dll_set_elog_flag(1);
  EXPECT_EQ(elog_dll_get_flag(), 1u);

  // Listen addresses: appended with a blank while the result stays within
  // 256 characters.
  elog_listen_ip_init("10.0.0.1");
  // Neither an empty nor a null address adds anything, not even the separating blank. The list
  // starts with a blank because the separator goes in front of the first address too.
  elog_listen_ip_init("");
  elog_listen_ip_init(nullptr);
  EXPECT_STREQ(global_elog_var.listen_ips, " 10.0.0.1");
  const std::string fill(255 - 9, 'x');
  elog_listen_ip_init(fill.c_str());
  EXPECT_EQ(std::strlen(global_elog_var.listen_ips), 256u);
  elog_listen_ip_init("y");
  EXPECT_EQ(std::strlen(global_elog_var.listen_ips), 256u);
}

TEST_F(ElogHost, TableOfEvents) {
  int per_level[6] = {};
  for (i32 i = 0; i < elog_arr_get_count(); ++i) {
    const elog_item* r = elog_get_item(i);
    ASSERT_NE(r, nullptr);
    ++per_level[r->level];
    if (i > 0) {
      // Strictly rising ids mean that the table is sorted and holds no id twice.
      EXPECT_LT(elog_get_item(i - 1)->id, r->id);
    }
  }
  // The four counts add up to 261 + 93 + 108 + 213 = 675, the size of the table, so no row has
  // another level. Adding or moving a row means changing the matching count here and the total in
  // DefaultsOfTheSettings.
  EXPECT_EQ(per_level[EL_INFO], 261);
  EXPECT_EQ(per_level[EL_WARNING], 93);
  EXPECT_EQ(per_level[EL_ERROR], 108);
  EXPECT_EQ(per_level[EL_FATAL], 213);
  EXPECT_EQ(elog_get_item(675), nullptr);
  EXPECT_EQ(elog_get_item(-1), nullptr);
  ASSERT_EQ(elog_sel_arr_create(), 0);
  // elog_sel_arr maps an event id to its position in elog_arr, with -1 for an id that has no row.
  // The value must be tested before it is used as an index; the lookups below use ids known to
  // have a row.
  for (int id : {3, 4, 6, 7, 8, 9, 12, 16, 17, 18, 39, 40, 41, 42, 43, 45, 74, 92, 99, 681, 685, 695, 698, 700})
    EXPECT_EQ(elog_sel_arr[id], -1) << id;
  const elog_item& r617 = elog_arr[elog_sel_arr[617]];
  EXPECT_EQ(r617.level, EL_FATAL);
  EXPECT_EQ(r617.n_args, 1);
  EXPECT_STREQ(r617.fmt, "code = %d, qz_sys_halt now!!!");
  EXPECT_STREQ(elog_arr[elog_sel_arr[151]].fmt, "[!!!QZX INFO!!!]%s%s");
  EXPECT_EQ(elog_arr[elog_sel_arr[697]].level, EL_INFO);
}

// ---- lines -------------------------------------------------------------------------

TEST_F(ElogHost, LineFormat) {
  configure();
  elog_report_ex(EL_WARNING, "hello %d", 5);
  elog_report_ex3(EL_ERROR, "os_file_open", "with func");
  elog_report_ex2(EL_INFO, "ends in newline\n");
  elog_st_report(617, 1, -503);
  elog_report_for_qzx("pre:", "x%d", 1);
  elog_info_report(5, 0, 0, "File system start\n");
  // The count 2 covers the values for the event's text and not the function name, which is written
  // between the [EID:289] tag and that text.
  elog_st_report_func_ex(289, "os_rw_lock", 2, "pthread_rwlock_wrlock", 22);
  elog_report_dlerror("libnothing.so");
  // Levels that are never written.
  elog_report_ex(EL_TRACE, "trace");
  elog_report_ex(EL_DEBUG, "debug");
  elog_report_ex(6, "six");

  const auto l = lines();
  // One line for each of the eight calls up to elog_report_dlerror; the trace, debug and level 6
  // calls add none.
  ASSERT_EQ(l.size(), 8u);
  // The process id is padded to ten digits, so 4242 becomes P0000004242, and the thread id fills
  // nineteen.
  EXPECT_TRUE(like(l[0], "####-##-## ##:##:##.### [WARNING] qzserver P0000004242 T###################  hello 5"))
      << l[0];
  EXPECT_EQ(body(l[1]), "os_file_open with func");
  EXPECT_EQ(body(l[2]), "ends in newline");
  EXPECT_NE(l[3].find("[FATAL]"), std::string::npos);
  EXPECT_EQ(body(l[3]), "[EID:617]code = -503, qz_sys_halt now!!!");
  EXPECT_NE(l[4].find("[INFO]"), std::string::npos);
  EXPECT_EQ(body(l[4]), "[!!!QZX INFO!!!]pre:x1");
  EXPECT_EQ(body(l[5]), "File system start");
  EXPECT_EQ(body(l[6]), "[EID:289]os_rw_lock pthread_rwlock_wrlock failed! code = 22");
  EXPECT_NE(l[7].find("[WARNING]"), std::string::npos);
  // The rest of the line is the loader's own message, which differs between systems, so just the
  // beginning is compared.
  EXPECT_EQ(body(l[7]).rfind("fail to load libnothing.so, ", 0), 0u) << l[7];
  // Every line is terminated: the file ends with a newline and has no blank line.
  std::ifstream in(month_file());
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(all.find("\n\n"), std::string::npos);
}

TEST_F(ElogHost, NumberedEventsCheckIdAndArgumentCount) {
  configure();
  // The event's text takes its values from the variable arguments, so a count that differs from
  // the table's has to stop the call before formatting; otherwise it would read arguments that
  // were not passed.
  elog_st_report(617, 2, -503, 1);   // wrong count
  elog_st_report(617, 0);            // wrong count
  elog_st_report(3, 0);              // no row
  elog_st_report(701, 0);            // beyond the index
  elog_st_report(-1, 0);
  elog_st_report(2, 0);              // a row without a text
  elog_st_report_cn(617, 0, 3, "x", 1, 2);  // Chinese off, count differs from the event's
  // Checks that the file does not exist rather than that it is empty: a rejected event must not
  // even open it.
  EXPECT_FALSE(fs::exists(month_file()));
  elog_sel_arr_destroy();
  elog_st_report(617, 1, -503);      // no index
  EXPECT_FALSE(fs::exists(month_file()));
  ASSERT_EQ(elog_sel_arr_create(), 0);
  // The same call that was dropped without an index now writes its line, which shows that the
  // missing index was the reason.
  elog_st_report(617, 1, -503);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ElogHost, LongMessagesAreCutInTheFilePrintedWholeOnTheConsole) {
  configure();
  const std::string big(5000, 'm');
  // Switching on console output changes the whole process, so it is done in a child. The exit
  // status carries the result of the console comparison, while the file written by the child is
  // left for the parent to examine.
  EXPECT_EXIT(
      {
        aq_enable_print();
        testing::internal::CaptureStdout();
        elog_report_print(EL_INFO, "%s", big.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        std::exit(out == big + "\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(body(l[0]), big.substr(0, 2048));

  // A line over its 3072-byte buffer (a very long function name) is cut and
  // still ends with its newline; the copy buffer receives it.
  fs::remove(month_file());
  const std::string func(3000, 'f');
  char copy[ELOG_LINE_SIZE];
  va_list none{};
  elog_report_with_func_name(-1, EL_INFO, 0, func.c_str(), "tail", copy, none, 1);
  std::ifstream in(month_file());
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  // The header takes about 74 characters, so with the 3000 of the function name the line is over
  // the limit before "tail" is added. The terminating zero uses one of the 3072 bytes, which
  // leaves 3071, the last of them the newline.
  EXPECT_EQ(all.size(), ELOG_LINE_SIZE - 1u);
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(all, std::string(copy));
}

TEST_F(ElogHost, MonthSwitchAndSingleFile) {
  configure();
  qz_elog::set_clock(fake_clock);
  // The two times are one second apart on either side of midnight. The file name has to be worked
  // out again for a line; a name kept from the first one would put "february" into the January
  // file.
  g_fake_secs = local_time(2024, 1, 31, 23, 59, 59);
  elog_report_ex(EL_INFO, "january");
  g_fake_secs = local_time(2024, 2, 1, 0, 0, 0);
  elog_report_ex(EL_INFO, "february");
  const auto jan = read_lines(root_ / "log" / "qz_INST_202401.log");
  const auto feb = read_lines(root_ / "log" / "qz_INST_202402.log");
  ASSERT_EQ(jan.size(), 1u);
  ASSERT_EQ(feb.size(), 1u);
  EXPECT_EQ(jan[0].rfind("2024-01-31 23:59:59.007 [INFO]", 0), 0u) << jan[0];
  EXPECT_EQ(feb[0].rfind("2024-02-01 00:00:00.007 [INFO]", 0), 0u) << feb[0];

  // With the flag set, the name loses its month: the clock moves on to March between the two
  // lines, yet both go to qz_INST.log.
  elog_dll_set_elog_flag(1);
  elog_report_ex(EL_INFO, "one");
  g_fake_secs = local_time(2024, 3, 1, 0, 0, 0);
  elog_report_ex(EL_INFO, "two");
  const auto single = read_lines(root_ / "log" / "qz_INST.log");
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(body(single[1]), "two");
}

TEST_F(ElogHost, ThreadNames) {
  configure();
  global_elog_hook.thread_name = [](i64, char* name) { std::strcpy(name, "worker_7"); };
  elog_report_ex(EL_INFO, "a");  // the callback is not trusted before ulock_inited
  elog_dll_set_ulock_inited(1);
  elog_report_ex(EL_INFO, "b");
  // An empty name from the callback is replaced by "main_thread", as the third line shows.
  global_elog_hook.thread_name = [](i64, char* name) { name[0] = '\0'; };
  elog_report_ex(EL_INFO, "c");
  const auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  // The tail compared below is 24 characters long: a blank, T, nineteen digits, two blanks and the
  // message. The size check comes first because a shorter line would make the unsigned subtraction
  // wrap.
  ASSERT_GT(l[0].size(), 24u);
  EXPECT_TRUE(like(l[0].substr(l[0].size() - 24), " T###################  a")) << l[0];
  EXPECT_NE(l[1].find(" worker_7  b"), std::string::npos) << l[1];
  EXPECT_NE(l[2].find(" main_thread  c"), std::string::npos) << l[2];
}

// The event log names code pages by the character-set layer's ids.
static_assert(ELOG_CP_UTF8 == PG_UTF8 && ELOG_CP_BIG5 == PG_BIG5 && ELOG_CP_GB18030 == PG_GB18030,
              "code-page ids of the event log");

TEST_F(ElogHost, ChineseTextsAndPrefixes) {
  configure();
  // A converter that marks its output, to show which text was used.
  global_elog_hook.cvt_from = [](const char* src, u32 len, i32 cp, char* dst, u32 size, u32*, u32*, u32* out) -> i32 {
    // The mark records the code page passed in: page 10 and "INI" give "U10:INI". snprintf returns
    // the full length even when it cuts the text, so the length reported back is capped at the
    // buffer size.
    const int n = std::snprintf(dst, size, "U%d:%.*s", cp, static_cast<int>(len), src);
    *out = static_cast<u32>(n < static_cast<int>(size) ? n : static_cast<int>(size));
    return 0;
  };
  elog_info_arr_init(1);
  EXPECT_EQ(std::string(elog_info_arr[0].cur_cn).rfind("U10:INI", 0), 0u);
  // An entry without a Chinese text keeps a null pointer, so a reader of cur_cn must test it;
  // elog_info_report(1, ...) below then writes the English text.
  EXPECT_EQ(elog_info_arr[1].cur_cn, nullptr);

  elog_info_report(0, 0, 3, "INI %s changed from %d to %d\n", "P", 1, 2);  // Chinese off
  elog_dll_set_elog_language_flag(1);
  elog_info_report(0, 0, 3, "INI %s changed from %d to %d\n", "P", 1, 2);
  elog_info_report(0, 0, 2, "count %d %d\n", 1, 2);  // count differs: English
  elog_info_report(1, 0, 0, "no text\n");           // no Chinese text: English
  elog_st_report_cn(103, 0, 3, "P", 1, 2);
  elog_dll_set_elog_language_flag(0);
  elog_st_report_cn(103, 0, 3, "P", 1, 2);

  elog_set_header_prefix_cn(0, 1);
  elog_report_ex(EL_INFO, "prefix");
  elog_set_header_prefix_cn(1, 10);  // other code pages: the GB18030 bytes
  elog_report_ex(EL_INFO, "prefix2");

  const auto l = lines();
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(body(l[0]), "INI P changed from 1 to 2");
  EXPECT_EQ(body(l[1]).rfind("U10:INI\xb2\xce\xca\xfdP", 0), 0u) << l[1];
  EXPECT_EQ(body(l[2]), "count 1 2");
  EXPECT_EQ(body(l[3]), "no text");
  EXPECT_EQ(body(l[4]).rfind("U10:INI", 0), 0u) << l[4];
  EXPECT_EQ(body(l[5]), "INI parameter P changed, the original value 1, new value 2");
  // The literal is split before the digits because a hex escape takes in every hex digit that
  // follows it; "\xcc0000004242" in one piece would be a single oversized escape.
  EXPECT_NE(l[6].find(" U10:\xbd\xf8\xb3\xcc" "0000004242 U10:\xcf\xdf\xb3\xcc"), std::string::npos) << l[6];
  // No U10 mark here: for this code page the prefix bytes go into the header without passing
  // through the converter.
  EXPECT_NE(l[7].find(" \xdf\x4d\xb3\xcc" "0000004242 \xbe\x80\xb3\xcc"), std::string::npos) << l[7];
}

// ---- files and the path guard ---------------------------------------------------------

TEST_F(ElogHost, MissingLogFolderIsCreatedOnlyThroughTheHost) {
  // Calls the initialisation directly, because configure() would create the log folder. The line
  // "dropped" is lost and not held back: once the folder can be made, the file contains "kept"
  // alone.
  elog_dll_var_init(1, 0, "qzserver", "INST", 1, 0);
  elog_report_ex(EL_INFO, "dropped");
  EXPECT_FALSE(fs::exists(root_ / "log"));
  global_elog_hook.create_dir = make_dir;
  elog_report_ex(EL_INFO, "kept");
  EXPECT_EQ(g_created, 1);
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(body(l[0]), "kept");
}

TEST_F(ElogHost, PathGuard) {
  // Mode 0 asks about the folder, whose last component must be exactly "log"; mode 1 asks about a
  // .log file and mode 2 about a .trc file. For files this check looks at the name and not at the
  // parent folder: c:\x\qz_a.log passes. elog_get_real_path is the one that also judges the
  // folder.
  struct Case {
    const char* path;
    u16 mode;
    i32 valid;
  };
  const Case cases[] = {
      {"/a/log", 0, 1},           {"/a/logs", 0, 0},          {"log", 0, 1},
      {"/a/log/qz_I.log", 1, 1},  {"/a/log/qz_I_202401.log", 1, 1},
      {"/a/log/qzx", 1, 0},       {"/a/log/xqz.log", 1, 0},   {"/a/log/qz_I.trc", 1, 0},
      {"/a/log/qz_I.trc", 2, 1},  {"/a/log/qz.log.trc", 2, 0}, {"c:\\x\\qz_a.log", 1, 1},
      {"", 0, 0},                 {nullptr, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(elog_path_valid(c.path, c.mode), c.valid) << (c.path ? c.path : "null");

  // Layout for the cases below: link leads to real, which has a true log folder; alias_parent/log
  // leads to other; and qz_dangling.log points at target_file, which does not exist.
  fs::create_directories(root_ / "real" / "log");
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  fs::create_directories(root_ / "alias_parent");
  fs::create_directory_symlink(root_ / "other", root_ / "alias_parent" / "log");
  fs::create_symlink(root_ / "real" / "log" / "target_file", root_ / "real" / "log" / "qz_dangling.log");

  char p[QZ_PATH_BUF_SIZE];
  // elog_get_real_path writes its result over its input, so the path is copied into p afresh for a
  // call, and p can be read afterwards to see what was resolved.
  auto check = [&](const fs::path& in, u32 mode) {
    std::snprintf(p, sizeof p, "%s", in.c_str());
    return elog_get_real_path(p, mode);
  };
  // Through a link to a folder named log: the resolved path replaces it.
  EXPECT_EQ(check(root_ / "link" / "log" / "qz_I_202401.log", 1), 1);
  EXPECT_EQ(std::string(p), (root_ / "real" / "log" / "qz_I_202401.log").string());
  // "log" that is a link to a folder of another name: refused.
  EXPECT_EQ(check(root_ / "alias_parent" / "log" / "qz_I.log", 1), 0);
  EXPECT_EQ(check(root_ / "alias_parent" / "log", 0), 0);
  // A log folder that does not exist yet: accepted as given (but not when
  // the resolution stops at a missing folder of another name).
  fs::create_directories(root_ / "new");
  EXPECT_EQ(check(root_ / "new" / "log" / "qz_I.log", 1), 1);
  EXPECT_EQ(std::string(p), (root_ / "new" / "log" / "qz_I.log").string());
  EXPECT_EQ(check(root_ / "new" / "deeper" / "log" / "qz_I.log", 1), 0);
  // A dangling link in place of the file: refused (it would create its target).
  EXPECT_EQ(check(root_ / "real" / "log" / "qz_dangling.log", 1), 0);
  // Names that are not log files, and resolved paths that are too long.
  EXPECT_EQ(check(root_ / "real" / "log" / "passwd", 1), 0);
  EXPECT_EQ(check(root_ / "real" / "log", 0), 1);
  // A short relative path whose resolved form passes 256 characters.
  const std::string a(120, 'a'), b(120, 'b');
  fs::create_directories(root_ / a / b / "log");
  fs::current_path(root_ / a);
  // The relative path has just 124 characters (120 + 1 + 3), but resolving it puts the root and
  // 122 more in front. The limit therefore has to be applied to the resolved path, not to the
  // input.
  EXPECT_EQ(check(fs::path(b) / "log", 0), 0);
  EXPECT_EQ(check(fs::path(b) / "log" / "qz_I.log", 1), 0);
  fs::current_path(root_ / "work");

  // The writer drops lines whose log folder is a link elsewhere.
  global_elog_hook.log_src_path = [](char* out) -> i32 {
    // Taking two components off this path leaves ROOT/alias_parent, whose log entry is the link to
    // other, so the writer meets the case that the guard refused above.
    std::snprintf(out, 264, "%s/alias_parent/bin/prog", elog_scratch_root().c_str());
    return 1;
  };
  elog_dll_var_init(1, 0, "qzserver", "INST", 1, 0);
  elog_report_ex(EL_INFO, "must not reach other/");
  EXPECT_TRUE(fs::is_empty(root_ / "other"));
  EXPECT_FALSE(fs::exists(root_ / "real" / "log" / "target_file"));
}

// ---- history and error codes ---------------------------------------------------------

TEST_F(ElogHost, HistoryKeepsTheLastTenThousandLines) {
  global_elog_hook.mutex_enter = count_enter;
  global_elog_hook.mutex_leave = count_leave;
  configure(1);
  ASSERT_EQ(global_history_data.enabled, 1);
  EXPECT_EQ(global_history_data.n_free, ELOG_HISTORY_COUNT);
  elog_report_ex4(EL_INFO, "not in the history");
  // Runs from 0 to 10000 inclusive, one line more than the ring holds, so the last one has to
  // reuse the oldest entry.
  for (int i = 0; i <= ELOG_HISTORY_COUNT; ++i) elog_report_ex(EL_WARNING, "line %d", i);
  const elog_history* h = elog_mutex_var_get();
  EXPECT_EQ(h->n_used, ELOG_HISTORY_COUNT);
  EXPECT_EQ(h->n_free, 0);
  EXPECT_STREQ(h->used_first->msg, "line 1");  // the 10001st replaced the first
  EXPECT_EQ(h->used_first->seqno, 1);
  EXPECT_STREQ(h->used_last->msg, "line 10000");
  EXPECT_EQ(h->used_last->seqno, ELOG_HISTORY_COUNT);
  EXPECT_EQ(h->used_last->level, static_cast<u32>(EL_WARNING));
  EXPECT_EQ(h->used_last->pid, 4242u);
  EXPECT_EQ(h->used_first->prev, nullptr);
  EXPECT_EQ(h->used_last->next, nullptr);
  int n = 0;
  for (const elog_hist_entry* e = h->used_first; e; e = e->next) ++n;
  EXPECT_EQ(n, ELOG_HISTORY_COUNT);
  // One enter and one leave for each of the 10001 lines put into the history; the elog_report_ex4
  // line takes no lock. The file has one line more, since that call does reach it: 10001 + 1 =
  // 10002.
  EXPECT_EQ(g_enter, ELOG_HISTORY_COUNT + 1);
  EXPECT_EQ(g_leave, g_enter);
  EXPECT_EQ(lines().size(), ELOG_HISTORY_COUNT + 2u);

  elog_sys_destroy();
  EXPECT_EQ(global_history_data.enabled, 0);
  EXPECT_EQ(elog_sel_arr, nullptr);
}

TEST_F(ElogHost, ErrorCodeList) {
  configure();
  for (i32 c = 1; c <= 10; ++c) ASSERT_EQ(elog_qzerr_set(-c, 1), 0);
  // The list is full at ten codes, but a code already in it still succeeds, so the search for a
  // duplicate must come before the check for space.
  EXPECT_EQ(elog_qzerr_set(-3, 1), 0);  // already listed
  EXPECT_EQ(elog_qzerr_set(-11, 2), EC_MAXIMUM_NUMBER_OF_ERRORS_WHICH_GENERATE);
  EXPECT_EQ(g_elog_err.mode, 2);  // the mode changed all the same
  i32* codes = nullptr;
  EXPECT_EQ(elog_qzerr_arr_get(&codes), 10);

  elog_qzerr_clear();
  EXPECT_EQ(elog_qzerr_arr_get(&codes), 0);
  elog_qzerr_set(-503, 1);
  elog_qzerr_set(-6102, 1);
  elog_qzerr_set(-2000, 1);
  // The list goes from {-503, -6102, -2000} to {-2000, -6102}: removal does not keep the order, so
  // callers cannot rely on it.
  elog_qzerr_set(-503, 0);  // removing the first moves the last into its place
  ASSERT_EQ(elog_qzerr_arr_get(&codes), 2);
  EXPECT_EQ(codes[0], -2000);
  EXPECT_EQ(codes[1], -6102);
  elog_qzerr_set(-7, 0);  // not listed: nothing changes
  EXPECT_EQ(elog_qzerr_arr_get(&codes), 2);

  elog_try_report_qzerr(-503, "f1");  // no longer listed
  elog_try_report_qzerr(-6102, "xdec_add");
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("[WARNING]"), std::string::npos);
  // The mode is still 1 after the two calls with 0: that value removes a code and leaves the
  // stored mode alone.
  EXPECT_EQ(body(l[0]), "qzerr: code[-6102], function[xdec_add], elog_mode[1]");
}

TEST_F(ElogHost, ListedCodeInStopModeStopsTheProcess) {
  configure();
  elog_qzerr_set(-6102, 2);
  EXPECT_EXIT(elog_try_report_qzerr(-6102, "xdec_add"), ::testing::KilledBySignal(SIGABRT), "");
  const auto l = lines();
  // The stop adds several events of its own after the report, so a minimum is checked, then the
  // first and last lines. The stop uses its own code -543, not the listed -6102.
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(body(l[0]), "qzerr: code[-6102], function[xdec_add], elog_mode[2]");
  EXPECT_EQ(body(l[l.size() - 1]), "[EID:617]code = -543, qz_sys_halt now!!!");
}

}  // namespace
