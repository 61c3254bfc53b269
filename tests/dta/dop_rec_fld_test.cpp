// Record fields: the bytes and widths of every field form, the string and
// range checks, LOB locators, NULL fields, and round trips of random
// values through write and read, written into exactly the room they take.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dta/dop_data.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

// One environment serves every call in these tests. It is built before main runs and no test
// changes it.
qzenv g_env = qz_test::make_env();

ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// A node big enough for every kind.
struct Node {
  // The same bytes are viewed as a dop_data, an nstr or a numeric node, so they are aligned to 8
  // for the i64 and pointer members. All views start at b, so writing through one overwrites the
  // others.
  alignas(8) u8 b[96] = {};
  dop_data* d() { return reinterpret_cast<dop_data*>(b); }
  nstr* s() { return reinterpret_cast<nstr*>(b); }
  // Points the string at its own buffer. A copied Node would still point into the original's
  // buffer, so tests pass nodes by address.
  Node() { s()->data = s()->buf; }
};

// The field written into a room of `room` bytes with a fence right after.
std::vector<u8> write(const dop_data* n, const ntype& t, i32* rc, i32 flag = 0, u32 room = 256) {
  // The room is shared by all calls, so the result is copied into a vector before the next call
  // reuses it. Taking the last `room` bytes puts the fence directly behind them: one byte too many
  // hits it.
  static qz_test::fenced_room fence(1 << 16);
  u8* out = fence.last(room);
  u16 len = 0;
  *rc = dop_to_rec_fld_inner(&g_env, out, n, &t, &len, flag);
  // On an error the length is not used and the result is empty, which is why the failing cases
  // expect an empty byte list.
  return std::vector<u8>(out, out + (*rc == 0 ? len : 0));
}

std::vector<u8> V(std::initializer_list<int> l) { return std::vector<u8>(l.begin(), l.end()); }

}  // namespace

TEST(DopRecFld, StringForms) {
  TestMem mem;
  struct Case {
    ntype type;
    const char* text;
    // Blanks held only as a count behind the text. In the VARCHAR(4) case 3 letters and 3 counted
    // blanks make 6, and the surplus blanks are dropped without an error; the four letters of
    // "abcd" in VARCHAR(3) are refused instead.
    u32 extra_blanks;
    i32 rc;
    const char* bytes;
    // The length is stated because expected bytes can contain zeros, as in the padded four-byte
    // image of code 17.
    u32 n;
  } cases[] = {
      {T(0, 5), "ab ", 0, 0, "ab   ", 5},     {T(2, 4), "abc", 3, 0, "abc ", 4},
      {T(2, 3), "abcd", 0, EC_STRING_TRUNCATED, "", 0},
      {T(0, 0), "", 0, EC_STRING_TRUNCATED, "", 0},  // CHAR of length 0 with flag 0
      {T(2, 0), "ab", 2, 0, "ab  ", 4},           // VARCHAR of length 0: unbounded
      {T(1, 10), "ab  ", 0, 0, "ab", 2},          {T(17, 4), "\x01\x02", 0, 0, "\x01\x02\0\0", 4},
      {T(18, 4), "\x01 ", 0, 0, "\x01 ", 2},       {T(18, 1), "\x01 ", 0, EC_STRING_TRUNCATED, "", 0},
  };
  for (const Case& c : cases) {
    Node n;
    const u32 len = static_cast<u32>(strlen(c.text)) + (c.type.code == 17 ? 2 : 0);
    // Codes 17 and 18 are assigned as binary, so a trailing 0x20 is data: "\x01 " takes two bytes
    // under code 18 and does not fit a length of 1.
    if (c.type.code == 17 || c.type.code == 18)
      ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), n.s(), reinterpret_cast<const u8*>(c.text),
                                          c.type.code == 17 ? 2 : len, "t", 1), 0);
    else
      ASSERT_EQ(nstr_assign_const_ex2_no_clear_fl(&g_env, mem.m(), n.s(), reinterpret_cast<const u8*>(c.text), len,
                                                  c.extra_blanks, "t", 1), 0);
    // Starts as neither success nor an expected code, so a call that leaves it unset fails the
    // check.
    i32 rc = 1;
    const std::vector<u8> got = write(n.d(), c.type, &rc);
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string(c.bytes, c.n)) << c.text;
  }
}

