// The batch package reader on arbitrary bytes: the first package in the
// extended and base variants, the stream form with a context, appends of
// each form to a batch made from a valid first package, and column reads
// over one batch by every column reader.  Byte 0 picks the road; the rest is the package (or the
// reads), copied to a block of exactly its size so that any read past it
// is caught.  Every road must end in a batch or a
// negative code, and every block taken from the memory object must go back.
// A first package the reader accepts is written back by the package
// writers (the same variant, or the stream form) and read again: the two
// batches must hold the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "dta/bdta3_unpack.h"
#include "util/utl_cpr.h"

#include "fuzz_mem_util.h"

namespace {

constexpr u32 MAX_CAPACITY = 4096;  // larger packages are refused early (NULL, code 0)

// A first package of 2 rows: INT, VARCHAR and DEC columns (extended) or
// INT and BIGINT (stream).
std::vector<u8> first_plain(bool extended) {
  std::vector<u8> b = {7, 0, 2, 0, 9, 0};
  if (extended) b.insert(b.end(), 12, 0);
  const u8 ints[] = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  const u8 strs[] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), ints, ints + sizeof ints);
  b.insert(b.end(), strs, strs + sizeof strs);
  const u8 dec_ext[] = {1, 0, 0, 0, 1, 0, 0, 0, 0x80, 1, 0, 0, 0, 0x80};
  u8 dec_base[4 + 56] = {1, 0, 0, 0};
  dec_base[4 + 5] = 1;
  dec_base[4 + 6] = 0x80;
  dec_base[4 + 28 + 5] = 1;
  dec_base[4 + 28 + 6] = 0x80;
  if (extended)
    b.insert(b.end(), dec_ext, dec_ext + sizeof dec_ext);
  else
    b.insert(b.end(), dec_base, dec_base + sizeof dec_base);
  return b;
}

