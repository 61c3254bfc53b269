// The byte forms a result arrives in: row records of the row buffer (with
// and without their length words, both ROWID widths, NULL and long
// fields), the LOB row form of each kind (with and without the row
// reference, both ROWID widths), and the LOB information record's fresh
// states.
#include <cstring>
#include <memory>

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_lob.h"
#include "qz/mem.h"
#include "dpi/wire_test_util.h"

namespace {

void put16(bytes& b, u16 v) { b.insert(b.end(), {static_cast<u8>(v), static_cast<u8>(v >> 8)}); }
void put32(bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}
void put64(bytes& b, u64 v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// One record of three fields: INT 7, NULL, and "hello" in the long form.
bytes record(bool with_len, u32 rowid_len) {
  bytes r;
  put16(r, 0);
  for (u32 i = 0; i < rowid_len; ++i) r.push_back(static_cast<u8>(0xA0 + i));
  const size_t offs_at = r.size();
  for (int j = 0; j < 3; ++j) put16(r, 0);
  u16 at[3];
  at[0] = static_cast<u16>(r.size());
  put16(r, 4);
  put32(r, 7);
  at[1] = static_cast<u16>(r.size());
  put16(r, 0xFFFE);
  at[2] = static_cast<u16>(r.size());
  put16(r, 0xFFFF);
  put32(r, 5);
  for (char c : std::string("hello")) r.push_back(static_cast<u8>(c));
  if (with_len) {
    r[0] = static_cast<u8>(r.size());
    r[1] = static_cast<u8>(r.size() >> 8);
    for (int j = 0; j < 3; ++j) {
      r[offs_at + 2 * j] = static_cast<u8>(at[j]);
      r[offs_at + 2 * j + 1] = static_cast<u8>(at[j] >> 8);
    }
  }
  return r;
}

struct ResultForms : con_fixture {
  dpi_cursor cur{};
  void TearDown() override {
    cur.valid = 1;
    dpi_deinit_cursor(&cur, DPI_FORM_ROWS);
    con_fixture::TearDown();
  }
  i32 index(const bytes& area, i64 rows) {
    cur.valid = 1;
    dpi_deinit_cursor(&cur, DPI_FORM_ROWS);
    cur.rb.bytes = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, area.size() + 1, __FILE__, __LINE__));
    std::memcpy(cur.rb.bytes, area.data(), area.size());
    cur.rb.len = static_cast<u32>(area.size());
    cur.rb.cap = cur.rb.len + 1;
    return dpi_get_rowbuf_rec_arr(con, &cur.rb, rows, 3);
  }
};

}  // namespace

TEST_F(ResultForms, RowRecordsAtLevels8And9WithAndWithoutLengthWords) {
  const struct {
    u16 level;
    bool with_len;
    i32 first_data;  // data offset of field 1 within the record
  } cases[] = {{9, true, 22}, {9, false, 22}, {8, true, 18}, {8, false, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " length words " << c.with_len);
    con->proto_level = c.level;
    const bytes one = record(c.with_len, c.level >= 9 ? 12 : 8);
    bytes area = one;
    area.insert(area.end(), one.begin(), one.end());
    ASSERT_EQ(index(area, 2), 70000);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(cur.rb.recs[row], cur.rb.bytes + row * one.size());
      EXPECT_EQ(cur.rb.offs[row][0], c.first_data);
      EXPECT_EQ(cur.rb.lens[row][0], 4u);
      EXPECT_EQ(cur.rb.lens[row][1], DPI_FLD_NULL);
      EXPECT_EQ(cur.rb.offs[row][2], c.first_data + 4 + 2 + 6);
      EXPECT_EQ(cur.rb.lens[row][2], 5u);
      EXPECT_EQ(std::memcmp(cur.rb.recs[row] + cur.rb.offs[row][2], "hello", 5), 0);
    }
    u8 rid[12];
    dpi_get_rowid(con, cur.rb.recs[0], rid);
    if (c.level >= 9) {
      EXPECT_EQ(rid[0], 0xA0);
    }
    // A long field running past its record, a record past the bytes, or
    // one row too few: refused whole.
    bytes bad = one;
    bad[c.first_data - 2 + 4 + 2 + 2 + 2] = 0x40;  // the long field's i32 length
    EXPECT_EQ(index(bad, 1), -70101);
    EXPECT_EQ(index(bytes(one.begin(), one.end() - 1), 1), -70101);
    EXPECT_EQ(index(one, 2), -70101);
  }
}

