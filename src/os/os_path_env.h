// Directory texts, the working directory, directory-naming environment
// variables and system error texts (declared in qz/os.h).
#pragma once

#include "os/os_types.h"
#include "qz/os.h"
