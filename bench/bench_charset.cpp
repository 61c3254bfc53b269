// Conversions of 1 MiB of text: this library against the system's iconv and
// ICU (ucnv_convert) on the same input.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace {

// Times character set conversions on inputs that are built once and kept in function-local
// statics. The mixed UTF-8 text comes from a fixed seed, and its other encodings are derived from
// it with the library's own converters. A Kind selects the work twice: input_of gives the input
// and the encoding names that iconv and ICU need, and the switch in run_qz picks the matching
// library call. The conversion runners allocate output of four times the input before timing, and
// throughput is counted in input bytes, so results for one Kind compare directly.
constexpr size_t kSize = 1 << 20;

// Chinese text with ASCII words and numbers in between, as UTF-8.
const std::string& mixed_utf8() {
  // Built on the first call and shared afterwards; the seed 42 keeps the text the same from run to
  // run.
  static const std::string s = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> run(1, 8), ascii(1, 10), han(0x4E00, 0x9FA5), letter(0x20, 0x7E);
    std::string t;
    while (t.size() < kSize) {
      for (int i = run(rng); i > 0; i--) {
        // Characters from U+4E00 to U+9FA5 take three bytes in UTF-8, which come packed in one
        // integer with the first byte highest: U+4E00 is 0xE4B880 and is pushed as E4, B8, 80.
        u32 v = qz_unicode2utf8((u32)han(rng));
        t.push_back((char)(v >> 16)), t.push_back((char)(v >> 8)), t.push_back((char)v);
      }
      for (int i = ascii(rng); i > 0; i--) t.push_back((char)letter(rng));
    }
    // The last round can run past kSize, and cutting back to 1,048,576 bytes may split a
    // three-byte character, hence the second trim below.
    t.resize(kSize);
    // End on a whole character.
    u64 idx, bytes;
    qz_utf8_char_number(t.data(), t.size(), &idx, &bytes);
    t.resize(bytes);
    return t;
  }();
  return s;
}

std::string to_local(const std::string& u8, i32 id) {
  // Twice the input is enough: an ASCII byte stays one byte, and a three-byte character becomes at
  // most four. The string is then cut to w, the bytes written.
  std::string out(u8.size() * 2, '\0');
  u64 c, u, w;
  qz_UtfToLocal(u8.data(), u8.size(), id, out.data(), out.size(), &c, &u, &w);
  out.resize(w);
  return out;
}

// The first call builds all three encodings, whichever is asked for. An id other than PG_GBK or
// PG_BIG5 gets the GB18030 text.
const std::string& mixed(i32 id) {
  static const std::string gb = to_local(mixed_utf8(), PG_GB18030);
  static const std::string gbk = to_local(mixed_utf8(), PG_GBK);
  static const std::string big5 = to_local(mixed_utf8(), PG_BIG5);
  return id == PG_GBK ? gbk : id == PG_BIG5 ? big5 : gb;
}

const std::string& utf16_text() {
  static const std::string s = [] {
    // ASCII sets the bound here: one byte becomes two, while a three-byte character shrinks to
    // two.
    std::string out(mixed_utf8().size() * 2, '\0');
    u64 c, u, w;
    qz_LocalToUtf16(mixed_utf8().data(), mixed_utf8().size(), PG_UTF8, out.data(), out.size(), &c, &u, &w);
    out.resize(w);
    return out;
  }();
  return s;
}

// The UTF-16 form of the mixed text as a code page has it (characters it
// lacks already replaced), so that converting it back replaces nothing.
const std::string& utf16_of(i32 id) {
  static const std::string gbk = [] {
    std::string out(mixed(PG_GBK).size() * 4, '\0');
    u64 c, u, w;
    qz_LocalToUtf16(mixed(PG_GBK).data(), mixed(PG_GBK).size(), PG_GBK, out.data(), out.size(), &c, &u, &w);
    out.resize(w);
    return out;
  }();
  static const std::string big5 = [] {
    std::string out(mixed(PG_BIG5).size() * 4, '\0');
    u64 c, u, w;
    qz_LocalToUtf16(mixed(PG_BIG5).data(), mixed(PG_BIG5).size(), PG_BIG5, out.data(), out.size(), &c, &u, &w);
    out.resize(w);
    return out;
  }();
  // Any id other than PG_GBK gets the Big5 form.
  return id == PG_GBK ? gbk : big5;
}

// The UTF-8 form of the mixed text as Big5 has it, for the same reason.
const std::string& utf8_of_big5() {
  static const std::string s = [] {
    std::string out(mixed(PG_BIG5).size() * 4, '\0');
    u64 c, u, w;
    qz_LocalToUtf(mixed(PG_BIG5).data(), mixed(PG_BIG5).size(), PG_BIG5, out.data(), out.size(), &c, &u, &w);
    out.resize(w);
    return out;
  }();
  return s;
}

