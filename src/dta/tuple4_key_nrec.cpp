// Keys read straight from stored records: a table or index record, a
// secondary-index record carrying another index's key, the key columns of
// a host index object; the inner-record length a record's key would give,
// and the inner tuple that shares a key's values.  Fields are located by
// the host's record navigation; the record's length is checked before the
// row number is read back from its end.
#include "dta/tuple4_key_nrec.h"

#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/os.h"
#include "qz/row.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace tuple4_key_nrec {

namespace {

// The cast is unchecked, so F must be the signature the host installed in that slot. An empty slot
// gives a null pointer, which callers test before the call.
template <class F>
F hook(int slot) {
  return reinterpret_cast<F>(global_dta_hook.slot[slot]);
}

// The length is stored high byte first, and the top bit of the first byte is not part of it: 0x81
// 0x2C gives 0x012C, or 300.
u32 rec_len(const u8* rec) { return (u32{rec[0] & 0x7Fu} << 8) | rec[1]; }

// Reads six bytes, lowest first, by starting at the highest. The upper 16 bits stay zero, so the
// result is never negative.
i64 le48(const u8* p) {
  u64 v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<i64>(v);
}

// An offset of 0xFFFF marks a column without a fixed place, which has to be searched for.
bool is_var(const tuple4_row_desc* d, u16 c) { return d->cols[c].fixed_off == 0xFFFF; }

// Slot 10 for a fixed column; slot 11 from the start or slot 12 from the
// cursor for a variable one.  The cursor takes the field when a position
// comes back (from the start: only when it had none).
// With mode 0 the cursor also moves to a field beyond it that reported
// no position.
const u8* locate(qzenv* env, const tuple4_row_desc* d, const u8* rec, u16 c, u8* buf, u16* len, i32* oor,
                 u16* cursor, i32 mode, i32* rc) {
  *rc = 0;
  *len = TUPLE4_SCRATCH;
  *oor = 0;
  const u8* b = nullptr;
  if (!is_var(d, c)) {
    auto h = hook<tuple4_fld_fn>(TUPLE4_HOOK_FLD);
    if (h == nullptr) {
      *rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      return nullptr;
    }
    b = h(env, d, rec, c, buf, len, oor);
  } else {
    u16 off = NONE, second = 0;
    // The cursor only helps going forward. Key columns may come in a different order than in the
    // record: with the cursor at column 5, column 3 is searched from the start, while 5 or 7
    // continues from the cursor.
    const bool from_start = cursor[0] == CURSOR_START || c < cursor[0];
    if (from_start) {
      auto h = hook<tuple4_fld_locate_fn>(TUPLE4_HOOK_FLD_LOCATE);
      if (h == nullptr) {
        *rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
        return nullptr;
      }
      b = h(env, d, rec, c, buf, &off, len, &second, oor, mode);
    } else {
      auto h = hook<tuple4_fld_next_fn>(TUPLE4_HOOK_FLD_NEXT);
      if (h == nullptr) {
        *rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
        return nullptr;
      }
      b = h(env, d, rec, c, buf, len, cursor[0], cursor[1], cursor[2], &off, &second, oor, mode);
    }
    // In mode 1 a search that went back leaves the cursor where it was: after column 3 is read
    // with the cursor at 5, a later column 7 still continues from 5.
    const bool moves = mode == 0 ? cursor[0] == CURSOR_START || c > cursor[0]
                                 : off != NONE && (!from_start || cursor[0] == CURSOR_START);
    if (moves) {
      cursor[0] = c;
      cursor[1] = off;
      cursor[2] = second;
    }
    // Kept for the field just located even when the cursor does not move, because
    // tuple4_inner_rec_len_by_nrec reads it after each call.
    cursor[3] = second;
  }
  // A null pointer is an error only when the length does not say NULL; a NULL field comes back as
  // a null pointer with rc 0.
  if (b == nullptr && *len != DOP_REC_FLD_NULL) *rc = EC_DATA_TYPE_MISMATCH;
  return b;
}

// The value of an out-of-row reference, fetched into buf.
i32 fetch_out_of_row(qzenv* env, const tuple4_row_desc* d, u16 c, u8* buf, const u8** bytes, u16* len) {
  // *bytes and *len go in as the reference and come out as the value. The reference may lie in the
  // first scratch buffer, so buf must be a different one. On an error both are left unchanged.
  auto fetch = hook<tuple4_outtext_fn>(TUPLE4_HOOK_OUTTEXT);
  if (fetch == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  u16 vlen = 0;
  const i32 rc = fetch(env, buf, TUPLE4_SCRATCH, *bytes, *len, &vlen, d->cols[c].cyt);
  if (rc < 0) return rc;
  // The NULL length is let through although it may exceed the buffer, since it is a mark and not a
  // size.
  if (vlen > TUPLE4_SCRATCH && vlen != DOP_REC_FLD_NULL) return EC_DATA_TYPE_MISMATCH;
  *bytes = buf;
  *len = vlen;
  return 0;
}

}  // namespace

// Allocates once and returns the same memory afterwards, so each field read overwrites the bytes
// of the one before. After a failed allocation the next call tries again.
bool scratch::get() {
  if (buf == nullptr) buf = static_cast<u8*>(alloc(env, mem, u64{2} * TUPLE4_SCRATCH, __LINE__));
  return buf != nullptr;
}
// Gives the buffers back on every way out of the user's scope, so the early error returns need no
// cleanup of their own.
scratch::~scratch() { give_back(env, mem, buf); }

i32 fill_one(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const u8* rec, u16 col, const ntype* t,
             dop_data* v, u16* cursor, scratch& s, i32 lob_field) {
  if (!s.get()) return EC_OUT_OF_MEMORY;
  if (col >= desc->n_cols) return EC_DATA_TYPE_MISMATCH;
  u16 len = 0;
  i32 oor = 0, rc = 0;
  const u8* b = locate(env, desc, rec, col, s.first(), &len, &oor, cursor, 1, &rc);
  if (rc < 0) return rc;
  if (oor == 1) {
    // Uses the second buffer, because b may still point to the reference in the first.
    rc = fetch_out_of_row(env, desc, col, s.second(), &b, &len);
    if (rc < 0) return rc;
  }
  rc = dop_from_rec_fld(env, mem, b, len, v, t);
  if (rc < 0) return rc;
  auto lob_read = hook<tuple4_lob_read_fn>(TUPLE4_HOOK_LOB_READ);
  // Has to follow the decoding, as it tests the state and hands over the data pointer of the
  // finished value. A negative lob_field turns the notice off.
  if (lob_field >= 0 && (t->code == NTYPE_BLOB || t->code == NTYPE_CLOB) && lob_read != nullptr &&
      !is_null_state(v->state))
    lob_read(reinterpret_cast<const nstr*>(v)->data, static_cast<u16>(lob_field), desc, rec, nullptr);
  return 0;
}

i32 row_no_at(const tuple4_row_desc* desc, const u8* rec, u32 back, i64* out) {
  const u32 len = rec_len(rec);
  // Guarantees that the row number lies behind the header and that len - back cannot wrap below
  // zero. A record of length 100 with back 12 is read at bytes 88 to 93. *out is untouched when
  // the check fails.
  if (len < u32{tuple4_get_header_size_for_nrec(desc->n_normal)} + back) return EC_DATA_TYPE_MISMATCH;
  *out = le48(rec + len - back);
  return 0;
}

i32 row_no(const tuple4_row_desc* desc, const u8* rec, i64* out) {
  // inner_rec is tested first, so it wins over rollptr_trailer when both are set.
  const u32 back = desc->inner_rec != 0 ? 6 : desc->rollptr_trailer != 0 ? 19 : 12;
  return row_no_at(desc, rec, back, out);
}

i32 extra_int(const tuple4_row_desc* desc, const u8* rec, i32* out) {
  auto h = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_EXTRA_INT);
  if (h == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  *out = static_cast<i32>(h(desc, rec));
  // The host's value is unsigned; one above 2147483647 becomes negative here.
  return 0;
}

// The two leading parts of the qzrd are set to 0 and only the row number is filled. The cell must
// have room for a whole dop_rowid.
void set_rowid(dop_data* cell, i64 row) {
  auto* n = reinterpret_cast<dop_rowid*>(cell);
  const qzrd r{0, 0, row};
  std::memcpy(n->value, &r, sizeof r);
  n->state = DOP_STATE_VALUE;
}

}  // namespace tuple4_key_nrec

