// Small text utilities of the container library.
#pragma once

#include "os/os_types.h"

// Copies a NUL-terminated text; returns the destination.
QZ_API char* qz_strcpy_1(char* dst, const char* src);

// Appends text and returns 1 when length(dst) + length(text) + 2 < capacity;
// otherwise returns 0 and leaves dst unchanged.
QZ_API i32 qz_strcat_with_len(char* dst, const char* text, u32 capacity);

// Copies the n characters that begin at the 1-based position start (a
// negative start counts from the end, -1 being the last character; n = 0
// means the length of the text) into out and terminates it.  Returns 1, or
// 0 when refused: start 0, n negative, or a substring that does not lie
// within the text.  out holds n + 1 bytes.
QZ_API i32 qz_substr(const char* src, i32 start, i32 n, char* out);
