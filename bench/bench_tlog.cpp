// Trace log throughput: writer threads trace 100,000 lines each (message,
// source file and line), timed until everything is handed to the file
// (tlog_notify_and_wait_flush for ours).  Peers in the same run: one
// fprintf a line into one FILE (flushed at the end), and the spdlog
// asynchronous logger with the same pattern (flushed at the end).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ini.h"
#include "qz/tlog.h"
#include "support/qzenv.h"

namespace {

constexpr int kLines = 100000;

std::string scratch_dir() {
  char tmpl[] = "/tmp/qz_bench_tlog_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
}

void remove_dir(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

template <class F>
void run_threads(int n, F f) {
  std::vector<std::thread> th;
  for (int t = 0; t < n; t++) th.emplace_back(f, t);
  for (auto& x : th) x.join();
}

void tlog_async_qz(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  qzenv env = qz_test::make_env();
  std::string dir = scratch_dir();
  ini_set_value(INI_TRC_LOG, 3);  // on, asynchronous, no switching
  ini_set_str_value(INI_TRC_LOG_MODULE, "ALL");
  tlog_cfg_init(&env);
  tlog_sys* sys = &global_tlog_sys;
  tlog_sys_init_inner(&env, sys, 0, "qztrc", tlog_cfg_load);
  tlog_cfg* c = tlog_get_cfg();
  tlog_sys_enter(&env, sys);
  // The whole memory budget pooled (ten standard buffers): the buffers
  // are reused rather than made and unmapped again.
  tlog_sys_open_inner(&env, sys, dir.c_str(), c->buffer_kb, c->total_kb, c->total_kb / c->buffer_kb, 1, 0, 0, -1);
  tlog_sys_exit(&env, sys);
  for (auto _ : state) {
    run_threads(threads, [&](int t) {
      qzenv e = qz_test::make_env();
      for (int i = 0; i < kLines; i++)
        tlog_trace_inner_ex(&e, TLOG_LEVEL_INF, 0, 1, 0, 0, __FILE__, __LINE__, nullptr,
                            "thread %d line %d value %d", t, i, i * 7);
    });
    tlog_notify_and_wait_flush(&env, sys);
  }
  tlog_sys_deinit_inner(&env, sys);
  tlog_cfg_deinit(&env);
  remove_dir(dir);
  state.SetItemsProcessed(state.iterations() * threads * kLines);
}

void tlog_async_fprintf(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  std::string dir = scratch_dir();
  std::string path = dir + "/fprintf.log";
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "a");
    run_threads(threads, [&](int t) {
      for (int i = 0; i < kLines; i++)
        std::fprintf(f, "%s:%d thread %d line %d value %d\n", __FILE__, __LINE__, t, i, i * 7);
    });
    std::fflush(f);
    std::fclose(f);
  }
  remove_dir(dir);
  state.SetItemsProcessed(state.iterations() * threads * kLines);
}

void tlog_async_spdlog(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  std::string dir = scratch_dir();
  spdlog::init_thread_pool(8192, 1);
  auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", dir + "/spdlog.log");
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %l P%P:T%t %v [%s:%#]");
  for (auto _ : state) {
    run_threads(threads, [&](int t) {
      for (int i = 0; i < kLines; i++)
        logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info, "thread {} line {} value {}",
                    t, i, i * 7);
    });
    logger->flush();
    // flush() on an async logger only queues the request: wait until the
    // worker has taken everything queued.
    while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::yield();
  }
  spdlog::drop("bench");
  logger.reset();
  spdlog::shutdown();
  remove_dir(dir);
  state.SetItemsProcessed(state.iterations() * threads * kLines);
}

}  // namespace

BENCHMARK(tlog_async_qz)->Name("tlog_async/qz")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tlog_async_fprintf)->Name("tlog_async/fprintf")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tlog_async_spdlog)->Name("tlog_async/spdlog")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
