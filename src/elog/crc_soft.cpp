// Table-driven CRC-32 and CRC-32C: slicing by 8.  Each 8-byte step XORs the
// state into the first four bytes; those bytes index rows 7..4 and the
// next four bytes rows 3..0, and the eight entries XORed together are the
// new state.  Bytes that do not fill a step go through row 0 one at a time.
#include "elog/crc.h"
#include "elog/crc_impl.h"

namespace qz_crc {
namespace {

using table_rows = const u32 (*)[256];

inline u32 step8(table_rows t, u32 s, u32 a, u32 b) {
  a ^= s;
  return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
         t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
}

inline u32 step1(table_rows t, u32 s, u8 b) { return t[0][(s ^ b) & 0xFF] ^ (s >> 8); }

// Memory order.
u32 update(table_rows t, u32 s, const u8* p, size_t n) {
  while (n >= 32) {
    s = step8(t, s, load32(p), load32(p + 4));
    s = step8(t, s, load32(p + 8), load32(p + 12));
    s = step8(t, s, load32(p + 16), load32(p + 20));
    s = step8(t, s, load32(p + 24), load32(p + 28));
    p += 32;
    n -= 32;
  }
  while (n >= 8) {
    s = step8(t, s, load32(p), load32(p + 4));
    p += 8;
    n -= 8;
  }
  while (n--) s = step1(t, s, *p++);
  return s;
}

// Big-endian word order: every 4-byte piece reversed, then a reversed
// 2-byte piece, then a single byte.
u32 update_be(table_rows t, u32 s, const u8* p, size_t n) {
  while (n >= 8) {
    s = step8(t, s, __builtin_bswap32(load32(p)), __builtin_bswap32(load32(p + 4)));
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    s = step1(t, s, p[3]);
    s = step1(t, s, p[2]);
    s = step1(t, s, p[1]);
    s = step1(t, s, p[0]);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    s = step1(t, s, p[1]);
    s = step1(t, s, p[0]);
    p += 2;
    n -= 2;
  }
  if (n) s = step1(t, s, p[0]);
  return s;
}

}  // namespace

u32 soft_crc32(u32 s, const u8* p, size_t n) { return update(crc32_arr, s, p, n); }
u32 soft_crc32c(u32 s, const u8* p, size_t n) { return update(crc32c_arr, s, p, n); }
u32 soft_crc32_be(u32 s, const u8* p, size_t n) { return update_be(crc32_arr, s, p, n); }
u32 soft_crc32c_be(u32 s, const u8* p, size_t n) { return update_be(crc32c_arr, s, p, n); }

const crc_engine SOFT_ENGINE = {"table", soft_crc32, soft_crc32c, soft_crc32_be, soft_crc32c_be};

}  // namespace qz_crc
