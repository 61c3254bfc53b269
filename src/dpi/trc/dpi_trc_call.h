// ENTER and EXIT entries of the traced API calls.  One table row per
// traced function gives its name and, per parameter, the type name the
// trace prints and how the value is written; the entry text follows from
// the row by one rule:
//
//   "ENTER <name>\n" or "EXIT <name> with return code (<rc>)\n", then per
//   parameter 19 blanks, three tabs, the type name, a tab, the value, "\n"
//   (a few rows choose another lead, `dpi_trc_lead`).
//
// With tracing off a traced call costs one test of the path's first byte
// before and one after its worker.
#pragma once

#include "dpi/trc/dpi_trc.h"
#include "qz/base.h"

enum dpi_trc_form : u8 {
  TRC_PTR,     // "%p"
  TRC_INT,     // "%d"
  TRC_UINT,    // "%u"
  TRC_I64,     // "%lld"
  TRC_U64,     // "%llu"
  TRC_TEXT,    // "%p(%s)", NULL text "NULL"
  TRC_NAMED,   // "%d(%s)" with the row's name table
  TRC_OUT16,   // ENTER "%p"; EXIT "%p(%d)" of the i16 it points to (0 for NULL)
  TRC_OUTU16,  // ... of the u16
  TRC_OUT32,   // ... of the i32
  TRC_OUT64,   // EXIT "%p(%lld)" of the i64
  TRC_OUTPTR,  // EXIT "%p(%p)" of the pointer
  TRC_HIDDEN,  // "****": user names and passwords are never written
  TRC_STR,     // "%s" alone, NULL text "NULL"
  // "%p(%s)" of a text whose length is the next argument: at most that
  // many bytes (the buffer need not end in a NUL), the whole text for -3
  // (NUL-terminated), none for another negative length; NULL "NULL".
  TRC_TEXT_LEN,
};

using dpi_trc_names_fn = const char* (*)(i32 code);

struct dpi_trc_arg {
  const char* type;
  dpi_trc_form form;
  dpi_trc_names_fn names;  // TRC_NAMED
};

// Lines after the parameters of an EXIT entry: the statement's execution
// id (dpi_exec writes it without the three tabs).
enum dpi_trc_extra : u8 {
  TRC_EXTRA_NONE,
  TRC_EXTRA_EXEC_ID,
  TRC_EXTRA_EXEC_ID_BARE,
  // The three counts of dpi_get_param_nums_opt_ex, read through its
  // second to fourth arguments ("%u", 0 for a NULL pointer).
  TRC_EXTRA_PARAM_NUMS,
};

constexpr u32 DPI_TRC_ARGS_MAX = 13;  // dpi_foreignkeys

// The lead of the argument lines: 19 blanks and three tabs, except in a
// few functions that print two tabs, 18 blanks, or both.
enum dpi_trc_lead : u8 {
  TRC_LEAD_19_3,       // every line 19 blanks, three tabs
  TRC_LEAD_19_2,       // every line 19 blanks, two tabs
  TRC_LEAD_18_2,       // every line 18 blanks, two tabs
  TRC_LEAD_19_2_18_2,  // the first line 19 blanks, the others 18; two tabs
  TRC_LEAD_18_3,       // every line 18 blanks, three tabs
};

struct dpi_trc_fn {
  const char* name;
  u32 n_args;
  dpi_trc_arg args[DPI_TRC_ARGS_MAX];
  dpi_trc_extra extra;
  dpi_trc_lead lead = TRC_LEAD_19_3;
};

// One argument's value as the caller has it.
struct dpi_trc_val {
  i64 i;
  const void* p;
};

inline dpi_trc_val dpi_trc_v(const void* p) {
  return dpi_trc_val{0, p};
}
inline dpi_trc_val dpi_trc_v(long long v) {
  return dpi_trc_val{static_cast<i64>(v), nullptr};
}
inline dpi_trc_val dpi_trc_v(long v) {
  return dpi_trc_val{static_cast<i64>(v), nullptr};
}
inline dpi_trc_val dpi_trc_v(unsigned long v) {
  return dpi_trc_val{static_cast<i64>(v), nullptr};
}
inline dpi_trc_val dpi_trc_v(unsigned long long v) {
  return dpi_trc_val{static_cast<i64>(v), nullptr};
}
inline dpi_trc_val dpi_trc_v(int v) {
  return dpi_trc_val{v, nullptr};
}
inline dpi_trc_val dpi_trc_v(unsigned v) {
  return dpi_trc_val{static_cast<i64>(v), nullptr};
}
inline dpi_trc_val dpi_trc_v(short v) {
  return dpi_trc_val{v, nullptr};
}
inline dpi_trc_val dpi_trc_v(unsigned short v) {
  return dpi_trc_val{v, nullptr};
}

// The formatted entry into out (NUL-terminated, cut at cap - 1): its
// length.  exit_rc is ignored for ENTER.
u32 dpi_trc_format(const dpi_trc_fn* fn, i32 is_exit, i32 exit_rc, const dpi_trc_val* vals, char* out, u32 cap);
void dpi_trc_enter(const dpi_trc_fn* fn, const dpi_trc_val* vals);
void dpi_trc_exit(const dpi_trc_fn* fn, i32 rc, const dpi_trc_val* vals);

