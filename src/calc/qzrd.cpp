// ROWID value, binary and text forms, legacy packing, base64.
#include "calc/qzrd.h"

#include <array>
#include <cstring>

namespace {

// The binary form keeps 48 bits of the row number; bits above them are lost on the way through it.
constexpr u64 ROW48_MASK = 0xFFFFFFFFFFFFull;

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<u8, 256> make_codes() {
  std::array<u8, 256> t{};
  // 64 marks a character outside the alphabet. Real codes are 0 to 63, so bit 6 is set only in
  // that mark, and decode4 can test four codes at once. The padding sign '=' is marked as outside
  // too.
  for (auto& v : t) v = 64;
  for (int i = 0; i < 64; ++i) t[static_cast<u8>(BASE64_ALPHABET[i])] = static_cast<u8>(i);
  return t;
}

constexpr std::array<u8, 256> CODES = make_codes();

inline u8 code(char c) { return CODES[static_cast<u8>(c)]; }

// Three bytes into four characters.
inline void encode3(const u8* b, char* t) {
  t[0] = BASE64_ALPHABET[b[0] >> 2];
  t[1] = BASE64_ALPHABET[((b[0] & 3) << 4) | (b[1] >> 4)];
  t[2] = BASE64_ALPHABET[((b[1] & 15) << 2) | (b[2] >> 6)];
  t[3] = BASE64_ALPHABET[b[2] & 63];
}

// Four characters into three bytes; false for a character outside the
// alphabet.
inline bool decode4(const char* t, u8* b) {
  const u32 c0 = code(t[0]), c1 = code(t[1]), c2 = code(t[2]), c3 = code(t[3]);
  // One bad character sets bit 6 in the combined value. The test comes before the writes, so b is
  // unchanged on failure.
  if ((c0 | c1 | c2 | c3) & 64) return false;
  const u32 v = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
  b[0] = static_cast<u8>(v >> 16);
  b[1] = static_cast<u8>(v >> 8);
  b[2] = static_cast<u8>(v);
  return true;
}

// Any width other than 48, including 0, means the 44-bit row field.
inline u32 row_bits(u32 r) { return r == 48 ? 48 : 44; }

}  // namespace

// The exported copy of CODES; each QZ_C line item expands to eight entries, 32 items for 256.
const u8 qzrd_base64_code[256] = {
#define QZ_C(i) CODES[i], CODES[i + 1], CODES[i + 2], CODES[i + 3], CODES[i + 4], CODES[i + 5], CODES[i + 6], CODES[i + 7]
    QZ_C(0),   QZ_C(8),   QZ_C(16),  QZ_C(24),  QZ_C(32),  QZ_C(40),  QZ_C(48),  QZ_C(56),
    QZ_C(64),  QZ_C(72),  QZ_C(80),  QZ_C(88),  QZ_C(96),  QZ_C(104), QZ_C(112), QZ_C(120),
    QZ_C(128), QZ_C(136), QZ_C(144), QZ_C(152), QZ_C(160), QZ_C(168), QZ_C(176), QZ_C(184),
    QZ_C(192), QZ_C(200), QZ_C(208), QZ_C(216), QZ_C(224), QZ_C(232), QZ_C(240), QZ_C(248),
#undef QZ_C
};

// In binary form this value is twelve 0xFF bytes, the pattern that qzrd_from_bin recognises.
qzrd qzrd_undef_create() { return qzrd{0xFFFF, 0xFFFFFFFFu, -1}; }

qzrd qzrd_zero_create() { return qzrd{0, 0, 0}; }

i32 qzrd_cmp(qzrd a, qzrd b) {
  if (a.node != b.node) return a.node < b.node ? -1 : 1;
  if (a.partition != b.partition) return a.partition < b.partition ? -1 : 1;
  // Rows are compared as unsigned, so the row -1 of the undefined value sorts after all others.
  const u64 ra = static_cast<u64>(a.row), rb = static_cast<u64>(b.row);
  if (ra != rb) return ra < rb ? -1 : 1;
  return 0;
}

// Rows that differ only above bit 47 are equal here, while qzrd_cmp compares all 64 bits.
i32 qzrd_is_equal(qzrd a, qzrd b) {
  return a.node == b.node && a.partition == b.partition &&
         ((static_cast<u64>(a.row) ^ static_cast<u64>(b.row)) & ROW48_MASK) == 0;
}

i32 qzrd_dop_check_valid(qzrd /*rd*/) { return 1; }

