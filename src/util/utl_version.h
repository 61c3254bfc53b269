// Version numbers and the build text.
//
// A version travels as the text "V" a "." b "." c "." d "-" followed by the
// rest of a release text, and is compared as one packed 32-bit number: a in
// bits 31..24, b in 23..16, c in 15..8, d in 7..0 (0: no valid version).
// The library's own release text reads
//   "V" a "." b "." c "." d "-Build(" YYYY "." MM "." DD "-" number ")" ...
#pragma once

#include "os/os_types.h"

// The packed number of a version text, or 0.  The second argument is not read.
QZ_API u32 utl_version_to_number(const char* text, u32 unused);
// "V%d.%d.%d.%d" of the four bytes, high to low, into buf (16 bytes hold
// any number); returns buf.
QZ_API char* utl_number_to_version(u32 number, char* buf);
// The packed number of the library's own release text.
QZ_API u32 utl_global_version_to_number(void);
// The 10-character build date after "(" into out (11 bytes); 1, or 0 when
// the text lacks "(" followed somewhere by "-".
QZ_API i32 utl_get_build_date(const char* release, char* out);
// The build number (between the first "-" after "(" and the next "-" or
// ")") into out, which must hold as many bytes as the release text; 1, or 0.
QZ_API i32 utl_get_build_svn(const char* release, char* out);
// "%02d%d-%s%s%s-%s-%s": kind, packed version, year, month and day of the
// build date, build number and suffix, into out (128 bytes hold it).
QZ_API i32 utl_get_compile_ssn_ex(i32 kind, const char* release, const char* suffix, char* out);
// The same with kind 3, the library's release text and the suffix "20228".
QZ_API i32 utl_get_compile_ssn(char* out);
// Prints "version: <compile text>" through the console printer; returns 0.
QZ_API i32 utl_tool_print_version(void);
// Fixed version tests of two peers.
QZ_API i32 qz_version_check_bug657435(u16 code, u32 version);
QZ_API i32 qz_version_check_bug675638(u16 code, u32 version);
