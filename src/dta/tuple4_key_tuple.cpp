// Keys built from row tuples and fill-infos: keys whose main items point
// at a tuple's cells, keys holding copies, secondary-index keys and
// tuples, a fill-info made back from a key, fitting key values to their
// columns, three questions about a key, and the field setters.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/batch.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace {

// The slot's content comes back as it stands, so a slot the host left empty gives a null function
// pointer; callers test for that before calling.
template <class F>
F hook(int slot) {
  return reinterpret_cast<F>(global_dta_hook.slot[slot]);
}

// The bit pattern is kept across the change of sign: 0xFFFFFFFF is stored as -1.
void set_int(dop_data* cell, u32 v) {
  auto* n = reinterpret_cast<dop_int*>(cell);
  n->state = DOP_STATE_VALUE;
  n->value = static_cast<i32>(v);
}

// The ROWID value of src into dst, state 1.
void copy_rowid(dop_data* dst, const dop_data* src) {
  std::memcpy(reinterpret_cast<dop_rowid*>(dst)->value, reinterpret_cast<const dop_rowid*>(src)->value, 16);
  dst->state = DOP_STATE_VALUE;
}

// The ROWID cell is the last one of a tuple, so n_flds must be at least 1.
const dop_data* last(const tuple4* t) { return t->home[t->n_flds - 1]; }

// Key items lie as key columns, then an optional extra INT, then the ROWID. With n_flds 4 this
// gives 2 columns when extra_fld is 1, and 3 otherwise.
u16 key_columns(const tuple4_key* k) { return static_cast<u16>(k->n_flds - (k->extra_fld == 1 ? 2 : 1)); }

// Points the key column items at the tuple's cells and copies the extra
// INT (from the field before the system cells) and the ROWID.
void point_at(const tuple4* t, const tuple4_row_desc* d, tuple4_key* k, bool inner, bool extra) {
  const u16 m = key_columns(k);
  // An inner tuple has its key columns in front in key order, so cell i is used directly; a full
  // row goes through the column number in keys[i]. The items share the tuple's cells from here on,
  // so a later change to the tuple shows in the key.
  for (u16 i = 0; i < m && i < d->n_keys; ++i) k->items[i].value = t->home[inner ? i : d->keys[i].col_no];
  if (extra) {
    // The last cells are MVCC and ROWID, with a BIGINT before them when bigint_sys is set. With 10
    // fields the extra INT is therefore cell 6 with the BIGINT and cell 7 without it.
    const u16 at = static_cast<u16>(t->n_flds - (d->bigint_sys != 0 ? 4 : 3));
    // This value goes into the key's own cell, unlike the columns, so the item must already point
    // at one.
    set_int(k->items[k->n_flds - 2].value, static_cast<u32>(reinterpret_cast<const dop_int*>(t->home[at])->value));
  }
  copy_rowid(k->items[k->n_flds - 1].value, last(t));
}

}  // namespace

// Only the extra INT and the ROWID are copied; the column items point into the tuple, which must
// outlive the key. A key that can't be created gives null.
QZ_API tuple4_key* tuple4_key_from_tuple(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                         const tuple4_row_desc* desc) {
  tuple4_key* k = tuple4_key_space_without_data_create(env, mem, desc);
  if (k == nullptr) return nullptr;
  point_at(tuple, desc, k, false, k->extra_fld == 1);
  return k;
}

// Cell i of the tuple serves key item i here, and the descriptor's extra_int_flag, not the key's
// extra_fld, decides whether the extra INT is copied.
QZ_API tuple4_key* tuple4_key_from_inner_tuple(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                               const tuple4_row_desc* desc) {
  tuple4_key* k = tuple4_key_space_without_data_create(env, mem, desc);
  if (k == nullptr) return nullptr;
  point_at(tuple, desc, k, true, desc->extra_int_flag == 1);
  return k;
}

// Allocates nothing, so one key can be pointed at row after row. Its extra INT and ROWID items
// must already have cells.
QZ_API void tuple4_key_from_tuple_fast(const tuple4* tuple, const tuple4_row_desc* desc, tuple4_key* key) {
  point_at(tuple, desc, key, false, key->extra_fld == 1);
}

