// The single-copy voting disk: open and header checks, retries, the block
// accessors and the record layout.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_sysfn.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"
#include "qz/vtd.h"

using namespace dcrfx;

namespace {

// Offset of the voting disk header for descriptor version 4099; block offsets below are counted
// from here.
constexpr uint64_t A = 8 * MIB;

std::vector<uint8_t> vtd_header(uint16_t n, const char* sig = "VTDSK", int32_t version = 257) {
  std::vector<uint8_t> h(1024, 0);
  std::memcpy(h.data(), sig, 5);
  // The version sits unaligned at byte 5, right behind the five signature characters. The group
  // count follows at 17, and the seal over the finished header at 1020.
  put32(h.data(), 5, uint32_t(version));
  put16(h.data(), 17, n);
  seal(h.data(), 1020);
  return h;
}

// A voting disk: descriptor (type 125) and a header with n groups.
std::string make_disk(const TempDir& t, const char* name, int32_t version = 4099, uint16_t n = 2) {
  const std::string p = t / name;
  write_single(p, version, nullptr, 125);
  auto h = vtd_header(n);
  // Version 4100 moves the voting area up by 1 MiB, so the header goes to 9 MiB instead of 8 MiB.
  pwrite_at(p, A + (version == 4100 ? MIB : 0), h.data(), h.size());
  return p;
}

// The open disk is process-wide state, and a second open returns -14007. Closing in a destructor
// keeps a failed ASSERT, which returns early, from spoiling the next test.
struct Closed {
  ~Closed() { vtd_sys_close(); }
};

// Sleeps counted instead of slept; reads of the voting disk failing a set number of times.
struct Seams {
  // Static because the hooks are plain functions without an object; the constructor therefore
  // resets these for each test.
  static inline std::atomic<uint64_t> slept_ns{0};
  static inline std::atomic<int> read_failures{0};
  static inline std::mutex mu;
  static inline std::vector<off_t> read_offsets;
  // Both tables are saved before the constructor body replaces entries in them.
  os_sysfn_table saved_fn = g_os_sysfn;
  os_fio_table saved_fio = g_os_fio;
  static int nap(const struct timespec* ts, struct timespec*) {
    slept_ns += uint64_t(ts->tv_sec) * 1000000000ull + uint64_t(ts->tv_nsec);
    return 0;
  }
  static ssize_t pread_f(int fd, void* b, size_t n, off_t off) {
    {
      std::lock_guard<std::mutex> g(mu);
      // The offset is noted before the failure check, so failed attempts are counted too.
      read_offsets.push_back(off);
    }
    if (read_failures > 0) {  // a read that ends short: one failed attempt
      --read_failures;
      return 0;
    }
    return ::pread(fd, b, n, off);
  }
  Seams() {
    slept_ns = 0;
    read_failures = 0;
    read_offsets.clear();
    g_os_sysfn.nanosleep = nap;
    g_os_fio.pread = pread_f;
  }
  ~Seams() {
    g_os_sysfn = saved_fn;
    g_os_fio = saved_fio;
  }
};

TEST(VtdNames, CodesAndStatuses) {
  struct { uint16_t code; const char* name; } cmds[] = {
      {0, "NONE"}, {8, "SUSPEND EP WORKER THREAD"}, {17, "ADJUST MASTER EP"}, {18, "UNKNOW CMD"},
      {34, "MOD_DCRV"}, {36, "UNKNOW CMD"}, {43, "CONFIG VIP"}, {44, "UNKNOW CMD"}};
  for (auto& c : cmds) {
    // 25 bytes is the exact need of the longest name here: "SUSPEND EP WORKER THREAD" has 24
    // characters plus the terminating zero.
    char out[25];
    vtd_cmd_str_get(c.code, out);
    EXPECT_STREQ(out, c.name) << c.code;
  }
  EXPECT_STREQ(vtd_ep_status_to_str(7), "CRASH_RECV");
  EXPECT_STREQ(vtd_ep_status_to_str(8), "INVALID EP STATUS");
  EXPECT_STREQ(vtd_status_str_get(169), "WORKING");
  EXPECT_STREQ(vtd_status_str_get(162), "UNKNOWN");
  EXPECT_STREQ(vtd_type_str_get(3), "ASM");
  EXPECT_STREQ(vtd_type_str_get(5), "UNKNOWN");
}

TEST(VtdOpen, OpenAndHeaderChecks) {
  Closed close;
  TempDir t("vtdo");
  EXPECT_EQ(vtd_sys_open((t / "none.asm").c_str(), 1), -14006);
  const std::string p = make_disk(t, "v.asm");
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  EXPECT_EQ(vtd_sys_open(p.c_str(), 1), -14007);
  u16 n = 0;
  EXPECT_EQ(vtd_n_group_get(&n), 0);
  EXPECT_EQ(n, 2);
  vtd_sys_close();

  // Each case overwrites one part of a freshly made disk, then opens it with the check and without
  // it. The cases expecting 0 mark the limits of the check, such as a signature in lower case.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    int want;
  } cases[] = {
      {"descriptor checksum", [](const std::string& q) { auto d = desc(4099, 125, false); pwrite_at(q, 0, d.data(), 512); }, -13217},
      {"registry type", [](const std::string& q) { auto d = desc(4099, 126); pwrite_at(q, 0, d.data(), 512); }, -13217},
      {"no groups", [](const std::string& q) { auto h = vtd_header(0); pwrite_at(q, A, h.data(), h.size()); }, -13217},
      {"signature", [](const std::string& q) { auto h = vtd_header(2, "VTDSX"); pwrite_at(q, A, h.data(), h.size()); }, -13217},
      {"lower-case signature", [](const std::string& q) { auto h = vtd_header(2, "vtdsk"); pwrite_at(q, A, h.data(), h.size()); }, 0},
      {"header checksum", [](const std::string& q) { auto h = vtd_header(2); h[100] = 1; pwrite_at(q, A, h.data(), h.size()); }, -13217},
      {"header version 258 unchecked", [](const std::string& q) { auto h = vtd_header(2, "XXXXX", 258); h[100] = 1; pwrite_at(q, A, h.data(), h.size()); }, 0},
      {"no magic: nothing checked", [](const std::string& q) { auto d = desc(4099, 126, false); put32(d.data(), 12, 1); pwrite_at(q, 0, d.data(), 512); }, 0},
  };
  for (auto& c : cases) {
    TempDir u("vtdoc");
    // Each case needs a directory of its own, because a second voting disk beside the first makes
    // a checked open fail with -11055, as the end of this test shows.
    const std::string q = make_disk(u, "v.asm");
    c.damage(q);
    EXPECT_EQ(vtd_sys_open(q.c_str(), 1), c.want) << c.what;
    vtd_sys_close();
    EXPECT_EQ(vtd_sys_open(q.c_str(), 0), 0) << c.what;  // without the check
    vtd_sys_close();
  }

