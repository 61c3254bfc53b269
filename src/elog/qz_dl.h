// Run-time loading of optional libraries.
//
// A bare or relative name (one that does not start with "/", "+", "$" or
// ".") is looked for in this order: the working directory, its
// "dependencies" subdirectory, the "bin" directory of QZ_HOME, that
// directory's "dependencies" subdirectory, and last the system loader's own
// search.  Absolute names and names starting with "." go to the system
// loader as they are.  Every load binds all symbols at once (RTLD_NOW) with
// local visibility and returns the handle or null.
#pragma once

#include "os/os_types.h"

QZ_API void* qz_dlopen2(const char* name);
QZ_API void* qz_dlopen(const char* name);
// The system loader alone; a name on ASM storage ("+...") is refused.
QZ_API void* qz_dlopen_without_path(const char* name);
// The working directory, then QZ_HOME's "bin" directory; no system search.
QZ_API void* qz_dlopen2_ex(const char* name);

// The single steps (names longer than 256 characters are refused; the _ex
// forms refuse a composed path longer than 512 characters instead).
QZ_API void* qz_dlopen_curr_path(const char* name);
QZ_API void* qz_dlopen_curr_path_dll(const char* name);
QZ_API void* qz_dlopen_from_qzhome(const char* name);
QZ_API void* qz_dlopen_from_qzhome_dll(const char* name);
QZ_API void* qz_dlopen_curr_path_ex(const char* name);
QZ_API void* qz_dlopen_from_qzhome_ex(const char* name);

QZ_API void* qz_dlsym(void* handle, const char* symbol);
QZ_API i32 qz_dlclose(void* handle);
// The loader's text for the calling thread's last error, or "Unknown error
// code".  The text belongs to the loader; qz_dlmsg_free does nothing and is
// paired with every qz_dlerror by convention.
QZ_API const char* qz_dlerror(void);
QZ_API void qz_dlmsg_free(const char* text);
