// Internal: the one gate through which the OS layer and the event log open
// files and directories.
//
// A descriptor the system hands out as 0, 1 or 2 (the host closed its
// standard streams) is never kept: it is held open, the open is repeated
// until a higher descriptor comes (at most three are held, so the fourth
// try gets one), and the held ones are closed again.  A file that the
// first try created exclusively is reopened without O_CREAT | O_EXCL.  So a
// later write to standard output or standard error never lands in a file
// of this layer, and those streams stay closed.
//
// Every descriptor of the gate is close-on-exec (O_CLOEXEC is added to
// every open, whatever the caller's flags), so a program that the host
// forks and execs inherits none of the library's files.
//
// Every open goes through the system-call table (os_sysfn.h), so tests can
// make it fail.
#pragma once

#include <cstdio>

#include <dirent.h>
#include <sys/types.h>

#include "os/os_types.h"

// open(2) through the gate: the descriptor (above 2, close-on-exec) or -1
// with errno set.
// An interrupted open is retried.  `who`, when given, names the caller in
// the INFO line "<who>, handle = %d, file_path: %s" written for each low
// descriptor held.
int os_open_gate(const char* path, int flags, mode_t mode, const char* who);

// fopen(3) through the gate ("r", "w", "a", each with an optional "+",
// and "b", "e" or "x"; close-on-exec with or without "e"); NULL with errno
// set (EINVAL for another mode).
FILE* os_fopen_gate(const char* path, const char* mode);

// opendir(3) through the gate; NULL with errno set.
DIR* os_opendir_gate(const char* path);

// The system's open, the default of the table's open entry.
int os_sys_open(const char* path, int flags, mode_t mode);
