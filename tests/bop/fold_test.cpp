// Hash folds: the published goldens, the sampled form by mutation, FNV-1a
// checked on its published vectors and used as the oracle of the FNV-1a
// members, and the batch members against per-row folds written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/fold.h"
#include "qz/mem.h"
#include "qz/time.h"
#include "support/qzenv.h"

namespace {

const u8* B(const char* s) { return reinterpret_cast<const u8*>(s); }
// Stops at the first zero byte, so texts with embedded zeros need an explicit length instead.
u32 L(const char* s) { return static_cast<u32>(std::strlen(s)); }

// The oracle: FNV-1a from a given basis.
u32 fnv(const u8* p, size_t n, u32 h) {
  // The XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1, and
  // the product wraps at 32 bits. Most callers pass basis 0, from which a single byte b gives b *
  // 16777619.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// These vectors use the standard basis 2166136261. They check the helper by itself, before other
// tests rely on it to judge the library.
TEST(FoldValue, PublishedFnv1aVectorsCheckTheOracle) {
  EXPECT_EQ(fnv(B(""), 0, 2166136261u), 0x811C9DC5u);
  EXPECT_EQ(fnv(B("a"), 1, 2166136261u), 0xE40C292Cu);
  EXPECT_EQ(fnv(B("foobar"), 6, 2166136261u), 0xBF9CF968u);
}

// Pins the special cases by length. Case-sensitive "a" gives (5 * 97 + 256) ^ 1 = 740, two bytes
// are read as a little-endian pair, so "ab" is 0x6261, and from three bytes on the chain runs.
TEST(FoldValue, Goldens) {
  EXPECT_EQ(hc_get_varlen_fold_cs_low(B(""), 0), 1u);
  EXPECT_EQ(hc_get_varlen_fold_cs_low(B("a"), 1), 740u);
  EXPECT_EQ(hc_get_varlen_fold_cs_low(B("ab"), 2), 0x6261u);
  EXPECT_EQ(hc_get_varlen_fold_cs_low(B("abc"), 3), 0x02F46A46u);
  const u8 ff = 0xFF;
  // The byte enters as signed: 5 * -1 + 256 = 251, and 251 ^ 1 = 250. Read as unsigned it would
  // give 1530.
  EXPECT_EQ(hc_get_varlen_fold_cs_low(&ff, 1), 250u);
  qzenv env = qz_test::make_env();
  EXPECT_EQ(hc_get_varlen_fold_ncs_low(&env, B("abc"), 3), 0x0246DDC6u);
  EXPECT_EQ(hc_get_varlen_fold_ncs_low(&env, B("ABC"), 3), 0x0246DDC6u);
  // A single byte in the case-insensitive form is its upper-case code, 65 for "a", not the 740
  // scheme of the case-sensitive form.
  EXPECT_EQ(hc_get_varlen_fold_ncs_low(&env, B("a"), 1), 65u);
  EXPECT_EQ(hc_get_varlen_fold_ncs_low(&env, B(""), 0), 1u);
  // Upper-case ASCII of two bytes or more: both engine forms agree.
  EXPECT_EQ(hc_get_varlen_fold_ncs_low(&env, B("HELLO"), 5), hc_get_varlen_fold_cs_low(B("HELLO"), 5));
  struct F {
    const char* s;
    u32 fold;
  };
  // The one-byte rule looks at the length before trimming, the two-byte rule at the length after
  // it. So " " is 32 and "a" is 97, but "a " is trimmed to one byte and goes through FNV-1a: 97 *
  // 16777619 wraps to 0x610098B3. "ab   " is trimmed to a pair and gives 0x6261.
  for (const F& f : {F{"", 0}, F{"a", 97}, F{"a ", 0x610098B3u}, F{"  ", 0}, F{" ", 32}, F{"ab", 0x6261},
                     F{"ab   ", 0x6261}, F{"abc", 0xA6B4DA20u}}) {
    SCOPED_TRACE(f.s);
    EXPECT_EQ(hc_get_varlen_cs_fold_fnv1a_low(B(f.s), L(f.s)), f.fold);
    EXPECT_EQ(bfd_varlen_low_cs_for_qzhash2(B(f.s), L(f.s)), f.fold);
  }
  // A null pointer folds to 0 even when the length is not 0.
  EXPECT_EQ(bfd_varlen_low_cs_for_qzhash2(nullptr, 5), 0u);
  EXPECT_EQ(hc_get_varlen_fold_ncs_low_fnv1a(&env, B("ab"), 2), 0x4241u);
  // This low-level form upper-cases but does not trim: the trailing blank takes part in the hash.
  EXPECT_EQ(hc_get_varlen_fold_ncs_low_fnv1a(&env, B("abc "), 4), fnv(B("ABC "), 4, 0));
  EXPECT_EQ(hc_get_varlen_fold_ncs_low_fnv1a(&env, B(""), 0), 0u);
  // Four-byte integers go through the string rules too, so bytes of 0x20 at the end are trimmed.
  // 0x20200041 is stored as 41 00 20 20, shrinks to 41 00 and folds as the pair 0x0041; 0x20202020
  // shrinks to nothing and gives 0.
  for (u32 w : {1u, 0x20202020u, 0x20200041u}) {
    u8 img[4];
    std::memcpy(img, &w, 4);
    const u32 want = w == 1u ? 0x502C3F11u : (w == 0x20202020u ? 0u : 0x41u);
    EXPECT_EQ(hc_get_varlen_cs_fold_fnv1a_low(img, 4), want) << w;
  }
}

// The engine chain written again from its definition, for random values.
u32 engine_model(const std::vector<u8>& v, bool sgn) {
  // Sign extension makes a byte of 0x80 or more enter as a large 32-bit value, 0xFF as 0xFFFFFFFF.
  // The two engine forms differ in this choice.
  auto b = [&](size_t i) { return sgn ? static_cast<u32>(static_cast<i32>(static_cast<i8>(v[i]))) : u32{v[i]}; };
  // One step of the chain. The multiplier mixes the low six bits of the running fold with a weight
  // k that depends on the step, so swapping two bytes changes the result.
  auto st = [](u32 h, u32 x, u32 k) { return h ^ ((h << 8) + ((h & 0x3F) + k) * x); };
  const size_t n = v.size();
  // Above 64 bytes only a sample is read, from the middle outwards: bytes c - 1 and c, then m
  // pairs at stride s. For n = 65 that is s = 1, m = 31, c = 32, which covers bytes 0 to 63 and
  // leaves out byte 64.
  if (n > 64) {
    const size_t s = n / 64, a = (n % 64) / s, m = 31 + a / 2, c = n / 2;
    u32 h = (5 * b(c - 1) + 256) ^ 1;
    h = st(h, b(c), 7);
    for (size_t j = 1; j <= m; ++j) {
      // The weights go on from 7 in steps of 3: the first pair uses 10 and 13, the second 16 and
      // 19.
      h = st(h, b(c - 1 - j * s), static_cast<u32>(10 + 6 * (j - 1)));
      h = st(h, b(c + j * s), static_cast<u32>(13 + 6 * (j - 1)));
    }
    return h;
  }
  // Needs at least one byte, and does not model the two-byte rule, which is why the sizes in the
  // test below skip 0 and 2.
  u32 h = (5 * b(0) + 256) ^ 1;
  for (size_t i = 1; i < n; ++i) h = st(h, b(i), static_cast<u32>(3 * i + 4));
  return h;
}

// The generator has a fixed seed, so a failing size fails again with the same bytes.
TEST(FoldValue, EngineAgainstModelAndSampledReads) {
  std::mt19937 rng(18101);
  for (size_t n : {1u, 3u, 17u, 64u, 65u, 66u, 127u, 128u, 300u, 4095u, 4096u, 9000u}) {
    std::vector<u8> v(n);
    for (auto& x : v) x = static_cast<u8>(rng());
    EXPECT_EQ(hc_get_varlen_fold_cs_low(v.data(), static_cast<u32>(n)), engine_model(v, true)) << n;
    // The unsigned form is compared on sampled lengths alone, since the function called here is
    // the sampled member.
    if (n > 64) {
      EXPECT_EQ(bfd_varlen_low_ncs_max(v.data(), static_cast<u32>(n)), engine_model(v, false)) << n;
    }
  }
  // Which bytes the sampled form reads, by mutating each in turn.
  auto reads = [&](size_t n) {
    std::vector<u8> v(n);
    for (auto& x : v) x = static_cast<u8>(rng() | 1);
    const u32 base = bfd_varlen_low_cs_max(v.data(), static_cast<u32>(n));
    std::vector<size_t> hit;
    for (size_t i = 0; i < n; ++i) {
      const u8 keep = v[i];
      // XOR with a nonzero constant is certain to change the byte, so an unchanged fold means that
      // the position has no influence.
      v[i] = static_cast<u8>(keep ^ 0x5A);
      if (bfd_varlen_low_cs_max(v.data(), static_cast<u32>(n)) != base) hit.push_back(i);
      // Restored before the next round so that one byte at a time differs from the base value.
      v[i] = keep;
    }
    return hit;
  };
  // With 65 bytes the last one is not sampled, so the highest position that matters is 63. With
  // 4096 bytes the stride is 64 and 31 pairs plus the two middle bytes again make 64.
  const auto r65 = reads(65);
  EXPECT_EQ(r65.size(), 64u);
  EXPECT_EQ(r65.back(), 63u);
  EXPECT_EQ(reads(4096).size(), 64u);
}

TEST(FoldValue, DecimalAndRowid) {
  xdec z{};
  // Zero is the single byte 0x80; nothing follows that first byte, so the sum stays 0.
  z.len = 1;
  z.value[0] = 0x80;
  EXPECT_EQ(bfd_calc_dec_fold_single(&z), 0u);
  xdec d{};
  d.len = 7;
  const u8 st[7] = {0xC1, 2, 3, 4, 5, 6, 7};
  std::memcpy(d.value, st, 7);
  // The bytes after the first are added as little-endian groups: 2, 3, 4, 5 give 0x05040302, and
  // the remaining 6, 7 give 0x0706.
  EXPECT_EQ(bfd_calc_dec_fold_single(&d), 0x05040302u + 0x0706u);
  d.value[0] = 0x3E;  // the exponent byte does not enter
  EXPECT_EQ(bfd_calc_dec_fold_single(&d), 0x05040302u + 0x0706u);
  qzrd rd{7, 9, 0x1234567890ll};
  // Just the low 32 bits of the third member count; 7 and 9 leave no trace.
  EXPECT_EQ(bfd_calc_rowid_fold_single(&rd), 0x34567890u);
}

// ---- Batch members -------------------------------------------------------------------

// A column of any class, its cells written by the test.
struct Col {
  // The structs hold raw pointers into the vectors below, so a Col must not be copied or have its
  // vectors resized while in use: a copy would still point at the cells of the first one.
  bdta3_coldata data{};
  bdta3_col col{};
  std::vector<u8> flags, vals;
  Col(u32 cls, u32 n) : flags(n, 1), vals(static_cast<size_t>(n) * g_coldata_funs[cls].elem_size) {
    data.cls = &g_coldata_funs[cls];
    data.capacity = n;
    data.null_flags = flags.data();
    data.values = vals.data();
    col.data = &data;
    col.all_present = 1;
  }
  template <typename T>
  void set(u32 r, const T& v) {
    // Copies the raw bytes with no check of type or width. The caller must pass a type no larger
    // than the cell size of the class.
    std::memcpy(vals.data() + static_cast<size_t>(r) * data.cls->elem_size, &v, sizeof v);
  }
};

// The order matters: these values index g_coldata_funs, and StrCol further down uses the literal 2
// for the same string class.
enum { C_INT, C_INT64, C_STR, C_DEC, C_FLOAT, C_DOUBLE, C_DT, C_IVYM, C_IVDT, C_ROWID };

TEST(FoldBatch, FrameNullsSelectorAndZeroRows) {
  Col c(C_INT, 8);
  for (u32 r = 0; r < 8; ++r) c.set(r, static_cast<i32>(r * 1000 + 7));
  // The filler shows that a call with zero rows leaves the output untouched.
  std::vector<u32> out(8, 0xDEAD);
  EXPECT_EQ(bfd_l4(nullptr, &c.col, 0, out.data()), 0);
  EXPECT_EQ(out[0], 0xDEADu);
  ASSERT_EQ(bfd_l4(nullptr, &c.col, 8, out.data()), 0);
  for (u32 r = 0; r < 8; ++r) EXPECT_EQ(out[r], r * 1000 + 7);
  // From here the flag bytes are consulted. 0, 5 and 6 mark rows without a value, which the plain
  // member folds to 0 and the FNV-1a member to BFD_FNV1A_NULL_FOLD.
  c.col.all_present = 0;
  c.flags[1] = 0;
  c.flags[2] = 5;
  c.flags[3] = 6;
  bfd_l4(nullptr, &c.col, 8, out.data());
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(out[4], 4007u);
  bfd_l4_fnv1a(nullptr, &c.col, 8, out.data());
  EXPECT_EQ(out[2], BFD_FNV1A_NULL_FOLD);
  // The value of row 4, 4 * 1000 + 7, folded here by its four stored bytes.
  i32 w = 4007;
  EXPECT_EQ(out[4], hc_get_varlen_cs_fold_fnv1a_low(reinterpret_cast<u8*>(&w), 4));
  // Output i belongs to row sel[i], so three entries of 7 repeat row 7. The 64-bit member is run
  // on a column of 32-bit cells and still gives 7007.
  u16 sel[3] = {7, 7, 7};
  c.col.selector = sel;
  bfd_int64(nullptr, &c.col, 3, out.data());
  EXPECT_EQ(out[0], 7007u);
  EXPECT_EQ(out[2], 7007u);
  // All-present column with a NULL byte: folded from the cell (CAST_DIGIT_MODE 0).
  c.col.selector = nullptr;
  c.col.all_present = 1;
  bfd_dec(nullptr, &c.col, 0, out.data());
  bfd_l4(nullptr, &c.col, 3, out.data());
  EXPECT_EQ(out[1], 1007u);
}

TEST(FoldBatch, RealsAndWidths) {
  Col d(C_DOUBLE, 4);
  d.set(0, 0.0);
  // Negative zero equals zero but has other bits. The double members must fold both alike, or
  // equal keys would land in different places.
  d.set(1, -0.0);
  d.set(2, 1.5);
  d.col.all_present = 0;
  d.flags[3] = 0;
  std::vector<u32> out(4);
  bfd_double(nullptr, &d.col, 4, out.data());
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  u64 bits;
  const double v = 1.5;
  std::memcpy(&bits, &v, 8);
  // The two halves are added. 1.5 is 0x3FF8000000000000, so the low half adds 0 and the fold is
  // 0x3FF80000.
  EXPECT_EQ(out[2], static_cast<u32>(bits) + static_cast<u32>(bits >> 32));
  EXPECT_EQ(out[3], 0u);
  bfd_double_lpq(nullptr, &d.col, 4, out.data());
  EXPECT_EQ(out[1], 0u);
  // This variant adds the high word and the upper 16 bits of the low word; the lowest 16 bits of
  // the double are left out.
  EXPECT_EQ(out[2], static_cast<u32>(bits >> 32) + static_cast<u32>((bits >> 16) & 0xFFFF));
  bfd_double_fnv1a(nullptr, &d.col, 4, out.data());
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[3], BFD_FNV1A_NULL_FOLD);
  bfd_ge4_fnv1a(nullptr, &d.col, 4, out.data());  // 8-byte cells: the double member
  EXPECT_EQ(out[1], 0u);
  Col f(C_FLOAT, 2);
  f.set(0, 0.0f);
  f.set(1, -0.0f);
  bfd_ge4(nullptr, &f.col, 2, out.data());
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0x80000000u);  // raw bits: REAL zeros differ
  Col l(C_INT64, 1);
  l.set(0, static_cast<i64>(0x1122334455667788ll));
  bfd_int64(nullptr, &l.col, 1, out.data());
  // The plain fold keeps the low 32 bits, while the FNV-1a member hashes the eight stored bytes.
  EXPECT_EQ(out[0], 0x55667788u);
  bfd_int64_fnv1a(nullptr, &l.col, 1, out.data());
  EXPECT_EQ(out[0], fnv(l.vals.data(), 8, 0));
}

