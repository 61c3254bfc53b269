// Internal: the PROXY header parsers with the size of the receive area that
// holds the bytes, as the receive loop calls them.
#pragma once

#include "comm/comm_internal.h"

// As comm_proxy_version1, comm_proxy_version2 and comm_proxy_protocol
// (qz/comm.h); a version-2 header longer than area bytes is invalid (-1),
// since it could never arrive whole.
i32 comm_proxy_version1_low(qzenv* env, comm_port* port, u8* data, u32* n, u32 area);
i32 comm_proxy_version2_low(qzenv* env, comm_port* port, u8* data, u32* n, u32 area);
i32 comm_proxy_protocol_low(qzenv* env, comm_port* port, u8* data, u32* n, u32 area);

// The trusted-proxy list's mutex, taken before a fork and given back after
// it (the transports' fork steps, comm_localhost.cpp, call them in order).
void comm_proxy_fork_take(void);
void comm_proxy_fork_give(void);
