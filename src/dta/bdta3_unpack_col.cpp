// Per-column decoders of the batch package: the values of the plain body
// by storage class, and the compact value forms of the stream body.  Each
// member writes the value slots start .. start + rows - 1 of the column
// data directly: every row when the column is all present, else the rows
// whose null flag is non-zero.  Dates, intervals and decimals are checked
// before they are stored (the text writers index tables by their fields).
#include <cstring>

#include "calc/qzrd.h"
#include "calc/qztime.h"
#include "calc/xdec.h"
#include "dta/bdta3_unpack.h"
#include "err/qzerr_stk.h"

namespace {

constexpr u32 ORG_LEN = 12;        // portable datetime form
constexpr u32 DATETIME_LEN = 13;   // qztime
constexpr u32 DEC_BASE_LEN = 28;   // base-variant decimal record
constexpr u32 MAX_MICROSEC = 999999;

// Calls f(row) for each row that carries a value.
template <typename F>
i32 each_value_row(const bdta3_col* col, u32 start, u32 rows, F f) {
  const u8* flags = col->data->null_flags;
  for (u32 row = start; row < start + rows; ++row) {
    if (col->all_present == 0 && flags[row] == 0) continue;
    const i32 rc = f(row);
    if (rc < 0) return rc;
  }
  return 0;
}

// Fixed-size values copied as they are; all present is one block copy.
i32 unpack_fixed(bdta3_col* col, u32 start, u32 rows, qz_rd* r, u32 size) {
  u8* v = static_cast<u8*>(col->data->values);
  if (col->all_present != 0) {
    const u8* src;
    if (!qz_rd_view(r, static_cast<size_t>(rows) * size, &src)) return BDTA3_MALFORMED;
    std::memcpy(v + static_cast<size_t>(start) * size, src, static_cast<size_t>(rows) * size);
    return 0;
  }
  return each_value_row(col, start, rows, [&](u32 row) {
    return qz_rd_bytes(r, v + static_cast<size_t>(row) * size, size) ? 0 : BDTA3_MALFORMED;
  });
}

i32 unpack_strings(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, qz_rd* r, bool binary) {
  const char* name = binary ? "bdta3_unpack_col_bin" : "bdta3_unpack_col_str";
  return each_value_row(col, start, rows, [&](u32 row) {
    u32 blanks, len;
    const u8* bytes;
    if (!qz_rd_u32(r, &blanks) || !qz_rd_u32(r, &len) || !qz_rd_view(r, len, &bytes)) return BDTA3_MALFORMED;
    const i32 rc = binary ? bdta3_col_assign_bin_for_unpack(env, mem, col, row, bytes, len)
                          : bdta3_col_assign_str_for_unpack(env, mem, col, row, bytes, len, blanks);
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      qzerr_stk_push(env, rc, "bdta3_unpack_col", 5);
    }
    return rc;
  });
}

// A stored decimal of n bytes into a slot, after its check.
i32 put_stored_dec(qzenv* env, u8* slot, const u8* stored, u32 n) {
  if (n < 1 || n > XDEC_MAX_STORED_LEN || xdec_validate(stored, static_cast<i32>(n)) != 0) return BDTA3_MALFORMED;
  xdec_move_from_nrec(env, reinterpret_cast<xdec*>(slot), stored, static_cast<i32>(n));
  return 0;
}

// Base variant: the xdec fields (sign, digits, scale, weight, length, 22
// value bytes).  The value is rebuilt from its checked stored form, so the
// fields always agree with it.
i32 unpack_dec(qzenv* env, bdta3_col* col, u32 start, u32 rows, qz_rd* r, bool extended) {
  u8* v = static_cast<u8*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    const u8* rec;
    u32 n;
    if (extended) {
      if (!qz_rd_u32(r, &n) || n < 1 || n > XDEC_MAX_STORED_LEN || !qz_rd_view(r, n, &rec)) return BDTA3_MALFORMED;
      return put_stored_dec(env, v + static_cast<size_t>(row) * 30, rec, n);
    }
    if (!qz_rd_view(r, DEC_BASE_LEN, &rec)) return BDTA3_MALFORMED;
    n = rec[5];
    if (n > 22) return BDTA3_MALFORMED;
    return put_stored_dec(env, v + static_cast<size_t>(row) * 30, rec + 6, n);
  });
}

