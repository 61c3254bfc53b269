// Packed DATETIME forms against C++20 <chrono>: 4096 fixed-seed field sets
// of years 1..9999 with microseconds.
//   encode/qz/4096: qzdt_encode into 8 bytes.
//   encode/chrono/4096: sys_days{year_month_day} plus hours, minutes,
//     seconds and microseconds as an int64 microsecond count.
//   decode/qz/4096: qzdt_decode to seven fields.
//   decode/chrono/4096: that count split back by year_month_day and
//     hh_mm_ss.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "qz/time.h"

namespace {

namespace chr = std::chrono;

// Times packing date-times into 8 bytes and unpacking them, against a 64-bit microsecond count
// made with std::chrono. One table of field sets, filled during static initialisation, feeds both
// sides. The decode benchmarks first encode that table outside the timed loop. An iteration covers
// the whole table, so a reported time is for 4096 values and not for one.
constexpr size_t N = 4096;

struct fields {
  i32 y, m, d, h, mi, s, us;
};

std::vector<fields> make_fields() {
  // The fixed seed gives the same table on each run. Days stop at 28, so every year and month
  // drawn forms a valid date, and the braces below draw the fields strictly from left to right.
  std::mt19937 rng(29);
  std::vector<fields> v;
  for (size_t i = 0; i < N; i++)
    v.push_back({static_cast<i32>(rng() % 9999) + 1, static_cast<i32>(rng() % 12) + 1, static_cast<i32>(rng() % 28) + 1,
                 static_cast<i32>(rng() % 24), static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 60),
                 static_cast<i32>(rng() % 1000000)});
  return v;
}

const std::vector<fields> g_fields = make_fields();

i64 chrono_count(const fields& f) {
  const chr::sys_days day{chr::year{f.y} / f.m / f.d};
  // The sum takes the finest unit, microseconds. For example, 1970-01-02 01:00:00 is 90000 seconds
  // and gives 90000000000; dates before 1970 give negative counts.
  const auto t = day + chr::hours{f.h} + chr::minutes{f.mi} + chr::seconds{f.s} + chr::microseconds{f.us};
  return t.time_since_epoch().count();
}

std::vector<u8> make_packed() {
  std::vector<u8> v(N * 8);
  for (size_t i = 0; i < N; i++) {
    const fields& f = g_fields[i];
    qzdt_encode(nullptr, &v[i * 8], f.y, f.m, f.d, f.h, f.mi, f.s, f.us);
  }
  return v;
}

std::vector<i64> make_counts() {
  std::vector<i64> v;
  for (const fields& f : g_fields) v.push_back(chrono_count(f));
  return v;
}

void encode_qz(benchmark::State& st) {
  u8 out[N * 8];
  for (auto _ : st) {
    for (size_t i = 0; i < N; i++) {
      const fields& f = g_fields[i];
      qzdt_encode(nullptr, out + i * 8, f.y, f.m, f.d, f.h, f.mi, f.s, f.us);
    }
    benchmark::DoNotOptimize(out);
    // Makes the compiler assume the output is read, so the stores of each pass cannot be dropped.
    benchmark::ClobberMemory();
  }
}

void encode_chrono(benchmark::State& st) {
  i64 out[N];
  for (auto _ : st) {
    for (size_t i = 0; i < N; i++) out[i] = chrono_count(g_fields[i]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

void decode_qz(benchmark::State& st) {
  const std::vector<u8> packed = make_packed();
  for (auto _ : st) {
    // One set can add about 1.01 million, mostly microseconds, so 4096 of them may pass 4 billion
    // and need 64 bits. Summing every field also keeps the whole decode alive.
    i64 sum = 0;
    for (size_t i = 0; i < N; i++) {
      i32 y, m, d, h, mi, s, us;
      qzdt_decode(nullptr, &packed[i * 8], &y, &m, &d, &h, &mi, &s, &us);
      sum += y + m + d + h + mi + s + us;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void decode_chrono(benchmark::State& st) {
  const std::vector<i64> counts = make_counts();
  for (auto _ : st) {
    i64 sum = 0;
    for (i64 c : counts) {
      const chr::sys_time<chr::microseconds> t{chr::microseconds{c}};
      // floor and not a truncating cast, because counts before 1970 are negative. A count of -1
      // falls on 1969-12-31 and leaves 23:59:59.999999; truncation would pick the next day and
      // leave a negative time.
      const auto day = chr::floor<chr::days>(t);
      const chr::year_month_day ymd{day};
      const chr::hh_mm_ss hms{t - day};
      sum += static_cast<i32>(ymd.year()) + static_cast<unsigned>(ymd.month()) + static_cast<unsigned>(ymd.day()) +
             hms.hours().count() + hms.minutes().count() + hms.seconds().count() + hms.subseconds().count();
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

BENCHMARK(encode_qz)->Name("encode/qz/4096");
BENCHMARK(encode_chrono)->Name("encode/chrono/4096");
BENCHMARK(decode_qz)->Name("decode/qz/4096");
BENCHMARK(decode_chrono)->Name("decode/chrono/4096");
