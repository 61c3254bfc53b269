// Stream-form writer: the compact value forms chosen per column, the
// compression cycle of one context over 260 calls (trials, the decision,
// the reset), the ratio, and every package read back by the reader.
#include <gtest/gtest.h>

#include <functional>

#include "bdta3_pkg_model.h"
#include "qz/util.h"

namespace {

qzenv g_env = qz_test::make_env();

// Each test starts with zlib loaded and works on its own counting memory object. TearDown unloads
// until the counter reads 0, so a test that has already unloaded zlib itself leaves it nothing to
// do.
struct Stream : ::testing::Test {
  CountingMem mem;
  void SetUp() override { cpr_dll_init(CPR_LOAD_ZLIB); }
  void TearDown() override {
    while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
  }
  // Sizes the buffer from the writer's own bound plus slack and asks for the stream form with flag
  // value 2, passing n as the header row count too. An error gives an empty vector, so callers
  // test for emptiness, or pass rc when they want the code itself.
  std::vector<u8> write(const bdta3* b, u32 n, bdta3_stream_ctx* ctx, i32* rc = nullptr, u32 slack = 0) {
    std::vector<u8> pkg(bdta3_get_byte_len_low(b, 0, n, nullptr) + slack);
    u32 len = static_cast<u32>(pkg.size());
    const i32 r = bdta3_package_with_buf(&g_env, mem.m(), b, 0, n, pkg.data(), &len, n, 2, ctx);
    if (rc != nullptr) *rc = r;
    if (r != 0) return {};
    pkg.resize(len);
    return pkg;
  }
  // The body, inflated when the package is compressed.
  static std::vector<u8> body(const std::vector<u8>& pkg) {
    u32 original;
    // The length at offset 10 counts the inflated body alone when bit 0 of byte 14 is set. In a
    // plain package the same field holds the whole package length, so it is used as an output size
    // only after that bit has been tested.
    std::memcpy(&original, pkg.data() + 10, 4);
    if ((pkg[14] & 1) == 0) return {pkg.begin() + 15, pkg.end()};
    std::vector<u8> out(original);
    uLongf n = original;
    EXPECT_EQ(uncompress(out.data(), &n, pkg.data() + 15, pkg.size() - 15), Z_OK);
    EXPECT_EQ(n, original);
    return out;
  }
  // Reads a package back and checks the int or string values of column 0.
  void read_back(const std::vector<u8>& pkg, bdta3_stream_ctx* rctx, const bdta3* want, u32 n) {
    // The reader gets a context of its own, apart from the writer's, so nothing passes between the
    // two sides except the package bytes.
    i32 err = 0;
    bdta3* got = bdta3_unpack(&g_env, mem.m(), pkg.data(), 0, &err, rctx);
    ASSERT_NE(got, nullptr) << err;
    // All columns of want are compared, not just the first. Null flags are compared as zero or
    // nonzero, and a NULL row is then skipped because its value has no meaning.
    for (u16 c = 0; c < want->n_cols; ++c) {
      const bdta3_coldata* a = want->cols[c].data;
      const bdta3_coldata* b = got->cols[c].data;
      for (u32 r = 0; r < n; ++r) {
        ASSERT_EQ(b->null_flags[r] != 0, a->null_flags[r] != 0) << c << " " << r;
        if (a->null_flags[r] == 0) continue;
        if (bdta3_is_str_data(a)) {
          const bdta3_str_cell& x = bdta3_str_cells(a)[r];
          const bdta3_str_cell& y = bdta3_str_cells(b)[r];
          ASSERT_EQ(x.len, y.len);
          ASSERT_EQ(x.n_blank, y.n_blank);
          ASSERT_EQ(std::memcmp(x.data, y.data, x.len), 0);
        } else {
          const u32 size = a->cls->elem_size;
          ASSERT_EQ(std::memcmp(static_cast<u8*>(a->values) + r * size, static_cast<u8*>(b->values) + r * size, size),
                    0)
              << c << " " << r;
        }
      }
    }
    bdta3_free2(&g_env, mem.m(), got);
  }
};

// Builds a batch of one column with exactly n rows, in state 1 unless a state function is given.
// Values are cut to 32 bits for types other than BIGINT. The caller owns the batch and releases it
// with bdta3_free2.
bdta3* int_batch(CountingMem& mem, u16 type, u32 n, const std::function<i64(u32)>& value,
                 const std::function<u32(u32)>& state = [](u32) { return 1u; }) {
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, n, __FILE__, __LINE__);
  for (u32 r = 0; r < n; ++r) {
    if (type == NTYPE_BIGINT) {
      const dop_int64 v{state(r), 0, value(r)};
      bdta3_set_int64(&g_env, mem.m(), &b->cols[0], r, &v);
    } else {
      const dop_int v = int_node(state(r), static_cast<i32>(value(r)));
      bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    }
  }
  b->n_rows = n;
  return b;
}

}  // namespace

