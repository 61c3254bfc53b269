// Fold selectors: the batch fold routine of a key column by type code (or
// type descriptor) under the process settings and the session's modes, the
// second-hash selectors that answer from the other fold family, and the
// combination of per-column folds into one value a row.
#include "bop/bfd_fold.h"
#include "qz/types.h"

namespace {

// Turns a column's type code and flags into a pointer to a batch fold member, or nullptr for a
// code with no member. The settings are read at the moment of selection, so a pointer already
// handed out is not changed by a later setting. For strings and LOBs the primary selector follows
// the FNV-1a setting and the second-hash selectors take the opposite; fixed-width types get engine
// members from the one and FNV-1a members from the others whatever the setting. bfd_makeup_folds
// then merges the folds of several columns.
constexpr u16 FORCE_CS = 0x100;
constexpr u16 FORCE_NCS = 0x200;
constexpr u16 VECTOR_BLOB = 0x800;

inline bool fnv_on() { return global_dta_var.fnv1a_hash == 1; }
inline bool cs_flag() { return global_dta_var.case_sensitive != 0; }
// Strings 0-2: case-sensitive unless the setting or 0x200 says otherwise;
// 0x100 wins.
inline bool case_rule(u16 f) { return (cs_flag() && (f & FORCE_NCS) == 0) || (f & FORCE_CS) != 0; }

inline bfd_fold_fn pick(bool cond, bfd_fold_fn a, bfd_fold_fn b) { return cond ? a : b; }

// The engine (e) or FNV-1a (!e) member of the string and LOB types.
bfd_fold_fn str_member(bool e, bool cs) {
  return e ? pick(cs, bfd_varlen_cs, bfd_varlen_ncs) : pick(cs, bfd_varlen_cs_fnv1a, bfd_varlen_ncs_fnv1a);
}
bfd_fold_fn blob_member(bool e, bool cs) {
  return e ? pick(cs, bfd_blob_cs, bfd_blob_ncs) : pick(cs, bfd_blob_cs_fnv1a, bfd_blob_ncs_fnv1a);
}
bfd_fold_fn clob_member(bool e, bool cs) {
  return e ? pick(cs, bfd_clob_cs, bfd_clob_ncs) : pick(cs, bfd_clob_cs_fnv1a, bfd_clob_ncs_fnv1a);
}
bfd_fold_fn with_blank_member(bool e, bool cs) {
  return e ? pick(cs, bfd_varlen_with_blank_cs, bfd_varlen_with_blank_ncs)
           : pick(cs, bfd_varlen_cs_with_blank_fnv1a, bfd_varlen_ncs_with_blank_fnv1a);
}

// Types whose member does not depend on the fold family of the selector.
bfd_fold_fn fixed_engine(u16 t) {
  // Type 11 is absent because bfd_get_fold_fun settles it beforehand from the double mode.
  switch (t) {
    case 3: case 5: case 6: case 13: case 29: return bfd_l4;
    case 7: case 10: return bfd_ge4;
    case 8: return bfd_int64;
    case 9: case 24: case 25: return bfd_dec;
    case 14: return bfd_date;
    case 15: return bfd_time;
    case 16: case 26: return bfd_datetime;
    case 20: return bfd_ivym;
    case 21: return bfd_ivdt;
    case 22: return bfd_time_with_tz;
    case 23: case 27: return bfd_datetime_with_tz;
    case 28: return bfd_rowid;
    default: return nullptr;
  }
}

bfd_fold_fn fixed_fnv1a(u16 t) {
  switch (t) {
    case 3: case 5: case 6: case 13: case 29: return bfd_l4_fnv1a;
    case 7: case 10: return bfd_ge4_fnv1a;
    case 8: return bfd_int64_fnv1a;
    case 9: case 24: case 25: return bfd_dec_fnv1a;
    case 11: return bfd_double_fnv1a;
    case 14: return bfd_date_fnv1a;
    case 15: return bfd_time_fnv1a;
    case 16: case 26: return bfd_datetime_fnv1a;
    case 20: return bfd_ivym_fnv1a;
    case 21: return bfd_ivdt_fnv1a;
    case 22: return bfd_time_with_tz_fnv1a;
    case 23: case 27: return bfd_datetime_with_tz_fnv1a;
    case 28: return bfd_rowid_fnv1a;
    default: return nullptr;
  }
}

inline bool sqlserver_binary(qzenv* env) { return dta_var_get_compatible_mode(env) == 3; }

}  // namespace

