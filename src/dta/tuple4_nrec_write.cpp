// Writing row tuples and fill-info fields as stored row records: normal
// fields with their flag bits, appended fields with their own headers, the
// trimming of trailing appended fields, the trailer and the length prefix;
// and the inner record of an index entry.
//
// A field's plain bytes are produced straight into the record, two bytes
// past the write position (room for the widest prefix), and moved down
// when a shorter prefix is enough.  Encrypted values go through a buffer
// of the memory object.  No length ever wraps a prefix or header: records
// above 0x7FFF bytes, variable fields of 32768 bytes or more and appended
// fields above 8191 bytes are refused.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/util.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace {

constexpr u32 MAX_REC = 0x7FFF;
// The first byte of a two-byte prefix must keep its top bit clear, because a set top bit marks the
// one-byte form. That leaves 15 bits for the length.
constexpr u32 MAX_VAR = 0x7FFF;
// The long appended header has 13 length bits, five in the first byte and eight in the second.
constexpr u32 MAX_APP = 8191;
constexpr u32 ROOM = 2;
// Upper bound for comparing a value with its column default; longer values are kept in the record
// without comparing.
constexpr u32 ADJUST_SCRATCH = 8192;
constexpr u8 STATE_REF = 1;
constexpr u8 STATE_NULL = 3;

const char* const NORMAL_NAME = "tuple4_write_data_to_nrec_low";
const char* const APP_NAME = "tuple4_write_app_data_to_nrec";

struct field {
  const dop_data* node;
  bool cipher;  // a manual cipher cell, written as it is
  // Stays 0 for an ordinary value, STATE_REF or STATE_NULL otherwise; two bits wide.
  u8 bits;      // state value of the flag area or header
};

// Chooses the cell to write and derives its state. The reference state needs an outtext column
// whose working cell differs from home, and NULL takes precedence over it.
field pick(const tuple4* t, const tuple4_col& col, u16 c) {
  field f{};
  if (t->cipher != nullptr && t->cipher[c] != nullptr && t->cipher[c] != t->home[c]) {
    f.node = t->cipher[c];
    f.cipher = true;
  } else {
    f.node = t->working != nullptr ? t->working[c] : t->home[c];
  }
  if (is_null_state(f.node->state))
    f.bits = STATE_NULL;
  else if (col.outtext != 0 && t->working != nullptr && t->working[c] != t->home[c])
    f.bits = STATE_REF;
  return f;
}

