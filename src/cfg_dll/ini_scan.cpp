// The parameter-file reader's line scanner.  Each byte of a line is looked
// at once: the name is folded and hashed while the '=' is searched, the
// value is copied while its end is searched, and only the comment after
// it is passed over by the line-end search.
#include "cfg_dll/ini_scan.h"

#include <cstring>
#include <initializer_list>

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The bytes that end a line's text: the line ends and a NUL.
inline bool is_end(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Stop classes of the name and value loops.
enum : u8 { STOP_NAME = 1, STOP_VALUE = 2 };
struct stop_table {
  u8 cls[256];
  constexpr stop_table() : cls() {
    for (char c : {'\n', '\r', '\0', ' ', '\t'}) cls[static_cast<u8>(c)] = STOP_NAME | STOP_VALUE;
    cls[static_cast<u8>('=')] = STOP_NAME;
    cls[static_cast<u8>(';')] = STOP_VALUE;
    cls[static_cast<u8>('#')] = STOP_VALUE;
  }
};
constexpr stop_table STOP;
inline bool stops(char c, u8 which) { return (STOP.cls[static_cast<u8>(c)] & which) != 0; }

// Index of the first byte from `j` (below `end`) that is not a blank, or
// `end`; runs of eight spaces, which the written file pads with, are
// passed a word at a time.
u32 skip_blanks(const char* s, u32 j, u32 end) {
  constexpr u64 SPACES = 0x2020202020202020ull;
  while (j + 8 <= end) {
    u64 w;
    std::memcpy(&w, s + j, 8);
    if (w != SPACES) break;
    j += 8;
  }
  while (j < end && is_blank(s[j])) j++;
  return j;
}

// Position after the line end at or after `at`: the first LF or CR (a CR
// before LF counts two bytes), or the image end.
u32 after_line(const char* image, u32 at, u32 size) {
  const char* p = image + at;
  const u32 left = size - at;
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', left));
  const u32 n = lf != nullptr ? static_cast<u32>(lf - p) : left;
  const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
  if (cr != nullptr) {
    const u32 i = static_cast<u32>(cr - image);
    return i + 1 < size && image[i + 1] == '\n' ? i + 2 : i + 1;
  }
  return lf != nullptr ? static_cast<u32>(lf - image) + 1 : size;
}

}  // namespace

i32 ini_scan_line(const char* image, u32 pos, u32 size, ini_scanned* out, char* value) {
  value[0] = '\0';
  out->name_len = 0;
  const char* s = image + pos;
  const u32 left = size - pos;
  const u32 end = left < INI_SCAN_LINE_MAX ? left : INI_SCAN_LINE_MAX;
  u32 j = skip_blanks(s, 0, end);
  if (j == end) {
    // Blanks filled the allowance: the next line starts right after them.
    out->next = pos + j;
    return 0;
  }
  char c = s[j];
  if (c == ';' || c == '#' || c == '=' || is_end(c)) {
    out->next = after_line(image, pos + j, size);
    return 0;
  }

  // Name: folded up to '='; trailing blanks are left out by keeping the
  // length at the last other byte.
  const u32 name_at = j;
  u32 kept = 0;
  while (j < end) {
    c = s[j];
    if (stops(c, STOP_NAME)) {
      if (!is_blank(c)) break;
      // Blanks: the padding before '=', or part of the name.
      const u32 b = skip_blanks(s, j, end);
      if (b == end || s[b] == '=' || is_end(s[b])) {
        j = b;
        break;
      }
      for (; j < b; j++) {  // blanks inside the name belong to it
        const u32 k = j - name_at;
        if (k < INI_NAME_MAX) out->name[k] = s[j];
      }
      continue;
    }
    const u32 k = j - name_at;
    if (k < INI_NAME_MAX) out->name[k] = ini_name_fold(c);
    kept = k + 1;
    j++;
  }
  if (j == end || s[j] != '=') {
    out->next = after_line(image, pos + j, size);
    return 0;
  }
  out->name_len = kept;
  if (kept <= INI_NAME_MAX) {
    std::memset(out->name + kept, 0, 8);
    out->hash = ini_name_hash(out->name, kept);
  }

  j = skip_blanks(s, j + 1, end);
  if (j == end || is_end(s[j])) {
    out->next = after_line(image, pos + j, size);
    return 0;
  }
  u32 m = 0;
  if (s[j] != '\'') {
    // Unquoted: up to ';' or '#', trailing blanks left out.
    u32 keep = 0;
    while (j < end) {
      c = s[j];
      if (stops(c, STOP_VALUE)) {
        if (!is_blank(c)) break;
        // Blanks: the padding before a comment, or part of the value.
        const u32 b = skip_blanks(s, j, end);
        if (b == end || stops(s[b], STOP_VALUE)) {
          j = b;
          break;
        }
        for (; j < b; j++) value[m++] = s[j];
        continue;
      }
      value[m++] = c;
      keep = m;
      j++;
    }
    value[keep] = '\0';
    out->next = after_line(image, pos + j, size);
    return 1;
  }
  // Quoted: '' stands for a quote; the text after the closing quote is
  // passed over.
  for (j++; j < end; j++) {
    c = s[j];
    if (is_end(c)) break;
    if (c == '\'') {
      if (j + 1 < end && s[j + 1] == '\'') {
        value[m++] = '\'';
        j++;
        continue;
      }
      value[m] = '\0';
      out->next = after_line(image, pos + j, size);
      return 1;
    }
    value[m++] = c;
  }
  out->next = after_line(image, pos + j, size);
  value[0] = '\0';
  return m == 0 ? 1 : 0;  // a lone opening quote is an empty value; an unclosed text is refused
}
