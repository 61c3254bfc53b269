// Light compression of numbers, dates, binary values and bitmaps: doubles
// as 1 or 3 bytes, record dates as 2, binaries through zlib, 2048-byte
// bitmaps as a zlib image or a list of set bits.
#include <cmath>
#include <cstring>

#include "qz/dta_cpr.h"
#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
constexpr u32 MAX_3BYTE = 16777215;
constexpr u32 BINARY_OUT_MAX = 8000;
constexpr u32 BITMAP_BITS = DTA_CPR_BITMAP_LEN * 8;
constexpr i32 BASE_YEAR = 1970, LAST_YEAR = 2097;

}  // namespace

QZ_API i32 dta_compress_float(double value, u8* out, i32* width) {
  *width = 8;
  // NaN, negatives and -0.0 (which would read back as +0.0) never compress.
  if (!(value >= 0) || value > MAX_3BYTE || std::signbit(value)) return 0;
  const double a = static_cast<double>(static_cast<i64>(value));
  if (value == a && a <= 127) {
    out[0] = static_cast<u8>(a);
    *width = 1;
    return 1;
  }
  // The hundredfold is taken in double arithmetic, which rounds: the form
  // is used only when its reading, c / 100 as dta_decompress_float
  // computes it, is this very value (not for 0.049999999999999996).
  const double h = value * 100;
  const i64 c = static_cast<i64>(h);
  if (h != static_cast<double>(c) || static_cast<double>(c) / 100 != value) return 0;
  if (c <= 127) {
    out[0] = static_cast<u8>(c | 0x80);
    *width = 1;
    return 1;
  }
  if (c > MAX_3BYTE) return 0;
  out[0] = static_cast<u8>(c);
  out[1] = static_cast<u8>(c >> 8);
  out[2] = static_cast<u8>(c >> 16);
  *width = 3;
  return 2;
}

QZ_API void dta_decompress_float(const u8* in, double* out, i32 width) {
  if (width == 1) {
    const double v = in[0] & 0x7F;
    *out = (in[0] & 0x80) != 0 ? v / 100 : v;
    return;
  }
  *out = static_cast<double>(in[0] | in[1] << 8 | in[2] << 16) / 100;
}

QZ_API i32 dta_compress_date(const u8* date, u8* out) {
  const u16 word = static_cast<u16>(date[0] | date[1] << 8);
  const i32 year = word & 0x7FFF;
  if (year < BASE_YEAR || year > LAST_YEAR) return 0;
  out[0] = static_cast<u8>((year - BASE_YEAR) | (word & 0x8000) >> 8);
  out[1] = date[2];
  return 1;
}

QZ_API void dta_decompress_date(const u8* in, u8* date) {
  const u32 year = (in[0] & 0x7Fu) + BASE_YEAR;
  date[0] = static_cast<u8>(year);
  date[1] = static_cast<u8>((year >> 8) | (in[0] & 0x80));
  date[2] = in[1];
}

QZ_API i32 dta_compress_dec(void) { return 0; }

QZ_API i32 dta_decompress_dec(u8 first, u32 digits, const u8* stored, u32 n, u8* out, u32* out_len) {
  const u32 L = (digits + 3) / 2;
  if (L == 0 || n > L - 1) return BAD;
  out[0] = first;
  std::memset(out + 1, 0, L - 1 - n);
  if (n != 0) std::memcpy(out + L - n, stored, n);
  *out_len = L;
  return 0;
}

QZ_API i32 dta_compress_binary_normal(const u8* bytes, u16 len, u8* out, u16* out_len) {
  // The decompressor gives back at most BINARY_OUT_MAX bytes: a longer
  // value is kept as it is.
  if (len > BINARY_OUT_MAX) return 0;
  u32 n = len;
  if (cpr_compress(out, &n, bytes, len, nullptr) != 0 || n > len) return 0;
  *out_len = static_cast<u16>(n);
  return 1;
}

