// The library loaded and unloaded a hundred times in one process, a session
// each time, over every transport: what a load makes is given back at its
// unload, so the process stops growing after the first cycles, holds no
// more descriptors than after the first and runs no thread of the library.  A driver manager that loads the
// library per connection and unloads it at the last disconnect does this
// for as long as it runs.  The cycles run in a program of their own
// (qzt_unload_probe) against the test peer as a program.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dpi/peer_process.h"
#include "support/ipc_leftovers.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"

namespace {

enum class carrier { TCP, UNIX, IPC };

struct UnloadCycles : ::testing::TestWithParam<carrier> {};

constexpr int CYCLES = 100;
// Past the first cycles (the C runtime's own arenas and caches settle),
// ninety more may not add this much.
constexpr long GROWTH_LIMIT_KB = 8 * 1024;

TEST_P(UnloadCycles, GiveBackWhatEachLoadMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An instrumented library loads only into an instrumented program, and
  // the sanitizer's own bookkeeping of each load would swamp the figures.
  GTEST_SKIP() << "sanitizer builds";
#else
  TempDir dir{"qzunl", TempDir::SOCKETS};
  const carrier l = GetParam();
  std::vector<const char*> args;
  if (l == carrier::TCP) args = {"--port", "0"};
  if (l == carrier::UNIX) args = {"--unix", dir.path.c_str()};
  if (l == carrier::IPC) args = {"--ipc", dir.path.c_str()};
  args.push_back("--demo");
  args.push_back("rows");
  peer_process peer(args);
  ASSERT_EQ(peer.lines().size(), 1u) << "qzpeer did not start";
  std::string inet = "0", server = "127.0.0.1:" + std::to_string(peer.number("port"));
  if (l == carrier::UNIX) inet = "4", server = peer.lines()[0].substr(5);  // "path P"
  if (l == carrier::IPC) inet = "2", server = "localhost";
  const std::string cmd = "QZ_HOME=" + sh_quote(dir.path) + " " + sh_quote(QZT_UNLOAD_PROBE) + " " +
                          sh_quote(QZ_SHARED_LIB) + " " + std::to_string(CYCLES) + " " + inet + " " +
                          sh_quote(server) + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
  }
  peer.stop();
  if (l == carrier::IPC) remove_ipc_objects(dir.path);
  long rss1 = 0, rss10 = 0, rss_last = 0, fds1 = 0, fds_last = 0, threads = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%ld %ld %ld %ld %ld %ld", &rss1, &rss10, &rss_last, &fds1, &fds_last, &threads),
            6)
      << out;
  EXPECT_LT(rss_last - rss10, GROWTH_LIMIT_KB) << "resident KB after cycles 1, 10, " << CYCLES << ": " << rss1
                                                << " " << rss10 << " " << rss_last;
  EXPECT_EQ(fds_last, fds1) << "descriptors open after cycle 1 and cycle " << CYCLES;
  EXPECT_EQ(threads, 1) << "threads of the library outlived its unload";
#endif
}

INSTANTIATE_TEST_SUITE_P(Transports, UnloadCycles, ::testing::Values(carrier::TCP, carrier::UNIX, carrier::IPC),
                         [](const ::testing::TestParamInfo<carrier>& i) {
                           return std::string(i.param == carrier::TCP    ? "Tcp"
                                              : i.param == carrier::UNIX ? "UnixSocket"
                                                                      : "Ipc");
                         });

}  // namespace
