// The public statement functions: each calls its worker between the ENTER
// and EXIT lines of the API call trace.
#include "dpi/stmt/dpi_bind.h"
#include "dpi/result/dpi_col.h"
#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/result/dpi_getdata_col.h"
#include "dpi/result/dpi_getdata_out.h"
#include "dpi/result/dpi_more_results.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/result/dpi_lob_write.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_cancel.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "qzdpi.h"

namespace {

// Turns the opaque handles and byte pointers of the public calls into internal types and forwards
// them to a worker, whose return value comes back through dpi_trc_call. The arguments after each
// lambda are the ones handed to the trace, so they repeat the public signature and not the
// worker's. Calls that come in pairs share a worker and differ in the constants they pass.
// dpi_get_dataW and dpi_get_output_data call their workers directly, without the trace. Handles
// are only cast here; the one place that tests a statement is catalog_inner, because it reads the
// connection.
dpi_stmt* st(dhstmt h) { return static_cast<dpi_stmt*>(h); }
// For text the workers only read, such as SQL and a cursor name to set. Buffers that receive text
// are cast to a writable char pointer at the call instead.
const char* text(sdbyte* s) { return reinterpret_cast<const char*>(s); }

// The catalog entries' inner flag: 1, except on a server of protocol
// level above 21 whose catalog privilege mode is 1.
u8 catalog_inner(dpi_stmt* stmt) {
  // The handle is tested first because this runs before the worker has seen it; an unusable one
  // yields 1 and goes on to the worker. Level 22 with mode 1 gives 0, level 22 with another mode
  // gives 1, and level 21 gives 1 whatever the mode.
  if (dpi_stmt_usable(stmt) != 0 && stmt->con->proto_level > 21) return stmt->con->catalog_priv_mode != 1 ? 1 : 0;
  return 1;
}

}  // namespace

// Shares dpi_prepare_inner with dpi_prepare2; the last argument, 1 here and 0 there, is what
// separates the two besides the trace id.
DPIRETURN dpi_prepare(dhstmt stmt, sdbyte* sql) {
  return dpi_trc_call(
      DPI_TRC_PREPARE, [&]() -> DPIRETURN { return dpi_prepare_inner(st(stmt), text(sql), 1); }, stmt, sql);
}
DPIRETURN dpi_prepare2(dhstmt stmt, sdbyte* sql) {
  return dpi_trc_call(
      DPI_TRC_PREPARE2, [&]() -> DPIRETURN { return dpi_prepare_inner(st(stmt), text(sql), 0); }, stmt, sql);
}
DPIRETURN dpi_exec(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_EXEC, [&]() -> DPIRETURN { return dpi_exec_inner(st(stmt)); }, stmt);
}

// The ordinary direct execution: inner flag 0, and its own function id. The catalog variants below
// use the same worker but pass 0 where this one passes -1.
DPIRETURN dpi_exec_direct(dhstmt stmt, sdbyte* sql) {
  return dpi_trc_call(
      DPI_TRC_EXEC_DIRECT,
      [&]() -> DPIRETURN { return dpi_exec_direct_inner(st(stmt), text(sql), 0, -1, DPI_FID_EXEC_DIRECT); }, stmt, sql);
}

// The inner flag is fixed at 1 here, whatever the server's level or catalog privilege mode, unlike
// in the two variants that follow. With DPI_FID_NONE the call goes to the worker without a
// function id of its own.
DPIRETURN dpi_exec_direct_catalog(dhstmt stmt, sdbyte* sql) {
  return dpi_trc_call(
      DPI_TRC_EXEC_DIRECT2,
      [&]() -> DPIRETURN { return dpi_exec_direct_inner(st(stmt), text(sql), 1, 0, DPI_FID_NONE); }, stmt, sql);
}