using namespace tuple4_key_nrec;

namespace {

// Returns the code it was given, so a caller can report a failure and leave in one statement.
i32 push(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

// Does not check the cell's type; the caller must pass one laid out as a dop_int.
void set_int(dop_data* cell, i32 v) {
  auto* n = reinterpret_cast<dop_int*>(cell);
  n->state = DOP_STATE_VALUE;
  n->value = v;
}

// Key columns, extra INT and ROWID of a record into items.
i32 items_from_nrec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* d, tuple4_keyitem* items) {
  // The items need cells for the n_keys columns, the ROWID and, with extra_int_flag 1, the INT
  // between them. A failure midway leaves the items before it already filled, so the contents
  // count only when 0 is returned.
  const char* const name = "tuple4_keyitem_fill_from_nrec";
  scratch s(env, mem);
  // One cursor serves all columns of the record, so a variable column can be found from the one
  // before it.
  u16 cursor[4] = {CURSOR_START, NONE, NONE, 0};
  for (u16 i = 0; i < d->n_keys; ++i) {
    const u16 c = d->keys[i].col_no;
    const ntype* t = c < d->n_cols ? &d->cols[c].type : nullptr;
    // A column number outside the record is reported like a failed decode. The LOB notice gets the
    // key position i here, not the column number.
    const i32 rc = t == nullptr ? EC_DATA_TYPE_MISMATCH : fill_one(env, mem, d, rec, c, t, items[i].value, cursor, s, i);
    if (rc < 0) {
      push(env, rc, "tuple4_key_fill_one_fld_from_nrec");
      return push(env, rc, name);
    }
  }
  u16 f = d->n_keys;
  if (d->extra_int_flag == 1) {
    i32 v = 0;
    const i32 rc = extra_int(d, rec, &v);
    if (rc < 0) return push(env, rc, name);
    set_int(items[f++].value, v);
  }
  i64 row = 0;
  const i32 rc = row_no(d, rec, &row);
  if (rc < 0) return push(env, rc, name);
  set_rowid(items[f].value, row);
  return 0;
}

}  // namespace