TEST(FoldBatch, StringsCharOneAndSqlServerBinary) {
  const char* texts[] = {"a", "", "  ", "ab   ", "ab", "AB\0\0", "hello world"};
  // Lengths are spelled out because "AB\0\0" has zeros that count as data.
  const u32 lens[] = {1, 0, 2, 5, 2, 4, 11};
  Col s(C_STR, 7);
  for (u32 r = 0; r < 7; ++r) {
    bdta3_str_cell c{lens[r], 0, reinterpret_cast<u8*>(const_cast<char*>(texts[r]))};
    s.set(r, c);
  }
  std::vector<u32> out(7);
  bfd_varlen_cs(nullptr, &s.col, 7, out.data());
  // The batch member has its own short cases: one byte folds to itself, 97 and not 740, and an
  // empty cell to 0 and not 1. Two blanks, trimmed to nothing, do give the engine's empty fold 1.
  EXPECT_EQ(out[0], 97u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[2], 1u);
  EXPECT_EQ(out[3], 0x6261u);
  EXPECT_EQ(out[4], 0x6261u);
  EXPECT_NE(out[5], 0x4241u);
  EXPECT_EQ(out[6], hc_get_varlen_fold_cs_low(B("hello world"), 11));
  bfd_get_binary_fold_in_sqlserver_mode(nullptr, &s.col, 7, out.data());
  // The binary member drops trailing zero bytes, so "AB\0\0" folds like "AB"; the call above keeps
  // them.
  EXPECT_EQ(out[5], 0x4241u);
  bfd_char1(nullptr, &s.col, 2, out.data());
  EXPECT_EQ(out[0], 97u);
  // An empty cell counts as one blank in the one-character member.
  EXPECT_EQ(out[1], 32u);
  bfd_varlen_cs_fnv1a(nullptr, &s.col, 7, out.data());
  EXPECT_EQ(out[6], fnv(B("hello world"), 11, 0));
  EXPECT_EQ(out[3], 0x6261u);
  u16 sel[3] = {6, 6, 6};
  s.col.selector = sel;
  std::vector<u32> o3(3);
  bfd_varlen_cs(nullptr, &s.col, 3, o3.data());
  EXPECT_EQ(o3, std::vector<u32>(3, hc_get_varlen_fold_cs_low(B("hello world"), 11)));
}