// Assigns values into the key's own cells, so the key stays valid after the tuple is gone. When an
// assignment fails, the items before it already hold new values and the ROWID is still the old
// one.
QZ_API i32 tuple4_key_sec_from_tuple(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                     const tuple4_index_obj* idx, tuple4_key* key) {
  const tuple4_index_col* node = idx->cols;
  // The shortest of the index column list, the descriptor's key columns and the key's own columns
  // ends the loop.
  for (u16 i = 0; node != nullptr && i < desc->n_keys && i < key_columns(key); ++i, node = node->next) {
    // The OID number is no cell index. Its cell is the fourth from the end, so with 9 fields it is
    // cell 5.
    const u16 c = node->col_no == TUPLE4_FLD_OID ? static_cast<u16>(tuple->n_flds - 4) : node->col_no;
    // The target type comes from the i-th key column of desc, not from the column the value was
    // read from.
    const i32 rc = dop_assign(env, mem, tuple->home[c], key->items[i].value, &desc->cols[desc->keys[i].col_no].type);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "tuple4_key_sec_from_tuple", 5);
      return rc;
    }
  }
  if (key->extra_fld == 1) set_int(key->items[key->n_flds - 2].value, desc->extra_int_value);
  copy_rowid(key->items[key->n_flds - 1].value, last(tuple));
  return 0;
}

namespace {

// Shared by the two fast variants. Column items are pointed at the tuple's cells and the extra
// item at the caller's cell, so both must outlive the key; only the ROWID is copied.
void sec_fast(const tuple4* t, u16 oid_cell, const tuple4_index_obj* idx, tuple4_key* key, dop_data* extra,
              bool fill_extra) {
  const u16 m = key_columns(key);
  const tuple4_index_col* node = idx->cols;
  for (u16 i = 0; node != nullptr && i < m; ++i, node = node->next)
    key->items[i].value = t->home[node->col_no == TUPLE4_FLD_OID ? oid_cell : node->col_no];
  if (key->extra_fld == 1) {
    if (fill_extra) {
      // The host is told of the index object; its answer is not needed.
      auto h = hook<tuple4_index_desc_fn>(TUPLE4_HOOK_INDEX_DESC);
      if (h != nullptr) (void)h(idx);
      set_int(extra, idx->extra_int_value);
    }
    // The item is pointed at the caller's cell whether or not it was filled above. A caller that
    // passes fill_extra as false must have put the value there itself.
    key->items[key->n_flds - 2].value = extra;
  }
  copy_rowid(key->items[key->n_flds - 1].value, last(t));
}

}  // namespace

// A null oid_field means the usual place of the OID, the fourth cell from the end.
QZ_API void tuple4_key_sec_from_tuple_fast(const tuple4* tuple, const u16* oid_field, const tuple4_index_obj* idx,
                                           tuple4_key* key, dop_data* extra) {
  sec_fast(tuple, oid_field != nullptr ? *oid_field : static_cast<u16>(tuple->n_flds - 4), idx, key, extra, true);
}

// With a rollptr_trailer the OID cell follows the user columns directly, at index n_cols. The
// extra cell is not written here, so it must hold its value beforehand.
QZ_API void tuple4_key_sec_from_tuple_fast2(const tuple4* tuple, const tuple4_row_desc* table, const tuple4_index_obj* idx,
                                            tuple4_key* key, dop_data* extra) {
  const u16 oid = table->rollptr_trailer != 0 ? table->n_cols : static_cast<u16>(tuple->n_flds - 4);
  sec_fast(tuple, oid, idx, key, extra, false);
}

