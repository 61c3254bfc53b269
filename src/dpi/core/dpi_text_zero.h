// Text given with a length: whether a zero code unit lies inside it.  The
// client keeps such text NUL-terminated, or hands it to a call that ends
// it at its first zero unit; a zero inside the given length would cut the
// text there, so every call that takes text with a length refuses it.
#pragma once

#include "qz/base.h"

// 1 when one of the whole code units of len bytes at src is zero, else 0
// (also for src NULL or len 0): unit 1 for byte text, 2 for UTF-16, whose
// odd last byte is no whole unit.
i32 dpi_text_has_zero(const void* src, u64 len, u32 unit);
