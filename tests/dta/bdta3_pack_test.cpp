// Package writers and sizes: byte-exact bodies against the package model of
// the reader tests, writer-to-reader round trips for every entry, both
// variants, compressed or not, row indexes through selectors, the marker
// rule, host ROWIDs, the capacity checks, and the size functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bdta3_pkg_model.h"
#include "qz/ini.h"
#include "qz/util.h"
#include "cfg_dll/ini_catalogue_gen.h"

namespace {

qzenv g_env = qz_test::make_env();

// The model's columns in the form a batch holds them: character values
// with their trailing blanks counted, binaries without a blank count.
std::vector<Column> canonical() {
  // The model may hold text with its blanks still in the string. For type codes up to 2 they are
  // moved into the count, so "ab  " with count 0 becomes "ab" with count 2. Rows without a value
  // are skipped. Expected bytes and read-back checks can then use the same columns.
  std::vector<Column> cols = every_type();
  for (Column& c : cols) {
    for (auto& r : c.rows) {
      if (!r) continue;
      if (c.type <= 2) {
        while (!r->s.empty() && r->s.back() == ' ') r->s.pop_back(), ++r->blanks;
      } else if (c.type == 12 || c.type == 17 || c.type == 18 || c.type == 19) {
        r->blanks = 0;
      }
    }
  }
  return cols;
}

// The fixture owns the batches listed in it and frees them in TearDown, so a test left early by a
// failed assertion still releases them. Tests that create a batch directly must add it to the list
// themselves.
struct Pack : ::testing::Test {
  CountingMem mem;
  std::vector<bdta3*> batches;
  void SetUp() override { cpr_dll_init(CPR_LOAD_ZLIB); }
  void TearDown() override {
    for (bdta3* b : batches) bdta3_free2(&g_env, mem.m(), b);
    while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
  }
  // A successful read puts the batch on the fixture's list, so callers must not free it. A failed
  // read is reported here and returns null, which callers have to test before using the result.
  bdta3* read(const std::vector<u8>& pkg, i32 extended, u32 capacity = 0) {
    i32 err = 0;
    bdta3* b = bdta3_unpack_low(&g_env, mem.m(), pkg.data(), capacity, extended, &err);
    EXPECT_NE(b, nullptr) << err;
    if (b != nullptr) batches.push_back(b);
    return b;
  }
  // The batch is made by encoding the model as a package and reading that, so columns arrive with
  // the type codes, flags and values the reader gives them. The row count is taken from the first
  // column; all columns must have as many rows.
  bdta3* model_batch(const std::vector<Column>& cols, i32 variant) {
    return read(make_pkg(static_cast<u32>(cols[0].rows.size()), static_cast<u16>(cols.size()),
                         plain_body(cols, variant)),
                variant);
  }
  // Cuts off the 15-byte header without inflating anything, so it suits plain packages only.
  static std::vector<u8> body_of(const std::vector<u8>& pkg) { return {pkg.begin() + 15, pkg.end()}; }
  using writer = void (*)(u8*, u32*, const bdta3_col*, const u32*, u32, u32);
  using reader = i32 (*)(qzenv*, rt_memobj*, bdta3_col*, u32, u32, const u8*, u32*, u32);
  // A column member writer and reader by their own names: rows 0..2 of
  // col (through idx when given) written at offset 5 give the model's bytes
  // of the picked rows of src and nothing past them (the room the bound
  // gives, filled to see what is written); the reader reads them back into
  // a fresh column.  *end, when given, is set to the end of the values
  // before the write.
  void member_round_trip(writer put, reader get, const bdta3_col* col, const Column& src, const u32* idx,
                         i32 variant, u32* end = nullptr) {
    const u16 t = src.type;
    Column picked{t, {}};
    // The expected rows are picked from the model in the same order as the writer will visit them:
    // with the index 2, 0, 1 the model's row 2 comes first.
    for (u32 k = 0; k < 3; ++k) picked.rows.push_back(src.rows[idx != nullptr ? idx[k] : k]);
    // NULL rows add nothing to the expected bytes, as the member writers put out values alone;
    // type codes and null flags belong to the package writers.
    Bytes want;
    for (const auto& r : picked.rows)
      if (r) encode_value(want, t, *r, variant);
    std::vector<u8> buf(want.size() + 64, 0xEE);
    // Starting at 5 and not at 0 shows that the member appends at the given position and moves it
    // forward by what it wrote.
    u32 pos = 5;
    // This must be set before the call to put: the string writer's wrapper reads its capacity
    // through this variable while it runs.
    if (end != nullptr) *end = static_cast<u32>(5 + want.size());
    put(buf.data(), &pos, col, idx, 0, 3);
    ASSERT_EQ(pos, 5 + want.size());
    EXPECT_EQ(std::vector<u8>(buf.begin() + 5, buf.begin() + pos), want.b);
    EXPECT_EQ(buf[pos], 0xEE);
    bdta3* back = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &t, 3, __FILE__, __LINE__);
    batches.push_back(back);
    // The member reader handles values only, so the fresh column has to be told beforehand which
    // rows have one. Without these flags it could not know that a NULL row takes no bytes.
    back->cols[0].all_present = picked.all_present() ? 1 : 0;
    for (u32 k = 0; k < 3; ++k) back->cols[0].data->null_flags[k] = picked.rows[k] ? 1 : 0;
    u32 at = 5;
    // The end of the written values is passed as the limit, and the position must arrive exactly
    // there: no byte left over and none read beyond.
    ASSERT_EQ(get(&g_env, mem.m(), &back->cols[0], 0, 3, buf.data(), &at, pos), 0);
    EXPECT_EQ(at, pos);
    check(back, 0, picked);
  }
};

