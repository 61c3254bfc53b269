// The trace log under load: eight tracing threads, asynchronous and
// synchronous lines of random length, parameter changes, a close and an
// open, and a disk slowed through the write seam.  After a clean stop every
// line traced while open is in the file once, whole and in its thread's
// order, and buffer memory never passed total_limit by more than one
// buffer.
#include <map>
#include <random>
#include <thread>

#include "tlog_fixture.h"

namespace {

using namespace tlog_test;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kLines = 5000;
#else
constexpr int kLines = 50000;
#endif
constexpr int kThreads = 8;

// "<thread>.<seq>.<len>.<payload of len 'a'..'z'>" lines.
void tracer(qzenv env, int t, int lines, std::atomic<int>* sync_count, u32 max_len) {
  std::mt19937 rng(static_cast<u32>(t) * 7919u + 1);
  std::string pay;
  for (int i = 0; i < lines; i++) {
    u32 len = rng() % max_len;
    pay.assign(len, static_cast<char>('a' + (i + t) % 26));
    bool fatal = rng() % 500 == 0;  // forced lines hand their buffer over at once
    if (fatal) sync_count->fetch_add(1);
    tlog_trace_inner_ex(&env, fatal ? TLOG_LEVEL_FATL : TLOG_LEVEL_INF, 0, 1, 0, 0, nullptr, 0, nullptr,
                        "<%d.%d.%u.%s>", t, i, len, pay.c_str());
  }
}

// Parses every line; each id at most once, each whole.  *disorder counts
// the lines of a thread that come after a later line of the same thread.
std::map<std::pair<int, int>, int> parse(const std::string& text, int* bad, int* disorder = nullptr) {
  std::map<std::pair<int, int>, int> seen;
  std::map<int, int> last;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      (*bad)++;
      break;
    }
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    size_t lt = line.find('<');
    int t, i;
    unsigned len;
    int used = 0;
    if (lt == std::string::npos || std::sscanf(line.c_str() + lt, "<%d.%d.%u.%n", &t, &i, &len, &used) != 3) {
      (*bad)++;
      continue;
    }
    std::string pay = line.substr(lt + static_cast<size_t>(used));
    if (pay.size() != len + 1 || pay.back() != '>' ||
        pay.find_first_not_of(static_cast<char>('a' + (i + t) % 26)) != len) {
      (*bad)++;
      continue;
    }
    seen[{t, i}]++;
    auto at_t = last.find(t);
    if (disorder && at_t != last.end() && at_t->second >= i) (*disorder)++;
    last[t] = i;
  }
  return seen;
}

class TlogLoad : public TlogFixture {};

TEST_F(TlogLoad, EveryLineOnceAndWholeUnderChanges) {
  for (u32 trc : {3u, 1u}) {  // asynchronous, then synchronous
    SCOPED_TRACE(trc);
    g_vals.buffer_kb = 8;
    g_vals.count = 4;
    start(trc);
    std::atomic<int> forced{0};
    std::atomic<bool> stop{false};
    int lines = trc == 1 ? kLines / 25 : kLines;
    std::thread changer([&] {
      int k = 0;
      while (!stop) {
        g_vals.count = 2 + k % 5;
        g_vals.buffer_kb = k % 3 == 0 ? 16 : 8;  // a new size replaces the pool
        tlog_notify_config_changed(&env, sys, TLOG_CONFIG_PARA);
        if (k % 4 == 0) tlog_notify_and_wait_flush(&env, sys);
        k++;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; t++) th.emplace_back(tracer, env, t, lines, &forced, 300u);
    for (auto& x : th) x.join();
    stop = true;
    changer.join();
    tlog_sys_deinit_inner(&env, sys);  // a clean stop: the final flush
    int bad = 0, disorder = 0;
    auto seen = parse(all_text(), &bad, &disorder);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(disorder, 0);  // each thread's lines in the order it traced them
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads) * static_cast<size_t>(lines));
    int twice = 0;
    for (auto& kv : seen) twice += kv.second != 1;
    EXPECT_EQ(twice, 0);
    tlog_cfg_deinit(&env);
    for (auto& f : files()) fs::remove(f);
  }
}

