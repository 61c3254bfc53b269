// Versioned block writes, reads until agreement, and block repair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

// Room for eight 512-byte blocks, aligned to the block size.
struct Buf {
  alignas(512) uint8_t b[4096];
};

TEST(VtdBlk, WriteStampsEveryBlockWithOneNewVersion) {
  Faults f;
  Engine e(3);
  Buf w;
  for (int i = 0; i < 4096; ++i) w.b[i] = uint8_t(i);
  for (int k = 0; k < 8; ++k) put32(w.b + 512 * k, 504, 0);
  u64 v1 = 0, v2 = 0;
  ASSERT_EQ(vtd3_write_buf(0, w.b, 4096, 0, &v1), 0);
  e.drain();
  // Each copy is examined on its own, not through the voting read: all eight blocks must carry the
  // low 32 bits of v1 at offset 0 and a matching checksum at 508.
  for (int c = 0; c < 3; ++c) {
    auto d = e.get(c, 0, 4096);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(get32(d.data() + 512 * k, 0), uint32_t(v1)) << c << " " << k;
      EXPECT_EQ(get32(d.data() + 512 * k, 508), k4(d.data() + 512 * k, 508)) << c << " " << k;
    }
  }
  // Offset 1536 is block 3 (1536 / 512). Its version is v1 + 1 because the eight blocks of the
  // first write shared one version; block 2, at 1024, must keep v1.
  ASSERT_EQ(vtd3_write_buf(1536, w.b, 512, 0, &v2), 0);
  EXPECT_EQ(v2, v1 + 1);
  e.drain();
  Buf r;
  EXPECT_EQ(vtd3_read_buf(0, r.b, 4096), 0);
  EXPECT_EQ(get32(r.b + 1536, 0), uint32_t(v2));
  EXPECT_EQ(get32(r.b + 1024, 0), uint32_t(v1));
}

TEST(VtdBlk, InitWriteWithAFailedCopyGoesOn) {
  Faults f;
  Engine e(3, {2});
  Buf w{};
  // Starts at 7 so that the check below can tell a stored zero from a variable left untouched.
  u64 v = 7;
  EXPECT_EQ(vtd3_write_buf(0, w.b, 512, 1, &v), -14003);
  EXPECT_EQ(v, 0u);
}

TEST(VtdBlk, AllowMinority) {
  Faults f;
  Engine e(3);
  Buf w{};
  ASSERT_EQ(vtd3_write_buf(0, w.b, 512, 0, nullptr), 0);
  e.drain();
  g_vtd_sys.allow_minority = 1;
  f.read_fails(e.fds[1]);
  f.read_fails(e.fds[2]);
  Buf r;
  std::memset(r.b, 0xEE, 512);
  // One good copy is a read; with no majority to agree it reports 100.
  EXPECT_EQ(vtd3_read_buf(0, r.b, 512), 100);
  EXPECT_EQ(get32(r.b, 508), k4(r.b, 508));
  // Now no copy can answer, and allow_minority does not help: the result is an error, not 100.
  f.read_fails(e.fds[0]);
  EXPECT_EQ(vtd3_read_buf(0, r.b, 512), -14000);
  g_vtd_sys.allow_minority = 0;
}

// Builds a valid block: fill bytes, the 64-bit version at 0, zero at 504, and the checksum last
// because it covers what was put before it. Equal arguments give equal bytes, so tests compare
// whole blocks, and a bit flipped afterwards makes a torn one.
std::vector<uint8_t> vblk(uint64_t ver, uint8_t fill) {
  std::vector<uint8_t> b(512, fill);
  put64(b.data(), 0, ver);
  put32(b.data(), 504, 0);
  seal(b.data(), 508);
  return b;
}

TEST(VtdBlk, DisagreementIsRepairedAtTheTimeOut) {
  Faults f;
  Engine e(3, {}, 300);
  // Three different versions, so no two copies can agree however often they are read. Any two
  // answers hold 9 or 5 as their newest: 3 and 9 give 9, 3 and 5 give 5, 9 and 5 give 9. Version 3
  // can therefore never be the result.
  e.put(0, 512, vblk(3, 1));
  e.put(1, 512, vblk(9, 2));
  e.put(2, 512, vblk(5, 3));
  Buf r;
  EXPECT_EQ(vtd3_read_buf(512, r.b, 512), 0);
  // The newest of the first majority to answer: 9 is on one copy only, so
  // 5 (never acknowledged by a majority either) is as good an answer.
  const std::vector<uint8_t> got(r.b, r.b + 512);
  EXPECT_TRUE(got == vblk(9, 2) || got == vblk(5, 3));
  e.drain();
  // The version handed to the caller must also be the one on every copy, or a later read could
  // return another.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e.get(c, 512, 512), got) << c;
}

