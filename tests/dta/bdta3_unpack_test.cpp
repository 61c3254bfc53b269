// The package reader: hand-written packages of every type code in the base,
// extended and stream bodies, plain and compressed; appends; the peeks; and
// malformed packages (every prefix, absurd lengths, bad inflates), each of
// which must give a clear error, free a new batch, keep an appended batch's
// row count and read nothing past the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bdta3_pkg_model.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/bdta3_unpack.h"
#include "qz/ini.h"
#include "util/utl_cpr.h"

namespace {

qzenv g_env = qz_test::make_env();

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    cpr_dll_init(CPR_LOAD_ZLIB);
    ASSERT_NE(cpr_zlib_loaded(), 0);
  }
  void TearDown() override {
    while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
    EXPECT_EQ(mem.blocks(), 0u);
  }
  // Reads a first package from an exact-size copy (ASan sees any overread).
  bdta3* read(const std::vector<u8>& pkg, u32 capacity, i32 extended, i32* err) {
    std::vector<u8> exact(pkg);
    return bdta3_unpack_low_sized(&g_env, mem.m(), exact.data(), exact.size(), capacity, extended, err);
  }
  void free(bdta3* b) { bdta3_free2(&g_env, mem.m(), b); }
  CountingMem mem;
};

u16 n_cols(const std::vector<Column>& c) { return static_cast<u16>(c.size()); }

}  // namespace

TEST_F(Unpack, EveryTypeInBothVariantsPlainAndCompressed) {
  const std::vector<Column> cols = every_type();
  for (int variant : {0, 1}) {
    for (u8 flags : {0, 1}) {
      SCOPED_TRACE("variant " + std::to_string(variant) + " flags " + std::to_string(flags));
      const std::vector<u8> pkg = make_pkg(3, n_cols(cols), plain_body(cols, variant), flags);
      i32 err = 77;
      bdta3* b = read(pkg, 0, variant, &err);
      ASSERT_NE(b, nullptr) << err;
      EXPECT_EQ(err, 0);
      EXPECT_EQ(b->n_rows, 3u);
      EXPECT_EQ(b->n_appended, 0u);
      for (u16 i = 0; i < b->n_cols; ++i) {
        EXPECT_EQ(b->types[i], cols[i].type);
        EXPECT_EQ(b->cols[i].data->capacity, 3u);
        EXPECT_EQ(b->cols[i].all_present, cols[i].all_present() ? 1u : 0u);
        check(b, i, cols[i]);
      }
      free(b);
    }
  }
  // The exported form reads the same package, bounded by its own header.
  const std::vector<u8> pkg = make_pkg(3, n_cols(cols), plain_body(cols, 1));
  i32 err;
  bdta3* b = bdta3_unpack_low(&g_env, mem.m(), pkg.data(), 0, 1, &err);
  ASSERT_NE(b, nullptr);
  free(b);
  b = bdta3_unpack(&g_env, mem.m(), make_pkg(3, n_cols(cols), plain_body(cols, 0)).data(), 0, &err, nullptr);
  ASSERT_NE(b, nullptr);  // a plain package through the general entry: base variant
  check(b, 16, cols[16]);
  free(b);
}

// String cells share the column's byte space: a long value that leaves it,
// an empty value (which points at the start of the space) and blank-only
// values must each keep their own bytes, in every order.
TEST_F(Unpack, LongEmptyAndBlankStringsInEveryOrder) {
  std::vector<std::string> vals = {std::string(10, 'a'), std::string(300, 'b'), "", std::string(50, 'c'), "   "};
  std::sort(vals.begin(), vals.end());
  do {
    std::vector<Column> cols = {{0, {}}, {2, {}}, {12, {}}};  // CHAR, VARCHAR, VARBINARY
    for (Column& c : cols)
      for (const std::string& v : vals) c.rows.push_back(S(v));
    for (int variant : {0, 1}) {
      for (u8 flags : {0, 1}) {
        SCOPED_TRACE("variant " + std::to_string(variant) + " flags " + std::to_string(flags));
        const std::vector<u8> pkg = make_pkg(5, n_cols(cols), plain_body(cols, variant), flags);
        i32 err = 77;
        bdta3* b = read(pkg, 5, variant, &err);
        ASSERT_NE(b, nullptr) << err;
        for (u16 i = 0; i < b->n_cols; ++i) check(b, i, cols[i]);
        free(b);
      }
    }
  } while (std::next_permutation(vals.begin(), vals.end()) && !HasFailure());
}

TEST_F(Unpack, CapacityRowsAndPeeks) {
  const std::vector<Column> one = {{7, {I(1), I(2), I(3), I(4), I(5)}}};
  const std::vector<u8> pkg = make_pkg(5, 1, plain_body(one, 1));
  i32 err;
  bdta3* b = read(pkg, 0, 1, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cols[0].data->capacity, 5u);
  free(b);
  b = read(pkg, 9, 1, &err);
  EXPECT_EQ(b->cols[0].data->capacity, 9u);
  free(b);
  err = 5;
  EXPECT_EQ(read(pkg, 4, 1, &err), nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(read(make_pkg(0, 1, plain_body({{7, {}}}, 1)), 0, 1, &err), nullptr);
  EXPECT_EQ(err, 0);

  EXPECT_EQ(bdta3_unpack_n_rows(pkg.data()), 5u);
  EXPECT_EQ(bdta3_unpack_len(pkg.data()), pkg.size());
  EXPECT_EQ(bdta3_unpack_org_len(pkg.data()), pkg.size());
  const Bytes body = plain_body(one, 1);
  const std::vector<u8> z = make_pkg(5, 1, body, 1);
  EXPECT_EQ(bdta3_unpack_len(z.data()), z.size());
  EXPECT_EQ(bdta3_unpack_org_len(z.data()), body.size() + 15);
}

TEST_F(Unpack, AppendsContinueTheColumns) {
  const std::vector<Column> first = {{24, {I(0)}}, {2, {S("a"), std::nullopt}}, {7, {I(1), I(2)}}};
  std::vector<Column> a = {{24, {DEC("1.5"), DEC("2")}}, {2, {S("b"), S("c")}}, {7, {I(3), I(4)}}};
  a[0].rows = {DEC("1.5"), DEC("2")};
  std::vector<Column> f = first;
  f[0].rows = {DEC("7"), DEC("8")};
  i32 err;
  bdta3* b = read(make_pkg(2, 3, plain_body(f, 1)), 1000, 1, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cols[1].all_present, 0u);
  // The package says 9 where the batch has 24: accepted, the batch takes 9.
  std::vector<Column> a9 = a;
  a9[0].type = 9;
  std::vector<u8> pkg = make_pkg(2, 3, plain_body(a9, 1));
  ASSERT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), b->n_rows, nullptr, 1000, 1), 0);
  EXPECT_EQ(b->types[0], 9);
  EXPECT_EQ(b->n_rows, 4u);
  EXPECT_EQ(b->n_appended, 2u);
  EXPECT_EQ(b->cols[1].all_present, 0u);  // ANDed: earlier rows hold a NULL
  EXPECT_EQ(b->cols[2].all_present, 1u);
  check(b, 0, a9[0], 2);
  check(b, 1, a[1], 2);
  check(b, 2, a[2], 2);

  // Type, column count and capacity refusals leave the batch as it was.
  std::vector<Column> bad = a;
  bad[1].type = 17;
  pkg = make_pkg(2, 3, plain_body(bad, 1));
  EXPECT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), b->n_rows, nullptr, 1000, 1),
            EC_INVALID_PARAMETER_VALUE_838);
  const std::vector<Column> two = {a[0], a[1]};
  pkg = make_pkg(2, 2, plain_body(two, 1));
  EXPECT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), b->n_rows, nullptr, 1000, 1),
            EC_BDTA_FLDS_MISMATCH_IN_MPP);
  std::vector<Column> ten = a;
  for (Column& c : ten) c.rows.resize(10, c.rows[0]);
  pkg = make_pkg(10, 3, plain_body(ten, 1));
  EXPECT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), 995, nullptr, 1000, 1),
            EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES);
  EXPECT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), 0xFFFFFFF0u, nullptr, 1000, 1),
            EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES);  // start near 2^32 does not wrap
  // A capacity beyond the columns' own is not trusted.
  EXPECT_EQ(bdta3_unpack_with_bdta_low(&g_env, mem.m(), b, pkg.data(), 995, nullptr, 100000, 1),
            EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES);
  EXPECT_EQ(b->n_rows, 4u);
  EXPECT_EQ(b->n_appended, 2u);
  // A base-variant append ANDs the flag too.
  pkg = make_pkg(2, 3, plain_body(a9, 0));
  ASSERT_EQ(bdta3_unpack_with_bdta(&g_env, mem.m(), b, pkg.data(), b->n_rows, nullptr, 1000, nullptr), 0);
  EXPECT_EQ(b->cols[1].all_present, 0u);
  EXPECT_EQ(b->n_rows, 6u);
  free(b);
}

