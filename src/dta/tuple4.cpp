// Row tuples and fill-infos: creation from a row descriptor (one block
// for a tuple: header, cell arrays, cells), the system tail, field types
// by number and the fill-info size estimate.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace {

// Bytes reserved for an OID, row-info or object cell wherever its size is counted by hand.
constexpr u32 NSTR_NODE = 80;
constexpr u32 HEADER = 32;
// tuple4_space_create_org puts the cell arrays directly behind the header, so the struct may not
// grow without this constant.
static_assert(sizeof(tuple4) == HEADER, "tuple header layout");
// tuple4_fillinfo_space_calc uses 56 as a literal; a new field has to change both.
static_assert(sizeof(tuple4_fillinfo) == 56, "fill-info layout");

// Counting, sizing and placing of the tail all ask this one test, so they agree on whether the
// object cells exist.
bool has_obj_fields(const tuple4_row_desc* d) { return d->obj_table == 1 && d->rollptr_trailer != 0; }

// The 2 stands for the MVCC and ROWID cells, which are always placed. Three columns with a BIGINT
// cell and both object cells give 3 + 2 + 1 + 2 = 8. The count must match what place_system_cells
// writes into home.
u16 field_count(const tuple4_row_desc* d) {
  u32 n = u32{d->n_cols} + 2;
  if (d->bigint_sys != 0) ++n;
  if (has_obj_fields(d)) n += d->oid_absent != 0 ? 1 : 2;
  return static_cast<u16>(n);
}

void init_user_cell(dop_data* cell, u16 code) {
  if (is_str_kind(code))
    set_empty_str(cell);
  else
    cell->state = DOP_STATE_NULL;
}

// The state is set after set_empty_str, so the cell starts as a present, empty value and not as
// null.
void init_obj_cell(dop_data* cell) {
  set_empty_str(cell);
  cell->state = DOP_STATE_VALUE;
}

// Places and initialises the system tail from `at` (block offset), each
// cell taking its node size rounded up to 8; returns the offset past it.
u64 place_system_cells(const tuple4_row_desc* d, u8* block, tuple4* t, u64 at) {
  // System fields follow the user columns in the order of the calls below: OID, row-info, BIGINT,
  // MVCC, ROWID. Code that counts back from n_flds depends on this order.
  u16 f = d->n_cols;
  auto next = [&](u16 code) {
    // Every cell begins where the previous one ended after rounding, so an aligned start keeps the
    // whole tail on multiples of 8.
    auto* cell = reinterpret_cast<dop_data*>(block + at);
    t->home[f++] = cell;
    at += round8(node_size(code));
    return cell;
  };
  if (has_obj_fields(d)) {
    if (d->oid_absent == 0) init_obj_cell(next(NTYPE_VARBINARY));
    init_obj_cell(next(NTYPE_BLOB));
  }
  if (d->bigint_sys != 0) next(NTYPE_BIGINT)->state = DOP_STATE_NULL;
  // Only the first four bytes are cleared; the rest of the cell stays as allocated.
  std::memset(next(NTYPE_MVCC), 0, 4);
  auto* rowid = reinterpret_cast<dop_rowid*>(next(NTYPE_ROWID));
  // The row id starts as a value, not as null, and holds the undefined row id until a real one is
  // stored.
  rowid->state = DOP_STATE_VALUE;
  const qzrd undef = qzrd_undef_create();
  std::memcpy(rowid->value, &undef, sizeof undef);
  return at;
}

// Call it only once home is complete: working is copied from it, so at first both arrays point at
// the same cells.
void finish(tuple4* t) {
  if (t->working != nullptr) std::memcpy(t->working, t->home, sizeof(dop_data*) * t->n_flds);
  t->cipher = nullptr;
  t->status = 1;
}

// Serves ordinary columns as well as pseudo fields. The last line indexes cols without a check, so
// callers must already have ruled out numbers that are neither.
u32 pseudo_cell_size(const tuple4_row_desc* d, u16 n) {
  switch (n) {
    case TUPLE4_FLD_ROWID: return node_size(NTYPE_ROWID);
    case TUPLE4_FLD_TRX: case TUPLE4_FLD_EXTRA_TRX: case TUPLE4_FLD_HOST_BIGINT: case TUPLE4_FLD_BIGINT_SYS: return 16;
    case TUPLE4_FLD_EXTRA_INT: return 8;
    case TUPLE4_FLD_OID: case TUPLE4_FLD_ROWINFO: return NSTR_NODE;
    default: break;
  }
  // The length array runs backwards: the highest number takes entry 0, the next lower one entry 1.
  if (n >= TUPLE4_FLD_FBACK_LO && n <= TUPLE4_FLD_FBACK_HI) return fback_get_pseudo_col_len_arr()[TUPLE4_FLD_FBACK_HI - n];
  if (n >= TUPLE4_FLD_INT_PSEUDO_LO && n <= TUPLE4_FLD_INT_PSEUDO_HI) return 8;
  return node_size(d->cols[n].type.code);
}

