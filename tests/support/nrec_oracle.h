// A reference reader of stored row records, written from the record
// layout alone (not from the library's readers): the length prefix, the
// flag area, fixed and prefixed normal fields, appended fields with their
// headers, and both trailer forms.  Tests check the writers against it.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qz/row.h"

namespace qz_test {

struct OracleField {
  u8 state = 3;          // 0 value, 1 reference / compressed 1, 2 compressed 2, 3 NULL
  bool stored = true;    // false: an appended field past the last stored one
  std::vector<u8> bytes; // the stored bytes (fixed fields: their width, also when NULL)
  u32 offset = 0;        // where they start in the record
};

struct OracleRec {
  u32 len = 0;
  std::vector<OracleField> cols;  // by column number
  u64 row = 0, trx1 = 0, trx2 = 0, extra_trx = 0, bigint = 0;
  u8 roll1 = 0;
  u32 roll2 = 0;
  u16 roll3 = 0;
  bool placeholder_ok = true;
  std::vector<u8> oid, rowinfo;
  std::string error;  // empty when the record decoded
};

inline u64 oracle_le(const u8* p, int n) {
  u64 v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Width a fixed field takes in the record; enc: the stored size of an
// encrypted column (0 to use the plain width).
inline u32 oracle_width(const tuple4_col& c, u32 enc) {
  if (enc != 0) return enc;
  switch (c.type.code) {
    case 0: case 17: return c.type.len;
    case 3: case 5: case 13: return 1;
    case 6: return 2;
    case 7: case 10: case 24: case 29: return 4;
    case 8: case 11: case 16: case 25: return 8;
    case 14: return 3;
    case 15: return 5;
    case 20: case 28: return 12;
    case 21: return 24;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    case 52: return 6;
    default: return 0;
  }
}

// rowinfo_len: bytes of the row-info item of an object-table record.
// enc_width(c): stored width of encrypted fixed column c (0: not encrypted).
template <class EncWidth>
OracleRec oracle_decode(const tuple4_row_desc& d, const u8* rec, u32 size, u32 rowinfo_len, EncWidth enc_width) {
  OracleRec r;
  r.cols.resize(d.n_cols);
  auto bad = [&](const char* why) {
    r.error = why;
    return r;
  };
  if (size < 2) return bad("short");
  r.len = (u32{rec[0] & 0x7Fu} << 8) | rec[1];
  if (r.len != size) return bad("length prefix");
  const u32 m = d.n_normal;
  u32 at = 2 + (m + 3) / 4;
  if (at > size) return bad("flag area");
  for (u32 p = 0; p < m; ++p) {
    const u16 c = d.pos_map[p];
    OracleField& f = r.cols[c];
    f.state = (rec[2 + p / 4] >> ((p % 4) * 2)) & 3;
    if (p < d.first_var_pos) {
      const u32 w = oracle_width(d.cols[c], enc_width(c));
      if (at + w > size) return bad("fixed field");
      f.offset = at;
      f.bytes.assign(rec + at, rec + at + w);
      at += w;
      continue;
    }
    if (f.state == 3) continue;
    if (at >= size) return bad("prefix");
    u32 n = 0;
    if (rec[at] & 0x80) {
      n = rec[at] & 0x7F;
      at += 1;
    } else {
      if (at + 2 > size) return bad("prefix");
      n = (u32{rec[at]} << 8) | rec[at + 1];
      at += 2;
    }
    if (at + n > size) return bad("variable field");
    f.offset = at;
    f.bytes.assign(rec + at, rec + at + n);
    at += n;
  }
  u32 trailer = 0;
  if (d.rollptr_trailer) {
    trailer = 13 + (d.no_row_no ? 0 : 6) + (d.extra_trx ? 6 : 0);
    if (d.obj_table == 1) trailer += rowinfo_len + (d.oid_absent ? 0 : 16);
  } else {
    trailer = 12 + (d.placeholder_rollptr ? 7 : 0) + (d.bigint_sys ? 8 : 0);
  }
  if (at + trailer > size) return bad("trailer");
  const u32 app_end = size - trailer;
  for (u32 p = m; p < d.n_cols; ++p) {
    OracleField& f = r.cols[p];
    if (at >= app_end) {
      f.stored = false;
      continue;
    }
    const u8 h = rec[at];
    f.state = (h >> 5) & 3;
    u32 n = 0;
    if (h & 0x80) {
      n = h & 0x1F;
      at += 1;
    } else {
      if (at + 2 > app_end) return bad("appended header");
      n = (u32{h & 0x1Fu} << 8) | rec[at + 1];
      at += 2;
    }
    if (at + n > app_end) return bad("appended field");
    f.offset = at;
    f.bytes.assign(rec + at, rec + at + n);
    at += n;
  }
  if (at != app_end) return bad("bytes before the trailer");
  const u8* t = rec + at;
  if (d.rollptr_trailer) {
    if (d.obj_table == 1) {
      if (!d.oid_absent) {
        r.oid.assign(t, t + 16);
        t += 16;
      }
      r.rowinfo.assign(t, t + rowinfo_len);
      t += rowinfo_len;
    }
    if (d.extra_trx) {
      r.extra_trx = oracle_le(t, 6);
      t += 6;
    }
    if (!d.no_row_no) {
      r.row = oracle_le(t, 6);
      t += 6;
    }
    r.roll1 = t[0];
    r.roll2 = static_cast<u32>(oracle_le(t + 1, 4));
    r.roll3 = static_cast<u16>(oracle_le(t + 5, 2));
    r.trx2 = oracle_le(t + 7, 6);
  } else {
    if (d.bigint_sys) {
      r.bigint = oracle_le(t, 8);
      t += 8;
    }
    if (d.placeholder_rollptr) {
      static const u8 absent[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
      r.placeholder_ok = std::memcmp(t, absent, 7) == 0;
      t += 7;
    }
    r.row = oracle_le(t, 6);
    r.trx1 = oracle_le(t + 6, 6);
  }
  return r;
}

inline OracleRec oracle_decode(const tuple4_row_desc& d, const u8* rec, u32 size) {
  return oracle_decode(d, rec, size, 0, [](u16) { return 0u; });
}

}  // namespace qz_test
