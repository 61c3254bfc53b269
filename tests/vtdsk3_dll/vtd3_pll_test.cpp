// Parallel copy I/O: majority writes, checked reads with the block choice,
// failed copies in the quorum, spare handles, heap buffers, per-copy
// reads and the checks of a set of voting disks.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

// Code 8 lies past the named transfer kinds and status 0 is not a named state, so both must come
// back as "UNKNOWN".
TEST(VtdNames, StatesAndKinds) {
  const char* kinds[] = {"NONE", "EXIT", "WRITE", "READ", "WRITE_LOW", "READ_LOW", "INIT", "READ_NO_CHECK", "UNKNOWN"};
  for (u8 k = 0; k < 9; ++k) EXPECT_STREQ(vtd3_io_type_str_get(k), kinds[k]);
  EXPECT_STREQ(vtd3_dcrv_status_to_str(1), "OK");
  EXPECT_STREQ(vtd3_dcrv_status_to_str(2), "UNUSED");
  EXPECT_STREQ(vtd3_dcrv_status_to_str(3), "FAILED");
  EXPECT_STREQ(vtd3_dcrv_status_to_str(0), "UNKNOWN");
  vtd3_io_obj o;
  // An initialised object is recognisably empty: copy number 0xFFFF, handle -1 and a base of all
  // ones, with the state UNUSED.
  vtd3_io_obj_init(&o);
  EXPECT_EQ(o.copy_no, 0xFFFF);
  EXPECT_EQ(o.state, VTD3_DCRV_UNUSED);
  EXPECT_EQ(o.handle, -1);
  EXPECT_EQ(o.base, ~0ull);
}

TEST(VtdPll, WriteAndReadOnEveryCopy) {
  // Faults is declared before the Engine in these tests, so it is destroyed after it. The engine
  // is thus stopped before the real system calls are put back into the table.
  Faults f;
  Engine e(3);
  EXPECT_EQ(vtd3_sys_inited(), 1u);
  EXPECT_EQ(vtd3_sys_get_au_size(), 1u << 20);
  EXPECT_EQ(vtd3_dcrv_is_exist(e.paths[1].c_str()), 1);
  EXPECT_EQ(vtd3_dcrv_is_exist("/x"), 0);
  // Both blocks carry version 5 but different fill bytes, so swapped or repeated blocks would show
  // in the comparison.
  std::vector<uint8_t> two = blk(5, 0, 0x21);
  auto b2 = blk(5, 0, 0x22);
  two.insert(two.end(), b2.begin(), b2.end());
  ASSERT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 1024, two.data(), 1024), 1);
  // The write may return once a majority of the copies is done. Draining lets the last copy finish
  // before all three files are compared.
  e.drain();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e.get(c, 1024, 1024), two) << c;
  alignas(512) uint8_t out[1024];
  u64 vers[5] = {};
  EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ, 1024, out, 1024, 0, vers), 1);
  EXPECT_EQ(std::memcmp(out, two.data(), 1024), 0);
  // The read may end once two copies agree: the third then reports 0.
  int fives = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(vers[i] == 5u || vers[i] == 0u) << i;
    fives += vers[i] == 5u;
  }
  // Two is the majority of three, so at least two copies must have reported version 5 for the read
  // to end with 1.
  EXPECT_GE(fives, 2);
}

// With the test hook set, every transfer runs in the requester's thread:
// a write and a read complete on every copy before they return, nothing
// is left pending, and the results are those of the I/O threads.
TEST(VtdPll, InlineTransfersRunInTheRequestersThread) {
  Faults f;
  Engine e(3);
  // The hook is a global that outlives the engine, so it is reset at the end of the test. Only
  // EXPECT checks stand in between: a failing ASSERT would return early and leave later tests
  // running inline.
  g_vtd3_io_inline = true;
  const auto b = blk(6, 0, 0x31);
  EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 2048, b.data(), 512), 1);
  // There is deliberately no drain here: the pending counts must already be 0 when the write
  // returns.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_vtd_sys.copies[i].pending, 0u) << i;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e.get(c, 2048, 512), b) << c;
  alignas(512) uint8_t out[512];
  u64 vers[5] = {};
  EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ, 2048, out, 512, 0, vers), 1);
  EXPECT_EQ(std::memcmp(out, b.data(), 512), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vers[i], 6u) << i;  // every copy answered at once
  g_vtd3_io_inline = false;
}

