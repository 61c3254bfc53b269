// The registry daemon's file "qzdcr.ini": reading with the unset values
// and defaults, refused values, restart types, the text writer, the real
// and semaphore paths and the start of the ASM connection.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/dcrcfg.h"
#include "qz/ini.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// Accepts whatever path it is given, so QZDCR_PATH can name /dev/raw/dcr on a machine that has no
// such device.
i32 accept_path(const char*) { return 1; }

// The record and the hook are global, so the destructor clears both before the next test. Its body
// runs before the members are destroyed, so the record goes while the temporary folder still
// exists.
struct Daemon {
  TempDir t{"qzdcr"};
  qzenv env = qz_test::make_env();
  Daemon() { global_cfg_hook.dcr_path_check = accept_path; }
  ~Daemon() {
    qzdcr_cfg_sys_destroy();
    global_cfg_hook.dcr_path_check = nullptr;
  }
  // Tests call this several times on one Daemon with no destroy between, so they rely on each init
  // replacing what the last one loaded.
  i32 read(const std::string& text) { return qzdcr_cfg_sys_init(&env, t.put("qzdcr.ini", text).c_str()); }
};

// Both keys are required: a file with just one of them is refused with -104. Tests append their
// own lines to this text.
const char* const MINIMAL = "QZDCR_PATH = /dev/raw/dcr\nQZDCR_SEQNO = 1\n";