DPIRETURN dpi_exec_direct_catalog2(dhstmt stmt, sdbyte* sql) {
  return dpi_trc_call(
      DPI_TRC_EXEC_DIRECT_CATALOG2,
      [&]() -> DPIRETURN {
        // catalog_inner is evaluated inside the lambda at each call, so the flag follows the
        // connection's present settings and is not remembered on the statement.
        return dpi_exec_direct_inner(st(stmt), text(sql), catalog_inner(st(stmt)), 0, DPI_FID_NONE);
      },
      stmt, sql);
}

// Works like dpi_exec_direct_catalog2, but the caller supplies the function id under which the
// worker runs. The id is passed on unchecked, so a catalog function has to hand in its own.
DPIRETURN dpi_exec_direct_catalog_async(dhstmt stmt, sdbyte* sql, udint2 fid) {
  return dpi_trc_call(
      DPI_TRC_EXEC_DIRECT_ASYNC,
      [&]() -> DPIRETURN { return dpi_exec_direct_inner(st(stmt), text(sql), catalog_inner(st(stmt)), 0, fid); }, stmt,
      sql, fid);
}

DPIRETURN dpi_cancel(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_CANCEL, [&]() -> DPIRETURN { return dpi_cancel_inner(st(stmt)); }, stmt);
}

DPIRETURN dpi_bind_param(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype, ulength prec,
                         sdint2 scale, dpointer data, slength buf_len, slength* ind) {
  return dpi_trc_call(
      DPI_TRC_BIND_PARAM,
      [&]() -> DPIRETURN {
        // The null stands for the second indicator pointer, which this older signature lacks. A
        // change to the worker's parameters has to be made here and in dpi_bind_param2 alike.
        return dpi_bind_param_inner(st(stmt), n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, nullptr,
                                    0);
      },
      stmt, n, direction, ctype, sqltype, prec, scale, data, buf_len, ind);
}

DPIRETURN dpi_bind_param2(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype, ulength prec,
                          sdint2 scale, dpointer data, slength buf_len, slength* ind, slength* ind2) {
  return dpi_trc_call(
      DPI_TRC_BIND_PARAM2,
      [&]() -> DPIRETURN {
        // Same call with the caller's ind2 in place of the null; the closing 0 is the same in
        // both.
        return dpi_bind_param_inner(st(stmt), n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2, 0);
      },
      stmt, n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2);
}

DPIRETURN dpi_unbind_params(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_UNBIND_PARAMS, [&]() -> DPIRETURN { return dpi_unbind_params_inner(st(stmt)); }, stmt);
}
DPIRETURN dpi_number_params(dhstmt stmt, udint2* count) {
  return dpi_trc_call(
      DPI_TRC_NUMBER_PARAMS, [&]() -> DPIRETURN { return dpi_number_params_inner(st(stmt), count); }, stmt, count);
}

DPIRETURN dpi_desc_param(dhstmt stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits, sdint2* nullable) {
  return dpi_trc_call(
      DPI_TRC_DESC_PARAM,
      [&]() -> DPIRETURN { return dpi_desc_param_inner(st(stmt), n, sqltype, size, digits, nullable); }, stmt, n,
      sqltype, size, digits, nullable);
}

DPIRETURN dpi_param_data(dhstmt stmt, dpointer* data) {
  return dpi_trc_call(
      DPI_TRC_PARAM_DATA, [&]() -> DPIRETURN { return dpi_param_data_inner(st(stmt), data); }, stmt, data);
}
DPIRETURN dpi_put_data(dhstmt stmt, dpointer data, slength len) {
  return dpi_trc_call(
      DPI_TRC_PUT_DATA, [&]() -> DPIRETURN { return dpi_put_data_inner(st(stmt), data, len); }, stmt, data, len);
}

DPIRETURN dpi_get_cursor_name(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len) {
  return dpi_trc_call(
      DPI_TRC_GET_CURSOR_NAME,
      [&]() -> DPIRETURN {
        // The name is written into the caller's buffer, hence the writable cast; buf_len and
        // name_len go to the worker as they came.
        return dpi_get_cursor_name_inner(st(stmt), reinterpret_cast<char*>(buf), buf_len, name_len);
      },
      stmt, buf, buf_len, name_len);
}

