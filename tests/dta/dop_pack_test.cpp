// Pack forms: the general, simple, redo-log and bind-parameter bytes of
// typical values, every size function against the bytes written, round
// trips through the readers (state, length and blanks given back, or the
// simple form refused), and the bounded readers on cut forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

qzenv g_env = qz_test::make_env();

struct Node {
  alignas(8) u8 b[96] = {};
  dop_data* d() { return reinterpret_cast<dop_data*>(b); }
  nstr* s() { return reinterpret_cast<nstr*>(b); }
  Node() { s()->data = s()->buf; }
};

std::vector<u8> V(std::initializer_list<int> l) { return std::vector<u8>(l.begin(), l.end()); }

}  // namespace

TEST(DopPack, TypicalBytes) {
  TestMem mem;
  Node i7;
  i7.d()->state = 1;
  reinterpret_cast<dop_int*>(i7.d())->value = 7;
  u8 out[128];
  ASSERT_EQ(dop_data_pack(out, nullptr, i7.d(), NTYPE_INT), 10u);
  EXPECT_EQ(std::vector<u8>(out, out + 10), V({7, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
  Node nul;
  ASSERT_EQ(dop_data_pack(out, nullptr, nul.d(), NTYPE_VARCHAR), 6u);
  EXPECT_EQ(std::vector<u8>(out, out + 6), V({2, 0, 0, 0, 0, 0}));
  ASSERT_EQ(dop_data_pack_for_rlog2(&g_env, out, i7.d(), NTYPE_INT), 5u);
  EXPECT_EQ(out[0], 0x87);
  ASSERT_EQ(dop_data_pack_for_rlog2(&g_env, out, nul.d(), NTYPE_INT), 1u);
  EXPECT_EQ(out[0], 0x07);
  // A VARCHAR holding its blanks as bytes; one with counted blanks has no
  // simple form (see FormsGiveBackStateLengthAndBlanks).
  Node ab;
  ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), ab.s(), reinterpret_cast<const u8*>("ab  "), 4, "t", 1), 0);
  ASSERT_EQ(dop_data_pack_simple(&g_env, out, ab.d(), NTYPE_VARCHAR), 6u);
  EXPECT_EQ(std::vector<u8>(out, out + 6), V({4, 0, 'a', 'b', ' ', ' '}));
  Node back;
  i32 code = 1;
  ASSERT_EQ(dop_data_unpack_simple(&g_env, mem.m(), out, NTYPE_VARCHAR, back.d(), &code), 6u);
  EXPECT_EQ(back.s()->len, 4u);
  EXPECT_EQ(back.s()->n_blank, 0u);
  Node txt;
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), txt.s(), reinterpret_cast<const u8*>("abcdefghij"), 10, "t", 1), 0);
  ASSERT_EQ(dop_data_pack_tail_for_bp(out, txt.d(), NTYPE_VARCHAR, 11), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 2, 9), "abc...hij");
}

