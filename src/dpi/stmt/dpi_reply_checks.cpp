// The command files' reply validators, registered in the command table
// when the library is loaded: each file names its own; this list only asks
// them.  Nothing in the library calls this file, so the exchange below
// reaches the command files only through the table.
#include "dpi/stmt/dpi_reply_checks.h"

#include "dpi/result/dpi_fetch.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/result/dpi_getdata.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_single.h"
#include "dpi/stmt/dpi_stmt_misc.h"

void dpi_register_reply_checks(void) {
  dpi_prepare_register_checks();
  dpi_exec_resp_register_checks();
  dpi_fetch_register_checks();
  dpi_getdata_register_checks();
  dpi_stmt_misc_register_checks();
  dpi_single_register_checks();
  dpi_lob_cmd_register_checks();
  dpi_fldr_register_checks();
}

namespace {

__attribute__((constructor)) void register_at_load(void) { dpi_register_reply_checks(); }

}  // namespace