// The length goes along with the pointer, so how the end of the name is found is left to the
// worker.
DPIRETURN dpi_set_cursor_name(dhstmt stmt, sdbyte* name, sdint2 len) {
  return dpi_trc_call(
      DPI_TRC_SET_CURSOR_NAME, [&]() -> DPIRETURN { return dpi_set_cursor_name_inner(st(stmt), text(name), len); },
      stmt, name, len);
}

DPIRETURN dpi_get_param_nums_opt_ex(dhstmt stmt, udint4* total, udint4* input, udint4* output) {
  return dpi_trc_call(
      DPI_TRC_GET_PARAM_NUMS_OPT_EX,
      [&]() -> DPIRETURN { return dpi_get_param_nums_opt_ex_inner(st(stmt), total, input, output); }, stmt, total,
      input, output);
}

// Differs from dpi_bind_col2 only in having no pointer for the copied length, for which the worker
// gets null.
DPIRETURN dpi_bind_col(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  return dpi_trc_call(
      DPI_TRC_BIND_COL,
      [&]() -> DPIRETURN { return dpi_bind_col_inner(st(stmt), n, ctype, buf, buf_len, ind, nullptr); }, stmt, n, ctype,
      buf, buf_len, ind);
}

DPIRETURN dpi_bind_col2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                        slength* copied) {
  return dpi_trc_call(
      DPI_TRC_BIND_COL2,
      [&]() -> DPIRETURN { return dpi_bind_col_inner(st(stmt), n, ctype, buf, buf_len, ind, copied); }, stmt, n, ctype,
      buf, buf_len, ind, copied);
}

DPIRETURN dpi_unbind_columns(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_UNBIND_COLUMNS, [&]() -> DPIRETURN { return dpi_unbind_columns_inner(st(stmt)); }, stmt);
}
DPIRETURN dpi_number_columns(dhstmt stmt, sdint2* count) {
  return dpi_trc_call(
      DPI_TRC_NUMBER_COLUMNS, [&]() -> DPIRETURN { return dpi_number_columns_inner(st(stmt), count); }, stmt, count);
}

DPIRETURN dpi_desc_column(dhstmt stmt, sdint2 n, sdbyte* name, sdint2 buf_len, sdint2* name_len, sdint2* sqltype,
                          ulength* size, sdint2* digits, sdint2* nullable) {
  return dpi_trc_call(
      DPI_TRC_DESC_COLUMN,
      [&]() -> DPIRETURN {
        return dpi_desc_column_inner(st(stmt), n, reinterpret_cast<char*>(name), buf_len, name_len, sqltype, size,
                                     digits, nullable);
      },
      stmt, n, name, buf_len, name_len, sqltype, size, digits, nullable);
}

// A plain fetch is a scroll fetch fixed to the next row with offset 0. The final false tells the
// worker that it came from here and not from dpi_fetch_scroll, which passes true.
DPIRETURN dpi_fetch(dhstmt stmt, ulength* row_num) {
  return dpi_trc_call(
      DPI_TRC_FETCH,
      [&]() -> DPIRETURN { return dpi_fetch_scroll_inner(st(stmt), DSQL_FETCH_NEXT, 0, row_num, false); }, stmt,
      row_num);
}

DPIRETURN dpi_fetch_scroll(dhstmt stmt, sdint2 orientation, slength offset, ulength* row_num) {
  return dpi_trc_call(
      DPI_TRC_FETCH_SCROLL,
      [&]() -> DPIRETURN { return dpi_fetch_scroll_inner(st(stmt), orientation, offset, row_num, true); }, stmt,
      orientation, offset, row_num);
}

// The LOB calls take a locator handle, so they cast to dpi_lob_locator and not with st; passing a
// statement handle here would compile just the same, both being opaque.
DPIRETURN dpi_lob_get_length(dhloblctr lob, slength* len) {
  return dpi_trc_call(
      DPI_TRC_LOB_GET_LENGTH,
      [&]() -> DPIRETURN { return dpi_lob_get_length_inner(static_cast<dpi_lob_locator*>(lob), len); }, lob, len);
}

