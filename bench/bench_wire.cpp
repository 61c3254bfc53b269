// Building a request: 1-, 2-, 4- and 8-byte values and 20-byte pieces
// appended to a reused message buffer, against inserting the same bytes
// into a reused std::vector<uint8_t>.  The buffer is written as the
// builders write rows of values: through a write cursor.
//
// exec_build: an EXECUTE request of n parameter sets of (INTEGER, BIGINT,
// CHAR(20), DOUBLE) bound with their own C types, against memcpy of the
// finished body.  fetch_parse: a row-form FETCH reply of n such rows
// already in the receive area, validated, parsed and its rows stored in
// the cursor, against memcpy of its bytes.
//
// exec_build/qz/10000 against exec_build/memcpy/10000 (CPU time, medians of
// 5 repetitions, one pinned core of a machine under a load of about 40 on
// 8 cores, three rounds with the builds taken in turn): 161-227 us, 0.035-
// 0.045 x memcpy, where the build before the text and message-limit checks
// took 192-204 us (0.040-0.043 x) and the checks judged apart from the copy
// 323-334 us (0.022-0.024 x).  Each text value is judged in the pass that
// copies it (the words the copy loads, never the words it has just
// stored), and the split length is found once per execution.  On an idle
// core the same build gave 0.04-0.05 x before the checks; now, idle and
// pinned (7 repetitions), 110 us against memcpy's 4.7 us, 0.042 x.  The
// rest is spread over the per-value switch and the row's bookkeeping
// (no one place holds more than a few per cent).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/mem.h"

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"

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

// A connection and a prepared statement with the four parameters bound
// over n sets.
struct exec_setup {
  dpi_con* con;
  dpi_stmt* stmt;
  msgbuf* buf;
  std::vector<int32_t> ints;
  std::vector<int64_t> bigs;
  std::vector<char> chars;
  std::vector<double> dbls;
  explicit exec_setup(uint64_t n)
      : con(static_cast<dpi_con*>(std::malloc(sizeof(dpi_con)))),
        stmt(static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt)))),
        buf(static_cast<msgbuf*>(std::malloc(sizeof(msgbuf)))),
        ints(n),
        bigs(n),
        chars(n * 20, 'c'),
        dbls(n) {
    dpi_con_init_defaults(con);
    con->proto_level = 22;
    con->svr[0].svr_ver_num = 0x08000000;
    dpi_stmt_init(stmt, con);
    stmt->svr_stmt_id[0] = 1;
    msgbuf_init(buf, MSGBUF_KIND_POOL);
    dpi_set_desc_count(&stmt->ipd, 4);
    dpi_set_desc_count(&stmt->apd, 4);
    stmt->apd.array_size = n;
    const struct {
      u16 type;
      i32 prec;
      i16 ctype;
      void* data;
      i64 len;
    } defs[4] = {{DPI_DT_INT, 4, DPI_C_SLONG, ints.data(), 4},
                 {DPI_DT_BIGINT, 8, DPI_C_SBIGINT, bigs.data(), 8},
                 {DPI_DT_CHAR, 20, DPI_C_NCHAR, chars.data(), 20},
                 {DPI_DT_DOUBLE, 8, DPI_C_DOUBLE, dbls.data(), 8}};
    for (u32 i = 0; i < 4; ++i) {
      dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i + 1);
      p->described = 1;
      p->c.dtype = dpi_dtype{defs[i].type, defs[i].prec, 0, nullptr, 0};
      p->c.authority = 1;
      p->view_type = static_cast<i16>(defs[i].type);
      dpi_apd_rec* a = dpi_apd(&stmt->apd, i + 1);
      a->bound = 1;
      a->ctype = defs[i].ctype;
      a->data = defs[i].data;
      a->buf_len = defs[i].len;
    }
    for (uint64_t k = 0; k < n; ++k) ints[k] = static_cast<int32_t>(k), bigs[k] = static_cast<int64_t>(k) << 20, dbls[k] = k * 0.5;
  }
  ~exec_setup() {
    dpi_stmt_deinit(stmt);
    dpi_con_deinit(con);
    msgbuf_free_tail(buf);
    std::free(buf);
    std::free(stmt);
    std::free(con);
  }
  void build() {
    dpi_req_exec(stmt, buf, 0);
    dpi_req_exec_final(stmt, buf);
  }
};

