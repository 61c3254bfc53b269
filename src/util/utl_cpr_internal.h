// Internal seam of the compression layer (not exported).
#pragma once

namespace qz_cpr {

// Replaces the loader that opens the libraries (null: the product's own
// run-time loader); lets tests stand in for a machine without zlib or
// snappy, or hand over a stand-in build.
using open_fn = void* (*)(const char* name);
void set_opener(open_fn fn);

}  // namespace qz_cpr
