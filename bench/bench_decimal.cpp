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

#include "qz/xdec.h"

namespace {

// Times number text and decimal arithmetic in two groups. The first writes doubles and floats as
// their shortest round-trip text, next to std::to_chars; the second parses, writes, adds and
// multiplies decimals, next to the standard library and GMP. Generators with fixed seeds build all
// inputs before the timed loops, and small templates run the operation handed to them over those
// inputs. A check before main compares the double texts of the first group and aborts when they
// differ.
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
        // A float takes the low 32 bits of the draw, so every bit pattern can occur, subnormals
        // included.
        const u32 b32 = static_cast<u32>(bits);
        std::memcpy(&x, &b32, sizeof x);
      }
      // Infinities and NaNs are drawn again, so the vector still ends up with the full number of
      // values.
      if (!std::isfinite(x)) continue;
    } else {
      // Gives 0 to 99999.99 with at most two decimals: a draw of 1234567 becomes 12345.67. The
      // division is done in double even when T is float.
      x = static_cast<T>(static_cast<double>(rng() % 10000000) / 100.0);
    }
    v.push_back(x);
  }
  return v;
}

template <typename T, typename F>
void run(benchmark::State& st, F f) {
  // The argument of the registration selects the kind: 0 for bit patterns, 1 for short decimals.
  const auto values = make_values<T>(static_cast<int>(st.range(0)));
  // The longest shortest form of a double has a sign, 17 digits, a point and an exponent such as
  // E-308, 24 characters in all, so 32 bytes are enough.
  char buf[32];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(buf, values[i]));
    benchmark::ClobberMemory();
    // Wraps without a division; this relies on the number of values being a power of two.
    i = (i + 1) & (N_VALUES - 1);
  }
}

void shortest_qz(benchmark::State& st) {
  run<double>(st, [](char* b, double d) { return qz_double_to_shortest_decimal_buf('.', b, d); });
}
void shortest_to_chars(benchmark::State& st) {
  run<double>(st, [](char* b, double d) { return std::to_chars(b, b + 32, d, std::chars_format::scientific).ptr; });
}
void shortest_float_qz(benchmark::State& st) {
  run<float>(st, [](char* b, float f) { return qz_float_to_shortest_decimal_buf('.', b, f); });
}
void shortest_float_to_chars(benchmark::State& st) {
  run<float>(st, [](char* b, float f) { return std::to_chars(b, b + 32, f, std::chars_format::scientific).ptr; });
}

