// The ROWID entries: each traces its call and runs the ROWID worker of the
// result room (result/dpi_rowid_text.h).
#include "dpi/result/dpi_rowid_text.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// The three entries share one shape: a dpi_use on the connection handle is built first, the worker
// runs inside the lambda given to dpi_trc_call, and its return code passes through use.done() on
// the way out. The arguments after the lambda are the caller's own, so the trace receives the same
// values and pointers as the worker.
DPIRETURN dpi_build_rowid(dhcon con, sdint4 node, sdint8 partition, udint8 row, dpointer buf, udint4 buf_len,
                          udint4* out_len) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_BUILD_ROWID,
      [&]() -> DPIRETURN { return dpi_build_rowid_inner(con, node, partition, row, buf, buf_len, out_len); }, con, node,
      partition, row, buf, buf_len, out_len));
}

DPIRETURN dpi_rowid_to_char(dhcon con, dpointer rowid, udint4 rowid_len, sdbyte* buf, udint4 buf_len,
                            udint4* out_len) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ROWID_TO_CHAR,
      [&]() -> DPIRETURN {
        // The cast changes the pointer type alone: no bytes move and no code page is converted
        // here.
        return dpi_rowid_to_char_inner(con, rowid, rowid_len, reinterpret_cast<char*>(buf), buf_len, out_len);
      },
      con, rowid, rowid_len, buf, buf_len, out_len));
}

DPIRETURN dpi_char_to_rowid(dhcon con, sdbyte* text, udint4 text_len, dpointer buf, udint4 buf_len,
                            udint4* out_len) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_CHAR_TO_ROWID,
      [&]() -> DPIRETURN {
        return dpi_char_to_rowid_inner(con, reinterpret_cast<const char*>(text), text_len, buf, buf_len, out_len);
      },
      con, text, text_len, buf, buf_len, out_len));
}
