// Writing a LOB value through its locator: writing at a position and
// cutting the value.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

// Writes len bytes of data (DSQL_C_NCHAR text in whole characters of the
// client's code page, or DSQL_C_BINARY bytes) at unit pos (1-based):
// 0, 1 (an incomplete last character left out: 70012), -1 or -2.
// *units_out the units the server reports written.  utf16: the text is
// UTF-16 and converted to the client's code page first.  Text that
// travels as it is to a server of another code page goes in whole server
// characters; one that its end cuts is stored and continued by a write at
// 1 + the value's length while the value still ends with it (qzdpi.h,
// dpi_lob_write).
DPIRETURN dpi_lob_write_inner(dpi_lob_locator* loc, u64 pos, i16 ctype, const void* data, u64 len, u64* units_out,
                              bool utf16);
// Cuts the value to new_len units: 0, -1 or -2; *out_len the length after.
DPIRETURN dpi_lob_truncate_inner(dpi_lob_locator* loc, u64 new_len, u64* out_len);
