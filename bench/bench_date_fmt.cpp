// Date-format models against the C library and date::parse, models compiled
// outside the timed loop:
//   fmt_to_text/<impl>/iso: 2024-01-15 10:20:30.123456 written by
//     'YYYY-MM-DD HH24:MI:SS.FF6' (qz) and by strftime("%Y-%m-%d %H:%M:%S")
//     + snprintf(".%06d").
//   fmt_to_text/<impl>/names: '15-JAN-2024 10:20:30 AM' by
//     'DD-MON-YYYY HH12:MI:SS AM' and by "%d-%b-%Y %I:%M:%S %p".
//   fmt_from_text/<impl>/iso: "2024-01-15 10:20:30" read by
//     'YYYY-MM-DD HH24:MI:SS' compiled in mode 0 (the general interpreter,
//     the client's default), and by strptime.
//   fast_from_text/<impl>/iso: the same text read by the same model compiled
//     in mode 2 (its fast shape), by strptime and by date::parse.
// Every qz reading fills its conversion record as the client does for each
// value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#ifdef QZ_HAVE_HINNANT_DATE
#include <date/date.h>

#include <sstream>
#endif

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "knl/mem_heap.h"

namespace {

// Times one fixed date and time written and read through compiled format models, next to the C
// library and date::parse. Initialisers at namespace scope do the setup before main: the models
// are compiled first, then a check runs each of them once and aborts the program if a peer
// disagrees. The benchmark loops share those models and do not change them. The check reads the
// models, so their definition has to stay above it in the file.
const char ISO_TEXT[] = "2024-01-15 10:20:30";
// sizeof counts the terminator as well: 20 bytes less 1 gives the 19 characters of the text.
constexpr u32 ISO_LEN = sizeof ISO_TEXT - 1;

// iso_in and iso_fast come from the same format text and differ in the mode they were compiled
// under. The heap given to every compile stays alive for the whole program.
struct models {
  mem_heap* heap;
  dfm* iso_out;
  dfm* names_out;
  dfm* iso_in;
  dfm* iso_fast;
};

dfm* compile(mem_heap* heap, const char* fmt, i32 mode, u16 kind) {
  // The mode reaches the parser through a global, so it is set just for this call and put back to
  // 0 afterwards. Without the reset, the mode of one model would leak into whatever runs next.
  global_calc_var.compatible_mode = mode;
  dfm* m = nullptr;
  if (parse_date_fmt_with_len(nullptr, fmt, static_cast<u32>(strlen(fmt)), heap, DFM_NO_PREC, '.', kind, 6, &m) != 0)
    std::abort();
  global_calc_var.compatible_mode = 0;
  return m;
}

models make_models() {
  // Comes ahead of every compile and every conversion in this program part, since g_models is the
  // first object here whose initialiser runs code.
  qztime_init_date_str();
  models m{};
  m.heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 8192, nullptr, __FILE__, __LINE__, 1, 0);
  m.iso_out = compile(m.heap, "YYYY-MM-DD HH24:MI:SS.FF6", 0, DFM_KIND_DATETIME);
  m.names_out = compile(m.heap, "DD-MON-YYYY HH12:MI:SS AM", 0, DFM_KIND_DATETIME);
  m.iso_in = compile(m.heap, "YYYY-MM-DD HH24:MI:SS", 0, DFM_KIND_DATETIME);
  m.iso_fast = compile(m.heap, "YYYY-MM-DD HH24:MI:SS", 2, DFM_KIND_DATETIME);
  // Guards the two reading benchmarks: mode 0 must give a model with no fast shape (-1) and mode 2
  // the one with shape 9. Otherwise both could time the same path under different names.
  if (m.iso_in->fast_shape != -1 || m.iso_fast->fast_shape != 9) std::abort();
  return m;
}

const models g_models = make_models();

qztime sample() {
  qztime v;
  // The fraction has nine digits, while the FF6 model must write .123456. The digits are cut and
  // not rounded, as rounding would give .123457.
  qztime_encode_without_check(&v, 2024, 1, 15, 10, 20, 30, 123456789, QZ_TZ_NONE);
  return v;
}

struct tm sample_tm() {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  // Weekday 1 is Monday, which 2024-01-15 was.
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 15;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  tm.tm_wday = 1;
  return tm;
}

void to_text_qz(benchmark::State& st, const dfm* model) {
  const qztime v = sample();
  qztime_info info;
  // Filled once before the loop, so the writing benchmarks time the formatting alone, unlike the
  // reading ones, which refill it for each value.
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
  char buf[64];
  for (auto _ : st) {
    // Letting the address escape stops the compiler from treating the constant input as known and
    // folding the work away.
    benchmark::DoNotOptimize(&v);
    benchmark::DoNotOptimize(dfm_char_get(nullptr, &info, &v, model, buf));
    benchmark::DoNotOptimize(buf);
  }
}

void iso_to_text_qz(benchmark::State& st) { to_text_qz(st, g_models.iso_out); }
void names_to_text_qz(benchmark::State& st) { to_text_qz(st, g_models.names_out); }

void iso_to_text_strftime(benchmark::State& st) {
  const struct tm tm = sample_tm();
  i32 us = 123456;
  char buf[64];
  for (auto _ : st) {
    benchmark::DoNotOptimize(&tm);
    benchmark::DoNotOptimize(us);
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime returns 19 here, so the fraction goes over its terminator and 45 bytes of the
    // buffer remain for it.
    snprintf(buf + n, sizeof buf - n, ".%06d", us);
    benchmark::DoNotOptimize(buf);
  }
}

