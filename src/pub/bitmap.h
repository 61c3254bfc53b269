// Byte bitmaps: position p (relative to a base position B) is bit
// ((p - B) AND 7) of byte ((p - B) >> 3), bit 0 the least significant.
// Positions handed in and out are absolute (base included).  The searches
// find n consecutive bits of one value and may claim them (flip them to the
// other value).
#pragma once

#include "os/os_types.h"

#define BITMAP_NOT_FOUND 0xFFFFFFFFu

// Sets (value non-zero) or clears (value 0) count consecutive bits from the
// given bit of the given byte onward.
QZ_API void bitmap_set_val(u8* bitmap, i32 value, u32 byte_no, u32 bit_no, u32 count);

// Lowest position p with start <= p and p + n <= end whose n bits all equal
// value, or BITMAP_NOT_FOUND.  With claim set the run is flipped.
QZ_API u32 bitmap_get_next_val_forward(u8* bitmap, u32 start, u32 n, u32 end, i32 value, i32 claim, u32 base);

// The same, searching from the hint to the end first and then from the
// start up to the hint.
QZ_API u32 bitmap_get_next_val_cycle(u8* bitmap, u32 start, u32 end, u32 hint, u32 n, i32 value, i32 claim,
                                     u32 base);
