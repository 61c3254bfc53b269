// The shared library's binding of its references to its own exported data
// objects as it loads (os_own_data.cpp).
#pragma once

// Why this copy of the library refuses to start (its references to its own
// data could not all be bound to it), or null; the text is static.
const char* os_own_data_refused(void);

