// Reading stored row records into tuples and fill-infos.  Where a field's
// bytes lie is asked of the host's record navigation (hook slots); what is
// fixed here is the calling protocol around it, the decoding of the bytes,
// out-of-row values, manual cipher bytes, LOB notices and the system
// trailer, which is read by counting back from the record's length after
// checking that the length holds it.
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

namespace {

// Means no previous field and no known offset.
constexpr u16 NONE = 0xFFFF;
// Marks a cursor that hasn't yet reached a variable-length column. A caller of
// tuple4_get_rec_nth_fld must put this value in cursor[0] before the first column of a record.
constexpr u16 CURSOR_START = 0xFFFE;
// The pseudo field copies this many bytes, while filling a tuple's ROWINFO cell requires
// ROWINFO_SET bytes to be present.
constexpr u32 ROWINFO_READ = 21;
constexpr u32 ROWINFO_SET = 47;
constexpr u32 OID_BYTES = 16;
constexpr i32 INT_PSEUDO_VALUE = 30;

template <class F>
F hook(int slot) {
  return reinterpret_cast<F>(global_dta_hook.slot[slot]);
}

// Hands rc back so that a caller can record an error and return it in one statement.
i32 push(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

i32 no_host(qzenv* env, const char* name) { return push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name); }

// The length is stored high byte first in 15 bits; the top bit of the first byte isn't part of it.
// Bytes 0x81 0x2C give 0x012C, that is 300.
u32 rec_len(const u8* rec) { return (u32{rec[0] & 0x7Fu} << 8) | rec[1]; }

// The numbers in the trailer are stored low byte first, the opposite of the record length, so the
// loop runs from the last byte down. Bytes 0x2C 0x01 give 300. At most 8 bytes fit.
u64 le(const u8* p, int n) {
  u64 v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Six bytes fill only 48 bits, so the result isn't negative.
i64 le48(const u8* p) { return static_cast<i64>(le(p, 6)); }

u32 trailer_size(const tuple4_row_desc* d) {
  // 13 is 6 bytes of transaction number and 7 of rollback position. A stored row number and an
  // extra transaction number add 6 each, so the largest is 25.
  if (d->rollptr_trailer != 0) return 13 + (d->no_row_no != 0 ? 0 : 6) + (d->extra_trx != 0 ? 6 : 0);
  // 12 is the row number and the transaction number. A placeholder adds 7 bytes and the BIGINT 8,
  // so the largest is 27.
  return 12 + (d->placeholder_rollptr != 0 ? 7 : 0) + (d->bigint_sys != 0 ? 8 : 0);
}

// The record holds its header and the descriptor's trailer.
bool trailer_fits(const tuple4_row_desc* d, u32 len) {
  // The later reads subtract from the unsigned length without testing again, so this must hold
  // before any of them; otherwise the offset would wrap to a huge value.
  return len >= u32{tuple4_get_header_size_for_nrec(d->n_normal)} + trailer_size(d);
}

// Column numbers beyond the descriptor answer false, which sends them to the plain locator.
bool is_var(const tuple4_row_desc* d, u16 c) { return c < d->n_cols && d->cols[c].fixed_off == 0xFFFF; }

// A located answer: NULL bytes are only a NULL value.
i32 check_located(qzenv* env, const u8* bytes, u16 len, const char* name) {
  // A null pointer together with the NULL length is a good answer and goes on to the decoder; with
  // any other length the record doesn't match the descriptor.
  if (bytes == nullptr && len != DOP_REC_FLD_NULL) return push(env, EC_DATA_TYPE_MISMATCH, name);
  return 0;
}

void set_int(dop_data* cell, i32 v) {
  auto* n = reinterpret_cast<dop_int*>(cell);
  n->state = DOP_STATE_VALUE;
  n->value = v;
}
void set_i64(dop_data* cell, i64 v) {
  auto* n = reinterpret_cast<dop_int64*>(cell);
  n->state = DOP_STATE_VALUE;
  n->value = v;
}
void set_rowid(dop_data* cell, i64 row) {
  auto* n = reinterpret_cast<dop_rowid*>(cell);
  n->state = DOP_STATE_VALUE;
  // The record stores only a row number, so the other members of the ROWID are zero.
  const qzrd r{0, 0, row};
  std::memcpy(n->value, &r, sizeof r);
}

// Position of the BIGINT system value, or 0 when the record is too short.
u32 bigint_pos(const tuple4_row_desc* d, u32 len) {
  // The BIGINT lies before the placeholder, if there is one, and the row and transaction numbers.
  // For a length of 100 it starts at 80, or at 73 with the placeholder.
  const u32 back = d->placeholder_rollptr != 0 ? 19 : 12;
  if (len < back) return 0;
  const u32 p = len - back;
  // Position 0 is free to mean too short, because a record begins with its length bytes.
  return p <= 7 ? 0 : p - 8;
}

// Reads a pseudo field into cell: 1 when n is one, with *rc set.
bool read_pseudo(qzenv* env, rt_memobj* mem, const tuple4_row_desc* d, const u8* rec, u16 n, dop_data* cell,
                 u8* scratch, i32* rc, const char* name) {
  *rc = 0;
  const u32 len = rec_len(rec);
  // Tests that a field counted back from the end starts behind the two length bytes. On failure it
  // sets rc, and the caller must not read.
  auto need = [&](u32 back) {
    if (len >= back && len - back >= 2) return true;
    *rc = push(env, EC_DATA_TYPE_MISMATCH, name);
    return false;
  };
  if (n == TUPLE4_FLD_BIGINT_SYS) {
    const u32 p = bigint_pos(d, len);
    // A record too short for the BIGINT yields -1 as the value and not an error, unlike the other
    // trailer fields.
    set_i64(cell, p == 0 ? -1 : static_cast<i64>(le(rec + p, 8)));
  } else if (n >= TUPLE4_FLD_INT_PSEUDO_LO && n <= TUPLE4_FLD_INT_PSEUDO_HI) {
    set_int(cell, INT_PSEUDO_VALUE);
  } else if (n == TUPLE4_FLD_EXTRA_INT) {
    // With the flag set each record has its own value and the host must find it; otherwise one
    // value from the descriptor holds for all.
    if (d->extra_int_flag == 1) {
      auto h = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_EXTRA_INT);
      if (h == nullptr) {
        *rc = no_host(env, name);
        // True says that the field was recognised, even though reading it failed; the failure
        // itself is in rc.
        return true;
      }
      set_int(cell, static_cast<i32>(h(d, rec)));
    } else {
      set_int(cell, static_cast<i32>(d->extra_int_value));
    }
  } else if (n == TUPLE4_FLD_HOST_BIGINT) {
    auto h = hook<tuple4_rec_i64_fn>(d->rollptr_trailer != 0 ? TUPLE4_HOOK_BIGINT_ROLL : TUPLE4_HOOK_BIGINT_PLAIN);
    if (h == nullptr) {
      *rc = no_host(env, name);
      return true;
    }
    set_i64(cell, h(rec));
  } else if (n == TUPLE4_FLD_EXTRA_TRX) {
    // The extra transaction number lies before the row number when that is stored: 13 + 6 + 6 = 25
    // bytes back, or 19 without the row number.
    const u32 back = d->no_row_no != 0 ? 19 : 25;
    if (need(back)) set_i64(cell, le48(rec + len - back));
  } else if (n == TUPLE4_FLD_TRX) {
    if (need(6)) set_i64(cell, le48(rec + len - 6));
  } else if (n == TUPLE4_FLD_ROWID) {
    // This layout has no row number in the trailer, so only the host can supply it.
    if (d->rollptr_trailer != 0 && d->no_row_no != 0) {
      auto h = hook<tuple4_rec_i64_fn>(TUPLE4_HOOK_ROW_NO);
      if (h == nullptr) {
        *rc = no_host(env, name);
        return true;
      }
      set_rowid(cell, h(rec));
    } else {
      // Behind the row number lie 13 bytes in the rollptr layout, but only the 6 bytes of the
      // transaction number in the other.
      const u32 back = d->rollptr_trailer != 0 ? 19 : 12;
      if (need(back)) set_rowid(cell, le48(rec + len - back));
    }
  } else if (n == TUPLE4_FLD_OID) {
    // Emptied first, so that an error return further down leaves no old OID in the cell.
    set_empty_str(cell);
    const u8* src = nullptr;
    if (d->rollptr_trailer == 1) {
      auto h = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_OID_OFF);
      if (h == nullptr) {
        *rc = no_host(env, name);
        return true;
      }
      const u32 off = h(d, rec);
      // The offset comes from the host and is checked before use. Testing off against len first
      // keeps the subtraction from wrapping. With a length of 100, offset 84 just passes and 90
      // fails.
      if (off < 2 || off > len || len - off < OID_BYTES) {
        *rc = push(env, EC_DATA_TYPE_MISMATCH, name);
        return true;
      }
      src = rec + off;
    } else {
      auto h = hook<tuple4_oid_fn>(TUPLE4_HOOK_OID);
      if (h == nullptr) {
        *rc = no_host(env, name);
        return true;
      }
      u16 l = TUPLE4_SCRATCH;
      src = h(env, d, rec, 0, scratch, &l);
      if (src == nullptr) {
        *rc = push(env, EC_DATA_TYPE_MISMATCH, name);
        return true;
      }
    }
    auto* s = reinterpret_cast<nstr*>(cell);
    // The bytes may lie in the scratch buffer, which is given back soon, so they are copied into
    // the cell's inline buffer.
    std::memcpy(s->buf, src, OID_BYTES);
    s->state = DOP_STATE_VALUE;
    s->len = OID_BYTES;
    s->n_blank = 0;
  } else if (n == TUPLE4_FLD_ROWINFO) {
    set_empty_str(cell);
    auto h = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_ROWINFO_OFF);
    if (h == nullptr) {
      *rc = no_host(env, name);
      return true;
    }
    const u32 off = h(d, rec);
    if (off < 2 || off > len || len - off < ROWINFO_READ) {
      *rc = push(env, EC_DATA_TYPE_MISMATCH, name);
      return true;
    }
    const i32 r = nstr_lob_assign_const_ex_fl(env, mem, reinterpret_cast<nstr*>(cell), rec + off, ROWINFO_READ,
                                              "dta/tuple4", __LINE__);
    if (r < 0) *rc = push(env, r, name);
  } else if (n >= TUPLE4_FLD_FBACK_LO && n <= TUPLE4_FLD_FBACK_HI) {
    auto h = hook<tuple4_fback_fn>(TUPLE4_HOOK_FBACK);
    if (h == nullptr) {
      *rc = no_host(env, name);
      return true;
    }
    const i32 r = h(env, -1, mem, n, rec, cell);
    if (r < 0) *rc = push(env, r, name);
  } else {
    // An ordinary column number: rc is 0, the cell is untouched, and the caller has to locate the
    // field itself.
    return false;
  }
  return true;
}

