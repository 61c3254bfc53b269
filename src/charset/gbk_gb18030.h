// GBK to and from GB18030 without going through Unicode: only the euro sign
// and the codes FE50-FEA0 differ, everything else is copied.
//
// Arguments: source, source length, destination, destination room, and the
// outputs characters, source bytes used, destination bytes written (set on
// every return).  Results 0 or 101.  A character cut off by the end of the
// source is copied as it is by the plain forms and left out by the _ex forms.
#pragma once

#include "os/os_types.h"

QZ_API i32 qz_GbkToGb18030(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_GbkToGb18030_ex(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
QZ_API i32 qz_Gb18030ToGbk(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                           u64* written);
QZ_API i32 qz_Gb18030ToGbk_ex(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written);
QZ_API i32 GbkToGb18030_inner(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written, i32 lenient);
QZ_API i32 Gb18030ToGbk_inner(const void* src, u64 src_len, void* dst, u64 dst_room, u64* chars, u64* used,
                              u64* written, i32 lenient);

// The bytes the matching converter writes for the whole text.
QZ_API i32 qz_get_gbk_to_gb18030_byte_num(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gbk_to_gb18030_byte_num_ex(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gb18030_to_gbk_byte_num(const void* text, u64 len, u64* bytes);
QZ_API i32 qz_get_gb18030_to_gbk_byte_num_ex(const void* text, u64 len, u64* bytes);
