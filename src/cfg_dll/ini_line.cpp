// The line layer shared by the server's plain-text configuration files:
// cutting the next line out of a file image, recognising blank and comment
// lines, splitting "name = value" lines (quoted values with '' for a
// quote, trailing ";" and "#" comments), line-end bytes, and two small
// helpers of the same family (the next prime, the file part of a path).
//
// No routine allocates or reports an error; every read stays inside the
// image size and the caller's buffers as the contracts state them.
#include <cstring>

#include "qz/ini.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Bytes the line end at `i` occupies: CR counts as two only when LF
// follows it inside the image, so a lone CR never swallows the first byte
// of the next line.
u32 line_end_len(const char* image, u32 i, u32 size) {
  if (image[i] == '\r') return i + 1 < size && image[i + 1] == '\n' ? 2 : 1;
  return 1;
}

// Trailing blanks removed, never the first byte.
void trim_tail(char* s, size_t n) {
  while (n > 1 && is_blank(s[n - 1])) n--;
  s[n] = '\0';
}

}  // namespace

QZ_API u32 ini_is_newline(const char* byte) {
  if (*byte == '\n') return 1;
  if (*byte == '\r') return 2;
  return 0;
}

QZ_API i32 ini_read_line(const char* image, u32 pos, char* line, u32 limit, u32* next, u32 size) {
  line[0] = '\0';
  u32 allow = limit;
  u32 i = pos;
  while (i < size && allow > 0 && is_blank(image[i])) {
    i++;
    allow--;
  }
  if (allow == 0) {
    *next = i;
    return 0;
  }
  // Find the line end within the allowance, then copy once.
  const u32 span = size - i < allow ? size - i : allow;
  const char* lf = static_cast<const char*>(std::memchr(image + i, '\n', span));
  u32 n = lf != nullptr ? static_cast<u32>(lf - (image + i)) : span;
  const char* cr = static_cast<const char*>(std::memchr(image + i, '\r', n));
  if (cr != nullptr) n = static_cast<u32>(cr - (image + i));
  std::memcpy(line, image + i, n);
  line[n] = '\0';
  i += n;
  if (n < span) {
    *next = i + line_end_len(image, i, size);
    return 1;
  }
  // Allowance used up (or the image ended) without a line end: pass over
  // the rest of the physical line.
  for (; i < size; i++) {
    if (is_line_end(image[i])) {
      *next = i + line_end_len(image, i, size);
      return 0;
    }
  }
  *next = size;
  return 0;
}

QZ_API i32 ini_is_empty_line(const char* line) {
  while (is_blank(*line)) line++;
  return *line == '\0' || *line == ';' || *line == '#';
}

QZ_API i32 ini_decode_line(const char* line, char* name, char* value) {
  name[0] = '\0';
  value[0] = '\0';
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr || line[0] == '\0' || eq == line) return 0;
  const size_t name_len = static_cast<size_t>(eq - line);
  std::memcpy(name, line, name_len);
  trim_tail(name, name_len);

  const char* p = eq + 1;
  while (is_blank(*p)) p++;
  if (*p == '\0') return 0;
  if (*p != '\'') {
    // Unquoted: up to the first ";" or "#", trailing blanks removed.
    const size_t n = std::strcspn(p, ";#");
    if (n == 0) return 1;
    std::memcpy(value, p, n);
    trim_tail(value, n);
    return 1;
  }
  p++;
  size_t n = 0;
  for (; *p != '\0'; p++) {
    if (*p == '\'') {
      if (p[1] == '\'') {
        value[n++] = '\'';
        p++;
        continue;
      }
      value[n] = '\0';
      return 1;
    }
    value[n++] = *p;
  }
  value[n] = '\0';
  if (n == 0) return 1;  // a lone opening quote
  value[0] = '\0';
  return 0;  // unclosed quote
}

QZ_API u32 ini_find_prime(u32 n) {
  u32 cand = n;
  while (cand > 3) {
    if ((cand & 1u) == 0) {
      cand++;
      continue;
    }
    bool prime = true;
    for (u64 d = 3; d * d <= cand; d++) {
      if (cand % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return cand;
    cand++;  // past the largest 32-bit prime this wraps to 0
  }
  return cand;
}

QZ_API i32 ini_path_get_name(const char* path, char* dest) {
  const char* slash = std::strrchr(path, '/');
  std::strcpy(dest, slash != nullptr ? slash : path);
  return 0;
}