// Lays out the target as index columns, the table's key columns, an optional extra INT and the two
// system cells. With 2 index columns, 1 key column and 6 fields, cap is 4: cells 0 and 1 are index
// columns, 2 is the key column, 3 the extra INT and 5 the ROWID. Cell 4, the MVCC cell, is left as
// it was.
QZ_API i32 tuple4_tuple_sec_from_tuple_fast(const tuple4* src, const tuple4_row_desc* table,
                                            const tuple4_index_obj* idx, tuple4* target, dop_data* extra) {
  // The user cells of the target end before its system cells.
  const u16 cap = static_cast<u16>(target->n_flds - 2);
  u16 j = 0;
  for (const tuple4_index_col* node = idx->cols; node != nullptr && j < cap; node = node->next, ++j)
    target->home[j] = src->home[node->col_no == TUPLE4_FLD_OID ? table->n_cols : node->col_no];
  // j now holds the number of index columns placed, and the table's keys follow from there as far
  // as cap allows.
  for (u16 k = 0; k < table->n_keys && j + k < cap; ++k) target->home[j + k] = src->home[table->keys[k].col_no];
  auto index_desc = hook<tuple4_index_desc_fn>(TUPLE4_HOOK_INDEX_DESC);
  // By now the user cells already point at the source row, so an error return leaves the target
  // partly changed. Nothing is pushed on the error stack.
  if (index_desc == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  const tuple4_row_desc* d = index_desc(idx);
  // Either bit of 0xC settles the question; the host is asked only when both are clear.
  bool wants = (idx->flags & 0xCu) != 0;
  if (!wants) {
    auto ask = hook<tuple4_index_flag_fn>(TUPLE4_HOOK_INDEX_FLAG);
    if (ask == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
    wants = ask(idx->flags) != 0;
  }
  // Computed in 32 bits from the full key count, so when the key columns already ran into cap the
  // test below fails and no system cell is overwritten.
  const u32 at = u32{j} + table->n_keys;
  if (wants && d != nullptr && d->extra_int_flag == 1 && at < cap) {
    set_int(extra, idx->extra_int_value);
    target->home[at] = extra;
  }
  copy_rowid(target->home[target->n_flds - 1], last(src));
  return 0;
}

// Updates only the key columns that the fill-info carries; the others keep their values. The
// changed flag is raised but not lowered here, so the caller must clear it first.
QZ_API i32 tuple4_key_sec_from_fillinfo(qzenv* env, rt_memobj* mem, const tuple4_index_obj* idx,
                                        const tuple4_row_desc* desc, tuple4_key* key, const tuple4_fillinfo* fillinfo,
                                        u64 row, i32* changed) {
  const u16 m = key_columns(key);
  const tuple4_index_col* node = idx->cols;
  for (u16 j = 0; node != nullptr && j < m && j < desc->n_keys; ++j, node = node->next) {
    i16 e = -1;
    if (tuple4_colid_is_in_fillinfo(fillinfo, node->col_no, &e) != 1) continue;
    const ntype* t = &desc->cols[desc->keys[j].col_no].type;
    // A key made without data gets its cell on first use. The cell stays with the key even if the
    // assignment below fails.
    if (key->items[j].value == nullptr) {
      key->items[j].value = tuple4_fld_data_alloc(env, mem, t);
      if (key->items[j].value == nullptr) return EC_OUT_OF_MEMORY;
    }
    const i32 rc = dop_assign(env, mem, fillinfo->home[e], key->items[j].value, t);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "tuple4_key_sec_from_fillinfo", 5);
      return rc;
    }
    *changed = 1;
  }
  // The ROWID cell isn't allocated on demand as the column cells are, so it must exist. The row
  // number fills the last member of the qzrd and the others are zero.
  dop_data* rid = key->items[key->n_flds - 1].value;
  const qzrd r{0, 0, static_cast<i64>(row)};
  std::memcpy(reinterpret_cast<dop_rowid*>(rid)->value, &r, sizeof r);
  rid->state = DOP_STATE_VALUE;
  return 0;
}

// Makes one entry for each key item, with copied values, so the result doesn't depend on the key.
// The column list must therefore be at least as long as the key, its ROWID item included.
QZ_API tuple4_fillinfo* tuple4_fillinfo_from_sec_key(qzenv* env, rt_memobj* mem, const tuple4_key* key,
                                                     const tuple4_index_obj* idx, const tuple4_row_desc* desc) {
  const u16 n = key->n_flds;
  tuple4_fillinfo* f = tuple4_fillinfo_space_without_data_create(env, mem, n, 0, 0);
  if (f == nullptr) return nullptr;
  // Zero makes the free function give back fld_nos together with the rest.
  f->caller_array = 0;
  f->n_flds = 0;  // counts the entries made, so a failure frees only those
  const tuple4_index_col* node = idx->cols;
  for (u16 i = 0; i < n; ++i, node = node->next) {
    if (node == nullptr) {
      // A list shorter than the key names no column for the rest.
      tuple4_fillinfo_free(env, mem, f, desc);
      return nullptr;
    }
    const u16 no = node->col_no;
    const ntype* t = no == TUPLE4_FLD_OID ? nullptr : tuple4_get_nth_fld_ntype(desc, no);
    // 0xFFFF stands for a number without a type. It yields no cell, which takes the same failure
    // path as a copy that returned null.
    const u16 code = no == TUPLE4_FLD_OID ? u16{NTYPE_VARBINARY} : t != nullptr ? t->code : u16{0xFFFF};
    dop_data* cell = code == 0xFFFF ? nullptr : dop_data_copy(env, mem, code, key->items[i].value);
    if (cell == nullptr) {
      tuple4_fillinfo_free(env, mem, f, desc);
      return nullptr;
    }
    f->fld_nos[i] = no;
    f->home[i] = cell;
    // Counted last, since freeing reads the number and the cell of each counted entry.
    f->n_flds = static_cast<i16>(i + 1);
  }
  return f;
}

