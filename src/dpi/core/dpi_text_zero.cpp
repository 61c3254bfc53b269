// Text given with a length: whether a zero code unit lies inside it.
#include "dpi/core/dpi_text_zero.h"

#include <cstring>

i32 dpi_text_has_zero(const void* src, u64 len, u32 unit) {
  const auto* s = static_cast<const u8*>(src);
  if (s == nullptr || len == 0) return 0;
  if (unit != 2) return std::memchr(s, 0, static_cast<size_t>(len)) != nullptr ? 1 : 0;
  for (u64 p = 0; p + 2 <= len; p += 2)
    if ((s[p] | s[p + 1]) == 0) return 1;
  return 0;
}
