// Record lengths of batch rows before they are written: the bytes each
// field will take (plain, encrypted, compressed or appended), the bytes
// of its index entry, and the per-row record lengths and field offsets of
// a batch range checked against the record limits.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/bdta3_nrec.h"
#include "dta/tuple4.h"
#include "qz/crypto.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"

using namespace bdta3_nrec;

namespace {

constexpr const char* ARR_NAME = "bdta3_calc_rec_len_arr";
constexpr const char* PACKED_NAME = "bdta3_calc_packed_data_len";
constexpr u32 SMALL_PLAIN = 1000;

bool is_lob(u16 code) { return code == NTYPE_BLOB || code == NTYPE_CLOB; }

// Plain length of a value (DECIMAL its stored length, LOBs their locator's
// record size, strings within the declared length); an over-long string
// other than DECIMAL and LOB gives EC_STRING_TRUNCATED.
i32 plain_len(const void* cell, const ntype& t, u32* len) {
  const u16 code = t.code;
  if (code == NTYPE_DEC) {
    *len = static_cast<const xdec*>(cell)->len;
    return 0;
  }
  if (is_lob(code)) {
    *len = plain_bound(cell, t);
    return 0;
  }
  if (code <= 2 || code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    const auto* s = static_cast<const bdta3_str_cell*>(cell);
    if (t.len != 0 && s->len > t.len) return EC_STRING_TRUNCATED;
  }
  *len = plain_bound(cell, t);
  return 0;
}

u32 cipher_len(const tuple4_col& col, const void* cell, u32 n) {
  const cyt_col_info* k = col.cyt;
  if (is_lob(col.type.code)) {
    const auto* s = static_cast<const bdta3_str_cell*>(cell);
    // The header the stored part keeps is the locator's record form; a
    // locator too short for one has no length here.
    return s->len >= 13 ? cyt_get_lob_size(k->cipher_id, k->digest_id, n, s->data, k->kind) : n;
  }
  return cyt_get_cipher_hash_col_size(k->cipher_id, k->digest_id, n, k->kind);
}

bool encrypted(const tuple4_col& col) { return col.encrypted != 0 && col.cyt != nullptr; }

i32 fail(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

// The stored length of a field's value (ciphered if the column is): 0, or
// the error pushed under name.
i32 value_len(qzenv* env, const void* value, const tuple4_col& col, const char* name, u32* n) {
  if (tuple4_detail::is_fixed(col.type.code)) {
    *n = tuple4_detail::fixed_width(col.type);
  } else {
    const i32 rc = plain_len(value, col.type, n);
    if (rc < 0) return fail(env, rc, name);
  }
  if (encrypted(col)) *n = cipher_len(col, value, *n);
  return 0;
}

}  // namespace

QZ_API i32 bdta3_calc_app_data_len(qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column, u32* length) {
  const tuple4_col& col = desc->cols[column];
  u32 n = 0;
  if (value == nullptr) {
    *length = 1;
    return 0;
  }
  const i32 rc = value_len(env, value, col, "bdta3_calc_app_data_len", &n);
  if (rc < 0) return rc;
  *length = n + (n <= 31 ? 1 : 2);
  return 0;
}

QZ_API i32 bdta3_calc_unpacked_data_len(qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column,
                                        u32* length) {
  if (column >= desc->n_normal) return bdta3_calc_app_data_len(env, value, desc, column, length);
  const tuple4_col& col = desc->cols[column];
  const bool fixed = tuple4_detail::is_fixed(col.type.code);
  if (value == nullptr && !fixed) {
    *length = 0;
    return 0;
  }
  u32 n = 0;
  const i32 rc = value_len(env, value, col, "bdta3_calc_unpacked_data_len", &n);
  if (rc < 0) return rc;
  // Fixed-width fields carry no prefix.
  *length = fixed ? n : n + prefix_len(n);
  return 0;
}

QZ_API i32 bdta3_calc_packed_data_len(qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column,
                                      u32* length, i32 bitmap) {
  *length = 0;
  if (value == nullptr) return 0;
  const ntype& t = desc->cols[column].type;
  const u32 bound = plain_bound(value, t);
  if (bound > MAX_VAR) return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, PACKED_NAME);
  // The plain bytes, then room for the compressed form (at most a prefix,
  // a form byte and the plain bytes).
  u8 small_plain[SMALL_PLAIN];
  u8 small_out[SMALL_PLAIN + 4];
  u8 work[WORK];
  u8* plain_bytes = small_plain;
  u8* out = small_out;
  u8* temp = nullptr;
  if (bound > SMALL_PLAIN) {
    temp = static_cast<u8*>(mem2_talloc_with_flinfo(env, 2 * bound + 4, nullptr, "dta/bdta3", __LINE__));
    if (temp == nullptr) return fail(env, EC_OUT_OF_MEMORY, PACKED_NAME);
    plain_bytes = temp;
    out = temp + bound;
  }
  u32 n = 0;
  u8 state = 0;
  i32 rc = plain(env, plain_bytes, const_cast<void*>(value), t, flavour::BARE, true, false, &n, &state,
                 "bdta3_to_rec_fld");
  if (rc >= 0) {
    u8 form = 0;
    rc = compress(env, nullptr, plain_bytes, n, t, tuple4_detail::is_fixed(t.code), bitmap != 0, out, work, length,
                  &form);
  }
  if (temp != nullptr) mem2_tfree(env, temp);
  return rc < 0 ? fail(env, rc, PACKED_NAME) : 0;
}

