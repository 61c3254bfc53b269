// Multi-byte string library: counting, case mapping, case-insensitive
// comparison and search on 4 KB of mixed text; the searches beside the C
// library's byte search (memmem), which knows no character boundaries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "calc/calc_var.h"
#include "knl/rt_memobj.h"
#include "pub/mbs.h"

namespace {

constexpr size_t N = 4096;

// The settings and the function choice are process-wide, and the benchmarks here switch between
// codes 1 and 0. Each qz benchmark therefore calls this before it builds its text, or it would run
// under whatever the one before it left behind.
void use(i32 cs) {
  global_calc_var.char_code = cs;
  global_calc_var.case_sensitive = 0;
  global_calc_var.case_conversion_enhanced = 1;
  qz_init_mb_char_fun(nullptr);
  qz_init_mb_char_fun_ex();
}

// Mixed UTF-8 text: ASCII words and three-byte characters.
std::string utf8_text() {
  // One unit is 17 bytes, two of its characters taking three bytes each. The loop stops at 240
  // units, so the text is 4,080 bytes and ends on a whole unit.
  std::string s;
  while (s.size() < N - 16) s += "word \xE4\xB8\xAD\xE6\x96\x87 text ";
  return s;
}

std::string gb_text() {
  // Here a unit is 18 bytes, and 227 of them give 4,086. The bound of N - 16 keeps either text
  // within N.
  std::string s;
  while (s.size() < N - 16) s += "word \xD6\xD0\xCE\xC4 \xA3\xE1 text ";
  return s;
}

rt_memobj heap_obj() {
  rt_memobj o{};
  o.alloc = [](qzenv*, void*, u64 size, const char*, i32) -> void* { return std::malloc(size); };
  o.free = [](qzenv*, void*, void* p) -> i32 {
    std::free(p);
    return 0;
  };
  o.ctx = &o;
  return o;
}

void strlen_qz(benchmark::State& st) {
  use(1);
  std::string t = utf8_text();
  for (auto _ : st) benchmark::DoNotOptimize(qz_mbstrlen_ex(t.data(), static_cast<u32>(t.size())));
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(t.size()));
}

void upper_qz(benchmark::State& st) {
  use(0);
  std::string t = gb_text();
  for (auto _ : st) {
    qz_mbsupper_ex(nullptr, t.data(), static_cast<u32>(t.size()));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(t.size()));
}

void ncs_cmp_qz(benchmark::State& st) {
  use(1);
  std::string a = utf8_text(), b = a;
  // Taking 32 from a to z gives the capitals. The bytes of a multi-byte UTF-8 character are all
  // 0x80 or above, so none is touched, and a and b differ in case alone: a comparison that ignores
  // case has to run to the end.
  for (char& c : b)
    if (c >= 'a' && c <= 'z') c -= 32;
  for (auto _ : st) benchmark::DoNotOptimize(qz_mbsncmp_ncs(nullptr, a.data(), b.data(), static_cast<u32>(a.size())));
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(a.size()));
}

template <bool Long>
void search_qz(benchmark::State& st) {
  use(1);
  std::string t = utf8_text();
  std::string p = Long ? std::string("needle \xE4\xB8\xAD in the haystack, forty bytes") : std::string("needle\xE4\xB8\xAD");
  t.replace(t.size() - p.size() - 3, p.size(), p);
  rt_memobj obj = heap_obj();
  for (auto _ : st) {
    i32 pos = 0;
    if (Long)
      qz_strbmncmp(nullptr, &obj, t.data(), static_cast<u32>(t.size()), p.data(), static_cast<u32>(p.size()), &pos,
                   1, 1);
    else
      qz_mbshiftor_ncmp(nullptr, &obj, t.data(), static_cast<u32>(t.size()), p.data(), static_cast<u32>(p.size()),
                        &pos, 1, 1);
    benchmark::DoNotOptimize(pos);
  }
  // The rate counts the bytes the text really has, not the 4096 in the benchmark's name.
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(t.size()));
}

template <bool Long>
void search_memmem(benchmark::State& st) {
  std::string t = utf8_text();
  std::string p = Long ? std::string("needle \xE4\xB8\xAD in the haystack, forty bytes") : std::string("needle\xE4\xB8\xAD");
  // The pattern overwrites as many bytes as it has, so the length stays the same, and three bytes
  // follow it. The short pattern of 9 bytes starts at 4,080 - 9 - 3 = 4,068, which makes memmem
  // pass over nearly the whole text before it matches.
  t.replace(t.size() - p.size() - 3, p.size(), p);
  for (auto _ : st) benchmark::DoNotOptimize(memmem(t.data(), t.size(), p.data(), p.size()));
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(t.size()));
}

}  // namespace

BENCHMARK(strlen_qz)->Name("strlen/qz/4096");
BENCHMARK(upper_qz)->Name("upper/qz/4096");
BENCHMARK(ncs_cmp_qz)->Name("ncs_cmp/qz/4096");
BENCHMARK(search_qz<true>)->Name("search_bm/qz/4096");
BENCHMARK(search_memmem<true>)->Name("search_bm/memmem/4096");
BENCHMARK(search_qz<false>)->Name("search_shiftor/qz/4096");
BENCHMARK(search_memmem<false>)->Name("search_shiftor/memmem/4096");