// Bytes 0x20 to 0x7E mean the same in GBK and UTF-8, so this one text serves both ASCII_TO_U8 and
// ASCII_TO_U16.
const std::string& ascii_text() {
  static const std::string s = [] {
    std::string t(kSize, ' ');
    std::mt19937 rng(7);
    for (char& ch : t) ch = (char)std::uniform_int_distribution<int>(0x20, 0x7E)(rng);
    return t;
  }();
  return s;
}

// A new value needs a case in both input_of and run_qz. Without one, input_of falls to its default
// and hands out the ASCII text as GBK to UTF-8, and run_qz converts nothing.
enum Kind {
  GB_TO_U8,
  U8_TO_GB,
  GBK_TO_U8,
  U8_TO_U16,
  U16_TO_U8,
  ASCII_TO_U8,
  GBK_TO_U16,
  U16_TO_GBK,
  BIG5_TO_U16,
  U16_TO_BIG5,
  BIG5_TO_U8,
  U8_TO_BIG5,
  ASCII_TO_U16
};

// The pointer refers to a function-local static, which lives until the program exits, so an Input
// can be copied freely. The names from and to are for iconv and ICU; run_qz reads just the text.
struct Input {
  const std::string* in;
  const char* from;
  const char* to;
};

Input input_of(Kind k) {
  switch (k) {
    case GB_TO_U8: return {&mixed(PG_GB18030), "GB18030", "UTF-8"};
    case U8_TO_GB: return {&mixed_utf8(), "UTF-8", "GB18030"};
    case GBK_TO_U8: return {&mixed(PG_GBK), "GBK", "UTF-8"};
    // The byte order is named because plain "UTF-16" would make the converters deal with a byte
    // order mark.
    case U8_TO_U16: return {&mixed_utf8(), "UTF-8", "UTF-16LE"};
    case U16_TO_U8: return {&utf16_text(), "UTF-16LE", "UTF-8"};
    case GBK_TO_U16: return {&mixed(PG_GBK), "GBK", "UTF-16LE"};
    case U16_TO_GBK: return {&utf16_of(PG_GBK), "UTF-16LE", "GBK"};
    case BIG5_TO_U16: return {&mixed(PG_BIG5), "BIG5-HKSCS", "UTF-16LE"};
    case U16_TO_BIG5: return {&utf16_of(PG_BIG5), "UTF-16LE", "BIG5-HKSCS"};
    case BIG5_TO_U8: return {&mixed(PG_BIG5), "BIG5-HKSCS", "UTF-8"};
    // Uses the text that went through Big5 rather than mixed_utf8, because iconv stops with an
    // error at a character the target encoding lacks.
    case U8_TO_BIG5: return {&utf8_of_big5(), "UTF-8", "BIG5-HKSCS"};
    case ASCII_TO_U16: return {&ascii_text(), "UTF-8", "UTF-16LE"};
    default: return {&ascii_text(), "GBK", "UTF-8"};
  }
}

void run_qz(benchmark::State& st, Kind k) {
  Input sp = input_of(k);
  std::vector<char> out(sp.in->size() * 4);
  u64 c, u, w = 0;
  for (auto _ : st) {
    i32 r = 0;
    switch (k) {
      case GB_TO_U8: r = qz_LocalToUtf(sp.in->data(), sp.in->size(), PG_GB18030, out.data(), out.size(), &c, &u, &w); break;
      case U8_TO_GB: r = qz_UtfToLocal(sp.in->data(), sp.in->size(), PG_GB18030, out.data(), out.size(), &c, &u, &w); break;
      case GBK_TO_U8: r = qz_LocalToUtf(sp.in->data(), sp.in->size(), PG_GBK, out.data(), out.size(), &c, &u, &w); break;
      case U8_TO_U16: r = qz_LocalToUtf16(sp.in->data(), sp.in->size(), PG_UTF8, out.data(), out.size(), &c, &u, &w); break;
      case U16_TO_U8: r = qz_Utf16ToLocal(sp.in->data(), sp.in->size(), PG_UTF8, out.data(), out.size(), &c, &u, &w); break;
      case ASCII_TO_U8: r = qz_LocalToUtf(sp.in->data(), sp.in->size(), PG_GBK, out.data(), out.size(), &c, &u, &w); break;
      case GBK_TO_U16: r = qz_LocalToUtf16(sp.in->data(), sp.in->size(), PG_GBK, out.data(), out.size(), &c, &u, &w); break;
      case U16_TO_GBK: r = qz_Utf16ToLocal(sp.in->data(), sp.in->size(), PG_GBK, out.data(), out.size(), &c, &u, &w); break;
      case BIG5_TO_U16: r = qz_LocalToUtf16(sp.in->data(), sp.in->size(), PG_BIG5, out.data(), out.size(), &c, &u, &w); break;
      case U16_TO_BIG5: r = qz_Utf16ToLocal(sp.in->data(), sp.in->size(), PG_BIG5, out.data(), out.size(), &c, &u, &w); break;
      case BIG5_TO_U8: r = qz_LocalToUtf(sp.in->data(), sp.in->size(), PG_BIG5, out.data(), out.size(), &c, &u, &w); break;
      case U8_TO_BIG5: r = qz_UtfToLocal(sp.in->data(), sp.in->size(), PG_BIG5, out.data(), out.size(), &c, &u, &w); break;
      case ASCII_TO_U16: r = qz_LocalToUtf16(sp.in->data(), sp.in->size(), PG_UTF8, out.data(), out.size(), &c, &u, &w); break;
    }
    // A zero result is not enough: u, the input bytes consumed, must also cover the whole input,
    // or a conversion that stopped early would look fast.
    if (r != 0 || u != sp.in->size()) st.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)sp.in->size());
}

