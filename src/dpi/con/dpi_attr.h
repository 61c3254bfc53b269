// Handle attributes: environment, connection and statement attributes, set
// and read by number.  Each attribute is a field of a handle, of the
// connection's primary server record, of a statement descriptor or of the
// settings record.
#pragma once

#include "qz/base.h"

struct dpi_con;

#define DPI_CLIENT_VERSION_LEN 38

i32 dpi_set_con_attr_inner(dpi_con* con, i32 attr, void* value, i32 len);
i32 dpi_get_con_attr_inner(dpi_con* con, i32 attr, void* out, i32 len, i32* out_len);
// The library's version text of DPI_CLIENT_VERSION_LEN characters.
const char* dpi_client_version(void);