// Writes with bdta3_package_with_space_low into an exactly sized buffer.
std::vector<u8> write_space(rt_memobj* mo, const bdta3* b, u32 s, u32 n, const u32* index, i32 extended, u32 flags, i32* err) {
  // The capacity is exactly the computed bound, with ROWIDs counted at 12 bytes each, so a writer
  // that needs more than the bound is refused here instead of being hidden by spare room.
  const u32 cap = bdta3_get_byte_len_low_ex(b, s, n, index, extended, 1);
  std::vector<u8> pkg(cap);
  u32 len = cap;
  u8* p = bdta3_package_with_space_low(&g_env, mo, b, s, n, pkg.data(), &len, flags, index, extended, err);
  // Null means the writer refused the call. A value that fails to convert is reported through err
  // with a non-null pointer, so callers look at err and not just at the returned bytes.
  if (p == nullptr) return {};
  pkg.resize(len);
  return pkg;
}

}  // namespace

// Writes the model's batch in both variants and compares the whole body with the model's encoding,
// after allowing for the two places where they may differ: decimal type codes and directory
// offsets.
TEST_F(Pack, BodiesAreByteExactAgainstTheModel) {
  const std::vector<Column> cols = canonical();
  for (i32 variant : {0, 1}) {
    SCOPED_TRACE(variant);
    bdta3* b = model_batch(cols, variant);
    ASSERT_NE(b, nullptr);
    Bytes want = plain_body(cols, variant);
    // Codes 24 and 25 go out as 9; the directory holds section offsets.
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].type == 24 || cols[i].type == 25) want.b[2 * i] = 9;
    i32 err = 1;
    const std::vector<u8> pkg = write_space(mem.m(), b, 0, 3, nullptr, variant, 0, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(pkg.size(), want.size() + 15);
    EXPECT_EQ(pkg[14], 0);
    u32 total = 0, original = 0;
    std::memcpy(&total, pkg.data() + 6, 4);
    std::memcpy(&original, pkg.data() + 10, 4);
    EXPECT_EQ(total, pkg.size());
    EXPECT_EQ(original, pkg.size());
    std::vector<u8> got = body_of(pkg);
    if (variant == 1) {
      // The directory follows the 2-byte type codes, with one 4-byte offset per column. Each
      // offset is checked to lie inside the package and then replaced by the model's entry, so
      // that one comparison can cover the rest of the body.
      const size_t dir = 2 * cols.size();
      for (size_t i = 0; i < cols.size(); ++i) {
        u32 off;
        std::memcpy(&off, got.data() + dir + 4 * i, 4);
        EXPECT_LT(off, pkg.size());
        std::memcpy(got.data() + dir + 4 * i, want.b.data() + dir + 4 * i, 4);
      }
    }
    EXPECT_EQ(got, want.b);
    // The base writers that keep the codes as held.
    if (variant == 0) {
      std::vector<u8> buf(bdta3_get_byte_len_low(b, 0, 3, nullptr));
      u32 len = static_cast<u32>(buf.size());
      ASSERT_EQ(bdta3_package_with_buf_ex(&g_env, mem.m(), b, 0, 3, buf.data(), &len, 0, nullptr), 0);
      buf.resize(len);
      // These writers leave codes 24 and 25 alone, so the expected body is built afresh and the
      // adjusted copy above is not used.
      EXPECT_EQ(body_of(buf), plain_body(cols, 0).b);
      std::vector<u8> buf2(bdta3_get_byte_len_low(b, 0, 3, nullptr));
      // The length is a capacity going in and a size coming out, so it must be set again before
      // the second writer is called.
      len = static_cast<u32>(buf2.size());
      ASSERT_EQ(bdta3_package_with_buf(&g_env, mem.m(), b, 0, 3, buf2.data(), &len, 3, 0, nullptr), 0);
      buf2.resize(len);
      // Header and body must be the same from both writers when the header row count equals the
      // number of rows written.
      EXPECT_EQ(buf2, buf);
    }
  }
}