// The plain locator (slot 10).
const u8* locate_plain(qzenv* env, const tuple4_row_desc* d, const u8* rec_ref, u16 n, u8* scratch, u16* len,
                       i32* oor, i32* rc, const char* name) {
  // The length goes in as the size of the scratch buffer and comes back as the length of the
  // field. The bytes must be decoded before the scratch buffer is reused or given back.
  auto h = hook<tuple4_fld_fn>(TUPLE4_HOOK_FLD);
  if (h == nullptr) {
    *rc = no_host(env, name);
    return nullptr;
  }
  *len = TUPLE4_SCRATCH;
  *oor = 0;
  const u8* b = h(env, d, rec_ref, n, scratch, len, oor);
  *rc = check_located(env, b, *len, name);
  return b;
}

// A variable-length field from the start (slot 11) or from the previous
// one (slot 12).
const u8* locate_var(qzenv* env, const tuple4_row_desc* d, const u8* rec_ref, u16 n, u8* scratch, u16* len, i32* oor,
                     u16 prev, u16 prev_off, u16 prev_second, u16* off, u16* second, i32 mode, i32* rc,
                     const char* name) {
  *len = TUPLE4_SCRATCH;
  *oor = 0;
  *off = NONE;
  const u8* b = nullptr;
  // Either marker means there is no field to go on from, so the host walks the record from its
  // start.
  if (prev == NONE || prev == CURSOR_START) {
    auto h = hook<tuple4_fld_locate_fn>(TUPLE4_HOOK_FLD_LOCATE);
    if (h == nullptr) {
      *rc = no_host(env, name);
      return nullptr;
    }
    b = h(env, d, rec_ref, n, scratch, off, len, second, oor, mode);
  } else {
    auto h = hook<tuple4_fld_next_fn>(TUPLE4_HOOK_FLD_NEXT);
    if (h == nullptr) {
      *rc = no_host(env, name);
      return nullptr;
    }
    // Going on from the previous variable field spares the walk over the fields before it. It
    // needs that field's number together with both positions reported for it.
    b = h(env, d, rec_ref, n, scratch, len, prev, prev_off, prev_second, off, second, oor, mode);
  }
  *rc = check_located(env, b, *len, name);
  return b;
}

