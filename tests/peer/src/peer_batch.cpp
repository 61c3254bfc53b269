// The peer's package writer (see peer_batch.h).
#include "peer_batch.h"

namespace qzp {

namespace {

// Reads n bytes from offset at, lowest byte first: 34 12 gives 0x1234. The caller checks that the
// bytes exist, and n is at most 8.
uint64_t le(const bytes& v, size_t at, size_t n) {
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x |= static_cast<uint64_t>(v[at + i]) << (8 * i);
  return x;
}

// Flipping the sign bit and subtracting it again carries the sign upward: for one byte FE, 7E - 80
// gives -2. An n of 0 would break the shift, so callers refuse empty values first.
int64_t sign_extend(uint64_t x, size_t n) {
  if (n >= 8) return static_cast<int64_t>(x);
  const uint64_t bit = 1ull << (8 * n - 1);
  return static_cast<int64_t>((x ^ bit) - bit);
}

// The date part (3 bytes) into year, month, day of the portable form.
void put_date(bytes& o, const bytes& s, size_t at) {
  // Bits 0 to 14 hold the year, 15 to 18 the month, 19 to 23 the day.
  const uint64_t d = le(s, at, 3);
  int32_t year = static_cast<int32_t>(d & 0x7FFF);
  // The year is a signed 15-bit number, so 32767 means -1.
  if (year > 9999) year -= 32768;
  o[0] = static_cast<uint8_t>(year);
  o[1] = static_cast<uint8_t>(static_cast<uint16_t>(year) >> 8);
  o[2] = static_cast<uint8_t>((d >> 15) & 0xF);
  o[3] = static_cast<uint8_t>((d >> 19) & 0x1F);
}

// Hour, minute and second of a time part; its fraction (bit 17 up) is
// returned.
uint64_t put_clock(bytes& o, uint64_t t) {
  o[4] = static_cast<uint8_t>(t & 0x1F);
  o[5] = static_cast<uint8_t>((t >> 5) & 0x3F);
  o[6] = static_cast<uint8_t>((t >> 11) & 0x3F);
  return t >> 17;
}

// The microsecond time part (5 bytes).
void put_time(bytes& o, const bytes& s, size_t at) {
  // The fraction takes 20 bits, enough for 999999; the top 3 of the 40 bits are ignored.
  const uint32_t us = static_cast<uint32_t>(put_clock(o, le(s, at, 5)) & 0xFFFFF);
  o[7] = static_cast<uint8_t>(us);
  o[8] = static_cast<uint8_t>(us >> 8);
  o[9] = static_cast<uint8_t>(us >> 16);
}

// A break leaves the switch for the wrong-size message at the end. Each size is checked before
// anything is written to w.
bool put_value(writer& w, uint16_t type, const bytes& v, std::string* why) {
  switch (type) {
    case 0: case 1: case 2: {
      // Trailing blanks are counted, not sent: "AB  " goes as 2, 2, "AB", and an all-blank value
      // has length 0.
      size_t n = v.size(), blanks = 0;
      while (n > 0 && v[n - 1] == ' ') --n, ++blanks;
      w.u32(static_cast<uint32_t>(blanks)).u32(static_cast<uint32_t>(n)).raw(v.data(), n);
      return true;
    }
    case 12: case 17: case 18: case 19:
      // Nothing is trimmed here, so the blank count is 0 and trailing bytes survive.
      w.u32(0).u32(static_cast<uint32_t>(v.size())).raw(v);
      return true;
    case 3: case 5: case 6: case 7: case 13: case 29:
      if (v.empty() || v.size() > 4) break;
      w.i32(static_cast<int32_t>(sign_extend(le(v, 0, v.size()), v.size())));
      return true;
    case 8:
      if (v.empty() || v.size() > 8) break;
      w.u64(static_cast<uint64_t>(sign_extend(le(v, 0, v.size()), v.size())));
      return true;
    case 10:
      if (v.size() != 4) break;
      w.raw(v);
      return true;
    case 11:
      if (v.size() != 8) break;
      w.raw(v);
      return true;
    case 9: case 24: case 25:
      if (v.empty() || v.size() > 21) break;
      w.u32(static_cast<uint32_t>(v.size())).raw(v);
      return true;
    case 14: case 15: case 16: case 22: case 23: {
      const bytes o = datetime_org(type, v);
      if (o.empty()) break;
      w.raw(o);
      return true;
    }
    case 26: {
      // The nanosecond form travels as the 13-byte value: the portable
      // fields with the fraction's low three bytes, then the high byte.
      if (v.size() != 9) break;
      bytes o(13, 0);
      put_date(o, v, 0);
      // Thirty bits hold up to 1073741823, so 999999999 nanoseconds fit.
      const uint32_t ns = static_cast<uint32_t>(put_clock(o, le(v, 3, 6)) & 0x3FFFFFFF);
      o[7] = static_cast<uint8_t>(ns);
      o[8] = static_cast<uint8_t>(ns >> 8);
      o[9] = static_cast<uint8_t>(ns >> 16);
      // E8 03, the same default that datetime_org leaves in bytes 10 and 11.
      o[10] = static_cast<uint8_t>(1000 & 0xFF);
      o[11] = static_cast<uint8_t>(1000 >> 8);
      o[12] = static_cast<uint8_t>(ns >> 24);
      w.raw(o);
      return true;
    }
    case 28:
      if (v.size() != 12) break;
      w.raw(v);
      return true;
    default:
      *why = "type " + std::to_string(type) + " has no package form here";
      return false;
  }
  *why = "a value of " + std::to_string(v.size()) + " bytes for type " + std::to_string(type);
  return false;
}

}  // namespace

bytes datetime_org(uint16_t type, const bytes& s) {
  // Starts as 1900-01-01 00:00:00, so a type with no date or no time keeps that default part.
  bytes o(12, 0);
  o[0] = static_cast<uint8_t>(1900 & 0xFF);
  o[1] = static_cast<uint8_t>(1900 >> 8);
  o[2] = o[3] = 1;
  o[10] = static_cast<uint8_t>(1000 & 0xFF);
  o[11] = static_cast<uint8_t>(1000 >> 8);
  // Lengths add up from 3 date bytes, 5 time bytes and 2 trailing bytes: type 23 needs 3 + 5 + 2 =
  // 10.
  const size_t want = type == 14 ? 3 : type == 15 ? 5 : type == 16 ? 8 : type == 22 ? 7 : type == 23 ? 10 : 0;
  if (want == 0 || s.size() != want) return {};
  if (type == 14 || type == 16 || type == 23) put_date(o, s, 0);
  if (type == 15 || type == 22) put_time(o, s, 0);
  if (type == 16 || type == 23) put_time(o, s, 3);
  if (type == 22 || type == 23) {
    o[10] = s[s.size() - 2];
    o[11] = s[s.size() - 1];
  }
  return o;
}

// Each row needs a cell for every column, as at() throws otherwise. On failure *out is left
// untouched.
bool encode_package(const std::vector<uint16_t>& types, const std::vector<std::vector<std::optional<bytes>>>& rows,
                    bytes* out, std::string* why) {
  const size_t n = types.size();
  writer body;
  for (uint16_t t : types) body.u16(t);
  const size_t dir_at = body.b.size();
  // Reserves one offset per column, patched below once each section's start is known.
  for (size_t j = 0; j < n; ++j) body.u32(0);
  for (size_t j = 0; j < n; ++j) {
    // Offsets count from the package start, and the header written last takes 4 + 2 + 4 + 4 + 1 =
    // 15 bytes. With two columns the first section starts at 15 + 4 + 8 = 27.
    const uint32_t sect = static_cast<uint32_t>(15 + body.b.size());
    for (int i = 0; i < 4; ++i) body.b[dir_at + 4 * j + i] = static_cast<uint8_t>(sect >> (8 * i));
    bool all = true;
    for (const auto& r : rows) all = all && r.at(j).has_value();
    // 1 means no nulls and no flag bytes, which is also the case for zero rows.
    body.u32(all ? 1 : 0);
    if (!all)
      for (const auto& r : rows) body.u8(r.at(j).has_value() ? 1 : 0);
    // A null writes nothing here; its flag byte alone marks its place.
    for (const auto& r : rows)
      if (r.at(j) && !put_value(body, types[j], *r.at(j), why)) return false;
  }
  writer w;
  const uint32_t total = static_cast<uint32_t>(15 + body.b.size());
  w.u32(static_cast<uint32_t>(rows.size())).u16(static_cast<uint16_t>(n)).u32(total).u32(total).u8(0);
  w.raw(body.b);
  *out = w.b;
  return true;
}

}  // namespace qzp