TEST_F(Unpack, CompressedFailures) {
  const std::vector<Column> one = {{7, {I(1), I(2), I(3)}}};
  const Bytes body = plain_body(one, 1);
  std::vector<u8> z = make_pkg(3, 1, body, 1);
  i32 err;
  // Original length beyond what deflate can give, or above 1 GiB.
  std::vector<u8> big = z;
  const u32 huge = 1032u * static_cast<u32>(z.size() - 15) + 1;
  std::memcpy(big.data() + 10, &huge, 4);
  EXPECT_EQ(read(big, 0, 1, &err), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // An original length other than what the body inflates to.
  std::vector<u8> shorter = z;
  const u32 less = static_cast<u32>(body.size() - 1), more = static_cast<u32>(body.size() + 1);
  std::memcpy(shorter.data() + 10, &less, 4);
  EXPECT_EQ(read(shorter, 0, 1, &err), nullptr);
  EXPECT_LT(err, 0);
  std::memcpy(shorter.data() + 10, &more, 4);
  EXPECT_EQ(read(shorter, 0, 1, &err), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // Garbage behind the header: zlib's error.
  std::vector<u8> junk = z;
  for (size_t i = 15; i < junk.size(); ++i) junk[i] = static_cast<u8>(i * 37);
  EXPECT_EQ(read(junk, 0, 1, &err), nullptr);
  EXPECT_EQ(err, -2);
  // zlib not loaded.
  while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
  EXPECT_EQ(read(z, 0, 1, &err), nullptr);
  EXPECT_EQ(err, -1);
}

// ---- stream form ------------------------------------------------------------------

namespace {

// A stream column: flag byte, null information and values as given.
Bytes stream_col(u8 flags, const Bytes& nulls, const Bytes& values) {
  Bytes b;
  b.u8_(flags).append(nulls).append(values);
  return b;
}

}  // namespace

TEST_F(Unpack, StreamFormsAndFlags) {
  const u32 rows = 9;
  Bytes body;
  const u8 types[] = {7, 7, 7, 7, 8, 8, 2, 2, 7, 7, 5};
  for (u8 t : types) body.u8_(t);
  // 0: null-flag bytes, regular values.
  Bytes flags0, vals0;
  for (u32 r = 0; r < rows; ++r) flags0.u8_(r % 3 == 0 ? 0 : 1);
  for (u32 r = 0; r < rows; ++r)
    if (r % 3 != 0) vals0.le(r * 10, 4);
  body.append(stream_col(0, flags0, vals0));
  // 2: a bitmap of 2 bytes, row 8 in bit 0 of the second; regular values.
  Bytes bm, vals2;
  bm.u8_(0xFE).u8_(0x01);
  for (u32 r = 1; r < rows; ++r) vals2.le(r, 4);
  body.append(stream_col(2, bm, vals2));
  // 3: all present, regular.
  Bytes vals3;
  for (u32 r = 0; r < rows; ++r) vals3.le(1000 + r, 4);
  body.append(stream_col(3, {}, vals3));
  // 7, 11, 15: constant, sequence, base and unsigned offsets.
  body.append(stream_col(7, {}, Bytes().le(42, 4)));
  body.append(stream_col(11, {}, Bytes().i64_(-3)));
  Bytes offs;
  offs.i64_(INT64_MAX - 70000);
  for (u32 r = 0; r < rows; ++r) offs.u16_(r == 8 ? 0xFFFD : r * 7);
  body.append(stream_col(15, {}, offs));
  // Strings: one string for all rows; regular strings with a bitmap.
  body.append(stream_col(7, {}, Bytes().str("same  ", 1)));
  Bytes sbm, svals;
  sbm.u8_(0xFF).u8_(0x00);
  for (u32 r = 0; r < 8; ++r) svals.str(std::string(r, 's'));
  body.append(stream_col(2, sbm, svals));
  // Form bits 4..7 read as 3 (base and offsets).
  Bytes f7;
  f7.le(100, 4);
  for (u32 r = 0; r < rows; ++r) f7.u16_(r == 1 ? 7 : r == 2 ? 0xFFFD : 0);
  body.append(stream_col(0x1F, {}, f7));
  body.append(stream_col(0x13, {}, f7));  // form 4
  // A TINYINT column in the regular form: 4 bytes a value.
  Bytes tiny;
  for (u32 r = 0; r < rows; ++r) tiny.le(r, 4);
  body.append(stream_col(3, {}, tiny));

  bdta3_stream_ctx ctx{};
  for (u8 flags : {2, 3}) {
    const std::vector<u8> pkg = make_pkg(rows, sizeof types, body, flags);
    i32 err;
    bdta3* b = bdta3_unpack_sized(&g_env, mem.m(), pkg.data(), pkg.size(), 0, &err, &ctx);
    ASSERT_NE(b, nullptr) << err << " flags " << static_cast<int>(flags);
    const i32* c0 = static_cast<i32*>(b->cols[0].data->values);
    EXPECT_EQ(b->cols[0].data->null_flags[3], 0);
    EXPECT_EQ(c0[4], 40);
    EXPECT_EQ(b->cols[1].data->null_flags[0], 0);
    EXPECT_EQ(b->cols[1].data->null_flags[8], 1);
    EXPECT_EQ(static_cast<i32*>(b->cols[1].data->values)[8], 8);
    EXPECT_EQ(b->cols[2].all_present, 1u);
    EXPECT_EQ(static_cast<i32*>(b->cols[2].data->values)[8], 1008);
    for (u32 r = 0; r < rows; ++r) {
      EXPECT_EQ(static_cast<i32*>(b->cols[3].data->values)[r], 42);
      EXPECT_EQ(static_cast<i64*>(b->cols[4].data->values)[r], -3 + static_cast<i64>(r));
      EXPECT_EQ(b->cols[3].data->null_flags[r], 1);
      const bdta3_str_cell& c = bdta3_str_cells(b->cols[6].data)[r];
      EXPECT_EQ(std::string(reinterpret_cast<char*>(c.data), c.len), "same");
      EXPECT_EQ(c.n_blank, 3u);
    }
    EXPECT_EQ(static_cast<i64*>(b->cols[5].data->values)[1], INT64_MAX - 70000 + 7);
    EXPECT_EQ(static_cast<i64*>(b->cols[5].data->values)[8], INT64_MAX - 70000 + 65533);
    EXPECT_EQ(bdta3_str_cells(b->cols[7].data)[7].len, 7u);
    EXPECT_EQ(b->cols[7].data->null_flags[8], 0);
    for (u16 c : {8, 9}) {
      const i32* v = static_cast<i32*>(b->cols[c].data->values);
      EXPECT_EQ(v[0], 100);
      EXPECT_EQ(v[1], 107);
      EXPECT_EQ(v[2], 100 + 65533);
    }
    EXPECT_EQ(static_cast<i32*>(b->cols[10].data->values)[5], 5);
    free(b);
  }
  EXPECT_GE(ctx.buf_size, body.size());
  bdta3_mem_free(&g_env, mem.m(), ctx.buf);

  // A compressed stream package needs a context; a plain reader refuses it.
  const std::vector<u8> z = make_pkg(rows, sizeof types, body, 3);
  i32 err;
  EXPECT_EQ(bdta3_unpack_sized(&g_env, mem.m(), z.data(), z.size(), 0, &err, nullptr), nullptr);
  EXPECT_EQ(err, EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_EQ(read(make_pkg(rows, sizeof types, body, 2), 0, 1, &err), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // A value form on a type that has none.
  Bytes bad;
  bad.u8_(11).u8_(7).le(1, 4);
  const std::vector<u8> p = make_pkg(1, 1, bad, 2);
  EXPECT_EQ(bdta3_unpack_sized(&g_env, mem.m(), p.data(), p.size(), 0, &err, &ctx), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST_F(Unpack, StreamAppendOfAConstantColumn) {
  Bytes first;
  first.u8_(7).append(stream_col(3, {}, Bytes().le(5, 4)));
  const std::vector<u8> p1 = make_pkg(1, 1, first, 2);
  i32 err;
  bdta3* b = bdta3_unpack_sized(&g_env, mem.m(), p1.data(), p1.size(), 1000, &err, nullptr);
  ASSERT_NE(b, nullptr);
  b->n_rows = 300;
  Bytes more;
  more.u8_(7).append(stream_col(7, {}, Bytes().le(77, 4)));
  const std::vector<u8> p2 = make_pkg(200, 1, more, 2);
  ASSERT_EQ(bdta3_unpack_with_bdta_auto_mode(&g_env, mem.m(), b, p2.data(), 300, nullptr, 1000, nullptr), 0);
  EXPECT_EQ(b->n_rows, 500u);
  for (u32 r = 300; r < 500; ++r) {
    EXPECT_EQ(static_cast<i32*>(b->cols[0].data->values)[r], 77);
    EXPECT_EQ(b->cols[0].data->null_flags[r], 1);
  }
  EXPECT_EQ(bdta3_unpack_with_bdta(&g_env, mem.m(), b, p2.data(), 900, nullptr, 1000, nullptr),
            EC_BDTA_SIZE_IS_NOT_SAME_BETWEEN_NODES);
  Bytes other;
  other.u8_(8).append(stream_col(7, {}, Bytes().i64_(1)));
  const std::vector<u8> p3 = make_pkg(2, 1, other, 2);
  EXPECT_EQ(bdta3_unpack_with_bdta(&g_env, mem.m(), b, p3.data(), 500, nullptr, 1000, nullptr),
            EC_INVALID_PARAMETER_VALUE_838);
  free(b);
}

// ---- malformed packages ---------------------------------------------------------------

namespace {

std::vector<std::vector<u8>> fixtures() {
  const std::vector<Column> cols = every_type();
  Bytes stream;
  stream.u8_(7).u8_(2).u8_(8);
  stream.append(stream_col(15, {}, Bytes().le(1, 4).u16_(1).u16_(2).u16_(3)));
  stream.append(stream_col(2, Bytes().u8_(0x05), Bytes().str("x").str("yy")));
  stream.append(stream_col(0, Bytes().u8_(1).u8_(0).u8_(1), Bytes().i64_(1).i64_(2)));
  return {make_pkg(3, n_cols(cols), plain_body(cols, 1)), make_pkg(3, n_cols(cols), plain_body(cols, 0)),
          make_pkg(3, n_cols(cols), plain_body(cols, 1), 1), make_pkg(3, 3, stream, 2)};
}

// A prefix of a package presented as a whole package: its header says the
// prefix's length (and, when not compressed, the same original length).
std::vector<u8> as_prefix(const std::vector<u8>& pkg, size_t n) {
  std::vector<u8> p(pkg.begin(), pkg.begin() + static_cast<long>(n));
  if (n >= 15) {
    const u32 len = static_cast<u32>(n);
    std::memcpy(p.data() + 6, &len, 4);
    if ((p[14] & 1) == 0) std::memcpy(p.data() + 10, &len, 4);
  }
  return p;
}

}  // namespace

TEST_F(Unpack, EveryPrefixIsAnErrorWithoutLeaks) {
  const auto all = fixtures();
  for (size_t f = 0; f < all.size(); ++f) {
    const std::vector<u8>& pkg = all[f];
    const i32 extended = f == 1 ? 0 : 1;
    bdta3_stream_ctx ctx{};
    for (size_t n = 0; n < pkg.size(); ++n) {
      std::vector<u8> p = as_prefix(pkg, n);
      i32 err = 0;
      bdta3* b = f == 3 ? bdta3_unpack_sized(&g_env, mem.m(), p.data(), p.size(), 0, &err, &ctx)
                        : bdta3_unpack_low_sized(&g_env, mem.m(), p.data(), p.size(), 0, extended, &err);
      EXPECT_EQ(b, nullptr) << "fixture " << f << " prefix " << n;
      EXPECT_LT(err, 0) << "fixture " << f << " prefix " << n;
      // The whole package read through a reader that holds fewer bytes.
      EXPECT_EQ(bdta3_unpack_low_sized(&g_env, mem.m(), pkg.data(), n, 0, extended, &err), nullptr);
      EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    }
    bdta3_mem_free(&g_env, mem.m(), ctx.buf);
    EXPECT_EQ(mem.blocks(), 0u) << "fixture " << f;
  }
}

TEST_F(Unpack, PrefixAppendsKeepTheRowCount) {
  const std::vector<Column> cols = every_type();
  const std::vector<u8> pkg = make_pkg(3, n_cols(cols), plain_body(cols, 1));
  i32 err;
  bdta3* b = read(pkg, 1000, 1, &err);
  ASSERT_NE(b, nullptr);
  for (size_t n = 0; n < pkg.size(); ++n) {
    std::vector<u8> p = as_prefix(pkg, n);
    EXPECT_LT(bdta3_unpack_with_bdta_low_sized(&g_env, mem.m(), b, p.data(), p.size(), b->n_rows, 1000, 1), 0) << n;
    EXPECT_EQ(b->n_rows, 3u);
  }
  // Bytes left over after the last column.
  std::vector<u8> longer = pkg;
  longer.push_back(0);
  const u32 len = static_cast<u32>(longer.size());
  std::memcpy(longer.data() + 6, &len, 4);
  std::memcpy(longer.data() + 10, &len, 4);
  EXPECT_EQ(bdta3_unpack_with_bdta_low_sized(&g_env, mem.m(), b, longer.data(), longer.size(), 3, 1000, 1),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(read(longer, 0, 1, &err), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(b->n_rows, 3u);
  free(b);
}

TEST_F(Unpack, AbsurdHeadersAndValues) {
  struct Case {
    const char* what;
    std::vector<u8> pkg;
  };
  auto body_of = [](std::initializer_list<Column> c) { return plain_body(std::vector<Column>(c), 1); };
  auto with = [](Bytes b, auto f) {
    f(b);
    return b;
  };
  std::vector<Case> cases;
  cases.push_back({"total below 15", [] {
                     std::vector<u8> p = make_pkg(1, 0, Bytes());
                     p[6] = 14;
                     return p;
                   }()});
  cases.push_back({"original unequal to total", [&] {
                     std::vector<u8> p = make_pkg(1, 1, body_of({{7, {I(1)}}}));
                     p[10] ^= 1;
                     return p;
                   }()});
  cases.push_back({"flags above 3", [&] {
                     std::vector<u8> p = make_pkg(1, 1, body_of({{7, {I(1)}}}));
                     p[14] = 4;
                     return p;
                   }()});
  cases.push_back({"rows beyond the body", make_pkg(0xFFFFFFFFu, 1, body_of({{4, {I(0)}}}))});
  cases.push_back({"string length 2^32-1", make_pkg(1, 1, with(Bytes().u16_(2).u32_(0).u32_(1), [](Bytes& b) {
                                                           b.u32_(0).u32_(0xFFFFFFFFu).text("abc");
                                                         }))});
  cases.push_back({"decimal length 0", make_pkg(1, 1, with(Bytes().u16_(9).u32_(0).u32_(1), [](Bytes& b) {
                                                     b.u32_(0);
                                                   }))});
  cases.push_back({"decimal length 22", make_pkg(1, 1, with(Bytes().u16_(9).u32_(0).u32_(1), [](Bytes& b) {
                                                      b.u32_(22).text(std::string(22, '\x02'));
                                                    }))});
  cases.push_back({"decimal length 2^31", make_pkg(1, 1, with(Bytes().u16_(9).u32_(0).u32_(1), [](Bytes& b) {
                                                        b.u32_(0x80000000u).u8_(0x80);
                                                      }))});
  cases.push_back({"decimal stored form invalid", make_pkg(1, 1, with(Bytes().u16_(9).u32_(0).u32_(1), [](Bytes& b) {
                                                                b.u32_(2).u8_(0xC1).u8_(0);
                                                              }))});
  cases.push_back({"base decimal record length 30", make_pkg(1, 1, with(Bytes().u16_(9).u32_(1), [](Bytes& b) {
                                                                  b.u8_(0xC1).u8_(1).u8_(0).u16_(0).u8_(30);
                                                                  b.text(std::string(22, '\x02'));
                                                                }))});
  cases.push_back({"month 13", make_pkg(1, 1, with(Bytes().u16_(14).u32_(0).u32_(1), [](Bytes& b) {
                                             b.u16_(2024).u8_(13).u8_(1).u8_(0).u8_(0).u8_(0).le(0, 3).u16_(1000);
                                           }))});
  cases.push_back({"microseconds 1000000", make_pkg(1, 1, with(Bytes().u16_(16).u32_(0).u32_(1), [](Bytes& b) {
                                                          b.u16_(2024).u8_(1).u8_(1).u8_(0).u8_(0).u8_(0);
                                                          b.le(1000000, 3).u16_(1000);
                                                        }))});
  cases.push_back({"zone 2000", make_pkg(1, 1, with(Bytes().u16_(23).u32_(0).u32_(1), [](Bytes& b) {
                                              b.u16_(2024).u8_(1).u8_(1).u8_(0).u8_(0).u8_(0).le(0, 3).u16_(2000);
                                            }))});
  cases.push_back({"hour 99 in the 13-byte form", make_pkg(1, 1, with(Bytes().u16_(26).u32_(0).u32_(1), [](Bytes& b) {
                                                                b.u16_(2024).u8_(1).u8_(1).u8_(99).u8_(0).u8_(0);
                                                                b.le(0, 3).u16_(1000).u8_(0);
                                                              }))});
  cases.push_back({"interval subtype 200", make_pkg(1, 1, with(Bytes().u16_(21).u32_(0).u32_(1), [](Bytes& b) {
                                                         b.u32_(1).u32_(0).u32_(0).u32_(0).u32_(0).u32_(0xC826);
                                                       }))});
  cases.push_back({"interval month 100", make_pkg(1, 1, with(Bytes().u16_(20).u32_(0).u32_(1), [](Bytes& b) {
                                                       b.u32_(0).u32_(100).u32_(QZ_IV_TYPE(2, 2, 0));
                                                     }))});
  cases.push_back({"class column", make_pkg(1, 1, with(Bytes().u16_(119).u32_(0).u32_(1), [](Bytes&) {}))});
  for (const Case& c : cases) {
    i32 err = 0;
    bdta3* b = read(c.pkg, 0, 1, &err);
    EXPECT_EQ(b, nullptr) << c.what;
    if (b != nullptr) free(b);
    EXPECT_LT(err, 0) << c.what;
    EXPECT_EQ(mem.blocks(), 0u) << c.what;
  }
  // Capacity whose string block would not fit 32 bits: refused first.
  i32 err;
  EXPECT_EQ(read(make_pkg(1, 1, body_of({{2, {S("a")}}})), 0x4000000, 1, &err), nullptr);
  EXPECT_EQ(err, EC_OUT_OF_MEMORY);
}

TEST_F(Unpack, OutOfMemoryAtEveryAllocation) {
  const std::vector<Column> cols = every_type();
  const std::vector<u8> pkg = make_pkg(3, n_cols(cols), plain_body(cols, 1), 1);
  for (long k = 0;; ++k) {
    mem.fail_after = k;
    i32 err = 0;
    bdta3* b = read(pkg, 0, 1, &err);
    mem.fail_after = -1;
    if (b != nullptr) {
      free(b);
      break;
    }
    EXPECT_EQ(err, EC_OUT_OF_MEMORY) << k;
    EXPECT_EQ(mem.blocks(), 0u) << k;
  }
}

TEST_F(Unpack, ACutStringAfterAnOverflowedOneReleasesOnlyWrittenCells) {
  // The first string overflows the byte space (the space is then full);
  // the second is cut short: the rows never written must not be released.
  for (u8 stream : {0, 1}) {
    Bytes body;
    body.u8_(NTYPE_VARCHAR);
    if (stream == 0) body.b.insert(body.b.begin() + 1, 0), body.u32_(1);
    else body.u8_(3);
    body.str(std::string(2000, 'x')).u32_(0).u32_(5).text("ab");
    const std::vector<u8> pkg = make_pkg(3, 1, body, stream != 0 ? 2 : 0);
    i32 err = 0;
    bdta3_stream_ctx ctx{};
    std::vector<u8> exact(pkg);
    bdta3* b = stream != 0 ? bdta3_unpack_sized(&g_env, mem.m(), exact.data(), exact.size(), 0, &err, &ctx)
                           : read(pkg, 0, 0, &err);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  }
}

TEST_F(Unpack, AStreamConstantStringGivesBytesToPresentRowsOnly) {
  // A constant string of 100 bytes over rows 1, NULL, 1, NULL: the byte
  // space (48 bytes a row) holds the first copy, the others need blocks of
  // their own.  A NULL row's cell must take none (it would never go back),
  // in a new batch and in an append, and under failing allocations.
  const std::string value(100, 'x');
  Bytes body;
  body.u8_(NTYPE_VARCHAR).append(stream_col(4, Bytes().u8_(1).u8_(0).u8_(1).u8_(0), Bytes().str(value + "  ")));
  const std::vector<u8> pkg = make_pkg(4, 1, body, 2);
  for (long fail = -1; fail < 4; ++fail) {
    mem.fail_after = fail;
    i32 err = 0;
    bdta3_stream_ctx ctx{};
    std::vector<u8> exact(pkg);
    bdta3* b = bdta3_unpack_sized(&g_env, mem.m(), exact.data(), exact.size(), 8, &err, &ctx);
    if (b == nullptr) {
      EXPECT_EQ(err, EC_OUT_OF_MEMORY) << fail;
      EXPECT_EQ(mem.blocks(), 0u) << fail;
      continue;
    }
    ASSERT_EQ(err, 0);
    const bdta3_str_cell* cells = bdta3_str_cells(b->cols[0].data);
    for (u32 r : {0u, 2u}) {
      EXPECT_EQ(cells[r].len, 100u);
      EXPECT_EQ(cells[r].n_blank, 2u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(cells[r].data), 100), value);
    }
    EXPECT_EQ(b->cols[0].data->null_flags[1], 0);
    const i32 rc = bdta3_unpack_with_bdta_sized(&g_env, mem.m(), b, exact.data(), exact.size(), 4, 8, &ctx);
    EXPECT_TRUE(rc == 0 || rc == EC_OUT_OF_MEMORY) << fail;
    EXPECT_EQ(b->n_rows, rc == 0 ? 8u : 4u);
    free(b);
    EXPECT_EQ(mem.blocks(), 0u) << fail;
  }
  mem.fail_after = -1;
}

TEST_F(Unpack, AFailedAppendGivesBackTheStringsOfItsRows) {
  // VARCHAR then INT.  The appended strings overflow the byte space (blocks
  // of their own), then the INT column is cut short: the append fails, the
  // rows it wrote stay behind the batch's row count, where releasing the
  // batch does not look, so the append itself must give their blocks back.
  Bytes first;
  first.u16_(NTYPE_VARCHAR).u16_(NTYPE_INT).u32_(1).str("a").u32_(1).u32_(5);
  Bytes more;
  more.u16_(NTYPE_VARCHAR).u16_(NTYPE_INT).u32_(1);
  for (int k = 0; k < 3; ++k) more.str(std::string(200, static_cast<char>('p' + k)));
  more.u32_(1).u32_(6).u32_(7);  // one value short
  for (bool cut : {true, false}) {
    Bytes tail = more;
    if (!cut) tail.u32_(8);
    i32 err = 0;
    bdta3* b = read(make_pkg(1, 2, first), 8, 0, &err);
    ASSERT_NE(b, nullptr);
    std::vector<u8> pkg = make_pkg(3, 2, tail);
    const i32 rc = bdta3_unpack_with_bdta_low_sized(&g_env, mem.m(), b, pkg.data(), pkg.size(), 1, 8, 0);
    EXPECT_EQ(rc, cut ? EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION : 0);
    EXPECT_EQ(b->n_rows, cut ? 1u : 4u);
    free(b);
    EXPECT_EQ(mem.blocks(), 0u) << cut;
  }
}

namespace {

// The model's column i as batch rows: flags and the all-present flag.
void prime(bdta3* b, u16 i, const Column& c) {
  b->cols[i].all_present = c.all_present() ? 1 : 0;
  for (u32 r = 0; r < c.rows.size(); ++r) b->cols[i].data->null_flags[r] = c.rows[r] ? 1 : 0;
}

// The values of a model column as a body holds them.
Bytes values_of(const Column& c, int variant) {
  Bytes v;
  for (const auto& r : c.rows)
    if (r) encode_value(v, c.type, *r, variant);
  return v;
}

}  // namespace

// Each column of a plain body decoded on its own, from a position inside a
// larger body: the position moves past the values exactly; a body one byte
// short anywhere (an exact-size copy, so that ASan sees any overread) is a
// malformed body with the position unchanged and nothing left behind.
TEST_F(Unpack, ColumnDecodersReadOnlyTheirOwnBytes) {
  const std::vector<Column> cols = every_type();
  std::vector<u16> types;
  for (const Column& c : cols) types.push_back(c.type);
  for (int variant : {0, 1}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), n_cols(cols), types.data(), 3, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    for (u16 i = 0; i < b->n_cols; ++i) {
      const Bytes vals = values_of(cols[i], variant);
      std::vector<u8> body = {0xEE, 0xEE, 0xEE};
      body.insert(body.end(), vals.b.begin(), vals.b.end());
      body.push_back(0xEE);
      const u32 end = static_cast<u32>(body.size() - 1);
      for (u32 cut = 3; cut < end; ++cut) {
        std::vector<u8> part(body.begin(), body.begin() + cut);
        prime(b, i, cols[i]);
        u32 pos = 3;
        ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, i, 0, 3, part.data(), &pos, variant, cut),
                  EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION)
            << "type " << cols[i].type << " cut " << cut;
        EXPECT_EQ(pos, 3u);
      }
      prime(b, i, cols[i]);
      u32 pos = 3;
      ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, i, 0, 3, body.data(), &pos, variant, end), 0)
          << "type " << cols[i].type;
      EXPECT_EQ(pos, end);
      check(b, i, cols[i]);
    }
    free(b);
  }
}

// An empty range reads nothing and moves nothing, whatever the class, also
// from an empty body given as NULL.
TEST_F(Unpack, AnEmptyRangeReadsNothingEvenWithoutABody) {
  const std::vector<Column> cols = every_type();
  std::vector<u16> types;
  for (const Column& c : cols) types.push_back(c.type);
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), n_cols(cols), types.data(), 3, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  for (int variant : {0, 1}) {
    for (u16 i = 0; i < b->n_cols; ++i) {
      b->cols[i].all_present = 1;
      for (u32 start : {0u, 3u}) {
        u32 pos = 0;
        EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, i, start, 0, nullptr, &pos, variant, 0), 0)
            << "type " << cols[i].type << " start " << start;
        EXPECT_EQ(pos, 0u);
      }
    }
  }
  free(b);
}

