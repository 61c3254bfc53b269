// Batch column folds of the fixed-width, date-time, interval, decimal,
// ROWID and case-sensitive string types, both families: one fold a row of
// the call into the caller's array, NULL rows given the member's NULL fold.
#include <cstring>

#include "bop/bfd_fold.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/types.h"

namespace {

// Parameter row of CAST_DIGIT_MODE: when not 0, the members that honour it
// test null bytes even on an all-present column.
constexpr u32 CAST_DIGIT_MODE_ROW = 796;

template <typename T>
inline T load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline u32 le32(const u8* p) { return load<u32>(p); }

// The common frame: row of position i through the selector; presence by
// the null byte (exactly 1) when the column is not all-present or, for the
// members that read CAST_DIGIT_MODE, when that parameter is set.
template <bool CAST, typename Fold>
inline i32 frame(qzenv* env, bdta3_col* col, u32 n, u32* out, u32 null_fold, Fold fold) {
  if (n == 0) return 0;
  const bdta3_coldata* d = col->data;
  const u16* sel = col->selector;
  bool test = col->all_present == 0;
  if constexpr (CAST) {
    if (!test && ini_get_value2(env, CAST_DIGIT_MODE_ROW) != 0) test = true;
  }
  const u8* flags = d->null_flags;
  const u8* vals = static_cast<const u8*>(d->values);
  if (sel == nullptr) {
    if (test) {
      for (u32 i = 0; i < n; ++i) out[i] = flags[i] == 1 ? fold(vals, i) : null_fold;
    } else {
      for (u32 i = 0; i < n; ++i) out[i] = fold(vals, i);
    }
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 r = sel[i];
    out[i] = (!test || flags[r] == 1) ? fold(vals, r) : null_fold;
  }
  return 0;
}

inline u32 elem_size(const bdta3_col* col) { return col->data->cls->elem_size; }

const bdta3_str_cell* str_at(const u8* vals, u32 r) {
  return reinterpret_cast<const bdta3_str_cell*>(vals + static_cast<size_t>(r) * sizeof(bdta3_str_cell));
}

// The string frame with the same-row shortcut: a selector naming one row
// n >= 2 times folds it once.
template <typename Fold>
inline i32 str_frame(qzenv* env, bdta3_col* col, u32 n, u32* out, u32 null_fold, Fold fold) {
  const u16* sel = col->selector;
  if (sel != nullptr && n >= 2) {
    bool same = true;
    for (u32 i = 1; i < n && same; ++i) same = sel[i] == sel[0];
    if (same) {
      const u32 r = sel[0];
      const bdta3_coldata* d = col->data;
      const u32 v = (col->all_present != 0 || d->null_flags[r] == 1)
                        ? fold(str_at(static_cast<const u8*>(d->values), r))
                        : null_fold;
      for (u32 i = 0; i < n; ++i) out[i] = v;
      return 0;
    }
  }
  return frame<false>(env, col, n, out, null_fold,
                      [&](const u8* vals, u32 r) { return fold(str_at(vals, r)); });
}

template <u32 MASK>
inline u32 varlen_trimmed(const bdta3_str_cell* c) {
  if (c->data == nullptr || c->len == 0) return 0;
  if (c->len == 1) return c->data[0];
  u32 n = c->len;
  while (n > 0 && (c->data[n - 1] & MASK) == (0x20u & MASK)) --n;
  return bfd::engine_cs(c->data, n);
}

inline u32 double_fold(double v) {
  if (v == 0.0) return 0;
  u64 bits;
  std::memcpy(&bits, &v, 8);
  return static_cast<u32>(bits) + static_cast<u32>(bits >> 32);
}

inline u32 double_lpq_fold(const u8* p) {
  const double v = load<double>(p);
  if (v == 0.0) return 0;
  return le32(p + 4) + (static_cast<u32>(p[2]) | (static_cast<u32>(p[3]) << 8));
}

inline u32 date_fold(const u8* q) {
  return ((static_cast<u32>(q[0]) & 7u) << 26) | (static_cast<u32>(q[2]) << 22) | (static_cast<u32>(q[3]) << 17) |
         q[3];
}

inline u32 datetime_fold(const u8* q) {
  return (static_cast<u32>(q[7]) << 29) | (static_cast<u32>(q[2]) << 22) | ((static_cast<u32>(q[0]) & 7u) << 26) |
         (static_cast<u32>(q[3]) << 17) | (static_cast<u32>(q[4]) << 12) | (static_cast<u32>(q[5]) << 6) |
         (static_cast<u32>(q[6]) + q[3]);
}

constexpr u32 NF = BFD_FNV1A_NULL_FOLD;

inline const u8* cell(const u8* vals, u32 r, u32 size) { return vals + static_cast<size_t>(r) * size; }

}  // namespace

// ---- Engine family -------------------------------------------------------------------

QZ_API i32 bfd_l4(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n != 0 && col->selector == nullptr && col->all_present != 0 &&
      ini_get_value2(env, CAST_DIGIT_MODE_ROW) == 0) {
    std::memcpy(out, col->data->values, static_cast<size_t>(n) * 4);
    return 0;
  }
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) { return le32(cell(v, r, 4)); });
}

QZ_API i32 bfd_int64(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const u32 size = elem_size(col);
  return frame<true>(env, col, n, out, 0, [size](const u8* v, u32 r) { return le32(cell(v, r, size)); });
}

