// Binary values as hexadecimal text.
#include "calc/nbin.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Two text digits per byte value.
template <char A>
constexpr std::array<char, 512> make_pairs() {
  std::array<char, 512> t{};
  constexpr char DIGITS[] = "0123456789";
  for (int b = 0; b < 256; ++b) {
    const int hi = b >> 4;
    const int lo = b & 15;
    // Letters start at ten: for b = 0xAB, hi is 10 and gives A + 0, lo is 11 and gives A + 1, so
    // the pair is "AB" or "ab" by the template argument.
    t[2 * b] = static_cast<char>(hi < 10 ? DIGITS[hi] : A + hi - 10);
    t[2 * b + 1] = static_cast<char>(lo < 10 ? DIGITS[lo] : A + lo - 10);
  }
  return t;
}

constexpr std::array<char, 512> HEX_UPPER = make_pairs<'A'>();
constexpr std::array<char, 512> HEX_LOWER = make_pairs<'a'>();

// Nibble value of each character, -1 for non-digits.
constexpr std::array<i8, 256> make_values() {
  std::array<i8, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = -1;
    if (c >= '0' && c <= '9') t[c] = static_cast<i8>(c - '0');
    if (c >= 'A' && c <= 'F') t[c] = static_cast<i8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') t[c] = static_cast<i8>(c - 'a' + 10);
  }
  return t;
}

constexpr std::array<i8, 256> HEX_VALUE = make_values();

// The cast keeps the index in 0..255 where char is signed; without it a byte of 0x80 or more would
// index before the table.
inline i32 nibble(char c) { return HEX_VALUE[static_cast<u8>(c)]; }

// Returns the text length without the terminator, though cap must also hold the terminator when
// one is asked for: two bytes with prefix and terminator return 6 and need cap 7.
i32 to_text(const std::array<char, 512>& pairs, const u8* bin, u32 n, char* out, u32 cap, i32 prefix,
            i32 terminate) {
  // Computed in 64 bits because 2 * n can wrap in 32 bits and then pass the capacity test. The
  // INT32_MAX bound keeps the length within the i32 result. Both tests come before the first
  // write, so a refused call leaves out untouched.
  const u64 len = 2ull * n + (prefix ? 2 : 0);
  if (len + (terminate ? 1 : 0) > cap || len > INT32_MAX) return EC_STRING_TRUNCATED;
  char* p = out;
  if (prefix) {
    *p++ = '0';
    *p++ = 'x';
  }
  for (u32 i = 0; i < n; ++i, p += 2) std::memcpy(p, pairs.data() + 2 * bin[i], 2);
  if (terminate) *p = '\0';
  return static_cast<i32>(len);
}

// Converts pairs of digits into n_bytes bytes; false at a bad digit (the
// bytes before it are written).
bool pairs_to_bytes(const char* text, u32 n_bytes, u8* out) {
  for (u32 i = 0; i < n_bytes; ++i) {
    const i32 hi = nibble(text[2 * i]);
    const i32 lo = nibble(text[2 * i + 1]);
    // A bad digit is -1, with the sign bit set, so the OR of the two is negative when either one
    // is bad.
    if ((hi | lo) < 0) return false;
    out[i] = static_cast<u8>((hi << 4) | lo);
  }
  return true;
}

// Digits after the caller's "0x" prefix, if any.
inline void skip_prefix(const char*& text, u32& len, i32 prefix) {
  // The prefix is dropped by count and its characters are not compared, so a caller that sets the
  // flag must pass text that begins with one. Text shorter than two characters becomes empty.
  if (!prefix) return;
  const u32 skip = len < 2 ? len : 2;
  text += skip;
  len -= skip;
}

// Odd digit counts read as if preceded by a "0": the first digit alone
// makes the first byte.
i32 digits_to_bytes(const char* text, u32 digits, u8* out) {
  // "ABC" has three digits: 'A' alone gives 0x0A, k becomes 1, and the one remaining pair gives
  // 0xBC in out[1]. With an even count k stays 0 and the pairs start at the first character.
  u32 k = 0;
  if (digits & 1) {
    const i32 v = nibble(text[0]);
    if (v < 0) return EC_NOT_A_HEX_DIGIT;
    out[0] = static_cast<u8>(v);
    k = 1;
  }
  if (!pairs_to_bytes(text + k, digits / 2, out + k)) return EC_NOT_A_HEX_DIGIT;
  return 0;
}

}  // namespace

void convert_str(u8 byte, char* out) { std::memcpy(out, HEX_UPPER.data() + 2 * byte, 2); }

void convert_str_lower(u8 byte, char* out) { std::memcpy(out, HEX_LOWER.data() + 2 * byte, 2); }

i16 convert_hex(char c) { return static_cast<i16>(nibble(c)); }

i32 nbin_to_char_low(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate) {
  return to_text(HEX_UPPER, bin, n, out, cap, prefix, terminate);
}