TEST(VtdPll, QuorumCountsFailedCopies) {
  Faults f;
  {
    // Copy 2 starts as FAILED, so copies 0 and 1 must both succeed to make the majority of 2.
    Engine e(3, {2});
    auto b = blk(1);
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 1);  // 2 of 3
    e.drain();
    // The fault is set after the drain, so it hits only the next write. That write then succeeds
    // on copy 0 alone and returns 0.
    f.write_fails(e.fds[1]);
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 0);  // 1 of 3
    e.drain();
    EXPECT_EQ(g_vtd_sys.copies[1].state, VTD3_DCRV_FAILED);
    EXPECT_TRUE(e.lines.has("vtd3_pll_io_finish set dcrv[1]'s state to error"));
    alignas(512) uint8_t out[512];
    EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ, 0, out, 512, 0, nullptr), 0);  // 1 of 3 readable
  }
  f.clear();
  {
    // Copies 1, 2 and 4 are left, exactly the majority of five. Once copy 4 fails its write, two
    // remain and the result becomes 0.
    Engine e(5, {0, 3});
    auto b = blk(2);
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 1);  // 3 of 5
    e.drain();
    f.write_fails(e.fds[4]);
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 0);  // 2 of 5
  }
  f.clear();
  {
    // The two copies left would be enough for an ordinary write, as the first block shows, but not
    // for INIT.
    Engine e(3, {1});
    auto b = blk(0);
    EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_INIT, 0, b.data(), 512), 0);  // INIT needs every copy
  }
}

TEST(VtdPll, BlockChoiceByVersionAndKind) {
  Faults f;
  Engine e(3);
  alignas(512) uint8_t out[512];
  // want_rc is 1 where the block is settled and 2 where no two versions agree and the newest is
  // only the best found. want_copy is the index of the copy whose bytes must be returned. With
  // versions 7, 4 and 4 the agreeing pair wins with 1, although 7 is newer.
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> copies;
    int want_rc;
    int want_copy;
    int slow;  // a copy that answers late, so the newest is among the first majority
  } cases[] = {
      {"three versions of an ordinary block", {blk(3, 0, 1), blk(9, 0, 2), blk(5, 0, 3)}, 2, 1, -1},
      {"timestamp block: newest at once", {blk(3, 16, 1), blk(9, 16, 2), blk(5, 16, 3)}, 1, 1, 0},
      {"command 34: newest at once", {blk(3, 17, 1, 34), blk(4, 17, 2, 34), blk(9, 17, 3, 34)}, 1, 2, 0},
      {"command 33: majority rule", {blk(3, 17, 1, 33), blk(4, 17, 2, 33), blk(9, 17, 3, 33)}, 2, 2, -1},
      {"two agree", {blk(7, 0, 1), blk(4, 0, 2), blk(4, 0, 2)}, 1, 1, -1},
      {"version 0 everywhere with kind 16", {blk(0, 16, 1), blk(0, 16, 1), blk(0, 16, 1)}, 1, 0, -1},
  };
  for (auto& c : cases) {
    f.clear();
    // With copy 0 delayed, copies 1 and 2 answer first. For the timestamp block these hold
    // versions 9 and 5, and 9 is taken without waiting for agreement.
    if (c.slow >= 0) f.read_slow(e.fds[size_t(c.slow)]);
    for (int i = 0; i < 3; ++i) e.put(i, 0, c.copies[i]);
    u64 vers[5] = {};
    EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ, 0, out, 512, 0, vers), c.want_rc) << c.what;
    EXPECT_EQ(std::memcmp(out, c.copies[c.want_copy].data(), 512), 0) << c.what;
    // A copy that has not answered when the read ends reports 0 instead of its version.
    EXPECT_TRUE(vers[1] == get64_of(c.copies[1]) || vers[1] == 0) << c.what;
  }
}

TEST(VtdPll, BadBlockOnOneCopyIsLoggedAndSkipped) {
  Faults f;
  Engine e(3);
  std::vector<uint8_t> two = blk(6, 0, 0x31);
  auto b2 = blk(6, 0, 0x32);
  two.insert(two.end(), b2.begin(), b2.end());
  for (int i = 0; i < 3; ++i) e.put(i, 0, two);
  auto bad = two;
  // Byte 700 lies in the second 512-byte block, which is why the log line names off_in_blk:512
  // while the first block is still intact.
  bad[700] ^= 1;
  e.put(2, 0, bad);
  // The good copies answer later, so the bad one is examined first.
  f.read_slow(e.fds[0]);
  f.read_slow(e.fds[1]);
  alignas(512) uint8_t out[1024];
  u64 vers[5] = {};
  EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ, 0, out, 1024, 0, vers), 1);
  EXPECT_EQ(std::memcmp(out, two.data(), 1024), 0);
  // One bad block rejects the whole copy: no version is reported for it, even though its first
  // block holds a valid version 6.
  EXPECT_EQ(vers[2], 0u);
  EXPECT_TRUE(e.lines.has("vtd3 read offset:0 disk:2 off_in_blk:512 checksum failed."));
}

