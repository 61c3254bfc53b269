// The reply validators of the statement, LOB, bulk-loader and single
// commands, by the code of the request that was sent.  Commands without
// one of their own get the simple check.
#include "dpi/wire/dpi_cmd.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/stmt/dpi_getdata.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_single.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"

// Picks the check that fits the layout of a reply and returns its verdict unchanged, so a new
// command with a fixed layout needs its case here. The choice rests on cmd, the code of the
// request, because the code in the reply may be that of a statement's type. The four execute forms
// share one check, and so do the two LOB put forms of the loader. Checks that take con are handed
// it as it came; the others judge by the buffer alone.
i32 dpi_validate_cmd_reply(u16 cmd, const msgbuf* buf, const dpi_con* con) {
  switch (cmd) {
    case DPI_CMD_PREPARE:
      // msgbuf_hdr gives the header of the request, not of the reply, which lies at recv_buf. Byte
      // 21 is what was sent, so the request must still be in the buffer when its reply is checked.
      return msgbuf_hdr(buf)[21] != 0 ? dpi_validate_exec(buf) : dpi_validate_prepare(buf);
    case DPI_CMD_EXECUTE:
    case DPI_CMD_EXECUTE2:
    case DPI_CMD_PREPARE_OPT_EXEC:
    case DPI_CMD_EXEC_DIR2:
      return dpi_validate_exec(buf);
    case DPI_CMD_FETCH:
      return dpi_validate_fetch(buf);
    case DPI_CMD_GET_DATA:
      return dpi_validate_get_data(buf);
    case DPI_CMD_GET_DATA_ARR:
      return dpi_validate_get_data_arr(buf);
    case DPI_CMD_PUT_DATA2:
      return dpi_validate_put_data2(buf);
    case DPI_CMD_EXPLAIN:
      return dpi_validate_get_explain(buf);
    case DPI_CMD_CHECK_FAST_INS:
      return dpi_validate_check_tab_fast_ins(buf);
    case DPI_CMD_GET_LOB_LEN:
      return dpi_validate_get_lob_len(buf, con);
    case DPI_CMD_SET_LOB_DATA:
      return dpi_validate_lob_write(buf, con);
    case DPI_CMD_LOB_TRUNCATE:
      return dpi_validate_lob_trunc(buf, con);
    case DPI_CMD_GET_LOB_DATA:
      return dpi_validate_lob_read(buf, con);
    case DPI_CMD_MORE_RESULT:
      return dpi_validate_more_result(buf);
    case DPI_CMD_FLDR_TAB_INFO:
      return dpi_validate_fldr_get_tab_info(buf, con);
    case DPI_CMD_XA:
      return dpi_validate_xa(buf);
    case DPI_CMD_FLDR_LOB_PUT:
    case DPI_CMD_FLDR_LOB_PUT_BIG:
      return dpi_validate_fldr_lob_put(buf);
    case DPI_CMD_RIO:
      return dpi_validate_rio(buf);
    case DPI_CMD_TABLE_TS:
      return dpi_validate_table_ts(buf);
    case DPI_CMD_FE_GET_FECK:
      return dpi_validate_fe_get_feck(buf);
    case DPI_CMD_FLDR_COL_INFO:
      return dpi_validate_fldr_get_col_info(buf, con);
    default:
      // Looks only at the return code and, when that is negative, at the error record.
      return dpi_validate_nsimple(buf);
  }
}
