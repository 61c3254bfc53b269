// The column batch: creation of batches and of column data in its four
// variants, attaching another batch's column data, clearing and freeing.
// A batch is one block (header, type codes rounded to 8 bytes, column
// entries); each column data is two (header with its null flags, values).
#include <cstring>

#include "dta/bdta3.h"
#include "elog/assert_stop.h"
#include "elog/elog.h"
#include "elog/halt.h"
#include "err/qzerr_stk.h"
#include "os/os_print.h"

namespace {

// bdta3_class_of has no case for this code and yields BDTA3_CLS_NONE, so code that treats it
// specially must test it before testing for NONE.
constexpr u16 CODE_CLASS = 119;

// Rounding up to 8 keeps the column entries behind the codes aligned for their pointers: 3 codes
// take 6 bytes and get 8, 5 codes take 10 and get 16, none get 0.
size_t types_bytes(u16 n) { return (static_cast<size_t>(n) * sizeof(u16) + 7) & ~static_cast<size_t>(7); }

// `types` and `cols` point into the same allocation as the header, so one free releases all three.
// With 3 columns the codes start at byte 32, the entries at 40, and the block is 40 + 3 * 24 = 112
// bytes.
bdta3* create(qzenv* env, rt_memobj* mem, u16 n, const u16* types, const char* file, i32 line, bool each_field) {
  const size_t tb = types_bytes(n);
  u8* block = static_cast<u8*>(bdta3_mem_alloc(env, mem, sizeof(bdta3) + tb + n * sizeof(bdta3_col), file, line));
  if (block == nullptr) return nullptr;
  bdta3* b = reinterpret_cast<bdta3*>(block);
  b->n_appended = 0;
  b->n_cols = n;
  b->n_rows = 0;
  b->types = reinterpret_cast<u16*>(block + sizeof(bdta3));
  b->cols = reinterpret_cast<bdta3_col*>(block + sizeof(bdta3) + tb);
  // With no columns `types` is not read and may be null.
  if (n != 0) std::memcpy(b->types, types, n * sizeof(u16));
  if (each_field) {
    for (u16 i = 0; i < n; ++i) b->cols[i] = bdta3_col{0, 0, nullptr, nullptr};
  } else if (bdta3_needs_clear(mem)) {
    // Entries must start with null data pointers: bdta3_clear and bdta3_free2 tell by them whether
    // a column has data.
    std::memset(b->cols, 0, n * sizeof(bdta3_col));
  }
  return b;
}

// The data block (header and null flags) of a column entry.
bdta3_coldata* new_data(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 capacity, const char* file, i32 line) {
  // The null flags take one byte a row directly behind the 56-byte header, so 100 rows need 156
  // bytes and the flags go when the header is freed.
  bdta3_coldata* d = static_cast<bdta3_coldata*>(
      bdta3_mem_alloc(env, mem, sizeof(bdta3_coldata) + static_cast<u64>(capacity), file, line));
  // Stored before the test, so a failed allocation leaves the entry with a null pointer, where
  // bdta3_free2 stops.
  col->data = d;
  if (d == nullptr) return nullptr;
  col->all_present = 0;
  col->attached = 0;
  col->selector = nullptr;
  *d = bdta3_coldata{nullptr, capacity, 0, 0, 0, 0, reinterpret_cast<u8*>(d + 1), nullptr, 0};
  return d;
}

// String values: 16-byte cells, then `space` bytes of byte space.  The
// cells start empty: a cell written again gives back the block it holds,
// so no cell may hold a pointer it was never given.
i32 str_values(qzenv* env, rt_memobj* mem, bdta3_coldata* d, u32 capacity, u64 space, const char* file, i32 line) {
  // Computed in 64 bits, so the test below sees the true sum before it is narrowed to the 32-bit
  // offsets.
  const u64 cells = 16ull * capacity;
  if (cells + space > 0xFFFFFFFFull) return EC_OUT_OF_MEMORY;
  d->cls = bdta3_funs(BDTA3_CLS_STR);
  // Offsets count from `values`, and the space starts out unused. For 100 rows with 48 bytes each,
  // start and used are 1600 and size is 6400.
  d->start = d->used = static_cast<u32>(cells);
  d->size = static_cast<u32>(cells + space);
  d->values = bdta3_mem_alloc(env, mem, cells + space, file, line);
  if (d->values == nullptr) return EC_OUT_OF_MEMORY;
  if (bdta3_needs_clear(mem)) std::memset(d->values, 0, cells);
  return 0;
}

// Common body of the two general creators, which differ in whether string null flags are cleared
// and in the name pushed with an error. Flags of the other classes are left as the allocation
// returned them.
i32 create_data(qzenv* env, rt_memobj* mem, bdta3_col* col, u16 type, u32 capacity, const char* file, i32 line,
                bool clear_str_flags, const char* name) {
  const u32 cls = bdta3_class_of(type);
  // The string class needs 64 x capacity bytes in a 32-bit size.
  if (cls == BDTA3_CLS_STR && static_cast<u64>(capacity) * BDTA3_STR_ROW > 0xFFFFFFFFull) return EC_OUT_OF_MEMORY;
  bdta3_coldata* d = new_data(env, mem, col, capacity, file, line);
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  if (cls == BDTA3_CLS_STR) {
    if (clear_str_flags && bdta3_needs_clear(mem)) std::memset(d->null_flags, 0, capacity);
    return str_values(env, mem, d, capacity, static_cast<u64>(BDTA3_STR_BYTES_PER_ROW) * capacity, file, line);
  }
  // Must precede the test for BDTA3_CLS_NONE, which would report success for this code. The entry
  // already holds its header and flags here, and they stay with it for the caller to release.
  if (type == CODE_CLASS) {
    qzerr_stk_push(env, EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM, name, 5);
    return EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM;
  }
  // BDTA3_CLS_NONE is not a row of g_coldata_funs, so it must not reach bdta3_funs. Such a column
  // succeeds with flags but no function table and no values.
  if (cls == BDTA3_CLS_NONE) return 0;
  d->cls = bdta3_funs(cls);
  d->values = bdta3_mem_alloc(env, mem, static_cast<u64>(capacity) * d->cls->elem_size, file, line);
  return d->values == nullptr ? EC_OUT_OF_MEMORY : 0;
}

}  // namespace