TEST_F(ResultForms, LobRowFormsOfEachKind) {
  auto info = std::make_unique<dpi_lob_info>();
  // In-row data at 13, 47 with the row reference, 43 with it and the old ROWID.
  const struct {
    u16 level;
    u8 ext;
    u32 data_at;
  } inrow[] = {{9, 0, 13}, {9, 1, 47}, {8, 1, 43}, {8, 0, 13}};
  for (const auto& c : inrow) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " ext " << int(c.ext));
    con->proto_level = c.level;
    bytes rf{1};
    put64(rf, 77);
    put32(rf, 3);
    if (c.ext != 0) {
      put64(rf, 0);         // start words
      put32(rf, 501);       // table
      put16(rf, 4);         // column
      rf.resize(rf.size() + (c.level >= 9 ? 12 : 8), 0x11);
      put64(rf, 0);
    }
    ASSERT_EQ(rf.size(), c.data_at);
    for (char ch : std::string("abc")) rf.push_back(static_cast<u8>(ch));
    dpi_init_lob_info(info.get());
    EXPECT_EQ(dpi_read_inrow_lob_info(con, info.get(), rf.data(), static_cast<u32>(rf.size()), c.ext),
              static_cast<i32>(c.data_at));
    EXPECT_EQ(info->total_len, 3);
    EXPECT_EQ(info->lob_id, 77);
    if (c.ext != 0) {
      EXPECT_EQ(info->tab_id, 501);
    }
    // Data announced past the bytes leaves the record as it was.
    rf.pop_back();
    dpi_init_lob_info(info.get());
    EXPECT_EQ(dpi_read_inrow_lob_info(con, info.get(), rf.data(), static_cast<u32>(rf.size()), c.ext), -70101);
    EXPECT_EQ(info->valid, 0);
  }
  // Out of row: a 32-bit length of 0xFFFFFFFF is 4,294,967,295; kind 4
  // carries its 64-bit length after the row reference.
  con->proto_level = 9;
  bytes k2{2};
  put64(k2, 9);
  put32(k2, 0xFFFFFFFFu);
  put16(k2, 1);
  put16(k2, 2);
  put32(k2, 3);
  dpi_init_lob_info(info.get());
  ASSERT_EQ(dpi_read_outrow_lob_info(con, info.get(), k2.data(), static_cast<u32>(k2.size()), 0), 0);
  EXPECT_EQ(info->total_len, 4294967295LL);
  EXPECT_EQ(info->resume_w3, 3);
  bytes k4 = k2;
  k4[0] = 4;
  EXPECT_EQ(dpi_read_outrow_lob_info(con, info.get(), k4.data(), static_cast<u32>(k4.size()), 0), -70101);
  put32(k4, 501);
  put16(k4, 4);
  k4.resize(k4.size() + 12, 0);
  put64(k4, 1ull << 40);
  ASSERT_EQ(dpi_read_outrow_lob_info(con, info.get(), k4.data(), static_cast<u32>(k4.size()), 0), 0);
  EXPECT_EQ(info->total_len, 1LL << 40);
  // An in-row copy over 32,768 bytes is refused, the locator left unassigned.
  auto loc = std::make_unique<dpi_lob_locator>();
  dpi_init_lob(con, loc.get());
  void* handle = loc.get();
  bytes big{1};
  put64(big, 1);
  put32(big, 32769);
  big.resize(big.size() + 32769, 'x');
  dpi_desc_common clob{};
  clob.dtype = dpi_dtype{19, 0, 0, nullptr, 0};
  EXPECT_EQ(dpi_fill_loblctr_info(con, &handle, &clob, big.data(), static_cast<u32>(big.size()), 0), -70101);
  EXPECT_EQ(loc->assigned, 0);
  dpi_deinit_diag(&loc->diag);
}

// A locator names its value by the table and column of the column's
// description, which outlive the column's per-value LOB state; a row form
// with the row reference names them itself.
TEST_F(ResultForms, ALocatorTakesTheTableAndColumnOfItsColumn) {
  con->proto_level = 9;
  auto loc = std::make_unique<dpi_lob_locator>();
  dpi_init_lob(con, loc.get());
  void* handle = loc.get();
  dpi_desc_common col{};
  col.dtype = dpi_dtype{19, 0, 0, nullptr, 0};
  col.lob_flag = 1;
  col.lob_tab_id = 1001;
  col.lob_col_id = 3;
  for (u8 ext : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(ext));
    con->svr[0].lob_ids_flag = ext;
    bytes rf{1};
    put64(rf, 77);
    put32(rf, 2);
    if (ext != 0) {
      put64(rf, 0);
      put32(rf, 501);
      put16(rf, 4);
      rf.resize(rf.size() + 12 + 8, 0);
    }
    rf.push_back('h');
    rf.push_back('i');
    ASSERT_EQ(dpi_fill_loblctr_info(con, &handle, &col, rf.data(), static_cast<u32>(rf.size()), 0), 0);
    EXPECT_EQ(loc->info.tab_id, ext != 0 ? 501 : 1001);
    EXPECT_EQ(loc->info.col_id, ext != 0 ? 4 : 3);
    EXPECT_EQ(loc->info.data_len, 2);
  }
  // A record described without them leaves the locator's unknown.
  col.lob_flag = 0;
  con->svr[0].lob_ids_flag = 0;
  const bytes rf{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(dpi_fill_loblctr_info(con, &handle, &col, rf.data(), static_cast<u32>(rf.size()), 0), 0);
  EXPECT_EQ(loc->info.tab_id, -1);
  EXPECT_EQ(loc->info.col_id, -1);
  dpi_deinit_diag(&loc->diag);
}

TEST_F(ResultForms, LobInformationResetDiffersFromInitOnlyInTheResumeWord) {
  auto a = std::make_unique<dpi_lob_info>();
  auto b = std::make_unique<dpi_lob_info>();
  std::memset(a.get(), 0x5A, sizeof *a);
  std::memset(b.get(), 0x5A, sizeof *b);
  dpi_init_lob_info(a.get());
  dpi_reset_lob_info(b.get());
  EXPECT_EQ(a->resume_w3, -1);
  EXPECT_EQ(b->resume_w3, 65535);
  b->resume_w3 = -1;
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a), 0);
}
