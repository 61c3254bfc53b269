// Voting writes under faults: on a three-copy set each copy in turn has its
// write failed, cut at every 512-byte step or corrupted.  The write still
// reaches a majority and reports success; a read returns the new blocks.
// A copy whose write failed leaves the set (FAILED) until it is reopened;
// once back, and a corrupted copy at once, the block repair makes it
// byte-equal to the good ones.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

struct WriteFault {
  enum Kind { FAIL, CUT, CORRUPT };
  static inline std::mutex mu;
  static inline int fd = -1;
  static inline Kind kind = FAIL;
  static inline size_t cut = 0;
  static ssize_t pwrite_f(int f, const void* b, size_t n, off_t off) {
    Kind k;
    size_t c;
    {
      std::lock_guard<std::mutex> g(mu);
      if (f != fd) return ::pwrite(f, b, n, off);
      k = kind;
      c = cut;
    }
    switch (k) {
      case CUT:
        if (c != 0) (void)::pwrite(f, b, c < n ? c : n, off);
        errno = EIO;
        return -1;
      case CORRUPT: {
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        copy[n > 700 ? n - 700 : n / 2] ^= 0x5A;
        return ::pwrite(f, copy.data(), n, off);
      }
      default: errno = EIO; return -1;
    }
  }
  os_fio_table saved = g_os_fio;
  WriteFault(int f, Kind k, size_t c) {
    std::lock_guard<std::mutex> g(mu);
    fd = f;
    kind = k;
    cut = c;
    g_os_fio.pwrite = pwrite_f;
  }
  ~WriteFault() {
    std::lock_guard<std::mutex> g(mu);
    fd = -1;
    g_os_fio.pwrite = saved.pwrite;
  }
};

struct Buf {
  alignas(512) uint8_t b[4096];
};

TEST(VtdFaults, EveryCopyEveryFaultTheMajorityWinsAndRepairMendsTheCopy) {
  struct Case {
    WriteFault::Kind kind;
    size_t cut;
  };
  std::vector<Case> cases = {{WriteFault::FAIL, 0}, {WriteFault::CORRUPT, 0}};
  for (size_t c = 0; c < 4096; c += 512) cases.push_back({WriteFault::CUT, c});
  for (int copy = 0; copy < 3; ++copy) {
    // One set per faulty copy: each case starts from equal copies (the
    // previous case ends with them repaired).
    Engine e(3);
    Buf old{};
    for (int i = 0; i < 4096; ++i) old.b[i] = 0x11;
    for (int b = 0; b < 8; ++b) put32(old.b + 512 * b, 504, 0);
    ASSERT_EQ(vtd3_write_buf(0, old.b, 4096, 0, nullptr), 0);
    e.drain();
    int round = 0;
    for (const Case& k : cases) {
      ++round;
      Buf w{};
      for (int i = 0; i < 4096; ++i) w.b[i] = uint8_t(0x40 + (i + round) % 7);
      for (int b = 0; b < 8; ++b) put32(w.b + 512 * b, 504, 0);
      u64 ver = 0;
      {
        WriteFault f(e.fds[static_cast<size_t>(copy)], k.kind, k.cut);
        ASSERT_EQ(vtd3_write_buf(0, w.b, 4096, 0, &ver), 0) << copy << " " << k.kind << " " << k.cut;
        e.drain();
      }
      // The stamped blocks are what a majority holds.
      const std::vector<uint8_t> want(w.b, w.b + 4096);
      Buf r;
      ASSERT_EQ(vtd3_read_buf(0, r.b, 4096), 0) << copy << " " << k.kind << " " << k.cut;
      EXPECT_EQ(std::vector<uint8_t>(r.b, r.b + 4096), want) << copy << " " << k.kind << " " << k.cut;
      vtd3_io_obj& slot = g_vtd_sys.copies[copy];
      if (k.kind != WriteFault::CORRUPT) {
        // Out of the set; the reopen gives it back (as the automatic
        // reopen does once the disk checks again).
        os_mutex2_enter(&g_vtd_sys.mutex);
        EXPECT_EQ(slot.state, VTD3_DCRV_FAILED) << copy << " " << k.kind << " " << k.cut;
        if (slot.handle < 0) slot.handle = os_file_open_real(e.paths[static_cast<size_t>(copy)].c_str(), 4, 0, 0);
        slot.state = VTD3_DCRV_OK;
        os_mutex2_exit(&g_vtd_sys.mutex);
      }
      alignas(512) uint8_t work[512];
      for (u64 b = 0; b < 4096; b += 512) EXPECT_EQ(vtd3_pll_recover_exec(b, 512, work), 0);
      e.drain();
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(e.get(c, 0, 4096), want) << "copy " << c << " fault on " << copy << " " << k.kind << " " << k.cut;
    }
  }
}