  TempDir w("vtdo2");
  const std::string a = make_disk(w, "a.asm");
  make_disk(w, "b.asm");
  EXPECT_EQ(vtd_sys_open(a.c_str(), 1), -11055);
}

TEST(VtdOpen, Version4100MovesEverything) {
  Closed close;
  TempDir t("vtd41");
  const std::string p = make_disk(t, "v.asm", 4100, 3);
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  ASSERT_EQ(vtd_blk_timestamp_flush(1, 2, 0x1234, 4, 169), 0);
  // Group 1 starts one stride of 0x21000 after the header, its endpoints begin 5120 bytes in and
  // take 8192 bytes each, and the timestamp block is 512 bytes into an endpoint. Endpoint 2 thus
  // has it 157184 bytes past 9 MiB.
  auto b = pread_at(p, A + MIB + 0x21000 + 5120 + 2 * 8192 + 512, 16);
  EXPECT_EQ(get32(b.data(), 0), 0x1234u);
  EXPECT_EQ(get32(b.data(), 8), 4u);
  EXPECT_EQ(get32(b.data(), 12), 169u);
  // A bad descriptor copy at 1 MiB fails the check.
  vtd_sys_close();
  auto d = desc(4100, 125, false);
  // The descriptor at offset 0 is still good; damage to the copy at 1 MiB alone is enough for the
  // refusal.
  pwrite_at(p, MIB, d.data(), 512);
  EXPECT_EQ(vtd_sys_open(p.c_str(), 1), -13217);
}

TEST(VtdHeader, GroupCountSet) {
  Closed close;
  TempDir t("vtdh");
  const std::string p = make_disk(t, "v.asm");
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  const auto before = pread_at(p, A, 1024);
  // Counts from 1 to 20 are accepted. The values just outside, 0 and 21, are refused before
  // anything reaches the disk.
  EXPECT_EQ(vtd_n_group_set(0), -14008);
  EXPECT_EQ(vtd_n_group_set(21), -14008);
  EXPECT_EQ(pread_at(p, A, 1024), before);
  ASSERT_EQ(vtd_n_group_set(20), 0);
  // The whole header is written at once: it passes the check right away.
  EXPECT_EQ(pread_at(p, A, 1024), vtd_header(20));
  EXPECT_EQ(vtd_hdr_check_checksum(), 0);
  // Computing the checksum again over an already sealed header must leave the same bytes.
  ASSERT_EQ(vtd_hdr_set_checksum(), 0);
  EXPECT_EQ(pread_at(p, A, 1024), vtd_header(20));
}

