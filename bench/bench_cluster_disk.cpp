// Shared-disk cluster storage: the kind-4 block checksum, a heartbeat on a
// three-copy voting file (timestamp write to a majority, then a checked
// read), and block loads and range flushes of a three-copy registry,
// against the same writes, syncs and reads done by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dcr_dll/dcr_disk.h"
#include "qz/dcr.h"
#include "qz/elog.h"
#include "support/dcr_fixture.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// Pairs library calls with hand-written equivalents for four jobs: checksumming a buffer, beating
// on a voting file, loading a registry block and flushing one. Copies and Registry build their
// backing files in the constructor and delete them in the destructor, so each storage benchmark
// works on a fresh set and its setup stays outside the timed loop. The files are meant for tmpfs,
// where a sync waits for no device, so the times show mostly processor and system call cost.
constexpr int COPIES = 3;

// A linear congruential generator with a fixed start, so both checksum benchmarks get identical
// bytes. Bits 16 to 23 are taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

void kind4_qz(benchmark::State& st) {
  const auto buf = random_bytes(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(dcr_chksum(buf.data(), uint32_t(buf.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
void kind4_bytewise(benchmark::State& st) {
  const auto buf = random_bytes(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(os_file_gen_checksum(buf.data(), uint32_t(buf.size()), 4));
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(kind4_qz)->Name("kind4/qz")->Arg(65536);
BENCHMARK(kind4_bytewise)->Name("kind4/bytewise")->Arg(65536);

// Three copy files in tmpfs.
struct Copies {
  std::string dir;
  std::vector<std::string> paths;
  Copies() {
    char tmpl[] = "/dev/shm/qzbench_vtdXXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char* d = mkdtemp(tmpl);
    dir = d != nullptr ? d : "/tmp";
    for (int i = 0; i < COPIES; ++i) {
      paths.push_back(dir + "/c" + std::to_string(i));
      int fd = open(paths.back().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        // Extends the file to 1 MiB of zeros, so the block that vtd_beat_plain reads and writes at
        // offset 8704 lies inside it.
        if (ftruncate(fd, 1 << 20) != 0) perror("ftruncate");
        close(fd);
      }
    }
  }
  ~Copies() {
    // The files go first because rmdir removes only an empty directory.
    for (auto& p : paths) unlink(p.c_str());
    rmdir(dir.c_str());
  }
};

void vtd_beat_qz(benchmark::State& st) {
  Copies c;
  vtd3_io_obj slots[COPIES];
  // Each slot is initialised, then given its copy number, open handle and path, all before the
  // engine starts on the three of them.
  for (int i = 0; i < COPIES; ++i) {
    vtd3_io_obj_init(&slots[i]);
    vtd3_io_obj_info_set(&slots[i], 0, uint16_t(i), os_file_open_real(c.paths[size_t(i)].c_str(), 4, 0, 0), -1,
                         VTD3_DCRV_OK, c.paths[size_t(i)].c_str(), 0);
  }
  vtd3_sys_engine_start(slots, COPIES, 1 << 20, 1, 0);
  u64 ts = 0;
  for (auto _ : st) {
    if (vtd3_blk_timestamp_flush(0, 1, 0, 4, 169, nullptr, nullptr) != 0) st.SkipWithError("flush");
    if (vtd3_blk_timestamp_read(0, 1, &ts, 0) != 0) st.SkipWithError("read");
    benchmark::DoNotOptimize(ts);
  }
  // Stops the engine before c goes out of scope and its destructor unlinks the files.
  vtd3_sys_engine_stop();
}

// One beat by hand: write and sync the block on each copy in turn, then read all three back. The
// offset 2 * 4096 + 512 is 8704, a multiple of 512.
void vtd_beat_plain(benchmark::State& st) {
  Copies c;
  int fds[COPIES];
  for (int i = 0; i < COPIES; ++i) fds[i] = open(c.paths[size_t(i)].c_str(), O_RDWR);
  alignas(512) uint8_t blk[512] = {};
  alignas(512) uint8_t in[512];
  u64 ver = 0;
  for (auto _ : st) {
    ++ver;
    // Stores the counter in the first eight bytes, lowest byte first, so each beat writes a
    // different block: 258 becomes 02 01 and then zeros.
    for (int b = 0; b < 8; ++b) blk[b] = uint8_t(ver >> (8 * b));
    for (int i = 0; i < COPIES; ++i) {
      if (pwrite(fds[i], blk, 512, 2 * 4096 + 512) != 512 || fdatasync(fds[i]) != 0) st.SkipWithError("write");
    }
    for (int i = 0; i < COPIES; ++i)
      if (pread(fds[i], in, 512, 2 * 4096 + 512) != 512) st.SkipWithError("read");
    benchmark::DoNotOptimize(in);
  }
  for (int fd : fds) close(fd);
}
// Wall-clock time is used because waiting in system calls, or work on other threads, doesn't show
// in this thread's processor time.
BENCHMARK(vtd_beat_qz)->Name("vtd_beat/qz/512")->UseRealTime();
BENCHMARK(vtd_beat_plain)->Name("vtd_beat/plain/512")->UseRealTime();

// A three-copy registry set in tmpfs, opened through the front.  The set
// is reached through a link in /tmp: a directory named below "/dev" is
// searched for raw devices.
struct Registry {
  std::string real;
  std::string dir;
  std::vector<std::string> paths;
  // Stays false if a copy can't be written or dcr3_sys_init returns nonzero; the library
  // benchmarks check it and skip with an error.
  bool open = false;
  Registry() {
    char tmpl[] = "/dev/shm/qzbench_dcrXXXXXX";
    char* d = mkdtemp(tmpl);
    real = d != nullptr ? d : "/tmp";
    // Reuses the last path component: /dev/shm/qzbench_dcrAb12Cd is linked as
    // /tmp/qzbench_dcrAb12Cd. If the link can't be made, dir falls back to the real directory.
    dir = "/tmp/" + real.substr(real.rfind('/') + 1);
    if (symlink(real.c_str(), dir.c_str()) != 0) dir = real;
    for (int i = 0; i < COPIES; ++i) paths.push_back(dir + "/r" + std::to_string(i) + ".asm");
    dcrfx::Image img;
    img.header(261, 1, "/vtd");
    img.group(0, 2, "GRP_CSS", {0});
    img.endpoint(2, 0, 0, "CSS0", "10.0.0.1", 9341);
    dcrfx::SetSpec layout;
    for (int i = 0; i < COPIES; ++i)
      if (!dcrfx::write_multi(paths[size_t(i)], layout, uint16_t(i), paths, &img)) return;
    char msg[512];
    open = dcr3_sys_init(nullptr, dir.c_str(), 0, 0, msg, nullptr) == 0;
  }
  ~Registry() {
    // The order matters: the registry is shut down before its files vanish, and the files are
    // unlinked before the link, because their paths lead through it. The real directory goes last,
    // once empty.
    dcr3_sys_destroy(nullptr);
    for (auto& p : paths) unlink(p.c_str());
    if (dir != real) unlink(dir.c_str());
    rmdir(real.c_str());
  }
  // Image offset of the benchmarked block: a group block or an endpoint block.
  static uint32_t block(int64_t bytes) { return bytes <= 4096 ? 4096u : 0x101000u; }
  // Must agree with block(): 4096 bytes means kind 1 at offset 4096, a larger size kind 2 at
  // 0x101000.
  static int kind(int64_t bytes) { return bytes <= 4096 ? 1 : 2; }
  // The image begins 16 MiB into each file. The library takes offsets within the image, while the
  // plain versions add this: the 4096-byte block is at 16,781,312.
  static constexpr uint64_t IMAGE_AT = 16ull << 20;
};

void dcr_load_qz(benchmark::State& st) {
  Registry r;
  if (!r.open) {
    st.SkipWithError("open");
    return;
  }
  const uint32_t len = uint32_t(st.range(0));
  std::vector<uint8_t> dst(len);
  for (auto _ : st) benchmark::DoNotOptimize(dcr3_load_from_disk(dst.data(), Registry::block(len), len, Registry::kind(len)));
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
void dcr_load_pread(benchmark::State& st) {
  Registry r;
  const uint32_t len = uint32_t(st.range(0));
  int fds[COPIES];
  for (int i = 0; i < COPIES; ++i) fds[i] = open(r.paths[size_t(i)].c_str(), O_RDONLY);
  void* bufs[COPIES];
  // aligned_alloc expects a size that is a multiple of the alignment, which holds for the
  // registered sizes 4096 and 65536.
  for (auto& b : bufs) b = aligned_alloc(4096, len);
  for (auto _ : st) {
    for (int i = 0; i < COPIES; ++i)
      if (pread(fds[i], bufs[i], len, off_t(Registry::IMAGE_AT + Registry::block(len))) != ssize_t(len))
        st.SkipWithError("read");
    benchmark::DoNotOptimize(bufs[0]);
  }
  for (auto& b : bufs) free(b);
  for (int fd : fds) close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
void dcr_flush_qz(benchmark::State& st) {
  Registry r;
  if (!r.open) {
    st.SkipWithError("open");
    return;
  }
  const uint32_t len = uint32_t(st.range(0));
  // Passes just an offset and a length, no buffer: the data to write is the library's own.
  for (auto _ : st) dcr3_flush_to_disk(Registry::block(len), len);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
void dcr_flush_pwrite(benchmark::State& st) {
  Registry r;
  const uint32_t len = uint32_t(st.range(0));
  int fds[COPIES];
  for (int i = 0; i < COPIES; ++i) fds[i] = open(r.paths[size_t(i)].c_str(), O_RDWR);
  void* buf = aligned_alloc(4096, len);
  // The filler overwrites the block's real contents, but in this benchmark's own set, which the
  // destructor deletes.
  std::memset(buf, 0x5A, len);
  for (auto _ : st) {
    // Each copy is written and synced before the next is touched, so an iteration costs three
    // writes and three syncs in sequence.
    for (int i = 0; i < COPIES; ++i)
      if (pwrite(fds[i], buf, len, off_t(Registry::IMAGE_AT + Registry::block(len))) != ssize_t(len) ||
          fdatasync(fds[i]) != 0)
        st.SkipWithError("write");
  }
  free(buf);
  for (int fd : fds) close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
// The two sizes also pick the block: 4096 loads the group block, 65536 the endpoint block.
BENCHMARK(dcr_load_qz)->Name("dcr_load/qz")->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(dcr_load_pread)->Name("dcr_load/pread")->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(dcr_flush_qz)->Name("dcr_flush/qz")->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(dcr_flush_pwrite)->Name("dcr_flush/pwrite")->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
