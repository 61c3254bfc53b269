// Pool allocation against general-purpose allocators, single thread, on
// mixed sizes between 16 bytes and 4 KiB (spread evenly over the powers of
// two, uniformly within each).  Two programs, run alike by every
// implementation; each allocation touches its first and last byte:
//   mixed     a batch of 256 allocations, then their release in the same
//             order: how a pool serves a module's or a statement's work;
//   mixed_ws  a working set of 1,024 live blocks in which each step frees a
//             block chosen by a fixed random sequence and allocates a new
//             one in its place: long-lived general-purpose use.
// mixed_ws lives mostly outside the core's private cache, so its times move
// with whatever else the machine runs (all four implementations by up to a
// third between runs).  Compare the implementations with interleaved
// repetitions (--benchmark_repetitions=12 --benchmark_min_time=0.2
// --benchmark_enable_random_interleaving=true) and take medians.
//
// The C library's malloc is the process allocator.  jemalloc and mimalloc
// are opened privately at run time (RTLD_LOCAL), so they never replace the
// process's malloc; a peer that cannot be loaded leaves its benchmarks out
// (with a line on stderr), as a peer missing at build time does.
// jemalloc keeps its thread state in initial-exec TLS, which a library
// opened at run time may only use when the loader reserved static TLS room
// for it: the program restarts itself once with that room asked for,
// before it opens the peers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

constexpr const char* kTlsTunable = "glibc.rtld.optional_static_tls=65536";

// Restarts the program with static TLS room for run-time loaded peers,
// unless it already has it.
void ask_static_tls_room() {
  const char* tun = std::getenv("GLIBC_TUNABLES");
  if (tun && std::strstr(tun, "optional_static_tls")) return;
  std::string value = tun && *tun ? std::string(tun) + ":" + kTlsTunable : kTlsTunable;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return;
  std::string cmd;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) cmd.append(buf, n);
  std::fclose(f);
  std::vector<char*> argv;
  for (size_t i = 0; i < cmd.size(); i += std::strlen(&cmd[i]) + 1) argv.push_back(&cmd[i]);
  argv.push_back(nullptr);
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv.data());
  unsetenv("GLIBC_TUNABLES");  // the restart failed: carry on without the peer
  if (tun) setenv("GLIBC_TUNABLES", tun, 1);
}

constexpr u32 kSlots = 1024;
constexpr u32 kBatch = 256;
constexpr u32 kSteps = 1u << 16;  // length of the fixed random sequence

struct Program {
  std::vector<u32> slot;
  std::vector<u32> size;
  std::vector<u32> warm;
  Program() : slot(kSteps), size(kSteps), warm(kSlots) {
    std::mt19937 rng(12345);
    // Sizes spread evenly over the powers of two between 16 B and 4 KiB,
    // then uniformly within each, as small objects mostly are.
    auto pick = [&] {
      u32 lo = 16u << (rng() % 8);  // 16 .. 2048
      return lo + rng() % (lo + 1);
    };
    for (u32 i = 0; i < kSteps; i++) {
      slot[i] = rng() % kSlots;
      size[i] = pick();
    }
    for (u32 i = 0; i < kSlots; i++) warm[i] = pick();
  }
};

const Program& program() {
  static Program p;
  return p;
}

template <class Alloc, class Free>
void run_working_set(benchmark::State& state, Alloc alloc, Free release) {
  const Program& prog = program();
  std::vector<void*> live(kSlots);
  for (u32 i = 0; i < kSlots; i++) live[i] = alloc(prog.warm[i]);
  u32 i = 0;
  for (auto _ : state) {
    u32 s = prog.slot[i];
    u32 n = prog.size[i];
    release(live[s]);
    auto* p = static_cast<char*>(alloc(n));
    p[0] = 1;
    p[n - 1] = 1;
    live[s] = p;
    i = (i + 1) & (kSteps - 1);
  }
  for (void* p : live) release(p);
  state.SetItemsProcessed(state.iterations());
}

