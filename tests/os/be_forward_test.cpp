// The thin back-end forwards on the fake back-end: the connection goes
// first, arguments arrive as given, answers come back unchanged, and the
// few forwards that add something (outputs copied only on success, the
// default copy count, '$' removed, the format codes) do it.
#include <gtest/gtest.h>

#include <string>

#include "fake_backend.h"
#include "os_test_support.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// What the last entry saw.
struct Seen {
  // Stays null until an entry runs, which is how a test proves that no entry was called.
  void* conn = nullptr;
  // Numeric arguments widened to 64 bits. Which argument sits in which element depends on the
  // entry that ran last.
  u64 n[4] = {};
  std::string text;
  // Set by the test before a call and returned by the entries, so one fake serves both success and
  // failure.
  i32 answer = 0;
} g_seen;

// Five numbers have to fit four elements, so copies and flag share the last one. The flag is
// narrowed to 32 bits first, so that a negative value does not spread into the upper half: copies
// 2 and flag -1 give 0x2FFFFFFFF.
i32 add_db(void* c, u16 id, const char* name, u32 page, u32 extent, u16 copies, i32 flag) {
  g_seen.conn = c;
  g_seen.n[0] = id;
  g_seen.n[1] = page;
  g_seen.n[2] = extent;
  g_seen.n[3] = static_cast<u64>(copies) << 32 | static_cast<u32>(flag);
  g_seen.text = name;
  return g_seen.answer;
}
i32 add_map(void* c, u16 db, u16 group, u32 file, const char* path) {
  g_seen.conn = c;
  g_seen.n[0] = db;
  g_seen.n[1] = group;
  g_seen.n[2] = file;
  g_seen.text = path;
  return g_seen.answer;
}
// Writes all seven outputs whatever the answer is. A caller's null pointer must therefore not
// reach it, and withholding values on failure is left to the forward.
i32 ep_lsn(void* c, u64* lsn, u64* seq, u16* ep, u16* n_ep, u32* v5, u32* v6, u32* v7) {
  g_seen.conn = c;
  *lsn = 0x1122334455667788ull;
  *seq = 42;
  *ep = 3;
  *n_ep = 4;
  *v5 = 5;
  *v6 = 6;
  *v7 = 7;
  return g_seen.answer;
}
// Fills the first byte and the count even with a failing answer, so a test can see whether the
// caller's own buffer was passed through.
i32 read_log(void* c, u16 ep, u64 from, u64 to, void* buf, u32 len, u32* got) {
  g_seen.conn = c;
  g_seen.n[0] = ep;
  g_seen.n[1] = from;
  g_seen.n[2] = to;
  g_seen.n[3] = len;
  static_cast<char*>(buf)[0] = 'L';
  *got = 1;
  return g_seen.answer;
}
i32 check_log(void* c, u16 ep, u64 from, u64 to) {
  g_seen.conn = c;
  g_seen.n[0] = ep;
  g_seen.n[1] = from;
  g_seen.n[2] = to;
  return g_seen.answer;
}
i32 restore(void* c, const char* path, u64 lsn, i32 flag) {
  g_seen.conn = c;
  g_seen.text = path;
  g_seen.n[0] = lsn;
  g_seen.n[1] = static_cast<u64>(flag);
  return g_seen.answer;
}
i32 recover(void* c, u64 lsn, i32 flag) {
  g_seen.conn = c;
  g_seen.n[0] = lsn;
  g_seen.n[1] = static_cast<u64>(flag);
  return g_seen.answer;
}
// Writes the state without a null check, so the forward has to supply a target when its caller
// gives none.
i32 reg_res(void* c, u16 type, const char* name, u8* state) {
  g_seen.conn = c;
  g_seen.n[0] = type;
  g_seen.text = name;
  *state = 0xA5;
  return g_seen.answer;
}
// Takes the copy count ahead of the name, although the forward's caller gives only type and name.
i32 reset_res(void* c, u16 type, u16 copies, const char* name) {
  g_seen.conn = c;
  g_seen.n[0] = type;
  g_seen.n[1] = copies;
  g_seen.text = name;
  return g_seen.answer;
}
// Needs a text buffer of at least 32 bytes and a code, neither of which the forward's caller
// passes, so the forward has to provide both.
i32 au_repair(void* c, os_handle h, u32 au, char* text, i32* code) {
  g_seen.conn = c;
  g_seen.n[0] = static_cast<u64>(static_cast<u32>(h));
  g_seen.n[1] = au;
  std::snprintf(text, 32, "au %u is gone", au);
  *code = g_seen.answer;
  return g_seen.answer;
}
i32 rbl_history(void* c, u16 group, void* buf, u32 len, u32* n) {
  g_seen.conn = c;
  g_seen.n[0] = group;
  g_seen.n[1] = len;
  static_cast<char*>(buf)[0] = 'H';
  *n = 2;
  return g_seen.answer;
}

