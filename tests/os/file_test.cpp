// Local files: opening, creating, locks, extension, zero-fill, truncation,
// deletion, raw devices, and the positional and sequential reads and writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "file_test_support.h"
#include "os/os_file.h"
#include "os/os_file_internal.h"
#include "os_test_support.h"

namespace {

// F_GETFD changes nothing and fails on a closed descriptor, so it serves as a probe.
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Tests replace single entries of g_os_fio to force failures or count calls. The table is global,
// so the copy taken when the fixture is built is put back after each test.
struct FileTest : ::testing::Test {
  SysfnGuard guard;
  os_fio_table saved = g_os_fio;
  TempDir t;
  void TearDown() override { g_os_fio = saved; }
};

// ---- opening --------------------------------------------------------------------

TEST_F(FileTest, PlainOpenAndCreateNeverTakeTheStandardDescriptors) {
  std::string existing = t / "existing", created = t / "created";
  write_file(existing, "data");
  // Runs in a child process because it closes the standard descriptors. The system hands out the
  // lowest free number, so a bare open would return 0 here; the handle must be above 2, and 0 to 2
  // must be free again afterwards.
  EXPECT_EXIT(
      {
        close(0);
        close(1);
        close(2);
        os_handle a = os_file_open_normal(existing.c_str());
        bool ok = a > 2 && !fd_open(0) && !fd_open(1) && !fd_open(2);
        os_handle b = os_file_create_normal(created.c_str());
        ok = ok && b > 2 && !fd_open(0) && !fd_open(1) && !fd_open(2);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileTest, OpenFailuresAndTheirReports) {
  LogCapture log;
  std::string missing = t / "missing";
  EXPECT_EQ(os_file_open_low_real("/dev/qz_no_such_device", 0, 0, 0, 0), -1);
  EXPECT_TRUE(log.lines.empty());  // nothing said for /dev
  EXPECT_EQ(os_file_open_low_real(missing.c_str(), 0, 0, 0, 0), -1);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_open_low_real error! desc: No such file or directory, path: " + missing +
                                    ", code: 2"));
  log.lines.clear();
  // The last argument chooses reporting: 0 fails silently, 1 logs the same failure.
  EXPECT_EQ(os_file_open_normal_rw(missing.c_str(), 0), -1);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(os_file_open_normal_rw(missing.c_str(), 1), -1);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_open_normal_rw error! path: '" + missing +
                                    "', code: 2, desc: No such file or directory"));
  // Directories and symbolic links are not data files; a directory is no plain file.
  EXPECT_EQ(os_file_open_low_real(t.path.c_str(), 0, 0, 1, 0), -1);
  write_file(t / "target", "x");
  // The link points to a regular file that opens under its own name below, so the refusal is due
  // to the link itself.
  ASSERT_EQ(symlink((t / "target").c_str(), (t / "link").c_str()), 0);
  EXPECT_EQ(os_file_open_low_real((t / "link").c_str(), 0, 0, 0, 0), -1);
  EXPECT_EQ(os_file_open_normal_ex(t.path.c_str()), -1);
  os_handle h = os_file_open_real((t / "target").c_str(), 0, 0, 0);
  ASSERT_GE(h, 3);
  // Close-on-exec keeps the handle from leaking into programs the process starts.
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(os_file_close(h), 1);
  EXPECT_EQ(os_file_close(-1), 0);
}

