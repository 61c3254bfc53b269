// The LOB record-form pack variant (round trips, cut forms refused), the
// redo-log type descriptors byte by byte, and the record-field self-check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

ntype T(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

TEST(DopPackLob, RecordFormRoundTrips) {
  TestMem mem;
  // The lengths run from an empty LOB to one far too long for the inline buffer, so both places
  // where a value may keep its bytes are used.
  for (u32 n : {0u, 5u, 100u, 3000u}) {
    nstr lob{};
    lob.data = lob.buf;
    std::string body(n, 'L');
    // A repeating alphabet makes a shifted or misplaced copy show up, which a run of one letter
    // would hide.
    for (u32 k = 0; k < n; ++k) body[k] = static_cast<char>('a' + k % 26);
    ASSERT_EQ(nblob_assign_const(&g_env, mem.m(), &lob, reinterpret_cast<const u8*>(body.data()), n), 0);
    const dop_data* node = reinterpret_cast<const dop_data*>(&lob);
    u32 size = dop_data_size_calc_with_lob_phy_rec(node, NTYPE_BLOB);
    // The extra 16 bytes hold a known pattern, so a write just past the stated size changes
    // out[size].
    std::vector<u8> out(size + 16, 0xEE);
    ASSERT_EQ(dop_data_pack_with_lob_phy_rec(out.data(), node, NTYPE_BLOB), size) << n;
    EXPECT_EQ(out[size], 0xEE);
    dop_data* back = nullptr;
    i32 code = 0;
    ASSERT_EQ(dop_data_unpack_with_lob_phy_rec_low(&g_env, mem.m(), out.data(), size, &back, &code), size) << n;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(code, NTYPE_BLOB);
    // LOB values are never "the same" as values: compare the in-row data.
    const nstr* bs = reinterpret_cast<const nstr*>(back);
    ASSERT_EQ(bs->len, lob.len) << n;
    // Up to NSTR_INLINE_MAX bytes lie in buf, and longer values lie behind data. The choice is
    // made by length for both the original and the copy.
    const u8* bb = bs->len <= NSTR_INLINE_MAX ? bs->buf : bs->data;
    const u8* lb = lob.len <= NSTR_INLINE_MAX ? lob.buf : lob.data;
    // The comparison takes in the kind, the data length and the data bytes. The other locator
    // fields are not compared.
    EXPECT_EQ(bb[NSTR_LOB_KIND], 1);
    EXPECT_EQ(std::memcmp(bb + NSTR_LOB_DATA_LEN, lb + NSTR_LOB_DATA_LEN, 4), 0) << n;
    EXPECT_EQ(std::memcmp(bb + NSTR_LOB_HDR_LEN, lb + NSTR_LOB_HDR_LEN, n), 0) << n;
    dop_data_free(&g_env, mem.m(), back, NTYPE_BLOB);
    // Every cut form is refused without reading past it.
    for (u32 cut = 0; cut < size; cut += 1 + size / 16) {
      // The cut bytes are copied into a vector of their own, so reading beyond the cut leaves its
      // storage instead of quietly finding the rest of the form.
      std::vector<u8> part(out.begin(), out.begin() + cut);
      // The last node was freed above, so the pointer is reset; the null check then shows that a
      // refusal hands nothing back.
      back = nullptr;
      EXPECT_EQ(dop_data_unpack_with_lob_phy_rec_low(&g_env, mem.m(), part.data(), cut, &back, &code), 0u) << cut;
      EXPECT_EQ(back, nullptr);
    }
    nstr_clear(&g_env, mem.m(), &lob);
  }
  // A LOB in a state without a value (3) carries no locator and comes
  // back so; it was written as an empty record form the reader refused.
  nstr marker{};
  marker.data = marker.buf;
  marker.state = DOP_STATE_SPECIAL;
  const dop_data* m = reinterpret_cast<const dop_data*>(&marker);
  u8 form[32];
  ASSERT_EQ(dop_data_size_calc_with_lob_phy_rec(m, NTYPE_CLOB), 14u);
  ASSERT_EQ(dop_data_pack_with_lob_phy_rec(form, m, NTYPE_CLOB), 14u);
  dop_data* got = nullptr;
  i32 rc = 0;
  ASSERT_EQ(dop_data_unpack_with_lob_phy_rec_low(&g_env, mem.m(), form, 14, &got, &rc), 14u);
  EXPECT_EQ(got->state, DOP_STATE_SPECIAL);
  EXPECT_EQ(reinterpret_cast<const nstr*>(got)->len, 0u);
  dop_data_free(&g_env, mem.m(), got, NTYPE_CLOB);
  // Other codes take the general form.
  dop_int i{1, 7};
  u8 buf[16];
  // The 10 bytes are a 2-byte code, a 4-byte state and the 4-byte value.
  ASSERT_EQ(dop_data_pack_with_lob_phy_rec(buf, reinterpret_cast<dop_data*>(&i), NTYPE_INT), 10u);
  dop_data* back = nullptr;
  i32 code = 0;
  // This reader is told no length, unlike the _low one, so its caller must already know that the
  // form is complete.
  ASSERT_EQ(dop_data_unpack_with_lob_phy_rec(&g_env, mem.m(), buf, &back, &code), 10u);
  EXPECT_EQ(reinterpret_cast<dop_int*>(back)->value, 7);
  dop_data_free(&g_env, mem.m(), back, NTYPE_INT);
  EXPECT_EQ(mem.blocks(), 0u);
}

// A LOB value whose locator has no record form has no form here: 0 and
// nothing written (it was written as an empty record form, which the
// reader refuses).
TEST(DopPackLob, LocatorsWithoutARecordFormAreRefused) {
  TestMem mem;
  nstr lob{};
  lob.data = lob.buf;
  ASSERT_EQ(nblob_assign_const(&g_env, mem.m(), &lob, reinterpret_cast<const u8*>("data"), 4), 0);
  // The bytes of a well-formed locator are copied out before the clear and serve as the pattern
  // for the damaged ones. Four data bytes keep it short enough to lie inline.
  const std::vector<u8> good(lob.buf, lob.buf + lob.len);
  nstr_clear(&g_env, mem.m(), &lob);
  std::vector<u8> unknown_kind = good, long_in_row = good;
  unknown_kind[NSTR_LOB_KIND] = 9;
  long_in_row[NSTR_LOB_DATA_LEN] = 200;  // more in-row bytes than the locator holds
  const struct {
    const char* what;
    std::vector<u8> locator;
  } cases[] = {
      {"shorter than its header", std::vector<u8>(good.begin(), good.begin() + 20)},
      {"of no known kind", unknown_kind},
      {"with in-row data past its bytes", long_in_row},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nstr v{};
    v.data = v.buf;
    // Stored as plain binary so that the damaged locator goes in unchanged; nblob_assign_const
    // would build a proper header around it.
    ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), &v, c.locator.data(), static_cast<u32>(c.locator.size()), "t",
                                        1),
              0);
    const dop_data* node = reinterpret_cast<const dop_data*>(&v);
    // The 8 spare bytes keep the vector from being empty even if the size function answers 0, so
    // the whole-buffer comparison has something to check.
    std::vector<u8> out(dop_data_size_calc_with_lob_phy_rec(node, NTYPE_BLOB) + 8, 0xEE);
    EXPECT_EQ(dop_data_pack_with_lob_phy_rec(out.data(), node, NTYPE_BLOB), 0u);
    EXPECT_EQ(out, std::vector<u8>(out.size(), 0xEE));
    nstr_clear(&g_env, mem.m(), &v);
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(DopPackLob, RedoLogTypeDescriptors) {
  struct {
    ntype t;
    const u32* flags;
    // Sets 0x40 in the code byte: code 1 becomes 0x41.
    u32 bit6;
    // Sets 0x80 in the code byte when no flags word is given, so code 2 becomes 130. It has no
    // effect on the VARCHAR with scale 0, which is written as the bare code.
    i32 marked;
    // Lengths follow the code low byte first, so 300 is 0x2C, 0x01. Code 25 writes its length and
    // scale as one byte each, while code 9 writes neither.
    std::vector<u8> bytes;
    // Does not tell whether a length is written: code 0 with length 300 takes three bytes and
    // still reports 0.
    i32 flag;
  } cases[] = {
      {T(7, 4), nullptr, 0, 0, {0x07}, 0},
      {T(0, 300), nullptr, 0, 0, {0x00, 0x2C, 0x01}, 0},
      {T(1, 20), nullptr, 1, 0, {0x41, 0x14, 0x00}, 1},
      {T(17, 8), nullptr, 0, 0, {0x11, 0x08, 0x00}, 0},
      {T(2, 40, 8), nullptr, 0, 1, {130, 0x28, 0x00}, 1},
      {T(2, 40, 8), nullptr, 0, 0, {0x02, 0x28, 0x00}, 1},
      {T(2, 40, 0), nullptr, 0, 1, {0x02}, 0},
      {T(25, 18, 4), nullptr, 0, 0, {0x19, 18, 4}, 1},
      {T(9, 18, 4), nullptr, 0, 0, {0x09}, 0},
  };
  for (const auto& c : cases) {
    // The longest descriptor here is 3 bytes, so out[n] stays inside the array and can show an
    // overrun.
    u8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    u32 n = dop_ntype_pack_for_rlog2(out, c.flags, &c.t, c.bit6, c.marked);
    ASSERT_EQ(n, c.bytes.size()) << c.t.code;
    EXPECT_EQ(std::vector<u8>(out, out + n), c.bytes) << c.t.code;
    EXPECT_EQ(out[n], 0xEE);
    i32 flag = 0;
    EXPECT_EQ(dop_calc_ntype_len_for_rlog2(&c.t, &flag), n);
    EXPECT_EQ(flag, c.flag) << c.t.code;
  }
  u32 on = 1, off = 0;
  ntype vc8 = T(2, 40, 8), in = T(7, 4);
  u8 out[4];
  dop_ntype_pack_for_rlog2(out, &off, &vc8, 0, 1);
  EXPECT_EQ(out[0], 0x02);  // the flags word decides when given
  // The flags word sets the mark although the marked argument is 0: 0x80 | 7 is 0x87.
  dop_ntype_pack_for_rlog2(out, &on, &in, 0, 0);
  EXPECT_EQ(out[0], 0x87);
}

