// The creation tool's multi-instance description: the text of the file
// written back from the process record (the same keys, in the order the
// reader takes them).
#pragma once

#include "cfg_dll/cluster/cl_util.h"
#include "qz/dbcfg.h"

namespace minit {

// Appends the global lines that differ from their defaults, then one
// section per instance in list order.  A line the reader would read back
// differently is written quoted.  The buffer's `failed` says when memory
// ran out.
void write_text(cl::text_buf& out);

}  // namespace minit