QZ_API i32 bdta3_calc_data_len(qzenv* env, const void* value, const tuple4_row_desc* desc, u16 column, u32* length,
                               i32 bitmap) {
  // Appended fields are never compressed: the writer takes them first.
  if (column >= desc->n_normal) return bdta3_calc_app_data_len(env, value, desc, column, length);
  return is_compressed(desc, column, bitmap != 0)
             ? bdta3_calc_packed_data_len(env, value, desc, column, length, bitmap)
             : bdta3_calc_unpacked_data_len(env, value, desc, column, length);
}

QZ_API i32 bdta3_calc_var_data_inner_len(qzenv* /*env*/, const void* value, const tuple4_row_desc* desc, u16 column,
                                         u32* length) {
  const ntype& t = desc->cols[column].type;
  if (value == nullptr) {
    *length = 0;
    return 0;
  }
  if (t.code == NTYPE_DEC) {
    *length = static_cast<const xdec*>(value)->len + 1u;
  } else if (is_lob(t.code)) {
    *length = plain_bound(value, t) + 2;
  } else if (t.code <= 2 || t.code == NTYPE_BINARY || t.code == NTYPE_VARBINARY) {
    const auto* s = static_cast<const bdta3_str_cell*>(value);
    *length = s->len + (t.code == NTYPE_VARCHAR ? s->n_blank : 0) + 2;
  } else {
    *length = tuple4_detail::fixed_width(t) + 2;
  }
  return 0;
}

namespace {

// One column's field lengths over rows [first_row, end_row), added to each
// row's record length; the field starts where the previous field of the row
// ends (prev_lens and prev_offs) or, for the first variable field, at
// base_offset (prev_offs NULL).
i32 col_lens(qzenv* env, bdta3* batch, u32 first_row, u32 end_row, u16 batch_col, u16 column,
             const tuple4_row_desc* desc, u32* rec_lens, u32* inner_lens, const u32* prev_lens, const u32* prev_offs,
             u32 base_offset, u32* lens, u32* offs, i32 bitmap, const char* who) {
  if (!column_serves(batch, batch_col, desc->cols[column].type.code))
    return fail(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, who);
  for (u32 r = first_row; r < end_row; ++r) {
    if (!row_serves(batch, batch_col, r)) return fail(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, who);
    const void* cell = bdta3_get_fld_ptr(batch, r, batch_col);
    u32 n = 0;
    const i32 rc = bdta3_calc_data_len(env, cell, desc, column, &n, bitmap);
    if (rc < 0) return fail(env, rc, who);
    rec_lens[r] += n;
    lens[r] = n;
    offs[r] = prev_offs != nullptr ? prev_offs[r] + prev_lens[r] : base_offset;
    if (inner_lens != nullptr) {
      u32 k = 0;
      bdta3_calc_var_data_inner_len(env, cell, desc, column, &k);
      inner_lens[r] += k;
    }
  }
  return 0;
}

}  // namespace

