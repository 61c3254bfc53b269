// Positional reads and writes (continuation, realignment, retries) through a
// seam that makes short transfers and failures, and the I/O statistics.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_test_support.h"
#include "os/os_file_internal.h"
#include "os/os_io.h"
#include "os/os_pio.h"
#include "os_test_support.h"

namespace {

// Seam state: scripted results for the first calls, then the system's.
struct Script {
  // A positive result cuts the transfer to that many bytes; zero or a negative one is returned as
  // it stands, with the paired errno.
  static inline std::vector<std::pair<ssize_t, int>> results;  // result, errno
  // Holds the count as requested, before any shortening, so a test can check where a continuation
  // began and how much it asked for.
  static inline std::vector<std::pair<off_t, size_t>> calls;     // offset, count
  static inline int sleeps = 0;
  static void reset() {
    results.clear();
    calls.clear();
    sleeps = 0;
  }
  // Takes one entry from the front of the script. With an empty script it returns false and leaves
  // r and errno alone, and the caller goes to the system.
  static bool next(ssize_t* r) {
    if (results.empty()) return false;
    *r = results.front().first;
    errno = results.front().second;
    results.erase(results.begin());
    return true;
  }
  static ssize_t pread(int fd, void* b, size_t n, off_t off) {
    calls.push_back({off, n});
    ssize_t r;
    if (!next(&r)) return ::pread(fd, b, n, off);
    return r > 0 ? ::pread(fd, b, static_cast<size_t>(r), off) : r;  // a short transfer moves r bytes
  }
  static ssize_t pwrite(int fd, const void* b, size_t n, off_t off) {
    calls.push_back({off, n});
    ssize_t r;
    if (!next(&r)) return ::pwrite(fd, b, n, off);
    return r > 0 ? ::pwrite(fd, b, static_cast<size_t>(r), off) : r;
  }
  static void sleep(u32 ms) {
    // The wait between attempts is checked and counted but not slept, so a hundred retries cost no
    // time.
    EXPECT_EQ(ms, 3u);
    sleeps++;
  }
};

// Routes the positional I/O table through Script for one test. Script is static and outlives the
// fixture, so SetUp has to reset it; the table is copied when the fixture is built, before SetUp
// changes it, and TearDown puts that copy back.
struct PioTest : ::testing::Test {
  SysfnGuard guard;
  os_fio_table saved = g_os_fio;
  TempDir t;
  int fd = -1;
  void SetUp() override {
    Script::reset();
    g_os_fio.pread = Script::pread;
    g_os_fio.pwrite = Script::pwrite;
    g_os_fio.sleep_ms = Script::sleep;
    fd = open((t / "f").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    g_os_fio = saved;
    close(fd);
  }
};

TEST_F(PioTest, ReadStopsAtEndOfFile) {
  write_file(t / "f", "0123456789");
  char buf[100];
  EXPECT_EQ(os_pread_low(fd, buf, 100, 0), 10);
  EXPECT_EQ(memcmp(buf, "0123456789", 10), 0);
  // Offset 20 lies past the 10 bytes of the file: the result is 0 bytes, not an error.
  EXPECT_EQ(os_pread_low(fd, buf, 100, 20), 0);
  EXPECT_EQ(os_pread(fd, buf, 100, 20), 0);
  EXPECT_EQ(Script::sleeps, 0);  // a short read at end of file is not retried
}

TEST_F(PioTest, ReadRetriesFailuresHundredTimes) {
  char buf[8];
  // Nothing is scripted here: the system call itself fails on descriptor -1.
  EXPECT_EQ(os_pread(-1, buf, 8, 0), -1);
  // One first attempt and 100 retries make 101 calls, with a sleep before each retry.
  EXPECT_EQ(Script::calls.size(), 101u);
  EXPECT_EQ(Script::sleeps, 100);
  // A failure that clears up is retried until it succeeds.
  write_file(t / "f", "abcdefgh");
  Script::reset();
  Script::results = {{-1, EIO}, {-1, EINTR}};
  EXPECT_EQ(os_pread(fd, buf, 8, 0), 8);
  EXPECT_EQ(Script::sleeps, 2);
}

// A partial transfer of a 512-multiple request continues on a 512-byte
// boundary unless the plain (no-align) form is used.
TEST_F(PioTest, PartialTransfersContinueAlignedOrWhereTheyStopped) {
  std::vector<u8> data(8192);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<u8>(i * 7);
  struct Case {
    const char* what;
    int no_align;
    off_t second;
  } cases[] = {{"aligned write", 0, 512}, {"plain write", 1, 1000}};
  for (auto& c : cases) {
    LogCapture log;
    Script::reset();
    // The first call moves 1000 of 8192 bytes. The aligned form goes back to 512, the boundary
    // below 1000, and asks for the remaining 7680 bytes, writing 488 of them again; the plain form
    // goes on at 1000 and asks for 7192.
    Script::results = {{1000, 0}};
    EXPECT_EQ(os_pwrite_low(fd, data.data(), 8192, 0, c.no_align), 8192) << c.what;
    // Must be fatal, because the next checks index the second call.
    ASSERT_EQ(Script::calls.size(), 2u) << c.what;
    EXPECT_EQ(Script::calls[1].first, c.second) << c.what;
    EXPECT_EQ(Script::calls[1].second, 8192u - c.second) << c.what;
    EXPECT_EQ(read_file(t / "f"), std::string(data.begin(), data.end())) << c.what;
    // Only the aligned form reports the partial write.
    bool logged = !log.lines.empty() && log.lines[0].second.rfind("pwrite part!\n", 0) == 0;
    EXPECT_EQ(logged, c.no_align == 0) << c.what;
  }
  std::vector<u8> back(8192);
  Script::reset();
  // Reads realign as well: after 700 bytes the next call starts at 512.
  Script::results = {{700, 0}};
  EXPECT_EQ(os_pread_err(fd, back.data(), 8192, 0), 8192);
  EXPECT_EQ(Script::calls[1].first, 512);
  EXPECT_EQ(back, data);
}

TEST_F(PioTest, WriteRetriesExceptFullDiskOnPlainFiles) {
  char buf[16] = {};
  // 200 entries are more than the 101 attempts a write can make, so no call reaches the system.
  Script::results.assign(200, {-1, ENOSPC});
  // With the last argument 1 a full disk ends the write after a single call; with 0, below, the
  // same error is retried to the limit.
  EXPECT_EQ(os_pwrite(fd, buf, 16, 0, 1), -1);
  EXPECT_EQ(Script::calls.size(), 1u);
  EXPECT_EQ(Script::sleeps, 0);

  Script::reset();
  Script::results.assign(200, {-1, ENOSPC});
  EXPECT_EQ(os_pwrite(fd, buf, 16, 0, 0), -1);
  EXPECT_EQ(Script::calls.size(), 101u);
  EXPECT_EQ(Script::sleeps, 100);

  LogCapture log;
  Script::reset();
  Script::results.assign(200, {-1, EIO});
  EXPECT_EQ(os_pwrite(fd, buf, 16, 64, 0), -1);
  bool said = false;
  for (auto& l : log.lines) said |= l.second.find("disk may be not mounted, suggest to check shared storage") !=
                                    std::string::npos;
  EXPECT_TRUE(said);

  Script::reset();
  // Two failures use up the script, and the third attempt is a real write.
  Script::results = {{-1, EIO}, {-1, EIO}};
  EXPECT_EQ(os_pwrite(fd, buf, 16, 0, 0), 16);
  EXPECT_EQ(Script::sleeps, 2);
}

// ---- statistics -------------------------------------------------------------

struct IostatTest : ::testing::Test {
  SysfnGuard guard;
  void SetUp() override { os_iostat_init(nullptr); }
  void TearDown() override { os_iostat_deinit(); }
  // Starts at tick 1000 so that a negative duration still leaves a nonzero start: -7 gives an end
  // tick of 993.
  static void record(u32 flags, u32 len, i64 usec) {
    os_io_req r = {};
    r.flags = flags;
    r.length = len;
    r.start_tick = 1000;
    r.end_tick = 1000 + usec;
    os_iostat_record(&r);
  }
};

TEST_F(IostatTest, RingKeepsTheMostRecentReads) {
  os_iostat_set_recent_count(3);
  u32 p = global_os_var.page_size;
  // Five reads of 1 to 5 pages taking 10 to 50 go into a ring of three.
  for (int i = 1; i <= 5; i++) record(OS_IO_READ, p * static_cast<u32>(i), 10 * i);
  os_iostat s;
  os_iostat_get_ex(&s);
  // The index keeps counting past the ring size and the slot is its remainder: the 4th read lands
  // in slot 0 and the 5th in slot 1, while slot 2 still holds the 3rd.
  EXPECT_EQ(s.read_index, 5u);
  EXPECT_EQ(s.read_ring[0].usec, 40);  // 4th
  EXPECT_EQ(s.read_ring[1].usec, 50);  // 5th
  EXPECT_EQ(s.read_ring[2].usec, 30);  // 3rd
  // A request of exactly one page counts as single-page; the four longer ones count as multi-page.
  EXPECT_EQ(s.sp_read.n_req, 1);
  EXPECT_EQ(s.mp_read.n_req, 4);
  EXPECT_EQ(s.mp_read.n_pages, 2 + 3 + 4 + 5);
  i64 v[6];
  os_iostat_get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // The first three values are totals since the last clear: 5 reads, 1+2+3+4+5 = 15 pages and
  // 10+20+30+40+50 = 150. The other three cover only the ring: 3 reads, 12 pages and 30+40+50 =
  // 120.
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], 15);
  EXPECT_EQ(v[2], 150);
  EXPECT_EQ(v[3], 3);
  EXPECT_EQ(v[4], 3 + 4 + 5);
  EXPECT_EQ(v[5], 120);

