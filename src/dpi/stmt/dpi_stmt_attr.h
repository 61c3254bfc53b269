// Statement attributes, set and read by number: the workers below the
// traced entries dpi_set_stmt_attr and dpi_get_stmt_attr.
#pragma once

#include "qz/base.h"

struct dpi_stmt;

i32 dpi_set_stmt_attr_inner(dpi_stmt* stmt, i32 attr, void* value, i32 len);
i32 dpi_get_stmt_attr_inner(dpi_stmt* stmt, i32 attr, void* out, i32 len, i32* out_len);
