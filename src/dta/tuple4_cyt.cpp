// Cipher cells of manual column encryption: per-field VARBINARY(32767)
// cells that carry a column's stored cipher bytes through the row layer
// unchanged, so a row can be read and written again without re-encrypting.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

// Every cipher cell is allocated, cleared, converted and freed under this one type, whatever the
// column's own type is. Using the column's type in one of these steps would treat the node as the
// wrong kind.
ntype cyt_type() {
  ntype t;
  tuple4_fillinfo_get_cyt_manual_ntype(&t);
  return t;
}

bool is_manual(const tuple4_col* col) { return col->cyt != nullptr && col->cyt->kind == 'M'; }

// The slots are zeroed because NULL stands for a field without a cipher cell; the clear, free and
// check functions all depend on that.
dop_data** new_cell_array(qzenv* env, rt_memobj* mem, u32 count, i32 line) {
  const u64 bytes = u64{count} * sizeof(dop_data*);
  auto** cells = static_cast<dop_data**>(alloc(env, mem, bytes, line));
  if (cells != nullptr) std::memset(cells, 0, bytes);
  return cells;
}

// Empties the values but keeps the nodes and the array, so tuple4_fill_from_nrec_cyt_manual can
// reuse them for the next row.
void clear_cells(qzenv* env, rt_memobj* mem, dop_data** cells, u32 count) {
  if (cells == nullptr) return;
  const ntype t = cyt_type();
  for (u32 i = 0; i < count; ++i)
    if (cells[i] != nullptr) dop_data_clear(env, mem, cells[i], &t);
}

void free_cells(qzenv* env, rt_memobj* mem, dop_data** cells, u32 count) {
  if (cells == nullptr) return;
  const ntype t = cyt_type();
  for (u32 i = 0; i < count; ++i) {
    if (cells[i] != nullptr) tuple4_fld_data_free(env, mem, cells[i], &t);
    // The slot is reset so that an array kept by the caller holds no pointer to a released cell
    // and can be filled again.
    cells[i] = nullptr;
  }
}

// The count is signed; a negative one is taken as zero, since a plain cast of -1 would make the
// loops run over 4294967295 slots.
u32 fillinfo_count(const tuple4_fillinfo* f) { return f->n_flds < 0 ? 0u : static_cast<u32>(f->n_flds); }

}  // namespace

QZ_API ntype* tuple4_fillinfo_get_cyt_manual_ntype(ntype* out) {
  // Zeroing first gives the members not set below, such as the scale, a defined value.
  std::memset(out, 0, sizeof *out);
  out->code = NTYPE_VARBINARY;
  out->len = CYT_MANUAL_LEN;
  return out;
}

QZ_API i32 tuple4_cyt_manual_create(qzenv* env, rt_memobj* mem, tuple4* tuple) {
  // An array that is already there is kept and reported as success, so repeated calls are
  // harmless. The field count must be set before the first call, as it fixes the array's size.
  if (tuple->cipher != nullptr) return 0;
  tuple->cipher = new_cell_array(env, mem, tuple->n_flds, __LINE__);
  if (tuple->cipher != nullptr) return 0;
  qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_cyt_manual_create", 5);
  return EC_OUT_OF_MEMORY;
}

QZ_API i32 tuple4_fillinfo_cyt_manual_create(qzenv* env, rt_memobj* mem, u16 count, tuple4_fillinfo* fillinfo) {
  // Unlike the tuple variant this overwrites the pointer without looking at it, so the fill-info
  // must not hold an array yet. The count should equal n_flds, which the clear and free loops use
  // as their bound.
  fillinfo->cipher = new_cell_array(env, mem, count, __LINE__);
  if (fillinfo->cipher != nullptr) return 0;
  qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_fillinfo_cyt_manual_create", 5);
  return EC_OUT_OF_MEMORY;
}

