// Per-column decoders of the batch package: the values of the plain body
// by storage class, and the compact value forms of the stream body.  Each
// member writes the value slots start .. start + rows - 1 of the column
// data directly: every row when the column is all present, else the rows
// whose null flag is non-zero.  Dates, intervals and decimals are checked
// before they are stored (the text writers index tables by their fields).
//
// The exported decoders take the body, a position and the body's length;
// each reads through a bounded reader over body + position .. body +
// length, checks that the column can take the rows in its storage class,
// and moves the position only when it succeeds.
//
// Ownership: every exported reader runs inside read_range, the one rule of
// what a read leaves in its rows.  The blocks of their own the string
// cells of the range hold (values of an earlier read) go back before
// anything is read, also for rows now NULL; a read that fails in any way
// (refused for its column, range, form or position, short of bytes, a
// value that fails its check, out of memory) leaves the rows of the range
// NULL and holding no block, and the column no longer all present (the
// flags and the mark change together, bdta3_col_rows_null).  So every
// block a column holds is a row's in use, which is what releasing the
// batch gives back, and a caller that reads the rows again trusting the
// column's mark fills none the release walk would skip.
//
// Bounds: a class of fixed-size values takes the bytes of the whole column
// from the reader in one checked step (value rows x value size) and then
// decodes them in place; strings and stored decimals carry their own
// lengths, so each value's bytes are checked as its length is read.  The
// loops keep the read position, the end and the byte space's fill mark in
// locals: a byte store into a slot may alias any field in memory.
#include <array>
#include <cstring>

#include "calc/qzrd.h"
#include "calc/qztime.h"
#include "calc/xdec.h"
#include "calc/xdec_low.h"
#include "dta/bdta3_unpack.h"
#include "err/qzerr_stk.h"

namespace {

constexpr u32 ORG_LEN = 12;        // portable datetime form
constexpr u32 DATETIME_LEN = 13;   // qztime
constexpr u32 DEC_BASE_LEN = 28;   // base-variant decimal record
constexpr u32 MAX_MICROSEC = 999999;

// The rows of a range that carry a value: every row when the column is
// all present, else the rows whose null flag is non-zero.
struct value_rows {
  u8* flags;
  u32 start;
  u32 end;
  bool all;

  value_rows(const bdta3_col* col, u32 first, u32 rows)
      : flags(col->data->null_flags), start(first), end(first + rows), all(col->all_present != 0) {}
  bool has(u32 row) const { return all || flags[row] != 0; }
  size_t count() const {
    if (all) return end - start;
    size_t n = 0;
    for (u32 row = start; row < end; ++row) n += flags[row] != 0 ? 1 : 0;
    return n;
  }
};

// A little-endian u32 of the package (the caller has checked the bytes).
inline u32 load_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap32(v);
  return v;
}

// Values of `size` bytes, one a value row: the whole column's bytes are
// taken from the reader in one checked step, then put(row, src) stores
// each value (false: a value that fails its check).
template <typename Put>
i32 fixed_values(const bdta3_col* col, u32 start, u32 rows, qz_rd* r, size_t size, Put put) {
  const value_rows v(col, start, rows);
  const u8* src;
  if (!qz_rd_view(r, v.count() * size, &src)) return BDTA3_MALFORMED;
  for (u32 row = start; row < v.end; ++row) {
    if (!v.has(row)) continue;
    if (!put(row, src)) return BDTA3_MALFORMED;
    src += size;
  }
  return 0;
}

// Fixed-size values copied as they are; all present is one block copy.
template <size_t SIZE>
i32 unpack_fixed(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  u8* v = static_cast<u8*>(col->data->values);
  if (col->all_present != 0) {
    const u8* src;
    if (!qz_rd_view(r, static_cast<size_t>(rows) * SIZE, &src)) return BDTA3_MALFORMED;
    std::memcpy(v + static_cast<size_t>(start) * SIZE, src, static_cast<size_t>(rows) * SIZE);
    return 0;
  }
  return fixed_values(col, start, rows, r, SIZE, [&](u32 row, const u8* src) {
    std::memcpy(v + static_cast<size_t>(row) * SIZE, src, SIZE);
    return true;
  });
}