namespace {

// A form written into a room of exactly the size its size function
// states, with a fence right after it; the bytes written.
std::vector<u8> fenced(u32 size, const std::function<u32(u8*)>& write) {
  static qz_test::fenced_room room(1 << 16);
  u8* at = room.last(size);
  const u32 n = write(at);
  EXPECT_EQ(n, size);
  return std::vector<u8>(at, at + (n < size ? n : size));
}

// A datetime of the code in its canonical form: no zone (1000) for the
// kinds without one, the empty value's date for the TIME kinds,
// microseconds for the kinds below nanosecond precision.
void put_datetime(std::mt19937_64& rng, u16 code, u8* node) {
  qztime t{};
  const bool time_only = code == NTYPE_TIME || code == NTYPE_TIME_TZ;
  t.year = static_cast<i16>(time_only ? 1900 : 1 + rng() % 9999);
  t.month = static_cast<u8>(time_only ? 1 : 1 + rng() % 12);
  t.day = static_cast<u8>(time_only ? 1 : 1 + rng() % 28);
  if (code != NTYPE_DATE) {
    t.hour = static_cast<u8>(rng() % 24);
    t.minute = static_cast<u8>(rng() % 60);
    t.second = static_cast<u8>(rng() % 60);
    const u32 ns = code >= NTYPE_DATETIME2 ? rng() % 1000000000 : rng() % 1000000 * 1000;
    t.frac_lo[0] = static_cast<u8>(ns);
    t.frac_lo[1] = static_cast<u8>(ns >> 8);
    t.frac_lo[2] = static_cast<u8>(ns >> 16);
    t.frac_hi = static_cast<u8>(ns >> 24);
  }
  const bool zoned = code == NTYPE_TIME_TZ || code == NTYPE_DATETIME_TZ || code == NTYPE_DATETIME2_TZ;
  t.tz = static_cast<i16>(zoned ? static_cast<i32>(rng() % 1620) - 779 : 1000);
  std::memcpy(node + 4, &t, sizeof t);
}

}  // namespace

