// Internal: the sleep of the listener's busy-port retries and of a full
// descriptor table (a seam: tests count the sleeps instead of waiting).
#pragma once

#include "comm/comm_internal.h"

extern void (*g_comm_lsnr_sleep)(u32 ms);