// Low byte first, and bytes above n are dropped: 0x1234 in two bytes becomes 34 12. Length
// prefixes are stored the other way round, high byte first, and do not use this.
void put_le(u8* p, u64 v, u32 n) {
  for (u32 i = 0; i < n; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

bool is_bfile(const ntype& t) {
  return t.code == NTYPE_VARCHAR && t.len == 512 && t.scale == NTYPE_SCALE_BFILE;
}

// The field's stored bytes at `at` (its plain form, or the cipher text of
// an encrypted column); *len their length.  0 or a negative code.
i32 produce(qzenv* env, rt_memobj* mem, const tuple4_col& col, const ntype& type, const field& f, u8* at, u32* len) {
  u16 n = 0;
  const i32 rc = f.cipher ? tuple4_set_cyt_manual_data_to_rec(env, at, f.node, &n)
                          : dop_to_rec_fld_inner(env, at, f.node, &type, &n, 0);
  if (rc < 0) return rc;
  // Runs before encryption, so both the cipher text and the prefix are based on the length left in
  // n.
  if (is_bfile(type)) utl_trunc_bfile_id(reinterpret_cast<const char*>(at), &n);
  *len = n;
  // A manual cipher cell is already in its stored form, so it leaves here even when the column is
  // encrypted.
  if (f.cipher || col.encrypted == 0 || col.cyt == nullptr) return 0;
  const u32 room = u32{n} + NREC_CIPHER_EXTRA;
  auto* buf = static_cast<u8*>(alloc(env, mem, room, __LINE__));
  if (buf == nullptr) return EC_OUT_OF_MEMORY;
  // The preset value doubles as the failure sign: if the call leaves 0xFFFF in clen, no cipher
  // text was produced.
  u16 clen = 0xFFFF;
  nrec_encrypt_it(env, col.cyt, &type, at, n, buf, &clen);
  if (clen == 0xFFFF || clen > room) {
    give_back(env, mem, buf);
    return EC_FAIL_TO_ENCRYPT;
  }
  // The cipher text is built in a separate buffer because the plain bytes at `at` are its input;
  // only the finished result overwrites them.
  std::memcpy(at, buf, clen);
  give_back(env, mem, buf);
  *len = clen;
  return 0;
}

// Four fields share a byte, the lowest position in the lowest bits. Position 5 with state 3 sets
// 0x0C in byte 3. The bits are only ORed in, so the area must be zeroed before the first field.
void set_bits(u8* rec, u16 position, u8 bits) {
  rec[2 + position / 4] = static_cast<u8>(rec[2 + position / 4] | (bits << ((position % 4) * 2)));
}

// Returns the code it was given, so callers can record the error and leave in one statement.
i32 fail(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

// One normal field at record position `position`.
i32 write_normal(qzenv* env, rt_memobj* mem, const tuple4_col& col, const field& f, u8* rec, u32* pos,
                 u16 position) {
  const ntype& type = col.type;
  u8* at = rec + *pos;
  if (f.bits == STATE_NULL) {
    // A fixed NULL still advances by its stored width, encrypted width included, so that later
    // fields keep their offsets. A variable-length NULL takes no space.
    if (is_fixed(type.code)) {
      const u32 w = fixed_width(type);
      *pos += col.encrypted != 0 && col.cyt != nullptr
                  ? cyt_get_cipher_hash_col_size(col.cyt->cipher_id, col.cyt->digest_id, w, col.cyt->kind)
                  : w;
    }
    set_bits(rec, position, STATE_NULL);
    return 0;
  }
  u32 len = 0;
  if (is_fixed(type.code)) {
    const i32 rc = produce(env, mem, col, type, f, at, &len);
    if (rc < 0) return fail(env, rc, NORMAL_NAME);
    *pos += len;
  } else {
    const i32 rc = produce(env, mem, col, type, f, at + ROOM, &len);
    if (rc < 0) return fail(env, rc, NORMAL_NAME);
    if (len > MAX_VAR) return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, NORMAL_NAME);
    // Length 5 gives the single byte 0x85; length 300 gives 0x01 0x2C. The top bit of the first
    // byte tells the two forms apart.
    if (len <= 127) {
      at[0] = static_cast<u8>(0x80 | len);
      // Source and target overlap when moving down by one byte, hence memmove and not memcpy.
      std::memmove(at + 1, at + ROOM, len);
      *pos += 1 + len;
    } else {
      at[0] = static_cast<u8>(len >> 8);
      at[1] = static_cast<u8>(len);
      *pos += ROOM + len;
    }
  }
  set_bits(rec, position, f.bits);
  return 0;
}

// Unlike write_normal it leaves the flag area alone: the state travels in the field's header, and
// fixed-width values get a length as well.
i32 write_app(qzenv* env, rt_memobj* mem, const tuple4_col& col, const field& f, u8* rec, u32* pos) {
  u8* at = rec + *pos;
  if (f.bits == STATE_NULL) {
    // The short form with state 3 and length 0: 0x80 | 3 << 5.
    at[0] = 0xE0;
    *pos += 1;
    return 0;
  }
  u32 len = 0;
  const i32 rc = produce(env, mem, col, col.type, f, at + ROOM, &len);
  if (rc < 0) return fail(env, rc, APP_NAME);
  if (len > MAX_APP) return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, APP_NAME);
  if (len <= 31) {
    // Top bit for the short form, two state bits, five length bits. A reference of 10 bytes gives
    // 0x80 | 0x20 | 0x0A = 0xAA.
    at[0] = static_cast<u8>(0x80 | (f.bits << 5) | len);
    std::memmove(at + 1, at + ROOM, len);
    *pos += 1 + len;
  } else {
    // The limit of 8191 keeps len >> 8 at 31 or less, so it cannot run into the state bits. An
    // ordinary value of 300 bytes gives 0x01 0x2C.
    at[0] = static_cast<u8>((f.bits << 5) | (len >> 8));
    at[1] = static_cast<u8>(len);
    *pos += ROOM + len;
  }
  return 0;
}

// Used while the trailer is still to come, so reaching max_rec_len already fails here. A
// max_rec_len of 0 sets no limit beyond MAX_REC.
bool too_long(const tuple4_row_desc* desc, u32 written) {
  return (desc->max_rec_len != 0 && written >= desc->max_rec_len) || written > MAX_REC;
}

// The system cells are found from the end of the tuple: the row id is last and the mvcc cell just
// before it, so a tuple must have at least these two.
const tuple4_mvcc* mvcc_of(const tuple4* t) { return reinterpret_cast<const tuple4_mvcc*>(t->home[t->n_flds - 2]); }
i64 row_of(const tuple4* t) {
  qzrd r;
  // Copied bytewise because the value field need not be aligned for a qzrd.
  std::memcpy(&r, reinterpret_cast<const dop_rowid*>(t->home[t->n_flds - 1])->value, sizeof r);
  return r.row;
}

// The trailer at *pos; 0 or the row-info conversion's code.
i32 write_trailer(qzenv* env, const tuple4* t, const tuple4_row_desc* desc, u8* rec, u32* pos) {
  const tuple4_mvcc* mv = mvcc_of(t);
  u8* at = rec + *pos;
  if (desc->rollptr_trailer != 0) {
    if (desc->obj_table == 1) {
      u16 f = desc->n_cols;
      if (desc->oid_absent == 0) {
        // The increment steps f past the OID, so the conversion below finds the locator whether or
        // not an OID is stored.
        std::memcpy(at, reinterpret_cast<const nstr*>(t->home[f++])->data, 16);
        at += 16;
      }
      i32 code = 0;
      const u32 n = nstr_lob_to_rec_fld(env, reinterpret_cast<const nstr*>(t->home[f]), at, &code);
      if (code < 0) return code;
      at += n;
    }
    if (desc->extra_trx != 0) {
      put_le(at, static_cast<u64>(mv->trx1), 6);
      at += 6;
    }
    if (desc->no_row_no == 0) {
      put_le(at, static_cast<u64>(row_of(t)), 6);
      at += 6;
    }
    // The roll fields take seven bytes, with the top bit of roll2 cleared, and trx2 ends the
    // record. Here the row number comes before them, and trx1 appears only with extra_trx.
    at[0] = static_cast<u8>(mv->roll1);
    put_le(at + 1, mv->roll2 & 0x7FFFFFFFu, 4);
    put_le(at + 5, mv->roll3, 2);
    put_le(at + 7, static_cast<u64>(mv->trx2), 6);
    at += 13;
  } else {
    if (desc->bigint_sys != 0) {
      put_le(at, static_cast<u64>(reinterpret_cast<const dop_int64*>(t->home[t->n_flds - 3])->value), 8);
      at += 8;
    }
    // The placeholder is as wide as roll1, roll2 and roll3 in the other layout, and stands ahead
    // of the row number.
    if (desc->placeholder_rollptr != 0) {
      static const u8 ABSENT[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
      std::memcpy(at, ABSENT, 7);
      at += 7;
    }
    put_le(at, static_cast<u64>(row_of(t)), 6);
    put_le(at + 6, static_cast<u64>(mv->trx1), 6);
    at += 12;
  }
  *pos = static_cast<u32>(at - rec);
  return 0;
}

// High byte first in 15 bits: 300 becomes 0x01 0x2C. It can be written only once the trailer is in
// place, since the length covers the whole record.
void put_prefix(u8* rec, u32 len) {
  rec[0] = static_cast<u8>((len >> 8) & 0x7F);
  rec[1] = static_cast<u8>(len);
}

}  // namespace

// position is the place in the record and selects the flag bits; pos_map turns it into the column
// number that selects descriptor and cell. The two may differ.
QZ_API i32 tuple4_write_data_to_nrec(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                     u8* record, u32* write_pos, u16 position) {
  const u16 c = desc->pos_map[position];
  return write_normal(env, mem, desc->cols[c], pick(tuple, desc->cols[c], c), record, write_pos, position);
}

QZ_API i32 tuple4_write_app_data_to_nrec(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                         const tuple4_row_desc* desc, u8* record, u32* write_pos, u16 position) {
  const u16 c = desc->pos_map[position];
  return write_app(env, mem, desc->cols[c], pick(tuple, desc->cols[c], c), record, write_pos);
}

// Writes positions first up to, but not including, end; an empty range succeeds without writing.
// record_start is subtracted because *write_pos counts from the start of the buffer, which need
// not be the start of the record.
QZ_API i32 tuple4_convert_app_data_to_nrec(qzenv* env, rt_memobj* mem, const tuple4* tuple,
                                           const tuple4_row_desc* desc, u8* record, u32 record_start,
                                           u32* write_pos, u16 first, u16 end) {
  for (u16 p = first; p < end; ++p) {
    const i32 rc = tuple4_write_app_data_to_nrec(env, mem, tuple, desc, record, write_pos, p);
    if (rc < 0) return fail(env, rc, "tuple4_convert_app_data_to_nrec");
    if (too_long(desc, *write_pos - record_start))
      return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, "tuple4_convert_app_data_to_nrec");
  }
  return 0;
}

