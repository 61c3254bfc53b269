// I/O statistics recorded by several threads while others read them and
// replace the rings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_io.h"
#include "os/os_pio.h"
#include "os/os_var.h"

// Four writers record requests while one reader sums the statistics and every fiftieth round
// replaces the rings. The reader stops only after the writers are joined, so both kinds of work
// overlap, and the final counters must hold every record despite the ring changes.
TEST(IostatConcurrency, RecordsReadsAndRingChangesInterleave) {
  os_iostat_init(nullptr);
  constexpr int k_threads = 4, k_each = 2000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int round = 0;
    while (!done.load()) {
      i64 v[6];
      os_iostat_get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
      EXPECT_LE(v[3], v[0]);
      if (++round % 50 == 0) os_iostat_set_recent_count(3 + round % 7);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < k_threads; t++)
    writers.emplace_back([t] {
      for (int i = 0; i < k_each; i++) {
        os_io_req r = {};
        r.flags = (i + t) % 2 == 0 ? OS_IO_READ : OS_IO_WRITE;
        r.length = global_os_var.page_size;
        // The start tick must not be 0, which marks a request as unmeasured.
        r.start_tick = 1;
        r.end_tick = 3;
        os_iostat_record(&r);
      }
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  os_iostat s;
  os_iostat_get_ex(&s);
  EXPECT_EQ(s.sp_read.n_req + s.sp_write.n_req, k_threads * k_each);
  // Each record takes 3 - 1 = 2, so 8000 records add up to 16000.
  EXPECT_EQ(s.sp_read.usec + s.sp_write.usec, 2 * k_threads * k_each);
  os_iostat_deinit();
}