TEST_F(Pack, RoundTripsThroughTheReader) {
  const std::vector<Column> cols = canonical();
  for (i32 variant : {0, 1}) {
    for (u32 flags : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(variant) + "/" + std::to_string(flags));
      bdta3* b = model_batch(cols, variant);
      i32 err = 1;
      const std::vector<u8> pkg = write_space(mem.m(), b, 0, 3, nullptr, variant, flags, &err);
      ASSERT_EQ(err, 0);
      // With zlib loaded, the flag asked for is the one stored; the test without zlib shows it
      // being dropped.
      EXPECT_EQ(pkg[14], flags);
      bdta3* back = read(pkg, variant);
      ASSERT_NE(back, nullptr);
      for (u16 i = 0; i < cols.size(); ++i) check(back, i, cols[i]);
    }
  }
  // bdta3_package: its own block, compressed or not.
  bdta3* b = model_batch(cols, 0);
  for (i32 compress : {0, 1}) {
    u32 len = 0;
    // Start 1 and count 2 select the last two of the three rows, so the expected columns lose
    // their first row below.
    u8* p = bdta3_package(&g_env, mem.m(), b, &len, 1, 2, compress);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[14], compress);
    // The bytes are copied out first because the block belongs to the memory object and is freed
    // at once.
    std::vector<u8> pkg(p, p + len);
    bdta3_free(&g_env, mem.m(), p);
    bdta3* back = read(pkg, 0);
    for (u16 i = 0; i < cols.size(); ++i) {
      Column tail = cols[i];
      tail.rows.erase(tail.rows.begin());
      check(back, i, tail);
    }
  }
}

