// Time zones: offset text both ways, the region table (counts by offset,
// and a cross-check of every row against the system's zone files on a
// fixed summer day), and region lookups with and without the hashed set.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>

#include "calc/qztime_zone.h"
#include "qz/calc.h"
#include "qz/container.h"
#include "qz/errcodes.h"

namespace {

TEST(QztimeZone, OffsetTextRoundTripsEveryOffset) {
  // The limits are minutes: -(12 * 60 + 59) = -779 and 14 * 60 = 840.
  for (i32 tz = -779; tz <= 840; tz++) {
    // A sign, two hour digits, a colon, two minute digits and the closing null take seven bytes.
    char buf[8];
    ASSERT_EQ(qztime_tz_to_str(static_cast<i16>(tz), buf), 0);
    ASSERT_EQ(std::strlen(buf), 6u) << tz;
    i16 back = 0;
    ASSERT_EQ(qztime_check_time_zone(buf, &back), 0) << buf;
    ASSERT_EQ(back, tz) << buf;
  }
  // A refused offset must leave the caller's text as it was, while QZ_TZ_NONE below succeeds and
  // writes an empty string.
  char buf[8] = "keep";
  EXPECT_EQ(qztime_tz_to_str(841, buf), EC_TIME_ZONE_OUT_OF_RANGE);
  EXPECT_EQ(qztime_tz_to_str(-780, buf), EC_TIME_ZONE_OUT_OF_RANGE);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(qztime_tz_to_str(QZ_TZ_NONE, buf), 0);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(qztime_tz_to_str(330, buf), 0);
  EXPECT_STREQ(buf, "+05:30");
  ASSERT_EQ(qztime_tz_to_str(-779, buf), 0);
  EXPECT_STREQ(buf, "-12:59");
}

TEST(QztimeZone, OffsetTextReader) {
  // The sign covers the minutes too, so "-5:30" is -(5 * 60 + 30) = -330. "+1092:16" is 65536
  // minutes, which would wrap to 0 in 16 bits, so the range has to be tested before the value is
  // narrowed.
  const struct {
    const char* text;
    i32 rc;
    i16 tz;
  } cases[] = {
      {"+08:00", 0, 480},        {"8", 0, 480},          {"-5:30", 0, -330},
      {" - 05 : 30", 0, -330},   {"+14:00", 0, 840},     {"-12:59", 0, -779},
      {"+14:01", -6146, 0},      {"-13:00", -6146, 0},   {"+1092:16", -6146, 0},
      {"5:60", -6146, 0},        {"", -6146, 0},         {"abc", -6146, 0},
      {"+8:xx", -6146, 0},
  };
  for (const auto& c : cases) {
    // 77 lies inside the valid range but is not an expected result, so it shows whether a refused
    // text touched the output.
    i16 out = 77;
    EXPECT_EQ(qztime_check_time_zone(c.text, &out), c.rc) << c.text;
    EXPECT_EQ(out, c.rc == 0 ? c.tz : 77) << c.text;
  }
}

TEST(QztimeZone, TableShape) {
  // Row counts by offset text.
  const std::map<std::string, int> want = {
      {"-12:00", 1},  {"-11:00", 6},  {"-10:00", 7},  {"-09:30", 1},  {"-09:00", 5},  {"-08:00", 7},
      {"-07:00", 18}, {"-06:00", 28}, {"-05:00", 28}, {"-04:30", 1},  {"-04:00", 61}, {"-03:00", 37},
      {"-02:30", 2},  {"-02:00", 6},  {"-01:00", 2},  {"+00:00", 40}, {"+01:00", 26}, {"+02:00", 52},
      {"+03:00", 47}, {"+04:00", 11}, {"+04:30", 3},  {"+05:00", 14}, {"+05:30", 2},  {"+05:45", 1},
      {"+06:00", 11}, {"+06:30", 2},  {"+07:00", 12}, {"+08:00", 29}, {"+09:00", 10}, {"+09:30", 6},
      {"+10:00", 20}, {"+10:30", 2},  {"+11:00", 8},  {"+11:30", 1},  {"+12:00", 17}, {"+12:45", 2},
      {"+13:00", 4},  {"+14:00", 3}};
  // A map silently drops a repeated key, so the size check catches an offset entered twice above.
  // The counts add up to 533 rows.
  ASSERT_EQ(want.size(), 38u);
  std::map<std::string, int> got;
  std::set<std::string> upper_names;
  for (const qztime_zone_row& r : global_time_zone) {
    got[r.offset]++;
    std::string u = r.name;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Lookups ignore case, so two names that differ only in case would be ambiguous; insert
    // reports such a pair.
    EXPECT_TRUE(upper_names.insert(u).second) << r.name;
    i16 tz;
    EXPECT_EQ(qztime_check_time_zone(r.offset, &tz), 0) << r.name;
  }
  // Comparing whole maps also catches an offset that occurs in the table but not in the expected
  // list.
  EXPECT_EQ(got, want);
}

// Every row against the zone files at 2012-07-01 12:00 UTC, except the
// offsets the table keeps from an older rule and names the files lack.
TEST(QztimeZone, RowsMatchZoneFiles) {
  struct stat st;
  if (stat("/usr/share/zoneinfo/Europe/Paris", &st) != 0) GTEST_SKIP() << "no zone files installed";
  // These rows must differ from the zone files: EXPECT_NE below fails once one of them agrees, so
  // the list cannot go stale unnoticed.
  const std::set<std::string> kept = {"America/Port-au-Prince", "Africa/El_Aaiun",   "Asia/Gaza",
                                      "Antarctica/Vostok",      "Asia/Kashgar",      "Asia/Urumqi",
                                      "Pacific/Fakaofo"};
  const std::set<std::string> absent = {"US/Pacific-New", "Canada/East-Saskatchewan", "Factory GB", "GB-Eire GMT"};
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv; after that the
  // pointer serves only to tell whether TZ was set at all.
  const std::string saved_tz = saved ? saved : "";
  const time_t when = 1341144000;  // 2012-07-01 12:00:00 UTC
  int checked = 0;
  for (const qztime_zone_row& r : global_time_zone) {
    if (absent.count(r.name)) continue;
    const std::string file = std::string("/usr/share/zoneinfo/") + r.name;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << r.name;
    setenv("TZ", r.name, 1);
    // localtime_r need not reread TZ by itself, so tzset has to follow each change of the
    // variable.
    tzset();
    struct tm tm;
    localtime_r(&when, &tm);
    i16 tz;
    ASSERT_EQ(qztime_check_time_zone(r.offset, &tz), 0);
    if (kept.count(r.name)) {
      EXPECT_NE(tm.tm_gmtoff / 60, tz) << r.name << " now matches the files";
    } else {
      // tm_gmtoff is in seconds east of UTC: Newfoundland in summer has -9000, and -9000 / 60 =
      // -150 matches "-02:30".
      EXPECT_EQ(tm.tm_gmtoff / 60, tz) << r.name;
    }
    checked++;
  }
  if (saved) setenv("TZ", saved_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // The four names left out above account for the difference, so a misspelt entry in that list
  // would show here.
  EXPECT_EQ(checked, QZ_TZ_REGION_COUNT - 4);
}

// The host's hook pair: a chained hash table of the container library.
void* host_table_alloc(void*, size_t n, const char* file, i32 line) {
  return qz_hash_create(nullptr, static_cast<u32>(n), file, line);
}
void host_table_free(void*, void* table, i32) { qz_hash_table_free(nullptr, static_cast<hash_table*>(table)); }

struct hook_guard {
  // The member initializer runs before the constructor body, so this copy holds the hooks from
  // before the change.
  calc_hook saved = global_calc_hook;
  hook_guard() {
    global_calc_hook.alloc = host_table_alloc;
    global_calc_hook.free = host_table_free;
  }
  ~hook_guard() {
    // The set must go first, while the hook that matches its allocation is still installed. A test
    // may have released it already, so a second release has to be harmless.
    qztime_time_zone_deinit(nullptr);
    global_calc_hook = saved;
  }
};

// Runs the same lookups in whichever state the caller has set up; phase only labels the failures.
// The fixed seed gives the same mix of upper and lower case in each phase.
void expect_lookups(const char* phase) {
  std::mt19937 rng(7);
  for (const qztime_zone_row& r : global_time_zone) {
    std::string name = r.name;
    for (char& c : name)
      if (rng() & 1) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    char off[8] = "";
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(qztime_time_zone_is_valid(name.c_str(), off), 1) << phase << " " << name;
    ASSERT_STREQ(off, r.offset) << phase << " " << name;
  }
  // A null offset means the name must not be found and the buffer must keep "x". "Factory" is a
  // mere prefix of a row, and the trailing space after "Asia/Shanghai" must not be trimmed.
  const struct {
    const char* name;
    const char* off;
  } cases[] = {{"asia/shanghai", "+08:00"}, {"PRC", "+08:00"}, {"Canada/Newfoundland", "-02:30"},
               {"factory gb", "+00:00"},    {"Mars/Base", nullptr}, {"Factory", nullptr},
               {"", nullptr},               {"Asia/Shanghai ", nullptr}};
  for (const auto& c : cases) {
    char off[8] = "x";
    EXPECT_EQ(qztime_time_zone_is_valid(c.name, off), c.off ? 1 : 0) << phase << " " << c.name;
    EXPECT_STREQ(off, c.off ? c.off : "x") << phase << " " << c.name;
  }
  std::string longname(129, 'a');
  char off[8];
  EXPECT_EQ(qztime_time_zone_is_valid(longname.c_str(), off), 0);
}

TEST(QztimeZone, LookupsAgreeBeforeDuringAndAfterTheSet) {
  hook_guard g;
  expect_lookups("scan");
  qztime_time_zone_init(nullptr);
  // Without this stop the "set" phase could run on the plain scan and still pass.
  ASSERT_EQ(global_time_zone_info.state, 1);
  EXPECT_EQ(global_time_zone_info.count, QZ_TZ_REGION_COUNT);
  expect_lookups("set");
  qztime_time_zone_deinit(nullptr);
  // Cleared state and pointers make the last phase fall back to the scan instead of using the
  // freed table.
  EXPECT_EQ(global_time_zone_info.state, 0);
  EXPECT_EQ(global_time_zone_info.first, nullptr);
  EXPECT_EQ(global_time_zone_info.table, nullptr);
  expect_lookups("released");
}

TEST(QztimeZone, AllocationFailureLeavesTheSetUnbuilt) {
  hook_guard g;
  // A lambda without captures can still use static locals, which is how the replacement allocator
  // reaches the counter and the original function.
  static int left;
  static qztime_zone_alloc_seam saved;
  saved = qztime_zone_alloc;
  qztime_zone_alloc.alloc = [](qzenv* env, u32 n) -> void* { return left-- > 0 ? saved.alloc(env, n) : nullptr; };
  // The first 100 allocations succeed and later ones return null, so building stops part-way and
  // what was already built has to be undone.
  left = 100;
  qztime_time_zone_init(nullptr);
  // hook_guard does not cover this seam, so it is put back by hand before the checks.
  qztime_zone_alloc = saved;
  EXPECT_EQ(global_time_zone_info.state, 0);
  EXPECT_EQ(global_time_zone_info.count, 0);
  EXPECT_EQ(global_time_zone_info.first, nullptr);
  EXPECT_EQ(global_time_zone_info.table, nullptr);
  expect_lookups("after failure");
}

TEST(QztimeZone, NoHooksNoSet) {
  calc_hook saved = global_calc_hook;
  // With no allocation hook init must quietly do nothing, leaving state 0; there is then no set to
  // release before the hooks are restored.
  global_calc_hook.alloc = nullptr;
  qztime_time_zone_init(nullptr);
  EXPECT_EQ(global_time_zone_info.state, 0);
  global_calc_hook = saved;
}

}  // namespace
