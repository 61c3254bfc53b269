// Internals of the sectioned configuration reader: the walk over a file
// image already in memory (the fuzz target and the file reader share it).
#pragma once

#include "qz/ini.h"

// Walks `size` bytes of `image` (no terminator needed) as a file of type
// `type` read from `path` (used in messages and handed to the handlers);
// results as ini_read_other_info_for_posix_low after loading.
i32 ini_other_walk(qzenv* env, const char* path, const char* image, u32 size, u32 type, void* target);
