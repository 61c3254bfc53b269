// Parameter and argument analysis: decoding arguments, storing by type with
// range tests, defaults, repeats, messages and the "-id" line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "util/utl_para.h"

namespace {

// Copies both output texts out of the raw buffers, so a result can be compared after those buffers
// are gone.
struct decoded {
  i32 rc;
  std::string key, value;
};

decoded decode(const std::string& arg, const char* prog = "qzserver") {
  // Both buffers start zeroed, so they read as empty strings even where the decoder writes
  // nothing. The value buffer has one byte beyond UTL_PARA_VALUE_MAX for the terminator.
  std::vector<char> key(UTL_PARA_KEY_SIZE), value(UTL_PARA_VALUE_MAX + 1);
  i32 rc = utl_decode_argv(arg.c_str(), key.data(), value.data(), prog);
  return {rc, key.data(), value.data()};
}

// A small program's table.
struct Table {
  u32 port = 0;
  u64 big = 0;
  // Starts at -1 so that a stored 0 or 1 can be told from a flag that was not written.
  i32 flag = -1;
  char name[33] = {};
  u16 small = 0;
  u64 checked = 0;
  std::vector<utl_para_desc> rows;
  Table() {
    // SMALL's default of 70000 lies above its own maximum on purpose, to show that defaults skip
    // the range test. PATH shares the name buffer with NAME, so its empty default must not wipe
    // out "abc".
    rows = {
        {"PORT", UTL_PARA_U32, 65535, 1024, &port, "5236", {}, 0},
        {"BIG", UTL_PARA_U64, ~0ull, 0, &big, nullptr, {}, 0},
        {"FLAG", UTL_PARA_BOOL, 1, 0, &flag, "y", {}, 0},
        {"NAME", UTL_PARA_TEXT, 32, 0, name, "abc", {}, 0},
        {"SMALL", UTL_PARA_U16, 65535, 0, &small, "70000", {}, 0},
        {"CHECKED", UTL_PARA_U64_CHECKED, 100, 0, &checked, "7", {}, 0},
        {"PATH", 0, 256, 0, name, "", {}, 0},
    };
  }
  i32 run(std::vector<const char*> args, char* msg, u32 msg_size) {
    std::vector<char*> argv;
    // argv[0] is the program name, as in main. The const_cast hands string literals to a char*
    // interface, so the parser may reorder the pointers but must not write into the texts.
    argv.push_back(const_cast<char*>("qzserver"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    return utl_analyse_para_fun(rows.data(), static_cast<u32>(rows.size()), static_cast<i32>(argv.size()), argv.data(),
                                msg, msg_size);
  }
};

}  // namespace

TEST(DecodeArgv, Table) {
  // The split is at the first '=', so "a=b=c" gives "a" and "b=c". A known bare word becomes an
  // upper-case key with value "1", while a key before '=' keeps its case. A bare path gets the key
  // PATH, or INI_PATH when the program is qzcssm. "PORT=" still reports its key although the
  // result is 0.
  struct {
    const char* arg;
    const char* prog;
    i32 rc;
    const char* key;
    const char* value;
  } cases[] = {
      {"PORT=5236", "qzserver", 1, "PORT", "5236"},
      {"PORT=", "qzserver", 0, "PORT", ""},
      {"=5", "qzserver", 0, "", ""},
      {"a=b=c", "qzserver", 1, "a", "b=c"},
      {"help", "qzserver", 1, "HELP", "1"},
      {"-noconsole", "qzserver", 1, "-NOCONSOLE", "1"},
      {"mount", "qzserver", 1, "MOUNT", "1"},
      {"Enable_Mac", "qzserver", 1, "ENABLE_MAC", "1"},
      {"/opt/data/QZ.INI", "qzserver", 1, "PATH", "/opt/data/QZ.INI"},
      {"/etc/qzcssm.ini", "qzcssm", 1, "INI_PATH", "/etc/qzcssm.ini"},
      {"/etc/qzcssm.cfg", "qzserver", 0, "", ""},
      {"/etc/qzwatcher.ini", "/bin/qzwatcher", 1, "PATH", "/etc/qzwatcher.ini"},
      {"/etc/qzwmon.ini", "qzmonitor", 1, "PATH", "/etc/qzwmon.ini"},
      {"/etc/qzgrpmon.ini", "qzgrpmon", 1, "PATH", "/etc/qzgrpmon.ini"},
      {"", "qzserver", 0, "", ""},
      {"stray", "qzserver", 0, "", ""},
  };
  for (const auto& c : cases) {
    decoded d = decode(c.arg, c.prog);
    EXPECT_EQ(d.rc, c.rc) << c.arg;
    EXPECT_EQ(d.key, c.key) << c.arg;
    EXPECT_EQ(d.value, c.value) << c.arg;
  }
  // A key of 127 characters is the longest accepted; 128 is refused.
  EXPECT_EQ(decode(std::string(127, 'k') + "=v").rc, 1);
  EXPECT_EQ(decode(std::string(128, 'k') + "=v").rc, 0);
  // With the two characters of "K=" the whole argument is exactly UTL_PARA_VALUE_MAX long. The
  // next check is one longer and fails.
  EXPECT_EQ(decode("K=" + std::string(UTL_PARA_VALUE_MAX - 2, 'v')).rc, 1);
  EXPECT_EQ(decode("K=" + std::string(UTL_PARA_VALUE_MAX - 1, 'v')).rc, 0);
}

TEST(AnalysePara, DefaultsAndStores) {
  Table t;
  char msg[256];
  // Keys match the rows without regard to case, and numbers may be hexadecimal: 0x10 is stored as
  // 16.
  ASSERT_EQ(t.run({"port=6000", "big=0x10", "flag=N", "name=/data/", "small=0x400", "checked=100"}, msg, sizeof msg), 0)
      << msg;
  EXPECT_EQ(t.port, 6000u);
  EXPECT_EQ(t.big, 16u);
  EXPECT_EQ(t.flag, 0);
  EXPECT_STREQ(t.name, "/data");  // one trailing separator goes
  EXPECT_EQ(t.small, 0x400);
  // 100 is the row's maximum, so the upper limit is inclusive here; Failures shows 101 refused.
  EXPECT_EQ(t.checked, 100u);
  EXPECT_STREQ(msg, "");

  Table d;  // defaults alone, outside the range too; type 6 gets none
  ASSERT_EQ(d.run({}, msg, sizeof msg), 0);
  EXPECT_EQ(d.port, 5236u);
  EXPECT_EQ(d.flag, 1);
  EXPECT_STREQ(d.name, "abc");
  // The default is narrowed to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(d.small, static_cast<u16>(70000));
  EXPECT_EQ(d.checked, 0u);
  // Filling in a default does not mark the row as set.
  EXPECT_EQ(d.rows[0].is_set, 0u);
}

TEST(AnalysePara, Failures) {
  // SMALL refuses 65535 even though that is its row's maximum; ValueRepeatModes stores 65534. The
  // NAME text has 34 characters against a limit of 32.
  struct {
    std::vector<const char*> args;
    const char* msg;
  } cases[] = {
      {{"port=80"}, "Parameter [PORT]'s value[80] Invalid\n"},
      {{"port=x1"}, "Parameter [PORT]'s value[x1] Invalid\n"},
      {{"small=65535"}, "Parameter [SMALL]'s value[65535] Invalid\n"},
      {{"flag=null"}, "Parameter [FLAG]'s value[null] Invalid\n"},
      {{"flag=t"}, "Parameter [FLAG]'s value[t] Invalid\n"},
      {{"checked=101"}, "Parameter [CHECKED]'s value[101] Invalid\n"},
      {{"name="
        "0123456789012345678901234567890123"},
       "Invalid parameter length\n"},
      {{"nope=1"}, "Invalid parameter\n"},
      {{"stray"}, "Invalid input stray\n"},
      {{"port=5000", "PORT=5001"}, "Parameter[PORT] has setup, repeat setting is not allowed\n"},
      {{"port=50%d"}, "Parameter cannot contain %.\n"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, because a row remembers that it was set and a reused one would
    // report a repeat instead.
    Table t;
    char msg[256];
    EXPECT_EQ(t.run(c.args, msg, sizeof msg), EC_INVALID_PROCEDURE_PARAMETER) << c.msg;
    EXPECT_STREQ(msg, c.msg);
  }
  Table t;
  // Eight bytes hold seven characters and the terminator, which is exactly "Invalid".
  char small_msg[8];
  EXPECT_EQ(t.run({"nope=1"}, small_msg, sizeof small_msg), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_STREQ(small_msg, "Invalid");  // cut at the buffer
  char msg[64];
  EXPECT_EQ(utl_analyse_para_fun(nullptr, 0, 0, nullptr, msg, sizeof msg), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_STREQ(msg, "Invalid parameters array.\n");
}

TEST(AnalysePara, ValueRepeatModes) {
  Table t;
  char msg[128];
  utl_para_desc* rows = t.rows.data();
  u32 n = static_cast<u32>(t.rows.size());
  // The argument after the value selects what a repeat does: 0 refuses it, 1 overwrites, 2 keeps
  // the old value and returns 100.
  ASSERT_EQ(utl_analyse_para_value(rows, n, "port", "2000", 0, msg, sizeof msg), 0);
  EXPECT_EQ(utl_analyse_para_value(rows, n, "port", "3000", 0, msg, sizeof msg), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_STREQ(msg, "Parameter[PORT] has setup, repeat setting is not allowed\n");
  EXPECT_EQ(utl_analyse_para_value(rows, n, "port", "3000", 2, msg, sizeof msg), 100);
  // Still the first value: mode 2 reported the repeat without storing 3000.
  EXPECT_EQ(t.port, 2000u);
  EXPECT_EQ(utl_analyse_para_value(rows, n, "port", "3000", 1, msg, sizeof msg), 0);
  EXPECT_EQ(t.port, 3000u);
  // With a row count of 0 no name can match, so even a valid key is unknown.
  EXPECT_EQ(utl_analyse_para_value(rows, 0, "port", "1", 1, msg, sizeof msg), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_STREQ(msg, "Invalid parameter\n");
  EXPECT_EQ(utl_analyse_para_value(rows, n, "small", "65534", 1, msg, sizeof msg), 0);
  EXPECT_EQ(t.small, 65534);
  EXPECT_EQ(utl_analyse_para_value(rows, n, "small", "6%", 1, msg, sizeof msg), EC_INVALID_PROCEDURE_PARAMETER);
  EXPECT_STREQ(msg, "Parameter cannot contain %.\n");
}

TEST(AnalysePara, IdArgumentIsTakenOut) {
  Table t;
  char msg[128];
  // "-id" goes (its place taken by the last argument); the rest is parsed.
  ASSERT_EQ(t.run({"-id", "port=4000"}, msg, sizeof msg), 0) << msg;
  // The port argument moves from index 2 to index 1, so the shortened list must still reach it.
  EXPECT_EQ(t.port, 4000u);
}
