// Decimal powers, exponential and logarithm against MPFR at 128 bits
// (round to nearest), on 64 fixed-seed arguments of 38 significant digits.
//   exp/<impl>/38      arguments in (-20, 20)
//   ln/<impl>/38       arguments in (10^-6, 10^6)
//   pow/<impl>/38      bases in (0.5, 100), non-integral exponents in (-10, 10)
//   pow_int/<impl>/19  integral bases 2..99 to exponents whose results fit
//                      19 digits (mpfr_pow_si for the peer)
#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/xdec.h"

namespace {

// Times the exponential, the logarithm and powers of decimals against MPFR. A selector from 0 to 3
// picks the argument set and the operation together. Both runners build their set from the same
// seed and convert the same texts before the timed loop, so they work on equal inputs. Each
// iteration then does one operation and moves on to the next argument.
constexpr size_t N = 64;

std::string arg_text(std::mt19937_64& rng, double lo, double hi, bool log_scale) {
  std::uniform_real_distribution<double> u(0, 1);
  // With log_scale, lo and hi are powers of ten: -6 and 6 spread the values evenly over the
  // magnitudes from 10^-6 to 10^6. They are all positive, as a logarithm needs.
  const double x = log_scale ? std::pow(10.0, lo + (hi - lo) * u(rng)) : lo + (hi - lo) * u(rng);
  char t[64];
  std::snprintf(t, sizeof t, "%.15e", x);
  std::string s = t;
  std::string more;
  // "%.15e" gives 16 significant digits; 22 random ones put in front of the 'e' bring the text to
  // 38, more than a double could supply.
  for (int i = 0; i < 22; ++i) more += static_cast<char>('0' + rng() % 10);
  s.insert(s.find('e'), more);
  return s;
}

// The vectors run in parallel: one index names the same argument as decimal, as text for MPFR and
// as integer exponent. tb holds an empty text where there is no second operand, and ib is 0
// outside set 3.
struct arg_set {
  std::vector<xdec> a, b;
  std::vector<std::string> ta, tb;
  std::vector<long> ib;
};

arg_set make(int which) {
  arg_set r;
  std::mt19937_64 rng(77 + which);
  for (size_t i = 0; i < N; ++i) {
    std::string x, y;
    long n = 0;
    switch (which) {
      case 0: x = arg_text(rng, -20, 20, false); break;
      case 1: x = arg_text(rng, -6, 6, true); break;
      case 2:
        x = arg_text(rng, 0.5, 100, false);
        y = arg_text(rng, -10, 10, false);
        break;
      default: {
        const int b = 2 + static_cast<int>(rng() % 98);
        // Keeps the result below 10^18.9, so it has at most 19 digits. Base 2 allows exponents up
        // to 62, and 2^62 is about 4.6 * 10^18; base 99 allows up to 9.
        const int maxn = static_cast<int>(std::floor(18.9 / std::log10(static_cast<double>(b))));
        n = 1 + static_cast<long>(rng() % static_cast<unsigned>(maxn));
        x = std::to_string(b);
        y = std::to_string(n);
      }
    }
    xdec xa{}, xb{};
    xdec_from_char(&xa, x.data(), static_cast<i32>(x.size()));
    if (!y.empty()) xdec_from_char(&xb, y.data(), static_cast<i32>(y.size()));
    r.a.push_back(xa);
    r.b.push_back(xb);
    r.ta.push_back(x);
    r.tb.push_back(y);
    r.ib.push_back(n);
  }
  return r;
}

void qz_run(benchmark::State& st, int which) {
  const arg_set s = make(which);
  xdec out;
  size_t i = 0;
  for (auto _ : st) {
    i32 rc;
    switch (which) {
      case 0: rc = xdec_exp_power_dec(&s.a[i], &out); break;
      case 1: rc = xdec_exp_ln_dec(&s.a[i], &out); break;
      // Sets 2 and 3 go through the same function here, while the MPFR side uses mpfr_pow_si for
      // integer exponents.
      default: rc = xdec_power_dec_new(&s.a[i], &s.b[i], &out); break;
    }
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
    // The mask wraps 63 to 0 and works because N is a power of two; another size would skip
    // arguments.
    i = (i + 1) & (N - 1);
  }
}

void mpfr_run(benchmark::State& st, int which) {
  const arg_set s = make(which);
  std::vector<mpfr_t> a(N), b(N);
  for (size_t i = 0; i < N; ++i) {
    // 128 bits carry about 38.5 decimal digits, which matches the 38 digits of the arguments.
    mpfr_init2(a[i], 128);
    mpfr_init2(b[i], 128);
    mpfr_set_str(a[i], s.ta[i].c_str(), 10, MPFR_RNDN);
    if (!s.tb[i].empty()) mpfr_set_str(b[i], s.tb[i].c_str(), 10, MPFR_RNDN);
  }
  mpfr_t out;
  mpfr_init2(out, 128);
  size_t i = 0;
  for (auto _ : st) {
    switch (which) {
      case 0: mpfr_exp(out, a[i], MPFR_RNDN); break;
      case 1: mpfr_log(out, a[i], MPFR_RNDN); break;
      case 2: mpfr_pow(out, a[i], b[i], MPFR_RNDN); break;
      default: mpfr_pow_si(out, a[i], s.ib[i], MPFR_RNDN); break;
    }
    benchmark::ClobberMemory();
    i = (i + 1) & (N - 1);
  }
  mpfr_clear(out);
  // Every mpfr_init2 above needs its mpfr_clear, as the vectors do not release what the elements
  // hold.
  for (size_t k = 0; k < N; ++k) {
    mpfr_clear(a[k]);
    mpfr_clear(b[k]);
  }
}

}  // namespace

BENCHMARK_CAPTURE(qz_run, exp, 0)->Name("exp/qz/38");
BENCHMARK_CAPTURE(mpfr_run, exp, 0)->Name("exp/mpfr/38");
BENCHMARK_CAPTURE(qz_run, ln, 1)->Name("ln/qz/38");
BENCHMARK_CAPTURE(mpfr_run, ln, 1)->Name("ln/mpfr/38");
BENCHMARK_CAPTURE(qz_run, pow, 2)->Name("pow/qz/38");
BENCHMARK_CAPTURE(mpfr_run, pow, 2)->Name("pow/mpfr/38");
BENCHMARK_CAPTURE(qz_run, pow_int, 3)->Name("pow_int/qz/19");
BENCHMARK_CAPTURE(mpfr_run, pow_int, 3)->Name("pow_int/mpfr/19");