// Whole-row cursor step: fixed columns by slot 10, variable ones by slot 11
// until a position is known, then slot 12 from the cursor.
const u8* locate_cursor(qzenv* env, const tuple4_row_desc* d, const u8* rec, u16 n, u8* scratch, u16* len, i32* oor,
                        u16* cursor, i32* rc, const char* name) {
  // Fixed columns leave the cursor alone, so it always names a variable column.
  if (!is_var(d, n)) return locate_plain(env, d, rec, n, scratch, len, oor, rc, name);
  u16 off = NONE, second = 0;
  // The next-field hook only goes forward, so a column before the cursor must be searched from the
  // start.
  const bool from_start = cursor[0] == CURSOR_START || n < cursor[0];
  const u8* b = locate_var(env, d, rec, n, scratch, len, oor, from_start ? NONE : cursor[0], cursor[1], cursor[2],
                           &off, &second, 1, rc, name);
  // The cursor moves only when the host reported an offset, and not when a column before it was
  // read. For variable columns 5, 3, 7 the cursor is set to 5, column 3 is read from the start,
  // and 7 still goes on from 5.
  if (*rc == 0 && off != NONE && (!from_start || cursor[0] == CURSOR_START)) {
    cursor[0] = n;
    cursor[1] = off;
    cursor[2] = second;
  }
  return b;
}

