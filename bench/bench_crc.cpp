// CRC-32C and CRC-32 throughput against ISA-L and zlib, the page checksum
// against a plain CRC-32C of the same page, and the cost of an event-log
// report while the log is off against an empty inline function.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "elog/crc.h"
#include "elog/elog.h"
#include "elog/page_chk.h"

namespace {

// Times checksum routines on a pseudo-random buffer, and a log call that reports nothing. The
// buffer comes from a generator with a fixed seed, so a given size has the same bytes in each
// benchmark; run builds it before timing and passes pointer and length to a lambda around one
// routine. check_peers runs during static initialization, ahead of the registrations at the end,
// and aborts the program if the libraries disagree.
std::vector<unsigned char> make_buf(size_t n) {
  std::vector<unsigned char> v(n);
  unsigned x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  return v;
}

template <typename F>
void run(benchmark::State& st, F f) {
  auto buf = make_buf(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    // Lets the buffer's address escape in each pass, so the compiler cannot compute the checksum
    // once and reuse it.
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(f(buf.data(), buf.size()));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void crc32c_qz(benchmark::State& st) {
  run(st, [](const unsigned char* p, size_t n) { return utl_calc_crc32c_fast(p, static_cast<u32>(n)); });
}
void crc32c_isal(benchmark::State& st) {
  // crc32_iscsi inverts neither its start value nor its result, so the all-ones seed and the final
  // complement are supplied here.
  run(st, [](unsigned char* p, size_t n) { return ~crc32_iscsi(p, static_cast<int>(n), 0xFFFFFFFFu); });
}
void crc32_qz(benchmark::State& st) {
  run(st, [](const unsigned char* p, size_t n) { return utl_calc_crc32(p, static_cast<u32>(n)); });
}
void crc32_zlib(benchmark::State& st) {
  run(st, [](const unsigned char* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); });
}
void crc32_isal(benchmark::State& st) {
  // This one inverts internally, as zlib's crc32 does, so it starts from 0.
  run(st, [](const unsigned char* p, size_t n) { return crc32_gzip_refl(0, p, n); });
}
void page_qz(benchmark::State& st) {
  // Type 255: CRC-32C with the page's checksum field left out.
  run(st, [](const unsigned char* p, size_t n) { return os_file_gen_page_checksum(p, 255, static_cast<u32>(n)); });
}
void page_crc32c(benchmark::State& st) {
  // Covers the whole page, the checksum field included, as the plain baseline for page_qz.
  run(st, [](const unsigned char* p, size_t n) { return utl_calc_crc32c_fast(p, static_cast<u32>(n)); });
}

inline void empty_report(i32, const char*, ...) {}

void elog_off_qz(benchmark::State& st) {
  int i = 0;
  for (auto _ : st) {
    elog_report_ex(EL_INFO, "value %d", i);
    // Changing i in each pass keeps the reported argument from being a constant.
    benchmark::DoNotOptimize(++i);
  }
}
void elog_off_empty(benchmark::State& st) {
  int i = 0;
  for (auto _ : st) {
    empty_report(EL_INFO, "value %d", i);
    benchmark::DoNotOptimize(++i);
  }
}

// The peers must compute the same checksums, or the comparison means nothing.
int check_peers() {
  // The 7 extra bytes leave a tail that is no multiple of 8, so the handling of leftovers is
  // compared too.
  auto b = make_buf(65536 + 7);
  const u32 n = static_cast<u32>(b.size());
  if (utl_calc_crc32c_fast(b.data(), n) != ~crc32_iscsi(b.data(), static_cast<int>(n), 0xFFFFFFFFu) ||
      utl_calc_crc32(b.data(), n) != crc32(0, b.data(), n) || utl_calc_crc32(b.data(), n) != crc32_gzip_refl(0, b.data(), n)) {
    std::fprintf(stderr, "bench_crc: peer checksums differ\n");
    std::abort();
  }
  return 0;
}
const int g_checked = check_peers();

}  // namespace

BENCHMARK(crc32c_qz)->Name("crc32c/qz")->Arg(8192)->Arg(65536);
BENCHMARK(crc32c_isal)->Name("crc32c/isal")->Arg(8192)->Arg(65536);
BENCHMARK(crc32_qz)->Name("crc32/qz")->Arg(8192)->Arg(65536);
BENCHMARK(crc32_zlib)->Name("crc32/zlib")->Arg(8192)->Arg(65536);
BENCHMARK(crc32_isal)->Name("crc32/isal")->Arg(8192)->Arg(65536);
BENCHMARK(page_qz)->Name("page_checksum/qz")->Arg(8192);
BENCHMARK(page_crc32c)->Name("page_checksum/crc32c")->Arg(8192);
// The benchmark does not read its argument; the 0 just appears in the printed name.
BENCHMARK(elog_off_qz)->Name("elog_off/qz")->Arg(0);
BENCHMARK(elog_off_empty)->Name("elog_off/empty_inline")->Arg(0);