// String cells filled by ranges in any row order: a lower range whose
// values no longer fit the byte space (blocks of their own) after a higher
// range took bytes of it is given back with the batch as well.
TEST_F(Unpack, StringRangesInAnyRowOrderAreAllGivenBack) {
  const u16 type = NTYPE_VARCHAR;
  Bytes vals;
  for (char c : {'a', 'b', 'c'}) vals.str(std::string(90, c));  // 6 x 90 bytes: the 288-byte space takes 3
  const u32 len = static_cast<u32>(vals.size());
  for (bool in_order : {true, false}) {
    SCOPED_TRACE(in_order ? "in order" : "higher rows first");
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 6, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    const size_t made = mem.blocks();
    b->cols[0].all_present = 1;
    std::memset(b->cols[0].data->null_flags, 1, 6);
    for (u32 start : in_order ? std::vector<u32>{0, 3} : std::vector<u32>{3, 0}) {
      u32 pos = 0;
      ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, start, 3, vals.b.data(), &pos, 1, len), 0);
      EXPECT_EQ(pos, len);
    }
    b->n_rows = 6;
    EXPECT_EQ(mem.blocks(), made + 3);
    const bdta3_str_cell* cells = bdta3_str_cells(b->cols[0].data);
    for (u32 r = 0; r < 6; ++r)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(cells[r].data), cells[r].len),
                std::string(90, static_cast<char>('a' + r % 3)));
    free(b);
    EXPECT_EQ(mem.blocks(), 0u);
  }
}

