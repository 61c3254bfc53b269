// Row and fill-info lifecycle: clearing between rows, duplicating,
// freeing, field lookups by number and the equality test of fill-infos.
//
// A working cell that points elsewhere than its home cell holds a node
// allocated apart (an out-of-row text reference); resetting such a cell
// frees that node and points it home again.
#include <cstring>

#include "dta/tuple4.h"
#include "os/qzenv.h"
#include "qz/dop.h"
#include "qz/dta_cmp.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

// Marks a field number without a type; callers then skip freeing or clearing by type.
constexpr u16 NO_CODE = 0xFFFF;

// A negative n_flds counts as no entries; converted directly it would become a huge unsigned loop
// limit.
u32 count_of(const tuple4_fillinfo* f) { return f->n_flds < 0 ? 0u : static_cast<u32>(f->n_flds); }

// Two ranges of pseudo fields. Numbers between HOST_BIGINT and EXTRA_TRX answer false and are
// handled by other branches.
bool is_single_block_pseudo(u16 n) {
  return (n >= TUPLE4_PSEUDO_MIN && n <= TUPLE4_FLD_HOST_BIGINT) || n >= TUPLE4_FLD_EXTRA_TRX;
}
bool is_fback(u16 n) { return n >= TUPLE4_FLD_FBACK_LO && n <= TUPLE4_FLD_FBACK_HI; }

// Type code of a field number: columns by their entry, the three pseudo
// fields with a type; NO_CODE for the others.
u16 fld_code(const tuple4_row_desc* d, u16 n) {
  if (n == TUPLE4_FLD_ROWID) return NTYPE_ROWID;
  if (n == TUPLE4_FLD_ROWINFO) return NTYPE_BLOB;
  if (n == TUPLE4_FLD_OID) return NTYPE_VARBINARY;
  // Keeps the index below in range: what is neither a typed pseudo field nor one of the n_cols
  // columns has no code.
  if (n >= TUPLE4_PSEUDO_MIN || n >= d->n_cols) return NO_CODE;
  return d->cols[n].type.code;
}

// Pointing the field home after the free makes a second call do nothing, so the node can't be
// freed twice.
void reset_redirected(qzenv* env, rt_memobj* mem, dop_data** home, dop_data** working, u32 i, u16 code) {
  if (working == nullptr || working[i] == home[i]) return;
  // A node can only be freed by its type, so with NO_CODE the pointer is just set back.
  if (working[i] != nullptr && code != NO_CODE) dop_data_free(env, mem, working[i], code);
  working[i] = home[i];
}

// Covers the user columns only; the working pointers of the system cells are left alone.
void reset_user_fields(qzenv* env, rt_memobj* mem, tuple4* t, const tuple4_row_desc* d) {
  if (t->working == nullptr) return;
  for (u16 i = 0; i < d->n_cols; ++i) reset_redirected(env, mem, t->home, t->working, i, d->cols[i].type.code);
}

// Such tuples end in OID, ROWINFO, MVCC and ROWID, the OID only when oid_absent is 0. Callers
// count back from n_flds on the strength of this test.
bool has_obj_fields(const tuple4_row_desc* d) { return d->obj_table != 0 && d->rollptr_trailer == 1; }

}  // namespace

