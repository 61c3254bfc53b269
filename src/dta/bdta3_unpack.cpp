// The package reader: whole packages into a new batch, further packages
// appended to a batch, plain (base or extended variant), compressed and
// stream forms, and the header peeks.
//
// Bounds: every byte is read through a bounded reader over the package's
// header total length (the exported readers) or over the byte count the
// caller holds (the sized twins).  Lengths, rows and positions are
// computed in 64 bits; a compressed body is inflated only when its stated
// length is plausible and must inflate to exactly that length.
#include <cstdlib>
#include <cstring>

#include "dta/bdta3_unpack.h"
#include "elog/assert_stop.h"
#include "err/qzerr_stk.h"
#include "os/os_print.h"
#include "qz/ini.h"
#include "util/utl_cpr.h"

namespace {

constexpr u32 STAGE_COLS = 100;               // type codes staged without allocation
constexpr u64 INFLATE_MAX = 1ull << 30;        // largest inflated body accepted
constexpr u64 INFLATE_RATIO = 1032;            // deflate's best ratio bounds the inflated size
constexpr const char* LOW = "bdta3_unpack_low";
constexpr const char* APPEND_LOW = "bdta3_unpack_with_bdta_low";
constexpr const char* AUTO = "bdta3_unpack_auto_mode";
constexpr const char* APPEND_AUTO = "bdta3_unpack_with_bdta_auto_mode";

struct pkg_hdr {
  u32 rows;
  u16 cols;
  u32 total;
  u32 orig;
  u8 flags;
};

pkg_hdr peek(const u8* pkg) {
  qz_rd r = qz_rd_make(pkg, BDTA3_PKG_HDR_LEN);
  pkg_hdr h{};
  qz_rd_u32(&r, &h.rows);
  qz_rd_u16(&r, &h.cols);
  qz_rd_u32(&r, &h.total);
  qz_rd_u32(&r, &h.orig);
  qz_rd_u8(&r, &h.flags);
  return h;
}

// The header of a package of `avail` bytes; false when it cannot describe
// a package of those bytes.
bool read_hdr(const u8* pkg, u64 avail, pkg_hdr* h) {
  if (pkg == nullptr || avail < BDTA3_PKG_HDR_LEN) return false;
  *h = peek(pkg);
  if (h->total < BDTA3_PKG_HDR_LEN || h->total > avail || h->flags > 3) return false;
  return (h->flags & BDTA3_PKG_FLAG_ZLIB) != 0 || h->orig == h->total;
}

// The body, plain or inflated into `buf` (of the memory object or the
// stream context).
struct body {
  const u8* p;
  u32 len;
  u8* owned;  // inflate buffer the call must release
};

i32 inflate_into(u8* buf, const pkg_hdr& h, const u8* pkg) {
  u32 out_len = h.orig;
  const i32 rc = cpr_uncompress(buf, &out_len, pkg + BDTA3_PKG_HDR_LEN, h.total - BDTA3_PKG_HDR_LEN);
  if (rc != 0) return rc;
  return out_len == h.orig ? 0 : BDTA3_MALFORMED;
}

bool plausible_inflate(const pkg_hdr& h) {
  const u64 packed = h.total - BDTA3_PKG_HDR_LEN;
  return h.orig <= INFLATE_MAX && h.orig <= INFLATE_RATIO * packed;
}

i32 open_plain_body(qzenv* env, rt_memobj* mem, const pkg_hdr& h, const u8* pkg, body* b) {
  *b = body{pkg + BDTA3_PKG_HDR_LEN, h.total - BDTA3_PKG_HDR_LEN, nullptr};
  if ((h.flags & BDTA3_PKG_FLAG_ZLIB) == 0) return 0;
  if (!plausible_inflate(h)) return BDTA3_MALFORMED;
  b->owned = static_cast<u8*>(bdta3_mem_alloc(env, mem, h.orig == 0 ? 1 : h.orig, __FILE__, __LINE__));
  if (b->owned == nullptr) return EC_OUT_OF_MEMORY;
  b->p = b->owned;
  b->len = h.orig;
  return inflate_into(b->owned, h, pkg);
}

// Stream bodies inflate into the context's buffer, grown when too small.
i32 open_stream_body(qzenv* env, rt_memobj* mem, const pkg_hdr& h, const u8* pkg, bdta3_stream_ctx* ctx, body* b) {
  *b = body{pkg + BDTA3_PKG_HDR_LEN, h.total - BDTA3_PKG_HDR_LEN, nullptr};
  if ((h.flags & BDTA3_PKG_FLAG_ZLIB) == 0) return 0;
  if (ctx == nullptr) return EC_INVALID_PARAMETER_VALUE_838;
  if (!plausible_inflate(h)) return BDTA3_MALFORMED;
  if (ctx->buf == nullptr || ctx->buf_size < h.orig) {
    bdta3_mem_free(env, mem, ctx->buf);
    ctx->buf = static_cast<u8*>(bdta3_mem_alloc(env, mem, h.orig == 0 ? 1 : h.orig, __FILE__, __LINE__));
    ctx->buf_size = ctx->buf == nullptr ? 0 : h.orig;
    if (ctx->buf == nullptr) return EC_OUT_OF_MEMORY;
  }
  b->p = ctx->buf;
  b->len = h.orig;
  return inflate_into(ctx->buf, h, pkg);
}

// Type codes staged from the body: u16 each (plain) or u8 (stream).
struct staged_types {
  u16 local[STAGE_COLS];
  u16* codes;
  u16* heap;
};

i32 stage_types(qzenv* env, rt_memobj* mem, qz_rd* r, u16 cols, bool one_byte, staged_types* st) {
  st->heap = nullptr;
  st->codes = st->local;
  if (cols > STAGE_COLS) {
    st->heap = static_cast<u16*>(bdta3_mem_alloc(env, mem, 2ull * cols, __FILE__, __LINE__));
    if (st->heap == nullptr) return EC_OUT_OF_MEMORY;
    st->codes = st->heap;
  }
  for (u16 i = 0; i < cols; ++i) {
    u8 b;
    u16 w;
    if (one_byte ? !qz_rd_u8(r, &b) : !qz_rd_u16(r, &w)) return BDTA3_MALFORMED;
    st->codes[i] = one_byte ? b : w;
  }
  return 0;
}

bool is_dec(u16 t) { return t == NTYPE_DEC || t == NTYPE_DEC_INT || t == NTYPE_DEC_INT64; }

// The reader's bytes left, as a body length (bodies are below 4 GiB).
u32 left32(const qz_rd* r) { return static_cast<u32>(qz_rd_left(r)); }

// A column decoder of the exported form (body, position, length) over the
// reader's bytes; the reader moves past what it read.
template <typename F>
i32 decode_values(qz_rd* r, F decode) {
  u32 pos = 0;
  const i32 rc = decode(r->pos, &pos, left32(r));
  if (rc == 0) r->pos += pos;
  return rc;
}

// Column section of a plain body: the all-present word, the null flags
// and the values, into rows start .. start + rows - 1 of column i.
i32 plain_column(qzenv* env, rt_memobj* mem, bdta3* batch, u16 i, u32 start, u32 rows, qz_rd* r, i32 extended,
                 bool first) {
  bdta3_col* col = &batch->cols[i];
  u32 word;
  if (!qz_rd_u32(r, &word)) return BDTA3_MALFORMED;
  // Appends AND the mark: rows before may hold NULLs.
  bdta3_col_mark_rows(col, start, rows, word != 0, first);
  if (word == 0 && !qz_rd_bytes(r, col->data->null_flags + start, rows)) return BDTA3_MALFORMED;
  return decode_values(r, [&](const u8* body, u32* pos, u32 len) {
    return bdta3_unpack_col(env, mem, batch, i, start, rows, body, pos, extended, len);
  });
}

// Column section of a stream body: flag byte, null information, values.
i32 stream_column(qzenv* env, rt_memobj* mem, bdta3* batch, u16 i, u32 start, u32 rows, qz_rd* r, bool first) {
  bdta3_col* col = &batch->cols[i];
  u8 cflags;
  if (!qz_rd_u8(r, &cflags)) return BDTA3_MALFORMED;
  bdta3_col_mark_rows(col, start, rows, (cflags & 1u) != 0, first);
  if ((cflags & 1u) == 0) {
    u32 pos = 0;
    if (!bdta3_unpack_colnull_bounded(r->pos, &pos, left32(r), col->data, start, rows, cflags & 2u))
      return BDTA3_MALFORMED;
    qz_rd_skip(r, pos);
  }
  return decode_values(r, [&](const u8* body, u32* pos, u32 len) {
    if ((cflags & 0x1Cu) != 0)
      return bdta3_unpack_col_optimize(env, mem, batch->types[i], col, start, rows, body, pos, cflags, len);
    return bdta3_unpack_col(env, mem, batch, i, start, rows, body, pos, 0, len);
  });
}

// Columns of a new batch from the staged codes, each with `capacity` rows.
i32 fill_new(qzenv* env, rt_memobj* mem, bdta3* b, const u16* types, u32 capacity, u32 rows, qz_rd* r, bool stream,
             i32 extended) {
  for (u16 i = 0; i < b->n_cols; ++i) {
    i32 rc = bdta3_col_data_create_low_ex(env, mem, &b->cols[i], types[i], capacity, __FILE__, __LINE__);
    if (rc < 0) return rc;
    rc = stream ? stream_column(env, mem, b, i, 0, rows, r, true)
                : plain_column(env, mem, b, i, 0, rows, r, extended, true);
    if (rc < 0) return rc;
  }
  return qz_rd_at_end(r) ? 0 : BDTA3_MALFORMED;
}

void release(qzenv* env, rt_memobj* mem, body* b, staged_types* st) {
  bdta3_mem_free(env, mem, b->owned);
  bdta3_mem_free(env, mem, st->heap);
  b->owned = nullptr;
  st->heap = nullptr;
}

// A first package into a new batch.
bdta3* unpack_new(qzenv* env, rt_memobj* mem, const u8* pkg, u64 avail, u32 capacity, i32 extended, i32* err,
                  bool stream_reader, bdta3_stream_ctx* ctx) {
  *err = 0;
  pkg_hdr h;
  const char* name = LOW;
  if (!read_hdr(pkg, avail, &h)) {
    *err = BDTA3_MALFORMED;
  } else {
    const bool stream = (h.flags & BDTA3_PKG_FLAG_STREAM) != 0;
    if (stream && !stream_reader) *err = BDTA3_MALFORMED;  // a plain reader would misread it
    if (capacity == 0) capacity = h.rows;
    if (*err == 0 && (h.rows == 0 || capacity < h.rows)) return nullptr;
    if (stream) name = AUTO;
    body b{};
    staged_types st{};
    bdta3* batch = nullptr;
    if (*err == 0) *err = stream ? open_stream_body(env, mem, h, pkg, ctx, &b) : open_plain_body(env, mem, h, pkg, &b);
    qz_rd r = qz_rd_make(b.p, b.len);
    if (*err == 0) *err = stage_types(env, mem, &r, h.cols, stream, &st);
    if (*err == 0 && !stream && extended != 0 && !qz_rd_skip(&r, 4ull * h.cols)) *err = BDTA3_MALFORMED;
    if (*err == 0 && !stream && h.cols != 0 && h.rows > qz_rd_left(&r)) *err = BDTA3_MALFORMED;
    if (*err == 0 && 64ull * capacity > 0xFFFFFFFFull) *err = EC_OUT_OF_MEMORY;
    if (*err == 0) {
      batch = bdta3_create_ex(env, mem, h.cols, st.codes, __FILE__, __LINE__);
      if (batch == nullptr) *err = EC_OUT_OF_MEMORY;
    }
    if (*err == 0) {
      batch->n_rows = h.rows;
      *err = fill_new(env, mem, batch, st.codes, capacity, h.rows, &r, stream, extended);
    }
    release(env, mem, &b, &st);
    if (*err == 0) return batch;
    bdta3_free2(env, mem, batch);
  }
  qzerr_stk_push(env, *err, name, 5);
  return nullptr;
}

// A column-count mismatch is an internal fault on a DPC node.
[[noreturn]] void halt_mismatch() {
  aq_fprintf_inner(stderr, "Server internal error at %s:%u\n", __FILE__, static_cast<unsigned>(__LINE__));
  aq_fprintf_inner(stderr, "System Halt!\n");
  err_none_ex(__FILE__, __LINE__);
  std::exit(-1);
}

// The batch's types against the package's; 9, 24 and 25 count as one
// and the batch's then becomes 9.
i32 match_types(bdta3* batch, const u16* codes) {
  for (u16 i = 0; i < batch->n_cols; ++i) {
    if (batch->types[i] == codes[i]) continue;
    if (!is_dec(batch->types[i]) || !is_dec(codes[i])) return EC_INVALID_PARAMETER_VALUE_838;
    batch->types[i] = NTYPE_DEC;
  }
  return 0;
}

// Every column can hold rows start .. start + rows - 1.
bool fits(const bdta3* batch, u64 end) {
  for (u16 i = 0; i < batch->n_cols; ++i)
    if (batch->cols[i].data == nullptr || end > batch->cols[i].data->capacity) return false;
  return true;
}

// A further package appended from row `start`.
i32 unpack_append(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u64 avail, u32 start, u32 capacity,
                  i32 extended, bool stream_reader, bdta3_stream_ctx* ctx) {
  const char* name = stream_reader ? APPEND_AUTO : APPEND_LOW;
  const bool push_checks = !stream_reader;
  pkg_hdr h;
  if (!read_hdr(pkg, avail, &h) || ((h.flags & BDTA3_PKG_FLAG_STREAM) != 0) != stream_reader) {
    qzerr_stk_push(env, BDTA3_MALFORMED, name, 5);
    return BDTA3_MALFORMED;
  }
  i32 rc = 0;
  if (h.cols != batch->n_cols) {
    if (ini_get_dpc_mode() != 0) halt_mismatch();
    rc = EC_BDTA_FLDS_MISMATCH_IN_MPP;
  } else if (static_cast<u64>(start) + h.rows > capacity || !fits(batch, static_cast<u64>(start) + h.rows)) {
    rc = EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES;
  }
  if (rc < 0) {
    if (push_checks) qzerr_stk_push(env, rc, name, 5);
    return rc;
  }
  body b{};
  staged_types st{};
  rc = stream_reader ? open_stream_body(env, mem, h, pkg, ctx, &b) : open_plain_body(env, mem, h, pkg, &b);
  qz_rd r = qz_rd_make(b.p, b.len);
  if (rc == 0) rc = stage_types(env, mem, &r, h.cols, stream_reader, &st);
  if (rc == 0 && !stream_reader && extended != 0 && !qz_rd_skip(&r, 4ull * h.cols)) rc = BDTA3_MALFORMED;
  bool type_code = false;
  if (rc == 0) {
    rc = match_types(batch, st.codes);
    type_code = rc < 0;
  }
  u16 done = 0;  // columns read whole
  for (; rc == 0 && done < h.cols; ++done) {
    rc = stream_reader ? stream_column(env, mem, batch, done, start, h.rows, &r, false)
                       : plain_column(env, mem, batch, done, start, h.rows, &r, extended, false);
    if (rc < 0) break;
  }
  if (rc == 0 && !qz_rd_at_end(&r)) rc = BDTA3_MALFORMED;
  if (rc < 0) {
    // The rows stay behind the batch's rows: the columns read whole give
    // back what they took (a failing column has already done so).
    for (u16 i = 0; i < done; ++i) bdta3_unpack_release_rows(env, mem, &batch->cols[i], start, h.rows);
  }
  release(env, mem, &b, &st);
  if (rc < 0) {
    if (push_checks || !type_code) qzerr_stk_push(env, rc, name, 5);
    return rc;
  }
  batch->n_appended += h.rows;
  batch->n_rows += h.rows;
  return 0;
}

u64 header_total(const u8* pkg) { return pkg == nullptr ? 0 : peek(pkg).total; }

}  // namespace