TEST(VtdIo, ReadRetriesThenSucceedsOrHalts) {
  Closed close;
  TempDir t("vtdr");
  const std::string p = make_disk(t, "v.asm");
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  // The hooks go in after the open, so neither the failures nor the recorded offsets include its
  // reads.
  Seams s;
  s.read_failures = 6;
  s.read_offsets.clear();
  u64 ts = 0;
  EXPECT_EQ(vtd_blk_timestamp_read(0, 0, &ts), 0);
  // Six failures cost 63 ms of pauses in total, which is 1 + 2 + 4 + 8 + 16 + 32. The seventh read
  // succeeds, and all seven must go to the same block.
  EXPECT_EQ(s.slept_ns.load(), 63ull * 1000000ull);
  ASSERT_EQ(s.read_offsets.size(), 7u);
  for (off_t o : s.read_offsets) EXPECT_EQ(o, off_t(A + 5120 + 512));
}

// Replaces the halt hook in the child process. Exit code 3 tells a halt from a failed open, which
// exits with 9, and the message goes to stderr where the death test matches it.
[[noreturn]] void printing_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  fflush(stderr);
  _exit(3);
}

TEST(VtdIoDeath, SevenFailuresHalt) {
  // In this style the child runs the test binary afresh up to the death statement instead of going
  // on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t("vtdrd");
  const std::string p = make_disk(t, "v.asm");
  auto run = [&] {
    if (vtd_sys_open(p.c_str(), 1) != 0) _exit(9);
    Seams s;
    g_os_sysfn.halt = printing_halt;
    // Seven is one failure more than the previous test survives. If the read returned instead of
    // halting, the child would not exit with 3 and the test would fail.
    s.read_failures = 7;
    u64 ts = 0;
    vtd_blk_timestamp_read(0, 0, &ts);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(3),
              "halt\\(-14000\\): \\[!!!QZX INFO!!!\\]failed to read voting disk, suggest to check shared storage.");
}

TEST(VtdBlk, AccessorsRoundTrip) {
  Closed close;
  TempDir t("vtdb");
  const std::string p = make_disk(t, "v.asm");
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  // c starts at 9, so the 0 expected later must have been stored by the read.
  u8 m = 0, c = 9;
  ASSERT_EQ(vtd_blk_master_ep_flush(1, 3, 7), 0);
  ASSERT_EQ(vtd_blk_master_ep_read(1, 3, &m), 0);
  EXPECT_EQ(m, 7);
  ASSERT_EQ(vtd_blk_crash_over_flush(1, 3, 2), 0);
  ASSERT_EQ(vtd_blk_crash_over_read(1, 3, &c), 0);
  EXPECT_EQ(c, 0);  // only 1 means crash over
  const u8 sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(vtd_blk_req_cmd_flush(1, 77, 3, 34, 0x1122334455ull, 5, 6, sixteen), 0);
  u64 seq = 0, arg = 0;
  u16 code = 0;
  u8 b0 = 0, b1 = 0, b16[16] = {};
  ASSERT_EQ(vtd_blk_req_cmd_read(1, 3, &seq, &code, &arg, &b0, &b1, b16), 0);
  EXPECT_EQ(seq, 77u);
  EXPECT_EQ(code, 34);
  EXPECT_EQ(arg, 0x1122334455ull);
  EXPECT_EQ(b0, 5);
  EXPECT_EQ(b1, 6);
  EXPECT_EQ(std::memcmp(b16, sixteen, 16), 0);
  ASSERT_EQ(vtd_blk_res_cmd_flush(1, 3, 1, 2, -3, 4), 0);
  u16 r0 = 0, r1 = 0;
  i32 r2 = 0;
  u64 r3 = 0;
  ASSERT_EQ(vtd_blk_res_cmd_read(1, 3, &r0, &r1, &r2, &r3), 0);
  // The four values 1, 2, -3 and 4 add up to 4; the next check makes sure the negative one kept
  // its sign.
  EXPECT_EQ(r0 + r1 + r2 + int(r3), 4);
  EXPECT_EQ(r2, -3);

  ASSERT_EQ(vtd_group_binfo_flush(1, 4, 3), 0);
  u16 type = 0;
  u8 n = 0;
  EXPECT_EQ(vtd_group_binfo_read(1, &type, &n), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(n, 3);
  // The flush stores a type of 5 or a count of 17 without complaint; the read refuses them. It
  // checks only what the caller asks for: with 17 endpoints stored, a read of the type alone still
  // succeeds.
  ASSERT_EQ(vtd_group_binfo_flush(0, 5, 3), 0);
  EXPECT_EQ(vtd_group_binfo_read(0, &type, nullptr), -14009);
  ASSERT_EQ(vtd_group_binfo_flush(0, 2, 17), 0);
  EXPECT_EQ(vtd_group_binfo_read(0, nullptr, &n), -14009);
  EXPECT_EQ(vtd_group_binfo_read(0, &type, nullptr), 0);

  // Link-lost flags: 0xff in the first byte is "not set up" and reads as 0.
  vtd_blk_info info;
  std::vector<uint8_t> raw(512, 0);
  raw[0] = 0xFF;
  raw[5] = 0xFF;
  // The link-lost block lies 2560 bytes into the endpoint, with one flag byte for each of 16
  // endpoints.
  pwrite_at(p, A + 0x21000 + 5120 + 3 * 8192 + 2560, raw.data(), raw.size());
  ASSERT_EQ(vtd_blk_info_get(1, 3, &info), 0);
  EXPECT_EQ(info.link_lost[0], 0);
  EXPECT_EQ(info.link_lost[5], 0);
  // Setting one flag in a block that is not set up clears the other flags first, so the 0xFF in
  // bytes 0 and 5 becomes 0. The value 9 goes into byte 16, behind the flags.
  ASSERT_EQ(vtd_blk_mal_link_lost_flush(1, 3, 4, 9), 0);
  auto ll = pread_at(p, A + 0x21000 + 5120 + 3 * 8192 + 2560, 17);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ll[i], i == 4 ? 1 : 0) << i;
  EXPECT_EQ(ll[16], 9);
}

