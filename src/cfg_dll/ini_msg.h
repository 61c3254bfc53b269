// Internals of the parameter messages: the bounded decoders that the
// exported forms and the fuzz targets use.
#pragma once

#include <stddef.h>

#include "qz/ini.h"

// The encoded parameter index at `p` (`len` bytes): the receiver's row (-1
// unknown name, event 75) and type (255 when the tag disagrees, event 77);
// *used the bytes of the index.  False when the bytes do not hold it.
bool ini_index_decode_low(qzenv* env, const u8* p, size_t len, bool tagged, const char* caller, i32* out_row,
                          u8* out_type, size_t* used);
// Applies (check false) or compares a cluster check body of `len` bytes;
// its framing is walked whole first (-543 pushed when it does not fit).
// The bytes consumed.
i32 ini_dpc_decode_low(qzenv* env, const u8* body, size_t len, bool check);
// The session message at *pos of a `len`-byte buffer; -543 when its
// header or framing does not fit (the position is then left), otherwise
// the contract of ini_esess_alloc_msg_decode.
i32 ini_esess_alloc_msg_decode_low(qzenv* env, const u8* buf, size_t len, u32* pos, ini_info* block, i32 accept_diff);

// Bounded twin of ini_msg_parse_string over `len` bytes of `src`: the
// three texts at *pos into out[k] of cap[k] bytes (a text must leave room
// for its NUL); false, nothing past any bound touched, when they do not
// fit.  *pos moves past the triple on success.
bool ini_msg_parse_string_low(const u8* src, size_t len, u32* pos, char* out[3], const u32 cap[3]);
