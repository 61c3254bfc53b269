// The reader of the other sectioned configuration files: every file type
// against recording handlers (what reaches the module, with which current
// object), the monitor files' group and instance rule, refused sections,
// failures with their line, and the small decoders and key look-up.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cfg_dll/ini_svc.h"
#include "ini_guard.h"
#include "qz/err.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// Handlers append here in call order and read() clears it first, so an expectation compares the
// calls of one read as an exact sequence.
std::vector<std::string> g_log;
// Owns the strings whose raw addresses the handlers hand out as section objects. The unique_ptr
// keeps each address fixed when the vector grows, and nothing empties the vector between reads.
std::vector<std::unique_ptr<std::string>> g_objs;

// The cast holds only for objects from make_obj. Null becomes "none", which is how a key delivered
// without a current section shows in the log.
const char* obj_name(void* o) { return o == nullptr ? "none" : static_cast<std::string*>(o)->c_str(); }
void* make_obj(const std::string& name) {
  g_objs.push_back(std::make_unique<std::string>(name));
  return g_objs.back().get();
}

// The call is logged and the object handed out before the return code is chosen, so a section
// named FAIL still leaves "S:FAIL" in the log ahead of its -7777.
i32 rec_section(qzenv*, void*, const char* name, void** out, const char* path) {
  EXPECT_NE(path, nullptr);
  g_log.push_back(std::string("S:") + name);
  *out = make_obj(name);
  return std::string(name) == "FAIL" ? -7777 : 0;
}
i32 rec_key(qzenv*, void*, void* cur, const char* key, const char* value, const char*) {
  g_log.push_back(std::string("K:") + obj_name(cur) + ":" + key + "=" + value);
  return 0;
}
i32 mon_grp_create(qzenv*, void*, const char* name, void** out, const char*) {
  g_log.push_back(std::string("G:") + name);
  *out = make_obj(name);
  return 0;
}
i32 mon_inst_create(qzenv*, void*, const char* name, void** out, const char*) {
  g_log.push_back(std::string("I:") + name);
  *out = make_obj(name);
  return 0;
}
// Serves groups and instances alike; the object's name in the entry tells which one received the
// key.
i32 mon_add(qzenv*, void*, void* obj, const char* key, const char* value) {
  g_log.push_back(std::string("K:") + obj_name(obj) + ":" + key + "=" + value);
  return 0;
}
// Logs nothing itself. The "/s" and "/u" suffixes let net_add show that both objects arrive in the
// right order, as in "N1/s+N1/u".
i32 net_create(qzenv*, void*, const char* name, void** server, void** user) {
  *server = make_obj(std::string(name) + "/s");
  *user = make_obj(std::string(name) + "/u");
  return 0;
}
i32 net_add(qzenv*, void*, void* server, void* user, const char* key, const char*) {
  g_log.push_back(std::string(obj_name(server)) + "+" + obj_name(user) + ":" + key);
  return 0;
}
i32 cb30(const char* key, const char* value, i32 one) {
  g_log.push_back(std::string("30:") + key + "=" + value + ":" + std::to_string(one));
  return 0;
}
i32 cb31(const char* key, const char* value) {
  g_log.push_back(std::string("31:") + key + "=" + value);
  return 0;
}

class IniOther : public ::testing::Test {
 protected:
  // Each entry of other gets the same recorders, so logs differ only through the reader's
  // treatment of the type. The error stack is attached to env_ for top_text() to read.
  void SetUp() override {
    ASSERT_EQ(qzerr_sys_init(0, 0), 0);
    qzerr_stk_init_ex(&env_, &stk_, 1);
    g_log.clear();
    for (auto& h : g_ini_svc.other) h = {rec_section, rec_key};
    g_ini_svc.monitor = g_ini_svc.grpmon = {mon_grp_create, mon_add, mon_inst_create, mon_add};
    g_ini_svc.netsvr = {net_create, net_add};
  }
  // The handler table is process-wide, so the copy taken at construction, before SetUp overwrote
  // it, has to go back.
  void TearDown() override {
    g_ini_svc = saved_;
    qzerr_sys_deinit();
  }
  // Binary mode keeps "\r\n" unchanged on its way to the reader. The temporary stream is destroyed
  // at the end of its statement, which closes the file before it is read.
  i32 read(const std::string& text, u32 type, void* target = nullptr) {
    const std::string path = dir_.path + "/f.ini";
    std::ofstream(path, std::ios::binary) << text;
    g_log.clear();
    return ini_read_other_info_for_posix_low(&env_, path.c_str(), type, target);
  }
  std::string top_text() const {
    return stk_.n == 0 || stk_.entries[stk_.n - 1].text == nullptr ? "" : stk_.entries[stk_.n - 1].text;
  }

  ini_svc saved_ = g_ini_svc;
  TempDir dir_{"ini_other_"};
  qzenv env_ = qz_test::make_env();
  qzerr_stk stk_{};
};