TEST(VtdPll, HeapBuffersAndSpareHandle) {
  Faults f;
  Engine e(3);
  std::vector<uint8_t> big(128 * 1024);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  // The pattern has no version or checksum, so it goes through the LOW kinds, which return it
  // unchecked. They also take offsets from the start of the file: the data is found at 8192, not
  // at BASE + 8192.
  ASSERT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE_LOW, 8192, big.data(), uint32_t(big.size())), 1);
  e.drain();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(pread_at(e.paths[c], 8192, big.size()), big) << c;
  std::vector<uint8_t> back(big.size());
  EXPECT_EQ(vtd3_pll_read_exec(VTD3_IO_READ_LOW, 8192, back.data(), uint32_t(back.size()), 0, nullptr), 1);
  EXPECT_EQ(back, big);
  // Released tasks hold their inline buffers again.
  os_mutex2_enter(&g_vtd_sys.free_mutex);
  // The free list is walked under its own mutex. A buffer may begin up to 511 bytes into the
  // inline area, so a range is accepted, not one address.
  for (vtd3_io_tsk* t = g_vtd_sys.free_first; t != nullptr; t = t->next) {
    EXPECT_EQ(t->heap, nullptr);
    EXPECT_TRUE(t->buf >= t->inline_area && t->buf < t->inline_area + 512);
  }
  EXPECT_LE(g_vtd_sys.n_free, 160u);
  os_mutex2_exit(&g_vtd_sys.free_mutex);

  // Copy 1 fails a write; at pending 0 its spare handle takes over.
  const os_handle spare = os_file_open_real(e.paths[1].c_str(), 4, 0, 0);
  os_mutex2_enter(&g_vtd_sys.mutex);
  g_vtd_sys.copies[1].spare_handle = spare;
  os_mutex2_exit(&g_vtd_sys.mutex);
  f.write_fails(e.fds[1]);
  auto b = blk(8);
  // Copies 0 and 2 still form a majority, so the write succeeds while copy 1 fails.
  EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 1);
  e.drain();
  os_mutex2_enter(&g_vtd_sys.mutex);
  EXPECT_EQ(g_vtd_sys.copies[1].state, VTD3_DCRV_OK);
  EXPECT_EQ(g_vtd_sys.copies[1].handle, spare);
  EXPECT_EQ(g_vtd_sys.copies[1].spare_handle, -1);
  os_mutex2_exit(&g_vtd_sys.mutex);
  // This write goes through the spare, and copy 1's file must then hold the block.
  EXPECT_EQ(vtd3_pll_write_exec(VTD3_IO_WRITE, 0, b.data(), 512), 1);
  e.drain();
  EXPECT_EQ(e.get(1, 0, 512), b);
}

TEST(VtdPll, PerCopyRead) {
  Faults f;
  Engine e(3);
  // put() adds BASE to its offset, while the per-copy read below is given BASE itself, so both
  // address the same bytes.
  for (int i = 0; i < 3; ++i) e.put(i, 0, blk(uint64_t(i + 1)));
  f.read_fails(e.fds[1]);
  // The 0xEE fill shows that the buffer of a copy whose read fails is left untouched.
  std::vector<uint8_t> b0(512), b1(512, 0xEE), b2(512);
  u8* bufs[5] = {b0.data(), b1.data(), b2.data(), nullptr, nullptr};
  // Starting from 9 proves that the call itself wrote each 0 or 1.
  u8 flags[5] = {9, 9, 9, 9, 9};
  u16 count = 0;
  // The result counts the copies that were read, here 2, while count receives the number of
  // copies, 3.
  EXPECT_EQ(vtd3_pll_read_exec_ex(BASE, bufs, 512, flags, &count), 2);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(b0, blk(1));
  EXPECT_EQ(b2, blk(3));
  EXPECT_EQ(b1, std::vector<uint8_t>(512, 0xEE));
}

TEST(VtdSet, CheckAndGetVotingFile) {
  TempDir t("vtdset");
  SetSpec s;
  std::vector<std::string> paths = {t / "a.asm", t / "b.asm", t / "c.asm"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_multi(paths[i], s, uint16_t(i), paths));
  os_handle hs[3];
  for (int i = 0; i < 3; ++i) hs[i] = os_file_open_real(paths[i].c_str(), 4, 0, 0);
  u64 base[3] = {};
  u16 copies[3] = {};
  u32 gen = 0, version = 0, au = 0;
  // Results are stored in the order of the handles, so entry 1 must describe copy number 1.
  EXPECT_EQ(vtdsk3_dcrv_check_and_get(3, hs, base, copies, &gen, &version, &au), 0);
  EXPECT_EQ(base[0], 24 * MIB);
  EXPECT_EQ(base[2], 24 * MIB);
  EXPECT_EQ(copies[1], 1);
  EXPECT_EQ(gen, 8u);
  EXPECT_EQ(version, 0x3001u);
  EXPECT_EQ(au, 1u << 20);
  for (os_handle h : hs) os_file_close(h);

  const std::string single = t / "s.asm";
  ASSERT_TRUE(write_single(single, 4099, nullptr, 125));
  os_handle h = os_file_open_real(single.c_str(), 4, 0, 0);
  // A disk laid out for single-copy use is no member of a set and is refused with -13217.
  EXPECT_EQ(vtdsk3_dcrv_check_and_get(1, &h, base, nullptr, nullptr, nullptr, nullptr), -13217);
  os_file_close(h);
}

}  // namespace
