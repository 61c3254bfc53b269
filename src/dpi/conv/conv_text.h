// Text routines shared by the single-value and the array converters.
#pragma once

#include "dpi/conv/conv.h"

// Text of the server's code page (len bytes) into UTF-16 at dst (dst_len
// bytes, the last two for the 16-bit terminator, always written when
// dst_len is at least 2): *need the UTF-16 bytes the whole text takes,
// *used the source bytes and *written the bytes converted.  70000, 70004
// when cut or no destination, -70037 for a cut last character, -70013 for
// a code page without UTF-16.
i32 dpi_dchr2utf16(const u8* src, u32 len, void* dst, i64 dst_len, const dpi_cnvt_ctx* ctx, i64* used, i64* written,
                   i64* need);
