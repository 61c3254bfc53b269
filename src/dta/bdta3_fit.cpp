// Fitting a column's values to a declared type, in place: character values
// cut or padded to the declared bytes or characters, BFILE texts checked
// and stripped of their id, BIT values made 0 or 1, decimals fitted to
// precision and scale, date-times rounded to the declared fraction.
// String bytes never move: only a cell's length and blank count change.
// Only rows with a non-zero flag are looked at, through the row selector.
#include <cstring>

#include "calc/qztime.h"
#include "calc/xdec.h"
#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "qz/dop.h"
#include "qz/ini.h"
#include "qz/mbs.h"
#include "qz/types.h"
#include "qz/util.h"

namespace {

// A type of code 2 counts as a BFILE only with length 512 and scale 6 together; either one alone
// leaves an ordinary VARCHAR.
constexpr u16 BFILE_LEN = 512;
constexpr u16 BFILE_SCALE = 6;
// Only the low 12 bits of the scale are compared with the rounding limit: 0x1006 counts as
// precision 6.
constexpr u32 FRAC_MASK = 0x0FFF;
constexpr u32 MAX_ROUND_PREC = 8;

constexpr const char* VARCHAR_NAME = "bdta3_adjust_varchar_value";
constexpr const char* CLEN_NAME = "bdta3_adjust_clen_value";
constexpr const char* BFILE_NAME = "bdta3_adjust_bfile_value";

void push(qzenv* env, i32 code, const char* name) { qzerr_stk_push(env, code, name, 5); }

bool compat2(qzenv* env) { return dta_var_get_compatible_mode(env) == 2; }

const char* text(const bdta3_str_cell* c) { return reinterpret_cast<const char*>(c->data); }

// Calls f(data row) for the positions start .. start + count - 1 whose flag
// is not zero; the first failure ends the walk.
template <typename F>
i32 each_row(bdta3_col* col, u32 start, u32 count, F f) {
  const bdta3_coldata* d = col->data;
  if (d == nullptr || d->values == nullptr) return 0;
  for (u32 k = 0; k < count; ++k) {
    const u32 r = bdta3_src_row(col, start + k);
    if (d->null_flags[r] == 0) continue;
    // Only a negative code stops the walk. Rows fitted before it keep their new values, since
    // nothing is rolled back, and a positive result is dropped.
    const i32 rc = f(r);
    if (rc < 0) return rc;
  }
  return 0;
}

bdta3_str_cell* cell_of(bdta3_col* col, u32 r) { return &bdta3_str_cells(col->data)[r]; }

// The byte-length rule of VARCHAR: a value past the limit is cut where
// the fault-tolerant mode allows, and trailing blanks past it are dropped
// outside the second compatibility mode; true when it holds.
bool fit_var_bytes(qzenv* env, bdta3_str_cell* c, u32 limit) {
  if (c->len > limit) {
    if (dop_adjust_can_my_fault_tolerant(env) == 0) return false;
    bdta3_trunc_value(c, static_cast<u16>(limit));
  } else if (static_cast<u64>(c->len) + c->n_blank > limit) {
    if (compat2(env)) return false;
    // With a limit of 10, a value of 8 bytes and 5 blanks keeps 2 blanks.
    c->n_blank = limit - c->len;
  }
  return true;
}

i32 fit_vclen(qzenv* env, bdta3_str_cell* c, const ntype* t) {
  // The byte limit goes first because it may shorten the value; the characters below are counted
  // on what is left.
  if (!fit_var_bytes(env, c, t->len)) {
    // Innermost name first, so the error stack reads like a chain of calls.
    push(env, EC_STRING_TRUNCATED, VARCHAR_NAME);
    push(env, EC_STRING_TRUNCATED, CLEN_NAME);
    return EC_STRING_TRUNCATED;
  }
  const u32 max_chars = t->clen;
  // A value has no more characters than bytes.
  if (static_cast<u64>(c->len) + c->n_blank <= max_chars) return 0;
  u32 tail = 0;
  // The count comes in two parts: characters, and bytes at the end that count one each. They stay
  // apart because bdta3_adjust_clen_value_low cuts each part differently.
  const u32 chars = qz_mbstrlen_end(text(c), c->len, &tail);
  if (static_cast<u64>(c->n_blank) + tail + chars <= max_chars) return 0;
  const i32 rc = bdta3_adjust_clen_value_low(env, c, chars, tail, max_chars);
  if (rc < 0) push(env, rc, CLEN_NAME);
  return rc;
}

i32 fit_bfile(qzenv* env, bdta3_str_cell* c, u32 limit) {
  // A stored BFILE text is at most a few hundred bytes.
  u16 len = static_cast<u16>(c->len);
  // The length test must come before the call: the 16-bit copy of a length of 65546 would be 10,
  // and the text would be judged by its first bytes only.
  if (c->len > 0xFFFFu || utl_trunc_bfile_id_ex(text(c), &len) < 0) {
    push(env, EC_INVALID_BFILE_DATA, BFILE_NAME);
    return EC_INVALID_BFILE_DATA;
  }
  c->len = len;
  c->n_blank = 0;
  // The limit applies to the length the call left in len, not to the stored one, and blanks no
  // longer count.
  if (c->len <= limit) return 0;
  if (dop_adjust_can_my_fault_tolerant(env) != 0) {
    bdta3_trunc_value(c, static_cast<u16>(limit));
    return 0;
  }
  push(env, EC_STRING_TRUNCATED, VARCHAR_NAME);
  push(env, EC_STRING_TRUNCATED, BFILE_NAME);
  return EC_STRING_TRUNCATED;
}

// CHAR by bytes in the general rules.
i32 fit_char(qzenv* env, bdta3_str_cell* c, u32 limit) {
  // Failures here are returned without an entry on the error stack, unlike the VARCHAR rules.
  if (c->len > limit) {
    if (dta_var_get_my_fault_tolerant(env) != 1) return EC_STRING_TRUNCATED;
    bdta3_trunc_value(c, static_cast<u16>(limit));
    return 0;
  }
  // A CHAR value fills its declared width through the count: limit 10 and 7 bytes give 3 blanks,
  // whether the cell had fewer or more. The second compatibility mode refuses surplus blanks
  // instead of dropping them.
  const u16 pad = static_cast<u16>(limit - c->len);
  if (c->n_blank > pad && compat2(env)) return EC_STRING_TRUNCATED;
  c->n_blank = pad;
  return 0;
}

i32 fit_varchar_col(qzenv* env, bdta3_col* col, u32 n, const ntype* t) {
  // Tested before the character rule, so a BFILE type goes to its own check whatever ntype_is_clen
  // would say.
  if (t->len == BFILE_LEN && t->scale == BFILE_SCALE) return bdta3_col_adjust_bfile_values(env, col, 0, n, t);
  if (ntype_is_clen(env, t) != 0) return bdta3_col_adjust_clen_values(env, col, 0, n, t);
  return each_row(col, 0, n, [&](u32 r) {
    if (fit_var_bytes(env, cell_of(col, r), t->len)) return 0;
    push(env, EC_STRING_TRUNCATED, VARCHAR_NAME);
    return EC_STRING_TRUNCATED;
  });
}

i32 fit_dec_col(qzenv* env, bdta3_col* col, u32 n, const ntype* t) {
  u8* v = static_cast<u8*>(col->data->values);
  return each_row(col, 0, n, [&](u32 r) {
    xdec x;
    std::memcpy(&x, v + static_cast<size_t>(r) * sizeof x, sizeof x);
    const i32 rc = xdec_format(env, &x, t->len, t->scale);
    // The slot is written back before the result is looked at, so a failing row holds whatever
    // xdec_format left in x.
    std::memcpy(v + static_cast<size_t>(r) * sizeof x, &x, sizeof x);
    return rc;
  });
}

i32 fit_time_col(qzenv* env, bdta3_col* col, u32 n, const ntype* t) {
  // A precision above 8 leaves the whole column as it is.
  if ((t->scale & FRAC_MASK) > MAX_ROUND_PREC) return 0;
  u8* v = static_cast<u8*>(col->data->values);
  return each_row(col, 0, n, [&](u32 r) {
    u8* slot = v + static_cast<size_t>(r) * sizeof(qztime);
    qztime x;
    std::memcpy(&x, slot, sizeof x);
    const i32 rc = qztime_round_by_prec(env, &x, t->scale, &x);
    // Stored only on exactly 0; with any other result the slot keeps its old value.
    if (rc == 0) std::memcpy(slot, &x, sizeof x);
    return rc;
  });
}

bool is_str_col(const bdta3_col* col) { return col->data != nullptr && bdta3_is_str_data(col->data); }

}  // namespace

