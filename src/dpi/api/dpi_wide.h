// The UTF-16 ("W") calls' shared parts: text in and out of UTF-16 with a
// stack buffer for the common sizes and a heap buffer beyond them.  Every
// length is in bytes; output always ends with one zero code unit.
#pragma once

#include "qzdpi.h"

// A converted input text: in the stack area when it fits, else on the heap
// (freed, and wiped when asked, by the destructor).
struct dpi_wide_in {
  char stack[1025];
  u32 stack_cap = 1024;
  char* heap = nullptr;
  char* p = nullptr;
  u64 len = 0;
  bool wipe = false;
  dpi_wide_in() = default;
  explicit dpi_wide_in(u32 cap) : stack_cap(cap) {}
  ~dpi_wide_in();
  dpi_wide_in(const dpi_wide_in&) = delete;
  dpi_wide_in& operator=(const dpi_wide_in&) = delete;
};

// UTF-16 text of len bytes (-3: up to its zero code unit; an odd length
// uses its whole units) into code page cp, ended with a NUL: 0, 1 when the
// text cannot be converted, 2 when memory is short, 3 when a zero unit
// lies inside the given length (the narrow call would end the text there).
i32 dpi_wide_from_utf16(const void* src, i64 len, i32 cp, dpi_wide_in* out);
// Local text of n bytes into buf (buf_len bytes) as UTF-16: *wlen the
// whole text's UTF-16 bytes; at most buf_len - 2 bytes of whole units and
// a zero unit, only the zero unit for buf_len 2, nothing below.  1 when
// the text was cut or the buffer is 2 bytes or less, else 0.
i32 dpi_wide_to_utf16(const char* local, u64 n, i32 cp, void* buf, i64 buf_len, u64* wlen);
