// Binary values as upper-case hexadecimal text and hexadecimal text as
// bytes, bounded by the caller's buffers.
#include "dpi/conv.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

i32 hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A len of -3 means bin is NUL-terminated text to be measured here; other negative lengths count
// as 0. Room of zero or less gives the truncation warning even for empty input.
QZ_API i32 dpi_binary_to_char(const u8* bin, i32 len, char* dst, i64 cap, i32 nul, i64* out_len) {
  i64 n = len;
  if (n == -3) n = bin == nullptr ? 0 : static_cast<i64>(std::strlen(reinterpret_cast<const char*>(bin)));
  if (n < 0) n = 0;
  *out_len = 0;
  if (cap <= 0) return DPI_WARN_STR_TRUNCATE;
  // Only whole digit pairs are written, so an odd spare byte stays unused: cap 6 with a NUL leaves
  // 5, which holds two input bytes.
  const i64 fit = (nul == 1 ? cap - 1 : cap) / 2;
  const i64 k = n < fit ? n : fit;
  for (i64 i = 0; i < k; ++i) {
    dst[2 * i] = HEX_DIGITS[bin[i] >> 4];
    dst[2 * i + 1] = HEX_DIGITS[bin[i] & 0xF];
  }
  if (nul == 1) dst[2 * k] = '\0';
  *out_len = 2 * k;
  return k == n ? DPI_SUCCESS : DPI_WARN_STR_TRUNCATE;
}

QZ_API i32 dpi_char_to_binary(const char* text, i64 len, u8* dst, i64 cap, i64* out_len) {
  i64 n = len;
  if (n == -3) n = text == nullptr ? 0 : static_cast<i64>(std::strlen(text));
  if (n < 0) n = 0;
  *out_len = 0;
  if (cap <= 0) return DPI_SUCCESS;
  const char* p = text;
  if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2, n -= 2;
  // The whole text is checked before the first write, so a bad digit leaves dst untouched even
  // when it lies beyond what cap would hold.
  for (i64 i = 0; i < n; ++i)
    if (hex_value(p[i]) < 0) return DPI_ERR_ILLEGAL_CHAR;
  const i64 full = (n + 1) / 2;
  const i64 k = full < cap ? full : cap;
  i64 at = 0;  // next digit
  for (i64 b = 0; b < k; ++b) {
    // An odd count makes the first digit a byte of its own, as if a zero stood before it: "ABC"
    // becomes 0A BC.
    if (b == 0 && (n & 1) != 0) {
      dst[0] = static_cast<u8>(hex_value(p[0]));
      at = 1;
      continue;
    }
    dst[b] = static_cast<u8>(hex_value(p[at]) << 4 | hex_value(p[at + 1]));
    at += 2;
  }
  *out_len = k;
  return k == full ? DPI_SUCCESS : DPI_WARN_STR_TRUNCATE;
}