// Fills the cells behind the user columns. With own_row the ROWID comes from the caller's row and
// not from the record. Nothing is written before the trailer is known to fit.
i32 read_sys_cells(qzenv* env, const tuple4_row_desc* d, tuple4* t, const u8* rec, u32 len, bool own_row, i64 row,
                   const char* name) {
  if (!trailer_fits(d, len)) return push(env, EC_DATA_TYPE_MISMATCH, name);
  if (d->obj_table == 1 && d->rollptr_trailer != 0) {
    auto oid_off = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_OID_OFF);
    auto info_off = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_ROWINFO_OFF);
    // Both hooks are tested before the first cell is written. The one for the OID matters only if
    // the table has an OID.
    if (info_off == nullptr || (d->oid_absent == 0 && oid_off == nullptr)) return no_host(env, name);
    if (d->oid_absent == 0) {
      const u32 o = oid_off(d, rec);
      if (o < 2 || o > len || len - o < OID_BYTES) return push(env, EC_DATA_TYPE_MISMATCH, name);
      tuple4_set_oid_val(t, rec + o);
    }
    const u32 o = info_off(d, rec);
    if (o < 2 || o > len || len - o < ROWINFO_SET) return push(env, EC_DATA_TYPE_MISMATCH, name);
    tuple4_set_rowinfo_val(t, rec + o);
  }
  auto* mv = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2]);
  i64 row_no = 0;
  if (d->rollptr_trailer != 0) {
    // A row number that isn't stored must come from the host. With own_row its value isn't used,
    // so a missing hook is then no error.
    if (d->no_row_no != 0) {
      auto h = hook<tuple4_rec_i64_fn>(TUPLE4_HOOK_ROW_NO);
      if (h == nullptr && !own_row) return no_host(env, name);
      row_no = h != nullptr ? h(rec) : 0;
    } else {
      row_no = le48(rec + len - 19);
    }
    // For a length of 100 the parts are roll1 at 87, roll2 at 88 to 91, roll3 at 92 and 93, and
    // the transaction number at 94 to 99.
    mv->trx2 = le48(rec + len - 6);
    mv->roll1 = rec[len - 13];
    // The top bit of this number isn't part of the position and is masked off.
    mv->roll2 = static_cast<u32>(le(rec + len - 12, 4)) & 0x7FFFFFFFu;
    mv->roll3 = static_cast<u16>(le(rec + len - 8, 2));
    // For a length of 100 this is offset 75 with a stored row number and 81 without.
    if (d->extra_trx != 0) mv->trx1 = le48(rec + len - (d->no_row_no != 0 ? 19 : 25));
  } else {
    row_no = le48(rec + len - 12);
    // This layout puts its transaction number in trx1, while the rollptr layout puts the one at
    // the same place in trx2. The rollback members are not written here.
    mv->trx1 = le48(rec + len - 6);
    if (d->bigint_sys != 0) {
      const u32 p = bigint_pos(d, len);
      set_i64(t->home[t->n_flds - 3], p == 0 ? -1 : static_cast<i64>(le(rec + p, 8)));
    }
  }
  set_rowid(t->home[t->n_flds - 1], own_row ? row : row_no);
  return 0;
}

// The caller gives the buffer back on each way out, and only after the located bytes are decoded.
u8* new_scratch(qzenv* env, rt_memobj* mem) { return static_cast<u8*>(alloc(env, mem, TUPLE4_SCRATCH, __LINE__)); }

// Reads one field in three stages: pseudo fields are finished by read_pseudo, a column's bytes are
// located by one of three ways, and tuple4_fill_fld_data_low decodes them. The field number gives
// the type, index the cell, and locate the column to look for in rec_ref, so these may differ.
i32 fill_one(qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working, dop_data** cipher, u16 locate,
             const u8* rec, const u8* rec_ref, rt_memobj* mem, const tuple4_row_desc* d, i64 row_id, i32 manual,
             u8* scratch, bool prev_mode, u16 prev, u16 prev_off, u16 prev_second, u16* off, u16* second, char* kind,
             const char* name) {
  // Set first, so that V is reported only when the variable-length locator ran and the new offsets
  // can be used for the next field.
  if (kind != nullptr) *kind = 'F';
  dop_data* cell = home[index];
  i32 rc = 0;
  if (read_pseudo(env, mem, d, rec, field, cell, scratch, &rc, name)) return rc;
  // Pseudo fields are done by now, so a number this high names nothing in this descriptor.
  if (field >= d->n_cols) return push(env, EC_DATA_TYPE_MISMATCH, name);
  u16 len = 0;
  i32 oor = 0;
  const u8* bytes = nullptr;
  // This way comes before the one using the previous field, so kind stays F and a caller's chain
  // of offsets doesn't advance.
  if (manual == 1) {
    const u8* cbytes = nullptr;
    u16 clen = 0;
    len = TUPLE4_SCRATCH;
    bytes = tuple4_nrec_get_nth_fld_cyt_manual(env, d, rec_ref, locate, scratch, &len, &oor, &cbytes, &clen);
    if (bytes == nullptr && len != DOP_REC_FLD_NULL) return push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name);
    // Any length but 0xFFFF means cipher bytes came along. They are kept beside the decoded value,
    // so the caller must have supplied the cipher array.
    if (clen != 0xFFFF) {
      if (cipher == nullptr) return push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name);
      rc = tuple4_fill_from_nrec_cyt_manual(env, mem, index, cbytes, clen, cipher);
      if (rc < 0) return push(env, rc, name);
    }
  } else if (prev_mode && is_var(d, locate)) {
    *kind = 'V';
    bytes = locate_var(env, d, rec_ref, locate, scratch, &len, &oor, prev, prev_off, prev_second, off, second, 0, &rc,
                       name);
  } else {
    bytes = locate_plain(env, d, rec_ref, locate, scratch, &len, &oor, &rc, name);
  }
  if (rc < 0) return rc;
  rc = tuple4_fill_fld_data_low(env, field, index, home, working, rec, mem, d, row_id, cell, bytes, len, oor);
  // -1 is passed on without an entry on the error stack: it says that an out-of-row value was met
  // and there was no working array for its reference.
  if (rc < -1) return push(env, rc, name);
  return rc;
}

}  // namespace

