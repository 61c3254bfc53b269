// ROWID: the value (node, partition, row), its 12-byte big-endian form, its
// 18-character base64 text, comparison, the undefined and zero ROWIDs, and
// the packing into and out of the legacy 64-bit ROWID of servers below
// protocol level 9. Also a general base64 encoder.
#pragma once

#include "os/os_types.h"

struct qzrd {
  u16 node;       // node (instance); 0 outside clusters
  u32 partition;  // partition within the node
  i64 row;        // row number; the 12-byte form carries its low 48 bits
};

// 12 bytes, big-endian: node (2), partition (4), low 48 bits of row (6).
#define QZRD_BIN_LEN 12
typedef u8 qzrd_bin[QZRD_BIN_LEN];

// Characters of the text form.
#define QZRD_TEXT_LEN 18

// Value of each byte in the base64 alphabet; 64 for a byte outside it.
extern "C" const u8 qzrd_base64_code[256];

QZ_API qzrd qzrd_undef_create();  // node 0xFFFF, partition 0xFFFFFFFF, row -1
QZ_API qzrd qzrd_zero_create();

// Node, then partition, then row, each unsigned (the undefined ROWID sorts
// last): -1, 0 or 1.
QZ_API i32 qzrd_cmp(qzrd a, qzrd b);
// 1 when node, partition and the low 48 bits of row are equal.
QZ_API i32 qzrd_is_equal(qzrd a, qzrd b);
QZ_API i32 qzrd_dop_check_valid(qzrd rd);

// The 12-byte form of a ROWID and back (twelve 0xFF bytes read as row -1);
// library-internal.
void qzrd_to_bin(qzrd rd, u8* bin);
qzrd qzrd_from_bin(const u8* bin);

// Writes the 18 characters (no NUL) of the 12 bytes at bin (len of them
// readable). 18, or -1 when len is below 12 or cap below 18.
QZ_API i32 qzrd_base64_from_qzrd_bin(const u8* bin, u32 len, char* text, u32 cap);
// Decodes the first 18 of len characters into 12 bytes. 12, or -1 for a
// text shorter than 18 characters, an invalid one or cap below 12.
QZ_API i32 qzrd_base64_to_qzrd_bin(const char* text, u32 len, u8* bin, u32 cap);
QZ_API i32 qzrd_base64_from_qzrd(qzrd rd, char* text, u32 cap);
QZ_API i32 qzrd_base64_to_qzrd(const char* text, u32 len, qzrd* out);
// The 18 characters and a NUL (cap >= 19): 0, or -1 when cap is too small.
QZ_API i32 qzrd_base64_encode(char* text, u32 cap, u16 node, u32 partition, i64 row);
// 2 when extra is 0, len is 18 and every character is in the alphabet; else 0.
QZ_API i32 qzrd_base64_is_valid(const char* text, u32 len, u32 extra);

// Legacy 64-bit ROWID, from the top: node (e bits), partition, row (r bits:
// 48, or 44 for any other r). max_part and max_node are the layout's largest
// partition and node numbers.
//
// Packs a ROWID: 0, or -2301 when the node or partition exceeds its largest
// number or the row does not fit r bits (nothing written).
QZ_API i32 qzrd_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, qzrd rd, i64* out);
QZ_API i32 qzrd_bin_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, const u8* bin, i64* out);
// Unpacks; a node or partition beyond its largest number gives the zero
// ROWID. Returns 0.
QZ_API i32 qzrd_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, qzrd* out);
QZ_API i32 qzrd_bin_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, u8* bin);

// Standard base64 with "=" padding and a NUL. Returns the text length, or 0
// (nothing written) when cap is below 4 * ceil(n / 3) + 1.
QZ_API u32 base64_encode(const u8* data, u32 n, char* text, u32 cap);