// The execution id of a statement handle for the EXIT lines of the
// executions: the reader the statement's owners install at library start
// (NULL: none, every handle reads -1); it is given handles the registry
// holds as statements only.
typedef long long (*dpi_trc_exec_id_fn)(const void* stmt);
void dpi_trc_set_exec_id_reader(dpi_trc_exec_id_fn fn);

// Runs a traced call: the worker f between the two entries.
template <typename F, typename... A>
inline auto dpi_trc_call(const dpi_trc_fn& fn, F f, A... args) -> decltype(f()) {
  if (dpi_trc_dir[0] == '\0') {
    auto rc = f();
    if (dpi_trc_dir[0] == '\0') return rc;
    const dpi_trc_val vals[] = {dpi_trc_v(args)..., dpi_trc_val{0, nullptr}};
    dpi_trc_exit(&fn, static_cast<i32>(rc), vals);
    return rc;
  }
  const dpi_trc_val vals[] = {dpi_trc_v(args)..., dpi_trc_val{0, nullptr}};
  dpi_trc_enter(&fn, vals);
  auto rc = f();
  if (dpi_trc_dir[0] != '\0') dpi_trc_exit(&fn, static_cast<i32>(rc), vals);
  return rc;
}

// The rows of the traced functions.
extern const dpi_trc_fn DPI_TRC_ALLOC_HANDLE, DPI_TRC_FREE_HANDLE, DPI_TRC_ALLOC_ENV, DPI_TRC_FREE_ENV,
    DPI_TRC_ALLOC_CON, DPI_TRC_FREE_CON, DPI_TRC_ALLOC_STMT, DPI_TRC_FREE_STMT, DPI_TRC_END_TRAN, DPI_TRC_LOGIN,
    DPI_TRC_LOGOUT, DPI_TRC_COMMIT, DPI_TRC_ROLLBACK, DPI_TRC_SET_ENV_ATTR, DPI_TRC_GET_ENV_ATTR, DPI_TRC_SET_CON_ATTR,
    DPI_TRC_GET_CON_ATTR, DPI_TRC_SET_STMT_ATTR, DPI_TRC_GET_STMT_ATTR, DPI_TRC_PREPARE, DPI_TRC_EXEC,
    DPI_TRC_EXEC_DIRECT, DPI_TRC_FETCH, DPI_TRC_FETCH_SCROLL, DPI_TRC_ALLOC_DESC, DPI_TRC_FREE_DESC,
    DPI_TRC_ALLOC_LOB_LOCATOR, DPI_TRC_ALLOC_LOB_LOCATOR2, DPI_TRC_FREE_LOB_LOCATOR, DPI_TRC_ALLOC_BFILE, DPI_TRC_FREE_BFILE, DPI_TRC_GET_EXPLAIN,
    DPI_TRC_PREPARE2, DPI_TRC_EXEC_DIRECT_CATALOG2, DPI_TRC_CANCEL, DPI_TRC_BIND_PARAM, DPI_TRC_UNBIND_PARAMS,
    DPI_TRC_NUMBER_PARAMS, DPI_TRC_DESC_PARAM, DPI_TRC_PARAM_DATA, DPI_TRC_PUT_DATA, DPI_TRC_GET_CURSOR_NAME,
    DPI_TRC_SET_CURSOR_NAME, DPI_TRC_BIND_COL, DPI_TRC_UNBIND_COLUMNS, DPI_TRC_NUMBER_COLUMNS, DPI_TRC_DESC_COLUMN,
    DPI_TRC_GET_DATA, DPI_TRC_COL_ATTR, DPI_TRC_MORE_RESULTS, DPI_TRC_ROW_COUNT;

// LOB, BFILE, object, descriptor and diagnostic calls.
extern const dpi_trc_fn DPI_TRC_LOB_GET_LENGTH, DPI_TRC_LOB_GET_LENGTH2, DPI_TRC_LOB_READ, DPI_TRC_LOB_READ2,
    DPI_TRC_LOB_READ3, DPI_TRC_LOB_WRITE, DPI_TRC_LOB_WRITE2, DPI_TRC_LOB_TRUNCATE, DPI_TRC_LOB_TRUNCATE2,
    DPI_TRC_LOB_ASSIGN, DPI_TRC_LOB_IS_EQUAL, DPI_TRC_BFILE_CONSTRUCT, DPI_TRC_BFILE_GET_NAME, DPI_TRC_BFILE_READ,
    DPI_TRC_DESC_OBJ, DPI_TRC_DESC_OBJ2, DPI_TRC_FREE_OBJ_DESC, DPI_TRC_ALLOC_OBJ, DPI_TRC_FREE_OBJ, DPI_TRC_BIND_OBJ_DESC,
    DPI_TRC_UNBIND_OBJ_DESC, DPI_TRC_GET_OBJ_DESC_ATTR, DPI_TRC_GET_OBJ_ATTR, DPI_TRC_SET_INDTAB_NODE,
    DPI_TRC_SET_OBJ_VAL, DPI_TRC_GET_OBJ_VAL, DPI_TRC_COPY_DESC, DPI_TRC_SET_DESC_REC, DPI_TRC_SET_DESC_FIELD,
    DPI_TRC_GET_DESC_REC, DPI_TRC_GET_DESC_FIELD, DPI_TRC_GET_DIAG_REC, DPI_TRC_GET_DIAG_FIELD;

