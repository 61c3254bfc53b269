// One value in its stored (record) form, as it travels in messages, into
// one batch cell, checked against the column's declared type; and small
// predicates over batch columns, string cells and type codes.
//
// The value comes from outside: its length bounds every read (a fixed-width
// kind needs exactly its width), and the row is tested against the
// column's capacity for every kind.
#include <cmath>
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "qz/batch_msg.h"
#include "qz/mbs.h"
#include "qz/time.h"

namespace {

// A marker in the length field, not a byte count. bdta3_from_msg filters it out before put_value,
// which would otherwise take it as a real length.
constexpr u16 MSG_NULL_LEN = 0xFFFE;
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

// Width of a fixed-width kind's message form; 0 for the variable kinds.
u32 fixed_width(u16 code) {
  // These are message widths, not cell widths: code 6 travels in 2 bytes but fills a 4-byte cell,
  // and code 14 travels in 3 but fills 13.
  switch (code) {
    case 3: case 13: case 5: return 1;
    case 6: return 2;
    case 7: case 10: return 4;
    case 8: case 11: return 8;
    case 14: return 3;
    case 15: return 5;
    case 16: return 8;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    case 20: return 12;
    case 21: return 24;
    case 28: return QZRD_BIN_LEN;
    default: return 0;
  }
}

i32 put_value(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* v, u16 len, const ntype* type) {
  const u16 code = type->code;
  u8* slot = static_cast<u8*>(col->data->values);
  switch (code) {
    case 0: case 1: case 2: {
      // A value longer than declared is refused, not cut, and this happens before the setter
      // touches the cell.
      if (len > type->len) return EC_STRING_TRUNCATED;
      const i32 rc = bdta3_set_str_from_str_with_len(env, mem, col, row, v, len);
      if (rc < 0) return rc;
      // Blank padding is counted, not stored: three bytes for a declared length of 10 give n_blank
      // 7. The cell must be set first, because its length is read back from it.
      if (code == 1 && len < type->len) bdta3_str_cells(col->data)[row].n_blank = type->len - bdta3_str_cells(col->data)[row].len;
      return 0;
    }
    case 17: case 18:
      if (len > type->len) return EC_STRING_TRUNCATED;
      return bdta3_set_str_from_binary(env, mem, col, row, v, len);
    case 12: case 19:
      return bdta3_set_str_from_binary(env, mem, col, row, v, len);
    case 9: case 24: case 25: {
      // The raw bytes are validated before they are moved into the cell, since they arrive from a
      // message. The value is then fitted to the declared precision and scale.
      i32 rc = xdec_validate(v, len);
      if (rc < 0) return rc;
      xdec* d = reinterpret_cast<xdec*>(slot + static_cast<size_t>(row) * sizeof(xdec));
      rc = xdec_move_from_nrec(env, d, v, len);
      if (rc < 0) return rc;
      rc = xdec_format(env, d, type->len, static_cast<i16>(type->scale));
      if (rc < 0) return rc;
      if (d->len == 0 || d->len > XDEC_MAX_STORED_LEN) xdec_validate_for_calc(env, d, "bdta3_from_msg");
      return 0;
    }
    default:
      break;
  }
  // Equality, not a minimum, is what lets the cases below read their fixed number of bytes without
  // further length tests.
  if (len != fixed_width(code)) return BAD;
  switch (code) {
    case 3: case 13: {
      // The byte widens without sign, so 0xFF becomes 255; the next case goes through i8 and turns
      // the same byte into -1.
      const i32 x = v[0];
      std::memcpy(slot + 4ull * row, &x, 4);
      return 0;
    }
    case 5: {
      const i32 x = static_cast<i8>(v[0]);
      std::memcpy(slot + 4ull * row, &x, 4);
      return 0;
    }
    case 6: {
      i16 h;
      std::memcpy(&h, v, 2);
      // Sign extension from 2 to 4 bytes, because the cell is a full int: the bytes of -2 stay -2.
      const i32 x = h;
      std::memcpy(slot + 4ull * row, &x, 4);
      return 0;
    }
    case 7:
      std::memcpy(slot + 4ull * row, v, 4);
      return 0;
    case 8:
      std::memcpy(slot + 8ull * row, v, 8);
      return 0;
    case 10: case 11: {
      double x;
      // The float is widened only for the check. The copy below takes the original message bytes,
      // whose length, 4 or 8, is also the width of the cell.
      if (code == 10) {
        float f;
        std::memcpy(&f, v, 4);
        x = f;
      } else {
        std::memcpy(&x, v, 8);
      }
      // NaN and out-of-range values are refused only when the float mode is 0; otherwise the bytes
      // go in unchecked.
      if (dta_var_get_float_mode(env) == 0 && (std::isnan(x) || ntype_is_double_overflow(x) != 0))
        return EC_DATA_OVERFLOW;
      std::memcpy(slot + static_cast<size_t>(len) * row, v, len);
      return 0;
    }
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: {
      qztime t;
      switch (code) {
        case 14: qz_date_decode_fast(v, &t); break;
        case 15: qz_time_decode_fast(v, &t); break;
        case 16: qzdt_decode_fast(v, &t); break;
        case 22: qz_time_tz_decode_fast(v, &t); break;
        case 23: qzdt_tz_decode_fast(v, &t); break;
        case 26: qzdt2_decode_fast(v, &t); break;
        default: qzdt2_tz_decode_fast(v, &t); break;
      }
      // Each kind decodes into a local first, and its 13 bytes are then copied, because cells 13
      // bytes apart have no common alignment for direct writes.
      std::memcpy(slot + 13ull * row, &t, 13);
      return 0;
    }
    case 20: {
      const interval_ym iv = qz_interval_ym_read_from_rec(v);
      std::memcpy(slot + 12ull * row, &iv, 12);
      return 0;
    }
    case 21: {
      const interval_dt iv = qz_interval_dt_read_from_rec(v);
      std::memcpy(slot + 24ull * row, &iv, 24);
      return 0;
    }
    case 28: {
      // Big-endian node, partition and 48-bit row; twelve 0xFF bytes are
      // the undefined ROWID.
      qzrd rd{};
      // Assembled byte by byte, so the result does not depend on the host's byte order: 0x01 0x02
      // gives node 0x0102.
      rd.node = static_cast<u16>(v[0] << 8 | v[1]);
      rd.partition = static_cast<u32>(v[2]) << 24 | static_cast<u32>(v[3]) << 16 | static_cast<u32>(v[4]) << 8 | v[5];
      u64 r = 0;
      for (int k = 6; k < 12; ++k) r = r << 8 | v[k];
      bool all_ones = true;
      for (int k = 0; k < 12; ++k) all_ones = all_ones && v[k] == 0xFF;
      // Without this case, six 0xFF bytes would read as 2^48 - 1, a positive row number. Node and
      // partition keep their all-ones values.
      rd.row = all_ones ? -1 : static_cast<i64>(r);
      std::memcpy(slot + 16ull * row, &rd, 16);
      return 0;
    }
    default:
      return EC_INVALID_DATA_TYPE;
  }
}

}  // namespace

