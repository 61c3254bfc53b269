// Layout of the legacy 64-bit ROWID: how many bits the node (EP) number,
// the partition (HP) number and the row number get, from the cluster
// settings MPP_INI (mpp), MAX_EP_SITES (site count) and DPC_MODE (dpc).
#pragma once

#include "os/os_types.h"

// Node bits E: 0 when mpp and dpc are both 0; else the smallest E with
// 2^E >= sites (0 for 0 or 1 site).
QZ_API u32 utl_rowid_get_n_bits_for_epno_org(u32 sites, i32 mpp, i32 dpc);
// Largest node number: 2^E - 1 when mpp or dpc is set, else 0.
QZ_API u32 utl_rowid_get_max_epno_org(u16 e, i32 mpp, i32 dpc);
// Largest partition number: 0xFFFE when mpp and dpc are both 0; else
// 2^(20 - E) - 1 with dpc set, 2^(16 - E) - 1 without.
QZ_API u32 utl_rowid_get_max_hpno_org(u32 sites, i32 mpp, i32 dpc);
// Row bits: 44 with dpc set, else 48.
QZ_API u32 utl_rowid_get_n_bits_for_real_org(u32 sites, i32 mpp, i32 dpc);
