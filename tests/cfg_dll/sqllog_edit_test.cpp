// Online editing of sqllog.ini: configuration texts merged into the file,
// modes deleted, every refusal leaving the file as it was, the fixed
// layout, the text limit, and the rewrite failing at each step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/sqllog/sqllog_cfg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/sqllog.h"
#include "support/temp_dir.h"

namespace {

i32 fake_dir_check(const char*) { return 1; }

class SqllogEdit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sqllog_ini_mutex_create(); }
  static void TearDownTestSuite() { sqllog_ini_mutex_free(); }
  void SetUp() override {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir_.path.c_str());
    path_ = dir_.path + "/sqllog.ini";
  }
  i32 set(i32 op, const char* text) {
    mode_[0] = key_[0] = '\0';
    return slog_set_sqllog_ini(nullptr, op, text, mode_, key_);
  }
  static sqllog_ini* model() {
    auto* ini = static_cast<sqllog_ini*>(mem_malloc_ex(nullptr, sizeof(sqllog_ini), __FILE__, __LINE__));
    std::memset(ini, 0, sizeof *ini);
    return ini;
  }

  IniGuard guard_;
  TempDir dir_{"qzslogedit"};
  std::string path_;
  char mode_[SLOG_NAME_SIZE];
  char key_[SLOG_NAME_SIZE];
};

// The file as an administrator left it: keys out of order, a service-wide
// key inside a mode, a repeated section, values the checks refuse and
// lines nobody reads.
const char* const HAND_FILE =
    "# hand-written\n"
    "FILE_NUM = 4\n"
    "SWITCH_LIMIT = 0\n"
    "[m1]\n"
    "USERS =\n"
    "SQL_TRACE_MASK = 2:3\n"
    "FILE_PATH = '/var/log #1'\n"
    "BUF_SIZE = 0x800\n"
    "BUF_KEEP_CNT = 101\n"
    "this is no key line\n"
    "[<PUBLIC>]\n"
    "FILE_NUM = 9\n"
    "[M1]\n"
    "FILE_NUM = 7\n"
    "[m2]\n"
    "ASYNC_FLUSH = 0\n"
    "NOT_A_KEY = 1\n";

TEST_F(SqllogEdit, ConfigTextMergesIntoTheFixedLayout) {
  write_file(path_, HAND_FILE);
  // Keys before a section go to the leading lines, FILE_NUM to M1 (found
  // in any case); M3 is made.
  ASSERT_EQ(set(1, "SWITCH_MODE=1;[M1];FILE_NUM=3;[m3];FUZZY_MATCH=sel%;USERS=A:B;BUF_TOTAL_SIZE=2048"), 0);
  EXPECT_EQ(read_file(path_),
            "BUF_TOTAL_SIZE          = 2048         #SQLs Log Buffer Total Size(K)(1024~1024000)\n"
            "    BUF_SIZE                = 0x800          #SQLs Log Buffer Size(K)(50~102400)\n"
            "    SWITCH_MODE    = 1\n"
            "    FILE_NUM    = 4\n"
            "\n[m1]\n"
            "    FILE_PATH    = '/var/log #1'\n"
            "    FILE_NUM    = 3\n"
            "    SQL_TRACE_MASK  = 2:3\n"
            "    USERS = \n"
            "\n[m2]\n"
            "    ASYNC_FLUSH    = 0\n"
            "\n[m3]\n"
            "    USERS = A:B\n"
            "    FUZZY_MATCH = sel%\n");
  // The run-time loader reads what was written.
  slog_cfg cfg;
  slog_cfg_set_default(&cfg);
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_SVR_LOG_NAME)), "M1,M3");
  auto saved_check = g_slog_dir_check;
  g_slog_dir_check = fake_dir_check;
  ASSERT_EQ(slog_cfg_load_info(nullptr, &cfg, 1, nullptr), 1);
  g_slog_dir_check = saved_check;
  ASSERT_EQ(cfg.n_mode, 2);
  EXPECT_STREQ(cfg.mode_first->file_path, "/var/log #1");
  EXPECT_EQ(cfg.mode_first->file_num, 3u);
  EXPECT_EQ(cfg.mode_first->switch_mode, 1u);  // from the leading lines
  EXPECT_STREQ(cfg.mode_last->users, "A:B");
  EXPECT_EQ(cfg.buf_total_size, 2048u);
  EXPECT_EQ(cfg.buf_size, 0x800u);
  slog_cfg_free(nullptr, &cfg);

  // Written again unchanged by an empty change.
  const std::string once = read_file(path_);
  ASSERT_EQ(set(1, ""), 0);
  EXPECT_EQ(read_file(path_), once);
}

