// Dates: day numbers against C++20 <chrono> calendar arithmetic, default
// DATETIME text against strftime + snprintf, and datetime text reading
// against strptime + the fraction digits.
//   daynum/<impl>/4096: date -> day number -> date for 4096 random dates
//     of years 1..9999 (mode 0; its dates from 1583 on count like chrono's,
//     which the peer check verifies).
//   dt_to_text/<impl>/26: "2024-01-15 10:20:30.123456" (26 characters).
//   dt_from_text/<impl>/26: the same text read back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "calc/qztime.h"

namespace {

namespace chr = std::chrono;

// Times three conversions: a date to its day number and back, a datetime to text, and text to a
// datetime, each beside a chrono or C library peer. The day-number loops share one table of dates
// and the readers one constant text. A check run as an initialiser puts the table and the text
// through both sides and aborts at the first difference, so the table must be defined above it.
constexpr size_t N_DATES = 4096;

struct ymd {
  i32 y, m, d;
};

std::vector<ymd> make_dates() {
  std::mt19937 rng(17);
  std::vector<ymd> v;
  while (v.size() < N_DATES) {
    // The two declarators are evaluated in order, so the year is drawn before the month and the
    // fixed seed gives the same dates with each compiler.
    const i32 y = static_cast<i32>(rng() % 9999) + 1, m = static_cast<i32>(rng() % 12) + 1;
    // Stopping at 28 keeps every drawn date valid without month lengths or leap years.
    const i32 d = static_cast<i32>(rng() % 28) + 1;
    v.push_back({y, m, d});
  }
  return v;
}

const std::vector<ymd> g_dates = make_dates();

void daynum_qz(benchmark::State& st) {
  for (auto _ : st) {
    i64 sum = 0;
    for (const ymd& x : g_dates) {
      // The number just computed goes straight into the inverse, so one item is a full round trip.
      const i32 n = qztime_calc_n_days_from_zero(0, x.y, x.m, x.d);
      i32 y, m, d;
      qztime_get_date_by_ndays_from_zero_by_comp_mode(0, n, &y, &m, &d);
      sum += y + m + d;
    }
    benchmark::DoNotOptimize(sum);
  }
  // One iteration handles the whole table, so the count is scaled to report a rate per date.
  st.SetItemsProcessed(static_cast<i64>(st.iterations() * N_DATES));
}

void daynum_chrono(benchmark::State& st) {
  for (auto _ : st) {
    i64 sum = 0;
    for (const ymd& x : g_dates) {
      const chr::sys_days n{chr::year{x.y} / chr::month{static_cast<unsigned>(x.m)} /
                            chr::day{static_cast<unsigned>(x.d)}};
      // Forces the day count to exist as a value; otherwise the compiler could see through both
      // conversions and shorten the round trip.
      benchmark::DoNotOptimize(n);
      const chr::year_month_day back{n};
      // A chrono month or day converts explicitly to unsigned, while a year converts to int, hence
      // the double casts for the first two.
      sum += static_cast<i32>(back.year()) + static_cast<i32>(static_cast<unsigned>(back.month())) +
             static_cast<i32>(static_cast<unsigned>(back.day()));
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(static_cast<i64>(st.iterations() * N_DATES));
}

// 19 characters up to the seconds, the point and 6 digits make the 26 that the reader is given as
// a length.
const char TEXT[] = "2024-01-15 10:20:30.123456";

void to_text_qz(benchmark::State& st) {
  qztime v;
  // The fraction is set with nine digits and written with six; the check expects .123456, so the
  // rest is cut and not rounded.
  qztime_encode_without_check(&v, 2024, 1, 15, 10, 20, 30, 123456789, QZ_TZ_NONE);
  char buf[QZ_DT_TEXT_SIZE];
  for (auto _ : st) {
    benchmark::DoNotOptimize(&v);
    qztime_to_char(nullptr, &v, QZ_DT_DATETIME, 6, buf);
    benchmark::DoNotOptimize(buf);
  }
}

void to_text_strftime(benchmark::State& st) {
  struct tm tm {};
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 15;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  i32 us = 123456;
  char buf[64];
  for (auto _ : st) {
    benchmark::DoNotOptimize(&tm);
    benchmark::DoNotOptimize(us);
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    snprintf(buf + n, sizeof buf - n, ".%06d", us);
    benchmark::DoNotOptimize(buf);
  }
}

void from_text_qz(benchmark::State& st) {
  qztime_info info;
  // Set once outside the loop, so the time covers the reading alone.
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  qztime v;
  u32 prec;
  for (auto _ : st) {
    benchmark::DoNotOptimize(qztime_from_char_ex2_with_info(nullptr, TEXT, 26, &info, &v, &prec));
    benchmark::DoNotOptimize(v);
  }
}

// strptime reads up to the seconds; the fraction digits follow by hand.
i32 strptime_read(const char* text, struct tm* tm) {
  // strptime returns the first character it did not read, or null when the text does not match;
  // the fraction is then taken as 0.
  const char* p = strptime(text, "%Y-%m-%d %H:%M:%S", tm);
  i32 us = 0, digits = 0;
  if (p != nullptr && *p == '.')
    for (p++; *p >= '0' && *p <= '9' && digits < 6; p++, digits++) us = us * 10 + (*p - '0');
  // Scales a short fraction to microseconds: ".12" leaves us = 12 after two digits, and four more
  // steps make it 120000. Digits past the sixth are not read.
  for (; digits < 6; digits++) us *= 10;
  return us;
}

void from_text_strptime(benchmark::State& st) {
  struct tm tm {};
  for (auto _ : st) {
    benchmark::DoNotOptimize(strptime_read(TEXT, &tm));
    benchmark::DoNotOptimize(tm);
  }
}

// Both sides must give the same answers, or the comparison means nothing.
int check_peers() {
  for (const ymd& x : g_dates) {
    const chr::sys_days n{chr::year{x.y} / chr::month{static_cast<unsigned>(x.m)} / chr::day{static_cast<unsigned>(x.d)}};
    // This day number has another origin than chrono's, so the comparison below subtracts the
    // number of 1970-01-01, where chrono counts 0.
    const i32 ours = qztime_calc_n_days_from_zero(0, x.y, x.m, x.d);
    i32 y, m, d;
    qztime_get_date_by_ndays_from_zero_by_comp_mode(0, ours, &y, &m, &d);
    // From the 1582 switch on, mode 0 counts Gregorian days like chrono.
    if (x.y >= 1583 && ours - qztime_calc_n_days_from_zero(0, 1970, 1, 1) != n.time_since_epoch().count()) {
      std::fprintf(stderr, "bench_dates: day numbers differ for %d-%d-%d\n", x.y, x.m, x.d);
      std::abort();
    }
    // Unlike the comparison with chrono, the round trip is checked for all years, those before
    // 1583 included.
    if (y != x.y || m != x.m || d != x.d) {
      std::fprintf(stderr, "bench_dates: day number round trip differs for %d-%d-%d\n", x.y, x.m, x.d);
      std::abort();
    }
  }
  qztime v;
  qztime_encode_without_check(&v, 2024, 1, 15, 10, 20, 30, 123456789, QZ_TZ_NONE);
  char ours[QZ_DT_TEXT_SIZE];
  qztime_to_char(nullptr, &v, QZ_DT_DATETIME, 6, ours);
  if (std::strcmp(ours, TEXT) != 0) std::abort();
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  u32 prec;
  struct tm tm {};
  const i32 us = strptime_read(TEXT, &tm);
  // The fraction read back is compared in billionths of a second: 123456 microseconds must appear
  // as 123456000.
  if (qztime_from_char_ex2_with_info(nullptr, TEXT, 26, &info, &v, &prec) != 0 || v.year != tm.tm_year + 1900 ||
      v.second != tm.tm_sec || qztime_get_msec(&v) != static_cast<u32>(us) * 1000)
    std::abort();
  return 0;
}
// Initialising this runs the check before main; the value itself is not used.
const int g_checked = check_peers();

}  // namespace

BENCHMARK(daynum_qz)->Name("daynum/qz/4096");
BENCHMARK(daynum_chrono)->Name("daynum/chrono/4096");
BENCHMARK(to_text_qz)->Name("dt_to_text/qz/26");
BENCHMARK(to_text_strftime)->Name("dt_to_text/strftime/26");
BENCHMARK(from_text_qz)->Name("dt_from_text/qz/26");
BENCHMARK(from_text_strptime)->Name("dt_from_text/strptime/26");