// The pseudo numbers must be sorted out before the last line, which would otherwise index cols far
// past its end.
u8 fillinfo_str_flag(const tuple4_row_desc* d, u16 n) {
  if (n == TUPLE4_FLD_OID) return d->oid_absent != 0 ? 2 : 1;
  if (n == TUPLE4_FLD_ROWINFO) return 2;
  if (n >= TUPLE4_PSEUDO_MIN) return 0;
  return str_flag(&d->cols[n].type);
}

// One cell for field number n; NULL when memory is short or n names
// neither a column nor a pseudo field.
dop_data* fillinfo_cell(qzenv* env, rt_memobj* mem, const tuple4_row_desc* d, u16 n) {
  if (n == TUPLE4_FLD_ROWID) return tuple4_fld_rowid_data_alloc(env, mem);
  if (n >= TUPLE4_FLD_FBACK_LO && n <= TUPLE4_FLD_FBACK_HI) {
    // The return code is dropped on purpose: the caller judges success by the cell alone, which
    // starts as NULL.
    dop_data* cell = nullptr;
    (void)tuple4_fld_fback_data_alloc(env, mem, n, &cell);
    return cell;
  }
  if (n == TUPLE4_FLD_OID || n == TUPLE4_FLD_ROWINFO) {
    // set_empty_str runs only on a cell that was obtained, so a shortage of memory simply returns
    // NULL.
    auto* cell = static_cast<dop_data*>(alloc(env, mem, NSTR_NODE, __LINE__));
    if (cell != nullptr) set_empty_str(cell);
    return cell;
  }
  if (n >= TUPLE4_PSEUDO_MIN) {
    if (n == 0xFFF5) return nullptr;  // not a pseudo field number
    return static_cast<dop_data*>(alloc(env, mem, pseudo_cell_size(d, n), __LINE__));
  }
  // Guards the cols access below; the caller treats the NULL like a failed allocation.
  if (n >= d->n_cols) return nullptr;
  dop_data* cell = tuple4_fld_data_alloc(env, mem, &d->cols[n].type);
  if (cell != nullptr && !is_str_kind(d->cols[n].type.code)) cell->state = DOP_STATE_NULL;
  return cell;
}

}  // namespace

// Trusts the offsets in the descriptor: tuple_size, home_off, working_off and each cell_off must
// describe one consistent block. tuple4_space_create_org works out its own layout instead.
QZ_API tuple4* tuple4_space_create(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc) {
  auto* block = static_cast<u8*>(alloc(env, mem, desc->tuple_size, __LINE__));
  if (block == nullptr) return nullptr;
  auto* t = reinterpret_cast<tuple4*>(block);
  t->n_flds = field_count(desc);
  t->home = reinterpret_cast<dop_data**>(block + desc->home_off);
  // Offset 0 is the header itself, so it can serve to mean that there is no working array.
  t->working = desc->working_off != 0 ? reinterpret_cast<dop_data**>(block + desc->working_off) : nullptr;
  for (u16 i = 0; i < desc->n_cols; ++i) {
    auto* cell = reinterpret_cast<dop_data*>(block + desc->cols[i].cell_off);
    t->home[i] = cell;
    init_user_cell(cell, desc->cols[i].type.code);
  }
  // The system tail starts right behind the last column, so the descriptor needs at least one
  // column and the last one must lie highest in the block.
  const tuple4_col& last = desc->cols[desc->n_cols - 1];
  place_system_cells(desc, block, t, last.cell_off + round8(node_size(last.type.code)));
  // Has to come before finish, which copies into working whenever it is set.
  if (desc->working_cells == 0) t->working = nullptr;
  finish(t);
  return t;
}