// A FIFO is no plain file: every plain open refuses it at once (a
// read-only open used to wait for a writer for ever); a regular file is
// read and written with blocking I/O.
TEST_F(FileTest, PlainOpenRefusesAFifoWithoutWaiting) {
  const std::string fifo = t / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The child sets a 5 second alarm, so an open that waits for a writer is killed and fails the
  // exit check instead of hanging the run.
  EXPECT_EXIT(
      {
        alarm(5);
        const bool refused = os_file_open_normal(fifo.c_str()) == -1 && os_file_open_normal_rd(fifo.c_str(), 0) == -1 &&
                             os_file_open_normal_ex(fifo.c_str()) == -1 && os_file_open_normal_rw(fifo.c_str(), 0) == -1;
        _exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  write_file(t / "plain", "x");
  for (const os_handle h : {os_file_open_normal((t / "plain").c_str()), os_file_open_normal_rd((t / "plain").c_str(), 0)}) {
    ASSERT_GE(h, 3);
    // The handle must come back without O_NONBLOCK, whatever the open used to avoid waiting.
    EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(os_file_close(h), 1);
  }
}

// The exclusive open waits while another process holds the range.
TEST_F(FileTest, ExclusiveOpenWaitsForAnotherProcess) {
  std::string path = t / "lock";
  write_file(path, "0123456789");
  // The child sends one byte through this pipe once it holds the lock, so the parent cannot try
  // for the lock too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Record locks belong to a process and do not conflict within it, so a second process has to
  // hold the range.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = 10;
    if (fcntl(fd, F_SETLK, &lk) != 0) _exit(2);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    // Holds the lock for 300 ms; the exit then releases it. _exit also keeps the child from
    // running the rest of the test program.
    usleep(300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto t0 = std::chrono::steady_clock::now();
  // A value that success does not produce, so the 0 below must have been stored by the call.
  i32 code = 99;
  os_handle h = os_file_open_exclusive(path.c_str(), 0, 10, &code);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(h, 0);
  EXPECT_EQ(code, 0);
  // Half of the 300 ms hold, which leaves room for a delay between the child's byte and the start
  // of the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_EQ(os_file_close_exclusive(h, 0, 10), 1);
  int st;
  waitpid(pid, &st, 0);
  // A status of 2 or 3 means that the child could not take the lock or send its byte.
  EXPECT_EQ(WEXITSTATUS(st), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FileTest, ExclusiveOpenReportsLockAndOpenFailures) {
  static int locked_fd;
  locked_fd = -1;
  // Fails every lock request and remembers the descriptor, so the test can see afterwards whether
  // it was closed.
  g_os_fio.fcntl_lock = [](int fd, int, struct flock*) {
    locked_fd = fd;
    errno = EDEADLK;
    return -1;
  };
  std::string path = t / "lock";
  write_file(path, "x");
  i32 code = 0;
  EXPECT_EQ(os_file_open_exclusive(path.c_str(), 0, 10, &code), -1);
  EXPECT_EQ(code, EC_LOCK_FAIL);
  ASSERT_GE(locked_fd, 0);
  EXPECT_FALSE(fd_open(locked_fd));  // closed by the failed lock
  // Both failures return -1; only the code tells a lock that failed from a file that could not be
  // opened.
  EXPECT_EQ(os_file_open_exclusive((t / "missing").c_str(), 0, 10, &code), -1);
  EXPECT_EQ(code, EC_FILE_OPEN_FAILURE);
}

// ---- creating and extending ----------------------------------------------------

TEST_F(FileTest, DataFileCreateExtendsByWritingOrReserving) {
  struct Case {
    const char* name;
    i64 size;
    i32 fast;
    off_t want;
  } cases[] = {
      {"zero", 0, 0, 0},          // returned without extension
      {"small", 4096, 0, 8192},   // an 8192-byte tail write from offset 0
      {"large", 20000, 0, 20000},
      {"reserved", 4096, 1, 4096},
  };
  for (auto& c : cases) {
    // Chooses how the file grows. Writing puts down a tail of 8192 bytes, so a size of 4096 ends
    // up as 8192; reserving space gives exactly 4096.
    global_os_var.fast_extend = c.fast;
    std::string p = t / c.name;
    os_handle h = os_file_create(nullptr, p.c_str(), c.size, 0);
    ASSERT_GE(h, 0) << c.name;
    struct stat st;
    ASSERT_EQ(fstat(h, &st), 0);
    EXPECT_EQ(st.st_size, c.want) << c.name;
    EXPECT_EQ(read_file(p), std::string(static_cast<size_t>(c.want), '\0')) << c.name;
    EXPECT_EQ(os_file_close(h), 1);
  }
  EXPECT_EQ(os_file_create(nullptr, (t / "small").c_str(), 0, 0), -1);  // exists
}

TEST_F(FileTest, FailedReserveFallsBackOrRemovesTheFile) {
  global_os_var.fast_extend = 1;
  // This entry returns the error number itself instead of setting errno. EOPNOTSUPP means that
  // space cannot be reserved here, so the file is extended by writing and still reaches its full
  // size.
  g_os_fio.fallocate = [](int, off_t, off_t) { return EOPNOTSUPP; };
  os_handle h = os_file_create(nullptr, (t / "a").c_str(), 16384, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(os_file_size_in_bytes(h), 16384u);
  os_file_close(h);

  LogCapture log;
  // Other errors such as EIO get no fallback: the create fails.
  g_os_fio.fallocate = [](int, off_t, off_t) { return EIO; };
  EXPECT_EQ(os_file_create(nullptr, (t / "b").c_str(), 16384, 0), -1);
  EXPECT_FALSE(path_exists(t / "b"));  // a failed extension removes the file
  bool said = false;
  for (auto& l : log.lines) said |= l.second.rfind("os_file_extend error! handle: ", 0) == 0;
  EXPECT_TRUE(said);
}

TEST_F(FileTest, ExtendByWritingFillsWithFA) {
  static int notices;
  notices = 0;
  global_os_hook.io_notice = [](void*, void*, void*, u32 flags) {
    EXPECT_EQ(flags, OS_IO_WRITE | OS_IO_SYNC);
    notices++;
  };
  // Both kinds must leave the same bytes, but only one calls the notice hook: each file takes
  // three chunks, and the total over both is 3, not 6.
  for (i32 kind : {4, 0}) {
    std::string p = t / ("f" + std::to_string(kind));
    write_file(p, std::string(100, 'a'));
    os_handle h = os_file_open_normal(p.c_str());
    ASSERT_GE(h, 0);
    // Adds 70000 bytes from offset 100, so the file ends at 70100 and the first 100 bytes stay as
    // they were.
    EXPECT_EQ(os_file_extend_normal(nullptr, h, 100, 70000, kind), 1);
    std::string got = read_file(p);
    ASSERT_EQ(got.size(), 70100u);
    EXPECT_EQ(got.substr(0, 100), std::string(100, 'a'));
    EXPECT_EQ(got.substr(100), std::string(70000, '\xFA')) << kind;
    os_file_close(h);
  }
  // Chunks end on 32 KiB boundaries: 100..32768, ..65536, ..70100.
  EXPECT_EQ(notices, 3);
}

TEST_F(FileTest, ClearWritesZerosAcrossChunks) {
  std::string p = t / "c";
  write_file(p, std::string(1536 * 1024, 'x'));
  os_handle h = os_file_open_normal(p.c_str());
  ASSERT_GE(h, 0);
  static int writes;
  writes = 0;
  // Counts the writes and passes them on, so the content can be checked as well.
  g_os_fio.pwrite = [](int fd, const void* b, size_t n, off_t off) {
    writes++;
    return ::pwrite(fd, b, n, off);
  };
  // The range runs from the second argument up to, but not including, the third. Equal offsets
  // make an empty range, which succeeds without a write.
  EXPECT_EQ(os_file_clear(h, 100, 100, 0), 1);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(os_file_clear(h, 10, 1536 * 1024 - 10, 1), 1);
  // The 1572844 bytes between the two borders are more than one write takes.
  EXPECT_EQ(writes, 2);
  std::string got = read_file(p);
  EXPECT_EQ(got, std::string(10, 'x') + std::string(1536 * 1024 - 20, '\0') + std::string(10, 'x'));
  os_file_close(h);
}

// ---- truncation and deletion ------------------------------------------------------

TEST_F(FileTest, TruncateAndDelete) {
  std::string p = t / "d";
  write_file(p, std::string(5000, 'y'));
  os_handle h = os_file_open_normal(p.c_str());
  EXPECT_EQ(os_file_trunc(nullptr, h, 1000), 1);
  EXPECT_EQ(os_file_size_in_bytes(h), 1000u);
  EXPECT_EQ(os_file_trunc_normal(h, 10), 1);
  EXPECT_EQ(read_file(p), std::string(10, 'y'));
  os_file_close(h);
  EXPECT_EQ(os_file_delete(p.c_str()), 1);
  EXPECT_FALSE(path_exists(p));
  EXPECT_EQ(os_file_delete(p.c_str()), 1);  // a missing file counts as deleted
  // Zero-filling needs the file to be there, so with this setting a missing file is a failure.
  global_os_var.secure_clear = 1;
  EXPECT_EQ(os_file_delete(p.c_str()), 0);  // ...unless it must be zero-filled first
}

TEST_F(FileTest, SecureDeleteZeroFillsTheContentFirst) {
  global_os_var.secure_clear = 1;
  std::string p = t / "secret", other = t / "other-name";
  write_file(p, std::string(3000, 's'));
  // A second hard link keeps the content reachable after the first name is deleted, so the test
  // can read what was left on disk.
  ASSERT_EQ(link(p.c_str(), other.c_str()), 0);
  EXPECT_EQ(os_file_delete(p.c_str()), 1);
  EXPECT_FALSE(path_exists(p));
  // The length is still 3000: the content was overwritten in place, not cut off.
  EXPECT_EQ(read_file(other), std::string(3000, '\0'));
}

TEST_F(FileTest, RawDeviceHeaderSizeTruncateAndDelete) {
  LoopDevice loop(t / "img", 1 << 20);
  SKIP_WITHOUT_LOOP(loop);
  u32 p = global_os_var.page_size;
  // The device holds 1 MiB and the request is for 2 MiB, so the create is refused.
  EXPECT_EQ(os_file_create(nullptr, loop.dev.c_str(), 2 << 20, 0), -1);  // bigger than the device
  os_handle h = os_file_create(nullptr, loop.dev.c_str(), 5 * static_cast<i64>(p), 0);
  ASSERT_GE(h, 0);
  // What is written to the loop device ends up in its backing file, where the header can be read
  // as plain bytes.
  std::string img = read_file(loop.backing);
  ASSERT_GE(img.size(), 144u);
  u32 pages;
  // A raw device has no file length of its own to set, so the size is kept in the header: a 4-byte
  // page count at offset 140, with zeros before it.
  memcpy(&pages, img.data() + 140, 4);
  EXPECT_EQ(pages, 5u);
  EXPECT_EQ(img.substr(0, 140), std::string(140, '\0'));
  // The size comes from the stored page count, 5 pages, and not from the 1 MiB device.
  EXPECT_EQ(os_file_size_in_bytes(h), 5u * p);
  // Truncation is refused on a device, and the size read afterwards has not changed.
  EXPECT_EQ(os_file_trunc(nullptr, h, 0), 0);
  EXPECT_EQ(os_file_trunc_normal(h, 0), 0);
  EXPECT_EQ(os_file_size_in_bytes(h), 5u * p);
  EXPECT_EQ(os_file_close(h), 1);
  // Deleting a raw device reports success but leaves the device node in place.
  EXPECT_EQ(os_file_delete(loop.dev.c_str()), 1);
  EXPECT_TRUE(path_exists(loop.dev));
}

TEST_F(FileTest, FlushFailureIsReportedExceptOnRawDevices) {
  LogCapture log;
  // Stays in force for the whole test, so the flush of the loop device at the end meets the same
  // EIO and must still return 1.
  g_os_fio.fdatasync = [](int) {
    errno = EIO;
    return -1;
  };
  std::string p = t / "f";
  write_file(p, "x");
  os_handle h = os_file_open_normal_noerr(p.c_str());
  EXPECT_EQ(os_file_flush(h), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_flush error! handle: " + std::to_string(h) +
                                    ", ret: -1, code: 5, desc: Input/output error"));
  os_file_close_normal_ex(h);
  LoopDevice loop(t / "img", 1 << 20);
  SKIP_WITHOUT_LOOP(loop);
  EXPECT_EQ(os_file_flush(loop.dev_fd), 1);
}

// ---- reads and writes ------------------------------------------------------------

TEST_F(FileTest, PositionalReadsAndWrites) {
  std::string p = t / "rw";
  write_file(p, std::string(12288, 'r'));
  os_handle h = os_file_open_normal(p.c_str());
  std::vector<u8> buf(8192);
  {
    LogCapture log;
    // Asks for bytes 8192 to 16384 of a file that ends at 12288. A partial read counts as a
    // failure and leaves exactly one line in the log.
    EXPECT_EQ(os_file_read_by_offset(h, 8192, buf.data(), 8192), 0);  // ends 4096 bytes early
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, EL_ERROR);
    EXPECT_EQ(log.lines[0].second.rfind("os_file_read_by_offset [pread] error! handle: ", 0), 0u);
  }
  i64 got = -1;
  // This form accepts a read at end of file and reports 0 bytes through got; the next call, which
  // has no way to report a count, treats the same read as a failure.
  EXPECT_EQ(os_file_read_by_offset_normal_low(h, 12288, buf.data(), 100, &got), 1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(os_file_read_by_offset_normal(h, 12288, buf.data(), 100), 0);
  EXPECT_EQ(os_file_write_by_offset(h, 4, "abcd", 4), 1);
  // Three bytes from 12286 end at 12289, so the file grows by one byte.
  EXPECT_EQ(os_file_write_by_offset_normal(h, 12286, "XYZ", 3), 1);
  EXPECT_EQ(os_file_read_by_offset_normal(h, 0, buf.data(), 8), 1);
  EXPECT_EQ(memcmp(buf.data(), "rrrrabcd", 8), 0);
  EXPECT_EQ(os_file_size_in_bytes(h), 12289u);
  // Without a registered copy reader the range is read normally.
  EXPECT_EQ(os_file_nth_copy_read_by_offset(nullptr, h, 2, 0, buf.data(), 8), 1);
  EXPECT_EQ(memcmp(buf.data(), "rrrrabcd", 8), 0);
  os_file_close(h);
  // Returns the errno value rather than 0 or 1; the handle was closed just above, hence EBADF.
  EXPECT_EQ(os_file_write_by_offset_no_halt(h, 0, "x", 1, 0), EBADF);
}

TEST_F(FileTest, SequentialReadsAndWrites) {
  std::string p = t / "seq";
  os_handle h = os_file_create_normal(p.c_str());
  ASSERT_GE(h, 0);
  // Starts at 9 so that the 0 after the empty write must have been stored by the call.
  u32 n = 9;
  EXPECT_EQ(os_file_write_normal(h, "", 0, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(os_file_write_normal(h, "hello", 5, &n), 1);
  EXPECT_EQ(n, 5u);
  // The write left the file position at 5; without going back to 0 the read would find nothing.
  lseek(h, 0, SEEK_SET);
  char buf[16];
  EXPECT_EQ(os_file_read_normal(h, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "hello");
  // End of file is a success with a count of 0, so callers must look at the count to know when to
  // stop.
  EXPECT_EQ(os_file_read_normal(h, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 0u);
  os_file_close_normal(h);
  EXPECT_EQ(os_file_read_normal(-7, buf, sizeof buf, &n), 0);  // ASM handles are not read this way
  EXPECT_EQ(n, 0u);
}

}  // namespace
