// Text operations on file paths: cutting into directory and file name,
// absolute and root tests, character-level validation with the reserved
// device names, joining, separator normalisation, simplification and path
// lists.  Three families exist side by side: Unix paths with '/', drive
// paths with '\' (a letter, ':' and '\'), and storage-volume paths that
// begin with '+' (ASM) or '$' (DFS).
//
// Paths are at most 256 characters; every output path buffer holds 257
// bytes (QZ_PATH_BUF_SIZE) unless a length is given.  Routines that write a
// path refuse input whose result would not fit.
#pragma once

#include "os/os_path_env.h"
#include "os/os_types.h"

#define EC_STRING_TRUNCATED (-6108)      // "String truncated"
#define EC_INVALID_DATA_FILE_NAME (-2402)  // "Invalid data file name"
#define EC_INVALID_PROC_PARAM (-3503)    // "Invalid procedure parameter"
#define EC_PARAM_VALUE_MISMATCH (-5402)  // "Mismatch of parameters and values"
#define UTL_PATH_TOO_LONG 0xFFFFFFFFu

// Directory part (before the last '/' or '\'); without a separator "+" or
// "$" for a volume path, else the working directory without its trailing
// separator.  0 for NULL, an unreadable working directory or a directory
// part longer than 256 characters.
QZ_API i32 utl_cut_path_filename(const char* path, char* out);
// File-name part (after the last '/' or '\'), or the whole path.  0 for
// NULL or a part longer than 256 characters.
QZ_API i32 utl_cut_path(const char* path, char* out);
// Text before the last '/' (the path itself, at most 256 characters, when
// it has none) into out of out_len + 1 bytes; -6108 when it is longer than
// out_len.
QZ_API i32 utl_path_get_dir(const char* path, char* out, u32 out_len);
// Copies the path and removes its last component `count` times, stopping at
// a root or when no separator is left.  0 for NULL or a path longer than
// 256 characters (out is then empty).
QZ_API i32 utl_get_parent_dir(const char* path, u32 count, char* out);

QZ_API i32 is_root_dir(const char* path);
QZ_API i32 utl_is_absolute_unix_dir(const char* path);
QZ_API i32 utl_is_absolute_win_dir(const char* path);
QZ_API i32 is_absolute_dir(const char* path);
QZ_API i32 utl_is_absolute_dir_ex(const char* path);
// An absolute path without its first character, any other path unchanged.
QZ_API i32 utl_cut_path_root(const char* path, char* out);
// 0 for a one-character path or one that is a root written as '/' and '.'.
QZ_API i32 is_valid_absolute_path(const char* path);
QZ_API i32 utl_path_has_parent_ref(const char* path);
QZ_API i32 utl_is_sub_dir(const char* parent, u32 parent_len, const char* child, u32 child_len);
QZ_API i32 utl_is_relate_path(const char* path1, const char* path2);

// Validation (1 valid, 0 invalid).
// A character allowed in a path component: any byte of 0x80 or above, or a
// printable ASCII character other than < > ? | : " * ' / and \.
QZ_API i32 is_id_char(char c);
QZ_API i32 is_valid_raw_pathname(const char* path, i32 strict, char sep, i32 unused);
QZ_API i32 is_valid_pathname_raw(const char* path, i32 strict);
QZ_API i32 utl_is_valid_unix_pathname(const char* path, i32 strict);
QZ_API i32 utl_is_valid_win_pathname(const char* path, i32 strict);

// Split into directory and file name (both 257-byte outputs); 0 for NULL,
// empty, longer than 256 characters or (check 1) an invalid path name.
QZ_API i32 split_file_path_with_valid_check(const char* path, char* dir, char* file, i32 check);
QZ_API i32 split_file_path(const char* path, char* dir, char* file);
// Joins a relative path to a base with "./" and "../" handling; 0 or -2402.
QZ_API i32 utl_fil_path_append_low(const char* base, const char* rel, char sep, char* out);
QZ_API i32 utl_fil_path_append(const char* base, const char* rel, char* out);
// In place: one kind of separator, runs collapsed, trailing one removed.
QZ_API i32 utl_file_path_dirchar_convert(char* path);
// In place (a 257-byte buffer): "." dropped, ".." applied, result in
// absolute form; the new length, or 0xFFFFFFFF (path unchanged) when the
// result would exceed 256 characters.
QZ_API u32 utl_get_simplified_path(char* path);
// Splits a list of paths at sep into 257-byte slots; 0, -3503 or -5402.
QZ_API i32 utl_path_arg_decode(const char* list, char sep, u32 max_count, i32 exact, u32* out_count,
                               char (*slots)[QZ_PATH_BUF_SIZE]);
