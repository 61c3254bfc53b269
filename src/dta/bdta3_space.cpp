// The byte space of string columns (a bump allocator in the column's value
// block, behind the cells), giving cells back, the null flags of a range
// with the column's all-present mark, giving back the bytes of rows taken
// out of use, and the null-flag sections of the stream form of the
// package.
#include <cstring>

#include "dta/bdta3.h"

QZ_API u8* bdta3_col_space_alloc(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 n) {
  // Taken from the space only while the n bytes end strictly before its end.
  if (data->used <= data->size && n < data->size - data->used) {
    u8* p = static_cast<u8*>(data->values) + data->used;
    data->used += n;
    return p;
  }
  if (n == 0) return static_cast<u8*>(data->values) + data->start;
  data->used = data->size;  // full from now on
  return static_cast<u8*>(bdta3_mem_alloc(env, mem, n, __FILE__, __LINE__));
}

bool bdta3_cell_give_back(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, bdta3_str_cell* c) {
  u8* block = bdta3_cell_block(d, c);
  if (block == nullptr) return false;
  bdta3_mem_free(env, mem, block);
  c->len = 0;
  c->data = nullptr;
  return true;
}

u8* bdta3_cell_clear_full(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, bdta3_str_cell* c, const u8* src) {
  u8* block = bdta3_cell_block(d, c);
  if (block == nullptr) return nullptr;
  // Below the block the difference wraps past any length; a value cut to
  // length 0 still has its first byte there.
  const uintptr_t off = reinterpret_cast<uintptr_t>(src) - reinterpret_cast<uintptr_t>(block);
  const bool src_inside = src != nullptr && (off < c->len || off == 0);
  c->len = 0;
  c->data = nullptr;
  if (src_inside) return block;  // goes back once the new bytes are copied
  bdta3_mem_free(env, mem, block);
  return nullptr;
}

void bdta3_cells_give_back(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, u32 first, u32 rows) {
  if (d->values == nullptr || d->used != d->size || first >= d->capacity) return;
  const u32 end = rows < d->capacity - first ? first + rows : d->capacity;
  bdta3_str_cell* cells = bdta3_str_cells(d);
  for (u32 row = first; row < end; ++row) bdta3_cell_give_back(env, mem, d, &cells[row]);
}

bool bdta3_cells_hold_block(const bdta3_coldata* d) {
  if (d->values == nullptr || d->used != d->size) return false;
  const bdta3_str_cell* cells = bdta3_str_cells(d);
  for (u32 row = 0; row < d->capacity; ++row)
    if (bdta3_cell_block(d, &cells[row]) != nullptr) return true;
  return false;
}

// ---- null flags and the all-present mark -----------------------------------------------

void bdta3_col_mark_rows(bdta3_col* col, u32 first, u32 rows, bool all, bool fresh) {
  if (!all) {
    col->all_present = 0;
    return;
  }
  std::memset(col->data->null_flags + first, DOP_STATE_VALUE, rows);
  col->all_present = fresh || col->all_present != 0 ? 1 : 0;
}

void bdta3_col_rows_null(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 first, u32 rows, u8 state) {
  bdta3_coldata* d = col->data;
  if (first >= d->capacity || rows == 0) return;
  if (rows > d->capacity - first) rows = d->capacity - first;
  if (mem != nullptr && d->values != nullptr && bdta3_is_str_data(d)) bdta3_cells_give_back(env, mem, d, first, rows);
  std::memset(d->null_flags + first, state, rows);
  col->all_present = 0;
}

void bdta3_col_mark_copied(bdta3_col* dst, const bdta3_col* src, bool behind) {
  dst->all_present = behind ? dst->all_present & src->all_present : src->all_present;
}

// ---- giving back the bytes of rows -------------------------------------------------------

namespace {

// The bytes of a row's cell go back: a block of its own to the memory
// object; bytes inside a space that has room are counted as released, the
// whole space free again once the released bytes and this cell's account
// for every byte taken (a full space counts nothing: it goes back as a
// whole).  The cell then holds nothing; the row's flag is the caller's.
void give_back_bytes(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 row) {
  bdta3_str_cell* cell = &bdta3_str_cells(data)[row];
  if (!bdta3_in_space(data, cell->data)) {
    bdta3_cell_give_back(env, mem, data, cell);
  } else if (data->used != data->size) {
    if (static_cast<u64>(data->used) == static_cast<u64>(data->start) + data->released + cell->len) {
      data->used = data->start;
      data->released = 0;
    } else {
      data->released += cell->len;
    }
  }
  cell->len = 0;
  cell->data = nullptr;
}

// One row given back and made NULL.  With the column entry the flag goes
// with the column's mark (bdta3_col_rows_null); the data alone gets the
// flag only.  A row already NULL has no bytes to count but may still hold
// a block (a value made NULL where no memory object was at hand): it goes
// back.
void free_row(qzenv* env, rt_memobj* mem, bdta3_coldata* d, bdta3_col* col, u32 row) {
  if (d->null_flags[row] == 0) {
    bdta3_cells_give_back(env, mem, d, row, 1);
    return;
  }
  give_back_bytes(env, mem, d, row);
  if (col != nullptr) {
    bdta3_col_rows_null(env, mem, col, row, 1);
  } else {
    d->null_flags[row] = DOP_STATE_NULL;
  }
}

}  // namespace

