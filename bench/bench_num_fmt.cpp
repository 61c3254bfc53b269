// Number text by format model against the C library: 1024 fixed-seed values
// of up to 9 integer and 6 fraction digits (the same values as doubles for
// the peers), the model compiled inside every call as users call it.
//   fmt_to_text/qz/fixed   'FM99999999990.000000'   vs snprintf "%.6f"
//   fmt_to_text/qz/sci     'FM9.999999EEEE'         vs snprintf "%.6E"
//   fmt_from_text/qz/fixed "1234567.89" under '9999999999.99'        vs strtod
//   fmt_from_text/qz/group "1,234,567.89" under '9,999,999,999.99'  vs strtod
//                          after dropping the commas
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/xdec.h"

namespace {

// Must stay a power of two: the loops step with (i + 1) & (N - 1), which takes 1023 back to 0.
constexpr size_t N = 1024;

// One index means the same draw in all four vectors. dec and dbl carry the sign and six fraction
// digits, while plain and grouped are unsigned with two.
struct values {
  std::vector<xdec> dec;
  std::vector<double> dbl;
  std::vector<std::string> plain;    // "1234567.89"
  std::vector<std::string> grouped;  // "1,234,567.89"
};

// Built once, on the first call, and read-only from then on. The constant seed gives every run the
// same values, so timings of different runs compare the same work.
const values& the_values() {
  static const values v = [] {
    values r;
    std::mt19937_64 rng(2026);
    for (size_t i = 0; i < N; ++i) {
      const unsigned long long ip = rng() % 1000000000ull, fp = rng() % 1000000ull;
      char t[64];
      // The fraction is padded to six digits, so a draw of 42 becomes .000042 and not .42. Decimal
      // and double are then both read from this one text.
      std::snprintf(t, sizeof t, "%s%llu.%06llu", (rng() & 1) ? "-" : "", ip, fp);
      xdec d;
      xdec_from_char(&d, t, static_cast<i32>(std::strlen(t)));
      r.dec.push_back(d);
      r.dbl.push_back(std::strtod(t, nullptr));
      // The two fraction digits are the last two of the six drawn, not a rounding: 123456 gives
      // .56. These texts are thus values of their own, not short forms of dec.
      std::snprintf(t, sizeof t, "%llu.%02llu", ip, fp % 100);
      r.plain.emplace_back(t);
      // digits with a comma before every group of three from the right
      char ds[24], g[40];
      const int nd = std::snprintf(ds, sizeof ds, "%llu", ip);
      int k = 0;
      for (int j = 0; j < nd; ++j) {
        // A comma goes in where the digits still to come are a multiple of three. For 1234567 that
        // is at j = 1 (6 left) and j = 4 (3 left), giving 1,234,567. The test j > 0 keeps a comma
        // off the front when there are 3, 6 or 9 digits.
        if (j > 0 && (nd - j) % 3 == 0) g[k++] = ',';
        g[k++] = ds[j];
      }
      std::snprintf(g + k, sizeof g - static_cast<size_t>(k), ".%02llu", fp % 100);
      r.grouped.emplace_back(g);
    }
    return r;
  }();
  return v;
}

// The texts agree once before timing (the value text is exact in both).
void check_fixed_once() {
  static bool done = false;
  if (done) return;
  done = true;
  const values& v = the_values();
  for (size_t i = 0; i < N; ++i) {
    char a[NUM_FMT_OUT_SIZE], b[64];
    const char* f = "FM99999999990.000000";
    xdec_to_char_with_fmt(nullptr, &v.dec[i], a, f, static_cast<i32>(std::strlen(f)), nullptr);
    // At most 15 significant digits are in play, which a double carries faithfully, so "%.6f"
    // gives back the digits of the source text and a plain string comparison is enough.
    std::snprintf(b, sizeof b, "%.6f", v.dbl[i]);
    if (std::strcmp(a, b) != 0) {
      std::fprintf(stderr, "fixed texts differ: %s %s\n", a, b);
      std::abort();
    }
  }
}

void to_text_qz(benchmark::State& st, const char* fmt) {
  // Besides checking, this builds the shared values before the timed loop starts. The check covers
  // the fixed model only, also when fmt is another one.
  check_fixed_once();
  const values& v = the_values();
  const i32 fl = static_cast<i32>(std::strlen(fmt));
  char out[NUM_FMT_OUT_SIZE];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(xdec_to_char_with_fmt(nullptr, &v.dec[i], out, fmt, fl, nullptr));
    benchmark::ClobberMemory();
    i = (i + 1) & (N - 1);
  }
}

void to_text_snprintf(benchmark::State& st, const char* pf) {
  const values& v = the_values();
  char out[64];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, pf, v.dbl[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & (N - 1);
  }
}

// grouped and fmt have to go together: the texts with commas need the model that has commas.
void from_text_qz(benchmark::State& st, bool grouped, const char* fmt) {
  const values& v = the_values();
  const std::vector<std::string>& t = grouped ? v.grouped : v.plain;
  const i32 fl = static_cast<i32>(std::strlen(fmt));
  xdec out;
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(
        char_to_dec_with_fmt(nullptr, t[i].data(), static_cast<i32>(t[i].size()), fmt, fl, &out, nullptr));
    benchmark::ClobberMemory();
    i = (i + 1) & (N - 1);
  }
}

void from_text_strtod(benchmark::State& st, bool grouped) {
  const values& v = the_values();
  const std::vector<std::string>& t = grouped ? v.grouped : v.plain;
  size_t i = 0;
  char buf[64];
  for (auto _ : st) {
    const std::string& s = t[i];
    const char* p = s.c_str();
    // strtod stops at the first comma and would read "1,234" as 1, so the commas are dropped
    // first. The copying is inside the timed loop because it is part of what this route costs.
    if (grouped) {
      size_t k = 0;
      for (char c : s)
        if (c != ',') buf[k++] = c;
      buf[k] = 0;
      p = buf;
    }
    benchmark::DoNotOptimize(std::strtod(p, nullptr));
    benchmark::ClobberMemory();
    i = (i + 1) & (N - 1);
  }
}

}  // namespace

BENCHMARK_CAPTURE(to_text_qz, fixed, "FM99999999990.000000")->Name("fmt_to_text/qz/fixed");
BENCHMARK_CAPTURE(to_text_snprintf, fixed, "%.6f")->Name("fmt_to_text/snprintf/fixed");
BENCHMARK_CAPTURE(to_text_qz, sci, "FM9.999999EEEE")->Name("fmt_to_text/qz/sci");
BENCHMARK_CAPTURE(to_text_snprintf, sci, "%.6E")->Name("fmt_to_text/snprintf/sci");
BENCHMARK_CAPTURE(from_text_qz, fixed, false, "9999999999.99")->Name("fmt_from_text/qz/fixed");
BENCHMARK_CAPTURE(from_text_strtod, fixed, false)->Name("fmt_from_text/strtod/fixed");
BENCHMARK_CAPTURE(from_text_qz, group, true, "9,999,999,999.99")->Name("fmt_from_text/qz/group");
BENCHMARK_CAPTURE(from_text_strtod, group, true)->Name("fmt_from_text/strtod/group");
