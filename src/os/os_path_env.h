// Directory texts, the working directory, directory-naming environment
// variables and system error texts.
//
// Directory texts are at most 255 characters plus a trailing separator
// (257-byte buffers); environment values of 1 to 256 characters are
// accepted.  '/' is the separator added; '/' and '\' are both recognised
// when one is removed.
#pragma once

#include "os/os_types.h"

#define QZ_MAX_PATH_LEN 256
#define QZ_PATH_BUF_SIZE 257

// Removes one trailing '/' or '\' from a text of at least 2 characters.
QZ_API void cut_path_end_dir(char* path);
// 1 when the text is exactly "/".
QZ_API i32 path_is_root_dir(const char* path);
// Appends '/' unless the text already ends with one (1).  0 for a NULL or
// empty text or one longer than 255 characters.  The buffer must have room
// for two more bytes (257 bytes is always enough).
QZ_API i32 add_path_end_dir(char* path);
// The working directory with a trailing '/' in buf of `size` bytes; 0 when
// it cannot be read or the '/' does not fit.
QZ_API i32 get_current_dir(char* buf, u32 size);
QZ_API i32 get_current_exec_dir(char* buf, u32 size);
// Copies the value of an environment variable of 1 to 256 characters into
// dst (at least 257 bytes) and returns 1; 0 leaves dst alone.
QZ_API i32 get_env_path(const char* name, char* dst);
QZ_API i32 get_env_qzhome(char* dst);
QZ_API i32 get_env_qzsvc_path(char* dst);

// The system's text for an error number.  The text belongs to the calling
// thread and stays valid until its next call; utl_strerror_free does nothing.
QZ_API const char* utl_strerror(i32 err);
QZ_API void utl_strerror_free(const char* text);
