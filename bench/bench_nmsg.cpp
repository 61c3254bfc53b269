// Watcher monitor messages: build (code 201, no block or data items, the
// text sized so the message has the given total), unscramble and read into
// caller buffers, against copying the same bytes out and back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/nmsg.h"

namespace {

constexpr u32 FIXED = 198;  // body without text, and an empty envelope

void bm_qz(benchmark::State& st) {
  const u32 total = static_cast<u32>(st.range(0));
  const std::string text(total - FIXED, 'm');
  std::vector<u8> msg(total);
  std::vector<char> out(total);
  char name[17], v5[17], v10[65];
  u64 v1, v3, v8;
  u32 v2, ev, val, v4, v6, v12, doff;
  u16 cmd, v7, v9;
  for (auto _ : st) {
    const u32 len = nmsg_udp_fill_monitor_msg(msg.data(), nullptr, nullptr, 0, 0, nullptr, 1, 2, 3, 4, 5, 201, "host",
                                              "monitor", 6, 7, 8, 9, "ten", text.c_str(), 0, nullptr, 0);
    if (nmsg_udp_unenvelope(msg.data(), len) != 0 ||
        nmsg_udp_get_monitor_msg(msg.data(), nullptr, nullptr, nullptr, nullptr, nullptr, &v1, &v2, &v3, &ev, &val,
                                 &v4, &cmd, name, v5, &v6, &v7, &v8, &v9, v10, out.data(), &v12, &doff,
                                 nullptr) != 0)
      st.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * total);
}

void bm_memcpy(benchmark::State& st) {
  const u32 total = static_cast<u32>(st.range(0));
  std::vector<u8> msg(total, 'm'), out(total);
  for (auto _ : st) {
    std::memcpy(out.data(), msg.data(), total);
    benchmark::ClobberMemory();
    std::memcpy(msg.data(), out.data(), total);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * total);
}

}  // namespace

BENCHMARK(bm_qz)->Name("nmsg/qz")->Arg(256)->Arg(1400);
BENCHMARK(bm_memcpy)->Name("nmsg/memcpy")->Arg(256)->Arg(1400);
