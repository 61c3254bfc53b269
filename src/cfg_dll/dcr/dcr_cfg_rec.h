// Making the records of a registry model: groups and endpoints are
// zeroed, tagged and linked at the end of their list, as the section
// handler makes them.
#pragma once

#include "qz/dcrcfg.h"

// A new group at the end of the model's list (no memory: NULL).
dcr_cfg_grp* dcr_cfg_grp_append(dcr_cfg* model);
// A new endpoint at the end of the group's list (no memory: NULL).
dcr_cfg_ep* dcr_cfg_ep_append(dcr_cfg_grp* grp);
// Unlinks the group's last record and frees it with its endpoints.
void dcr_cfg_grp_drop_last(dcr_cfg* model);