QZ_API bdta3* bdta3_create_ex(qzenv* env, rt_memobj* mem, u16 n, const u16* types, const char* file, i32 line) {
  return create(env, mem, n, types, file, line, false);
}

// Despite the name, the entries are zeroed, one by one and whatever the memory object.
QZ_API bdta3* bdta3_create_without_zero_cols(qzenv* env, rt_memobj* mem, u16 n, const u16* types) {
  return create(env, mem, n, types, __FILE__, __LINE__, true);
}

QZ_API bdta3* bdta3_create_with_col_data_ex(qzenv* env, rt_memobj* mem, u16 n, const u16* types, u32 capacity,
                                            const char* file, i32 line) {
  bdta3* b = create(env, mem, n, types, file, line, false);
  if (b == nullptr) return nullptr;
  for (u16 i = 0; i < n; ++i)
    if (bdta3_col_data_create_low_ex(env, mem, &b->cols[i], types[i], capacity, file, line) < 0) return nullptr;
  return b;
}

// Looks at n_rows alone; n_appended plays no part.
QZ_API i32 bdta3_is_empty(const bdta3* batch) { return batch->n_rows == 0; }

QZ_API i32 bdta3_has_attach_col(const bdta3* batch) {
  for (u16 i = 0; i < batch->n_cols; ++i)
    if (batch->cols[i].attached == 1) return 1;
  return 0;
}

QZ_API i32 bdta3_col_data_create_low_ex(qzenv* env, rt_memobj* mem, bdta3_col* col, u16 type, u32 capacity,
                                        const char* file, i32 line) {
  return create_data(env, mem, col, type, capacity, file, line, true, "bdta3_col_data_create_low_ex");
}