TEST(DopRecFld, FixedForms) {
  struct Case {
    u16 code;
    i64 v;
    i32 rc;
    std::vector<u8> bytes;
  } cases[] = {
      {3, 7, 0, V({1})},           {5, -2, 0, V({0xFE})},       {5, 128, EC_DATA_OVERFLOW, {}},
      {6, 40000, EC_DATA_OVERFLOW, {}}, {6, -2, 0, V({0xFE, 0xFF})}, {7, 7, 0, V({7, 0, 0, 0})},
      {13, 0x101, 0, V({1})},
  };
  for (const Case& c : cases) {
    // The value is held as 32 bits whatever the field's width, so the range check falls to the
    // writer: 128 does not fit one signed byte, and 40000 exceeds the 32767 of two.
    dop_int n{1, static_cast<i32>(c.v)};
    i32 rc = 1;
    EXPECT_EQ(write(reinterpret_cast<dop_data*>(&n), T(c.code), &rc), c.bytes) << c.code << " " << c.v;
    EXPECT_EQ(rc, c.rc) << c.code;
  }
  dop_rowid rid{};
  rid.state = 1;
  // The three parts are written high byte first in 2, 4 and 6 bytes: 1 becomes 0,1, then 2 becomes
  // 0,0,0,2, and 3 becomes 0,0,0,0,0,3.
  qzrd r{1, 2, 3};
  std::memcpy(rid.value, &r, sizeof r);
  i32 rc = 1;
  EXPECT_EQ(write(reinterpret_cast<dop_data*>(&rid), T(28), &rc), V({0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3}));
  Node back;
  const std::vector<u8> undef(12, 0xFF);
  // The temporary type lives until the end of the full expression, so its address is valid for
  // this call and must not be kept after it.
  ASSERT_EQ(dop_from_rec_fld(&g_env, nullptr, undef.data(), 12, back.d(), &(const ntype&)T(28)), 0);
  EXPECT_EQ(reinterpret_cast<dop_rowid*>(back.d())->value[8], 0xFF);  // row -1
  // The row number takes six bytes in the field but eight in the node. All ones must widen to -1,
  // not to 2^48 - 1.
  i64 row;
  std::memcpy(&row, reinterpret_cast<dop_rowid*>(back.d())->value + 8, 8);
  EXPECT_EQ(row, -1);
  dop_int nul{DOP_STATE_NULL2, 1};
  // An arbitrary mark: the writer reports success for a NULL without setting a length, so the
  // caller has to test for NULL itself. The unchecked writer signals it by returning 0xFFFF.
  u16 len = 77;
  u8 out[4];
  EXPECT_EQ(dop_to_rec_fld_inner(&g_env, out, reinterpret_cast<dop_data*>(&nul), &(const ntype&)T(7), &len, 0), 0);
  EXPECT_EQ(len, 77);  // nothing written, length untouched
  EXPECT_EQ(dop_to_urec_fld(&g_env, out, reinterpret_cast<dop_data*>(&nul), &(const ntype&)T(7)), 0xFFFFu);
}

TEST(DopRecFld, NullFieldForEveryCode) {
  TestMem mem;
  for (u16 code = 0; code <= 28; ++code) {
    if (code == 4) continue;
    Node n;
    // Begins as a node with a value, so the NULL state checked below must come from the call.
    n.d()->state = 1;
    const ntype t = T(code, 10);
    // The data pointer is null: the length marker alone must decide, before any byte is read.
    ASSERT_EQ(dop_from_rec_fld(&g_env, mem.m(), nullptr, DOP_REC_FLD_NULL, n.d(), &t), 0) << code;
    EXPECT_TRUE(DOP_IS_NULL(n.d()->state)) << code;
  }
}

TEST(DopRecFld, ShortFieldsAreRefused) {
  const u8 bytes[24] = {};
  for (u16 code : {3, 6, 7, 8, 11, 14, 16, 20, 21, 23, 27, 28}) {
    Node n;
    const ntype t = T(code);
    // Length 0 is not the NULL marker. These codes need a certain number of bytes, so an empty
    // field is an error and not a NULL or a zero.
    EXPECT_EQ(dop_from_rec_fld(&g_env, nullptr, bytes, 0, n.d(), &t), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION)
        << code;
  }
}