// ---- bounded twins ----------------------------------------------------------------

bdta3* bdta3_unpack_low_sized(qzenv* env, rt_memobj* mem, const u8* pkg, u64 pkg_len, u32 capacity, i32 extended,
                              i32* err) {
  return unpack_new(env, mem, pkg, pkg_len, capacity, extended, err, false, nullptr);
}

bdta3* bdta3_unpack_sized(qzenv* env, rt_memobj* mem, const u8* pkg, u64 pkg_len, u32 capacity, i32* err,
                          bdta3_stream_ctx* ctx) {
  return unpack_new(env, mem, pkg, pkg_len, capacity, 0, err, true, ctx);
}

i32 bdta3_unpack_with_bdta_low_sized(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u64 pkg_len,
                                     u32 start, u32 capacity, i32 extended) {
  return unpack_append(env, mem, batch, pkg, pkg_len, start, capacity, extended, false, nullptr);
}

i32 bdta3_unpack_with_bdta_sized(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u64 pkg_len, u32 start,
                                 u32 capacity, bdta3_stream_ctx* ctx) {
  const bool stream = pkg != nullptr && pkg_len >= BDTA3_PKG_HDR_LEN && (peek(pkg).flags & BDTA3_PKG_FLAG_STREAM) != 0;
  return unpack_append(env, mem, batch, pkg, pkg_len, start, capacity, 0, stream, ctx);
}