// Row r holds 100 + r and the string "s" followed by r, so a value that comes back names the row
// it was taken from. Row 4 is NULL in the integer column.
TEST_F(Pack, RowIndexThroughSelectorsAndStagedRows) {
  CountingMem& m = mem;
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, m.m(), 2, types, 8, __FILE__, __LINE__);
  batches.push_back(b);
  for (u32 r = 0; r < 8; ++r) {
    const dop_int v = int_node(r == 4 ? 0 : 1, static_cast<i32>(100 + r));
    bdta3_set_int(&g_env, m.m(), &b->cols[0], r, &v);
    char s[8];
    std::snprintf(s, sizeof s, "s%u", r);
    bdta3_set_str_from_str(&g_env, m.m(), &b->cols[1], r, s);
  }
  b->n_rows = 8;
  // The selector swaps rows 5 and 7. An index entry is looked up in the selector first and the
  // result is the row in the column, so an implementation that skipped either step would return
  // different values.
  u16 sel[] = {0, 1, 2, 3, 4, 7, 6, 5};
  b->cols[0].selector = sel;
  b->cols[1].selector = sel;
  const u32 index[] = {5, 3};
  for (i32 variant : {0, 1}) {
    i32 err = 1;
    const std::vector<u8> pkg = write_space(mem.m(), b, 0, 2, index, variant, 0, &err);
    ASSERT_EQ(err, 0);
    bdta3* back = read(pkg, variant);
    ASSERT_NE(back, nullptr);
    // Package row 0 is selector[5] = 7, row 1 selector[3] = 3.
    check(back, 0, Column{NTYPE_INT, {I(107), I(103)}});
    check(back, 1, Column{NTYPE_VARCHAR, {S("s7"), S("s3")}});
  }
  // A NULL picked through the index keeps its flag and no value.
  const u32 with_null[] = {4, 0};
  i32 err = 1;
  bdta3* back = read(write_space(mem.m(), b, 0, 2, with_null, 0, 0, &err), 0);
  check(back, 0, Column{NTYPE_INT, {std::nullopt, I(100)}});
  // More than 10000 staged rows, a buffer too small, a header-rows argument
  // other than n: refused before anything is written.
  std::vector<u8> buf(64, 0xEE);
  u32 len = 64;
  EXPECT_EQ(bdta3_package_with_buf_ex(&g_env, m.m(), b, 0, 10001, buf.data(), &len, 0, nullptr),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // The capacity given is one byte below the bound. The call must be refused on that number alone,
  // before any byte goes into the buffer.
  len = bdta3_get_byte_len_low(b, 0, 8, nullptr) - 1;
  EXPECT_EQ(bdta3_package_with_buf_ex(&g_env, m.m(), b, 0, 8, buf.data(), &len, 0, nullptr),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  len = 4096;
  // The buffer is large here so that the mismatch between 7 rows and a header count of 8 is the
  // one reason left for refusal.
  std::vector<u8> big(4096);
  EXPECT_EQ(bdta3_package_with_buf(&g_env, m.m(), b, 0, 7, big.data(), &len, 8, 0, nullptr),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // Ten bytes do not even hold the header. This entry reports the refusal by a null return
  // together with err, and the filler in the buffer must be untouched.
  len = 10;
  EXPECT_EQ(bdta3_package_with_space_low(&g_env, m.m(), b, 0, 8, buf.data(), &len, 0, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(buf[0], 0xEE);
  // The selector array is local to this test, while the batch lives on until TearDown, so the
  // pointers are cleared before the array goes out of scope.
  b->cols[0].selector = nullptr;
  b->cols[1].selector = nullptr;
}

TEST_F(Pack, MarkersTravelInTheNullFlagsUnderTheCastModes) {
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 4, __FILE__, __LINE__);
  batches.push_back(b);
  for (u32 r = 0; r < 3; ++r) {
    const dop_int v = int_node(r == 1 ? DOP_STATE_MIN : 1, 7);
    bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[1], r, "x");
  }
  // Both columns claim to have a value in each row, so a result of 0 below can come only from
  // finding the marker in row 1.
  b->cols[0].all_present = 1;
  b->cols[1].all_present = 1;
  // The marker clears the all-present word only if both cast modes are 1 and the base variant is
  // written. Switching off either mode, or choosing the extended variant, gives 1 again.
  struct Case {
    i32 varchar_mode, digit_mode, extended;
    u32 want;
  } cases[] = {{1, 1, 0, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};
  for (const Case& c : cases) {
    ini_set_value(INI_CAST_VARCHAR_MODE, c.varchar_mode);
    ini_set_value(INI_CAST_DIGIT_MODE, c.digit_mode);
    EXPECT_EQ(bdta3_pack_coldata_get_is_all_not_null(&g_env, &b->cols[0], 0, 3, c.extended), c.want);
    EXPECT_EQ(bdta3_pack_coldata_get_is_all_not_null(&g_env, &b->cols[1], 0, 3, c.extended), 1u);  // not an int
    i32 err = 1;
    const std::vector<u8> pkg = write_space(mem.m(), b, 0, 3, nullptr, c.extended, 0, &err);
    u32 word;
    // The word of column 0 comes after the 15-byte header and two 2-byte type codes. The extended
    // variant puts a directory of two 4-byte offsets in between, hence the extra 8.
    std::memcpy(&word, pkg.data() + 15 + 4 + (c.extended ? 8 : 0), 4);
    EXPECT_EQ(word, c.want);
    if (c.want == 0) {
      // Three flag bytes follow the word and the values come after them, so row 1 has its value 4
      // bytes past the flags. It reads 0, not the 7 given when the row was set.
      const u8* flags = pkg.data() + 15 + 4 + 4;
      EXPECT_EQ(flags[1], DOP_STATE_MIN);
      i32 v;
      std::memcpy(&v, flags + 3 + 4, 4);  // the marker row's value travels
      EXPECT_EQ(v, 0);
    }
  }
  // The last two arguments are the first row and the row count: row 0 alone has no marker, row 1
  // alone has one.
  EXPECT_EQ(bdta3_col_has_minmax(&b->cols[0], 0, 1), 0);
  EXPECT_EQ(bdta3_col_has_minmax(&b->cols[0], 1, 1), 1);
  // The settings are not tied to this batch or fixture, so they are put back to 0 for the tests
  // that run later.
  ini_set_value(INI_CAST_VARCHAR_MODE, 0);
  ini_set_value(INI_CAST_DIGIT_MODE, 0);
}

namespace {

// The answer given by the hook in slot 20. With 0 the extended variant converts ROWIDs to the
// 8-byte form; with 1 it keeps them under code 28.
i32 g_rowid_answer = 0;
i32 rowid_form(void*) { return g_rowid_answer; }
i32 rowid_to8(qzenv*, const u8* bin, u8* out) {
  // The host's own form: here the 48-bit row number.
  i64 v = 0;
  // Bytes 6 to 11 are joined with the highest byte first, so a row number of 41 gives the value
  // 41. The row number 666 is set aside to make the conversion fail.
  for (int i = 6; i < 12; ++i) v = v << 8 | bin[i];
  if (v == 666) return -7777;
  std::memcpy(out, &v, 8);
  return 0;
}

}  // namespace

TEST_F(Pack, HostRowidsInTheExtendedVariant) {
  const u16 types[] = {NTYPE_ROWID};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, types, 2, __FILE__, __LINE__);
  batches.push_back(b);
  for (u32 r = 0; r < 2; ++r) {
    dop_rowid id{};
    id.state = 1;
    qzrd v{};
    v.node = 1;
    v.partition = 2;
    v.row = 40 + r;
    std::memcpy(id.value, &v, sizeof v);
    bdta3_set_rowid(&g_env, mem.m(), &b->cols[0], r, &id);
  }
  b->cols[0].all_present = 1;
  // The hook table is global, so it is copied before two slots are replaced and restored at the
  // end of the test.
  const dta_hook saved = global_dta_hook;
  global_dta_hook.slot[20] = reinterpret_cast<dta_hook_fn>(rowid_form);
  global_dta_hook.slot[21] = reinterpret_cast<dta_hook_fn>(rowid_to8);
  g_rowid_answer = 0;
  i32 err = 1;
  const u32 cap = bdta3_get_byte_len_low_ex(b, 0, 2, nullptr, 1, 0);
  // Header 15, then 6 for one type code and one directory offset, 2 possible null flags, the
  // 4-byte word, and two values of 8 bytes: 43 in all.
  EXPECT_EQ(cap, 15u + 6 + 2 + 4 + 16);
  std::vector<u8> pkg(cap);
  u32 len = cap;
  bdta3_package_with_space_low(&g_env, mem.m(), b, 0, 2, pkg.data(), &len, 0, nullptr, 1, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(pkg[15], 8);  // code 8
  i64 v;
  // Skips the header, type code, directory offset, word and first value, so this is the second
  // row, which was stored with row number 41.
  std::memcpy(&v, pkg.data() + 15 + 2 + 4 + 4 + 8, 8);
  EXPECT_EQ(v, 41);
  EXPECT_EQ(len, cap - 2);  // the bound counts null flags that were not needed
  // The base variant never asks the host.
  pkg = write_space(mem.m(), b, 0, 2, nullptr, 0, 0, &err);
  EXPECT_EQ(pkg[15], 28);
  // A failing conversion is pushed and returned; the package is not finished.
  reinterpret_cast<qzrd*>(b->cols[0].data->values)[1].row = 666;
  len = cap;
  EXPECT_NE(bdta3_package_with_space_low(&g_env, mem.m(), b, 0, 2, pkg.data(), &len, 0, nullptr, 1, &err), nullptr);
  EXPECT_EQ(err, -7777);
  // The length is set to the written size only when the package is completed, so after an error it
  // still holds the capacity.
  EXPECT_EQ(len, cap);
  g_rowid_answer = 1;
  pkg = write_space(mem.m(), b, 0, 2, nullptr, 1, 0, &err);
  EXPECT_EQ(pkg[15], 28);
  global_dta_hook = saved;
}

TEST_F(Pack, CompressionWithoutZlibStoresPlain) {
  const std::vector<Column> cols = canonical();
  bdta3* b = model_batch(cols, 0);
  while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
  i32 err = 1;
  // Compression is asked for with zlib unloaded. The call succeeds all the same, and the header
  // must describe a plain package.
  const std::vector<u8> pkg = write_space(mem.m(), b, 0, 3, nullptr, 0, 1, &err);
  EXPECT_EQ(pkg[14], 0);
  u32 total, original;
  std::memcpy(&total, pkg.data() + 6, 4);
  std::memcpy(&original, pkg.data() + 10, 4);
  EXPECT_EQ(total, pkg.size());
  EXPECT_EQ(original, pkg.size());
  // Sizes are compared and not bytes, because this writer sends codes 24 and 25 as 9 while the
  // model keeps them; the codes take the same room.
  EXPECT_EQ(body_of(pkg).size(), plain_body(cols, 0).size());
  std::vector<u8> buf(bdta3_get_byte_len_low(b, 0, 3, nullptr));
  u32 len = static_cast<u32>(buf.size());
  ASSERT_EQ(bdta3_package_with_buf(&g_env, mem.m(), b, 0, 3, buf.data(), &len, 3, 1, nullptr), 0);
  EXPECT_EQ(buf[14], 0);
  EXPECT_EQ(len, pkg.size());
}

TEST_F(Pack, SizesOfPackagesAndBatches) {
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_ROWID};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 1000, __FILE__, __LINE__);
  batches.push_back(b);
  for (u32 r = 0; r < 2; ++r) {
    const dop_int v = int_node(1, 5);
    bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[1], r, r == 0 ? "ab" : "abc");
  }
  b->cols[0].all_present = b->cols[1].all_present = 1;
  b->n_rows = 2;
  // Header 15, type codes 4, null flags 2 * 2, words 2 * 4, integers 2 * 4, and strings 8 + 2 and
  // 8 + 3 add up to 60. The extended variant adds two 4-byte offsets, which gives 68.
  EXPECT_EQ(bdta3_get_byte_len_low_ex(b, 0, 2, nullptr, 0, 1), 60u);
  EXPECT_EQ(bdta3_get_byte_len(b), 60u);
  EXPECT_EQ(bdta3_get_byte_len(nullptr), 0u);
  EXPECT_EQ(bdta3_get_byte_len_low_ex(b, 0, 2, nullptr, 1, 1), 68u);
  i32 err = 1;
  // The bound allows for 4 bytes of null flags, but both columns are all present and write none,
  // so 56 bytes come out of 60.
  EXPECT_EQ(write_space(mem.m(), b, 0, 2, nullptr, 0, 0, &err).size(), 56u);
  EXPECT_EQ(bdta3_get_byte_len_with_site(b, 0, 2, nullptr), 60u);
  // A NULL row takes no value bytes.
  b->cols[1].all_present = 0;
  b->cols[1].data->null_flags[1] = 0;
  // The row made NULL held "abc", so its 8 bytes ahead of the text and its 3 characters drop out
  // of the sum.
  EXPECT_EQ(bdta3_get_byte_len_low_ex(b, 0, 2, nullptr, 0, 1), 60u - 11);
  // n = 0 with 3 columns; per-site estimates give 0.
  bdta3* three = bdta3_create_with_col_data_ex(&g_env, mem.m(), 3, types, 4, __FILE__, __LINE__);
  batches.push_back(three);
  // With no rows there remain the header, three type codes and three words: 15 + 6 + 12.
  EXPECT_EQ(bdta3_get_byte_len_low_ex(three, 0, 0, nullptr, 0, 1), 33u);
  u32 rows = 9;
  EXPECT_EQ(bdta3_get_byte_len_with_site(three, 0, 0, &rows), 0u);
  EXPECT_EQ(rows, 0u);
  // ROWID mode 0: 8 bytes a row; mode 1: 12.
  const u16 rid[] = {NTYPE_ROWID};
  bdta3* r = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, rid, 4, __FILE__, __LINE__);
  batches.push_back(r);
  EXPECT_EQ(bdta3_get_byte_len_low_ex(r, 0, 3, nullptr, 0, 0), 15u + 2 + 3 + 4 + 24);
  EXPECT_EQ(bdta3_get_byte_len_low_ex(r, 0, 3, nullptr, 0, 1), 15u + 2 + 3 + 4 + 36);
  // Batch measures.
  const u16 id[] = {NTYPE_INT, NTYPE_DOUBLE};
  bdta3* m = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, id, 4, __FILE__, __LINE__);
  batches.push_back(m);
  // The batch has room for 4 rows; the count is raised just for the size arithmetic, which gives
  // 1000 * (4 + 8) = 12000, and is set to 0 again before the batch is freed.
  m->n_rows = 1000;
  EXPECT_EQ(bdta3_calc_single_row_size(m), 12u);
  EXPECT_EQ(bdta3_calc_size(m), 12000u);
  // A batch is full once its row count reaches the limit, so 1000 rows are full at 1000 and not at
  // 1001.
  EXPECT_EQ(bdta3_is_full(m, 1000), 1);
  EXPECT_EQ(bdta3_is_full(m, 1001), 0);
  m->n_rows = 0;
}