template <class Alloc, class Free>
void run_batch(benchmark::State& state, Alloc alloc, Free release) {
  const Program& prog = program();
  void* live[kBatch];
  u32 i = 0;
  for (auto _ : state) {
    for (u32 k = 0; k < kBatch; k++) {
      u32 n = prog.size[(i + k) & (kSteps - 1)];
      auto* p = static_cast<char*>(alloc(n));
      p[0] = 1;
      p[n - 1] = 1;
      live[k] = p;
    }
    for (u32 k = 0; k < kBatch; k++) release(live[k]);
    i = (i + kBatch) & (kSteps - 1);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

enum Kind { kBatchProgram, kWorkingSetProgram };

template <class Alloc, class Free>
void run(benchmark::State& state, Kind kind, Alloc alloc, Free release) {
  if (kind == kBatchProgram)
    run_batch(state, alloc, release);
  else
    run_working_set(state, alloc, release);
}

qzenv g_env = make_env();

void BM_qz(benchmark::State& state, Kind kind) {
  mem2_pool* pool =
      mem2_pool_create_low(&g_env, "BENCH", 1 << 20, 0, 0, 0, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  if (!pool) {
    state.SkipWithError("pool creation failed");
    return;
  }
  run(
      state, kind, [pool](u32 n) { return mem2_malloc_ex(&g_env, pool, n, 0, __FILE__, __LINE__); },
      [](void* p) { mem2_free(&g_env, p); });
  mem2_pool_destroy(&g_env, pool);
}

void BM_glibc(benchmark::State& state, Kind kind) {
  run(
      state, kind, [](u32 n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

using malloc_fn = void* (*)(size_t);
using free_fn = void (*)(void*);

struct Peer {
  malloc_fn alloc = nullptr;
  free_fn release = nullptr;
  Peer(const char* lib, const char* alloc_name, const char* free_name) {
    void* h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    alloc = reinterpret_cast<malloc_fn>(dlsym(h, alloc_name));
    release = reinterpret_cast<free_fn>(dlsym(h, free_name));
    if (!alloc || !release) alloc = nullptr;
  }
};

void run_peer(benchmark::State& state, Kind kind, const Peer& peer) {
  malloc_fn a = peer.alloc;
  free_fn f = peer.release;
  run(
      state, kind, [a](u32 n) { return a(n); }, [f](void* p) { f(p); });
}

const Peer& jemalloc() {
  static Peer peer("libjemalloc.so.2", "malloc", "free");
  return peer;
}

const Peer& mimalloc() {
  static Peer peer("libmimalloc.so.2", "mi_malloc", "mi_free");
  return peer;
}

void BM_jemalloc(benchmark::State& state, Kind kind) { run_peer(state, kind, jemalloc()); }
void BM_mimalloc(benchmark::State& state, Kind kind) { run_peer(state, kind, mimalloc()); }

// Both programs of a peer that loads.
void register_peer(const char* name, const Peer& peer, void (*bm)(benchmark::State&, Kind)) {
  if (!peer.alloc) {
    std::fprintf(stderr, "bench_pool: %s left out: its library cannot be loaded\n", name);
    return;
  }
  const std::string base = std::string("alloc/") + name;
  benchmark::RegisterBenchmark((base + "/mixed").c_str(), bm, kBatchProgram);
  benchmark::RegisterBenchmark((base + "/mixed_ws").c_str(), bm, kWorkingSetProgram);
}

}  // namespace

BENCHMARK_CAPTURE(BM_qz, batch, kBatchProgram)->Name("alloc/qz/mixed");
BENCHMARK_CAPTURE(BM_glibc, batch, kBatchProgram)->Name("alloc/glibc/mixed");
BENCHMARK_CAPTURE(BM_qz, ws, kWorkingSetProgram)->Name("alloc/qz/mixed_ws");
BENCHMARK_CAPTURE(BM_glibc, ws, kWorkingSetProgram)->Name("alloc/glibc/mixed_ws");

namespace {

// The peers after the library's own, before the benchmark's main.
[[maybe_unused]] const bool g_peers_registered = [] {
  ask_static_tls_room();
  register_peer("jemalloc", jemalloc(), BM_jemalloc);
  register_peer("mimalloc", mimalloc(), BM_mimalloc);
  return true;
}();

}  // namespace