// Length of the bytes without their trailing blanks, eight bytes a step
// from the end.  The 8-byte string header just read lies right before
// `bytes`, so every word read here stays inside the package; header bytes
// in a word are never counted.
inline u32 without_trailing_blanks(const u8* bytes, u32 n) {
  while (n > 0) {
    u64 w;
    std::memcpy(&w, bytes + n - 8, 8);
    const u64 x = w ^ 0x2020202020202020ull;
    u32 t = x == 0 ? 8 : static_cast<u32>(__builtin_clzll(x)) >> 3;
    if (t > n) t = n;
    n -= t;
    if (t < 8) break;
  }
  return n;
}

// String column data whose cells may hold blocks of their own.
bool str_data(const bdta3_col* col) {
  const bdta3_coldata* d = col != nullptr ? col->data : nullptr;
  return d != nullptr && d->values != nullptr && bdta3_is_str_data(d);
}

// The blocks the string cells of the range hold go back, whatever the
// rows' flags (the flags are the caller's).  Nothing for a call without
// column data or for other classes.  Cells hold such blocks only once the
// byte space has run out (it is reset only when the blocks of the rows in
// use have gone back), so a space that is not full is not looked at: a
// fresh column costs nothing.
void give_back_range(qzenv* env, rt_memobj* mem, const bdta3_col* col, u32 start, u32 rows) {
  if (str_data(col)) bdta3_cells_give_back(env, mem, col->data, start, rows);
}

// The ownership rule of every column reader (see the head of the file):
// the range's earlier blocks go back, then read() runs; when it fails the
// rows of the range are released, with whatever it took for them.
// The members of fixed-size classes take no memory object (it is reserved
// for them): given a string column, which they refuse, they leave its rows
// as they are, every block still its cell's.
template <typename F>
i32 read_range(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, F read) {
  if (mem == nullptr && str_data(col)) return read();
  give_back_range(env, mem, col, start, rows);
  const i32 rc = read();
  if (rc < 0) bdta3_unpack_release_rows(env, mem, col, start, rows);
  return rc;
}

// A string cell as bdta3_col_assign_str_for_unpack (character kinds) or
// bdta3_col_assign_bin_for_unpack (binary kinds) makes it, with the byte
// space's bump step inline.  A value of up to 32 bytes moves as two
// 16-byte blocks when 32 bytes are readable at the source (inside the
// package) and it goes to the top of the byte space with 32 bytes before
// its end: only then are the bytes past its length free.  A block of its
// own (or the start of the space, where an empty value may point) gets
// exactly its bytes.  The cells of the range hold no block of an earlier
// read (read_range gave them back); on failure read_range releases the
// range, the blocks taken here included.
i32 unpack_strings(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, qz_rd* r, bool binary) {
  bdta3_coldata* d = col->data;
  bdta3_str_cell* cells = bdta3_str_cells(d);
  u8* const space = static_cast<u8*>(d->values);
  const u32 size = d->size;
  const value_rows v(col, start, rows);
  qz_rd rd = *r;  // a local reader stays in registers
  u32 used = d->used;
  i32 rc = 0;
  u32 row = start;
  for (; row < v.end; ++row) {
    if (!v.has(row)) continue;
    u32 blanks, len;
    const u8* bytes;
    if (!qz_rd_u32(&rd, &blanks) || !qz_rd_u32(&rd, &len) || !qz_rd_view(&rd, len, &bytes)) {
      rc = BDTA3_MALFORMED;
      break;
    }
    if (!binary) {
      const u32 n = without_trailing_blanks(bytes, len);
      blanks += len - n;
      len = n;
    }
    bdta3_str_cell* cell = &cells[row];
    cell->len = len;
    cell->n_blank = binary ? 0 : blanks;
    if (QZ_LIKELY(used <= size && len < size - used)) {
      u8* dst = space + used;
      if (len <= 32 && rd.end - bytes >= 32 && size - used >= 32) {
        std::memcpy(dst, bytes, 16);
        std::memcpy(dst + 16, bytes + 16, 16);
      } else {
        std::memcpy(dst, bytes, len);
      }
      used += len;
      cell->data = dst;
      continue;
    }
    d->used = used;
    u8* own = bdta3_col_space_alloc(env, mem, d, len);
    used = d->used;
    cell->data = own;
    if (QZ_UNLIKELY(own == nullptr)) {
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, binary ? "bdta3_unpack_col_bin" : "bdta3_unpack_col_str", 5);
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_unpack_col", 5);
      rc = EC_OUT_OF_MEMORY;
      break;
    }
    if (len != 0) std::memcpy(own, bytes, len);
  }
  d->used = used;
  if (rc < 0) return rc;
  *r = rd;
  return 0;
}

