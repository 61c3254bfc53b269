// Sizes before writing: the byte length of a batch package for a range of
// rows (an upper bound of what every plain writer of that variant writes,
// and of the stream form), the per-site estimates, and the small batch
// measures.  Sums are taken in 64 bits and saturate at 0xFFFFFFFF, which no
// writer accepts as a buffer bound.
#include "dta/bdta3.h"
#include "dta/bdta3_pack.h"

namespace {

constexpr u64 SAT = 0xFFFFFFFFull;

u32 sat32(u64 v) { return v > SAT ? static_cast<u32>(SAT) : static_cast<u32>(v); }

// Maps a position to a storage row, first through the optional index and then through the optional
// selector.
inline u32 pick(const bdta3_col* c, const u32* index, u32 r) {
  if (index != nullptr) r = index[r];
  return c->selector != nullptr ? c->selector[r] : r;
}

// Sum of fixed + a per-row length over the packed rows that have a value.
template <typename F>
u64 sum_rows(const bdta3_col* c, const u32* index, u32 s, u32 n, u64 fixed, F len_of) {
  // The flags are consulted only if the column is not marked all present; a NULL row adds neither
  // the fixed part nor a length.
  const u8* flags = c->data->null_flags;
  u64 sum = 0;
  for (u32 k = 0; k < n; ++k) {
    const u32 r = pick(c, index, s + k);
    if (c->all_present == 0 && flags[r] == 0) continue;
    sum += fixed + len_of(r);
  }
  return sum;
}

// Each present string costs 8 bytes plus its length: lengths 3 and 10 with a NULL between them
// give 11 + 18 = 29. A column without string data adds nothing, which also covers unknown type
// codes sent here by the default cases.
u64 str_bytes(const bdta3_col* c, const u32* index, u32 s, u32 n) {
  if (c->data == nullptr || !bdta3_is_str_data(c->data)) return 0;
  const bdta3_str_cell* cells = bdta3_str_cells(c->data);
  return sum_rows(c, index, s, n, 8, [&](u32 r) { return cells[r].len; });
}

// Each present value costs 4 bytes plus its length, capped at 23.
u64 dec_ext_bytes(const bdta3_col* c, const u32* index, u32 s, u32 n) {
  if (c->data == nullptr || c->data->values == nullptr) return 0;
  const u8* v = static_cast<const u8*>(c->data->values);
  return sum_rows(c, index, s, n, 4, [&](u32 r) {
    const u8 len = reinterpret_cast<const xdec*>(v + static_cast<size_t>(r) * sizeof(xdec))->len;
    return len <= 23 ? len : 23;  // as the writer clamps it
  });
}

}  // namespace

// Adds up the package header, 2 or 6 bytes per column, and for each column 4 bytes, one byte per
// row and the value bytes. Two columns of type 7 over 100 rows in the plain variant give the
// header + 4 + 2 * (104 + 400), that is the header + 1012.
u64 bdta3_byte_len64(const bdta3* b, u32 s, u32 n, const u32* index, i32 extended, i32 rowid_mode) {
  const u64 cols = b->n_cols;
  const u64 head = BDTA3_PKG_HDR_LEN + (extended != 0 ? 6 : 2) * cols;
  // Without rows each column still costs its 4 bytes.
  if (n == 0) return head + 4 * cols;
  if (cols == 0) return BDTA3_PKG_HDR_LEN;
  u64 total = head;
  for (u16 i = 0; i < b->n_cols; ++i) {
    const bdta3_col* c = &b->cols[i];
    total += static_cast<u64>(n) + 4;
    const u64 nn = n;
    switch (b->types[i]) {
      // Fixed widths are charged for NULL rows too, which is one reason why the result is an upper
      // bound.
      case 3: case 5: case 6: case 7: case 10: case 13: case 29:
        total += 4 * nn;
        break;
      case 8: case 11:
        total += 8 * nn;
        break;
      case 9: case 24: case 25:
        // The extended variant measures the actual lengths, so it has to read the column; the
        // plain one charges a flat 28 bytes per row.
        total += extended != 0 ? dec_ext_bytes(c, index, s, n) : 28 * nn;
        break;
      case 14: case 15: case 16: case 20: case 22: case 23:
        total += 12 * nn;
        break;
      case 21: case 53:
        total += 24 * nn;
        break;
      case 26: case 27:
        total += 13 * nn;
        break;
      case 28:
        total += (rowid_mode == 1 ? 12 : 8) * nn;
        break;
      case 52:
        total += 6 * nn;
        break;
      default:
        total += str_bytes(c, index, s, n);
        break;
    }
  }
  return total;
}

