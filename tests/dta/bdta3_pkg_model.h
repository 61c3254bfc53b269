// A model of batch package columns for the reader tests: each column has a
// type code, per-row values in a canonical form (or NULL), and encoders of
// the plain body in both variants and of the stream body, written from the
// format alone; `check` compares a decoded batch column with the model.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bdta3_fixture.h"
#include "calc/qzrd.h"
#include "calc/qztime.h"
#include "calc/xdec.h"

// Which members count depends on the column's type code, not on anything stored here: a Val does
// not know its own type. Type 28 is the one case that uses two members at once, f[0] and f[1] for
// node and partition and i for the row.
struct Val {
  std::string s;       // strings and binaries; decimal text
  u32 blanks = 0;      // blank count written for strings
  i64 i = 0;           // integers
  double d = 0;        // REAL, DOUBLE
  i32 f[8] = {};       // datetime: y m d h mi s micro tz; intervals: fields then type word
};

// Spaces inside s and the blanks argument are separate inputs: s is encoded as given, with blanks
// passed beside it, and check later adds the two up for types 0 to 2.
inline Val S(std::string s, u32 blanks = 0) { Val v; v.s = std::move(s); v.blanks = blanks; return v; }
inline Val I(i64 i) { Val v; v.i = i; return v; }
inline Val D(double d) { Val v; v.d = d; return v; }
inline Val DEC(const char* text) { Val v; v.s = text; return v; }
inline Val DT(i32 y, i32 mo, i32 d, i32 h, i32 mi, i32 s, i32 micro, i32 tz) {
  Val v;
  const i32 f[8] = {y, mo, d, h, mi, s, micro, tz};
  std::copy(f, f + 8, v.f);
  return v;
}
// Takes at most eight fields, since the copy into f has no bound of its own; with fewer, the
// remaining entries stay zero.
inline Val IV(std::vector<i32> fields) {
  Val v;
  std::copy(fields.begin(), fields.end(), v.f);
  return v;
}

// Row k of each column in a body belongs to the same record, so columns encoded together need
// equal row counts.
struct Column {
  u16 type;
  std::vector<std::optional<Val>> rows;  // nullopt: NULL

  // An empty column counts as all present, so encode_plain gives it the short form without flags.
  bool all_present() const {
    for (const auto& r : rows)
      if (!r) return false;
    return true;
  }
};

// Returns just the x.len bytes in use, not the whole value array. A parse failure is reported with
// the offending text but does not stop the test.
inline std::vector<u8> stored_dec(const std::string& text) {
  xdec x;
  EXPECT_EQ(xdec_from_char(&x, text.data(), static_cast<i32>(text.size())), 0) << text;
  return std::vector<u8>(x.value, x.value + x.len);
}