bool valid_datetime(qzenv* env, const qztime* t) {
  return qztime_datetime_validate(env, *t) == 0 && qztime_tz_validate(t->tz) == 0;
}

i32 unpack_dates(qzenv* env, bdta3_col* col, u32 start, u32 rows, qz_rd* r, bool portable) {
  u8* v = static_cast<u8*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    qztime* slot = reinterpret_cast<qztime*>(v + static_cast<size_t>(row) * DATETIME_LEN);
    const u8* src;
    if (portable) {
      if (!qz_rd_view(r, ORG_LEN, &src)) return BDTA3_MALFORMED;
      const u32 micro = static_cast<u32>(src[7]) | static_cast<u32>(src[8]) << 8 | static_cast<u32>(src[9]) << 16;
      if (micro > MAX_MICROSEC) return BDTA3_MALFORMED;
      qztime t;
      qztime_from_org_fmt(src, &t);
      if (!valid_datetime(env, &t)) return BDTA3_MALFORMED;
      std::memcpy(slot, &t, DATETIME_LEN);
      return 0;
    }
    qztime t;
    if (!qz_rd_bytes(r, &t, DATETIME_LEN) || !valid_datetime(env, &t)) return BDTA3_MALFORMED;
    std::memcpy(slot, &t, DATETIME_LEN);
    return 0;
  });
}

// A type word of the interval kind: subtype 0..2 (year-month) or 3..12
// (day-time), precisions at most 9, nothing above bit 15.
bool valid_type_word(u32 w, bool year_month) {
  const u32 sub = (w >> 8) & 0xFFu;
  if ((w >> 16) != 0 || ((w >> 4) & 0xFu) > 9 || (w & 0xFu) > 9) return false;
  return year_month ? sub <= QZ_IV_MONTH : sub >= QZ_IV_DAY && sub <= QZ_IV_SECOND;
}

i32 unpack_ivym(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  interval_ym* v = static_cast<interval_ym*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    interval_ym iv;
    if (!qz_rd_i32(r, &iv.year) || !qz_rd_i32(r, &iv.month) || !qz_rd_u32(r, &iv.type)) return BDTA3_MALFORMED;
    if (!valid_type_word(iv.type, true) || interval_ym_validate(&iv, QZ_IV_OWN_TYPE) != 0) return BDTA3_MALFORMED;
    v[row] = iv;
    return 0;
  });
}

// Base variant: day, fraction, hour, minute, type word, second; extended:
// the record form (day, hour, minute, second, fraction, type word).
i32 unpack_ivdt(bdta3_col* col, u32 start, u32 rows, qz_rd* r, bool extended) {
  interval_dt* v = static_cast<interval_dt*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    interval_dt iv;
    const u8* rec;
    if (extended) {
      if (!qz_rd_view(r, sizeof iv, &rec)) return BDTA3_MALFORMED;
      iv = qz_interval_dt_read_from_rec(rec);
    } else if (!qz_rd_i32(r, &iv.day) || !qz_rd_i32(r, &iv.fraction) || !qz_rd_i32(r, &iv.hour) ||
               !qz_rd_i32(r, &iv.minute) || !qz_rd_u32(r, &iv.type) || !qz_rd_i32(r, &iv.second)) {
      return BDTA3_MALFORMED;
    }
    if (!valid_type_word(iv.type, false) || interval_dt_validate(&iv, QZ_IV_OWN_TYPE) != 0) return BDTA3_MALFORMED;
    v[row] = iv;
    return 0;
  });
}

// Big-endian node, partition and 48-bit row; twelve 0xFF bytes are the
// undefined ROWID (row -1).
i32 unpack_rowid(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  qzrd* v = static_cast<qzrd*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    const u8* bin;
    if (!qz_rd_view(r, QZRD_BIN_LEN, &bin)) return BDTA3_MALFORMED;
    v[row] = qzrd_from_bin(bin);
    return 0;
  });
}