// Without a file the change makes one; without modes the service-wide
// lines are still written.
TEST_F(SqllogEdit, MissingFileAndNoModes) {
  ASSERT_EQ(set(1, "PARAMS_DELAY=2;FILE_NAME_FLAG=0"), 0);
  EXPECT_EQ(read_file(path_),
            "    PARAMS_DELAY            = 2             #SQLs Log param data whether report delay(0~2)\n"
            "    FILE_NAME_FLAG        = 0             #SQLs Log filename naming pattern(0~1)\n");
  ASSERT_EQ(set(2, "<default>"), 0);  // the leading lines' mode, empty anyway
  sqllog_ini* ini = model();
  ASSERT_EQ(slog_add_sqllog_ini_inner(nullptr, &ini->close_if_write_error, "1"), 0);
  ASSERT_EQ(slog_write_sqllog_ini(nullptr, path_.c_str(), ini), 0);
  EXPECT_EQ(read_file(path_),
            "    CLOSE_IF_WRITE_ERROR      = 1             #Whether to close SQLS Log on write error(0~1)\n");
  slog_sqllog_ini_free(nullptr, ini);
}

i32 picky_int(qzenv*, const char* text, u32, i64* out) {
  if (std::strcmp(text, "bad") == 0) return -2345;
  *out = std::strtoll(text, nullptr, 0);
  return 0;
}

TEST_F(SqllogEdit, RefusalsLeaveTheFile) {
  write_file(path_, "[M1]\nFILE_NUM = 4\n");
  const std::string users2048(2048, 'u');
  const std::string users2049 = users2048 + "u";
  const std::string path257(257, 'p');
  const std::string long_text = "USERS=" + std::string(SLOG_CFG_TEXT_MAX, 'x');
  struct Case {
    std::string text;
    i32 code;
    const char* mode;
    const char* key;
  } cases[] = {
      {"[<PUBLIC>];FILE_NUM=3", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"[<DEFAULT>]", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"[];FILE_NUM=3", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"[" + std::string(129, 'n') + "]", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"NO_SUCH_KEY=1", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"a line without a key", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"FILE_PATH=", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
      {"BUF_SIZE=10", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "<PUBLIC>", "BUF_SIZE"},
      {"[M2];BUF_KEEP_CNT=12x", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "<PUBLIC>", "BUF_KEEP_CNT"},
      {"[M1];switch_limit=0", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "M1", "SWITCH_LIMIT"},
      {"FILE_NUM=1025", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "<DEFAULT>", "FILE_NUM"},
      {"[x];MIN_EXEC_TIME=-1", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "x", "MIN_EXEC_TIME"},
      {"[x];SQL_TRACE_MASK=99", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "x", "SQL_TRACE_MASK"},
      {"[x];FILE_PATH=" + path257, EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "x", "FILE_PATH"},
      {"[x];USERS=" + users2049, EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "x", "USERS"},
      {"[x];FUZZY_MATCH=" + users2049, EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID, "x", "FUZZY_MATCH"},
      {"[x];USER_MODE=bad", -2345, "", ""},  // the host's conversion code
      {long_text, EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG, "", ""},
  };
  global_cfg_hook.text_to_int = picky_int;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(set(1, c.text.c_str()), c.code);
    EXPECT_STREQ(mode_, c.mode);
    EXPECT_STREQ(key_, c.key);
    EXPECT_EQ(read_file(path_), "[M1]\nFILE_NUM = 4\n");
  }
  // Without the outs an invalid value is skipped and the rest applied.
  EXPECT_EQ(slog_set_sqllog_ini(nullptr, 1, "[M1];FILE_NUM=1;SWITCH_MODE=3;BUF_SIZE=1", nullptr, nullptr), 0);
  EXPECT_EQ(read_file(path_), "\n[M1]\n    SWITCH_MODE    = 3\n    FILE_NUM    = 4\n");
  // 2048 characters are the most a list takes, written as they came; the
  // converted text may be exactly 32,761 characters.
  ASSERT_EQ(set(1, ("[M1];USERS=" + users2048).c_str()), 0);
  EXPECT_NE(read_file(path_).find("    USERS = " + users2048 + "\n"), std::string::npos);
  // "[M1];USERS=;" becomes "\n[M1]\n\nUSERS=\n": 14 characters.
  std::string fits = "[M1];USERS=;" + std::string(SLOG_CFG_TEXT_MAX - 14, ';');
  EXPECT_EQ(set(1, fits.c_str()), 0);
  EXPECT_EQ(set(1, (fits + ";").c_str()), EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG);
}