TEST_F(Pack, EveryWriterStaysWithinItsBound) {
  // Random batches: strings of random lengths, NULLs, selectors, indexes.
  std::mt19937 rng(122);
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC, NTYPE_BIGINT, NTYPE_VARBINARY, NTYPE_DOUBLE};
  for (int round = 0; round < 40; ++round) {
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 6, types, 64, __FILE__, __LINE__);
    batches.push_back(b);
    for (u32 r = 0; r < 64; ++r) {
      const u32 st = rng() % 5 == 0 ? 0 : 1;
      const dop_int v = int_node(st, static_cast<i32>(rng()));
      bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
      const std::string s(rng() % 70, static_cast<char>('a' + rng() % 3));
      bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[1], r, rng() % 7 == 0 ? nullptr : s.c_str());
      dop_dec d{};
      d.state = st;
      xdec_from_int64(dop_xdec(&d), static_cast<i64>(rng()) * 1000003, 38);
      bdta3_set_dec(&g_env, mem.m(), &b->cols[2], r, &d);
      const dop_int64 w{st, 0, static_cast<i64>(rng())};
      bdta3_set_int64(&g_env, mem.m(), &b->cols[3], r, &w);
      bdta3_set_str_from_binary(&g_env, mem.m(), &b->cols[4], r, reinterpret_cast<const u8*>(s.data()),
                                static_cast<u32>(s.size()));
      const dop_double f{st, 0, rng() * 0.5};
      bdta3_set_double(&g_env, mem.m(), &b->cols[5], r, &f);
    }
    // The integer and string columns stay at 0, so their null flags are written and their NULL
    // rows take no value bytes.
    for (u16 i = 0; i < 6; ++i) b->cols[i].all_present = rng() % 3 == 0 && i != 0 && i != 1 ? 1 : 0;
    b->n_rows = 64;
    std::vector<u32> index(64);
    // Entries are drawn independently, so an index may repeat rows and visit them in no order.
    for (u32 k = 0; k < 64; ++k) index[k] = rng() % 64;
    // The start is at most 31 and the count at most 32, so the range ends at 63 at the latest and
    // stays within the 64 rows and index entries.
    const u32 s = rng() % 32, n = rng() % 33;
    const u32* idx = round % 2 == 0 ? index.data() : nullptr;
    for (i32 ext : {0, 1}) {
      for (u32 flags : {0u, 1u}) {
        i32 err = 1;
        const u32 bound = bdta3_get_byte_len_low_ex(b, s, n, idx, ext, 1);
        const std::vector<u8> pkg = write_space(mem.m(), b, s, n, idx, ext, flags, &err);
        ASSERT_EQ(err, 0);
        ASSERT_LE(pkg.size(), bound);
        // Packages without rows are checked for their size but not read back.
        if (n != 0) {
          ASSERT_NE(read(pkg, ext), nullptr);
        }
      }
    }
    // The same rows go through the other writer family with compression asked for, and the result
    // must again stay within its own bound.
    std::vector<u8> buf(bdta3_get_byte_len_low(b, s, n, idx));
    u32 len = static_cast<u32>(buf.size());
    ASSERT_EQ(bdta3_package_with_buf_ex(&g_env, mem.m(), b, s, n, buf.data(), &len, 1, idx), 0);
    ASSERT_LE(len, buf.size());
  }
}