// An empty list contains nothing, so a count of 0 answers 0 without reading ids.
QZ_API i32 tuple4_exec_colid_exist_slct(const u16* ids, u16 count, u16 id) {
  for (u16 i = 0; i < count; ++i)
    if (ids[i] == id) return 1;
  return 0;
}

// Turns located bytes into a cell value. An in-row value goes into the cell directly. For an
// out-of-row one the full value is fetched into the cell and the reference is kept in a node of
// its own at working[index].
QZ_API i32 tuple4_fill_fld_data_low(qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working,
                                    const u8* rec, rt_memobj* mem, const tuple4_row_desc* desc, i64 row_id,
                                    dop_data* cell, const u8* bytes, u16 len, i32 out_of_row) {
  const char* const name = "tuple4_fill_fld_data_low";
  const ntype* t = tuple4_get_nth_fld_ntype(desc, field);
  if (t == nullptr) return push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name);
  const cyt_col_info* x = field < desc->n_cols ? desc->cols[field].cyt : nullptr;
  // A node left from the previous row is freed here; storing a new pointer over it later would
  // lose it.
  if (working != nullptr && working[index] != home[index]) {
    dop_data_free(env, mem, working[index], t->code);
    working[index] = home[index];
  }
  if (out_of_row != 1) {
    const i32 rc = dop_from_rec_fld(env, mem, bytes, len, cell, t);
    if (rc < 0) return push(env, rc, name);
  } else {
    auto fetch = hook<tuple4_outtext_fn>(TUPLE4_HOOK_OUTTEXT);
    if (fetch == nullptr) return no_host(env, name);
    // The reference bytes may lie in the caller's scratch buffer and are needed again below, so
    // the fetched value needs a buffer of its own.
    auto* scratch = static_cast<u8*>(alloc(env, mem, TUPLE4_SCRATCH, __LINE__));
    if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
    u16 vlen = 0;
    i32 rc = fetch(env, scratch, TUPLE4_SCRATCH, bytes, len, &vlen, x);
    // A length above the buffer size means the buffer can't hold the value. The NULL marker is let
    // through, as it isn't a length.
    if (rc >= 0 && vlen > TUPLE4_SCRATCH && vlen != DOP_REC_FLD_NULL) rc = EC_DATA_TYPE_MISMATCH;
    if (rc >= 0) rc = dop_from_rec_fld(env, mem, scratch, vlen, cell, t);
    give_back(env, mem, scratch);
    if (rc < 0) return push(env, rc, name);
    // The value is already in the cell, but there is no place for the reference. Callers take -1
    // as a reason to stop, without an error entry.
    if (working == nullptr) return -1;
    auto* ref = static_cast<dop_data*>(alloc(env, mem, 80, __LINE__));
    if (ref == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
    set_empty_str(ref);
    rc = dop_from_outtext_fld(env, mem, bytes, len, ref, t);
    if (rc < 0) {
      // The node isn't yet in the working array, so nobody else would free it; the field still
      // points home.
      give_back(env, mem, ref);
      return push(env, rc, name);
    }
    // From here the node belongs to the field and goes when the field is reset or filled again.
    working[index] = ref;
  }
  auto lob_read = hook<tuple4_lob_read_fn>(TUPLE4_HOOK_LOB_READ);
  // The notice is optional: without a hook it is left out and no error arises. NULL cells have no
  // data to tell of.
  if ((t->code == NTYPE_BLOB || t->code == NTYPE_CLOB) && lob_read != nullptr && !is_null_state(cell->state)) {
    const qzrd rid{0, 0, row_id};
    // -1 stands for an unknown row, and the host is then given no ROWID.
    lob_read(reinterpret_cast<const nstr*>(cell)->data, field, desc, rec, row_id == -1 ? nullptr : &rid);
  }
  return 0;
}

// Reads a single field with no knowledge of the one before it, so no offsets or kind are reported.
QZ_API i32 tuple4_fill_fld_data(qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working,
                                dop_data** cipher, u16 locate, const u8* rec, const u8* rec_ref, rt_memobj* mem,
                                const tuple4_row_desc* desc, i64 row_id, i32 manual) {
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, "tuple4_fill_fld_data");
  const i32 rc = fill_one(env, field, index, home, working, cipher, locate, rec, rec_ref, mem, desc, row_id, manual,
                          scratch, false, NONE, NONE, NONE, nullptr, nullptr, nullptr, "tuple4_fill_fld_data");
  give_back(env, mem, scratch);
  return rc;
}

