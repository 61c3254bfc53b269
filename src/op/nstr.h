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