using xdec_low::v16u8;

// Byte b in every lane, made from a word in a register: a byte stored and
// read back as a wider vector element stalls the store forwarding.
inline v16u8 lanes_of(u32 b) {
  typedef u32 v4u32 __attribute__((vector_size(16)));
  const u32 w = b * 0x01010101u;
  return reinterpret_cast<v16u8>(v4u32{w, w, w, w});
}

// Lane masks of the bytes 0..22 of a stored form, as two overlapping
// 16-byte lanes (bytes 0..15 and 7..22): MASKS[k] selects the bytes below k.
struct alignas(16) form_mask_bytes {
  u8 lo[16];
  u8 hi[16];
};

constexpr std::array<form_mask_bytes, 24> make_masks() {
  std::array<form_mask_bytes, 24> m{};
  for (u32 k = 0; k < 24; ++k)
    for (u32 lane = 0; lane < 16; ++lane) {
      m[k].lo[lane] = lane < k ? 0xFF : 0;
      m[k].hi[lane] = lane + 7 < k ? 0xFF : 0;
    }
  return m;
}

constexpr std::array<form_mask_bytes, 24> MASK_BYTES = make_masks();

struct form_masks {
  v16u8 lo, hi;
};

inline form_masks masks(u32 k) {
  form_masks m;
  std::memcpy(&m.lo, MASK_BYTES[k].lo, 16);
  std::memcpy(&m.hi, MASK_BYTES[k].hi, 16);
  return m;
}

// The stored form of n bytes (the rest zero); `src` has 23 readable bytes.
inline void load_form(const u8* src, u32 n, v16u8* lo, v16u8* hi) {
  std::memcpy(lo, src, 16);
  std::memcpy(hi, src + 7, 16);
  const form_masks m = masks(n);
  *lo &= m.lo;
  *hi &= m.hi;
}

// A stored decimal of n bytes into a slot: checked as xdec_validate checks
// it and built as xdec_move_from_nrec builds it.  The checks accumulate
// into one flag (the sign of a value is not predictable) and the digit
// bytes are checked sixteen at a time; `src_left` is how many bytes can be
// read at b (the form is read in place when 23 can, else from a copy).
inline i32 put_stored_dec(u8* slot, const u8* b, u32 n, size_t src_left) {
  if (n < 1 || n > XDEC_MAX_STORED_LEN) return BDTA3_MALFORMED;
  xdec* v = reinterpret_cast<xdec*>(slot);
  const u8 e = b[0];
  if (e == 0x80) {
    if (n != 1) return BDTA3_MALFORMED;
    *v = xdec_zero;
    return 0;
  }
  const bool pos = e > 0x80;
  // A negative form ends with the terminator 102 unless it is full length.
  const bool has_end = !pos && b[n - 1] == XDEC_NEG_END;
  const u32 digits = n - 1 - (has_end ? 1 : 0);  // digit bytes at 1 .. digits
  bool bad = n == 1 || e == 0x7F || e == 0x00 || (!pos && !has_end && n != XDEC_MAX_STORED_LEN) || digits == 0;
  if (bad) return BDTA3_MALFORMED;
  const u8 zero = pos ? 1 : 101;
  const v16u8 low = lanes_of(pos ? 1 : 2), top = lanes_of(99);
  bad = b[1] == zero || b[digits] == zero;
  v16u8 lo, hi;
  if (QZ_LIKELY(src_left >= 23)) {
    load_form(b, n, &lo, &hi);
  } else {
    u8 buf[23] = {};
    std::memcpy(buf, b, n);
    load_form(buf, n, &lo, &hi);
  }
  // Digit bytes 1 .. digits.
  const form_masks in = masks(digits + 1);
  const v16u8 in_lo = in.lo & ~masks(1).lo;
  const v16u8 in_hi = in.hi;
  const v16u8 out = (reinterpret_cast<v16u8>((lo - low) > top) & in_lo) |
                    (reinterpret_cast<v16u8>((hi - low) > top) & in_hi);
  u64 any[2];
  std::memcpy(any, &out, 16);
  if (bad || (any[0] | any[1]) != 0) return BDTA3_MALFORMED;
  std::memcpy(v->value, &lo, 16);
  std::memcpy(v->value + 7, &hi, 16);
  v->len = static_cast<u8>(n);
  v->sign = pos ? XDEC_SIGN_POS : XDEC_SIGN_NEG;
  v->weight = static_cast<i16>(pos ? e - 193 : 62 - e);
  const u8 d0 = pos ? b[1] - 1 : 101 - b[1], dl = pos ? b[digits] - 1 : 101 - b[digits];
  xdec_low::counts_from(v->weight, static_cast<i32>(digits), d0, dl, &v->ndigits, &v->rscale);
  return 0;
}

