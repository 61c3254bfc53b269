// The common 64-byte file header: magic, type, writer's version, local
// time of writing and a CRC-32 of the first 60 bytes.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dpi/wallet/dpi_wallet.h"
#include "qz/elog.h"
#include "qz/util.h"

namespace {

// Writes, checks and decodes the header that starts a file. Numbers are stored byte by byte, low
// byte first, so the layout does not depend on the host. The checksum at byte 60 covers everything
// before it, so a builder must fill it last and a reader tests it first.
constexpr char MAGIC[6] = {'Q', 'Z', 'F', 'I', 'L', 'E'};
constexpr u32 CRC_AT = 60;

void put_u32(u8* at, u32 v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<u8>(v >> (8 * i));
}
u32 get_u32(const u8* at) {
  return static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
         static_cast<u32>(at[3]) << 24;
}

}  // namespace

void qzf_build_head(u8* head, u32 type) {
  std::memset(head, 0, QZF_HEAD_SIZE);
  std::memcpy(head, MAGIC, sizeof MAGIC);
  put_u32(head + 6, type);
  put_u32(head + 10, utl_global_version_to_number());
  time_t now = std::time(nullptr);
  // A failed clock call returns -1; the largest 32-bit time is used instead.
  if (now < 0) now = 0x7FFFFFFF;
  struct tm lt;
  std::memset(&lt, 0, sizeof lt);
  localtime_r(&now, &lt);
  const u32 year = static_cast<u32>(lt.tm_year + 1900);
  // The year takes two bytes: 2024 is 0x07E8, stored as E8 07.
  head[14] = static_cast<u8>(year);
  head[15] = static_cast<u8>(year >> 8);
  head[16] = static_cast<u8>(lt.tm_mon + 1);
  head[17] = static_cast<u8>(lt.tm_mday);
  head[18] = static_cast<u8>(lt.tm_hour);
  head[19] = static_cast<u8>(lt.tm_min);
  head[20] = static_cast<u8>(lt.tm_sec);
  put_u32(head + CRC_AT, utl_calc_crc32(head, CRC_AT));
}

i32 qzf_file_type_is_valid(u32 type) {
  return type >= QZF_TYPE_FIRST && type <= QZF_TYPE_WALLET ? 1 : 0;
}

// Returns 1 only if checksum, magic and type all agree; an equal type outside the known range
// still fails.
i32 qzf_file_is_valid(const u8* head, u32 type) {
  if (get_u32(head + CRC_AT) != utl_calc_crc32(head, CRC_AT)) return 0;
  if (std::memcmp(head, MAGIC, sizeof MAGIC) != 0) return 0;
  const u32 t = get_u32(head + 6);
  return t == type && qzf_file_type_is_valid(t) != 0 ? 1 : 0;
}

void qzf_resolve_head_info(const u8* head, u32* type, u32* version, char* text) {
  *type = get_u32(head + 6);
  *version = get_u32(head + 10);
  // The remainders below keep each number to its width, so the text is 19 characters and a NUL
  // even for damaged bytes.
  const int year = head[14] | head[15] << 8;
  (void)std::snprintf(text, 20, "%04d-%02d-%02d %02d:%02d:%02d", year % 10000, head[16] % 100, head[17] % 100, head[18] % 100,
                head[19] % 100, head[20] % 100);
}