// Every member by its own name, on a column of each type code the reader
// hands it, and what every exported decoder refuses: a column of another
// storage class, rows beyond its capacity, a position beyond the body, a
// column index out of range, an unknown datetime form.
TEST_F(Unpack, ColumnMembersByNameAndTheirRefusals) {
  using member = i32 (*)(qzenv*, rt_memobj*, bdta3_col*, u32, u32, const u8*, u32*, u32);
  const auto date12 = [](qzenv* e, rt_memobj* m, bdta3_col* c, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
    return bdta3_unpack_col_date(e, m, c, s, n, p, pos, 12, len);
  };
  const auto date13 = [](qzenv* e, rt_memobj* m, bdta3_col* c, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
    return bdta3_unpack_col_date(e, m, c, s, n, p, pos, 13, len);
  };
  const struct {
    member fn;
    int variant;
    u16 type;
  } cases[] = {
      {bdta3_unpack_col_xdec, 0, 9},      {bdta3_unpack_col_xdec_ex, 1, 25}, {date12, 0, 16},
      {date13, 1, 26},                    {bdta3_unpack_col_ivdt, 0, 21},    {bdta3_unpack_col_ivdt_ex, 1, 21},
      {bdta3_unpack_col_str, 0, 0},       {bdta3_unpack_col_str, 1, 2},      {bdta3_unpack_col_bin, 0, 12},
      {bdta3_unpack_col_bin, 1, 17},      {bdta3_unpack_col_int, 0, 5},      {bdta3_unpack_col_int, 1, 7},
      {bdta3_unpack_col_int64, 0, 8},     {bdta3_unpack_col_float, 0, 10},   {bdta3_unpack_col_double, 1, 11},
      {bdta3_unpack_col_ivym, 0, 20},     {bdta3_unpack_col_rowid, 0, 28},   {bdta3_unpack_col_ptr, 1, 52},
      {bdta3_unpack_col_mvcc, 0, 53},
  };
  const std::vector<Column> all = every_type();
  const u16 int_type = NTYPE_INT, double_type = NTYPE_DOUBLE;
  bdta3* ints = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &int_type, 3, __FILE__, __LINE__);
  bdta3* doubles = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &double_type, 3, __FILE__, __LINE__);
  ASSERT_NE(ints, nullptr);
  ASSERT_NE(doubles, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type));
    const Column& c = *std::find_if(all.begin(), all.end(), [&](const Column& x) { return x.type == k.type; });
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &k.type, 3, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    prime(b, 0, c);
    const Bytes vals = values_of(c, k.variant);
    const u32 len = static_cast<u32>(vals.size());
    u32 pos = 0;
    ASSERT_EQ(k.fn(&g_env, mem.m(), &b->cols[0], 0, 3, vals.b.data(), &pos, len), 0);
    EXPECT_EQ(pos, len);
    check(b, 0, c);
    // Refused before anything is read.
    pos = 0;
    bdta3* other = k.fn == bdta3_unpack_col_int ? doubles : ints;
    EXPECT_EQ(k.fn(&g_env, mem.m(), &other->cols[0], 0, 3, vals.b.data(), &pos, len),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(k.fn(&g_env, mem.m(), &b->cols[0], 1, 3, vals.b.data(), &pos, len),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    pos = len + 1;
    EXPECT_EQ(k.fn(&g_env, mem.m(), &b->cols[0], 0, 3, vals.b.data(), &pos, len),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    EXPECT_EQ(pos, len + 1);
    pos = 0;
    EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 1, 0, 3, vals.b.data(), &pos, k.variant, len),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    EXPECT_EQ(pos, 0u);
    free(b);
  }
  const u16 dt = 26;
  bdta3* d = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &dt, 3, __FILE__, __LINE__);
  u32 pos = 0;
  const u8 none[1] = {};
  EXPECT_EQ(bdta3_unpack_col_date(&g_env, mem.m(), &d->cols[0], 0, 0, none, &pos, 11, 0),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), nullptr, 0, 0, 0, none, &pos, 0, 0),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  free(d);
  free(ints);
  free(doubles);
}

