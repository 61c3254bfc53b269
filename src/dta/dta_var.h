// The data layer's settings and host hooks (qz/types.h), pinned.
#pragma once

#include "qz/types.h"

#include "os/os_types.h"

static_assert(sizeof(dta_hook) == DTA_HOOK_SLOTS * sizeof(void*), "45 hook slots");

