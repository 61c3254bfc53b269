// Event log: the operational log of every program built on the common code.
// Off until a host configures it (elog_dll_var_init); in the client library
// every writer returns at once after one flag test.
#pragma once

#include <cstdarg>

#include "os/os_types.h"

// Levels; only 2..5 are ever written.
enum : i32 {
  EL_TRACE = 0,
  EL_DEBUG = 1,
  EL_INFO = 2,
  EL_WARNING = 3,
  EL_ERROR = 4,
  EL_FATAL = 5,
};

// The enabled switch, read inline by callers on hot paths so that a report
// while the log is off costs one predictable branch.
extern "C" i32 g_elog_enabled;

QZ_API void elog_report_ex(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_ex2(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_ex3(i32 level, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
QZ_API void elog_report_ex4(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_report_print(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API void elog_st_report(i32 event_id, i32 n_args, ...);
QZ_API void elog_st_report_print(i32 event_id, i32 n_args, ...);
QZ_API void elog_st_report_func_ex(i32 event_id, const char* func, i32 n_args, ...);
QZ_API void elog_report_dlerror(const char* lib_path);