// Both sides must produce the same digits, or the comparison means nothing.
int check_peers() {
  for (int kind = 0; kind < 2; ++kind) {
    for (double d : make_values<double>(kind)) {
      char ours[32], ref[32];
      // Writes a terminated text with a capital E. std::to_chars does neither, so the lines below
      // add the terminator and change the 'e' before strcmp.
      qz_double_to_shortest_decimal_buf('.', ours, d);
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

// ---------------------------------------------------------------------------
// Decimal text and arithmetic: parsing number text of 15 to 30 significant
// digits against strtod and std::from_chars, writing it back against
// snprintf("%.17g") and std::to_chars of the double, and addition and
// multiplication of 20- and 38-digit values against GMP integers scaled by
// 10^10.
#include <gmp.h>

#include <string>

#include "qz/xdec.h"

namespace {

// Has to stay a power of two, because the loops below wrap their index with N_TEXTS - 1.
constexpr size_t N_TEXTS = 1024;

// Texts with the given number of significant digits, the point anywhere.
std::vector<std::string> make_texts(int digits) {
  // The seed depends on the digit count, so each length has its own set, and the benchmarks that
  // share a length see the same texts.
  std::mt19937_64 rng(static_cast<u64>(digits) * 7919);
  std::vector<std::string> out;
  while (out.size() < N_TEXTS) {
    std::string t;
    if (rng() % 4 == 0) t += '-';
    // Position 0 means no point at all, as the loop places one only for i > 0. With 15 digits and
    // position 3 the text has 3 digits before the point and 12 after it.
    int point = static_cast<int>(rng() % static_cast<u64>(digits < 16 ? digits : 16));
    for (int i = 0; i < digits; i++) {
      if (i == point && i > 0) t += '.';
      // The first digit is 1 to 9, so no leading zero lowers the number of significant digits.
      t += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
    }
    out.push_back(t);
  }
  return out;
}

template <typename F>
void run_texts(benchmark::State& st, F f) {
  const auto texts = make_texts(static_cast<int>(st.range(0)));
  size_t i = 0;
  for (auto _ : st) {
    const std::string& t = texts[i];
    benchmark::DoNotOptimize(f(t));
    i = (i + 1) & (N_TEXTS - 1);
  }
}

void from_text_qz(benchmark::State& st) {
  run_texts(st, [](const std::string& t) {
    xdec v;
    xdec_from_char(&v, t.data(), static_cast<i32>(t.size()));
    // Returning a field of the result gives the loop something to keep alive.
    return v.len;
  });
}
void from_text_strtod(benchmark::State& st) {
  run_texts(st, [](const std::string& t) { return std::strtod(t.c_str(), nullptr); });
}
void from_text_from_chars(benchmark::State& st) {
  run_texts(st, [](const std::string& t) {
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    return d;
  });
}

template <typename T, typename Make, typename F>
void run_values(benchmark::State& st, Make make, F f) {
  const auto texts = make_texts(static_cast<int>(st.range(0)));
  std::vector<T> values;
  // Parsing happens here, before the timed loop, so the writers are measured on ready values.
  for (const auto& t : texts) values.push_back(make(t));
  char buf[64];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(buf, values[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & (N_TEXTS - 1);
  }
}

xdec make_xdec(const std::string& t) {
  xdec v;
  xdec_from_char(&v, t.data(), static_cast<i32>(t.size()));
  return v;
}
// A double keeps about 17 significant digits, so for texts of 20 digits and more the peers write a
// rounded value and less text than the decimal side.
double make_double(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

void to_text_qz(benchmark::State& st) {
  run_values<xdec>(st, make_xdec, [](char* b, const xdec& v) {
    i32 len = 0;
    // The buffer has 64 bytes; passing 63 keeps one in reserve.
    xdec_to_char2(&v, b, 63, &len);
    return len;
  });
}
void to_text_snprintf(benchmark::State& st) {
  run_values<double>(st, make_double, [](char* b, double d) { return std::snprintf(b, 64, "%.17g", d); });
}
void to_text_to_chars(benchmark::State& st) {
  // Without a format, std::to_chars picks the shortest text that reads back to the same double,
  // while "%.17g" computes 17 digits for each value.
  run_values<double>(st, make_double, [](char* b, double d) { return std::to_chars(b, b + 64, d).ptr; });
}

// n significant digits, the last 10 after the point: 20 (a DEC(20,10)
// value) or 38 (DEC(38,10)).
std::vector<std::string> make_arith_texts(int n) {
  std::mt19937_64 rng(static_cast<u64>(n));
  std::vector<std::string> out;
  while (out.size() < N_TEXTS) {
    std::string t;
    for (int i = 0; i < n; i++) {
      // Puts the point before the last 10 digits: 10 and 10 for n = 20, 28 and 10 for n = 38.
      if (i == n - 10) t += '.';
      t += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
    }
    out.push_back(t);
  }
  return out;
}

template <typename F>
void arith_qz(benchmark::State& st, F op) {
  std::vector<xdec> v;
  for (const auto& t : make_arith_texts(static_cast<int>(st.range(0)))) v.push_back(make_xdec(t));
  xdec r;
  size_t i = 0;
  for (auto _ : st) {
    // Each value is paired with its successor, and the last one, index 1023, with the first.
    op(&v[i], &v[(i + 1) & (N_TEXTS - 1)], &r);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (N_TEXTS - 1);
  }
}

// The same values as integers scaled by 10^10.
template <typename F>
void arith_gmp(benchmark::State& st, F op) {
  std::vector<mpz_t> v(N_TEXTS);
  auto texts = make_arith_texts(static_cast<int>(st.range(0)));
  for (size_t k = 0; k < N_TEXTS; k++) {
    std::string digits;
    for (char c : texts[k])
      if (c != '.') digits += c;
    // With exactly 10 digits after the point, dropping it gives the value times 10^10. Sums keep
    // that scale, while products carry 10^20.
    mpz_init_set_str(v[k], digits.c_str(), 10);
  }
  mpz_t r;
  // A product of two 38-digit integers has at most 76 digits, about 253 bits, so 256 bits hold it
  // and the result need not grow inside the loop.
  mpz_init2(r, 256);
  size_t i = 0;
  for (auto _ : st) {
    op(r, v[i], v[(i + 1) & (N_TEXTS - 1)]);
    // Reading the lowest limb ties the timed call to a value the compiler must keep.
    benchmark::DoNotOptimize(r[0]._mp_d[0]);
    i = (i + 1) & (N_TEXTS - 1);
  }
  mpz_clear(r);
  // mpz_t has no destructor, so each element initialised above is cleared by hand.
  for (auto& x : v) mpz_clear(x);
}

void add_qz(benchmark::State& st) { arith_qz(st, xdec_add); }
void mul_qz(benchmark::State& st) { arith_qz(st, xdec_mul); }
void add_gmp(benchmark::State& st) { arith_gmp(st, mpz_add); }
void mul_gmp(benchmark::State& st) { arith_gmp(st, mpz_mul); }

}  // namespace

BENCHMARK(from_text_qz)->Name("from_text/qz")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(from_text_strtod)->Name("from_text/strtod")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(from_text_from_chars)->Name("from_text/from_chars")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(to_text_qz)->Name("to_text/qz")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(to_text_snprintf)->Name("to_text/snprintf")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(to_text_to_chars)->Name("to_text/to_chars")->Arg(15)->Arg(20)->Arg(25)->Arg(30);
BENCHMARK(add_qz)->Name("add/qz")->Arg(20)->Arg(38);
BENCHMARK(add_gmp)->Name("add/gmp")->Arg(20)->Arg(38);
BENCHMARK(mul_qz)->Name("mul/qz")->Arg(20)->Arg(38);
BENCHMARK(mul_gmp)->Name("mul/gmp")->Arg(20)->Arg(38);