// Lowers *last past trailing appended fields that need not be stored: NULLs without a default and
// values equal to their default. It stops at the first field of another kind. With n_normal 3 and
// *last 6, a NULL at 5 and a default value at 4 are dropped, a plain value at 3 stays, and *last
// becomes 4.
QZ_API i32 tuple4_adjust_last_nnull_app_data_pos(qzenv* env, const tuple4* tuple, const tuple4_row_desc* desc,
                                                 u16* last) {
  // Without the rollptr trailer nothing is trimmed and *last stays as the caller set it.
  if (desc->rollptr_trailer == 0) return 0;
  u8 scratch[ADJUST_SCRATCH];
  u16 p = *last;
  while (p > desc->n_normal) {
    const u16 c = desc->pos_map[p - 1];
    const tuple4_col& col = desc->cols[c];
    const field f = pick(tuple, col, c);
    const bool has_default = col.default_len != DOP_REC_FLD_NULL;
    if (f.bits == STATE_NULL) {
      // A missing field can stand for one value only. Where a default exists that is the default,
      // so a NULL has to be stored explicitly.
      if (has_default) break;
      --p;
      continue;
    }
    if (!has_default) break;
    u16 len = 0;
    i32 rc = 0;
    if (f.cipher) {
      const u32 n = tuple4_get_cyt_manual_len(f.node);
      // The length is compared before converting, which both saves work and keeps the conversion
      // within scratch.
      if (n != col.default_len || n > ADJUST_SCRATCH) break;
      rc = tuple4_set_cyt_manual_data_to_rec(env, scratch, f.node, &len);
    } else {
      rc = dop_get_rec_len(f.node, &col.type, &len);
      if (rc >= 0) {
        // Only a value as long as the default can equal it.
        if (len != col.default_len || len > ADJUST_SCRATCH) break;
        rc = dop_to_rec_fld_inner(env, scratch, f.node, &col.type, &len, 0);
      }
    }
    if (rc < 0) return fail(env, rc, "tuple4_adjust_last_nnull_app_data_pos");
    // The length is checked again because the conversion sets it anew. An empty default matches on
    // length alone, without reading default_rec.
    const bool same = len == col.default_len && (len == 0 || std::memcmp(scratch, col.default_rec, len) == 0);
    if (!same) break;
    --p;
  }
  *last = p;
  return 0;
}