TEST(DopRecFld, LobFields) {
  TestMem mem;
  // Thirteen bytes come before the data, and the 10 at index 9 is the data length, low byte first:
  // 13 + 10 = 23.
  u8 rec[23] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 10, 0, 0, 0};
  for (int i = 0; i < 10; ++i) rec[13 + i] = static_cast<u8>('0' + i);
  Node n;
  const ntype blob = T(NTYPE_BLOB);
  ASSERT_EQ(dop_from_rec_fld(&g_env, mem.m(), rec, 23, n.d(), &blob), 0);
  EXPECT_EQ(n.s()->len, 57u);
  EXPECT_TRUE(dop_lob_is_in_row(n.d()));
  i32 rc = 1;
  const std::vector<u8> again = write(n.d(), blob, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(again, std::vector<u8>(rec, rec + 23));
  u32 out_len = 0;
  std::vector<u8> mem_form(80);
  // The same node gives 57 bytes with the fifth argument 1 and 23 with 0. For a type that is not a
  // LOB, the length comes back as the last argument, 5.
  ASSERT_EQ(dop_to_rec_blob_fld(&g_env, mem_form.data(), n.d(), NTYPE_BLOB, 1, 1, &out_len, 5), 0);
  EXPECT_EQ(out_len, 57u);
  ASSERT_EQ(dop_to_rec_blob_fld(&g_env, mem_form.data(), n.d(), NTYPE_BLOB, 0, 1, &out_len, 5), 0);
  EXPECT_EQ(out_len, 23u);
  ASSERT_EQ(dop_to_rec_blob_fld(&g_env, mem_form.data(), n.d(), NTYPE_INT, 0, 1, &out_len, 5), 0);
  EXPECT_EQ(out_len, 5u);
  Node bad;
  // Twelve bytes end one short of the 13 that precede the data. Only n is cleared below, so the
  // final block count also shows that the refused read left nothing allocated.
  EXPECT_EQ(dop_from_rec_fld(&g_env, mem.m(), rec, 12, bad.d(), &blob), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  nstr_clear(&g_env, mem.m(), n.s());
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(DopRecFld, RandomRoundTrips) {
  TestMem mem;
  std::mt19937_64 rng(37);
  for (int i = 0; i < 2000; ++i) {
    const u16 codes[] = {3, 5, 6, 7, 8, 10, 11, 13, 0, 2, 17, 18, 9, 24, 25};
    const u16 code = codes[rng() % (sizeof codes / sizeof codes[0])];
    ntype t = T(code, 20);
    Node n;
    const u64 r = rng();
    switch (code) {
      // Only 0 and 1 survive a one-byte field of these codes, as any other value would not read
      // back the same. The next cases narrow r likewise, so no value is out of range.
      case 3: case 13: reinterpret_cast<dop_int*>(n.d())->value = static_cast<i32>(r & 1); break;
      case 5: reinterpret_cast<dop_int*>(n.d())->value = static_cast<i8>(r); break;
      case 6: reinterpret_cast<dop_int*>(n.d())->value = static_cast<i16>(r); break;
      case 7: case 10: reinterpret_cast<dop_int*>(n.d())->value = static_cast<i32>(r); break;
      case 8: case 11: reinterpret_cast<dop_int64*>(n.d())->value = static_cast<i64>(r); break;
      case 9: case 24: case 25: {
        t.len = code == 24 ? 9 : 18;
        t.scale = static_cast<u16>(r % 4);
        // The shift leaves 56 bits, so v is never negative. The remainder keeps code 24 to nine
        // digits, matching its length of 9.
        const i64 v = static_cast<i64>(r >> 8) % (code == 24 ? 1000000000LL : 1000000000000000000LL);
        xdec_from_dec_int64(dop_xdec(reinterpret_cast<dop_dec*>(n.d())), v, t.scale);
        break;
      }
      default: {
        std::string s(r % 30, 'x');
        for (char& ch : s) ch = static_cast<char>(rng() % 4 == 0 ? ' ' : 'a' + rng() % 26);
        ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), n.s(), reinterpret_cast<const u8*>(s.data()),
                                            static_cast<u32>(s.size()), "t", 1), 0);
        // Codes 0 and 2 hold trailing blanks as a count; for 17 and 18 they stay data. The text
        // has at most 29 bytes, so a length of 30 fits it.
        if (code <= 2) nstr_trunc_value(&g_env, mem.m(), n.s(), n.s()->len);  // blanks to a count
        t.len = 30;
        break;
      }
    }
    n.d()->state = 1;
    // Written into exactly the length the value takes, checked and not.
    u16 need = 0;
    // The computed length becomes the room for the write, so an estimate that is too small makes
    // the writer run into the fence.
    ASSERT_EQ(dop_get_rec_len(n.d(), &t, &need), 0);
    i32 rc = 1;
    const std::vector<u8> bytes = write(n.d(), t, &rc, 0, need);
    ASSERT_EQ(rc, 0) << code;
    EXPECT_EQ(need, bytes.size()) << code;
    if (code != 0 && code != 17 && code != 24 && code != 25) {  // no padding, no scaled integer forms
      static qz_test::fenced_room unchecked(1 << 16);
      EXPECT_EQ(dop_to_urec_fld(&g_env, unchecked.last(need), n.d(), &t), need) << code;
    }
    Node back;
    ASSERT_EQ(dop_from_rec_fld(&g_env, mem.m(), bytes.data(), static_cast<u32>(bytes.size()), back.d(), &t), 0);
    i32 rc2 = 1;
    // The second image is compared, not the nodes: padding can change how a value is held, for
    // instance its blank count, while the bytes must stay the same.
    EXPECT_EQ(write(back.d(), t, &rc2), bytes) << code;
    // Only string nodes may be cleared. In a numeric node the same bytes hold a number, which
    // would be taken for string members.
    if (code == 0 || code == 2 || code == 17 || code == 18) {
      nstr_clear(&g_env, mem.m(), n.s());
      nstr_clear(&g_env, mem.m(), back.s());
    }
  }
  EXPECT_EQ(mem.blocks(), 0u);
}
