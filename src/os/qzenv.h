// The environment record passed first to most common-code operations
// (declared in qz/os.h).  It is owned by the caller; the client library
// keeps one inside its settings record (session id -1, no worker record, no
// error stack).
#pragma once

#include "os/os_types.h"
#include "qz/os.h"