// For reading fields in ascending order. Start with 0xFFFF as prev_field; after a call that
// reports V, pass that field with its offset and second value to the next call. After F, keep the
// earlier ones.
QZ_API i32 tuple4_fill_fld_data_with_prev_offset(qzenv* env, u16 field, u16 index, dop_data** home,
                                                 dop_data** working, dop_data** cipher, u16 locate, const u8* rec,
                                                 const u8* rec_ref, rt_memobj* mem, const tuple4_row_desc* desc,
                                                 i64 row_id, i32 manual, u16 prev_field, u16 prev_offset,
                                                 u16 prev_second, u16* offset, u16* second, char* kind) {
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, "tuple4_fill_fld_data_with_prev_offset");
  const i32 rc = fill_one(env, field, index, home, working, cipher, locate, rec, rec_ref, mem, desc, row_id, manual,
                          scratch, true, prev_field, prev_offset, prev_second, offset, second, kind,
                          "tuple4_fill_fld_data_with_prev_offset");
  give_back(env, mem, scratch);
  return rc;
}

// Goes straight to the variable-length locator, without looking for pseudo fields, fixed columns
// or cipher bytes, so locate must name a variable-length column.
QZ_API i32 tuple4_fill_app_fld_data(qzenv* env, u16 field, u16 index, dop_data** home, dop_data** working, u16 locate,
                                    const u8* rec, const u8* rec_ref, rt_memobj* mem, const tuple4_row_desc* desc,
                                    i64 row_id, u16 prev_field, u16 prev_offset, u16 prev_second, u16* offset,
                                    u16* second) {
  const char* const name = "tuple4_fill_app_fld_data";
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
  u16 len = 0;
  i32 oor = 0, rc = 0;
  const u8* b = locate_var(env, desc, rec_ref, locate, scratch, &len, &oor, prev_field, prev_offset, prev_second,
                           offset, second, 0, &rc, name);
  if (rc == 0) rc = tuple4_fill_fld_data_low(env, field, index, home, working, rec, mem, desc, row_id, home[index], b,
                                             len, oor);
  give_back(env, mem, scratch);
  return rc;
}

// For callers that already know the position of the variable field: the host is given var_offset
// and needs no walk through the record.
QZ_API i32 tuple4_fill_fld_data_by_rec_var_offset(qzenv* env, u16 field, u16 index, dop_data** home,
                                                  dop_data** working, u16 locate, const u8* rec, const u8* rec_ref,
                                                  rt_memobj* mem, const tuple4_row_desc* desc, i64 row_id,
                                                  u16 var_offset) {
  const char* const name = "tuple4_fill_fld_data_by_rec_var_offset";
  // Tested before the scratch buffer is allocated, so this return has nothing to give back.
  auto h = hook<tuple4_fld_at_fn>(TUPLE4_HOOK_FLD_AT);
  if (h == nullptr) return no_host(env, name);
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
  u16 len = TUPLE4_SCRATCH;
  i32 oor = 0;
  const u8* b = h(env, desc, rec_ref, locate, var_offset, scratch, &len, &oor);
  i32 rc = check_located(env, b, len, name);
  if (rc == 0) rc = tuple4_fill_fld_data_low(env, field, index, home, working, rec, mem, desc, row_id, home[index], b,
                                             len, oor);
  give_back(env, mem, scratch);
  return rc;
}

// The caller keeps the cursor, three numbers for column, offset and second value, from call to
// call within one record. Null is returned on an error but also for a NULL column, for which the
// length is DOP_REC_FLD_NULL.
QZ_API const u8* tuple4_get_rec_nth_fld(qzenv* env, const tuple4_row_desc* desc, const u8* rec, u16 n, u8* scratch,
                                        u16* len, i32* out_of_row, u16* cursor) {
  i32 rc = 0;
  const u8* b = locate_cursor(env, desc, rec, n, scratch, len, out_of_row, cursor, &rc, "tuple4_get_rec_nth_fld");
  return rc < 0 ? nullptr : b;
}