TEST(VtdBlk, AnAgreeingReadMendsATornOrOlderCopyAndLeavesANewerOne) {
  Faults f;
  Engine e(3);
  auto torn = vblk(6, 2);
  // One bit changed after sealing: the version still reads 6, but the checksum no longer matches.
  torn[300] ^= 0x10;
  const struct {
    const char* what;
    std::vector<uint8_t> held;  // the odd copy's second block
    bool mended;
  } cases[] = {{"torn", torn, true}, {"older", vblk(4, 1), true}, {"newer: a writer in flight", vblk(8, 3), false}};
  for (int odd = 0; odd < 3; ++odd) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + " on copy " + std::to_string(odd));
      for (int c = 0; c < 3; ++c) {
        e.put(c, 0, vblk(5, 7));
        e.put(c, 512, c == odd ? k.held : vblk(6, 2));
      }
      // A copy answering long after the majority is not waited for; a
      // later read then mends it.
      for (int tries = 0; tries < 20; ++tries) {
        Buf r;
        ASSERT_EQ(vtd3_read_buf(0, r.b, 1024), 0);
        EXPECT_EQ(std::vector<uint8_t>(r.b + 512, r.b + 1024), vblk(6, 2));
        e.drain();
        // A newer block is to be left alone, so one read is enough for that case; the others read
        // again until the odd copy holds version 6, at most 20 times.
        if (!k.mended || e.get(odd, 512, 512) == vblk(6, 2)) break;
      }
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(e.get(c, 0, 512), vblk(5, 7)) << c;  // the agreeing block is not written
        EXPECT_EQ(e.get(c, 512, 512), c == odd && !k.mended ? k.held : vblk(6, 2)) << c;
      }
    }
  }
}

TEST(VtdBlk, AReadDoesNotWaitLongForASlowCopy) {
  Faults f;
  Engine e(3);
  e.put(0, 0, vblk(3, 1));
  e.put(1, 0, vblk(3, 1));
  e.put(2, 0, vblk(2, 9));
  f.read_slow(e.fds[2]);  // 400 ms a read
  Buf r;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(vtd3_read_buf(0, r.b, 512), 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Copies 0 and 1 already form a majority. The limit lies below the slow copy's 400 ms, so a read
  // that waited for it would fail here.
  EXPECT_LT(ms, 350);
  EXPECT_EQ(std::vector<uint8_t>(r.b, r.b + 512), vblk(3, 1));
  f.clear();
  e.drain();
}

TEST(VtdBlk, RepairTakesTheNewestValidCopyOnlyWithAMajority) {
  Faults f;
  Engine e(3);
  alignas(512) uint8_t work[512];
  // One stale copy: rewritten from the newest valid one.
  e.put(0, 0, vblk(4, 1));
  e.put(1, 0, vblk(6, 2));
  e.put(2, 0, vblk(6, 2));
  EXPECT_EQ(vtd3_pll_recover_exec(0, 512, work), 0);
  e.drain();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e.get(c, 0, 512), vblk(6, 2)) << c;
  // Every copy torn: nothing is written (no zeros over the copies).
  for (int c = 0; c < 3; ++c) {
    // All three carry version 7 with different fills, each with a bit flipped after sealing, so
    // none passes its checksum.
    auto b = vblk(7, uint8_t(c));
    b[100] ^= 1;
    e.put(c, 1024, b);
  }
  const auto before = e.get(1, 1024, 512);
  EXPECT_EQ(vtd3_pll_recover_exec(1024, 512, work), -4601);
  EXPECT_TRUE(e.lines.has("VTD recover offset:1024 len:512, copy:3 read:3, check 3 err."));
  EXPECT_EQ(e.get(1, 1024, 512), before);
  // Only one valid answer of three: a minority, nothing written.
  e.put(0, 2048, vblk(1, 1));
  auto torn = vblk(2, 2);
  torn[9] ^= 1;
  e.put(1, 2048, torn);
  f.read_fails(e.fds[2]);
  EXPECT_EQ(vtd3_pll_recover_exec(2048, 512, work), -4601);
  e.drain();
  // Copy 1 must still hold its torn bytes; finding version 1 there would mean a minority had been
  // used as the source.
  EXPECT_EQ(e.get(1, 2048, 512), torn);
}

// Stands in for the halt hook in the death tests: the message goes to stderr, where EXPECT_EXIT
// matches it, and the process ends with status 3. _exit does not flush stdio, hence the fflush
// before it.
[[noreturn]] void printing_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  fflush(stderr);
  _exit(3);
}

TEST(VtdBlkDeath, OrdinaryWriteWithoutMajorityAndUnrepairableReadHalt) {
  // This style runs the test binary again for the child instead of carrying on from a plain fork,
  // which matters in a process that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto write_fails = [] {
    Faults f;
    Engine e(3);
    g_os_sysfn.halt = printing_halt;
    f.write_fails(e.fds[0]);
    f.write_fails(e.fds[1]);
    Buf w{};
    vtd3_write_buf(0, w.b, 512, 0, nullptr);
  };
  EXPECT_EXIT(write_fails(), testing::ExitedWithCode(3),
              "halt\\(-1\\): \\[!!!QZX INFO!!!\\]vtd write buf fail.disk may be not mounted");
  auto read_disagrees = [] {
    Faults f;
    Engine e(3, {}, 200);
    g_os_sysfn.halt = printing_halt;
    e.put(0, 0, vblk(3, 1));
    e.put(1, 0, vblk(9, 2));
    e.put(2, 0, vblk(5, 3));
    // The versions differ, so the read has to repair the block, and with every write failing the
    // repair cannot reach a majority.
    f.write_fails(e.fds[0]);
    f.write_fails(e.fds[1]);
    f.write_fails(e.fds[2]);
    Buf r;
    vtd3_read_buf(0, r.b, 512);
  };
  EXPECT_EXIT(read_disagrees(), testing::ExitedWithCode(3), "halt\\(-1\\): vtd3 read timeout.");
}

}  // namespace