uint32_t body_bytes(msgbuf* buf) { return buf->total_len - MSG_HDR_SIZE; }

void exec_build_qz(benchmark::State& st) {
  exec_setup s(static_cast<uint64_t>(st.range(0)));
  for (auto _ : st) {
    s.build();
    benchmark::DoNotOptimize(s.buf->total_len);
  }
  if (s.buf->failed != 0 || s.stmt->batch.rows != st.range(0)) st.SkipWithError("request not built");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * body_bytes(s.buf));
}

// The finished body as one run of bytes, copied.
void exec_build_memcpy(benchmark::State& st) {
  exec_setup s(static_cast<uint64_t>(st.range(0)));
  s.build();
  u32 len = 0;
  i32 owned = 0;
  u8* p = msgbuf_gather(s.buf, &len, &owned);
  std::vector<u8> body(p + MSG_HDR_SIZE, p + len), out(body.size());
  if (owned != 0) mem_free(nullptr, p);
  for (auto _ : st) {
    std::memcpy(out.data(), body.data(), body.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(body.size()));
}

// A row-form FETCH reply of n rows of the four values, with reply code 0
// as a server writes it (the client reads no FETCH reply's code).
std::vector<u8> fetch_reply(uint32_t n) {
  std::vector<u8> r(64, 0);
  for (uint32_t k = 0; k < n; ++k) {
    const uint16_t lens[4] = {4, 8, 20, 8};
    r.insert(r.end(), 2 + 12 + 2 * 4, 0);  // record length 0 (walked), ROWID, offset table
    for (uint16_t l : lens) {
      r.push_back(static_cast<u8>(l));
      r.push_back(0);
      r.insert(r.end(), l, static_cast<u8>(k));
    }
  }
  msg_put_u32(r.data() + MSG_HDR_LEN, static_cast<u32>(r.size() - 64));
  msg_put_u64(r.data() + 20, n);
  msg_put_u32(r.data() + 28, n);
  return r;
}

void fetch_parse_qz(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  exec_setup s(1);
  std::vector<u8> reply = fetch_reply(n);
  s.stmt->cursor = static_cast<dpi_cursor*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_cursor), __FILE__, __LINE__));
  std::memset(s.stmt->cursor, 0, sizeof(dpi_cursor));
  s.stmt->cursor->valid = 1;
  dpi_set_desc_count(&s.stmt->ird, 4);
  dpi_req_fetch(s.stmt, 1, n, s.buf);
  s.buf->recv_buf = reply.data();
  s.buf->recv_len = static_cast<u32>(reply.size());
  s.buf->svr_sel = 0;
  i64 rows = 0;
  const char* failed = nullptr;
  for (auto _ : st) {
    if (dpi_msg_validate(7, s.buf, s.con) != DPI_SUCCESS || dpi_resp_fetch(s.stmt, 0, s.buf, &rows) != 0) {
      failed = "reply refused";
      break;
    }
    benchmark::DoNotOptimize(s.stmt->cursor->rb.recs);
  }
  if (failed == nullptr && (rows != n || s.stmt->cursor->rows_held != n)) failed = "rows not stored";
  if (failed != nullptr) st.SkipWithError(failed);
  s.buf->recv_buf = msgbuf_recv_area(s.buf);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(reply.size()));
}

void fetch_parse_memcpy(benchmark::State& st) {
  std::vector<u8> reply = fetch_reply(static_cast<uint32_t>(st.range(0))), out(reply.size());
  for (auto _ : st) {
    std::memcpy(out.data(), reply.data(), reply.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(reply.size()));
}

}  // namespace

BENCHMARK(exec_build_qz)->Name("exec_build/qz")->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(exec_build_memcpy)->Name("exec_build/memcpy")->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(fetch_parse_qz)->Name("fetch_parse/qz")->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(fetch_parse_memcpy)->Name("fetch_parse/memcpy")->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(msgbuf_qz)->Name("msgbuf/qz")->Arg(4096)->Arg(65536)->Arg(1048576);
BENCHMARK(msgbuf_vector)->Name("msgbuf/vector")->Arg(4096)->Arg(65536)->Arg(1048576);