// Rows are read by number. Row 88 holds text, so asking for it as a number gives 0xFFFFFFFF; row
// 90 holds a number, so asking for it as text gives nullptr.
TEST(Qzdcr, UnsetKeysReadAsTheirDefaults) {
  Daemon d;
  ASSERT_EQ(d.read(MINIMAL), 0);
  EXPECT_EQ(qzdcr_cfg_sys_is_inited(), 1);
  EXPECT_STREQ(qzdcr_cfg_get_str_value(88), "/dev/raw/dcr");
  EXPECT_EQ(qzdcr_cfg_get_str_value(90), nullptr);
  const struct {
    u32 row;
    u32 want;
  } cases[] = {
      {90, 1},      {91, 0xFFFFFFFFu}, {92, 0},   {93, 0},    {96, 4096}, {97, 0},       {98, 2},
      {99, 2},      {100, 255},        {101, 0xFFFFFFFFu},    {102, 0},   {103, 65535},  {104, 0},
      {106, 0},     {107, 0},          {108, 0},  {109, 0},   {110, 1},   {111, 1800},   {112, 300},
      {113, 32},    {88, 0xFFFFFFFFu}, {87, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(qzdcr_cfg_get_value(c.row), c.want) << c.row;
  // With its start command, an interval left unset reads 60.
  ASSERT_EQ(d.read(std::string(MINIMAL) + "QZDCR_DB_STARTUP_CMD = /opt/bin/qzserver /opt/data/qz.ini\n"), 0);
  EXPECT_EQ(qzdcr_cfg_get_value(93), 60u);
  EXPECT_EQ(qzdcr_cfg_sys_get()->db_restart_type, 1u);
  // The destructor calls destroy again, so it must bear a record that is already gone.
  qzdcr_cfg_sys_destroy();
  EXPECT_EQ(qzdcr_cfg_sys_is_inited(), 0);
}

// Each row adds one line to a file that is otherwise accepted, so the code comes from that line.
// 0x99999999 passes because what follows 0x is decimal digits, while 0xfffffffe is refused
// although the same number, 4294967294, passes in decimal.
TEST(Qzdcr, RefusedFilesAndValues) {
  const struct {
    const char* extra;
    i32 want;
  } cases[] = {
      {"QZDCR_AUTO_OPEN_CHECK = 4294967294\n", 0},
      {"QZDCR_AUTO_OPEN_CHECK = 4294967295\n", -803},
      {"QZDCR_AUTO_OPEN_CHECK = 0x99999999\n", 0},
      {"QZDCR_AUTO_OPEN_CHECK = 0xfffffffe\n", -803},  // the integer test takes decimal digits only
      {"QZDCR_AUTO_OPEN_CHECK = 000000000040\n", -803},  // over 10 characters
      {"QZDCR_AUTO_OPEN_CHECK = 29\n", -803},
      {"QZDCR_ASM_TRACE_LEVEL = 0\n", -803},
      {"QZDCR_ASM_TRACE_LEVEL = 99\n", 0},
      {"QZDCR_DB_NREAD_CHECK = 7\n", 0},
      {"QZDCR_ASM_PORT = 80\n", -803},
      {"QZDCR_IPC_CONTROL = 010\n", -803},  // octal 8
      {"QZDCR_IPC_CONTROL = abc\n", -803},
      {"QZDCR_NO_SUCH_KEY = 1\n", -802},
      {"MAL_INST_NAME = X\n", -802},  // a key of another file
      {"QZDCR_ASM_STARTUP_CMD = /opt/bin/qzasmsvr x && rm -rf /\n", -803},
      {"QZDCR_DB_STARTUP_CMD = /opt/bin/qzserver ini | tee\n", -803},
      {"QZDCR_ASM_STARTUP_CMD = /opt/bin/qzasmsvr qzasm.ini qzserver\n", -803},  // restart type 0
      {"QZDCR_DB_STARTUP_CMD = ", -803},
  };
  for (const auto& c : cases) {
    Daemon d;
    std::string text = std::string(MINIMAL) + c.extra;
    // The last row is only a marker: its value is completed here with 513 characters, one command
    // too long to be accepted.
    if (std::string(c.extra) == "QZDCR_DB_STARTUP_CMD = ") text += std::string(513, 'x') + "\n";
    EXPECT_EQ(d.read(text), c.want) << c.extra;
    if (c.want != 0) {
      EXPECT_EQ(qzdcr_cfg_sys_is_inited(), 0) << c.extra;
    }
  }
  Daemon d;
  EXPECT_EQ(d.read("QZDCR_PATH = /dev/raw/dcr\n"), -104);
  EXPECT_EQ(d.read("QZDCR_SEQNO = 3\n"), -104);
  EXPECT_EQ(qzdcr_cfg_add_value("QZDCR_MAL_PATH", std::string(257, 'p').c_str()), -803);
  // The same text is accepted in other tests, so the missing hook alone causes the refusal.
  global_cfg_hook.dcr_path_check = nullptr;  // no host check: a path is refused
  EXPECT_EQ(d.read(MINIMAL), -803);
}

// Type 1 needs the program name, in either case, as a whole word followed by an argument. The bare
// "/opt/bin/qzasmsvr" and the script "qzserver_start.sh" therefore give 2. Naming both programs
// gives 0, the same answer as an empty or null command, and the reader refuses such a line.
TEST(Qzdcr, RestartTypes) {
  const struct {
    const char* cmd;
    u32 want;
  } cases[] = {
      {"", 0},
      {"service QzServiceDMSERVER start", 2},
      {"/opt/bin/QzServer /opt/data/qz.ini", 1},
      {"/opt/bin/qzserver_start.sh", 2},
      {"/opt/bin/qzasmsvr dcr_ini=/opt/qzdcr.ini", 1},
      {"/opt/bin/qzasmsvr", 2},
      {"qzserver qzasmsvr", 0},
      {"/usr/bin/start_all", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(qzdcr_get_restart_type(c.cmd), c.want) << c.cmd;
  EXPECT_EQ(qzdcr_get_restart_type(nullptr), 0u);
}

// An interval of 20 is too short for 30, so it becomes 30 + 5 = 35, which is both stored and
// returned. An interval of 60 stays, and the call then returns its argument 30, not the stored 60.
TEST(Qzdcr, DbRestartIntervalIsRaisedOnly) {
  Daemon d;
  ASSERT_EQ(d.read(std::string(MINIMAL) + "QZDCR_DB_STARTUP_CMD = /b/qzserver x\nQZDCR_DB_RESTART_INTERVAL = 20\n"), 0);
  EXPECT_EQ(qzdcr_db_restart_itvl_set(30), 35);
  EXPECT_EQ(qzdcr_cfg_get_value(93), 35u);
  ASSERT_EQ(d.read(std::string(MINIMAL) + "QZDCR_DB_STARTUP_CMD = /b/qzserver x\nQZDCR_DB_RESTART_INTERVAL = 60\n"), 0);
  EXPECT_EQ(qzdcr_db_restart_itvl_set(30), 30);
  EXPECT_EQ(qzdcr_cfg_get_value(93), 60u);
}

// The input order differs from the expected output on purpose: the writer follows its own key
// order and leaves out keys that were not set. A zero counts as set, so QZDCR_SEQNO and the ASM
// restart interval are written.
TEST(Qzdcr, WriterTextAndRoundTrip) {
  Daemon d;
  const std::string file =
      "QZDCR_PATH = /dev/raw/dcr\n"
      "QZDCR_SEQNO = 0\n"
      "QZDCR_MAL_PATH = /opt/qzmal.ini\n"
      "QZDCR_ASM_RESTART_INTERVAL = 0\n"
      "QZDCR_ASM_STARTUP_CMD = /opt/bin/qzasmsvr dcr_ini=/opt/qzdcr.ini\n"
      "QZDCR_DB_STARTUP_CMD = /opt/bin/qzserver path=/opt/data/qz.ini\n"
      "QZDCR_ASM_TRACE_LEVEL = 3\n"
      "QZDCR_AUTO_OPEN_CHECK = 4294967294\n"
      "QZDCR_ASM_PORT = 5237\n"
      "QZDCR_DB_NREAD_CHECK = 7\n";
  ASSERT_EQ(d.read(file), 0);
  char text[4096];
  ASSERT_EQ(qzdcr_cfg_sys_write_to_rec(text), 0);
  EXPECT_STREQ(text,
               "#VelDor ASM QZDCR Configuration file\n#this is comments\n"
               "\tQZDCR_PATH                      = /dev/raw/dcr\n"
               "\tQZDCR_MAL_PATH                  = /opt/qzmal.ini\n"
               "\tQZDCR_SEQNO                     = 0\n"
               "\tQZDCR_AUTO_OPEN_CHECK           = 4294967294\n"
               "\tQZDCR_ASM_RESTART_INTERVAL      = 0\n"
               "\tQZDCR_ASM_STARTUP_CMD           = /opt/bin/qzasmsvr dcr_ini=/opt/qzdcr.ini\n"
               "\tQZDCR_DB_STARTUP_CMD            = /opt/bin/qzserver path=/opt/data/qz.ini\n"
               "\tQZDCR_ASM_TRACE_LEVEL           = 3\n"
               "\tQZDCR_DB_NREAD_CHECK            = 7\n"
               "\tQZDCR_ASM_PORT                  = 5237\n");
  // What the writer wrote reads back to the same record.
  const qzdcr_cfg before = *qzdcr_cfg_sys_get();
  ASSERT_EQ(d.read(text), 0);
  qzdcr_cfg after = *qzdcr_cfg_sys_get();
  // The file path is no part of the written text, so it is levelled before the comparison. memcmp
  // also sees padding and the bytes behind each string's end, so these must agree between two
  // reads as well.
  std::memcpy(after.file_path, before.file_path, sizeof after.file_path);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  // The sized twin refuses a buffer one byte short.
  const u32 need = static_cast<u32>(std::strlen(text)) + 1;
  EXPECT_EQ(qzdcr_cfg_sys_write_to_rec_ex(text, need), 0);
  EXPECT_EQ(qzdcr_cfg_sys_write_to_rec_ex(text, need - 1), -6124);
}

// Values the line reader would read back otherwise are written quoted;
// a blank value sets nothing (the writer would drop it).
TEST(Qzdcr, QuotedAndBlankValuesSurviveTheRoundTrip) {
  Daemon d;
  // Inside quotes, ; and # are plain characters, a doubled quote stands for one and the trailing
  // blank is kept. In the second line the comment starts right after the equals sign, which leaves
  // the value blank.
  ASSERT_EQ(d.read(std::string(MINIMAL) + "QZDCR_MAL_PATH = '/a;b# ''c'' '\nQZDCR_LINK_CHECK_IP =# none\n"), 0);
  EXPECT_STREQ(qzdcr_cfg_sys_get()->mal_path, "/a;b# 'c' ");
  EXPECT_EQ(qzdcr_cfg_sys_get()->link_check_ip_given, 0);
  char first[4096], second[4096];
  ASSERT_EQ(qzdcr_cfg_sys_write_to_rec(first), 0);
  EXPECT_NE(std::strstr(first, "= '/a;b# ''c'' '\n"), nullptr) << first;
  EXPECT_EQ(std::strstr(first, "LINK_CHECK_IP"), nullptr) << first;
  ASSERT_EQ(d.read(first), 0);
  EXPECT_STREQ(qzdcr_cfg_sys_get()->mal_path, "/a;b# 'c' ");
  ASSERT_EQ(qzdcr_cfg_sys_write_to_rec(second), 0);
  EXPECT_STREQ(first, second);
}

TEST(Qzdcr, RealAndSemaphorePaths) {
  Daemon d;
  const std::string a = d.t / "a";
  const std::string b = d.t / "b";
  d.t.put("a/x", "");
  d.t.put("b/x", "");
  char real_a[PATH_MAX], real_b[PATH_MAX];
  // The expected text is resolved too, because the temporary folder may itself lie behind a
  // symbolic link.
  ASSERT_NE(realpath(a.c_str(), real_a), nullptr);
  ASSERT_NE(realpath(b.c_str(), real_b), nullptr);
  const std::string joined = std::string(real_a) + "," + real_b;
  char out[1024];
  // Each list entry is resolved by itself, and the blank after the comma is dropped.
  EXPECT_EQ(qzdcr_cvt_dcr_real_path((a + "/../a, " + b).c_str(), sizeof out, out), 0);
  EXPECT_EQ(out, joined);
  // The size equals the text length, which leaves no room for the terminating zero.
  EXPECT_EQ(qzdcr_cvt_dcr_real_path((a + "," + b).c_str(), static_cast<u32>(joined.size()), out), -6124);
  EXPECT_EQ(qzdcr_cvt_dcr_real_path("/nonexistent/dcr", sizeof out, out), -2401);
  EXPECT_EQ(qzdcr_cvt_dcr_real_path("", sizeof out, out), -11061);

  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "/opt/data", 0, 0, nullptr, 0, sizeof out, out), 0);
  EXPECT_STREQ(out, "/opt/data");
  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "+DATA/qz", 5236, 0, nullptr, 0, sizeof out, out), 0);
  EXPECT_STREQ(out, "+DATA/qz:5236");
  // The result has 13 characters and would fit in 19 bytes, so the room asked for here is not
  // measured by the finished text.
  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "+DATA/qz", 5236, 0, nullptr, 0, 19, out), -4552);
  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "/opt/data", 0, 1, "/d1,/d2", 1, sizeof out, out), 0);
  EXPECT_STREQ(out, "/opt/data//d1,/d2");
  // "/opt/data", a slash and "/d1,/d2" make 9 + 1 + 7 = 17 characters, so 18 bytes are needed.
  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "/opt/data", 0, 1, "/d1,/d2", 1, 17, out), -6124);
  // With the last flag 0 the disk path is resolved and must exist; with 1, as above, it is joined
  // as given.
  EXPECT_EQ(qzdcr_get_svr_sema_path(&d.env, "/opt", 0, 1, a.c_str(), 0, sizeof out, out), 0);
  EXPECT_EQ(std::string(out), std::string("/opt/") + real_a);
}

