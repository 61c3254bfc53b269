// The server's half of a few reply formats (msg_svr.cpp): the library's own
// bounded reads of what those writers produce.
#pragma once

#include "qz/wire.h"

// The message of the error record at offset 64 of the len bytes at msg:
// copied (at most 2,048 bytes, and at most cap - 1) with a NUL into dst of
// cap bytes (cap >= 1).  Returns the bytes copied, or -1 (dst "") when a
// length of the record leads outside [msg, msg + len).
i32 dpi_msg_err_text(const u8* msg, size_t len, char* dst, u32 cap);