// Readies a tuple for the next row while keeping its cells. Redirected working cells are reset
// before the home cells, and status decides whether string bytes are the tuple's own.
QZ_API void tuple4_clear_data(qzenv* env, rt_memobj* mem, tuple4* tuple, const tuple4_row_desc* desc) {
  if (desc->marker == TUPLE4_DESC_NO_CONTENTS) return;
  if (desc->cyt_manual == 1) (void)tuple4_cyt_manual_clear(env, mem, nullptr, tuple);
  reset_user_fields(env, mem, tuple, desc);
  // Status 1 means the tuple has storage for its values, so each cell may be cleared through its
  // type. This path returns before the system strings are reset.
  if (tuple->status == 1) {
    for (u16 i = 0; i < desc->n_cols; ++i) dop_data_clear(env, mem, tuple->home[i], &desc->cols[i].type);
    return;
  }
  // Without value storage the strings' bytes belong to someone else.
  for (u16 i = 0; i < desc->n_cols; ++i) {
    const u16 code = desc->cols[i].type.code;
    if (is_str_kind(code)) {
      auto* s = reinterpret_cast<nstr*>(tuple->home[i]);
      // The borrowed pointer is dropped, not freed, and the string goes back to its inline buffer
      // so that the cell doesn't refer to bytes whose owner may release them.
      s->state = DOP_STATE_NULL;
      s->data = s->buf;
    } else {
      dop_data_clear(env, mem, tuple->home[i], &desc->cols[i].type);
    }
  }
  if (has_obj_fields(desc)) {
    set_empty_str(tuple->home[tuple->n_flds - 3]);
    // With 9 fields ROWINFO is cell 6 and the OID cell 5. When the OID is absent that index
    // belongs to something else and must not be touched.
    if (desc->oid_absent == 0) set_empty_str(tuple->home[tuple->n_flds - 4]);
  }
}

// Drops redirected nodes only; the home values stay readable.
QZ_API void tuple4_clear_cpr_fld_data(qzenv* env, rt_memobj* mem, tuple4* tuple, const tuple4_row_desc* desc) {
  if (desc->working_cells != 0) reset_user_fields(env, mem, tuple, desc);
}

// Null arguments are accepted, which lets callers clean up after a failed creation without a test
// of their own.
QZ_API void tuple4_free(qzenv* env, rt_memobj* mem, tuple4* tuple, const tuple4_row_desc* desc) {
  if (desc == nullptr || tuple == nullptr) return;
  // Here the string bytes don't belong to the tuple, so only the block itself goes back.
  if (desc->marker == TUPLE4_DESC_NO_CONTENTS || tuple->status != 1) {
    give_back(env, mem, tuple);
    return;
  }
  // The block goes last, because the steps before it still read the pointers it holds.
  tuple4_cyt_manual_free(env, mem, nullptr, tuple, 0);
  reset_user_fields(env, mem, tuple, desc);
  for (u16 i = 0; i < desc->n_cols; ++i)
    if (is_str_kind(desc->cols[i].type.code)) nstr_clear(env, mem, reinterpret_cast<nstr*>(tuple->home[i]));
  give_back(env, mem, tuple);
}

// The same as tuple4_free for callers without a descriptor: string_flags has one byte for each
// field, system cells included, and nonzero marks a string. With null flags no string is released,
// only the cipher cells and the block.
QZ_API void tuple4_free_no_desc(qzenv* env, rt_memobj* mem, tuple4* tuple, u32 tag, const u8* string_flags) {
  if (tuple == nullptr) return;
  if (tag == TUPLE4_DESC_NO_CONTENTS || tuple->status != 1) {
    give_back(env, mem, tuple);
    return;
  }
  tuple4_cyt_manual_free(env, mem, nullptr, tuple, 0);
  for (u16 i = 0; string_flags != nullptr && i < tuple->n_flds; ++i) {
    if (string_flags[i] == 0) continue;
    // The exact string type isn't known here, so VARCHAR stands for all of them.
    reset_redirected(env, mem, tuple->home, tuple->working, i, NTYPE_VARCHAR);
    nstr_clear(env, mem, reinterpret_cast<nstr*>(tuple->home[i]));
  }
  give_back(env, mem, tuple);
}