QZ_API i32 bfd_ge4(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_int64(env, col, n, out); }

QZ_API i32 bfd_double(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return double_fold(load<double>(cell(v, r, 8))); });
}

QZ_API i32 bfd_double_lpq(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return double_lpq_fold(cell(v, r, 8)); });
}

QZ_API i32 bfd_char1(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const bdta3_str_cell* c = str_at(v, r);
    return c->len == 0 ? 32u : static_cast<u32>(c->data[0]);
  });
}

QZ_API i32 bfd_dec(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return bfd::dec_fold(reinterpret_cast<const xdec*>(cell(v, r, sizeof(xdec))));
  });
}

QZ_API i32 bfd_date(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) { return date_fold(cell(v, r, 13)); });
}

QZ_API i32 bfd_time(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return le32(cell(v, r, 13) + 4); });
}

QZ_API i32 bfd_datetime(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return datetime_fold(cell(v, r, 13)); });
}

QZ_API i32 bfd_time_with_tz(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return qztime_time_tz_get_hash_fold(reinterpret_cast<const qztime*>(cell(v, r, 13)));
  });
}

QZ_API i32 bfd_datetime_with_tz(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const i32 mode = dta_var_get_compatible_mode(env);
  return frame<false>(env, col, n, out, 0, [mode](const u8* v, u32 r) {
    return qztime_datetime_tz_get_hash_fold(reinterpret_cast<const qztime*>(cell(v, r, 13)), mode);
  });
}

QZ_API i32 bfd_ivym(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const u8* c = cell(v, r, 12);
    return le32(c + 4) | (le32(c) << 4);
  });
}

QZ_API i32 bfd_ivdt(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const u8* c = cell(v, r, 24);
    return le32(c + 12) | (le32(c + 8) << 6) | (le32(c + 4) << 12) | (le32(c) << 18);
  });
}

QZ_API i32 bfd_rowid(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return bfd_calc_rowid_fold_single(reinterpret_cast<const qzrd*>(cell(v, r, sizeof(qzrd))));
  });
}

QZ_API i32 bfd_varlen_cs(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return str_frame(env, col, n, out, 0, [](const bdta3_str_cell* c) { return varlen_trimmed<0xFFu>(c); });
}

QZ_API i32 bfd_get_binary_fold_in_sqlserver_mode(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  // (byte AND 0xDF) == 0: the bytes 0x00 and 0x20.
  return str_frame(env, col, n, out, 0, [](const bdta3_str_cell* c) { return varlen_trimmed<0xDFu>(c); });
}

// ---- FNV-1a family ---------------------------------------------------------------------

QZ_API i32 bfd_varlen_cs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return str_frame(env, col, n, out, 0,
                   [](const bdta3_str_cell* c) { return bfd_varlen_low_cs_for_qzhash2(c->data, c->len); });
}

QZ_API i32 bfd_l4_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 4), 4); });
}

QZ_API i32 bfd_int64_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 8), 8); });
}

QZ_API i32 bfd_double_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    double d = load<double>(cell(v, r, 8));
    if (d == 0.0) d = 0.0;  // -0.0 folds as +0.0
    u8 img[8];
    std::memcpy(img, &d, 8);
    return bfd::fnv1a_str(img, 8);
  });
}

QZ_API i32 bfd_ge4_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  return elem_size(col) == 4 ? bfd_l4_fnv1a(env, col, n, out) : bfd_double_fnv1a(env, col, n, out);
}

QZ_API i32 bfd_dec_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) {
    const xdec* x = reinterpret_cast<const xdec*>(cell(v, r, sizeof(xdec)));
    const u32 len = x->len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : x->len;
    return bfd::fnv1a_str(x->value, len);
  });
}

QZ_API i32 bfd_date_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 13), 4); });
}

QZ_API i32 bfd_time_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    u8 org[12];
    qztime_to_org_fmt(reinterpret_cast<const qztime*>(cell(v, r, 13)), org);
    return bfd::fnv1a_str(org + 4, 6);
  });
}

QZ_API i32 bfd_datetime_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    u8 org[12];
    qztime_to_org_fmt(reinterpret_cast<const qztime*>(cell(v, r, 13)), org);
    return bfd::fnv1a_str(org, 10);
  });
}

QZ_API i32 bfd_time_with_tz_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    return qztime_time_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(cell(v, r, 13)));
  });
}

QZ_API i32 bfd_datetime_with_tz_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const i32 mode = dta_var_get_compatible_mode(env);
  return frame<false>(env, col, n, out, NF, [mode](const u8* v, u32 r) {
    return qztime_datetime_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(cell(v, r, 13)), mode);
  });
}

QZ_API i32 bfd_ivym_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 12), 12); });
}

QZ_API i32 bfd_ivdt_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 24), 24); });
}

QZ_API i32 bfd_rowid_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    const qzrd* rd = reinterpret_cast<const qzrd*>(cell(v, r, sizeof(qzrd)));
    u8 img[12];
    img[0] = static_cast<u8>(rd->node >> 8);
    img[1] = static_cast<u8>(rd->node);
    for (int i = 0; i < 4; ++i) img[2 + i] = static_cast<u8>(rd->partition >> (24 - 8 * i));
    const u64 row = static_cast<u64>(rd->row);
    for (int i = 0; i < 6; ++i) img[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
    return bfd::fnv1a_str(img, 12);
  });
}
