// Storage kinds of paths and handles, and the connections to the ASM and
// DFS back-ends through a fake back-end registered like a host's.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "fake_backend.h"
#include "file_test_support.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os_test_support.h"

namespace {

// A leading "+" alone makes an ASM path, but DFS needs "$/": "$" and "$x/a" stay ordinary names. A
// missing file counts as normal, so the kind can be asked before the file is created.
TEST(FileKind, Paths) {
  TempDir t;
  write_file(t / "plain", "x");
  struct Case {
    std::string path;
    i32 kind;
  } cases[] = {
      {"+", OS_FILE_KIND_ASM},        {"+DATA/a.dbf", OS_FILE_KIND_ASM}, {"$", OS_FILE_KIND_NORMAL},
      {"$x/a", OS_FILE_KIND_NORMAL},  {"$/", OS_FILE_KIND_DFS},          {"$/db/a.dbf", OS_FILE_KIND_DFS},
      {t / "missing", OS_FILE_KIND_NORMAL}, {t / "plain", OS_FILE_KIND_NORMAL}, {"/dev/null", OS_FILE_KIND_NORMAL},
  };
  for (auto& c : cases) EXPECT_EQ(os_file_type_via_path(c.path.c_str()), c.kind) << c.path;
  EXPECT_EQ(os_file_path_is_dfs("$"), 0);
  EXPECT_EQ(os_file_path_is_dfs("$/"), 1);
  EXPECT_EQ(os_file_path_is_asm("+"), 1);
  // The plus sign counts only as the first character.
  EXPECT_EQ(os_file_path_is_asm("a+"), 0);
}

// Nothing is open behind the ASM and DFS numbers, so their kind must come from the value alone. Of
// the negative values tried, -1 means no file, while -2 and INT_MIN are ASM.
TEST(FileKind, Handles) {
  TempDir t;
  write_file(t / "f", "x");
  int fd = open((t / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os_file_type_via_id(-1), OS_FILE_KIND_NONE);
  EXPECT_EQ(os_file_type_via_id(-2), OS_FILE_KIND_ASM);
  EXPECT_EQ(os_file_type_via_id(INT_MIN), OS_FILE_KIND_ASM);
  EXPECT_EQ(os_file_type_via_id(OS_DFS_HANDLE_BIT | 5), OS_FILE_KIND_DFS);
  EXPECT_EQ(os_file_type_via_id(fd), OS_FILE_KIND_NORMAL);
  // Closed on purpose, so the next check asks about a descriptor with no file behind it.
  close(fd);
  EXPECT_EQ(os_file_type_via_id(fd), OS_FILE_KIND_NORMAL);  // status unreadable
}

// The kind comes from the node's type and numbers. On Linux, character major 162 is the raw driver
// and its minor 0 the control node, so raw1 is a raw device and raw0 is not. Major 1, minor 3 is
// the null device. The block node counts as raw.
TEST(FileKind, DeviceNodes) {
  TempDir t;
  struct Case {
    const char* name;
    mode_t type;
    unsigned maj, min;
    i32 kind;
  } cases[] = {
      {"raw1", S_IFCHR, 162, 1, OS_FILE_KIND_RAW},
      {"raw0", S_IFCHR, 162, 0, OS_FILE_KIND_NORMAL},
      {"null", S_IFCHR, 1, 3, OS_FILE_KIND_NORMAL},
      {"blk", S_IFBLK, 7, 200, OS_FILE_KIND_RAW},
  };
  for (auto& c : cases) {
    std::string p = t / c.name;
    // Creating device nodes normally needs privileges, so the test is skipped where that is
    // refused.
    if (mknod(p.c_str(), c.type | 0600, makedev(c.maj, c.min)) != 0) GTEST_SKIP() << "mknod not permitted here";
    EXPECT_EQ(os_file_type_via_path(p.c_str()), c.kind) << c.name;
  }
}

// Covers the handle side with a real block device, backed by a 1 MiB image. The path and the open
// descriptor must give the same kind.
TEST(FileKind, LoopDeviceHandleIsRaw) {
  TempDir t;
  LoopDevice loop(t / "img", 1 << 20);
  SKIP_WITHOUT_LOOP(loop);
  EXPECT_EQ(os_file_type_via_path(loop.dev.c_str()), OS_FILE_KIND_RAW);
  EXPECT_EQ(os_file_type_via_id(loop.dev_fd), OS_FILE_KIND_RAW);
}

// With no connection every shared-storage operation answers failure and
// calls nothing; without any registration nothing breaks either.
TEST(Backend, NoConnectionFailsWithoutCalling) {
  SysfnGuard guard;
  for (bool registered : {false, true}) {
    // Created inside the loop, so its destructor unregisters everything between the rounds and
    // each round starts with zero counts.
    FakeBackend fb;
    if (registered) fb.register_all();
    LogCapture log;
    char name[257];
    u8 buf[16] = {};
    // Open and create report failure as -1, the value that is never a valid handle.
    EXPECT_EQ(os_file_open_normal("+DATA/a"), -1);
    EXPECT_EQ(os_file_open_low("$/db/a", 0, 0, 0, 0), -1);
    EXPECT_EQ(os_file_create_normal("$/db/b"), -1);
    EXPECT_EQ(os_file_create(nullptr, "+DATA/c", 8192, 0), -1);
    // From here on 0 means failure, also for close and flush, and the size query answers 0 as
    // well.
    EXPECT_EQ(os_file_delete("+DATA/a"), 0);
    EXPECT_EQ(os_file_delete("$/db/a"), 0);
    EXPECT_EQ(os_file_size_in_bytes(-5), 0u);
    EXPECT_EQ(os_file_flush(-5), 0);
    EXPECT_EQ(os_file_close(-5), 0);
    EXPECT_EQ(os_file_close(OS_DFS_HANDLE_BIT | 1), 0);
    EXPECT_EQ(os_file_trunc(nullptr, OS_DFS_HANDLE_BIT | 1, 0), 0);
    EXPECT_EQ(os_file_read_by_offset_normal(-5, 0, buf, 4), 0);
    // A data-file read of an ASM handle trusts that the handle implies a
    // connection; with nothing registered it still fails cleanly.
    if (!registered) {
      EXPECT_EQ(os_file_read_by_offset(-5, 0, buf, 4), 0);
    }
    EXPECT_EQ(os_dir_is_exist("$/db"), 0);
    EXPECT_EQ(os_dir_create("+DATA/d"), 0);
    EXPECT_EQ(os_dir_get_first_sub_dir("+DATA", name), nullptr);
    EXPECT_EQ(os_file_rename("+DATA/a", "+DATA/b"), 0);
    EXPECT_EQ(os_asm_conn_is_null(), 1);
    // Without a connection the server is taken to be local.
    EXPECT_EQ(os_asm_con_is_local(), 1);
    EXPECT_EQ(os_asm_conn_connected(), 0);
    // Matters most in the second round: the entries are registered there, so only the missing
    // connection keeps them from being called.
    EXPECT_EQ(fb.total_calls(), 0);
    EXPECT_TRUE(log.has(EL_ERROR, "VUZE connection not exist, please check startup arguments"));
  }
}

TEST(Backend, AsmConnectUsesTheLoginWordAndStoresTheServerFacts) {
  SysfnGuard guard;
  FakeBackend fb;
  LogCapture log;
  // Has to be set before install(), because the flag is copied during the connect call.
  fb.local = 0;
  fb.install();
  EXPECT_EQ(os_asm_conn_is_null(), 0);
  EXPECT_EQ(os_asm_sys_ver_get(), 0x3001u);
  // No login word was set, so the built-in one is used for both account and password.
  EXPECT_EQ(fb.account, "qzasmos");
  EXPECT_EQ(fb.password, "qzasmos");
  EXPECT_EQ(os_asm_con_is_local(), 0);
  // These are the two values that a_sys_info hands out, in the same order.
  EXPECT_EQ(global_os_var.asm_sys_info[0], 4u);
  EXPECT_EQ(global_os_var.asm_sys_info[1], 2u);
  EXPECT_EQ(os_asm_conn_connected(), 1);
  // The communication port 7000 comes from the record the fake filled in, which shows that the
  // message reads the connection record and not just the arguments.
  EXPECT_TRUE(log.has(EL_INFO,
                      "os_asm_env_init success(dest host:asmhost, dest port:5000), conn info: comm port:7000, "
                      "host:asmhost, port:5000"));
  os_asm_env_deinit();
  EXPECT_EQ(os_asm_conn_is_null(), 1);
  // install() cleared the counters, so both counts belong to the shutdown alone.
  EXPECT_EQ(fb.count("asm_free_con"), 1);
  EXPECT_EQ(fb.count("asm_sys_deinit"), 1);
}

TEST(Backend, LoginWordIsAHostSettingAndNeverLogged) {
  SysfnGuard guard;
  FakeBackend fb;
  LogCapture log;
  // Must come before the connection is made, since that is when the word is handed to the
  // back-end.
  os_asm_set_login_word("kiwiword");
  fb.register_all();
  char text[520];
  i32 len = 519;
  ASSERT_EQ(os_asm_env_init("h", 1, -1, 0, 0x3001, 0, 0, FakeBackend::a_init_old, FakeBackend::a_init_new, nullptr,
                            text, &len),
            0);
  EXPECT_EQ(fb.account, "kiwiword");
  EXPECT_EQ(fb.password, "kiwiword");
  // The second start is made to fail so that the error log lines and the returned text are
  // searched for the word as well.
  fb.fail["asm_connect"] = -5;
  len = 519;
  EXPECT_EQ(os_asm_env_init("h", 1, -1, 0, 0x3001, 0, 0, FakeBackend::a_init_old, FakeBackend::a_init_new, nullptr,
                            text, &len),
            -5);
  // Without this check the loop below would pass on an empty log.
  EXPECT_FALSE(log.lines.empty());
  for (auto& l : log.lines) EXPECT_EQ(l.second.find("kiwiword"), std::string::npos) << l.second;
  EXPECT_EQ(std::string(text).find("kiwiword"), std::string::npos);
}

TEST(Backend, AsmConnectFailures) {
  SysfnGuard guard;
  FakeBackend fb;
  fb.register_all();
  char text[520];
  i32 len;
  // Text and length are reset for each attempt, because a failed start writes its message and the
  // message length into them.
  auto start = [&](u32 version) {
    memset(text, 0, sizeof text);
    len = 519;
    return os_asm_env_init("asmhost", 5000, -1, 0, version, 0, 0, FakeBackend::a_init_old, FakeBackend::a_init_new,
                           nullptr, text, &len);
  };
  {
    LogCapture log;
    // This code gets its own error number and a longer hint about a nonlocal server; the next
    // block shows another code passed through unchanged.
    fb.fail["asm_connect"] = -7017;
    EXPECT_EQ(start(0x3001), EC_CONNECT_REMOTE_ASMSVR_IS_NOT_ALLOWED);
    std::string want =
        "Connect to qzasmsvr(asmhost:5000) failed with code -7017, target qzasmsvr is nonlocal, please check if dcr "
        "path and dcr seqno configured right.";
    EXPECT_EQ(std::string(text), want);
    EXPECT_EQ(len, static_cast<i32>(want.size()));
    EXPECT_TRUE(log.has(EL_ERROR, want));
    EXPECT_EQ(os_asm_conn_is_null(), 1);
    // Library initialisation had already succeeded, so a failed connect has to undo it.
    EXPECT_EQ(fb.count("asm_sys_deinit"), 1);
  }
  {
    LogCapture log;
    fb.fail["asm_connect"] = -5;
    EXPECT_EQ(start(0x3001), -5);
    // The word "refused" is the text written by the fake's a_connect, carried into the log line.
    EXPECT_TRUE(log.has(EL_ERROR, "Connect to qzasmsvr(asmhost:5000) failed, code:-5, desc:refused."));
    EXPECT_EQ(os_asm_conn_is_null(), 1);
  }
  {
    LogCapture log;
    fb.fail.clear();
    fb.fail["asm_init_old"] = -9;
    // The earlier blocks already allocated connections and shut down, so the counts must restart
    // for the checks below.
    fb.calls.clear();
    // Version 0x3000 takes the older initialisation. Its failure must stop the start before a
    // connection is allocated, yet still shut the library down.
    EXPECT_EQ(start(0x3000), -9);
    EXPECT_EQ(fb.count("asm_alloc_con"), 0);
    EXPECT_EQ(fb.count("asm_sys_deinit"), 1);
    EXPECT_EQ(fb.count("asm_init_new"), 0);
    EXPECT_TRUE(log.has(EL_ERROR, "os_asm_env_init->g_os_asm_func.os_asm_sys_init: [CODE:-9] "));
  }
}

// Servers up to 0x3000 use the older initialisation and connection record.
TEST(Backend, OlderServerWithNodeNumber) {
  SysfnGuard guard;
  FakeBackend fb;
  fb.register_all();
  char text[520];
  i32 len = 519;
  ASSERT_EQ(os_asm_env_init("h", 1, 3, 0, 0x3000, 77, 0, FakeBackend::a_init_old, FakeBackend::a_init_new, nullptr,
                            text, &len),
            0);
  EXPECT_EQ(fb.count("asm_init_old"), 1);
  EXPECT_EQ(fb.count("asm_init_new"), 0);
  // a_alloc_con handed out this buffer, so the record can be read in place. The fake never sets
  // these two fields, so their values come from the start call: node number 3 leads to mode 2, and
  // 77 is stored as given.
  auto* rec = reinterpret_cast<os_asm_conn_v2*>(fb.conn_rec);
  EXPECT_EQ(rec->mode, 2);
  EXPECT_EQ(rec->stored_value, 77);
  // A second start releases the first connection.
  len = 519;
  ASSERT_EQ(os_asm_env_init("h", 1, -1, 0, 0x3001, 0, 0, FakeBackend::a_init_old, FakeBackend::a_init_new, nullptr,
                            text, &len),
            0);
  // Exactly one release: the first connection is gone and the second is still in use.
  EXPECT_EQ(fb.count("asm_free_con"), 1);
}

TEST(Backend, DfsStartFailureLogsEveryServerInOrder) {
  SysfnGuard guard;
  FakeBackend fb;
  fb.register_all();
  char names[3][OS_DFS_NAME_SIZE] = {"dfs-a", "dfs-b", "dfs-c"};
  u16 ports[3] = {7001, 7002, 7003};
  {
    LogCapture log;
    fb.fail["dfs_connect"] = -9;
    // One connect call covers the whole server list, so a single failure is logged once for each
    // of the three servers, in list order.
    EXPECT_EQ(os_dfs_env_init(3, names, ports, 2, 0, 0, 0, 0, 0, 0, 0), -9);
    ASSERT_EQ(log.lines.size(), 3u);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(log.lines[i].second, "os_dfs_env_init->g_os_dfs_func.os_dfs_connect(" + std::string(names[i]) + "," +
                                         std::to_string(ports[i]) + "): [CODE:-9]");
    EXPECT_EQ(fb.count("dfs_sys_deinit"), 1);
    EXPECT_EQ(global_os_var.dfs_conn, nullptr);
    // The copy count is stored even though the start failed.
    EXPECT_EQ(global_os_var.n_copy, 2);
  }
  {
    LogCapture log;
    // Assigning the map also removes the forced connect failure, leaving initialisation as the
    // only step that fails.
    fb.fail = {{"dfs_sys_init", -4}};
    EXPECT_EQ(os_dfs_env_init(1, names, ports, 2, 0, 0, 0, 0, 0, 0, 0), -4);
    EXPECT_TRUE(log.has(EL_ERROR, "os_dfs_env_init->g_os_dfs_func.os_dfs_sys_init(dfs-a,7001): [CODE:-4]"));
    EXPECT_EQ(fb.count("dfs_connect"), 1);  // only the first attempt reached it
  }
  fb.fail.clear();
  EXPECT_EQ(os_dfs_env_init(1, names, ports, 2, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_NE(global_os_var.dfs_conn, nullptr);
  os_dfs_env_deinit();
  EXPECT_EQ(global_os_var.dfs_conn, nullptr);
  // The two failed starts had no connection to release, so only the deinit call counts.
  EXPECT_EQ(fb.count("dfs_free_con"), 1);
}

}  // namespace

namespace {

// The ASM server address is read from the connection record layout of the
// server's protocol version, and cut to the caller's buffer (the exported
// form's buffer holds the record's whole field).
TEST(AsmServerInfo, ReadsTheLayoutOfTheVersion) {
  // This test swaps the globals without a fake back-end, so it has to save them and put them back
  // itself.
  void* saved_conn = global_os_var.asm_conn;
  u32 saved_version = os_asm_sys_version;
  char host[16];
  u16 port = 0;
  // With no connection both forms return 0.
  os_asm_conn_set(nullptr);
  EXPECT_EQ(os_var_get_asmsvr_info_low(host, sizeof host, &port), 0);
  EXPECT_EQ(os_var_get_asmsvr_info(host, &port), 0);

  os_asm_conn_v2 old_conn{};
  old_conn.port = 5236;
  std::strcpy(old_conn.host, "10.0.0.1");
  os_asm_conn_set(&old_conn);
  // The version must match the record type, since it alone decides how the untyped connection
  // pointer is read.
  os_asm_sys_version = 0x3000;
  ASSERT_EQ(os_var_get_asmsvr_info_low(host, sizeof host, &port), 1);
  EXPECT_STREQ(host, "10.0.0.1");
  EXPECT_EQ(port, 5236);

  os_asm_conn_v3 new_conn{};
  new_conn.port = 9349;
  std::strcpy(new_conn.host, "asm-server.example.org");
  os_asm_conn_set(&new_conn);
  os_asm_sys_version = 0x3001;
  ASSERT_EQ(os_var_get_asmsvr_info_low(host, sizeof host, &port), 1);
  // The buffer has 16 bytes, so 15 characters and the terminator fit.
  EXPECT_STREQ(host, "asm-server.exam");  // cut to 15 characters
  EXPECT_EQ(port, 9349);

  // A back-end that fills the whole field without a terminator: the
  // exported form stops at the field and terminates.
  char whole[OS_ASMSVR_HOST_SIZE + 8];
  // The 8 spare bytes hold a marker, so a write past the field would be noticed.
  std::memset(whole, '#', sizeof whole);
  std::memset(new_conn.host, 'h', sizeof new_conn.host);
  // Reset so that the 9349 checked below must come from this call and not from the previous one.
  port = 0;
  ASSERT_EQ(os_var_get_asmsvr_info(whole, &port), 1);
  EXPECT_EQ(std::strlen(whole), static_cast<size_t>(OS_ASMSVR_HOST_SIZE - 1));
  // The first byte after the field is still the marker, so the terminator was placed inside the
  // field.
  EXPECT_EQ(whole[OS_ASMSVR_HOST_SIZE], '#');
  EXPECT_EQ(port, 9349);

  // The global points at a local record and must be restored before that record goes out of scope.
  os_asm_conn_set(saved_conn);
  os_asm_sys_version = saved_version;
}

}  // namespace