QZ_API tuple4* tuple4_space_create_org(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc) {
  const u16 nf = field_count(desc);
  // One pointer array, or two with working cells: 8 fields and 8-byte pointers need 8 * 8 * 2 =
  // 128 bytes.
  const u64 arrays = u64{nf} * sizeof(dop_data*) * (desc->working_cells != 0 ? 2 : 1);
  // The cells' own sizes, so a short cell area size in the descriptor
  // cannot make the cells run past the block.
  u64 cells = 0;
  for (u16 i = 0; i < desc->n_cols; ++i) cells += round8(node_size(desc->cols[i].type.code));
  // These sums must mirror place_system_cells. A cell added there and not here would be written
  // past the block.
  cells += round8(node_size(NTYPE_MVCC)) + round8(node_size(NTYPE_ROWID));
  if (desc->bigint_sys != 0) cells += round8(node_size(NTYPE_BIGINT));
  // Counts a fixed 80 bytes for each object cell, so the rounded node sizes of VARBINARY and BLOB
  // must not exceed that.
  if (has_obj_fields(desc)) cells += u64{NSTR_NODE} * (desc->oid_absent != 0 ? 1u : 2u);
  if (cells < desc->cell_area_size) cells = desc->cell_area_size;
  auto* block = static_cast<u8*>(alloc(env, mem, HEADER + arrays + cells, __LINE__));
  if (block == nullptr) return nullptr;
  auto* t = reinterpret_cast<tuple4*>(block);
  t->n_flds = nf;
  t->home = reinterpret_cast<dop_data**>(block + HEADER);
  // The working array lies directly behind home, in the second half of the array space.
  t->working = desc->working_cells != 0 ? t->home + nf : nullptr;
  // Cells start after the arrays: with 128 bytes of arrays, at offset 32 + 128 = 160.
  u64 at = HEADER + arrays;
  for (u16 i = 0; i < desc->n_cols; ++i) {
    auto* cell = reinterpret_cast<dop_data*>(block + at);
    t->home[i] = cell;
    init_user_cell(cell, desc->cols[i].type.code);
    at += round8(node_size(desc->cols[i].type.code));
  }
  place_system_cells(desc, block, t, at);
  finish(t);
  return t;
}

// The flags are the descriptor's own array, not a copy, so they last only as long as the
// descriptor. When creation fails, *flags is left as it was.
QZ_API tuple4* tuple4_space_create_with_str_flag(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                 const u8** flags) {
  tuple4* t = tuple4_space_create(env, mem, desc);
  if (t != nullptr && flags != nullptr) *flags = desc->str_flags;
  return t;
}

// The three special numbers take their type from a lookup that also depends on oid_absent. Any
// other number indexes cols unchecked, so it must be a real column.
QZ_API const ntype* tuple4_get_nth_fld_ntype(const tuple4_row_desc* desc, u16 n) {
  if (n == TUPLE4_FLD_ROWINFO || n == TUPLE4_FLD_OID || n == TUPLE4_FLD_ROWID)
    return ntype_get_oid_or_rowinfo_tp(n, desc->oid_absent);
  return &desc->cols[n].type;
}

namespace {

// set_empty_str comes first because the copy goes through s->buf. The buffer must have room for n
// bytes, at most 47 from the callers here.
i32 set_sys_bytes(dop_data* cell, const u8* bytes, u32 n) {
  auto* s = reinterpret_cast<nstr*>(cell);
  set_empty_str(cell);
  std::memcpy(s->buf, bytes, n);
  s->state = DOP_STATE_VALUE;
  s->len = n;
  s->n_blank = 0;
  return 0;
}

}  // namespace

// Counts back over the tail OID, row-info, MVCC, ROWID. With 3 columns and no BIGINT cell, n_flds
// is 7 and the OID is home[3].
QZ_API i32 tuple4_set_oid_val(tuple4* tuple, const u8* oid) { return set_sys_bytes(tuple->home[tuple->n_flds - 4], oid, 16); }

QZ_API i32 tuple4_set_rowinfo_val(tuple4* tuple, const u8* info) {
  return set_sys_bytes(tuple->home[tuple->n_flds - 3], info, 47);
}

// Starts from a fixed part, then adds one cell size per field. Four fields with working cells give
// 56 + 40 + 32 = 128 bytes before the cells.
QZ_API u32 tuple4_fillinfo_space_calc(const tuple4_row_desc* desc, const u16* numbers, u16 count, u8* long_string) {
  u32 total = 56 + 10u * count;
  if (desc->working_cells != 0) total += 8u * count;
  for (u16 i = 0; i < count; ++i) {
    const u16 n = numbers[i];
    // The flag is only ever raised, so the caller must clear it before the call.
    if (n < TUPLE4_PSEUDO_MIN && n < desc->n_cols && str_flag(&desc->cols[n].type) == 2 && long_string != nullptr)
      *long_string = 1;
    // A number that is neither a column nor a pseudo field adds no cell; skipping it also keeps
    // pseudo_cell_size from reading past cols.
    if (n < TUPLE4_PSEUDO_MIN && n >= desc->n_cols) continue;
    total += pseudo_cell_size(desc, n);
  }
  return total;
}