// The column's data is of storage class cls and has rows start .. start
// + rows - 1.
bool column_takes(const bdta3_col* col, u32 start, u32 rows, u32 cls) {
  if (col == nullptr || col->data == nullptr || col->data->null_flags == nullptr) return false;
  const bdta3_coldata* d = col->data;
  return d->cls == bdta3_funs(cls) && d->values != nullptr && u64{start} + rows <= d->capacity;
}

// Runs a decoder f(reader) over body + *pos .. body + body_len; *pos moves
// past what it read when it succeeds.  An empty body may come as NULL; it
// is then read at a real (empty) place, so no decoder copies from NULL.
template <typename F>
i32 over_body(const u8* body, u32* pos, u32 body_len, F f) {
  static const u8 EMPTY[1] = {0};
  if (pos == nullptr || *pos > body_len || (body == nullptr && body_len != 0)) return BDTA3_MALFORMED;
  const u8* base = body != nullptr ? body : EMPTY;
  qz_rd r = qz_rd_make(base + *pos, body_len - *pos);
  const i32 rc = f(&r);
  if (rc == 0) *pos = static_cast<u32>(r.pos - base);
  return rc;
}

// A member of one storage class with values of `size` bytes: put(values,
// row, src) for each row that carries a value, over the body (values: the
// column's value block).
template <typename F>
i32 values_in_body(bdta3_col* col, u32 start, u32 rows, u32 cls, const u8* body, u32* pos, u32 body_len, size_t size,
                   F put) {
  if (!column_takes(col, start, rows, cls)) return BDTA3_MALFORMED;
  u8* const values = static_cast<u8*>(col->data->values);
  return over_body(body, pos, body_len, [&](qz_rd* r) {
    return fixed_values(col, start, rows, r, size, [&](u32 row, const u8* src) { return put(values, row, src); });
  });
}

// Years after the 1582 calendar change, days up to 28 and times within
// their bounds are valid in every calendar mode; anything else goes through
// the date module's checks.
bool valid_datetime(qzenv* env, const qztime* t) {
  if (QZ_LIKELY(t->year > 1582 && t->year <= 9999 && t->month - 1u < 12u && t->day - 1u < 28u && t->hour < 24 &&
                t->minute < 60 && t->second < 60 && (t->tz == QZ_TZ_NONE || (t->tz >= -779 && t->tz <= 840)) &&
                t->frac_hi < 0x3B)) {
    return true;
  }
  return qztime_datetime_validate(env, *t) == 0 && qztime_tz_validate(t->tz) == 0;
}

