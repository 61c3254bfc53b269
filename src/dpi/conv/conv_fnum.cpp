// Float and double values as text by the connection's FNUM2CHAR_MODE:
// mode 0 fifteen (float: eight) significant digits, mode 1 a trimmed
// scientific form, any other mode the shortest text that reads back.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "dpi/conv/conv.h"

namespace {

// Copies text (n bytes) into dst cut to cap - 1 bytes with a NUL; returns
// the length written.
i32 put_text(const char* text, i32 n, char* dst, i32 cap) {
  if (cap <= 0) return 0;
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, text, static_cast<size_t>(n));
  dst[n] = '\0';
  return n;
}

// The special values: "Nan", "Inf", "-Inf"; false for a finite value.
bool special_text(double v, double max, char* buf, i32* n) {
  if (std::isnan(v)) return *n = 3, std::memcpy(buf, "Nan", 4), true;
  if (v > max) return *n = 3, std::memcpy(buf, "Inf", 4), true;
  if (v < -max) return *n = 4, std::memcpy(buf, "-Inf", 5), true;
  return false;
}

// The system's "%.<digits>g" text, a trailing '.' removed, leading
// whitespace removed when asked.
i32 g_text(double v, i32 digits, bool ltrim, char* buf, i32 size) {
  i32 n = std::snprintf(buf, static_cast<size_t>(size), "%.*g", digits, v);
  if (n < 0) n = 0;
  if (n >= size) n = size - 1;
  if (n > 0 && buf[n - 1] == '.') buf[--n] = '\0';
  i32 skip = 0;
  while (ltrim && skip < n && (buf[skip] == ' ' || buf[skip] == '\t')) ++skip;
  if (skip > 0) std::memmove(buf, buf + skip, static_cast<size_t>(n - skip) + 1);
  return n - skip;
}

i32 replace_point(char* text, i32 n, char dec_char) {
  if (dec_char != '.') {
    for (i32 i = 0; i < n; ++i)
      if (text[i] == '.') {
        text[i] = dec_char;
        break;
      }
  }
  return n;
}

i32 to_char(i32 mode, char* dst, i32 cap, char dec_char, double v, bool is_double) {
  char buf[64];
  i32 n = 0;
  if (special_text(v, is_double ? DBL_MAX : FLT_MAX, buf, &n)) return put_text(buf, n, dst, cap);
  if (mode == 0) {
    n = g_text(v, is_double ? 15 : 8, is_double, buf, sizeof buf);
  } else if (mode == 1) {
    n = std::snprintf(buf, sizeof buf, is_double ? "%.15E" : "%.7E", v);
    n = dpi_double_char_format(buf);
  } else {
    n = is_double ? qz_double_to_shortest_decimal_buf(dec_char, buf, v)
                  : qz_float_to_shortest_decimal_buf(dec_char, buf, static_cast<float>(v));
    if (mode == 2) return put_text(buf, n, dst, cap);
  }
  return put_text(buf, replace_point(buf, n, dec_char), dst, cap);
}

}  // namespace

QZ_API i32 dpi_double_char_format(char* text) {
  char* e = std::strchr(text, 'E');
  const i32 len = static_cast<i32>(std::strlen(text));
  if (e == nullptr) return len;
  char* dot = std::strchr(text, '.');
  char* m_end = e;  // end of the mantissa
  if (dot != nullptr && dot < e) {
    while (m_end > dot + 2 && m_end[-1] == '0') --m_end;
  }
  bool zero_exp = true;
  for (const char* p = e + 1; *p != '\0'; ++p)
    if (*p >= '1' && *p <= '9') zero_exp = false;
  if (zero_exp) {
    // The exponent goes, and with it the trailing zeros and a bare point.
    if (dot != nullptr && dot < e) {
      while (m_end > dot && m_end[-1] == '0') --m_end;
      if (m_end == dot + 1) m_end = dot;
    }
    *m_end = '\0';
    return static_cast<i32>(m_end - text);
  }
  const i32 exp_len = static_cast<i32>(text + len - e);
  std::memmove(m_end, e, static_cast<size_t>(exp_len) + 1);
  return static_cast<i32>(m_end - text) + exp_len;
}

QZ_API i32 dpi_double_to_char_org(char* dst, i32 cap, double value) {
  char buf[64];
  const i32 n = g_text(value, 15, true, buf, sizeof buf);
  return put_text(buf, n, dst, cap);
}

QZ_API i32 dpi_float_to_char_org(char* dst, i32 cap, float value) {
  char buf[64];
  const i32 n = g_text(value, 8, false, buf, sizeof buf);
  return put_text(buf, n, dst, cap);
}

QZ_API i32 dpi_double_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2, double value) {
  (void)reserved1;
  (void)reserved2;
  return to_char(mode, dst, cap, dec_char, value, true);
}

QZ_API i32 dpi_float_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2, float value) {
  (void)reserved1;
  (void)reserved2;
  return to_char(mode, dst, cap, dec_char, value, false);
}