TEST_F(SqllogEdit, DeleteAMode) {
  write_file(path_, "FILE_NUM = 3\n[A]\nFILE_NUM = 4\n[B]\nFILE_NUM = 5\n");
  EXPECT_EQ(set(2, "c"), EC_CANNOT_FIND_THE_MATCHING_SVR_LOG_NAME_IN);
  EXPECT_EQ(read_file(path_), "FILE_NUM = 3\n[A]\nFILE_NUM = 4\n[B]\nFILE_NUM = 5\n");
  ASSERT_EQ(set(0, "a"), 0);
  EXPECT_EQ(read_file(path_), "    FILE_NUM    = 3\n\n[B]\n    FILE_NUM    = 5\n");
  EXPECT_EQ(set(2, "a"), EC_CANNOT_FIND_THE_MATCHING_SVR_LOG_NAME_IN);
  // Without a file there is nothing to delete, and nothing is made.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_EQ(set(2, "B"), EC_CANNOT_FIND_THE_MATCHING_SVR_LOG_NAME_IN);
  EXPECT_FALSE(path_exists(path_));
}

// Modes whose lists are 2,048 characters each: the text buffer grows from
// 32,767 bytes by doubling; past 4,194,303 bytes the write is refused and
// the old file stays.
TEST_F(SqllogEdit, TextGrowsToItsLimit) {
  const std::string list(2048, 'v');
  sqllog_ini* ini = model();
  auto add_modes = [&](u32 count) {
    for (u32 i = 0; i < count; i++) {
      auto* m = static_cast<sqllog_mode*>(mem_malloc_ex(nullptr, sizeof(sqllog_mode), __FILE__, __LINE__));
      std::memset(m, 0, sizeof *m);
      std::snprintf(m->name, sizeof m->name, "M%u", ini->n_mode);
      ASSERT_EQ(slog_add_sqllog_ini(nullptr, m, "USERS", list.c_str(), mode_, key_), 0);
      ASSERT_EQ(slog_add_sqllog_ini(nullptr, m, "FUZZY_MATCH", list.c_str(), mode_, key_), 0);
      m->prev = ini->mode_last;
      (ini->mode_last != nullptr ? ini->mode_last->next : ini->mode_first) = m;
      ini->mode_last = m;
      ini->n_mode++;
    }
  };
  add_modes(40);  // about 166 KB
  ASSERT_EQ(slog_write_sqllog_ini(nullptr, path_.c_str(), ini), 0);
  const std::string written = read_file(path_);
  sqllog_ini* back = model();
  ASSERT_EQ(slog_decode_sqllog_ini(nullptr, path_.c_str(), back), 1);
  EXPECT_EQ(back->n_mode, 41u);  // with the empty leading mode
  const std::string again = dir_.path + "/again.ini";
  ASSERT_EQ(slog_write_sqllog_ini(nullptr, again.c_str(), back), 0);
  EXPECT_EQ(read_file(again), written);
  slog_sqllog_ini_free(nullptr, back);

  add_modes(1000);  // past 4 MB
  EXPECT_EQ(slog_write_sqllog_ini(nullptr, path_.c_str(), ini), EC_TOO_LONG_STRING);
  EXPECT_EQ(read_file(path_), written);
  slog_sqllog_ini_free(nullptr, ini);
}

// A mode appended to a model as a host builds it (values stored as given).
sqllog_mode* add_mode(sqllog_ini* ini, const char* name) {
  auto* m = static_cast<sqllog_mode*>(mem_malloc_ex(nullptr, sizeof(sqllog_mode), __FILE__, __LINE__));
  std::memset(m, 0, sizeof *m);
  std::snprintf(m->name, sizeof m->name, "%s", name);
  m->prev = ini->mode_last;
  (ini->mode_last != nullptr ? ini->mode_last->next : ini->mode_first) = m;
  ini->mode_last = m;
  ini->n_mode++;
  return m;
}
void put(char** slot, const char* value) { ASSERT_EQ(slog_add_sqllog_ini_inner(nullptr, slot, value), 0); }

// Every text of a mode, in a fixed order (NULL: "<absent>").
std::string mode_fields(const sqllog_mode* m) {
  std::string out = std::string(m->name) + "|";
  for (const char* v : {m->sql_trace_mask, m->items, m->users, m->file_path, m->file_num, m->switch_mode,
                        m->switch_limit, m->min_exec_time, m->part_stor, m->user_mode, m->async_flush,
                        m->exectime_prec_flag, m->fuzzy_match})
    out.append(v != nullptr ? v : "<absent>").append("|");
  return out;
}

