// Size estimates that fit batches to memory: the average bytes a row of a
// filled batch occupies and how many rows a byte budget holds.
#include "dta/bdta3.h"
#include "qz/dop.h"
#include "qz/ini.h"
#include "qz/types.h"

namespace {

constexpr u64 LOB_CAP = 0xFFFFFFFEull;
constexpr u32 OUTSIDE_COST = 56;  // a value held outside the byte space

bool lob_present(u8 flag) { return flag != 0 && flag != 8; }

// Sum of the stored sizes of the non-NULL locators over the rows.
u64 lob_bytes(const bdta3_col* col, u32 rows) {
  const bdta3_coldata* d = col->data;
  if (!bdta3_is_str_data(d)) return 0;
  const bdta3_str_cell* cells = bdta3_str_cells(d);
  u64 sum = 0;
  for (u32 k = 0; k < rows; ++k) {
    const u32 r = bdta3_src_row(col, k);
    const bdta3_str_cell& c = cells[r];
    // A locator is at least 13 bytes; anything shorter holds no size.
    if (!lob_present(d->null_flags[r]) || c.data == nullptr || c.len < 13) continue;
    sum += dop_lob_size_calc_to_rec(c.data);
  }
  return sum;
}

// Bytes a row of a character column: 48 while the byte space never
// filled; else the space plus the values that went outside it.
u64 char_bytes(const bdta3_col* col, u32 rows) {
  const bdta3_coldata* d = col->data;
  if (!bdta3_is_str_data(d) || d->size < d->start) return 0;
  const u64 space = d->size - d->start;
  if (d->used < d->size) return space < BDTA3_STR_BYTES_PER_ROW ? 0 : space / (space / BDTA3_STR_BYTES_PER_ROW);
  const bdta3_str_cell* cells = bdta3_str_cells(d);
  u64 sum = 0;
  u64 outside = 0;
  bool over = false;
  for (u32 k = 0; k < rows; ++k) {
    const u32 r = bdta3_src_row(col, k);
    if (col->all_present == 0 && d->null_flags[r] == 0) continue;
    if (!over) {
      sum += cells[r].len;
      over = sum > space;
    }
    if (over) outside += cells[r].len + OUTSIDE_COST;
  }
  return over ? (space + outside) / rows : sum / rows;
}

}  // namespace

QZ_API u32 bdta3_calc_avg_row_size(const bdta3* batch) {
  if (batch == nullptr || batch->n_rows == 0) return 0;
  const u32 rows = batch->n_rows;
  const u64 f = ini_get_max_data_len();
  u64 d = 0;
  for (u16 i = 0; i < batch->n_cols; ++i) {
    const bdta3_col* col = &batch->cols[i];
    if (col->data == nullptr || col->data->values == nullptr) continue;
    const u16 type = batch->types[i];
    if (type == NTYPE_BLOB || type == NTYPE_CLOB) {
      const u64 avg = lob_bytes(col, rows) / rows;
      if (avg > LOB_CAP - d) return static_cast<u32>(LOB_CAP);
      d += avg;
    } else if (type <= NTYPE_VARCHAR) {
      d += char_bytes(col, rows);
    } else {
      const i32 len = ntype_get_bdta_len_low(type);
      d += len > 0 ? static_cast<u64>(len) : 0;
    }
  }
  u64 out = d;
  if (d >= 2 * f) out = d < 6 * f ? 2 * f : d / 3;
  return out > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(out);
}

QZ_API u32 bdta3_calc_rows_by_size(u32 test, u16 n_cols, u32 row_bytes, u64 budget, u32 kind) {
  if (n_cols == 0 || test == 0) return 0;
  u64 per_row = static_cast<u64>(row_bytes) + n_cols;
  if (kind == 5 || kind == 11 || kind == 12) per_row += 4;
  const u64 fixed = 32 + ((2ull * n_cols + 7) & ~7ull) + 80ull * n_cols;
  // A budget not above the fixed bytes holds one row.
  const u64 rows = budget > fixed ? (budget - fixed) / per_row : 0;
  if (rows == 0) return 1;
  return rows > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(rows);
}
