// Batches from row descriptors and single rows into batch rows: the
// columns of a descriptor (with the system columns a caller asks for) and
// the values of a row tuple or an index key, written through the columns'
// set routines.
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "os/qzenv.h"
#include "qz/row.h"

namespace {

constexpr u32 WORK_DESC = 8192;  // type codes gathered per creator
constexpr u32 WORK_TRX = 4096;
constexpr u32 WORK_ROWID = 2048;
// Placeholder codes for creating a batch whose real codes are filled in afterwards. It is as long
// as the largest limit, so it covers any column count the creators let through.
const u16 k_no_types[WORK_DESC] = {};

// The descriptor's n column codes plus the extra codes, when they fit the
// creator's work array.
bdta3* create_from(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const u16* extra, u32 n_extra, u32 room,
                   const char* file, i32 line) {
  const u32 n = desc->n_cols;
  // The extra columns count against the limit too: with room for 2048, a descriptor of 2047
  // columns and a ROWID fits, and one of 2048 does not. The second test keeps the cast to u16
  // below from losing bits.
  if (n + n_extra > room || n + n_extra > 0xFFFFu) return nullptr;
  // The codes are written in place of the created batch's (no work array
  // on the stack).
  bdta3* b = bdta3_create_ex(env, mem, static_cast<u16>(n + n_extra), k_no_types, file, line);
  if (b == nullptr) return nullptr;
  for (u32 i = 0; i < n; ++i) b->types[i] = tuple4_get_nth_fld_ntype(desc, static_cast<u16>(i))->code;
  // The extra codes follow the descriptor's columns, so the first one is at index n. The row
  // routines depend on this order.
  for (u32 i = 0; i < n_extra; ++i) b->types[n + i] = extra[i];
  return b;
}

// Fields first .. first + count - 1 of the tuple into columns col0 ...
i32 put_fields(qzenv* env, rt_memobj* mem, const tuple4* t, u32 first, u32 count, bdta3* b, u32 row, u32 col0,
               const char* name) {
  // Stops at the first field that fails and leaves the columns already written as they are. The
  // bounds are the caller's to check, through fits().
  for (u32 k = 0; k < count; ++k) {
    const i32 rc = bdta3_put_fld_data(env, b, t->home[first + k], mem, row, static_cast<u16>(col0 + k));
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
  }
  return 0;
}

// A ROWID value of state 1 from the tuple's last field, whatever its state.
i32 put_rowid(qzenv* env, rt_memobj* mem, const tuple4* t, bdta3* b, u32 row, u32 col, const char* name) {
  // The ROWID is the last field, so the tuple needs at least one; callers have passed fits()
  // before.
  const dop_rowid* src = reinterpret_cast<const dop_rowid*>(t->home[t->n_flds - 1]);
  dop_rowid v{};
  v.state = DOP_STATE_VALUE;
  qzrd in;
  std::memcpy(&in, src->value, sizeof in);
  // Only node, partition and row are carried over. The other members of the value stay zero.
  qzrd out{};
  out.node = in.node;
  out.partition = in.partition;
  out.row = in.row;
  std::memcpy(v.value, &out, sizeof out);
  const i32 rc = bdta3_put_fld_data(env, b, &v, mem, row, static_cast<u16>(col));
  if (rc < 0) qzerr_stk_push(env, rc, name, 5);
  return rc;
}

// The tuple must hold its two last fields and fit the batch's columns.
bool fits(const tuple4* t, const bdta3* b, u32 cols_needed) {
  // Callers work out cols_needed by subtracting from n_flds before this check. With a single
  // field, n_flds - 2u wraps to a huge number, but the n_flds test refuses the tuple whatever that
  // number is.
  return t != nullptr && t->home != nullptr && t->n_flds >= 2 && cols_needed <= b->n_cols;
}

}  // namespace

