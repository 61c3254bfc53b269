// Internal helpers of the file layer: event-log lines and numbered events
// (captured by the OS layer's report sink when a test installs one),
// console messages on the gated error stream, the fatal stop, and the
// system calls the file layer makes, reached through one table so that
// tests can make them fail or return short counts.
#pragma once

#include <cerrno>
#include <cstdio>
#include <sys/types.h>

#include "elog/elog.h"
#include "os/os_file_backend.h"
#include "os/os_print.h"
#include "os/os_sysfn.h"
#include "os/os_var.h"

struct os_fio_table {
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*fallocate)(int fd, off_t off, off_t len);  // posix_fallocate convention: the error number
  int (*fdatasync)(int fd);
  int (*fcntl_lock)(int fd, int cmd, struct flock* lk);
  void (*sleep_ms)(u32 ms);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
};
extern os_fio_table g_os_fio;
const os_fio_table& os_fio_default();

// Numbered event of the event table: with a report sink installed the line
// is formatted here and handed to it; otherwise the event log formats it.
#define OS_EVENT(id, n_args, level, fmt, ...)                                   \
  do {                                                                          \
    if (QZ_UNLIKELY(g_os_sysfn.report != nullptr)) os_sysfn_report(level, fmt, __VA_ARGS__); \
    else elog_st_report(id, n_args, __VA_ARGS__);                               \
  } while (0)

// The same for events that the event log also echoes on the console.
#define OS_EVENT_PRINT(id, n_args, level, fmt, ...)                             \
  do {                                                                          \
    if (QZ_UNLIKELY(g_os_sysfn.report != nullptr)) os_sysfn_report(level, fmt, __VA_ARGS__); \
    else elog_st_report_print(id, n_args, __VA_ARGS__);                         \
  } while (0)

// Console line on the error stream (silent unless a host enabled printing).
#define OS_CONSOLE(...) aq_fprintf_inner(stderr, __VA_ARGS__)

// "<what>: <system text>" on the console's error stream; errno is kept.
void os_file_perror(const char* what);

// Event-log level of the fast-extension DFS line, written with the print form.
#define OS_ELOG_PRINT(level, ...)                                                \
  do {                                                                           \
    if (QZ_UNLIKELY(g_os_sysfn.report != nullptr)) os_sysfn_report(level, __VA_ARGS__); \
    else elog_report_print(level, __VA_ARGS__);                                  \
  } while (0)

// ASM error text buffer with its code output.
struct os_asm_err {
  char text[OS_ASM_TEXT_SIZE] = {};
  i32 code = 0;
};