QZ_API bfd_fold_fn bfd_get_fold_fun(qzenv* env, u16 type, u16 flags) {
  const bool engine = !fnv_on();
  switch (type) {
    case 0: case 1: case 2: return str_member(engine, case_rule(flags));
    case 11: return dta_var_get_double_mode(env) != 0 ? bfd_double_lpq : bfd_double;
    case 12:
      if ((flags & VECTOR_BLOB) != 0) return engine ? bfd_vector : bfd_vector_fnv1a;
      return blob_member(engine, cs_flag());
    case 17: case 18:
      // Compatible mode 3 overrides the family: this selector and the second-hash ones then answer
      // the same member.
      if (sqlserver_binary(env)) return bfd_get_binary_fold_in_sqlserver_mode;
      return engine ? bfd_varlen_cs : bfd_varlen_cs_fnv1a;
    case 19: return clob_member(engine, cs_flag());
    default: return fixed_engine(type);
  }
}

// The descriptor lets this selector answer differently from bfd_get_fold_fun for the same code:
// type 14 gives bfd_ge4 rather than bfd_date, and type 11 ignores the double mode. Columns whose
// folds are to be compared should therefore take their members from the same selector.
QZ_API bfd_fold_fn bfd_get_fold_fun_with_len(qzenv* env, const ntype* type, u16 flags) {
  const u16 t = type->code;
  switch (t) {
    case 0:
      if (type->len == 1) return bfd_char1;
      return bfd_get_fold_fun(env, t, flags);
    case 11: return bfd_double;
    case 12:
      // Only the low byte of the scale is compared; higher bits are ignored.
      if ((type->scale & 0xFFu) == 21) return fnv_on() ? bfd_vector_fnv1a : bfd_vector;
      return blob_member(!fnv_on(), cs_flag());
    case 14: return bfd_ge4;
    case 15: case 22: return bfd_time;
    case 16: case 23: case 26: case 27: return bfd_datetime;
    default: return bfd_get_fold_fun(env, t, flags);
  }
}

QZ_API bfd_fold_fn bfd_get_fold_fun2(qzenv* env, u16 type, u16 flags) {
  // The other family than the primary selector's.
  const bool engine = fnv_on();
  switch (type) {
    case 0: case 1: return str_member(engine, case_rule(flags));
    case 2: {
      // Only type 2 asks whether trailing blanks count, and either setting is enough to say so;
      // types 0 and 1 take the blank-insensitive member.
      const bool w = global_dta_var.blank_significant == 1 || dta_var_get_space_compare_mode(env) == 1;
      return w ? with_blank_member(engine, case_rule(flags)) : str_member(engine, case_rule(flags));
    }
    case 12: return blob_member(engine, cs_flag());
    case 17: case 18:
      if (sqlserver_binary(env)) return bfd_get_binary_fold_in_sqlserver_mode;
      return engine ? bfd_varlen_cs : bfd_varlen_cs_fnv1a;
    case 19: return clob_member(engine, cs_flag());
    default: return fixed_fnv1a(type);
  }
}

QZ_API bfd_fold_fn bfd_get_fold_fun3(qzenv* env, u16 type, u16 flags) {
  const bool engine = fnv_on();
  switch (type) {
    // Strings take the with-blank members here without asking the blank settings; what is neither
    // string nor binary falls through to bfd_get_fold_fun2.
    case 0: case 1: case 2: return with_blank_member(engine, case_rule(flags));
    case 17: case 18:
      if (sqlserver_binary(env)) return bfd_get_binary_fold_in_sqlserver_mode;
      return engine ? bfd_varlen_with_blank_cs : bfd_varlen_cs_with_blank_fnv1a;
    default: return bfd_get_fold_fun2(env, type, flags);
  }
}

// `out[i]` must already hold a fold on entry, and folds[i] points at the k further folds of row i.
// Each step is h * 4 + a[j] modulo 2^32, so column order matters: from 5, {1, 2} gives 21 and then
// 86, while {2, 1} gives 22 and then 89. With k = 0 `out` is left as it is.
QZ_API void bfd_makeup_folds(const u32* const* folds, u16 k, u32* out, u32 n) {
  if (k == 0) return;
  for (u32 i = 0; i < n; ++i) {
    u32 h = out[i];
    const u32* a = folds[i];
    for (u16 j = 0; j < k; ++j) h = h * 4u + a[j];
    out[i] = h;
  }
}