// String folds of whole batches pinned to the values stored hash tables
// and peers hold: every length class of the engine (one byte, two, the
// chain up to 64, the sampled form), signed high bytes and trailing blanks
// or zeros, in batches large enough to be cut into several pieces, with
// NULL rows and a selector that visits the rows out of order.
struct PinnedFold {
  std::string s;
  // Expected results of bfd_varlen_cs and of the binary member. They differ in one table entry,
  // the value that ends in zero bytes.
  u32 cs, binary;
};

// Builds reproducible bytes, i * mul + add cut to eight bits. pattern(4, 37, 11) is 11, 48, 85,
// 122; longer ones also pass 0x7F and so exercise the sign extension.
std::string pattern(u32 n, u32 mul, u32 add) {
  std::string s(n, '\0');
  for (u32 i = 0; i < n; ++i) s[i] = static_cast<char>((i * mul + add) & 0xFF);
  return s;
}

TEST(FoldBatch, StringFoldsPinnedAcrossLengthsNullsAndSelectors) {
  // "a  " shows the order of the rules: its length was 3, so after trimming to one byte it takes
  // the engine fold 0x2E4 = 740, not the 0x61 of a true one-byte value. The cells point into these
  // strings, so the table must outlive the calls.
  const std::vector<PinnedFold> table = {
      {"", 0x00000000u, 0x00000000u},
      {"a", 0x00000061u, 0x00000061u},
      {"  ", 0x00000001u, 0x00000001u},
      {"ab", 0x00006261u, 0x00006261u},
      {"a  ", 0x000002E4u, 0x000002E4u},
      {"abc", 0x02F46A46u, 0x02F46A46u},
      {std::string("ab\0\0", 4), 0xF690F692u, 0x00006261u},
      {"hello world", 0x60A736ADu, 0x60A736ADu},
      {"hello world   ", 0x60A736ADu, 0x60A736ADu},
      {pattern(4, 37, 11), 0x404A2DB8u, 0x404A2DB8u},
      {pattern(7, 37, 200), 0xEF772D9Fu, 0xEF772D9Fu},
      {pattern(8, 91, 3), 0x9E2EFD2Au, 0x9E2EFD2Au},
      {pattern(15, 37, 11), 0xCDA5FC36u, 0xCDA5FC36u},
      {pattern(16, 37, 11), 0x6859B78Cu, 0x6859B78Cu},
      {pattern(17, 91, 130), 0x36DCE309u, 0x36DCE309u},
      {pattern(20, 13, 97), 0x5939CC4Eu, 0x5939CC4Eu},
      {pattern(31, 37, 11), 0x4F5E4C26u, 0x4F5E4C26u},
      {pattern(32, 91, 3), 0xEB35751Au, 0xEB35751Au},
      {pattern(33, 37, 150), 0xFC75B0B9u, 0xFC75B0B9u},
      {pattern(63, 37, 11), 0xE86B3B06u, 0xE86B3B06u},
      {pattern(64, 91, 3), 0xE8417A1Au, 0xE8417A1Au},
      {pattern(65, 37, 11), 0xBE3C4BC6u, 0xBE3C4BC6u},
      {pattern(300, 91, 3), 0xDB6DC801u, 0xDB6DC801u},
  };
  const u32 n = 1100;  // several pieces of the batch
  Col c(C_STR, n);
  std::vector<u32> want_cs(n), want_bin(n);
  for (u32 r = 0; r < n; ++r) {
    // 7 shares no factor with the 23 entries, so any 23 rows in sequence visit each entry once, in
    // mixed order.
    const PinnedFold& f = table[(r * 7) % table.size()];
    c.set(r, bdta3_str_cell{static_cast<u32>(f.s.size()), 0, reinterpret_cast<u8*>(const_cast<char*>(f.s.data()))});
    want_cs[r] = f.cs;
    want_bin[r] = f.binary;
  }
  std::vector<u32> out(n);
  bfd_varlen_cs(nullptr, &c.col, n, out.data());
  for (u32 r = 0; r < n; ++r) ASSERT_EQ(out[r], want_cs[r]) << r;
  bfd_get_binary_fold_in_sqlserver_mode(nullptr, &c.col, n, out.data());
  for (u32 r = 0; r < n; ++r) ASSERT_EQ(out[r], want_bin[r]) << r;
  // NULL rows (any flag but 1) fold to 0; the selector reads rows backwards.
  c.col.all_present = 0;
  // Rows divisible by 5 lose their value, alternating between flag 0 and flag 2; the others keep
  // flag 1.
  for (u32 r = 0; r < n; r += 5) c.flags[r] = r % 10 == 0 ? 0 : 2;
  std::vector<u16> sel(n);
  for (u32 i = 0; i < n; ++i) sel[i] = static_cast<u16>(n - 1 - i);
  c.col.selector = sel.data();
  bfd_varlen_cs(nullptr, &c.col, n, out.data());
  for (u32 i = 0; i < n; ++i) {
    const u32 r = n - 1 - i;
    // Results come in selector order: out[0] belongs to row 1099 and out[4] to row 1095, which is
    // divisible by 5 and gives 0.
    ASSERT_EQ(out[i], r % 5 == 0 ? 0u : want_cs[r]) << i;
  }
}

