// The API call trace: one file of ENTER and EXIT entries of the traced
// calls, switched on once at library start by DPI_TRACE, and the two
// message dumps.
#pragma once

#include "qz/base.h"

// The trace file's path; empty while tracing is off.
extern char dpi_trc_dir[257];

inline i32 dpi_trc_on(void) {
  return dpi_trc_dir[0] != '\0' ? 1 : 0;
}

// Applies a DPI_TRACE value: "0" off, "1" "./dpi_trace.log" (either in
// any case), else the text as the path.  A path over 256 characters
// leaves tracing off.  NULL or empty changes nothing.
void dpi_trace_init(const char* value);
// Appends one entry: the time stamp, process and thread ids, the
// formatted text and a newline, in one append-mode write (entries of
// concurrent threads stay whole).  A file that cannot be opened drops
// the entry.  The file is made readable by its owner only.
void dpi_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
