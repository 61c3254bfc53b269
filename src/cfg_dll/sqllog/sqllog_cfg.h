// Internals of the SQL-log configuration: the directory check behind
// FILE_PATH and SVR_LOG_FILE_PATH, replaceable so tests and fuzz targets
// never create directories from their input.
#pragma once

#include "qz/sqllog.h"

// 1 when `path` is a valid path name whose directory exists or was made.
extern i32 (*g_slog_dir_check)(const char* path);
i32 slog_dir_check_default(const char* path);