QZ_API u32 bdta3_get_byte_len_low_ex(const bdta3* batch, u32 s, u32 n, const u32* index, i32 extended,
                                     i32 rowid_mode) {
  return sat32(bdta3_byte_len64(batch, s, n, index, extended, rowid_mode));
}

// Plain variant with row ids at 12 bytes, the larger of the two widths.
QZ_API u32 bdta3_get_byte_len_low(const bdta3* batch, u32 s, u32 n, const u32* index) {
  return bdta3_get_byte_len_low_ex(batch, s, n, index, 0, 1);
}

// Measures all rows in storage order; a null batch has length 0.
QZ_API u32 bdta3_get_byte_len(const bdta3* batch) {
  return batch == nullptr ? 0 : bdta3_get_byte_len_low(batch, 0, batch->n_rows, nullptr);
}

namespace {

// Differs from bdta3_byte_len64 in that no rows means 0 rather than a bare header, and in charging
// 13 bytes for every date and time type, where the other takes 12 for some. Keep the two apart
// when changing a width.
u32 site_len(const bdta3* b, u32 s, u32 n, const u32* index) {
  if (n == 0) return 0;
  if (b->n_cols == 0) return BDTA3_PKG_HDR_LEN;
  u64 total = BDTA3_PKG_HDR_LEN + 2ull * b->n_cols;
  const u64 nn = n;
  for (u16 i = 0; i < b->n_cols; ++i) {
    total += nn + 4;
    switch (b->types[i]) {
      case 3: case 5: case 6: case 7: case 10: case 13: case 29:
        total += 4 * nn;
        break;
      case 8: case 11:
        total += 8 * nn;
        break;
      case 9: case 24: case 25:
        total += 28 * nn;
        break;
      case 14: case 15: case 16: case 22: case 23: case 26: case 27:
        total += 13 * nn;
        break;
      case 20: case 28:
        total += 12 * nn;
        break;
      case 21: case 53:
        total += 24 * nn;
        break;
      case 52:
        total += 6 * nn;
        break;
      default:
        total += str_bytes(&b->cols[i], index, s, n);
        break;
    }
  }
  return sat32(total);
}

}  // namespace

QZ_API u32 bdta3_get_byte_len_with_site_ex(const bdta3* batch, u32 s, u32 n, const u32* index) {
  return site_len(batch, s, n, index);
}

// The row count goes back unchanged; no rows are trimmed to fit.
QZ_API u32 bdta3_get_byte_len_with_site(const bdta3* batch, u32 s, u32 n, u32* rows_out) {
  if (rows_out != nullptr) *rows_out = n;
  return site_len(batch, s, n, nullptr);
}

QZ_API u32 bdta3_calc_single_row_size(const bdta3* batch) {
  u64 sum = 0;
  for (u16 i = 0; i < batch->n_cols; ++i) {
    const i32 len = ntype_get_bdta_len_low(batch->types[i]);
    // Types whose length is reported as zero or negative add nothing to the sum.
    if (len > 0) sum += static_cast<u32>(len);
  }
  return sat32(sum);
}

// The row size is already limited to 32 bits, so the 64-bit product cannot overflow before it is
// saturated again.
QZ_API u32 bdta3_calc_size(const bdta3* batch) {
  return sat32(static_cast<u64>(bdta3_calc_single_row_size(batch)) * batch->n_rows);
}

QZ_API i32 bdta3_is_full(const bdta3* batch, u32 n) { return batch->n_rows >= n ? 1 : 0; }
