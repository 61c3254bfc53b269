// The field arrays of one row record: offsets and lengths from the offset
// table or by walking the fields, and records that leave their bytes.
#include <gtest/gtest.h>

#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_cursor.h"
#include "qzdpi.h"

namespace {

// A record of two fields, "ab" and NULL, at protocol level 22 (12-byte
// ROWID): u16 length, ROWID, two u16 offsets, then the fields.
std::vector<u8> record(bool given_len, bool long_first = false, u32 long_len = 2) {
  std::vector<u8> r;
  r.reserve(64);
  r.resize(18, 0);
  auto put = [&](u64 v, int bytes) {
    for (int b = 0; b < bytes; ++b) r.push_back(static_cast<u8>(v >> (8 * b)));
  };
  if (long_first) {
    put(0xFFFF, 2);
    put(long_len, 4);
  } else {
    put(2, 2);
  }
  r.push_back('a');
  r.push_back('b');
  const size_t second = r.size();
  put(0xFFFE, 2);
  r[14] = 18;
  r[16] = static_cast<u8>(second);
  if (given_len) r[0] = static_cast<u8>(r.size());
  return r;
}

}  // namespace

TEST(RowbufIndex, FieldArraysOfOneRecord) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  c->proto_level = 22;
  const struct {
    const char* what;
    std::vector<u8> rec;
    u32 rem;  // 0: the record's size
    u32 want; // the record's length, 0 refused
    i32 off0;
  } cases[] = {
      {"offset table", record(true), 0, 24, 20},
      {"walked", record(false), 0, 24, 20},
      {"long form", record(true, true), 0, 28, 24},
      {"given length past the bytes", record(true), 23, 0, 0},
      {"walk past the bytes", record(false), 21, 0, 0},
      {"long length past the record", record(false, true, 0x7FFFFFFF), 0, 0, 0},
      {"negative long length", record(false, true, 0x80000000u), 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    i32 offs[2] = {-1, -1};
    u32 lens[2] = {7, 7};
    const u32 rem = k.rem != 0 ? k.rem : static_cast<u32>(k.rec.size());
    EXPECT_EQ(dpi_get_fld_offsetarr(c, k.rec.data(), rem, 2, offs, lens), k.want);
    if (k.want == 0) continue;
    EXPECT_EQ(offs[0], k.off0);
    EXPECT_EQ(lens[0], 2u);
    EXPECT_EQ(lens[1], DPI_FLD_NULL);
  }
  dpi_free_con(con);
  dpi_free_env(env);
}

// A record without a given length is walked from the end of its head: one
// whose bytes end before that head is refused, also when it has no fields
// (a length past the bytes once came back as a large positive value, and
// the walk of a reply's rows went on past its end).
TEST(RowbufIndex, ARecordShorterThanItsHeadIsRefused) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  for (const u16 level : {u16{8}, u16{22}}) {
    SCOPED_TRACE(level);
    c->proto_level = level;
    const std::vector<u8> rows(8, 0);  // length word 0, shorter than any head
    for (const u32 n : {0u, 2u}) {
      EXPECT_EQ(dpi_get_nth_rec_len(c, rows.data(), static_cast<u32>(rows.size()), n), -1);
      EXPECT_EQ(dpi_rows_extent(c, rows.data(), static_cast<u32>(rows.size()), 2, n), -1);
    }
  }
  dpi_free_con(con);
  dpi_free_env(env);
}
