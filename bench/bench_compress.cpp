// One-shot compression and decompression through the run-time loaded layer
// against direct calls of zlib (compress2 / uncompress) and of the snappy C
// interface, on 4 KiB and 1 MiB of row-like data.
#include <benchmark/benchmark.h>
#include <snappy-c.h>
#include <zlib.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/row_data.h"
#include "util/utl_cpr.h"

namespace {

// Times each codec operation in pairs, once through the cpr_ layer and once by a direct library
// call, on the same bytes and with an output buffer of the same size. Each benchmark hands a
// lambda to run, which first gets the libraries ready, then builds a Data with the raw input and
// both packed forms, and times just the lambda. The packed forms are made by the direct calls, so
// both decompression sides read identical input.
constexpr int kLevel = 6;

struct Loaded {
  Loaded() {
    // zlib takes and frees its ~270 KiB deflate state on every call.  Fixed
    // allocator thresholds keep that cost the same for whichever benchmark
    // runs first (otherwise the heap top is trimmed and refaulted on every
    // call until the allocator's own thresholds adapt).
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // The state mentioned above stays under the 4 MiB mmap threshold and so comes from the heap,
    // and freed heap top is kept until it exceeds 64 MiB.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
    if (!cpr_zlib_loaded() || !cpr_snap_loaded()) {
      std::fprintf(stderr, "zlib or snappy could not be loaded\n");
      std::abort();
    }
    // Both sides must run the very same library code.
    if (reinterpret_cast<void*>(g_cpr_func.compress2) != reinterpret_cast<void*>(&compress2) ||
        reinterpret_cast<void*>(g_cpr_func.snappy_compress) != reinterpret_cast<void*>(&snappy_compress)) {
      // Addresses are compared, so a second copy of a library loaded from another path is refused
      // as well.
      std::fprintf(stderr, "the loaded libraries are not the linked ones\n");
      std::abort();
    }
  }
};

// The local static runs the constructor once, on the first call, which run makes before its timed
// loop.
void need_libs() { static Loaded once; }

struct Data {
  std::vector<u8> src, zpacked, spacked, out;
  // Compression also writes into out, so it must cover the worst case: for n = 4096 it has 7168
  // bytes, while snappy may need 32 + n + n / 6 = 4810.
  explicit Data(size_t n) : src(row_data(n)), out(n + n / 2 + 1024) {
    uLongf zl = compressBound(n);
    // Sized to the bound first, then cut to the length written back to zl, so size() is the exact
    // packed length the decompressors need.
    zpacked.resize(zl);
    compress2(zpacked.data(), &zl, src.data(), n, kLevel);
    zpacked.resize(zl);
    size_t sl = snappy_max_compressed_length(n);
    spacked.resize(sl);
    snappy_compress(reinterpret_cast<const char*>(src.data()), n, reinterpret_cast<char*>(spacked.data()), &sl);
    spacked.resize(sl);
  }
};

template <typename F>
void run(benchmark::State& st, F f) {
  need_libs();
  Data d(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    benchmark::DoNotOptimize(f(d));
    benchmark::ClobberMemory();
  }
  // Counts raw bytes in both directions, so decompression rates refer to the output size and not
  // to the packed input.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void zlib_compress_qz(benchmark::State& st) {
  run(st, [](Data& d) {
    u32 n = static_cast<u32>(d.out.size());
    return cpr_compress2(d.out.data(), &n, d.src.data(), static_cast<u32>(d.src.size()), kLevel, nullptr);
  });
}
void zlib_compress_zlib(benchmark::State& st) {
  run(st, [](Data& d) {
    // In: the capacity of out; back: the length written. It is set anew on each call, or the next
    // one would start with the shrunken value.
    uLongf n = d.out.size();
    return compress2(d.out.data(), &n, d.src.data(), d.src.size(), kLevel);
  });
}
void zlib_uncompress_qz(benchmark::State& st) {
  run(st, [](Data& d) {
    u32 n = static_cast<u32>(d.out.size());
    return cpr_uncompress(d.out.data(), &n, d.zpacked.data(), static_cast<u32>(d.zpacked.size()));
  });
}
void zlib_uncompress_zlib(benchmark::State& st) {
  run(st, [](Data& d) {
    uLongf n = d.out.size();
    return uncompress(d.out.data(), &n, d.zpacked.data(), d.zpacked.size());
  });
}
void snappy_compress_qz(benchmark::State& st) {
  run(st, [](Data& d) {
    u32 n = static_cast<u32>(d.out.size());
    return cpr_snpy_compress(d.src.data(), static_cast<u32>(d.src.size()), d.out.data(), &n, nullptr);
  });
}
void snappy_compress_snappy(benchmark::State& st) {
  run(st, [](Data& d) {
    size_t n = d.out.size();
    return snappy_compress(reinterpret_cast<const char*>(d.src.data()), d.src.size(),
                           reinterpret_cast<char*>(d.out.data()), &n);
  });
}
void snappy_uncompress_qz(benchmark::State& st) {
  run(st, [](Data& d) {
    u32 n = static_cast<u32>(d.out.size());
    return cpr_snpy_uncompress(d.spacked.data(), static_cast<u32>(d.spacked.size()), d.out.data(), &n);
  });
}
void snappy_uncompress_snappy(benchmark::State& st) {
  run(st, [](Data& d) {
    size_t n = d.out.size();
    return snappy_uncompress(reinterpret_cast<const char*>(d.spacked.data()), d.spacked.size(),
                             reinterpret_cast<char*>(d.out.data()), &n);
  });
}

}  // namespace

// Both sides of a pair share the name before the slash, so one filter selects them together.
#define QZ_CPR_BENCH(fn, name) BENCHMARK(fn)->Name(name)->Arg(4096)->Arg(1 << 20)
QZ_CPR_BENCH(zlib_compress_qz, "zlib_compress/qz");
QZ_CPR_BENCH(zlib_compress_zlib, "zlib_compress/zlib");
QZ_CPR_BENCH(zlib_uncompress_qz, "zlib_uncompress/qz");
QZ_CPR_BENCH(zlib_uncompress_zlib, "zlib_uncompress/zlib");
QZ_CPR_BENCH(snappy_compress_qz, "snappy_compress/qz");
QZ_CPR_BENCH(snappy_compress_snappy, "snappy_compress/snappy");
QZ_CPR_BENCH(snappy_uncompress_qz, "snappy_uncompress/qz");
QZ_CPR_BENCH(snappy_uncompress_snappy, "snappy_uncompress/snappy");
