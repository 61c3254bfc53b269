// The memory family's process-wide locks across a fork.
#pragma once

#include "os/os_types.h"

// Enrols the family's fork steps (os/os_fork.h, rank OS_FORK_MEMORY); each
// start of a list whose mutex the steps take calls it first.  Returns 0,
// or -1 when the rank could not be had.
i32 mem_fork_enrol(void);