TEST(DopPackLob, RecordFieldSelfCheck) {
  // A local environment, because this test sets flag bits that the tests sharing g_env should not
  // see.
  qzenv env = qz_test::make_env();
  env.flags = 0x400 | 0x1;
  dop_int v{1, 42};
  ntype in = T(7, 4);
  u8 field[4] = {42, 0, 0, 0};
  EXPECT_EQ(dop_to_rec_fld_validate(&env, &in, reinterpret_cast<dop_data*>(&v), field, 4, 0), 1);
  ntype dec = T(9, 10, 2);
  dop_dec d{};
  d.state = 1;
  EXPECT_EQ(dop_to_rec_fld_validate(&env, &dec, reinterpret_cast<dop_data*>(&d), field, 3, 0), 1);
  nstr s{};
  s.state = 1;
  s.len = 3;
  std::memcpy(s.buf, "abc", 3);
  s.data = s.buf;
  ntype vc = T(2, 10);
  EXPECT_EQ(dop_to_rec_fld_validate_same(&env, &vc, reinterpret_cast<dop_data*>(&s),
                                         reinterpret_cast<const u8*>("abc"), 3, 0),
            1);
  EXPECT_EQ(env.flags, 0x401u);  // the flag word comes back as it was
  // Without an environment or a field the answer is still 1, though the node holds "abc". A result
  // of 1 therefore does not prove that a comparison took place.
  EXPECT_EQ(dop_to_rec_fld_validate(nullptr, &vc, reinterpret_cast<dop_data*>(&s), nullptr, 0, 3), 1);
}