TEST(FoldBatch, DateTimeIntervalsRowid) {
  Col t(C_DT, 1);
  qztime q{};
  q.year = 2023;
  q.month = 11;
  q.day = 30;
  q.hour = 13;
  q.minute = 45;
  q.second = 59;
  q.frac_lo[0] = 0x12;
  q.frac_lo[1] = 0x34;
  q.tz = 480;
  t.set(0, q);
  u32 o = 0;
  const u32 y0 = 2023 & 0xFF;
  bfd_date(nullptr, &t.col, 1, &o);
  // The year enters by its low three bits, and the day twice, at bit 17 and again at the bottom.
  EXPECT_EQ(o, ((y0 & 7u) << 26) | (11u << 22) | (30u << 17) | 30u);
  bfd_ge4(nullptr, &t.col, 1, &o);  // 13-byte cells through the first-4-bytes fold
  EXPECT_EQ(o, 2023u | (11u << 16) | (30u << 24));
  bfd_time(nullptr, &t.col, 1, &o);
  EXPECT_EQ(o, 13u | (45u << 8) | (59u << 16) | (0x12u << 24));
  bfd_datetime(nullptr, &t.col, 1, &o);
  // The shift by 29 keeps just the low three bits of the fraction byte: 0x12 leaves 0x40000000.
  // Second plus day is 89, which needs seven bits and so reaches bit 6 of the minute field; 45 is
  // odd, so that bit is already set and the OR changes nothing there.
  EXPECT_EQ(o, (0x12u << 29) | (11u << 22) | ((y0 & 7u) << 26) | (30u << 17) | (13u << 12) | (45u << 6) | (59u + 30u));
  bfd_date_fnv1a(nullptr, &t.col, 1, &o);
  EXPECT_EQ(o, fnv(t.vals.data(), 4, 0));
  u8 org[12];
  // The FNV-1a members hash the converted image, not the cell: ten bytes for a datetime and the
  // six from offset 4 for a time. The last two of the twelve bytes take no part.
  qztime_to_org_fmt(&q, org);
  bfd_datetime_fnv1a(nullptr, &t.col, 1, &o);
  EXPECT_EQ(o, fnv(org, 10, 0));
  bfd_time_fnv1a(nullptr, &t.col, 1, &o);
  EXPECT_EQ(o, fnv(org + 4, 6, 0));
  bfd_time_with_tz(nullptr, &t.col, 1, &o);
  EXPECT_EQ(o, qztime_time_tz_get_hash_fold(&q));
  Col ym(C_IVYM, 1);
  ym.set(0, interval_ym{3, 7, 0x101});
  bfd_ivym(nullptr, &ym.col, 1, &o);
  // Months at the bottom, years from bit 4: 7 + 48 = 55. The third member, 0x101, is left out here
  // but hashed by the FNV-1a member, which covers the twelve stored bytes.
  EXPECT_EQ(o, 7u | (3u << 4));
  bfd_ivym_fnv1a(nullptr, &ym.col, 1, &o);
  EXPECT_EQ(o, fnv(ym.vals.data(), 12, 0));
  Col dt(C_IVDT, 1);
  dt.set(0, interval_dt{2, 3, 4, 5, 999, 0x303});
  bfd_ivdt(nullptr, &dt.col, 1, &o);
  // Seconds, minutes, hours and days are packed from the bottom up. The 999 and 0x303 do not
  // enter.
  EXPECT_EQ(o, 5u | (4u << 6) | (3u << 12) | (2u << 18));
  Col rd(C_ROWID, 1);
  rd.set(0, qzrd{0x0102, 0x03040506, 0x0708090A0B0Cll});
  bfd_rowid(nullptr, &rd.col, 1, &o);
  EXPECT_EQ(o, 0x090A0B0Cu);
  bfd_rowid_fnv1a(nullptr, &rd.col, 1, &o);
  // The FNV-1a member hashes a big-endian image of 2 + 4 + 6 bytes, not the struct as it lies in
  // memory.
  const u8 img[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(o, fnv(img, 12, 0));
}

TEST(FoldBatch, DecimalStoredForm) {
  Col c(C_DEC, 2);
  xdec a{};
  a.len = 3;
  a.value[0] = 0xC1;
  a.value[1] = 0x20;
  a.value[2] = 0x20;  // the image ends in blanks: trimmed by the FNV-1a fold
  c.set(0, a);
  xdec z{};
  z.len = 1;
  z.value[0] = 0x80;
  c.set(1, z);
  std::vector<u32> out(2);
  bfd_dec(nullptr, &c.col, 2, out.data());
  // Only the two bytes after the first are used, so the fold is the pair 0x2020.
  EXPECT_EQ(out[0], 0x2020u);
  EXPECT_EQ(out[1], 0u);
  bfd_dec_fnv1a(nullptr, &c.col, 2, out.data());
  const u8 left = 0xC1;  // one byte left after trimming: not the one-byte rule
  EXPECT_EQ(out[0], fnv(&left, 1, 0));
  // A stored length of one does take the one-byte rule, so zero folds to its byte 0x80.
  EXPECT_EQ(out[1], 0x80u);
}

}  // namespace

