// The comparator tables by type code (0..30) and their look-ups; only
// VARCHAR switches to the with-blank string comparator under the blank
// settings.
#include "qz/dta_cmp.h"

// Maps a type code to its comparator through four parallel tables: plain, blank-aware, node
// against batch value, and without state check. One macro lays out all four, so a code stands for
// the same family in each. The search functions choose a table and go through pick, which bounds
// the code and swaps in the blank-aware comparator for VARCHAR when asked.
#define ROW(plain, str, i, i64, dec, flt, dbl, blob, date, time, ts, bin, clob, ym, dt, ttz, dtz, rowid) \
  {str, str, str, i, nullptr, i, i, i, i64, dec, flt, dbl, blob, i, date, time, ts, bin, bin, clob, ym, dt, ttz, dtz, \
   dec, dec, ts, dtz, rowid, nullptr, str}

// The macro's arguments follow its parameter list, not the type codes. They all have the same
// function type, so two swapped names would still compile.
const dta_cmp_fn dta_cmp_fun_cluster[DTA_CMP_N_CODES] =
    ROW(0, dta_cmp_str, dta_cmp_int, dta_cmp_int64, dta_cmp_dec, dta_cmp_float, dta_cmp_double, dta_cmp_blob,
        dta_cmp_date, dta_cmp_time, dta_cmp_timestamp, dta_cmp_bin, dta_cmp_clob, dta_cmp_ivym, dta_cmp_ivdt,
        dta_cmp_time_tz, dta_cmp_datetime_tz, dta_cmp_rowid);
// Here the blank-aware comparator fills every string position, codes 0, 1, 2 and 30, while pick
// swaps it in for VARCHAR alone.
const dta_cmp_fn dta_cmp_with_blank_fun_cluster[DTA_CMP_N_CODES] =
    ROW(0, dta_cmp_str_with_blank, dta_cmp_int, dta_cmp_int64, dta_cmp_dec, dta_cmp_float, dta_cmp_double,
        dta_cmp_blob, dta_cmp_date, dta_cmp_time, dta_cmp_timestamp, dta_cmp_bin, dta_cmp_clob, dta_cmp_ivym,
        dta_cmp_ivdt, dta_cmp_time_tz, dta_cmp_datetime_tz, dta_cmp_rowid);
// These share a type with the other entries but expect a raw batch value as second argument, so
// the tables are not interchangeable.
const dta_cmp_fn dta_cmp_fun_ex_cluster[DTA_CMP_N_CODES] =
    ROW(0, dta_cmp_str_ex, dta_cmp_int_ex, dta_cmp_int64_ex, dta_cmp_dec_ex, dta_cmp_float_ex, dta_cmp_double_ex,
        dta_cmp_blob_ex, dta_cmp_date_ex, dta_cmp_time_ex, dta_cmp_timestamp_ex, dta_cmp_bin_ex, dta_cmp_clob_ex,
        dta_cmp_ivym_ex, dta_cmp_ivdt_ex, dta_cmp_time_tz_ex, dta_cmp_datetime_tz_ex, dta_cmp_rowid_ex);
const dta_cmp_fn dta_cmp_fun_without_nullflag_cluster[DTA_CMP_N_CODES] =
    ROW(0, dta_cmp_str_without_nullflag, dta_cmp_int_without_nullflag, dta_cmp_int64_without_nullflag,
        dta_cmp_dec_without_nullflag, dta_cmp_float_without_nullflag, dta_cmp_double_without_nullflag,
        dta_cmp_blob_without_nullflag, dta_cmp_date_without_nullflag, dta_cmp_time_without_nullflag,
        dta_cmp_timestamp_without_nullflag, dta_cmp_bin_without_nullflag, dta_cmp_clob_without_nullflag,
        dta_cmp_ivym_without_nullflag, dta_cmp_ivdt_without_nullflag, dta_cmp_time_tz_without_nullflag,
        dta_cmp_datetime_tz_without_nullflag, dta_cmp_rowid_without_nullflag);

#undef ROW

namespace {

bool blank_counts(qzenv* env, bool ask_session) {
  // The global setting is enough by itself. env is used only if ask_session is true, which lets
  // dta_cmp_fun_search_ex pass a null env.
  return global_dta_var.blank_significant == 1 || (ask_session && dta_var_get_space_compare_mode(env) == 1);
}

dta_cmp_fn pick(const dta_cmp_fn* table, u16 code, bool blank, dta_cmp_fn with_blank) {
  // The bound comes before the table read. Codes 4 and 29 also yield null, from the table itself.
  if (code >= DTA_CMP_N_CODES) return nullptr;
  if (code == NTYPE_VARCHAR && blank) return with_blank;
  return table[code];
}

}  // namespace

QZ_API dta_cmp_fn dta_cmp_fun_search(qzenv* env, u16 code) {
  return pick(dta_cmp_fun_cluster, code, blank_counts(env, true), dta_cmp_str_with_blank);
}
QZ_API dta_cmp_fn dta_cmp_fun_search_ex(u16 code) {
  return pick(dta_cmp_fun_cluster, code, blank_counts(nullptr, false), dta_cmp_str_with_blank);
}
QZ_API dta_cmp_fn dta_cmp_with_blank_fun_search(u16 code) {
  // The table already holds the blank-aware entries, so the swap is off and the null argument is
  // never returned.
  return pick(dta_cmp_with_blank_fun_cluster, code, false, nullptr);
}
QZ_API dta_cmp_fn dta_cmp_fun_ex_search(qzenv* env, u16 code) {
  return pick(dta_cmp_fun_ex_cluster, code, blank_counts(env, true), dta_cmp_str_ex_with_blank);
}
QZ_API dta_cmp_fn dta_cmp_fun_ex_search2(u16 code) {
  // VARCHAR gets the blank-aware form here whatever the settings say.
  return pick(dta_cmp_fun_ex_cluster, code, true, dta_cmp_str_ex_with_blank);
}
QZ_API dta_cmp_fn dta_cmp_fun_without_nullflag_search(qzenv* env, u16 code) {
  return pick(dta_cmp_fun_without_nullflag_cluster, code, blank_counts(env, true),
              dta_cmp_str_with_blank_without_nullflag);
}