// String null flags are not cleared here, so they must be written before anything reads them.
QZ_API i32 bdta3_col_data_create_low2(qzenv* env, rt_memobj* mem, bdta3_col* col, u16 type, u32 capacity) {
  return create_data(env, mem, col, type, capacity, __FILE__, __LINE__, false, "bdta3_col_data_create_low2");
}

// Always makes a string column; the type is ignored. The byte space is a fixed 1024 bytes whatever
// the capacity, so 100 rows give a size of 1600 + 1024 = 2624.
QZ_API i32 bdta3_col_data_create_for_fldr(qzenv* env, rt_memobj* mem, bdta3_col* col, u16, u32 capacity) {
  // Tested before anything is allocated, so a refused capacity leaves the entry untouched. The
  // largest accepted is 268435391 rows.
  if (16ull * capacity + BDTA3_FLDR_SPACE > 0xFFFFFFFFull) return EC_OUT_OF_MEMORY;
  bdta3_coldata* d = new_data(env, mem, col, capacity, __FILE__, __LINE__);
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  // The loader's columns start all present, and the flags say so too: the
  // fitters, the row comparisons and the release walk look at the flags,
  // and a failed read that makes its range NULL (the column then not all
  // present) leaves the other rows values.
  bdta3_col_mark_rows(col, 0, capacity, true, true);
  return str_values(env, mem, d, capacity, BDTA3_FLDR_SPACE, __FILE__, __LINE__);
}

// Clears the flags for every class, but allocates values only for strings and the three types
// named below. Other classes get their function table with null values, which must be supplied
// before a cell is used.
QZ_API i32 bdta3_col_data_shell_create(qzenv* env, rt_memobj* mem, bdta3_col* col, u16 type, u32 capacity) {
  const u32 cls = bdta3_class_of(type);
  if (cls == BDTA3_CLS_STR && 16ull * capacity > 0xFFFFFFFFull) return EC_OUT_OF_MEMORY;
  bdta3_coldata* d = new_data(env, mem, col, capacity, __FILE__, __LINE__);
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  if (bdta3_needs_clear(mem)) std::memset(d->null_flags, 0, capacity);
  if (cls == BDTA3_CLS_NONE) return 0;
  d->cls = bdta3_funs(cls);
  // With no byte space start, used and size are equal, so the space counts as full from the outset
  // and bdta3_cell_clear takes its full path on each write.
  if (cls == BDTA3_CLS_STR) return str_values(env, mem, d, capacity, 0, __FILE__, __LINE__);
  if (type == NTYPE_DEC_INT || type == NTYPE_DEC_INT64 || type == NTYPE_ROWID) {
    d->values = bdta3_mem_alloc(env, mem, static_cast<u64>(capacity) * d->cls->elem_size, __FILE__, __LINE__);
    return d->values == nullptr ? EC_OUT_OF_MEMORY : 0;
  }
  return 0;
}

// The entry borrows the source's column data, which must outlive its use here. The attached mark
// keeps bdta3_clear and bdta3_free2 from releasing it. With a selector {5, 2}, bdta3_src_row maps
// row 0 to source row 5 and row 1 to row 2.
QZ_API bdta3_col* bdta3_col_attach(bdta3* batch, u16 i, bdta3_col* src_col, u16* selector) {
  bdta3_col* col = &batch->cols[i];
  col->all_present = 0;
  col->attached = 1;
  col->selector = selector;
  col->data = src_col->data;
  const u16 type = batch->types[i];
  // This code has no storage class, so the comparison below could never accept it.
  if (type == CODE_CLASS) return col;
  // Compatibility is judged by the get and cpy functions, not by type code, so different codes of
  // one storage class may be attached to each other.
  const u32 cls = bdta3_class_of(type);
  const bdta3_coldata_funs* have = col->data->cls;
  if (cls != BDTA3_CLS_NONE && have != nullptr && have->get == g_coldata_funs[cls].get &&
      have->cpy == g_coldata_funs[cls].cpy)
    return col;
  elog_report_ex(EL_WARNING, "unexpected datatype, expect datatype[%d], col_attached[%d], actual col step len[%d]",
                 type, src_col->attached, have == nullptr ? 0 : static_cast<i32>(have->elem_size));
  aq_fprintf_inner(stderr, "Server internal error at %s:%u\n", __FILE__, static_cast<unsigned>(__LINE__));
  aq_fprintf_inner(stderr, "System Halt!\n");
  err_none_ex(__FILE__, __LINE__);
}

