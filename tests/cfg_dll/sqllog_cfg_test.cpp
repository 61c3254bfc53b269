// The SQL-log configuration file: mode selection by SVR_LOG_NAME and its
// rewrite, the parameter fallback, every mode key with its range, the
// USERS and FUZZY_MATCH stores, the user filter, the merged summaries and
// the prefix for statements outside a session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/sqllog/sqllog_cfg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/sqllog.h"
#include "support/temp_dir.h"

namespace {

// Accepts paths under "/ok" without touching the disk.
i32 fake_dir_check(const char* path) { return std::strncmp(path, "/ok", 3) == 0 ? 1 : 0; }

class SqllogCfg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sqllog_ini_mutex_create(); }
  static void TearDownTestSuite() { sqllog_ini_mutex_free(); }
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    set_text(INI_CONFIG_PATH, dir_.path);
    set_text(INI_SVR_LOG_NAME, "");
    g_slog_dir_check = fake_dir_check;
    slog_cfg_set_default(&cfg_);
  }
  void TearDown() override {
    slog_cfg_free(nullptr, &cfg_);
    g_slog_dir_check = slog_dir_check_default;
  }
  static void set_text(u32 index, const std::string& v) {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, index)), v.c_str());
  }
  static void set_int(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(&global_ini_info, index), v); }
  static std::string svr_log_name() { return reinterpret_cast<const char*>(ini_rec_slot(&global_ini_info, INI_SVR_LOG_NAME)); }

  i32 load(const std::string& text, const std::string& names, i32 flag = 1, slog_mode* out = nullptr) {
    write_file(dir_.path + "/sqllog.ini", text);
    set_text(INI_SVR_LOG_NAME, names);
    return slog_cfg_load_info(nullptr, &cfg_, flag, out);
  }
  std::vector<slog_mode*> modes() const {
    std::vector<slog_mode*> v;
    for (slog_mode* m = cfg_.mode_first; m != nullptr; m = m->next) v.push_back(m);
    return v;
  }
  // The single mode of a file holding `lines` in section [M].
  slog_mode* one_mode(const std::string& lines) {
    EXPECT_EQ(load("[M]\n" + lines, "M"), 1);
    EXPECT_EQ(cfg_.n_mode, 1);
    return cfg_.mode_first;
  }

  IniGuard guard_;
  TempDir dir_{"qzslog"};
  slog_cfg cfg_;
};

TEST_F(SqllogCfg, MissingFileBuildsTheModeFromTheParameters) {
  struct Case {
    i32 svr_log, count;
    u32 switch_mode, limit;
    const char* items;
    u64 items_mask;
    u32 trace;
  } cases[] = {
      {3, 500, 0, 500, "10", 512, 0x4000000u},  // switch mode 0: the limit stays
      {2, 500, 1, 100000, "0", 0, 1},            // SVR_LOG 2 needs 1000..10000000
      {2, 5000, 1, 5000, "0", 0, 1},
      {1, 5000, 2, 128, "0", 0, 1},              // 1..2000 for the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svr_log * 100000 + c.count);
    set_int(INI_SVR_LOG, c.svr_log);
    set_int(INI_SVR_LOG_SWITCH_COUNT, c.count);
    set_int(INI_SVR_LOG_FILE_NUM, 7);
    set_int(INI_SVR_LOG_MIN_EXEC_TIME, 3);
    set_text(INI_SQL_TRACE_MASK, "1");
    set_text(INI_SVR_LOG_FILE_PATH, "/ok/logs");
    set_text(INI_SVR_LOG_NAME, "X,Y");
    ASSERT_EQ(slog_cfg_load_info(nullptr, &cfg_, 1, nullptr), 0);
    ASSERT_EQ(cfg_.n_mode, 1);
    const slog_mode* m = cfg_.mode_first;
    EXPECT_STREQ(m->name, "<DEFAULT>");
    EXPECT_EQ(m->switch_mode, c.switch_mode);
    EXPECT_EQ(m->switch_limit, c.limit);
    EXPECT_STREQ(m->items_text, c.items);
    EXPECT_EQ(m->items, c.items_mask);
    EXPECT_EQ(cfg_.items, c.items_mask);
    EXPECT_EQ(m->trace_mask1, c.trace);
    EXPECT_EQ(m->trace_mask2, c.trace);
    EXPECT_EQ(cfg_.trace_mask2, c.trace);
    EXPECT_EQ(m->file_num, 7u);
    EXPECT_STREQ(m->file_path, "/ok/logs");
    EXPECT_EQ(cfg_.min_exec_time, 3);
    EXPECT_EQ(svr_log_name(), "<DEFAULT>");
    slog_cfg_free(nullptr, &cfg_);
    slog_cfg_set_default(&cfg_);
  }
  // Flag 0 reads nothing without a file.
  slog_mode out;
  slog_cfg_mode_set_default(&out);
  EXPECT_EQ(slog_cfg_load_info(nullptr, &cfg_, 0, &out), 0);
  EXPECT_EQ(cfg_.n_mode, 0);
}