QZ_API i32 tuple4_key_from_nrec_with_space(qzenv* env, rt_memobj* mem, const u8* rec, tuple4_key* key,
                                           const tuple4_row_desc* desc) {
  return items_from_nrec(env, mem, rec, desc, key->items);
}

// Takes a bare item array, so the temporary items of a key can be filled without touching its main
// items.
QZ_API i32 tuple4_tmp_key_from_nrec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                    tuple4_keyitem* items) {
  return items_from_nrec(env, mem, rec, desc, items);
}

// Null stands for a failed allocation as well as a failed read. In the second case the half-filled
// key is freed first, and the error is already on the stack.
QZ_API tuple4_key* tuple4_key_from_nrec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc) {
  tuple4_key* k = tuple4_key_space_create_with_flinfo(env, mem, desc, "dta/tuple4", __LINE__);
  if (k == nullptr) return nullptr;
  if (tuple4_key_from_nrec_with_space(env, mem, rec, k, desc) < 0) {
    tuple4_key_free(env, mem, k, desc);
    return nullptr;
  }
  return k;
}

QZ_API i32 tuple4_key_from_sec_nrec(qzenv* env, rt_memobj* mem, tuple4_key* key, const u8* rec,
                                    const tuple4_row_desc* rec_desc, const tuple4_row_desc* key_desc) {
  const char* const name = "tuple4_key_from_sec_nrec";
  scratch s(env, mem);
  // The buffers are taken here because locate is called directly and, unlike fill_one, does not
  // get them itself. A key without columns needs none.
  if (key_desc->n_keys != 0 && !s.get()) return push(env, EC_OUT_OF_MEMORY, name);
  u16 cursor[4] = {CURSOR_START, NONE, NONE, 0};
  for (u16 i = 0; i < key_desc->n_keys; ++i) {
    // The other index's key columns follow the record's own: if the record has 2 key columns, key
    // column 0 is read from column 2. The sum is formed in 32 bits so it cannot wrap before the
    // range check.
    const u32 f = u32{rec_desc->n_keys} + i;
    if (f >= rec_desc->n_cols) return push(env, EC_DATA_TYPE_MISMATCH, name);
    u16 len = 0;
    i32 oor = 0, rc = 0;
    // Located as any key field, but decoded with the key's own type and
    // without the out-of-row fetch or the LOB notice.
    const u8* b = locate(env, rec_desc, rec, static_cast<u16>(f), s.first(), &len, &oor, cursor, 1, &rc);
    if (rc < 0) return push(env, rc, name);
    rc = dop_from_rec_fld(env, mem, b, len, key->items[i].value, &key_desc->cols[key_desc->keys[i].col_no].type);
    if (rc < 0) return push(env, rc, name);
  }
  i64 row = 0;
  // The distance is fixed at 12 here, not chosen from the descriptor as row_no does.
  const i32 rc = row_no_at(rec_desc, rec, 12, &row);
  if (rc < 0) return push(env, rc, name);
  set_rowid(key->items[key->n_flds - 1].value, row);
  return 0;
}