// One value in the plain body (variant: 0 base, 1 extended).
inline void encode_value(Bytes& b, u16 t, const Val& v, int variant) {
  switch (t) {
    case 0: case 1: case 2: case 12: case 17: case 18: case 19:
      b.str(v.s, v.blanks);
      return;
    case 3: case 5: case 6: case 7: case 13: case 29:
      // Negative values are sign-extended to 64 bits and then cut to four bytes, so -2 is written
      // as FE FF FF FF.
      b.le(static_cast<u64>(v.i), 4);
      return;
    case 8:
      b.i64_(v.i);
      return;
    case 10: {
      const float f = static_cast<float>(v.d);
      b.raw(&f, 4);
      return;
    }
    case 11:
      b.raw(&v.d, 8);
      return;
    case 9: case 24: case 25: {
      const std::vector<u8> st = stored_dec(v.s);
      // The extended variant stores a length and only the used bytes, while the base variant
      // writes the header fields and a fixed 22 value bytes, 28 in all, however short the number
      // is.
      if (variant == 1) {
        b.u32_(static_cast<u32>(st.size())).raw(st.data(), st.size());
        return;
      }
      xdec x;
      xdec_from_char(&x, v.s.data(), static_cast<i32>(v.s.size()));
      b.u8_(x.sign).u8_(x.ndigits).u8_(x.rscale).le(static_cast<u16>(x.weight), 2).u8_(x.len).raw(x.value, 22);
      return;
    }
    case 14: case 15: case 16: case 22: case 23:
      // The year goes through u16 so that negative years keep their two's complement form: -4712
      // becomes 0xED98.
      b.le(static_cast<u16>(v.f[0]), 2).u8_(v.f[1]).u8_(v.f[2]).u8_(v.f[3]).u8_(v.f[4]).u8_(v.f[5]);
      // Microseconds fit in three bytes because the largest, 999999, is 0xF423F.
      b.le(static_cast<u32>(v.f[6]), 3).le(static_cast<u16>(v.f[7]), 2);
      return;
    case 26: case 27: {
      // These two types carry nanoseconds, which need more than 24 bits. The low three bytes sit
      // before the time zone and the top byte after it: 123456 microseconds give 0x075BCA00,
      // written as 0x5BCA00 and later 0x07.
      const u32 ns = static_cast<u32>(v.f[6]) * 1000;
      b.le(static_cast<u16>(v.f[0]), 2).u8_(v.f[1]).u8_(v.f[2]).u8_(v.f[3]).u8_(v.f[4]).u8_(v.f[5]);
      b.le(ns & 0xFFFFFF, 3).le(static_cast<u16>(v.f[7]), 2).u8_(ns >> 24);
      return;
    }
    case 20:
      b.le(static_cast<u32>(v.f[0]), 4).le(static_cast<u32>(v.f[1]), 4).u32_(static_cast<u32>(v.f[2]));
      return;
    case 21: {  // fields: day hour minute second fraction type
      const i32* f = v.f;
      // Each array lists model field indexes in wire order. The base order is day, fraction, hour,
      // minute, type, second, so {1, 2, 3, 4, 500000, type} goes out as 1, 500000, 2, 3, type, 4.
      const int order_ext[6] = {0, 1, 2, 3, 4, 5}, order_base[6] = {0, 4, 1, 2, 5, 3};
      for (int k : variant == 1 ? order_ext : order_base) b.le(static_cast<u32>(f[k]), 4);
      return;
    }
    case 28:  // node, partition, row
      // Unlike the other integers here, these are big-endian. The row takes six bytes, so -1
      // becomes six FF bytes.
      b.be(static_cast<u16>(v.f[0]), 2).be(static_cast<u32>(v.f[1]), 4).be(static_cast<u64>(v.i), 6);
      return;
    case 52:
      b.text(v.s.substr(0, 6));
      return;
    case 53:  // i64 a, i64 b, u16 c, u32 d, u16 e -> a b c e d
      b.i64_(v.f[0]).i64_(v.f[1]).u16_(v.f[2]).u16_(v.f[4]).u32_(static_cast<u32>(v.f[3]));
      return;
    // Other type codes, such as 4 and 30 in every_type, add no value bytes even for rows that are
    // present.
    default:
      return;
  }
}

// A plain-body column section.
inline void encode_plain(Bytes& b, const Column& c, int variant, bool force_flags = false) {
  // force_flags makes a column without NULLs use the flagged form too, so both forms can be tested
  // on the same data.
  const bool all = c.all_present() && !force_flags;
  // A leading 1 means no flags follow; 0 means one byte per row comes next, 1 for present. NULL
  // rows take no space among the values: rows {x, NULL, y} give 0, then 1 0 1, then x and y.
  b.u32_(all ? 1 : 0);
  if (!all)
    for (const auto& r : c.rows) b.u8_(r ? 1 : 0);
  for (const auto& r : c.rows)
    if (r) encode_value(b, c.type, *r, variant);
}

// The type codes of all columns come first, then the sections in the same order. No row count is
// written, so a reader has to get it from elsewhere.
inline Bytes plain_body(const std::vector<Column>& cols, int variant) {
  Bytes b;
  for (const Column& c : cols) b.u16_(c.type);
  if (variant == 1)
    for (size_t i = 0; i < cols.size(); ++i) b.u32_(0xDEAD0000u + static_cast<u32>(i));  // readers skip it
  for (const Column& c : cols) encode_plain(b, c, variant);
  return b;
}

