// Parameter binding: what a binding writes into the application and
// implementation parameter descriptors, the SQL type check, the
// parameter's type for the server, unbinding, the check of the bindings
// before an execution, the parameter count and description.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qzdpi.h"

struct dpi_con;

// The binding's worker (pair 1: a constant the client made a parameter,
// bound at its place n in the helper APD, dpi_param_apd): API code.
DPIRETURN dpi_bind_param_inner(dpi_stmt* stmt, u16 n, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
                               void* data, i64 buf_len, i64* ind, i64* ind2, u8 pair);
// The binding itself, without the handle and call-state checks (the
// statement's own bindings, also while a failover rebuilds it).
DPIRETURN dpi_bind_param_low(dpi_stmt* stmt, u16 n, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
                             void* data, i64 buf_len, i64* ind, i64* ind2, u8 pair);
// Checks an SQL type and adjusts precision and scale: 70000, -70003 or
// -70049.
i32 dpi_is_valid_d_type(dpi_con* con, i16 sqltype, u64* prec, i16* scale);
// The parameter's type for the server from the IPD record's type block:
// 70000, or -70086 (an object type without object descriptor).
i32 dpi_set_dtype_info(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd);
// The parameter's type: from the type block when a binding wrote one
// (dpi_set_dtype_info), else the application type's default database
// type (dpi_derive_dtype).  70000 or an error code.
i32 dpi_param_dtype(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd);
// The statement's parameter markers as described, by the server or by the
// client's count of a deferred statement: its leading described IPD
// records (those after them were made by binding numbers past the
// markers; nothing is described before a prepare).
u32 dpi_param_markers(dpi_stmt* stmt);
// Before an execution sends anything (or is answered from the result-set
// cache): a parameter bound past the markers of a prepared statement that
// has markers gives -70039, whether it was bound before or after the
// prepare; a statement without markers runs with none, every binding left
// unread (the IPD records that bindings made go, the APD stays as the
// application made it).  Every execution (dpi_exec, dpi_exec_direct,
// arrays, bulk and data at execution) passes here.  A deferred statement
// with a number bound past the markers it counted is prepared on the
// server first and judged by its description.  0, or -1 with the failure
// on the statement.
i32 dpi_check_param_markers(dpi_stmt* stmt);
// The application record of the statement's parameter n (its place in
// the text as the server numbers it) and, in *apd, the descriptor holding
// it: in field-encryption mode the constants the client made parameters
// of are bound in the statement's helper APD at their places, and the
// application's markers in the current APD by their own numbers (the
// marker's place less the constants before it); otherwise record n of the
// current APD.  NULL when no record is there.
dpi_apd_rec* dpi_param_apd_of_consts(dpi_stmt* stmt, u32 n, const dpi_desc** apd);
inline dpi_apd_rec* dpi_param_apd(dpi_stmt* stmt, u32 n, const dpi_desc** apd) {
  if (stmt->helper_apd.count != 0) return dpi_param_apd_of_consts(stmt, n, apd);
  *apd = stmt->cur_apd;
  return dpi_apd(stmt->cur_apd, n);
}
// Every parameter the server reads is bound as input: 0, or -1 after
// -70039 / -70038.  Checks the plain descriptions, then in
// column-encryption mode the encrypted ones, against the current APD.
i32 dpi_check_bind_params(dpi_stmt* stmt);
// The check of one IPD (the statement's plain or encrypted descriptions)
// against apd for its first count records: an unknown server direction is
// filled from the binding (dpi_bind_params_fix); a record the server reads
// whose marker's APD record is missing or unbound gives -70039, one bound
// for output -70038.  0, or -1 with the first failure on the statement.
i32 dpi_check_bind_params_inner(dpi_stmt* stmt, dpi_desc* ipd, dpi_desc* apd, u32 count);
// The implementation record of the parameter at place n of the text
// (1-based, the constants made parameters counted; NULL past the described
// ones): in column-encryption mode the plain and the encrypted parameters
// keep a run each (stmt->ipd, stmt->fenc_ipd).
dpi_ipd_rec* dpi_marker_ipd(dpi_stmt* stmt, u32 n);
// The parameter markers described: both runs in column-encryption mode.
u32 dpi_marker_count(const dpi_stmt* stmt);
// An unknown server direction from the binding's direction.
void dpi_bind_params_fix(dpi_ipd_rec* ipd, const dpi_apd_rec* apd);

DPIRETURN dpi_unbind_params_inner(dpi_stmt* stmt);
DPIRETURN dpi_number_params_inner(dpi_stmt* stmt, udint2* count);
DPIRETURN dpi_desc_param_inner(dpi_stmt* stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits,
                               sdint2* nullable);