// Builds a new tuple with values of its own, which the caller must free. Home cells are the
// source, so the nodes of redirected working cells aren't carried over.
QZ_API tuple4* tuple4_duplicate(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const tuple4* src) {
  tuple4* t = tuple4_space_create(env, mem, desc);
  if (t == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_duplicate", 5);
    return nullptr;
  }
  for (u16 i = 0; i < desc->n_cols; ++i) {
    const i32 rc = dop_data_duplicate(env, mem, t->home[i], src->home[i], desc->cols[i].type.code);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "tuple4_duplicate", 5);
      // The partly filled copy is released as a whole, so the caller gets a complete tuple or
      // null.
      tuple4_free(env, mem, t, desc);
      return nullptr;
    }
  }
  const u16 nf = t->n_flds;
  // The third cell from the end is ROWINFO in one layout and the BIGINT in the other, so each is
  // copied under its own condition and type.
  if (has_obj_fields(desc)) {
    if (desc->oid_absent == 0) (void)dop_data_duplicate(env, mem, t->home[nf - 4], src->home[nf - 4], NTYPE_VARBINARY);
    (void)dop_data_duplicate(env, mem, t->home[nf - 3], src->home[nf - 3], NTYPE_BLOB);
  }
  if (desc->bigint_sys != 0) (void)dop_data_duplicate(env, mem, t->home[nf - 3], src->home[nf - 3], NTYPE_BIGINT);
  (void)dop_data_duplicate(env, mem, t->home[nf - 2], src->home[nf - 2], NTYPE_MVCC);
  (void)dop_data_duplicate(env, mem, t->home[nf - 1], src->home[nf - 1], NTYPE_ROWID);
  return t;
}

// Makes the flags only when the caller's pointer is null, so one array can serve many tuples of
// the same descriptor. If it can't be allocated, the new tuple is freed and the pointer stays
// null.
QZ_API tuple4* tuple4_space_create_with_str_flag_org(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                     u8** string_flags) {
  tuple4* t = tuple4_space_create(env, mem, desc);
  if (t == nullptr || *string_flags != nullptr) return t;
  // One byte for each field, not only for the user columns, because tuple4_free_no_desc walks all
  // n_flds of them.
  auto* flags = static_cast<u8*>(alloc(env, mem, t->n_flds, __LINE__));
  if (flags == nullptr) {
    tuple4_free(env, mem, t, desc);
    return nullptr;
  }
  // System cells that aren't strings must read as 0, and the loop below sets user columns only.
  std::memset(flags, 0, t->n_flds);
  for (u16 i = 0; i < desc->n_cols; ++i) flags[i] = str_flag(&desc->cols[i].type);
  if (has_obj_fields(desc)) {
    u16 f = desc->n_cols;
    // With 5 columns the OID flag is entry 5 and ROWINFO entry 6; without an OID, ROWINFO moves up
    // to entry 5.
    if (desc->oid_absent == 0) flags[f++] = 1;
    flags[f] = 2;
  }
  *string_flags = flags;
  return t;
}

// Empties the values but keeps the entries, their numbers and their cells for the next record.
QZ_API void tuple4_fillinfo_clear_data(qzenv* env, rt_memobj* mem, tuple4_fillinfo* fillinfo,
                                       const tuple4_row_desc* desc) {
  if (desc->cyt_manual == 1) (void)tuple4_fillinfo_cyt_manual_clear(env, mem, nullptr, fillinfo);
  const u32 n = count_of(fillinfo);
  // Redirected nodes go first, so that afterwards each working cell is its home cell and sees the
  // clearing below.
  for (u32 i = 0; i < n && fillinfo->working != nullptr; ++i)
    reset_redirected(env, mem, fillinfo->home, fillinfo->working, i, fld_code(desc, fillinfo->fld_nos[i]));
  for (u32 i = 0; i < n; ++i) {
    const u16 no = fillinfo->fld_nos[i];
    dop_data* cell = fillinfo->home[i];
    if (cell == nullptr) continue;
    if (no == TUPLE4_FLD_ROWINFO || no == TUPLE4_FLD_OID) {
      // The system strings may have been given a buffer of their own.
      nstr_clear(env, mem, reinterpret_cast<nstr*>(cell));
      set_empty_str(cell);
      continue;
    }
    const u16 code = fld_code(desc, no);
    // Fields without a type code, such as the TRX field, keep their old value until they are
    // filled again.
    if (code != NO_CODE) dop_data_clear_ex(env, mem, cell, code);
  }
}