// Puts a copy whose write failed back into the set, as the automatic
// reopen does once the disk checks again.
void reopen(Engine& e, int copy) {
  vtd3_io_obj& slot = g_vtd_sys.copies[copy];
  os_mutex2_enter(&g_vtd_sys.mutex);
  if (slot.handle < 0) slot.handle = os_file_open_real(e.paths[static_cast<size_t>(copy)].c_str(), 4, 0, 0);
  slot.state = VTD3_DCRV_OK;
  os_mutex2_exit(&g_vtd_sys.mutex);
}

// The command and unit writers of the accessors, each fault on each copy:
// the write is acknowledged, the next read returns it, and that read alone
// (no repair call) leaves the faulty copy byte-equal to the good ones.
TEST(VtdFaults, CommandAndUnitWritesSurviveAFaultOnAnyOneCopy) {
  struct Op {
    const char* name;
    i32 (*write)(u32 round);
    u64 (*read)();
  };
  static const u8 sixteen[16] = {1, 2, 3};
  const Op ops[] = {
      {"request command",
       [](u32 r) { return vtd3_blk_req_cmd_flush(0, r, 1, 34, r * 3u, 1, 2, sixteen, "cmd"); },
       [] {
         u64 seq = 0, arg = 0;
         EXPECT_EQ(vtd3_blk_req_cmd_read(0, 1, &seq, nullptr, &arg, nullptr, nullptr, nullptr, nullptr), 0);
         EXPECT_EQ(arg, seq * 3u);
         return seq;
       }},
      {"response command", [](u32 r) { return vtd3_blk_res_cmd_flush(0, 1, 7, 8, 9, r); },
       [] {
         u64 v = 0;
         EXPECT_EQ(vtd3_blk_res_cmd_read(0, 1, nullptr, nullptr, nullptr, &v), 0);
         return v;
       }},
      {"endpoint timestamp", [](u32 r) { return vtd3_blk_timestamp_flush(0, 1, 0, r, 169, "beat", nullptr); },
       [] {
         vtd_blk_info info;
         EXPECT_EQ(vtd3_blk_info_get(0, 1, &info), 0);
         return u64(info.sys_status);
       }},
      {"group states", [](u32 r) { return vtd3_group_stas_flush(0, u8(r), u8(r >> 8)); },
       [] {
         u8 a = 0, b = 0;
         EXPECT_EQ(vtd3_group_stas_read(0, &a, &b), 0);
         return u64(a) | u64(b) << 8;
       }},
  };
  struct Case {
    WriteFault::Kind kind;
    size_t cut;
  };
  const Case faults[] = {{WriteFault::FAIL, 0}, {WriteFault::CORRUPT, 0}, {WriteFault::CUT, 0}, {WriteFault::CUT, 256}};
  Engine e(3);
  vtd_blk_info blank{};
  ASSERT_EQ(vtd3_blk_info_flush(0, 1, &blank), 0);  // a new unit: every block initialised
  u32 round = 0;
  for (const Op& op : ops) {
    for (int copy = 0; copy < 3; ++copy) {
      for (const Case& k : faults) {
        ++round;
        SCOPED_TRACE(std::string(op.name) + " copy " + std::to_string(copy) + " kind " + std::to_string(k.kind) +
                     " cut " + std::to_string(k.cut));
        {
          WriteFault f(e.fds[static_cast<size_t>(copy)], k.kind, k.cut);
          ASSERT_EQ(op.write(round), 0);
          e.drain();
        }
        if (k.kind != WriteFault::CORRUPT) reopen(e, copy);
        // A copy answering long after the majority is mended by a later read.
        bool equal = false;
        for (int tries = 0; tries < 20 && !equal; ++tries) {
          EXPECT_EQ(op.read(), round);
          e.drain();
          const auto good = e.get((copy + 1) % 3, 0, 65536);
          equal = e.get(copy, 0, 65536) == good && e.get((copy + 2) % 3, 0, 65536) == good;
        }
        EXPECT_TRUE(equal);
      }
    }
  }
}

}  // namespace
