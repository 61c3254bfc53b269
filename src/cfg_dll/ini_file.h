// Loading a configuration file whole into memory, for the readers of the
// parameter file and of the other sectioned files.
#pragma once

#include "os/os_types.h"

// Reads the file into a new os_malloc buffer of exactly its size (NULL for
// an empty file).  0, or EC_CAN_NOT_ACCESS_INI_FILE (cannot open, or not a
// regular file: a FIFO or a directory is refused without waiting),
// EC_OUT_OF_MEMORY, EC_READ_ERROR; nothing is reported here.
i32 ini_file_load(const char* path, char** image, u32* size);
