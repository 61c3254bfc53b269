// ROWID: the value (node, partition, row), its 12-byte big-endian form, its
// 18-character base64 text, comparison, the undefined and zero ROWIDs, and
// the packing into and out of the legacy 64-bit ROWID of servers below
// protocol level 9; also a general base64 encoder.  Declared in
// include/qz/xdec.h (section 7); this header adds the library's internals.
#pragma once

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/xdec.h"

static_assert(sizeof(qzrd) == 16, "qzrd is the 16-byte ROWID value");

// Value of each byte in the base64 alphabet; 64 for a byte outside it.
extern const u8 qzrd_base64_code[256];

// The 12-byte form of a ROWID and back (twelve 0xFF bytes read as row -1).
void qzrd_to_bin(qzrd rd, u8* bin);
qzrd qzrd_from_bin(const u8* bin);
