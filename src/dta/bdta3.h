// Column batches, internal side: the structures of qz/batch.h pinned, the
// storage class of each type code, memory through the batch's memory
// object, and the capacity stop of the set routines.
//
// Invariant of a string column's byte space: start <= used <= size, and a
// cell's bytes lie inside it exactly when start <= data - values < size;
// bytes outside it are a block of the memory object owned by the cell,
// whatever the cell's length (a value cut to length 0 keeps its block).
// Cells are cleared when the column data is made and a routine that
// releases a cell's block clears its pointer, so whatever its row's flag a
// cell points outside the space only at a live block of its own (the fast
// forms that lend bytes to a cell leave that to their caller).
#pragma once

#include <cstddef>

#include "qz/batch.h"
#include "qz/errcodes.h"

#include "knl/rt_memobj.h"
#include "os/os_types.h"
#include "os/qzenv.h"

static_assert(sizeof(bdta3) == 32 && offsetof(bdta3, n_rows) == 8 && offsetof(bdta3, types) == 16,
              "batch header layout");
static_assert(sizeof(bdta3_col) == 24 && offsetof(bdta3_col, data) == 16, "column entry layout");
static_assert(sizeof(bdta3_coldata) == 56 && offsetof(bdta3_coldata, null_flags) == 32, "column data layout");
static_assert(sizeof(bdta3_str_cell) == 16, "string cell layout");
static_assert(sizeof(bdta3_stream_ctx) == 24, "stream context layout");

// Rows of g_coldata_funs.
enum bdta3_class : u32 {
  BDTA3_CLS_INT = 0,
  BDTA3_CLS_INT64,
  BDTA3_CLS_STR,
  BDTA3_CLS_DEC,
  BDTA3_CLS_FLOAT,
  BDTA3_CLS_DOUBLE,
  BDTA3_CLS_DATETIME,
  BDTA3_CLS_IVYM,
  BDTA3_CLS_IVDT,
  BDTA3_CLS_ROWID,
  BDTA3_CLS_BT_P,
  BDTA3_CLS_MVCC,
  BDTA3_CLS_NONE = 0xFFu,
};

#define BDTA3_STR_BYTES_PER_ROW 48u  // byte space of the general string creator
#define BDTA3_STR_ROW 64u            // 16-byte cell + 48 bytes of space
#define BDTA3_FLDR_SPACE 1024u
#define BDTA3_EVENT_BEYOND_SIZE 46

// Storage class of a type code (BDTA3_CLS_NONE for codes without one and
// for CLASS, which the creators refuse).
u32 bdta3_class_of(u16 type);

inline const bdta3_coldata_funs* bdta3_funs(u32 cls) { return &g_coldata_funs[cls]; }
inline bool bdta3_is_str_data(const bdta3_coldata* d) { return d->cls != nullptr && d->cls->get == bdta3_get_str; }

// Memory of the batch's memory object.
inline void* bdta3_mem_alloc(qzenv* env, rt_memobj* mem, u64 n, const char* file, i32 line) {
  return mem->alloc(env, mem->ctx, n, file, line);
}
inline void bdta3_mem_free(qzenv* env, rt_memobj* mem, void* p) {
  if (p != nullptr && mem->ctx != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, p);
}
// Memory must be cleared unless it comes from a heap that zero-fills.
inline bool bdta3_needs_clear(rt_memobj* mem) {
  return mem->kind == RT_MEMOBJ_POOL || mem->kind == RT_MEMOBJ_DUAL || rt_memobj_is_zero_init(mem) == 0;
}

// Writing at or beyond the capacity ends the process (event 46).
[[noreturn]] void bdta3_row_beyond_size(u32 row, u32 capacity);
inline void bdta3_check_row(const bdta3_coldata* d, u32 row) {
  if (QZ_UNLIKELY(row >= d->capacity)) bdta3_row_beyond_size(row, d->capacity);
}

inline u32 bdta3_src_row(const bdta3_col* col, u32 row) { return col->selector != nullptr ? col->selector[row] : row; }
inline bdta3_str_cell* bdta3_str_cells(const bdta3_coldata* d) { return static_cast<bdta3_str_cell*>(d->values); }

// True when a cell's bytes lie inside its column's byte space.
inline bool bdta3_in_space(const bdta3_coldata* d, const u8* p) {
  const uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(d->values);
  return p >= static_cast<const u8*>(d->values) && off >= d->start && off < d->size;
}