namespace {

void sec_from_nrec(qzenv* env, rt_memobj* mem, tuple4_key* key, const u8* rec, const tuple4_row_desc* d,
                   const tuple4_index_obj* idx, bool given_row, i64 given) {
  const char* const name = "tuple4_key_sec_from_nrec";
  const u16 n = key->n_flds;
  const u16 m = static_cast<u16>(n - (key->extra_fld == 1 ? 2 : 1));
  scratch s(env, mem);
  if (m != 0 && !s.get()) {
    push(env, EC_OUT_OF_MEMORY, name);
    return;
  }
  u16 cursor[4] = {CURSOR_START, NONE, NONE, 0};
  const tuple4_index_col* node = idx->cols;
  // Walks the index's column list alongside the key's items and stops at the shorter of the two.
  for (u16 i = 0; i < m && node != nullptr; ++i, node = node->next) {
    const u16 c = node->col_no;
    i32 rc = 0;
    // This column goes around the n_cols check and the cursor: it is read through the host's
    // fixed-field slot, and its type comes from a lookup instead of the cols array.
    if (c == TUPLE4_FLD_OID) {
      auto h = reinterpret_cast<tuple4_fld_fn>(global_dta_hook.slot[TUPLE4_HOOK_FLD]);
      const ntype* t = tuple4_get_nth_fld_ntype(d, c);
      u16 len = TUPLE4_SCRATCH;
      i32 oor = 0;
      const u8* b = h != nullptr ? h(env, d, rec, c, s.first(), &len, &oor) : nullptr;
      if (h == nullptr)
        rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      else if (b == nullptr && len != DOP_REC_FLD_NULL)
        rc = EC_DATA_TYPE_MISMATCH;
      else
        rc = dop_from_rec_fld(env, mem, b, len, key->items[i].value, t);
    } else {
      // The LOB notice gets the table's column number c here, whereas items_from_nrec passes the
      // key position.
      rc = c < d->n_cols ? fill_one(env, mem, d, rec, c, &d->cols[c].type, key->items[i].value, cursor, s, c)
                         : EC_DATA_TYPE_MISMATCH;
    }
    if (rc < 0) {
      // No result to carry it: the failure is left on the error stack.
      push(env, rc, name);
      return;
    }
  }
  // The extra INT belongs to the index, so it is taken from the index object and not from the
  // record.
  if (key->extra_fld == 1) set_int(key->items[n - 2].value, static_cast<i32>(idx->extra_int_value));
  i64 row = given;
  if (!given_row) {
    i32 rc = 0;
    // With a roll-pointer trailer and no_row_no set, the number comes from the host instead of the
    // record's end. Otherwise it is read 19 or 12 bytes before the end; inner_rec plays no part
    // here.
    if (d->rollptr_trailer != 0 && d->no_row_no != 0) {
      auto h = reinterpret_cast<tuple4_rec_i64_fn>(global_dta_hook.slot[TUPLE4_HOOK_ROW_NO]);
      if (h == nullptr)
        rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      else
        row = h(rec);
    } else {
      rc = row_no_at(d, rec, d->rollptr_trailer != 0 ? 19 : 12, &row);
    }
    if (rc < 0) {
      push(env, rc, name);
      return;
    }
  }
  set_rowid(key->items[n - 1].value, row);
}

}  // namespace

QZ_API void tuple4_key_sec_from_nrec(qzenv* env, rt_memobj* mem, tuple4_key* key, const u8* rec,
                                     const tuple4_row_desc* desc, const tuple4_index_obj* idx) {
  sec_from_nrec(env, mem, key, rec, desc, idx, false, 0);
}

// For callers that already know the row number: the one in the record is not read, so a record too
// short for it is no error here.
QZ_API void tuple4_key_sec_from_nrec_with_rowid(qzenv* env, rt_memobj* mem, tuple4_key* key, const u8* rec,
                                                const tuple4_row_desc* desc, const tuple4_index_obj* idx, i64 row) {
  sec_from_nrec(env, mem, key, rec, desc, idx, true, row);
}

