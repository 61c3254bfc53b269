// Single values from messages into batch cells as a host program meets
// them, from the public headers alone: every record form read back from
// its cell and written again in record form comes back bit for bit (a
// CHAR up to its padding), or is refused with the row left NULL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qz/batch.h"
#include "qz/batch_msg.h"
#include "qz/errcodes.h"
#include "qz/time.h"
#include "support/counting_mem.h"

namespace {

struct value_case {
  u16 code;
  u16 declared;  // declared length
  std::vector<u8> rec;
  i32 rc;
  std::vector<u8> back = {};  // the record form read back when not rec itself
};

std::vector<u8> le(u64 v, int width) {
  std::vector<u8> out;
  for (int i = 0; i < width; i++) out.push_back(static_cast<u8>(v >> (8 * i)));
  return out;
}

std::vector<u8> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The record form of a cell, written again from what the cell holds.
std::vector<u8> record_of(u16 code, bdta3_col* col, u32 row, u16 declared) {
  const u8* p = static_cast<const u8*>(bdta3_col_get_fld_ptr(col, row));
  std::vector<u8> out;
  switch (code) {
    case 0: case 1: case 2: case 17: case 18: {
      const auto* c = reinterpret_cast<const bdta3_str_cell*>(p);
      out.assign(c->data, c->data + c->len);
      // Blanks a CHAR of code 1 was padded with are not the value's own.
      u32 blanks = code == 1 && c->len + c->n_blank == declared ? 0 : c->n_blank;
      out.insert(out.end(), blanks, ' ');
      return out;
    }
    case 3: case 13: case 5: case 6: {
      i32 v;
      std::memcpy(&v, p, 4);
      return le(static_cast<u64>(v), code == 6 ? 2 : 1);
    }
    case 7: case 10: return {p, p + 4};
    case 8: case 11: return {p, p + 8};
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: {
      qztime t;
      std::memcpy(&t, p, sizeof t);
      u8 buf[16] = {};
      switch (code) {
        case 14: qzdt_date_encode_fast(&t, buf); out.assign(buf, buf + 3); break;
        case 15: qzdt_time_encode_fast(&t, buf); out.assign(buf, buf + 5); break;
        case 16: qzdt_encode_fast(&t, buf); out.assign(buf, buf + 8); break;
        case 22: qzdt_time_tz_encode_fast(&t, buf); out.assign(buf, buf + 7); break;
        case 23: qzdt_tz_encode_fast(&t, buf); out.assign(buf, buf + 10); break;
        case 26: qzdt2_encode_fast(&t, buf); out.assign(buf, buf + 9); break;
        default: qzdt2_tz_encode_fast(&t, buf); out.assign(buf, buf + 11); break;
      }
      return out;
    }
    case 28: {
      qzrd rd;
      std::memcpy(&rd, p, sizeof rd);
      u64 row_bits = rd.row < 0 ? 0xFFFFFFFFFFFFull : static_cast<u64>(rd.row);
      const u64 node = rd.row < 0 ? 0xFFFF : rd.node, part = rd.row < 0 ? 0xFFFFFFFF : rd.partition;
      for (int k = 1; k >= 0; k--) out.push_back(static_cast<u8>(node >> (8 * k)));
      for (int k = 3; k >= 0; k--) out.push_back(static_cast<u8>(part >> (8 * k)));
      for (int k = 5; k >= 0; k--) out.push_back(static_cast<u8>(row_bits >> (8 * k)));
      return out;
    }
    default:
      return out;
  }
}

}  // namespace

TEST(BatchMsgPublic, RecordFormsComeBackFromTheirCellsOrAreRefused) {
  u8 date[3], dt[8], dt2[9];
  ASSERT_EQ(qzdt_date_encode(date, 2024, 2, 29), 0);
  ASSERT_EQ(qzdt_encode(nullptr, dt, 1999, 12, 31, 23, 59, 59, 999999), 0);
  ASSERT_EQ(qzdt2_encode(nullptr, dt2, 1, 1, 1, 0, 0, 0, 123456789), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  u64 nan_bits;
  std::memcpy(&nan_bits, &nan, 8);
  const value_case cases[] = {
      {2, 10, bytes_of("abc  "), 0},
      {1, 10, bytes_of("abc"), 0},
      {1, 10, bytes_of("ab  "), 0, bytes_of("ab")},  // a CHAR's blanks are its padding
      {0, 3, bytes_of("abcd"), EC_STRING_TRUNCATED},
      {18, 4, {0, 0xFF, 0x20, 0x20}, 0},
      {3, 1, {1}, 0},
      {5, 1, {0x80}, 0},
      {6, 2, le(0x8001, 2), 0},
      {7, 4, le(0x80000001u, 4), 0},
      {7, 4, le(1, 3), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION},
      {8, 8, le(0x8000000000000001ull, 8), 0},
      {11, 8, le(0x8000000000000000ull, 8), 0},  // -0.0 keeps its sign
      {11, 8, le(nan_bits, 8), EC_DATA_OVERFLOW},
      {10, 4, le(0x3DCCCCCDu, 4), 0},
      {14, 3, {date[0], date[1], date[2]}, 0},
      {16, 8, {dt, dt + 8}, 0},
      {26, 9, {dt2, dt2 + 9}, 0},
      {28, 12, {0, 1, 0, 0, 0, 2, 0x80, 0, 0, 0, 0, 3}, 0},
      {28, 12, std::vector<u8>(12, 0xFF), 0},
  };
  TestMem mem;
  qzenv env{};
  env.sess_id = -1;
  for (const value_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", " << c.rec.size() << " bytes");
    const u16 types[1] = {c.code};
    bdta3* b = bdta3_create_with_col_data_ex(&env, &mem.obj, 1, types, 4, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    ntype t{};
    t.code = static_cast<decltype(t.code)>(c.code);
    t.len = c.declared;
    ASSERT_EQ(bdta3_from_msg(&env, &mem.obj, c.rec.data(), static_cast<u16>(c.rec.size()), b, 2, 0, &t, 0), c.rc);
    EXPECT_EQ(b->cols[0].data->null_flags[2], c.rc == 0 ? 1 : 0);
    if (c.rc == 0) {
      EXPECT_EQ(record_of(c.code, &b->cols[0], 2, c.declared), c.back.empty() ? c.rec : c.back);
    }
    bdta3_free2(&env, &mem.obj, b);
  }
  EXPECT_TRUE(mem.live.empty());
}