// The portable form: bytes 0-6 and 10-11 of the value, microseconds at
// 7-9 that become nanoseconds.  Written straight into the slot.
inline bool put_portable_date(qzenv* env, u8* slot, const u8* src) {
  const i32 year = static_cast<i16>(src[0] | src[1] << 8);
  const u32 micro = static_cast<u32>(src[7]) | static_cast<u32>(src[8]) << 8 | static_cast<u32>(src[9]) << 16;
  const i32 tz = static_cast<i16>(src[10] | src[11] << 8);
  const u32 ns = micro * 1000;
  const bool plain = year > 1582 && year <= 9999 && src[2] - 1u < 12u && src[3] - 1u < 28u && src[4] < 24 &&
                     src[5] < 60 && src[6] < 60 && micro <= MAX_MICROSEC &&
                     (tz == QZ_TZ_NONE || (tz >= -779 && tz <= 840));
  std::memcpy(slot, src, 7);
  slot[7] = static_cast<u8>(ns);
  slot[8] = static_cast<u8>(ns >> 8);
  slot[9] = static_cast<u8>(ns >> 16);
  slot[10] = src[10];
  slot[11] = src[11];
  slot[12] = static_cast<u8>(ns >> 24);
  if (QZ_LIKELY(plain)) return true;
  if (micro > MAX_MICROSEC) return false;
  qztime t;
  std::memcpy(&t, slot, DATETIME_LEN);
  return valid_datetime(env, &t);
}

// A type word of the interval kind: subtype 0..2 (year-month) or 3..12
// (day-time), precisions at most 9, nothing above bit 15.
bool valid_type_word(u32 w, bool year_month) {
  const u32 sub = (w >> 8) & 0xFFu;
  if ((w >> 16) != 0 || ((w >> 4) & 0xFu) > 9 || (w & 0xFu) > 9) return false;
  return year_month ? sub <= QZ_IV_MONTH : sub >= QZ_IV_DAY && sub <= QZ_IV_SECOND;
}

// Year, month and type word.
i32 unpack_ivym(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  interval_ym* v = static_cast<interval_ym*>(col->data->values);
  return fixed_values(col, start, rows, r, 12, [&](u32 row, const u8* src) {
    interval_ym iv;
    iv.year = static_cast<i32>(load_u32(src));
    iv.month = static_cast<i32>(load_u32(src + 4));
    iv.type = load_u32(src + 8);
    if (!valid_type_word(iv.type, true) || interval_ym_validate(&iv, QZ_IV_OWN_TYPE) != 0) return false;
    v[row] = iv;
    return true;
  });
}

// A day-time interval read from the package into row `row`, once checked.
bool put_ivdt(u8* values, u32 row, interval_dt iv) {
  if (!valid_type_word(iv.type, false) || interval_dt_validate(&iv, QZ_IV_OWN_TYPE) != 0) return false;
  std::memcpy(values + static_cast<size_t>(row) * sizeof(interval_dt), &iv, sizeof iv);
  return true;
}

// Big-endian node, partition and 48-bit row; twelve 0xFF bytes are the
// undefined ROWID (row -1).
i32 unpack_rowid(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  qzrd* v = static_cast<qzrd*>(col->data->values);
  return fixed_values(col, start, rows, r, QZRD_BIN_LEN, [&](u32 row, const u8* bin) {
    v[row] = qzrd_from_bin(bin);
    return true;
  });
}

// Package order i64, i64, u16, u16, u32 into the 32-byte cell of fields
// i64, i64, u16, u32, u16.
i32 unpack_mvcc(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  u8* v = static_cast<u8*>(col->data->values);
  return fixed_values(col, start, rows, r, 24, [&](u32 row, const u8* src) {
    u8* cell = v + static_cast<size_t>(row) * 32;
    std::memcpy(cell, src, 16);
    std::memcpy(cell + 16, src + 16, 2);
    std::memcpy(cell + 20, src + 20, 4);
    std::memcpy(cell + 24, src + 18, 2);
    return true;
  });
}

