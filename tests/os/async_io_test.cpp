// Asynchronous I/O: run collection on a hand-made queue, the merged write,
// queue choice, slow-transfer event, held slots, the slot queries and the
// page-write tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "async_io_support.h"
#include "elog/elog.h"

namespace {

// A request queue built by the test, with slots that it owns.
struct HandQueue {
  // Value-initialised, so both ends start null and the count at 0, which add() relies on to tell
  // an empty queue.
  os_io_queue q{};
  // Requests and pages are held by pointer, so the addresses linked into the queue stay valid when
  // these vectors grow.
  std::vector<std::unique_ptr<os_io_req>> slots;
  std::vector<std::unique_ptr<os_page_ctl>> pages;
  HandQueue() {
    os_mutex2_create(&q.mutex);
    os_cond_create(&q.cond, 0);
    os_semaphore_create2(&q.sema, 0);
  }
  // Frees only the synchronisation objects. The requests belong to `slots`, so they are released
  // the same way whether they are still queued or were taken into a list.
  ~HandQueue() {
    os_mutex2_free(&q.mutex);
    os_cond_free(&q.cond);
    os_semaphore_free(&q.sema);
  }
  // Appends at the tail, so queue order is call order. No lock is taken, because no other thread
  // sees this queue.
  os_io_req* add(os_handle h, u16 file, u32 page_no, u32 flags = OS_IO_WRITE, i64 start = 0) {
    pages.push_back(std::make_unique<os_page_ctl>());
    os_page_ctl* p = pages.back().get();
    p->group = 1;
    p->file = file;
    p->page_no = page_no;
    slots.push_back(std::make_unique<os_io_req>());
    os_io_req* r = slots.back().get();
    r->flags = flags;
    r->handle = h;
    r->length = 8192;
    // Derived from the page number, so neighbouring pages are neighbouring byte ranges: page 3
    // starts at 24576, where page 2 ends.
    r->offset = static_cast<u64>(page_no) * 8192;
    r->page = p;
    r->start_tick = start;
    r->prev = q.last;
    if (q.last != nullptr) q.last->next = r;
    else q.first = r;
    q.last = r;
    q.count++;
    return r;
  }
  // Follows `next` until null, so it reads a queue and a collected list alike. A collected list
  // whose last link still led into the queue would show up as extra pages.
  static std::vector<u32> page_list(const os_io_req* r) {
    std::vector<u32> out;
    for (; r != nullptr; r = r->next) out.push_back(r->page->page_no);
    return out;
  }
};

struct SlotGuard {
  // Saved at construction, so the guard has to be declared before a test replaces the clock. The
  // destructor also runs when an ASSERT leaves the test early.
  i64 (*saved)(void) = g_os_io_usec_now;
  ~SlotGuard() { g_os_io_usec_now = saved; }
};

i64 g_fake_now = 0;
i64 fake_now() { return g_fake_now; }

TEST(AsyncIoCollect, TakesTheLowestRunOfTheBlockInPageOrder) {
  SlotGuard clock;
  g_os_io_usec_now = fake_now;
  // The clock stands at 100 s, in microseconds, while add() leaves start_tick at 0. The expected
  // merges show that a start of 0 is not taken as an age of 100 s.
  g_fake_now = 100'000'000;
  // A block is 16 pages here: 14 and 15 share one, and 16 opens the next, so it stays behind
  // although it is adjacent. In {5, 2} the run starts at the lowest page, 2, and the gap at 3 ends
  // it, leaving 5 although it was queued first. In {4, 5, 4, 6} the scan stops at the second 4, so
  // 6 is never reached.
  struct Case {
    const char* what;
    std::vector<u32> queued;
    std::vector<u32> taken;
    std::vector<u32> left;
  } cases[] = {
      {"run behind the first", {3, 1, 2, 7}, {1, 2, 3}, {7}},
      {"run not holding the first", {5, 2}, {2}, {5}},
      {"second write of a page ends the scan", {4, 5, 4, 6}, {4, 5}, {4, 6}},
      {"other block", {15, 16, 14}, {14, 15}, {16}},
      {"alone", {9}, {9}, {}},
  };
  for (const Case& c : cases) {
    HandQueue hq;
    for (u32 p : c.queued) hq.add(7, 1, p);
    os_io_req* list = nullptr;
    EXPECT_EQ(os_io_collect_consecutive_page(&hq.q, &list), c.taken.size()) << c.what;
    EXPECT_EQ(HandQueue::page_list(list), c.taken) << c.what;
    // The walk over what is left also proves that the queue was relinked correctly around requests
    // taken from its middle.
    EXPECT_EQ(HandQueue::page_list(hq.q.first), c.left) << c.what;
    EXPECT_EQ(hq.q.count, c.left.size()) << c.what;
  }
}

TEST(AsyncIoCollect, OldFirstRequestsReadsAndOtherFilesGoAlone) {
  SlotGuard clock;
  g_os_io_usec_now = fake_now;
  g_fake_now = 100'000'000;
  {
    // A write queued more than 5 s ago is written alone; at 5 s it merges.
    HandQueue hq;
    // One microsecond past the limit: the first request started at 94,999,999, so its age is
    // 5,000,001 and page 4 is not joined to it.
    hq.add(7, 1, 3, OS_IO_WRITE, g_fake_now - 5'000'001);
    hq.add(7, 1, 4);
    os_io_req* list = nullptr;
    EXPECT_EQ(os_io_collect_consecutive_page(&hq.q, &list), 1u);
    HandQueue hq2;
    hq2.add(7, 1, 3, OS_IO_WRITE, g_fake_now - 5'000'000);
    hq2.add(7, 1, 4);
    // Cleared because it still points at a request owned by the first queue.
    list = nullptr;
    EXPECT_EQ(os_io_collect_consecutive_page(&hq2.q, &list), 2u);
  }
  {
    HandQueue hq;
    // A read at the head is taken alone even though a write of the next page waits on the same
    // handle and file.
    hq.add(7, 1, 1, OS_IO_READ);
    hq.add(7, 1, 2);
    os_io_req* list = nullptr;
    EXPECT_EQ(os_io_collect_consecutive_page(&hq.q, &list), 1u);
    EXPECT_EQ(HandQueue::page_list(list), std::vector<u32>{1});
  }
  {
    // Another handle, another file and a read never join the run.
    HandQueue hq;
    // Four requests for page 2 follow, and only the last agrees with the first in handle, file and
    // direction. The checks on list->next tell which one was picked, and the other three must stay
    // queued.
    hq.add(7, 1, 1);
    hq.add(8, 1, 2);
    hq.add(7, 2, 2);
    hq.add(7, 1, 2, OS_IO_READ);
    hq.add(7, 1, 2);
    os_io_req* list = nullptr;
    EXPECT_EQ(os_io_collect_consecutive_page(&hq.q, &list), 2u);
    EXPECT_EQ(list->next->handle, 7);
    EXPECT_EQ(list->next->page->file, 1);
    EXPECT_EQ(list->next->flags, OS_IO_WRITE);
    EXPECT_EQ(hq.q.count, 3u);
  }
  HandQueue empty;
  os_io_req* list = nullptr;
  // An empty queue gives 0 and leaves the caller's list null.
  EXPECT_EQ(os_io_collect_consecutive_page(&empty.q, &list), 0u);
  EXPECT_EQ(list, nullptr);
}

using AsyncIo = AsyncIoFixture;

TEST_F(AsyncIo, NoPairsCreatesNothing) {
  start(0);
  EXPECT_EQ(os_sys_get()->n_slots, 0u);
  EXPECT_EQ(os_io_n_threads_running(), 0u);
  EXPECT_EQ(os_io_pwr_task_gen(1, 1, 1, 0, 255, nullptr), nullptr);
  u32 n = 0;
  EXPECT_EQ(os_io_writing_page_get(&n, nullptr), nullptr);
  EXPECT_EQ(n, 0u);
  // Requests are then done at once and reported by the completion hook.
  TestPage pg(1, 1, 2);
  // There is no thread to hand the write to, so it has finished when os_io returns, and the checks
  // below need no waiting.
  os_io(nullptr, fd, 2 * 8192, pg.frame, 8192, OS_IO_WRITE, &pg.ctl, 0);
  EXPECT_EQ(RecordingHost::completions.load(), 1);
  EXPECT_EQ(file_page(2), std::vector<u8>(8192, 2));
  // Stopped here so that the stop flag can be read afterwards. Clearing `started` then keeps
  // TearDown from stopping a second time.
  os_file_sys_destory();
  EXPECT_EQ(os_sys_get()->stop, 1u);
  started = false;
}

TEST_F(AsyncIo, StartMakesSlotsQueuesThreadsAndStopJoinsThem) {
  global_os_var.n_io_thread = 3;
  start(3);
  os_file_sys* s = os_sys_get();
  // Each pair brings 64 slots and two threads: three pairs give 192 slots and 6 threads.
  EXPECT_EQ(s->n_slots, 192u);
  EXPECT_EQ(free_slots(), 192u);
  EXPECT_EQ(os_io_n_threads_running(), 6u);
  EXPECT_EQ(s->n_started, 6u);
  EXPECT_EQ(g_io_stop, OS_IO_STOP_RUNNING);
  // Row r of the index lists the slots i with i mod 3 = r, ascending.
  EXPECT_EQ(s->slot_index[0 * 64 + 0], 0u);
  // The index is flat with 64 entries a row, and entry k of row r is r + 3k. Row 0 entry 1 is
  // therefore 3, and row 2 entry 63 is 2 + 189 = 191.
  EXPECT_EQ(s->slot_index[0 * 64 + 1], 3u);
  EXPECT_EQ(s->slot_index[2 * 64 + 63], 191u);
  // The recording host answers 0 for the checksum policy, so no page buffers are made.
  EXPECT_EQ(s->buf_pool, nullptr);
  os_file_sys_destory();
  started = false;
  EXPECT_EQ(s->n_stopped, 6u);
  EXPECT_EQ(g_io_stop, OS_IO_STOP_NOT_RUNNING);
  EXPECT_EQ(os_io_n_threads_running(), 0u);
}

TEST_F(AsyncIo, WritesFromTheSlotBufferUnderThePagePolicy) {
  // With PAGE_CHKSUM_POLICY 1 every slot has its own page buffer, so the
  // caller may change its page as soon as os_io returns.
  global_os_hook.para_get = [](void*, i32, u32 row) -> i64 {
    if (row == OS_PARA_PAGE_CHKSUM_POLICY) return 1;
    return RecordingHost::para(nullptr, 0, row);
  };
  // Holds the request in its queue, so the page is certain to be overwritten before the write
  // takes place.
  RecordingHost::suspend = 1;
  start(1);
  ASSERT_NE(os_sys_get()->buf_pool, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(os_sys_get()->reqs[1].own_buf) % 8192, 0u);
  TestPage pg(1, 1, 4);
  os_io(nullptr, fd, 4 * 8192, pg.frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &pg.ctl, 0);
  // The frame was filled with its page number, 4. Had the write used the caller's frame, the file
  // would hold 0xEE.
  std::memset(pg.frame, 0xEE, sizeof pg.frame);
  RecordingHost::suspend = 0;
  ASSERT_TRUE(wait_for([] { return RecordingHost::completions.load() == 1; }));
  EXPECT_EQ(file_page(4), std::vector<u8>(8192, 4));
}

TEST_F(AsyncIo, QueueBMergesAdjacentPagesIntoOneWrite) {
  RecordingHost::io_mode = 1;
  RecordingHost::monitor = 1;
  // All four requests must be queued before a thread looks at them; otherwise page 3 could be
  // written alone before its neighbours arrive.
  RecordingHost::suspend = 1;
  start(1);
  std::vector<std::unique_ptr<TestPage>> pages;
  for (u32 p : {3u, 1u, 2u, 7u}) {
    // Held by pointer because ctl.frame points into the same object: a TestPage moved by a growing
    // vector would keep pointing at its old frame.
    pages.push_back(std::make_unique<TestPage>(1, 1, p));
    os_io(nullptr, fd, p * 8192ull, pages.back()->frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &pages.back()->ctl, 0);
  }
  EXPECT_EQ(os_sys_get()->queue_b.count, 4u);
  EXPECT_EQ(os_sys_get()->queue_a.count, 0u);
  RecordingHost::suspend = 0;
  ASSERT_TRUE(wait_for([] { return RecordingHost::completions.load() == 4; }));
  // The merged write reports its pages in page order, not in the order 3, 1, 2 they were queued;
  // page 7 follows on its own.
  EXPECT_EQ(RecordingHost::pages(), (std::vector<u32>{1, 2, 3, 7}));
  for (u32 p : {1u, 2u, 3u, 7u}) EXPECT_EQ(file_page(p), std::vector<u8>(8192, static_cast<u8>(p))) << p;
  // Four completions do not by themselves show that the slots are back, so the test waits for all
  // 64 before reading the statistics.
  ASSERT_TRUE(wait_for([&] { return free_slots() == 64; }));
  os_iostat st{};
  os_iostat_get_ex(&st);
  // Pages 1 to 3 count as one multi-page request of three pages, and page 7 as one single-page
  // request.
  EXPECT_EQ(st.mp_write.n_req, 1);
  EXPECT_EQ(st.mp_write.n_pages, 3);
  EXPECT_EQ(st.sp_write.n_req, 1);
}

TEST_F(AsyncIo, ModeZeroAlternatesQueuesWithoutMerging) {
  RecordingHost::monitor = 1;
  RecordingHost::suspend = 1;
  start(1);
  std::vector<std::unique_ptr<TestPage>> pages;
  for (u32 p = 1; p <= 4; p++) {
    pages.push_back(std::make_unique<TestPage>(1, 1, p));
    os_io(nullptr, fd, p * 8192ull, pages.back()->frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &pages.back()->ctl, 0);
  }
  os_file_sys* s = os_sys_get();
  ASSERT_EQ(s->queue_b.count, 2u);
  ASSERT_EQ(s->queue_a.count, 2u);
  // The counter is process-wide: which queue took the first request depends
  // on the requests before.
  std::vector<u32> a = HandQueue::page_list(s->queue_a.first), b = HandQueue::page_list(s->queue_b.first);
  // Names the queue holding page 1 `a`, so the checks hold whichever queue was served first.
  if (a.front() != 1) std::swap(a, b);
  EXPECT_EQ(a, (std::vector<u32>{1, 3}));
  EXPECT_EQ(b, (std::vector<u32>{2, 4}));
  RecordingHost::suspend = 0;
  ASSERT_TRUE(wait_for([] { return RecordingHost::completions.load() == 4; }));
  ASSERT_TRUE(wait_for([&] { return free_slots() == 64; }));
  os_iostat st{};
  os_iostat_get_ex(&st);
  EXPECT_EQ(st.sp_write.n_req, 4);
  EXPECT_EQ(st.mp_write.n_req, 0);
}

TEST_F(AsyncIo, TransferOverThreeSecondsReportsEvent104) {
  SlotGuard clock;
  // Queued at 1 s, finished at 4.5 s.
  static std::atomic<int> calls{0};
  calls = 0;
  // The first reading is the queueing time and later ones are the finish, so the difference is
  // 3,500,000 microseconds, the 3500ms of the message. An extra clock reading before the request
  // is queued would break this.
  g_os_io_usec_now = [] { return calls.fetch_add(1) == 0 ? i64{1'000'000} : i64{4'500'000}; };
  RecordingHost::monitor = 1;
  LogCapture log;
  start(1);
  TestPage pg(2, 5, 9);
  os_io(nullptr, fd, 9 * 8192ull, pg.frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &pg.ctl, 0);
  ASSERT_TRUE(wait_for([] { return RecordingHost::completions.load() == 1; }));
  ASSERT_TRUE(wait_for([&] { return free_slots() == 64; }));
  EXPECT_TRUE(log.has(EL_WARNING, "page[2, 5, 9] disk write uses 3500ms"));
}

TEST_F(AsyncIo, HeldSlotStaysOutAndQueriesSeeIt) {
  RecordingHost::monitor = 1;
  RecordingHost::suspend = 1;
  start(1);
  TestPage a(1, 1, 1), b(3, 1, 2), c(1, 1, 3);
  // TestPage marks its page as being written, so the reading page is set by hand. The writing
  // query further down then finds only `a`: `b` is in group 3 and `c` is being read.
  c.ctl.io_state = OS_PAGE_IO_STATE_READING;
  os_io(nullptr, fd, 1 * 8192, a.frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &a.ctl, 0);
  os_io(nullptr, fd, 2 * 8192, b.frame, 8192, OS_IO_WRITE | OS_IO_NOTIFY, &b.ctl, 0);
  os_io(nullptr, fd, 3 * 8192, c.frame, 8192, OS_IO_READ | OS_IO_NOTIFY, &c.ctl, 0);
  // This count includes the page of group 3, unlike the page queries below.
  EXPECT_EQ(os_io_page_num_get(), 3u);
  EXPECT_EQ(os_page_is_local_io(&c.ctl), 1);
  TestPage other(1, 1, 4);
  EXPECT_EQ(os_page_is_local_io(&other.ctl), 0);

  // Group 3 is never reported; a capacity of 1 gives a new array holding
  // both pages, the caller's keeping the first.
  os_page_ctl* mine[1] = {};
  // `n` carries the capacity in and the number of pages found out, so it is set again before each
  // query.
  u32 n = 1;
  os_page_ctl** got = os_local_io_page_get(&n, mine);
  ASSERT_EQ(n, 2u);
  ASSERT_NE(got, mine);
  EXPECT_EQ(mine[0], &a.ctl);
  EXPECT_EQ(got[0], &a.ctl);
  EXPECT_EQ(got[1], &c.ctl);
  // An array made by the query belongs to the caller. With room for four, the next query returns
  // the caller's own array and nothing has to be freed.
  os_free(got);
  n = 4;
  os_page_ctl* four[4] = {};
  EXPECT_EQ(os_io_writing_page_get(&n, four), four);
  EXPECT_EQ(n, 1u);

  u64 ids[4] = {};
  n = 4;
  i64 max_age = -1;
  // An age limit of 0 matches all three requests, group 3 included. Each id packs group, file and
  // page number into 64 bits; for page `a` all three are 1.
  EXPECT_EQ(os_io_timeout_page_get(0, &n, ids, &max_age), ids);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ids[0], 1ull | 1ull << 16 | 1ull << 32);
  EXPECT_GE(max_age, 0);
  n = 4;
  // The limit is one hour in microseconds. No request is that old, so both the count and the
  // greatest age come back as 0.
  EXPECT_EQ(os_io_timeout_page_get(3'600'000'000LL, &n, ids, &max_age), ids);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(max_age, 0);

  // Called while the requests are still suspended, so there is a queued page to hold.
  os_io_timeout_simulation();
  RecordingHost::suspend = 0;
  // The held write is done but not reported and its slot not returned.
  ASSERT_TRUE(wait_for([&] { return free_slots() == 63 && file_page(1) == std::vector<u8>(8192, 1); }));
  ASSERT_TRUE(wait_for([] { return RecordingHost::completions.load() == 2; }));
  // Leaves time for a late completion or slot return, which the repeated checks would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(free_slots(), 63u);
  EXPECT_EQ(RecordingHost::completions.load(), 2);
  EXPECT_EQ(os_io_page_num_get(), 1u);
  n = 0;
  u64* aged = os_io_timeout_page_get(0, &n, nullptr, &max_age);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(aged[0], 1ull | 1ull << 16 | 1ull << 32);
  os_free(aged);
}

TEST_F(AsyncIo, PageWriteTasks) {
  start(1);
  os_file_sys* s = os_sys_get();
  EXPECT_EQ(s->task_event.flag, 0);
  u32 word = 0xA1B2C3D4;
  // The fifth argument selects the data: 0 copies a 4-byte word, 255 means no data, and 3 copies
  // that many bytes.
  os_pwr_task* t = os_io_pwr_task_gen(1, 2, 3, 77, 0, &word);
  ASSERT_NE(t, nullptr);
  u32 got = 0;
  std::memcpy(&got, t->data, 4);
  EXPECT_EQ(got, word);
  EXPECT_EQ(t->value, 77u);
  EXPECT_EQ(s->busy_task_first, t);
  EXPECT_EQ(s->task_event.flag, 1);
  os_pwr_task* none = os_io_pwr_task_gen(1, 2, 4, 0, 255, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data[0], 0);
  const char text[] = "abc";
  os_pwr_task* three = os_io_pwr_task_gen(1, 2, 5, 0, 3, text);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(std::memcmp(three->data, "abc", 3), 0);
  EXPECT_EQ(s->busy_task_last, three);
  EXPECT_EQ(s->n_busy_task, 3u);
  // Three tasks are already busy, so 61 more bring the total to 64. The next request finds none
  // free and gets null.
  for (int i = 3; i < 64; i++) EXPECT_NE(os_io_pwr_task_gen(1, 1, static_cast<u32>(i), 0, 255, nullptr), nullptr);
  EXPECT_EQ(os_io_pwr_task_gen(1, 1, 99, 0, 255, nullptr), nullptr);
}

TEST_F(AsyncIo, SimulationWithoutPagesFails) {
  start(1);
  // Capture has to begin before the call that prints. With no request queued there is no page to
  // hold, and the simulation reports that it failed.
  testing::internal::CaptureStderr();
  aq_enable_print();
  os_io_timeout_simulation();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("simulation failed"), std::string::npos);
}

}  // namespace