// The value pointers are handed over themselves, so for a key that points at tuple cells it is
// those cells that are adjusted. The extra INT and the ROWID are left out.
QZ_API i32 tuple4_key_adjust_fbi(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc) {
  for (u16 i = 0; i < desc->n_keys && i < key_columns(key); ++i) {
    const i32 rc = dop_adjust_value(env, mem, &desc->cols[desc->keys[i].col_no].type, key->items[i].value);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "tuple4_key_adjust_fbi", 5);
      return rc;
    }
  }
  return 0;
}

// One real value anywhere is enough for 0, and the ROWID item counts too. A key with no items
// answers 1.
QZ_API i32 tuple4_key_is_null(const tuple4_key* key) {
  for (u16 i = 0; i < key->n_flds; ++i) {
    const dop_data* v = key->items[i].value;
    if (v != nullptr && !is_null_state(v->state) && v->state != DOP_STATE_SPECIAL) return 0;
  }
  return 1;
}

// The reverse of tuple4_key_is_null: here one item that is missing, NULL, special, minimum or
// maximum is enough for 1.
QZ_API i32 tuple4_key_has_null_or_maxmin(const tuple4_key* key) {
  for (u16 i = 0; i < key->n_flds; ++i) {
    const dop_data* v = key->items[i].value;
    if (v == nullptr) return 1;  // a key without data whose item points nowhere yet
    const u32 s = v->state;
    if (is_null_state(s) || s == DOP_STATE_SPECIAL || s == DOP_STATE_MIN || s == DOP_STATE_MAX) return 1;
  }
  return 0;
}

// Reads only the descriptor's types, so the answer is the same for all keys of that descriptor.
QZ_API i32 tuple4_key_has_nstr_type(const tuple4_row_desc* desc) {
  for (u16 i = 0; i < desc->n_keys; ++i)
    if (is_str_kind(desc->cols[desc->keys[i].col_no].type.code)) return 1;
  return 0;
}

QZ_API i32 tuple4_check_outtext(void) { return 1; }

QZ_API void tuple4_set_nth_fld(tuple4* tuple, void* unused, u16 n, dop_data* value, dop_data* working) {
  (void)unused;
  // Without a separate working cell the home cell is used for both. Equal pointers are how the
  // reset code knows that a field isn't redirected.
  if (tuple->working != nullptr) tuple->working[n] = working != nullptr ? working : value;
  tuple->home[n] = value;
}

QZ_API void tuple4_set_nth_fld_without_check(tuple4* tuple, void* unused, u16 n, dop_data* value, dop_data* working) {
  tuple4_set_nth_fld(tuple, unused, n, value, working);
}

// The batch holds the key columns first, then the extra INT if there is one, and the ROWID in its
// last column. Values go into the key's existing cells.
QZ_API i32 tuple4_key_from_bdta(qzenv* env, rt_memobj* mem, tuple4_key* key, const tuple4_row_desc* desc,
                                void* ignored, bdta3* batch, u32 row) {
  (void)ignored;
  // With 2 key columns and the extra INT this asks for 4 columns.
  const u32 need = u32{desc->n_keys} + (desc->extra_int_flag == 1 ? 1 : 0) + 1;
  if (batch->n_cols < need || row >= batch->n_rows) {
    // The batch does not hold this key's columns or row.
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "tuple4_key_from_bdta", 5);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  for (u16 i = 0; i < desc->n_keys; ++i) (void)bdta3_get_fld_data2(env, batch, mem, key->items[i].value, row, i);
  if (desc->extra_int_flag == 1) {
    // Read through a zeroed local cell, so that the key's cell receives the number with the state
    // set to a value.
    dop_int scratch{};
    (void)bdta3_get_fld_data2(env, batch, mem, &scratch, row, desc->n_keys);
    set_int(key->items[key->n_flds - 2].value, static_cast<u32>(scratch.value));
  }
  dop_rowid rid{};
  (void)bdta3_get_fld_data2(env, batch, mem, &rid, row, static_cast<u16>(batch->n_cols - 1));
  copy_rowid(key->items[key->n_flds - 1].value, reinterpret_cast<const dop_data*>(&rid));
  return 0;
}