// The compact forms of a stream body by name: a constant, a sequence and
// offsets from a base, one string for every row that takes a value; a
// short body and a code without forms are refused.
TEST_F(Unpack, StreamColumnMembersByName) {
  const u16 types[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_DOUBLE};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 4, types, 4, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  for (u16 i = 0; i < 4; ++i) {
    b->cols[i].all_present = 1;
    std::memset(b->cols[i].data->null_flags, 1, 4);
  }
  const i32* i32s = static_cast<const i32*>(b->cols[0].data->values);
  const i64* i64s = static_cast<const i64*>(b->cols[1].data->values);
  const struct {
    u16 col;
    u8 flags;
    Bytes body;
    std::vector<i64> want;  // rows 1..3
  } cases[] = {
      {0, 0x04, Bytes().le(static_cast<u32>(-7), 4), {-7, -7, -7}},
      {0, 0x08, Bytes().le(0x7FFFFFFF, 4), {0x7FFFFFFF, INT32_MIN, INT32_MIN + 1}},
      {0, 0x0C, Bytes().le(100, 4).u16_(0).u16_(65533).u16_(7), {100, 100 + 65533, 107}},
      {1, 0x08, Bytes().i64_(-2), {-2, -1, 0}},
      {1, 0x1C, Bytes().i64_(INT64_MAX - 65535).u16_(65535).u16_(1).u16_(0),
       {INT64_MAX, INT64_MAX - 65534, INT64_MAX - 65535}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("flags " + std::to_string(k.flags));
    const u32 len = static_cast<u32>(k.body.size());
    u32 pos = 0;
    ASSERT_EQ(bdta3_unpack_col_optimize(&g_env, mem.m(), types[k.col], &b->cols[k.col], 1, 3, k.body.b.data(), &pos,
                                        k.flags, len),
              0);
    EXPECT_EQ(pos, len);
    for (u32 r = 0; r < 3; ++r) EXPECT_EQ(k.col == 0 ? i32s[1 + r] : i64s[1 + r], k.want[r]) << r;
    // Each member by its own name reads the same; one byte short is refused.
    pos = 0;
    const auto member = k.col == 0 ? bdta3_unpack_col_int_optimize : bdta3_unpack_col_int64_optimize;
    EXPECT_EQ(member(&g_env, mem.m(), &b->cols[k.col], 1, 3, k.body.b.data(), &pos, k.flags, len), 0);
    EXPECT_EQ(pos, len);
    std::vector<u8> part(k.body.b.begin(), k.body.b.end() - 1);
    pos = 0;
    EXPECT_EQ(member(&g_env, mem.m(), &b->cols[k.col], 1, 3, part.data(), &pos, k.flags, len - 1),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
    EXPECT_EQ(pos, 0u);
  }
  // One string for the rows that take a value (row 2 is NULL).
  b->cols[2].all_present = 0;
  b->cols[2].data->null_flags[2] = 0;
  const Bytes s = Bytes().str("same  ", 1);
  u32 pos = 0;
  ASSERT_EQ(bdta3_unpack_col_str_optimize(&g_env, mem.m(), &b->cols[2], 1, 3, s.b.data(), &pos,
                                          static_cast<u32>(s.size())),
            0);
  EXPECT_EQ(pos, s.size());
  for (u32 r : {1u, 3u}) {
    const bdta3_str_cell& c = bdta3_str_cells(b->cols[2].data)[r];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.data), c.len), "same") << r;
    EXPECT_EQ(c.n_blank, 3u);
  }
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col_optimize(&g_env, mem.m(), NTYPE_VARCHAR, &b->cols[2], 1, 3, s.b.data(), &pos, 0x04,
                                      static_cast<u32>(s.size()) - 1),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(b->cols[2].data->null_flags[1], 0);  // no cell was written
  const Bytes d = Bytes().le(1, 8);
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col_optimize(&g_env, mem.m(), NTYPE_DOUBLE, &b->cols[3], 0, 4, d.b.data(), &pos, 0x04, 8),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  free(b);
}

namespace {

// Blocks of their own held by the string cells of rows in use (non-zero
// flag): what releasing the column gives back besides its two blocks.
size_t blocks_in_use(const bdta3_coldata* d) {
  size_t n = 0;
  const bdta3_str_cell* cells = bdta3_str_cells(d);
  for (u32 r = 0; r < d->capacity; ++r)
    n += d->null_flags[r] != 0 && cells[r].len != 0 && cells[r].data != nullptr && !bdta3_in_space(d, cells[r].data);
  return n;
}

// The string readers: the plain reader by type code, the members by name,
// the stream constant (one string in `vals`).
enum class StrReader { by_code, str_member, bin_member, stream_constant };

i32 read_strings(CountingMem& mem, StrReader how, bdta3* b, u32 start, u32 rows, const Bytes& body) {
  u32 pos = 0;
  const u32 len = static_cast<u32>(body.size());
  bdta3_col* c = &b->cols[0];
  switch (how) {
    case StrReader::by_code:
      return bdta3_unpack_col(&g_env, mem.m(), b, 0, start, rows, body.b.data(), &pos, 1, len);
    case StrReader::str_member:
      return bdta3_unpack_col_str(&g_env, mem.m(), c, start, rows, body.b.data(), &pos, len);
    case StrReader::bin_member:
      return bdta3_unpack_col_bin(&g_env, mem.m(), c, start, rows, body.b.data(), &pos, len);
    case StrReader::stream_constant:
      return bdta3_unpack_col_str_optimize(&g_env, mem.m(), c, start, rows, body.b.data(), &pos, len);
  }
  return 0;
}

}  // namespace