QZ_API i32 bdta3_from_msg(qzenv* env, rt_memobj* mem, const u8* value, u16 len, bdta3* batch, u32 row, u16 col,
                          const ntype* type, i32 empty_as_null) {
  // This is the one refusal that neither touches a cell nor pushes an error, as there is no column
  // to mark.
  if (col >= batch->n_cols || batch->cols[col].data == nullptr) return BAD;
  bdta3_col* c = &batch->cols[col];
  const u16 code = type->code;
  const bool known = code <= 28 && code != 4;
  // Every kind is tested against the capacity (the string setters halt).
  bdta3_check_row(c->data, row);
  // A NULL read, or a failed one, leaves the row NULL holding no block and
  // the column not all present.
  if ((len == 0 && empty_as_null != 0 && code <= 2) || len == MSG_NULL_LEN) {
    // An empty value becomes NULL only for codes 0 to 2 and only on request, while the NULL marker
    // works for any code, even one that is refused further down.
    bdta3_col_rows_null(env, mem, c, row, 1);
    return 0;
  }
  // row addresses the storage directly here, with no selector mapping. The flag turns to present
  // only after put_value has succeeded.
  c->data->null_flags[row] = DOP_STATE_NULL;
  i32 rc;
  if (!known) {
    rc = EC_INVALID_DATA_TYPE;
  } else if (c->data->cls == nullptr || c->data->values == nullptr || c->data->cls != &g_coldata_funs[bdta3_class_of(code)]) {
    rc = BAD;  // the column's storage does not fit the declared type
  } else {
    rc = put_value(env, mem, c, row, value, len, type);
  }
  if (rc < 0) {
    // put_value may fail after writing part of a cell, as when a decimal is moved in but does not
    // fit its scale, so the row is reset as a whole.
    bdta3_col_rows_null(env, mem, c, row, 1);
    qzerr_stk_push(env, rc, "bdta3_from_msg", 5);
    return rc;
  }
  c->data->null_flags[row] = DOP_STATE_VALUE;
  return 0;
}