// Checks a decoded column against the model, rows from `start`.
inline void check(const bdta3* batch, u16 ci, const Column& c, u32 start = 0) {
  // ci is the column's position in the batch, and c must be the model of that same column; the
  // type code used below comes from the model, not from the batch.
  const bdta3_coldata* d = batch->cols[ci].data;
  for (u32 k = 0; k < c.rows.size(); ++k) {
    // Model row k is compared with batch row start + k, which lets one batch holding several
    // decoded bodies be checked piece by piece.
    const u32 row = start + k;
    const auto& v = c.rows[k];
    SCOPED_TRACE("column " + std::to_string(ci) + " type " + std::to_string(c.type) + " row " + std::to_string(row));
    if (!v) {
      // For a NULL only the flag is checked; whatever the value slot holds is ignored.
      EXPECT_EQ(d->null_flags[row], 0);
      continue;
    }
    EXPECT_EQ(d->null_flags[row], 1);
    const u8* slot = static_cast<const u8*>(d->values);
    switch (c.type) {
      case 0: case 1: case 2: case 12: case 17: case 18: case 19: {
        const bdta3_str_cell& cell = bdta3_str_cells(d)[row];
        std::string want = v->s;
        u32 blanks = 0;
        // Only types 0 to 2 have trailing spaces moved out of the data into the blank count: "ab
        // " written with 1 blank must decode as "ab" with n_blank 3. The other string and binary
        // types keep their spaces and must report 0, even when a blank count was written, as the
        // type 12 column does with 7.
        if (c.type <= 2) {
          blanks = v->blanks;
          while (!want.empty() && want.back() == ' ') want.pop_back(), ++blanks;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell.data), cell.len), want);
        EXPECT_EQ(cell.n_blank, blanks);
        break;
      }
      case 3: case 5: case 6: case 7: case 13: case 29:
        EXPECT_EQ(reinterpret_cast<const i32*>(slot)[row], static_cast<i32>(v->i));
        break;
      case 8:
        EXPECT_EQ(reinterpret_cast<const i64*>(slot)[row], v->i);
        break;
      case 10:
        // The model value is narrowed just as in encode_value, so exact comparison holds.
        EXPECT_EQ(reinterpret_cast<const float*>(slot)[row], static_cast<float>(v->d));
        break;
      case 11:
        EXPECT_EQ(reinterpret_cast<const double*>(slot)[row], v->d);
        break;
      case 9: case 24: case 25: {
        // Decoded decimals are packed at 30 bytes each, so the slot is found by byte offset.
        const xdec* x = reinterpret_cast<const xdec*>(slot + 30 * row);
        xdec want;
        xdec_from_char(&want, v->s.data(), static_cast<i32>(v->s.size()));
        // Besides equal numeric value, the stored form must match in length, weight and sign.
        // ndigits and rscale are not compared; the extended variant does not write them.
        EXPECT_EQ(xdec_cmp(x, &want), 0);
        EXPECT_EQ(x->len, want.len);
        EXPECT_EQ(x->weight, want.weight);
        EXPECT_EQ(x->sign, want.sign);
        break;
      }
      case 14: case 15: case 16: case 22: case 23: case 26: case 27: {
        qztime t;
        // Slots are 13 bytes apart and so mostly unaligned; the copy avoids reading the fields in
        // place.
        std::memcpy(&t, slot + 13 * row, 13);
        EXPECT_EQ(t.year, v->f[0]);
        EXPECT_EQ(t.month, v->f[1]);
        EXPECT_EQ(t.day, v->f[2]);
        EXPECT_EQ(t.hour, v->f[3]);
        EXPECT_EQ(t.minute, v->f[4]);
        EXPECT_EQ(t.second, v->f[5]);
        const u32 ns = static_cast<u32>(t.frac_lo[0] | t.frac_lo[1] << 8 | t.frac_lo[2] << 16) |
                       static_cast<u32>(t.frac_hi) << 24;
        // The decoded fraction is in nanoseconds for all seven types, although types 14 to 16, 22
        // and 23 are written in microseconds: 5 on the wire must come back as 5000.
        EXPECT_EQ(ns, static_cast<u32>(v->f[6]) * 1000);
        EXPECT_EQ(t.tz, v->f[7]);
        break;
      }
      case 20: {
        const interval_ym& iv = reinterpret_cast<const interval_ym*>(slot)[row];
        EXPECT_EQ(iv.year, v->f[0]);
        EXPECT_EQ(iv.month, v->f[1]);
        EXPECT_EQ(iv.type, static_cast<u32>(v->f[2]));
        break;
      }
      case 21: {
        const interval_dt& iv = reinterpret_cast<const interval_dt*>(slot)[row];
        // The decoded struct is read in model field order, so one expectation serves both wire
        // orders.
        const i32 got[6] = {iv.day, iv.hour, iv.minute, iv.second, iv.fraction, static_cast<i32>(iv.type)};
        for (int k2 = 0; k2 < 6; ++k2) EXPECT_EQ(got[k2], v->f[k2]) << k2;
        break;
      }
      case 28: {
        const qzrd& r = reinterpret_cast<const qzrd*>(slot)[row];
        EXPECT_EQ(r.node, static_cast<u16>(v->f[0]));
        EXPECT_EQ(r.partition, static_cast<u32>(v->f[1]));
        EXPECT_EQ(r.row, v->i);
        break;
      }
      case 52:
        // Exactly six bytes are compared, so the model string must hold at least six.
        EXPECT_EQ(std::memcmp(slot + 6 * row, v->s.data(), 6), 0);
        break;
      case 53: {
        // The decoded cell is 32 bytes and is not laid out like the 24 bytes on the wire: d sits
        // at offset 20 and e at 24, whereas the wire has e before d. Bytes 18 and 19 and those
        // from 26 on are not checked.
        const u8* cell = slot + 32 * row;
        i64 a, b;
        u16 c16, e16;
        u32 d32;
        std::memcpy(&a, cell, 8);
        std::memcpy(&b, cell + 8, 8);
        std::memcpy(&c16, cell + 16, 2);
        std::memcpy(&d32, cell + 20, 4);
        std::memcpy(&e16, cell + 24, 2);
        EXPECT_EQ(a, v->f[0]);
        EXPECT_EQ(b, v->f[1]);
        EXPECT_EQ(c16, v->f[2]);
        EXPECT_EQ(d32, static_cast<u32>(v->f[3]));
        EXPECT_EQ(e16, v->f[4]);
        break;
      }
      // Types without a case here have only their NULL flags checked.
      default:
        break;
    }
  }
}