TEST_F(SqllogCfg, SvrLogNameSelectsModesAndIsRewritten) {
  const std::string file =
      "FILE_NUM = 9\n; comment\n[A]\nSWITCH_MODE = 0\n[<PUBLIC>]\nFILE_NUM = 3\nBUF_SIZE = 2048\n"
      "[B]\nFILE_NUM = 4\n[c]\nASYNC_FLUSH = 0\n[A]\nFILE_NUM = 6\n[D]\n";
  // Two of three names found: both modes, in file order, file's spelling;
  // the missing name leaves SVR_LOG_NAME.  The <PUBLIC> section's mode line
  // is skipped but its BUF_SIZE is service-wide.
  ASSERT_EQ(load(file, "C, a ,nothere"), 1);
  auto m = modes();
  ASSERT_EQ(m.size(), 3u);  // A, c, and A again: reading runs on while fewer than 3 modes
  EXPECT_STREQ(m[0]->name, "A");
  EXPECT_EQ(m[0]->file_num, 9u);
  EXPECT_EQ(m[0]->switch_mode, 0u);
  EXPECT_STREQ(m[1]->name, "c");
  EXPECT_EQ(m[1]->file_num, 9u);
  EXPECT_EQ(m[1]->async_flush, 0u);
  EXPECT_EQ(m[2]->file_num, 6u);
  EXPECT_EQ(cfg_.buf_size, 2048u);
  EXPECT_EQ(svr_log_name(), "A,c");  // each name once

  // As many modes as names: reading stops at the next section line.
  slog_cfg_free(nullptr, &cfg_);
  slog_cfg_set_default(&cfg_);
  ASSERT_EQ(load(file, "a"), 1);
  ASSERT_EQ(cfg_.n_mode, 1);
  EXPECT_EQ(cfg_.buf_size, 1024u);  // the <PUBLIC> section lies after the stop
  EXPECT_EQ(svr_log_name(), "A");

  // No name: the public lines alone, as "<DEFAULT>".
  slog_cfg_free(nullptr, &cfg_);
  slog_cfg_set_default(&cfg_);
  ASSERT_EQ(load(file, ""), 1);
  ASSERT_EQ(cfg_.n_mode, 1);
  EXPECT_STREQ(cfg_.mode_first->name, "<DEFAULT>");
  EXPECT_EQ(cfg_.mode_first->file_num, 9u);
  EXPECT_EQ(svr_log_name(), "<DEFAULT>");

  // Flag 0: every named section, reserved ones skipped; the public mode out.
  slog_cfg_free(nullptr, &cfg_);
  slog_cfg_set_default(&cfg_);
  slog_mode pub;
  ASSERT_EQ(load(file + "[<DEFAULT>]\nFILE_NUM = 2\n[]\n", "", 0, &pub), 1);
  std::string names;
  for (slog_mode* x : modes()) names += std::string(x->name) + ",";
  EXPECT_EQ(names, "A,B,c,A,D,");
  EXPECT_STREQ(pub.name, "<DEFAULT>");
  EXPECT_EQ(pub.file_num, 9u);
  EXPECT_EQ(svr_log_name(), "");  // flag 0 leaves the parameter
  slog_cfg_mode_clear(nullptr, &pub);
}

