// Internals of the single-copy voting disk's group blocks that the
// multi-copy form shares.
#pragma once

#include "qz/vtd.h"

// Sets a group record's endpoint part to "no endpoint yet": every slot
// empty and shut down, the group's status from its type.
void vtd_group_info_clear_eps(vtd_group_info* info);