// Every form of random values of each code, written into a fenced room of
// exactly its size function's answer, read back and written again to the
// same bytes; cut forms are refused by the bounded readers.
TEST(DopPack, SizesEqualBytesAndRoundTrips) {
  TestMem mem;
  std::mt19937_64 rng(123);
  const u16 codes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  for (int i = 0; i < 3000; ++i) {
    const u16 code = codes[rng() % (sizeof codes / sizeof codes[0])];
    Node n;
    const u64 r = rng();
    if (code <= 2 || code == 17 || code == 18) {
      std::string s(r % 70, 'q');
      for (char& c : s) c = static_cast<char>(rng() % 3 == 0 ? ' ' : 'a' + rng() % 26);
      // Trailing blanks become a count, or (binaries, half the VARCHARs) stay bytes.
      const bool counted = code <= 1 || (code == 2 && rng() % 2 == 0);
      const auto* b = reinterpret_cast<const u8*>(s.data());
      const u32 len = static_cast<u32>(s.size());
      ASSERT_EQ(counted ? nstr_assign_const_ex_fl(&g_env, mem.m(), n.s(), b, len, "t", 1)
                        : binary_assign_const_ex_fl(&g_env, mem.m(), n.s(), b, len, "t", 1),
                0);
    } else if (code == 9 || code == 24 || code == 25) {
      xdec_from_dec_int64(dop_xdec(reinterpret_cast<dop_dec*>(n.d())), static_cast<i64>(r >> 4) % 100000000000LL, 3);
    } else if (code == 20 || code == 21) {
      // interval words as they lie; only sizes and raw round trips matter here
      for (int k = 0; k < 24; ++k) n.b[4 + k] = static_cast<u8>(rng());
    } else if (code == 28) {
      const qzrd rd{static_cast<u16>(r), static_cast<u32>(r >> 16), static_cast<i64>(r >> 40)};
      std::memcpy(n.b + 8, &rd, sizeof rd);
    } else if (code >= 14 && code <= 27) {
      put_datetime(rng, code, n.b);
    } else {
      std::memcpy(n.b + 8, &r, 8);
      std::memcpy(n.b + 4, &r, 4);
      if (code == 3 || code == 13) n.b[4] &= 1, std::memset(n.b + 5, 0, 3);
      if (code == 5) std::memset(n.b + 5, n.b[4] & 0x80 ? 0xFF : 0, 3);
      if (code == 6) std::memset(n.b + 6, n.b[5] & 0x80 ? 0xFF : 0, 2);
    }
    n.d()->state = rng() % 8 == 0 ? DOP_STATE_NULL2 : 1;
    SCOPED_TRACE(code);
    const std::vector<u8> out =
        fenced(dop_data_pack_get_len(n.d(), code), [&](u8* p) { return dop_data_pack(p, nullptr, n.d(), code); });
    const u32 g = static_cast<u32>(out.size());
    ASSERT_EQ(g, dop_data_size_calc(n.d(), code));
    dop_data* got = nullptr;
    i32 c = 0;
    ASSERT_EQ(dop_data_unpack_low(&g_env, mem.m(), out.data(), g, &got, &c), g);
    ASSERT_NE(got, nullptr);
    std::vector<u8> again(256);
    ASSERT_EQ(dop_data_pack(again.data(), nullptr, got, code == 24 || code == 25 ? 9 : code), g);
    EXPECT_EQ(std::vector<u8>(again.begin() + 2, again.begin() + g), std::vector<u8>(out.begin() + 2, out.end()));
    if (code <= 2 || code == 17 || code == 18) nstr_clear(&g_env, mem.m(), reinterpret_cast<nstr*>(got));
    mem.obj.free(&g_env, mem.obj.ctx, got);
    // Cut forms are refused by the bounded reader.
    if (g > 6) {
      EXPECT_EQ(dop_data_unpack_low(&g_env, mem.m(), out.data(), g - 1, &got, &c), 0u);
      EXPECT_EQ(c, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    }
    const std::vector<u8> simple = fenced(dop_data_size_calc_simple(n.d(), code),
                                          [&](u8* p) { return dop_data_pack_simple(&g_env, p, n.d(), code); });
    const u32 sz = static_cast<u32>(simple.size());
    // Only a VARCHAR with counted blanks has no simple form here.
    EXPECT_EQ(sz == 0, code == 2 && n.s()->n_blank != 0 && n.d()->state == 1);
    Node back;
    if (sz > 2) {
      ASSERT_EQ(dop_data_unpack_simple_low(&g_env, mem.m(), simple.data(), sz, code, back.d(), &c), sz);
      EXPECT_EQ(dop_data_pack_simple(&g_env, again.data(), back.d(), code), sz);
      EXPECT_EQ(std::vector<u8>(again.begin(), again.begin() + sz), simple);
      EXPECT_EQ(dop_data_unpack_simple_low(&g_env, mem.m(), simple.data(), sz - 1, code, back.d(), &c), 0u);
    }
    if (code <= 2 || code == 17 || code == 18) nstr_clear(&g_env, mem.m(), back.s());
    fenced(dop_data_size_calc_for_rlog2(n.d(), code),
           [&](u8* p) { return dop_data_pack_for_rlog2(&g_env, p, n.d(), code); });
    fenced(dop_data_pack_calc_size_for_bp(n.d(), code), [&](u8* p) { return dop_data_pack_for_bp(p, n.d(), code); });
    n.d()->state = 1;  // the buffer of a value made NULL above goes back too
    if (code <= 2 || code == 17 || code == 18) nstr_clear(&g_env, mem.m(), n.s());
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

// Each form gives back the state, length and blanks it was given: the
// general form every state (string kinds in state 3 came back as values;
// they carry no bytes there and come back empty, as they are made; a
// decimal in state 3 holding none was refused by the reader); the simple
// form NULL and values, refusing (0, nothing written) what its reader
// would give back otherwise.
TEST(DopPack, FormsGiveBackStateLengthAndBlanks) {
  TestMem mem;
  struct Case {
    u16 code;
    u32 state;
    std::string bytes;  // string kinds: the stored bytes
    u32 blanks;
    bool simple;  // the simple form takes it
  };
  const std::vector<Case> cases = {
      {NTYPE_CHAR, 3, "", 0, false},
      {NTYPE_VARCHAR, 3, "", 0, false},
      {NTYPE_BINARY, 3, "", 0, false},
      {NTYPE_VARBINARY, 3, "", 0, false},
      {NTYPE_VARCHAR, 3, "abc", 2, false},
      {NTYPE_VARBINARY, 3, std::string(60, 'q'), 0, false},  // comes back empty: no buffer to lose
      {NTYPE_INT, 3, "", 0, false},
      {NTYPE_DEC, 3, "", 0, false},
      {NTYPE_INT, DOP_STATE_NULL2, "", 0, true},
      {NTYPE_VARCHAR, 1, "abc", 2, false},  // read back as 5 bytes and no blanks before
      {NTYPE_VARCHAR, 1, "abc  ", 0, true},
      {NTYPE_CHAR, 1, "abc", 2, true},
      {NTYPE_VARCHAR2, 1, "abc", 0x10000, false},
      {NTYPE_CHAR, 1, std::string(0xFFFB, 'c'), 0, true},
      {NTYPE_CHAR, 1, std::string(0xFFFC, 'c'), 0, false},  // a length of 0xFFFE read as NULL
      {NTYPE_VARBINARY, 1, std::string(0xFFFD, 'b'), 0, true},
      {NTYPE_VARBINARY, 1, std::string(0xFFFE, 'b'), 0, false},
      {NTYPE_VARCHAR, 1, std::string(0x10000, 'v'), 0, false},  // the length wrapped to 0
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const bool text = c.code <= 2 || c.code == 17 || c.code == 18;
    Node n;
    if (text) {
      ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), n.s(), reinterpret_cast<const u8*>(c.bytes.data()),
                                          static_cast<u32>(c.bytes.size()), "t", 1), 0);
      n.s()->n_blank = c.blanks;
    } else {
      std::memset(n.b, 0, sizeof n.b);
      if (c.code == NTYPE_INT) reinterpret_cast<dop_int*>(n.d())->value = 77;
    }
    n.d()->state = c.state;
    // A string holds bytes only as a value.
    const std::string bytes = c.state == DOP_STATE_VALUE ? c.bytes : "";
    const u32 blanks = c.state == DOP_STATE_VALUE ? c.blanks : 0;
    auto same = [&](const dop_data* back) {
      if (!text) return;
      const nstr* b = reinterpret_cast<const nstr*>(back);
      EXPECT_EQ(b->len, bytes.size());
      EXPECT_EQ(b->n_blank, blanks);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(nstr_bytes(b)), b->len), bytes);
    };
    // General form.
    std::vector<u8> out(dop_data_pack_get_len(n.d(), c.code) + 1, 0xEE);
    const u32 g = dop_data_pack(out.data(), nullptr, n.d(), c.code);
    ASSERT_EQ(g + 1, out.size());
    dop_data* got = nullptr;
    i32 rc = 0;
    ASSERT_EQ(dop_data_unpack_low(&g_env, mem.m(), out.data(), g, &got, &rc), g);
    EXPECT_EQ(got->state, c.state);
    if (c.code == NTYPE_INT && !DOP_IS_NULL(c.state)) { EXPECT_EQ(reinterpret_cast<dop_int*>(got)->value, 77); }
    if (!DOP_IS_NULL(c.state)) same(got);
    dop_data_free(&g_env, mem.m(), got, c.code);
    // Simple form.
    const u32 size = dop_data_size_calc_simple(n.d(), c.code);
    out.assign(0x10010, 0xEE);
    ASSERT_EQ(dop_data_pack_simple(&g_env, out.data(), n.d(), c.code), size);
    EXPECT_EQ(size != 0, c.simple);
    if (size == 0) {
      EXPECT_EQ(out[0], 0xEE);
    } else {
      Node back;
      ASSERT_EQ(dop_data_unpack_simple_low(&g_env, mem.m(), out.data(), size, c.code, back.d(), &rc), size);
      EXPECT_EQ(back.d()->state, DOP_IS_NULL(c.state) ? DOP_STATE_NULL : c.state);
      if (c.state == DOP_STATE_VALUE) same(back.d());
      if (text) nstr_clear(&g_env, mem.m(), back.s());
    }
    n.d()->state = DOP_STATE_VALUE;  // its buffer goes back too
    if (text) nstr_clear(&g_env, mem.m(), n.s());
  }
  EXPECT_EQ(mem.blocks(), 0u);
}