// A model is written only when the file gives it back as it is: a value
// never adds a section or a key.  Mode names that no section line gives
// back, reserved or repeated names, values the reader drops or that would
// add a line are refused and the old file stays; blanks around a value,
// a service-wide value's blanks and a default mode standing after another
// are written so that they read back.  (Once "a]b" vanished and its
// FILE_NUM 7 became the default mode's, a USERS value with a line break
// added a section, "<PUBLIC>" was dropped and " a" read back as "a".)
TEST_F(SqllogEdit, AModelIsWrittenOnlyAsTheFileGivesItBack) {
  const std::string old_text = "[M1]\nFILE_NUM = 4\n";
  struct {
    const char* what;
    const char* name;  // of a second mode beside "<DEFAULT>" (FILE_NUM 5)
    const char* key;
    const char* value;
    i32 code;
  } const refused[] = {
      {"a bracket closes the name", "a]b", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a bracket opens another", "[a", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"the line reads as a key", "a=b", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a blank before the name", " a", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a blank after the name", "a ", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a line break in the name", "a\nFILE_NUM = 9", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"the public name", "<PUBLIC>", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"the default name in another case", "<default>", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a second default mode", "<DEFAULT>", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a name repeated in another case", "m1", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"an empty name", "", "FILE_NUM", "7", EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG},
      {"a line break in a list", "M2", "USERS", "A\n[X]\nFILE_NUM = 9", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID},
      {"a number the reader drops", "M2", "FILE_NUM", "seven", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID},
      {"an empty value that is no list", "M2", "ITEMS", "", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID},
      {"a service-wide value out of range", "M2", "BUF_SIZE", "10", EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    write_file(path_, old_text);
    sqllog_ini* ini = model();
    put(&add_mode(ini, "<DEFAULT>")->file_num, "5");
    put(&add_mode(ini, "M1")->file_num, "6");
    sqllog_mode* m = add_mode(ini, c.name);
    if (std::strcmp(c.key, "BUF_SIZE") == 0) put(&ini->buf_size, c.value);
    else if (std::strcmp(c.key, "USERS") == 0) put(&m->users, c.value);
    else if (std::strcmp(c.key, "ITEMS") == 0) put(&m->items, c.value);
    else put(&m->file_num, c.value);
    EXPECT_EQ(slog_write_sqllog_ini(nullptr, path_.c_str(), ini), c.code);
    EXPECT_EQ(read_file(path_), old_text);
    slog_sqllog_ini_free(nullptr, ini);
  }

  sqllog_ini* ini = model();
  put(&ini->buf_size, "  60");
  put(&ini->buf_keep_cnt, "0x10");
  sqllog_mode* m1 = add_mode(ini, "m;1 #x");
  put(&m1->file_num, "7");
  put(&m1->users, " a");
  put(&m1->fuzzy_match, "");
  put(&m1->file_path, "'/var/log'; ");
  sqllog_mode* def = add_mode(ini, "<DEFAULT>");  // after another mode
  put(&def->file_num, "5");
  put(&def->users, "A:B");
  sqllog_mode* m2 = add_mode(ini, "\tM2");
  put(&m2->items, "0");
  sqllog_mode* m3 = add_mode(ini, "m3= #no value");  // a section line, not a key
  put(&m3->file_num, "9");
  ASSERT_EQ(slog_write_sqllog_ini(nullptr, path_.c_str(), ini), 0);
  sqllog_ini* back = model();
  ASSERT_EQ(slog_decode_sqllog_ini(nullptr, path_.c_str(), back), 1);
  ASSERT_NE(back->buf_size, nullptr);
  EXPECT_STREQ(back->buf_size, "  60");
  ASSERT_NE(back->buf_keep_cnt, nullptr);
  EXPECT_STREQ(back->buf_keep_cnt, "0x10");
  ASSERT_EQ(back->n_mode, 4u);
  EXPECT_EQ(mode_fields(back->mode_first), mode_fields(def));
  EXPECT_EQ(mode_fields(back->mode_first->next), mode_fields(m1));
  EXPECT_EQ(mode_fields(back->mode_first->next->next), mode_fields(m2));
  EXPECT_EQ(mode_fields(back->mode_last), mode_fields(m3));
  slog_sqllog_ini_free(nullptr, back);
  slog_sqllog_ini_free(nullptr, ini);
}

// The lists at their longest, quoted or not, as the server's reader of the
// file takes them (a line of at most 4,095 characters): each comes back
// whole, or the writer refuses it with the old file kept.
TEST_F(SqllogEdit, ListsAtTheirLongestReachTheServerWhole) {
  const std::string old_text = "[M1]\nFILE_NUM = 4\n";
  struct list_case {
    const char* what;
    std::string value;
    bool written;
  };
  const list_case cases[] = {
      {"plain", std::string(SLOG_VALUE_LIST_MAX, 'u'), true},
      {"quoted for a comment sign", std::string(SLOG_VALUE_LIST_MAX - 1, 'u') + "#", true},
      {"quotes that stay as they are", "u" + std::string(SLOG_VALUE_LIST_MAX - 1, '\''), true},
      {"quoted, each quote doubled past the line", std::string(SLOG_VALUE_LIST_MAX, '\''), false},
      {"quoted, doubled quotes just within the line", std::string(2030, '\''), true},
  };
  auto saved_check = g_slog_dir_check;
  g_slog_dir_check = fake_dir_check;
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_SVR_LOG_NAME)), "M1");
  for (const list_case& c : cases) {
    for (const bool users : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (users ? " USERS" : " FUZZY_MATCH"));
      write_file(path_, old_text);
      sqllog_ini* ini = model();
      sqllog_mode* m = add_mode(ini, "M1");
      put(users ? &m->users : &m->fuzzy_match, c.value.c_str());
      const i32 rc = slog_write_sqllog_ini(nullptr, path_.c_str(), ini);
      slog_sqllog_ini_free(nullptr, ini);
      if (!c.written) {
        EXPECT_EQ(rc, EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID);
        EXPECT_EQ(read_file(path_), old_text);
        continue;
      }
      ASSERT_EQ(rc, 0);
      slog_cfg cfg;
      slog_cfg_set_default(&cfg);
      ASSERT_EQ(slog_cfg_load_info(nullptr, &cfg, 1, nullptr), 1);
      ASSERT_EQ(cfg.n_mode, 1);
      EXPECT_EQ(std::string(users ? cfg.mode_first->users : cfg.mode_first->fuzzy_match), c.value);
      slog_cfg_free(nullptr, &cfg);
    }
  }
  g_slog_dir_check = saved_check;
}

