// Batch rows as stored records, internal side: the plain stored bytes of
// one batch cell in the three flavours of the writers, the compressed
// forms, and the bound a value's plain bytes keep to (checked before they
// are written into a record).
#pragma once

#include "qz/batch.h"
#include "qz/row.h"

namespace bdta3_nrec {

// Which writer asks: the normal field (NULL keeps its fixed width, a
// non-strict cut lowers the cell's length), the appended field (NULL 0,
// the cell kept) or the bare bytes of compression and length calculation
// (every check applied, date-times without the zone shift).
enum class flavour { NORMAL, APP, BARE };

constexpr u8 STATE_REF = 1;
constexpr u8 STATE_NULL = 3;
constexpr u32 MAX_VAR = 0x7FFF;  // longest prefixed field
constexpr u32 MAX_APP = 8191;    // longest appended field

// The plain stored bytes of a cell (NULL pointer: NULL) at out, without a
// prefix; *len their count, *state the field state.  0 or a negative
// code, pushed under `name` (a SMALLINT overflow only in the bare flavour).
i32 plain(qzenv* env, u8* out, void* cell, const ntype& type, flavour f, bool strict, bool outtext, u32* len,
          u8* state, const char* name);

// An upper bound of the bytes plain() writes for the cell, known before
// anything is written (strings by their length and declared length, LOB
// locators by their record size, other types by their width).
u32 plain_bound(const void* cell, const ntype& type);

// Compressed field: the cell's plain bytes (from plain(), flavour bare)
// turned into the stored form at out (prefix included where the form has
// one).  *len the stored bytes, *form the state value.  work: room for the
// compression output when small (WORK bytes); larger values take a block
// from mem (or the thread's temporary memory when mem is NULL).
constexpr u32 WORK = 3008;
i32 compress(qzenv* env, rt_memobj* mem, const u8* plain_bytes, u32 n, const ntype& type, bool fixed_flag,
             bool bitmap, u8* out, u8* work, u32* len, u8* form);

// Column col of the batch has data of the storage class of type code
// `code`; row_serves: and row lies within that data.
bool column_serves(const bdta3* b, u32 col, u16 code);
bool row_serves(const bdta3* b, u32 col, u32 row);

// Whether column c is written compressed.
inline bool is_compressed(const tuple4_row_desc* desc, u16 c, bool bitmap) {
  return desc->cols[c].compressed != 0 || (bitmap && c + 1u == desc->n_cols);
}

// Length prefix of a variable field: 1 byte up to 127, else 2.
inline u32 prefix_len(u32 n) { return n <= 127 ? 1 : 2; }
inline u32 put_prefix(u8* at, u32 n) {
  if (n <= 127) {
    at[0] = static_cast<u8>(0x80 | n);
    return 1;
  }
  at[0] = static_cast<u8>(n >> 8);
  at[1] = static_cast<u8>(n);
  return 2;
}

}  // namespace bdta3_nrec
