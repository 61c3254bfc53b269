// Internal: the text operations on path names that the OS layer and the
// event log need themselves (the last component, the parent, separator
// normalisation, path-name validation) and the process user's login name.
// The path routines of the common utilities are built on them, so that
// both layers follow one set of rules.
//
// Paths are at most QZ_MAX_PATH_LEN characters; outputs are
// QZ_PATH_BUF_SIZE-byte buffers.
#pragma once

#include "os/os_types.h"
#include "qz/os.h"

// The text after the last '/' or '\' (or the whole path) into out: 1, or 0
// for NULL or a part longer than QZ_MAX_PATH_LEN characters.
i32 os_path_cut_name(const char* path, char* out);

// Copies the path into out and removes its last component `count` times,
// stopping at a root ("/", "+", "$/") or when no separator is left: 1, or 0
// for NULL or a path longer than QZ_MAX_PATH_LEN characters (out is then
// empty).
i32 os_path_parent_dir(const char* path, u32 count, char* out);

// In place: one kind of separator ('\' for a drive path "X:\", else '/'),
// runs collapsed to one, a trailing one removed (a volume path keeps its
// leading '+' or '$').  0 for NULL, empty or over-long text.
i32 os_path_dirchar_convert(char* path);

// 1 for a byte allowed in a path component: 0x80 and above, or printable
// ASCII other than < > ? | : " * ' / and \.
i32 os_path_is_id_char(char c);
// Component rules of a path with separator `sep`; `strict` 1 also refuses
// an empty or blank-edged or dot-ended last component and the reserved
// device names.
i32 os_path_valid_raw(const char* path, i32 strict, char sep);
// A local path name of 1 to QZ_MAX_PATH_LEN characters: volume paths are
// valid, a ';' is not, otherwise os_path_valid_raw with '/'.
i32 os_path_valid_name(const char* path, i32 strict);

// The process user's login name into out of `size` bytes (empty when it
// cannot be read or does not fit).
void os_login_name(char* out, u32 size);
