// The public functions of logout, transactions and the forced drop, and
// the conversion context a host fills from a connection: each checks or
// calls its worker (the API call trace, when it lands, writes its ENTER and
// EXIT lines here).
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hhead.h"
#include "dpi/conv/conv_con.h"
#include "qz/conv.h"
#include "qzdpi.h"

static_assert(sizeof(dpi_cnvt_ctx) == DPI_CNVT_CTX_SIZE, "qz/conv.h states the conversion context's size");
static_assert(alignof(dpi_cnvt_ctx) <= 8, "qz/conv.h asks for 8-byte alignment");

DPIRETURN dpi_logout(dhcon con) { return static_cast<DPIRETURN>(dpi_logout_inner(static_cast<dpi_con*>(con))); }
DPIRETURN dpi_commit(dhcon con) { return static_cast<DPIRETURN>(dpi_commit_inner(static_cast<dpi_con*>(con))); }
DPIRETURN dpi_rollback(dhcon con) { return static_cast<DPIRETURN>(dpi_rollback_inner(static_cast<dpi_con*>(con))); }
DPIRETURN dpi_kill_con(dhcon con) { return static_cast<DPIRETURN>(dpi_kill_con_inner(static_cast<dpi_con*>(con))); }

void dpi_init_zone_info(dpi_cnvt_ctx* ctx, dhcon con) {
  if (ctx == nullptr || hhead_magic_valid(con, DPI_HNDL_CON) == 0) return;
  dpi_init_zone_info_low(ctx, static_cast<const dpi_con*>(con));
}