std::vector<u8> with_header(const std::vector<u8>& body, u32 rows, u16 cols, u8 flags) {
  const u32 total = static_cast<u32>(15 + body.size());
  std::vector<u8> p(15);
  std::memcpy(p.data(), &rows, 4);
  std::memcpy(p.data() + 4, &cols, 2);
  std::memcpy(p.data() + 6, &total, 4);
  std::memcpy(p.data() + 10, &total, 4);
  p[14] = flags;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

bool same_code(u16 a, u16 b) {
  const auto dec = [](u16 t) { return t == 9 || t == 24 || t == 25; };
  return a == b || (dec(a) && dec(b)) || ((a == 8 || a == 28) && (b == 8 || b == 28));
}

// The rows of two batches: flags, and the values of the rows that have one.
void same_rows(const bdta3* a, const bdta3* b) {
  if (a->n_rows != b->n_rows || a->n_cols != b->n_cols) std::abort();
  for (u16 c = 0; c < a->n_cols; ++c) {
    if (!same_code(a->types[c], b->types[c])) std::abort();
    const bdta3_coldata* x = a->cols[c].data;
    const bdta3_coldata* y = b->cols[c].data;
    for (u32 r = 0; r < a->n_rows; ++r) {
      const bool has = a->cols[c].all_present != 0 || x->null_flags[r] != 0;
      if (has != (b->cols[c].all_present != 0 || y->null_flags[r] != 0)) std::abort();
      if (!has || x->cls == nullptr) continue;
      if (bdta3_is_str_data(x)) {
        const bdta3_str_cell& p = bdta3_str_cells(x)[r];
        const bdta3_str_cell& q = bdta3_str_cells(y)[r];
        const bool binary = a->types[c] > 2;  // binary kinds carry no blank count
        if (p.len != q.len || (!binary && p.n_blank != q.n_blank) || (p.len != 0 && std::memcmp(p.data, q.data, p.len) != 0))
          std::abort();
        continue;
      }
      const u32 size = x->cls->elem_size;
      const u8* p = static_cast<const u8*>(x->values) + static_cast<size_t>(r) * size;
      const u8* q = static_cast<const u8*>(y->values) + static_cast<size_t>(r) * size;
      // Values with padding compare by their fields.
      if (x->cls == &g_coldata_funs[BDTA3_CLS_DEC]) {
        const xdec* u = reinterpret_cast<const xdec*>(p);
        const xdec* v = reinterpret_cast<const xdec*>(q);
        if (xdec_cmp(u, v) != 0 || u->len != v->len) std::abort();
      } else if (x->cls == &g_coldata_funs[BDTA3_CLS_ROWID]) {
        qzrd u, v;
        std::memcpy(&u, p, sizeof u);
        std::memcpy(&v, q, sizeof v);
        if (u.node != v.node || u.partition != v.partition || u.row != v.row) std::abort();
      } else if (x->cls == &g_coldata_funs[BDTA3_CLS_MVCC]) {
        if (std::memcmp(p, q, 18) != 0 || std::memcmp(p + 20, q + 20, 6) != 0) std::abort();
      } else if (std::memcmp(p, q, size) != 0) {
        std::abort();
      }
    }
  }
}

// Writes b back (road 0 extended, 1 base, 2 stream) and reads it again.
void round_trip(qzenv* env, rt_memobj* mem, const bdta3* b, u32 road) {
  const u32 n = b->n_rows;
  std::vector<u8> out(bdta3_get_byte_len_low_ex(b, 0, n, nullptr, road == 0, 1));
  u32 len = static_cast<u32>(out.size());
  bdta3_stream_ctx wctx{};
  bdta3_stream_ctx rctx{};
  i32 err = 0;
  if (road == 2) {
    if (bdta3_package_with_buf_auto_mode(env, mem, b, 0, n, out.data(), &len, &wctx) != 0) std::abort();
  } else if (bdta3_package_with_space_low(env, mem, b, 0, n, out.data(), &len, 1, nullptr, road == 0, &err) == nullptr ||
             err != 0) {
    std::abort();
  }
  bdta3* again = road == 2 ? bdta3_unpack_sized(env, mem, out.data(), len, n, &err, &rctx)
                           : bdta3_unpack_low_sized(env, mem, out.data(), len, n, road == 0, &err);
  if (again == nullptr) std::abort();
  same_rows(b, again);
  bdta3_free2(env, mem, again);
  bdta3_mem_free(env, mem, wctx.buf);
  bdta3_mem_free(env, mem, wctx.col_bitmap != nullptr ? wctx.col_bitmap - 2 : nullptr);
  bdta3_mem_free(env, mem, rctx.buf);
}

// Allocations that still succeed in the column reads (-1: all).
long g_fail_after = -1;

void* fz_alloc_or_fail(qzenv* env, void* ctx, u64 n, const char* file, i32 line) {
  if (g_fail_after == 0) return nullptr;
  if (g_fail_after > 0) --g_fail_after;
  return fz_alloc(env, ctx, n, file, line);
}

// Blocks of their own held by the string cells of rows in use.
size_t blocks_in_use(const bdta3_coldata* d) {
  if (!bdta3_is_str_data(d)) return 0;
  size_t n = 0;
  const bdta3_str_cell* cells = bdta3_str_cells(d);
  for (u32 r = 0; r < d->capacity; ++r)
    n += d->null_flags[r] != 0 && bdta3_cell_block(d, &cells[r]) != nullptr ? 1 : 0;
  return n;
}

// Every column reader over one column of a batch: the plain reader by
// type code (extended, base), each member by name (the date member with
// both form lengths and a wrong one), the stream reader by the column's
// code and by a code without compact forms, and the stream members.  Any
// reader meets any column; one of another class refuses it.
using column_reader = i32 (*)(qzenv*, rt_memobj*, bdta3*, u16, u32, u32, const u8*, u32*, u32, u8);

#define FZ_MEMBER(fn, ...)                                                                                 \
  [](qzenv* e, rt_memobj* m, bdta3* b, u16 c, u32 s, u32 n, const u8* p, u32* pos, u32 len, u8 flags) {    \
    (void)flags;                                                                                           \
    return fn(e, m, &b->cols[c], s, n, p, pos, ##__VA_ARGS__);                                             \
  }

const column_reader READERS[] = {
    [](qzenv* e, rt_memobj* m, bdta3* b, u16 c, u32 s, u32 n, const u8* p, u32* pos, u32 len, u8) {
      return bdta3_unpack_col(e, m, b, c, s, n, p, pos, 1, len);
    },
    [](qzenv* e, rt_memobj* m, bdta3* b, u16 c, u32 s, u32 n, const u8* p, u32* pos, u32 len, u8) {
      return bdta3_unpack_col(e, m, b, c, s, n, p, pos, 0, len);
    },
    FZ_MEMBER(bdta3_unpack_col_xdec, len),
    FZ_MEMBER(bdta3_unpack_col_xdec_ex, len),
    FZ_MEMBER(bdta3_unpack_col_date, 12, len),
    FZ_MEMBER(bdta3_unpack_col_date, 13, len),
    FZ_MEMBER(bdta3_unpack_col_date, flags, len),
    FZ_MEMBER(bdta3_unpack_col_ivdt, len),
    FZ_MEMBER(bdta3_unpack_col_ivdt_ex, len),
    FZ_MEMBER(bdta3_unpack_col_str, len),
    FZ_MEMBER(bdta3_unpack_col_bin, len),
    FZ_MEMBER(bdta3_unpack_col_int, len),
    FZ_MEMBER(bdta3_unpack_col_int64, len),
    FZ_MEMBER(bdta3_unpack_col_float, len),
    FZ_MEMBER(bdta3_unpack_col_double, len),
    FZ_MEMBER(bdta3_unpack_col_ivym, len),
    FZ_MEMBER(bdta3_unpack_col_rowid, len),
    FZ_MEMBER(bdta3_unpack_col_ptr, len),
    FZ_MEMBER(bdta3_unpack_col_mvcc, len),
    [](qzenv* e, rt_memobj* m, bdta3* b, u16 c, u32 s, u32 n, const u8* p, u32* pos, u32 len, u8 flags) {
      return bdta3_unpack_col_optimize(e, m, b->types[c], &b->cols[c], s, n, p, pos, flags, len);
    },
    [](qzenv* e, rt_memobj* m, bdta3* b, u16 c, u32 s, u32 n, const u8* p, u32* pos, u32 len, u8 flags) {
      return bdta3_unpack_col_optimize(e, m, NTYPE_DATE, &b->cols[c], s, n, p, pos, flags, len);
    },
    FZ_MEMBER(bdta3_unpack_col_str_optimize, len),
    FZ_MEMBER(bdta3_unpack_col_int_optimize, flags, len),
    FZ_MEMBER(bdta3_unpack_col_int64_optimize, flags, len),
};

#undef FZ_MEMBER

constexpr u32 N_READERS = sizeof READERS / sizeof READERS[0];

// Column reads over one batch (VARCHAR, BLOB, INT, CHAR, BIGINT, DEC,
// DATETIME, INTERVAL DAY TO SECOND; 8 rows), as the bytes direct: per read
// a control byte (column, all present, failing allocation), the start row,
// the row count (up to two rows past the capacity), the null flags of the
// rows as bits, a u16 body length, the reader and a flag byte (the compact
// form, or the date form length), then the body (an exact-size copy); a
// reader number past the readers starts past the body's end.  Rows are read
// again in any order by any reader; after every read, failed or not, the
// blocks taken are exactly those held by rows in use.
void column_reads(qzenv* env, rt_memobj* mem, const u8* p, size_t n) {
  constexpr u32 CAP = 8;
  constexpr u16 N_COLS = 8;
  const u16 types[N_COLS] = {NTYPE_VARCHAR, NTYPE_BLOB, NTYPE_INT, NTYPE_CHAR,
                             NTYPE_BIGINT,  NTYPE_DEC,  26,        NTYPE_INTERVAL_DT};
  bdta3* b = bdta3_create_with_col_data_ex(env, mem, N_COLS, types, CAP, __FILE__, __LINE__);
  if (b == nullptr) std::abort();
  const size_t made = g_live.size();
  for (int reads = 0; reads < 32 && n >= 8; ++reads) {
    const u8 ctl = p[0];
    const u16 col = static_cast<u16>(ctl & 7);
    const u32 start = p[1] % (CAP + 1);
    const u32 rows = p[2] % (CAP - start + 3);
    const bool all = (ctl & 0x10) != 0;
    bdta3_col* c = &b->cols[col];
    c->all_present = all ? 1 : 0;
    for (u32 k = 0; k < rows && start + k < CAP; ++k)
      c->data->null_flags[start + k] = all || ((p[3] >> k) & 1) != 0 ? 1 : 0;
    size_t len = static_cast<size_t>(p[4]) | static_cast<size_t>(p[5]) << 8;
    const u8 reader = p[6];
    const u8 flags = p[7];
    p += 8;
    n -= 8;
    if (len > n) len = n;
    std::vector<u8> body(p, p + len);
    p += len;
    n -= len;
    g_fail_after = (ctl & 0xE0) == 0xE0 ? (ctl >> 3) & 1 : -1;
    u32 pos = reader < 2 * N_READERS ? 0 : static_cast<u32>(len) + 1;
    const i32 rc = READERS[reader % N_READERS](env, mem, b, col, start, rows, body.data(), &pos, static_cast<u32>(len),
                                               flags);
    g_fail_after = -1;
    if (rc > 0 || (rc == 0 && pos > len)) std::abort();
    size_t held = 0;
    for (u16 k = 0; k < N_COLS; ++k) held += blocks_in_use(b->cols[k].data);
    if (g_live.size() != made + held) std::abort();
  }
  bdta3_free2(env, mem, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int LOADED = (cpr_dll_init(CPR_LOAD_ZLIB), 0);
  (void)LOADED;
  if (size == 0) return 0;
  const u32 road = data[0] % 7;
  std::vector<u8> pkg(data + 1, data + size);
  u32 capacity = 0;
  if (pkg.size() >= 4) {
    u32 rows;
    std::memcpy(&rows, pkg.data(), 4);
    if (rows > MAX_CAPACITY) capacity = MAX_CAPACITY;
  }
  rt_memobj mem{};
  mem.alloc = fz_alloc_or_fail;
  mem.free = fz_free;
  mem.ctx = &mem;
  mem.kind = RT_MEMOBJ_POOL;
  qzenv env{};
  env.sess_id = -1;
  i32 err = 0;
  bdta3_stream_ctx ctx{};
  bdta3* b = nullptr;
  switch (road) {
    case 0:
    case 1:
      b = bdta3_unpack_low_sized(&env, &mem, pkg.data(), pkg.size(), capacity, road == 0, &err);
      break;
    case 2:
      b = bdta3_unpack_sized(&env, &mem, pkg.data(), pkg.size(), capacity, &err, &ctx);
      break;
    case 6:
      column_reads(&env, &mem, pkg.data(), pkg.size());
      break;
    default: {
      const bool stream = road == 5;
      std::vector<u8> first;
      if (stream) {
        const std::vector<u8> body = {7, 8, 3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
        first = with_header(body, 2, 2, 2);
      } else {
        first = with_header(first_plain(road == 3), 2, 3, 0);
      }
      b = stream ? bdta3_unpack_sized(&env, &mem, first.data(), first.size(), MAX_CAPACITY, &err, &ctx)
                 : bdta3_unpack_low_sized(&env, &mem, first.data(), first.size(), MAX_CAPACITY, road == 3, &err);
      if (b == nullptr) std::abort();
      const u32 rows = b->n_rows;
      const i32 rc = stream ? bdta3_unpack_with_bdta_sized(&env, &mem, b, pkg.data(), pkg.size(), rows, MAX_CAPACITY, &ctx)
                            : bdta3_unpack_with_bdta_low_sized(&env, &mem, b, pkg.data(), pkg.size(), rows,
                                                               MAX_CAPACITY, road == 3);
      if (rc > 0 || (rc < 0 && b->n_rows != rows)) std::abort();
    }
  }
  if (b == nullptr && err > 0) std::abort();
  if (b != nullptr && road <= 2 && b->n_rows != 0) {
    // The stream form carries the low byte of a type code only.
    bool narrow = true;
    for (u16 c = 0; c < b->n_cols; ++c) narrow = narrow && b->types[c] <= 0xFF;
    if (road != 2 || narrow) round_trip(&env, &mem, b, road);
  }
  bdta3_free2(&env, &mem, b);
  bdta3_mem_free(&env, &mem, ctx.buf);
  if (!g_live.empty()) std::abort();  // everything went back
  return 0;
}