QZ_API void bdta3_col_space_free(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 row) {
  if (data->used != 0) free_row(env, mem, data, nullptr, row);
}

QZ_API void bdta3_row_space_free(qzenv* env, rt_memobj* mem, bdta3* batch, u32 row) {
  for (u16 i = 0; i < batch->n_cols; ++i) {
    bdta3_coldata* d = batch->cols[i].data;
    if (d != nullptr && d->used != 0) free_row(env, mem, d, &batch->cols[i], row);
  }
}

// Only a full space can have cells outside it.  They need not be the last
// rows: ranges may be filled in any row order (the package reader writes
// from any start row), so every row in use is looked at, whatever its flag
// (a row made NULL where no memory object was at hand keeps its block).  A
// space that never ran out is not scanned.
QZ_API void bdta3_coldata_str_free(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 n) {
  if (data->size == 0 || data->values == nullptr) return;
  const bool full = data->used == data->size;
  data->used = data->start;
  data->released = 0;
  if (!full) return;
  bdta3_str_cell* cells = bdta3_str_cells(data);
  const u32 rows = n != 0 ? n : data->capacity;
  for (u32 row = 0; row < rows; ++row)
    if (bdta3_cell_give_back(env, mem, data, &cells[row])) data->null_flags[row] = DOP_STATE_NULL;
}

// The rows given back are out of use: the column is no longer all present
// (as bdta3_clear leaves every column).
QZ_API void bdta3_col_clear_ex(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 n) {
  bdta3_coldata* d = col->data;
  if (d == nullptr || d->used == 0) return;
  if (start == 0) {
    bdta3_coldata_str_free(env, mem, d, n);
  } else {
    for (u32 k = 0; k < n; ++k) free_row(env, mem, d, nullptr, start + k);
  }
  bdta3_col_mark_rows(col, start, n, false, false);
}

// ---- null-flag sections ----------------------------------------------------------

QZ_API void bdta3_pack_colnull(u8* buf, u32* pos, const bdta3_col* col, u32 start, u32 n, i32 mode) {
  if ((mode & 1) != 0) return;
  const u8* flags = col->data->null_flags;
  u8* out = buf + *pos;
  if ((mode & 2) != 0) {
    // Straight into the output, a byte at a time; bits past n stay set.
    for (u32 k = 0; k < n; k += 8) {
      u8 byte = 0xFF;
      const u32 m = n - k < 8 ? n - k : 8;
      for (u32 b = 0; b < m; ++b)
        if (flags[bdta3_src_row(col, start + k + b)] == 0) byte = static_cast<u8>(byte & ~(1u << b));
      *out++ = byte;
    }
    *pos += (n + 7) / 8;
    return;
  }
  if (col->selector == nullptr) {
    std::memcpy(out, flags + start, n);
  } else {
    for (u32 k = 0; k < n; ++k) out[k] = flags[col->selector[start + k]];
  }
  *pos += n;
}

bool bdta3_unpack_colnull_bounded(const u8* buf, u32* pos, u32 end, bdta3_coldata* data, u32 first, u32 n,
                                  i32 mode) {
  const bool bitmap = (mode & 2) != 0;
  const u64 need = bitmap ? (static_cast<u64>(n) + 7) / 8 : n;
  if (*pos > end || need > end - *pos || static_cast<u64>(first) + n > data->capacity) return false;
  const u8* in = buf + *pos;
  u8* flags = data->null_flags + first;
  if (bitmap) {
    for (u32 k = 0; k < n; ++k) flags[k] = static_cast<u8>((in[k >> 3] >> (k & 7)) & 1u);
  } else {
    std::memcpy(flags, in, n);
  }
  *pos += static_cast<u32>(need);
  return true;
}

QZ_API void bdta3_unpack_colnull(const u8* buf, u32* pos, bdta3_coldata* data, u32 n, i32 mode) {
  bdta3_unpack_colnull_bounded(buf, pos, 0xFFFFFFFFu, data, 0, n, mode);
}
