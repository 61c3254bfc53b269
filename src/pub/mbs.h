// Multi-byte string library: every declaration is public (qz/mbs.h).  This
// header adds what the library's own C++ sources need: the execution
// context's fields and the layouts callers rely on.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mbs.h"

static_assert(sizeof(qz_mbs_pos_node) == 32, "a result-list node is 32 bytes");
static_assert(sizeof(qz_mbs_pos_lst) == 24, "the result-list header is a count and two pointers");
