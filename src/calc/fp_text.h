// Floating-point text: IEEE binary32 and binary64 values to and from text.
// The interface is include/qz/xdec.h (section 5); this header adds the
// bounded twins of its writers, which the library's own callers use: each
// takes the capacity of the caller's buffer and fails with -6108 ("String
// truncated") without writing when the text does not fit.
#pragma once

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/xdec.h"

// Bounded twins of qz_dou2char and qz_dou2char_with_nls: the length, 0 for a
// NaN or an infinity, or -6108.
i32 qz_dou2char_low(i32 is_double, char* buf, u32 cap, double value);
i32 qz_dou2char_with_nls_low(i32 is_double, char dec_char, char* buf, u32 cap, double value);

// Bounded twin of qz_double_special_to_str: 0, 100, or -6108.
i32 qz_double_special_to_str_low(i32 enabled, char* text, u32 cap, u32* out_len, double value);

// Bounded twins of the shortest writers: the length, or -6108.
i32 qz_double_to_shortest_decimal_buf_low(char dec_char, char* buf, u32 cap, double value);
i32 qz_float_to_shortest_decimal_buf_low(char dec_char, char* buf, u32 cap, float value);

// Bounded twins of the scientific and fixed writers: the length, -6108, or
// -6803 as the exported forms (the fixed twins take any point position that
// fits cap).
i32 qz_to_chars_64_low(qz_fdec64 v, i32 negative, char dec_char, char* buf, u32 cap);
i32 qz_to_chars_32_low(qz_fdec32 v, i32 negative, char dec_char, char* buf, u32 cap);
i32 qz_to_chars_df_low(qz_fdec64 v, u32 olength, char dec_char, char* buf, u32 cap);
i32 qz_to_chars_f_low(qz_fdec32 v, u32 olength, char dec_char, char* buf, u32 cap);