// A string column read again over rows that hold values of an earlier
// read, two of them in blocks of their own (the byte space ran out): the
// second read rewrites those rows, leaves them NULL, fails before or after
// reaching them, or runs out of memory.  Every block not held by a row in
// use has gone back when the read returns, and releasing the batch gives
// back the rest; nothing goes back twice.
TEST_F(Unpack, RowsReadAgainGiveBackTheBlocksOfEarlierValues) {
  const std::string big(300, 'x');  // beyond the 4 x 48 bytes of space
  const struct {
    const char* name;
    bool all;
    std::vector<u8> flags;  // of the second read
    std::vector<std::string> vals;
    bool cut;  // the body ends inside the next value
    long fail_after;
    i32 rc;
  } cases[] = {
      {"rewritten", true, {1, 1, 1, 1}, {"p", "q", "r", "s"}, false, -1, 0},
      {"rewritten long", true, {1, 1, 1, 1}, {"p", "q", big, big}, false, -1, 0},
      {"left NULL", false, {1, 1, 0, 0}, {"p", "q"}, false, -1, 0},
      {"cut before them", true, {1, 1, 1, 1}, {"p"}, true, -1, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION},
      {"cut after one", true, {1, 1, 1, 1}, {"p", "q", "r"}, true, -1, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION},
      {"out of memory", true, {1, 1, 1, 1}, {"p", "q", "r", "s"}, false, 0, EC_OUT_OF_MEMORY},
  };
  const struct {
    StrReader how;
    u16 type;
  } readers[] = {
      {StrReader::by_code, NTYPE_VARCHAR},  {StrReader::by_code, NTYPE_BLOB},
      {StrReader::by_code, NTYPE_VARBINARY}, {StrReader::str_member, NTYPE_CHAR},
      {StrReader::bin_member, NTYPE_CLOB},  {StrReader::stream_constant, NTYPE_VARCHAR},
  };
  for (const auto& rd : readers) {
    for (const auto& k : cases) {
      const bool stream = rd.how == StrReader::stream_constant;
      if (stream && k.vals.size() > 2 && k.vals[2] == big) continue;  // one value for all rows
      SCOPED_TRACE(std::string(k.name) + ", type " + std::to_string(rd.type) + ", reader " +
                   std::to_string(static_cast<int>(rd.how)));
      bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &rd.type, 4, __FILE__, __LINE__);
      ASSERT_NE(b, nullptr);
      const bdta3_coldata* d = b->cols[0].data;
      const size_t made = mem.blocks();
      b->cols[0].all_present = 1;
      std::memset(d->null_flags, 1, 4);
      Bytes first;
      for (const std::string& s : {std::string("a"), std::string("b"), big, big}) first.str(s);
      u32 pos = 0;
      ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, first.b.data(), &pos, 1, static_cast<u32>(first.size())),
                0);
      ASSERT_EQ(blocks_in_use(d), 2u);
      ASSERT_EQ(mem.blocks(), made + 2);
      // The second read, flags in place as its caller puts them.
      b->cols[0].all_present = k.all ? 1 : 0;
      std::memcpy(d->null_flags, k.flags.data(), 4);
      Bytes body;
      for (size_t v = 0; v < (stream ? 1 : k.vals.size()); ++v) body.str(k.vals[v]);
      if (k.cut) body.u32_(0).u32_(5).text("ab");
      if (stream && k.cut) body.b.resize(body.size() - 12);
      mem.fail_after = k.fail_after;
      EXPECT_EQ(read_strings(mem, rd.how, b, 0, 4, body), k.rc);
      mem.fail_after = -1;
      EXPECT_EQ(mem.blocks(), made + blocks_in_use(d));
      if (k.rc < 0) {
        for (u32 r = 0; r < 4; ++r) EXPECT_EQ(d->null_flags[r], 0) << r;
      }
      free(b);
      EXPECT_EQ(mem.blocks(), 0u);
    }
  }
}

// Random reads over one batch (a character, a binary and an INT column of
// 8 rows): ranges anywhere, flags as a caller may put them, strings short
// and long, bodies cut anywhere, allocations failing.  After every read the
// blocks taken are exactly those held by rows in use, and releasing the
// batch gives back everything (the counting memory object stops on a block
// given back twice).
TEST_F(Unpack, RandomReadsOverOneBatchKeepEveryBlockOwned) {
  std::mt19937 rng(20261215);
  const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  const u16 types[] = {NTYPE_VARCHAR, NTYPE_VARBINARY, NTYPE_INT};
  constexpr u32 CAP = 8;
  for (int round = 0; round < 1500; ++round) {
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 3, types, CAP, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    const size_t made = mem.blocks();
    for (u32 call = 1 + pick(6); call-- > 0;) {
      const u16 col = static_cast<u16>(pick(3));
      const u32 start = pick(CAP);
      const u32 rows = pick(CAP - start + 1);
      // An all-present column has every flag set (as the package readers set them).
      b->cols[col].all_present = pick(2);
      for (u32 r = start; r < start + rows; ++r)
        b->cols[col].data->null_flags[r] = static_cast<u8>(b->cols[col].all_present != 0 || pick(3) != 0);
      const bool constant = col == 0 && pick(4) == 0;
      Bytes body;
      for (u32 v = 0; v < (constant ? 1 : rows); ++v) {
        if (col == 2) {
          body.u32_(rng());
          continue;
        }
        const u32 len = pick(3) == 0 ? 60 + pick(200) : pick(20);
        body.str(std::string(len, static_cast<char>(pick(2) != 0 ? 'z' : ' ')), pick(3));
      }
      if (pick(4) == 0 && body.size() != 0) body.b.resize(pick(static_cast<u32>(body.size())));
      mem.fail_after = pick(8) == 0 ? pick(3) : -1;
      u32 pos = 0;
      const u32 len = static_cast<u32>(body.size());
      const i32 rc = constant ? bdta3_unpack_col_str_optimize(&g_env, mem.m(), &b->cols[0], start, rows,
                                                              body.b.data(), &pos, len)
                              : bdta3_unpack_col(&g_env, mem.m(), b, col, start, rows, body.b.data(), &pos, 1, len);
      mem.fail_after = -1;
      ASSERT_TRUE(rc == 0 || rc == EC_OUT_OF_MEMORY || rc == EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION) << rc;
      ASSERT_EQ(mem.blocks(), made + blocks_in_use(b->cols[0].data) + blocks_in_use(b->cols[1].data))
          << "round " << round;
    }
    free(b);
    ASSERT_EQ(mem.blocks(), 0u) << "round " << round;
  }
}

