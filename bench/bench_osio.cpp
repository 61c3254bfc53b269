// Page writes: 4096 pages of 8 KiB through os_io with two I/O thread pairs
// and IO_MODE 1 (writes merged into runs of adjacent pages), timed to the
// last completion (qz), against one os_pwrite a page on the calling thread
// (pwrite).  Both write the same file in the same page order.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "qz/os.h"

namespace {

constexpr u32 PAGE = 8192;
constexpr u32 N_PAGES = 4096;

// Raised on the I/O side and polled by the benchmark thread. The release increments pair with the
// acquire load in the wait loop.
std::atomic<u32> g_completed{0};

i64 para(void*, i32, u32 row) {
  // Only the I/O mode is switched on; any other parameter asked for reads as 0.
  if (row == OS_PARA_IO_MODE) return 1;
  return 0;
}

// The wait loop needs N_PAGES of these calls, one for each page, even where several pages went out
// in one merged write.
void notice(void*, void*, void*, u32) { g_completed.fetch_add(1, std::memory_order_release); }

// fd tells whether set-up worked: it is -1 after any failure tested here, and both benchmarks
// check it before they use the pages.
struct BenchFile {
  std::string path;
  int fd = -1;
  u8* frames = nullptr;
  os_page_ctl* pages = nullptr;
  BenchFile() {
    char tmpl[] = "/tmp/qzbench_osioXXXXXX";
    fd = mkstemp(tmpl);
    if (fd < 0) return;
    path = tmpl;
    // The file gets its full 4096 * 8192 bytes (32 MiB) up front, so the timed writes do not
    // extend it.
    if (ftruncate(fd, static_cast<off_t>(N_PAGES) * PAGE) != 0 ||
        posix_memalign(reinterpret_cast<void**>(&frames), 4096, static_cast<size_t>(N_PAGES) * PAGE) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    pages = static_cast<os_page_ctl*>(std::calloc(N_PAGES, sizeof(os_page_ctl)));
    for (u32 i = 0; i < N_PAGES; i++) {
      // memset keeps the low byte only, so page 257 is filled with 1, as page 1 is.
      std::memset(frames + static_cast<size_t>(i) * PAGE, static_cast<int>(i), PAGE);
      pages[i].frame = frames + static_cast<size_t>(i) * PAGE;
      pages[i].group = 1;
      pages[i].file = 1;
      pages[i].page_no = i;
    }
  }
  ~BenchFile() {
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
    std::free(frames);
    std::free(pages);
  }
};

void BM_io_write_qz(benchmark::State& state) {
  BenchFile f;
  if (f.fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  // The thread count and both hooks are in place before the I/O layer starts, and so before the
  // first request.
  global_os_var.n_io_thread = 2;
  global_os_hook.para_get = para;
  global_os_hook.io_notice = notice;
  os_file_sys_init(nullptr);
  for (auto _ : state) {
    // Reset before the first request, or early completions would be lost and the wait would never
    // end. No late notice from the previous iteration can slip in, because that one waited for all
    // its pages.
    g_completed.store(0);
    for (u32 i = 0; i < N_PAGES; i++)
      os_io(nullptr, f.fd, static_cast<u64>(i) * PAGE, f.pages[i].frame, PAGE, OS_IO_WRITE | OS_IO_NOTIFY,
            &f.pages[i], 0);
    while (g_completed.load(std::memory_order_acquire) < N_PAGES) os_thread_sleep_us(20);
  }
  // The layer is shut down before the hooks are cleared and before f releases the frames and the
  // file.
  os_file_sys_destory();
  global_os_hook.para_get = nullptr;
  global_os_hook.io_notice = nullptr;
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * N_PAGES * PAGE);
}
// Real time is needed because the writing happens on other threads, while the calling thread
// mostly sleeps.
BENCHMARK(BM_io_write_qz)->Name("io_write/qz/4096")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_io_write_pwrite(benchmark::State& state) {
  BenchFile f;
  if (f.fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  for (auto _ : state) {
    for (u32 i = 0; i < N_PAGES; i++)
      os_pwrite(f.fd, f.pages[i].frame, PAGE, static_cast<i64>(i) * PAGE, 0);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * N_PAGES * PAGE);
}
BENCHMARK(BM_io_write_pwrite)->Name("io_write/pwrite/4096")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