QZ_API u32 bdta3_col_get_first_not_null_line(qzenv*, const bdta3_col* col, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (col->data->null_flags[bdta3_src_row(col, i)] != 0) return i;
  // n itself, one past the last row, reports that no row holds a value; it is also the answer for
  // n equal to 0.
  return n;
}

QZ_API i32 bdta3_col_contains_null(qzenv*, const bdta3_col* col, u32 n) {
  // The flag is a shortcut in one direction only: nonzero skips the scan, while zero merely means
  // that the rows have to be looked at.
  if (col->all_present != 0) return 0;
  for (u32 i = 0; i < n; ++i)
    if (col->data->null_flags[bdta3_src_row(col, i)] == 0) return 1;
  return 0;
}

QZ_API i32 bdta3_colstr_is_equ_cs_with_blank(qzenv*, const bdta3_str_cell* a, const bdta3_str_cell* b) {
  // Counted blanks must match separately from the bytes. "ab" with n_blank 2 differs from "ab"
  // followed by two stored blanks, though both pad to the same text. Empty cells are never handed
  // to memcmp.
  return a->len == b->len && a->n_blank == b->n_blank && (a->len == 0 || std::memcmp(a->data, b->data, a->len) == 0)
             ? 1
             : 0;
}

QZ_API i32 bdta3_colstr_is_equ_with_blank(qzenv* env, const bdta3_str_cell* a, const bdta3_str_cell* b, u16 flags) {
  // Equal lengths are required first, since a->len bounds the comparison for both cells.
  if (a->len != b->len || a->n_blank != b->n_blank) return 0;
  if (a->len == 0) return 1;
  return qz_mbsncmp_with_flag_f(env, reinterpret_cast<const char*>(a->data), reinterpret_cast<const char*>(b->data),
                                a->len, flags) == 0
             ? 1
             : 0;
}

QZ_API i32 bdta3_fields_contain_blob(const bdta3* batch, const u16* cols, u32 n) {
  // A null list means every column of the batch, and n is then ignored. In a given list, column
  // numbers out of range are passed over.
  if (cols != nullptr) {
    for (u32 k = 0; k < n; ++k) {
      if (cols[k] >= batch->n_cols) continue;
      const u16 t = batch->types[cols[k]];
      if (t == NTYPE_BLOB || t == NTYPE_CLOB) return 1;
    }
    return 0;
  }
  for (u16 i = 0; i < batch->n_cols; ++i)
    if (batch->types[i] == NTYPE_BLOB || batch->types[i] == NTYPE_CLOB) return 1;
  return 0;
}

QZ_API i32 bdta3_plsql_type_is_same(u16 a, u16 b) {
  // Identical codes match even when they belong to no family, such as 8 with 8.
  if (a == b) return 1;
  const auto family = [](u16 t) -> i32 {
    switch (t) {
      case 0: case 1: case 2: return 1;
      case 17: case 18: return 2;
      case 3: case 5: case 6: case 7: return 3;
      case 9: case 24: case 25: return 4;
      case 16: case 26: return 5;
      case 23: case 27: return 6;
      default: return 0;
    }
  };
  const i32 fa = family(a);
  // Family 0 stands for no family and must not match itself. Codes 5 and 7 are the same type here,
  // while 7 and 8 are not, because 8 falls to the default.
  return fa != 0 && fa == family(b) ? 1 : 0;
}
