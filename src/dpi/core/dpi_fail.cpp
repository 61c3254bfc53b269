// The failure answer of the client's steps and calls: one diagnostic record
// and the return that goes with it.
#include "dpi/core/dpi_fail.h"

#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_cnvt.h"
#include "qz/charset.h"

namespace {

// The messages of a handle without connection: English, GB18030.
constexpr i32 LANG_NONE = 1;
constexpr i32 LOCAL_CODE_NONE = PG_GB18030;

void add(dpi_diag* diag, const dpi_cnvt_info* cnvt, i32 code, i32 col, i64 row) {
  dpi_diag_add_rec(diag, code, col, row, nullptr, cnvt != nullptr ? cnvt->lang : LANG_NONE,
                   cnvt != nullptr ? cnvt->local_code : LOCAL_CODE_NONE);
}

}  // namespace

DPIRETURN dpi_fail(dpi_diag* diag, const dpi_cnvt_info* cnvt, i32 code) {
  add(diag, cnvt, code, -1, -1);
  return DSQL_ERROR;
}

DPIRETURN dpi_fail_or_warn(dpi_diag* diag, const dpi_cnvt_info* cnvt, i32 code, i32 col, i64 row) {
  add(diag, cnvt, code, col, row);
  return code < 0 ? DSQL_ERROR : DSQL_SUCCESS_WITH_INFO;
}
