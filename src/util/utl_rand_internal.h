// Internal seam of the two-seed generator (not exported).
#pragma once

#include "os/os_types.h"

namespace qz_rand {

void set_seeds(u32 seed1, u32 seed2);
void get_seeds(u32* seed1, u32* seed2);

}  // namespace qz_rand
