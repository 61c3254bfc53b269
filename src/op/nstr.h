// String, binary and LOB values (nstr): the layout of qz/types.h pinned,
// the inline rule and the in-memory LOB locator offsets.
//
// Invariant: the bytes of a value live in `buf` while len <= 48 and where
// `data` points otherwise; the logical value is the stored bytes followed
// by n_blank blanks.
#pragma once

#include <cstddef>

#include "qz/types.h"

#include "os/os_types.h"

static_assert(sizeof(nstr) == 80, "an nstr is 80 bytes");
static_assert(offsetof(nstr, buf) == 12 && offsetof(nstr, data) == 64 && offsetof(nstr, memobj) == 72,
              "nstr field offsets");

// The value's bytes, wherever they live.
inline const u8* nstr_bytes(const nstr* s) { return s->len <= NSTR_INLINE_MAX ? s->buf : s->data; }

// Sized twins of the printers of qz/nstr.h: at most size - 1 bytes of the
// text and a NUL (nothing for size 0); the bytes written.
u32 nstr_set_str_value_low(const nstr* s, char* buf, u32 size);
u32 nstr_append_to_str_low(const nstr* s, char* text, u32 size);
// Bytes and blanks into out, at most cap of them; NULL gives 0.
u32 nstr_copy_out(const nstr* s, u8* out, u32 cap);
// Length plus blanks; 0 for NULL.
u32 nstr_text_len(const nstr* s);
