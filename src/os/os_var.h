// OS-layer settings and host hooks (declared in qz/os.h).
//
// `global_os_var` holds the process-wide settings of the OS layer and
// `global_os_hook` the callbacks a host program installs at its start.  The
// client library fills neither: every setting keeps its default and every
// slot stays empty, and each caller of a slot has a neutral behaviour for
// the empty case.
#pragma once

#include "os/os_types.h"
#include "qz/os.h"

static_assert(sizeof(os_global_hook) == OS_HOOK_N_SLOTS * sizeof(void*), "one pointer per hook slot");