namespace {

// Frees the fill-info completely. Each entry is released according to its field number, then the
// arrays go, and the structure last because the arrays are reached through it.
void fillinfo_free_cells(qzenv* env, rt_memobj* mem, tuple4_fillinfo* f, const tuple4_row_desc* d) {
  tuple4_fillinfo_cyt_manual_free(env, mem, nullptr, f);
  const u32 n = count_of(f);
  for (u32 i = 0; i < n && f->home != nullptr; ++i) {
    const u16 no = f->fld_nos[i];
    dop_data* cell = f->home[i];
    // The string's own buffer must go before the cell, since the pointer to it is stored in the
    // cell.
    if (no == TUPLE4_FLD_ROWINFO || no == TUPLE4_FLD_OID) {
      if (cell != nullptr) nstr_clear(env, mem, reinterpret_cast<nstr*>(cell));
      tuple4_fld_rowid_data_free(env, mem, cell);
    } else if (is_single_block_pseudo(no)) {
      tuple4_fld_rowid_data_free(env, mem, cell);
    } else if (is_fback(no)) {
      (void)tuple4_fld_fback_data_free(env, mem, no, cell);
    } else {
      // Without a descriptor the string flags give the type: flagged entries are freed as VARCHAR,
      // and the others as INT, a type without a separate buffer.
      const u16 code = d != nullptr ? fld_code(d, no)
                                    : (f->str_flags != nullptr && f->str_flags[i] != 0 ? NTYPE_VARCHAR : NTYPE_INT);
      // Must come before the home cell is freed, as redirection is found by comparing the two
      // pointers.
      reset_redirected(env, mem, f->home, f->working, i, code);
      if (cell != nullptr && code != NO_CODE) dop_data_free(env, mem, cell, code);
    }
  }
  give_back(env, mem, f->home);
  give_back(env, mem, f->working);
  // A nonzero caller_array means the number array belongs to the caller and outlives the
  // fill-info.
  if (f->caller_array == 0) give_back(env, mem, f->fld_nos);
  give_back(env, mem, f->str_flags);
  give_back(env, mem, f);
}

}  // namespace

QZ_API void tuple4_fillinfo_free(qzenv* env, rt_memobj* mem, tuple4_fillinfo* fillinfo, const tuple4_row_desc* desc) {
  if (fillinfo != nullptr) fillinfo_free_cells(env, mem, fillinfo, desc);
}

QZ_API void tuple4_fillinfo_free_no_desc(qzenv* env, rt_memobj* mem, tuple4_fillinfo* fillinfo) {
  if (fillinfo != nullptr) fillinfo_free_cells(env, mem, fillinfo, nullptr);
}

// Despite its name it releases only what hangs on the cells: cipher state, redirected nodes and
// string buffers. Cells, arrays and the structure stay usable.
QZ_API void tuple4_fillinfo_free_ex(qzenv* env, rt_memobj* mem, tuple4_fillinfo* fillinfo,
                                    const tuple4_row_desc* desc) {
  if (desc->cyt_manual == 1) (void)tuple4_fillinfo_cyt_manual_clear(env, mem, nullptr, fillinfo);
  const u32 n = count_of(fillinfo);
  for (u32 i = 0; i < n; ++i) {
    const u16 no = fillinfo->fld_nos[i];
    if (no >= TUPLE4_PSEUDO_MIN || no >= desc->n_cols) continue;
    const ntype& t = desc->cols[no].type;
    reset_redirected(env, mem, fillinfo->home, fillinfo->working, i, t.code);
    // Only strings with flag 2 are cleared here; those with flag 1 keep their content.
    if (str_flag(&t) == 2) nstr_clear(env, mem, reinterpret_cast<nstr*>(fillinfo->home[i]));
  }
}