// Compact integer forms: 1 constant, 2 sequence, 3 (and 4..7) base plus
// unsigned 16-bit offsets.  Sums wrap like the unsigned words they are.
template <typename T, typename U>
i32 unpack_int_forms(bdta3_col* col, u32 start, u32 rows, qz_rd* r, u8 flags) {
  T* v = static_cast<T*>(col->data->values) + start;
  U base;
  if (!qz_rd_detail::read_le(r, &base)) return BDTA3_MALFORMED;
  const u32 form = (flags >> 2) & 7u;
  if (form == 1) {
    for (u32 k = 0; k < rows; ++k) v[k] = static_cast<T>(base);
  } else if (form == 2) {
    for (u32 k = 0; k < rows; ++k) v[k] = static_cast<T>(static_cast<U>(base + k));
  } else {
    const u8* offs;
    if (!qz_rd_view(r, static_cast<size_t>(rows) * 2, &offs)) return BDTA3_MALFORMED;
    for (u32 k = 0; k < rows; ++k)
      v[k] = static_cast<T>(static_cast<U>(base + static_cast<U>(offs[2 * k] | offs[2 * k + 1] << 8)));
  }
  return 0;
}

// The members of a plain body that have no entry of their own.
i32 unpack_by_class(qzenv* env, rt_memobj* mem, u16 type, bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  switch (type) {
    case 0: case 1: case 2:
      return unpack_strings(env, mem, col, start, rows, r, false);
    case 12: case 17: case 18: case 19:
      return unpack_strings(env, mem, col, start, rows, r, true);
    case 3: case 5: case 6: case 7: case 13: case 29: case 10:
      return unpack_fixed<4>(col, start, rows, r);
    case 8: case 11:
      return unpack_fixed<8>(col, start, rows, r);
    case 20:
      return unpack_ivym(col, start, rows, r);
    case 28:
      return unpack_rowid(col, start, rows, r);
    case 52:
      return unpack_fixed<6>(col, start, rows, r);
    case 53:
      return unpack_mvcc(col, start, rows, r);
    default:
      return 0;
  }
}

// A member of the plain body whose values one decoder reads: the column
// must be of storage class cls.
template <typename F>
i32 class_member(bdta3_col* col, u32 start, u32 rows, u32 cls, const u8* body, u32* pos, u32 body_len, F f) {
  if (!column_takes(col, start, rows, cls)) return BDTA3_MALFORMED;
  return over_body(body, pos, body_len, f);
}

}  // namespace

void bdta3_unpack_release_rows(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows) {
  bdta3_coldata* d = col != nullptr ? col->data : nullptr;
  if (d == nullptr || d->null_flags == nullptr) return;
  // Every cell of the range, whatever its flag: the rows a failed read had
  // not reached yet may hold blocks it took or the caller's earlier values.
  // The column is then no longer all present: a caller that trusts the
  // mark and reads the rows again fills only rows the release walk sees.
  bdta3_col_rows_null(env, mem, col, start, rows);
}

// ---- plain body ------------------------------------------------------------------------

QZ_API i32 bdta3_unpack_col(qzenv* env, rt_memobj* mem, bdta3* batch, u16 col, u32 start, u32 rows, const u8* body,
                            u32* pos, i32 extended, u32 body_len) {
  if (batch == nullptr || col >= batch->n_cols) return BDTA3_MALFORMED;
  const u16 type = batch->types[col];
  bdta3_col* c = &batch->cols[col];
  switch (type) {
    case 9: case 24: case 25:
      return extended != 0 ? bdta3_unpack_col_xdec_ex(env, mem, c, start, rows, body, pos, body_len)
                           : bdta3_unpack_col_xdec(env, mem, c, start, rows, body, pos, body_len);
    case 14: case 15: case 16: case 22: case 23:
      return bdta3_unpack_col_date(env, mem, c, start, rows, body, pos, ORG_LEN, body_len);
    case 26: case 27:
      return bdta3_unpack_col_date(env, mem, c, start, rows, body, pos, DATETIME_LEN, body_len);
    case 21:
      return extended != 0 ? bdta3_unpack_col_ivdt_ex(env, mem, c, start, rows, body, pos, body_len)
                           : bdta3_unpack_col_ivdt(env, mem, c, start, rows, body, pos, body_len);
    default:
      break;
  }
  const u32 cls = bdta3_class_of(type);
  if (cls == BDTA3_CLS_NONE) return 0;  // a code without values
  return read_range(env, mem, c, start, rows, [&]() -> i32 {
    if (!column_takes(c, start, rows, cls)) return BDTA3_MALFORMED;
    return over_body(body, pos, body_len,
                     [&](qz_rd* r) { return unpack_by_class(env, mem, type, c, start, rows, r); });
  });
}