// Empties the batch for refilling: column data and its capacity stay allocated, and only blocks
// held by string cells go back.
QZ_API void bdta3_clear(qzenv* env, rt_memobj* mem, bdta3* batch) {
  if (batch == nullptr) return;
  for (u16 i = 0; i < batch->n_cols; ++i) {
    bdta3_col* col = &batch->cols[i];
    bdta3_col_mark_rows(col, 0, 0, false, false);  // no rows in use: not all present
    // A nonzero size marks string data, as only str_values sets it here. Attached columns are
    // skipped because their cells belong to the source.
    if (col->attached == 0 && col->data != nullptr && col->data->size != 0)
      bdta3_coldata_str_free(env, mem, col->data, batch->n_rows);
  }
  // The counts are reset last because the loop still passes the old n_rows to the string release.
  batch->n_appended = 0;
  batch->n_rows = 0;
}

QZ_API void bdta3_free2(qzenv* env, rt_memobj* mem, bdta3* batch) {
  if (batch == nullptr) return;
  for (u16 i = 0; i < batch->n_cols; ++i) {
    bdta3_col* col = &batch->cols[i];
    if (col->attached == 1) continue;
    // The walk ends at the first owned column without data, so columns must be created in index
    // order, as bdta3_clone does; a partly built batch can then be released.
    if (col->data == nullptr) break;
    bdta3_coldata_free(env, mem, col->data, batch->n_rows);
  }
  // Freed last, since the entries walked above lie in this block.
  bdta3_mem_free(env, mem, batch);
}

// Frees just the block given; for a batch, its column data is not released.
QZ_API void bdta3_free(qzenv* env, rt_memobj* mem, void* p) { bdta3_mem_free(env, mem, p); }

QZ_API void bdta3_coldata_free(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 n) {
  // String cells must be walked while `values` still exists, and the header goes last because it
  // holds that pointer.
  if (bdta3_is_str_data(data)) bdta3_coldata_str_free(env, mem, data, n);
  bdta3_mem_free(env, mem, data->values);
  bdta3_mem_free(env, mem, data);
}

// Reached from bdta3_check_row: with capacity 100, row 99 passes and row 100 ends here.
void bdta3_row_beyond_size(u32 row, u32 capacity) {
  elog_st_report(BDTA3_EVENT_BEYOND_SIZE, 2, row, capacity);
  qz_sys_halt("bdta coldata access row beyond size", -1);
}

// The class picks the row of g_coldata_funs, and with it the cell size and functions. A type code
// without a case here gets a column with no values from the general creators.
u32 bdta3_class_of(u16 type) {
  switch (type) {
    case 3: case 5: case 6: case 7: case 13: case 29: return BDTA3_CLS_INT;
    case 8: return BDTA3_CLS_INT64;
    case 0: case 1: case 2: case 12: case 17: case 18: case 19: return BDTA3_CLS_STR;
    case 9: case 24: case 25: return BDTA3_CLS_DEC;
    case 10: return BDTA3_CLS_FLOAT;
    case 11: return BDTA3_CLS_DOUBLE;
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: return BDTA3_CLS_DATETIME;
    case 20: return BDTA3_CLS_IVYM;
    case 21: return BDTA3_CLS_IVDT;
    case 28: return BDTA3_CLS_ROWID;
    case 52: return BDTA3_CLS_BT_P;
    case 53: return BDTA3_CLS_MVCC;
    default: return BDTA3_CLS_NONE;
  }
}