// Uses the fill-info arrays by entry but the descriptor by column, and relies on rec_pos and
// pos_map being inverse to each other. The caller must have zeroed the flag area.
QZ_API i32 tuple4_fillinfo_write_data_to_nrec(qzenv* env, rt_memobj* mem, const tuple4_fillinfo* fillinfo, u16 entry,
                                              const tuple4_row_desc* desc, u8* record, u32* write_pos) {
  const u16 c = fillinfo->fld_nos[entry];
  // Row info and OID entries have numbers outside the columns and no record position, so they are
  // refused before cols is indexed.
  if (c >= desc->n_cols) return fail(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, NORMAL_NAME);
  const u16 p = desc->cols[c].rec_pos;
  const tuple4_col& col = desc->cols[desc->pos_map[p]];
  field f{};
  if (fillinfo->cipher != nullptr && fillinfo->cipher[entry] != nullptr &&
      fillinfo->cipher[entry] != fillinfo->home[entry]) {
    f.node = fillinfo->cipher[entry];
    f.cipher = true;
  } else {
    f.node = fillinfo->working != nullptr ? fillinfo->working[entry] : fillinfo->home[entry];
  }
  // Fill-info fields are written as ordinary or NULL; the reference state is not derived here.
  f.bits = is_null_state(f.node->state) ? STATE_NULL : 0;
  return write_normal(env, mem, col, f, record, write_pos, p);
}