TEST(VtdBlk, WholeEndpointBlocksAndStart) {
  Closed close;
  TempDir t("vtde");
  const std::string p = make_disk(t, "v.asm", 4099, 2);
  ASSERT_EQ(vtd_sys_open(p.c_str(), 1), 0);
  vtd_blk_info r{};
  r.ep_seqno = 15;
  r.dcr_seqno = 2;
  std::strcpy(r.inst_name, "EP15");
  r.sys_status = 4;
  r.master_ep = 1;
  ASSERT_EQ(vtd_blk_info_flush(1, 15, &r), 0);
  // Endpoint 15 of group 1 ends 1024 bytes beyond the group's stride.
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Endpoint 15 starts at 0x21000 + 5120 + 15 * 8192 = 263168 and ends at 271360, which is 2 *
  // 0x21000 + 1024. Stepping back 8192 from that end gives its first byte.
  auto tail = pread_at(p, A + 2 * 0x21000 + 1024 - 8192, 8192);
  EXPECT_EQ(tail[0], 15);
  EXPECT_EQ(get32(tail.data(), 1024 + 0), 0xFFFFFFFFu);  // the command request is reset

  u64 guid = 0;
  // Endpoint 14 was not written before, so it cannot be initialised, and the guid is set to all
  // ones. Endpoint 15 can, thanks to the flush above.
  EXPECT_EQ(vtd_blk_info_init(1, 14, &guid, 1, 0, 5), -14009);
  EXPECT_EQ(guid, ~0ull);
  ASSERT_EQ(vtd_blk_info_init(1, 15, &guid, 1, 0, 5), 0);
  EXPECT_NE(guid, 0u);
  vtd_blk_info back;
  ASSERT_EQ(vtd_blk_info_get(1, 15, &back), 0);
  EXPECT_EQ(back.guid, guid);
  EXPECT_EQ(back.timestamp, guid);
  EXPECT_EQ(back.pid, u32(getpid()));
  EXPECT_EQ(back.crash_over, 1);
  EXPECT_EQ(back.master_ep, 0xFF);
  EXPECT_EQ(back.start_value, 5);
  // Initialising renews the guid, timestamp and process number but keeps the instance name stored
  // by the earlier flush.
  EXPECT_STREQ(back.inst_name, "EP15");

  // With 16 endpoints recorded, the group read reaches up to endpoint 15, whose guid is compared
  // below.
  ASSERT_EQ(vtd_group_binfo_flush(1, 4, 16), 0);
  vtd_group_info gi;
  ASSERT_EQ(vtd_group_info_get(1, &gi), 0);
  EXPECT_EQ(gi.group_no, 1);
  EXPECT_EQ(gi.n_ep, 16);
  EXPECT_EQ(gi.eps[15].guid, guid);
  // The call also updates the caller's gi, so the checks look at it without reading the group
  // again.
  ASSERT_EQ(vtd_group_init(1, &gi, 1), 0);
  EXPECT_EQ(gi.status0, 1);
  EXPECT_EQ(gi.eps[3].sys_status, 6u);
  EXPECT_EQ(gi.eps_bytes[0], 0xFF);
}

}  // namespace