QZ_API tuple4_fillinfo* tuple4_fillinfo_space_create_low(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                         u16* numbers, u16 count, u8 use_caller_array) {
  auto* f = static_cast<tuple4_fillinfo*>(alloc(env, mem, sizeof(tuple4_fillinfo), __LINE__));
  if (f == nullptr) return nullptr;
  // Cleared at once, so that the failure path can tell which arrays were obtained.
  std::memset(f, 0, sizeof *f);
  f->n_flds = static_cast<i16>(count);
  f->caller_array = use_caller_array;
  f->extra_int_flag = desc->extra_int_flag;
  f->extra_int_value = 0xFFFFFFFFu;
  bool ok = true;
  // A caller's array is kept by pointer and must outlive the fill-info; otherwise the numbers are
  // copied.
  if (use_caller_array != 0) {
    f->fld_nos = numbers;
  } else {
    f->fld_nos = static_cast<u16*>(alloc(env, mem, u64{count} * 2, __LINE__));
    ok = f->fld_nos != nullptr;
    if (ok && count != 0) std::memcpy(f->fld_nos, numbers, u64{count} * 2);
  }
  if (ok) {
    f->home = static_cast<dop_data**>(alloc(env, mem, u64{count} * sizeof(dop_data*), __LINE__));
    f->str_flags = static_cast<u8*>(alloc(env, mem, count, __LINE__));
    ok = f->home != nullptr && f->str_flags != nullptr;
  }
  if (ok) {
    std::memset(f->home, 0, u64{count} * sizeof(dop_data*));
    for (u16 i = 0; i < count && ok; ++i) {
      // Set before the cell is made, so an entry whose allocation fails still has a defined flag
      // when the fill-info is freed.
      f->str_flags[i] = 0;
      f->home[i] = fillinfo_cell(env, mem, desc, f->fld_nos[i]);
      ok = f->home[i] != nullptr;
      if (ok) f->str_flags[i] = fillinfo_str_flag(desc, f->fld_nos[i]);
    }
  }
  // Made only after the loop, because it copies the finished home pointers.
  if (ok && desc->working_cells == 1) {
    f->working = static_cast<dop_data**>(alloc(env, mem, u64{count} * sizeof(dop_data*), __LINE__));
    ok = f->working != nullptr;
    if (ok) std::memcpy(f->working, f->home, u64{count} * sizeof(dop_data*));
  }
  if (ok && desc->cyt_manual == 1) ok = tuple4_fillinfo_cyt_manual_create(env, mem, count, f) == 0;
  if (ok) return f;
  // What was taken goes back (cells not yet made are NULL).
  if (f->fld_nos == nullptr || f->home == nullptr || f->str_flags == nullptr) {
    // With one of the three arrays missing, the cell loop never ran, so there are no cells to
    // free. The arrays go back here, and a field count of 0 gives tuple4_fillinfo_free no cells to
    // walk.
    give_back(env, mem, f->home);
    give_back(env, mem, f->str_flags);
    f->home = nullptr;
    f->str_flags = nullptr;
    f->n_flds = 0;
  }
  tuple4_fillinfo_free(env, mem, f, desc);
  return nullptr;
}

// Puts a new cell in the field's place and keeps the old one in cipher. The cipher array must
// exist already, and i must be below the field count.
QZ_API i32 tuple4_fillinfo_set_cyt_manual(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, u16 i,
                                          tuple4_fillinfo* fillinfo, dop_data** node) {
  const ntype* type = tuple4_get_nth_fld_ntype(desc, fillinfo->fld_nos[i]);
  dop_data* fresh = tuple4_fld_data_alloc(env, mem, type);
  // Nothing has been changed yet at this point, so a failure leaves the fill-info and *node as
  // they were.
  if (fresh == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_fillinfo_set_cyt_manual", 5);
    return EC_OUT_OF_MEMORY;
  }
  if (!is_str_kind(type->code)) fresh->state = DOP_STATE_NULL;
  fillinfo->home[i] = fresh;
  // Home and working must get the same new cell, or the two arrays would disagree about field i.
  if (fillinfo->working != nullptr) fillinfo->working[i] = fresh;
  // The old cell has to be saved before *node is overwritten, or its pointer would be lost.
  fillinfo->cipher[i] = *node;
  *node = fresh;
  return 0;
}
