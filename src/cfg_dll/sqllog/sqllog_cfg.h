// Internals of the SQL-log configuration: the directory check behind
// FILE_PATH and SVR_LOG_FILE_PATH, replaceable so tests and fuzz targets
// never create directories from their input.
#pragma once

#include "qz/sqllog.h"

// The longest line the server's reader of the file takes whole (a longer
// one is cut); the editor writes no longer line.
constexpr u32 SLOG_LINE_MAX = 4095;

// 1 when `path` is a valid path name whose directory exists or was made.
extern i32 (*g_slog_dir_check)(const char* path);
i32 slog_dir_check_default(const char* path);
