// Shared-disk cluster storage: the kind-4 block checksum, and a heartbeat
// on a three-copy voting file (timestamp write to a majority, then a
// checked read) against the same writes, syncs and reads done by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dcr_dll/dcr_disk.h"
#include "qz/elog.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

constexpr int COPIES = 3;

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
    char* d = mkdtemp(tmpl);
    dir = d != nullptr ? d : "/tmp";
    for (int i = 0; i < COPIES; ++i) {
      paths.push_back(dir + "/c" + std::to_string(i));
      int fd = open(paths.back().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        if (ftruncate(fd, 1 << 20) != 0) perror("ftruncate");
        close(fd);
      }
    }
  }
  ~Copies() {
    for (auto& p : paths) unlink(p.c_str());
    rmdir(dir.c_str());
  }
};

void vtd_beat_qz(benchmark::State& st) {
  Copies c;
  vtd3_io_obj slots[COPIES];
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
  vtd3_sys_engine_stop();
}

void vtd_beat_plain(benchmark::State& st) {
  Copies c;
  int fds[COPIES];
  for (int i = 0; i < COPIES; ++i) fds[i] = open(c.paths[size_t(i)].c_str(), O_RDWR);
  alignas(512) uint8_t blk[512] = {};
  alignas(512) uint8_t in[512];
  u64 ver = 0;
  for (auto _ : st) {
    ++ver;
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
BENCHMARK(vtd_beat_qz)->Name("vtd_beat/qz/512")->UseRealTime();
BENCHMARK(vtd_beat_plain)->Name("vtd_beat/plain/512")->UseRealTime();

}  // namespace
