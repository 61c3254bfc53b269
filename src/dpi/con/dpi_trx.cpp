// A transaction's end as the connection sees it: the COMMIT and ROLLBACK
// replies and the read-write balancing step.
#include "dpi/con/dpi_trx.h"

#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"
#include "qz/os.h"

namespace {

i32 resp_trx_end(dpi_con* con, msgbuf* buf) {
  const i32 rc = dpi_resp_nsimple(&con->diag, buf, &con->cnvt);
  dpi_resp_switch_con_svr(con, buf->svr_sel == 1 ? 1 : 0, 0);
  return rc;
}

}  // namespace

i32 dpi_resp_commit(dpi_con* con, msgbuf* buf) { return resp_trx_end(con, buf); }
i32 dpi_resp_rollback(dpi_con* con, msgbuf* buf) { return resp_trx_end(con, buf); }

i32 dpi_trx_is_over(i32 word) { return word == 0 || word == 32 ? 1 : 0; }

void dpi_resp_switch_con_svr(dpi_con* con, i32 svr, i32 trx_word) {
  if (con->rw_active == 0 || dpi_trx_is_over(trx_word) == 0) return;
  const i64 p = con->primary_share;
  i32 to_second;
  if (con->svr[0].isolation == 3 || p == 100) {
    to_second = 0;
  } else if (p == 0) {
    to_second = 1;
  } else {
    const i32 me = svr == 1 ? 1 : 0;
    const i64 mine = __atomic_add_fetch(&con->trx_cnt[me], 1, __ATOMIC_SEQ_CST);
    const i64 other = __atomic_load_n(&con->trx_cnt[1 - me], __ATOMIC_SEQ_CST);
    const i64 d = me == 0 ? mine : other, e = me == 0 ? other : mine;
    to_second = d * (100 - p) < e * p ? 0 : 1;
  }
  // The selector the exchange gives the next request.
  os_interlock_set(&con->svr_sel, to_second);
}