QZ_API bdta3* bdta3_create_by_desc_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc, const char* file,
                                      i32 line) {
  u16 extra[2];
  u32 n_extra = 0;
  // Both conditions are needed for the system columns. A descriptor of 3 columns then gives a
  // batch of 5, or of 4 when oid_absent is set, with the BLOB last in either case.
  if (desc->obj_table == 1 && desc->rollptr_trailer != 0) {
    if (desc->oid_absent == 0) extra[n_extra++] = NTYPE_VARBINARY;
    extra[n_extra++] = NTYPE_BLOB;
  }
  return create_from(env, mem, desc, extra, n_extra, WORK_DESC, file, line);
}

QZ_API bdta3* bdta3_create_by_desc_with_trxid_rowid_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                       const char* file, i32 line) {
  // The transaction id comes before the ROWID, the order of the last two fields of a tuple, so
  // that bdta3_assign_one_row_by_tuple_with_trxid_rowid can copy fields straight across.
  const u16 extra[] = {NTYPE_BIGINT, NTYPE_ROWID};
  return create_from(env, mem, desc, extra, 2, WORK_TRX, file, line);
}

QZ_API bdta3* bdta3_create_by_desc_with_rowid_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                 i32 with_trx, const char* file, i32 line) {
  const u16 both[] = {NTYPE_BIGINT, NTYPE_ROWID};
  // Without the transaction id the list starts one entry later, which leaves only the ROWID.
  return with_trx != 0 ? create_from(env, mem, desc, both, 2, WORK_ROWID, file, line)
                       : create_from(env, mem, desc, both + 1, 1, WORK_ROWID, file, line);
}

QZ_API bdta3* bdta3_create_by_desc_with_raftid_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                  const char* file, i32 line) {
  const u16 extra[] = {NTYPE_INT};
  return create_from(env, mem, desc, extra, 1, WORK_TRX, file, line);
}

// The columns are the index's keys in key order, then an optional INT, then a ROWID. With 2 keys
// and the flag set, n is 4, the INT is column 2 and the ROWID column 3.
QZ_API bdta3* bdta3_create_by_desc_key_ex(qzenv* env, rt_memobj* mem, const tuple4_row_desc* index_desc,
                                          const char* file, i32 line) {
  const u32 keys = index_desc->n_keys;
  const bool extra_int = index_desc->extra_int_flag == 1;
  const u32 n = keys + (extra_int ? 1 : 0) + 1;
  if (n > WORK_ROWID) return nullptr;
  bdta3* b = bdta3_create_ex(env, mem, static_cast<u16>(n), k_no_types, file, line);
  if (b == nullptr) return nullptr;
  // A key names a table column by number, and the type is taken from that column's entry.
  for (u32 k = 0; k < keys; ++k) b->types[k] = index_desc->cols[index_desc->keys[k].col_no].type.code;
  if (extra_int) b->types[keys] = NTYPE_INT;
  b->types[n - 1] = NTYPE_ROWID;
  return b;
}