TEST(Qzdcr, AsmEnvStages) {
  Daemon d;
  // Starts at a value no stage has here, so the checks show that the call sets it.
  u32 stage = 9;
  i32 code = 0;
  char text[512] = {};
  // A node whose registry has no ASM server: 100 at stage 1.
  EXPECT_EQ(qzdcr_asm_env_init(&d.env, d.t.put("qzdcr.ini", MINIMAL).c_str(), nullptr, nullptr, &stage, &code, text),
            100);
  EXPECT_EQ(stage, 1u);
  // A file that cannot be read stops at stage 0 with its code.
  EXPECT_EQ(qzdcr_asm_env_init(&d.env, d.t.put("bad.ini", "QZDCR_SEQNO = 1\n").c_str(), nullptr, nullptr, &stage,
                               &code, text),
            -104);
  EXPECT_EQ(stage, 0u);
  EXPECT_EQ(code, -104);
  // The host's registry open failing stops at stage 1.
  global_cfg_hook.asm_env_load = [](qzenv*, const char*, i32, i32, char*, i32*) { return -7; };
  EXPECT_EQ(qzdcr_asm_env_init(&d.env, d.t.put("qzdcr.ini", MINIMAL).c_str(), nullptr, nullptr, &stage, &code, text),
            -7);
  EXPECT_EQ(stage, 1u);
  // The destructor resets only the path check, so this hook must be cleared here or later tests in
  // the process would get -7.
  global_cfg_hook.asm_env_load = nullptr;
}

}  // namespace