const char* const kFile =
    "; comment\n"
    "GLOBAL_KEY = 1\n"
    "[ S1 ]   # header with a comment\n"
    "K1 = v1 ; c\n"
    "\n"
    "[S2]\n"
    "K2 = 'a;b' # quoted\n";

}  // namespace

TEST_F(IniOther, EveryFileTypeAgainstRecordingHandlers) {
  const std::vector<std::string> sections = {"K:none:GLOBAL_KEY=1", "S:S1", "K:S1:K1=v1", "S:S2", "K:S2:K2=a;b"};
  struct Case {
    std::vector<u32> types;
    i32 rc;
    std::vector<std::string> log;
  } cases[] = {
      {{1, 2, 3, 9, 10, 19, 20, 23, 24}, 0, sections},
      // The timer file skips keys before its first section and keeps ";" and quotes.
      {{6}, 0, {"S:S1", "K:S1:K1=v1 ; c", "S:S2", "K:S2:K2='a;b'"}},
      {{4, 5}, 0, {}},
      {{27}, 0, {"K:none:GLOBAL_KEY=1", "K:none:K1=v1", "K:none:K2=a;b"}},
      // Files without sections refuse a header on line 3.
      {{21, 22, 25, 28}, EC_INVALID_INI_CONFIG_VALUE, {"K:none:GLOBAL_KEY=1"}},
      {{7, 8, 11, 17, 0, 99}, EC_INVALID_INI_CONFIG_VALUE, {}},
  };
  for (const Case& c : cases)
    for (u32 type : c.types) {
      SCOPED_TRACE(type);
      // Drops the errors of the previous type, so that top_text() below can only show this read's
      // failure.
      stk_.n = 0;
      void* table[33] = {reinterpret_cast<void*>(cb30)};
      EXPECT_EQ(read(kFile, type, table), c.rc);
      EXPECT_EQ(g_log, c.log);
      if (c.rc != 0) {
        EXPECT_NE(top_text().find("error in line 3, code(-803)"), std::string::npos) << top_text();
      }
    }
}

TEST_F(IniOther, CallbackTargetsNetworkServerAndUnknownTypes) {
  // Type 30 calls slot 0 and type 31 slot 32. The two callbacks take different numbers of
  // arguments, so a swapped slot would call through the wrong signature.
  void* table[33] = {reinterpret_cast<void*>(cb30)};
  table[32] = reinterpret_cast<void*>(cb31);
  EXPECT_EQ(read("A = 1\nB = 2\n", 30, table), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"30:A=1:1", "30:B=2:1"}));
  EXPECT_EQ(read("A = 1\n", 31, table), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"31:A=1"}));
  EXPECT_EQ(read("[N1]\nNETSVR_ID = 1\n", 29), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"N1/s+N1/u:NETSVR_ID"}));
  // An unknown type fails once the file has been read, at its first key.
  EXPECT_EQ(read("; c\nA = 1\nB = 2\n", 99), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_NE(top_text().find("line 2, code(-803)"), std::string::npos);
  // A type whose module is absent is refused.
  g_ini_svc.other[2] = {};
  EXPECT_EQ(read("[D]\n", 2), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(IniOther, MonitorGroupsAndInstances) {
  const std::string text =
      "MON_LOG_PATH = /l\n"
      "[GRP]\n"
      "MON_DW_IP = 1.2.3.4\n"
      "OTHER = x\n"
      "[I1]\n"
      "MON_HOST = h\n"
      "MON_PORT = 1\n"
      "MON_INST_ID = 2\n";
  // Both headers are written alike, yet GRP, followed by MON_DW_IP, is created as a group and I1,
  // followed by MON_HOST, as an instance.
  EXPECT_EQ(read(text, 18), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"K:none:MON_LOG_PATH=/l", "G:GRP", "K:GRP:MON_DW_IP=1.2.3.4",
                                             "K:GRP:OTHER=x", "I:I1", "K:I1:MON_HOST=h", "K:I1:MON_PORT=1",
                                             "K:I1:MON_INST_ID=2"}));
  // An instance key right after a group's keys, no header between.
  const std::string misplaced = "[GRP]\nMON_DW_IP = 1\nMON_HOST = h\nOTHER = y\n";
  EXPECT_EQ(read(misplaced, 18), EC_INVALID_INI_CONFIG_PARAMETER);
  EXPECT_NE(top_text().find("error in line 3, code(-802)"), std::string::npos);
  EXPECT_EQ(read(misplaced, 26), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"G:GRP", "K:GRP:MON_DW_IP=1", "K:GRP:OTHER=y"}));
}

TEST_F(IniOther, FailuresAndTheirLines) {
  EXPECT_EQ(ini_read_other_info_for_posix(&env_, (dir_.path + "/missing.ini").c_str(), 1),
            EC_CAN_NOT_ACCESS_INI_FILE);
  EXPECT_EQ(top_text().find("line"), std::string::npos);
  EXPECT_EQ(read("", 1), 0);
  EXPECT_TRUE(g_log.empty());
  for (const char* bad : {"[]", "[   ]", "[" "12345678901234567890123456789012345678901234567890"
                                          "12345678901234567890123456789012345678901234567890"
                                          "12345678901234567890123456789]"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read(std::string("A=1\r\n\r\n") + bad + "\n", 1), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_NE(top_text().find("error in line 3, code(-803)"), std::string::npos) << top_text();
  }
  // A handler's code ends the read on its line.
  EXPECT_EQ(read("[OK]\n[FAIL]\n[NEVER]\n", 1), -7777);
  EXPECT_EQ(g_log, (std::vector<std::string>{"S:OK", "S:FAIL"}));
  // Text after "]" makes the line a key line.
  EXPECT_EQ(read("[S] x = 1\n", 1), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"K:none:[S] x=1"}));
}

