// Binary values as upper-case hexadecimal text and hexadecimal text as
// bytes (the exported helpers and the text columns read as binary under
// the compatibility switch), bounded by the caller's buffers.
#include "dpi/conv/conv.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

i32 hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips an optional 0x of hex text (t, n updated).
void skip_0x(const char*& t, i64& n) {
  if (n >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2, n -= 2;
}

bool hex_digits(const char* t, i64 n) {
  for (i64 i = 0; i < n; ++i)
    if (hex_value(t[i]) < 0) return false;
  return true;
}

// The first k bytes of checked hex digits t (n of them, an odd count read
// with a leading 0) into dst.
void hex_decode(const char* t, i64 n, u8* dst, i64 k) {
  const i64 odd = n & 1;
  for (i64 b = 0; b < k; ++b) {
    const i64 at = 2 * b - odd;  // first digit of byte b
    const i32 hi = at < 0 ? 0 : hex_value(t[at]);
    dst[b] = static_cast<u8>(hi << 4 | hex_value(t[at + 1]));
  }
}

}  // namespace

QZ_API i32 dpi_binary_to_char(const u8* bin, i32 len, char* dst, i64 cap, i32 nul, i64* out_len) {
  i64 n = len;
  if (n == -3) n = bin == nullptr ? 0 : static_cast<i64>(std::strlen(reinterpret_cast<const char*>(bin)));
  if (n < 0) n = 0;
  *out_len = 0;
  if (cap <= 0) return DPI_WARN_STR_TRUNCATE;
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
  skip_0x(p, n);
  if (!hex_digits(p, n)) return DPI_ERR_ILLEGAL_CHAR;
  const i64 full = (n + 1) / 2;
  const i64 k = full < cap ? full : cap;
  hex_decode(p, n, dst, k);
  *out_len = k;
  return k == full ? DPI_SUCCESS : DPI_WARN_STR_TRUNCATE;
}

i32 dpi_hex_text_to_bin(const char* t, i64 n, u8* dst, i64 dst_len, i64* decoded, i64* full) {
  skip_0x(t, n);
  if (n > NBIN_HEX_MAX_DIGITS) return DPI_ERR_CONVERT;
  if (!hex_digits(t, n)) return DPI_ERR_INVALID_HEX;
  *full = (n + 1) / 2;
  const i64 k = *full <= dst_len ? *full : (dst_len > 0 ? dst_len : 0);
  hex_decode(t, n, dst, k);
  *decoded = k;
  return 0;
}