TEST_F(SqllogCfg, ModeKeysTakeValuesInRangeOnly) {
  struct Case {
    const char* line;
    u32 slog_mode::*field;
    u32 want;
  } cases[] = {
      {"ASYNC_FLUSH = 0", &slog_mode::async_flush, 0},     {"ASYNC_FLUSH = 2", &slog_mode::async_flush, 1},
      {"async_flush = -1", &slog_mode::async_flush, 1},    {"SWITCH_MODE = 3", &slog_mode::switch_mode, 3},
      {"SWITCH_MODE = 4", &slog_mode::switch_mode, 2},     {"PART_STOR = 1", &slog_mode::part_stor, 1},
      {"PART_STOR = 2", &slog_mode::part_stor, 0},         {"USER_MODE = 2", &slog_mode::user_mode, 2},
      {"USER_MODE = 3", &slog_mode::user_mode, 0},         {"EXECTIME_PREC_FLAG = 2", &slog_mode::exectime_prec_flag, 2},
      {"FILE_NUM = 1024", &slog_mode::file_num, 1024},     {"FILE_NUM = 1025", &slog_mode::file_num, 5},
      {"FILE_NUM = 1", &slog_mode::file_num, 5},           {"FILE_NUM = 0x10", &slog_mode::file_num, 5},
      {"FILE_NUM = 12abc", &slog_mode::file_num, 5},       {"FILE_NUM =", &slog_mode::file_num, 5},
      // the switch limit is corrected after the section (mode 2 by default)
      {"SWITCH_LIMIT = 2000", &slog_mode::switch_limit, 2000},
      {"SWITCH_LIMIT = 5000", &slog_mode::switch_limit, 128},
      {"SWITCH_MODE = 1\nSWITCH_LIMIT = 500", &slog_mode::switch_limit, 100000},
      {"SWITCH_MODE = 3\nSWITCH_LIMIT = 0", &slog_mode::switch_limit, 60},
      {"SWITCH_MODE = 3\nSWITCH_LIMIT = 30000", &slog_mode::switch_limit, 30000},
      {"SWITCH_MODE = 0\nSWITCH_LIMIT = 7", &slog_mode::switch_limit, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    slog_mode* m = one_mode(std::string(c.line) + "\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->*c.field, c.want);
    slog_cfg_free(nullptr, &cfg_);
    slog_cfg_set_default(&cfg_);
  }
  slog_mode* m = one_mode(
      "FILE_PATH = /bad/x\nITEMS = 2:3:14\nSQL_TRACE_MASK = 1:1\nMIN_EXEC_TIME = -5\n"
      "FILE_PATH = /ok/sql\nITEMS = 2:13\nSQL_TRACE_MASK = 28\nMIN_EXEC_TIME = 20\nNOT_A_KEY = 3\n");
  EXPECT_STREQ(m->file_path, "/ok/sql");
  EXPECT_STREQ(m->items_text, "2:13");
  EXPECT_EQ(m->items, 0x1002u);
  EXPECT_STREQ(m->trace_mask_text, "28");
  EXPECT_EQ(m->trace_mask1, 1u);  // bit 27 alone lands in word 2
  EXPECT_EQ(m->trace_mask2, 0x8000000u);
  EXPECT_EQ(m->min_exec_time, 20);
}

TEST_F(SqllogCfg, UsersAndFuzzyMatchTexts) {
  std::string lines = "USERS = SYSDBA:U2\nUSERS = U3\n";
  slog_mode* m = one_mode(lines);
  EXPECT_STREQ(m->users, "SYSDBA:U2:U3");
  EXPECT_EQ(m->users, m->users_buf);
  EXPECT_EQ(m->users_lines, 2u);
  slog_cfg_free(nullptr, &cfg_);
  slog_cfg_set_default(&cfg_);

  // A section's first USERS line replaces the inherited list; 33rd ignored;
  // an empty USERS line empties it.
  std::string many;
  for (int i = 1; i <= 33; i++) many += "USERS = U" + std::to_string(i) + "\n";
  ASSERT_EQ(load("USERS = PUB\n[M]\n" + many + "[N]\nUSERS = X\nUSERS =\n[O]\n", "M,N,O"), 1);
  auto ms = modes();
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(std::string(ms[0]->users).rfind(":U32"), std::string(ms[0]->users).size() - 4);
  EXPECT_EQ(std::string(ms[0]->users).find("PUB"), std::string::npos);
  EXPECT_EQ(ms[0]->users_lines, 32u);
  EXPECT_STREQ(ms[1]->users, "");
  EXPECT_STREQ(ms[2]->users, "PUB");
  slog_cfg_free(nullptr, &cfg_);
  slog_cfg_set_default(&cfg_);

  // Inline below 512 characters, one heap block up to 32767, past that dropped.
  const std::string v511(511, 'a'), v300(300, 'b'), v4000(4000, 'c');
  std::string big = "USERS = " + v511 + "\nUSERS = " + v300 + "\n";
  for (int i = 0; i < 8; i++) big += "USERS = " + v4000 + "\n";  // 812 + 8 x 4001 passes 32767 at the 8th
  big += "FUZZY_MATCH = " + v511 + "\n";
  ASSERT_EQ(load("FUZZY_MATCH = " + std::string(600, 'f') + "\n[M]\n" + big, "M"), 1);
  m = cfg_.mode_first;
  EXPECT_NE(m->users, m->users_buf);
  EXPECT_EQ(std::string(m->users), v511 + ":" + v300 + std::string() + [&] {
    std::string s;
    for (int i = 0; i < 7; i++) s += ":" + v4000;
    return s;
  }());
  EXPECT_EQ(m->users_lines, 9u);
  EXPECT_EQ(m->fuzzy_match, m->fuzzy_buf);  // the inherited heap block went back inline
  EXPECT_EQ(std::string(m->fuzzy_match), v511);
}

TEST_F(SqllogCfg, UserFilterAfterInstall) {
  std::string names;
  // Appended piecewise: gcc 12 misreads operator+ on a literal at -O2.
  for (int i = 1; i <= 11; i++) names.append("N").append(std::to_string(i)).append(":");
  ASSERT_EQ(load("[INC]\nUSER_MODE = 1\nUSERS = " + names + "\n[EXC]\nUSER_MODE = 2\nUSERS = bob\n[ALL]\nUSERS = bob\n",
                 "INC,EXC,ALL"),
            1);
  slog_cfg cur;
  slog_cfg_set_default(&cur);
  cur.close_count = 4;
  slog_cfg_copy(nullptr, &cur, &cfg_);
  cfg_.mode_first = cfg_.mode_last = nullptr;  // now owned by cur
  cfg_.n_mode = 0;
  EXPECT_EQ(cur.close_count, 4u);
  ASSERT_NE(cur.usr_tbl, nullptr);
  auto m = [&](int i) {
    slog_mode* x = cur.mode_first;
    while (i-- > 0) x = x->next;
    return x;
  };
  struct Case {
    int mode;
    const char* user;
    i32 want;
  } cases[] = {{0, "n1", 1}, {0, "N10", 1}, {0, "N11", 0}, {0, "BOB", 0}, {1, "BOB", 0},
               {1, "N1", 1}, {2, "BOB", 1}, {2, "ANY", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(slog_cfg_user_need_record(&cur, m(c.mode), c.user), c.want) << c.mode << " " << c.user;
  slog_cfg_close(nullptr, &cur);
  EXPECT_EQ(cur.close_count, 5u);
  EXPECT_EQ(cur.usr_tbl, nullptr);
  EXPECT_EQ(cur.n_mode, 0);
}

TEST_F(SqllogCfg, SummariesThresholdAndPrefix) {
  ASSERT_EQ(load("[A]\nITEMS = 2:3:5\nSQL_TRACE_MASK = 2:3\nMIN_EXEC_TIME = 40\n"
                 "[B]\nITEMS = 4\nSQL_TRACE_MASK = 1\nMIN_EXEC_TIME = 20\n[C]\nSQL_TRACE_MASK = 5\nPART_STOR = 1\nMIN_EXEC_TIME = 30\n",
                 "A,B,C"),
            1);
  EXPECT_EQ(cfg_.trace_mask1, 1u);  // B's mask "1" ends the merge at 1 and 1
  EXPECT_EQ(cfg_.trace_mask2, 1u);
  EXPECT_EQ(cfg_.items, 0xFFFu);    // C's ITEMS "0" counts as every item but 13
  EXPECT_EQ(cfg_.part_stor, 1u);
  slog_cfg* saved = global_slog_cfg;
  global_slog_cfg = &cfg_;
  EXPECT_EQ(slog_need_write_item(SLOG_ITEM_STMT), SLOG_ITEM_STMT);
  EXPECT_EQ(slog_need_write_item(SLOG_ITEM_CLIENT), 0u);
  EXPECT_EQ(slog_get_min_exec_time(), 20000);
  set_int(INI_SVR_LOG, 1);
  cfg_.trace_mask2 = 0x40000001u;
  EXPECT_EQ(ini_get_sql_log_mask(), 0x40000001u);  // the parameters read the installed record
  cfg_.exectime_prec_flag = 2;
  EXPECT_EQ(slog_get_min_exec_time(), 20);
  cfg_.min_exec_time = SLOG_NO_THRESHOLD;
  EXPECT_EQ(slog_get_min_exec_time(), SLOG_NO_THRESHOLD);

  set_int(INI_MPP_INI, 0);
  set_int(INI_QZX_SEQNO, 0);
  char buf[SLOG_NSESS_SIZE];
  cfg_.items = SLOG_ITEM_EP | SLOG_ITEM_SESS | SLOG_ITEM_TRXID;
  slog_build_nsess_log_infos(nullptr, buf);
  EXPECT_STREQ(buf, "(EP[0] sess:NULL trxid:NULL)");
  cfg_.items = 0x1u | 0x40u;  // items 1 and 7 only: no prefix
  slog_build_nsess_log_infos(nullptr, buf);
  EXPECT_STREQ(buf, "");
  cfg_.items = 0xFFFFu;
  set_int(INI_QZX_SEQNO, 12);
  slog_build_nsess_log_infos(nullptr, buf);
  EXPECT_STREQ(buf, "(EP[12] sess:NULL thrd:NULL user:NULL trxid:NULL stmt:NULL client_info:NULL)");
  global_slog_cfg = saved;
}

// Every function that fills a caller's room keeps within the room its
// header states: a fence right after it stays whole at the longest output.
TEST_F(SqllogCfg, CallersRoomsAreKept) {
  constexpr size_t FENCE = 16;
  auto fenced = [](size_t room) { return std::vector<char>(room + FENCE, '\x5A'); };
  auto whole = [](const std::vector<char>& b, size_t room) {
    for (size_t i = room; i < b.size(); i++)
      if (b[i] != '\x5A') return false;
    return true;
  };
  // The prefix with every item and the longest node number.
  slog_cfg* saved = global_slog_cfg;
  cfg_.items = 0;
  global_slog_cfg = &cfg_;
  set_int(INI_MPP_INI, 0);
  set_int(INI_QZX_SEQNO, 2147483647);
  auto prefix = fenced(SLOG_NSESS_SIZE);
  slog_build_nsess_log_infos(nullptr, prefix.data());
  global_slog_cfg = saved;
  EXPECT_TRUE(whole(prefix, SLOG_NSESS_SIZE));
  // Eleven pieces of 128 characters: ten slots of SLOG_NAME_SIZE.
  std::string text;
  for (int i = 0; i < 11; i++) text += std::string(128, static_cast<char>('a' + i)) + ",";
  std::vector<char> slots(SLOG_ARR_MAX * SLOG_NAME_SIZE + FENCE, '\x5A');
  EXPECT_EQ(slog_ini_get_str_arr(text.c_str(), reinterpret_cast<char(*)[SLOG_NAME_SIZE]>(slots.data()), ","),
            SLOG_ARR_MAX);
  EXPECT_TRUE(whole(slots, SLOG_ARR_MAX * SLOG_NAME_SIZE));
  // The outs of a refused value of a mode with the longest name.
  sqllog_mode m{};
  std::memset(m.name, 'n', SLOG_NAME_SIZE - 1);
  auto mode = fenced(SLOG_NAME_SIZE), key = fenced(SLOG_NAME_SIZE);
  EXPECT_EQ(slog_add_sqllog_ini(nullptr, &m, "EXECTIME_PREC_FLAG", "9", mode.data(), key.data()),
            EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID);
  EXPECT_EQ(std::strlen(mode.data()), SLOG_NAME_SIZE - 1);
  EXPECT_TRUE(whole(mode, SLOG_NAME_SIZE) && whole(key, SLOG_NAME_SIZE));
}

TEST(SqllogMasks, TraceMaskSplitAndItemLists) {
  struct Case {
    u32 mask, w1, w2;
  } cases[] = {
      {0x1, 0x1, 0x1},
      {0x2, 0x2, 0x1},                      // word 1 alone: word 2 becomes 1
      {0x8000000, 0x1, 0x8000000},          // word 2 alone: word 1 gets 1
      {0x4000000, 0x4000000, 0x4000000},    // a common bit alone
      {0x20000000, 0x20000000, 0x20000000}, // common bits go to both
      {0x2 | 0x40000000, 0x40000002, 0x40000001},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    u32 w1 = 7, w2 = 7;
    slog_decode_trace_mask_inner(c.mask, &w1, &w2);
    EXPECT_EQ(w1, c.w1) << std::hex << c.mask;
    EXPECT_EQ(w2, c.w2) << std::hex << c.mask;
  }
  char slots[SLOG_ARR_MAX][SLOG_NAME_SIZE];
  EXPECT_EQ(slog_ini_get_str_arr("", slots, ","), 0u);
  const std::string long_piece(129, 'x');
  ASSERT_EQ(slog_ini_get_str_arr((" a\t,, \t," + long_piece + ",b ").c_str(), slots, ","), 2u);
  EXPECT_STREQ(slots[0], "a");
  EXPECT_STREQ(slots[1], "b");
  EXPECT_EQ(slog_ini_get_str_arr("1:2:3:4:5:6:7:8:9:10:11:12", slots, ":"), 10u);
  EXPECT_EQ(slog_mode_name_in_arr("10", slots, 10), 1);
  EXPECT_EQ(slog_mode_name_in_arr("11", slots, 10), 0);

  char key[64], value[64];
  struct Line {
    const char* line;
    i32 rc;
    const char* key;
    const char* value;
  } lines[] = {{"USERS =", 1, "USERS", ""},   {"USERS = 'a;''b' ; c", 1, "USERS", "a;'b"},
               {"= x", 0, "", ""},            {"USERS", 0, "", ""},
               {"USERS = 'open", 0, "", ""}};
  for (const Line& l : lines) {
    EXPECT_EQ(slog_ini_decode_users_line(l.line, key, value), l.rc) << l.line;
    if (l.rc == 1) {
      EXPECT_STREQ(key, l.key);
      EXPECT_STREQ(value, l.value);
    }
  }
}

}  // namespace