namespace {

// Every column reader, as a caller reaches it over column 0 of a batch:
// the plain reader by type code in both variants, each member by name (the
// date member with each form length and a wrong one), the stream reader by
// type code (as the column's code and as a date, which has no compact
// form) and the stream members.  Each is given any column: a reader of
// another storage class refuses it.
using AnyReader = i32 (*)(rt_memobj*, bdta3*, u32, u32, const u8*, u32*, u32);

#define QZT_MEMBER(fn, ...)                                                                    \
  [](rt_memobj* m, bdta3* b, u32 s, u32 n, const u8* p, u32* pos, u32 len) {                  \
    return fn(&g_env, m, &b->cols[0], s, n, p, pos, ##__VA_ARGS__);                           \
  }

const struct {
  const char* name;
  AnyReader read;
} ANY_READERS[] = {
    {"by code, extended",
     [](rt_memobj* m, bdta3* b, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
       return bdta3_unpack_col(&g_env, m, b, 0, s, n, p, pos, 1, len);
     }},
    {"by code, base",
     [](rt_memobj* m, bdta3* b, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
       return bdta3_unpack_col(&g_env, m, b, 0, s, n, p, pos, 0, len);
     }},
    {"xdec", QZT_MEMBER(bdta3_unpack_col_xdec, len)},
    {"xdec_ex", QZT_MEMBER(bdta3_unpack_col_xdec_ex, len)},
    {"date 12", QZT_MEMBER(bdta3_unpack_col_date, 12, len)},
    {"date 13", QZT_MEMBER(bdta3_unpack_col_date, 13, len)},
    {"date 11", QZT_MEMBER(bdta3_unpack_col_date, 11, len)},
    {"ivdt", QZT_MEMBER(bdta3_unpack_col_ivdt, len)},
    {"ivdt_ex", QZT_MEMBER(bdta3_unpack_col_ivdt_ex, len)},
    {"str", QZT_MEMBER(bdta3_unpack_col_str, len)},
    {"bin", QZT_MEMBER(bdta3_unpack_col_bin, len)},
    {"int", QZT_MEMBER(bdta3_unpack_col_int, len)},
    {"int64", QZT_MEMBER(bdta3_unpack_col_int64, len)},
    {"float", QZT_MEMBER(bdta3_unpack_col_float, len)},
    {"double", QZT_MEMBER(bdta3_unpack_col_double, len)},
    {"ivym", QZT_MEMBER(bdta3_unpack_col_ivym, len)},
    {"rowid", QZT_MEMBER(bdta3_unpack_col_rowid, len)},
    {"ptr", QZT_MEMBER(bdta3_unpack_col_ptr, len)},
    {"mvcc", QZT_MEMBER(bdta3_unpack_col_mvcc, len)},
    {"stream by code",
     [](rt_memobj* m, bdta3* b, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
       return bdta3_unpack_col_optimize(&g_env, m, b->types[0], &b->cols[0], s, n, p, pos, 0x04, len);
     }},
    {"stream as a date",
     [](rt_memobj* m, bdta3* b, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
       return bdta3_unpack_col_optimize(&g_env, m, NTYPE_DATE, &b->cols[0], s, n, p, pos, 0x04, len);
     }},
    {"str_optimize", QZT_MEMBER(bdta3_unpack_col_str_optimize, len)},
    {"int_optimize", QZT_MEMBER(bdta3_unpack_col_int_optimize, 0x04, len)},
    {"int64_optimize", QZT_MEMBER(bdta3_unpack_col_int64_optimize, 0x08, len)},
};

#undef QZT_MEMBER

// Blocks held by rows in use of a column of any class (none but strings).
size_t blocks_held(const bdta3_coldata* d) { return bdta3_is_str_data(d) ? blocks_in_use(d) : 0; }

}  // namespace

// A VARCHAR column whose rows 2 and 3 hold blocks of their own; the caller
// puts the flags of rows 2..3 for a read (row 2 now NULL) and the read
// fails: refused by the reader's storage class, by a form it does not
// know, by a position past the body, by rows past the capacity, or short
// of bytes.  Whatever the reader, the rows of the range keep nothing: their
// blocks go back, their flags are cleared, and releasing the batch gives
// back everything.
TEST_F(Unpack, EveryReaderThatFailsGivesBackTheBlocksOfItsRange) {
  const std::string big(300, 'x');
  Bytes first;
  for (const std::string& s : {std::string("a"), std::string("b"), big, big}) first.str(s);
  Bytes again;
  again.str("p").str("q");
  for (const auto& rd : ANY_READERS) {
    // Past the body's end, past the capacity, cut short.
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(std::string(rd.name) + ", way " + std::to_string(how));
      const u16 type = NTYPE_VARCHAR;
      bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
      ASSERT_NE(b, nullptr);
      bdta3_coldata* d = b->cols[0].data;
      const size_t made = mem.blocks();
      b->cols[0].all_present = 1;
      std::memset(d->null_flags, 1, 4);
      u32 pos = 0;
      ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, first.b.data(), &pos, 1, static_cast<u32>(first.size())),
                0);
      ASSERT_EQ(mem.blocks(), made + 2);
      b->cols[0].all_present = 0;
      d->null_flags[2] = 0;
      d->null_flags[3] = 1;
      const u32 len = how == 2 ? 5 : static_cast<u32>(again.size());  // 5: inside the first value's header
      pos = how == 0 ? len + 1 : 0;
      const u32 rows = how == 1 ? 3 : 2;
      EXPECT_EQ(rd.read(mem.m(), b, 2, rows, again.b.data(), &pos, len), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
      EXPECT_EQ(mem.blocks(), made) << "blocks of the range kept";
      EXPECT_EQ(d->null_flags[2], 0);
      EXPECT_EQ(d->null_flags[3], 0);
      free(b);
      EXPECT_EQ(mem.blocks(), 0u);
      if (mem.blocks() != 0) return;
    }
  }
  // A member whose memory object is reserved, given none: the string
  // column it refuses keeps its rows, each block still its cell's.
  const u16 type = NTYPE_VARCHAR;
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  b->cols[0].all_present = 1;
  std::memset(b->cols[0].data->null_flags, 1, 4);
  u32 pos = 0;
  ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, first.b.data(), &pos, 1, static_cast<u32>(first.size())), 0);
  const size_t held = mem.blocks();
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col_int(nullptr, nullptr, &b->cols[0], 2, 2, again.b.data(), &pos,
                                 static_cast<u32>(again.size())),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(mem.blocks(), held);
  EXPECT_EQ(blocks_in_use(b->cols[0].data), 2u);
  free(b);
}

// A random driver of every reader over one batch of one column (any class,
// 1..8 rows): several reads, each by any reader, ranges anywhere (some past
// the capacity), flags as a caller puts them, bodies of the column's kind
// or of no kind, cut anywhere or begun past their end, allocations failing.
// After every read the blocks taken are exactly those held by rows in use;
// releasing the batch gives back everything (a block given back twice
// stops the counting memory object).
TEST_F(Unpack, RandomReadsByEveryReaderKeepEveryBlockOwned) {
  std::mt19937 rng(41);
  const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  const u16 types[] = {NTYPE_CHAR,  NTYPE_VARCHAR, NTYPE_VARBINARY, NTYPE_BLOB,  NTYPE_CLOB, NTYPE_INT,
                       NTYPE_BIGINT, NTYPE_DEC,     NTYPE_DATETIME,  26,          NTYPE_DOUBLE, NTYPE_INTERVAL_DT};
  constexpr u32 N_READERS = sizeof ANY_READERS / sizeof ANY_READERS[0];
  for (int round = 0; round < 4000; ++round) {
    const u16 type = types[pick(sizeof types / sizeof types[0])];
    const u32 cap = 1 + pick(8);
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, cap, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    bdta3_coldata* d = b->cols[0].data;
    const bool strings = bdta3_is_str_data(d);
    const size_t made = mem.blocks();
    for (u32 call = 1 + pick(6); call-- > 0;) {
      const u32 r = pick(N_READERS);
      const u32 start = pick(cap + 1);
      const u32 rows = pick(cap - start + 1) + (pick(8) == 0 ? 1 + pick(2) : 0);
      b->cols[0].all_present = pick(2);
      for (u32 row = start; row < start + rows && row < cap; ++row)
        d->null_flags[row] = static_cast<u8>(b->cols[0].all_present != 0 || pick(3) != 0);
      Bytes body;
      if (strings && pick(4) != 0) {
        for (u32 v = 0; v < 1 + pick(rows + 1); ++v) {
          const u32 len = pick(3) == 0 ? 60 + pick(200) : pick(20);
          body.str(std::string(len, static_cast<char>(pick(2) != 0 ? 'z' : ' ')), pick(3));
        }
      } else {
        for (u32 k = pick(rows * 28 + 9); k-- > 0;) body.u8_(pick(4) == 0 ? rng() : 1);
      }
      if (pick(4) == 0 && body.size() != 0) body.b.resize(pick(static_cast<u32>(body.size())));
      const u32 len = static_cast<u32>(body.size());
      u32 pos = pick(16) == 0 ? len + 1 : 0;
      mem.fail_after = pick(8) == 0 ? pick(3) : -1;
      const i32 rc = ANY_READERS[r].read(mem.m(), b, start, rows, body.b.data(), &pos, len);
      mem.fail_after = -1;
      ASSERT_TRUE(rc == 0 || rc == EC_OUT_OF_MEMORY || rc == EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION) << rc;
      ASSERT_EQ(mem.blocks(), made + blocks_held(d))
          << "round " << round << ", reader " << ANY_READERS[r].name << ", type " << type << ", rows " << start
          << ".." << start + rows << " of " << cap << ", rc " << rc;
    }
    free(b);
    ASSERT_EQ(mem.blocks(), 0u) << "round " << round;
  }
}

// Rows made NULL by other routines, then read again: the last row taken
// off a batch after its block went back, and a NULL row of a column copied
// as one block (its cell came from the source, pointing into the source's
// space).  Reading them again gives back nothing that is not the column's
// own: no block twice, none of the source's.
TEST_F(Unpack, RowsLeftNullByOtherRoutinesAreReadAgainSafely) {
  const u16 type = NTYPE_VARCHAR;
  Bytes again;
  for (int r = 0; r < 4; ++r) again.str("again");
  const u32 len = static_cast<u32>(again.size());
  // 1. The last row, with a block of its own, taken off.
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  Bytes first;
  for (const std::string& s : {std::string("a"), std::string(100, 'b'), std::string(100, 'c'), std::string(300, 'd')})
    first.str(s);
  b->cols[0].all_present = 1;
  std::memset(b->cols[0].data->null_flags, 1, 4);
  u32 pos = 0;
  ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, first.b.data(), &pos, 1, static_cast<u32>(first.size())), 0);
  b->n_rows = 4;
  const size_t held = mem.blocks();
  bdta3_delete_last_row(&g_env, mem.m(), b);
  EXPECT_EQ(mem.blocks(), held - 1);
  std::memset(b->cols[0].data->null_flags, 1, 4);
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, again.b.data(), &pos, 1, len), 0);
  b->n_rows = 4;
  // 2. A copy of a column whose NULL row still has the cell of a value.
  bdta3* src = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
  bdta3* dst = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  std::memset(src->cols[0].data->null_flags, 1, 4);
  pos = 0;
  ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), src, 0, 0, 4, first.b.data(), &pos, 1, static_cast<u32>(first.size())),
            0);
  nstr null{};
  null.state = DOP_STATE_NULL;
  ASSERT_EQ(bdta3_set_str(&g_env, mem.m(), &src->cols[0], 1, &null), 0);  // bytes inside the source's space
  ASSERT_EQ(bdta3_col_copy(&g_env, mem.m(), &dst->cols[0], &src->cols[0], 4), 0);
  std::memset(dst->cols[0].data->null_flags, 1, 4);
  dst->cols[0].all_present = 1;
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), dst, 0, 0, 4, again.b.data(), &pos, 1, len), 0);
  for (bdta3* x : {b, dst, src}) free(x);
}

