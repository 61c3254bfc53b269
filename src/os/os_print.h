// Console output gate and the aq_ family of runtime wrappers.
//
// A library living inside an application must not write to the
// application's standard output or standard error on its own: every console
// message of the system goes through aq_printf_inner / aq_fprintf_inner,
// which stay silent on those two streams until a host calls aq_enable_print.
//
// The string and memory wrappers take the size of their destination and
// never write past it: a copy that does not fit is cut at the destination
// size (texts stay terminated when the size is at least 1).
#pragma once

#include <cstdarg>
#include <cstdio>

#include <dirent.h>
#include <sys/types.h>

#include "os/os_types.h"

// A destination size of this value means "no bound" to aq_sprintf_inner
// (the formatted text is then limited to 2147483647 bytes).
#define AQ_SIZE_UNBOUNDED 0xFFFFFFFFu

// Console gate.  The switch is off at load; there is no call that clears it.
QZ_API void aq_enable_print(void);
QZ_API i32 aq_print_is_enable(void);

QZ_API i32 aq_printf_inner(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
QZ_API i32 aq_fprintf_inner(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
QZ_API i32 aq_sprintf_inner(char* buf, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Memory and text wrappers; `dst_size` is the number of bytes the
// destination can hold.
QZ_API void* aq_memcpy_inner(void* dst, u32 dst_size, const void* src, u32 n);
QZ_API void* aq_memcpy_large_inner(void* dst, u64 dst_size, const void* src, u64 n);
QZ_API void* aq_memmove_inner(void* dst, u32 dst_size, const void* src, u32 n);
QZ_API void* aq_memset_inner(void* dst, u64 dst_size, i32 byte, u64 n);
QZ_API char* aq_strcpy_inner(char* dst, u32 dst_size, const char* src);
QZ_API char* aq_strcat_inner(char* dst, u32 dst_size, const char* src);
QZ_API char* aq_strncat_inner(char* dst, u32 dst_size, const char* src, u32 n);
QZ_API char* aq_strrchr_inner(const char* text, i32 ch);

// Resolves `path` into `buf` of `buf_size` bytes; null (errno ENAMETOOLONG)
// when the resolved path does not fit.
QZ_API char* aq_realpath_inner(const char* path, char* buf, u32 buf_size);

// File and process wrappers.
QZ_API i32 aq_execv_inner(const char* path, char* const argv[]);
QZ_API DIR* aq_opendir_inner(const char* path);
QZ_API i32 aq_unlink_inner(const char* path);
QZ_API i32 aq_open_2_inner(const char* path, i32 flags);
QZ_API i32 aq_open_3_inner(const char* path, i32 flags, u32 mode);
QZ_API i32 aq_mkdir_inner(const char* path, u32 mode);
QZ_API FILE* aq_fopen_inner(const char* path, const char* mode);
QZ_API i32 aq_fseek64_inner(FILE* stream, i64 offset, i32 origin);
QZ_API i64 aq_ftell64_inner(FILE* stream);
QZ_API i32 aq_system_inner(const char* command);
QZ_API i32 aq_rename_inner(const char* old_path, const char* new_path);
