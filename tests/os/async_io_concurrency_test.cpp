// Asynchronous I/O under load: host threads issue mixed page reads and
// writes through two I/O thread pairs while the host pauses the cluster and
// suspends I/O midway.  Every request must complete exactly once, reads
// must see the last completed write, the file must equal the model image
// and every slot must be free again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "async_io_support.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int REQUESTS_PER_THREAD = 2000;  // ThreadSanitizer runs about 20 times slower
#else
constexpr int REQUESTS_PER_THREAD = 20000;
#endif
constexpr int HOST_THREADS = 8;
constexpr u32 PAGES_PER_THREAD = 24;
constexpr u32 PAGE = 8192;

// A host page: its record, frame, the version last written and whether a
// request for it is in flight (one at a time, as a buffer pool does).
struct LoadPage {
  os_page_ctl ctl{};
  alignas(512) u8 frame[PAGE];
  std::atomic<u32> version{0};
  std::atomic<u32> pending_version{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> reading{0};
};

std::vector<std::unique_ptr<LoadPage>>* g_pages = nullptr;
std::atomic<int> g_double_completion{0};
std::atomic<int> g_bad_read{0};
std::atomic<i64> g_done{0};

void fill(u8* frame, u32 page_no, u32 version) {
  u64 word = static_cast<u64>(page_no) << 32 | version;
  for (u32 i = 0; i < PAGE / 8; i++) std::memcpy(frame + i * 8, &word, 8);
}

bool holds(const u8* frame, u32 page_no, u32 version) {
  u64 word = static_cast<u64>(page_no) << 32 | version;
  for (u32 i = 0; i < PAGE / 8; i++)
    if (std::memcmp(frame + i * 8, &word, 8) != 0) return false;
  return true;
}

void on_complete(void*, os_page_ctl* ctl, u32 flags) {
  LoadPage* p = (*g_pages)[ctl->page_no].get();
  if ((flags & OS_IO_READ) != 0) {
    if (!holds(p->frame, ctl->page_no, p->version.load())) g_bad_read++;
  } else {
    p->version.store(p->pending_version.load());
  }
  g_done++;
  if (p->in_flight.exchange(0) != 1) g_double_completion++;
}

struct AsyncIoLoad : AsyncIoFixture, ::testing::WithParamInterface<int> {};

TEST_P(AsyncIoLoad, EveryRequestCompletesOnceAndTheFileMatchesTheModel) {
  const u32 n_pages = HOST_THREADS * PAGES_PER_THREAD;
  std::vector<std::unique_ptr<LoadPage>> pages;
  for (u32 i = 0; i < n_pages; i++) {
    pages.push_back(std::make_unique<LoadPage>());
    LoadPage* p = pages.back().get();
    p->ctl.frame = p->frame;
    p->ctl.group = 1;
    p->ctl.file = 1;
    p->ctl.page_no = i;
    fill(p->frame, i, 0);
    ASSERT_EQ(pwrite(fd, p->frame, PAGE, static_cast<off_t>(i) * PAGE), static_cast<ssize_t>(PAGE));
  }
  g_pages = &pages;
  g_double_completion = 0;
  g_bad_read = 0;
  g_done = 0;
  RecordingHost::on_complete = on_complete;
  RecordingHost::io_mode = GetParam();
  RecordingHost::monitor = 1;
  RecordingHost::node = 2;  // a cluster node: the threads honour the pause
  start(2);

  std::vector<std::thread> hosts;
  for (int t = 0; t < HOST_THREADS; t++) {
    hosts.emplace_back([&, t] {
      u32 seed = 0x9E3779B9u * static_cast<u32>(t + 1);
      for (int i = 0; i < REQUESTS_PER_THREAD; i++) {
        seed = seed * 1664525u + 1013904223u;
        // A page of this thread's own share that has nothing in flight.
        LoadPage* p = nullptr;
        for (u32 k = 0;; k++) {
          u32 idx = static_cast<u32>(t) * PAGES_PER_THREAD + ((seed >> 8) + k) % PAGES_PER_THREAD;
          LoadPage* c = pages[idx].get();
          if (c->in_flight.load() == 0) {
            p = c;
            break;
          }
          if (k % PAGES_PER_THREAD == PAGES_PER_THREAD - 1) std::this_thread::yield();
        }
        p->in_flight = 1;
        u64 off = static_cast<u64>(p->ctl.page_no) * PAGE;
        if ((seed >> 4) % 3 == 0) {
          os_io(nullptr, fd, off, p->frame, PAGE, OS_IO_READ | OS_IO_NOTIFY, &p->ctl, 0);
        } else {
          u32 v = p->version.load() + 1;
          p->pending_version = v;
          fill(p->frame, p->ctl.page_no, v);
          os_io(nullptr, fd, off, p->frame, PAGE, OS_IO_WRITE | OS_IO_NOTIFY, &p->ctl, 0);
        }
      }
    });
  }
  const i64 total = static_cast<i64>(HOST_THREADS) * REQUESTS_PER_THREAD;
  // Midway: a cluster pause, then the host's suspend answer.
  ASSERT_TRUE(wait_for([&] { return g_done.load() >= total / 3; }));
  __atomic_store_n(&g_io_stop, OS_IO_STOP_PAUSE, __ATOMIC_SEQ_CST);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  __atomic_store_n(&g_io_stop, OS_IO_STOP_RUNNING, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(wait_for([&] { return g_done.load() >= 2 * total / 3; }));
  RecordingHost::suspend = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  RecordingHost::suspend = 0;
  for (auto& h : hosts) h.join();
  ASSERT_TRUE(wait_for([&] { return g_done.load() == total; }));

  EXPECT_EQ(g_double_completion.load(), 0);
  EXPECT_EQ(g_bad_read.load(), 0);
  ASSERT_TRUE(wait_for([&] { return free_slots() == 128; }));
  os_iostat st{};
  os_iostat_get_ex(&st);
  EXPECT_EQ(st.sp_read.n_pages + st.mp_read.n_pages + st.sp_write.n_pages + st.mp_write.n_pages, total);
  std::vector<u8> page(PAGE);
  for (u32 i = 0; i < n_pages; i++) {
    ASSERT_EQ(pread(fd, page.data(), PAGE, static_cast<off_t>(i) * PAGE), static_cast<ssize_t>(PAGE));
    EXPECT_TRUE(holds(page.data(), i, pages[i]->version.load())) << "page " << i;
  }
  os_file_sys_destory();
  started = false;
  EXPECT_EQ(os_sys_get()->n_stopped, 4u);
  g_pages = nullptr;
}

INSTANTIATE_TEST_SUITE_P(IoMode, AsyncIoLoad, ::testing::Values(0, 1));

}  // namespace