// The cases sit on both sides of each limit. A spread of 65533 (from -100 to 65433) still takes
// two bytes a row, 4 + 250 * 2 = 504, while 65534 falls back to 250 * 4 = 1000. A constant column
// is shortened at 200 rows but not at 199. The wide BIGINT case has a spread that does not fit a
// signed 64-bit difference. The INT64_MAX - 299 sequence ends exactly at INT64_MAX.
TEST_F(Stream, CompactFormsByColumn) {
  struct Case {
    const char* what;
    u16 type;
    u32 n;
    std::function<i64(u32)> value;
    std::function<u32(u32)> state;
    u8 flags;
    u32 value_bytes;  // bytes after the flag byte and null information
  } cases[] = {
      {"sequence", NTYPE_INT, 250, [](u32 r) { return 10 + r; }, [](u32) { return 1u; }, 11, 4},
      {"constant", NTYPE_INT, 250, [](u32) { return -5; }, [](u32) { return 1u; }, 7, 4},
      {"range 65533", NTYPE_INT, 250, [](u32 r) { return r == 7 ? 65533 - 100 : (r % 50) - 100; },
       [](u32) { return 1u; }, 15, 4 + 500},
      {"range 65534", NTYPE_INT, 250, [](u32 r) { return r == 7 ? 65534 - 100 : (r % 50) - 100; },
       [](u32) { return 1u; }, 3, 1000},
      {"199 rows", NTYPE_INT, 199, [](u32) { return 3; }, [](u32) { return 1u; }, 3, 796},
      {"200 rows", NTYPE_INT, 200, [](u32) { return 3; }, [](u32) { return 1u; }, 7, 4},
      {"bigint sequence", NTYPE_BIGINT, 300, [](u32 r) { return INT64_MAX - 299 + r; }, [](u32) { return 1u; },
       11, 8},
      {"bigint wide", NTYPE_BIGINT, 300, [](u32 r) { return r == 0 ? INT64_MIN : INT64_MAX; },
       [](u32) { return 1u; }, 3, 2400},
      {"a NULL", NTYPE_INT, 9, [](u32 r) { return r; }, [](u32 r) { return r == 8 ? 0u : 1u; }, 2, 2 + 32},
      {"a marker", NTYPE_INT, 250, [](u32 r) { return r; }, [](u32 r) { return r == 3 ? 5u : r == 4 ? 0u : 1u; },
       0, 250 + 249 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bdta3* b = int_batch(mem, c.type, c.n, c.value, c.state);
    bdta3_stream_ctx ctx{};
    bdta3_stream_ctx rctx{};
    const std::vector<u8> pkg = write(b, c.n, &ctx);
    ASSERT_FALSE(pkg.empty());
    EXPECT_EQ(pkg[14], 3);  // first call: compressed on trial
    const std::vector<u8> bd = body(pkg);
    EXPECT_EQ(bd[0], static_cast<u8>(c.type));
    EXPECT_EQ(bd[1], c.flags);
    // The 2 stands for the type byte and the flag byte. For the NULL case the remainder is 2 bytes
    // of null information for 9 rows plus 8 values of 4 bytes; for the marker case it is 250 flag
    // bytes plus 249 values, since the marker row keeps its value and the NULL row does not.
    EXPECT_EQ(bd.size(), 2 + c.value_bytes);
    if (c.flags == 11 || c.flags == 7) {
      i64 v = 0;
      std::memcpy(&v, bd.data() + 2, c.type == NTYPE_BIGINT ? 8 : 4);
      // Four bytes were copied into a zeroed 64-bit variable, so the sign has to be restored: the
      // constant -5 would otherwise read as 4294967291.
      if (c.type != NTYPE_BIGINT) v = static_cast<i32>(v);
      EXPECT_EQ(v, c.value(0));
    }
    if (c.flags == 15) {
      i32 base;
      std::memcpy(&base, bd.data() + 2, 4);
      // The base is the smallest value of the column, first met in row 0, and not the outlier in
      // row 7.
      EXPECT_EQ(base, -100);
    }
    read_back(pkg, &rctx, b, c.n);
    bdta3_free2(&g_env, mem.m(), b);
  }
}

TEST_F(Stream, OneRepeatedStringAndStringsThatDiffer) {
  const u16 t = NTYPE_VARCHAR;
  for (bool equal : {true, false}) {
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &t, 300, __FILE__, __LINE__);
    // In the second pass only the last row differs, so the repeated form may be chosen only after
    // all 300 rows have been compared.
    for (u32 r = 0; r < 300; ++r) bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[0], r, equal || r != 299 ? "x " : "y ");
    b->n_rows = 300;
    bdta3_stream_ctx ctx{};
    bdta3_stream_ctx rctx{};
    const std::vector<u8> pkg = write(b, 300, &ctx);
    const std::vector<u8> bd = body(pkg);
    EXPECT_EQ(bd[1], equal ? 7 : 3);
    if (equal) {
      // After the type and flag bytes come 8 bytes and the single character x. The trailing blank
      // is not stored as a character; read_back checks that its count survives.
      EXPECT_EQ(bd.size(), 2u + 8 + 1);
    }
    read_back(pkg, &rctx, b, 300);
    bdta3_free2(&g_env, mem.m(), b);
  }
}