QZ_API i32 bdta3_calc_col_len_for_rec(qzenv* env, bdta3* batch, u32 first_row, u32 end_row, u16 batch_col, u16 column,
                                      const tuple4_row_desc* desc, u32* rec_lens, u32* inner_lens,
                                      const u32* prev_lens, const u32* prev_offs, u32* lens, u32* offs, i32 bitmap) {
  return col_lens(env, batch, first_row, end_row, batch_col, column, desc, rec_lens, inner_lens, prev_lens, prev_offs,
                  0, lens, offs, bitmap, "bdta3_calc_col_len_for_rec");
}

QZ_API i32 bdta3_calc_1st_var_col_len_for_rec(qzenv* env, bdta3* batch, u32 first_row, u32 end_row, u16 batch_col,
                                              u16 column, const tuple4_row_desc* desc, u32* rec_lens,
                                              u32* inner_lens, u32 base_offset, u32* lens, u32* offs, i32 bitmap) {
  return col_lens(env, batch, first_row, end_row, batch_col, column, desc, rec_lens, inner_lens, nullptr, nullptr,
                  base_offset, lens, offs, bitmap, "bdta3_calc_1st_var_col_len_for_rec");
}

QZ_API i32 bdta3_calc_rec_len_arr(qzenv* env, bdta3* batch, u32 first_row, u32 end_row, const tuple4_table_obj* table,
                                  u32* rec_lens, u32* inner_lens, const u8* inner_col_flags, u32* const* lens,
                                  u32* const* offs, u32 base_offset, i32 bitmap) {
  const tuple4_row_desc* desc = table->desc;
  const u16 n = desc->n_cols;
  const u16 f = desc->first_var_pos;
  for (u16 p = f; p < n; ++p) {
    const u16 c = desc->pos_map[p];
    u32* inner = inner_col_flags != nullptr && inner_col_flags[c] != 0 ? inner_lens : nullptr;
    const u32 k = p - f;
    const i32 rc = k == 0 ? bdta3_calc_1st_var_col_len_for_rec(env, batch, first_row, end_row, c, c, desc, rec_lens,
                                                               inner, base_offset, lens[0], offs[0], bitmap)
                          : bdta3_calc_col_len_for_rec(env, batch, first_row, end_row, c, c, desc, rec_lens, inner,
                                                       lens[k - 1], offs[k - 1], lens[k], offs[k], bitmap);
    if (rc < 0) return fail(env, rc, ARR_NAME);
  }
  const u32 max_rec = ini_get_max_rec_len();
  const i64 in_row = global_dta_var.inrow_len_limit;
  const i64 max_sec = ini_get_value2(env, INI_MAX_SEC_INDEX_SIZE);
  const u32 max_inner = ini_get_max_innr_data_len();
  const bool keep_inner = inner_lens != nullptr && inner_col_flags != nullptr;
  for (u32 r = first_row; r < end_row; ++r) {
    const i64 d = static_cast<i64>(rec_lens[r]) - 2 - (n + 2) / 4;
    if (rec_lens[r] > max_rec || d > in_row || (desc->rollptr_trailer == 0 && d > max_sec) ||
        (keep_inner && inner_lens[r] > max_inner))
      return fail(env, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE, ARR_NAME);
  }
  return 0;
}