// Every type code with a few rows (NULLs among them) in the plain body.
inline std::vector<Column> every_type() {
  using R = std::vector<std::optional<Val>>;
  const u32 YM = QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 2, 6), DS = QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 6);
  // Each column has three rows, so the whole list can go into one plain_body call. Values lean to
  // the edges: integer limits, empty and all-blank strings, negative years and zones, and a column
  // made up of NULLs.
  return {
      {0, R{S("ab  ", 1), std::nullopt, S("xyz")}},
      {1, R{S("v"), S(""), S("   ")}},
      {2, R{S(std::string(60, 'L')), std::nullopt, S("")}},
      {12, R{S(std::string("\x01\x02 ", 3), 7), S("blob"), std::nullopt}},
      {17, R{S("bin  "), S(""), S("b")}},
      {18, R{std::nullopt, S("vb"), S("x")}},
      {19, R{S("clob text"), std::nullopt, S("c")}},
      {3, R{I(1), I(0), std::nullopt}},
      {5, R{I(-128), I(127), I(0)}},
      {6, R{I(-32768), std::nullopt, I(32767)}},
      {7, R{I(1), I(-2), I(2147483647)}},
      {13, R{I(1), I(0), I(1)}},
      {29, R{std::nullopt, std::nullopt, std::nullopt}},
      {8, R{std::nullopt, I(INT64_MIN), I(INT64_MAX)}},
      {10, R{D(1.5), D(-0.25), std::nullopt}},
      {11, R{D(3.141592653589793), std::nullopt, D(-1e300)}},
      {9, R{DEC("0"), DEC("123.45"), DEC("-1")}},
      {24, R{DEC("-99.99"), std::nullopt, DEC("7")}},
      {25, R{DEC("123456789012.345678"), DEC("0.000001"), std::nullopt}},
      {14, R{DT(2024, 2, 29, 0, 0, 0, 0, 1000), std::nullopt, DT(-4712, 1, 1, 0, 0, 0, 0, 1000)}},
      {15, R{DT(1900, 1, 1, 23, 59, 59, 999999, 1000), DT(1900, 1, 1, 0, 0, 0, 0, 1000), std::nullopt}},
      {16, R{DT(2024, 2, 29, 12, 34, 56, 789012, 1000), DT(9999, 12, 31, 23, 59, 59, 0, 1000), std::nullopt}},
      {22, R{DT(1900, 1, 1, 8, 0, 0, 5, 480), std::nullopt, DT(1900, 1, 1, 1, 2, 3, 0, -779)}},
      {23, R{DT(2000, 1, 1, 0, 0, 0, 1, 840), DT(1999, 12, 31, 23, 59, 59, 999999, -600), std::nullopt}},
      {26, R{DT(2024, 1, 15, 10, 20, 30, 123456, 1000), std::nullopt, DT(1, 1, 1, 0, 0, 0, 0, 1000)}},
      {27, R{std::nullopt, DT(2024, 1, 15, 10, 20, 30, 7, 480), DT(2024, 1, 15, 10, 20, 30, 0, 0)}},
      {20, R{IV({1, 6, static_cast<i32>(YM)}), std::nullopt, IV({-5, -11, static_cast<i32>(YM)})}},
      {21, R{IV({1, 2, 3, 4, 500000, static_cast<i32>(DS)}), IV({-9, -23, -59, -59, -999999, static_cast<i32>(DS)}),
             std::nullopt}},
      {28, [] {
         Val a = IV({1, 7});
         a.i = 123456789;
         // The partition is stored as -1 in the signed field; the casts to u32 in encode_value and
         // check turn it back into 0xFFFFFFFF.
         Val undef = IV({0xFFFF, static_cast<i32>(0xFFFFFFFF)});
         undef.i = -1;
         return R{a, undef, std::nullopt};
       }()},
      {52, R{S("ABCDEF"), std::nullopt, S("\x01\x02\x03\x04\x05\x06")}},
      {53, R{IV({-1, 2, 3, 0x7FFFFFFF, 5}), std::nullopt, IV({10, 20, 30, 40, 50})}},
      {4, R{std::nullopt, std::nullopt, std::nullopt}},
      {30, R{I(0), I(0), I(0)}},
  };
}