QZ_API i32 dta_compress_binary(const u8* bytes, u16 len, u8* out, u16* out_len, u32, i32 bitmap) {
  if (bitmap != 0) return dta_compress_bmj_bitmap_info(bytes, len, out, out_len);
  return dta_compress_binary_normal(bytes, len, out, out_len);
}

QZ_API i32 dta_decompress_binary_normal(const u8* image, u16 len, u8* out, u32 cap, u32* out_len) {
  u32 n = cap < BINARY_OUT_MAX ? cap : BINARY_OUT_MAX;
  const i32 rc = cpr_uncompress(out, &n, image, len);
  *out_len = n;
  return rc;
}

QZ_API i32 dta_decompress_binary(const u8* image, u16 len, u8* out, u32 cap, u32* out_len, u8 form) {
  if (form != 1) return 0;
  return dta_decompress_binary_normal(image, len, out, cap, out_len);
}

QZ_API void dta_bmj_set_compress_type(u8* info, u8 type) { info[0] = type; }
QZ_API u8 dta_bmj_get_compress_type(const u8* info) { return info[0]; }

namespace {

// A set-bit list the decoder gives back as a bitmap: whole 16-bit bit
// numbers, each within the bitmap.
bool list_reads_back(const u8* payload, u32 len) {
  if (len % 2 != 0) return false;
  for (u32 i = 0; i < len; i += 2)
    if ((payload[i] | static_cast<u32>(payload[i + 1]) << 8) >= BITMAP_BITS) return false;
  return true;
}

}  // namespace

QZ_API i32 dta_compress_bmj_bitmap_info(const u8* payload, u16 len, u8* out, u16* out_len) {
  if (len != DTA_CPR_BITMAP_LEN && !list_reads_back(payload, len)) return BAD;
  if (len == DTA_CPR_BITMAP_LEN) {
    u32 n = DTA_CPR_BITMAP_LEN;
    if (cpr_compress(out + 1, &n, payload, len, nullptr) == 0) {
      out[0] = DTA_CPR_BITMAP_ZLIB;
      *out_len = static_cast<u16>(n + 1);
      return 0;
    }
    out[0] = DTA_CPR_BITMAP_RAW;
  } else {
    out[0] = DTA_CPR_BITMAP_LIST;
  }
  if (len != 0) std::memcpy(out + 1, payload, len);
  *out_len = static_cast<u16>(len + 1);
  return 0;
}

QZ_API i32 dta_bitmap_info_set_nth_bit_in_str(u8* bitmap, u32 n) {
  if (n >= BITMAP_BITS) return BAD;
  const u8 mask = static_cast<u8>(0x80u >> (n % 8));
  if ((bitmap[n / 8] & mask) != 0) return EC_VIOLATE_UNIQUE_CONSTRAINT_IN_DIMENSIONAL;
  bitmap[n / 8] |= mask;
  return 0;
}

QZ_API i32 dta_decompress_bmj_bitmap_info(const u8* info, u16 len, u8* out, u32 cap, u32* out_len,
                                          const u8** result) {
  *out_len = 0;
  *result = out;
  if (len == 0) return BAD;
  const u8 type = info[0];
  if (type == DTA_CPR_BITMAP_ZLIB) {
    u32 n = cap;
    const i32 rc = cpr_uncompress(out, &n, info + 1, len - 1u);
    *out_len = n;
    return rc;
  }
  if (type == DTA_CPR_BITMAP_LIST) {
    if (cap < DTA_CPR_BITMAP_LEN || (len - 1u) % 2 != 0) return BAD;
    std::memset(out, 0, DTA_CPR_BITMAP_LEN);
    for (u32 i = 1; i + 1 < len; i += 2) {
      const u32 bit = info[i] | static_cast<u32>(info[i + 1]) << 8;
      if (bit >= BITMAP_BITS) return BAD;
      dta_bitmap_info_set_nth_bit_in_str(out, bit);  // a repeated bit is harmless here
    }
    *out_len = DTA_CPR_BITMAP_LEN;
    return 0;
  }
  *result = info + 1;
  *out_len = len - 1u;
  return 0;
}
