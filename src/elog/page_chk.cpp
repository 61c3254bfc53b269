// Page and block checksums.
#include "elog/page_chk.h"

#include <cstring>
#include <initializer_list>

#include "elog/crc.h"

namespace {

constexpr u32 FIELD_POS = 24;
constexpr u32 TRAILER = 8;
constexpr u32 DFS_HEAD = 36;

// Pages shorter than their trailer have nothing covered.
inline u32 covered(u32 len) { return len > TRAILER ? len - TRAILER : 0; }

// CRC-16/ARC byte table (reflected 0xA001).
struct crc16_table {
  u16 t[256];
  constexpr crc16_table() : t{} {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      t[i] = static_cast<u16>(c);
    }
  }
};
constexpr crc16_table CRC16;

}  // namespace

// Only the low 16 bits of type choose the algorithm, so 0x10001 acts as 1. The last 8 bytes of the
// page are left out, and a page of 8 bytes or fewer is passed on with length 0.
u32 os_file_gen_page_checksum(const void* page, u32 type, u32 len) {
  switch (static_cast<u16>(type)) {
    case 1: return utl_calc_crc32_ex(page, covered(len), FIELD_POS);
    case 255: return utl_calc_crc32c_fast_ex(page, covered(len), FIELD_POS, 1);
    default: return utl_calc_crc32c_fast_ex(page, covered(len), FIELD_POS, 0);
  }
}

// The type selection has to stay in step with os_file_gen_page_checksum.
u32 os_file_gen_page_checksum_bEndian(const void* page, u32 type, u32 len) {
  switch (static_cast<u16>(type)) {
    case 1: return utl_calc_crc32_ex_bEndian(page, covered(len), FIELD_POS);
    case 255: return utl_calc_crc32c_fast_ex_bEndian(page, covered(len), FIELD_POS, 1);
    default: return utl_calc_crc32c_fast_ex_bEndian(page, covered(len), FIELD_POS, 0);
  }
}

// Covers the whole buffer, with no trailer cut and no field position. Type 255 has no case of its
// own here and uses CRC-32C like the other types.
u32 os_file_gen_page_checksum_new(const void* buf, u32 type, u32 len) {
  return static_cast<u16>(type) == 1 ? utl_calc_crc32(buf, len) : utl_calc_crc32c_fast(buf, len);
}

u32 os_file_gen_page_checksum_for_dfs(const void* page, u32, u32 len) {
  const u8* p = static_cast<const u8*>(page);
  const u32 n = covered(len);
  const u32 head_len = n < DFS_HEAD ? n : DFS_HEAD;
  // The head is copied so that bytes can be zeroed without touching the caller's page. The result
  // therefore does not depend on bytes 21 and 24 through 27. For 8192 bytes, 8184 are covered: 36
  // from the copy and 8148 straight from the page.
  u8 head[DFS_HEAD];
  if (head_len) std::memcpy(head, p, head_len);
  for (u32 i : {21u, 24u, 25u, 26u, 27u}) {
    if (i < head_len) head[i] = 0;
  }
  const u32 crc = utl_calc_crc32(head, head_len);
  return utl_calc_crc32_with_crc(p + head_len, n - head_len, ~crc);
}

u32 os_file_gen_checksum(const void* data, u32 len, u32 type) {
  return type == 3 ? os_file_calc_checksum_simple(data, len, 0) : os_file_calc_checksum_strict(data, len);
}

u32 os_file_calc_checksum_simple(const void* data, u32 len, u32 seed) {
  const u8* p = static_cast<const u8*>(data);
  u32 sum = seed;
  // Bytes 0, 8, 16, ...; an empty buffer adds nothing.
  for (u64 i = 0; i < len; i += 8) sum += p[i];
  // The top bit is cleared here and set in the strict checksum, so the two kinds of result can't
  // be equal.
  return sum & 0x7fffffffu;
}

u32 os_file_calc_checksum_strict(const void* data, u32 len) {
  const u8* p = static_cast<const u8*>(data);
  u32 crc = 0;
  // Fed from the last byte down to the first.
  for (u32 i = len; i > 0; --i) crc = CRC16.t[(crc ^ p[i - 1]) & 0xFF] ^ (crc >> 8);
  // The 16-bit CRC sits under a fixed top bit, so an empty buffer gives 0x80000000 and no result
  // is 0.
  return (crc & 0xFFFFu) | 0x80000000u;
}
