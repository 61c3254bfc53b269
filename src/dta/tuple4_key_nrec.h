// Row layer internals shared by the key readers and the key-against-record
// comparisons: one key field located in a stored record and decoded, and
// the row number read from the record's end.
#pragma once

#include "qz/row.h"

namespace tuple4_key_nrec {

constexpr u16 CURSOR_START = 0xFFFE;
constexpr u16 NONE = 0xFFFF;

// Two locator buffers of TUPLE4_SCRATCH bytes from the memory object,
// taken at the first field read.
struct scratch {
  qzenv* env;
  rt_memobj* mem;
  u8* buf = nullptr;
  scratch(qzenv* e, rt_memobj* m) : env(e), mem(m) {}
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  bool get();  // false when memory is short
  u8* first() const { return buf; }
  u8* second() const { return buf + TUPLE4_SCRATCH; }
};

// Locates table column col of rec (mode 1, through cursor) and decodes it
// into v with type t; a value kept out of row is fetched through the host
// first.  lob_field >= 0: a non-NULL BLOB or CLOB is announced to the
// host's LOB notice (when installed) under that field number.  0 or a
// negative code, nothing pushed.
i32 fill_one(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const u8* rec, u16 col, const ntype* t,
             dop_data* v, u16* cursor, scratch& s, i32 lob_field);

// Row number of a record by the descriptor's form (inner record L - 6,
// roll-pointer trailer L - 19, else L - 12).  0, or EC_DATA_TYPE_MISMATCH
// when the record is too short to hold it (nothing pushed).
i32 row_no(const tuple4_row_desc* desc, const u8* rec, i64* out);
// The same at a fixed distance from the end.
i32 row_no_at(const tuple4_row_desc* desc, const u8* rec, u32 back, i64* out);

// 32-bit value of the extra INT field through the host (slot 18).
i32 extra_int(const tuple4_row_desc* desc, const u8* rec, i32* out);

void set_rowid(dop_data* cell, i64 row);

}  // namespace tuple4_key_nrec
