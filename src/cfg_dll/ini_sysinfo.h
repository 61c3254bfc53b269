// Internals of the system page reader: the bounded decoder of page 4 that
// the exported decoders and the fuzz target use.
#pragma once

#include <stddef.h>

#include "qz/ini.h"

// Decodes page 4 held in `len` bytes (at least 4096, else -128); the
// contract of ini_fill_sysinfo2_low otherwise.
i32 ini_fill_sysinfo_bounded(qzenv* env, ini_sysinfo* info, const u8* page, size_t len, u32 w1, u32 w2);