TEST_F(Stream, CompressionCycleOfOneContext) {
  // Column 0 consecutive integers (compact), column 1 strings that differ.
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 250, __FILE__, __LINE__);
  for (u32 r = 0; r < 250; ++r) {
    const dop_int v = int_node(1, static_cast<i32>(r));
    bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    char s[16];
    // 7919 shares no factor with 1000, so the 250 strings are all different (v0, v919, v838 and so
    // on) and this column can never take the repeated form.
    std::snprintf(s, sizeof s, "v%u", r * 7919 % 1000);
    bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[1], r, s);
  }
  b->n_rows = 250;
  for (u8 forced : {20, 40}) {
    SCOPED_TRACE(int(forced));
    bdta3_stream_ctx ctx{};
    bdta3_stream_ctx rctx{};
    for (u32 call = 1; call <= 260; ++call) {
      // The ratio is overwritten just before the deciding call, so the outcome does not depend on
      // how well zlib did in the trials: 20 turns compression on, 40 leaves it off. Call 260 is
      // the deciding call of the second cycle, as 260 & 0xFF is 4.
      if (call == 4 || call == 260) ctx.ratio = forced;
      const u8 flags_before = ctx.flags;
      const std::vector<u8> pkg = write(b, 250, &ctx);
      ASSERT_FALSE(pkg.empty()) << call;
      const u32 low = call & 0xFF;
      const bool on = forced == 20;
      // Call 256 has a low byte of 0 and so counts as a trial as well. The second cycle therefore
      // has four trial calls, 256 to 259, where the first has three.
      const bool compressed = low <= 3 || (low >= 4 && on && call < 257) || (call == 260 && on);
      ASSERT_EQ(pkg[14], compressed ? 3 : 2) << call;
      const std::vector<u8> bd = body(pkg);
      ASSERT_EQ(bd[2], 11) << call;  // the compact column is analysed on every call
      // The other column: analysed (3) only on trial calls, else flag bytes.
      const size_t second = 2 + 1 + 4;
      ASSERT_EQ(bd[second], low <= 3 ? 3 : 0) << call;
      if (call == 257) {
        // The decision is still held in the context after trial call 256 and is cleared during
        // call 257, which is why the flags are saved before the write.
        EXPECT_EQ(flags_before, on ? 1 : 0);
        EXPECT_EQ(ctx.flags, 0);  // reset for the new cycle
      }
      // The reading context sees calls 1, 38, 75 and so on, and then 255 to 260, so a package must
      // be readable without the ones before it.
      if (call % 37 == 1 || call >= 255) read_back(pkg, &rctx, b, 250);
    }
    EXPECT_EQ(ctx.n_calls, 260u);
  }
  // Another column count: refused, the context unchanged.
  bdta3_stream_ctx ctx{};
  // The first write ties the context to two columns; the one-column batch that follows must fail
  // without being counted as a call.
  write(b, 250, &ctx);
  const u16 one = NTYPE_INT;
  bdta3* c = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &one, 4, __FILE__, __LINE__);
  i32 rc = 0;
  write(c, 0, &ctx, &rc);
  EXPECT_EQ(rc, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(ctx.n_calls, 1u);
  bdta3_free2(&g_env, mem.m(), c);
  bdta3_free2(&g_env, mem.m(), b);
}

// The body is 6 bytes: type, flags and one INT. The total includes the 15-byte header, which alone
// is 250 percent of that, so the uncapped percentage would not fit in one byte.
TEST_F(Stream, RatioOfATinyBodyIsCappedAt100) {
  bdta3* b = int_batch(mem, NTYPE_INT, 1, [](u32) { return 1; });
  bdta3_stream_ctx ctx{};
  // Room for the compressed package, which is larger than the bound.
  const std::vector<u8> pkg = write(b, 1, &ctx, nullptr, 64);
  ASSERT_EQ(pkg[14], 3);
  u32 original, total;
  std::memcpy(&total, pkg.data() + 6, 4);
  std::memcpy(&original, pkg.data() + 10, 4);
  ASSERT_GT(100u * total / original, 255u);  // more than 2.55 times the body
  EXPECT_EQ(ctx.ratio, 100);
  // The average with the last ratio on the next trial call.
  write(b, 1, &ctx, nullptr, 64);
  EXPECT_EQ(ctx.ratio, 100);
  // Without zlib the stream form goes plain, the ratio unchanged.
  while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
  // By count this third call is still a trial, so the package is plain because zlib is gone and
  // not because of a decision. Plain output fits the bound, so no slack is passed.
  const std::vector<u8> plain = write(b, 1, &ctx);
  EXPECT_EQ(plain[14], 2);
  std::memcpy(&total, plain.data() + 6, 4);
  std::memcpy(&original, plain.data() + 10, 4);
  EXPECT_EQ(total, plain.size());
  // Without compression both length fields hold the full package size, header included.
  EXPECT_EQ(original, plain.size());
  bdta3_free2(&g_env, mem.m(), b);
}