QZ_API tuple4_fillinfo* tuple4_fillinfo_space_without_data_create(qzenv* env, rt_memobj* mem, u16 count,
                                                                  i32 working, i32 cipher) {
  auto* f = static_cast<tuple4_fillinfo*>(alloc(env, mem, sizeof(tuple4_fillinfo), __LINE__));
  if (f == nullptr) return nullptr;
  // The failure path below hands every pointer to give_back, which skips NULL; without the zeroing
  // it would release garbage for arrays not yet taken.
  std::memset(f, 0, sizeof *f);
  f->n_flds = static_cast<i16>(count);
  f->extra_int_value = 0xFFFFFFFFu;
  // The field numbers and cell pointers come back unfilled, and the caller must set them before
  // use. Ten fields take 20 bytes of numbers and, with 8-byte pointers, 80 bytes for home.
  f->fld_nos = static_cast<u16*>(alloc(env, mem, u64{count} * 2, __LINE__));
  f->home = static_cast<dop_data**>(alloc(env, mem, u64{count} * sizeof(dop_data*), __LINE__));
  bool ok = f->fld_nos != nullptr && f->home != nullptr;
  if (ok && working == 1) {
    f->working = static_cast<dop_data**>(alloc(env, mem, u64{count} * sizeof(dop_data*), __LINE__));
    ok = f->working != nullptr;
  }
  // This has to stay the last allocation: when it fails cipher is NULL, so the release code below
  // has no cipher array to return.
  if (ok && cipher == 1) ok = tuple4_fillinfo_cyt_manual_create(env, mem, count, f) == 0;
  if (ok) return f;
  // Nothing half-made is handed out; what was taken goes back.
  give_back(env, mem, f->fld_nos);
  give_back(env, mem, f->home);
  give_back(env, mem, f->working);
  give_back(env, mem, f);
  return nullptr;
}

QZ_API const u8* tuple4_nrec_get_nth_fld_cyt_manual(qzenv* env, const tuple4_row_desc* desc, const u8* rec,
                                                    u16 field, u8* scratch, u16* len, i32* out_of_row,
                                                    const u8** cipher, u16* cipher_len) {
  *cipher = nullptr;
  *cipher_len = 0xFFFF;
  // The field lookup is reached through a hook slot, so it must have been installed before a
  // record is read here; an empty slot is reported as an internal error.
  auto locate = reinterpret_cast<tuple4_fld_locate_fn>(global_dta_hook.slot[TUPLE4_HOOK_FLD_LOCATE]);
  if (locate == nullptr) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "tuple4_nrec_get_nth_fld_cyt_manual", 5);
    return nullptr;
  }
  // 0xFFFF is preset so that a lookup which reports no offset can be recognised further down.
  u16 offset = 0xFFFF;
  u16 clen = 0;
  const u8* bytes = locate(env, desc, rec, field, scratch, &offset, len, &clen, out_of_row, 0);
  // The range test comes first because a field number at or past n_cols has no column entry. For
  // such fields and for columns without manual encryption, cipher stays NULL and cipher_len stays
  // 0xFFFF.
  if (field >= desc->n_cols || !is_manual(&desc->cols[field])) return bytes;
  // No stored cipher bytes means a NULL cipher: the pointer stays NULL and the length carries the
  // record's NULL marker.
  if (clen == 0) {
    *cipher_len = DOP_REC_FLD_NULL;
    return bytes;
  }
  const tuple4_col& col = desc->cols[field];
  u32 pos = offset;
  // A fixed-width field without a reported offset is found from the descriptor: with a header of 3
  // bytes and a fixed_off of 12, its cipher bytes begin at rec + 15. In the other cases the
  // reported offset is used as it is.
  if (is_fixed(col.type.code) && offset == 0xFFFF)
    pos = tuple4_get_header_size_for_nrec(desc->n_normal) + u32{col.fixed_off};
  *cipher = rec + pos;
  *cipher_len = clen;
  return bytes;
}

QZ_API i32 tuple4_fill_from_nrec_cyt_manual(qzenv* env, rt_memobj* mem, u16 index, const u8* cipher,
                                            u16 cipher_len, dop_data** cells) {
  const ntype t = cyt_type();
  dop_data* cell = cells[index];
  // A cell left from an earlier row is emptied and used again; a new one is allocated only for an
  // empty slot. The cells array itself must already exist.
  if (cell != nullptr) {
    dop_data_clear(env, mem, cell, &t);
  } else {
    cell = tuple4_fld_data_alloc(env, mem, &t);
    if (cell == nullptr) {
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_fill_from_nrec_cyt_manual", 5);
      return EC_OUT_OF_MEMORY;
    }
    cells[index] = cell;
  }
  // Converting under the cipher type keeps the bytes as plain binary, without reading them as the
  // column's own type.
  return dop_from_rec_fld(env, mem, cipher, cipher_len, cell, &t);
}

