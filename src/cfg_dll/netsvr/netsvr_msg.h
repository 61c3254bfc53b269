// The network-server configuration message: the bounded form of the merge
// that the exported one, the library and the fuzz target use.
#pragma once

#include <cstddef>

#include "qz/netsvr.h"

namespace nts {

// Merges a block of at most len bytes (see netsvr_cfg_sys_unpack); a
// block whose fields pass the end is refused (-803, model unchanged).
i32 sys_unpack_bounded(struct qzenv* env, const u8* block, size_t len, i32* changed);

}  // namespace nts