// The block of its own a string cell holds (its bytes outside the byte
// space), or NULL.  Cells start empty when their column data is made, so
// every cell can be asked.  The length plays no part: the routines that cut
// a value in place (trimming, fitting to a declared length) may leave it
// empty in the block it came in.  The start of the space, where the space
// allocator puts empty values, is never a block, also when the space has
// no bytes (start == size).
inline u8* bdta3_cell_block(const bdta3_coldata* d, const bdta3_str_cell* c) {
  u8* p = c->data;
  return p != nullptr && !bdta3_in_space(d, p) && p != static_cast<const u8*>(d->values) + d->start ? p : nullptr;
}

// Gives back a cell's block of its own, if it holds one (true); the cell
// then holds no bytes (length 0, pointer NULL).  The null flag is the
// caller's.
bool bdta3_cell_give_back(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, bdta3_str_cell* c);

// The rule of every routine that writes a string cell (a new value, or
// none): the block of its own the cell holds goes back first, so no
// assignment leaves a block behind.  The one exception is a block the new
// bytes `src` lie in (a cell written from its own value, or from a value
// lent from it): that block is taken off the cell and returned, for the
// caller to give back once the bytes are copied (bdta3_mem_free takes
// NULL); otherwise NULL.  Cells hold blocks only once the byte space has
// run out, so a space that is not full costs one comparison, inline.
u8* bdta3_cell_clear_full(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, bdta3_str_cell* c, const u8* src);
inline u8* bdta3_cell_clear(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, bdta3_str_cell* c, const u8* src) {
  return QZ_LIKELY(d->used != d->size) ? nullptr : bdta3_cell_clear_full(env, mem, d, c, src);
}

// The blocks of their own the string cells of rows first .. first + rows -
// 1 (inside the capacity) hold go back, whatever the rows' flags.  Nothing
// when the space is not full.
void bdta3_cells_give_back(qzenv* env, rt_memobj* mem, const bdta3_coldata* d, u32 first, u32 rows);
// True when some cell of the column (any row up to the capacity) holds a
// block of its own: the space must then stay full, or the release walk and
// the cell writers, which look for blocks only in a full space, would miss
// it.
bool bdta3_cells_hold_block(const bdta3_coldata* d);

// The null flags of a range and the column's all-present mark change
// together, in these functions: a column is marked all present only while
// every row it has written holds a value, so a routine that trusts the
// mark (a reader filling every row of a range, a packer, a fetch) never
// takes a NULL row for a value, and no row it fills hides from the routines
// that look at the flags.  A writer of a value's flag (any state that is
// not NULL) leaves the mark as it is: a row gaining a value never makes it
// lie.  Routines given only the column data (no column entry) write flags
// alone and leave the mark to their caller, as their contracts say.
//
// Rows first .. first + rows - 1 take their flags: with `all` every row a
// value (the mark stays as it was, or is set when `fresh`: the range is
// the column's first rows); else the caller writes the flags (right before
// or after), and the column is not all present.
void bdta3_col_mark_rows(bdta3_col* col, u32 first, u32 rows, bool all, bool fresh);
// Rows first .. first + rows - 1 (inside the capacity) become NULL: the
// blocks their string cells hold go back, their flags become `state` (a
// NULL state) and the column is no longer all present.  Every path that
// makes rows NULL on its own (a failed read or copy, a NULL or empty value
// read, assigned or set, a row taken out of use) goes through here.  A
// caller without a memory object passes NULL: the blocks then stay with
// their cells, where the cell writers, a read of the range again and the
// release walk (which looks at every row) give them back.
void bdta3_col_rows_null(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 first, u32 rows,
                         u8 state = DOP_STATE_NULL);
// The destination of a copy takes the flags of the source's rows with the
// source's mark: written from its first row, the mark as it is; written
// behind rows it already holds, the AND of both marks.
void bdta3_col_mark_copied(bdta3_col* dst, const bdta3_col* src, bool behind);

// The unbounded null-flag reader's bounded twin: false (nothing written)
// when the section would pass `end`.
bool bdta3_unpack_colnull_bounded(const u8* buf, u32* pos, u32 end, bdta3_coldata* data, u32 first, u32 n, i32 mode);