namespace {

// Every listed column through the cursor (mode 1).
// The second LOB notice of the whole-row reader: asked by the host session
// record's LOB-notice mode 2, given through slot 27 with the cell.
void lob_notice(qzenv* env, const ntype* t, dop_data* cell) {
  if (t->code != NTYPE_BLOB && t->code != NTYPE_CLOB) return;
  if (env == nullptr || env->session == nullptr || env->lob_notice_mode != 2) return;
  // A missing hook is passed over here, since the value has been read and only the notice is left
  // out.
  auto h = hook<tuple4_lob_notice_fn>(TUPLE4_HOOK_LOB_NOTICE);
  if (h != nullptr) h(env, cell);
}

i32 read_columns_cursor(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* d, tuple4* t,
                        const u16* ids, u16 count, u8* scratch, bool notice, const char* name) {
  // The offsets hold for one record only, so each record starts with a fresh cursor.
  u16 cursor[3] = {CURSOR_START, NONE, NONE};
  for (u16 k = 0; k < count; ++k) {
    // The column number is also the cell index: ids 4 and 1 fill cells 4 and 1, not 0 and 1. Cells
    // of columns not listed keep what they had.
    const u16 j = ids != nullptr ? ids[k] : k;
    if (j >= d->n_cols) return push(env, EC_DATA_TYPE_MISMATCH, name);
    u16 len = 0;
    i32 oor = 0, rc = 0;
    const u8* b = locate_cursor(env, d, rec, j, scratch, &len, &oor, cursor, &rc, name);
    if (rc < 0) return rc;
    rc = tuple4_fill_fld_data_low(env, j, j, t->home, t->working, rec, mem, d, -1, t->home[j], b, len, oor);
    // Any negative code ends the row, but -1 gets no entry on the error stack.
    if (rc < 0) return rc < -1 ? push(env, rc, name) : rc;
    if (notice) lob_notice(env, tuple4_get_nth_fld_ntype(d, j), t->home[j]);
  }
  return 0;
}

// The same row walk as with the cursor, but it also handles cipher bytes and passes the caller's
// row number on to the LOB notice.
i32 read_columns_prev(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* d, tuple4* t, i64 row_id,
                      i32 manual, u8* scratch, const char* name) {
  u16 prev = NONE, prev_off = NONE, prev_second = NONE;
  for (u16 j = 0; j < d->n_cols; ++j) {
    u16 off = NONE, second = NONE;
    char kind = 'F';
    const i32 rc = fill_one(env, j, j, t->home, t->working, t->cipher, j, rec, rec, mem, d, row_id, manual, scratch,
                            true, prev, prev_off, prev_second, &off, &second, &kind, name);
    if (rc < 0) return rc;
    // Fixed columns don't break the chain: with columns 0 and 2 variable and 1 fixed, column 2 is
    // located from column 0.
    if (kind == 'V') {
      prev = j;
      prev_off = off;
      prev_second = second;
    }
  }
  return 0;
}

}  // namespace

// Returns a new tuple that the caller must free, or null with the reason in rc. This is the one
// reader that asks for the second LOB notice.
QZ_API tuple4* tuple4_from_nrec(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc, i32* rc) {
  const char* const name = "tuple4_from_nrec";
  *rc = 0;
  tuple4* t = tuple4_space_create(env, mem, desc);
  u8* scratch = t != nullptr ? new_scratch(env, mem) : nullptr;
  // One test covers both allocations, because scratch is null as well when the tuple couldn't be
  // created; tuple4_free accepts the null tuple.
  if (scratch == nullptr) {
    tuple4_free(env, mem, t, desc);
    *rc = EC_OUT_OF_MEMORY;
    return nullptr;
  }
  i32 r = read_columns_cursor(env, mem, rec, desc, t, nullptr, desc->n_cols, scratch, true, name);
  if (r == 0) r = read_sys_cells(env, desc, t, rec, rec_len(rec), false, 0, name);
  give_back(env, mem, scratch);
  // An answer of -1 counts as a failure here too, and the half-read tuple is not handed out.
  if (r < 0) {
    *rc = r;
    tuple4_free(env, mem, t, desc);
    return nullptr;
  }
  return t;
}

// Fills a tuple the caller already has and may use again for the next record. On failure it stays
// with the caller, partly overwritten.
QZ_API i32 tuple4_from_nrec_with_space_low(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                           tuple4* tuple, i32 manual) {
  const char* const name = "tuple4_from_nrec_with_space_low";
  // The cipher cells must exist before the columns are read, since the reader stores cipher bytes
  // in them.
  if (manual == 1) {
    const i32 rc = tuple4_cyt_manual_create(env, mem, tuple);
    if (rc < 0) return rc;
  }
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
  i32 rc = read_columns_prev(env, mem, rec, desc, tuple, -1, manual, scratch, name);
  if (rc == 0) rc = read_sys_cells(env, desc, tuple, rec, rec_len(rec), false, 0, name);
  give_back(env, mem, scratch);
  return rc;
}

QZ_API i32 tuple4_from_nrec_with_space(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                       tuple4* tuple) {
  return tuple4_from_nrec_with_space_low(env, mem, rec, desc, tuple, 0);
}

// For a caller who knows the row number: it goes into the ROWID cell and into the LOB notices
// instead of the one from the record. Whether cipher bytes are read depends on the descriptor
// here, not on an argument.
QZ_API tuple4* tuple4_from_nrec_with_rowid(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                           i64 row_id) {
  const char* const name = "tuple4_from_nrec_with_rowid";
  tuple4* t = tuple4_space_create(env, mem, desc);
  if (t == nullptr) return nullptr;
  const i32 manual = desc->cyt_manual == 1 ? 1 : 0;
  i32 rc = manual == 1 ? tuple4_cyt_manual_create(env, mem, t) : 0;
  u8* scratch = rc == 0 ? new_scratch(env, mem) : nullptr;
  if (rc == 0 && scratch == nullptr) rc = EC_OUT_OF_MEMORY;
  // Each step runs only if those before it succeeded, so one place below gives back the scratch
  // buffer and handles the failure.
  if (rc == 0) rc = read_columns_prev(env, mem, rec, desc, t, row_id, manual, scratch, name);
  if (rc == 0) rc = read_sys_cells(env, desc, t, rec, rec_len(rec), true, row_id, name);
  give_back(env, mem, scratch);
  if (rc < 0) {
    qzerr_stk_push(env, rc, name, 5);
    tuple4_free(env, mem, t, desc);
    return nullptr;
  }
  return t;
}

