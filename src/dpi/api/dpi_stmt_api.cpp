// The public statement functions: prepare, execute, cancel, the parameter
// count and description, data at execution, cursor names and closing
// the cursor.  Each calls
// its worker between the ENTER and EXIT lines of the API call trace.
#include "dpi/stmt/dpi_bind.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_cancel.h"
#include "dpi/stmt/dpi_catalog.h"
#include "dpi/stmt/dpi_close_cursor.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// A plain cast that reads nothing through the pointer: a null handle stays null, and the result
// says nothing about whether the handle is valid.
dpi_stmt* st(dhstmt h) { return static_cast<dpi_stmt*>(h); }
const char* text(sdbyte* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

DPIRETURN dpi_prepare(dhstmt stmt, sdbyte* sql) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // dpi_prepare and dpi_prepare2 run the same worker and differ in the trace id and in the last
  // argument, 1 here and 0 there, so a change in the worker reaches both.
  return use.done(dpi_trc_call(
      DPI_TRC_PREPARE, [&]() -> DPIRETURN { return dpi_prepare_inner(st(stmt), text(sql), 1); }, stmt, sql));
}
DPIRETURN dpi_prepare2(dhstmt stmt, sdbyte* sql) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PREPARE2, [&]() -> DPIRETURN { return dpi_prepare_inner(st(stmt), text(sql), 0); }, stmt, sql));
}
DPIRETURN dpi_exec(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_EXEC, [&]() -> DPIRETURN { return dpi_exec_inner(st(stmt)); }, stmt));
}

DPIRETURN dpi_exec_direct(dhstmt stmt, sdbyte* sql) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // The direct and catalog executions share dpi_exec_direct_inner. This one passes 0, -1 and its
  // own function id, while the catalog entries pass 0 as the fourth argument and DPI_FID_NONE.
  return use.done(dpi_trc_call(
      DPI_TRC_EXEC_DIRECT,
      [&]() -> DPIRETURN { return dpi_exec_direct_inner(st(stmt), text(sql), 0, -1, DPI_FID_EXEC_DIRECT); }, stmt, sql));
}

DPIRETURN dpi_exec_direct_catalog(dhstmt stmt, sdbyte* sql) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_EXEC_DIRECT2,
      [&]() -> DPIRETURN { return dpi_exec_direct_inner(st(stmt), text(sql), 1, 0, DPI_FID_NONE); }, stmt, sql));
}

DPIRETURN dpi_exec_direct_catalog2(dhstmt stmt, sdbyte* sql) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_EXEC_DIRECT_CATALOG2,
      [&]() -> DPIRETURN {
        // The third argument is worked out from the statement at call time, where
        // dpi_exec_direct_catalog passes a fixed 1. It is evaluated inside the lambda, so the
        // statement is read as part of the traced call.
        return dpi_exec_direct_inner(st(stmt), text(sql), dcata_inner_flag(st(stmt)), 0, DPI_FID_NONE);
      },
      stmt, sql));
}

DPIRETURN dpi_exec_direct_catalog_async(dhstmt stmt, sdbyte* sql, udint2 fid) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // No dpi_trc_call at this level: the handle, the text and the caller's function id go on uncast
  // to dcata_exec_async, and its result still passes through use.done().
  return use.done(dcata_exec_async(stmt, sql, fid));
}

DPIRETURN dpi_cancel(dhstmt stmt) {
  // Cancel differs from the other entries here in two ways: it asks dpi_use for DPI_USE_PIN, and
  // it returns the traced result directly instead of through use.done(). Keep both differences
  // when changing the common pattern.
  const dpi_use use(stmt, DPI_HNDL_STMT, DPI_USE_PIN);
  return dpi_trc_call(
      DPI_TRC_CANCEL, [&]() -> DPIRETURN { return dpi_cancel_inner(st(stmt)); }, stmt);
}
DPIRETURN dpi_close_cursor(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_CLOSE_CURSOR,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_close_cursor_inner(st(stmt))); },
      stmt));
}

DPIRETURN dpi_number_params(dhstmt stmt, udint2* count) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_NUMBER_PARAMS, [&]() -> DPIRETURN { return dpi_number_params_inner(st(stmt), count); }, stmt, count));
}

DPIRETURN dpi_desc_param(dhstmt stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits, sdint2* nullable) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_DESC_PARAM,
      [&]() -> DPIRETURN { return dpi_desc_param_inner(st(stmt), n, sqltype, size, digits, nullable); }, stmt, n,
      sqltype, size, digits, nullable));
}

DPIRETURN dpi_param_data(dhstmt stmt, dpointer* data) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PARAM_DATA, [&]() -> DPIRETURN { return dpi_param_data_inner(st(stmt), data); }, stmt, data));
}
DPIRETURN dpi_put_data(dhstmt stmt, dpointer data, slength len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // The length is handed on in its signed type, so a negative value reaches the worker as the
  // caller gave it.
  return use.done(dpi_trc_call(
      DPI_TRC_PUT_DATA, [&]() -> DPIRETURN { return dpi_put_data_inner(st(stmt), data, len); }, stmt, data, len));
}

DPIRETURN dpi_get_cursor_name(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_CURSOR_NAME,
      [&]() -> DPIRETURN {
        // Both the buffer size and the returned name length are 16-bit signed values, which limits
        // them to 32,767 bytes.
        return dpi_get_cursor_name_inner(st(stmt), reinterpret_cast<char*>(buf), buf_len, name_len);
      },
      stmt, buf, buf_len, name_len));
}

DPIRETURN dpi_set_cursor_name(dhstmt stmt, sdbyte* name, sdint2 len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_CURSOR_NAME, [&]() -> DPIRETURN { return dpi_set_cursor_name_inner(st(stmt), text(name), len); },
      stmt, name, len));
}

DPIRETURN dpi_get_param_nums_opt_ex(dhstmt stmt, udint4* total, udint4* input, udint4* output) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_PARAM_NUMS_OPT_EX,
      [&]() -> DPIRETURN { return dpi_get_param_nums_opt_ex_inner(st(stmt), total, input, output); }, stmt, total,
      input, output));
}

