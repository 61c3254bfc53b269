// BFILE texts and LOB data references.
//
// A BFILE names an external file: directory object (1 to 128 characters),
// ":", file name (1 to 256 characters); the stored form adds ":" and an id
// of exactly 10 digits or blanks.  A LOB data reference names a file, an
// offset and a length, as path ":" offset ":" length, or in the DB2 form
// path "." offset "." length "/".
#pragma once

#include "os/os_types.h"

#define EC_INVALID_BFILE_DATA (-2255)
#define EC_LOB_PATH_INVALID (-9107)
#define EC_LOB_LEN_INVALID (-9109)
#define EC_LOB_OFFSET_INVALID (-9110)
#define EC_LOB_FORMAT_INVALID (-9114)

// 1 when text[0..*len) is an application BFILE text.  Trailing blanks are
// cut and the cut length written back; *empty becomes 1 when the directory
// or the file name is empty.
QZ_API i32 utl_is_valid_bfile_str(const char* text, u32* len, i32* empty);
// Splits a BFILE text into dir (129 bytes), file (257 bytes) and the id of
// its stored form (0 when absent or not 10 digits or blanks); reports no
// status.
QZ_API void utl_get_bfile_info(const char* text, u32 len, char* dir, char* file, i32* id);
// Cuts the id of a stored BFILE text off its length.
QZ_API void utl_trunc_bfile_id(const char* text, u16* len);
// As utl_trunc_bfile_id, checking the parts: 0 or -2255.
QZ_API i32 utl_trunc_bfile_id_ex(const char* text, u16* len);
// path ":" offset ":" length: path into 257 bytes; 0 or -9114, -9107,
// -9110, -9109 (tested in that order of parts).
QZ_API i32 utl_lob_get_info(const char* text, char* path, u64* offset, i64* length);
// path "." offset "." length "/": the "/" and the two "." are overwritten by
// terminators; the length is tested first, then the offset, then the path.
QZ_API i32 utl_lob_get_info_db2(char* text, char* path, u64* offset, i64* length);