void names_to_text_strftime(benchmark::State& st) {
  const struct tm tm = sample_tm();
  char buf[64];
  for (auto _ : st) {
    benchmark::DoNotOptimize(&tm);
    benchmark::DoNotOptimize(strftime(buf, sizeof buf, "%d-%b-%Y %I:%M:%S %p", &tm));
    benchmark::DoNotOptimize(buf);
  }
}

// The mode must be the one the model was compiled under: callers pair iso_in with 0 and iso_fast
// with 2. Setting up the record is part of the measured time.
i32 from_text_qz(const dfm* model, i32 mode, qztime* v) {
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME);
  qztime_info_adjust_comp_mode(&info, mode);
  return char_to_date_simple_with_alen(nullptr, ISO_TEXT, ISO_LEN, model, &info, v);
}

void iso_from_text_qz(benchmark::State& st) {
  qztime v;
  for (auto _ : st) {
    benchmark::DoNotOptimize(from_text_qz(g_models.iso_in, 0, &v));
    benchmark::DoNotOptimize(v);
  }
}

void iso_fast_from_text_qz(benchmark::State& st) {
  qztime v;
  for (auto _ : st) {
    benchmark::DoNotOptimize(from_text_qz(g_models.iso_fast, 2, &v));
    benchmark::DoNotOptimize(v);
  }
}

void iso_from_text_strptime(benchmark::State& st) {
  struct tm tm {};
  for (auto _ : st) {
    benchmark::DoNotOptimize(strptime(ISO_TEXT, "%Y-%m-%d %H:%M:%S", &tm));
    benchmark::DoNotOptimize(tm);
  }
}

#ifdef QZ_HAVE_HINNANT_DATE
date::sys_seconds parse_hinnant(const char* text) {
  // A new stream is made for each parse, so its construction counts in this peer's time.
  std::istringstream in(text);
  date::sys_seconds t{};
  in >> date::parse("%Y-%m-%d %H:%M:%S", t);
  return t;
}

void iso_from_text_hinnant(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(parse_hinnant(ISO_TEXT));
}
#endif

// Both sides must give the same answers, or the comparison means nothing.
int check_peers() {
  const qztime v = sample();
  const struct tm tm = sample_tm();
  qztime_info info;
  qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
  char ours[64], peer[64];
  if (dfm_char_get(nullptr, &info, &v, g_models.iso_out, ours) != 0) std::abort();
  const size_t n = strftime(peer, sizeof peer, "%Y-%m-%d %H:%M:%S", &tm);
  snprintf(peer + n, sizeof peer - n, ".%06d", 123456);
  if (std::strcmp(ours, peer) != 0) std::abort();
  if (dfm_char_get(nullptr, &info, &v, g_models.names_out, ours) != 0) std::abort();
  strftime(peer, sizeof peer, "%d-%b-%Y %I:%M:%S %p", &tm);
  // In the C locale strftime writes "15-Jan-2024 10:20:30 AM", while the model writes JAN, so the
  // peer text is raised to upper case before comparing. The timed peer does not pay for this step.
  for (char* p = peer; *p != '\0'; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (std::strcmp(ours, peer) != 0) std::abort();
  struct tm back {};
  if (strptime(ISO_TEXT, "%Y-%m-%d %H:%M:%S", &back) == nullptr) std::abort();
  // Both reading models are held against one strptime result, field by field, after undoing the
  // offsets of struct tm.
  for (const dfm* m : {g_models.iso_in, g_models.iso_fast}) {
    qztime r;
    if (from_text_qz(m, m == g_models.iso_fast ? 2 : 0, &r) != 0 || r.year != back.tm_year + 1900 ||
        r.month != back.tm_mon + 1 || r.day != back.tm_mday || r.hour != back.tm_hour || r.minute != back.tm_min ||
        r.second != back.tm_sec)
      std::abort();
  }
#ifdef QZ_HAVE_HINNANT_DATE
  // timegm takes the fields as UTC, which matches sys_seconds; mktime would shift the count by the
  // local time zone.
  if (parse_hinnant(ISO_TEXT).time_since_epoch().count() != timegm(&back)) std::abort();
#endif
  return 0;
}
// The value carries nothing; the variable exists so that its initialiser runs the check.
const int g_checked = check_peers();

}  // namespace

BENCHMARK(iso_to_text_qz)->Name("fmt_to_text/qz/iso");
BENCHMARK(iso_to_text_strftime)->Name("fmt_to_text/strftime/iso");
BENCHMARK(names_to_text_qz)->Name("fmt_to_text/qz/names");
BENCHMARK(names_to_text_strftime)->Name("fmt_to_text/strftime/names");
BENCHMARK(iso_from_text_qz)->Name("fmt_from_text/qz/iso");
BENCHMARK(iso_from_text_strptime)->Name("fmt_from_text/strptime/iso");
BENCHMARK(iso_fast_from_text_qz)->Name("fast_from_text/qz/iso");
// The same strptime function is registered a second time, so that the fast group has its own peer
// line for the same text.
BENCHMARK(iso_from_text_strptime)->Name("fast_from_text/strptime/iso");
#ifdef QZ_HAVE_HINNANT_DATE
BENCHMARK(iso_from_text_hinnant)->Name("fast_from_text/hinnant/iso");
#endif
