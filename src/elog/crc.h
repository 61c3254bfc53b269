// CRC-32 (IEEE, reflected 0xEDB88320) and CRC-32C (Castagnoli, reflected
// 0x82F63B78) in every form the system uses, plus the small hash folds.
//
// Every plain CRC starts from 0xFFFFFFFF and returns the complement of the
// final state.  The "fast" forms use the processor's CRC or carry-less
// multiply instructions when it has them (chosen at run time); the "soft"
// forms are table driven.  Both give identical results for every input.
//
// The _ex forms treat the four bytes at pos as a checksum field: counted
// as four zero bytes, or (CRC-32C with skip != 0) left out of the data.
// Callers normally pass pos a multiple of 8 with pos + 8 <= len; any other
// pos still gives the checksum of the buffer with that field zeroed (or
// removed), and a field reaching past len covers only the bytes up to len.
//
// The _bEndian forms give what a big-endian host computes with 32-bit word
// loads: the data is cut into 4-byte pieces from its start (then one 2-byte
// piece, then one byte), each piece entering the CRC in reversed byte order.
#pragma once

#include "os/os_types.h"

// Slicing-by-8 tables (row 0 is the byte table).
QZ_API const u32 crc32_arr[8][256];
QZ_API const u32 crc32c_arr[8][256];
// Lower-case base-32 alphabet of the hash texts.
QZ_API const char base32_charset[33];

QZ_API u32 utl_calc_crc32(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_soft(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_general(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_ex(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_soft_ex(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_soft_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32_ex_bEndian(const void* buf, u32 len, u32 pos);
QZ_API u32 utl_calc_crc32_soft_ex_bEndian(const void* buf, u32 len, u32 pos);

QZ_API u32 utl_calc_crc32c_fast(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_64bits(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_soft(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_fast_ex(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_soft_ex(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_fast_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_soft_bEndian(const void* buf, u32 len);
QZ_API u32 utl_calc_crc32c_fast_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip);
QZ_API u32 utl_calc_crc32c_soft_ex_bEndian(const void* buf, u32 len, u32 pos, i32 skip);

// Continuing forms.  utl_calc_crc32_with_crc starts from the raw state
// given and returns the complement of the final state, so passing
// ~utl_calc_crc32(first) continues a checksum over a second piece.
// utl_calc_crc32c_64bits_with_crc returns the raw final state.
QZ_API u32 utl_calc_crc32_with_crc(const void* buf, u32 len, u32 state);
QZ_API u32 utl_calc_crc32c_64bits_with_crc(u32 state, const void* buf, u32 len);

// Hash folds.
QZ_API u32 utl_hash_get_bkdr_fold(const char* text, u32 len);
QZ_API u32 utl_hash_get_bkdr_fold_nocs(const char* text, u32 len);
QZ_API u64 utl_murmurhash64a(const void* data, i32 len, u32 seed);
QZ_API void utl_murmurhash_to_base32(u64 hash, char* out);
QZ_API u64 utl_base32_to_murmurhash(const char* text);
QZ_API u32 utl_calc_hash_fold(u32 s1, u64 k1, u32 s2, u64 k2);
QZ_API u32 utl_get_int64_fold(i64 value);
QZ_API void utl_do_nbytes_xor(const void* a, const void* b, u8 n, void* out);