// The decimal and day-time interval writers by their own names, in both
// variants, with and without a row index: the model's bytes of the picked
// rows, which the reader's members of the same names read back.
TEST_F(Pack, DecimalAndIntervalMembersByName) {
  const struct {
    writer put;
    reader get;
    i32 variant;
  } members[] = {
      {bdat3_pack_coldata_xdec, bdta3_unpack_col_xdec, 0},
      {bdat3_pack_coldata_xdec_ex, bdta3_unpack_col_xdec_ex, 1},
      {bdat3_pack_coldata_ivdt, bdta3_unpack_col_ivdt, 0},
      {bdat3_pack_coldata_ivdt_ex, bdta3_unpack_col_ivdt_ex, 1},
  };
  const std::vector<Column> cols = canonical();
  const u32 index[] = {2, 0, 1};
  for (const auto& m : members) {
    // Which columns to test follows from the writer: the decimal writers take codes 9, 24 and 25,
    // the interval writers code 21. The other columns are passed over.
    const bool dec = m.put == bdat3_pack_coldata_xdec || m.put == bdat3_pack_coldata_xdec_ex;
    bdta3* b = model_batch(cols, m.variant);
    ASSERT_NE(b, nullptr);
    for (u16 i = 0; i < cols.size(); ++i) {
      const u16 t = cols[i].type;
      if (dec ? !(t == 9 || t == 24 || t == 25) : t != 21) continue;
      // The first pass takes rows in their own order. The index 2, 0, 1 moves each of the three
      // rows, so a writer that ignored it would put the values in the wrong order.
      for (const u32* idx : {static_cast<const u32*>(nullptr), index}) {
        SCOPED_TRACE("type " + std::to_string(t) + " variant " + std::to_string(m.variant) + (idx ? " index" : ""));
        member_round_trip(m.put, m.get, &b->cols[i], cols[i], idx, m.variant);
      }
    }
  }
}

