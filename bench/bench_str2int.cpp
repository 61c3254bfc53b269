// Text to 64-bit integer: str2int64_with_blank (blank trimming, sign, digit
// scan, range check) against std::from_chars and strtoll on the same
// texts, 1,024 of them of the given number of digits, half negative.
//   str2int/<impl>/<digits>
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qz/types.h"

namespace {

constexpr size_t N_TEXTS = 1024;

const std::vector<std::string>& texts(int digits) {
  static std::vector<std::string> cache[20];
  std::vector<std::string>& v = cache[digits];
  if (v.empty()) {
    std::mt19937_64 rng(1234 + digits);
    for (size_t i = 0; i < N_TEXTS; ++i) {
      std::string t = (i & 1) ? "-" : "";
      t += static_cast<char>('1' + rng() % 8);  // 19 digits stay within the range
      for (int k = 1; k < digits; ++k) t += static_cast<char>('0' + rng() % 10);
      v.push_back(t);
    }
  }
  return v;
}

template <typename F>
void run(benchmark::State& st, F parse) {
  const auto& v = texts(static_cast<int>(st.range(0)));
  i64 sum = 0;
  for (auto _ : st) {
    for (const std::string& t : v) sum += parse(t);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * N_TEXTS));
}

i64 qz(const std::string& t) {
  i64 v;
  str2int64_with_blank(t.data(), static_cast<u32>(t.size()), '.', &v);
  return v;
}
i64 from_chars(const std::string& t) {
  i64 v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}
i64 strtoll_peer(const std::string& t) { return std::strtoll(t.c_str(), nullptr, 10); }

void str2int_qz(benchmark::State& st) { run(st, qz); }
void str2int_from_chars(benchmark::State& st) { run(st, from_chars); }
void str2int_strtoll(benchmark::State& st) { run(st, strtoll_peer); }

// The three agree on every text, or the comparison means nothing.
int check_peers() {
  for (int d : {4, 10, 19})
    for (const std::string& t : texts(d))
      if (qz(t) != from_chars(t) || qz(t) != strtoll_peer(t)) {
        std::fprintf(stderr, "bench_str2int: values differ for %s\n", t.c_str());
        std::abort();
      }
  return 0;
}
const int CHECKED = check_peers();

}  // namespace

BENCHMARK(str2int_qz)->Name("str2int/qz")->Arg(4)->Arg(10)->Arg(19);
BENCHMARK(str2int_from_chars)->Name("str2int/from_chars")->Arg(4)->Arg(10)->Arg(19);
BENCHMARK(str2int_strtoll)->Name("str2int/strtoll")->Arg(4)->Arg(10)->Arg(19);
