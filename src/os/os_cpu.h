// Processor, core and socket counts from the processor information file,
// and the processor limit of a container (declared in qz/os.h).
#pragma once

#include "os/os_types.h"
#include "qz/os.h"

// Directory prepended to the system paths read here ("" for the real ones),
// and forgetting the kept processor count; for tests on fixture trees.
void os_cpu_set_root(const char* root);