// Buffers of 448 bytes: many lines are longer and get a buffer of their
// own while the other threads keep adding lines without the lock.
TEST_F(TlogLoad, LongLinesBesideLockFreeLines) {
  g_vals.buffer_kb = 1;
  g_vals.total_kb = 64;
  g_vals.count = 8;
  start(3);
  std::atomic<int> forced{0};
  const int lines = kLines / 10;
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) th.emplace_back(tracer, env, t, lines, &forced, 700u);
  for (auto& x : th) x.join();
  tlog_sys_deinit_inner(&env, sys);
  int bad = 0, disorder = 0;
  auto seen = parse(all_text(), &bad, &disorder);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(disorder, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads) * static_cast<size_t>(lines));
  for (auto& kv : seen) EXPECT_EQ(kv.second, 1);
}

// Each group of tracing threads fills a current buffer of its own.  Short
// lived threads, more than there are groups, leave their last lines in
// partly filled buffers while another thread keeps tracing: a flush
// request (no stop) writes them all, and the final stop loses nothing.
TEST_F(TlogLoad, LinesOfExitedThreadsReachTheFileAtAFlush) {
  start(3);
  std::atomic<int> forced{0};
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (int round = 0; !stop && round < 2000; round++) {
      tracer(env, 1000 + round, 10, &forced, 300u);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  constexpr int kWave = 3 * TLOG_COPY_STRIPES, kFew = 20;
  for (int wave = 0; wave < 3; wave++) {
    std::vector<std::thread> th;
    for (int t = 0; t < kWave; t++) th.emplace_back(tracer, env, wave * kWave + t, kFew, &forced, 300u);
    for (auto& x : th) x.join();
    tlog_notify_and_wait_flush(&env, sys);
    // The busy thread's buffers may be being written: up to the last whole line.
    std::string text = all_text();
    text.resize(text.rfind('\n') + 1);
    int bad = 0;
    auto seen = parse(text, &bad);
    EXPECT_EQ(bad, 0);
    int missing = 0;
    for (int t = 0; t < (wave + 1) * kWave; t++)
      for (int i = 0; i < kFew; i++) missing += seen.count({t, i}) == 0;
    EXPECT_EQ(missing, 0) << "wave " << wave;
  }
  stop = true;
  busy.join();
  tlog_sys_deinit_inner(&env, sys);
  int bad = 0, disorder = 0;
  auto seen = parse(all_text(), &bad, &disorder);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(disorder, 0);
  int twice = 0, few = 0;
  for (auto& kv : seen) {
    twice += kv.second != 1;
    few += kv.first.first < 3 * kWave;
  }
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(few, 3 * kWave * kFew);
}

TEST_F(TlogLoad, CloseAndOpenWhileTracing) {
  start(3);
  std::atomic<int> forced{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) th.emplace_back(tracer, env, t, kLines / 10, &forced, 300u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tlog_notify_config_changed(&env, sys, TLOG_CONFIG_CLOSE);
  tlog_notify_and_wait_flush(&env, sys);
  tlog_notify_config_changed(&env, sys, TLOG_CONFIG_OPEN);
  for (auto& x : th) x.join();
  tlog_sys_deinit_inner(&env, sys);
  // Lines traced while closed are gone; those in the file are whole, once.
  int bad = 0;
  auto seen = parse(all_text(), &bad);
  EXPECT_EQ(bad, 0);
  for (auto& kv : seen) EXPECT_EQ(kv.second, 1);
}

std::atomic<i32> g_max_alloc{0};
std::atomic<bool> g_watch{false};

TEST_F(TlogLoad, SlowDiskKeepsMemoryWithinTheLimit) {
  tlog_impl::seam().write = [](i32 fd, const void* buf, u32 n, i64 off) -> i64 {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return os_pwrite(fd, buf, n, off, 1);
  };
  g_vals.buffer_kb = 4;
  g_vals.total_kb = 16;
  g_vals.count = 1;
  start(3);
  g_watch = true;
  std::thread watcher([&] {
    while (g_watch) {
      tlog_sys_enter(&env, sys);
      i32 a = sys->alloc_bytes;
      tlog_sys_exit(&env, sys);
      if (a > g_max_alloc) g_max_alloc = a;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::atomic<int> forced{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) th.emplace_back(tracer, env, t, kLines / 20, &forced, 300u);
  for (auto& x : th) x.join();
  g_watch = false;
  watcher.join();
  i32 limit = sys->total_limit, size = sys->buffer_size;
  tlog_sys_deinit_inner(&env, sys);
  EXPECT_GT(g_max_alloc.load(), 0);
  EXPECT_LE(g_max_alloc.load(), limit + size);
  int bad = 0;
  auto seen = parse(all_text(), &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads) * (kLines / 20));
}

}  // namespace
