// Files of the OS layer on local, ASM and DFS storage (declared in
// qz/os.h): opening, creating, flushing, closing, byte-range locks, size,
// extension, truncation, zero-filling, deletion, and the reads and writes.
//
// Two families: data-file operations (page-structured files; may use
// direct and synchronous I/O; an ASM connection loss and every DFS failure
// stop the process) and plain-file operations (names with "normal";
// failures are logged and returned).  Opens and creates return a handle or
// -1; the other operations 1 for success and 0 for failure unless said.
#pragma once

#include "os/os_file_backend.h"
#include "os/os_io.h"
#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"
