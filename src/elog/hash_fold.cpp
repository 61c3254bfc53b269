// Hash folds: the 32-bit text fold of the small hash tables, MurmurHash64A
// with its base-32 text, and the table-driven folds.
#include <cctype>
#include <cstring>

#include "elog/crc.h"
#include "elog/crc_impl.h"

namespace {
constexpr u32 FNV_PRIME = 16777619u;
constexpr u32 CELL_MASK = 0x62946a4fu;
}  // namespace

// Applies the FNV-1a step, xor then multiply, but starts from the prime and masks the result, so
// the values differ from standard FNV-1a. Empty text gives FNV_PRIME ^ CELL_MASK.
u32 utl_hash_get_bkdr_fold(const char* text, u32 len) {
  const u8* p = reinterpret_cast<const u8*>(text);
  u32 h = FNV_PRIME;
  for (u32 i = 0; i < len; ++i) h = (h ^ p[i]) * FNV_PRIME;
  return h ^ CELL_MASK;
}

u32 utl_hash_get_bkdr_fold_nocs(const char* text, u32 len) {
  const u8* p = reinterpret_cast<const u8*>(text);
  u32 h = FNV_PRIME;
  // Each byte is folded in upper case, so "ab" and "AB" give the same hash. toupper follows the
  // current C locale, so bytes above 127 may hash differently after a locale change.
  for (u32 i = 0; i < len; ++i) h = (h ^ static_cast<u8>(std::toupper(p[i]))) * FNV_PRIME;
  return h ^ CELL_MASK;
}

u64 utl_murmurhash64a(const void* data, i32 len, u32 seed) {
  constexpr u64 M = 0xc6a4a7935bd1e995ull;
  constexpr int R = 47;
  // A negative length hashes no bytes.
  const u32 n = len > 0 ? static_cast<u32>(len) : 0;
  const u8* p = static_cast<const u8*>(data);
  u64 h = static_cast<u64>(seed) ^ (static_cast<u64>(n) * M);
  // Rounds down to whole 8-byte blocks: for 11 bytes the loop takes 8 and the switch enters at
  // case 3 for the rest. A multiple of 8 enters no case and skips the extra multiply.
  const u8* end = p + (n & ~7u);
  for (; p != end; p += 8) {
    u64 k = qz_crc::load64(p);
    k *= M;
    k ^= k >> R;
    k *= M;
    h ^= k;
    h *= M;
  }
  switch (n & 7) {
    case 7: h ^= static_cast<u64>(p[6]) << 48; [[fallthrough]];
    case 6: h ^= static_cast<u64>(p[5]) << 40; [[fallthrough]];
    case 5: h ^= static_cast<u64>(p[4]) << 32; [[fallthrough]];
    case 4: h ^= static_cast<u64>(p[3]) << 24; [[fallthrough]];
    case 3: h ^= static_cast<u64>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<u64>(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= static_cast<u64>(p[0]);
      h *= M;
  }
  h ^= h >> R;
  h *= M;
  h ^= h >> R;
  return h;
}

// Writes the lowest five bits first. Twelve characters cover 60 bits and the thirteenth holds the
// top four, so out needs 14 bytes with the terminator.
void utl_murmurhash_to_base32(u64 hash, char* out) {
  for (int i = 0; i < 12; ++i) out[i] = base32_charset[(hash >> (5 * i)) & 31];
  out[12] = base32_charset[(hash >> 60) & 15];
  out[13] = '\0';
}

u64 utl_base32_to_murmurhash(const char* text) {
  u64 h = 0;
  for (int i = 0; i < 13; ++i) {
    const char c = text[i];
    u64 v = 0;
    if (c >= 'a' && c <= 'z') v = static_cast<u64>(c - 'a');
    else if (c >= '2' && c <= '7') v = static_cast<u64>(c - '2' + 26);
    else if (c == '\0') break;  // a short text ends here; its missing characters count as 0
    // Mirrors the encoder's bit positions: "ab" gives 0 + (1 << 5) = 32. Characters outside a-z
    // and 2-7 count as 0 but still take up a position.
    h += v << (i < 12 ? 5 * i : 60);
  }
  return h;
}

u32 utl_calc_hash_fold(u32 s1, u64 k1, u32 s2, u64 k2) {
  // The row index is masked to 0 through 7 and the column runs from 1 to 255, so column 0 is not
  // used: a key of 254 picks column 255 and a key of 255 picks column 1.
  return crc32_arr[s1 & 7][1 + k1 % 255] + crc32c_arr[s2 & 7][1 + k2 % 255];
}

// Keeps the low 32 bits, so values that differ by a multiple of 2^32 collide.
u32 utl_get_int64_fold(i64 value) { return static_cast<u32>(static_cast<u64>(value)); }

void utl_do_nbytes_xor(const void* a, const void* b, u8 n, void* out) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  u8* o = static_cast<u8*>(out);
  for (u32 i = 0; i < n; ++i) o[i] = x[i] ^ y[i];
}