// The fitting loops find a row at r times the struct size, so a changed size would put every row
// after the first at a wrong offset.
static_assert(sizeof(xdec) == 30 && sizeof(qztime) == 13, "batch value slots");

// Keeps at most n bytes, then turns the blanks that end them into the count, replacing the old
// one. "ab  cd" cut to 4 becomes length 2 with 2 blanks, still 4 wide.
QZ_API i32 bdta3_trunc_value(bdta3_str_cell* cell, u16 n) {
  const u32 keep = n < cell->len ? n : cell->len;
  u32 k = 0;
  while (k < keep && cell->data[keep - 1 - k] == ' ') ++k;
  cell->len = keep - k;
  cell->n_blank = k;
  return 0;
}

QZ_API i32 bdta3_adjust_fix_clen_value(qzenv* env, bdta3_str_cell* cell, u16 max_chars) {
  const u16 have = static_cast<u16>(dop_data_get_clen(cell->data, cell->len, nullptr));
  if (max_chars < have) {
    if (dta_var_get_my_fault_tolerant(env) != 1) return EC_STRING_TRUNCATED;
    u32 rest = 0;
    const char* end = qz_mbsninc_ex(text(cell), cell->len, max_chars, &rest);
    // No end pointer means the whole value is kept. Otherwise the character limit becomes a byte
    // count: 3 characters of three bytes each give 9.
    const u32 bytes = end == nullptr ? cell->len : static_cast<u32>(end - text(cell));
    bdta3_trunc_value(cell, static_cast<u16>(bytes));
    return 0;
  }
  // Blanks are counted as one character each, so the room left in characters is the blank count
  // itself.
  const u32 pad = static_cast<u32>(max_chars - have);
  if (cell->n_blank > pad && compat2(env)) return EC_STRING_TRUNCATED;
  cell->n_blank = pad;
  return 0;
}