QZ_API i32 tuple4_set_cyt_manual_data_to_rec(qzenv* env, u8* out, const dop_data* cell, u16* out_len) {
  const ntype t = cyt_type();
  return dop_to_rec_fld_inner(env, out, cell, &t, out_len, 0);
}

QZ_API u32 tuple4_get_cyt_manual_len(const dop_data* cell) { return reinterpret_cast<const nstr*>(cell)->len; }

// A field whose cipher cell is missing (no array, or no cell for it) has
// no cipher bytes to write.
QZ_API i32 tuple4_cyt_manual_check(const tuple4_row_desc* desc, const tuple4* tuple, u16 field) {
  if (tuple->cipher == nullptr || tuple->cipher[field] == nullptr) return 0;
  // When the cipher slot and the home slot share one node, there is no separate cipher value to
  // write.
  if (tuple->cipher[field] == tuple->home[field]) return 0;
  // Without a descriptor the column cannot be checked, so the presence of a distinct cipher cell
  // decides.
  if (desc == nullptr) return 1;
  // In an object table the field just past the last column is not a declared column, so it never
  // counts as manually encrypted.
  if (desc->obj_table == 1 && field == desc->n_cols) return 0;
  return field < desc->n_cols && is_manual(&desc->cols[field]) ? 1 : 0;
}

QZ_API i32 tuple4_fillinfo_cyt_manual_check(const tuple4_row_desc* desc, const tuple4_fillinfo* fillinfo, u16 entry) {
  if (fillinfo->cipher == nullptr || fillinfo->cipher[entry] == nullptr) return 0;
  if (fillinfo->cipher[entry] == fillinfo->home[entry]) return 0;
  if (desc == nullptr) return 1;
  // The arrays of a fill-info are indexed by entry, the descriptor by column. If entry 0 has field
  // number 5, the test looks at cipher[0] but at cols[5].
  const u16 col = fillinfo->fld_nos[entry];
  if (desc->obj_table == 1 && col == desc->n_cols) return 0;
  return col < desc->n_cols && is_manual(&desc->cols[col]) ? 1 : 0;
}

QZ_API i32 tuple4_cyt_manual_clear(qzenv* env, rt_memobj* mem, void* reserved, tuple4* tuple) {
  (void)reserved;
  clear_cells(env, mem, tuple->cipher, tuple->n_flds);
  return 0;
}

QZ_API i32 tuple4_fillinfo_cyt_manual_clear(qzenv* env, rt_memobj* mem, void* reserved, tuple4_fillinfo* fillinfo) {
  (void)reserved;
  clear_cells(env, mem, fillinfo->cipher, fillinfo_count(fillinfo));
  return 0;
}

QZ_API void tuple4_cyt_manual_free(qzenv* env, rt_memobj* mem, void* reserved, tuple4* tuple, i32 keep_array) {
  (void)reserved;
  if (tuple->cipher == nullptr) return;
  free_cells(env, mem, tuple->cipher, tuple->n_flds);
  // A kept array has only NULL slots, and a later tuple4_cyt_manual_create finds it and allocates
  // nothing.
  if (keep_array != 0) return;
  give_back(env, mem, tuple->cipher);
  tuple->cipher = nullptr;
}

QZ_API void tuple4_fillinfo_cyt_manual_free(qzenv* env, rt_memobj* mem, void* reserved, tuple4_fillinfo* fillinfo) {
  (void)reserved;
  if (fillinfo->cipher == nullptr) return;
  // The cells go first, since the array holds the only pointers this function has to them.
  free_cells(env, mem, fillinfo->cipher, fillinfo_count(fillinfo));
  give_back(env, mem, fillinfo->cipher);
  fillinfo->cipher = nullptr;
}

QZ_API void tuple4_fld_cyt_manual_free(qzenv* env, rt_memobj* mem, void* reserved, tuple4* tuple, u16 field) {
  (void)reserved;
  // The field number is not compared with n_flds, so the caller must pass one inside the tuple.
  if (tuple->cipher == nullptr || tuple->cipher[field] == nullptr) return;
  const ntype t = cyt_type();
  tuple4_fld_data_free(env, mem, tuple->cipher[field], &t);
  tuple->cipher[field] = nullptr;
}