// ---- exported readers: bounded by the header's total length --------------------------

QZ_API bdta3* bdta3_unpack_low(qzenv* env, rt_memobj* mem, const u8* pkg, u32 capacity, i32 extended, i32* err) {
  return bdta3_unpack_low_sized(env, mem, pkg, header_total(pkg), capacity, extended, err);
}

QZ_API bdta3* bdta3_unpack(qzenv* env, rt_memobj* mem, const u8* pkg, u32 capacity, i32* err,
                           bdta3_stream_ctx* ctx) {
  const u64 total = header_total(pkg);
  if (pkg != nullptr && (peek(pkg).flags & BDTA3_PKG_FLAG_STREAM) == 0)
    return bdta3_unpack_low_sized(env, mem, pkg, total, capacity, 0, err);
  return bdta3_unpack_sized(env, mem, pkg, total, capacity, err, ctx);
}

QZ_API i32 bdta3_unpack_with_bdta_low(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u32 start, void*,
                                      u32 capacity, i32 extended) {
  return bdta3_unpack_with_bdta_low_sized(env, mem, batch, pkg, header_total(pkg), start, capacity, extended);
}

QZ_API i32 bdta3_unpack_with_bdta(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u32 start, void*,
                                  u32 capacity, bdta3_stream_ctx* ctx) {
  return bdta3_unpack_with_bdta_sized(env, mem, batch, pkg, header_total(pkg), start, capacity, ctx);
}

QZ_API i32 bdta3_unpack_with_bdta_auto_mode(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u32 start,
                                            void*, u32 capacity, bdta3_stream_ctx* ctx) {
  return unpack_append(env, mem, batch, pkg, header_total(pkg), start, capacity, 0, true, ctx);
}

// ---- peeks --------------------------------------------------------------------------

QZ_API u32 bdta3_unpack_n_rows(const u8* pkg) { return peek(pkg).rows; }

QZ_API u32 bdta3_unpack_len(const u8* pkg) {
  const pkg_hdr h = peek(pkg);
  return (h.flags & BDTA3_PKG_FLAG_ZLIB) != 0 ? h.total : h.orig;
}

QZ_API u32 bdta3_unpack_org_len(const u8* pkg) {
  const pkg_hdr h = peek(pkg);
  return (h.flags & BDTA3_PKG_FLAG_ZLIB) != 0 ? h.orig + BDTA3_PKG_HDR_LEN : h.orig;
}