void run_iconv(benchmark::State& st, Kind k) {
  Input sp = input_of(k);
  std::vector<char> out(sp.in->size() * 4);
  // Opened once before the loop, so finding and loading the conversion is not timed.
  iconv_t cd = iconv_open(sp.to, sp.from);
  for (auto _ : st) {
    // Puts the descriptor back in its initial state, so nothing carries over from the previous
    // iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four are set again for each
    // pass. The cast is needed because its signature takes a non-const input pointer.
    char* ip = const_cast<char*>(sp.in->data());
    size_t il = sp.in->size(), ol = out.size();
    char* op = out.data();
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) st.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)sp.in->size());
}

// ucnv_convert takes encoding names and opens and closes both converters on each call, so unlike
// the iconv runner this time includes that setup.
void run_icu(benchmark::State& st, Kind k) {
  Input sp = input_of(k);
  std::vector<char> out(sp.in->size() * 4);
  for (auto _ : st) {
    // Must be reset for each call, since ICU functions do nothing when handed a failure code.
    // U_FAILURE ignores warnings, such as the one for output without a terminator.
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convert(sp.to, sp.from, out.data(), (int32_t)out.size(), sp.in->data(), (int32_t)sp.in->size(), &err);
    if (U_FAILURE(err)) st.SkipWithError("ucnv_convert failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)sp.in->size());
}

// A floor for ASCII to UTF-8: the output equals the input byte for byte, so a plain copy is the
// least work that yields it.
void run_memcpy(benchmark::State& st) {
  const std::string& in = ascii_text();
  std::vector<char> out(in.size());
  for (auto _ : st) {
    memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

// Registers three benchmarks per conversion, such as gb18030_to_utf8/qz/1048576. The size in the
// names is fixed text, so it has to be changed together with kSize.
#define QZ_BENCH_CONV(name, kind)                                                   \
  BENCHMARK_CAPTURE(run_qz, name, kind)->Name(#name "/qz/1048576");       \
  BENCHMARK_CAPTURE(run_iconv, name, kind)->Name(#name "/iconv/1048576"); \
  BENCHMARK_CAPTURE(run_icu, name, kind)->Name(#name "/icu/1048576");

QZ_BENCH_CONV(gb18030_to_utf8, GB_TO_U8)
QZ_BENCH_CONV(utf8_to_gb18030, U8_TO_GB)
QZ_BENCH_CONV(gbk_to_utf8, GBK_TO_U8)
QZ_BENCH_CONV(utf8_to_utf16, U8_TO_U16)
QZ_BENCH_CONV(utf16_to_utf8, U16_TO_U8)
QZ_BENCH_CONV(gbk_to_utf16, GBK_TO_U16)
QZ_BENCH_CONV(utf16_to_gbk, U16_TO_GBK)
QZ_BENCH_CONV(big5_to_utf16, BIG5_TO_U16)
QZ_BENCH_CONV(utf16_to_big5, U16_TO_BIG5)
QZ_BENCH_CONV(big5_to_utf8, BIG5_TO_U8)
QZ_BENCH_CONV(utf8_to_big5, U8_TO_BIG5)
QZ_BENCH_CONV(ascii_to_utf16, ASCII_TO_U16)
BENCHMARK_CAPTURE(run_qz, ascii_to_utf8, ASCII_TO_U8)->Name("ascii_to_utf8/qz/1048576");
// Shares the ascii_to_utf8 prefix with the run_qz entry, so the two appear as a pair in the
// results.
BENCHMARK(run_memcpy)->Name("ascii_to_utf8/memcpy/1048576");

}  // namespace