// Serves the record readers, which call it before filling the same fill-info again. Unlike the
// variant with a descriptor it clears strings with any nonzero flag. Without flags only the cipher
// state is cleared.
QZ_API void tuple4_fillinfo_free_ex_no_desc(qzenv* env, rt_memobj* mem, tuple4_fillinfo* fillinfo) {
  (void)tuple4_fillinfo_cyt_manual_clear(env, mem, nullptr, fillinfo);
  const u32 n = count_of(fillinfo);
  for (u32 i = 0; i < n && fillinfo->str_flags != nullptr; ++i) {
    const u16 no = fillinfo->fld_nos[i];
    if (is_single_block_pseudo(no) || fillinfo->str_flags[i] == 0) continue;
    reset_redirected(env, mem, fillinfo->home, fillinfo->working, i, NTYPE_VARCHAR);
    nstr_clear(env, mem, reinterpret_cast<nstr*>(fillinfo->home[i]));
  }
}

// Gives the home cell, not the working one, and null when the number isn't listed.
QZ_API dop_data* tuple4_fillinfo_get_nth_fld(const tuple4_fillinfo* fillinfo, u16 number) {
  i16 pos = 0;
  return tuple4_colid_is_in_fillinfo(fillinfo, number, &pos) != 0 ? fillinfo->home[pos] : nullptr;
}

// A linear search in which the first of several equal numbers wins. The position is written only
// on a hit, and a negative count finds nothing.
QZ_API i32 tuple4_colid_is_in_fillinfo(const tuple4_fillinfo* fillinfo, u16 number, i16* position) {
  for (i16 i = 0; i < fillinfo->n_flds; ++i) {
    if (fillinfo->fld_nos[i] == number) {
      *position = i;
      return 1;
    }
  }
  return 0;
}

namespace {

// Cipher bytes go before the working cell and that before the home cell, so what gets compared is
// the stored form where there is one.
const dop_data* value_of(const tuple4_fillinfo* f, u32 i) {
  if (f->cipher != nullptr && f->cipher[i] != nullptr) return f->cipher[i];
  if (f->working != nullptr) return f->working[i];
  return f->home[i];
}

}  // namespace

// Compares entry by entry and takes the count and the numbers from a alone, so b must list the
// same fields in the same order.
QZ_API i32 tuple4_fillinfo_is_same_for_assert(qzenv* env, const tuple4_row_desc* desc, const tuple4_fillinfo* a,
                                              const tuple4_fillinfo* b) {
  u64 saved = 0;
  // The flag is cleared first so that, when seen set in the loop, it comes from this comparison.
  // The caller's setting is put back at the end.
  if (env != nullptr) {
    saved = env->cmp_state & DTA_CMP_STATE_BLANK_DIFF;
    env->cmp_state &= ~u64{DTA_CMP_STATE_BLANK_DIFF};
  }
  i32 same = 1;
  const u32 n = count_of(a);
  for (u32 i = 0; i < n && same == 1; ++i) {
    const u16 code = fld_code(desc, a->fld_nos[i]);
    // LOBs and fields without a type are passed over, so a difference there doesn't show in the
    // result.
    if (code == NO_CODE || code == NTYPE_BLOB || code == NTYPE_CLOB) continue;
    const dop_data* cipher_a = a->cipher != nullptr ? a->cipher[i] : nullptr;
    // Cipher bytes aren't valid values of the column's type, so they are compared as plain binary.
    const u16 cmp_code = cipher_a != nullptr ? NTYPE_VARBINARY : code;
    if (dop_is_same(env, cmp_code, value_of(a, i), value_of(b, i)) == 0) same = 0;
    // Values that count as equal but differ in blanks are reported through this flag. For this
    // test they are different; without an env that difference can't be seen.
    if (env != nullptr && (env->cmp_state & DTA_CMP_STATE_BLANK_DIFF) != 0) same = 0;
  }
  if (same == 1 && a->extra_int_flag == 1) same = a->extra_int_value == b->extra_int_value ? 1 : 0;
  // Only this one bit is restored; other bits changed during the comparisons stay.
  if (env != nullptr) env->cmp_state = (env->cmp_state & ~u64{DTA_CMP_STATE_BLANK_DIFF}) | saved;
  return same;
}