  os_iostat_clear();
  os_iostat_get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[3], 3);  // the ring sums stay
  EXPECT_EQ(v[5], 120);
}

TEST_F(IostatTest, WritesUnmeasuredAndNegativeTimes) {
  u32 p = global_os_var.page_size;
  os_io_req r = {};
  r.flags = OS_IO_READ;
  r.length = p;
  os_iostat_record(&r);  // start tick 0: not measured
  record(OS_IO_WRITE, p, 5);
  record(OS_IO_READ, p, -7);  // a clock that went backwards counts as 0
  os_iostat s;
  os_iostat_get_ex(&s);
  // Of the two reads only the one with a negative duration is counted, and it adds no time.
  EXPECT_EQ(s.sp_read.n_req, 1);
  EXPECT_EQ(s.sp_read.usec, 0);
  EXPECT_EQ(s.sp_write.n_req, 1);
  EXPECT_EQ(s.write_index, 1u);
  i64 v[6];
  os_iostat_get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(v[0], 1);  // writes are not reported here
}

TEST_F(IostatTest, RecentCountComesFromTheHost) {
  // SetUp has already initialised the statistics, and the host is asked for the count during
  // initialisation, so they are taken down and set up again once the hook is in place.
  os_iostat_deinit();
  global_os_hook.para_get = [](void*, i32, u32 row) -> i64 { return row == OS_PARA_QZX_IOSPEED_RECENT_COUNT ? 7 : 0; };
  os_iostat_init(nullptr);
  os_iostat s;
  os_iostat_get_ex(&s);
  EXPECT_EQ(s.recent_count, 7);
  record(OS_IO_READ, global_os_var.page_size, 1);
  os_iostat_set_recent_count(2);  // new empty rings; counters kept
  os_iostat_get_ex(&s);
  EXPECT_EQ(s.recent_count, 2);
  EXPECT_EQ(s.read_index, 0u);
  EXPECT_EQ(s.sp_read.n_req, 1);
}

}  // namespace
