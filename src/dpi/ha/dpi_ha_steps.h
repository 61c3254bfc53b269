// The failover room's steps of the exchange (wire/dpi_steps.h): installed
// once at library start.
#pragma once

// Installs the redirect, the read-write replay and the liveness wait as
// the exchange's steps, and the read-write task queue as the one an
// execution's follow-up on the other server fills.
void dpi_ha_install_exchange_steps(void);
