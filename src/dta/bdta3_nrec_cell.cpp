// The plain stored bytes of one batch cell and its compressed forms: the
// per-type rule the batch record writers and length routines share.
//
// Cells are read in their storage class (qz/batch.h): int 4 bytes, int64
// 8, string cells, 30-byte decimals, floats, doubles, 13-byte date-times,
// intervals and 16-byte ROWIDs.  No length ever wraps: a string longer
// than declared is cut or refused before a byte is written.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/bdta3.h"
#include "dta/bdta3_nrec.h"
#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/dta_cpr.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace bdta3_nrec {

namespace {

using tuple4_detail::fixed_width;
using tuple4_detail::is_fixed;

// Copying through memcpy lets a cell be read at any address, whatever the alignment of T.
template <class T> T cell_val(const void* cell) {
  T v;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

bool is_text_code(u16 code) { return code <= 2 || code == NTYPE_BINARY || code == NTYPE_VARBINARY; }

i32 fail(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

bool float_mode_on(qzenv* env) { return ini_get_value2(env, INI_FLOAT_MODE) != 0; }

// Strings: codes 0, 1, 2, 17, 18.  The declared length 0 sets no bound.
i32 put_string(qzenv* env, u8* out, bdta3_str_cell* s, const ntype& t, flavour f, bool strict, u32* len,
               const char* name) {
  const u16 code = t.code;
  const u32 decl = t.len;
  u32 n = s->len;
  if (decl != 0 && n > decl) {
    // Refused before anything is written. With 12 bytes for a declared 10, a non-strict NORMAL
    // call writes 10 and shortens the cell to 10, while APP writes 10 and leaves the cell at 12.
    if (strict || f == flavour::BARE) return fail(env, EC_STRING_TRUNCATED, name);
    n = decl;
    if (f == flavour::NORMAL) s->len = decl;  // the cell itself is cut
  }
  if (n != 0) std::memcpy(out, s->data, n);
  u32 pad = 0;
  u8 fill = ' ';
  if (code == NTYPE_CHAR) {
    // CHAR is filled to its declared length: 3 bytes of a declared 10 get 7 blanks. Without a
    // declared length, the cell's own blank count decides.
    pad = decl != 0 ? decl - n : s->n_blank;
  } else if (code == NTYPE_VARCHAR) {
    pad = s->n_blank;
    // Blanks are kept only as far as they fit: 8 bytes with 5 blanks under a declared 10 keep 2. n
    // is at most decl by now, so the subtraction cannot wrap.
    if (decl != 0 && pad > decl - n) pad = decl - n;
  } else if (code == NTYPE_BINARY) {
    // BINARY is filled with zero bytes instead of blanks. VARBINARY matches no branch and gets no
    // padding.
    pad = decl != 0 ? decl - n : 0;
    fill = 0;
  }
  if (pad != 0) std::memset(out + n, fill, pad);
  *len = n + pad;
  return 0;
}

i32 put_lob(qzenv* env, u8* out, const bdta3_str_cell* s, u32* len, const char* name) {
  nstr v{};
  bdta3_colstr_to_nstr_fast(s, &v);
  i32 code = 0;
  const u32 n = nstr_lob_to_rec_fld(env, &v, out, &code);
  // Failure is reported through code, not through the returned length, so n may be used only after
  // this test.
  if (code < 0) return fail(env, code, name);
  *len = n;
  return 0;
}

}  // namespace

bool column_serves(const bdta3* b, u32 col, u16 code) {
  if (col >= b->n_cols || b->cols[col].data == nullptr) return false;
  const u32 cls = bdta3_class_of(code);
  // Both the declared type and the actual storage have to agree with the requested class. Storage
  // is recognised by the address of its function table entry, so one table per class is assumed.
  return cls != BDTA3_CLS_NONE && bdta3_class_of(b->types[col]) == cls && b->cols[col].data->cls == &g_coldata_funs[cls];
}

// Expects column_serves to have succeeded, since neither the column number nor the data pointer is
// tested here. The capacity counts storage rows, hence the selector mapping first.
bool row_serves(const bdta3* b, u32 col, u32 row) {
  const bdta3_col* c = &b->cols[col];
  return bdta3_src_row(c, row) < c->data->capacity;
}

u32 plain_bound(const void* cell, const ntype& type) {
  // A NULL reserves its fixed width because the NORMAL flavour of plain() reports that length.
  if (cell == nullptr) return is_fixed(type.code) ? fixed_width(type) : 0;
  const u16 code = type.code;
  if (is_text_code(code)) {
    const auto* s = static_cast<const bdta3_str_cell*>(cell);
    const u64 decl = type.len;
    // The sums are made in 64 bits, so length plus blanks cannot wrap before it is compared with
    // the declared length.
    const u64 blanks = code == NTYPE_CHAR || code == NTYPE_VARCHAR ? s->n_blank : 0;
    u64 n = s->len;
    if (decl != 0 && n > decl) n = decl;
    // Both kinds are padded up to the declared length by put_string, so a short value still needs
    // that full length.
    if (code == NTYPE_CHAR || code == NTYPE_BINARY) return static_cast<u32>(decl != 0 ? decl : n + blanks);
    if (code == NTYPE_VARCHAR && decl != 0) return static_cast<u32>(n + blanks < decl ? n + blanks : decl);
    const u64 b = n + blanks;
    return b > 0xFFFFFFu ? 0xFFFFFFu : static_cast<u32>(b);
  }
  if (code == NTYPE_BLOB || code == NTYPE_CLOB) {
    const auto* s = static_cast<const bdta3_str_cell*>(cell);
    // The record form of a locator the writer accepts is shorter than
    // its memory form; one it refuses writes nothing.
    if (s->len < DOP_LOB_MEM_LEN) return 0;
    const u32 n = nstr_lob_calc_rec_len(s->data);
    return n < s->len ? n : s->len;
  }
  // The stored size of a decimal depends on its digits, so the bound is the largest form.
  if (code == NTYPE_DEC) return XDEC_MAX_STORED_LEN;
  return fixed_width(type);
}

i32 plain(qzenv* env, u8* out, void* cell, const ntype& type, flavour f, bool strict, bool outtext, u32* len, u8* state,
          const char* name) {
  *len = 0;
  if (cell == nullptr) {
    *state = STATE_NULL;
    // Only the length is reported for a fixed-width NULL; out is left untouched, so the caller has
    // to supply those bytes itself.
    if (f == flavour::NORMAL && is_fixed(type.code)) *len = type.code > 52 ? 0 : fixed_width(type);
    return 0;
  }
  *state = outtext ? STATE_REF : 0;
  const u16 code = type.code;
  switch (code) {
    case 0: case 1: case 2: case 17: case 18:
      return put_string(env, out, static_cast<bdta3_str_cell*>(cell), type, f, strict, len, name);
    // Any nonzero value is stored as 1, unlike code 13 below, which refuses everything except 0
    // and 1.
    case 3: out[0] = cell_val<i32>(cell) != 0 ? 1 : 0; *len = 1; return 0;
    case 5: {
      const i32 v = cell_val<i32>(cell);
      // Tested on the 4-byte cell before narrowing; otherwise 300 would be stored as its low byte,
      // 44.
      if (ntype_is_tint_overflow(v) != 0) return fail(env, EC_DATA_OVERFLOW, name);
      out[0] = static_cast<u8>(v);
      *len = 1;
      return 0;
    }
    case 6: {
      const i32 v = cell_val<i32>(cell);
      if (ntype_is_sint_overflow(v) != 0)
        return f == flavour::BARE ? fail(env, EC_DATA_OVERFLOW, name) : EC_DATA_OVERFLOW;
      // Takes the first two bytes of the int, which are its low half on a little-endian host.
      std::memcpy(out, &v, 2);
      *len = 2;
      return 0;
    }
    case 7: {
      const i32 v = cell_val<i32>(cell);
      if (ntype_is_lint_overflow(v) != 0) return fail(env, EC_DATA_OVERFLOW, name);
      std::memcpy(out, &v, 4);
      *len = 4;
      return 0;
    }
    case 8: std::memcpy(out, cell, 8); *len = 8; return 0;
    case 9: {
      i32 n = 0;
      // The declared precision and scale are applied during the move, so a decimal can still fail
      // here although it is held in the cell without complaint.
      const i32 rc = xdec_move_to_nrec_fld(env, out, static_cast<const xdec*>(cell), type.len, type.scale, &n);
      if (rc < 0) return fail(env, rc, name);
      *len = static_cast<u32>(n);
      return 0;
    }
    case 10: {
      const float v = cell_val<float>(cell);
      // BARE checks in either float mode; the other two flavours check only while the mode is off.
      if ((f == flavour::BARE || !float_mode_on(env)) && ntype_is_float_overflow(v) != 0)
        return fail(env, EC_DATA_OVERFLOW, name);
      std::memcpy(out, &v, 4);
      *len = 4;
      return 0;
    }
    case 11: {
      const double v = cell_val<double>(cell);
      if ((f == flavour::BARE || !float_mode_on(env)) && ntype_is_double_overflow(v) != 0)
        return fail(env, EC_DATA_OVERFLOW, name);
      std::memcpy(out, &v, 8);
      *len = 8;
      return 0;
    }
    case 12: case 19: return put_lob(env, out, static_cast<const bdta3_str_cell*>(cell), len, name);
    case 13: {
      const i32 v = cell_val<i32>(cell);
      // The unsigned cast turns negative values into large ones, so one comparison rejects both
      // sides of 0..1.
      if (static_cast<u32>(v) > 1) return fail(env, EC_DATA_OVERFLOW, name);
      out[0] = static_cast<u8>(v);
      *len = 1;
      return 0;
    }
    case 14: qzdt_date_encode_fast(static_cast<const qztime*>(cell), out); *len = 3; return 0;
    case 15: qzdt_time_encode_fast(static_cast<const qztime*>(cell), out); *len = 5; return 0;
    case 16: case 26: {
      // BARE encodes the cell as it is and has fixed lengths, 8 or 9. The other flavours go
      // through dop_dt_to_rec_fld, which takes the declared type and reports the length itself.
      if (f == flavour::BARE) {
        if (code == 16)
          qzdt_encode_fast(static_cast<const qztime*>(cell), out);
        else
          qzdt2_encode_fast(static_cast<const qztime*>(cell), out);
        *len = code == 16 ? 8 : 9;
        return 0;
      }
      dop_datetime node{};
      // The conversion works on a data node, so the cell's date-time is wrapped in one that is
      // marked as holding a value.
      node.state = DOP_STATE_VALUE;
      std::memcpy(node.value, cell, sizeof(qztime));
      u16 n = 0;
      const i32 rc = dop_dt_to_rec_fld(env, out, reinterpret_cast<const dop_data*>(&node), &type, &n);
      if (rc < 0) return fail(env, rc, name);
      *len = n;
      return 0;
    }
    case 20: {
      const auto* v = static_cast<const interval_ym*>(cell);
      // Checked against the declared scale before writing, so a refused interval leaves out
      // unchanged.
      if (interval_ym_validate(v, type.scale) < 0) return fail(env, EC_INTERVAL_DATA_OVERFLOW, name);
      qz_interval_ym_write_to_rec(v, out);
      *len = 12;
      return 0;
    }
    case 21: {
      const auto* v = static_cast<const interval_dt*>(cell);
      if (interval_dt_validate(v, type.scale) < 0) return fail(env, EC_INTERVAL_DATA_OVERFLOW, name);
      qz_interval_dt_write_to_rec(v, out);
      *len = 24;
      return 0;
    }
    case 22: qzdt_time_tz_encode_fast(static_cast<const qztime*>(cell), out); *len = 7; return 0;
    case 23: qzdt_tz_encode_fast(static_cast<const qztime*>(cell), out); *len = 10; return 0;
    case 24: {
      i32 v = 0;
      // The cell holds a decimal but the record holds a plain integer: 4 bytes for this code, 8
      // for code 25. The conversion refuses what does not fit the declaration.
      const i32 rc = xdec_get_dec_int(static_cast<const xdec*>(cell), type.len, type.scale, &v);
      if (rc < 0) return fail(env, rc, name);
      std::memcpy(out, &v, 4);
      *len = 4;
      return 0;
    }
    case 25: {
      i64 v = 0;
      const i32 rc = xdec_get_dec_int64(static_cast<const xdec*>(cell), type.len, type.scale, &v);
      if (rc < 0) return fail(env, rc, name);
      std::memcpy(out, &v, 8);
      *len = 8;
      return 0;
    }
    case 27: qzdt2_tz_encode_fast(static_cast<const qztime*>(cell), out); *len = 11; return 0;
    case 28: {
      qzrd r;
      std::memcpy(&r, cell, sizeof r);
      // High byte first, the same layout bdta3_from_msg reads back: partition 0x01020304 becomes
      // 01 02 03 04.
      out[0] = static_cast<u8>(r.node >> 8);
      out[1] = static_cast<u8>(r.node);
      for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<u8>(r.partition >> (24 - 8 * i));
      const u64 row = static_cast<u64>(r.row);
      // Only the low 48 bits are kept. A row of -1 therefore gives six 0xFF bytes, the row part of
      // the undefined ROWID.
      for (int i = 0; i < 6; ++i) out[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
      *len = 12;
      return 0;
    }
    default: return 0;  // 4 and codes above 28 store nothing
  }
}

namespace {

// A block for compression output: the caller's work area when it is large
// enough, else one from mem (or the thread's temporary memory).
struct work_block {
  qzenv* env;
  rt_memobj* mem;
  u8* p = nullptr;
  bool heap = false;
  bool temp = false;
  work_block(qzenv* e, rt_memobj* m) : env(e), mem(m) {}
  u8* get(u8* work, u32 need) {
    // The caller's area must really hold WORK bytes, since only need is compared. It sets neither
    // ownership flag, so the destructor leaves it alone.
    if (need <= WORK) return p = work;
    if (mem != nullptr) {
      p = static_cast<u8*>(mem->alloc(env, mem->ctx, need, "dta/bdta3", __LINE__));
      // The flags are set only for a block that was obtained, so a failed allocation leaves
      // nothing to release.
      heap = p != nullptr;
    } else {
      p = static_cast<u8*>(mem2_talloc_with_flinfo(env, need, nullptr, "dta/bdta3", __LINE__));
      temp = p != nullptr;
    }
    return p;
  }
  ~work_block() {
    // An allocator without a free function or context is skipped; its block is left to whoever
    // owns mem.
    if (heap && mem->free != nullptr && mem->ctx != nullptr) mem->free(env, mem->ctx, p);
    if (temp) mem2_tfree(env, p);
  }
  // A copy would hold the same pointer and flags, and both destructors would release the block.
  work_block(const work_block&) = delete;
  work_block& operator=(const work_block&) = delete;
};

// Prefix and bytes; EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE when the field
// cannot carry a prefix.
i32 prefixed(const u8* bytes, u32 n, u8* out, u32* len) {
  if (n > MAX_VAR) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
  // The prefix goes in before the bytes are moved, so the source must not lie under those first
  // one or two bytes of out. Example: 300 bytes get the prefix 0x01 0x2C and take 302 in all.
  const u32 k = put_prefix(out, n);
  std::memmove(out + k, bytes, n);
  *len = k + n;
  return 0;
}

}  // namespace

// Works on bytes already produced by plain(), so b must hold the full width of its type. Form 0 is
// the default and stays for values kept in full width. Errors are returned without being pushed,
// which leaves that to the caller.
i32 compress(qzenv* env, rt_memobj* mem, const u8* b, u32 n, const ntype& type, bool fixed_flag, bool bitmap, u8* out,
             u8* work, u32* len, u8* form) {
  *form = 0;
  const u16 code = type.code;
  switch (code) {
    case NTYPE_INT: {
      // The width follows from the high bytes being zero: 200 takes 1 byte, 300 takes 2 and 70000
      // takes 4. Negative numbers keep all 4 bytes, because their top bytes are set.
      const u32 k = (b[2] | b[3]) != 0 ? 4 : b[1] != 0 ? 2 : 1;
      *form = k == 4 ? 0 : k == 2 ? 2 : 1;
      std::memmove(out, b, k);
      *len = k;
      return 0;
    }
    case NTYPE_BIGINT: {
      // The same test with 2 bytes as the smallest width: 5 takes 2 bytes with form 1, and 70000
      // takes 4 with form 2. Form 1 thus means a different width than it does for INT.
      const u32 k = (b[4] | b[5] | b[6] | b[7]) != 0 ? 8 : (b[2] | b[3]) != 0 ? 4 : 2;
      *form = k == 8 ? 0 : k == 4 ? 2 : 1;
      std::memmove(out, b, k);
      *len = k;
      return 0;
    }
    case NTYPE_DEC: {
      // Compressed into a local buffer first, because the length must be known before the prefix
      // can be written. The form stays 0.
      u8 tmp[XDEC_MAX_STORED_LEN];
      i32 k = 0;
      const i32 rc = xdec_compress(b, static_cast<i32>(n), tmp, &k);
      if (rc < 0) return rc;
      return prefixed(tmp, static_cast<u32>(k), out, len);
    }
    case NTYPE_DATE: {
      u8 two[2];
      // Only a result of 1 means the date fitted into two bytes; otherwise the three plain bytes
      // are kept with form 0.
      if (dta_compress_date(b, two) == 1) {
        std::memcpy(out, two, 2);
        *len = 2;
        *form = 1;
        return 0;
      }
      std::memmove(out, b, 3);
      *len = 3;
      return 0;
    }
    case NTYPE_DOUBLE: {
      double v;
      std::memcpy(&v, b, 8);
      u8 packed[8];
      i32 width = 8;
      const i32 r = dta_compress_float(v, packed, &width);
      // Result and width must both be among the expected values before the packed bytes are used.
      // Anything else falls back to the 8 original bytes with form 0.
      if ((r == 1 || r == 2) && (width == 1 || width == 3)) {
        std::memcpy(out, packed, static_cast<u32>(width));
        *len = static_cast<u32>(width);
        *form = static_cast<u8>(r);
        return 0;
      }
      std::memmove(out, b, 8);
      *len = 8;
      return 0;
    }
    case NTYPE_BINARY: case NTYPE_VARBINARY: {
      // The length is narrowed to 16 bits for the compressor, so a longer value has to stop here.
      if (n > 0xFFFF) return EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
      work_block wb(env, mem);
      // One byte more than the input is asked for, so values up to 3007 bytes stay within the
      // caller's work area.
      u8* z = wb.get(work, n + 1);
      if (z == nullptr) return EC_OUT_OF_MEMORY;
      u16 zn = 0;
      const i32 r = dta_compress_binary(b, static_cast<u16>(n), z, &zn, type.len, bitmap ? 1 : 0);
      if (r < 0) return r;  // a bitmap list its reader would refuse
      // A positive result is the form itself, and the compressed bytes then carry a prefix even
      // for BINARY.
      if (r != 0) {
        *form = static_cast<u8>(r);
        return prefixed(z, zn, out, len);
      }
      // Kept uncompressed, BINARY is written without a prefix, unlike VARBINARY below.
      if (code == NTYPE_BINARY) {
        std::memmove(out, b, n);
        *len = n;
        return 0;
      }
      // For a bitmap the output in z is stored even when the result is 0, so zn has to be taken
      // from the compressor and not from n.
      return bitmap ? prefixed(z, zn, out, len) : prefixed(b, n, out, len);
    }
    default: break;
  }
  // Fixed-width values without a case of their own are copied without a prefix. CHAR is let
  // through, because it can still gain from packing.
  if (fixed_flag && code != NTYPE_CHAR) {
    std::memmove(out, b, n);
    *len = n;
    return 0;
  }
  // Text: 6-bit packing when it saves more than a prefix.
  if (n != 0 && n <= 0xFFFF) {
    work_block wb(env, mem);
    // The room asked for is three times the input plus 2, so text of up to 1002 bytes (3008
    // needed) avoids an allocation.
    u8* z = wb.get(work, 3 * n + 2);
    if (z == nullptr) return EC_OUT_OF_MEMORY;
    i16 short_len = 0;
    u8 f = 0;
    const i32 packed = dta_compress(b, static_cast<u16>(n), z, &short_len, &f);
    // The 2 allows for the longest prefix: for 20 bytes, a packed size of 17 is accepted and 18 is
    // not.
    if (packed > 0 && static_cast<u32>(packed) + 2 < n) {  // 0: not compressible
      *form = f;
      return prefixed(z, static_cast<u32>(packed), out, len);
    }
  }
  // Unpacked CHAR is stored without a prefix, whereas a packed one above has received one.
  if (code == NTYPE_CHAR) {
    std::memmove(out, b, n);
    *len = n;
    return 0;
  }
  // Also reached by text too long to try packing; prefixed() refuses whatever exceeds MAX_VAR.
  return prefixed(b, n, out, len);
}

}  // namespace bdta3_nrec
