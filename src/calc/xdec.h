// Exact decimal numbers: the in-memory value `xdec`, its order-preserving
// stored form, arithmetic, conversions with machine numbers and plain text.
// The interface is include/qz/xdec.h; this header adds the library's own
// internals.
//
// Invariant of every value the library builds: the stored form (1..21
// bytes) has no leading and no trailing zero digit, value[len] is 0, and
// ndigits and rscale follow from the stored form (xdec_set_len_prec).
// memcmp of two stored forms (a prefix counting as smaller) orders them
// like the numbers.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/errcodes.h"
#include "qz/xdec.h"

static_assert(sizeof(xdec) == 30, "xdec is a 30-byte value");
static_assert(sizeof(xdec_info) == 20, "xdec_info is five 32-bit words");

// 2^63 (recognised by xdec_is_8000000000000000) and 2^27 (a constant of
// the decimal power functions).
extern const xdec XDEC_2_POWER_63;
extern const xdec XDEC_2_POWER_27;

// The diagnostic texts of xdec_dump and xdec_value_dump, cut to the size of
// the caller's buffer (NUL included); nothing is written for a size of 0.
void xdec_dump_low(const xdec* v, char* buf, i32 size);
void xdec_value_dump_low(const u8* bytes, i32 len, char* buf, i32 size);