QZ_API u32 tuple4_inner_rec_len_by_nrec(qzenv* env, const u8* rec, const tuple4_row_desc* desc) {
  // Adds the width of each fixed column, 2 bytes plus the data for each variable one, and a fixed
  // share at the end. Errors are not returned; they only make the estimate larger.
  u32 total = 0;
  // Two locator buffers; without them nothing variable can be measured and
  // the estimate counts each variable column at the largest field size.
  u8* buf = static_cast<u8*>(os_malloc(u64{2} * TUPLE4_SCRATCH));
  u16 cursor[4] = {CURSOR_START, NONE, NONE, 0};
  for (u16 i = 0; i < desc->n_keys; ++i) {
    const u16 c = desc->keys[i].col_no;
    if (c >= desc->n_cols) continue;
    const tuple4_col& col = desc->cols[c];
    if (col.fixed_off != 0xFFFF) {
      total += fixed_width(col.type);
      continue;
    }
    if (buf == nullptr) {
      total += 2 + TUPLE4_SCRATCH;
      continue;
    }
    u16 len = 0;
    i32 oor = 0, rc = 0;
    // Mode 0 lets the cursor move on even past a field that reports no position, so the next
    // search need not begin at the start.
    const u8* b = locate(env, desc, rec, c, buf, &len, &oor, cursor, 0, &rc);
    const u16 second = cursor[3];
    if (rc == 0 && oor == 1) rc = fetch_out_of_row(env, desc, c, buf + TUPLE4_SCRATCH, &b, &len);
    if (rc < 0) {
      // Unknown: counted at the largest field, so the estimate is never short.
      total += 2 + TUPLE4_SCRATCH;
      continue;
    }
    total += 2;
    // The larger of the field's length and the second value reported by the locator is counted. A
    // NULL costs only the 2 bytes added above.
    if (len != DOP_REC_FLD_NULL) total += len > second ? len : second;
  }
  os_free(buf);
  // The middle term is a quarter byte for each key column, rounded up: 5 columns take 2 bytes. A
  // fixed column of width 4 and a variable one of 10 bytes give 4 + 12 + 1 + 24 = 41.
  return total + (u32{desc->n_keys} + 3) / 4 + 24;
}

// The tuple borrows the key's cells instead of copying them, so the key must outlive it and a
// change to either shows in both. It has one field more than the key, a new cell placed just
// before the ROWID.
QZ_API tuple4* tuple4_inner_from_key(qzenv* env, const tuple4_key* key, rt_memobj* mem) {
  tuple4* t = tuple4_memobj_alloc(env, mem);
  if (t == nullptr) return nullptr;
  const u16 n = key->n_flds;
  const u16 m = static_cast<u16>(n - (key->extra_fld == 1 ? 2 : 1));
  t->status = 0;
  t->n_flds = static_cast<u16>(n + 1);
  t->working = nullptr;
  t->cipher = nullptr;
  t->home = static_cast<dop_data**>(alloc(env, mem, (u64{n} + 1) * sizeof(dop_data*), __LINE__));
  if (t->home == nullptr) {
    give_back(env, mem, t);
    return nullptr;
  }
  u16 f = 0;
  // Example with 4 key fields, one of them the extra INT: home gets columns 0 and 1, the INT at 2,
  // the new cell at 3 and the ROWID at 4.
  for (u16 i = 0; i < m; ++i) t->home[f++] = key->items[i].value;
  if (key->extra_fld == 1) t->home[f++] = key->items[n - 2].value;
  t->home[f++] = tuple4_fld_data_alloc_low(env, mem, 52);
  t->home[f] = key->items[n - 1].value;
  return t;
}

QZ_API void tuple4_free_inner_from_key(qzenv* env, rt_memobj* mem, tuple4* tuple) {
  if (tuple == nullptr || mem == nullptr || mem->free == nullptr || mem->ctx == nullptr) return;
  if (tuple->home != nullptr) {
    // The second to last cell is the only one the tuple owns; the others belong to the key and
    // must not be freed here. It is reached through home, so it has to go before home does.
    give_back(env, mem, tuple->home[tuple->n_flds - 2]);
    give_back(env, mem, tuple->home);
  }
  give_back(env, mem, tuple);
}
