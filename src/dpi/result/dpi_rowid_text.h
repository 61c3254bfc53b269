// ROWIDs an application handles itself, the workers of the ROWID entries
// (the handle is a connection; its diagnostics are cleared first, and a
// handle that is no connection answers DSQL_INVALID_HANDLE): the 12-byte
// binary form built from node, partition and row, its 18-character text
// and the way back.
#pragma once

#include "qz/base.h"
#include "qzdpi.h"

i16 dpi_build_rowid_inner(dhcon handle, i32 node, i64 partition, u64 row, void* buf, u32 buf_len, u32* out_len);
i16 dpi_rowid_to_char_inner(dhcon handle, const void* rowid, u32 rowid_len, char* buf, u32 buf_len, u32* out_len);
i16 dpi_char_to_rowid_inner(dhcon handle, const char* text, u32 text_len, void* buf, u32 buf_len, u32* out_len);