QZ_API i32 bdta3_assign_one_row_by_tuple(qzenv* env, rt_memobj* mem, const tuple4* tuple, bdta3* batch,
                                         u32 row) {
  static const char name[] = "bdta3_assign_one_row_by_tuple";
  // The last two fields are not copied, so a tuple of 5 fields needs only 3 columns in the batch.
  if (!fits(tuple, batch, tuple != nullptr ? tuple->n_flds - 2u : 0)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  const i32 rc = put_fields(env, mem, tuple, 0, tuple->n_flds - 2u, batch, row, 0, name);
  if (rc < 0) return rc;
  // The row is counted only after all its fields are in, so a failed row leaves n_rows unchanged.
  // The count is raised whatever row was given, so each row should be filled once.
  ++batch->n_rows;
  return 0;
}

QZ_API i32 bdta3_assign_one_row_by_tuple_with_rowid(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                                    bdta3* batch, u32 row) {
  static const char name[] = "bdta3_assign_one_row_by_tuple_with_rowid";
  // One column more than the plain version, for the ROWID. With 5 fields, fields 0 to 2 go to
  // columns 0 to 2 and field 4 goes to column 3; field 3, the transaction id, is left out.
  if (!fits(tuple, batch, tuple != nullptr ? tuple->n_flds - 1u : 0)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  i32 rc = put_fields(env, mem, tuple, 0, tuple->n_flds - 2u, batch, row, 0, name);
  if (rc < 0) return rc;
  ++batch->n_rows;
  rc = put_rowid(env, mem, tuple, batch, row, tuple->n_flds - 2u, name);
  return rc < 0 ? rc : 0;
}

QZ_API i32 bdta3_assign_one_row_by_tuple_with_trxid_rowid(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                                          bdta3* batch, u32 row) {
  static const char name[] = "bdta3_assign_one_row_by_tuple_with_trxid_rowid";
  // Every field has a column of its own here, the last two included, so the batch needs n_flds
  // columns.
  if (!fits(tuple, batch, tuple != nullptr ? tuple->n_flds : 0)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  const i32 rc = put_fields(env, mem, tuple, 0, tuple->n_flds, batch, row, 0, name);
  if (rc < 0) return rc;
  ++batch->n_rows;
  return 0;
}

QZ_API i32 bdta3_assign_one_row_by_tuple_key(qzenv* env, rt_memobj* mem, const tuple4_key* key, bdta3* batch,
                                             u32 row) {
  static const char name[] = "bdta3_assign_one_row_by_tuple_key";
  // The batch may have more columns than the key has fields; the columns past the key are not
  // written.
  if (key == nullptr || key->items == nullptr || key->n_flds > batch->n_cols)
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  for (u16 k = 0; k < key->n_flds; ++k) {
    const i32 rc = bdta3_put_fld_data(env, batch, key->items[k].value, mem, row, k);
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
  }
  ++batch->n_rows;
  return 0;
}

QZ_API i32 bdta3_assign_one_row_by_tuple_ex(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                            bdta3* batch, u32 row, u32 col0) {
  static const char name[] = "bdta3_assign_one_row_by_tuple_ex";
  // The tuple takes the columns from col0 to col0 + n_flds - 1, so several tuples can share one
  // batch row side by side.
  if (!fits(tuple, batch, tuple != nullptr ? col0 + tuple->n_flds : 0)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  const u32 n = tuple->n_flds;
  // Only the fields before the last two are copied as they are. The transaction id and the ROWID
  // are rebuilt below as plain typed values. n_rows is not changed here, so counting the row is
  // left to the caller.
  i32 rc = put_fields(env, mem, tuple, 0, n - 2, batch, row, col0, name);
  if (rc < 0) return rc;
  // The transaction id: with the roll-pointer trailer the field's 8 bytes
  // at the value offset of a typed value (the mvcc cell's second id, the
  // one that trailer stores), else its first 8 bytes.
  dop_int64 trx{};
  trx.state = DOP_STATE_VALUE;
  const u8* f = reinterpret_cast<const u8*>(tuple->home[n - 2]);
  // memcpy is used because the id's place in the field need not be aligned for an 8-byte read.
  std::memcpy(&trx.value, desc->rollptr_trailer != 0 ? f + offsetof(dop_int64, value) : f, 8);
  rc = bdta3_put_fld_data(env, batch, &trx, mem, row, static_cast<u16>(col0 + n - 2));
  if (rc < 0) {
    qzerr_stk_push(env, rc, name, 5);
    return rc;
  }
  return put_rowid(env, mem, tuple, batch, row, col0 + n - 1, name);
}

QZ_API i32 bdta3_fill_from_tuple(qzenv* env, rt_memobj* mem, const tuple4* tuple, bdta3* batch, u32 row) {
  return bdta3_assign_one_row_by_tuple(env, mem, tuple, batch, row);
}

QZ_API i32 bdta3_fill_from_tuple_ex(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                    bdta3* batch, u32 row, u32 col0) {
  return bdta3_assign_one_row_by_tuple_ex(env, mem, tuple, desc, batch, row, col0);
}