// The other writers by their own names, one type code of each: the model's
// bytes of the picked rows (through a row index too), read back by the
// reader's member of the same class.  The datetime writer with a form
// length other than 12 or 13 writes nothing.
TEST_F(Pack, EveryOtherMemberByName) {
  // The string writer's capacity: the end of the values it is to write, so
  // that its wide moves stay within them.
  static u32 str_cap = 0;
  const auto str = [](u8* buf, u32* pos, const bdta3_col* c, const u32* idx, u32 s, u32 n) {
    bdat3_pack_coldata_str(buf, pos, c, idx, s, n, str_cap, 0);
  };
  const auto time12 = [](u8* buf, u32* pos, const bdta3_col* c, const u32* idx, u32 s, u32 n) {
    bdat3_pack_coldata_time(buf, pos, c, idx, s, n, 12);
  };
  const auto time13 = [](u8* buf, u32* pos, const bdta3_col* c, const u32* idx, u32 s, u32 n) {
    bdat3_pack_coldata_time(buf, pos, c, idx, s, n, 13);
  };
  // This writer returns an error code, which the common signature cannot carry, so it is checked
  // inside the wrapper.
  const auto rowid = [](u8* buf, u32* pos, const bdta3_col* c, const u32* idx, u32 s, u32 n) {
    EXPECT_EQ(bdat3_pack_coldata_rowid(&g_env, buf, pos, c, idx, s, n, 0), 0);
  };
  // The date reader takes the form length before the limit; the wrapper fixes it at 12, and the
  // next one at 13, to fit the common reader signature.
  const auto date12 = [](qzenv* e, rt_memobj* m, bdta3_col* c, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
    return bdta3_unpack_col_date(e, m, c, s, n, p, pos, 12, len);
  };
  const auto date13 = [](qzenv* e, rt_memobj* m, bdta3_col* c, u32 s, u32 n, const u8* p, u32* pos, u32 len) {
    return bdta3_unpack_col_date(e, m, c, s, n, p, pos, 13, len);
  };
  const struct {
    u16 type;
    writer put;
    reader get;
  } members[] = {
      {1, str, bdta3_unpack_col_str},
      {18, str, bdta3_unpack_col_bin},
      {6, bdat3_pack_coldata_int, bdta3_unpack_col_int},
      {8, bdat3_pack_coldata_int64, bdta3_unpack_col_int64},
      {10, bdat3_pack_coldata_float, bdta3_unpack_col_float},
      {11, bdat3_pack_coldata_double, bdta3_unpack_col_double},
      {15, time12, date12},
      {27, time13, date13},
      {20, bdat3_pack_coldata_ivym, bdta3_unpack_col_ivym},
      {28, rowid, bdta3_unpack_col_rowid},
      {52, bdat3_pack_coldata_ptr, bdta3_unpack_col_ptr},
      {53, bdat3_pack_coldata_mvcc, bdta3_unpack_col_mvcc},
  };
  const std::vector<Column> cols = canonical();
  bdta3* b = model_batch(cols, 0);
  ASSERT_NE(b, nullptr);
  const u32 index[] = {2, 0, 1};
  for (const auto& m : members) {
    const u16 i = static_cast<u16>(std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.type == m.type; }) -
                                   cols.begin());
    // A type code absent from the model would give an index equal to the column count, so this is
    // checked before the index is used.
    ASSERT_LT(i, cols.size());
    for (const u32* idx : {static_cast<const u32*>(nullptr), index}) {
      SCOPED_TRACE("type " + std::to_string(m.type) + (idx ? " index" : ""));
      // The end of the values is handed over for all members, though the string wrapper is the one
      // that reads it.
      member_round_trip(m.put, m.get, &b->cols[i], cols[i], idx, 0, &str_cap);
    }
  }
  u8 none[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  u32 pos = 0;
  // A form length of 11 matches neither form, so the position must not move, although three rows
  // are asked for.
  bdat3_pack_coldata_time(none, &pos, &b->cols[0], nullptr, 0, 3, 11);
  EXPECT_EQ(pos, 0u);
}
