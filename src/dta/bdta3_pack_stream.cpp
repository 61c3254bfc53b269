// Stream-form package writer: a series of batches with the same columns,
// one caller-owned context.  Calls whose low call-count byte is 0..3 try
// compression and analyse every column; the call at byte 4 decides from
// the measured ratio whether the rest of the 256-call cycle compresses;
// later calls analyse only the columns that took a compact value form.
// Integer columns that are constant, consecutive or within 65533 of their
// minimum, and character columns of one repeated string, are written in the
// compact forms.
//
// The column bitmap block carries the column count (u16) in front of the
// bits, so that a context used with another column count is refused.
#include <cstring>
#include <type_traits>

#include "dta/bdta3_pack.h"
#include "qz/util.h"

namespace {

// Writes one package per call and lets the context carry what was learned from call to call: the
// call count, the compression ratio, a decision flag and one bit per column. Each column is
// analysed or not, gets a form byte, then null flags or a null bitmap if needed, and then compact
// values or the ordinary values of bdta3_pack_col_values. The body goes straight behind the header
// when plain, or into the context's buffer when it is to be compressed. The context has to be
// passed unchanged through the whole series, and one context serves one series at a time.
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
// Keeps each distance from the minimum within 16 bits, the width in which offsets are written.
constexpr u64 MAX_RANGE = 65533;
constexpr u32 MIN_COMPACT_ROWS = 200;

// The low two bits give the null form and bits 2 to 4 the value form. The compact forms 7, 11 and
// 15 are 3 plus 4, 8 or 12, so each of them also says that no row is null; masking with 0x1C
// leaves the value form.
constexpr u8 F_NULL_BYTES = 0;
constexpr u8 F_BITMAP = 2;
constexpr u8 F_ALL = 3;
constexpr u8 F_CONST = 7;
constexpr u8 F_SEQ = 11;
constexpr u8 F_OFFSETS = 15;

bool is_int_class(const bdta3_coldata* d) { return d->cls != nullptr && d->cls->set == bdta3_set_int; }
bool is_int64_class(const bdta3_coldata* d) { return d->cls != nullptr && d->cls->set == bdta3_set_int64; }

template <typename T>
T value_at(const bdta3_col* c, u32 r) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(c->data->values) + static_cast<size_t>(r) * sizeof(T), sizeof v);
  return v;
}

// Integer analysis; *base gets the minimum.
template <typename T>
u8 analyse_ints(const bdta3_col* c, u32 s, u32 n, i64* base) {
  // Reads the first row before the loop, so n must be at least 1; analyse calls this only from 200
  // rows up.
  const T first = value_at<T>(c, bdta3_pick_row(c, nullptr, s));
  T lo = first, hi = first;
  bool seq = true;
  for (u32 k = 0; k < n; ++k) {
    const T v = value_at<T>(c, bdta3_pick_row(c, nullptr, s + k));
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    // The difference of two values of T fits its unsigned form exactly.
    using U = std::make_unsigned_t<T>;
    // Unsigned subtraction avoids signed overflow: for i32, 2147483647 and -2147483648 differ by
    // 4294967295, which is correctly found too large. Leaving here does not set *base, which F_ALL
    // does not need.
    if (static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)) > MAX_RANGE) return F_ALL;
    if (seq && static_cast<U>(v) != static_cast<U>(static_cast<U>(first) + k)) seq = false;
  }
  *base = lo;
  // The constant test comes first, as a constant column would otherwise be written as offsets that
  // are all 0.
  if (hi == lo) return F_CONST;
  return seq ? F_SEQ : F_OFFSETS;
}

