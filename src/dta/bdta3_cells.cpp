// Cell routines of the fixed-size storage classes and the class table
// g_coldata_funs.  Readers map a row through the column's selector,
// writers address the data's rows directly; set routines stop the process
// at or past the capacity (except BTR_POINTER and MVCC, which keep no
// flag).  Copies without an index array or selector are two block copies.
#include <cstring>

#include "calc/qztime.h"
#include "calc/xdec.h"
#include "dta/bdta3.h"
#include "dta/dop_data.h"

namespace {

// Moves single values and runs of rows between column storage (a flag byte per row and a packed
// array of equal-sized cells) and the nodes that callers hold. Size-parameterised templates do the
// common work, and the exported routines of each class are thin instances of them, with extra
// steps where a class has its own zero form, a decimal length to validate or a rowid rule. A node
// carries its state in front of the value, and that state and the row's flag byte are converted
// into each other on every get and set of a flagged class. The column's all-present mark lets
// pointer lookups skip the flags, so the write and copy paths must clear it when a NULL arrives.
u8* values(const bdta3_col* col) { return static_cast<u8*>(col->data->values); }
// Reads the state through the common node header, so one template can serve every node type that
// begins with it.
u32 state_of(const void* node) { return static_cast<const dop_data*>(node)->state; }

// How a class stores a state-2 value (or 5 and 6 for the integers).
enum zero_rule { ZERO_256, ZERO_2, ZERO_NONE };

// SIZE is the width of a stored cell and OFF the place of the value inside the node: 4 right
// behind the state, or 8 for the eight-byte classes.
template <u32 SIZE, u32 OFF>
i32 get_fixed(bdta3_col* col, u32 row, void* value) {
  // One mapped row number serves both arrays; reading the flag with the unmapped row would pair a
  // value with another row's state.
  const u32 r = bdta3_src_row(col, row);
  u8* node = static_cast<u8*>(value);
  // The bytes are copied whatever the flag says, so a NULL row hands over whatever its cell holds
  // and the caller must test the state first. A column without a value array yields the state
  // alone and leaves the node's value bytes as they were.
  if (col->data->values != nullptr) std::memcpy(node + OFF, values(col) + static_cast<size_t>(r) * SIZE, SIZE);
  static_cast<dop_data*>(value)->state = col->data->null_flags[r];
  return 0;
}

// A row's flag from a written state: a NULL state goes with the column's
// mark (the column is then not all present).
void put_flag(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, u32 state) {
  // Only the low byte of the state is kept, and the NULL test runs on that byte, the same one
  // later readers will see.
  const u8 flag = static_cast<u8>(state);
  if (QZ_UNLIKELY(DOP_IS_NULL(flag))) {
    bdta3_col_rows_null(env, mem, col, row, 1, flag);
  } else {
    // A non-NULL flag leaves the all-present mark alone: overwriting the one NULL row of a column
    // does not set the mark again.
    col->data->null_flags[row] = flag;
  }
}

// Stores flag and cell for one row. Z chooses which states store zero bytes instead of the node's
// value; with ZERO_NONE the calling routine writes its own zero form afterwards.
template <u32 SIZE, u32 OFF, zero_rule Z>
i32 set_fixed(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* value) {
  bdta3_coldata* d = col->data;
  // Must come before both writes, since flag and cell are addressed by this row without a further
  // test.
  bdta3_check_row(d, row);
  const u32 st = state_of(value);
  put_flag(env, mem, col, row, st);
  // The widening to size_t keeps the offset from wrapping in 32 bits: with 32-byte cells, row
  // 134217728 lies at byte 4294967296, which a u32 product would turn into 0.
  u8* cell = static_cast<u8*>(d->values) + static_cast<size_t>(row) * SIZE;
  // State 5 in an int column gives zero bytes under ZERO_256, while under ZERO_2 the same state
  // copies the node's bytes. A NULL state matches none of the zero cases unless it is one of the
  // listed numbers, so its node bytes are copied too.
  const bool zero = Z == ZERO_256 ? (st == 2 || st == 5 || st == 6) : Z == ZERO_2 ? st == 2 : false;
  if (zero)
    std::memset(cell, 0, SIZE);
  else
    std::memcpy(cell, static_cast<const u8*>(value) + OFF, SIZE);
  return 0;
}

// A destination marked all present that took flags from a source that is
// not may hold NULL rows now: it is then no longer all present.  The
// column copies and appends put the destination's mark before copying (the
// source's, or the AND of both), so they never look at the flags here.
void mark_copied_nulls(qzenv* env, rt_memobj* mem, bdta3_col* src, bdta3_col* dst, u32 dst_start, u32 n) {
  // Nothing to do when the mark is already off, or when the source vouches for all its rows; only
  // the remaining case pays for the scan.
  if (QZ_LIKELY(dst->all_present == 0 || src->all_present != 0)) return;
  const u8* df = dst->data->null_flags + dst_start;
  for (u32 k = 0; k < n; ++k) {
    if (DOP_IS_NULL(df[k])) {
      // The flags are already in place, so this call is made for the mark. The mark covers the
      // whole column, hence the first NULL found is enough and the scan stops.
      bdta3_col_rows_null(env, mem, dst, dst_start + k, 1, df[k]);
      return;
    }
  }
}

// Copies n rows to consecutive destination rows from dst_start on. The destination's capacity is
// not tested and its selector is not consulted, so the caller must have room for dst_start + n
// rows.
template <u32 SIZE, bool FLAGS = true>
i32 cpy_fixed(qzenv* env, rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst, u32 dst_start,
              const u32* index, u32 n) {
  const u8* sf = src->data->null_flags;
  u8* df = dst->data->null_flags + dst_start;
  const u8* sv = static_cast<const u8*>(src->data->values);
  u8* dv = static_cast<u8*>(dst->data->values) + static_cast<size_t>(dst_start) * SIZE;
  // Only without both mappings are the source rows contiguous. The block copies use memcpy, so the
  // source and destination ranges must not overlap.
  if (index == nullptr && src->selector == nullptr) {
    std::memcpy(df, sf + src_start, n);
    if (sv != nullptr) std::memcpy(dv, sv + static_cast<size_t>(src_start) * SIZE, static_cast<size_t>(n) * SIZE);
  } else {
    for (u32 k = 0; k < n; ++k) {
      // The index is applied first and the selector second: with src_start 2 and k 1, index[3] is
      // read, and if it holds 7 the selector maps row 7 to its stored row.
      const u32 r = bdta3_src_row(src, index != nullptr ? index[src_start + k] : src_start + k);
      df[k] = sf[r];
      if (sv != nullptr) std::memcpy(dv + static_cast<size_t>(k) * SIZE, sv + static_cast<size_t>(r) * SIZE, SIZE);
    }
  }
  // Runs after the flags are copied because it scans the destination. FLAGS false drops only this
  // scan; the flag bytes themselves are still copied.
  if (FLAGS) mark_copied_nulls(env, mem, src, dst, dst_start, n);
  return 0;
}

// Returns the address of the stored cell, not a copy, so writes through it change the column.
// Cells are packed, so an address may be unaligned: row 1 of a 13-byte class starts at byte 13.
template <u32 SIZE>
void* ptr_fixed(bdta3_col* col, u32 row) {
  const u32 r = bdta3_src_row(col, row);
  // In a column not marked all present, any state other than the plain value state gives nullptr,
  // the zero state included. So nullptr does not by itself mean NULL.
  if (col->all_present == 0 && col->data->null_flags[r] != DOP_STATE_VALUE) return nullptr;
  return values(col) + static_cast<size_t>(r) * SIZE;
}

// A stored decimal whose length byte is outside 1..21 goes to the
// data-validation rule (logged, replaced by zero or a stop).
void check_dec(qzenv* env, u8* dec, const char* name) {
  // The length byte is tested here first, so the validation call is made only for a decimal that
  // fails the range.
  const u8 len = reinterpret_cast<xdec*>(dec)->len;
  if (len == 0 || len > XDEC_MAX_STORED_LEN) xdec_validate_for_calc(env, reinterpret_cast<xdec*>(dec), name);
}

}  // namespace

