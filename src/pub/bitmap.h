// Byte bitmaps: position p (relative to a base position B) is bit
// ((p - B) AND 7) of byte ((p - B) >> 3), bit 0 the least significant.
// Positions handed in and out are absolute (base included).  The searches
// find n consecutive bits of one value and may claim them (flip them to the
// other value).  The exported calls are declared in qz/container.h.
#pragma once

#include "os/os_types.h"
#include "qz/container.h"