// Only the listed columns are read, but the system cells are filled in full. The ids may come in
// any order; ascending order lets each variable column be found from the one before.
QZ_API i32 tuple4_part_from_nrec_with_space(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                            tuple4* tuple, u16 count, const u16* ids) {
  const char* const name = "tuple4_part_from_nrec_with_space";
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
  i32 rc = read_columns_cursor(env, mem, rec, desc, tuple, ids, count, scratch, false, name);
  if (rc == 0) rc = read_sys_cells(env, desc, tuple, rec, rec_len(rec), false, 0, name);
  give_back(env, mem, scratch);
  return rc;
}

namespace {

// Common part of the fill functions. It resets the previous record's values, reads the fields in
// list order and then takes the extra INT. After an error the fields read before it keep their new
// values.
i32 fill_data(qzenv* env, tuple4_fillinfo* f, const u8* rec, const u8* rec_ref, rt_memobj* mem,
              const tuple4_row_desc* d, i32 manual, const u16* selection, u16 n_selection, bool by_slct,
              const char* name) {
  // Frees string buffers and redirected nodes of the last record, but keeps the cells that are
  // filled below.
  tuple4_fillinfo_free_ex_no_desc(env, mem, f);
  u8* scratch = new_scratch(env, mem);
  if (scratch == nullptr) return push(env, EC_OUT_OF_MEMORY, name);
  u16 prev = NONE, prev_off = NONE, prev_second = NONE;
  i32 rc = 0;
  const u16 n = f->n_flds < 0 ? 0 : static_cast<u16>(f->n_flds);
  for (u16 i = 0; i < n && rc == 0; ++i) {
    const u16 id = f->fld_nos[i];
    // The selection names the fields to leave out, not the ones to read. Their cells stay as the
    // reset above left them.
    if (by_slct && tuple4_exec_colid_exist_slct(selection, n_selection, id) == 1) continue;
    if (id == TUPLE4_FLD_OID && d->oid_absent == 1) continue;
    // The locator only goes forward, so a lower number than the last variable field is looked up
    // on its own. For variable fields 2, 6, 4 field 6 goes on from 2, 4 uses the plain locator,
    // and the chain stays at 6. The second test lets the first field in, as no number is above
    // NONE.
    bool use_prev = !by_slct && (id > prev || prev == NONE);
    if (id == TUPLE4_FLD_OID) use_prev = !by_slct && !(prev >= TUPLE4_FLD_OID && prev <= TUPLE4_FLD_TRX);
    u16 off = NONE, second = NONE;
    char kind = 'F';
    // The cell index is the position in the list, not the column number as in a tuple.
    rc = fill_one(env, id, i, f->home, f->working, f->cipher, id, rec, rec_ref, mem, d, -1, manual, scratch, use_prev,
                  prev, prev_off, prev_second, &off, &second, &kind, name);
    if (rc == 0 && use_prev && kind == 'V') {
      prev = id;
      prev_off = off;
      prev_second = second;
    }
  }
  give_back(env, mem, scratch);
  if (rc < 0) return rc;
  // This value belongs to the fill-info itself and not to a listed field, so it is read once after
  // the loop.
  if (f->extra_int_flag == 1) {
    auto h = hook<tuple4_rec_u32_fn>(TUPLE4_HOOK_EXTRA_INT);
    if (h == nullptr) return no_host(env, name);
    f->extra_int_value = h(d, rec);
  }
  return 0;
}

}  // namespace

// Uses the chain of previous offsets, which pays when the field numbers ascend.
QZ_API i32 tuple4_fill_data_low(qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                                rt_memobj* mem, const tuple4_row_desc* desc, i32 manual) {
  return fill_data(env, fillinfo, rec, rec_ref, mem, desc, manual, nullptr, 0, false, "tuple4_fill_data_low");
}

// Leaves cipher bytes aside, so the fill-info needs no cipher array.
QZ_API i32 tuple4_fill_data(qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref, rt_memobj* mem,
                            const tuple4_row_desc* desc) {
  return tuple4_fill_data_low(env, fillinfo, rec, rec_ref, mem, desc, 0);
}

// Each field is located on its own here, without the chain of previous offsets, so the order of
// the numbers doesn't matter.
QZ_API i32 tuple4_fill_data_low_by_slct(qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                                        rt_memobj* mem, const tuple4_row_desc* desc, i32 manual,
                                        const u16* selection, u16 n_selection) {
  return fill_data(env, fillinfo, rec, rec_ref, mem, desc, manual, selection, n_selection, true,
                   "tuple4_fill_data_low_by_slct");
}

QZ_API i32 tuple4_fill_data_by_slct(qzenv* env, tuple4_fillinfo* fillinfo, const u8* rec, const u8* rec_ref,
                                    rt_memobj* mem, const tuple4_row_desc* desc, const u16* selection,
                                    u16 n_selection) {
  return tuple4_fill_data_low_by_slct(env, fillinfo, rec, rec_ref, mem, desc, 0, selection, n_selection);
}