void qzrd_to_bin(qzrd rd, u8* bin) {
  // High byte first in each field, so comparing two binary forms with memcmp follows the order
  // node, partition, row for rows that fit 48 bits.
  bin[0] = static_cast<u8>(rd.node >> 8);
  bin[1] = static_cast<u8>(rd.node);
  for (int i = 0; i < 4; ++i) bin[2 + i] = static_cast<u8>(rd.partition >> (24 - 8 * i));
  const u64 row = static_cast<u64>(rd.row);
  for (int i = 0; i < 6; ++i) bin[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
}

qzrd qzrd_from_bin(const u8* bin) {
  static const u8 ALL_ONES[QZRD_BIN_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The general path does not extend the sign and would return row 0xFFFFFFFFFFFF, not the -1 of
  // the undefined value; this case restores it exactly.
  if (std::memcmp(bin, ALL_ONES, QZRD_BIN_LEN) == 0) return qzrd_undef_create();
  qzrd rd;
  rd.node = static_cast<u16>((bin[0] << 8) | bin[1]);
  rd.partition = (static_cast<u32>(bin[2]) << 24) | (static_cast<u32>(bin[3]) << 16) |
                 (static_cast<u32>(bin[4]) << 8) | bin[5];
  u64 row = 0;
  for (int i = 6; i < 12; ++i) row = (row << 8) | bin[i];
  rd.row = static_cast<i64>(row);
  return rd;
}

i32 qzrd_base64_from_qzrd_bin(const u8* bin, u32 len, char* text, u32 cap) {
  // Each field starts on a character of its own: 4 characters for the node, 6 for the partition
  // and 8 for the row, 18 in all. Node 1 gives "AAAB". No terminator is written.
  if (len < QZRD_BIN_LEN || cap < QZRD_TEXT_LEN) return QZRD_FAILED;
  // Node: 24 bits whose top 8 are zero.
  text[0] = 'A';
  text[1] = BASE64_ALPHABET[bin[0] >> 4];
  text[2] = BASE64_ALPHABET[((bin[0] & 15) << 2) | (bin[1] >> 6)];
  text[3] = BASE64_ALPHABET[bin[1] & 63];
  // Top byte of the partition: 12 bits whose top 4 are zero.
  text[4] = BASE64_ALPHABET[bin[2] >> 6];
  text[5] = BASE64_ALPHABET[bin[2] & 63];
  encode3(bin + 3, text + 6);
  encode3(bin + 6, text + 10);
  encode3(bin + 9, text + 14);
  return QZRD_TEXT_LEN;
}

i32 qzrd_base64_to_qzrd_bin(const char* text, u32 len, u8* bin, u32 cap) {
  if (text == nullptr || len < QZRD_TEXT_LEN || cap < QZRD_BIN_LEN) return QZRD_FAILED;
  const u32 c0 = code(text[0]), c1 = code(text[1]), c2 = code(text[2]), c3 = code(text[3]);
  const u32 c4 = code(text[4]), c5 = code(text[5]);
  // The padding bits must be zero: c0 has none to give, c1 carries four bits and c4 two. Accepting
  // others would let several texts stand for the same ROWID. The limits also catch the mark 64.
  if (c0 != 0 || c1 >= 16 || c2 >= 64 || c3 >= 64 || c4 >= 4 || c5 >= 64) return QZRD_FAILED;
  // Decoding goes to a local buffer, so bin keeps its content if a later group is bad.
  u8 tmp[QZRD_BIN_LEN];
  tmp[0] = static_cast<u8>((c1 << 4) | (c2 >> 2));
  tmp[1] = static_cast<u8>(((c2 & 3) << 6) | c3);
  tmp[2] = static_cast<u8>((c4 << 6) | c5);
  if (!decode4(text + 6, tmp + 3) || !decode4(text + 10, tmp + 6) || !decode4(text + 14, tmp + 9)) return QZRD_FAILED;
  std::memcpy(bin, tmp, QZRD_BIN_LEN);
  return QZRD_BIN_LEN;
}

i32 qzrd_base64_from_qzrd(qzrd rd, char* text, u32 cap) {
  u8 bin[QZRD_BIN_LEN];
  qzrd_to_bin(rd, bin);
  return qzrd_base64_from_qzrd_bin(bin, QZRD_BIN_LEN, text, cap);
}

i32 qzrd_base64_to_qzrd(const char* text, u32 len, qzrd* out) {
  u8 bin[QZRD_BIN_LEN];
  const i32 rc = qzrd_base64_to_qzrd_bin(text, len, bin, QZRD_BIN_LEN);
  if (rc < 0) return rc;
  *out = qzrd_from_bin(bin);
  return rc;
}

i32 qzrd_base64_encode(char* text, u32 cap, u16 node, u32 partition, i64 row) {
  // One byte more than the text itself, for the terminator that qzrd_base64_from_qzrd does not
  // write. Success is 0 here, not a length.
  if (cap < QZRD_TEXT_LEN + 1) return QZRD_FAILED;
  qzrd_base64_from_qzrd(qzrd{node, partition, row}, text, cap);
  text[QZRD_TEXT_LEN] = '\0';
  return 0;
}

// Tests length and alphabet alone. A text may pass with nonzero padding bits and still be refused
// by qzrd_base64_to_qzrd_bin.
i32 qzrd_base64_is_valid(const char* text, u32 len, u32 extra) {
  if (extra != 0 || len != QZRD_TEXT_LEN || text == nullptr) return 0;
  for (u32 i = 0; i < QZRD_TEXT_LEN; ++i) {
    if (code(text[i]) == 64) return 0;
  }
  return 2;
}

i32 qzrd_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, qzrd rd, i64* out) {
  r = row_bits(r);
  // The shifts below do not mask, so max_part and max_node must describe what the fields can hold.
  if (rd.partition > max_part || rd.node > max_node) return EC_ROWID_OUT_OF_LEGACY_LAYOUT;
  // The row must fit its field too: wider rows would overwrite the
  // partition and node bits.
  if (rd.row < 0 || (static_cast<u64>(rd.row) >> r) != 0) return EC_ROWID_OUT_OF_LEGACY_LAYOUT;
  // The row takes the low r bits, the partition lies above it and the node fills the top e bits.
  // With e = 0 and r = 44, partition 3 and row 5 give 3 * 2^44 + 5.
  u64 v = static_cast<u64>(rd.row) | (static_cast<u64>(rd.partition) << r);
  // With e = 0 there is no node field, and a shift by 64 would be undefined.
  if (e != 0 && e < 64) v |= static_cast<u64>(rd.node) << (64 - e);
  *out = static_cast<i64>(v);
  return 0;
}

i32 qzrd_bin_to_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, const u8* bin, i64* out) {
  return qzrd_to_old_rowid(e, r, max_part, max_node, qzrd_from_bin(bin), out);
}