TEST(DopPackLob, BindFormTexts) {
  struct {
    u16 code;
    // Built with explicit lengths because the bytes contain zeros. For the string codes 2 and 100
    // the first two bytes are the blank count, low byte first. The literal before "abc" is split,
    // since the hex escape would otherwise swallow those letters as digits.
    std::string bytes;
    // Small integers arrive as 4 bytes and are range-checked: for code 5, 0x80 alone is 128 and
    // overflows, while 0xFFFFFF80 is -128 and passes.
    i32 rc;
    std::string text;
  } cases[] = {
      {2, std::string("\x03\x00" "abc", 5), 0, "abc"},
      {100, std::string("\x00\x00z", 3), 0, "z"},
      {2, std::string("\x00\x00", 2), EC_FAIL_TO_CAST_STRING, ""},
      {7, std::string("\xFF\xFF\xFF\xFF", 4), 0, "-1"},
      {7, std::string(8, '\0'), EC_INVALID_NUMBER, ""},
      {5, std::string("\x80\x00\x00\x00", 4), EC_DATA_OVERFLOW, ""},
      {5, std::string("\x80\xFF\xFF\xFF", 4), 0, "-128"},
      {6, std::string("\x00\x80\x00\x00", 4), 0, "-32768"},
      {13, std::string("\x02\x00\x00\x00", 4), EC_DATA_OVERFLOW, ""},
      {13, std::string("\x01\x00\x00\x00", 4), 0, "1"},
      {8, std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8), 0, "-9223372036854775808"},
      {18, std::string("\x0A\xFF", 2), 0, "0x0AFF"},
      {18, "", EC_FAIL_TO_CAST_STRING, ""},
      {28, std::string(11, '\0'), EC_INVALID_ROWID, ""},
      {14, std::string(4, '\0'), EC_INVALID_DATETIME_VALUE, ""},
      {105, std::string(24, '\0'), EC_INVALID_INTERVAL_DATA, ""},
      {112, std::string(9, '\0') + "\x0F" + std::string(2, '\0'), EC_INVALID_INTERVAL_DATA, ""},
      {9, std::string(23, '\x01'), EC_FAIL_TO_CAST_STRING, ""},
      {54, "xyz", 0, ""},
  };
  // The text goes into exactly the 2 x len + 131 bytes the header asks
  // for, with a fence right after.
  qz_test::fenced_room fence(4096);
  for (const auto& c : cases) {
    char* text = reinterpret_cast<char*>(fence.last(2 * c.bytes.size() + 131));
    u32 n = 99, blanks = 99;
    const u8* b = reinterpret_cast<const u8*>(c.bytes.data());
    // Gives the empty case a real address with length 0. A null pointer is a different input,
    // accepted with 0 further down.
    u8 dummy = 0;
    i32 rc = dop_data_unpack_for_bp(&g_env, nullptr, c.bytes.empty() ? &dummy : b, c.code,
                                    static_cast<u32>(c.bytes.size()), text, &n, &blanks);
    ASSERT_EQ(rc, c.rc) << c.code;
    // After an error the text and its length carry no meaning, so they are not checked.
    if (rc) continue;
    EXPECT_EQ(std::string(text, n), c.text) << c.code;
  }
  u32 n = 0, blanks = 0;
  char text[200];
  // The blank count of 5 is reported apart from the two letters and is not written out as spaces.
  ASSERT_EQ(dop_data_unpack_for_bp(&g_env, nullptr, reinterpret_cast<const u8*>("\x05\x00" "ab"), 2, 4, text, &n, &blanks),
            0);
  EXPECT_EQ(blanks, 5u);
  EXPECT_EQ(dop_data_unpack_for_bp(&g_env, nullptr, nullptr, 2, 4, text, &n, &blanks), 0);
  // A valid year-month interval and a DATE written through the record form.
  interval_ym iv{1, 2, (1u << 8) | (2u << 4)};
  u8 ivb[12];
  std::memcpy(ivb, &iv, 12);
  ASSERT_EQ(dop_data_unpack_for_bp(&g_env, nullptr, ivb, 112, 12, text, &n, &blanks), 0);
  EXPECT_GT(n, 0u);
}

}  // namespace