namespace {

struct StrCol {
  bdta3_coldata data{};
  bdta3_col col{};
  std::vector<u8> flags;
  std::vector<bdta3_str_cell> cells;
  std::vector<std::string> keep;
  explicit StrCol(const std::vector<std::pair<std::string, u32>>& v) : flags(v.size(), 1), cells(v.size()) {
    // The capacity must be reserved first. Short strings can keep their bytes inside the string
    // object, so a reallocation during push_back would leave earlier cells pointing at freed
    // memory.
    keep.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      keep.push_back(v[i].first);
      // The second number of a cell counts trailing blanks that belong to the value but are not
      // stored in its bytes.
      cells[i] = {static_cast<u32>(keep[i].size()), v[i].second,
                  keep[i].empty() ? nullptr : reinterpret_cast<u8*>(keep[i].data())};
    }
    data.cls = &g_coldata_funs[2];
    data.capacity = static_cast<u32>(v.size());
    data.null_flags = flags.data();
    data.values = cells.data();
    col.data = &data;
    col.all_present = 1;
  }
  // Runs one member over the whole column. The output starts with a filler, so a row the member
  // skipped shows up as 0xABABABAB.
  std::vector<u32> run(bfd_fold_fn f, qzenv* env = nullptr, i32* rc = nullptr) {
    std::vector<u32> out(cells.size(), 0xABABABABu);
    const i32 r = f(env, &col, static_cast<u32>(cells.size()), out.data());
    if (rc != nullptr) *rc = r;
    return out;
  }
};

