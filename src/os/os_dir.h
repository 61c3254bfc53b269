// Directories and path queries on local, ASM and DFS storage.
//
// Every operation looks at the path first: ASM and DFS paths go to the
// host's back-end (the DFS one receives the path without its '$'), local
// paths to the system.  Results are 1 for success or yes and 0 for failure
// or no unless said otherwise.  Full paths built from a directory and an
// entry name live in 257-byte buffers: an entry whose directory, '/' and
// name would exceed 256 characters is skipped by every walk.
#pragma once

#include "os/os_types.h"

// ---- walks (name buffers of at least 257 bytes; emptied first) ----------------

// The open walk with the first sub-directory (names beginning with "." are
// never reported), or null when there is none.
QZ_API void* os_dir_get_first_sub_dir(const char* path, char* name);
QZ_API i32 os_dir_get_next_sub_dir(void* dh, const char* path, char* name, i32* code);
// Regular files whose names end with the suffix (case-insensitive; the name
// must be longer than the suffix); an empty suffix takes every file.
QZ_API void* os_dir_get_first_file(const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file(void* dh, const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file_with_code(void* dh, const char* path, const char* suffix, char* name, i32* code);
QZ_API void os_dir_close(void* dh);

QZ_API void* os_dir_get_first_sub_dir_os(const char* path, char* name);
QZ_API void* os_dir_get_first_sub_dir_asm(const char* path, char* name);
QZ_API void* os_dir_get_first_sub_dir_dfs(const char* path, char* name);
QZ_API i32 os_dir_get_next_sub_dir_os(void* dh, const char* path, char* name);
QZ_API i32 os_dir_get_next_sub_dir_asm(void* dh, const char* path, char* name, i32* code);
QZ_API i32 os_dir_get_next_sub_dir_dfs(void* dh, const char* path, char* name);
QZ_API void* os_dir_get_first_file_os(const char* path, const char* suffix, char* name);
QZ_API void* os_dir_get_first_file_asm(const char* path, const char* suffix, char* name);
QZ_API void* os_dir_get_first_file_dfs(const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file_os(void* dh, const char* path, const char* suffix, char* name);
QZ_API i32 os_dir_get_next_file_asm(void* dh, const char* path, const char* suffix, char* name, i32* code);
QZ_API i32 os_dir_get_next_file_dfs(void* dh, const char* path, const char* suffix, char* name);

// ---- tests --------------------------------------------------------------------------

QZ_API i32 os_dir_is_exist(const char* path);
QZ_API i32 os_dir_is_exist_asm(const char* path);
QZ_API i32 os_dir_is_exist_dfs(const char* path);
QZ_API i32 os_path_is_dir(const char* path);
QZ_API i32 os_file_is_exist(const char* path);
QZ_API i32 os_file_handle_is_exist(i32 fd);
QZ_API i32 os_file_is_valid(const char* path);
QZ_API i32 os_file_is_using(const char* path);
QZ_API i32 os_dir_is_empty(const char* path);
QZ_API i32 os_dir_is_empty_os(const char* path);
QZ_API i32 os_dir_is_empty_asm(const char* path);
QZ_API i32 os_dir_is_empty_dfs(const char* path);
// flags: bit 0 read, bit 1 write.
QZ_API i32 os_dir_is_accessible(const char* path, u32 flags);

// ---- changes ------------------------------------------------------------------------

// Creates the directory with its missing parents.
QZ_API i32 os_dir_create(const char* path);
QZ_API i32 os_dir_create_without_log(const char* path);
// An existing directory: 1 when it is empty, else 0; otherwise created.
QZ_API i32 os_dir_create_ex(const char* path);
QZ_API i32 os_dir_create_low(const char* path, i32 log);
QZ_API i32 os_dir_create_low2(const char* path, i32 log);
// Deletes an existing directory tree (0 when it does not exist).  Symbolic
// links inside the tree are removed, never followed.
QZ_API i32 os_dir_delete_ex(const char* path);
QZ_API i32 os_dir_delete_low(const char* path);
QZ_API i32 os_dir_delete_asm(const char* path);
QZ_API i32 os_dir_delete_dfs(const char* path);
// Deletes, depth first, every regular file of the tree whose full path ends
// with the suffix (case-sensitive).
QZ_API i32 os_file_delete_with_suffix(const char* dir, const char* suffix);
QZ_API i32 os_file_delete_with_suffix_low(const char* dir, const char* suffix);
// Both paths of one storage kind, else -2206 "different path type".
QZ_API i32 os_file_rename(const char* from, const char* to);
// Swaps the names of two directories through a temporary name; every step
// that fails is rolled back.
QZ_API i32 os_dir_exchange_name(const char* path_a, const char* path_b);

// ---- path names and space ------------------------------------------------------------------

QZ_API i32 is_valid_pathname(const char* path, i32 strict);
// Both valid and equal after separator normalisation (both rewritten in place).
QZ_API i32 os_fil_path_cmp(char* path_a, char* path_b, i32 strict);
// 1 when the storage lacks room for size bytes; err_text (at least 520
// bytes) and err_code may be null.
QZ_API i32 os_file_check_overflow_with_error(const char* path, i32 flag, i64 size, char* err_text, i32* err_code);
QZ_API i32 os_file_check_overflow(const char* path, i32 ignored, i64 size);
QZ_API i32 os_dir_check_overflow(const char* dir, i64 size);
QZ_API i32 os_file_get_page_size(void);
// The name as given when it exists, else QZ_HOME's bin/<name>; out holds
// at least 257 bytes and may be the name's own buffer.
QZ_API i32 qz_get_valid_file_name(const char* name, char* out);
// 1 for the extensions ".txt", ".log" and ".ini" (case-sensitive).
QZ_API i32 os_file_check_postfix(const char* name);