// The members of one storage class each; bdta3_unpack_col reaches the
// same decoders through unpack_by_class.
QZ_API i32 bdta3_unpack_col_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_STR, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_strings(env, mem, col, start, rows, r, false); });
  });
}

QZ_API i32 bdta3_unpack_col_bin(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_STR, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_strings(env, mem, col, start, rows, r, true); });
  });
}

QZ_API i32 bdta3_unpack_col_int(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_INT, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_fixed<4>(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_int64(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                  u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_INT64, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_fixed<8>(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_float(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                  u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_FLOAT, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_fixed<4>(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_double(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                   u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_DOUBLE, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_fixed<8>(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_ivym(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                 u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_IVYM, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_ivym(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_rowid(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                  u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_ROWID, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_rowid(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_ptr(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_BT_P, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_fixed<6>(col, start, rows, r); });
  });
}

QZ_API i32 bdta3_unpack_col_mvcc(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                 u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return class_member(col, start, rows, BDTA3_CLS_MVCC, body, pos, body_len,
                        [&](qz_rd* r) { return unpack_mvcc(col, start, rows, r); });
  });
}

// Base variant: the xdec fields (sign, digits, scale, weight, length, 22
// value bytes).  The value is rebuilt from its checked stored form, so the
// fields always agree with it.
QZ_API i32 bdta3_unpack_col_xdec(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                 u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    const u8* const end = body + body_len;
    return values_in_body(col, start, rows, BDTA3_CLS_DEC, body, pos, body_len, DEC_BASE_LEN,
                          [&](u8* values, u32 row, const u8* rec) {
                            u8* slot = values + static_cast<size_t>(row) * sizeof(xdec);
                            return rec[5] <= 22 &&
                                   put_stored_dec(slot, rec + 6, rec[5], static_cast<size_t>(end - rec - 6)) == 0;
                          });
  });
}

// Extended variant: the u32 stored length and the stored form, each
// value's bytes checked as its length is read.
QZ_API i32 bdta3_unpack_col_xdec_ex(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                    u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    if (!column_takes(col, start, rows, BDTA3_CLS_DEC)) return BDTA3_MALFORMED;
    return over_body(body, pos, body_len, [&](qz_rd* r) {
      u8* const values = static_cast<u8*>(col->data->values);
      const value_rows v(col, start, rows);
      qz_rd rd = *r;  // a local reader stays in registers
      for (u32 row = start; row < v.end; ++row) {
        if (!v.has(row)) continue;
        u32 n;
        const u8* form;
        if (!qz_rd_u32(&rd, &n) || n - 1u >= XDEC_MAX_STORED_LEN || !qz_rd_view(&rd, n, &form) ||
            put_stored_dec(values + static_cast<size_t>(row) * sizeof(xdec), form, n,
                           static_cast<size_t>(rd.end - form)) != 0) {
          return BDTA3_MALFORMED;
        }
      }
      *r = rd;
      return 0;
    });
  });
}

QZ_API i32 bdta3_unpack_col_date(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                 u32* pos, u32 form_len, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    if (form_len != ORG_LEN && form_len != DATETIME_LEN) return BDTA3_MALFORMED;
    if (form_len == ORG_LEN) {
      return values_in_body(col, start, rows, BDTA3_CLS_DATETIME, body, pos, body_len, ORG_LEN,
                            [&](u8* values, u32 row, const u8* src) {
                              return put_portable_date(env, values + static_cast<size_t>(row) * DATETIME_LEN, src);
                            });
    }
    return values_in_body(col, start, rows, BDTA3_CLS_DATETIME, body, pos, body_len, DATETIME_LEN,
                          [&](u8* values, u32 row, const u8* src) {
                            qztime t;
                            std::memcpy(&t, src, DATETIME_LEN);
                            if (!valid_datetime(env, &t)) return false;
                            std::memcpy(values + static_cast<size_t>(row) * DATETIME_LEN, &t, DATETIME_LEN);
                            return true;
                          });
  });
}

