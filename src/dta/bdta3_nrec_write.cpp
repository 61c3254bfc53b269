// Writing batch rows as stored row records: normal fields straight into
// the record (plain, encrypted or compressed), appended fields with their
// headers (all of them: nothing is trimmed), the trailer taken from the
// arguments or from the batch's system columns, and the length prefix.
//
// A record is bounded by half the page size.  Before a field's bytes go
// into the record, the bytes it can take are checked against that bound
// (cipher texts and compressed forms are made apart and checked before
// they are copied), so only the fixed part of a trailer can run past it:
// the caller's buffer needs half a page plus BDTA3_NREC_ROOM bytes.
#include <cstring>

#include "dta/bdta3_nrec.h"
#include "dta/tuple4.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

using namespace bdta3_nrec;

namespace {

constexpr const char* WRITE_NAME = "bdta3_write_data_to_nrec";
constexpr const char* APP_NAME = "bdta3_write_app_data_to_nrec";
constexpr const char* CONVERT_NAME = "bdta3_convert_to_nrec";
constexpr const char* WITH_LEN_NAME = "bdta3_to_rec_fld_with_len";
constexpr const char* APP_FLD_NAME = "bdta3_to_rec_app_fld_with_len";
constexpr const char* BARE_NAME = "bdta3_to_rec_fld";
// The entry points that are given no record bound pass this, so their callers must size the buffer
// themselves.
constexpr u32 NO_LIMIT = 0x7FFFFFFFu;
constexpr u32 CIPHER_SCRATCH = 1724;  // larger values encrypt into a block of the memory object
constexpr u32 ROOM = 2;               // plain bytes are produced past the widest prefix

i32 fail(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

bool fixed_type(u16 code) { return tuple4_detail::is_fixed(code); }

// The record-field form of n plain bytes of an encrypted column into *out
// (the scratch area or a block kept in *block).  0, EC_OUT_OF_MEMORY or
// EC_FAIL_TO_ENCRYPT.
struct cipher_out {
  qzenv* env;
  // Borrowed and may be null; it is needed only for values too long for the scratch area.
  rt_memobj* mem;
  u8* block = nullptr;
  cipher_out(qzenv* e, rt_memobj* m) : env(e), mem(m) {}
  // The block goes back on every exit path, so the pointer that run hands out is good only while
  // this object lives.
  ~cipher_out() { tuple4_detail::give_back(env, mem, block); }
  cipher_out(const cipher_out&) = delete;
  cipher_out& operator=(const cipher_out&) = delete;

  // The caller's scratch must hold CIPHER_SCRATCH + NREC_CIPHER_EXTRA bytes. Call it once per
  // object, since block remembers a single allocation.
  i32 run(const tuple4_col& col, const u8* plain_bytes, u32 n, u8* scratch, const u8** out, u32* clen) {
    // The cipher call takes and returns 16-bit lengths, so n plus the cipher's extra bytes has to
    // stay within 0xFFFF.
    if (n > 0xFFFF - NREC_CIPHER_EXTRA) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
    const u32 room = n + NREC_CIPHER_EXTRA;
    u8* buf = scratch;
    if (n > CIPHER_SCRATCH) {
      // Without a memory object a value over 1724 bytes ends as EC_OUT_OF_MEMORY, while shorter
      // ones still work.
      block = mem != nullptr ? static_cast<u8*>(mem->alloc(env, mem->ctx, room, "dta/bdta3", __LINE__)) : nullptr;
      if (block == nullptr) return EC_OUT_OF_MEMORY;
      buf = block;
    }
    // Preset to a value that counts as failure, so a call that never sets the length is caught by
    // the test below.
    u16 c = 0xFFFF;
    nrec_encrypt_it(env, col.cyt, &col.type, plain_bytes, static_cast<u16>(n), buf, &c);
    if (c == 0xFFFF || c > room) return EC_FAIL_TO_ENCRYPT;
    *out = buf;
    *clen = c;
    return 0;
  }
};

// Both are required: a column flagged as encrypted but without cipher information is stored plain.
bool encrypted(const tuple4_col& col) { return col.encrypted != 0 && col.cyt != nullptr; }

// One appended field at `at` with `room` bytes before the record's bound;
// *adv the bytes taken.
i32 write_app(qzenv* env, rt_memobj* mem, void* cell, const tuple4_col& col, u8* at, u32 room, bool strict,
              bool outtext, u32* adv) {
  if (cell == nullptr) {
    if (room < 1) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
    // A NULL is one header byte: the short-form bit 0x80, state bits 3 << 5 = 0x60, and length 0.
    // No value bytes follow.
    at[0] = 0xE0;
    *adv = 1;
    return 0;
  }
  const u32 bound = plain_bound(cell, col.type);
  // The plain bytes are staged ROOM bytes in, before the header size is known, so the staged end
  // must fit too: a bound of 5 needs 7 bytes of room even though the finished field takes 6.
  if (bound > MAX_APP || ROOM + bound > room) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  u32 n = 0;
  u8 state = 0;
  i32 rc = plain(env, at + ROOM, cell, col.type, flavour::APP, strict, outtext, &n, &state, APP_FLD_NAME);
  if (rc < 0) return rc;
  const u8* bytes = at + ROOM;
  u8 scratch[CIPHER_SCRATCH + NREC_CIPHER_EXTRA];
  // Declared outside the branch because bytes may point into its block until the final move.
  cipher_out enc(env, mem);
  if (encrypted(col)) {
    rc = enc.run(col, at + ROOM, n, scratch, &bytes, &n);
    if (rc < 0) return rc;
  }
  // Checked again because encryption can make the value longer than the plain bound tested above.
  if (n > MAX_APP) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  // The short header keeps the length in five bits, so 31 is the largest it can hold.
  const u32 h = n <= 31 ? 1 : 2;
  if (h + n > room) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  if (h == 1) {
    // With state 0 and n = 20 this gives 0x80 | 0x14 = 0x94.
    at[0] = static_cast<u8>(0x80 | (state << 5) | n);
  } else {
    // The top bit stays clear to mark the two-byte form, and the high part of the length goes
    // below the state bits. With state 0 and n = 300 the bytes are 0x01 0x2C.
    at[0] = static_cast<u8>((state << 5) | (n >> 8));
    at[1] = static_cast<u8>(n);
  }
  // Plain bytes sit at at + 2 and shift down by one under a short header, so source and target can
  // overlap.
  std::memmove(at + h, bytes, n);
  *adv = h + n;
  return 0;
}

// Each field has two state bits, four fields to a byte, starting at record byte 2. Position 5 with
// state 3 ORs 0x0C into byte 3. Bits are only ever added, so the area must be zeroed before the
// first field is written.
void set_bits(u8* rec, u16 position, u8 bits) {
  rec[2 + position / 4] = static_cast<u8>(rec[2 + position / 4] | (bits << ((position % 4) * 2)));
}

// One field at record position `position` with the record bounded at
// `limit` bytes.  Failures come back unpushed by this level.
i32 write_field(qzenv* env, rt_memobj* mem, void* cell, const tuple4_row_desc* desc, u8* rec, u32* pos,
                u16 position, const u32* fixed_flags, bool strict, bool bitmap, bool outtext, u32 limit) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge room.
  if (*pos > limit) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  // Fields are stored in record order; pos_map turns a record position into the column number that
  // indexes cols and fixed_flags.
  const u16 c = desc->pos_map[position];
  const tuple4_col& col = desc->cols[c];
  const ntype& type = col.type;
  u8* at = rec + *pos;
  const u32 room = limit - *pos;
  // Appended fields carry their state in their own header, so no bits are set for them in the
  // record header.
  if (c >= desc->n_normal) {
    u32 adv = 0;
    const i32 rc = write_app(env, mem, cell, col, at, room, strict, outtext, &adv);
    if (rc < 0) return rc;
    *pos += adv;
    return 0;
  }
  const bool packed = is_compressed(desc, c, bitmap);
  // An uncompressed fixed-width value has no prefix and is built in place; anything else is staged
  // past the prefix.
  const u32 staged = packed || !fixed_type(type.code) ? ROOM : 0;  // where the plain bytes go
  // A NULL in a compressed column stores no bytes and needs no room. Other NULLs are still
  // measured, because a fixed-width one keeps its reserved width.
  if (!(packed && cell == nullptr) && staged + plain_bound(cell, type) > room)
    return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  u32 len = 0;
  u8 state = 0;
  if (packed) {
    if (cell == nullptr) {
      state = STATE_NULL;
    } else {
      u32 n = 0;
      u8 ignored = 0;
      i32 rc = plain(env, at + ROOM, cell, type, flavour::BARE, true, outtext, &n, &ignored, BARE_NAME);
      if (rc < 0) return rc;
      // The caller's flags, indexed by column rather than by position, override what the type
      // says.
      const bool fixed_flag = fixed_flags != nullptr ? fixed_flags[c] != 0 : fixed_type(type.code);
      u8 work[WORK];
      // Input and output areas overlap in the record, so the result has to be built apart, in
      // work, before it is copied. The state that reaches the header bits comes from here, not
      // from plain.
      rc = compress(env, mem, at + ROOM, n, type, fixed_flag, bitmap, at, work, &len, &state);
      if (rc < 0) return rc;
    }
  } else {
    const bool fixed = fixed_type(type.code);
    u32 n = 0;
    u8* bytes = fixed ? at : at + ROOM;
    i32 rc = plain(env, bytes, cell, type, flavour::NORMAL, strict, outtext, &n, &state, WITH_LEN_NAME);
    if (rc < 0) return rc;
    // Otherwise whatever the buffer held before would be stored, or encrypted, as part of the
    // record.
    if (cell == nullptr && n != 0) std::memset(bytes, 0, n);  // the reserved width of a NULL
    const u8* stored = bytes;
    u8 scratch[CIPHER_SCRATCH + NREC_CIPHER_EXTRA];
    cipher_out enc(env, mem);
    // A fixed-width NULL is encrypted as well, since its zeroed bytes are stored at full width; a
    // variable NULL has no bytes to encrypt.
    if (encrypted(col) && (fixed || state != STATE_NULL)) {
      rc = enc.run(col, bytes, n, scratch, &stored, &n);
      if (rc < 0) return rc;
    }
    if (fixed) {
      if (n > room) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
      // Only an encrypted value lies elsewhere; a plain one is already in place.
      if (stored != at) std::memcpy(at, stored, n);
      len = n;
    } else if (state != STATE_NULL) {
      // The earlier check covered the plain length only; the cipher text may be longer, and its
      // prefix is counted here too.
      if (n > MAX_VAR || prefix_len(n) + n > room) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
      const u32 k = put_prefix(at, n);
      std::memmove(at + k, stored, n);
      len = k + n;
    }
  }
  set_bits(rec, position, state);
  *pos += len;
  // The position moves only on success, so a failed field leaves *pos as it was.
  return 0;
}

// Lowest byte first, and bytes above n are dropped: 0x0102 in 6 bytes becomes 02 01 00 00 00 00,
// and a 6-byte field keeps the low 48 bits.
void put_le(u8* p, u64 v, u32 n) {
  for (u32 i = 0; i < n; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// The cell of batch column col at row, checked to exist in the storage
// class of type code `code`.
i32 cell_of(bdta3* b, u32 row, u32 col, u16 code, void** cell) {
  // Both checks must pass before the pointer is fetched. On failure *cell is left untouched; on
  // success it may still be null.
  if (!column_serves(b, col, code) || !row_serves(b, col, row)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  *cell = bdta3_get_fld_ptr(b, row, static_cast<u16>(col));
  return 0;
}

// Two layouts. With a rollptr trailer or no row number, the numbers come from the arguments;
// otherwise they are read from the last columns of the batch. Only the BLOB part is checked here
// against the limit, and the caller checks the final position.
i32 write_trailer(qzenv* env, bdta3* b, u32 row, u16 col_offset, const tuple4_row_desc* desc, u8* rec, u32* pos,
                  i64 row_no, i64 trx, i64 extra_trx, u32 limit) {
  u8* at = rec + *pos;
  if (desc->rollptr_trailer != 0 || desc->no_row_no != 0) {
    if (desc->rollptr_trailer != 0 && desc->obj_table != 0) {
      // These system columns follow the table's own columns in the batch, shifted by the same
      // col_offset.
      u32 c = u32{desc->n_cols} + col_offset;
      void* cell = nullptr;
      if (desc->oid_absent == 0) {
        // The index advances only when this column is present, so the BLOB is looked up in the
        // next column, or in this one if it is absent.
        i32 rc = cell_of(b, row, c++, NTYPE_VARBINARY, &cell);
        if (rc < 0) return rc;
        const auto* s = static_cast<const bdta3_str_cell*>(cell);
        if (s == nullptr || s->len < 16) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
        std::memcpy(at, s->data, 16);
        at += 16;
      }
      i32 rc = cell_of(b, row, c, NTYPE_BLOB, &cell);
      if (rc < 0) return rc;
      if (cell == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      ntype blob{};
      blob.code = NTYPE_BLOB;
      // Measured from the start of the record, because the 16 bytes above may already have moved
      // at.
      if (static_cast<u64>(at - rec) + plain_bound(cell, blob) > limit) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
      u32 n = 0;
      u8 state = 0;
      rc = plain(env, at, cell, blob, flavour::NORMAL, false, false, &n, &state, WITH_LEN_NAME);
      if (rc < 0) return rc;
      at += n;
    }
    if (desc->extra_trx != 0) {
      put_le(at, static_cast<u64>(extra_trx), 6);
      at += 6;
    }
    // The flag is negative: zero means the row number is stored.
    if (desc->no_row_no == 0) {
      put_le(at, static_cast<u64>(row_no), 6);
      at += 6;
    }
    static const u8 ABSENT[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
    std::memcpy(at, ABSENT, 7);
    put_le(at + 7, static_cast<u64>(trx), 6);
    // 7 fixed bytes plus the 6-byte transaction id. With extra_trx and the row number present, the
    // numeric part is 6 + 6 + 13 = 25 bytes.
    at += 13;
  } else {
    const u32 n = b->n_cols;
    // The columns are counted back from the end, so too small a count would wrap n - 2 or n - 3 to
    // a huge index.
    if (n < (desc->bigint_sys != 0 ? 3u : 2u)) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
    void* cell = nullptr;
    if (desc->bigint_sys != 0) {
      const i32 rc = cell_of(b, row, n - 3, NTYPE_BIGINT, &cell);
      if (rc < 0) return rc;
      i64 v = 0;
      // A NULL system cell is stored as zero, here and for the two values below.
      if (cell != nullptr) std::memcpy(&v, cell, 8);
      put_le(at, static_cast<u64>(v), 8);
      at += 8;
    }
    if (desc->placeholder_rollptr != 0) {
      static const u8 ABSENT[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
      std::memcpy(at, ABSENT, 7);
      at += 7;
    }
    i32 rc = cell_of(b, row, n - 1, NTYPE_ROWID, &cell);
    if (rc < 0) return rc;
    qzrd r{};
    if (cell != nullptr) std::memcpy(&r, cell, sizeof r);
    put_le(at, static_cast<u64>(r.row), 6);
    // The mvcc cell, or a BIGINT column of the transaction id: both start
    // with it.
    rc = cell_of(b, row, n - 2, NTYPE_MVCC, &cell);
    if (rc < 0) rc = cell_of(b, row, n - 2, NTYPE_BIGINT, &cell);
    if (rc < 0) return rc;
    i64 t1 = 0;
    if (cell != nullptr) std::memcpy(&t1, cell, 8);
    put_le(at + 6, static_cast<u64>(t1), 6);
    at += 12;
  }
  *pos = static_cast<u32>(at - rec);
  return 0;
}

}  // namespace

// The value is staged at out + ROOM and then moved down behind its prefix, so out needs ROOM bytes
// beyond the plain length even if the prefix turns out shorter. No record limit is applied.
QZ_API i32 bdta3_to_rec_fld_with_len(qzenv* env, u8* out, void* value, const ntype* type, u32* length, u8* state,
                                     i32 strict, i32 from_outtext) {
  const bool fixed = fixed_type(type->code);
  u32 n = 0;
  const i32 rc = plain(env, fixed ? out : out + ROOM, value, *type, flavour::NORMAL, strict != 0, from_outtext != 0,
                       &n, state, WITH_LEN_NAME);
  if (rc < 0) return rc;
  if (fixed || *state == STATE_NULL) {
    *length = *state == STATE_NULL && !fixed ? 0 : n;
    return 0;
  }
  if (n > MAX_VAR) return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, WITH_LEN_NAME);
  const u32 k = put_prefix(out, n);
  std::memmove(out + k, out + ROOM, n);
  *length = k + n;
  return 0;
}

// The state is not handed back, so a caller that must tell NULL apart has to test value itself.
QZ_API i32 bdta3_to_rec_fld(qzenv* env, u8* out, void* value, const ntype* type, u32* length) {
  u8 state = 0;
  return plain(env, out, value, *type, flavour::BARE, true, false, length, &state, BARE_NAME);
}

// Only the value bytes are written, without a header: the caller builds that from length and
// state, as write_app does. The maximum is not applied.
QZ_API i32 bdta3_to_rec_app_fld_with_len(qzenv* env, void* value, const ntype* type, i32 strict, i32 from_outtext,
                                         u8* out, u32 /*maximum*/, u32* length, u8* state) {
  return plain(env, out, value, *type, flavour::APP, strict != 0, from_outtext != 0, length, state, APP_FLD_NAME);
}

// Takes a record position, not a column number. The state bits are ORed into record, so the caller
// must have zeroed that area first.
QZ_API i32 bdta3_write_data_to_nrec(qzenv* env, rt_memobj* mem, void* value, const tuple4_row_desc* desc, u8* record,
                                    u32* write_pos, u16 position, const u32* fixed_flags, i32 strict, i32 bitmap,
                                    i32 from_outtext) {
  if (position >= desc->n_cols) return fail(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, WRITE_NAME);
  const i32 rc = write_field(env, mem, value, desc, record, write_pos, position, fixed_flags, strict != 0,
                             bitmap != 0, from_outtext != 0, NO_LIMIT);
  return rc < 0 ? fail(env, rc, WRITE_NAME) : 0;
}

// Takes a column number, unlike bdta3_write_data_to_nrec, and moves *write_pos only on success.
QZ_API i32 bdta3_write_app_data_to_nrec(qzenv* env, rt_memobj* mem, void* value, const tuple4_row_desc* desc,
                                        u8** write_pos, u16 column, i32 strict, i32 from_outtext) {
  if (column >= desc->n_cols) return fail(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, APP_NAME);
  u32 adv = 0;
  const i32 rc =
      write_app(env, mem, value, desc->cols[column], *write_pos, NO_LIMIT, strict != 0, from_outtext != 0, &adv);
  if (rc < 0) return fail(env, rc, APP_NAME);
  *write_pos += adv;
  return 0;
}

// The record header of the batch writer is the tuple writer's.
QZ_API u16 bdta3_get_header_size_for_nrec_cluster(u16 m) { return tuple4_get_header_size_for_nrec(m); }

QZ_API u8* bdta3_convert_to_nrec(qzenv* env, rt_memobj* mem, bdta3* batch, u32 row, u16 col_offset,
                                 const tuple4_row_desc* desc, u8* record, const u32* fixed_flags, i64 row_no,
                                 i32* code, i64 trx, i64 extra_trx, i32 strict, i32 bitmap,
                                 void* const* const* outtext) {
  // A page size of 8192 bounds the record at 4096 bytes.
  const u32 limit = ini_get_global_page_size() / 2;
  const u16 m = desc->n_normal;
  u32 pos = bdta3_get_header_size_for_nrec_cluster(m);
  // set_bits relies on these zeros. The two length bytes are skipped because they are filled in
  // last.
  std::memset(record + 2, 0, pos - 2);
  i32 rc = 0;
  for (u16 p = 0; p < desc->n_cols && rc == 0; ++p) {
    const u16 c = desc->pos_map[p];
    void* cell = nullptr;
    bool from_outtext = false;
    // outtext is indexed by variable position, then by row: p = first_var_pos + 2 reads
    // outtext[2][row]. A null at any level falls back to the batch cell.
    if (outtext != nullptr && p >= desc->first_var_pos && outtext[p - desc->first_var_pos] != nullptr &&
        outtext[p - desc->first_var_pos][row] != nullptr) {
      cell = outtext[p - desc->first_var_pos][row];
      from_outtext = true;
    } else {
      rc = cell_of(batch, row, u32{c} + col_offset, desc->cols[c].type.code, &cell);
      if (rc < 0) break;
    }
    rc = write_field(env, mem, cell, desc, record, &pos, p, fixed_flags, strict != 0, bitmap != 0, from_outtext,
                     limit);
    if (rc < 0) {
      qzerr_stk_push(env, rc, p < m ? WRITE_NAME : APP_NAME, 5);
      break;
    }
    // Catches a field whose final length carried the position past the bound; the non-zero rc then
    // ends the loop and skips the trailer.
    if (pos > limit) rc = EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  }
  if (rc == 0) rc = write_trailer(env, batch, row, col_offset, desc, record, &pos, row_no, trx, extra_trx, limit);
  // Needed after the trailer, whose fixed parts are written without a check. The total must also
  // fit the length prefix.
  if (rc == 0 && (pos > limit || pos > MAX_VAR)) rc = EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  // Set on success as well, where it becomes 0.
  if (code != nullptr) *code = rc;
  if (rc < 0) {
    qzerr_stk_push(env, rc, CONVERT_NAME, 5);
    return nullptr;
  }
  // The total length, header and trailer included, goes high byte first, unlike the trailer
  // numbers: 300 gives 0x01 0x2C. Since it is written last, a failed conversion leaves these two
  // bytes unchanged.
  record[0] = static_cast<u8>((pos >> 8) & 0x7F);
  record[1] = static_cast<u8>(pos);
  return record;
}
