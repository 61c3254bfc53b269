// BFILE texts and LOB data references.
#include "util/utl_bfile.h"

#include <cstring>

#include "qz/errcodes.h"

namespace {

constexpr u32 DIR_MAX = 128;
constexpr u32 FILE_MAX = 256;
constexpr u32 ID_LEN = 10;
constexpr u32 PATH_MAX_LEN = 256;
constexpr u32 OFFSET_MAX = 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* find(const char* p, const char* end, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

bool digits_only(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!is_digit(*p)) return false;
  }
  return true;
}

bool digits_or_blanks(const char* p, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (!is_digit(p[i]) && p[i] != ' ') return false;
  }
  return true;
}

// Decimal value of a run of digits, modulo 2^64.
u64 value_of(const char* p, const char* end) {
  u64 v = 0;
  for (; p < end; ++p) v = v * 10 + static_cast<u64>(*p - '0');
  return v;
}

i64 signed_value(const char* p, const char* end) {
  if (p < end && *p == '-') return static_cast<i64>(0 - value_of(p + 1, end));
  return static_cast<i64>(value_of(p, end));
}

}  // namespace

i32 utl_is_valid_bfile_str(const char* text, u32* len, i32* empty) {
  *empty = 0;
  u32 n = *len;
  while (n > 0 && text[n - 1] == ' ') --n;
  *len = n;
  const char* end = text + n;
  const char* colon = find(text, end, ':');
  if (colon == nullptr) return 0;
  const u32 dir_len = static_cast<u32>(colon - text);
  if (dir_len > DIR_MAX) return 0;
  const char* file = colon + 1;
  if (find(file, end, ':') != nullptr) return 0;
  const u32 file_len = static_cast<u32>(end - file);
  if (file_len > FILE_MAX) return 0;
  if (dir_len == 0 || file_len == 0) *empty = 1;
  return 1;
}

void utl_get_bfile_info(const char* text, u32 len, char* dir, char* file, i32* id) {
  dir[0] = '\0';
  file[0] = '\0';
  *id = 0;
  const char* end = text + len;
  const char* colon = find(text, end, ':');
  if (colon == nullptr) return;
  const u32 dir_len = static_cast<u32>(colon - text);
  if (dir_len > DIR_MAX) return;
  std::memcpy(dir, text, dir_len);
  dir[dir_len] = '\0';
  const char* fstart = colon + 1;
  const char* second = find(fstart, end, ':');
  const char* fend = second ? second : end;
  const u32 file_len = static_cast<u32>(fend - fstart);
  if (file_len <= FILE_MAX) {
    std::memcpy(file, fstart, file_len);
    file[file_len] = '\0';
  }
  if (second == nullptr || static_cast<u32>(end - second - 1) != ID_LEN) return;
  const char* p = second + 1;
  if (!digits_or_blanks(p, ID_LEN)) return;
  i32 v = 0;
  for (u32 i = 0; i < ID_LEN; ++i) {
    if (p[i] != ' ') v = static_cast<i32>(static_cast<u32>(v) * 10u + static_cast<u32>(p[i] - '0'));
  }
  *id = v;
}

void utl_trunc_bfile_id(const char* text, u16* len) {
  const u32 n = *len;
  if (n <= 9) return;
  const char* end = text + n;
  const char* colon = find(text, end, ':');
  if (colon == nullptr) return;
  const char* second = find(colon + 1, end, ':');
  if (second != nullptr) *len = static_cast<u16>(second - text);
}

i32 utl_trunc_bfile_id_ex(const char* text, u16* len) {
  const char* end = text + *len;
  const char* colon = find(text, end, ':');
  if (colon == nullptr) return EC_INVALID_BFILE_DATA;
  const u32 dir_len = static_cast<u32>(colon - text);
  const char* second = find(colon + 1, end, ':');
  const u32 file_len = static_cast<u32>((second ? second : end) - (colon + 1));
  if (dir_len < 1 || dir_len > DIR_MAX || file_len < 1 || file_len > FILE_MAX) return EC_INVALID_BFILE_DATA;
  if (second == nullptr) return 0;
  *len = static_cast<u16>(second - text);
  const u32 id_len = static_cast<u32>(end - second - 1);
  if (id_len != ID_LEN || !digits_or_blanks(second + 1, ID_LEN)) return EC_INVALID_BFILE_DATA;
  return 0;
}

i32 utl_lob_get_info(const char* text, char* path, u64* offset, i64* length) {
  const char* c1 = std::strchr(text, ':');
  if (c1 == nullptr) return EC_INVALID_LOB_DATA_FORMAT;
  const char* c2 = std::strchr(c1 + 1, ':');
  if (c2 == nullptr) return EC_INVALID_LOB_DATA_FORMAT;
  const char* end = c2 + 1 + std::strlen(c2 + 1);

  const u32 path_len = static_cast<u32>(c1 - text);
  if (path_len < 1 || path_len > PATH_MAX_LEN) return EC_INVALID_BLOB_DATA_FILE_PATH;
  const char* off = c1 + 1;
  const u32 off_len = static_cast<u32>(c2 - off);
  if (off_len < 1 || off_len > OFFSET_MAX || !digits_only(off, c2)) return EC_INVALID_LOB_DATA_OFFSET;
  const char* lp = c2 + 1;
  const char* digits = (lp < end && *lp == '-') ? lp + 1 : lp;
  const u32 n_digits = static_cast<u32>(end - digits);
  if (n_digits < 1 || n_digits > 10 || !digits_only(digits, end)) return EC_INVALID_LOB_DATA_LEN;

  std::memcpy(path, text, path_len);
  path[path_len] = '\0';
  *offset = value_of(off, c2);
  *length = signed_value(lp, end);
  return 0;
}

i32 utl_lob_get_info_db2(char* text, char* path, u64* offset, i64* length) {
  char* slash = std::strchr(text, '/');
  if (slash == nullptr) return EC_INVALID_LOB_DATA_FORMAT;
  char* dot2 = static_cast<char*>(memrchr(text, '.', static_cast<size_t>(slash - text)));
  if (dot2 == nullptr) return EC_INVALID_LOB_DATA_FORMAT;
  char* dot1 = static_cast<char*>(memrchr(text, '.', static_cast<size_t>(dot2 - text)));
  if (dot1 == nullptr) return EC_INVALID_LOB_DATA_FORMAT;
  *slash = '\0';
  *dot2 = '\0';
  *dot1 = '\0';

  const char* lp = dot2 + 1;
  const u32 len_len = static_cast<u32>(slash - lp);
  const char* digits = (len_len > 0 && *lp == '-') ? lp + 1 : lp;
  if (len_len < 1 || len_len > OFFSET_MAX || !digits_only(digits, slash)) return EC_INVALID_LOB_DATA_LEN;
  const char* off = dot1 + 1;
  const u32 off_len = static_cast<u32>(dot2 - off);
  if (off_len < 1 || off_len > OFFSET_MAX || !digits_only(off, dot2)) return EC_INVALID_LOB_DATA_OFFSET;
  const u32 path_len = static_cast<u32>(dot1 - text);
  if (path_len < 1 || path_len > PATH_MAX_LEN) return EC_INVALID_BLOB_DATA_FILE_PATH;

  std::memcpy(path, text, path_len + 1);
  *offset = value_of(off, dot2);
  *length = signed_value(lp, slash);
  return 0;
}
