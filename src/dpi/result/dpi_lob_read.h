// Reading LOB values through locators: the length and the value from a
// position into a text or binary buffer.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

// The value's length (characters of a CLOB, bytes of a BLOB; -1 NULL):
// 0, -1 (-70036 unassigned, -70035 NULL len, the exchange's code) or -2.
DPIRETURN dpi_lob_get_length_inner(dpi_lob_locator* loc, i64* len);
// Reads from unit start (1-based) at most count units (0: as many as fit)
// into buf: 0, 1 (cut, 70004), 100 (nothing at start: never after text
// was placed), -1 or -2.  *units_out the units read, *bytes_out the bytes
// written (NULL: dropped), on 0 and 1.  Out-of-row chunks: see
// dpi_lob_read in qzdpi.h for a value that ends sooner than its chunks
// said and for an empty chunk.
DPIRETURN dpi_lob_read_inner(dpi_lob_locator* loc, u64 start, i16 ctype, i64 count, void* buf, i64 buf_len,
                             i64* units_out, i64* bytes_out, bool utf16);