// Package order i64, i64, u16, u16, u32 into the 32-byte cell of fields
// i64, i64, u16, u32, u16.
i32 unpack_mvcc(bdta3_col* col, u32 start, u32 rows, qz_rd* r) {
  u8* v = static_cast<u8*>(col->data->values);
  return each_value_row(col, start, rows, [&](u32 row) {
    const u8* src;
    if (!qz_rd_view(r, 24, &src)) return BDTA3_MALFORMED;
    u8* cell = v + static_cast<size_t>(row) * 32;
    std::memcpy(cell, src, 16);
    std::memcpy(cell + 16, src + 16, 2);
    std::memcpy(cell + 20, src + 20, 4);
    std::memcpy(cell + 24, src + 18, 2);
    return 0;
  });
}

// Compact integer forms: 1 constant, 2 sequence, 3 (and 4..7) base plus
// unsigned 16-bit offsets.  Sums wrap like the unsigned words they are.
template <typename T, typename U>
i32 unpack_int_forms(bdta3_col* col, u32 start, u32 rows, qz_rd* r, u8 flags) {
  T* v = static_cast<T*>(col->data->values) + start;
  U base;
  if (!qz_rd_detail::read_le(r, &base)) return BDTA3_MALFORMED;
  const u32 form = (flags >> 2) & 7u;
  if (form == 1) {
    for (u32 k = 0; k < rows; ++k) v[k] = static_cast<T>(base);
  } else if (form == 2) {
    for (u32 k = 0; k < rows; ++k) v[k] = static_cast<T>(static_cast<U>(base + k));
  } else {
    const u8* offs;
    if (!qz_rd_view(r, static_cast<size_t>(rows) * 2, &offs)) return BDTA3_MALFORMED;
    for (u32 k = 0; k < rows; ++k)
      v[k] = static_cast<T>(static_cast<U>(base + static_cast<U>(offs[2 * k] | offs[2 * k + 1] << 8)));
  }
  return 0;
}

}  // namespace

i32 bdta3_unpack_col(qzenv* env, rt_memobj* mem, u16 type, bdta3_col* col, u32 start, u32 rows, qz_rd* r,
                     i32 extended) {
  switch (type) {
    case 0: case 1: case 2:
      return unpack_strings(env, mem, col, start, rows, r, false);
    case 12: case 17: case 18: case 19:
      return unpack_strings(env, mem, col, start, rows, r, true);
    case 3: case 5: case 6: case 7: case 13: case 29: case 10:
      return unpack_fixed(col, start, rows, r, 4);
    case 8: case 11:
      return unpack_fixed(col, start, rows, r, 8);
    case 9: case 24: case 25:
      return unpack_dec(env, col, start, rows, r, extended != 0);
    case 14: case 15: case 16: case 22: case 23:
      return unpack_dates(env, col, start, rows, r, true);
    case 26: case 27:
      return unpack_dates(env, col, start, rows, r, false);
    case 20:
      return unpack_ivym(col, start, rows, r);
    case 21:
      return unpack_ivdt(col, start, rows, r, extended != 0);
    case 28:
      return unpack_rowid(col, start, rows, r);
    case 52:
      return unpack_fixed(col, start, rows, r, 6);
    case 53:
      return unpack_mvcc(col, start, rows, r);
    default:
      return 0;
  }
}

i32 bdta3_unpack_col_optimize(qzenv* env, rt_memobj* mem, u16 type, bdta3_col* col, u32 start, u32 rows, qz_rd* r,
                              u8 flags) {
  switch (type) {
    case 0: case 1: case 2: {
      u32 blanks, len;
      const u8* bytes;
      if (!qz_rd_u32(r, &blanks) || !qz_rd_u32(r, &len) || !qz_rd_view(r, len, &bytes)) return BDTA3_MALFORMED;
      return bdta3_col_duplicate_str(env, mem, col, start, rows, bytes, len, blanks);
    }
    case 3: case 5: case 6: case 7: case 13: case 29:
      return unpack_int_forms<i32, u32>(col, start, rows, r, flags);
    case 8:
      return unpack_int_forms<i64, u64>(col, start, rows, r, flags);
    default:
      return BDTA3_MALFORMED;
  }
}