// Base variant: day, fraction, hour, minute, type word, second.
QZ_API i32 bdta3_unpack_col_ivdt(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                 u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return values_in_body(col, start, rows, BDTA3_CLS_IVDT, body, pos, body_len, 24, [&](u8* values, u32 row,
                                                                                        const u8* src) {
      interval_dt iv;
      iv.day = static_cast<i32>(load_u32(src));
      iv.fraction = static_cast<i32>(load_u32(src + 4));
      iv.hour = static_cast<i32>(load_u32(src + 8));
      iv.minute = static_cast<i32>(load_u32(src + 12));
      iv.type = load_u32(src + 16);
      iv.second = static_cast<i32>(load_u32(src + 20));
      return put_ivdt(values, row, iv);
    });
  });
}

// Extended variant: the record form (day, hour, minute, second, fraction,
// type word).
QZ_API i32 bdta3_unpack_col_ivdt_ex(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* body,
                                    u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    return values_in_body(col, start, rows, BDTA3_CLS_IVDT, body, pos, body_len, sizeof(interval_dt),
                          [&](u8* values, u32 row, const u8* rec) {
                            return put_ivdt(values, row, qz_interval_dt_read_from_rec(rec));
                          });
  });
}

// ---- stream body ----------------------------------------------------------------------

QZ_API i32 bdta3_unpack_col_optimize(qzenv* env, rt_memobj* mem, u16 type, bdta3_col* col, u32 start, u32 rows,
                                     const u8* body, u32* pos, u8 flags, u32 body_len) {
  switch (type) {
    case 0: case 1: case 2:
      return bdta3_unpack_col_str_optimize(env, mem, col, start, rows, body, pos, body_len);
    case 3: case 5: case 6: case 7: case 13: case 29:
      return bdta3_unpack_col_int_optimize(env, mem, col, start, rows, body, pos, flags, body_len);
    case 8:
      return bdta3_unpack_col_int64_optimize(env, mem, col, start, rows, body, pos, flags, body_len);
    default:  // no compact form: refused as any failed read
      return read_range(env, mem, col, start, rows, []() -> i32 { return BDTA3_MALFORMED; });
  }
}

QZ_API i32 bdta3_unpack_col_str_optimize(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                         const u8* body, u32* pos, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    if (!column_takes(col, start, rows, BDTA3_CLS_STR)) return BDTA3_MALFORMED;
    return over_body(body, pos, body_len, [&](qz_rd* r) {
      u32 blanks, len;
      const u8* bytes;
      if (!qz_rd_u32(r, &blanks) || !qz_rd_u32(r, &len) || !qz_rd_view(r, len, &bytes)) return BDTA3_MALFORMED;
      // An empty value takes no bytes (and may make the rows NULL).
      if (len == 0) return bdta3_col_duplicate_str(env, mem, col, start, rows, bytes, len, blanks);
      // Only the rows that hold a value get a copy: bytes given to a NULL
      // row's cell would never be released.
      const value_rows v(col, start, rows);
      for (u32 row = start; row < v.end; ++row) {
        if (!v.has(row)) continue;
        const i32 rc = bdta3_col_assign_str_for_unpack(env, mem, col, row, bytes, len, blanks);
        if (rc < 0) return rc;
      }
      return 0;
    });
  });
}

QZ_API i32 bdta3_unpack_col_int_optimize(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                         const u8* body, u32* pos, u8 flags, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    if (!column_takes(col, start, rows, BDTA3_CLS_INT)) return BDTA3_MALFORMED;
    return over_body(body, pos, body_len,
                     [&](qz_rd* r) { return unpack_int_forms<i32, u32>(col, start, rows, r, flags); });
  });
}

QZ_API i32 bdta3_unpack_col_int64_optimize(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows,
                                           const u8* body, u32* pos, u8 flags, u32 body_len) {
  return read_range(env, mem, col, start, rows, [&]() -> i32 {
    if (!column_takes(col, start, rows, BDTA3_CLS_INT64)) return BDTA3_MALFORMED;
    return over_body(body, pos, body_len,
                     [&](qz_rd* r) { return unpack_int_forms<i64, u64>(col, start, rows, r, flags); });
  });
}