class Forwards2 : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }
  // Unregisters the ASM entries, so that a later test expecting them to be absent does not find
  // the ones set here.
  void TearDown() override { os_asm3_fun_reg(nullptr, nullptr, nullptr, nullptr, nullptr); }
  void wire_all() {
    // Sets up the connections, which the argument test reads afterwards to compare with what the
    // entries received.
    fb_.install();
    // The cast drops the signature, so the compiler cannot notice a fake whose parameters differ
    // from the call the forward makes. Change both together.
    os_dfs_add_db = reinterpret_cast<os_be_fn>(add_db);
    os_dfs_add_dbf_map = reinterpret_cast<os_be_fn>(add_map);
    os_dfs_get_ep_lsn = reinterpret_cast<os_be_fn>(ep_lsn);
    os_dfs_read_log_from_drs = reinterpret_cast<os_be_fn>(read_log);
    os_dfs_check_log_from_drs = reinterpret_cast<os_be_fn>(check_log);
    os_dfs_restore_fun = reinterpret_cast<os_be_fn>(restore);
    os_dfs_recover_fun = reinterpret_cast<os_be_fn>(recover);
    os_dfs_reg_res_info_fun = reinterpret_cast<os_be_fn>(reg_res);
    os_dfs_reset_res_info_fun = reinterpret_cast<os_be_fn>(reset_res);
    // Registration goes by position: the repair entry is first and the history entry third, with
    // the others left empty.
    os_asm3_fun_reg(reinterpret_cast<os_be_fn>(au_repair), nullptr, reinterpret_cast<os_be_fn>(rbl_history), nullptr,
                    nullptr);
  }
  SysfnGuard guard_;
  FakeBackend fb_;
};

