// Light value compression of short texts against zstd and lz4: per
// iteration 1,024 distinct texts of 8, 32 or 64 bytes (letters, digits,
// blanks, some punctuation), each compressed (vcpr) or decompressed
// (vdcpr) on its own, as a record writer does per field.  The counter
// "out_bytes" is the compressed size of all 1,024 texts.  Peers are checked
// for round trips before they are timed.  vcpr_double times the short
// forms of doubles.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qz/dta_cpr.h"

namespace {

constexpr int N_TEXTS = 1024;

// The generator is seeded with the length alone, so each benchmark run at one length works on the
// same texts and the out_bytes of the peers can be compared. Taking the raw mt19937 output modulo
// the pool size also keeps the texts the same across standard libraries, which a distribution
// object would not promise.
std::vector<std::string> texts(size_t len) {
  static const char pool[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789      ,.-#";
  std::mt19937 rng(static_cast<unsigned>(len));
  std::vector<std::string> out(N_TEXTS, std::string(len, ' '));
  // The "- 1" leaves out the terminating NUL of pool. The run of blanks in the pool makes a blank
  // likelier than any one letter.
  for (std::string& s : out)
    for (char& c : s) c = pool[rng() % (sizeof pool - 1)];
  return out;
}

struct Packed {
  std::vector<std::vector<char>> bytes;
  size_t total = 0;
};

// SkipWithError only marks the run as failed and does not leave the caller, so callers write
// "return fail(...)" to get out before the timed loop.
void fail(benchmark::State& st, const char* what) {
  st.SkipWithError(what);
}

void BM_qz_compress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  // Room for two and a half times the text plus 8 bytes: 28 for 8, 88 for 32 and 168 for 64.
  std::vector<u8> out(st.range(0) * 5 / 2 + 8);
  size_t total = 0;
  for (auto _ : st) {
    // Starting again from 0 in each iteration makes out_bytes the size of one pass over the texts,
    // however many iterations the library chooses to run.
    total = 0;
    for (const std::string& s : in) {
      i16 n = 0;
      u8 form = 0;
      dta_compress(reinterpret_cast<const u8*>(s.data()), static_cast<u16>(s.size()), out.data(), &n, &form);
      total += static_cast<size_t>(n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  st.counters["out_bytes"] = static_cast<double>(total);
}

void BM_zstd_compress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  // One context serves all texts, so its allocation stays out of the timing.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // All texts of a run have the same length, so the bound of the first holds for each.
  std::vector<char> out(ZSTD_compressBound(in[0].size()));
  size_t total = 0;
  for (auto _ : st) {
    total = 0;
    for (const std::string& s : in) {
      // ZSTD_minCLevel is the most negative level, the fastest and weakest setting of zstd.
      const size_t n = ZSTD_compressCCtx(cctx, out.data(), out.size(), s.data(), s.size(), ZSTD_minCLevel());
      total += n;
      benchmark::DoNotOptimize(out.data());
    }
  }
  ZSTD_freeCCtx(cctx);
  st.counters["out_bytes"] = static_cast<double>(total);
}

void BM_lz4_compress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  LZ4_stream_t* ls = LZ4_createStream();
  std::vector<char> out(LZ4_compressBound(static_cast<int>(in[0].size())));
  size_t total = 0;
  for (auto _ : st) {
    total = 0;
    for (const std::string& s : in) {
      // Without this reset the stream could refer back to earlier texts, and a result could then
      // not be decompressed on its own.
      LZ4_resetStream_fast(ls);
      // The last argument is the acceleration: higher values search less, which gains speed and
      // loses compression.
      const int n = LZ4_compress_fast_continue(ls, s.data(), out.data(), static_cast<int>(s.size()),
                                               static_cast<int>(out.size()), 65537);
      total += static_cast<size_t>(n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  LZ4_freeStream(ls);
  st.counters["out_bytes"] = static_cast<double>(total);
}

void BM_qz_decompress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  std::vector<std::vector<u8>> packed;
  for (const std::string& s : in) {
    std::vector<u8> p(s.size() * 5 / 2 + 8);
    i16 n = 0;
    u8 form = 0;
    dta_compress(reinterpret_cast<const u8*>(s.data()), static_cast<u16>(s.size()), p.data(), &n, &form);
    // Cut to the bytes written, because p.size() is later passed as the compressed length.
    p.resize(static_cast<size_t>(n));
    std::string back(s.size() + 8, '\0');
    u32 m = 0;
    // m is the length the decompressor reports, so comparing the first m bytes with s checks
    // length and content together.
    if (dta_decompress_low(p.data(), static_cast<u32>(p.size()), reinterpret_cast<u8*>(back.data()),
                           static_cast<u32>(back.size()), &m, 1) != 0 || back.substr(0, m) != s)
      return fail(st, "qz round trip");
    packed.push_back(std::move(p));
  }
  std::vector<u8> out(static_cast<size_t>(st.range(0)) + 8);
  for (auto _ : st) {
    for (const std::vector<u8>& p : packed) {
      u32 m = 0;
      dta_decompress_low(p.data(), static_cast<u32>(p.size()), out.data(), static_cast<u32>(out.size()), &m, 1);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void BM_zstd_decompress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<std::vector<char>> packed;
  std::vector<char> out(in[0].size() + 8);
  for (const std::string& s : in) {
    std::vector<char> p(ZSTD_compressBound(s.size()));
    // The argument is evaluated before the resize takes effect, so p.size() inside it is still the
    // full bound.
    p.resize(ZSTD_compressCCtx(cctx, p.data(), p.size(), s.data(), s.size(), ZSTD_minCLevel()));
    const size_t m = ZSTD_decompressDCtx(dctx, out.data(), out.size(), p.data(), p.size());
    // The error test must come first: zstd returns errors as very large size_t values, which would
    // be taken as a length.
    if (ZSTD_isError(m) || std::string(out.data(), m) != s) return fail(st, "zstd round trip");
    packed.push_back(std::move(p));
  }
  for (auto _ : st) {
    for (const std::vector<char>& p : packed) {
      benchmark::DoNotOptimize(ZSTD_decompressDCtx(dctx, out.data(), out.size(), p.data(), p.size()));
    }
  }
  ZSTD_freeCCtx(cctx);
  ZSTD_freeDCtx(dctx);
}

void BM_lz4_decompress(benchmark::State& st) {
  const auto in = texts(static_cast<size_t>(st.range(0)));
  std::vector<std::vector<char>> packed;
  std::vector<char> out(in[0].size() + 8);
  for (const std::string& s : in) {
    std::vector<char> p(LZ4_compressBound(static_cast<int>(s.size())));
    // This uses the default acceleration, so the blocks decompressed here can differ from those
    // vcpr/lz4 produces.
    p.resize(static_cast<size_t>(LZ4_compress_default(s.data(), p.data(), static_cast<int>(s.size()), static_cast<int>(p.size()))));
    const int m = LZ4_decompress_safe(p.data(), out.data(), static_cast<int>(p.size()), static_cast<int>(out.size()));
    // A negative m means failure and has to be caught before the cast to size_t.
    if (m < 0 || std::string(out.data(), static_cast<size_t>(m)) != s) return fail(st, "lz4 round trip");
    packed.push_back(std::move(p));
  }
  for (auto _ : st) {
    for (const std::vector<char>& p : packed) {
      benchmark::DoNotOptimize(
          LZ4_decompress_safe(p.data(), out.data(), static_cast<int>(p.size()), static_cast<int>(out.size())));
    }
  }
}

// Short forms of doubles as a record writer tries them per DOUBLE field:
// 1,024 values, a third small integers, a third hundredths (prices), a
// third with no short form.
void BM_qz_compress_double(benchmark::State& st) {
  std::mt19937 rng(11);
  std::vector<double> in(static_cast<size_t>(st.range(0)));
  for (size_t i = 0; i < in.size(); ++i) {
    const u32 r = rng();
    // Of 1,024 values 342 are integers from 0 to 127, and 341 fall to each other kind. For the
    // hundredths, r = 1234567 gives 234567 / 100.0 = 2345.67.
    in[i] = i % 3 == 0 ? r % 128 : i % 3 == 1 ? (r % 1000000) / 100.0 : r / 7.0;
  }
  size_t total = 0;
  for (auto _ : st) {
    total = 0;
    for (const double v : in) {
      u8 out[3];
      // w starts at the 8 bytes of a plain double, so a value for which the call leaves w alone
      // counts in full. With no short forms at all, 1,024 values would total 8,192.
      i32 w = 8;
      dta_compress_float(v, out, &w);
      total += static_cast<size_t>(w);
      benchmark::DoNotOptimize(out);
    }
  }
  st.counters["out_bytes"] = static_cast<double>(total);
}

}  // namespace

BENCHMARK(BM_qz_compress)->Name("vcpr/qz")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_zstd_compress)->Name("vcpr/zstd")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_lz4_compress)->Name("vcpr/lz4")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_qz_decompress)->Name("vdcpr/qz")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_zstd_decompress)->Name("vdcpr/zstd")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_lz4_decompress)->Name("vdcpr/lz4")->Arg(8)->Arg(32)->Arg(64);
// Here the argument is the number of values, not a text length.
BENCHMARK(BM_qz_compress_double)->Name("vcpr_double/qz")->Arg(1024);
