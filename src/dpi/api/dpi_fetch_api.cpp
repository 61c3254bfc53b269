// The public result functions: counting and describing the result's
// columns, fetch and scrolling fetch, get data and output data, more
// results and the row count.  Each calls its worker, between the ENTER and
// EXIT lines of the API call trace except the UTF-16 and output-data forms.
#include "dpi/result/dpi_col.h"
#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/result/dpi_getdata_col.h"
#include "dpi/stmt/dpi_getdata_out.h"
#include "dpi/stmt/dpi_more_results.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// Carries result-set calls from the public statement handle to the workers that describe columns,
// move the cursor and copy values out. Each entry holds a dpi_use on the statement while its
// worker runs and returns the result through use.done. Several entries share one worker and differ
// only in the fixed arguments they pass, so a change to such a worker reaches all of them. This
// cast does not check the handle.
dpi_stmt* st(dhstmt h) { return static_cast<dpi_stmt*>(h); }

}  // namespace

DPIRETURN dpi_number_columns(dhstmt stmt, sdint2* count) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_NUMBER_COLUMNS, [&]() -> DPIRETURN { return dpi_number_columns_inner(st(stmt), count); }, stmt, count));
}

DPIRETURN dpi_desc_column(dhstmt stmt, sdint2 n, sdbyte* name, sdint2 buf_len, sdint2* name_len, sdint2* sqltype,
                          ulength* size, sdint2* digits, sdint2* nullable) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_DESC_COLUMN,
      [&]() -> DPIRETURN {
        // The public byte buffer is only viewed as char here; buf_len and name_len go through
        // unchanged.
        return dpi_desc_column_inner(st(stmt), n, reinterpret_cast<char*>(name), buf_len, name_len, sqltype, size,
                                     digits, nullable);
      },
      stmt, n, name, buf_len, name_len, sqltype, size, digits, nullable));
}

DPIRETURN dpi_col_attr(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                       slength* num) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_COL_ATTR,
      [&]() -> DPIRETURN {
        return dpi_col_attr_inner(st(stmt), n, id, static_cast<char*>(buf), buf_len, text_len, num);
      },
      stmt, n, id, buf, buf_len, text_len, num));
}

DPIRETURN dpi_fetch(dhstmt stmt, ulength* row_num) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // A plain fetch is the scrolling worker with orientation next and offset 0. The final false
  // marks it apart from dpi_fetch_scroll, which passes true even when its caller also asks for the
  // next rows.
  return use.done(dpi_trc_call(
      DPI_TRC_FETCH,
      [&]() -> DPIRETURN { return dpi_fetch_scroll_inner(st(stmt), DSQL_FETCH_NEXT, 0, row_num, false); }, stmt,
      row_num));
}

DPIRETURN dpi_fetch_scroll(dhstmt stmt, sdint2 orientation, slength offset, ulength* row_num) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_FETCH_SCROLL,
      [&]() -> DPIRETURN { return dpi_fetch_scroll_inner(st(stmt), orientation, offset, row_num, true); }, stmt,
      orientation, offset, row_num));
}

DPIRETURN dpi_get_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // The null stands where dpi_get_data2 passes its copied pointer, and the final false is the flag
  // that dpi_get_dataW sets to true. The three entries must keep these two arguments in step with
  // the worker's parameters.
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DATA,
      [&]() -> DPIRETURN { return dpi_get_data_or_output(st(stmt), n, ctype, buf, buf_len, ind, nullptr, false); }, stmt, n,
      ctype, buf, buf_len, ind));
}

DPIRETURN dpi_get_data2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                        slength* copied) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // copied is handed over beside ind, not in place of it, so the caller gives two separate output
  // pointers.
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DATA2,
      [&]() -> DPIRETURN { return dpi_get_data_or_output(st(stmt), n, ctype, buf, buf_len, ind, copied, false); }, stmt, n,
      ctype, buf, buf_len, ind, copied));
}

DPIRETURN dpi_get_dataW(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // Calls the worker directly, so no trace lines frame it, but the result still has to pass
  // through use.done as in the traced entries.
  return use.done(dpi_get_data_or_output(st(stmt), n, ctype, buf, buf_len, ind, nullptr, true));
}

DPIRETURN dpi_get_output_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                              slength* copied) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // Output data has a worker of its own here, in spite of the name of the one behind dpi_get_data,
  // and takes no wide flag.
  return use.done(dpi_get_output_data_inner(st(stmt), n, ctype, buf, buf_len, ind, copied));
}

DPIRETURN dpi_more_results(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // Takes no output pointer: the return code is all the caller gets to tell whether another result
  // follows.
  return use.done(dpi_trc_call(
      DPI_TRC_MORE_RESULTS, [&]() -> DPIRETURN { return dpi_more_results_inner(st(stmt)); }, stmt));
}

DPIRETURN dpi_row_count(dhstmt stmt, slength* count) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // count is passed on unchecked, null included, and is given to the trace as a pointer along with
  // the handle.
  return use.done(dpi_trc_call(
      DPI_TRC_ROW_COUNT, [&]() -> DPIRETURN { return dpi_row_count_inner(st(stmt), count); }, stmt, count));
}