DPIRETURN dpi_lob_read(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                       slength* units_read) {
  return dpi_trc_call(
      DPI_TRC_LOB_READ,
      [&]() -> DPIRETURN {
        // The trailing null and false are set here and not by the caller, so they do not appear in
        // the traced arguments.
        return dpi_lob_read_inner(static_cast<dpi_lob_locator*>(lob), start, ctype, count, buf, buf_len, units_read,
                                  nullptr, false);
      },
      lob, start, ctype, count, buf, buf_len, units_read);
}

// Shares its worker with dpi_get_data2, which adds the copied length, and with dpi_get_dataW,
// which sets the last flag.
DPIRETURN dpi_get_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  return dpi_trc_call(
      DPI_TRC_GET_DATA,
      [&]() -> DPIRETURN { return dpi_get_data_inner(st(stmt), n, ctype, buf, buf_len, ind, nullptr, false); }, stmt, n,
      ctype, buf, buf_len, ind);
}

DPIRETURN dpi_get_data2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                        slength* copied) {
  return dpi_trc_call(
      DPI_TRC_GET_DATA2,
      [&]() -> DPIRETURN { return dpi_get_data_inner(st(stmt), n, ctype, buf, buf_len, ind, copied, false); }, stmt, n,
      ctype, buf, buf_len, ind, copied);
}

// The true at the end is the one difference in the worker call from dpi_get_data. A call through
// here leaves no ENTER and EXIT lines of its own.
DPIRETURN dpi_get_dataW(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  return dpi_get_data_inner(st(stmt), n, ctype, buf, buf_len, ind, nullptr, true);
}

// Has a worker separate from the dpi_get_data family and likewise runs outside the call trace.
DPIRETURN dpi_get_output_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                              slength* copied) {
  return dpi_get_output_data_inner(st(stmt), n, ctype, buf, buf_len, ind, copied);
}

DPIRETURN dpi_col_attr(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                       slength* num) {
  return dpi_trc_call(
      DPI_TRC_COL_ATTR,
      [&]() -> DPIRETURN {
        // The result may be text in buf or a number in num, so both destinations are passed and
        // the worker picks by the attribute id.
        return dpi_col_attr_inner(st(stmt), n, id, static_cast<char*>(buf), buf_len, text_len, num);
      },
      stmt, n, id, buf, buf_len, text_len, num);
}

DPIRETURN dpi_more_results(dhstmt stmt) {
  return dpi_trc_call(
      DPI_TRC_MORE_RESULTS, [&]() -> DPIRETURN { return dpi_more_results_inner(st(stmt)); }, stmt);
}
DPIRETURN dpi_row_count(dhstmt stmt, slength* count) {
  return dpi_trc_call(
      DPI_TRC_ROW_COUNT, [&]() -> DPIRETURN { return dpi_row_count_inner(st(stmt), count); }, stmt, count);
}

DPIRETURN dpi_lob_write(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                        ulength* units_written) {
  return dpi_trc_call(
      DPI_TRC_LOB_WRITE,
      [&]() -> DPIRETURN {
        // As in dpi_lob_read, the last argument is a fixed false that the public signature does
        // not show.
        return dpi_lob_write_inner(static_cast<dpi_lob_locator*>(lob), pos, ctype, data, data_len, units_written,
                                   false);
      },
      lob, pos, ctype, data, data_len, units_written);
}

DPIRETURN dpi_lob_truncate(dhloblctr lob, ulength len, ulength* out_len) {
  return dpi_trc_call(
      DPI_TRC_LOB_TRUNCATE,
      [&]() -> DPIRETURN { return dpi_lob_truncate_inner(static_cast<dpi_lob_locator*>(lob), len, out_len); }, lob, len,
      out_len);
}