TEST(FoldString, CaseInsensitiveMembers) {
  qzenv env = qz_test::make_env();
  // {"abc", 3} has three blanks that are merely counted. The trimming members must fold it like
  // "abc" and like "abc  ", whose blanks are stored.
  StrCol s({{"abc", 0}, {"ABC", 0}, {"abc  ", 0}, {"abc", 3}, {"", 0}, {"   ", 0}, {"x", 0}});
  s.col.all_present = 0;
  auto o = s.run(bfd_varlen_ncs, &env);
  EXPECT_EQ(o[0], 0x0246DDC6u);
  EXPECT_EQ(o[1], o[0]);
  EXPECT_EQ(o[2], o[0]);
  EXPECT_EQ(o[3], o[0]);
  EXPECT_EQ(o[4], 0u);
  EXPECT_EQ(o[5], 1u);
  EXPECT_EQ(o[6], static_cast<u32>('X'));
  o = s.run(bfd_varlen_ncs_fnv1a, &env);
  EXPECT_EQ(o[0], fnv(B("ABC"), 3, 0));
  EXPECT_EQ(o[2], o[0]);
  EXPECT_EQ(o[4], 0u);
  EXPECT_EQ(o[5], 0u);
  s.flags[0] = 5;
  s.flags[1] = 6;
  s.flags[2] = 0;
  o = s.run(bfd_varlen_ncs, &env);
  EXPECT_EQ(o[0], 0u);
  EXPECT_EQ(o[1], 0u);
  o = s.run(bfd_varlen_with_blank_ncs, &env);
  // The members that count blanks return BFD_FNV1A_NULL_FOLD for missing values even in the engine
  // family, where the trimming member returns 0.
  EXPECT_EQ(o[0], BFD_FNV1A_NULL_FOLD);
  EXPECT_EQ(o[2], BFD_FNV1A_NULL_FOLD);
  EXPECT_EQ(bfd_varlen_low_ncs_for_qzhash2(&env, B("ab  "), 4), 0x4241u);
  EXPECT_EQ(bfd_varlen_low_ncs_for_qzhash2(&env, nullptr, 4), 0u);
  EXPECT_EQ(bfd_varlen_low_ncs_for_qzhash2(&env, B("   "), 3), 0u);
}

