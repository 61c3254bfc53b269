// Small text utilities of the container library.
#include "pub/qz_text.h"

#include <cstring>

// Copies, appends and cuts NUL-terminated texts in buffers supplied by the caller.
char* qz_strcpy_1(char* dst, const char* src) { return std::strcpy(dst, src); }

i32 qz_strcat_with_len(char* dst, const char* text, u32 capacity) {
  u64 a = std::strlen(dst);
  u64 b = std::strlen(text);
  if (a + b + 2 >= capacity) return 0;
  std::memcpy(dst + a, text, b + 1);
  return 1;
}

i32 qz_substr(const char* src, i32 start, i32 n, char* out) {
  if (start == 0 || n < 0) return 0;
  i64 len = static_cast<i64>(std::strlen(src));
  i64 s = start;
  if (s < 0) {
    // With length 5, start -2 becomes 4, the fourth character.
    s += len + 1;
    if (s < 1) return 0;  // counts back past the first character
  }
  i64 count = n == 0 ? len : n;
  // With n = 0 the count is the whole length, so only s = 1 passes.
  if (s + count > len + 1) return 0;
  std::memcpy(out, src + (s - 1), static_cast<size_t>(count));
  out[count] = '\0';
  return 1;
}