int fail_open(const char*, int, unsigned) {
  errno = EIO;
  return -1;
}
long short_write(int, const void*, unsigned long len) { return len > 1 ? static_cast<long>(len / 2) : -1; }
int fail_fsync(int) { return -1; }
int fail_rename(const char*, const char*) { return -1; }

// Each step of the rewrite failed: the old text stays whole and the code
// says the write failed; a file that could not be made is not there.
TEST_F(SqllogEdit, FailedWriteKeepsTheOldFile) {
  const std::string old_text = "[M1]\nFILE_NUM = 4\n";
  const ini_io saved = g_ini_io;
  for (int step = 1; step <= 4; step++) {
    SCOPED_TRACE(step);
    write_file(path_, old_text);
    g_ini_io = saved;
    if (step == 1) g_ini_io.open = fail_open;
    if (step == 2) g_ini_io.write = short_write;
    if (step == 3) g_ini_io.fsync = fail_fsync;
    if (step == 4) g_ini_io.rename = fail_rename;
    EXPECT_EQ(set(1, "[M1];FILE_NUM=5"), EC_WRITE_FILE_ERROR);
    g_ini_io = saved;
    EXPECT_EQ(read_file(path_), old_text);
    ASSERT_EQ(unlink(path_.c_str()), 0);
    g_ini_io.open = fail_open;
    EXPECT_EQ(set(1, "[M1];FILE_NUM=5"), EC_CREATE_FILE_FAILED);
    g_ini_io = saved;
    EXPECT_FALSE(path_exists(path_));
  }
  // The new text replaces the file whole, in its mode.
  write_file(path_, old_text);
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(set(1, "[M1];FILE_NUM=5"), 0);
  EXPECT_EQ(read_file(path_), "\n[M1]\n    FILE_NUM    = 5\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Something at the file's place that cannot be read as a file: neither a
  // change nor a deletion replaces it.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  EXPECT_EQ(set(1, "FILE_NUM=5"), EC_FILE_OPEN_FAILURE);
  EXPECT_EQ(set(2, "M1"), EC_FILE_OPEN_FAILURE);
  sqllog_ini* ini = model();
  EXPECT_EQ(slog_decode_sqllog_ini(nullptr, path_.c_str(), ini), 0);
  EXPECT_EQ(ini->n_mode, 0u);
  slog_sqllog_ini_free(nullptr, ini);
  ASSERT_EQ(rmdir(path_.c_str()), 0);
}

}  // namespace