TEST(FoldString, WithBlankMembers) {
  qzenv env = qz_test::make_env();
  StrCol s({{"ab", 2}, {"ab", 0}, {"", 5}, {"", 1}, {"a", 0}});
  auto o = s.run(bfd_varlen_with_blank_cs, &env);
  // The two counted blanks are written out before folding, so {"ab", 2} hashes as four bytes and
  // differs from plain "ab".
  EXPECT_EQ(o[0], hc_get_varlen_fold_cs_low(B("ab  "), 4));
  EXPECT_NE(o[0], o[1]);
  EXPECT_EQ(o[1], 0x6261u);
  EXPECT_EQ(o[2], 0u);
  EXPECT_EQ(o[4], 97u);
  o = s.run(bfd_varlen_cs_with_blank_fnv1a, &env);
  EXPECT_EQ(o[0], fnv(B("ab  "), 4, 0));
  EXPECT_EQ(o[1], 0x6261u);
  o = s.run(bfd_varlen_ncs_with_blank_fnv1a, &env);
  EXPECT_EQ(o[0], fnv(B("AB  "), 4, 0));
  // Without this session flag an empty text with counted blanks folds to 0. With it the blanks
  // count: five give 8224 = 0x2020, the fold of a blank pair, and one gives 32.
  env.flags = BFD_SESS_FLAG_BLANKS;
  for (bfd_fold_fn f : {bfd_varlen_with_blank_cs, bfd_varlen_cs_with_blank_fnv1a, bfd_varlen_with_blank_ncs,
                        bfd_varlen_ncs_with_blank_fnv1a}) {
    o = s.run(f, &env);
    EXPECT_EQ(o[2], 8224u);
    EXPECT_EQ(o[3], 32u);
  }
  // Built on the stack up to 2048 bytes, in a block above: same rule.
  for (u32 total : {2048u, 2049u, 5000u}) {
    // The text is seven bytes short of the total and the counted blanks fill the rest, which puts
    // the full value exactly at, just over and far over the limit.
    StrCol l({{std::string(total - 7, 'q'), 7}});
    EXPECT_EQ(l.run(bfd_varlen_cs_with_blank_fnv1a, &env)[0],
              fnv(B((std::string(total - 7, 'q') + "       ").c_str()), total, 0))
        << total;
  }
  u16 sel[3] = {1, 1, 1};
  s.col.selector = sel;
  std::vector<u32> out(3);
  bfd_varlen_with_blank_cs(&env, &s.col, 3, out.data());
  EXPECT_EQ(out, std::vector<u32>(3, 0x6261u));
  s.col.all_present = 0;
  // The flag is looked up by the selected row: row 1 loses its value, so the three outputs that
  // name it change together.
  s.flags[1] = 0;
  bfd_varlen_with_blank_cs(&env, &s.col, 3, out.data());
  EXPECT_EQ(out, std::vector<u32>(3, BFD_FNV1A_NULL_FOLD));
}

// Swaps a trimming string member for its counterpart that counts blanks. A function that already
// counts them, or one that is no string fold, comes back unchanged, so applying it twice does no
// harm.
TEST(FoldString, AdjustWithBlank) {
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_varlen_cs), bfd_varlen_with_blank_cs);
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_varlen_ncs), bfd_varlen_with_blank_ncs);
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_varlen_cs_fnv1a), bfd_varlen_cs_with_blank_fnv1a);
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_varlen_ncs_fnv1a), bfd_varlen_ncs_with_blank_fnv1a);
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_varlen_with_blank_cs), bfd_varlen_with_blank_cs);
  EXPECT_EQ(bfd_varlen_adjust_with_blank(bfd_l4), bfd_l4);
}

}  // namespace