i32 nbin_to_char_ex_lower(const u8* bin, u32 n, char* out, u32 cap, i32 prefix, i32 terminate) {
  return to_text(HEX_LOWER, bin, n, out, cap, prefix, terminate);
}

i32 nbin_to_char_ex(const u8* bin, u32 n, char* out, u32 cap, i32 prefix) {
  return to_text(HEX_UPPER, bin, n, out, cap, prefix, 1);
}

i32 nbin_to_char(const u8* bin, u32 n, char* out, u32 cap) { return to_text(HEX_UPPER, bin, n, out, cap, 1, 1); }

i32 nbin_to_char_without_ox(const u8* bin, u32 n, char* out, u32 cap) {
  return to_text(HEX_UPPER, bin, n, out, cap, 0, 1);
}

i32 nbin_from_char_low_with_len(const char* text, u32 count, u8* out, u32 cap, u32* out_len) {
  // A count of 0 means "measure the text", so a non-null text must then be zero-terminated.
  if (count == 0) {
    if (text == nullptr) {
      *out_len = 0;
      return 0;
    }
    count = static_cast<u32>(std::strlen(text));
  }
  // Rounds down, so an odd last character is neither read nor checked: "ABC" gives the single byte
  // 0xAB. On an error *out_len keeps its former value.
  const u32 n_bytes = count / 2;
  if (n_bytes > cap) return EC_STRING_TRUNCATED;
  if (!pairs_to_bytes(text, n_bytes, out)) return EC_NOT_A_HEX_DIGIT;
  *out_len = n_bytes;
  return 0;
}

i32 nbin_from_char_low(const char* text, u8* out, u32 cap, u32* out_len) {
  if (text == nullptr) {
    *out_len = 0;
    return 0;
  }
  return nbin_from_char_low_with_len(text, static_cast<u32>(std::strlen(text)), out, cap, out_len);
}

// Writes a u32 byte count in the machine's byte order, then the bytes. "0x1AB" with prefix set has
// three digits, so the count is 2, the bytes are 01 AB and cap must be at least 6.
i32 nbin_from_char_ex(const char* text, u32 len, u8* out, u32 cap, i32 prefix) {
  skip_prefix(text, len, prefix);
  const u32 zero = 0;
  // Empty input still produces a valid value, a count of zero, together with the nonzero code, so
  // callers must tell this code from a real failure.
  if (len == 0) {
    if (cap < sizeof zero) return EC_STRING_TRUNCATED;
    std::memcpy(out, &zero, sizeof zero);
    return EC_TRY_CONVERT_EMPTY_STRING;
  }
  if (len > NBIN_HEX_MAX_DIGITS) return EC_TOO_LONG_STRING;
  const u32 n_bytes = (len + 1) / 2;
  if (static_cast<u64>(n_bytes) + sizeof n_bytes > cap) return EC_STRING_TRUNCATED;
  // The count is stored only once all digits have proved good; after a bad digit the first four
  // bytes of out are unchanged, but bytes behind them may be written.
  const i32 rc = digits_to_bytes(text, len, out + sizeof n_bytes);
  if (rc != 0) return rc;
  std::memcpy(out, &n_bytes, sizeof n_bytes);
  return 0;
}

i32 nbin_from_char(const char* text, u8* out, u32 cap) {
  return nbin_from_char_ex(text, static_cast<u32>(std::strlen(text)), out, cap, 1);
}

i32 nbin_from_char_ex2(const char* text, u32 len, i32 prefix, u8* out, u32 cap, u32* out_len) {
  *out_len = 0;
  skip_prefix(text, len, prefix);
  if (len == 0) return EC_TRY_CONVERT_EMPTY_STRING;
  // Rounds up without computing len + 1, which would wrap to 0 at the largest u32.
  const u32 n_bytes = len / 2 + (len & 1);
  if (n_bytes > cap) return EC_STRING_TRUNCATED;
  const i32 rc = digits_to_bytes(text, len, out);
  if (rc != 0) return rc;
  *out_len = n_bytes;
  return 0;
}

// Reads the last width bytes as an unsigned big-endian number; the bytes before them must be zero.
// 00 01 02 with width 2 gives 258, with width 1 it overflows because 01 is cut off. An empty
// binary gives 0. One byte FF gives 255, while eight of them fill the sign bit and give -1.
i32 nbin_to_int_by_ntype_len(const u8* bin, u32 n, u32 width, i64* out) {
  if (width > 8) width = 8;
  const u32 m = width < n ? width : n;
  for (u32 i = 0; i < n - m; ++i) {
    if (bin[i] != 0) return EC_DATA_OVERFLOW;
  }
  u64 v = 0;
  for (u32 i = n - m; i < n; ++i) v = (v << 8) | bin[i];
  *out = static_cast<i64>(v);
  return 0;
}

i32 nbin_to_lint64(const u8* bin, u32 n, i64* out) { return nbin_to_int_by_ntype_len(bin, n, 8, out); }