i32 qzrd_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, qzrd* out) {
  const u64 x = static_cast<u64>(value);
  r = row_bits(r);
  const u64 node = (e == 0) ? 0 : (e >= 64 ? x : x >> (64 - e));
  // The partition field lies between the node and the row.
  const u32 part_bits = 64 - r > e ? 64 - r - e : 0;
  // r is at least 44, so part_bits is at most 20 and the shift stays in range. With no room
  // between node and row, the mask is 0 and so is the partition.
  const u64 partition = (x >> r) & ((1ull << part_bits) - 1);
  const u64 row = x & ((1ull << r) - 1);
  // A value that breaks the limits becomes the zero ROWID and the call still returns 0, so the
  // return code does not tell the two cases apart.
  if (node > max_node || node > 0xFFFF || partition > max_part || partition > 0xFFFFFFFFull) {
    *out = qzrd_zero_create();
    return 0;
  }
  *out = qzrd{static_cast<u16>(node), static_cast<u32>(partition), static_cast<i64>(row)};
  return 0;
}

i32 qzrd_bin_from_old_rowid(u32 e, u32 r, u32 max_part, u32 max_node, i64 value, u8* bin) {
  qzrd rd;
  // rd is set on both paths of this call, so its result need not be tested before packing.
  qzrd_from_old_rowid(e, r, max_part, max_node, value, &rd);
  qzrd_to_bin(rd, bin);
  return 0;
}

u32 base64_encode(const u8* data, u32 n, char* text, u32 cap) {
  // Computed in 64 bits so that a large n cannot wrap. Four bytes need 4 * ((4 + 2) / 3) = 8
  // characters, and cap must be at least 9 for the terminator.
  const u64 len = 4ull * ((static_cast<u64>(n) + 2) / 3);
  if (len + 1 > cap) return 0;
  char* t = text;
  u32 i = 0;
  for (; i + 3 <= n; i += 3, t += 4) encode3(data + i, t);
  if (n - i == 1) {
    // The missing bytes count as zero, and the characters made purely from them are replaced by
    // '='. The single byte 0x4D gives "TQ==".
    const u8 b[3] = {data[i], 0, 0};
    encode3(b, t);
    t[2] = t[3] = '=';
    t += 4;
  } else if (n - i == 2) {
    const u8 b[3] = {data[i], data[i + 1], 0};
    encode3(b, t);
    t[3] = '=';
    t += 4;
  }
  *t = '\0';
  return static_cast<u32>(len);
}