// Order matters: normal fields, appended fields, trailer, then the prefix. Each step starts where
// the previous one left pos, and the first error skips the rest. On failure nullptr is returned
// and the buffer may hold a partial record without a valid prefix.
QZ_API u8* tuple4_convert_to_nrec(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                  u8* record, i32* code) {
  const char* const name = "tuple4_convert_to_nrec";
  const u16 m = desc->n_normal;
  const u32 header = tuple4_get_header_size_for_nrec(m);
  // Clears the flag bits that set_bits will OR into; the first two bytes are left for put_prefix.
  std::memset(record + 2, 0, header - 2);
  u32 pos = header;
  i32 rc = 0;
  for (u16 p = 0; p < m && rc == 0; ++p) {
    rc = tuple4_write_data_to_nrec(env, mem, tuple, desc, record, &pos, p);
    if (rc == 0 && too_long(desc, pos)) rc = EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  }
  u16 k = 0;
  if (rc == 0) {
    // Gives the end of the appended fields by NULLs alone; the next call may lower it further by
    // comparing defaults.
    k = tuple4_get_last_nnull_app_data_pos(tuple->home, desc->n_cols, m, desc->cols);
    rc = tuple4_adjust_last_nnull_app_data_pos(env, tuple, desc, &k);
  }
  if (rc == 0) rc = tuple4_convert_app_data_to_nrec(env, mem, tuple, desc, record, 0, &pos, m, k);
  if (rc == 0) rc = write_trailer(env, tuple, desc, record, &pos);
  // The trailer is included now, so a record of exactly max_rec_len bytes is accepted, unlike in
  // too_long.
  if (rc == 0 && ((desc->max_rec_len != 0 && pos > desc->max_rec_len) || pos > MAX_REC))
    rc = EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  if (code != nullptr) *code = rc;
  if (rc < 0) {
    qzerr_stk_push(env, rc, name, 5);
    return nullptr;
  }
  put_prefix(record, pos);
  return record;
}

// Holds the first n_keys positions, an optional integer and a fixed 12-byte end. There is no error
// return: a failed field or an oversized record halts the system.
QZ_API u8* tuple4_convert_to_inner_nrec(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                        u8* record) {
  // The flag area is sized for all columns although only the keys are written; bits of the other
  // positions stay zero.
  const u32 header = tuple4_get_header_size_for_nrec(desc->n_cols);
  std::memset(record + 2, 0, header - 2);
  u32 pos = header;
  for (u16 p = 0; p < desc->n_keys; ++p)
    if (tuple4_write_data_to_nrec(env, mem, tuple, desc, record, &pos, p) < 0)
      qz_sys_halt("tuple4_convert_to_inner_nrec failed.", -1);
  if (desc->extra_int_flag == 1) {
    // The integer cell precedes the row id and mvcc cells, and also the bigint cell when there is
    // one, so it is third or fourth from the end.
    const u16 f = static_cast<u16>(tuple->n_flds - (desc->bigint_sys != 0 ? 4 : 3));
    put_le(record + pos, static_cast<u32>(reinterpret_cast<const dop_int*>(tuple->home[f])->value), 4);
    pos += 4;
  }
  // trx1 comes before the row number here, the reverse of the order in write_trailer.
  put_le(record + pos, static_cast<u64>(mvcc_of(tuple)->trx1), 6);
  put_le(record + pos + 6, static_cast<u64>(row_of(tuple)), 6);
  pos += 12;
  if (pos > MAX_REC) qz_sys_halt("tuple4_convert_to_inner_nrec failed.", -1);
  put_prefix(record, pos);
  return record;
}