// ---- int (4), int64 (8), float (4), double (8) ----------------------------------

QZ_API i32 bdta3_get_int(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) { return get_fixed<4, 4>(col, row, v); }
QZ_API i32 bdta3_set_int(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<4, 4, ZERO_256>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_int(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                         u32 n) {
  return cpy_fixed<4>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_int(bdta3_col* col, u32 row) { return ptr_fixed<4>(col, row); }

QZ_API i32 bdta3_get_int64(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  return get_fixed<8, 8>(col, row, v);
}
QZ_API i32 bdta3_set_int64(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<8, 8, ZERO_256>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_int64(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                           u32 n) {
  return cpy_fixed<8>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_int64(bdta3_col* col, u32 row) { return ptr_fixed<8>(col, row); }

QZ_API i32 bdta3_get_float(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  return get_fixed<4, 4>(col, row, v);
}
// Unlike the integer classes, only state 2 is stored as zero bytes here; states 5 and 6 keep the
// node's bytes.
QZ_API i32 bdta3_set_float(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<4, 4, ZERO_2>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_float(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                           u32 n) {
  return cpy_fixed<4>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_float(bdta3_col* col, u32 row) { return ptr_fixed<4>(col, row); }

QZ_API i32 bdta3_get_double(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  return get_fixed<8, 8>(col, row, v);
}
QZ_API i32 bdta3_set_double(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<8, 8, ZERO_2>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_double(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                            u32 n) {
  return cpy_fixed<8>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_double(bdta3_col* col, u32 row) { return ptr_fixed<8>(col, row); }

// ---- dec (30): state 2 stores the decimal zero -----------------------------------

QZ_API i32 bdta3_get_dec(qzenv* env, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  get_fixed<30, 4>(col, row, v);
  dop_dec* node = static_cast<dop_dec*>(v);
  // The check works on the caller's node, so a replacement made there does not reach the stored
  // cell. Other states are skipped because their bytes need not form a decimal.
  if (node->state == DOP_STATE_VALUE) check_dec(env, node->value, "bdta3_get_dec");
  return 0;
}

QZ_API i32 bdta3_set_dec(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  set_fixed<30, 4, ZERO_NONE>(env, mem, col, row, v);
  u8* cell = static_cast<u8*>(col->data->values) + static_cast<size_t>(row) * 30;
  // Must follow set_fixed, which has just copied the node's bytes into the cell and would
  // otherwise overwrite the decimal zero.
  if (state_of(v) == DOP_STATE_ZERO) xdec_fill_zero(reinterpret_cast<xdec*>(cell));
  // Here the stored cell is checked, so a replacement lands in the column while the caller's node
  // stays as it was.
  if (col->data->null_flags[row] == DOP_STATE_VALUE) check_dec(env, cell, "bdta3_set_dec");
  return 0;
}
QZ_API i32 bdta3_cpy_dec(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                         u32 n) {
  return cpy_fixed<30>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_dec(bdta3_col* col, u32 row) { return ptr_fixed<30>(col, row); }

// ---- datetime (13): state 2 stores the empty datetime ----------------------------

QZ_API i32 bdta3_get_datetime(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  return get_fixed<13, 4>(col, row, v);
}
QZ_API i32 bdta3_set_datetime(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  set_fixed<13, 4, ZERO_NONE>(env, mem, col, row, v);
  // The empty datetime is written over the bytes set_fixed copied, so the order of the two steps
  // matters.
  if (state_of(v) == DOP_STATE_ZERO)
    qztime_fill_empty(env, reinterpret_cast<qztime*>(static_cast<u8*>(col->data->values) + static_cast<size_t>(row) * 13));
  return 0;
}
QZ_API i32 bdta3_cpy_datetime(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                              u32 n) {
  return cpy_fixed<13>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_datetime(bdta3_col* col, u32 row) { return ptr_fixed<13>(col, row); }

// ---- ivym (12), ivdt (24): state 2 stores zeros -----------------------------------

QZ_API i32 bdta3_get_ivym(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) { return get_fixed<12, 4>(col, row, v); }
QZ_API i32 bdta3_set_ivym(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<12, 4, ZERO_2>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_ivym(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                          u32 n) {
  return cpy_fixed<12>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_ivym(bdta3_col* col, u32 row) { return ptr_fixed<12>(col, row); }

QZ_API i32 bdta3_get_ivdt(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) { return get_fixed<24, 4>(col, row, v); }
QZ_API i32 bdta3_set_ivdt(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  return set_fixed<24, 4, ZERO_2>(env, mem, col, row, v);
}
QZ_API i32 bdta3_cpy_ivdt(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                          u32 n) {
  return cpy_fixed<24>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_ivdt(bdta3_col* col, u32 row) { return ptr_fixed<24>(col, row); }

// ---- rowid (16): the value travels only with a value state -------------------------

QZ_API i32 bdta3_get_rowid(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  const u32 r = bdta3_src_row(col, row);
  dop_rowid* node = static_cast<dop_rowid*>(v);
  node->state = col->data->null_flags[r];
  // For a NULL row the node's value is left untouched, unlike get_fixed, which copies the cell
  // regardless of state.
  if (!DOP_IS_NULL(node->state) && col->data->values != nullptr)
    std::memcpy(node->value, values(col) + static_cast<size_t>(r) * 16, 16);
  return 0;
}
QZ_API i32 bdta3_set_rowid(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  bdta3_coldata* d = col->data;
  bdta3_check_row(d, row);
  const dop_rowid* node = static_cast<const dop_rowid*>(v);
  put_flag(env, mem, col, row, node->state);
  qzrd* cell = reinterpret_cast<qzrd*>(static_cast<u8*>(d->values) + static_cast<size_t>(row) * 16);
  // Any state other than these two changes the flag only, and the cell keeps its former bytes.
  if (node->state == DOP_STATE_VALUE)
    std::memcpy(cell, node->value, 16);
  else if (node->state == DOP_STATE_ZERO)
    *cell = qzrd_zero_create();
  return 0;
}
QZ_API i32 bdta3_cpy_rowid(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                           u32 n) {
  return cpy_fixed<16>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_rowid(bdta3_col* col, u32 row) { return ptr_fixed<16>(col, row); }

// ---- bt_p (6) and mvcc (32): raw bytes, no flag, no capacity test -------------------

QZ_API i32 bdta3_get_bt_p(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  std::memcpy(v, values(col) + static_cast<size_t>(bdta3_src_row(col, row)) * 6, 6);
  return 0;
}
// The caller must keep the row within the capacity. Neither the row's flag nor the all-present
// mark is touched.
QZ_API i32 bdta3_set_bt_p(qzenv*, rt_memobj*, bdta3_col* col, u32 row, const void* v) {
  std::memcpy(values(col) + static_cast<size_t>(row) * 6, v, 6);
  return 0;
}
QZ_API i32 bdta3_cpy_bt_p(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                          u32 n) {
  return cpy_fixed<6, false>(env, mem, s, ss, d, ds, idx, n);
}
// The flag rule of ptr_fixed applies here too: unless the column is marked all present, the row's
// flag must be the value state to get an address.
QZ_API void* bdta3_ptr_bt_p(bdta3_col* col, u32 row) { return ptr_fixed<6>(col, row); }

QZ_API i32 bdta3_get_mvcc(qzenv*, rt_memobj*, bdta3_col* col, u32 row, void* v) {
  std::memcpy(v, values(col) + static_cast<size_t>(bdta3_src_row(col, row)) * 32, 32);
  return 0;
}
// Takes 32 raw bytes from the start of v and leaves the flags alone; the row must already be
// within the capacity.
QZ_API i32 bdta3_set_mvcc(qzenv*, rt_memobj*, bdta3_col* col, u32 row, const void* v) {
  std::memcpy(values(col) + static_cast<size_t>(row) * 32, v, 32);
  return 0;
}
QZ_API i32 bdta3_cpy_mvcc(qzenv* env, rt_memobj* mem, bdta3_col* s, u32 ss, bdta3_col* d, u32 ds, const u32* idx,
                          u32 n) {
  return cpy_fixed<32, false>(env, mem, s, ss, d, ds, idx, n);
}
QZ_API void* bdta3_ptr_mvcc(bdta3_col* col, u32 row) { return ptr_fixed<32>(col, row); }

// ---- the class table --------------------------------------------------------------------

const bdta3_coldata_funs g_coldata_funs[BDTA3_N_CLASSES] = {
    {bdta3_get_int, bdta3_set_int, bdta3_cpy_int, bdta3_ptr_int, 4},
    {bdta3_get_int64, bdta3_set_int64, bdta3_cpy_int64, bdta3_ptr_int64, 8},
    {bdta3_get_str, bdta3_set_str, bdta3_cpy_str, bdta3_ptr_str, 16},
    {bdta3_get_dec, bdta3_set_dec, bdta3_cpy_dec, bdta3_ptr_dec, 30},
    {bdta3_get_float, bdta3_set_float, bdta3_cpy_float, bdta3_ptr_float, 4},
    {bdta3_get_double, bdta3_set_double, bdta3_cpy_double, bdta3_ptr_double, 8},
    {bdta3_get_datetime, bdta3_set_datetime, bdta3_cpy_datetime, bdta3_ptr_datetime, 13},
    {bdta3_get_ivym, bdta3_set_ivym, bdta3_cpy_ivym, bdta3_ptr_ivym, 12},
    {bdta3_get_ivdt, bdta3_set_ivdt, bdta3_cpy_ivdt, bdta3_ptr_ivdt, 24},
    {bdta3_get_rowid, bdta3_set_rowid, bdta3_cpy_rowid, bdta3_ptr_rowid, 16},
    {bdta3_get_bt_p, bdta3_set_bt_p, bdta3_cpy_bt_p, bdta3_ptr_bt_p, 6},
    {bdta3_get_mvcc, bdta3_set_mvcc, bdta3_cpy_mvcc, bdta3_ptr_mvcc, 32},
};