// A VARCHAR column whose rows hold blocks of their own, and an INT column,
// each all present; a read of all four rows fails (cut short) by each
// reader.  The rows are NULL and the column is no longer all present, so
// the rows read as NULL; a host that keeps its column between reads and
// reads the rows again trusting the mark fills none of them, and releasing
// the batch gives back everything.
TEST_F(Unpack, AFailedReadLeavesTheColumnNotAllPresent) {
  const std::string big(300, 'x');
  for (const u16 type : {NTYPE_VARCHAR, NTYPE_INT}) {
    Bytes good;
    for (u32 r = 0; r < 4; ++r) {
      if (type == NTYPE_INT) {
        good.u32_(r + 7);
      } else {
        good.str(big);
      }
    }
    const u32 good_len = static_cast<u32>(good.size());
    for (const auto& rd : ANY_READERS) {
      SCOPED_TRACE(std::string(rd.name) + ", type " + std::to_string(type));
      bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
      ASSERT_NE(b, nullptr);
      bdta3_col* c = &b->cols[0];
      const size_t made = mem.blocks();
      c->all_present = 1;
      std::memset(c->data->null_flags, DOP_STATE_VALUE, 4);
      u32 pos = 0;
      ASSERT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, good.b.data(), &pos, 1, good_len), 0);
      b->n_rows = 4;
      pos = 0;
      ASSERT_LT(rd.read(mem.m(), b, 0, 4, good.b.data(), &pos, 3), 0);
      EXPECT_EQ(c->all_present, 0u);
      for (u32 r = 0; r < 4; ++r) {
        EXPECT_EQ(c->data->null_flags[r], DOP_STATE_NULL) << r;
        EXPECT_EQ(bdta3_col_get_fld_ptr(c, r), nullptr) << r;
      }
      pos = 0;
      EXPECT_EQ(bdta3_unpack_col(&g_env, mem.m(), b, 0, 0, 4, good.b.data(), &pos, 1, good_len), 0);
      EXPECT_EQ(mem.blocks(), made + blocks_held(c->data)) << "rows filled that the release walk skips";
      free(b);
      ASSERT_EQ(mem.blocks(), 0u);
    }
  }
}

// A random driver of a host that keeps one batch between calls (a string,
// a binary and an INT column of 1..8 rows): each read either puts the
// column's marks (all present with every flag set, or the range's flags)
// or trusts them as the last call left them; reads by any reader over any
// range, bodies cut anywhere, allocations failing; string rows assigned
// again by the assigners, sometimes from their own bytes.  After every
// call the blocks taken are exactly those held by rows in use, and
// releasing the batch gives back everything.  Seeds 41 and 42.
TEST_F(Unpack, RandomReadsAndAssignmentsTrustingTheMarksKeepEveryBlockOwned) {
  constexpr u32 N_READERS = sizeof ANY_READERS / sizeof ANY_READERS[0];
  const u16 types[] = {NTYPE_VARCHAR, NTYPE_VARBINARY, NTYPE_INT};
  for (const u32 seed : {41u, 42u}) {
    std::mt19937 rng(seed);
    const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    for (int round = 0; round < 3000; ++round) {
      const u32 cap = 1 + pick(8);
      bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 3, types, cap, __FILE__, __LINE__);
      ASSERT_NE(b, nullptr);
      const size_t made = mem.blocks();
      for (u32 call = 1 + pick(8); call-- > 0;) {
        const u16 ci = static_cast<u16>(pick(3));
        bdta3_col* c = &b->cols[ci];
        bdta3_coldata* d = c->data;
        const bool strings = ci != 2;
        i32 rc = 0;
        const char* what = "read";
        if (strings && pick(3) == 0) {
          // An assignment of rows the caller marks as values.
          const u32 row = pick(cap);
          const u32 rows = 1 + pick(cap - row);
          for (u32 r = row; r < row + rows; ++r) d->null_flags[r] = DOP_STATE_VALUE;
          const bdta3_str_cell& own = bdta3_str_cells(d)[row];
          const bool from_own = own.len > 4 && own.data != nullptr && pick(3) == 0;
          const std::string text(pick(3) == 0 ? 60 + pick(200) : pick(20), 'a');
          const u8* bytes = from_own ? own.data + 1 : reinterpret_cast<const u8*>(text.data());
          const u32 len = from_own ? own.len - 1 : static_cast<u32>(text.size());
          mem.fail_after = pick(8) == 0 ? 0 : -1;
          switch (pick(5)) {
            case 0: rc = bdta3_col_assign_str(&g_env, mem.m(), c, row, bytes, len, 0); what = "assign_str"; break;
            case 1: rc = bdta3_col_assign_bin(&g_env, mem.m(), c, row, bytes, len); what = "assign_bin"; break;
            case 2: rc = bdta3_col_assign_text(&g_env, mem.m(), c, row, bytes, len); what = "assign_text"; break;
            case 3:
              rc = bdta3_col_assign_str_integrated(&g_env, mem.m(), 0, c, row, bytes, len, 0);
              what = "assign_str_integrated";
              break;
            default:
              rc = bdta3_col_duplicate_str(&g_env, mem.m(), c, row, rows, bytes, len, 0);
              what = "duplicate_str";
              break;
          }
        } else {
          const u32 start = pick(cap + 1);
          const u32 rows = pick(cap - start + 1);
          switch (pick(3)) {
            case 0:  // all present: every row a value
              c->all_present = 1;
              std::memset(d->null_flags, DOP_STATE_VALUE, cap);
              break;
            case 1:
              c->all_present = 0;
              for (u32 r = start; r < start + rows; ++r) d->null_flags[r] = static_cast<u8>(pick(3) != 0);
              break;
            default:  // the marks as the last call left them
              break;
          }
          Bytes body;
          for (u32 v = 0; v < rows; ++v) {
            if (!strings) {
              body.u32_(rng());
              continue;
            }
            const u32 len = pick(3) == 0 ? 60 + pick(200) : pick(20);
            body.str(std::string(len, static_cast<char>(pick(2) != 0 ? 'z' : ' ')), pick(3));
          }
          if (pick(3) == 0 && body.size() != 0) body.b.resize(pick(static_cast<u32>(body.size())));
          const u32 len = static_cast<u32>(body.size());
          u32 pos = 0;
          const u32 r = pick(N_READERS);
          what = ANY_READERS[r].name;
          mem.fail_after = pick(8) == 0 ? pick(3) : -1;
          // The readers take column 0: the column read is moved there.
          std::swap(b->cols[0], b->cols[ci]);
          std::swap(b->types[0], b->types[ci]);
          rc = ANY_READERS[r].read(mem.m(), b, start, rows, body.b.data(), &pos, len);
          std::swap(b->cols[0], b->cols[ci]);
          std::swap(b->types[0], b->types[ci]);
        }
        mem.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == EC_OUT_OF_MEMORY || rc == EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION) << rc;
        size_t held = 0;
        for (u16 k = 0; k < 2; ++k) held += blocks_in_use(b->cols[k].data);
        ASSERT_EQ(mem.blocks(), made + held) << "seed " << seed << ", round " << round << ", " << what << ", column "
                                             << ci << ", rc " << rc;
      }
      b->n_rows = cap;
      free(b);
      ASSERT_EQ(mem.blocks(), 0u) << "seed " << seed << ", round " << round;
    }
  }
}

// The bulk loader's column starts all present, its flags saying so too.
// The loader fills its rows without touching the flags (one value outgrows
// the 1024-byte space and takes a block of its own), then a read of rows 1
// and 2 fails: those rows are NULL and the column is no longer all present,
// while rows 0 and 3 still hold their values, and releasing the batch gives
// back the block, which the release walk finds by the row's flag.
TEST_F(Unpack, TheLoadersColumnKeepsItsValuesAroundAFailedRead) {
  const u16 type = NTYPE_VARCHAR;
  bdta3* b = bdta3_create_ex(&g_env, mem.m(), 1, &type, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  bdta3_col* c = &b->cols[0];
  ASSERT_EQ(bdta3_col_data_create_for_fldr(&g_env, mem.m(), c, type, 4), 0);
  EXPECT_EQ(c->all_present, 1u);
  for (u32 r = 0; r < 4; ++r) EXPECT_EQ(c->data->null_flags[r], DOP_STATE_VALUE) << r;
  for (u32 r = 0; r < 4; ++r) {
    const std::string v(300, static_cast<char>('a' + r));
    ASSERT_EQ(bdta3_col_assign_str(&g_env, mem.m(), c, r, reinterpret_cast<const u8*>(v.data()), 300, 0), 0);
  }
  b->n_rows = 4;
  Bytes body;
  body.str("x").str("yy");
  u32 pos = 0;
  EXPECT_LT(bdta3_unpack_col(&g_env, mem.m(), b, 0, 1, 2, body.b.data(), &pos, 1, 7), 0);
  EXPECT_EQ(c->all_present, 0u);
  for (u32 r = 0; r < 4; ++r) {
    const bool kept = r == 0 || r == 3;
    const auto* cell = static_cast<const bdta3_str_cell*>(bdta3_col_get_fld_ptr(c, r));
    ASSERT_EQ(cell != nullptr, kept) << r;
    if (kept) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell->data), cell->len),
                std::string(300, static_cast<char>('a' + r)));
    }
  }
  free(b);
}
