// Building a request: 1-, 2-, 4- and 8-byte values and 20-byte pieces
// appended to a reused message buffer, against inserting the same bytes
// into a reused std::vector<uint8_t>.  The buffer is written as the
// builders write rows of values: through a write cursor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpi/msgbuf.h"

namespace {

constexpr uint32_t ROUND = 1 + 2 + 4 + 8 + 20;
const uint8_t PIECE[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void msgbuf_qz(benchmark::State& st) {
  const uint32_t bytes = static_cast<uint32_t>(st.range(0));
  auto* buf = static_cast<msgbuf*>(std::malloc(sizeof(msgbuf)));
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  uint32_t v = 0;
  for (auto _ : st) {
    msgbuf_reset(buf);
    msgbuf_cursor c = msgbuf_cursor_begin(buf);
    for (uint32_t n = 0; n + ROUND <= bytes; n += ROUND, ++v) {
      msgbuf_cursor_put(&c, static_cast<uint8_t>(v));
      msgbuf_cursor_put(&c, static_cast<uint16_t>(v));
      msgbuf_cursor_put(&c, v);
      msgbuf_cursor_put(&c, static_cast<uint64_t>(v) << 7);
      msgbuf_cursor_write(&c, PIECE, sizeof PIECE);
    }
    msgbuf_cursor_commit(&c);
    benchmark::DoNotOptimize(buf->total_len);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (bytes / ROUND * ROUND));
  msgbuf_free_tail(buf);
  std::free(buf);
}

template <typename T>
void put_le(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  out.insert(out.end(), b, b + sizeof(T));
}

void msgbuf_vector(benchmark::State& st) {
  const uint32_t bytes = static_cast<uint32_t>(st.range(0));
  std::vector<uint8_t> out;
  uint32_t v = 0;
  for (auto _ : st) {
    out.clear();
    out.resize(64);  // the header
    for (uint32_t n = 0; n + ROUND <= bytes; n += ROUND, ++v) {
      put_le(out, static_cast<uint8_t>(v));
      put_le(out, static_cast<uint16_t>(v));
      put_le(out, v);
      put_le(out, static_cast<uint64_t>(v) << 7);
      out.insert(out.end(), PIECE, PIECE + sizeof PIECE);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (bytes / ROUND * ROUND));
}

}  // namespace

BENCHMARK(msgbuf_qz)->Name("msgbuf/qz")->Arg(4096)->Arg(65536)->Arg(1048576);
BENCHMARK(msgbuf_vector)->Name("msgbuf/vector")->Arg(4096)->Arg(65536)->Arg(1048576);
