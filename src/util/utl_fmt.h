// Number and text formatting (declared in qz/util.h) and the bounded
// twins of the list writers, which the library's own callers use.
#pragma once

#include <cstdarg>

#include "os/os_types.h"
#include "qz/util.h"

// The list texts of utl_get_*_arr_str into buf of size bytes: cut to fit,
// always terminated when size > 0; return buf.
char* utl_get_int_arr_str_low(char* buf, u32 size, u32 count, const i32* vals);
char* utl_get_int64_arr_str_low(char* buf, u32 size, u32 count, const i64* vals);
char* utl_get_byte_arr_str_low(char* buf, u32 size, u32 count, const u8* vals);
char* utl_get_num_arr_str_low(char* buf, u32 size, u32 count, const void* vals, u32 elem_width);
char* utl_get_name_arr_str_low(char* buf, u32 size, u32 count, const char (*names)[UTL_NAME_SLOT_SIZE]);