// Expects a value whose characters, tail and blanks together exceed max_chars, as fit_vclen makes
// sure. The last branch sets the blanks to exactly the room left, so a value with fewer would gain
// some.
QZ_API i32 bdta3_adjust_clen_value_low(qzenv* env, bdta3_str_cell* cell, u32 chars, u32 tail, u32 max_chars) {
  const u64 have = static_cast<u64>(chars) + tail;
  if (max_chars < chars) {
    if (dop_adjust_can_my_fault_tolerant(env) != 0) {
      const u32 whole = cell->len >= tail ? cell->len - tail : 0;
      // The characters alone are too many, so the cut falls among them and the tail goes entirely.
      // A negative offset empties the value.
      const i32 off = qz_mbget_byte_offset(text(cell), whole, max_chars);
      bdta3_trunc_value(cell, static_cast<u16>(off < 0 ? 0 : off));
      return 0;
    }
  } else if (max_chars < have) {
    if (dop_adjust_can_my_fault_tolerant(env) != 0) {
      // Only the tail overruns, and each of its bytes counts one: 8 characters and a tail of 4
      // against a limit of 10 drop 2 bytes.
      const u64 drop = have - max_chars;
      bdta3_trunc_value(cell, static_cast<u16>(cell->len > drop ? cell->len - drop : 0));
      return 0;
    }
  } else if (!compat2(env)) {
    cell->n_blank = static_cast<u32>(max_chars - have);
    return 0;
  }
  // Reached when a cut is not tolerated, or when only blanks overrun in the second compatibility
  // mode; the cell is unchanged.
  push(env, EC_STRING_TRUNCATED, "bdta3_adjust_clen_value_low");
  return EC_STRING_TRUNCATED;
}

QZ_API i32 bdta3_col_adjust_vclen_values(qzenv* env, bdta3_col* col, u32 start, u32 count, const ntype* type) {
  if (!is_str_col(col)) return 0;
  return each_row(col, start, count, [&](u32 r) { return fit_vclen(env, cell_of(col, r), type); });
}

QZ_API i32 bdta3_col_adjust_clen_values(qzenv* env, bdta3_col* col, u32 start, u32 count, const ntype* type) {
  if (ntype_is_fix_clen(env, type) == 0) return bdta3_col_adjust_vclen_values(env, col, start, count, type);
  if (!is_str_col(col)) return 0;
  return each_row(col, start, count,
                  [&](u32 r) { return bdta3_adjust_fix_clen_value(env, cell_of(col, r), type->clen); });
}

