// The failover room fills the exchange's step table: the redirect with
// its statement rebuild, the replay of the read-write pair's queue and
// the liveness wait, which the exchange runs without knowing this room;
// and the queue the read-write follow-up of an execution fills.
#include "dpi/ha/dpi_ha_steps.h"

#include "dpi/ha/dpi_detect.h"
#include "dpi/ha/dpi_failover.h"
#include "dpi/ha/dpi_rw_sync.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/wire/dpi_steps.h"

namespace {

void transfer_done(comm_port* port) { dpi_detect_transfer_done(port); }

const dpi_exchange_steps STEPS = {
    dpi_redirect_con_if_necessary,
    dpi_deal_sync_tsks,
    dpi_detect_wait_ready,
    transfer_done,
    dpi_detect_bound_reply,
    dpi_detect_end_bound,
};

}  // namespace

void dpi_ha_install_exchange_steps(void) {
  dpi_exchange_steps_set(&STEPS);
  dpi_exec_resp_set_sync_queue(dpi_add_one_sync_tsk_in);
}