TEST(IniOtherDecoders, SubnameTimerLineWordsAndIntegers) {
  char name[256];
  struct {
    const char* line;
    i32 rc;
    const char* name;
  } subs[] = {{"[ A B ]", 1, "A B"}, {"[\tT\t]", 1, "\tT\t"}, {"[A] ;c", 1, "A"}, {"[A] x", 0, ""},
              {"[A", 0, ""},         {"[A[B]", 0, ""},         {"[  ]", 1, ""},     {"A]", 0, ""}};
  for (auto s : subs) {
    // The buffer is reused, so the "" expected of a refused line also checks that no earlier name
    // is left behind: "[A] x" follows a case that stored "A". Outer spaces are trimmed, tabs kept.
    EXPECT_EQ(ini_decode_subname(s.line, name), s.rc) << s.line;
    EXPECT_STREQ(name, s.name) << s.line;
  }
  char key[64], value[64];
  // Only "#" starts a comment here: ";" and the quotes stay in the value, and the blanks before
  // "#" are trimmed.
  EXPECT_EQ(ini_decode_line_ex("DESCRIBE\t= a;b 'q'  \t# c", key, value), 1);
  EXPECT_STREQ(key, "DESCRIBE");
  EXPECT_STREQ(value, "a;b 'q'");
  EXPECT_EQ(ini_decode_line_ex("K = #", key, value), 1);
  EXPECT_STREQ(value, "");
  for (const char* bad : {"", "=1", "K", "K =  "}) EXPECT_EQ(ini_decode_line_ex(bad, key, value), 0) << bad;

  char w[4][128];
  char* words[4] = {w[0], w[1], w[2], w[3]};
  qzenv env = qz_test::make_env();
  EXPECT_EQ(ini_decode_line_to_str_array(&env, " a\tb c d ;x", 4, words), 0);
  EXPECT_STREQ(w[3], "d");
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b c", 4, words), 0);  // three words are enough
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b", 4, words), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(ini_decode_line_to_str_array(&env, "a b c d e", 4, words), EC_INVALID_INI_CONFIG_VALUE);
  // A word buffer holds 128 bytes with the terminator, so 127 characters fit and 128 are refused.
  EXPECT_EQ(ini_decode_line_to_str_array(&env, std::string(128, 'w').c_str(), 1, words), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(ini_decode_line_to_str_array(&env, std::string(127, 'w').c_str(), 1, words), 0);
  char one[128];
  EXPECT_EQ(ini_decode_line_to_str(&env, "", one), 0);
  EXPECT_STREQ(one, "");
  EXPECT_EQ(ini_decode_line_to_str(&env, " w  # c", one), 0);
  EXPECT_EQ(ini_decode_line_to_str(&env, "w v", one), EC_INVALID_INI_CONFIG_VALUE);

  struct {
    const char* text;
    i32 want;
  } ints[] = {{"0x10", 1}, {"0x1F", 0}, {"+5", 0}, {"-5", 0}, {"12a", 0}, {"12  ", 1}, {"", 0}, {"0x", 0}, {"  ", 0}};
  for (auto c : ints) {
    // The function takes a writable pointer, hence the copy. "0x10" passes but "0x1F" does not,
    // and trailing blanks are accepted only after a digit.
    std::string t = c.text;
    EXPECT_EQ(ini_is_integer(t.data()), c.want) << c.text;
  }

  EXPECT_EQ(ini_get_other_ini_array_index("mal_port"), 2);
  EXPECT_EQ(ini_get_other_ini_array_index("MSG_COMPRESS_TYPE"), 327);
  EXPECT_EQ(ini_get_other_ini_array_index("DW_ERROR_TIME"), 128);
  for (const char* k : {"", "NOPE", "MAL_PORT "}) EXPECT_EQ(ini_get_other_ini_array_index(k), -1) << k;
  EXPECT_EQ(ini_get_other_ini_array_index(nullptr), -1);
  for (u32 i = 0; i < OTHER_INI_N_KEYS; i++) {
    // The look-up may land on an earlier row when a name repeats, so the row found is only
    // required not to lie after i.
    const i32 got = ini_get_other_ini_array_index(other_ini_alter_array[i].name);
    ASSERT_GE(got, 0);
    EXPECT_LE(static_cast<u32>(got), i);
  }
  EXPECT_STREQ(ini_get_other_ini_info_by_index(249)->line_fmt, "\tDCR_GRP_DSKCHK_ERR_CNT          = %u\n");
}