QZ_API i32 bdta3_col_adjust_bfile_values(qzenv* env, bdta3_col* col, u32 start, u32 count, const ntype* type) {
  if (!is_str_col(col)) return 0;
  return each_row(col, start, count, [&](u32 r) { return fit_bfile(env, cell_of(col, r), type->len); });
}

QZ_API i32 bdta3_col_adjust_bit_values(bdta3_col* col, u32 n) {
  // The walk below steps by 4 bytes, which only fits the integer class.
  if (col->data == nullptr || col->data->values == nullptr || col->data->cls != &g_coldata_funs[BDTA3_CLS_INT])
    return 0;
  u8* v = static_cast<u8*>(col->data->values);
  return each_row(col, 0, n, [&](u32 r) {
    u8* slot = v + static_cast<size_t>(r) * 4;
    i32 x;
    std::memcpy(&x, slot, 4);
    // 7 and -3 both become 1; zeros are not rewritten.
    if (x != 0) {
      x = 1;
      std::memcpy(slot, &x, 4);
    }
    return 0;
  });
}

QZ_API i32 bdta3_col_adjust_values(qzenv* env, bdta3_col* col, u32 n, const ntype* type) {
  if (col->data == nullptr || col->data->cls == nullptr) return 0;
  // The declared type and the storage class can differ. Each case checks the class it needs and
  // leaves other columns untouched with result 0, because the slot width would be wrong.
  const bdta3_coldata_funs* cls = col->data->cls;
  switch (type->code) {
    case 0: case 1:
      if (!is_str_col(col)) return 0;
      return each_row(col, 0, n, [&](u32 r) { return fit_char(env, cell_of(col, r), type->len); });
    case 2:
      return is_str_col(col) ? fit_varchar_col(env, col, n, type) : 0;
    case 3:
      return bdta3_col_adjust_bit_values(col, n);
    case 9: case 24: case 25:
      return cls == &g_coldata_funs[BDTA3_CLS_DEC] ? fit_dec_col(env, col, n, type) : 0;
    case 15: case 16: case 22: case 23: case 26: case 27:
      return cls == &g_coldata_funs[BDTA3_CLS_DATETIME] ? fit_time_col(env, col, n, type) : 0;
    default:
      return 0;
  }
}

QZ_API i32 bdta3_col_adjust_values_for_bldr(qzenv* env, bdta3_col* col, u32 n, const ntype* type) {
  const u16 code = type->code;
  if (code == 2) return bdta3_col_adjust_values(env, col, n, type);
  if ((code > 1 && code != 17 && code != 18) || !is_str_col(col)) return 0;
  const u32 limit = type->len;
  // Read once for the column, so all its rows follow the same rule.
  const bool tolerant = ini_is_mysql_fault_tolerant(env) != 0;
  if (code <= 1) {
    const bool by_chars = ntype_is_fix_clen(env, type) != 0;
    return each_row(col, 0, n, [&](u32 r) {
      bdta3_str_cell* c = cell_of(col, r);
      i32 rc = 0;
      if (by_chars) {
        rc = bdta3_col_adjust_char_clen_for_bldr(env, c, type->clen);
      } else if (c->len > limit) {
        if (tolerant) bdta3_trunc_value(c, static_cast<u16>(limit));
        else rc = EC_STRING_TRUNCATED;
      } else {
        // Surplus blanks are cut to the width here without asking for the compatibility mode,
        // unlike fit_char.
        c->n_blank = limit - c->len;
      }
      if (rc < 0) push(env, rc, "bdta3_col_adjust_fix_char_values_for_bldr");
      return rc;
    });
  }
  const char* name = code == 17 ? "bdta3_col_adjust_fix_bin_values_for_bldr" : "bdta3_col_adjust_varbin_values_for_bldr";
  return each_row(col, 0, n, [&](u32 r) {
    bdta3_str_cell* c = cell_of(col, r);
    // Shorter binary values stay as they are; neither code 17 nor 18 is padded here.
    if (c->len <= limit) return 0;
    if (!tolerant) {
      push(env, EC_STRING_TRUNCATED, name);
      return EC_STRING_TRUNCATED;
    }
    // Cut directly, not through bdta3_trunc_value, which would take trailing 0x20 bytes of binary
    // data for blanks and shorten the value further.
    c->len = limit;
    c->n_blank = 0;
    return 0;
  });
}
