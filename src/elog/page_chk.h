// Page checksums of database files.  A page's checksum field sits at offset
// 24 and is never covered with its stored value; the last 8 bytes of the
// page are not covered.  The type code (low 16 bits only) picks the form:
//   1      CRC-32, the field counted as four zero bytes;
//   255    CRC-32C, the field left out;
//   other  CRC-32C, the field counted as four zero bytes.
// Block checksums of the cluster registry: code 3 a byte sum, any other
// code a CRC-16 with bit 31 set.
#pragma once

#include "os/os_types.h"

QZ_API u32 os_file_gen_page_checksum(const void* page, u32 type, u32 len);
QZ_API u32 os_file_gen_page_checksum_bEndian(const void* page, u32 type, u32 len);
// Checksum of the whole buffer, nothing left out.
QZ_API u32 os_file_gen_page_checksum_new(const void* buf, u32 type, u32 len);
// CRC-32 of the covered range with byte 21 of the head also counted as zero.
QZ_API u32 os_file_gen_page_checksum_for_dfs(const void* page, u32 type, u32 len);

QZ_API u32 os_file_gen_checksum(const void* data, u32 len, u32 type);
QZ_API u32 os_file_calc_checksum_simple(const void* data, u32 len, u32 seed);
QZ_API u32 os_file_calc_checksum_strict(const void* data, u32 len);
