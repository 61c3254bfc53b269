// Decimal and number text: the shortest round-trip double and float text
// against the standard library's std::to_chars in scientific form (both
// use the Ryu digit generation).
//   shortest/<impl>/0: random finite bit patterns; /1: short decimals.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "calc/fp_text.h"

namespace {

constexpr size_t N_VALUES = 4096;

template <typename T>
std::vector<T> make_values(int kind) {
  std::vector<T> v;
  std::mt19937_64 rng(42);
  while (v.size() < N_VALUES) {
    T x;
    if (kind == 0) {
      const u64 bits = rng();
      if constexpr (sizeof(T) == 8) {
        std::memcpy(&x, &bits, sizeof x);
      } else {
        const u32 b32 = static_cast<u32>(bits);
        std::memcpy(&x, &b32, sizeof x);
      }
      if (!std::isfinite(x)) continue;
    } else {
      x = static_cast<T>(static_cast<double>(rng() % 10000000) / 100.0);
    }
    v.push_back(x);
  }
  return v;
}

template <typename T, typename F>
void run(benchmark::State& st, F f) {
  const auto values = make_values<T>(static_cast<int>(st.range(0)));
  char buf[32];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(buf, values[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & (N_VALUES - 1);
  }
}

void shortest_qz(benchmark::State& st) {
  run<double>(st, [](char* b, double d) { return qz_double_to_shortest_decimal_buf('.', b, 32, d); });
}
void shortest_to_chars(benchmark::State& st) {
  run<double>(st, [](char* b, double d) { return std::to_chars(b, b + 32, d, std::chars_format::scientific).ptr; });
}
void shortest_float_qz(benchmark::State& st) {
  run<float>(st, [](char* b, float f) { return qz_float_to_shortest_decimal_buf('.', b, 32, f); });
}
void shortest_float_to_chars(benchmark::State& st) {
  run<float>(st, [](char* b, float f) { return std::to_chars(b, b + 32, f, std::chars_format::scientific).ptr; });
}

// Both sides must produce the same digits, or the comparison means nothing.
int check_peers() {
  for (int kind = 0; kind < 2; ++kind) {
    for (double d : make_values<double>(kind)) {
      char ours[32], ref[32];
      qz_double_to_shortest_decimal_buf('.', ours, sizeof ours, d);
      *std::to_chars(ref, ref + sizeof ref, d, std::chars_format::scientific).ptr = '\0';
      *std::strchr(ref, 'e') = 'E';
      if (std::strcmp(ours, ref) != 0) {
        std::fprintf(stderr, "bench_decimal: shortest texts differ: %s %s\n", ours, ref);
        std::abort();
      }
    }
  }
  return 0;
}
const int g_checked = check_peers();

}  // namespace

BENCHMARK(shortest_qz)->Name("shortest/qz")->Arg(0)->Arg(1);
BENCHMARK(shortest_to_chars)->Name("shortest/to_chars")->Arg(0)->Arg(1);
BENCHMARK(shortest_float_qz)->Name("shortest_float/qz")->Arg(0)->Arg(1);
BENCHMARK(shortest_float_to_chars)->Name("shortest_float/to_chars")->Arg(0)->Arg(1);
