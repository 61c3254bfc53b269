// Text and number predicates.
#include "util/utl_check.h"

#include <cstring>
#include <strings.h>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_hex_prefix(const char* t) { return t[0] == '0' && (t[1] == 'x' || t[1] == 'X'); }

// Digits with at most one '.'.
i32 digits_with_one_dot(const char* t) {
  bool dot = false;
  for (; *t; ++t) {
    if (*t == '.') {
      if (dot) return 0;
      dot = true;
    } else if (!is_digit(*t)) {
      return 0;
    }
  }
  return 1;
}

// The unsigned range test shared by the three widths: compare by length
// with the limit text, then in character order.
i32 valid_unsigned(char* text, const char* dec_limit, const char* hex_limit) {
  if (text == nullptr || std::strchr(text, '-') != nullptr) return 0;
  if (!utl_is_integer(text)) return 0;
  size_t len = std::strlen(text);
  if (len <= 1) return 1;
  bool hex = has_hex_prefix(text);
  const char* limit = hex ? hex_limit : dec_limit;
  size_t llen = std::strlen(limit);
  if (len != llen) return len < llen ? 1 : 0;
  int cmp = hex ? strcasecmp(text, limit) : std::strcmp(text, limit);
  return cmp <= 0 ? 1 : 0;
}

}  // namespace

i32 utl_str_is_digit(const char* buf, u32 len) {
  for (u32 i = 0; i < len; ++i)
    if (!is_digit(buf[i])) return 0;
  return 1;
}

i32 utl_str_is_digit_ex(const char* text) {
  if (text == nullptr) return 0;
  for (; *text; ++text)
    if (!is_digit(*text)) return 0;
  return 1;
}

i32 utl_str_is_digit_include(const char* text) { return text ? digits_with_one_dot(text) : 0; }

i32 utl_str_is_digit_include_and_sign(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '+' || *text == '-') ++text;
  return digits_with_one_dot(text);
}

i32 utl_check_line_break(const char* buf, u32 len) {
  if (len == 0) return 1;
  return std::memchr(buf, '\n', len) == nullptr ? 1 : 0;
}

i32 utl_is_integer(char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  if (len == 0) return 0;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return 0;
  bool hex = has_hex_prefix(p);
  if (hex) {
    p += 2;
    if (*p == '\0') return 0;
  }
  for (; *p; ++p)
    if (hex ? !is_hex(*p) : !is_digit(*p)) return 0;
  return 1;
}

i32 utl_is_valid_usint(char* text) { return valid_unsigned(text, "65534", "0xFFFE"); }

i32 utl_is_valid_ulint(char* text) { return valid_unsigned(text, "4294967294", "0xFFFFFFFE"); }

i32 utl_is_valid_ulint64(char* text) { return valid_unsigned(text, "9223372036854775807", "0x7FFFFFFFFFFFFFFF"); }

u64 utl_str_to_ulint64(char* text, i32* ok) {
  if (!utl_is_valid_ulint64(text)) {
    if (ok) *ok = 0;
    return 0;
  }
  const char* p = text;
  if (*p == '+') ++p;  // a leading plus passes the range test; it is not a digit
  u64 v = 0;
  if (has_hex_prefix(p)) {
    for (p += 2; *p; ++p) {
      char c = *p;
      u64 d = is_digit(c) ? static_cast<u64>(c - '0') : static_cast<u64>((c | 0x20) - 'a' + 10);
      v = v * 16 + d;
    }
  } else {
    for (; *p; ++p) v = v * 10 + static_cast<u64>(*p - '0');
  }
  if (ok) *ok = 1;
  return v;
}

i32 utl_is_valid_db_or_ins_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (!is_alpha(name[0]) && name[0] != '_' && name[0] != '$') return 0;
  for (const char* p = name + 1; *p; ++p)
    if (!is_alpha(*p) && !is_digit(*p) && *p != '_' && *p != '$') return 0;
  return 1;
}

i32 utl_is_id_in(u16 count, const i16* ids, i16 id) { return utl_get_seq_in_arr(count, ids, id) != 0xFFFF; }

i32 utl_is_id_in_ulint(u16 count, const i32* ids, i32 id) {
  for (u16 i = 0; i < count; ++i)
    if (ids[i] == id) return 1;
  return 0;
}

i32 utl_is_id_in_ex(u16 count, const i32* ids, i32 id) { return utl_is_id_in_ulint(count, ids, id); }

u16 utl_get_seq_in_arr(u16 count, const i16* ids, i16 id) {
  for (u16 i = 0; i < count; ++i)
    if (ids[i] == id) return i;
  return 0xFFFF;
}

i32 utl_is_str_in_arr(const char* text, const char* const* names, u32 count) {
  if (text == nullptr || names == nullptr) return 0;
  for (u32 i = 0; i < count && names[i] != nullptr; ++i)
    if (strcasecmp(text, names[i]) == 0) return 1;
  return 0;
}

const char* utl_string_is_sub_string(const char* text, const char* part) {
  if (text == nullptr || part == nullptr || text[0] == '\0' || part[0] == '\0') return nullptr;
  return std::strstr(text, part);
}

u32 utl_get_chr_count(const char* buf, u32 len, char ch) {
  u32 n = 0;
  for (u32 i = 0; i < len; ++i)
    if (buf[i] == ch) ++n;
  return n;
}

i32 utl_check_string_suffix(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t tl = strnlen(text, 257), sl = strnlen(suffix, 257);
  if (tl == 0 || sl == 0 || tl > 256 || sl > 256 || sl > tl) return 0;
  return std::memcmp(text + tl - sl, suffix, sl) == 0 ? 1 : 0;
}

i32 utl_judge_file_postfix_name(const char* name, const char* suffix) {
  size_t nl = std::strlen(name), sl = std::strlen(suffix);
  if (sl > nl) return 0;
  return std::memcmp(name + nl - sl, suffix, sl) == 0 ? 1 : 0;
}
