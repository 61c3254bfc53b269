// Voting writes across processes: a forked writer killed by SIGKILL at
// random points loses no write it acknowledged, and processes writing
// different blocks of one set at once lose none of them.  Each process
// opens the set itself, as the nodes of a cluster do.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

constexpr u64 AREA = 8192;  // a block range of the voting file no open step writes

struct Set {
  TempDir t{"vtdproc"};
  SetSpec layout;
  std::vector<std::string> paths;
  Set() {
    mkdir((t / "d").c_str(), 0755);
    for (int i = 0; i < 3; ++i) paths.push_back(t / ("d/c" + std::to_string(i) + ".asm"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(write_multi(paths[size_t(i)], layout, uint16_t(i), paths));
  }
  std::string dir() const { return t / "d"; }
};

struct Buf {
  alignas(512) uint8_t b[4096];
};

// Writes `value` into every block of the 4 KiB unit at AREA + slot x 4096.
i32 write_value(u32 slot, u32 value) {
  Buf w{};
  for (int k = 0; k < 8; ++k) {
    put32(w.b + 512 * k, 16, value);
    put32(w.b + 512 * k, 504, 0);
  }
  return vtd3_write_buf(AREA + slot * 4096ull, w.b, 4096, 0, nullptr);
}

// The smallest value of the unit's blocks as a fresh open reads them.
u32 read_value(u32 slot) {
  Buf r{};
  if (vtd3_read_buf(AREA + slot * 4096ull, r.b, 4096) != 0) return 0;
  u32 least = 0xFFFFFFFFu;
  for (int k = 0; k < 8; ++k) least = std::min(least, get32(r.b + 512 * k, 16));
  return least;
}

[[noreturn]] void writer(const std::string& dir, u32 slot, int ack_fd, u32 rounds) {
  if (vtd3_sys_open(dir.c_str(), 0, 0xFFFF, 0, 0, 0) != 0) _exit(2);
  for (u32 v = 1; rounds == 0 || v <= rounds; ++v) {
    if (write_value(slot, v) != 0) _exit(3);
    if (ack_fd >= 0 && ::write(ack_fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(4);
  }
  vtd3_sys_close();
  _exit(0);
}

TEST(VtdProcess, KilledWriterLosesNoAcknowledgedWrite) {
  Set s;
  std::mt19937 rng(20261213);
  for (int round = 0; round < 5; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(s.dir(), 0, fds[1], 0);
    }
    ::close(fds[1]);
    // Let it acknowledge a random number of writes, then kill it.
    const u32 stop_after = 3 + rng() % 20;
    u32 acked = 0, v = 0;
    while (acked < stop_after && ::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) acked = v;
    usleep(rng() % 3000);
    kill(pid, SIGKILL);
    while (::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) acked = v;
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GT(acked, 0u) << round;
    // A fresh open never halts and holds every acknowledged write (the
    // writer restarts its values at 1 each round: only this round counts).
    ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0) << round;
    const u32 got = read_value(0);
    EXPECT_GE(got, acked) << round;
    EXPECT_LE(got, acked + 1) << round;
    vtd3_sys_close();
  }
}

TEST(VtdProcess, FourWritersOfDifferentUnitsLoseNothing) {
  Set s;
  constexpr u32 ROUNDS = 15;
  std::vector<pid_t> pids;
  for (u32 w = 0; w < 4; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer(s.dir(), w, -1, ROUNDS);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  for (u32 w = 0; w < 4; ++w) EXPECT_EQ(read_value(w), ROUNDS) << w;
  vtd3_sys_close();
}

}  // namespace
