// Building a 1 MiB text from short pieces: the chunked string builder over
// a heap memory object (made, filled, joined and released every
// iteration) against std::string appends without reserve.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "knl/rt_memobj.h"
#include "pub/qzstr.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Pieces of 1 to 24 characters, as SQL text and values are built from.
std::vector<std::string> make_pieces(size_t total) {
  std::mt19937 rng(5);
  std::vector<std::string> pieces;
  size_t n = 0;
  while (n < total) {
    size_t len = 1 + rng() % 24;
    if (n + len > total) len = total - n;
    std::string s(len, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    pieces.push_back(s);
    n += len;
  }
  return pieces;
}

void BM_append_qz(benchmark::State& state) {
  auto pieces = make_pieces(static_cast<size_t>(state.range(0)));
  qzenv env = make_env();
  for (auto _ : state) {
    rt_memobj* obj = rt_memobj_heap_create_fast_ex(&env, nullptr, 8192, nullptr, 0, __FILE__, __LINE__);
    qzstr_builder* sb = qzstr_create_empty(&env, obj);
    for (const auto& p : pieces) qzstr_append_inline(&env, obj, sb, p.data(), static_cast<u32>(p.size()));
    char* text = qzstr_getstr(&env, obj, sb);
    benchmark::DoNotOptimize(text);
    rt_memobj_destroy(&env, obj);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_append_std_string(benchmark::State& state) {
  auto pieces = make_pieces(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string s;
    for (const auto& p : pieces) s.append(p.data(), p.size());
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_append_qz)->Name("append/qz")->Arg(1048576);
BENCHMARK(BM_append_std_string)->Name("append/std_string")->Arg(1048576);