bool all_same_string(const bdta3_col* c, u32 s, u32 n) {
  const bdta3_str_cell* cells = bdta3_str_cells(c->data);
  const bdta3_str_cell& first = cells[bdta3_pick_row(c, nullptr, s)];
  for (u32 k = 1; k < n; ++k) {
    const bdta3_str_cell& x = cells[bdta3_pick_row(c, nullptr, s + k)];
    // The first pass compares only the cells, so a column of differing lengths is given up before
    // any string bytes are read.
    if (x.len != first.len || x.n_blank != first.n_blank) return false;
  }
  for (u32 k = 1; k < n; ++k) {
    const bdta3_str_cell& x = cells[bdta3_pick_row(c, nullptr, s + k)];
    if (first.len != 0 && std::memcmp(x.data, first.data, first.len) != 0) return false;
  }
  return true;
}

u8 analyse(const bdta3_col* c, u16 type, u32 s, u32 n, i64* base) {
  const u8* flags = c->data->null_flags;
  bool any_null = false;
  for (u32 k = 0; k < n; ++k) {
    const u8 f = flags[bdta3_pick_row(c, nullptr, s + k)];
    // A bitmap has one bit per row and can tell only null from present, so a single flag above 1
    // forces the whole column to flag bytes.
    if (f > 1) return F_NULL_BYTES;
    if (f == 0) any_null = true;
  }
  if (any_null) return F_BITMAP;
  if (n < MIN_COMPACT_ROWS) return F_ALL;
  // Compact integer forms only for the codes the readers decode them for.
  const bool int_code = type == 3 || type == 5 || type == 6 || type == 7 || type == 13 || type == 29;
  // The class tells how wide the stored values are and the type code how a reader takes them. Both
  // must agree before a compact form is chosen.
  if (is_int_class(c->data)) return int_code ? analyse_ints<i32>(c, s, n, base) : F_ALL;
  if (is_int64_class(c->data)) return type == NTYPE_BIGINT ? analyse_ints<i64>(c, s, n, base) : F_ALL;
  if ((type == NTYPE_CHAR || type == 1 || type == NTYPE_VARCHAR) && bdta3_is_str_data(c->data))
    return all_same_string(c, s, n) ? F_CONST : F_ALL;
  return F_ALL;
}

// Writes the compact values of an integer column.
template <typename T>
void put_int_forms(u8* buf, u32* pos, const bdta3_col* c, u32 s, u32 n, i64 base, u8 flags) {
  u8* out = buf + *pos;
  const u32 form = flags & 0x1Cu;
  // Constant and consecutive columns store just their first value; the reader rebuilds the rest
  // from the form byte and the row count.
  if (form == 4 || form == 8) {
    const T v = value_at<T>(c, bdta3_pick_row(c, nullptr, s));
    std::memcpy(out, &v, sizeof v);
    *pos += sizeof(T);
    return;
  }
  // Offsets are taken from the minimum, so none is negative: 103, 100 and 110 become 3, 0 and 10
  // behind the base 100. For 200 rows of i32 this takes 4 + 400 bytes instead of 800.
  const T b = static_cast<T>(base);
  std::memcpy(out, &b, sizeof b);
  out += sizeof b;
  using U = std::make_unsigned_t<T>;
  for (u32 k = 0; k < n; ++k) {
    const T v = value_at<T>(c, bdta3_pick_row(c, nullptr, s + k));
    bdta3_put_u16(out + 2 * k, static_cast<u16>(static_cast<U>(v) - static_cast<U>(b)));
  }
  *pos += static_cast<u32>(sizeof(T)) + 2 * n;
}

}  // namespace

QZ_API void bdat3_pack_coldata_int_optimize(u8* buf, u32* pos, const bdta3_col* col, u32 s, u32 n, i32 base,
                                            u8 flags) {
  put_int_forms<i32>(buf, pos, col, s, n, base, flags);
}

QZ_API void bdat3_pack_coldata_int64_optimize(u8* buf, u32* pos, const bdta3_col* col, u32 s, u32 n, i64 base,
                                              u8 flags) {
  put_int_forms<i64>(buf, pos, col, s, n, base, flags);
}

