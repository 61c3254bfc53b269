// Binary values as hexadecimal text: binary to text ("0x01AB" or "01ab"),
// text to binary (an odd digit count reads with a leading 0), and short
// big-endian binaries to 64-bit integers.  Declared in include/qz/xdec.h
// (section 6).
#pragma once

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/xdec.h"