TEST_F(Forwards2, WithoutConnectionOrEntry) {
  // The outputs start at 9, a value no fake writes, so an unchanged 9 shows that a refused call
  // left them alone.
  u8 state = 9;
  u64 lsn = 9;
  char buf[8];
  u32 n = 9;
  EXPECT_EQ(os_dfs_add_database(1, "db", 8192, 16, 2, 0), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_dfs_add_db_file_map(1, 2, 3, "$f"), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_get_dfs_ep_lsn(&lsn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(lsn, 9u);
  EXPECT_EQ(os_dfs_read_log(0, 1, 2, buf, sizeof buf, &n), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_dfs_check_log(0, 1, 2), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_dfs_restore("/b", 1, 0), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_dfs_recover(1, 0), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_dfs_reg_res_info(1, "r", &state), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(state, 9);
  EXPECT_EQ(os_dfs_reset_res_info(1, "r"), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_asm3_file_au_repair(-5, 1), EC_ASM_SYSTEM_DOES_NOT_INITIALIZED);
  EXPECT_EQ(os_asm3_get_au_rbl_history(1, buf, sizeof buf, &n), EC_ASM_SYSTEM_DOES_NOT_INITIALIZED);
  // Connected, but the entries are not registered.
  fb_.install();
  // A missing entry gives the same code as a missing connection, so callers cannot tell the two
  // apart by the answer.
  EXPECT_EQ(os_dfs_recover(1, 0), EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_asm3_file_au_repair(-5, 1), EC_ASM_SYSTEM_DOES_NOT_INITIALIZED);
  // Shows that the refusals came from the forwards themselves and that no fake ran.
  EXPECT_EQ(g_seen.conn, nullptr);
}

TEST_F(Forwards2, ArgumentsAndAnswers) {
  wire_all();
  void* dfs = global_os_var.dfs_conn;
  void* asmc = global_os_var.asm_conn;
  ASSERT_NE(dfs, nullptr);
  ASSERT_NE(asmc, nullptr);
  // Zero, a positive and a negative answer, because these forwards must hand each one back as it
  // is, without folding it into plain success or failure.
  for (i32 answer : {0, 5, -7153}) {
    g_seen.answer = answer;
    EXPECT_EQ(os_dfs_add_database(7, "main", 8192, 32, 2, -1), answer);
    EXPECT_EQ(g_seen.conn, dfs);
    EXPECT_EQ(g_seen.text, "main");
    EXPECT_EQ(g_seen.n[0], 7u);
    EXPECT_EQ(g_seen.n[1], 8192u);
    EXPECT_EQ(g_seen.n[2], 32u);
    EXPECT_EQ(g_seen.n[3], (2ull << 32) | 0xFFFFFFFFu);

    EXPECT_EQ(os_dfs_add_db_file_map(7, 1, 3, "$/main/f1.dbf"), answer);
    EXPECT_EQ(g_seen.text, "/main/f1.dbf") << "the '$' stays with us";
    EXPECT_EQ(g_seen.n[2], 3u);

    char buf[4] = {};
    u32 got = 0;
    EXPECT_EQ(os_dfs_read_log(2, 100, 200, buf, sizeof buf, &got), answer);
    // Holds for the failing answer as well: this forward passes the caller's buffer and count
    // straight on, unlike the one that copies its outputs only on success.
    EXPECT_EQ(buf[0], 'L');
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(g_seen.n[3], sizeof buf);
    EXPECT_EQ(os_dfs_check_log(2, 100, 200), answer);
    EXPECT_EQ(g_seen.n[2], 200u);
    EXPECT_EQ(os_dfs_restore("/bak/full", 99, 1), answer);
    EXPECT_EQ(g_seen.text, "/bak/full");
    EXPECT_EQ(os_dfs_recover(1234, 2), answer);
    EXPECT_EQ(g_seen.n[0], 1234u);

    EXPECT_EQ(os_asm3_file_au_repair(-9, 17), answer);
    // The repair call must get the ASM connection. The DFS calls before it in the same round used
    // the other one.
    EXPECT_EQ(g_seen.conn, asmc);
    EXPECT_EQ(g_seen.n[1], 17u);
    got = 0;
    EXPECT_EQ(os_asm3_get_au_rbl_history(4, buf, sizeof buf, &got), answer);
    // The same buffer held 'L' from the log read, so 'H' proves that this call wrote to it.
    EXPECT_EQ(buf[0], 'H');
    EXPECT_EQ(got, 2u);
  }
}

TEST_F(Forwards2, OutputsCopiedOnSuccessOnly) {
  wire_all();
  u64 lsn = 1, seq = 1;
  u16 ep = 1, n_ep = 1;
  u32 v5 = 1, v6 = 1, v7 = 1;
  // A positive answer counts as success, yet this forward returns 0 for it where the others would
  // return 3.
  g_seen.answer = 3;
  EXPECT_EQ(os_get_dfs_ep_lsn(&lsn, &seq, &ep, &n_ep, &v5, &v6, &v7), 0) << "success is 0";
  EXPECT_EQ(lsn, 0x1122334455667788ull);
  EXPECT_EQ(seq, 42u);
  EXPECT_EQ(ep, 3);
  EXPECT_EQ(n_ep, 4);
  // Checks three outputs at once, one per decimal digit: 5 + 60 + 700 = 765, so swapped values
  // would be noticed.
  EXPECT_EQ(v5 + v6 * 10 + v7 * 100, 765u);
  EXPECT_EQ(os_get_dfs_ep_lsn(nullptr, nullptr, nullptr, nullptr, nullptr, &v6, nullptr), 0) << "any output may be absent";
  g_seen.answer = -14534;
  // Reset so that the value left by the successful call cannot hide a copy made on failure. The
  // fake still writes its own value, and the forward must drop it.
  lsn = 0;
  EXPECT_EQ(os_get_dfs_ep_lsn(&lsn, &seq, &ep, &n_ep, &v5, &v6, &v7), -14534);
  EXPECT_EQ(lsn, 0u);

  u8 state = 0;
  g_seen.answer = 0;
  EXPECT_EQ(os_dfs_reg_res_info(6, "res", &state), 0);
  EXPECT_EQ(state, 0xA5);
  EXPECT_EQ(g_seen.text, "res");
  // The fake writes through its state pointer regardless, so this call would crash if the null
  // were passed on.
  EXPECT_EQ(os_dfs_reg_res_info(6, "res", nullptr), 0);

  // Set just before the call to a value of its own, so that the 3 seen by the entry can only come
  // from this setting.
  global_os_var.n_copy = 3;
  EXPECT_EQ(os_dfs_reset_res_info(6, "res"), 0);
  EXPECT_EQ(g_seen.n[0], 6u);
  EXPECT_EQ(g_seen.n[1], 3u) << "the default copy count goes third";
  EXPECT_EQ(g_seen.text, "res");
}

TEST_F(Forwards2, OpenWithFormat) {
  fb_.install();
  // Without the leading '$' the path is not a DFS one: the open is refused before any back-end
  // call is made.
  EXPECT_EQ(os_dfs_file_open_with_format(nullptr, "/tmp/not_dfs", 0, 0, 0, -3, 1, 1, 0), -1) << "local path";
  EXPECT_EQ(fb_.total_calls(), 0);
  // Codes -3 and -4 are turned into -6 and -7, while the rest go through unchanged. The copy count
  // is unsigned 16-bit, so -6 arrives as 65530.
  struct Case {
    i32 code;
    u16 copies;
  } cases[] = {{-3, static_cast<u16>(-6)}, {-6, static_cast<u16>(-6)}, {-4, static_cast<u16>(-7)},
               {-7, static_cast<u16>(-7)}, {2, 2},  {-5, static_cast<u16>(-5)}};
  int i = 0;
  for (const Case& c : cases) {
    // A new name for each case, so that no open meets a file left by an earlier one.
    std::string path = "$/fmt_f" + std::to_string(i++);
    os_handle h = os_dfs_file_open_with_format(nullptr, path.c_str(), 0, 0, 0, c.code, 1, 1, 0);
    ASSERT_NE(h, -1) << c.code;
    EXPECT_EQ(fb_.last_copies, c.copies) << c.code;
    // The back-end records the path without its '$', so "$/fmt_f0" is looked up as "/fmt_f0".
    EXPECT_TRUE(fb_.files.count(path.substr(1))) << path;
    os_file_close(h);
  }
  // Makes the create call fail. The caller then gets the plain invalid handle -1, not the
  // back-end's code.
  fb_.fail["dfs_file_create"] = -2004;
  EXPECT_EQ(os_dfs_file_open_with_format(nullptr, "$/fmt_g", 0, 0, 0, -3, 1, 1, 0), -1);
}

}  // namespace