QZ_API void bdta3_pack_coldata_optimize(u8* buf, u16 type, u32* pos, const bdta3_col* col, u32 s, u32 n, i64 base,
                                        u8 flags) {
  switch (type) {
    case 0: case 1: case 2: {
      // One cell stands for all rows, so the caller must have established through all_same_string
      // that they are equal.
      const bdta3_str_cell& cell = bdta3_str_cells(col->data)[bdta3_pick_row(col, nullptr, s)];
      bdta3_put_u32(buf + *pos, cell.n_blank);
      bdta3_put_u32(buf + *pos + 4, cell.len);
      if (cell.len != 0) std::memcpy(buf + *pos + 8, cell.data, cell.len);
      *pos += 8 + cell.len;
      return;
    }
    case 3: case 5: case 6: case 7: case 13: case 29:
      bdat3_pack_coldata_int_optimize(buf, pos, col, s, n, static_cast<i32>(base), flags);
      return;
    case 8:
      bdat3_pack_coldata_int64_optimize(buf, pos, col, s, n, base, flags);
      return;
    default:
      return;
  }
}

QZ_API i32 bdta3_package_with_buf_auto_mode(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 s, u32 n, u8* pkg,
                                            u32* cap_io, bdta3_stream_ctx* ctx) {
  const u16 cols = batch->n_cols;
  // The count lies in the two bytes before the pointer held in the context, so col_bitmap is not
  // the start of its allocation.
  if (ctx->col_bitmap != nullptr) {
    u16 known;
    std::memcpy(&known, ctx->col_bitmap - 2, 2);
    if (known != cols) return BAD;
  }
  for (u16 i = 0; i < cols; ++i) {
    const bdta3_coldata* d = batch->cols[i].data;
    if (d == nullptr || (d->cls != nullptr && d->values == nullptr)) return BAD;
  }
  const u64 bound = bdta3_byte_len64(batch, s, n, nullptr, 0, 1);
  if (n > BDTA3_STAGE_ROWS || bound >= 0xFFFFFFFFull || bound > *cap_io) return BAD;
  const u32 map_len = (static_cast<u32>(cols) + 7) / 8;
  if (ctx->col_bitmap == nullptr) {
    u8* block = static_cast<u8*>(bdta3_mem_alloc(env, mem, 2 + map_len, __FILE__, __LINE__));
    if (block == nullptr) return EC_OUT_OF_MEMORY;
    std::memcpy(block, &cols, 2);
    std::memset(block + 2, 0, map_len);
    ctx->col_bitmap = block + 2;
  }
  // The call is counted only after the checks and the bitmap allocation, so a refused call does
  // not shift the cycle.
  ++ctx->n_calls;
  const u32 c = ctx->n_calls;
  const u32 b = c & 0xFFu;
  // Call 257 is the first to arrive here with low byte 1 and starts a new cycle by forgetting
  // ratio, decision and column marks. Call 1 is left out because nothing has been learned yet.
  if (b == 1 && c != 1) {
    ctx->ratio = 0;
    ctx->flags = 0;
    std::memset(ctx->col_bitmap, 0, map_len);
  }
  // A ratio of 0 means that no trial call managed to compress, and then the flag stays clear. The
  // decision holds until the next reset, even though later compressed calls keep updating the
  // ratio.
  if (b == 4 && ctx->ratio >= 1 && ctx->ratio <= 26) ctx->flags |= 1u;
  const bool compress = b <= 3 || (ctx->flags & 1u) != 0;
  u8* body;
  u32 pos;
  if (compress) {
    if (ctx->buf == nullptr || ctx->buf_size < *cap_io) {
      ctx->buf = static_cast<u8*>(bdta3_mem_alloc(env, mem, *cap_io, __FILE__, __LINE__));
      ctx->buf_size = ctx->buf != nullptr ? *cap_io : 0;
      if (ctx->buf == nullptr) return EC_OUT_OF_MEMORY;
    }
    body = ctx->buf;
    pos = 0;
  } else {
    body = pkg;
    pos = BDTA3_PKG_HDR_LEN;
  }
  // Type codes take one byte each here, not two as in the ordinary body.
  for (u16 i = 0; i < cols; ++i) body[pos + i] = static_cast<u8>(batch->types[i]);
  pos += cols;
  const bool trial = b <= 3;
  for (u16 i = 0; i < cols; ++i) {
    const bdta3_col* col = &batch->cols[i];
    const u16 type = batch->types[i];
    const bool marked = (ctx->col_bitmap[i >> 3] >> (i & 7) & 1u) != 0;
    i64 base = 0;
    // Outside the trial calls an unmarked column is written with flag bytes without looking at its
    // rows. With zero rows nothing is analysed, since the analysis reads the first row.
    const u8 f = n == 0 ? F_ALL : (trial || marked ? analyse(col, type, s, n, &base) : F_NULL_BYTES);
    body[pos++] = f;
    if (f == F_NULL_BYTES) {
      bdta3_pack_colnull(body, &pos, col, s, n, 0);
    } else if (f == F_BITMAP) {
      bdta3_pack_colnull(body, &pos, col, s, n, 2);
    }
    if ((f & 0x1Cu) != 0) {
      bdta3_pack_coldata_optimize(body, type, &pos, col, s, n, base, f);
      // A mark stays until the cycle resets, even if a later batch of this column yields no
      // compact form.
      ctx->col_bitmap[i >> 3] = static_cast<u8>(ctx->col_bitmap[i >> 3] | 1u << (i & 7));
      continue;
    }
    bdta3_col view = *col;
    // The view must agree with the form byte: with 0 the value writer skips null rows, with 1 it
    // writes each row without reading flags.
    view.all_present = f == F_ALL ? 1 : 0;
    bdta3 one = *batch;
    one.cols = &view;
    one.types = &batch->types[i];
    one.n_cols = 1;
    bdta3_pack_col_values(env, body, &pos, compress ? ctx->buf_size : *cap_io, &one, nullptr, 0, s, n, 0, 1);
  }
  const u32 flag_stream = BDTA3_PKG_FLAG_STREAM;
  if (!compress) {
    bdta3_put_u32(pkg, n);
    bdta3_put_u16(pkg + 4, cols);
    bdta3_put_u32(pkg + 6, pos);
    bdta3_put_u32(pkg + 10, pos);
    pkg[14] = static_cast<u8>(flag_stream);
    *cap_io = pos;
    return 0;
  }
  u32 out = *cap_io - BDTA3_PKG_HDR_LEN;
  bdta3_put_u32(pkg, n);
  bdta3_put_u16(pkg + 4, cols);
  if (pos != 0 && cpr_compress(pkg + BDTA3_PKG_HDR_LEN, &out, body, pos, nullptr) == CPR_OK) {
    const u32 total = out + BDTA3_PKG_HDR_LEN;
    bdta3_put_u32(pkg + 6, total);
    bdta3_put_u32(pkg + 10, pos);
    pkg[14] = static_cast<u8>(flag_stream | BDTA3_PKG_FLAG_ZLIB);
    // The ratio: the compressed package against the body, in percent,
    // averaged with the last one, kept to 1..100.
    u64 r = 100ull * total / pos;
    // For example 2500 package bytes for a body of 10000 give 25; with a last ratio of 31 the
    // average is 28, above the limit of 26. The lower bound of 1 keeps 0 free to mean that nothing
    // was measured.
    if (ctx->ratio != 0) r = (100ull * total / pos + ctx->ratio) / 2;
    if (r < 1) r = 1;
    if (r > 100) r = 100;
    ctx->ratio = static_cast<u8>(r);
    *cap_io = total;
    return 0;
  }
  // Compression failed, so the body is stored plain and the ratio stays as it was. The flag byte
  // then lacks the ZLIB bit, and both lengths include the header.
  std::memcpy(pkg + BDTA3_PKG_HDR_LEN, body, pos);
  bdta3_put_u32(pkg + 6, pos + BDTA3_PKG_HDR_LEN);
  bdta3_put_u32(pkg + 10, pos + BDTA3_PKG_HDR_LEN);
  pkg[14] = static_cast<u8>(flag_stream);
  *cap_io = pos + BDTA3_PKG_HDR_LEN;
  return 0;
}
