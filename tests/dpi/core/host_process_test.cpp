// The library among the other code of an application's process, in a
// program linked with the shared library as applications are
// (qzt_host_probe) against the test peer as a program:
//  - functions and a variable the program defines under the library's
//    names are never the library's, while a variable of the library that
//    the program uses directly (its copy) is the one the library keeps;
//  - a second copy of the library file, loaded beside the first as a
//    plug-in loads it, keeps to its own code, data and locks: sessions on
//    it in eight threads while the main thread forks, and each child runs a
//    session on either copy.
//  - children that threads fork at once, beside threads running sessions,
//    run a session and end by exit (through the library's exit handlers)
//    each alone.
// The first two hold in a process that refuses the library write access to the pages
// the loader made read-only (a hardened or filtered process).
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dpi/peer_process.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

namespace {

struct HostProcess : ::testing::Test {

  // The process kinds each test runs the probe as: the environment it
  // starts with.
  static constexpr const char* PROCESSES[] = {"", "QZT_REFUSE_WRITABLE=1 "};

  // The probe's output, and its exit status in `status`.
  std::string run(const char* process, const std::string& args, int& status) {
    const std::string cmd = "env " + std::string(process) + sh_quote(QZT_HOST_PROBE) + " " + args + " 2>&1";
    std::string out;
    status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
      status = pclose(p);
    }
    return out;
  }

  // A peer of its own for each run (the probe makes its table).
  static peer_process start_peer() { return peer_process{{"--port", "0", "--demo", "rows"}}; }
  static std::string server(peer_process& peer) {
    return sh_quote("127.0.0.1:" + std::to_string(peer.number("port")));
  }
};

TEST_F(HostProcess, TheProgramsOwnNamesAreNotTheLibrarysAndItsCopiesOfTheLibrarysAre) {
  for (const char* process : PROCESSES) {
    SCOPED_TRACE(std::string("process: ") + process);
    peer_process peer = start_peer();
    ASSERT_EQ(peer.lines().size(), 1u) << "qzpeer did not start";
    int status = 0;
    const std::string out = run(process, "names 0 " + server(peer), status);
    ASSERT_EQ(status, 0) << out;
    int os_malloc_calls = -1, os_free_calls = -1, mem_free_calls = -1, intact = -1, starts = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d", &os_malloc_calls, &os_free_calls, &mem_free_calls, &intact,
                          &starts),
              5)
        << out;
    EXPECT_EQ(os_malloc_calls, 0) << "the library called the program's os_malloc";
    EXPECT_EQ(os_free_calls, 0) << "the library called the program's os_free";
    EXPECT_EQ(mem_free_calls, 0) << "the library called the program's mem_free";
    EXPECT_EQ(intact, 1) << "the library wrote the program's own dpi_mem_mgmt";
    EXPECT_GE(starts, 1) << "the library's start does not show in the program's copy of os_mutex_init_cnt";
  }
}

TEST_F(HostProcess, ASecondCopyKeepsToItsOwnCodeDataAndLocksAcrossForks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe beside running threads";
#else
  TempDir dir{"qzcopy"};
  const std::string copy = dir.path + "/libqzdpi_copy.so";
  {
    std::ifstream from(QZ_SHARED_LIB, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    ASSERT_TRUE(from && to) << "copying " << QZ_SHARED_LIB;
  }
  for (const char* process : PROCESSES) {
    SCOPED_TRACE(std::string("process: ") + process);
    peer_process peer = start_peer();
    ASSERT_EQ(peer.lines().size(), 1u) << "qzpeer did not start";
    int status = 0;
    const std::string out = run(process, "copy " + sh_quote(copy) + " 0 " + server(peer) + " 40", status);
    ASSERT_EQ(status, 0) << out << "(status " << (142 << 8) << ": the program hung and its alarm ended it)";
    int before = -1, after = -1, failed = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &before, &after, &failed), 3) << out;
    EXPECT_EQ(after, before) << "the copy's start counted in the first copy's variable";
    EXPECT_EQ(failed, 0) << "children failed";
  }
#endif
}

TEST_F(HostProcess, ChildrenOfThreadsForkingAtOnceRunASessionAndExit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe beside running threads";
#else
  peer_process peer = start_peer();
  ASSERT_EQ(peer.lines().size(), 1u) << "qzpeer did not start";
  int status = 0;
  const std::string out = run("", "forks 0 " + server(peer) + " 3 60", status);
  ASSERT_EQ(status, 0) << out << "(status " << (142 << 8) << ": the program hung and its alarm ended it)";
  int children = -1, signalled = -1, failed = -1, killed = -1, first_signal = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d", &children, &signalled, &failed, &killed, &first_signal), 5)
      << out;
  EXPECT_EQ(signalled, 0) << "children ended by a signal, the first by " << first_signal;
  EXPECT_EQ(failed, 0) << "children's sessions failed";
  EXPECT_EQ(killed, 0) << "children hung";
#endif
}

}  // namespace
