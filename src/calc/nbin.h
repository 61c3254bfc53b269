// Binary values as hexadecimal text: binary to text ("0x01AB" or "01ab"),
// text to binary (an odd digit count reads with a leading 0), and short
// big-endian binaries to 64-bit integers.
//
// Every writer takes the capacity of its output buffer and fails with
// -6108 ("String truncated") before writing anything when the result does
// not fit.
#pragma once

#include "os/os_types.h"

// Most hex digits (after a "0x") that the length-prefixed form converts.
#define NBIN_HEX_MAX_DIGITS 65534

// The two hex digits of one byte, high nibble first, into out[0] and out[1].
QZ_API void convert_str(u8 byte, char* out);
QZ_API void convert_str_lower(u8 byte, char* out);
// The value 0..15 of one hex digit, or -1.
QZ_API i16 convert_hex(char c);

// Writes "0x" when prefix is set, two upper-case digits per byte, and a
// NUL when terminate is set. Returns the characters written without the NUL
// (2n, or 2n + 2 with the prefix), or -6108.
QZ_API i32 nbin_to_char_low(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate);
// The same with lower-case digits.
QZ_API i32 nbin_to_char_ex_lower(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate);
// NUL-terminated forms: optional prefix; always the prefix; never the prefix.
QZ_API i32 nbin_to_char_ex(const u8* bin, u32 n, char* out, u32 cap, i32 prefix);
QZ_API i32 nbin_to_char(const u8* bin, u32 n, char* out, u32 cap);
QZ_API i32 nbin_to_char_without_ox(const u8* bin, u32 n, char* out, u32 cap);

// Converts count hex digits pairwise into count / 2 bytes (a last single
// digit is ignored); count 0 takes the NUL-terminated text's length, and a
// NULL text with count 0 gives 0 bytes. 0 with *out_len set, -6147 at the
// first character that is not a hex digit (the bytes before it are already
// written), or -6108.
QZ_API i32 nbin_from_char_low_with_len(const char* text, u32 count, u8* out, u32 cap, u32* out_len);
QZ_API i32 nbin_from_char_low(const char* text, u8* out, u32 cap, u32* out_len);

// Length-prefixed form: out receives a u32 byte count (native order) and
// the bytes, 4 + ceil(digits / 2) in all. With prefix set the first two
// characters (the caller's "0x") are skipped. 0; 109 with count 0 for no
// digits; -6124 for more than NBIN_HEX_MAX_DIGITS digits; -6147; -6108.
QZ_API i32 nbin_from_char_ex(const char* text, u32 len, u8* out, u32 cap, i32 prefix);
// nbin_from_char_ex over a whole NUL-terminated "0x..." text.
QZ_API i32 nbin_from_char(const char* text, u8* out, u32 cap);
// Plain form without length limit: the bytes into out and their count into
// *out_len (0 until the conversion succeeds). 0, 109, -6147 or -6108.
QZ_API i32 nbin_from_char_ex2(const char* text, u32 len, i32 prefix, u8* out, u32 cap, u32* out_len);

// The big-endian unsigned value of the last min(width, n) bytes; every byte
// before them must be 0, else -6102. Widths above 8 count as 8. n = 0 gives 0.
QZ_API i32 nbin_to_int_by_ntype_len(const u8* bin, u32 n, u32 width, i64* out);
// nbin_to_int_by_ntype_len with width 8.
QZ_API i32 nbin_to_lint64(const u8* bin, u32 n, i64* out);
